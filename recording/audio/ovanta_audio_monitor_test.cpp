// The level meter: what a level does to its range and histories, the gain
// and loudness rules, lost audio, its segments, the warning balloon and the
// automatic gain on a real mixer control.
#include "recording/audio/ovanta_audio_monitor.h"

#include "platform/devices/testing/devices_test_api.h"
#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/mfc/win_app.h"
#include "recording/audio/audio_mixer_slider.h"
#include "recording/audio/audio_test_support.h"
#include "recording/message_balloon.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;

// The microphone's volume is coarse: 3 steps, two above the bottom.
const char* kMeterMachine = R"xml(<devices version="1">
  <usb id="mic" vid="f0f0" pid="0001">
    <audio mi="00" name="Desk Microphone" card="snd" formats="22050/1/16" signal="silence"/>
  </usb>
  <card id="snd" name="Onboard Sound">
    <line dst="wavein" type="microphone" name="Microphone" device="mic:00" channels="1" volume="0 65535 21845 32768" selected="1"/>
  </card>
</devices>)xml";

// The application's main window: it keeps the lost-audio messages.
class MainWindow : public CWnd {
public:
    // The lParam of each report in order of arrival: 0 after 45000 ms of silence, 1 when the
    // wave-in device is lost.
    std::vector<LPARAM> lost;

protected:
    LRESULT OnLostAudio(WPARAM, LPARAM lParam)
    {
        lost.push_back(lParam);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(MainWindow, CWnd)
    ON_MESSAGE(WM_RECORDER_LOST_AUDIO, &MainWindow::OnLostAudio)
END_MESSAGE_MAP()

class Meter : public GdiplusTest::Started {
protected:
    // The main window must be registered in the app and be in the foreground before levels arrive.
    // Lost audio is posted to app.m_pMainWnd, and the loudness warning is held back unless the
    // meter or one of its parents is the foreground window. With manual ticks the tests move the
    // time themselves through AdvanceTicks, so they can check a limit to the millisecond.
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        ASSERT_EQ(Devices::Test::UseMachine(kMeterMachine), "");
        ASSERT_TRUE(main.CreateEx(0, nullptr, L"Main", WS_POPUP | WS_VISIBLE, CRect(0, 0, 400, 200), nullptr, 0));
        app.m_pMainWnd = &main;
        main.SetForegroundWindow();
        ASSERT_TRUE(meter.Create(CRect(10, 10, 210, 22), &main, 20242));
        meter.backgroundColor = RGB(240, 240, 240);
        Ui::Test::SetManualTicks(true);
    }
    // The balloon and the manual ticks are not members of the fixture, so they are reset here to
    // keep them out of the next test. The app lets go of the main window before that window is
    // destroyed, and the base class, started first in SetUp, ends last.
    void TearDown() override
    {
        CloseOvantaMessageBalloon();
        Ui::Test::SetManualTicks(false);
        app.m_pMainWnd = nullptr;
        meter.DestroyWindow();
        main.DestroyWindow();
        GdiplusTest::Started::TearDown();
    }
    void Levels(int level, int count)
    {
        for (int i = 0; i < count; ++i)
            meter.ProcessLevel(level);
    }
    // The reports are posted, not sent, so the queue has to be pumped before the vector is up to
    // date.
    std::vector<LPARAM> Lost()
    {
        MfcTest::Pump();
        return main.lost;
    }

    CWinApp app{L"Meter Test"};
    MainWindow main;
    COvantaAudioMonitor meter;
};

// The two histories drop their oldest entries at different lengths. After 150, -4 and 1 to 31, the
// 25 recent peaks are 7 to 31 and the 30 gain levels are 2 to 31.
TEST_F(Meter, LevelsAreClampedAndKeptInTwoHistories)
{
    EXPECT_EQ(meter.GetMaximum(), 100);
    meter.ProcessLevel(150);
    EXPECT_EQ(meter.GetLevel(), 100) << "above the full scale";
    meter.ProcessLevel(-4);
    EXPECT_EQ(meter.GetLevel(), 0);
    for (int i = 1; i <= 31; ++i)
        meter.ProcessLevel(i);
    EXPECT_EQ(meter.GetRecentPeaks().size(), 25u);
    EXPECT_EQ(meter.GetRecentPeaks().front(), 7);
    EXPECT_EQ(meter.GetGainHistory().size(), 30u);
    EXPECT_EQ(meter.GetGainHistory().front(), 2);

    // A level message with another full scale rescales before the level counts.
    meter.SendMessage(WM_RECORDER_AUDIO_LEVEL, 0, MAKELPARAM(0x80, 200));
    EXPECT_EQ(meter.GetMaximum(), 0x80);
    EXPECT_EQ(meter.GetRecentPeaksFullScale(), 0x80);
    EXPECT_DOUBLE_EQ(meter.GetGainFullScale(), 128.0);
    // The level of 200 is cut to the new scale of 128. Had the old scale still applied, it would
    // have become 100.
    EXPECT_EQ(meter.GetLevel(), 0x80);
    // The low word is the full scale, the high word the level. 0x8000 must be read as an unsigned
    // word: as a signed one it would be -32768, which SetFullScale turns into 0.
    meter.SendMessage(WM_RECORDER_AUDIO_LEVEL, 0, MAKELPARAM(0x8000, 0x4000));
    EXPECT_EQ(meter.GetLevel(), 0x4000);
    // Shrinking the scale also pulls down the level already held, here from 0x4000 to 0. The gain
    // scale falls back to 100 instead, because levels are divided by it.
    meter.SetFullScale(0);
    EXPECT_EQ(meter.GetLevel(), 0);
    EXPECT_DOUBLE_EQ(meter.GetGainFullScale(), 100.0) << "no division by a scale of 0";
    meter.SetFullScale(-5);
    EXPECT_EQ(meter.GetMaximum(), 0);
}

// A volume near the bottom gives +1 whatever the levels are; otherwise the levels are weighed
// against the volume. The cases with a scale of 32768 keep the average near one half: 4 x 30000
// and 26 x 14290 average 16384.7, or 0.50, while each 30000 is 0.92 of the scale. Four such peaks
// give -1 at a volume of 0.8 but no step at 0.55, where the volume already fits.
TEST_F(Meter, TheGainDecision)
{
    struct Case {
        const char* what;
        int fullScale;
        std::vector<std::pair<int, int>> levels;   // (level, how many)
        double volume;
        double step;
    } cases[] = {
        {"silence with a volume near the bottom", 100, {{0, 30}}, 0.05, 1},
        {"silence", 100, {{1, 30}}, 0.5, 0},
        {"0.75 of full scale", 100, {{75, 30}}, 0.8, -1},
        {"0.85 of full scale", 100, {{85, 30}}, 0.8, -2},
        {"loud but the volume already fits", 100, {{85, 30}}, 0.1, 0},
        {"loud, the fit does not count near the bottom", 100, {{85, 30}}, 0.05, 1},
        {"quiet", 100, {{20, 30}}, 0.2, 1},
        {"four peaks above 0.7", 32768, {{30000, 4}, {14290, 26}}, 0.8, -1},
        {"three peaks above 0.7", 32768, {{30000, 3}, {14740, 27}}, 0.8, 0},
        {"seven lows below 0.3", 32768, {{0, 7}, {21370, 23}}, 0.8, 1},
        {"a middling average that fits", 32768, {{30000, 4}, {14290, 26}}, 0.55, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new meter for each case, so that its 30 levels fill the whole gain history and nothing
        // is left from the case before.
        COvantaAudioMonitor m;
        m.SetFullScale(c.fullScale);
        for (const auto& [level, count] : c.levels)
            for (int i = 0; i < count; ++i)
                m.ProcessLevel(level);
        m.SetVolumeFraction(c.volume);
        EXPECT_EQ(m.DecideGainStep(), c.step);
    }
    // Without any levels the default volume of 0.5 gives no step, but the rule for a volume near
    // the bottom still applies.
    COvantaAudioMonitor empty;
    EXPECT_EQ(empty.DecideGainStep(), 0);
    empty.SetVolumeFraction(0.01);
    EXPECT_EQ(empty.DecideGainStep(), 1);
}

// With a scale of 100 a level of 80 counts as loud and 79 does not. In the case of 9 loud and 25
// quiet levels, the quiet ones have pushed all the loud ones out of the history of 25.
TEST_F(Meter, NineLoudPeaksOfTheLast25AreTooLoud)
{
    struct Case {
        int loud, quiet;
        bool tooLoud;
    } cases[] = {{9, 16, true}, {8, 17, false}, {9, 25, false}, {0, 0, false}, {25, 0, true}};
    for (const Case& c : cases) {
        COvantaAudioMonitor m;
        for (int i = 0; i < c.loud; ++i)
            m.ProcessLevel(80);
        for (int i = 0; i < c.quiet; ++i)
            m.ProcessLevel(79);
        EXPECT_EQ(m.IsTooLoud(), c.tooLoud) << c.loud << " loud, " << c.quiet << " quiet";
    }
    // Every level is 0 here and so is any share of the scale, so a plain comparison with the
    // threshold could take silence for loud input.
    COvantaAudioMonitor scaleless;
    scaleless.SetFullScale(0);
    for (int i = 0; i < 25; ++i)
        scaleless.ProcessLevel(0);
    EXPECT_FALSE(scaleless.IsTooLoud()) << "a meter without a scale is never loud";
}

// A level of 85 still counts as silence and starts the count; 86 ends it. Time is only looked at
// when a level arrives, which is why each AdvanceTicks is followed by a ProcessLevel.
TEST_F(Meter, FortyFiveSecondsOfSilenceAreReportedOnce)
{
    meter.lostAudioDetector.enabled = true;
    meter.ProcessLevel(85);
    Ui::Test::AdvanceTicks(44999);
    meter.ProcessLevel(10);
    EXPECT_TRUE(Lost().empty());
    Ui::Test::AdvanceTicks(1);
    meter.ProcessLevel(10);
    EXPECT_EQ(Lost(), (std::vector<LPARAM>{0}));
    // The report stopped the timer, so these 30000 ms belong to no silence. The next quiet level
    // starts a new count from zero.
    Ui::Test::AdvanceTicks(30000);
    meter.ProcessLevel(10);
    EXPECT_EQ(Lost().size(), 1u) << "a new silence starts with the next quiet level";

    // A single level above 85 starts the count again.
    Ui::Test::AdvanceTicks(44000);
    meter.ProcessLevel(86);
    Ui::Test::AdvanceTicks(2000);
    meter.ProcessLevel(10);
    Ui::Test::AdvanceTicks(44999);
    meter.ProcessLevel(10);
    EXPECT_EQ(Lost().size(), 1u);
    Ui::Test::AdvanceTicks(1);
    meter.ProcessLevel(10);
    EXPECT_EQ(Lost().size(), 2u);

    // The controller restarts a running count after the warning.
    meter.ProcessLevel(10);
    Ui::Test::AdvanceTicks(40000);
    // 80000 ms pass since the count began but only 40000 since this restart, so nothing is due
    // yet.
    meter.lostAudioDetector.silenceStart = GetTickCount();
    Ui::Test::AdvanceTicks(40000);
    meter.ProcessLevel(10);
    EXPECT_EQ(Lost().size(), 2u);

    // The count was running when detection is switched off, and 140000 ms have passed since its
    // start by the next level. Only the flag holds the report back.
    meter.lostAudioDetector.enabled = false;
    Ui::Test::AdvanceTicks(100000);
    meter.ProcessLevel(0);
    meter.ProcessLevel(0);
    EXPECT_EQ(Lost().size(), 2u) << "nothing without detection";

    // The main window itself still exists and would record a message, so an unchanged count shows
    // that the meter finds its receiver through the app.
    app.m_pMainWnd = nullptr;
    meter.lostAudioDetector.enabled = true;
    meter.ProcessLevel(0);
    Ui::Test::AdvanceTicks(45000);
    meter.ProcessLevel(0);
    EXPECT_EQ(Lost().size(), 2u) << "without a main window nothing is posted";
}

// The silence detector is left disabled, its default, so this report comes from the device alone
// and carries 1 instead of 0.
TEST_F(Meter, AnUnpluggedDeviceIsLostAudio)
{
    Devices::Test::UseManualClock();
    ASSERT_TRUE(meter.StartMonitoring(0));
    EXPECT_TRUE(meter.IsMonitoring());
    ASSERT_EQ(Devices::Test::Unplug("mic"), S_OK);
    EXPECT_TRUE(Vorlane::Testing::PumpUntil([&] { return !main.lost.empty(); }));
    EXPECT_EQ(main.lost, (std::vector<LPARAM>{1}));
    EXPECT_FALSE(meter.StartMonitoring(-1));
    meter.StopMonitoring();
    EXPECT_FALSE(meter.IsMonitoring());
    EXPECT_FALSE(meter.StartMonitoring(0)) << "no device any more";
}

// Segment i starts at x = 1 + 7 * i, so a width of 30 has room for 4 and a width of 70 for 10.
// Half of full scale lights 2 of the 4.
TEST_F(Meter, SegmentsShowTheLevelAndHoldTheRecentPeaks)
{
    COvantaAudioMonitor narrow, wide;
    ASSERT_TRUE(narrow.Create(CRect(10, 40, 40, 52), &main, 1));
    ASSERT_TRUE(wide.Create(CRect(10, 60, 80, 72), &main, 2));
    narrow.backgroundColor = wide.backgroundColor = RGB(255, 255, 255);
    narrow.ProcessLevel(50);
    // The peak comes first and the 0 after it, so the level lights nothing and only the peak
    // history can colour the top two segments.
    wide.ProcessLevel(100);
    wide.ProcessLevel(0);
    MfcTest::Pump();
    const Ui::Test::Image n = Ui::Test::RenderWindow(narrow.m_hWnd);
    const COLORREF idle = RGB(0xBD, 0xC9, 0xD3), green = RGB(0x68, 0xC5, 0x7C), red = RGB(0xD8, 0x63, 0x6C);
    const COLORREF outline = RGB(0x7C, 0x8E, 0xA0), white = RGB(255, 255, 255);
    // 30 pixels: 4 segments 7 apart from x = 1, two of them lit.
    EXPECT_EQ(n.At(0, 5), white);
    EXPECT_EQ(n.At(1, 5), outline);
    EXPECT_EQ(n.At(3, 5), green);
    EXPECT_EQ(n.At(10, 5), green);
    EXPECT_EQ(n.At(17, 5), idle);
    EXPECT_EQ(n.At(24, 5), idle);
    EXPECT_EQ(n.At(6, 5), white) << "between segments";
    EXPECT_EQ(n.At(29, 5), white);
    EXPECT_EQ(n.At(3, 0), white);
    // 70 pixels, nothing lit now: the top fifth still shows the last peak.
    const Ui::Test::Image w = Ui::Test::RenderWindow(wide.m_hWnd);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(w.At(7 * i + 2, 5), i >= 8 ? red : idle) << i;

    // The peak of 100 was held until now. A scale of 0 must leave even the top segments idle, and
    // the level of 5 is cut to 0.
    wide.SetFullScale(0);
    wide.ProcessLevel(5);
    MfcTest::Pump();
    const Ui::Test::Image scaleless = Ui::Test::RenderWindow(wide.m_hWnd);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(scaleless.At(7 * i + 2, 5), idle) << "nothing is lit without a scale: " << i;
}

// Four meters at 0 (after a loud peak), 40, 75 and 100 of 100.
void ShowLevels(CWnd& parent, COvantaAudioMonitor (&meters)[4], const int (&levels)[4])
{
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(meters[i].Create(CRect(0, 40 + 16 * i, 200, 52 + 16 * i), &parent, 10 + i));
        meters[i].backgroundColor = RGB(240, 240, 240);
        // The picture for level 0 needs a peak of 95 before it to show the held top segments. The
        // other meters just get the same level twice.
        meters[i].ProcessLevel(levels[i] == 0 ? 95 : levels[i]);
        meters[i].ProcessLevel(levels[i]);
    }
    MfcTest::Pump();
}

constexpr int kShownLevels[4] = {0, 40, 75, 100};

TEST_F(Meter, LooksAtSeveralLevels)
{
    COvantaAudioMonitor meters[4];
    ShowLevels(main, meters, kShownLevels);
    for (int i = 0; i < 4; ++i)
        Vorlane::Testing::ExpectMatchesGolden(Ui::Test::RenderWindow(meters[i].m_hWnd), AudioTesting::GoldenFolder(),
                                              "meter_level_" + std::to_string(kShownLevels[i]),
                                              AudioTesting::kGoldenLimits);
}

// Run by MeterOnX in a child process on an Xvfb display.
TEST_F(Meter, DISABLED_ShownOnTheDisplay)
{
    // The picture names are those of LooksAtSeveralLevels, so the display and the rendered window
    // are held to the same files.
    COvantaAudioMonitor meters[4];
    ShowLevels(main, meters, kShownLevels);
    for (int i = 0; i < 4; ++i)
        Vorlane::Testing::ExpectDisplayShows(meters[i].m_hWnd, AudioTesting::GoldenFolder(),
                                             "meter_level_" + std::to_string(kShownLevels[i]),
                                             AudioTesting::kGoldenLimits);
}

// The DISABLED_ prefix keeps the display test out of an ordinary run, so it is started from here
// by name.
TEST(MeterOnX, TheDisplayShowsTheReviewedPictures)
{
    Vorlane::Testing::ExpectPassesOnX("Meter.DISABLED_ShownOnTheDisplay");
}

// The meter keeps its peaks from case to case, so the later cases are loud from their first level.
// What changes the outcome is the options: no balloon without them or while automatic gain is on,
// and the text depends on whether it is offered.
TEST_F(Meter, ALoudInputShowsOneBalloonAtATime)
{
    struct Case {
        const char* what;
        bool options, offered, on;
        const wchar_t* text;   // null: no balloon
    } cases[] = {
        {"auto adjust offered and off", true, true, false,
         L"Lower the input level or enable the auto \r\nadjust option for better audio quality"},
        {"not offered", true, false, false, L"Lower the input level for better audio quality"},
        {"auto adjust on", true, true, true, nullptr},
        {"no options", false, false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CloseOvantaMessageBalloon();
        // The fields of AudioMeterOptions are in the opposite order to those of Case: on first,
        // then offered.
        AudioMeterOptions options{c.on, c.offered};
        meter.options = c.options ? &options : nullptr;
        Levels(90, 9);
        // The meter asks for the warning while it draws, so the pending paint has to run before
        // the balloon can be expected.
        MfcTest::Pump();
        EXPECT_EQ(IsOvantaMessageBalloonShown(), c.text != nullptr);
        if (c.text) {
            EXPECT_EQ(AudioTesting::BalloonText(meter.m_hWnd), c.text);
        }
        // The options end with this pass of the loop, while the meter lives on and would read them
        // at its next level or paint.
        meter.options = nullptr;
    }

    AudioMeterOptions options{false, false};
    meter.options = &options;
    Levels(90, 9);
    MfcTest::Pump();
    ASSERT_TRUE(IsOvantaMessageBalloonShown());
    EXPECT_FALSE(ShowOvantaMessageBalloon(main.m_hWnd, L"Other", L"refused", true)) << "one at a time";
    Ui::Test::AdvanceTicks(5000);
    MfcTest::Pump();
    EXPECT_FALSE(IsOvantaMessageBalloonShown()) << "gone after 5000 ms";
    // One level is enough, because the peaks that made the input too loud are still in the
    // history.
    meter.ProcessLevel(90);
    MfcTest::Pump();
    EXPECT_TRUE(IsOvantaMessageBalloonShown()) << "the loud input brings the next one";

    // Not in the foreground: no warning.
    CloseOvantaMessageBalloon();
    // The peaks are still loud and no balloon is in the way, so only the foreground check can keep
    // the warning back.
    Ui::Test::SetForeignForeground(true);
    meter.ProcessLevel(90);
    MfcTest::Pump();
    EXPECT_FALSE(IsOvantaMessageBalloonShown());
    Ui::Test::SetForeignForeground(false);
    meter.options = nullptr;
}

// The control starts at 32768, exactly two steps of 16384 above 0, so a cut of two steps has to
// land on 0 and must not wrap round as an unsigned value.
TEST_F(Meter, AutomaticGainOnACoarseControlStopsAtItsBottom)
{
    QVXAudioMixerSlider slider;
    ASSERT_TRUE(slider.Create(WS_CHILD | WS_VISIBLE, CRect(10, 100, 210, 130), &main, 30));
    ASSERT_TRUE(slider.BindControl(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
                                   MIXERCONTROL_CONTROLTYPE_VOLUME, QVXAudioMixerSlider::kBothChannels, 0,
                                   static_cast<DWORD>(-1)));
    ASSERT_EQ(slider.GetUnitsPerStep(), 16384);
    ASSERT_EQ(slider.GetMixerValue(), 32768u) << "two steps above the bottom";
    const auto mixerValue = [] { return AudioTesting::MixerValue(1); };

    AudioMeterOptions options{true, true};
    meter.options = &options;
    meter.slider = &slider;
    meter.ProcessLevel(95);
    EXPECT_EQ(mixerValue(), 0u) << "down to the bottom, not round to full volume";
    // The mixer value was already right before pumping, as the gain is written at once. The slider
    // learns of it through messages, so its position is checked only now.
    MfcTest::Pump();
    EXPECT_EQ(slider.GetPos(), 0) << "the slider follows the mixer";
    EXPECT_FALSE(slider.IsWindowEnabled()) << "automatic gain has the slider";

    // The input is as loud as before, but with the volume at the bottom the rule for a low volume
    // wins and the step goes up.
    meter.ProcessLevel(95);
    EXPECT_EQ(mixerValue(), 16385u) << "at the bottom the step is up";

    // The meter keeps a pointer to the options, so a change made here takes effect at the next
    // level.
    options.autoGainOn = false;
    meter.ProcessLevel(95);
    EXPECT_TRUE(slider.IsWindowEnabled());
    EXPECT_EQ(mixerValue(), 16385u) << "no gain without the option";

    // The view's two bytes instead of the options: gain on, gain offered.
    const BYTE flags[2] = {1, 0};
    // The second byte is inverted: 0 means that automatic gain is offered. The options still say
    // it is off, so the disabled slider shows that the bytes take their place.
    meter.SetGainFlags(flags);
    meter.ProcessLevel(95);
    EXPECT_FALSE(slider.IsWindowEnabled());
    // The slider is destroyed at the end of this test, before TearDown destroys the meter.
    meter.slider = nullptr;
}

} // namespace
