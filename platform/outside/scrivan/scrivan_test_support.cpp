/*
 * Builds the media types, synthetic pictures, tones and samples that are fed to the
 * encoder-writer, and reads encoded files back with ffprobe and ffmpeg. H264Type starts from
 * RawVideoType, while the other type builders fill a fresh media type themselves. The three file
 * checks run their program through Capture, which collects the child's standard output and, on
 * request, its exit status. No state is kept between calls.
 */
#include "platform/outside/scrivan/scrivan_test_support.h"

#include "platform/mmtypes/mf_guids.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace ScrivanTest {

CComPtr<IMFMediaType> RawVideoType(REFGUID subtype, UINT32 width, UINT32 height, UINT32 rateNum, UINT32 rateDen,
                                   int stride)
{
    CComPtr<IMFMediaType> type;
    // EXPECT rather than ASSERT: gtest's ASSERT macros return without a value, which a function
    // with a result cannot do.
    EXPECT_EQ(MFCreateMediaType(&type), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, width, height);
    // A zero numerator leaves the frame rate off the type altogether.
    if (rateNum)
        MFSetAttributeRatio(type, MF_MT_FRAME_RATE, rateNum, rateDen);
    // The attribute is unsigned, so a bottom-up stride is stored as its two's complement: -640
    // becomes 0xFFFFFD80.
    if (stride)
        type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(stride));
    return type;
}

CComPtr<IMFMediaType> H264Type(UINT32 width, UINT32 height, UINT32 rateNum, UINT32 rateDen)
{
    CComPtr<IMFMediaType> type = RawVideoType(MFVideoFormat_H264, width, height, rateNum, rateDen);
    type->SetUINT32(MF_MT_AVG_BITRATE, 0);
    // 77 is the H.264 profile number of Main.
    type->SetUINT32(MF_MT_MPEG2_PROFILE, 77);
    return type;
}

CComPtr<IMFMediaType> PcmType(UINT32 rate, UINT32 channels, UINT32 bits)
{
    CComPtr<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(&type), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
    // One block is a sample for every channel: 16-bit stereo gives 2 * 16 / 8 = 4 bytes, and at 48
    // kHz the byte rate below is 192,000.
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, channels * bits / 8);
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, rate * channels * bits / 8);
    return type;
}

CComPtr<IMFMediaType> AacType(UINT32 rate, UINT32 channels)
{
    CComPtr<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(&type), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    // Bytes, not bits: 12,000 a second is 96 kbit/s.
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 12000);
    return type;
}

int NaturalStride(REFGUID subtype, UINT32 width)
{
    const int w = static_cast<int>(width);
    if (IsEqualGUID(subtype, MFVideoFormat_YUY2) || IsEqualGUID(subtype, MFVideoFormat_UYVY))
        return 2 * w;
    // RGB rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and gets 16.
    if (IsEqualGUID(subtype, MFVideoFormat_RGB24))
        return (3 * w + 3) & ~3;
    if (IsEqualGUID(subtype, MFVideoFormat_RGB32) || IsEqualGUID(subtype, MFVideoFormat_ARGB32))
        return 4 * w;
    return w; // planar 4:2:0
}

// The buffer is sized from the magnitude of stride; its sign matters only in the RGB branch. The
// magnitude must hold a full row of pixels, or the writes run into the next row and, in the last
// row, past the end.
std::vector<BYTE> HalfLightPicture(REFGUID subtype, UINT32 width, UINT32 height, int stride)
{
    const std::size_t rowBytes = static_cast<std::size_t>(std::abs(stride));
    const BYTE light = 200, dark = 40;
    const auto lumaOf = [&](UINT32 row) { return row < height / 2 ? light : dark; };
    std::vector<BYTE> picture;
    if (IsEqualGUID(subtype, MFVideoFormat_YUY2) || IsEqualGUID(subtype, MFVideoFormat_UYVY)) {
        const bool yFirst = IsEqualGUID(subtype, MFVideoFormat_YUY2);
        // Filling with 128 sets neutral chroma, so the loop has only the luma bytes left to write:
        // the even ones in YUY2, the odd ones in UYVY.
        picture.assign(rowBytes * height, 128);
        for (UINT32 row = 0; row < height; ++row)
            for (UINT32 x = 0; x < width; ++x)
                picture[row * rowBytes + 2 * x + (yFirst ? 0 : 1)] = lumaOf(row);
    } else if (IsEqualGUID(subtype, MFVideoFormat_RGB24) || IsEqualGUID(subtype, MFVideoFormat_RGB32) ||
               IsEqualGUID(subtype, MFVideoFormat_ARGB32)) {
        const std::size_t pixel = IsEqualGUID(subtype, MFVideoFormat_RGB24) ? 3 : 4;
        picture.assign(rowBytes * height, 0);
        for (UINT32 row = 0; row < height; ++row) {
            // With a negative stride the top row lies last in memory: of 4 rows, picture row 0 is
            // stored as row 3.
            const UINT32 stored = stride < 0 ? height - 1 - row : row;
            for (UINT32 x = 0; x < width; ++x) {
                BYTE* p = &picture[stored * rowBytes + x * pixel];
                // Equal values in all three colour bytes give grey whatever their order.
                p[0] = p[1] = p[2] = lumaOf(row);
                if (pixel == 4)
                    p[3] = 255;
            }
        }
    } else { // NV12, I420, YV12: luma plane, then chroma at 128
        // 4:2:0 adds half as many chroma bytes as luma: 64x48 takes 3072 + 1536 = 4608. With 128
        // in all of them, the order and interleaving of the chroma planes make no difference, so
        // one branch serves the three formats.
        picture.assign(rowBytes * height * 3 / 2, 128);
        for (UINT32 row = 0; row < height; ++row)
            std::memset(&picture[row * rowBytes], lumaOf(row), width);
    }
    return picture;
}

