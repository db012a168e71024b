// The recorder's camera recording through the media source manager: a
// simulated 320 x 240 YUY2 camera at 15 fps with its 44.1 kHz stereo
// microphone, one group, the camera profile into Windows Media (writer type
// 1), 60 s in real time (the Media Foundation group's reader keeps pace
// with a camera only on the real clock). Beside it, in the
// same run and each in a child process timed by its CPU (wait4):
//  - the simulated devices alone: the camera's producer at the same format
//    for the same frames, each frame only counted (the floor);
//  - the ffmpeg program encoding the camera's own raw frames (one second of
//    them, looped) and the microphone's tone with the writer benchmark's
//    settings: wmv2 at 300 kbit/s, a key frame every 8 s, wmav2 at 64 kbit/s.
// CPU per recorded frame (ffprobe counts them); prints the ratio of ffmpeg's
// to ours above the floor (higher is better) with the machine's load, for
// each group kind the machine's factory makes.

#include "media/manager/media_source_manager.h"

#include "platform/com/apartment.h"
#include "platform/devices/producer.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/dshow/capture/capture.h"
#include "platform/dshow/graph/filter_registry.h"
#include "platform/mf/file/media_test_support.h"
#include "platform/mf/mfapi.h"
#include "platform/win32/system_info.h"
#include "platform/win32/text.h"

#include "bench/child_cpu.h"
#include "testing/scratch_folder.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kSeconds = 60;
constexpr int kFps = 15;
constexpr int kWidth = 320, kHeight = 240;
constexpr std::int64_t kPeriod = 666667;

const char* const kMachine = R"xml(<devices version="1">
  <usb id="cam" vid="f0c0" pid="0001" serial="01">
    <video mi="00" name="Bench Camera" picture="grid">
      <format subtype="YUY2" size="320x240" fps="15"/>
    </video>
    <audio mi="02" name="Microphone (Bench Camera)" formats="44100/2/16" signal="tone 440 -12"/>
  </usb>
</devices>
)xml";

struct Kind {
    const char* name;
    DWORD major, minor, build;
};
// Windows 7 makes the DirectShow group; Windows 10 the Media Foundation one.
const Kind kKinds[] = {{"DirectShow group", 6, 1, 7601}, {"Media Foundation group", 10, 0, 19045}};

