// A person records their desktop: the real recorder on an X display of its
// own, beside another program's moving picture (ffplay's test pattern), is
// driven by X input alone (xdotool): the title typed, RECORD clicked, a pause
// and the stop chosen from the notification icon's menu. The recording holds
// the other program's picture and lasts what the recorder's clock showed.

#include "recorder/app/program/recorder_process_test_support.h"

#include "recorder/upload/uploader_communicator.h"
#include "foundation/settings/app_locations.h"
#include "platform/gdi/rect.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/test_api.h"
#include "platform/ui/window.h"
#include "platform/vfw/avi_reader.h"
#include "platform/vfw/codec_manager.h"
#include "platform/vfw/vfw_test_media.h"
#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/portavo_fixture.h"
#include "testing/temp_root.h"
#include "testing/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace RecorderProcessTest;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;
// Where the other program shows its picture, clear of the recorder's frame.
constexpr RECT kPattern{700, 40, 1180, 400};
constexpr int kPauseMs = 2000;
// Where the start page's frame (606 x 431) has the title field and RECORD.
constexpr POINT kTitleField{155, 188};
constexpr POINT kRecordButton{510, 394};

// A camera in the machine (none chosen for the recording), a microphone
// playing a tone and the one monitor showing the X screen.
constexpr char kMachine[] = R"xml(<devices version="1">
  <usb id="cam" vid="f0f0" pid="0001" serial="5a1b">
    <video mi="00" name="Test Camera" picture="grid">
      <format subtype="YUY2" size="640x480" fps="30 15"/>
    </video>
  </usb>
  <usb id="mic" vid="f0f0" pid="0002" serial="7c2d">
    <audio mi="00" name="Microphone (Test Audio)" card="c1" formats="44100/2/16" signal="tone 440 -12"/>
  </usb>
  <card id="c1" name="Test Audio" product="Microphone (Test Audio)">
    <line dst="wavein" type="microphone" name="Microphone" device="mic:00" selected="1"/>
    <line dst="speakers" type="speakers" name="Speakers"/>
  </card>
  <loopback id="sys" card="c1" signal="silence"/>
  <monitor id="m1" rect="0 0 1280 720" primary="1" dpi="96" picture="x11"/>
</devices>
)xml";

// The pattern's bars that no part of the recorder's own windows shows:
// pure cyan, magenta and yellow.
struct Bar {
    const char* name;
    bool (*is)(int r, int g, int b);
};
const Bar kBars[] = {
    {"cyan", [](int r, int g, int b) { return r < 60 && g > 195 && b > 195; }},
    {"magenta", [](int r, int g, int b) { return r > 195 && g < 60 && b > 195; }},
    {"yellow", [](int r, int g, int b) { return r > 195 && g > 195 && b < 60; }},
};

// Pixels of each bar's colour in a part of a picture of 0x00RRGGBB words.
std::vector<long> BarPixels(const std::uint32_t* pixels, int stride, const RECT& part)
{
    std::vector<long> counts(std::size(kBars), 0);
    for (int y = part.top; y < part.bottom; ++y)
        for (int x = part.left; x < part.right; ++x) {
            const std::uint32_t p = pixels[static_cast<std::size_t>(y) * stride + x];
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            for (std::size_t i = 0; i < std::size(kBars); ++i)
                counts[i] += kBars[i].is(r, g, b);
        }
    return counts;
}

// The bars with fewer than minimum pixels in the part; empty when all show.
std::string MissingBars(const std::uint32_t* pixels, int stride, const RECT& part, long minimum)
{
    const std::vector<long> counts = BarPixels(pixels, stride, part);
    std::string missing;
    for (std::size_t i = 0; i < counts.size(); ++i)
        if (counts[i] < minimum)
            missing += std::string(missing.empty() ? "" : ", ") + kBars[i].name + " (" + std::to_string(counts[i]) + ")";
    return missing;
}

