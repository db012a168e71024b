// CPU per captured frame of a whole recording through the recording engine
// beside the bare capture engine and ffmpeg, in one run: one Xvfb
// 1920 x 1080 x 24 screen, one client drawing a moving, numbered square,
// 300 frames at 15 fps each of:
//   1. CRecordEngine (prepare, start, its callbacks and hidden window) over
//      QVXRec3.so from the program's folder, no sound, in a child process,
//      measured by getrusage when the 300th frame is written;
//   2. the bare capture engine, the same module and options, likewise;
//   3. ffmpeg -f x11grab ... -c:v zmbv -g 100 -compression_level 1 -f avi.
// Prints CPU-ms per frame, the ratios bare capture / engine (aim 0.95 or
// more) and ffmpeg / engine in CPU per frame, and the machine's load.

#include "bench/capture_bench_support.h"
#include "foundation/presentation/presentation.h"
#include "foundation/settings/display_information.h"
#include "platform/ui/ui.h"
#include "platform/vfw/codec_manager.h"
#include "platform/win32/module.h"
#include "platform/win32/text.h"
#include "recording/engine/capture_engine.h"
#include "recording/engine/record_engine.h"
#include "testing/xvfb.h"

#include <X11/Xlib.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace CaptureBench;




std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}


bool InstallCodec()
{
    HMODULE codec = Win32::LoadProgramFolderLibrary(L"qvx2_codec.dll");
    FARPROC proc = codec ? GetProcAddress(codec, "DriverProc") : nullptr;
    return proc && ICInstall(ICTYPE_VIDEO, MAKEFOURCC('q', 'v', 'x', '2'), reinterpret_cast<LPARAM>(proc), nullptr,
                             ICINSTALL_FUNCTION);
}

// The module's calls, noting the capture the engine makes.
std::atomic<HBRSOCAPTURE> g_live{nullptr};
CaptureEngineCalls g_calls;
decltype(&BrsoCreateCaptureW) g_create = nullptr;

HBRSOCAPTURE NotedCreate()
{
    HBRSOCAPTURE h = g_create();
    g_live.store(h);
    return h;
}

void Dispatch()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Child: a recording through the engine; prints its CPU seconds at frame 300.
int EngineChild()
{
    if (!InstallCodec() || !IsCaptureEngineAvailable())
        return 2;
    InstallSystemDisplayInformation();
    g_calls = CaptureEngine();
    g_create = g_calls.BrsoCreateCaptureW;
    g_calls.BrsoCreateCaptureW = &NotedCreate;
    const std::filesystem::path root = std::getenv("VORLANE_ROOT");
    CPresentation presentation, test;
    presentation.manifestPath = (root / "presentation.xml").string();
    CRecordEngine engine(true, &presentation, &test);
    CaptureEngineTesting::UseCaptureEngine(&g_calls);
    engine.SetAudioCaptureDevice(-1);
    engine.SetSystemAudio(false);
    const double before = SelfSeconds();
    if (!engine.Prepare(kRecordingNormal, false) || !engine.Start(kRecordingNormal))
        return 3;
    const CaptureEngineCalls& brso = CaptureEngine();
    while (brso.BrsoGetFrameCount(g_live.load()) < static_cast<DWORD>(kFrames)) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        Dispatch();
    }
    std::printf("%f\n", SelfSeconds() - before);
    std::fflush(stdout);
    engine.StopOnEvent();
    return presentation.files.empty() ? 4 : 0;
}

// Child: the bare capture engine through the same module and options.
int BareChild()
{
    if (!InstallCodec() || !IsCaptureEngineAvailable())
        return 2;
    const CaptureEngineCalls& brso = CaptureEngine();
    const std::filesystem::path root = std::getenv("VORLANE_ROOT");
    HBRSOCAPTURE h = brso.BrsoCreateCaptureW();
    const RECT rect{0, 0, kWidth, kHeight};
    brso.BrsoSetInput(h, 2, 0, &rect);
    brso.BrsoSetCaptureFrameRate(h, kRate, 1, 1);
    brso.BrsoSetAviKeyframeRate(h, 100);
    brso.BrsoSetCapture32BitAs24Bit(h, 1);
    brso.BrsoSetCaptureLayeredWindows(h, 1);
    brso.BrsoSetHideCaptureRectangle(h, 1);
    brso.BrsoSetAudioBufferSize(h, 100);
    brso.BrsoSetAudioSource(h, 0);
    brso.BrsoSetTempFolderW(h, Win32::WideFromUtf8((root / "").string()).c_str(), L"Ovanta_");
    brso.BrsoSetFileNameW(h, Win32::WideFromUtf8((root / "bare.avi").string()).c_str());
    const double before = SelfSeconds();
    if (!brso.BrsoStartCapture(h))
        return 3;
    while (brso.BrsoGetFrameCount(h) < static_cast<DWORD>(kFrames))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::printf("%f\n", SelfSeconds() - before);
    std::fflush(stdout);
    brso.BrsoStopCapture(h);
    while (brso.BrsoGetCaptureState(h) != 8)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    brso.BrsoDestroyCapture(h);
    return 0;
}

// Runs this program again with one argument in a fresh root; its printed CPU seconds.
double RunSelf(const char* mode, const std::filesystem::path& root)
{
    std::filesystem::create_directories(root);
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("VORLANE_ROOT", root.c_str(), 1);
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::execl("/proc/self/exe", "recording_engine_bench", mode, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    char text[64] = {};
    const ssize_t n = ::read(fds[0], text, sizeof text - 1);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("%s child ended with %d\n", mode, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return n > 0 ? std::atof(text) : -1;
}


} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "engine") == 0)
        return EngineChild();
    if (argc > 1 && std::strcmp(argv[1], "bare") == 0)
        return BareChild();
    char folder[] = "/tmp/recording_engine_bench_XXXXXX";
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
    const double engine = RunSelf("engine", root / "engine");
    const double bare = RunSelf("bare", root / "bare");
    const double ffmpeg = Ffmpeg(server.Display(), root / "ffmpeg.avi");
    std::printf("CPU per frame, %d frames of %dx%d at %d fps (load average before %s, after %s, %u cores):\n",
                kFrames, kWidth, kHeight, kRate, loadBefore.c_str(), LoadAverage().c_str(),
                std::thread::hardware_concurrency());
    std::printf("  recording engine (CRecordEngine over QVXRec3)  %7.2f ms\n", engine * 1000 / kFrames);
    std::printf("  bare capture engine (QVXRec3)                  %7.2f ms\n", bare * 1000 / kFrames);
    std::printf("  ffmpeg x11grab + zmbv + avi                    %7.2f ms\n", ffmpeg * 1000 / kFrames);
    if (bare > 0)
        std::printf("ratio %.3f bare capture CPU / engine CPU per frame (aim 0.95)\n", bare / engine);
    if (ffmpeg > 0)
        std::printf("ratio %.3f ffmpeg CPU / engine CPU per frame (aim 1.00)\n", ffmpeg / engine);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return engine > 0 && bare > 0 ? 0 : 1;
}
