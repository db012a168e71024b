// A group's camera and microphone samples through samplers and the file
// writer manager into a file, beside the ffmpeg program encoding the same
// raw frames and sound from files with the same settings, each in a child
// process timed by its CPU time (user + system, from wait4):
//  1. Windows Media, the camera profile: 320 x 240 YUY2 at 15 fps and
//     44.1 kHz stereo, 60 s, fed as fast as the writer takes them; against
//     wmv2 at 300 kbit/s (a key frame every 8 s) and wmav2 at 64 kbit/s into
//     asf.
//  2. MP4: 1280 x 720 NV12 at 30 fps and 48 kHz stereo, 20 s, fed at the
//     capture's own pace (the encoder-writer refuses frames it is behind
//     on, as a camera's would be lost); against libx264 Main, veryfast, no
//     B-frames, CRF 23 and AAC at 96 kbit/s into mp4; both sides hand the
//     NV12 frames to x264 unconverted.
// CPU per encoded frame (ffprobe counts them) on both sides; prints the
// ratio ffmpeg's / ours (higher is better) with the machine's load.

#include "media/capture/samplers.h"
#include "media/writers/file_writer_manager.h"

#include "platform/mf/mfapi.h"
#include "platform/win32/text.h"
#include "testing/scratch_folder.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
// One second in the 100 ns units of Media Foundation sample times.
constexpr LONGLONG kSecond = 10000000;

// One recording, described for both sides. The subtype and pixelFormat must name the same layout,
// since the sampler and ffmpeg read the same raw file. The rate must divide by 50, because Record
// cuts the sound into 20 ms blocks.
struct Case {
    const char* name;
    int type;
    const char* extension;
    GUID subtype;
    const char* pixelFormat;
    const char* encoderPixelFormat; // what ffmpeg hands its encoder, as ours does
    UINT32 width, height, fps, rate;
    int seconds;
    bool paced;
};

// The parent passes a case to its child as an index into this table; both are the same program, so
// the index means the same in each.
const Case kCases[] = {
    {"Windows Media, camera profile, 320x240 YUY2 15 fps + 44.1 kHz stereo, 60 s", kWmvWriterType, "wmv",
     MFVideoFormat_YUY2, "yuyv422", "yuv420p", 320, 240, 15, 44100, 60, false},
    {"MP4, 1280x720 NV12 30 fps + 48 kHz stereo, 20 s", kMp4WriterType, "mp4", MFVideoFormat_NV12, "nv12", "nv12",
     1280, 720, 30, 48000, 20, true},
};

std::size_t FrameBytes(const Case& c)
{
    const std::size_t pixels = static_cast<std::size_t>(c.width) * c.height;
    // YUY2 takes two bytes a pixel, NV12 one and a half: 320 x 240 YUY2 is 153600 bytes, 1280 x
    // 720 NV12 is 1382400.
    return IsEqualGUID(c.subtype, MFVideoFormat_YUY2) ? pixels * 2 : pixels * 3 / 2;
}

// One second of a moving grid with some noise, like a camera picture.
void WriteFrames(const Case& c, const fs::path& path)
{
    std::ofstream out(path, std::ios::binary);
    std::vector<BYTE> frame(FrameBytes(c));
    unsigned noise = 1;
    // Just fps frames are written. Both sides repeat this second for the whole length, Record by a
    // modulo and ffmpeg by -stream_loop.
    for (UINT32 i = 0; i < c.fps; ++i) {
        const bool packed = IsEqualGUID(c.subtype, MFVideoFormat_YUY2);
        for (UINT32 y = 0; y < c.height; ++y)
            for (UINT32 x = 0; x < c.width; ++x) {
                // A generator with a fixed seed, relying on unsigned wrap-around, so every run
                // encodes the same picture.
                noise = noise * 1103515245u + 12345u;
                // Lines two pixels wide, 32 apart. With each frame the upright ones move two
                // pixels left and the level ones one pixel up, so there is motion to encode.
                const bool line = (x + 2 * i) % 32 < 2 || (y + i) % 32 < 2;
                // The noise adds 0 to 7. At 320 x 240 the background ends at 40 + 14 * 7 + 7 =
                // 145, well below the lines at 220; at 1280 x 720 the sum can pass 255 and the
                // cast keeps its low byte.
                const BYTE luma = static_cast<BYTE>((line ? 220 : 40 + (x / 40 + y / 30) * 7) + ((noise >> 16) & 7));
                if (packed) {
                    BYTE* p = &frame[(static_cast<std::size_t>(y) * c.width + x) * 2];
                    p[0] = luma;
                    // In YUY2 each pixel has its own luma, and the byte after it is U for an even
                    // x and V for an odd one, so two pixels share one colour.
                    p[1] = static_cast<BYTE>(x % 2 ? 128 + (y + i) / 16 : 128 + x / 32);
                } else {
                    frame[static_cast<std::size_t>(y) * c.width + x] = luma;
                }
            }
        // In NV12 the bytes after the width * height luma bytes are the interleaved U and V at
        // half size, filled here with 128 to 159.
        if (!packed)
            for (std::size_t at = static_cast<std::size_t>(c.width) * c.height; at < frame.size(); ++at)
                frame[at] = static_cast<BYTE>(128 + (at + i) % 32);
        out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
}

void WriteSound(const Case& c, const fs::path& path)
{
    std::ofstream out(path, std::ios::binary);
    // Unlike the picture, the sound is written for the full length: 44100 * 60 stereo pairs of 16
    // bits are 10584000 bytes.
    const std::size_t count = static_cast<std::size_t>(c.rate) * c.seconds;
    std::vector<std::int16_t> samples(count * 2);
    for (std::size_t i = 0; i < count; ++i)
        samples[2 * i] = samples[2 * i + 1] =
            static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / c.rate));
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
}

