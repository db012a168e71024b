/*
 * Drives the Windows mixer calls against a machine described in XML. The fixture loads that
 * machine before each of its tests, and small wrappers fill in the sizes and pointers the calls
 * demand. The tests then check numbering, refusals, handles, notices to windows, writes from
 * another process, stored values and concurrent writers. The expected numbers follow from the
 * order of lines in kMachine: on mixer 0, control 0 is the recording mux, 1 the microphone volume
 * and 2 the speaker volume. The last test parses bad descriptions only and needs no fixture.
 */
#include "platform/audio/mmsystem.h"

#include "platform/devices/testing/devices_test_api.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/messages.h"
#include "platform/ui/window.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// The first card's destinations appear in the order wavein, speakers, digital, headphones, which
// makes them 0 to 3. The second card has no "wavein" line, so its recording destination is built
// from the headset's microphone. Moving, adding or removing a line shifts ids that the tests spell
// out as numbers.
const char* kMachine = R"xml(<devices version="1">
  <usb id="mic" vid="f0f0" pid="0003">
    <audio mi="00" name="Desk Microphone" card="snd" formats="48000/1/16" signal="silence"/>
  </usb>
  <usb id="head" vid="f0f0" pid="0004">
    <audio mi="00" name="Headset Microphone" card="usbcard" formats="16000/1/16" signal="silence"/>
  </usb>
  <card id="snd" name="Onboard Sound" product="Onboard Sound Mixer With A Long Product Name">
    <line dst="wavein" type="microphone" name="Microphone" short="Mic" device="mic:00" channels="1" volume="0 65535 661 32768"/>
    <line dst="wavein" type="line" name="Line In" selected="1"/>
    <line dst="wavein" type="stereomix" name="Stereo Mix"/>
    <line dst="wavein" type="cd" name="CD Audio"/>
    <line dst="speakers" type="speakers" name="Speakers" volume="0 65535 655 45000"/>
    <line dst="digital" type="digital" name="SPDIF Out"/>
    <line dst="headphones" type="headphones" name="Headphones"/>
  </card>
  <card id="usbcard" name="Headset Audio">
    <line dst="speakers" type="speakers" name="Headset Speakers"/>
  </card>
</devices>)xml";

// The mixer calls take either an id or a handle in one parameter, and the flags say which. The int
// overload lets a plain Obj(0) compile: without it, 0 would convert equally well to UINT_PTR and
// to a null HMIXER, and the call would be ambiguous.
HMIXEROBJ Obj(int v) { return reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(v)); }
HMIXEROBJ Obj(UINT_PTR v) { return reinterpret_cast<HMIXEROBJ>(v); }
HMIXEROBJ Obj(HMIXER h) { return reinterpret_cast<HMIXEROBJ>(h); }

// The caller fills in the fields that the flags select by, such as dwLineID or dwDestination, and
// reads the answer from the same structure. cbStruct is overwritten here, so a wrong size can't be
// tested through this wrapper.
MMRESULT Line(HMIXEROBJ object, DWORD flags, MIXERLINEW& line)
{
    line.cbStruct = sizeof line;
    return mixerGetLineInfoW(object, &line, flags);
}

// There is room for exactly one control, so a query must not ask for more; a count left at zero
// becomes one. The query itself is also written to, which the lookup by control id uses to learn
// the line.
MMRESULT Control(HMIXEROBJ object, DWORD flags, MIXERLINECONTROLSW& query, MIXERCONTROLW& control)
{
    query.cbStruct = sizeof query;
    query.cbmxctrl = sizeof control;
    query.pamxctrl = &control;
    if (!query.cControls)
        query.cControls = 1;
    return mixerGetLineControlsW(object, &query, flags);
}

// Only the pointer to data is kept, so the buffer must outlive every call made with the result.
// itemSize is the size of one element, not of the whole array, and items is 0 for a volume.
MIXERCONTROLDETAILS Details(DWORD control, DWORD channels, DWORD items, DWORD itemSize, void* data)
{
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = control;
    d.cChannels = channels;
    d.cMultipleItems = items;
    d.cbDetails = itemSize;
    d.paDetails = data;
    return d;
}