std::vector<std::int16_t> Tone(UINT32 rate, UINT32 channels, double frequency, double seconds, double level)
{
    // Frames here are sample groups, one value per channel: half a second of 48 kHz stereo is
    // 24,000 frames and 48,000 values.
    const std::size_t frames = static_cast<std::size_t>(rate * seconds);
    std::vector<std::int16_t> samples(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        // level is a fraction of full scale and must stay within -1 to 1 for the result to fit 16
        // bits; 0.5 peaks near 16,384.
        const double value = level * 32767 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate);
        for (UINT32 c = 0; c < channels; ++c)
            samples[i * channels + c] = static_cast<std::int16_t>(std::lround(value));
    }
    return samples;
}

CComPtr<IMFSample> MakeSample(const void* data, DWORD length, LONGLONG time, LONGLONG duration)
{
    CComPtr<IMFMediaBuffer> buffer;
    CComPtr<IMFSample> sample;
    EXPECT_EQ(MFCreateMemoryBuffer(length, &buffer), S_OK);
    BYTE* target = nullptr;
    buffer->Lock(&target, nullptr, nullptr);
    std::memcpy(target, data, length);
    buffer->Unlock();
    // A new memory buffer has a current length of 0; without this call the sample would appear
    // empty to its reader. The bytes were copied, so the caller may reuse data.
    buffer->SetCurrentLength(length);
    EXPECT_EQ(MFCreateSample(&sample), S_OK);
    sample->AddBuffer(buffer);
    sample->SetSampleTime(time);
    sample->SetSampleDuration(duration);
    return sample;
}

std::string Capture(const std::vector<std::string>& args, int* status)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // Only standard output is redirected; error messages still appear in the test's own
        // output.
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // While the parent holds a write end, read does not report end of file and the loop below
    // would hang.
    close(pipeFds[1]);
    std::string out;
    char chunk[65536];
    // The pipe is emptied before waitpid: a child with more output than the pipe holds would
    // otherwise block while the parent waits for its exit.
    for (ssize_t got; (got = read(pipeFds[0], chunk, sizeof chunk)) > 0;)
        out.append(chunk, static_cast<std::size_t>(got));
    close(pipeFds[0]);
    int waited = 0;
    waitpid(pid, &waited, 0);
    // A child ended by a signal gives -1, a program that could not be started 127.
    if (status)
        *status = WIFEXITED(waited) ? WEXITSTATUS(waited) : -1;
    return out;
}

std::map<std::string, std::string> Probe(const std::filesystem::path& file)
{
    const std::string out = Capture({VORLANE_FFPROBE, "-v", "error", "-show_entries",
                                     "stream=codec_name,profile,width,height,avg_frame_rate,has_b_frames,sample_rate,"
                                     "channels,nb_frames:format=duration",
                                     "-of", "flat", file.string()});
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // A line such as streams.stream.0.profile="Main" is split at its first equals sign, and
        // the value is stored without the quotes.
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string value = line.substr(equals + 1);
        if (value.size() >= 2 && value.front() == '"')
            value = value.substr(1, value.size() - 2);
        values[line.substr(0, equals)] = value;
    }
    return values;
}

std::vector<std::uint8_t> FirstFrameGrey(const std::filesystem::path& file, int width, int height)
{
    const std::string out = Capture({VORLANE_FFMPEG_PROGRAM, "-v", "error", "-i", file.string(), "-frames:v", "1",
                                     "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    // Grey output has one byte per pixel, so 160x120 must give 19,200 bytes. A failed decode or a
    // picture of another size comes back as an empty vector.
    if (out.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return {};
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

// The decoded frames go to ffmpeg's null output, so the exit status alone decides; -xerror turns a
// decoding error into a failing status.
bool DecodesCleanly(const std::filesystem::path& file)
{
    int status = -1;
    const std::string out =
        Capture({VORLANE_FFMPEG_PROGRAM, "-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"}, &status);
    return status == 0;
}

} // namespace ScrivanTest