// In one read: byte by byte into a growing vector cost the child about 7 %
// of its CPU, which the ffmpeg side does not pay.
std::vector<BYTE> ReadAll(const fs::path& path)
{
    // The error_code form does not throw for a missing file. Any failure ends in an empty vector,
    // which Record turns into exit code 3.
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    std::ifstream in(path, std::ios::binary);
    if (error || !in)
        return {};
    std::vector<BYTE> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return {};
    return bytes;
}

// Fixed answers for a group with one video and one audio source, matching the two streams Record
// adds.
class Status : public ISamplerStatus {
public:
    int GetSourceCount() override { return 2; }
    bool HasSources() override { return true; }
    bool HasVideoSource() override { return true; }
    bool HasAudioSource() override { return true; }
};

CComPtr<IMFMediaType> VideoType(const Case& c)
{
    CComPtr<IMFMediaType> type;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, c.subtype);
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, c.width, c.height);
    MFSetAttributeRatio(type, MF_MT_FRAME_RATE, c.fps, 1);
    MFSetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    type->SetUINT32(MF_MT_SAMPLE_SIZE, static_cast<UINT32>(FrameBytes(c)));
    // Bytes from one row to the next: 640 for packed YUY2 at width 320, but just the width for
    // NV12, whose luma plane has one byte a pixel. Positive, since the rows are stored top down.
    type->SetUINT32(MF_MT_DEFAULT_STRIDE, IsEqualGUID(c.subtype, MFVideoFormat_YUY2) ? c.width * 2 : c.width);
    type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 1);
    return type;
}

CComPtr<IMFMediaType> SoundType(const Case& c)
{
    CComPtr<IMFMediaType> type;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, c.rate);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    // Two channels of two bytes each. The byte rate below and chunkBytes in Record use the same
    // factor 4 and must change with it.
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 4);
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, c.rate * 4);
    return type;
}

// Wraps a copy of the bytes, so the caller's array can be read again for the next loop. Time and
// duration are in 100 ns units.
CComPtr<IMFSample> Sample(const BYTE* bytes, std::size_t length, LONGLONG time, LONGLONG duration)
{
    CComPtr<IMFMediaBuffer> buffer;
    CComPtr<IMFSample> sample;
    MFCreateMemoryBuffer(static_cast<DWORD>(length), &buffer);
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    std::memcpy(data, bytes, length);
    buffer->Unlock();
    // A new memory buffer has a current length of zero whatever its capacity; without this the
    // sample would count as empty.
    buffer->SetCurrentLength(static_cast<DWORD>(length));
    MFCreateSample(&sample);
    sample->AddBuffer(buffer);
    sample->SetSampleTime(time);
    sample->SetSampleDuration(duration);
    return sample;
}

