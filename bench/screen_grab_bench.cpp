// Screen grabs and frame production beside the real thing, in one run:
//   1. One Xvfb 1920 x 1080 x 24 screen, 300 unthrottled frames a round: the
//      layer's MIT-SHM grab against ffmpeg -f x11grab (-c copy -f null -),
//      alternating three times. The figure is frames per CPU-second: user +
//      system time of the grabbing process and of Xvfb over the round (from
//      /proc and the child's rusage). Printed beside: process-only figures,
//      the XGetImage fallback and the GetDC(NULL) path (30 frames each).
//   2. A 1280 x 720 NV12 camera frame made by the producer's frame maker
//      against libswscale converting the RGB picture to NV12.
// Prints the ratios layer / real (aim: 1.0 or more).

#include "platform/devices/frame_formats.h"
#include "platform/devices/screen_grab.h"
#include "platform/devices/x11/x11_grabber.h"
#include "platform/gdi/gdi.h"
#include "testing/xvfb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 300, kRounds = 3, kSlowFrames = 30;

// User + system seconds of a process from /proc/<pid>/stat.
double CpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Round {
    double process = 0;   // CPU seconds of the grabber
    double server = 0;    // of Xvfb
    int frames = 0;
    double PerCpuSecond() const { return frames / std::max(1e-9, process + server); }
    double PerProcessSecond() const { return frames / std::max(1e-9, process); }
};

template <typename Work>
Round Measure(pid_t server, int frames, Work work)
{
    Round r;
    r.frames = frames;
    const double p0 = CpuSeconds(::getpid()), s0 = CpuSeconds(server);
    work();
    r.process = CpuSeconds(::getpid()) - p0;
    r.server = CpuSeconds(server) - s0;
    return r;
}

Round Ffmpeg(pid_t server, const std::string& display)
{
    Round r;
    r.frames = kFrames;
    const double s0 = CpuSeconds(server);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
        const std::string frames = std::to_string(kFrames);
        ::execlp("ffmpeg", "ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0",
                 "-framerate", "100000", "-video_size", size.c_str(), "-i", display.c_str(), "-frames:v",
                 frames.c_str(), "-c", "copy", "-f", "null", "-", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    r.server = CpuSeconds(server) - s0;
    r.process = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                usage.ru_stime.tv_usec / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("ffmpeg failed (status %d)\n", status);
    return r;
}

Round Best(const std::vector<Round>& rounds)
{
    return *std::max_element(rounds.begin(), rounds.end(),
                             [](const Round& a, const Round& b) { return a.PerCpuSecond() < b.PerCpuSecond(); });
}

void Print(const char* name, const Round& r)
{
    std::printf("  %-28s %8.1f frames/CPU-s (process + Xvfb)  %8.1f frames/process-s\n", name, r.PerCpuSecond(),
                r.PerProcessSecond());
}

void ProduceNv12()
{
    const int w = 1280, h = 720, frames = 300;
    Devices::Bgra picture;
    picture.Resize(w, h);
    Devices::RenderPicture(Devices::Picture{}, {}, 0, 0, 0, picture);
    const Devices::StreamFormat f{"NV12", w, h, 333333, false};
    std::unique_ptr<Devices::FrameMaker> maker;
    if (FAILED(Devices::FrameMaker::Create(f, maker)))
        return;
    maker->SetPicture(picture);
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> nv12(static_cast<std::size_t>(w) * h * 3 / 2);
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_NV12, SWS_BICUBIC, nullptr, nullptr, nullptr);
    double best[2] = {1e9, 1e9};
    for (int round = 0; round < kRounds; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        for (int n = 0; n < frames; ++n)
            maker->Make(static_cast<std::uint32_t>(n), out);
        auto t1 = std::chrono::steady_clock::now();
        for (int n = 0; n < frames; ++n) {
            const std::uint8_t* src[4] = {picture.bytes.data()};
            const int srcStride[4] = {w * 4};
            std::uint8_t* dst[4] = {nv12.data(), nv12.data() + static_cast<std::size_t>(w) * h};
            const int dstStride[4] = {w, w};
            sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
        }
        auto t2 = std::chrono::steady_clock::now();
        best[0] = std::min(best[0], std::chrono::duration<double>(t1 - t0).count());
        best[1] = std::min(best[1], std::chrono::duration<double>(t2 - t1).count());
    }
    sws_freeContext(sws);
    std::printf("1280 x 720 NV12 frames: producer %.1f/s, libswscale from RGB %.1f/s, ratio %.2f\n", frames / best[0],
                frames / best[1], best[1] / best[0]);
}

} // namespace

int main()
{
    Vorlane::Testing::XvfbServer server(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
    if (!server.Running()) {
        std::fprintf(stderr, "screen_grab_bench: %s\n", server.Error().c_str());
        return 1;
    }
    ::setenv("DISPLAY", server.Display().c_str(), 1);
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(kWidth) * kHeight * 4);
    auto grab = [&](int frames) {
        for (int n = 0; n < frames; ++n)
            Devices::X11::Grab(0, 0, kWidth, kHeight, frame.data(), kWidth * 4);
    };
    grab(5);   // connect, attach the segment
    if (!Devices::X11::LastGrabUsedSharedMemory())
        std::printf("note: the grabs do not use shared memory\n");
    std::vector<Round> ours, theirs, fallback;
    for (int round = 0; round < kRounds; ++round) {
        ours.push_back(Measure(server.Pid(), kFrames, [&] { grab(kFrames); }));
        theirs.push_back(Ffmpeg(server.Pid(), server.Display()));
    }
    Devices::X11::ForceGetImage(true);
    for (int round = 0; round < kRounds; ++round)
        fallback.push_back(Measure(server.Pid(), kSlowFrames, [&] { grab(kSlowFrames); }));
    Devices::X11::ForceGetImage(false);
    ::setenv("VORLANE_SCREEN", "x11", 1);
    Devices::ScreenGrabber grabber;
    const Round dc = Measure(server.Pid(), kSlowFrames, [&] {
        Devices::ScreenView view;
        for (int n = 0; n < kSlowFrames; ++n)
            grabber.Grab(RECT{0, 0, kWidth, kHeight}, view);
    });
    const Round a = Best(ours), b = Best(theirs);
    std::printf("1920 x 1080 screen grabs, best of %d rounds of %d frames:\n", kRounds, kFrames);
    Print("layer MIT-SHM grab", a);
    Print("ffmpeg x11grab", b);
    Print("layer XGetImage fallback", Best(fallback));
    Print("GetDC(NULL) BitBlt path", dc);
    std::printf("ratio layer / ffmpeg: %.2f per CPU-second, %.2f per process-second\n", a.PerCpuSecond() / b.PerCpuSecond(),
                a.PerProcessSecond() / b.PerProcessSecond());
    ProduceNv12();
    return 0;
}
