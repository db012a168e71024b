// The recording demo on an X display: the recorder's windows map there, and
// the recording shows the display, a pattern window the test keeps on it
// included; started as a person starts it on a desktop, it also records the
// machine's own sound.

#include "tools/recorder-demo/recorder_demo_test_support.h"

#include "platform/ui/ui.h"
#include "platform/vfw/avi_reader.h"
#include "platform/vfw/codec_manager.h"
#include "platform/vfw/vfw_test_media.h"
#include "testing/child_process.h"
#include "testing/pulse_daemon.h"
#include "testing/temp_root.h"
#include "testing/xvfb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace RecorderDemoTest {
namespace {

// The pattern window the test keeps on the display.
constexpr RECT kPatternRect{64, 96, 384, 336};
constexpr COLORREF kPatternColour = RGB(250, 20, 210);

// A window of a solid colour on the display, kept until the child is ended.
int PatternWindowMain(const std::vector<std::string>& args)
{
    ::setenv("VORLANE_DISPLAY", "x11", 1);
    ::setenv("DISPLAY", args.at(0).c_str(), 1);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == WM_PAINT) {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            HBRUSH brush = CreateSolidBrush(kPatternColour);
            RECT client;
            GetClientRect(window, &client);
            FillRect(dc, &client, brush);
            DeleteObject(brush);
            EndPaint(window, &paint);
            return 0;
        }
        return DefWindowProc(window, message, wParam, lParam);
    };
    wc.lpszClassName = L"RecorderDemoPattern";
    RegisterClassExW(&wc);
    HWND window = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"Pattern", WS_POPUP, kPatternRect.left,
                                  kPatternRect.top, kPatternRect.right - kPatternRect.left,
                                  kPatternRect.bottom - kPatternRect.top, nullptr, nullptr, nullptr, nullptr);
    ShowWindow(window, SW_SHOWNOACTIVATE);
    UpdateWindow(window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}
const Vorlane::Testing::ChildMainRegistration g_patternWindow("pattern-window", PatternWindowMain);

// A frame from the middle of the screen recording shows the pattern window
// where it stood.
void ExpectThePatternInTheMiddle(const fs::path& screen, int width, int height)
{
    Vfw::AviReader reader;
    ASSERT_EQ(reader.Open(screen, FILE_SHARE_READ), S_OK);
    const int middle = static_cast<int>(reader.Stream(0).chunks.size() / 2);
    int streamWidth = 0, streamHeight = 0;
    const auto pictures = VfwTesting::DecodeQvx2Frames(screen, {static_cast<std::size_t>(middle)}, streamWidth,
                                                       streamHeight);
    ASSERT_FALSE(pictures.empty()) << "frame " << middle << " does not decode";
    ASSERT_EQ(streamWidth, width);
    ASSERT_EQ(streamHeight, height);
    const std::vector<std::uint8_t>& picture = pictures.front();
    const size_t stride = (width * 3 + 3) & ~size_t{3};
    int matching = 0, probed = 0;
    for (int y = kPatternRect.top + 8; y < kPatternRect.bottom - 8; y += 16)
        for (int x = kPatternRect.left + 8; x < kPatternRect.right - 8; x += 16) {
            const std::uint8_t* pixel = &picture[static_cast<size_t>(height - 1 - y) * stride + x * 3];
            ++probed;
            matching += std::abs(pixel[2] - GetRValue(kPatternColour)) < 8 &&
                        std::abs(pixel[1] - GetGValue(kPatternColour)) < 8 &&
                        std::abs(pixel[0] - GetBValue(kPatternColour)) < 8;
        }
    EXPECT_EQ(matching, probed) << "the pattern window is not in frame " << middle;
}

