// The movie preview on an X display beside ffplay, in one run, each side in
// a child process of its own (CPU seconds from wait4). Input: the render
// benchmark's 20 s 1920 x 1080 15 fps recording (qvx2 screen with the
// microphone, the 320 x 240 camera MP4, the system sound WAV; the same
// screen as zmbv for ffplay), made in the set-up and not timed. Ours: the
// recorder's production of it built by a timeline view control in a
// 960 x 540 page, fitted, and played in real time to its end. ffplay: the
// zmbv screen with the camera scaled into its box at opacity 0.85 and the
// system sound mixed in (filter graphs with movie sources), in a 960 x 540
// window on the same Xvfb, sound to SDL's dummy driver, every frame shown
// (no frame dropping: a busy machine makes it late, not cheaper per frame).
// Prints the frames each side shows, CPU per shown frame (and the X
// server's CPU beside it), and the ratio ffplay / ours.
// "--ours <folder>" plays ours once from inputs made there by
// "timeline_render_bench --inputs <folder>" (for profiling, DISPLAY set).

#include "timeline/engine/timeline_test_support.h"
#include "timeline/preview/timeline_view_ctrl.h"

#include "foundation/presentation/presentation.h"
#include "foundation/presentation/production_xml.h"
#include "platform/dshow/playback/playback.h"
#include "platform/win32/text.h"
#include "testing/scratch_folder.h"
#include "testing/xvfb.h"

#include "bench/child_cpu.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 15 * 20;
constexpr int kWindowWidth = 960;
constexpr int kWindowHeight = 540;
constexpr DWORD kWatchdogMs = 120000;

// The render benchmark's inputs in folder.
struct Inputs {
    fs::path screen, zmbv, camera, sound;
    explicit Inputs(const fs::path& folder)
        : screen(folder / "rec.avi"), zmbv(folder / "rec_zmbv.avi"), camera(folder / "rec_cam.mp4"),
          sound(folder / "rec_sysaudio.wav")
    {
    }
    std::string Production() const
    {
        RecordingFiles files;
        files.screenPath = screen.string();
        files.cameraPath = camera.string();
        files.audioPath = sound.string();
        CPresentation presentation;
        presentation.AddRecordingFiles(files);
        return BuildProductionXml(presentation);
    }
};

// What our child found, written to a file for the parent.
struct Shown {
    long frames = -1;
    int width = 0, height = 0; // of the renderer's pictures
    double playingCpu = 0, playingWall = 0;
};

// Dispatches this thread's messages until done; the view's posts to its
// control are noted in posted.
bool PumpUntil(const std::function<bool()>& done, std::vector<UINT>& posted)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWatchdogMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message >= WM_TIMELINE_LOADED && msg.message <= WM_TIMELINE_EMPTY)
                posted.push_back(msg.message);
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    return true;
}

double SelfCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return BenchChild::CpuSeconds(usage);
}

// Ours, in this process: 0, or the step that failed.
int PlayOurs(const fs::path& folder, Shown& shown)
{
    if (!EngineTesting::SetUpProgram({true, false, true}).empty())
        return 1;
    const std::string production = Inputs(folder).Production();
    if (production.empty())
        return 2;
    CWnd page;
    LPCTSTR pageClass = AfxRegisterWndClass(0, nullptr, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
    if (!page.CreateEx(0, pageClass, L"preview bench", WS_POPUP | WS_VISIBLE, 0, 0, kWindowWidth, kWindowHeight,
                       nullptr, nullptr))
        return 3;
    std::vector<UINT> posted;
    const auto postedOnce = [&](UINT message) {
        return std::find(posted.begin(), posted.end(), message) != posted.end();
    };
    int result = 0;
    {
        CTimelineViewCOMCtrl control;
        if (!control.Create(nullptr, L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, kWindowWidth, kWindowHeight), &page, 1) ||
            !control.GetView() || !control.GetView()->GetPreview())
            return 4;
        CTimelinePreview* preview = control.GetView()->GetPreview();
        preview->SetFitToWindow(TRUE);
        CComPtr<IGraphBuilder> graph;
        CComPtr<IBaseFilter> renderer;
        if (!control.GetView()->SetTimelineXml(Win32::FromUtf8(production), FALSE) ||
            !PumpUntil([&] { return postedOnce(WM_TIMELINE_LOADED); }, posted))
            result = 5;
        else if (!PumpUntil([&] { return preview->IsReady() && preview->QueuedCommands().GetSize() == 0; }, posted) ||
                 FAILED(preview->GetGraph(&graph)) || !graph || graph->FindFilterByName(L"vmr9", &renderer) != S_OK)
            result = 6;
        else {
            const double cpu = SelfCpuSeconds();
            const auto started = std::chrono::steady_clock::now();
            if (!preview->Play() || !PumpUntil([&] { return postedOnce(WM_TIMELINE_PREVIEW_NOTIFY); }, posted))
                result = 7;
            shown.playingCpu = SelfCpuSeconds() - cpu;
            shown.playingWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            std::vector<std::uint8_t> frame;
            if (!DShow::Testing::LastRenderedFrame(renderer, frame, shown.width, shown.height, shown.frames))
                result = result ? result : 8;
        }
    }
    page.DestroyWindow();
    return result;
}

int RunOurs(const fs::path& folder, const fs::path& report)
{
    Shown shown;
    const int result = PlayOurs(folder, shown);
    std::ofstream(report) << shown.frames << ' ' << shown.playingCpu << ' ' << shown.playingWall << '\n';
    return result;
}

