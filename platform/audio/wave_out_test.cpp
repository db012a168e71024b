/*
 * Drives the wave-out calls against a described machine and a clock the tests move by hand, so
 * that positions and finished buffers can be checked to the frame. The fixture sets up the machine
 * and clock before each test; Open and Write then put buffers on device 0, and Advance lets them
 * play. Headers and their data must stay alive while queued, which is why buffers are either kept
 * by the fixture or torn down inside the test. TearDown undoes things in the order the calls
 * demand: reset, unprepare, close, and the event last.
 */
#include "platform/audio/mmsystem.h"

#include "platform/devices/testing/devices_test_api.h"
#include "platform/win32/sync.h"
#include "platform/win32/time.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <list>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Card c2 has only a recording line and takes no playback number, so c1 is device 0 and c3 is
// device 1. No line names a sink, hence playback here runs on the media clock.
const char* kMachine = R"xml(<devices version="1">
  <usb id="mic" vid="f0f0" pid="0002">
    <audio mi="00" name="Desk Microphone" card="c1" formats="48000/1/16" signal="tone 440 -6"/>
  </usb>
  <card id="c1" name="Test Audio" product="Test Audio Mixer">
    <line dst="wavein" type="microphone" name="Microphone" device="mic:00" selected="1"/>
    <line dst="speakers" type="speakers" name="Speakers"/>
  </card>
  <card id="c2" name="Recording Only" product="Recording Only">
    <line dst="wavein" type="line" name="Line In"/>
  </card>
  <card id="c3" name="Headset" product="Headset">
    <line dst="headphones" type="headphones" name="Headphones"/>
  </card>
</devices>)xml";

// The derived fields have to agree with the others for the format to open: 48000/2/16 gives a
// block of 2 * 16 / 8 = 4 bytes and 192000 bytes a second, so 100 ms take 19200 bytes.
WAVEFORMATEX Pcm(DWORD rate, WORD channels, WORD bits)
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// The headers point into data and the device queue points at the headers, so neither vector may be
// resized, nor the object destroyed, while a buffer is queued.
struct Buffers {
    std::vector<std::vector<char>> data;
    std::vector<WAVEHDR> headers;
    Buffers(std::size_t count, DWORD bytes) : data(count, std::vector<char>(bytes)), headers(count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            headers[i] = WAVEHDR{};
            headers[i].lpData = data[i].data();
            headers[i].dwBufferLength = bytes;
        }
    }
};

std::size_t Done(const Buffers& b)
{
    std::size_t n = 0;
    for (const WAVEHDR& h : b.headers)
        n += (h.dwFlags & WHDR_DONE) ? 1 : 0;
    return n;
}

class WaveOutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Devices::Test::UseMachine(kMachine), "");
        Devices::Test::UseManualClock();
        // Brings the clock up to a whole millisecond, 10000 units of 100 ns. A remainder of 3000
        // advances it by 7000; the outer modulo makes a remainder of 0 advance it by 0 and not by
        // a full step.
        Win32::AdvanceMediaClock((10000 - Win32::MediaClockNow() % 10000) % 10000);
    }
    // Each step needs the one before: a queued header cannot be unprepared, and a handle with
    // buffers queued refuses to close. The event is closed last, since the completion thread may
    // set it until waveOutClose has joined it.
    void TearDown() override
    {
        if (out) {
            waveOutReset(out);
            for (WAVEHDR* h : prepared)
                waveOutUnprepareHeader(out, h, sizeof(WAVEHDR));
            EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
        }
        if (event)
            CloseHandle(event);
    }
    void Open(const WAVEFORMATEX& format)
    {
        // Auto-reset and unset at first: one successful wait clears it, and several sets without a
        // wait between them count as one.
        event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        ASSERT_EQ(waveOutOpen(&out, 0, &format, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT),
                  MMSYSERR_NOERROR);
    }
    // A failed ASSERT here leaves only this helper, not the test that called it.
    void Write(Buffers& b)
    {
        for (WAVEHDR& h : b.headers) {
            ASSERT_EQ(waveOutPrepareHeader(out, &h, sizeof h), MMSYSERR_NOERROR);
            prepared.push_back(&h);
            ASSERT_EQ(waveOutWrite(out, &h, sizeof h), MMSYSERR_NOERROR);
        }
    }
    // Buffers that live until TearDown has reset and unprepared them.
    Buffers& Keep(std::size_t count, DWORD bytes) { return kept.emplace_back(count, bytes); }
    DWORD Samples()
    {
        MMTIME t{};
        t.wType = TIME_SAMPLES;
        EXPECT_EQ(waveOutGetPosition(out, &t, sizeof t), MMSYSERR_NOERROR);
        return t.u.sample;
    }
    Vorlane::Testing::TempRoot root;
    HWAVEOUT out = nullptr;
    HANDLE event = nullptr;
    std::vector<WAVEHDR*> prepared;
    // A list, so that a later Keep does not move the earlier entries and the references already
    // handed out stay good.
    std::list<Buffers> kept;
};

