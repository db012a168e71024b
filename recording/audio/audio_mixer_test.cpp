// The input list over simulated sound cards: which lines are inputs, their
// names, the recording source, and the same list in another process.
#include "recording/audio/audio_mixer.h"

#include "platform/devices/testing/devices_test_api.h"
#include "recording/audio/audio_mixer_slider.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// The first card's mixer cuts its name; the capture list has it whole. Its
// wave-in device (the desk microphone) carries the card's name.
const char* kInputMachine = R"xml(<devices version="1">
  <usb id="deskmic" vid="f0f0" pid="0003">
    <audio mi="00" name="Onboard Sound Card" card="snd" formats="22050/1/16" signal="silence"/>
  </usb>
  <card id="snd" name="Onboard Sound Card With A Very Long Name">
    <line dst="wavein" type="microphone" name="Microphone" short="Mic" device="deskmic:00" channels="1" volume="0 65535 661 32768"/>
    <line dst="wavein" type="line" name="Line In" selected="1"/>
    <line dst="wavein" type="stereomix" name="Stereo Mix"/>
    <line dst="wavein" type="cd" name="CD Audio"/>
    <line dst="speakers" type="speakers" name="Speakers" volume="0 65535 655 45000"/>
  </card>
  <card id="second" name="Second Card">
    <line dst="wavein" type="wave" name="Aux"/>
    <line dst="wavein" type="wave" name="Wave"/>
    <line dst="speakers" type="speakers" name="Speakers"/>
  </card>
</devices>)xml";

// The whole name, as the display names carry it. The mixer's own product name is limited to 31
// characters and a terminator, so the tests cut this one to compare it.
const wchar_t kCard[] = L"Onboard Sound Card With A Very Long Name";

// Copies the display names in list order, so that two lists can be compared as plain values, here
// or across processes.
std::vector<std::wstring> Names(const AudioMixer& mixer)
{
    std::vector<std::wstring> names;
    for (int i = 0; i < mixer.GetCount(); ++i)
        names.emplace_back(mixer.GetDeviceDisplayName(i).GetString());
    return names;
}

// Another process of the same root writes its list, one name a line.
int ListInputs(const std::vector<std::string>& args)
{
    // The child has no memory in common with the test, so it builds its list from the simulated
    // devices alone.
    AudioMixer mixer;
    mixer.RefreshDevices();
    std::wofstream out(args.at(0));
    for (const std::wstring& name : Names(mixer))
        out << name << L"\n";
    // A file that could not be opened or written becomes a nonzero exit code, which the test that
    // starts the child checks.
    return out ? 0 : 1;
}
// Registered while the program's globals are set up, before any test runs. The name must match the
// one handed to RunSpawnedChild.
const Vorlane::Testing::ChildMainRegistration g_listInputs("list-inputs", ListInputs);

class InputList : public ::testing::Test {
protected:
    // The refresh reads whatever machine is in use at that moment, so the machine has to be set
    // first.
    void SetUp() override
    {
        ASSERT_EQ(Devices::Test::UseMachine(kInputMachine), "");
        mixer.RefreshDevices();
    }
    AudioMixer mixer;
};