// The first sound track of a file as 16-bit mono at 22050 Hz, through ffmpeg.
std::vector<std::int16_t> SoundOf(const fs::path& file, const std::string& name)
{
    const fs::path raw = Vorlane::Testing::CurrentRoot() / (name + ".raw");
    const std::string errors = VfwTesting::CommandOutput(std::string(VORLANE_FFMPEG) + " -nostdin -v error -y -i '" +
                                                         file.string() + "' -map 0:a:0 -ac 1 -ar 22050 -f s16le '" +
                                                         raw.string() + "' 2>&1");
    EXPECT_EQ(errors, "") << file;
    const std::string bytes = ReadAll(raw);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Of the sound's blocks of 0.1 s: how many are heard, how many sound
// throughout (every 10 ms of them), and how many of those have most of their
// power at hz (Goertzel; hz a whole number of cycles a block).
struct Tone {
    int blocks = 0, heard = 0, whole = 0, atTone = 0;
};
Tone ToneOf(const std::vector<std::int16_t>& samples, double hz)
{
    constexpr std::size_t kBlock = 2205, kPart = 2205 / 10;
    constexpr double kQuiet = 100.0 * 100.0;   // mean square of a silent part
    Tone tone;
    const double coefficient = 2 * std::cos(2 * M_PI * hz / 22050);
    for (std::size_t at = 0; at + kBlock <= samples.size(); at += kBlock) {
        ++tone.blocks;
        double energy = 0, part = 0, s1 = 0, s2 = 0;
        bool gap = false;
        for (std::size_t i = at; i < at + kBlock; ++i) {
            const double x = samples[i];
            energy += x * x;
            part += x * x;
            if ((i - at + 1) % kPart == 0) {
                gap = gap || part / kPart < kQuiet;
                part = 0;
            }
            const double s0 = x + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        tone.heard += energy / kBlock >= kQuiet;
        if (gap)
            continue;
        ++tone.whole;
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        tone.atTone += 2 * power / (kBlock * energy) > 0.5;
    }
    return tone;
}

// Runs the demo with another program's moving pattern on the display and
// checks that the recorder's frame mapped there.
void RunDemoBesideThePattern(Vorlane::Testing::XvfbServer& xvfb, const std::vector<std::string>& environment,
                             DemoRun& run)
{
    Vorlane::Testing::XClient client(xvfb.Display());
    ASSERT_TRUE(client.Connected());
    const pid_t pattern = Vorlane::Testing::SpawnChild("pattern-window", {xvfb.Display()});
    ASSERT_GT(pattern, 0);
    EXPECT_TRUE(Vorlane::Testing::PumpUntil(
        [&] { return !client.MappedWindowsOfClass("RecorderDemoPattern").empty(); }, 20000));

    bool frameMapped = false;
    run = RunDemo(environment, [&] {
        frameMapped = frameMapped || !client.MappedWindowsOfClass("OvantaRecorderFrameWnd").empty();
    });
    ::kill(pattern, SIGTERM);
    Vorlane::Testing::WaitChild(pattern);
    EXPECT_TRUE(frameMapped) << "the recorder's frame never mapped on " << xvfb.Display();
}

TEST(RecorderDemoOnX11, TheRecorderShowsOnTheDisplayAndRecordsIt)
{
    constexpr int kWidth = 1280, kHeight = 800;
    Vorlane::Testing::XvfbServer xvfb("1280x800x24");
    ASSERT_TRUE(xvfb.Running()) << xvfb.Error();
    DemoRun run;
    RunDemoBesideThePattern(xvfb, {"VORLANE_DISPLAY=x11", "DISPLAY=" + xvfb.Display()}, run);
    if (::testing::Test::HasFatalFailure())
        return;

    const Published published = ExpectPublishedRecording(run, kWidth, kHeight);
    if (published.screen.empty())
        return;
    ExpectThePatternInTheMiddle(published.screen, kWidth, kHeight);
}

// A person's own start on a desktop: with no variable but DISPLAY (and the
// machine's PulseAudio server), the recorder shows its windows there and
// records that display, the server's microphone and what its sink plays.
TEST(RecorderDemoOnX11, ADesktopStartRecordsTheDisplayAndTheMachinesSound)
{
    constexpr int kWidth = 1280, kHeight = 800;
    Vorlane::Testing::XvfbServer xvfb("1280x800x24");
    ASSERT_TRUE(xvfb.Running()) << xvfb.Error();
    Vorlane::Testing::PulseDaemon pulse;
    ASSERT_TRUE(pulse.Running()) << pulse.Error();
    // The machine's microphone: a 550 Hz source of its own (the embedded
    // machine's microphone plays 440 Hz); its sound: a 660 Hz tone played
    // to its sink in real time.
    ASSERT_EQ(pulse.Run({"pactl", "unload-module", "module-sine-source"}), 0);
    ASSERT_EQ(pulse.Run({"pactl", "load-module", "module-sine-source", "source_name=desk_microphone", "rate=48000",
                         "frequency=550"}),
              0);
    ASSERT_TRUE(pulse.KeepSinkPlaying());
    ASSERT_EQ(pulse.Run({"pactl", "load-module", "module-sine",
                         std::string("sink=") + Vorlane::Testing::PulseDaemon::kSink, "frequency=660"}),
              0);
    DemoRun run;
    RunDemoBesideThePattern(xvfb, {"VORLANE_DEMO_MACHINE=desktop", "DISPLAY=" + xvfb.Display()}, run);
    if (::testing::Test::HasFatalFailure())
        return;
    EXPECT_FALSE(fs::exists(run.state / "root/devices.xml"));

    const Published published = ExpectPublishedRecording(run, kWidth, kHeight);
    if (published.screen.empty())
        return;
    ExpectThePatternInTheMiddle(published.screen, kWidth, kHeight);
    const Tone system = ToneOf(SoundOf(published.systemSound, "system"), 660);
    EXPECT_GT(system.heard, system.blocks / 2) << "the sink's tone is in the system sound";
    EXPECT_GT(system.whole, 0);
    EXPECT_EQ(system.atTone, system.whole);
    const Tone microphone = ToneOf(SoundOf(published.screen, "microphone"), 550);
    EXPECT_GT(microphone.whole, 0) << "the server's source is the microphone";
    EXPECT_EQ(microphone.atTone, microphone.whole);
}

} // namespace
} // namespace RecorderDemoTest