TEST_F(WaveOutTest, TheCardsWithAPlaybackLineAreTheDevices)
{
    ASSERT_EQ(waveOutGetNumDevs(), 2u);
    const struct {
        UINT id;
        const wchar_t* name;
    } cases[] = {{0, L"Test Audio"}, {1, L"Headset"}, {WAVE_MAPPER, L"Test Audio"}};
    for (const auto& c : cases) {
        WAVEOUTCAPSW caps{};
        ASSERT_EQ(waveOutGetDevCapsW(c.id, &caps, sizeof caps), MMSYSERR_NOERROR) << c.id;
        EXPECT_EQ(std::wstring(caps.szPname), c.name) << c.id;
    }
    WAVEOUTCAPSW caps{};
    // Two cards play, so 2 is the first number past the end.
    EXPECT_EQ(waveOutGetDevCapsW(2, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
}

TEST_F(WaveOutTest, BuffersPlayAtTheirRateOnTheMediaClock)
{
    const struct {
        const char* name;
        WAVEFORMATEX format;
    } cases[] = {
        {"48 kHz stereo 16-bit", Pcm(48000, 2, 16)},
        {"22.05 kHz mono 8-bit", Pcm(22050, 1, 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.format);
        // Four buffers of 100 ms: one is done every 100 ms, the position follows the clock.
        Buffers b(4, c.format.nAvgBytesPerSec / 10);
        Write(b);
        // The clock moves only by Advance, so writing four buffers takes no media time.
        EXPECT_EQ(Samples(), 0u);
        for (std::size_t i = 1; i <= 4; ++i) {
            Devices::Test::Advance(50ms);
            // Halfway through, the current buffer must not yet be marked; only the ones before it
            // are.
            EXPECT_EQ(Done(b), i - 1) << "halfway through buffer " << i;
            Devices::Test::Advance(50ms);
            EXPECT_EQ(Done(b), i) << "at the end of buffer " << i;
            // One tenth of a second a buffer: 4800 frames at 48000, 2205 at 22050.
            EXPECT_EQ(Samples(), c.format.nSamplesPerSec / 10 * i);
            EXPECT_EQ(b.headers[i - 1].dwFlags & WHDR_INQUEUE, 0u);
        }
        // Four buffers have finished, but the auto-reset event remembers one set, so a single wait
        // is all that can be asked for.
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "the event is set as buffers are done";
        // With nothing queued the position stays; the next buffer plays from when it is written.
        Devices::Test::Advance(500ms);
        EXPECT_EQ(Samples(), c.format.nSamplesPerSec / 10 * 4);
        Buffers more(1, c.format.nAvgBytesPerSec / 10);
        Write(more);
        Devices::Test::Advance(60ms);
        // Catches a buffer timed from the old start: after 500 ms of idling it would already be
        // done when written.
        EXPECT_EQ(Done(more), 0u);
        Devices::Test::Advance(40ms);
        EXPECT_EQ(Done(more), 1u);
        // Called by hand while b and more are still in scope, because the headers it unprepares
        // live there. The members are then cleared so that the next case, and the fixture's own
        // TearDown, do not touch a closed handle or event.
        TearDown();
        out = nullptr;
        event = nullptr;
        prepared.clear();
    }
}

TEST_F(WaveOutTest, PauseHoldsThePositionAndResetReturnsEverythingAtZero)
{
    const WAVEFORMATEX format = Pcm(48000, 2, 16);
    Open(format);
    Buffers& b = Keep(3, format.nAvgBytesPerSec / 10);
    Write(b);
    Devices::Test::Advance(50ms);
    ASSERT_EQ(waveOutPause(out), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutPause(out), MMSYSERR_NOERROR) << "pausing twice is no fault";
    Devices::Test::Advance(1s);
    // The 50 ms before the pause at 48000 a second; the paused second adds nothing.
    EXPECT_EQ(Samples(), 2400u);
    EXPECT_EQ(Done(b), 0u);
    ASSERT_EQ(waveOutRestart(out), MMSYSERR_NOERROR);
    Devices::Test::Advance(50ms);
    // 50 ms before the pause and 50 after make up the first buffer's 4800 frames, although 1100 ms
    // have gone by on the clock.
    EXPECT_EQ(Done(b), 1u);
    EXPECT_EQ(Samples(), 4800u);
    // A close with buffers queued is refused; a reset returns them all.
    EXPECT_EQ(waveOutClose(out), WAVERR_STILLPLAYING);
    ASSERT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
    EXPECT_EQ(Done(b), 3u);
    EXPECT_EQ(Samples(), 0u);
    MMTIME bytes{};
    // Lets time pass after the reset with nothing queued. The checks below expect 50 ms and not
    // 150, so the position has to start from the write.
    Devices::Test::Advance(100ms);
    Write(Keep(1, format.nAvgBytesPerSec / 10));
    Devices::Test::Advance(50ms);
    bytes.wType = 0x0008;   // a unit not offered comes back in bytes
    ASSERT_EQ(waveOutGetPosition(out, &bytes, sizeof bytes), MMSYSERR_NOERROR);
    EXPECT_EQ(bytes.wType, TIME_BYTES);
    // A twentieth of 192000 bytes is 9600, which is 2400 frames of 4 bytes.
    EXPECT_EQ(bytes.u.cb, format.nAvgBytesPerSec / 20);
    MMTIME ms{};
    ms.wType = TIME_MS;
    ASSERT_EQ(waveOutGetPosition(out, &ms, sizeof ms), MMSYSERR_NOERROR);
    EXPECT_EQ(ms.u.ms, 50u);
}

TEST_F(WaveOutTest, RefusesBadCallsWithTheirCodes)
{
    const WAVEFORMATEX good = Pcm(44100, 2, 16);
    WAVEFORMATEX badAlign = good;
    // Two channels of 16 bits need a block of 4.
    badAlign.nBlockAlign = 3;
    WAVEFORMATEX adpcm = good;
    adpcm.wFormatTag = 0x11;
    HWAVEOUT h = nullptr;
    const struct {
        const char* name;
        UINT device;
        const WAVEFORMATEX* format;
        DWORD flags;
        MMRESULT expected;
    } opens[] = {
        {"no format", 0, nullptr, CALLBACK_NULL, MMSYSERR_INVALPARAM},
        {"no such device", 2, &good, CALLBACK_NULL, MMSYSERR_BADDEVICEID},
        {"a block align that does not fit", 0, &badAlign, CALLBACK_NULL, WAVERR_BADFORMAT},
        {"not PCM", 0, &adpcm, CALLBACK_NULL, WAVERR_BADFORMAT},
        {"a window callback", 0, &good, CALLBACK_WINDOW, MMSYSERR_INVALFLAG},
        {"an event callback without an event", 0, &good, CALLBACK_EVENT, MMSYSERR_INVALPARAM},
        {"a query of a good format", 0, &good, WAVE_FORMAT_QUERY, MMSYSERR_NOERROR},
        {"a query of a bad one", 0, &adpcm, WAVE_FORMAT_QUERY, WAVERR_BADFORMAT},
    };
    for (const auto& c : opens) {
        h = nullptr;
        EXPECT_EQ(waveOutOpen(&h, c.device, c.format, 0, 0, c.flags), c.expected) << c.name;
        // The handle stays null after a refusal and after a good query alike, since neither opens
        // anything.
        EXPECT_EQ(h, nullptr) << c.name;
    }
    ASSERT_EQ(waveOutOpen(&out, 1, &good, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    WAVEHDR& header = Keep(1, 400).headers[0];
    EXPECT_EQ(waveOutWrite(out, &header, sizeof header), WAVERR_UNPREPARED);
    // The header is also unprepared, so the code returned shows that the size is checked first.
    EXPECT_EQ(waveOutWrite(out, &header, sizeof header - 1), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutPrepareHeader(out, nullptr, sizeof header), MMSYSERR_INVALPARAM);
    const auto stale = reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(0x58FFFFFF));
    EXPECT_EQ(waveOutWrite(stale, &header, sizeof header), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(stale), MMSYSERR_INVALHANDLE);
    MMTIME t{};
    EXPECT_EQ(waveOutGetPosition(out, &t, sizeof t - 1), MMSYSERR_INVALPARAM);
    ASSERT_EQ(waveOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    prepared.push_back(&header);
    ASSERT_EQ(waveOutWrite(out, &header, sizeof header), MMSYSERR_NOERROR);
    // The clock is not advanced in between, so the 100 frames are still queued at the second
    // write.
    EXPECT_EQ(waveOutWrite(out, &header, sizeof header), WAVERR_STILLPLAYING) << "already queued";
    EXPECT_EQ(waveOutUnprepareHeader(out, &header, sizeof header), WAVERR_STILLPLAYING);
}

TEST_F(WaveOutTest, AnUnpluggedCardReturnsItsBuffersAndTakesNoMore)
{
    const WAVEFORMATEX format = Pcm(48000, 2, 16);
    Open(format);
    // Each buffer lasts a full second. At 500 ms none has finished by playing, so the three found
    // done below can only have come back through the loss.
    Buffers& b = Keep(3, format.nAvgBytesPerSec);
    Write(b);
    Devices::Test::Advance(500ms);
    // Cleared before the unplug: the handle may return the buffers before Unplug does.
    while (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) {
    }
    ASSERT_EQ(Devices::Test::Unplug("c1"), S_OK);
    // The handle sees it within its next look (every 20 ms) and returns everything at once.
    ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    // One wait covers all three, because the event is set after the whole queue has been marked
    // done.
    EXPECT_EQ(Done(b), 3u);
    WAVEHDR& more = Keep(1, 400).headers[0];
    // Preparing still works on a lost handle; it is the write that is refused.
    ASSERT_EQ(waveOutPrepareHeader(out, &more, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    prepared.push_back(&more);
    EXPECT_EQ(waveOutWrite(out, &more, sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
    // Only the headset is left, as the recording card never counted.
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
}

} // namespace