// The child: the case's media through a sampler per source into the
// manager, the camera's frames as samples and the sound as data blocks.
int Record(const Case& c, const fs::path& frames, const fs::path& sound, const fs::path& output)
{
    if (MFStartup(MF_VERSION) != S_OK)
        return 2;
    const std::vector<BYTE> video = ReadAll(frames), audio = ReadAll(sound);
    const std::size_t frameBytes = FrameBytes(c);
    // The frames file must hold exactly one second, or the modulo below would reach past its end
    // or cut a frame.
    if (video.size() != frameBytes * c.fps || audio.empty())
        return 3;
    // Declared before the manager that is given its address, and the manager before the samplers,
    // so each outlives what points to it.
    Status status;
    CFileWriterManager manager(&status);
    const CComPtr<IMFMediaType> videoType = VideoType(c), soundType = SoundType(c);
    const int videoStream = manager.AddStream(), soundStream = manager.AddStream();
    CComPtr<IQvxMediaTypeInfo> videoInfo, soundInfo;
    // Attach takes over the reference that comes with new instead of adding a second one.
    videoInfo.Attach(new CQvxMediaInfoMF(videoType));
    soundInfo.Attach(new CQvxMediaInfoMF(soundType));
    manager.SetStreamInfo(videoStream, videoInfo);
    manager.SetStreamInfo(soundStream, soundInfo);
    manager.SetStreamFrameSize(videoStream, c.width, c.height);
    manager.SetStreamFrameRate(videoStream, c.fps);
    manager.SetFrameRate(static_cast<float>(c.fps));
    // Looked up beside the program itself, so the working directory does not matter.
    const fs::path profile = fs::read_symlink("/proc/self/exe").parent_path() / "Ovanta_Camera_Video_and_Audio_CBR.prx";
    manager.SetProfile(CString(Win32::WideFromUtf8(profile.string()).c_str()));
    // Each sampler is bound to a stream number from AddStream, so the streams have to be added
    // first.
    CVideoSamplerMF videoSampler(nullptr, true, 1, {videoStream}, {&manager});
    CAudioSamplerMF soundSampler(nullptr, 1, {soundStream}, {&manager});
    if (!manager.Start(CString(Win32::WideFromUtf8(output.string()).c_str()), c.type, false))
        return 4;

    // Both sources count from the same origin, 1000 s, so picture and sound stay aligned although
    // their times do not start at zero.
    const LONGLONG origin = 1000 * kSecond;
    const LONGLONG chunk = kSecond / 50;
    // 20 ms of sound: 882 pairs or 3528 bytes at 44.1 kHz, 960 pairs or 3840 bytes at 48 kHz. The
    // first case thus has 3000 blocks in its 60 s.
    const std::size_t chunkBytes = static_cast<std::size_t>(c.rate / 50) * 4;
    const std::int64_t totalFrames = static_cast<std::int64_t>(c.fps) * c.seconds;
    const std::size_t chunks = audio.size() / chunkBytes;
    std::int64_t frame = 0;
    std::size_t piece = 0;
    const auto start = std::chrono::steady_clock::now();
    // Merges the two sources by time, as a live group would deliver them, until both are used up.
    while (frame < totalFrames || piece < chunks) {
        // Worked out from the frame number and not added up, so rounding does not build up: at 15
        // fps frame 1 is at 666666 and frame 3 at exactly 2000000.
        const LONGLONG frameTime = frame * kSecond / c.fps;
        const LONGLONG pieceTime = static_cast<LONGLONG>(piece) * chunk;
        // The earlier one goes first, and video wins a tie. At 15 fps frame 1 (666666) follows
        // block 3 (600000) and precedes block 4 (800000). Once one source has ended, the other
        // runs on alone.
        const bool videoNext = frame < totalFrames && (piece >= chunks || frameTime <= pieceTime);
        const LONGLONG at = videoNext ? frameTime : pieceTime;
        if (c.paced)
            std::this_thread::sleep_until(start + std::chrono::microseconds(at / 10));
        // Dividing by 10 turns 100 ns units into microseconds. The deadline counts from the start,
        // so a late sample shortens the next wait instead of delaying all that follow.
        if (videoNext) {
            const BYTE* bytes = &video[static_cast<std::size_t>(frame % c.fps) * frameBytes];
            videoSampler.OnSample(1, Sample(bytes, frameBytes, origin + at, kSecond / c.fps), videoType);
            ++frame;
        } else {
            soundSampler.OnSampleData(1, &audio[piece * chunkBytes], static_cast<DWORD>(chunkBytes), origin + at,
                                      chunk, soundType);
            ++piece;
        }
    }
    // No sample follows: the manager closes the file itself.
    manager.StopAndWait();
    // Comes after StopAndWait, since the manager still needs Media Foundation while it finishes
    // the file.
    MFShutdown();
    return 0;
}

