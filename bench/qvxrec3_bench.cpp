// CPU per captured frame of the capture engine beside the real thing, in one
// run: one Xvfb 1920 x 1080 x 24 screen, one client drawing a moving,
// numbered square, 300 frames at 15 fps each of:
//   1. the engine (QVXRec3 through its C calls, no sound) in a child process,
//      measured by getrusage in the callback of the 300th frame written
//      (before rendering; the child waits for it without polling);
//   2. ffmpeg -f x11grab ... -c:v zmbv -g 100 -compression_level 1 -f avi
//      (the same grab, XOR + deflate at qvx2's level, a container);
//   3. a raw XShmGetImage + XOR + deflate loop (the floor).
// The engine and the floor run in three alternating rounds (the machine's
// load moves between runs): the medians, and the median of the rounds'
// floor / engine ratios. Prints CPU-ms per frame and the ratios ffmpeg /
// engine and floor / engine in CPU per frame (aim: 0.91 or more against
// ffmpeg, engine within 1.2 x of the floor).

#include "bench/capture_bench_support.h"
#include "platform/outside/qvxrec3/qvxrec3.h"
#include "platform/vfw/codec_manager.h"
#include "platform/win32/module.h"
#include "platform/win32/text.h"
#include "testing/xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

using namespace CaptureBench;





constexpr int kRounds = 3;

// The engine child's measure, taken on the engine's thread as the last frame is written.
struct LastFrame {
    double before = 0;
    double seconds = -1;
    std::mutex mutex;
    std::condition_variable written;
};

int OnFrame(const BRSO_COMPRESSED_FRAME* frame, void* context)
{
    if (frame->dwFrame + 1 != static_cast<DWORD>(kFrames))
        return 0;
    auto* last = static_cast<LastFrame*>(context);
    const double now = SelfSeconds();
    {
        std::lock_guard<std::mutex> lock(last->mutex);
        last->seconds = now - last->before;
    }
    last->written.notify_all();
    return 0;
}

// Child: records through the engine and prints its CPU seconds at frame 300.
int EngineChild()
{
    HMODULE codec = Win32::LoadProgramFolderLibrary(L"qvx2_codec.dll");
    FARPROC proc = codec ? GetProcAddress(codec, "DriverProc") : nullptr;
    if (!proc || !ICInstall(ICTYPE_VIDEO, MAKEFOURCC('q', 'v', 'x', '2'), reinterpret_cast<LPARAM>(proc), nullptr,
                            ICINSTALL_FUNCTION))
        return 2;
    const std::filesystem::path folder = std::filesystem::path(std::getenv("VORLANE_ROOT")) / "engine";
    HBRSOCAPTURE h = BrsoCreateCaptureW();
    const RECT rect{0, 0, kWidth, kHeight};
    BrsoSetInput(h, 2, 0, &rect);
    BrsoSetCaptureFrameRate(h, kRate, 1, 1);
    BrsoSetAviKeyframeRate(h, 100);
    BrsoSetCapture32BitAs24Bit(h, 1);
    BrsoSetAudioSource(h, 0);
    BrsoSetTempFolderW(h, Win32::WideFromUtf8(folder.string()).c_str(), L"bench");
    BrsoSetFileNameW(h, Win32::WideFromUtf8((folder / "bench.avi").string()).c_str());
    LastFrame last;
    BrsoSetCompressedVideoCallback(h, &OnFrame, &last);
    last.before = SelfSeconds();
    if (!BrsoStartCapture(h))
        return 3;
    {
        std::unique_lock<std::mutex> lock(last.mutex);
        last.written.wait(lock, [&] { return last.seconds >= 0; });
        std::printf("%f\n", last.seconds);
    }
    std::fflush(stdout);
    BrsoStopCapture(h);
    while (BrsoGetCaptureState(h) != 8)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    BrsoDestroyCapture(h);
    return 0;
}