// The high word of a line id counts the card's recording lines from 1, with the unlisted ones
// included: Wave is the second line of its card and has 0x00020000, although Aux before it is left
// out. Later entries of one card get #2, #3 after the card's name, and the first gets no number.
TEST_F(InputList, ListsTheRecordingLinesThatAreInputsWithTheirNames)
{
    struct Expect {
        eAudioDev type;
        UINT mixer;
        int lineId;
        const wchar_t* name;
    } expected[] = {
        {eAudioDevMicrophone, 0, 0x00010000, L"(Microphone) Onboard Sound Card With A Very Long Name"},
        {eAudioDevLineIn, 0, 0x00020000, L"(Line In) Onboard Sound Card With A Very Long Name#2"},
        {eAudioDevStereoMix, 0, 0x00030000, L"(Stereo Mix) Onboard Sound Card With A Very Long Name#3"},
        {eAudioDevWave, 1, 0x00020000, L"(Wave) Second Card"},
    };
    ASSERT_EQ(mixer.GetCount(), 4) << "no compact disc, no Aux";
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(mixer.GetType(i), expected[i].type);
        EXPECT_EQ(mixer.GetMixerIndex(i), expected[i].mixer);
        EXPECT_EQ(mixer.GetLineId(i), expected[i].lineId);
        EXPECT_EQ(std::wstring(mixer.GetDeviceDisplayName(i).GetString()), expected[i].name);
    }
    EXPECT_EQ(std::wstring(mixer.GetShortName(0).GetString()), L"Mic");
    // The product name comes from the mixer, which cuts it to 31 characters, while the display
    // name above has it whole.
    EXPECT_EQ(std::wstring(mixer.GetProductName(0).GetString()), std::wstring(kCard).substr(0, 31));
    for (int outside : {-1, 4, 99})
        EXPECT_EQ(std::wstring(mixer.GetDeviceDisplayName(outside).GetString()), L"(none)") << outside;
    // Three entries share the first card's name, which is what counts as a duplicate here. Once
    // that card is unplugged the same call gives false.
    EXPECT_TRUE(mixer.HasDuplicateEntries());
    EXPECT_EQ(mixer.GetMixerHandle(), nullptr) << "the refresh closes what it opened";

    mixer.RefreshDevices();
    EXPECT_EQ(mixer.GetCount(), 4) << "a refresh starts the list afresh";
}

// The destination and source types weigh more than the name: a microphone called Stereo Mix stays
// a microphone, and a line called Wave stays a line in. Loopback names count for analog and
// undefined sources on the recording side, whatever their case or quotes. A wave-out source is a
// stereo mix unless its name says auxiliary. On the speakers a microphone gets a type of its own,
// and on the headphones it gets none.
TEST(InputClassification, LoopbackNamesAndTypes)
{
    struct Case {
        const wchar_t* name;
        DWORD destination, source;
        eAudioDev type;
    } cases[] = {
        {L"Stereo Mix", MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_ANALOG, eAudioDevStereoMix},
        {L"what u hear", MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_ANALOG, eAudioDevStereoMix},
        {L"\"What You Hear\"", MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED,
         eAudioDevStereoMix},
        {L"Playback", MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, eAudioDevStereoMix},
        {L"AUXILIARY", MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, eAudioDevUnknown},
        {L"Wave", MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY, eAudioDevWave},
        {L"Stereo Mix", MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, eAudioDevMicrophone},
        {L"Wave", MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_LINE, eAudioDevLineIn},
        {L"CD Audio", MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, eAudioDevUnknown},
        {L"Mic", MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
         eAudioDevMicrophoneOutput},
        {L"Stereo Mix", MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERLINE_COMPONENTTYPE_SRC_ANALOG, eAudioDevUnknown},
        {L"Mic", MIXERLINE_COMPONENTTYPE_DST_HEADPHONES, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, eAudioDevUnknown},
    };
    for (const Case& c : cases) {
        // Both lines are zeroed but for their component types, so the answer can rest on nothing
        // but these and the name.
        MIXERLINEW source{}, destination{};
        source.dwComponentType = c.source;
        destination.dwComponentType = c.destination;
        EXPECT_EQ(AudioMixer::ClassifyLine(c.name, source, destination), c.type)
            << CStringA(c.name).GetString() << " " << c.destination << " " << c.source;
    }
}

// 42 lies outside the named types and has to fall back to Unknown rather than fail.
TEST(InputTypeNames, EveryTypeHasItsName)
{
    const std::pair<eAudioDev, const wchar_t*> names[] = {
        {eAudioDevUnknown, L"Unknown"},    {eAudioDevStereoMix, L"Stereo Mix"},
        {eAudioDevMicrophone, L"Microphone"}, {eAudioDevMicrophoneOutput, L"Microphone Output"},
        {eAudioDevLineIn, L"Line In"},     {eAudioDevDigital, L"Digital"},
        {eAudioDevSynth, L"Synth"},        {eAudioDevCompactDisc, L"Compact Disc"},
        {eAudioDevTelephone, L"Telephone"}, {eAudioDevPcSpeaker, L"PC Speaker"},
        {eAudioDevWaveOut, L"Wave Out"},   {eAudioDevAux, L"Aux"},
        {eAudioDevAnalog, L"Analog"},      {eAudioDevWave, L"Wave"},
        {static_cast<eAudioDev>(42), L"Unknown"},
    };
    for (const auto& [type, name] : names)
        EXPECT_EQ(std::wstring(AudioMixer::GetTypeName(type).GetString()), name) << type;
}

