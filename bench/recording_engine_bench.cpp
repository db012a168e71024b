// CPU per captured frame of a whole recording through the recording engine
// beside the bare capture engine and ffmpeg, in one run: one Xvfb
// 1920 x 1080 x 24 screen, one client drawing a moving, numbered square,
// 300 frames at 15 fps each of:
//   1. CRecordEngine (prepare, start, its callbacks and hidden window) over
//      QVXRec3.so from the program's folder, no sound, in a child process,
//      measured by getrusage in the callback of the 300th frame written
//      (after the engine's own), the child waiting for it without polling;
//   2. the bare capture engine, the same module and options, likewise;
//   3. ffmpeg -f x11grab ... -c:v zmbv -g 100 -compression_level 1 -f avi.
// The engine and the bare engine run in three alternating rounds (the
// machine's load moves between runs), each in a fresh folder: the medians,
// and the median of the rounds' bare / engine ratios. Prints CPU-ms per
// frame, the ratios bare capture / engine (aim 0.95 or more) and ffmpeg /
// engine in CPU per frame, and the machine's load.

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
#include <algorithm>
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
#include <vector>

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

constexpr int kRounds = 3;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// A recording that stalls this long ends the child.
constexpr DWORD kFrameWaitMs = 120000;

// The CPU seconds at the last frame, set on the engine's thread before the event.
double g_before = 0, g_seconds = -1;
HANDLE g_lastFrame = nullptr;

void NoteLastFrame(const BRSO_COMPRESSED_FRAME* frame)
{
    if (frame->dwFrame + 1 != static_cast<DWORD>(kFrames))
        return;
    g_seconds = SelfSeconds() - g_before;
    SetEvent(g_lastFrame);
}

int BareFrame(const BRSO_COMPRESSED_FRAME* frame, void*)
{
    NoteLastFrame(frame);
    return 0;
}

// The module's calls, with the engine's compressed-frame callback noted.
CaptureEngineCalls g_calls;
decltype(&BrsoSetCompressedVideoCallback) g_setCompressed = nullptr;
BrsoCompressedVideoCallback g_engineFrame = nullptr;
void* g_engineContext = nullptr;

int NotedFrame(const BRSO_COMPRESSED_FRAME* frame, void*)
{
    const int result = g_engineFrame ? g_engineFrame(frame, g_engineContext) : 0;
    NoteLastFrame(frame);
    return result;
}

BOOL NotedSetCompressed(HBRSOCAPTURE h, BrsoCompressedVideoCallback callback, void* context)
{
    g_engineFrame = callback;
    g_engineContext = context;
    return g_setCompressed(h, &NotedFrame, nullptr);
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
    g_setCompressed = g_calls.BrsoSetCompressedVideoCallback;
    g_calls.BrsoSetCompressedVideoCallback = &NotedSetCompressed;
    const std::filesystem::path root = std::getenv("VORLANE_ROOT");
    CPresentation presentation, test;
    presentation.manifestPath = (root / "presentation.xml").string();
    CRecordEngine engine(true, &presentation, &test);
    CaptureEngineTesting::UseCaptureEngine(&g_calls);
    engine.SetAudioCaptureDevice(-1);
    engine.SetSystemAudio(false);
    g_lastFrame = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    g_before = SelfSeconds();
    if (!engine.Prepare(kRecordingNormal, false) || !engine.Start(kRecordingNormal))
        return 3;
    for (DWORD woken; (woken = MsgWaitForMultipleObjects(1, &g_lastFrame, FALSE, kFrameWaitMs, QS_ALLINPUT)) !=
                      WAIT_OBJECT_0;) {
        if (woken == WAIT_TIMEOUT)
            return 5;
        Dispatch();
    }
    std::printf("%f\n", g_seconds);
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
    brso.BrsoSetCompressedVideoCallback(h, &BareFrame, nullptr);
    g_lastFrame = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    g_before = SelfSeconds();
    if (!brso.BrsoStartCapture(h))
        return 3;
    if (WaitForSingleObject(g_lastFrame, kFrameWaitMs) != WAIT_OBJECT_0)
        return 5;
    std::printf("%f\n", g_seconds);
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
    std::vector<double> engines, bares, ratios;
    for (int round = 1; round <= kRounds; ++round) {
        engines.push_back(RunSelf("engine", root / ("engine" + std::to_string(round))));
        bares.push_back(RunSelf("bare", root / ("bare" + std::to_string(round))));
        if (engines.back() > 0 && bares.back() > 0)
            ratios.push_back(bares.back() / engines.back());
        std::printf("round %d: recording engine %.2f ms, bare %.2f ms a frame\n", round,
                    engines.back() * 1000 / kFrames, bares.back() * 1000 / kFrames);
    }
    const bool measured = ratios.size() == static_cast<std::size_t>(kRounds);
    const double engine = Median(engines), bare = Median(bares);
    const double ffmpeg = Ffmpeg(server.Display(), root / "ffmpeg.avi");
    std::printf("CPU per frame, %d frames of %dx%d at %d fps, median of %d rounds (load average before %s, after %s, %u cores):\n",
                kFrames, kWidth, kHeight, kRate, kRounds, loadBefore.c_str(), LoadAverage().c_str(),
                std::thread::hardware_concurrency());
    std::printf("  recording engine (CRecordEngine over QVXRec3)  %7.2f ms\n", engine * 1000 / kFrames);
    std::printf("  bare capture engine (QVXRec3)                  %7.2f ms\n", bare * 1000 / kFrames);
    std::printf("  ffmpeg x11grab + zmbv + avi                    %7.2f ms\n", ffmpeg * 1000 / kFrames);
    if (measured)
        std::printf("ratio %.3f bare capture CPU / engine CPU per frame (aim 0.95)\n", Median(ratios));
    if (ffmpeg > 0)
        std::printf("ratio %.3f ffmpeg CPU / engine CPU per frame (aim 1.00)\n", ffmpeg / engine);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return measured ? 0 : 1;
}