// The frames ffplay dropped, from the last "fd=" of its status lines; -1 without one.
long FfplayDropped(const fs::path& errors)
{
    std::ifstream in(errors, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t at = text.rfind("fd=");
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + 3);
}

// The CPU seconds a process has used so far; -1 when it cannot be read.
double ProcessCpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
        return -1;
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields 3 to 13, then utime and stime.
    for (int i = 3; i <= 13 && fields >> field; ++i) {
    }
    if (!(fields >> utime >> stime))
        return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string LoadLine()
{
    double load[3] = {-1, -1, -1};
    ::getloadavg(load, 3);
    char text[96];
    std::snprintf(text, sizeof text, "load average: %.2f, %.2f, %.2f", load[0], load[1], load[2]);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--ours") {
        ::setenv("VORLANE_DISPLAY", "x11", 1);
        ::setenv("VORLANE_ROOT", (fs::path(args[1]) / "root").c_str(), 1);
        Shown shown;
        const int result = PlayOurs(args[1], shown);
        std::printf("ours: step %d, %ld frames of %dx%d shown, %.2f CPU-s playing in %.1f s\n", result, shown.frames,
                    shown.width, shown.height, shown.playingCpu, shown.playingWall);
        return result;
    }
    Vorlane::Testing::ScratchFolder scratch("timeline_preview_bench");
    if (scratch.Path().empty())
        return 1;
    const fs::path folder = scratch.Path();
    ::setenv("VORLANE_ROOT", (folder / "root").c_str(), 1);
    if (!BenchChild::RunProgram({VORLANE_RENDER_BENCH, "--inputs", folder.string()}).ok) {
        std::fprintf(stderr, "timeline_preview_bench: the inputs could not be made\n");
        return 1;
    }
    Vorlane::Testing::XvfbServer server("1920x1080x24");
    if (!server.Running()) {
        std::fprintf(stderr, "timeline_preview_bench: no Xvfb: %s\n", server.Error().c_str());
        return 1;
    }
    ::setenv("DISPLAY", server.Display().c_str(), 1);
    ::setenv("VORLANE_DISPLAY", "x11", 1);
    const Inputs inputs(folder);

    const fs::path report = folder / "ours.txt";
    double xBefore = ProcessCpuSeconds(server.Pid());
    const BenchChild::Outcome ours =
        BenchChild::RunChild("timeline_preview_bench", [&] { return RunOurs(folder, report); });
    const double oursX = ProcessCpuSeconds(server.Pid()) - xBefore;
    Shown shown;
    std::ifstream(report) >> shown.frames >> shown.playingCpu >> shown.playingWall;

    // The camera's box at 68/65/98/95 percent, the camera's aspect kept, as
    // the production places it.
    const int boxLeft = kWidth * 68 / 100, boxTop = kHeight * 65 / 100;
    const int boxWidth = kWidth * 30 / 100, boxHeight = kHeight * 30 / 100;
    const int cameraWidth = boxHeight * 4 / 3, cameraX = boxLeft + (boxWidth - cameraWidth) / 2;
    const std::string video = "movie=" + inputs.camera.string() + ",scale=" + std::to_string(cameraWidth) + ":" +
                              std::to_string(boxHeight) + ",format=bgra,colorchannelmixer=aa=0.85[c];"
                              "[in]format=bgra[s];[s][c]overlay=" + std::to_string(cameraX) + ":" +
                              std::to_string(boxTop) + ":format=rgb";
    const std::string sound = "amovie=" + inputs.sound.string() + "[t];[in][t]amix=inputs=2:duration=longest";
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    const fs::path errors = folder / "ffplay.txt";
    xBefore = ProcessCpuSeconds(server.Pid());
    const BenchChild::Outcome theirs = BenchChild::RunProgram(
        {VORLANE_FFPLAY, "-autoexit", "-x", std::to_string(kWindowWidth), "-y", std::to_string(kWindowHeight), "-left",
         "0", "-top", "0", "-noborder", "-noframedrop", "-loglevel", "error", "-stats", "-vf", video, "-af", sound,
         inputs.zmbv.string()},
        errors.string());
    const double theirsX = ProcessCpuSeconds(server.Pid()) - xBefore;
    const long dropped = FfplayDropped(errors);

    if (!ours.ok || shown.frames <= 0 || !theirs.ok || dropped < 0 || dropped >= kFrames) {
        std::fprintf(stderr, "timeline_preview_bench: a side failed (ours %s, %ld frames; ffplay %s, %ld dropped)\n",
                     ours.ok ? "ran" : "failed", shown.frames, theirs.ok ? "ran" : "failed", dropped);
        return 1;
    }
    const long theirFrames = kFrames - dropped;
    const double oursPerFrame = ours.cpu / static_cast<double>(shown.frames);
    const double theirsPerFrame = theirs.cpu / static_cast<double>(theirFrames);
    std::printf("preview %4ld frames shown (%ld dropped)  %5.2f CPU-s (%.2f playing, %.1f s)  %5.1f ms/frame  "
                "X server %5.2f CPU-s\n",
                shown.frames, std::max<long>(kFrames - shown.frames, 0), ours.cpu, shown.playingCpu,
                shown.playingWall, 1000 * oursPerFrame, oursX);
    std::printf("ffplay  %4ld frames shown (%ld dropped)  %5.2f CPU-s                     %5.1f ms/frame  "
                "X server %5.2f CPU-s\n",
                theirFrames, dropped, theirs.cpu, 1000 * theirsPerFrame, theirsX);
    std::printf("ratio %.2f timeline preview (aim 0.77), %s\n", theirsPerFrame / oursPerFrame, LoadLine().c_str());
    return 0;
}