// The devices deliver in real time meanwhile.
void Play(int seconds)
{
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

bool UseMachine(const Kind& kind)
{
    Win32::SetReportedWindowsVersion(kind.major, kind.minor, kind.build);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DShow::RegisterGraphClasses();
    DShow::RegisterCaptureFilters();
    const std::string refused = Devices::Test::UseMachine(kMachine);
    if (!refused.empty()) {
        std::fprintf(stderr, "media_camera_bench: %s\n", refused.c_str());
        return false;
    }
    return true;
}

// The child: the camera recording through the manager's operations.
int Record(const Kind& kind, const fs::path& output)
{
    if (!UseMachine(kind) || MFStartup(MF_VERSION) != S_OK)
        return 2;
    int result = 0;
    {
        CMediaSourceManager manager;
        DunveyDsUtils::DeviceArray list;
        manager.GetVideoDeviceLists(list, kDeviceListUsable);
        if (list.GetSize() != 1)
            return 3;
        const CString camera = list[0].m_strDevicePath;
        manager.GetAudioDeviceLists(list, kDeviceListUsable);
        if (list.GetSize() != 1)
            return 4;
        const CString microphone = list[0].m_strEndpointId;
        const fs::path profile =
            fs::read_symlink("/proc/self/exe").parent_path() / "Ovanta_Camera_Video_and_Audio_CBR.prx";
        const int key = manager.CreateMediaGroup(false);
        if (!key || !manager.AddCameraByPath(key, nullptr, camera, kWidth * kHeight, kPeriod, false, nullptr, nullptr) ||
            !manager.AddAudioSourceByEndpoint(key, nullptr, microphone, 44100, 2, 16, nullptr))
            return 5;
        if (!manager.SetGroupWriterProfile(key, CString(Win32::WideFromUtf8(profile.string()).c_str())) ||
            !manager.StartMediaGroup(key) ||
            !manager.StartGroupWriter(key, CString(Win32::WideFromUtf8(output.string()).c_str()), kWmvWriterType,
                                      false))
            return 6;
        Play(kSeconds);
        if (!manager.StopGroupWriter(key) || !manager.StopMediaGroup(key) || !manager.DestroyMediaGroup(key))
            result = 7;
    }
    MFShutdown();
    CoUninitialize();
    return result;
}

// Counts the frames; with a file, keeps the first second of them there.
class FrameSink : public Devices::VideoSink {
public:
    explicit FrameSink(const fs::path& keep = {}) : m_keep(keep) {}
    void OnFrame(const Devices::VideoFrame& frame) override
    {
        if (!frame.data || !frame.size)
            return;
        std::lock_guard guard(m_lock);
        if (!m_keep.empty() && frames < kFps)
            std::ofstream(m_keep, std::ios::binary | std::ios::app)
                .write(reinterpret_cast<const char*>(frame.data), static_cast<std::streamsize>(frame.size));
        ++frames;
    }
    int frames = 0;

private:
    std::mutex m_lock;
    fs::path m_keep;
};

// The child: the camera's producer alone (or, with keep, one second of its
// frames written down).
int DevicesAlone(const fs::path& keep, int seconds)
{
    if (!UseMachine(kKinds[0]))
        return 2;
    Devices::DeviceHandlePtr handle;
    if (FAILED(Devices::Open("cam:00", handle)))
        return 3;
    FrameSink sink(keep);
    std::unique_ptr<Devices::VideoProducer> producer;
    if (FAILED(Devices::VideoProducer::Start(handle, {"YUY2", kWidth, kHeight, kPeriod, false}, &sink, producer)))
        return 4;
    Play(seconds);
    producer.reset();
    return sink.frames >= seconds * kFps - 2 ? 0 : 5;
}

void WriteTone(const fs::path& path)
{
    std::ofstream out(path, std::ios::binary);
    const std::size_t count = 44100u * kSeconds;
    std::vector<std::int16_t> samples(count * 2);
    const double amplitude = 32767 * std::pow(10.0, -12 / 20.0);
    for (std::size_t i = 0; i < count; ++i)
        samples[2 * i] = samples[2 * i + 1] =
            static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 44100));
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
}

// Video frames in a file as ffprobe reads them.
long VideoFrames(const fs::path& file)
{
    const auto probe = MediaTesting::Probe(file);
    for (int stream = 0; stream < 2; ++stream) {
        const auto type = probe.find("streams.stream." + std::to_string(stream) + ".codec_type");
        if (type != probe.end() && type->second == "video")
            return static_cast<long>(MediaTesting::PacketTimes(file, stream).size());
    }
    return -1;
}

std::vector<std::string> FfmpegCommand(const fs::path& frames, const fs::path& sound, const fs::path& output)
{
    return {VORLANE_FFMPEG_PROGRAM, "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuyv422", "-s",
            std::to_string(kWidth) + "x" + std::to_string(kHeight), "-r", std::to_string(kFps), "-stream_loop",
            std::to_string(kSeconds - 1), "-i", frames.string(), "-f", "s16le", "-ar", "44100", "-ac", "2", "-i",
            sound.string(), "-sws_flags", "bicubic+bitexact+accurate_rnd+full_chroma_int", "-pix_fmt", "yuv420p",
            "-c:v", "wmv2", "-b:v", "300k", "-g", "120", "-c:a", "wmav2", "-b:a", "64k", "-f", "asf",
            output.string()};
}