// Passes a single value with a channel count of 1. The tests use this on the two-channel speaker
// control as well as on the mono microphone.
MMRESULT SetVolume(HMIXEROBJ object, DWORD flags, DWORD control, DWORD value)
{
    MIXERCONTROLDETAILS_UNSIGNED v{value};
    MIXERCONTROLDETAILS d = Details(control, 1, 0, sizeof v, &v);
    return mixerSetControlDetails(object, &d, flags);
}

DWORD GetVolume(HMIXEROBJ object, DWORD flags, DWORD control)
{
    // Starts at a value no test expects, so a read that succeeds without writing anything still
    // fails the caller's comparison.
    MIXERCONTROLDETAILS_UNSIGNED v{0xDEAD};
    MIXERCONTROLDETAILS d = Details(control, 1, 0, sizeof v, &v);
    // EXPECT, not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_EQ(mixerGetControlDetailsW(object, &d, flags), MMSYSERR_NOERROR);
    return v.dwValue;
}

// The API reports a mux as one flag per item, while the model keeps the index of the chosen one:
// item 1 of 4 reads as 0, 1, 0, 0. items has to be the mux's full count.
std::vector<LONG> GetMux(HMIXEROBJ object, DWORD control, DWORD items)
{
    std::vector<MIXERCONTROLDETAILS_BOOLEAN> v(items);
    MIXERCONTROLDETAILS d = Details(control, 1, items, sizeof(MIXERCONTROLDETAILS_BOOLEAN), v.data());
    EXPECT_EQ(mixerGetControlDetailsW(object, &d, MIXER_OBJECTF_MIXER), MMSYSERR_NOERROR);
    std::vector<LONG> out;
    for (const auto& b : v)
        out.push_back(b.fValue);
    return out;
}

// Each wide character is narrowed on its own, which is right for the ASCII names used here but not
// for other text.
std::string Narrow(const WCHAR* text)
{
    const std::wstring w = text;
    return std::string(w.begin(), w.end());
}

// A message-only window on the test's thread that keeps the mixer's notices.
class NoticeSink {
public:
    NoticeSink()
    {
        // A window class can be registered only once under its name in a process, so the static
        // runs this for the first sink and skips it for later ones.
        static const bool registered = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = DefWindowProcW;
            wc.lpszClassName = L"MixerNoticeSink";
            RegisterClassExW(&wc);
            return true;
        }();
        (void)registered;
        m_window = CreateWindowExW(0, L"MixerNoticeSink", L"", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
    }
    ~NoticeSink() { DestroyWindow(m_window); }
    HWND Window() const { return m_window; }
    // (wParam, lParam) of the notices queued so far, waiting up to waitMs for at least one.
    std::vector<std::pair<WPARAM, LPARAM>> Take(int waitMs = 0)
    {
        // Must run on the thread that created the sink, since PeekMessageW sees only the calling
        // thread's windows.
        std::vector<std::pair<WPARAM, LPARAM>> got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            MSG msg;
            // The filter takes this one message and leaves others queued. PM_REMOVE means a notice
            // is returned once, so a second Take shows only what came later.
            while (PeekMessageW(&msg, m_window, MM_MIXM_CONTROL_CHANGE, MM_MIXM_CONTROL_CHANGE, PM_REMOVE))
                got.emplace_back(msg.wParam, msg.lParam);
            // The queue is read before the clock is looked at, so a wait of 0 still collects what
            // is already there. The first batch found ends the wait; notices that arrive
            // afterwards need another Take.
            if (!got.empty() || std::chrono::steady_clock::now() >= until)
                return got;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    HWND m_window = nullptr;
};

// The MMRESULT the other process got, or -1.
int MixerSet(const std::string& args)
{
    // The arguments are the mixer, the control and its values: "0 2 1234 4321" sets both channels
    // of control 2 on mixer 0. The result comes back as a number on the program's standard output.
    FILE* pipe = ::popen((std::string(VORLANE_MIXER_SET) + " " + args).c_str(), "r");
    if (!pipe)
        return -1;
    int result = -1;
    // Output that doesn't start with a number counts as a failure to run, which keeps it apart
    // from 0, the code for success.
    if (std::fscanf(pipe, "%d", &result) != 1)
        result = -1;
    ::pclose(pipe);
    return result;
}

class MixerTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. Several tests expect the described
    // starting values, whatever an earlier test wrote.
    void SetUp() override { ASSERT_EQ(Devices::Test::UseMachine(kMachine), ""); }
};