TEST_F(InputList, SelectingASourceSwitchesTheRecordingControlAndTheDefault)
{
    // Three entries belong to the card of wave-in 0, at 0, 1 and 2, and the last match wins. This
    // need not be the default entry, which follows the source the card is set to record, here the
    // line in at 1.
    EXPECT_EQ(mixer.FindEntryOfFirstWaveInDevice(), 2) << "the last entry that names wave-in 0";
    EXPECT_EQ(mixer.GetDefaultDeviceIndex(), 1) << "the card records its line in";

    AudioMixer local;
    // A result of 1 means the mixer is open, by this call or an earlier one. The second call must
    // not add the card's lines again, or the count would be 6 instead of 3.
    ASSERT_EQ(local.OpenMixer(0), 1);
    EXPECT_EQ(local.OpenMixer(0), 1) << "open already";
    EXPECT_EQ(local.GetCount(), 3) << "opened once, listed once";
    int lineId = 0;
    DWORD type = 0;
    CString name;
    ASSERT_EQ(local.GetSelectedSourceLine(lineId, type, name), 1);
    EXPECT_EQ(lineId, 0x00020000);
    EXPECT_EQ(type, static_cast<DWORD>(MIXERLINE_COMPONENTTYPE_SRC_LINE));
    EXPECT_EQ(std::wstring(name.GetString()), L"Line In");

    // The switch is made through local but seen through mixer, which is not refreshed in between:
    // the default is looked up on the card at each call, not kept with the list.
    EXPECT_EQ(local.SelectSourceLine(0x00010000), 1);
    EXPECT_EQ(AudioMixer::GetSelectedLineId(0), 0x00010000);
    EXPECT_EQ(mixer.GetDefaultDeviceIndex(), 0);
    EXPECT_EQ(local.SelectSourceLine(0x00020000), 1);
    EXPECT_EQ(mixer.GetDefaultDeviceIndex(), 1);
    // The line exists on the card but is not in the list of inputs, so it is refused. A refused id
    // must leave the recording source as it was, which is checked after the -1 below.
    EXPECT_EQ(local.SelectSourceLine(0x00040000), 0) << "the compact disc is no input";
    EXPECT_EQ(local.SelectSourceLine(-1), 0);
    EXPECT_EQ(AudioMixer::GetSelectedLineId(0), 0x00020000);
    EXPECT_EQ(AudioMixer::GetSelectedLineId(7), -1);
    EXPECT_FALSE(local.IsKnownLineId(-1));

    // lineId, type and name still hold the line in from above, so these checks show that a failed
    // call overwrites its outputs with the values for no line.
    AudioMixer closed;
    EXPECT_EQ(closed.GetSelectedSourceLine(lineId, type, name), 0);
    EXPECT_EQ(lineId, -1);
    EXPECT_EQ(type, kNoSourceComponentType);
    EXPECT_TRUE(name.IsEmpty());
    // The machine has two mixers, 0 and 1, so these are the nearest indexes on either side.
    EXPECT_EQ(closed.OpenMixer(-1), 0);
    EXPECT_EQ(closed.OpenMixer(2), 0);
}

