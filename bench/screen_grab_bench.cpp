// Screen grabs beside the real thing, in one run on one Xvfb 1920 x 1080 x 24
// screen, unthrottled: the capture engine's grab (ScreenGrabber reading the X
// screen through MIT-SHM) against ffmpeg -f x11grab -c copy -f null -.
// The figure is frames per CPU-second: user + system time of the grabbing
// process and of Xvfb. Both sides' marginal cost: ours over 6,000 frames after
// 300 of warm-up; ffmpeg's as the difference between a run of 6,300 frames and
// one of 300, so its start-up is left out (fewer frames left its cost within
// the noise of its start-up). Three rounds, alternating; the
// ratio is the median of the rounds' ratios. Printed beside, without a ratio:
// the layer's grab into a buffer of the caller's, the XGetImage fallback and
// the GetDC(NULL) path (30 frames each).

#include "platform/devices/screen_grab.h"
#include "platform/devices/x11/x11_grabber.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/ui.h"
#include "testing/xvfb.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFew = 300, kMany = 6300, kRounds = 3, kSlowFrames = 30;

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

Round Ffmpeg(pid_t server, const std::string& display, int count)
{
    Round r;
    r.frames = count;
    const double s0 = CpuSeconds(server);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
        const std::string frames = std::to_string(count);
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

void Print(const char* name, const Round& r)
{
    std::printf("  %-28s %8.1f frames/CPU-s (process + Xvfb)  %8.1f frames/process-s\n", name, r.PerCpuSecond(),
                r.PerProcessSecond());
}

// ffmpeg's cost of the frames between a short and a long run.
Round Marginal(const Round& few, const Round& many)
{
    Round r;
    r.frames = many.frames - few.frames;
    r.process = std::max(0.0, many.process - few.process);
    r.server = std::max(0.0, many.server - few.server);
    return r;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    // The layer keeps its state under a root of its own, removed at the end.
    char folder[] = "/tmp/vorlane-screen-grab-bench-XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("screen_grab_bench: mkdtemp");
        return 1;
    }
    ::setenv("VORLANE_ROOT", folder, 1);
    const int code = [] {
        Vorlane::Testing::XvfbServer server(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
        if (!server.Running()) {
            std::fprintf(stderr, "screen_grab_bench: %s\n", server.Error().c_str());
            return 1;
        }
        ::setenv("DISPLAY", server.Display().c_str(), 1);
        ::setenv("VORLANE_SCREEN", "x11", 1);
        ::setenv("VORLANE_DISPLAY", "x11", 1);   // our windows on the X screen: grabs read it directly
        const RECT all{0, 0, kWidth, kHeight};
        Devices::ScreenGrabber grabber;
        Devices::ScreenView view;
        auto grab = [&](int frames) {
            for (int n = 0; n < frames; ++n)
                grabber.Grab(all, view);
        };
        grab(kFew);   // connect, attach the segment, warm up
        if (!Devices::X11::LastGrabUsedSharedMemory())
            std::printf("note: the grabs do not use shared memory\n");
        std::vector<Round> ours, theirs;
        std::vector<double> ratios;
        for (int round = 0; round < kRounds; ++round) {
            ours.push_back(Measure(server.Pid(), kMany - kFew, [&] { grab(kMany - kFew); }));
            const Round few = Ffmpeg(server.Pid(), server.Display(), kFew);
            theirs.push_back(Marginal(few, Ffmpeg(server.Pid(), server.Display(), kMany)));
            ratios.push_back(ours.back().PerCpuSecond() / theirs.back().PerCpuSecond());
        }
        std::vector<std::uint8_t> frame(static_cast<std::size_t>(kWidth) * kHeight * 4);
        auto copy = [&](int frames) {
            for (int n = 0; n < frames; ++n)
                Devices::X11::Grab(0, 0, kWidth, kHeight, frame.data(), kWidth * 4);
        };
        const Round copied = Measure(server.Pid(), kSlowFrames, [&] { copy(kSlowFrames); });
        Devices::X11::ForceGetImage(true);
        const Round fallback = Measure(server.Pid(), kSlowFrames, [&] { copy(kSlowFrames); });
        Devices::X11::ForceGetImage(false);
        const Round dc = Measure(server.Pid(), kSlowFrames, [&] {
            HDC screen = GetDC(nullptr);
            HDC memory = CreateCompatibleDC(screen);
            HBITMAP bitmap = CreateCompatibleBitmap(screen, kWidth, kHeight);
            HGDIOBJ old = SelectObject(memory, bitmap);
            for (int n = 0; n < kSlowFrames; ++n)
                BitBlt(memory, 0, 0, kWidth, kHeight, screen, 0, 0, SRCCOPY);
            SelectObject(memory, old);
            DeleteObject(bitmap);
            DeleteDC(memory);
            ReleaseDC(nullptr, screen);
        });
        std::printf("1920 x 1080 screen grabs, %d rounds, marginal cost of %d frames:\n", kRounds, kMany - kFew);
        for (int round = 0; round < kRounds; ++round) {
            std::printf("round %d:\n", round + 1);
            Print("ScreenGrabber (MIT-SHM)", ours[static_cast<std::size_t>(round)]);
            Print("ffmpeg x11grab", theirs[static_cast<std::size_t>(round)]);
        }
        std::printf("beside (%d frames):\n", kSlowFrames);
        Print("X11::Grab into a buffer", copied);
        Print("X11::Grab XGetImage", fallback);
        Print("GetDC(NULL) BitBlt", dc);
        double load[1] = {0};
        std::printf("ScreenGrabber / ffmpeg x11grab, frames per CPU-second, median of the rounds; load %.1f\n",
                    ::getloadavg(load, 1) == 1 ? load[0] : -1.0);
        std::printf("ratio %.2f ScreenGrabber / ffmpeg x11grab frames per CPU-second (aim 1.0)\n", Median(ratios));
        return 0;
    }();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return code;
}