// Looks up each line of the first card by position and again by id, then each control in three
// ways, so the different lookups have to agree with one another.
TEST_F(MixerTest, LinesIdsAndControlsFollowTheCard)
{
    ASSERT_EQ(mixerGetNumDevs(), 2u);
    MIXERCAPSW caps{};
    ASSERT_EQ(mixerGetDevCapsW(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    // The product name is longer than a caps name can hold; the first 31 characters end exactly
    // after "Long".
    EXPECT_EQ(Narrow(caps.szPname), "Onboard Sound Mixer With A Long");
    EXPECT_EQ(caps.cDestinations, 4u);

    // src is 0 and has no meaning for a destination. connections is the number of sources, so only
    // the recording line has any, and controls counts the mux or volume on the line itself.
    struct Expect {
        DWORD dst, src;
        bool source;
        DWORD id, component, channels, connections, controls;
        const char* name;
        const char* shortName;
    } lines[] = {
        {0, 0, false, 0xFFFF0000, MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 2, 4, 1, "Recording Control", "Recording Contr"},
        {0, 0, true, 0x00010000, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 1, 0, 1, "Microphone", "Mic"},
        {0, 1, true, 0x00020000, MIXERLINE_COMPONENTTYPE_SRC_LINE, 2, 0, 0, "Line In", "Line In"},
        {0, 2, true, 0x00030000, MIXERLINE_COMPONENTTYPE_SRC_ANALOG, 2, 0, 0, "Stereo Mix", "Stereo Mix"},
        {0, 3, true, 0x00040000, MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, 2, 0, 0, "CD Audio", "CD Audio"},
        {1, 0, false, 0xFFFF0001, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2, 0, 1, "Speakers", "Speakers"},
        {2, 0, false, 0xFFFF0002, MIXERLINE_COMPONENTTYPE_DST_DIGITAL, 2, 0, 0, "SPDIF Out", "SPDIF Out"},
        {3, 0, false, 0xFFFF0003, MIXERLINE_COMPONENTTYPE_DST_HEADPHONES, 2, 0, 0, "Headphones", "Headphones"},
    };
    for (const Expect& e : lines) {
        SCOPED_TRACE(e.name);
        MIXERLINEW l{};
        l.dwDestination = e.dst;
        l.dwSource = e.src;
        ASSERT_EQ(Line(Obj(0), e.source ? MIXER_GETLINEINFOF_SOURCE : MIXER_GETLINEINFOF_DESTINATION, l),
                  MMSYSERR_NOERROR);
        EXPECT_EQ(l.dwLineID, e.id);
        EXPECT_EQ(l.dwComponentType, e.component);
        EXPECT_EQ(l.cChannels, e.channels);
        EXPECT_EQ(l.cConnections, e.connections);
        EXPECT_EQ(l.cControls, e.controls);
        EXPECT_EQ(Narrow(l.szName), e.name);
        EXPECT_EQ(Narrow(l.szShortName), e.shortName);
        EXPECT_EQ(!!(l.fdwLine & MIXERLINE_LINEF_SOURCE), e.source);
        MIXERLINEW byId{};
        byId.dwLineID = e.id;
        ASSERT_EQ(Line(Obj(0), MIXER_GETLINEINFOF_LINEID, byId), MMSYSERR_NOERROR);
        EXPECT_EQ(byId.dwComponentType, e.component);
    }
    // Only the type is given. The CD line is the fourth source of destination 0, hence 4 in the
    // high word.
    MIXERLINEW byType{};
    byType.dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC;
    ASSERT_EQ(Line(Obj(0), MIXER_GETLINEINFOF_COMPONENTTYPE, byType), MMSYSERR_NOERROR);
    EXPECT_EQ(byType.dwLineID, 0x00040000u);

    // Ids follow the order of building: the mux of destination 0, its microphone's volume, then
    // the speakers' volume. The steps are 65535 / 661 = 99 and 65535 / 655 = 100, rounded down.
    // The microphone is uniform because it has one channel; the speakers have two.
    struct ControlExpect {
        DWORD line, id, type, flags, items, min, max, steps;
    } controls[] = {
        {0xFFFF0000, 0, MIXERCONTROL_CONTROLTYPE_MUX, MIXERCONTROL_CONTROLF_MULTIPLE | MIXERCONTROL_CONTROLF_UNIFORM, 4, 0,
         1, 1},
        {0x00010000, 1, MIXERCONTROL_CONTROLTYPE_VOLUME, MIXERCONTROL_CONTROLF_UNIFORM, 0, 0, 65535, 99},
        {0xFFFF0001, 2, MIXERCONTROL_CONTROLTYPE_VOLUME, 0, 0, 0, 65535, 100},
    };
    for (const ControlExpect& e : controls) {
        SCOPED_TRACE(e.id);
        MIXERLINECONTROLSW q{};
        MIXERCONTROLW c{};
        q.dwLineID = e.line;
        // Asking for all controls works with room for one because each line in this table has
        // exactly one.
        ASSERT_EQ(Control(Obj(0), MIXER_GETLINECONTROLSF_ALL, q, c), MMSYSERR_NOERROR);
        EXPECT_EQ(c.dwControlID, e.id);
        EXPECT_EQ(c.dwControlType, e.type);
        EXPECT_EQ(c.fdwControl, e.flags);
        EXPECT_EQ(c.cMultipleItems, e.items);
        EXPECT_EQ(c.Bounds.dwMinimum, e.min);
        EXPECT_EQ(c.Bounds.dwMaximum, e.max);
        EXPECT_EQ(c.Metrics.cSteps, e.steps);
        MIXERLINECONTROLSW byType{};
        MIXERCONTROLW t{};
        byType.dwLineID = e.line;
        byType.dwControlType = e.type;
        ASSERT_EQ(Control(Obj(0), MIXER_GETLINECONTROLSF_ONEBYTYPE, byType, t), MMSYSERR_NOERROR);
        EXPECT_EQ(t.dwControlID, e.id);
        MIXERLINECONTROLSW byId{};
        MIXERCONTROLW i{};
        byId.dwControlID = e.id;
        ASSERT_EQ(Control(Obj(0), MIXER_GETLINECONTROLSF_ONEBYID, byId, i), MMSYSERR_NOERROR);
        // The query named only the control, so the line id found here was filled in by the call.
        EXPECT_EQ(byId.dwLineID, e.line);
    }

    // For a mux, the list text gives each choice its name, the id of its source line and that
    // line's component type, in item order. Item 2, Stereo Mix, therefore carries 3 << 16.
    MIXERCONTROLDETAILS_LISTTEXTW texts[4]{};
    MIXERCONTROLDETAILS d = Details(0, 1, 4, sizeof texts[0], texts);
    ASSERT_EQ(mixerGetControlDetailsW(Obj(0), &d, MIXER_GETCONTROLDETAILSF_LISTTEXT), MMSYSERR_NOERROR);
    const char* names[] = {"Microphone", "Line In", "Stereo Mix", "CD Audio"};
    const DWORD types[] = {MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MIXERLINE_COMPONENTTYPE_SRC_LINE,
                           MIXERLINE_COMPONENTTYPE_SRC_ANALOG, MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC};
    for (DWORD i = 0; i < 4; ++i) {
        EXPECT_EQ(Narrow(texts[i].szName), names[i]);
        EXPECT_EQ(texts[i].dwParam1, (i + 1) << 16);
        EXPECT_EQ(texts[i].dwParam2, types[i]);
    }
}

// The speakers are the card's only described line and take destination 0, so the recording
// destination added for the microphone is number 1.
TEST_F(MixerTest, ACardWithoutRecordingLinesRecordsFromItsMicrophones)
{
    MIXERCAPSW caps{};
    ASSERT_EQ(mixerGetDevCapsW(1, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(Narrow(caps.szPname), "Headset Audio");
    ASSERT_EQ(caps.cDestinations, 2u);
    MIXERLINEW l{};
    // dwSource stays 0, which picks the first and only microphone.
    l.dwDestination = 1;
    ASSERT_EQ(Line(Obj(1), MIXER_GETLINEINFOF_SOURCE, l), MMSYSERR_NOERROR);
    EXPECT_EQ(l.dwComponentType, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);
    EXPECT_EQ(Narrow(l.szName), "Headset Microphone");
    EXPECT_EQ(l.cChannels, 1u);
    MIXERLINECONTROLSW q{};
    MIXERCONTROLW c{};
    q.dwLineID = l.dwLineID;
    q.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
    ASSERT_EQ(Control(Obj(1), MIXER_GETLINECONTROLSF_ONEBYTYPE, q, c), MMSYSERR_NOERROR);
    EXPECT_EQ(c.Bounds.dwMaximum, 65535u);
    // The range 0 to 65535 in steps of 1 gives 65535 steps.
    EXPECT_EQ(c.Metrics.cSteps, 65535u);
}

TEST_F(MixerTest, MuxSwitchesAndBadCallsAreRefused)
{
    EXPECT_EQ(GetMux(Obj(0), 0, 4), (std::vector<LONG>{0, 1, 0, 0})) << "the selected line first";
    // A write carries a flag for every item, and exactly one may be set; the cases below try two
    // and none.
    MIXERCONTROLDETAILS_BOOLEAN choose[4] = {{0}, {0}, {1}, {0}};
    MIXERCONTROLDETAILS d = Details(0, 1, 4, sizeof choose[0], choose);
    ASSERT_EQ(mixerSetControlDetails(Obj(0), &d, MIXER_SETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR);
    EXPECT_EQ(GetMux(Obj(0), 0, 4), (std::vector<LONG>{0, 0, 1, 0}));

    MIXERCONTROLDETAILS_BOOLEAN two[4] = {{1}, {0}, {1}, {0}}, none[4] = {};
    MIXERCONTROLDETAILS_UNSIGNED v{1};
    MIXERCONTROLDETAILS_UNSIGNED stereo[2] = {{1}, {2}};
    MIXERLINEW badLine{};
    badLine.dwLineID = 0x00090000;
    MIXERLINEW shortLine{};
    MIXERCAPSW caps{};
    // The lambdas are called on the spot, so every call has already run by the time the array is
    // complete, and the loop below only compares results. Each case breaks a single rule, so that
    // the error code can be tied to it.
    struct Case {
        const char* what;
        MMRESULT got, want;
    } cases[] = {
        {"two items", [&] { auto x = Details(0, 1, 4, sizeof two[0], two); return mixerSetControlDetails(Obj(0), &x, 0); }(),
         MIXERR_INVALVALUE},
        {"no item", [&] { auto x = Details(0, 1, 4, sizeof none[0], none); return mixerSetControlDetails(Obj(0), &x, 0); }(),
         MIXERR_INVALVALUE},
        {"volume over max", SetVolume(Obj(0), 0, 1, 65536), MIXERR_INVALVALUE},
        {"unknown control", SetVolume(Obj(0), 0, 77, 1), MIXERR_INVALCONTROL},
        {"mono control, two channels",
         [&] { auto x = Details(1, 2, 0, sizeof stereo[0], stereo); return mixerSetControlDetails(Obj(0), &x, 0); }(),
         MMSYSERR_INVALPARAM},
        {"wrong cbDetails", [&] { auto x = Details(1, 1, 0, 8, &v); return mixerSetControlDetails(Obj(0), &x, 0); }(),
         MMSYSERR_INVALPARAM},
        {"null details", [&] { auto x = Details(1, 1, 0, sizeof v, nullptr); return mixerGetControlDetailsW(Obj(0), &x, 0); }(),
         MMSYSERR_INVALPARAM},
        {"list text of a volume",
         [&] { auto x = Details(1, 1, 0, sizeof v, &v); return mixerGetControlDetailsW(Obj(0), &x, MIXER_GETCONTROLDETAILSF_LISTTEXT); }(),
         MMSYSERR_INVALPARAM},
        {"unknown line", Line(Obj(0), MIXER_GETLINEINFOF_LINEID, badLine), MIXERR_INVALLINE},
        {"short line struct", [&] { shortLine.cbStruct = 280; return mixerGetLineInfoW(Obj(0), &shortLine, 0); }(),
         MMSYSERR_INVALPARAM},
        {"unknown flag", Line(Obj(0), 0x40, badLine), MMSYSERR_INVALFLAG},
        {"bad mixer id", mixerGetDevCapsW(9, &caps, sizeof caps), MMSYSERR_BADDEVICEID},
        {"stale handle", mixerClose(reinterpret_cast<HMIXER>(std::uintptr_t{0x4D000099})), MMSYSERR_INVALHANDLE},
        {"stale handle details", SetVolume(Obj(std::uintptr_t{0x4D000099}), MIXER_OBJECTF_HMIXER, 1, 1),
         MMSYSERR_INVALHANDLE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    // Several of the refused calls aimed at control 1, so it must still hold the 32768 from its
    // description.
    EXPECT_EQ(GetVolume(Obj(0), 0, 1), 32768u) << "refused writes change nothing";
}

// A mixer can be named by its own id or handle, or by a wave-in device or handle that records
// through its card. Each way must lead to the same mixer id.
TEST_F(MixerTest, IdsOfMixersWaveInDevicesAndHandles)
{
    HMIXER h = nullptr;
    // The 1 here is a wave-in device number, not a mixer id.
    ASSERT_EQ(mixerOpen(&h, 1, 0, 0, MIXER_OBJECTF_WAVEIN), MMSYSERR_NOERROR);
    UINT id = 99;
    ASSERT_EQ(mixerGetID(Obj(h), &id, MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
    EXPECT_EQ(id, 1u) << "wave-in 1 records through the second card";
    ASSERT_EQ(mixerGetID(Obj(UINT_PTR{0}), &id, MIXER_OBJECTF_WAVEIN), MMSYSERR_NOERROR);
    EXPECT_EQ(id, 0u);
    // The headset's described format, 16000 Hz mono at 16 bits: 2 bytes a frame, so 32000 bytes a
    // second.
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0};
    HWAVEIN w = nullptr;
    ASSERT_EQ(waveInOpen(&w, 1, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(mixerGetID(reinterpret_cast<HMIXEROBJ>(w), &id, MIXER_OBJECTF_HWAVEIN), MMSYSERR_NOERROR);
    EXPECT_EQ(id, 1u);
    HMIXER byWave = nullptr;
    // mixerOpen takes its id as a UINT, so the wave handle is narrowed to 32 bits and has to keep
    // its value in them.
    ASSERT_EQ(mixerOpen(&byWave, static_cast<UINT>(reinterpret_cast<UINT_PTR>(w)), 0, 0, MIXER_OBJECTF_HWAVEIN),
              MMSYSERR_NOERROR);
    ASSERT_EQ(mixerGetID(Obj(byWave), &id, MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(waveInClose(w), MMSYSERR_NOERROR);
    // Closing the wave device ends its handle, yet the mixer opened through it stays open and is
    // closed normally below.
    EXPECT_EQ(mixerGetID(reinterpret_cast<HMIXEROBJ>(w), &id, MIXER_OBJECTF_HWAVEIN), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(mixerGetID(Obj(UINT_PTR{5}), &id, MIXER_OBJECTF_WAVEIN), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(mixerClose(byWave), MMSYSERR_NOERROR);
    EXPECT_EQ(mixerClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(mixerClose(h), MMSYSERR_INVALHANDLE);
}

// Windows a and b watch mixer 0 and other watches mixer 1, while silent has mixer 0 open without a
// window.
TEST_F(MixerTest, AChangePostsOnceToEachWindowOfThatMixer)
{
    NoticeSink a, b, other;
    HMIXER ha = nullptr, hb = nullptr, hOther = nullptr, silent = nullptr;
    ASSERT_EQ(mixerOpen(&ha, 0, reinterpret_cast<DWORD_PTR>(a.Window()), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    ASSERT_EQ(mixerOpen(&hb, 0, reinterpret_cast<DWORD_PTR>(b.Window()), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    ASSERT_EQ(mixerOpen(&hOther, 1, reinterpret_cast<DWORD_PTR>(other.Window()), 0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    ASSERT_EQ(mixerOpen(&silent, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);

    ASSERT_EQ(SetVolume(Obj(ha), MIXER_OBJECTF_HMIXER, 2, 1000), MMSYSERR_NOERROR);
    // The window behind the writing handle is told too. wParam is the receiver's own mixer handle,
    // not the writer's, and lParam is the control id. Take doesn't wait, so the notice must be
    // queued before the write returns.
    EXPECT_EQ((a.Take()), (std::vector<std::pair<WPARAM, LPARAM>>{{reinterpret_cast<WPARAM>(ha), 2}}));
    EXPECT_EQ((b.Take()), (std::vector<std::pair<WPARAM, LPARAM>>{{reinterpret_cast<WPARAM>(hb), 2}}));
    EXPECT_EQ(GetVolume(Obj(hb), MIXER_OBJECTF_HMIXER, 2), 1000u);

    // Control 2 already holds 1000 and control 1 its described 32768, so both writes succeed
    // without changing anything.
    ASSERT_EQ(SetVolume(Obj(silent), MIXER_OBJECTF_HMIXER, 2, 1000), MMSYSERR_NOERROR);
    ASSERT_EQ(SetVolume(Obj(0), MIXER_OBJECTF_MIXER, 1, 32768), MMSYSERR_NOERROR) << "its initial value";
    // Without this pause a late notice could arrive after the empty checks and go unseen.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));   // past the watcher's look
    EXPECT_TRUE(a.Take().empty()) << "an unchanged value posts nothing";
    EXPECT_TRUE(b.Take().empty());
    EXPECT_TRUE(other.Take().empty());
    for (HMIXER h : {ha, hb, hOther, silent})
        EXPECT_EQ(mixerClose(h), MMSYSERR_NOERROR);
}

TEST_F(MixerTest, AnotherProcessesChangesReachThisOnesWindowsAndSurviveReplugging)
{
    NoticeSink sink;
    HMIXER h = nullptr;
    ASSERT_EQ(mixerOpen(&h, 0, reinterpret_cast<DWORD_PTR>(sink.Window()), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    ASSERT_EQ(MixerSet("0 2 1234 4321"), 0);
    // The change was made in another process, so its notice arrives some time later; the wait
    // allows up to 3 seconds.
    EXPECT_EQ((sink.Take(3000)), (std::vector<std::pair<WPARAM, LPARAM>>{{reinterpret_cast<WPARAM>(h), 2}}));
    MIXERCONTROLDETAILS_UNSIGNED v[2]{};
    // d keeps pointing at v, so the reads after unplugging and replugging use the same buffer.
    MIXERCONTROLDETAILS d = Details(2, 2, 0, sizeof v[0], v);
    ASSERT_EQ(mixerGetControlDetailsW(Obj(h), &d, MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
    EXPECT_EQ(v[0].dwValue, 1234u);
    EXPECT_EQ(v[1].dwValue, 4321u);

    // For a mux the program takes the item's index: 3 is the fourth choice, CD Audio.
    ASSERT_EQ(MixerSet("0 0 3"), 0);
    EXPECT_EQ((sink.Take(3000)), (std::vector<std::pair<WPARAM, LPARAM>>{{reinterpret_cast<WPARAM>(h), 0}}));
    EXPECT_EQ(GetMux(Obj(0), 0, 4), (std::vector<LONG>{0, 0, 0, 1}));
    EXPECT_EQ(MixerSet("0 1 70000"), static_cast<int>(MIXERR_INVALVALUE));

    ASSERT_EQ(Devices::Test::Unplug("snd"), S_OK);
    // The handle itself is still valid, which is why the error is about the driver and not the
    // handle. The same handle works again once the card is back.
    EXPECT_EQ(mixerGetControlDetailsW(Obj(h), &d, MIXER_OBJECTF_HMIXER), MMSYSERR_NODRIVER) << "its card is gone";
    ASSERT_EQ(Devices::Test::Plug("snd"), S_OK);
    EXPECT_EQ(GetMux(Obj(0), 0, 4), (std::vector<LONG>{0, 0, 0, 1}));
    ASSERT_EQ(mixerGetControlDetailsW(Obj(h), &d, MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
    EXPECT_EQ(v[0].dwValue, 1234u);
    EXPECT_EQ(mixerClose(h), MMSYSERR_NOERROR);
}

TEST_F(MixerTest, StoredValuesAreCheckedAgainstTheCard)
{
    ASSERT_TRUE(Devices::EditMixerState([](std::vector<std::string>& lines) {
        // An entry is a card id, a control id and the values. 99999 and -5 lie outside 0 to 65535
        // and are pulled to the nearest end, while item 7 of a 4-item mux and the unreadable 12x
        // are dropped. The last three entries match no control of this machine and must not
        // disturb the reads.
        lines = {"snd:2 99999 -5", "snd:0 7", "snd:1 12x", "unknown:3 1", "garbage", "snd:99 1"};
        return true;
    }));
    MIXERCONTROLDETAILS_UNSIGNED v[2]{};
    MIXERCONTROLDETAILS d = Details(2, 2, 0, sizeof v[0], v);
    ASSERT_EQ(mixerGetControlDetailsW(Obj(0), &d, MIXER_OBJECTF_MIXER), MMSYSERR_NOERROR);
    EXPECT_EQ(v[0].dwValue, 65535u);
    EXPECT_EQ(v[1].dwValue, 0u);
    EXPECT_EQ(GetMux(Obj(0), 0, 4), (std::vector<LONG>{0, 1, 0, 0})) << "item 7 does not exist";
    EXPECT_EQ(GetVolume(Obj(0), 0, 1), 32768u) << "an unreadable value keeps the initial one";
}

TEST_F(MixerTest, TwoWritersAtOnce)
{
    NoticeSink sink;
    HMIXER h = nullptr;
    ASSERT_EQ(mixerOpen(&h, 0, reinterpret_cast<DWORD_PTR>(sink.Window()), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    // Each thread has its own control, and each of its 50 values differs from the one before, so
    // every write is a real change that owes a notice.
    auto writer = [](DWORD control, DWORD base) {
        for (DWORD i = 1; i <= 50; ++i)
            EXPECT_EQ(SetVolume(Obj(0), 0, control, base + i), MMSYSERR_NOERROR);
    };
    std::thread one(writer, 1, 100), two(writer, 2, 200);
    one.join();
    two.join();
    // Joining first makes the last writes certain: 100 + 50 and 200 + 50.
    EXPECT_EQ(GetVolume(Obj(0), 0, 1), 150u);
    EXPECT_EQ(GetVolume(Obj(0), 0, 2), 250u);
    // Two threads with 50 changes each must give exactly 100 notices, none lost, merged or
    // doubled.
    EXPECT_EQ(sink.Take().size(), 100u);
    EXPECT_EQ(mixerClose(h), MMSYSERR_NOERROR);
}

TEST(MixerLines, BadLineAttributesAreRefusedWithTheirLine)
{
    // A volume is minimum, maximum, step and value. The cases are a missing value, a maximum below
    // the minimum, a step of 0, a value of 101 above its maximum of 100, a maximum of 70000, a
    // channel count of zero, one that is no number, and an unknown destination.
    const char* bad[] = {
        R"(volume="0 65535 661")", R"(volume="10 5 1 7")", R"(volume="0 100 0 50")", R"(volume="0 100 1 101")",
        R"(volume="0 70000 1 1")", R"(channels="0")", R"(channels="x")", R"(dst="monitor")",
    };
    for (const char* attributes : bad) {
        std::string line = std::string("<line type=\"line\" name=\"Line In\" ") + attributes + "/>";
        // A valid destination is put in right after the six characters of "<line ", unless the
        // case brings its own. Otherwise the missing attribute could be what gets the line
        // refused.
        if (line.find("dst=") == std::string::npos)
            line.insert(6, "dst=\"wavein\" ");
        // The line breaks put the tested element on the third line of the text, the number the
        // error has to name.
        const std::string xml = "<devices version=\"1\">\n<card id=\"c\" name=\"C\">\n" + line + "\n</card>\n</devices>";
        Devices::Machine machine;
        std::string error;
        EXPECT_FALSE(Devices::ParseMachine(xml, machine, error)) << attributes;
        // Searching backwards from position 0 can only match at the start, so this checks that the
        // error begins with the line number.
        EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << attributes << ": " << error;
    }
}

} // namespace
