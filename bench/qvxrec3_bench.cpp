// CPU per captured frame of the capture engine beside the real thing, in one
// run: one Xvfb 1920 x 1080 x 24 screen, one client drawing a moving,
// numbered square, 300 frames at 15 fps each of:
//   1. the engine (QVXRec3 through its C calls, no sound) in a child process,
//      measured by getrusage when the 300th frame is written (before rendering);
//   2. ffmpeg -f x11grab ... -c:v zmbv -g 100 -compression_level 1 -f avi
//      (the same grab, XOR + deflate at qvx2's level, a container);
//   3. a raw XShmGetImage + XOR + deflate loop (the floor).
// Prints CPU-ms per frame and the ratios ffmpeg / engine and floor / engine
// in CPU per frame (aim: 0.91 or more against ffmpeg, engine within 1.2 x of
// the floor).

#include "bench/capture_bench_support.h"
#include "platform/outside/qvxrec3/qvxrec3.h"
#include "platform/vfw/codec_manager.h"
#include "platform/win32/module.h"
#include "platform/win32/text.h"
#include "testing/xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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





// Child: records through the engine and prints its CPU seconds at frame 300.
int EngineChild()
{
    HMODULE codec = Win32::LoadProgramFolderLibrary(L"qvx2_codec.dll");
    FARPROC proc = codec ? GetProcAddress(codec, "DriverProc") : nullptr;
    if (!proc || !ICInstall(ICTYPE_VIDEO, MAKEFOURCC('q', 'v', 'x', '2'), reinterpret_cast<LPARAM>(proc), nullptr,
                            ICINSTALL_FUNCTION))
        return 2;
    const std::filesystem::path root = std::getenv("VORLANE_ROOT");
    HBRSOCAPTURE h = BrsoCreateCaptureW();
    const RECT rect{0, 0, kWidth, kHeight};
    BrsoSetInput(h, 2, 0, &rect);
    BrsoSetCaptureFrameRate(h, kRate, 1, 1);
    BrsoSetAviKeyframeRate(h, 100);
    BrsoSetCapture32BitAs24Bit(h, 1);
    BrsoSetAudioSource(h, 0);
    BrsoSetTempFolderW(h, Win32::WideFromUtf8(root.string()).c_str(), L"bench");
    BrsoSetFileNameW(h, Win32::WideFromUtf8((root / "bench.avi").string()).c_str());
    const double before = SelfSeconds();
    if (!BrsoStartCapture(h))
        return 3;
    while (BrsoGetFrameCount(h) < static_cast<DWORD>(kFrames))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::printf("%f\n", SelfSeconds() - before);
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
    const double engine = RunSelf("engine");
    const double ffmpeg = Ffmpeg(server.Display(), root / "ffmpeg.avi");
    const double floor = RunSelf("floor");
    std::printf("CPU per frame, %d frames of %dx%d at %d fps:\n", kFrames, kWidth, kHeight, kRate);
    std::printf("  engine (QVXRec3, capture only)     %7.2f ms\n", engine * 1000 / kFrames);
    std::printf("  ffmpeg x11grab + zmbv + avi        %7.2f ms\n", ffmpeg * 1000 / kFrames);
    std::printf("  XShmGetImage + XOR + deflate loop  %7.2f ms\n", floor * 1000 / kFrames);
    if (ffmpeg > 0)
        std::printf("ratio %.2f ffmpeg CPU / engine CPU per frame (aim 0.91)\n", ffmpeg / engine);
    if (floor > 0)
        std::printf("ratio %.2f floor loop CPU / engine CPU per frame (aim 0.83)\n", floor / engine);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return engine > 0 ? 0 : 1;
}