// Runs this program with the arguments in a root of its own.
BenchChild::Outcome RunSelf(const fs::path& root, const std::vector<std::string>& arguments)
{
    fs::create_directories(root);
    setenv("VORLANE_ROOT", root.c_str(), 1);
    std::vector<std::string> command{fs::read_symlink("/proc/self/exe").string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return BenchChild::RunProgram(command);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "record")
        return Record(kKinds[std::atoi(argv[2]) ? 1 : 0], argv[3]);
    if (argc == 3 && std::string(argv[1]) == "devices")
        return DevicesAlone({}, std::atoi(argv[2]));
    if (argc == 3 && std::string(argv[1]) == "keep")
        return DevicesAlone(argv[2], 2);

    const Vorlane::Testing::ScratchFolder folder("media-camera-bench");
    if (folder.Path().empty())
        return 1;
    const fs::path frames = folder.Path() / "frames.yuy2", sound = folder.Path() / "tone.pcm";
    if (!RunSelf(folder.Path() / "keep", {"keep", frames.string()}).ok ||
        fs::file_size(frames) != static_cast<std::uintmax_t>(kFps) * kWidth * kHeight * 2) {
        std::fprintf(stderr, "media_camera_bench: the camera's frames could not be kept\n");
        return 1;
    }
    WriteTone(sound);
    const fs::path theirs = folder.Path() / "ffmpeg.wmv";
    const BenchChild::Outcome ffmpeg = BenchChild::RunProgram(FfmpegCommand(frames, sound, theirs));
    const BenchChild::Outcome floor = RunSelf(folder.Path() / "floor", {"devices", std::to_string(kSeconds)});
    const long theirFrames = VideoFrames(theirs);
    if (!ffmpeg.ok || !floor.ok || theirFrames <= 0) {
        std::fprintf(stderr, "media_camera_bench: ffmpeg or the devices alone failed\n");
        return 1;
    }
    const double theirPerFrame = ffmpeg.cpu / static_cast<double>(theirFrames);
    const double floorPerFrame = floor.cpu / (kSeconds * kFps);
    int result = 0;
    for (std::size_t i = 0; i < std::size(kKinds); ++i) {
        const fs::path ours = folder.Path() / ("ours" + std::to_string(i) + ".wmv");
        const BenchChild::Outcome recorded =
            RunSelf(folder.Path() / ("record" + std::to_string(i)), {"record", std::to_string(i), ours.string()});
        const long ourFrames = recorded.ok ? VideoFrames(ours) : -1;
        if (ourFrames <= 0) {
            std::fprintf(stderr, "media_camera_bench: the %s recording failed\n", kKinds[i].name);
            result = 1;
            continue;
        }
        const double ourPerFrame = recorded.cpu / static_cast<double>(ourFrames);
        const double above = ourPerFrame - floorPerFrame;
        double load[3] = {};
        getloadavg(load, 3);
        std::printf("%s: 320x240 YUY2 15 fps + 44.1 kHz stereo, camera profile, %d s, load %.1f\n", kKinds[i].name,
                    kSeconds, load[0]);
        std::printf("  manager:      %ld frames, %.2f CPU-s, %.3f ms per frame (%d threads at most)\n", ourFrames,
                    recorded.cpu, ourPerFrame * 1000, recorded.peakThreads);
        std::printf("  devices only: %d frames, %.2f CPU-s, %.3f ms per frame\n", kSeconds * kFps, floor.cpu,
                    floorPerFrame * 1000);
        std::printf("  ffmpeg:       %ld frames, %.2f CPU-s, %.3f ms per frame\n", theirFrames, ffmpeg.cpu,
                    theirPerFrame * 1000);
        std::printf("ratio %.2f ffmpeg CPU per frame / manager CPU per frame above the devices alone, %s (aim 0.83)\n",
                    above > 0 ? theirPerFrame / above : 0.0, kKinds[i].name);
    }
    return result;
}
