// A slider bound to a simulated mixer's volume: its steps, its modes, its
// writes, and the changes other programs make.
#include "recording/audio/audio_mixer_slider.h"

#include "platform/devices/testing/devices_test_api.h"
#include "platform/mfc/mfc_test_support.h"
#include "testing/xvfb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Control ids follow the card's lines: 0 the recording MUX, 1 the mono
// microphone (99 steps), 2 the stereo line in (65535 steps), 3 the speakers.
const char* kSliderMachine = R"xml(<devices version="1">
  <usb id="deskmic" vid="f0f0" pid="0003">
    <audio mi="00" name="Desk Microphone" card="snd" formats="22050/1/16" signal="silence"/>
  </usb>
  <card id="snd" name="Onboard Sound">
    <line dst="wavein" type="microphone" name="Microphone" device="deskmic:00" channels="1" volume="0 65535 661 32768" selected="1"/>
    <line dst="wavein" type="line" name="Line In" volume="0 65535 1 30000"/>
    <line dst="speakers" type="speakers" name="Speakers" volume="0 65535 655 45000"/>
  </card>
</devices>)xml";

// The tests read and write this control directly, beside the slider, to see what the slider did to
// the mixer or to act as some other program.
constexpr DWORD kLineInVolume = 2;

// A parent that keeps the mixer notices its sliders pass on.
class SliderParent : public CWnd {
public:
    // Kept in the order of arrival as (mixer handle, control id), so front() is the first notice
    // passed on.
    std::vector<std::pair<WPARAM, LPARAM>> notices;

protected:
    LRESULT OnMixerChange(WPARAM wParam, LPARAM lParam)
    {
        notices.emplace_back(wParam, lParam);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

// Without this entry a notice that the slider hands up would go to the default handling and leave
// notices empty.
BEGIN_MESSAGE_MAP(SliderParent, CWnd)
    ON_MESSAGE(MM_MIXM_CONTROL_CHANGE, &SliderParent::OnMixerChange)
END_MESSAGE_MAP()

class Slider : public ::testing::Test {
protected:
    // The machine has to be in place before a mixer is opened, and the parent before its child.
    // The slider starts out unbound; each test binds it in the mode it needs.
    void SetUp() override
    {
        ASSERT_EQ(Devices::Test::UseMachine(kSliderMachine), "");
        ASSERT_TRUE(parent.CreateEx(0, nullptr, L"Sliders", WS_POPUP | WS_VISIBLE, CRect(0, 0, 300, 100), nullptr, 0));
        ASSERT_TRUE(slider.Create(WS_CHILD | WS_VISIBLE | TBS_HORZ, CRect(10, 10, 210, 40), &parent, 100));
    }
    // The child goes before its parent. One test has destroyed the slider by itself by the time
    // this runs, so the call must also bear a slider without a window.
    void TearDown() override
    {
        slider.DestroyWindow();
        parent.DestroyWindow();
    }
    // Mixer, destination and control type are fixed here, and the line id is -1, so the source
    // type alone tells the lines apart.
    bool BindLine(DWORD sourceType, int mode)
    {
        return slider.BindControl(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, sourceType, MIXERCONTROL_CONTROLTYPE_VOLUME,
                                  mode, 0, static_cast<DWORD>(-1));
    }
    // Asks the mixer itself rather than the slider. A null object with MIXER_OBJECTF_MIXER means
    // mixer id 0, so no handle has to be opened. cbDetails is the size of one channel's value, not
    // of the whole buffer, and the buffer must hold one value for each of cChannels.
    static std::vector<DWORD> Read(DWORD control, DWORD channels)
    {
        std::vector<MIXERCONTROLDETAILS_UNSIGNED> v(channels);
        MIXERCONTROLDETAILS d{};
        d.cbStruct = sizeof d;
        d.dwControlID = control;
        d.cChannels = channels;
        d.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
        d.paDetails = v.data();
        EXPECT_EQ(mixerGetControlDetailsW(nullptr, &d, MIXER_OBJECTF_MIXER), MMSYSERR_NOERROR);
        std::vector<DWORD> out;
        for (const auto& x : v)
            out.push_back(x.dwValue);
        return out;
    }
    // Sets the channels past the slider. A bound slider learns of it through the mixer's notice,
    // so a test has to pump messages before it looks at the slider again.
    static void Write(DWORD control, std::vector<DWORD> values)
    {
        std::vector<MIXERCONTROLDETAILS_UNSIGNED> v;
        for (DWORD x : values)
            v.push_back({x});
        MIXERCONTROLDETAILS d{};
        d.cbStruct = sizeof d;
        d.dwControlID = control;
        d.cChannels = static_cast<DWORD>(v.size());
        d.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
        d.paDetails = v.data();
        ASSERT_EQ(mixerSetControlDetails(nullptr, &d, MIXER_OBJECTF_MIXER), MMSYSERR_NOERROR);
    }

    SliderParent parent;
    QVXAudioMixerSlider slider;
};

// A step count of 99 gives slider positions 0 to 100 of 656 units, just over 65535 / 100. The
// value 32768 is 49.95 such steps and shows as 50. With 65535 steps a unit is a step, and values
// and positions are the same numbers.
TEST_F(Slider, StepsOfTheControlBecomeTheSlidersRange)
{
    struct Case {
        const char* what;
        DWORD sourceType;
        int mode;
        int sliderMaximum, unitsPerStep, position;
    } cases[] = {
        {"65535 steps", MIXERLINE_COMPONENTTYPE_SRC_LINE, QVXAudioMixerSlider::kBothChannels, 65536, 1, 30000},
        {"99 steps", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, QVXAudioMixerSlider::kBothChannels, 100, 656, 50},
        {"the first channel", MIXERLINE_COMPONENTTYPE_SRC_LINE, QVXAudioMixerSlider::kFirstChannel, 65536, 1, 30000},
    };
    // One slider serves the cases in turn without a release between them, so a new binding also
    // has to replace the range and position of the one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(BindLine(c.sourceType, c.mode));
        EXPECT_TRUE(slider.IsWindowEnabled());
        EXPECT_EQ(slider.GetSliderMaximum(), c.sliderMaximum);
        EXPECT_EQ(slider.GetUnitsPerStep(), c.unitsPerStep);
        EXPECT_EQ(slider.GetRangeMax(), c.sliderMaximum);
        EXPECT_EQ(slider.GetPos(), c.position);
        // The value is worked out from the position, so it is rounded to a step: the microphone
        // reads 50 * 656 = 32800, although the control holds 32768.
        EXPECT_EQ(slider.GetMixerValue(), static_cast<DWORD>(c.position * c.unitsPerStep));
    }
}

TEST_F(Slider, BindingsThatCannotBeMadeLeaveTheSliderDisabled)
{
    struct Case {
        const char* what;
        DWORD destinationType, sourceType, controlType;
        int mode;
        UINT mixer;
    } cases[] = {
        {"no such mixer", MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_LINE,
         MIXERCONTROL_CONTROLTYPE_VOLUME, 2, 1},
        {"not a fader", MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_LINE,
         MIXERCONTROL_CONTROLTYPE_MUX, 2, 0},
        {"no mode 4", MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_LINE,
         MIXERCONTROL_CONTROLTYPE_VOLUME, 4, 0},
        {"no such destination", MIXERLINE_COMPONENTTYPE_DST_HEADPHONES, kNoSourceComponentType,
         MIXERCONTROL_CONTROLTYPE_VOLUME, 2, 0},
        {"a destination without a volume", MIXERLINE_COMPONENTTYPE_DST_WAVEIN, kNoSourceComponentType,
         MIXERCONTROL_CONTROLTYPE_VOLUME, 2, 0},
        {"the second channel of a mono line", MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
         MIXERCONTROL_CONTROLTYPE_VOLUME, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A good binding comes first, so that the failing one has an enabled slider and an open
        // mixer to let go of. Otherwise the checks below would pass on a slider that had never
        // been bound.
        ASSERT_TRUE(BindLine(MIXERLINE_COMPONENTTYPE_SRC_LINE, QVXAudioMixerSlider::kBothChannels));
        EXPECT_FALSE(slider.BindControl(c.destinationType, c.sourceType, c.controlType, c.mode, c.mixer,
                                        static_cast<DWORD>(-1)));
        EXPECT_FALSE(slider.IsWindowEnabled());
        EXPECT_EQ(slider.GetMixerHandle(), nullptr);
    }
    // This one has no window, so there is nothing to receive the mixer's notices and no position
    // to read.
    QVXAudioMixerSlider unmade;
    EXPECT_FALSE(unmade.BindControl(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_LINE,
                                    MIXERCONTROL_CONTROLTYPE_VOLUME, 2, 0, static_cast<DWORD>(-1)));
    EXPECT_EQ(unmade.GetMixerValue(), 0u);
}

// Although the binding fails, the slider is left with a range of 100 and put at its middle, 50.
// The 90 set beforehand makes sure that the 50 comes from the binding.
TEST_F(Slider, ABalanceOnAMonoLineFailsInTheMiddle)
{
    slider.SetPos(90);
    EXPECT_FALSE(BindLine(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, QVXAudioMixerSlider::kBalance));
    EXPECT_EQ(slider.GetPos(), 50);
    EXPECT_EQ(slider.GetRangeMax(), 100);
    EXPECT_FALSE(slider.IsWindowEnabled());
}

// The balance is the share the quieter channel lacks, positive when the second is louder: 1 -
// 30000 / 60000 = 0.5. A move sets the louder channel and scales the other, so 40000 gives 40000 *
// 0.5 = 20000. With the first channel louder it is -(1 - 10000 / 40000) = -0.75, and 20000 gives
// 20000 * 0.25 = 5000.
TEST_F(Slider, MovingItKeepsTheBalanceOfTwoChannels)
{
    Write(kLineInVolume, {30000, 60000});
    ASSERT_TRUE(BindLine(MIXERLINE_COMPONENTTYPE_SRC_LINE, QVXAudioMixerSlider::kBothChannels));
    EXPECT_FLOAT_EQ(slider.GetBalance(), 0.5f);
    EXPECT_EQ(slider.GetPos(), 60000) << "the louder channel";
    // As the trackbar tells its parent of a move; the parent reflects it to the slider.
    slider.SendMessage(TBM_SETPOSNOTIFY, 0, 40000);
    EXPECT_EQ(Read(kLineInVolume, 2), (std::vector<DWORD>{20000, 40000}));
    // The write is done when SendMessage returns, but the mixer's notice waits in the queue until
    // it is pumped.
    MfcTest::Pump();
    EXPECT_EQ(slider.GetPos(), 40000) << "the mixer's notice brings it back to the louder channel";

    Write(kLineInVolume, {40000, 10000});
    MfcTest::Pump();
    EXPECT_FLOAT_EQ(slider.GetBalance(), -0.75f);
    slider.SendMessage(TBM_SETPOSNOTIFY, 0, 20000);
    EXPECT_EQ(Read(kLineInVolume, 2), (std::vector<DWORD>{20000, 5000}));
}

// Below the middle the first channel keeps the louder value and the second falls in proportion: 2
// * 40000 * 16384 / 65535 is about 20000. Above the middle the roles change, and near the right
// end the first channel is down to 0 or 1. The tolerance of 2 leaves room for rounding.
TEST_F(Slider, AsABalanceItPansBetweenTheChannels)
{
    Write(kLineInVolume, {40000, 40000});
    ASSERT_TRUE(BindLine(MIXERLINE_COMPONENTTYPE_SRC_LINE, QVXAudioMixerSlider::kBalance));
    EXPECT_EQ(slider.GetPos(), 32768) << "level channels: the middle";
    slider.SendMessage(TBM_SETPOSNOTIFY, 0, 16384);
    const std::vector<DWORD> left = Read(kLineInVolume, 2);
    EXPECT_EQ(left[0], 40000u);
    EXPECT_NEAR(static_cast<double>(left[1]), 2.0 * 40000 * 16384 / 65535, 2.0);
    slider.SendMessage(TBM_SETPOSNOTIFY, 0, 65535);
    EXPECT_EQ(Read(kLineInVolume, 2)[1], 40000u);
    EXPECT_LE(Read(kLineInVolume, 2)[0], 1u);
}

TEST_F(Slider, ValuesAreKeptWithinTheControl)
{
    ASSERT_TRUE(BindLine(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, QVXAudioMixerSlider::kBothChannels));
    slider.SetMixerValue(70000);
    EXPECT_EQ(Read(1, 1), (std::vector<DWORD>{65535}));
    // SetPos moves the thumb without a scroll message to the parent, so nothing is written until
    // SetMixerValue is called. The top step stands for 100 * 656 = 65600 units, which is cut to
    // 65535 both on reading and on writing.
    slider.SetPos(100);
    EXPECT_EQ(slider.GetMixerValue(), 65535u) << "the top step reads as the control's maximum";
    slider.SetMixerValue();
    EXPECT_EQ(Read(1, 1), (std::vector<DWORD>{65535})) << "100 steps of 656 pass the maximum";
}

// A vertical trackbar has its minimum at the top, so position 10 of 100 means step 90, or 59040
// units. The starting 50 is its own mirror and tells nothing about the direction; the move does.
TEST_F(Slider, AVerticalSliderCountsFromTheBottom)
{
    QVXAudioMixerSlider vertical;
    ASSERT_TRUE(vertical.Create(WS_CHILD | WS_VISIBLE | TBS_VERT, CRect(230, 0, 260, 100), &parent, 101));
    ASSERT_TRUE(vertical.BindControl(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
                                     MIXERCONTROL_CONTROLTYPE_VOLUME, QVXAudioMixerSlider::kBothChannels, 0,
                                     static_cast<DWORD>(-1)));
    EXPECT_EQ(vertical.GetPos(), 50);
    vertical.SendMessage(TBM_SETPOSNOTIFY, 0, 10);
    EXPECT_EQ(Read(1, 1), (std::vector<DWORD>{90u * 656u}));
    EXPECT_EQ(vertical.GetMixerValue(), 90u * 656u);
}

TEST_F(Slider, AnotherProgramsChangeMovesTheSliderAndReachesItsParent)
{
    ASSERT_TRUE(BindLine(MIXERLINE_COMPONENTTYPE_SRC_LINE, QVXAudioMixerSlider::kBothChannels));
    // The helper process sets control 2 and prints its result. Reading that number waits until the
    // change is made, and only then is its notice looked for.
    FILE* pipe = ::popen((std::string(VORLANE_MIXER_SET) + " 0 2 12000 24000").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    int result = -1;
    EXPECT_EQ(std::fscanf(pipe, "%d", &result), 1);
    ::pclose(pipe);
    ASSERT_EQ(result, 0);
    // The notice crosses from another process and arrives in its own time, so one pump of the
    // queue might come too early.
    EXPECT_TRUE(Vorlane::Testing::PumpUntil([&] { return slider.GetPos() == 24000; }));
    ASSERT_FALSE(parent.notices.empty());
    EXPECT_EQ(parent.notices.front(),
              std::make_pair(reinterpret_cast<WPARAM>(slider.GetMixerHandle()), static_cast<LPARAM>(kLineInVolume)));
    EXPECT_FLOAT_EQ(slider.GetBalance(), 0.5f);
}

// The line's channels start level, so a move writes the same value to both. After Release a move
// must leave the 1000 in place, and after DestroyWindow the last value written, 2000, must still
// stand.
TEST_F(Slider, ReleasingOrDestroyingWritesNothingBack)
{
    ASSERT_TRUE(BindLine(MIXERLINE_COMPONENTTYPE_SRC_LINE, QVXAudioMixerSlider::kBothChannels));
    slider.SendMessage(TBM_SETPOSNOTIFY, 0, 1000);
    EXPECT_TRUE(slider.Release());
    EXPECT_FALSE(slider.IsWindowEnabled());
    EXPECT_FALSE(slider.IsBound());
    slider.SendMessage(TBM_SETPOSNOTIFY, 0, 5000);
    EXPECT_EQ(Read(kLineInVolume, 2), (std::vector<DWORD>{1000, 1000})) << "an unbound slider only moves";

    ASSERT_TRUE(BindLine(MIXERLINE_COMPONENTTYPE_SRC_LINE, QVXAudioMixerSlider::kBothChannels));
    slider.SendMessage(TBM_SETPOSNOTIFY, 0, 2000);
    // Destroying the window has to end the binding too, since the window is what the mixer sends
    // its notices to.
    slider.DestroyWindow();
    EXPECT_FALSE(slider.IsBound());
    EXPECT_EQ(Read(kLineInVolume, 2), (std::vector<DWORD>{2000, 2000}));
}

} // namespace