// Child: the floor, paced at 15 fps.
int FloorChild()
{
    Display* d = XOpenDisplay(nullptr);
    if (!d || !XShmQueryExtension(d))
        return 2;
    XShmSegmentInfo info{};
    XImage* image = XShmCreateImage(d, DefaultVisual(d, 0), 24, ZPixmap, nullptr, &info, kWidth, kHeight);
    info.shmid = ::shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * kHeight, IPC_CREAT | 0600);
    info.shmaddr = image->data = static_cast<char*>(::shmat(info.shmid, nullptr, 0));
    XShmAttach(d, &info);
    ::shmctl(info.shmid, IPC_RMID, nullptr);
    const std::size_t row = kWidth * 3, size = row * kHeight;
    std::vector<std::uint8_t> previous(size, 0), delta(size), out(compressBound(size));
    z_stream z{};
    deflateInit(&z, 1);
    const double before = SelfSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kFrames; ++n) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * n / kRate));
        XShmGetImage(d, DefaultRootWindow(d), image, 0, 0, AllPlanes);
        for (int y = 0; y < kHeight; ++y) {
            const auto* s = reinterpret_cast<const std::uint8_t*>(image->data) + std::size_t(y) * image->bytes_per_line;
            std::uint8_t* p = previous.data() + std::size_t(y) * row;
            std::uint8_t* o = delta.data() + std::size_t(y) * row;
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c) {
                    o[3 * x + c] = s[4 * x + c] ^ p[3 * x + c];
                    p[3 * x + c] = s[4 * x + c];
                }
        }
        deflateReset(&z);
        z.next_in = delta.data();
        z.avail_in = static_cast<uInt>(size);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
    }
    std::printf("%f\n", SelfSeconds() - before);
    deflateEnd(&z);
    XShmDetach(d, &info);
    XCloseDisplay(d);
    return 0;
}

// Runs this program again with one argument; its printed CPU seconds.
double RunSelf(const char* mode)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::execl("/proc/self/exe", "qvxrec3_bench", mode, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    char text[64] = {};
    const ssize_t n = ::read(fds[0], text, sizeof text - 1);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return n > 0 ? std::atof(text) : -1;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "engine") == 0)
        return EngineChild();
    if (argc > 1 && std::strcmp(argv[1], "floor") == 0)
        return FloorChild();
    char folder[] = "/tmp/qvxrec3_bench_XXXXXX";
    const std::filesystem::path root = ::mkdtemp(folder);
    ::setenv("VORLANE_ROOT", root.c_str(), 1);
    Vorlane::Testing::XvfbServer server("1920x1080x24");
    if (!server.Running()) {
        std::printf("no Xvfb: %s\n", server.Error().c_str());
        return 1;
    }
    ::setenv("DISPLAY", server.Display().c_str(), 1);
    ::setenv("VORLANE_SCREEN", "x11", 1);
    ::setenv("VORLANE_DISPLAY", "x11", 1);
    Drawer drawer(server.Display());
    const std::string loadBefore = LoadAverage();
    std::vector<double> engines, floors, ratios;
    std::error_code ec;
    for (int round = 0; round < kRounds; ++round) {
        // Each round's recording in a folder of its own.
        std::filesystem::remove_all(root / "engine", ec);
        std::filesystem::create_directories(root / "engine", ec);
        engines.push_back(RunSelf("engine"));
        floors.push_back(RunSelf("floor"));
        if (engines.back() <= 0 || floors.back() <= 0) {
            std::printf("round %d: a child failed\n", round + 1);
            std::filesystem::remove_all(root, ec);
            return 1;
        }
        ratios.push_back(floors.back() / engines.back());
        std::printf("round %d: engine %.2f ms, floor %.2f ms a frame\n", round + 1, engines.back() * 1000 / kFrames,
                    floors.back() * 1000 / kFrames);
    }
    const double engine = Median(engines), floor = Median(floors);
    const double ffmpeg = Ffmpeg(server.Display(), root / "ffmpeg.avi");
    std::printf("CPU per frame, %d frames of %dx%d at %d fps, median of %d rounds (load average before %s, after %s):\n",
                kFrames, kWidth, kHeight, kRate, kRounds, loadBefore.c_str(), LoadAverage().c_str());
    std::printf("  engine (QVXRec3, capture only)     %7.2f ms\n", engine * 1000 / kFrames);
    std::printf("  ffmpeg x11grab + zmbv + avi        %7.2f ms\n", ffmpeg * 1000 / kFrames);
    std::printf("  XShmGetImage + XOR + deflate loop  %7.2f ms\n", floor * 1000 / kFrames);
    if (ffmpeg > 0)
        std::printf("ratio %.2f ffmpeg CPU / engine CPU per frame (aim 0.91)\n", ffmpeg / engine);
    std::printf("ratio %.2f floor loop CPU / engine CPU per frame (aim 0.83)\n", Median(ratios));
    std::filesystem::remove_all(root, ec);
    return 0;
}