// Runs the program as a child; its CPU seconds, or < 0 on failure.
double CpuSeconds(const std::vector<std::string>& args)
{
    // Empties the buffer before fork; otherwise the child would hold a copy of text not yet
    // printed.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit leaves without running the parent's exit handlers
        // or flushing its copied buffers, and 127 counts as a failure below.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // A failed fork is tested first, because wait4 with -1 would wait for any child. A child ended
    // by a signal fails WIFEXITED and is refused too.
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", args[0].c_str(), status);
        return -1;
    }
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Video frames in a file as ffprobe counts them.
long VideoFrames(const fs::path& file)
{
    const fs::path out = file.string() + ".count";
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        // Sends the child's stdout into a file that the parent reads after the wait.
        if (!std::freopen(out.c_str(), "w", stdout))
            _exit(127);
        // Counts the packets of the first video stream without decoding them; csv=p=0 leaves the
        // bare number on the line.
        execl(VORLANE_FFPROBE, VORLANE_FFPROBE, "-v", "error", "-select_streams", "v:0", "-count_packets",
              "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", file.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(out);
    // Stays -1 when ffprobe printed nothing, and text that is no number gives 0; main refuses
    // both.
    long count = -1;
    in >> count;
    return count;
}

std::vector<std::string> FfmpegCommand(const Case& c, const fs::path& frames, const fs::path& sound,
                                       const fs::path& output)
{
    // Options before an -i describe that input, those after the last one the output. -stream_loop
    // counts the extra plays, so 59 makes 60 s out of the one second.
    std::vector<std::string> args = {VORLANE_FFMPEG_PROGRAM, "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                                     c.pixelFormat, "-s", std::to_string(c.width) + "x" + std::to_string(c.height),
                                     "-r", std::to_string(c.fps), "-stream_loop", std::to_string(c.seconds - 1),
                                     "-i", frames.string(), "-f", "s16le", "-ar", std::to_string(c.rate), "-ac", "2",
                                     "-i", sound.string(), "-sws_flags",
                                     "bicubic+bitexact+accurate_rnd+full_chroma_int", "-pix_fmt",
                                     c.encoderPixelFormat};
    // A key frame every 120 frames is 8 s at 15 fps; the 60 for MP4 is 2 s at 30 fps.
    if (c.type == kWmvWriterType)
        args.insert(args.end(), {"-c:v", "wmv2", "-b:v", "300k", "-g", "120", "-c:a", "wmav2", "-b:a", "64k", "-f",
                                 "asf"});
    else
        args.insert(args.end(), {"-c:v", "libx264", "-profile:v", "main", "-preset", "veryfast", "-bf", "0", "-crf",
                                 "23", "-g", "60", "-c:a", "aac", "-b:a", "96k", "-f", "mp4"});
    args.push_back(output.string());
    return args;
}

} // namespace

int main(int argc, char** argv)
{
    // The parent starts this same program again with record, the case's index, the two inputs and
    // the output.
    if (argc == 6 && std::string(argv[1]) == "record") {
        const int index = std::atoi(argv[2]);
        if (index < 0 || index >= static_cast<int>(std::size(kCases)))
            return 2;
        return Record(kCases[index], argv[3], argv[4], argv[5]);
    }
    const Vorlane::Testing::ScratchFolder folder("media-writers-bench");
    if (folder.Path().empty())
        return 1;
    // A full path, since execv does not search PATH.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    int result = 0;
    for (std::size_t i = 0; i < std::size(kCases) && result == 0; ++i) {
        const Case& c = kCases[i];
        const fs::path frames = folder.Path() / ("frames" + std::to_string(i) + ".raw");
        const fs::path sound = folder.Path() / ("sound" + std::to_string(i) + ".pcm");
        WriteFrames(c, frames);
        WriteSound(c, sound);
        const fs::path ours = folder.Path() / (std::string("ours.") + c.extension);
        const fs::path theirs = folder.Path() / (std::string("ffmpeg.") + c.extension);
        // The two sides run one after the other, so they do not compete for the processor.
        const double ourCpu =
            CpuSeconds({self, "record", std::to_string(i), frames.string(), sound.string(), ours.string()});
        const double theirCpu = CpuSeconds(FfmpegCommand(c, frames, sound, theirs));
        const long ourFrames = VideoFrames(ours), theirFrames = VideoFrames(theirs);
        // Catches the -1 of a failed run or count and also keeps zeros out of the divisions below.
        if (ourCpu <= 0 || theirCpu <= 0 || ourFrames <= 0 || theirFrames <= 0) {
            result = 1;
            break;
        }
        // Each side is divided by its own frame count, as the paced writer may have refused some:
        // 3 CPU-s over 590 frames is 5.08 ms, not the 5.00 ms of 600.
        const double ourPerFrame = ourCpu / static_cast<double>(ourFrames);
        const double theirPerFrame = theirCpu / static_cast<double>(theirFrames);
        double load[3] = {};
        getloadavg(load, 3);
        std::printf("%s, load %.1f\n", c.name, load[0]);
        std::printf("  writer manager: %ld frames, %.2f CPU-s, %.2f ms per frame\n", ourFrames, ourCpu,
                    ourPerFrame * 1000);
        std::printf("  ffmpeg:         %ld frames, %.2f CPU-s, %.2f ms per frame\n", theirFrames, theirCpu,
                    theirPerFrame * 1000);
        const bool wmv = c.type == kWmvWriterType;
        std::printf("ratio %.2f ffmpeg CPU per frame / writer manager CPU per frame, %s (aim %s)\n",
                    theirPerFrame / ourPerFrame, wmv ? "Windows Media" : "MP4", wmv ? "0.91" : "1.00");
    }
    return result;
}