TEST_F(InputList, AVolumeSliderTakesTheSourcesVolumeElseTheDestinations)
{
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, L"Sliders", WS_POPUP, CRect(0, 0, 300, 100), nullptr, 0));
    QVXAudioMixerSlider slider;
    // The slider needs its window before it is bound, since the mixer's notices go to that window.
    ASSERT_TRUE(slider.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 200, 30), &parent, 100));
    AudioMixer local;
    ASSERT_EQ(local.OpenMixer(0), 1);

    // The microphone has a volume of its own, so the slider is bound to the selected source and
    // not to the destination.
    ASSERT_EQ(local.SelectSourceLine(0x00010000), 1);
    ASSERT_TRUE(local.BindVolumeSlider(slider, MIXERLINE_COMPONENTTYPE_DST_WAVEIN));
    EXPECT_EQ(std::wstring(slider.GetLineName().GetString()), L"Microphone");
    EXPECT_EQ(std::wstring(slider.GetDestinationName().GetString()), L"Recording Control");

    // The speakers destination offers no source to bind here, so its own volume is taken. 65535 /
    // 655 gives 100 control steps and thus 101 slider steps of 649 units, and 45000 / 649 = 69.3
    // shows as 69.
    ASSERT_TRUE(local.BindVolumeSlider(slider, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS));
    EXPECT_EQ(std::wstring(slider.GetLineName().GetString()), L"Speakers") << "the playback slider's fallback";
    EXPECT_EQ(slider.GetPos(), 69) << "101 steps of 649 units";

    // The slider is still bound to the speakers at this point. A failed binding has to disable it
    // rather than leave it moving the earlier fader.
    ASSERT_EQ(local.SelectSourceLine(0x00020000), 1);
    EXPECT_FALSE(local.BindVolumeSlider(slider, MIXERLINE_COMPONENTTYPE_DST_WAVEIN))
        << "the line in has no volume, nor has the recording destination";
    EXPECT_FALSE(slider.IsWindowEnabled());

    AudioMixer closed;
    EXPECT_FALSE(closed.BindVolumeSlider(slider, MIXERLINE_COMPONENTTYPE_DST_WAVEIN));
}

// A mixer leads to a wave-in device through the line that names one. The first card's microphone
// names the desk microphone; no line of the second does, and indexes outside the list give -1 as
// well.
TEST_F(InputList, MixersMapToTheirWaveInDevices)
{
    EXPECT_EQ(GetWaveInIdForMixer(0), 0);
    EXPECT_EQ(GetWaveInIdForMixer(1), -1) << "the second card records no microphone";
    EXPECT_EQ(GetWaveInIdForMixer(-1), -1);
    EXPECT_EQ(GetWaveInIdForMixer(5), -1);
}

// The remaining card moves up from mixer 1 to mixer 0, so a mixer index is good only until the
// devices change. The list still has an entry, yet none of them is the default, so callers must
// allow for -1 beside a list that is not empty.
TEST_F(InputList, ACardThatGoesAwayTakesItsInputs)
{
    ASSERT_EQ(Devices::Test::Unplug("snd"), S_OK);
    mixer.RefreshDevices();
    ASSERT_EQ(mixer.GetCount(), 1);
    EXPECT_EQ(mixer.GetMixerIndex(0), 0u);
    EXPECT_EQ(std::wstring(mixer.GetDeviceDisplayName(0).GetString()), L"(Wave) Second Card");
    EXPECT_FALSE(mixer.HasDuplicateEntries());
    EXPECT_EQ(mixer.FindEntryOfFirstWaveInDevice(), -1) << "no wave-in device at all";
    EXPECT_EQ(mixer.GetDefaultDeviceIndex(), -1);
}

TEST_F(InputList, AnotherProcessListsTheSameInputsInTheSameOrder)
{
    // The file lies in the test's own root, which the child shares. Comparing the vectors checks
    // number, order and names at once.
    const std::string path = (Vorlane::Testing::CurrentRoot() / "inputs.txt").string();
    ASSERT_EQ(Vorlane::Testing::RunSpawnedChild("list-inputs", {path}), 0);
    std::wifstream in(path);
    std::vector<std::wstring> theirs;
    // getline takes the line breaks off, and the one at the end of the file adds no empty entry.
    for (std::wstring line; std::getline(in, line);)
        theirs.push_back(line);
    EXPECT_EQ(theirs, Names(mixer));
}

} // namespace