// Pixels of the part of a shot that pass.
long Count(const Ui::Test::Image& shot, const RECT& part, bool (*passes)(int r, int g, int b))
{
    long count = 0;
    for (int y = part.top; y < std::min<int>(part.bottom, shot.height); ++y)
        for (int x = part.left; x < std::min<int>(part.right, shot.width); ++x) {
            const std::uint32_t p = shot.pixels[static_cast<std::size_t>(y) * shot.width + x];
            count += passes((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
        }
    return count;
}

std::string MissingBars(const Ui::Test::Image& shot, const RECT& part, long minimum)
{
    if (shot.Empty() || part.right > shot.width || part.bottom > shot.height)
        return "no picture";
    return MissingBars(shot.pixels.data(), shot.width, part, minimum);
}

RECT Part(const RECT& whole, double left, double top, double right, double bottom)
{
    const int w = whole.right - whole.left, h = whole.bottom - whole.top;
    return RECT{static_cast<LONG>(left * w), static_cast<LONG>(top * h), static_cast<LONG>(right * w),
                static_cast<LONG>(bottom * h)};
}

std::string Shell(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t read = 0;
        while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, read);
        ::pclose(pipe);
    }
    return output;
}

// The picture's seconds, as ffprobe reads them; -1 without a picture.
double PictureSeconds(const fs::path& avi)
{
    const std::string out = Shell(std::string(VORLANE_FFPROBE) +
                                  " -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 '" +
                                  avi.string() + "'");
    return out.empty() ? -1 : std::atof(out.c_str());
}

// The seconds of a file's first sound track, decoded by ffmpeg (a sound
// stream in AVI has no duration of its own); -1 without sound.
double SoundSeconds(const fs::path& file)
{
    const std::string samples = Shell(std::string(VORLANE_FFMPEG) + " -nostdin -v error -i '" + file.string() +
                                      "' -map 0:a:0 -f s16le -ac 1 -ar 22050 -");
    return samples.empty() ? -1 : samples.size() / 2.0 / 22050;
}

// Frames of the screen recording (ascending indices) as 0x00RRGGBB words,
// decoded by the screen codec from the first frame on (each frame builds on
// the one before); none when one does not decode.
std::vector<Ui::Test::Image> DecodedFrames(const fs::path& avi, const std::vector<std::size_t>& indices)
{
    int width = 0, height = 0;
    std::vector<Ui::Test::Image> frames;
    for (const std::vector<std::uint8_t>& picture : VfwTesting::DecodeQvx2Frames(avi, indices, width, height)) {
        // A bottom-up DIB, its rows padded to four bytes.
        const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
        Ui::Test::Image& image = frames.emplace_back();
        image.width = width;
        image.height = height;
        image.pixels.resize(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = &picture[static_cast<std::size_t>(height - 1 - y) * stride + x * 3];
                image.pixels[static_cast<std::size_t>(y) * width + x] = (p[2] << 16) | (p[1] << 8) | p[0];
            }
    }
    return frames;
}

// Pixels of the part that differ between two pictures of one size.
long DifferentPixels(const Ui::Test::Image& a, const Ui::Test::Image& b, const RECT& part)
{
    long different = 0;
    for (int y = part.top; y < part.bottom; ++y)
        for (int x = part.left; x < part.right; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * a.width + x;
            different += a.pixels[at] != b.pixels[at];
        }
    return different;
}

// The number of frames of the screen recording.
std::size_t FrameCount(const fs::path& avi)
{
    Vfw::AviReader reader;
    return reader.Open(avi, FILE_SHARE_READ) == S_OK ? reader.Stream(0).chunks.size() : 0;
}


std::wstring TitleOf(HWND window)
{
    wchar_t text[256] = {};
    ::GetWindowTextW(window, text, 256);
    return text;
}

// "[hh:mm:ss] Recording..." or "[hh:mm:ss] Paused": the clock's seconds, else -1.
int ClockSeconds(const std::wstring& title, const std::wstring& state)
{
    std::wsmatch match;
    static const std::wregex clock(LR"(^\[(\d\d):(\d\d):(\d\d)\] (.*)$)");
    if (!std::regex_match(title, match, clock) || match[4].str() != state)
        return -1;
    return std::stoi(match[1]) * 3600 + std::stoi(match[2]) * 60 + std::stoi(match[3]);
}

class RecorderAsAUser : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(xvfb.Running()) << xvfb.Error();
        fs::create_directories(shots);
    }

    // Saves the picture among the run's pictures (kept with VORLANE_KEEP_ROOT).
    void Keep(const Ui::Test::Image& picture, const std::string& name)
    {
        if (!picture.Empty())
            Ui::Test::SavePng(picture, (shots / (name + ".png")).string());
    }

    bool Input(const std::vector<std::string>& arguments) { return Vorlane::Testing::Xdotool(xvfb.Display(), arguments); }
    bool ClickAt(POINT at, int button = 1)
    {
        return Input({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", std::to_string(button)});
    }

    // The notification icon's menu opened by a right click on the icon, and
    // its item index chosen with a left click.
    void ChooseFromTheIconsMenu(Vorlane::Testing::XClient& x, int index)
    {
        std::vector<RECT> area;
        ASSERT_TRUE(WaitUntil([&] { return (area = x.MappedWindowsOfClass("NotifyArea")).size() == 1; }))
            << "no notification icon on the display";
        ASSERT_TRUE(ClickAt(POINT{area[0].left + 10, area[0].top + 10}, 3));
        std::vector<RECT> menu;
        ASSERT_TRUE(WaitUntil([&] { return (menu = x.MappedWindowsOfClass("#32768")).size() == 1; }))
            << "the icon's menu did not open";
        constexpr int kItemTop = 2, kItemHeight = 22;
        ASSERT_TRUE(ClickAt(POINT{(menu[0].left + menu[0].right) / 2, menu[0].top + kItemTop + kItemHeight * index +
                                                                          kItemHeight / 2}));
        ASSERT_TRUE(WaitUntil([&] { return x.MappedWindowsOfClass("#32768").empty(); })) << "the menu stayed open";
    }

    Vorlane::Testing::XvfbServer xvfb{std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24"};
    const fs::path shots = Vorlane::Testing::CurrentRoot() / "shots";
};

TEST_F(RecorderAsAUser, RecordsTheOtherProgramsPictureForAsLongAsItsClockRan)
{
    std::ofstream(Vorlane::Testing::CurrentRoot() / "devices.xml") << kMachine;
    const fs::path log = Vorlane::Testing::CurrentRoot() / "recorder.log";
    LogRecorderTo(log);
    // The uploader the first start asks about the server, answering at once.
    Vorlane::Testing::OvantaServerInstance server;
    ASSERT_TRUE(server.Started());
    ::setenv("VORLANE_UPTIME_OFFSET_MS", "200000", 1);
    Vorlane::Testing::DebugPortavo portavo(VORLANE_PORTAVO, server.Url());
    ASSERT_TRUE(portavo.Registered());
    CUploaderCommunicator communicator;
    ASSERT_TRUE(portavo.WaitUntilReady(communicator, server.Url()));

    Vorlane::Testing::XClient x(xvfb.Display());
    ASSERT_TRUE(x.Connected());
    const int width = kPattern.right - kPattern.left, height = kPattern.bottom - kPattern.top;
    Vorlane::Testing::ProgramOnDisplay pattern(
        xvfb.Display(),
        {"ffplay", "-loglevel", "quiet", "-nostats", "-an", "-noborder", "-left", std::to_string(kPattern.left), "-top",
         std::to_string(kPattern.top), "-x", std::to_string(width), "-y", std::to_string(height), "-f", "lavfi", "-i",
         "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=30"},
        {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11"});
    ASSERT_TRUE(pattern.Started());
    std::string missing;
    ASSERT_TRUE(WaitUntil([&] {
        return (missing = MissingBars(x.Screenshot(kPattern), Part(kPattern, 0, 0, 1, 1), 200)).empty();
    })) << "the other program's picture never showed: " << missing;

    // Started as a person starts it on this desktop; the machine's screen
    // read as the desktop path reads it.
    RecorderProcess recorder({}, {"VORLANE_DISPLAY=x11", "DISPLAY=" + xvfb.Display(), "VORLANE_SCREEN"});
    HWND frame = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (frame = FindFrame(recorder.Pid())) && ::IsWindowVisible(frame); }));
    std::vector<RECT> frames;
    ASSERT_TRUE(WaitUntil([&] { return (frames = x.MappedWindowsOfClass("OvantaRecorderFrameWnd")).size() == 1; }));
    const RECT at = frames[0];
    RECT overlap{};
    ASSERT_FALSE(::IntersectRect(&overlap, &at, &kPattern))
        << "the frame at (" << at.left << ", " << at.top << ")-(" << at.right << ", " << at.bottom
        << ") covers the other program";

    // The start page once the first connection is made and the page is
    // painted: the frame alone, RECORD drawn, the level meter (painted
    // last) showing the microphone, and the miniature showing the screen
    // with the other program on it.
    const RECT miniature = Part(at, 0.52, 0.26, 0.97, 0.64);
    const RECT record = Part(at, 0.75, 0.87, 0.93, 0.96);
    const RECT meter = Part(at, 0.585, 0.73, 0.96, 0.77);
    Ui::Test::Image start;
    bool painted = false;
    EXPECT_TRUE(WaitUntil(
        [&] {
            start = x.Screenshot(at);
            const HWND popup = ::GetLastActivePopup(frame);
            painted = (!popup || popup == frame) &&
                      Count(start, record, [](int r, int g, int b) { return r > 170 && g < 90 && b < 90; }) > 200 &&
                      Count(start, meter, [](int r, int g, int b) { return g > 170 && r < 140 && b < 150; }) > 100;
            return painted && (missing = MissingBars(start, miniature, 6)).empty();
        },
        30000))
        << (painted ? "the start page's miniature does not show the other program's picture: " + missing
                    : std::string("the start page was never painted whole"));
    Keep(start, "start_page");

    // The title typed into its field, then RECORD.
    const std::string title = "Lecture on the desktop";
    ASSERT_TRUE(ClickAt(POINT{at.left + kTitleField.x, at.top + kTitleField.y}));
    ASSERT_TRUE(Input({"type", "--delay", "30", title}));
    ASSERT_TRUE(ClickAt(POINT{at.left + kRecordButton.x, at.top + kRecordButton.y}));

    // The clock starts with the capture, as the notification icon comes.
    ASSERT_TRUE(WaitUntil([&] { return !x.MappedWindowsOfClass("NotifyArea").empty(); }, 30000))
        << "the recording never started; the frame reads \"" << Win32::ToUtf8(TitleOf(frame)) << "\"";
    const Clock::time_point started = Clock::now();
    EXPECT_NE(Vorlane::Testing::ReadFile(GetCurrentRecordingFile()).find("<title>" + title + "</title>"),
              std::string::npos)
        << "the typed title is not the presentation's";
    ASSERT_TRUE(WaitUntil([&] { return ClockSeconds(TitleOf(frame), L"Recording...") >= 2; }))
        << "the clock did not reach 2 s: \"" << Win32::ToUtf8(TitleOf(frame)) << "\"";

    ASSERT_NO_FATAL_FAILURE(ChooseFromTheIconsMenu(x, 1));   // Pause
    const Clock::time_point pausedAt = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return ClockSeconds(TitleOf(frame), L"Paused") >= 0; }))
        << "not paused: \"" << Win32::ToUtf8(TitleOf(frame)) << "\"";
    WaitUntil([&] { return Clock::now() - pausedAt >= std::chrono::milliseconds(kPauseMs); }, kPauseMs + 1000);
    ASSERT_NO_FATAL_FAILURE(ChooseFromTheIconsMenu(x, 1));   // Resume
    const Clock::time_point resumedAt = Clock::now();
    int shown = -1;
    ASSERT_TRUE(WaitUntil([&] { return (shown = ClockSeconds(TitleOf(frame), L"Recording...")) >= 4; }))
        << "the clock did not reach 4 s: \"" << Win32::ToUtf8(TitleOf(frame)) << "\"";
    ASSERT_NO_FATAL_FAILURE(ChooseFromTheIconsMenu(x, 2));   // Stop
    const Clock::time_point stoppedAt = Clock::now();

    // The review page, and the screen file once the capture engine has
    // written it whole (the page comes while the files are finished).
    const auto reviewing = [&] {
        const HWND popup = ::GetLastActivePopup(frame);
        return TitleOf(frame).rfind(L"Vorlane Ovanta Recorder Review", 0) == 0 && (!popup || popup == frame);
    };
    ASSERT_TRUE(WaitUntil(reviewing, 60000)) << "no review page: \"" << Win32::ToUtf8(TitleOf(frame)) << "\"";
    std::smatch written;
    std::string logged;
    ASSERT_TRUE(WaitUntil([&] {
        logged = Vorlane::Testing::ReadFile(log);
        return std::regex_search(logged, written, std::regex(R"(RenderAvi\(\): (.*\.avi) holds \d+ frames)"));
    }, 60000)) << "the screen file was never written:\n" << logged;
    const fs::path avi = written[1].str();

    // The clock at the stop, as the recorder logged it.
    std::smatch match;
    ASSERT_TRUE(std::regex_search(logged, match, std::regex(R"(StopRecording\(\): Stopping with (\d+) ms recorded)")))
        << logged;
    const double clockAtStop = std::stod(match[1]) / 1000.0;
    EXPECT_GE(clockAtStop, shown) << "the clock went back between the last reading and the stop";
    const double recordToStop = std::chrono::duration<double>(stoppedAt - started).count();
    const double paused = std::chrono::duration<double>(resumedAt - pausedAt).count();

    const double seconds = PictureSeconds(avi);
    EXPECT_NEAR(seconds, clockAtStop, 0.5) << avi;
    EXPECT_NEAR(seconds, recordToStop - paused, 0.5) << "recorded " << recordToStop << " s with a pause of " << paused
                                                     << " s";
    // The microphone beside the picture and the system sound beside the
    // file last as long; the sound file is renamed into place once written.
    const fs::path systemSound = avi.parent_path() / (avi.stem().string() + "_sysaudio.wav");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(systemSound); }, 60000)) << "no " << systemSound;
    for (const fs::path& file : {avi, systemSound}) {
        const double sound = SoundSeconds(file);
        ASSERT_GT(sound, 0) << "no sound in " << file;
        EXPECT_NEAR(sound, clockAtStop, 0.5) << "the sound of " << file;
    }
    // The recording shows the other program's picture where it stood, moving.
    const std::size_t count = FrameCount(avi);
    const std::vector<Ui::Test::Image> decoded = DecodedFrames(avi, {count / 4, count * 3 / 4});
    ASSERT_EQ(decoded.size(), 2u) << "the screen recording's " << count << " frames do not decode";
    Keep(decoded[1], "recording");
    for (const Ui::Test::Image& frame : decoded)
        EXPECT_EQ(MissingBars(frame, kPattern, 500), "") << "a frame of the recording";
    EXPECT_GT(DifferentPixels(decoded[0], decoded[1], kPattern), 100) << "the picture stood still";

    // The thumbnail and the review page's preview show it too.
    const Ui::Test::Image thumbnail = Ui::Test::LoadPng(Win32::ToUtf8(GetThumbnailFile().GetString()));
    Keep(thumbnail, "thumbnail");
    EXPECT_EQ(MissingBars(thumbnail, RECT{0, 0, thumbnail.width, thumbnail.height}, 10), "") << "the thumbnail";
    ASSERT_TRUE(WaitUntil([&] { return (frames = x.MappedWindowsOfClass("OvantaRecorderFrameWnd")).size() == 1; }));
    Ui::Test::Image review;
    EXPECT_TRUE(WaitUntil([&] {
        review = x.Screenshot(frames[0]);
        return (missing = MissingBars(review, Part(frames[0], 0.04, 0.13, 0.96, 0.51), 100)).empty();
    })) << "the review page's preview does not show the other program's picture: " << missing;
    Keep(review, "review_page");
    // Left on its review page: the recorder ends with the test.
}

} // namespace
