/*
 * Runs the wave-in calls, and a few wave-out ones, against a machine described in XML, and checks
 * return codes, header flags and recorded bytes. The fixture installs that machine and a manual
 * clock before each test, so sound arrives as a test advances time. A recording goes through open,
 * prepare, add, start and advance, after which the results are read from the headers. The headers
 * and their memory belong to the test and stay in the driver's use while queued, so teardown goes
 * reset, unprepare, close. The last test differs in moving the clock from a second thread to set
 * completions against control calls.
 */
#include "platform/audio/mmsystem.h"

#include "platform/audio/testing/audio_test_api.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/devices/testing/notice_window.h"
#include "platform/win32/sync.h"
#include "platform/win32/time.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Wave-in 0 is the cam's microphone and wave-in 1 the desk one, and tests rely on this order. The
// cam's audio name has 47 characters, more than a caps structure can hold, and its two formats are
// what the caps flags are checked against.
const char* kMachine = R"xml(<devices version="1">
  <usb id="cam" vid="f0f0" pid="0001">
    <video mi="00" name="Cam"/>
    <audio mi="02" name="Microphone (Cam With A Rather Long Name Indeed)" card="c1" formats="22050/1/16 44100/2/16" signal="tone 440 -12"/>
  </usb>
  <usb id="mic2" vid="f0f0" pid="0002">
    <audio mi="00" name="Desk Microphone" card="c1" formats="48000/1/16" signal="tone 440 -6"/>
  </usb>
  <card id="c1" name="Test Audio" product="Test Audio Mixer">
    <line dst="wavein" type="microphone" name="Microphone" device="cam:02" selected="1"/>
    <line dst="speakers" type="speakers" name="Speakers"/>
  </card>
</devices>)xml";

// Derives the block and byte rates that waveInOpen checks against the other fields. 22050 Hz,
// mono, 16 bits gives a block of 2 bytes and 44100 bytes a second, so 4410 bytes hold 100 ms.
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

// Keeps each header together with the memory it points to. Neither vector may grow while a header
// is queued, and the object must outlive the queueing, because the driver holds addresses into
// both.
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

// Looks only at the bytes reported as recorded, so an empty buffer gives 0 and an odd last byte is
// ignored. Widening to int before abs lets -32768 become 32768.
int Peak16(const WAVEHDR& h)
{
    int peak = 0;
    for (DWORD i = 0; i + 1 < h.dwBytesRecorded; i += 2) {
        std::int16_t v;
        std::memcpy(&v, h.lpData + i, 2);
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    return peak;
}

class WaveInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // UseMachine returns an error text, and an empty one means the description was accepted.
        ASSERT_EQ(Devices::Test::UseMachine(kMachine), "");
        Devices::Test::UseManualClock();
    }
    // A script on cam's microphone: peak 1000 * (k + 1) from now + k * 100 ms on.
    void UseScript(int steps)
    {
        // From a whole millisecond, so that the buffers and the steps line up.
        Win32::AdvanceMediaClock((10000 - Win32::MediaClockNow() % 10000) % 10000);
        // The clock counts in 100 ns units, 10000 to a millisecond. A remainder of 2500 moves it
        // on by 7500, and the outer modulo turns a remainder of 0 into no move at all. The time is
        // read after that step because the script's lines hold absolute milliseconds.
        const std::int64_t now = Win32::MediaClockNow() / 10000;
        std::ostringstream text;
        // With now at 5000, three steps give "5000 1000", "5100 2000" and "5200 3000".
        for (int k = 0; k < steps; ++k)
            text << now + 100 * k << " " << 1000 * (k + 1) << "\n";
        Vorlane::Testing::WriteFile(Vorlane::Testing::CurrentRoot() / "peaks.txt", text.str());
        Devices::Signal script;
        script.type = Devices::Signal::Type::Script;
        script.file = "peaks.txt";
        Devices::Test::SetSignal("cam:02", script);
    }
    // A given event selects CALLBACK_EVENT and travels in the callback argument; without one the
    // handle completes buffers silently. The check is an EXPECT because an ASSERT cannot be used
    // in a function that returns a value, so a failed open hands back null.
    HWAVEIN Open(UINT id, const WAVEFORMATEX& f, HANDLE event = nullptr)
    {
        HWAVEIN h = nullptr;
        EXPECT_EQ(waveInOpen(&h, id, &f, reinterpret_cast<DWORD_PTR>(event), 0,
                             event ? CALLBACK_EVENT : CALLBACK_NULL),
                  MMSYSERR_NOERROR);
        return h;
    }
    // Prepares every header but adds only the first count of them. The rest stay prepared, which
    // lets Release unprepare the whole set and lets a test add one later.
    static void Queue(HWAVEIN h, Buffers& b, std::size_t count)
    {
        for (std::size_t i = 0; i < b.headers.size(); ++i)
            ASSERT_EQ(waveInPrepareHeader(h, &b.headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(waveInAddBuffer(h, &b.headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // The reset must come first: while a buffer is queued, both unprepare and close answer
    // WAVERR_STILLPLAYING.
    static void Release(HWAVEIN h, Buffers& b)
    {
        EXPECT_EQ(waveInReset(h), MMSYSERR_NOERROR);
        for (WAVEHDR& hdr : b.headers)
            EXPECT_EQ(waveInUnprepareHeader(h, &hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    }
};

TEST_F(WaveInTest, EachHundredMillisecondsCompletesOneBufferWithTheScriptsPeak)
{
    // The mapper and id 0 must both lead to cam's microphone, since the script is set on that one
    // alone. Each pass writes a new script because the clock has moved 1.5 s past the start of the
    // last.
    for (const UINT id : {WAVE_MAPPER, 0u}) {
        SCOPED_TRACE(id);
        UseScript(16);
        // An auto-reset event: a successful wait clears it, so each buffer has to signal it anew.
        HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        HWAVEIN h = Open(id, Pcm(22050, 1, 16), event);
        Buffers b(16, 4410);
        // The sixteenth buffer is prepared but not added, and must still be untouched at the end.
        Queue(h, b, 15);
        ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
        for (std::size_t k = 0; k < 15; ++k) {
            EXPECT_FALSE(b.headers[k].dwFlags & WHDR_DONE) << k;
            Devices::Test::Advance(100ms);
            // The zero timeout demands that the completion has already happened when Advance
            // returns.
            EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << k;
            EXPECT_TRUE(b.headers[k].dwFlags & WHDR_DONE) << k;
            EXPECT_FALSE(b.headers[k].dwFlags & WHDR_INQUEUE) << k;
            EXPECT_EQ(b.headers[k].dwBytesRecorded, 4410u) << k;
            // Buffer k covers the 100 ms from k * 100 on, exactly one script step. Buffer 2 spans
            // 200 to 300 ms and so peaks at 3000. A start off by even a few samples would let a
            // neighbouring step's peak in.
            EXPECT_EQ(Peak16(b.headers[k]), 1000 * static_cast<int>(k + 1)) << k;
            if (k + 1 < 15) {
                EXPECT_FALSE(b.headers[k + 1].dwFlags & WHDR_DONE) << k;
            }
        }
        EXPECT_FALSE(b.headers[15].dwFlags & WHDR_DONE);
        Release(h, b);
        CloseHandle(event);
    }
}

// The signal must depend on clock time and not on the handle. Both handles start without the clock
// moving between them, so they cover the same 200 ms and must match byte for byte.
TEST_F(WaveInTest, TwoHandlesGetIdenticalBytesAndEightBitCentresOn128)
{
    for (const WORD bits : {WORD(8), WORD(16)}) {
        SCOPED_TRACE(bits);
        const WAVEFORMATEX f = Pcm(22050, 2, bits);
        HWAVEIN a = Open(0, f), c = Open(WAVE_MAPPER, f);
        // A tenth of a second for each width: 4410 bytes for 8-bit stereo and 8820 for 16-bit.
        Buffers ba(2, f.nAvgBytesPerSec / 10), bc(2, f.nAvgBytesPerSec / 10);
        Queue(a, ba, 2);
        Queue(c, bc, 2);
        ASSERT_EQ(waveInStart(a), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInStart(c), MMSYSERR_NOERROR);
        Devices::Test::Advance(200ms);
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(ba.headers[i].dwFlags & WHDR_DONE);
            ASSERT_TRUE(bc.headers[i].dwFlags & WHDR_DONE);
            EXPECT_EQ(ba.data[i], bc.data[i]) << i;
        }
        if (bits == 8) {
            long sum = 0;
            // Eight-bit PCM is unsigned with silence at 128, so a tone averages out near there.
            // The cast is needed where char is signed, as a sample of 200 would otherwise count as
            // -56.
            for (char v : ba.data[0])
                sum += static_cast<unsigned char>(v);
            EXPECT_NEAR(static_cast<double>(sum) / ba.data[0].size(), 128.0, 2.0);
        }
        Release(a, ba);
        Release(c, bc);
    }
}

TEST_F(WaveInTest, StopReturnsThePartFilledBufferAndResetReturnsAll)
{
    const WAVEFORMATEX f = Pcm(22050, 1, 16);
    HWAVEIN h = Open(0, f);
    Buffers b(3, 4410);
    Queue(h, b, 3);
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    Devices::Test::Advance(50ms);
    EXPECT_FALSE(b.headers[0].dwFlags & WHDR_DONE);
    ASSERT_EQ(waveInStop(h), MMSYSERR_NOERROR);
    EXPECT_TRUE(b.headers[0].dwFlags & WHDR_DONE);
    // 50 ms at 44100 bytes a second is 2205 bytes, which is no whole number of 2-byte blocks. The
    // tolerance admits 2204 or 2206, and the next check insists on complete samples.
    EXPECT_NEAR(b.headers[0].dwBytesRecorded, 2205.0, 2.0);
    EXPECT_EQ(b.headers[0].dwBytesRecorded % 2, 0u);
    EXPECT_FALSE(b.headers[1].dwFlags & WHDR_DONE);
    // Stopped, the clock fills nothing.
    Devices::Test::Advance(200ms);
    EXPECT_FALSE(b.headers[1].dwFlags & WHDR_DONE);
    // Stop gives back only the buffer being filled. The others remain queued, which blocks both
    // unprepare and close until the reset.
    EXPECT_EQ(waveInUnprepareHeader(h, &b.headers[1], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInClose(h), WAVERR_STILLPLAYING);
    ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    for (int i = 1; i < 3; ++i) {
        EXPECT_TRUE(b.headers[i].dwFlags & WHDR_DONE) << i;
        EXPECT_EQ(b.headers[i].dwBytesRecorded, 0u) << i;
    }
    // This resets a second time, so a reset with nothing queued has to succeed as well.
    Release(h, b);
}

// Recording follows the clock even with no buffer to fill: a buffer added late starts at the
// present moment and does not catch up on what went by.
TEST_F(WaveInTest, TimeWithNothingQueuedIsLost)
{
    UseScript(4);
    HWAVEIN h = Open(0, Pcm(22050, 1, 16));
    Buffers b(1, 4410);
    // A count of 0 prepares the header without adding it.
    Queue(h, b, 0);
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    Devices::Test::Advance(200ms);
    ASSERT_EQ(waveInAddBuffer(h, &b.headers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    Devices::Test::Advance(100ms);
    ASSERT_TRUE(b.headers[0].dwFlags & WHDR_DONE);
    EXPECT_EQ(Peak16(b.headers[0]), 3000);   // the third step, not the first
    Release(h, b);
}

TEST_F(WaveInTest, RefusesBadCallsWithTheirCodes)
{
    HWAVEIN h = Open(0, Pcm(22050, 1, 16));
    Buffers b(2, 4410);
    // One byte is less than the 2-byte block of this format, so the header can be prepared but not
    // added.
    WAVEHDR tiny{};
    char one = 0;
    tiny.lpData = &one;
    tiny.dwBufferLength = 1;
    ASSERT_EQ(waveInPrepareHeader(h, &tiny, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    const HWAVEIN stale = reinterpret_cast<HWAVEIN>(std::uintptr_t{0x1234});
    // The calls run while the array is being built, in the order written, and the loop below only
    // compares their results. The failed prepares leave both headers of b unprepared, so only tiny
    // needs undoing.
    struct Case {
        const char* what;
        MMRESULT got;
        MMRESULT want;
    } cases[] = {
        {"add unprepared", waveInAddBuffer(h, &b.headers[0], sizeof(WAVEHDR)), WAVERR_UNPREPARED},
        {"prepare short size", waveInPrepareHeader(h, &b.headers[0], sizeof(WAVEHDR) - 8), MMSYSERR_INVALPARAM},
        {"prepare null", waveInPrepareHeader(h, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM},
        {"add under one block", waveInAddBuffer(h, &tiny, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM},
        {"start stale", waveInStart(stale), MMSYSERR_INVALHANDLE},
        {"close stale", waveInClose(stale), MMSYSERR_INVALHANDLE},
        {"caps short size", waveInGetDevCapsW(0, nullptr, sizeof(WAVEINCAPSW)), MMSYSERR_INVALPARAM},
        {"caps bad id", [] { WAVEINCAPSW c; return waveInGetDevCapsW(7, &c, sizeof c); }(), MMSYSERR_BADDEVICEID},
        {"message unknown", waveInMessage(nullptr, 0x800, 0, 0), MMSYSERR_NOTSUPPORTED},
        {"message short buffer",
         [] { wchar_t t[4]; return waveInMessage(nullptr, DRV_QUERYDEVICEINTERFACE, reinterpret_cast<DWORD_PTR>(t), sizeof t); }(),
         MMSYSERR_INVALPARAM},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(waveInUnprepareHeader(h, &tiny, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    // Closing ends the handle's validity, so the same value is now refused like one that was never
    // opened.
    EXPECT_EQ(waveInClose(h), MMSYSERR_INVALHANDLE);

    // The rates 8000 and 96000 are the accepted ends, with 7999 and 96001 just outside. Three
    // channels, 24 bits, a tag other than PCM, or a block of 4 where mono 16-bit needs 2 are
    // refused. An accepted format need not be among those the machine lists for the device.
    struct FormatCase {
        WAVEFORMATEX f;
        MMRESULT want;
    } formats[] = {
        {Pcm(8000, 1, 8), MMSYSERR_NOERROR},    {Pcm(96000, 2, 16), MMSYSERR_NOERROR},
        {Pcm(7999, 1, 16), WAVERR_BADFORMAT},   {Pcm(96001, 1, 16), WAVERR_BADFORMAT},
        {Pcm(22050, 3, 16), WAVERR_BADFORMAT},  {Pcm(22050, 1, 24), WAVERR_BADFORMAT},
        {[] { auto f = Pcm(22050, 1, 16); f.nBlockAlign = 4; return f; }(), WAVERR_BADFORMAT},
        {[] { auto f = Pcm(22050, 1, 16); f.wFormatTag = WAVE_FORMAT_IMA_ADPCM; return f; }(), WAVERR_BADFORMAT},
    };
    for (const FormatCase& c : formats) {
        HWAVEIN o = nullptr;
        EXPECT_EQ(waveInOpen(&o, WAVE_MAPPER, &c.f, 0, 0, CALLBACK_NULL), c.want) << c.f.nSamplesPerSec;
        // The handle stays null when the open is refused, so only accepted formats are closed.
        if (o) {
            EXPECT_EQ(waveInClose(o), MMSYSERR_NOERROR);
        }
    }
    HWAVEIN o = nullptr;
    const WAVEFORMATEX f = Pcm(22050, 1, 16);
    // The three refusals are an unsupported callback kind, an event callback without an event, and
    // an id one past the last of two devices.
    EXPECT_EQ(waveInOpen(&o, 0, &f, 0, 0, CALLBACK_WINDOW), MMSYSERR_INVALFLAG);
    EXPECT_EQ(waveInOpen(&o, 0, &f, 0, 0, CALLBACK_EVENT), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInOpen(&o, 2, &f, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
}

TEST_F(WaveInTest, CapsAndDriverTextsMatchTheIdentityListing)
{
    ASSERT_EQ(waveInGetNumDevs(), 2u);
    const std::string listing = Devices::Test::IdentityListing();
    for (UINT i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        WAVEINCAPSW caps{};
        ASSERT_EQ(waveInGetDevCapsW(i, &caps, sizeof caps), MMSYSERR_NOERROR);
        // The name field holds 32 characters including the terminator, so cam's 47-character name
        // has to arrive shortened.
        EXPECT_LE(std::wcslen(caps.szPname), 31u);
        // Asks for the size in bytes first, then for the text in a buffer of exactly that size.
        // The device id is passed in place of a handle, so nothing has to be open.
        auto text = [&](UINT sizeMessage, UINT message) {
            ULONG bytes = 0;
            EXPECT_EQ(waveInMessage(reinterpret_cast<HWAVEIN>(UINT_PTR{i}), sizeMessage,
                                    reinterpret_cast<DWORD_PTR>(&bytes), 0),
                      MMSYSERR_NOERROR);
            std::wstring t(bytes / sizeof(WCHAR), L'\0');
            EXPECT_EQ(waveInMessage(reinterpret_cast<HWAVEIN>(UINT_PTR{i}), message,
                                    reinterpret_cast<DWORD_PTR>(t.data()), bytes),
                      MMSYSERR_NOERROR);
            // The reported size includes the terminating null, which is dropped before the text is
            // compared. The narrowing copy that follows suits plain ASCII only.
            EXPECT_EQ(t.back(), L'\0');
            t.pop_back();
            return std::string(t.begin(), t.end());
        };
        const std::string path = text(DRV_QUERYDEVICEINTERFACESIZE, DRV_QUERYDEVICEINTERFACE);
        const std::string endpoint = text(DRV_QUERYFUNCTIONINSTANCEIDSIZE, DRV_QUERYFUNCTIONINSTANCEID);
        const std::wstring wname = caps.szPname;
        const std::string name(wname.begin(), wname.end());
        // The listing holds each device's lines in this order.
        const std::size_t at = listing.find("  wave-in interface: " + path + "\n");
        ASSERT_NE(at, std::string::npos) << path;
        // Cutting the listing off at the next index line keeps the endpoint and name checks within
        // this one device's entry.
        const std::string block = listing.substr(at, listing.find(" index: ", at) - at);
        EXPECT_NE(block.find("  endpoint: " + endpoint + "\n"), std::string::npos) << block;
        EXPECT_NE(block.find("  wave-in name: " + name + "\n"), std::string::npos) << block;
        // The 8 skips over " index: ", and one digit is enough for ids 0 and 1.
        EXPECT_EQ(listing.substr(listing.find(" index: ", at) + 8, 1), std::to_string(i));
    }
    WAVEINCAPSW caps{};
    ASSERT_EQ(waveInGetDevCapsW(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    // 22050/1/16 maps to 2M16 and 44100/2/16 to 4S16, while the channel count is the larger of the
    // two.
    EXPECT_EQ(caps.dwFormats, DWORD(WAVE_FORMAT_2M16 | WAVE_FORMAT_4S16));
    EXPECT_EQ(caps.wChannels, 2);

    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    WAVEOUTCAPSW out{};
    ASSERT_EQ(waveOutGetDevCapsW(0, &out, sizeof out), MMSYSERR_NOERROR);
    EXPECT_STREQ(out.szPname, L"Test Audio");
    EXPECT_EQ(waveOutGetDevCapsW(1, &out, sizeof out), MMSYSERR_BADDEVICEID);
}

TEST_F(WaveInTest, BusyFailsAtOnce)
{
    ASSERT_EQ(Devices::Test::SetBusy("cam", true), S_OK);
    HWAVEIN h = nullptr;
    const WAVEFORMATEX f = Pcm(22050, 1, 16);
    EXPECT_EQ(waveInOpen(&h, 0, &f, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(Devices::Test::SetBusy("cam", false), S_OK);
    // With the device no longer busy, a general open failure must show as MMSYSERR_ERROR, distinct
    // from the busy code.
    ASSERT_EQ(Devices::Test::FailOpen("cam", E_FAIL), S_OK);
    EXPECT_EQ(waveInOpen(&h, 0, &f, 0, 0, CALLBACK_NULL), MMSYSERR_ERROR);
}

TEST_F(WaveInTest, AHeldResetHangsUntilReleased)
{
    const WAVEFORMATEX f = Pcm(22050, 1, 16);
    HWAVEIN h = Open(0, f);
    Buffers b(2, 4410);
    Queue(h, b, 2);
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    // The hold is set before the thread starts, otherwise the reset could slip through first.
    Audio::Test::HoldWaveInResets(true);
    std::promise<MMRESULT> reset;
    std::future<MMRESULT> result = reset.get_future();
    std::thread resetting([&] { reset.set_value(waveInReset(h)); });
    // This waits in real time, since the manual clock stands still. It is an EXPECT because
    // leaving the test here would destroy a thread not yet joined, which ends the process.
    EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout) << "a held reset does not return";
    EXPECT_FALSE(b.headers[0].dwFlags & WHDR_DONE);
    // The hold must be lifted before the result is fetched, or get would wait forever.
    Audio::Test::HoldWaveInResets(false);
    EXPECT_EQ(result.get(), MMSYSERR_NOERROR);
    resetting.join();
    EXPECT_TRUE(b.headers[0].dwFlags & WHDR_DONE);
    Release(h, b);
}

TEST_F(WaveInTest, UnplugReturnsQueuedBuffersBeforeTheNoticeThenNoDriver)
{
    // A manual-reset event, so the wait inside the notice handler can look at it without clearing
    // it.
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HWAVEIN h = Open(0, Pcm(22050, 1, 16), event);
    Buffers b(3, 4410);
    Queue(h, b, 3);
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    Devices::Test::Advance(150ms);
    ASSERT_TRUE(b.headers[0].dwFlags & WHDR_DONE);
    // Clears the signal left by the first buffer, so that one seen at the notice can only come
    // from the unplug.
    ResetEvent(event);

    // The value -1 means no notice has come yet. The handler records the state at the first notice
    // only, so later ones cannot hide buffers that were returned too late.
    std::atomic<int> doneAtNotice{-1};
    std::atomic<bool> eventAtNotice{false};
    Devices::Test::NoticeWindow window({}, [&](WPARAM, const DEV_BROADCAST_HDR*) {
        if (doneAtNotice >= 0)
            return;
        int done = 0;
        for (const WAVEHDR& hdr : b.headers)
            done += (hdr.dwFlags & WHDR_DONE) ? 1 : 0;
        doneAtNotice = done;
        eventAtNotice = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    });
    ASSERT_EQ(Devices::Test::Unplug("cam"), S_OK);
    ASSERT_TRUE(window.WaitFor(1));
    // One buffer was full, one half filled and one empty; all three must be back by then.
    EXPECT_EQ(doneAtNotice.load(), 3);
    EXPECT_TRUE(eventAtNotice.load());
    EXPECT_NEAR(b.headers[1].dwBytesRecorded, 2205.0, 2.0);   // the 50 ms it had
    EXPECT_EQ(b.headers[2].dwBytesRecorded, 0u);

    EXPECT_EQ(waveInAddBuffer(h, &b.headers[0], sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveInStart(h), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveInReset(h), MMSYSERR_NODRIVER);
    // Release would not do here, as its reset now reports MMSYSERR_NODRIVER. Unprepare and close
    // still have to work so that an owner can clean up after the device is gone.
    for (WAVEHDR& hdr : b.headers)
        EXPECT_EQ(waveInUnprepareHeader(h, &hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    CloseHandle(event);

    ASSERT_EQ(waveInGetNumDevs(), 1u);
    WAVEINCAPSW caps{};
    ASSERT_EQ(waveInGetDevCapsW(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    // Ids close up after an unplug: the desk microphone moves from 1 to 0.
    EXPECT_STREQ(caps.szPname, L"Desk Microphone");
}

// Races the control calls against buffers completing on another thread. At 8000 bytes a second an
// 80-byte buffer lasts 10 ms, and the clock thread moves 10 ms at each step, so a step is enough
// to fill one.
TEST_F(WaveInTest, StartStopResetAndCloseDuringCompletions)
{
    const WAVEFORMATEX f = Pcm(8000, 1, 8);
    std::atomic<bool> stop{false};
    std::thread clock([&] {
        while (!stop)
            Win32::AdvanceMediaClock(10 * 10000);
    });
    for (int round = 0; round < 20; ++round) {
        HWAVEIN h = Open(0, f);
        Buffers b(4, 80);
        Queue(h, b, 4);
        ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
        // Puts finished buffers back while the main thread stops and starts the handle. The flags
        // can change at the same moment, hence the atomic read.
        std::thread requeue([&] {
            for (int i = 0; i < 50; ++i)
                for (WAVEHDR& hdr : b.headers)
                    if (std::atomic_ref<DWORD>(hdr.dwFlags).load(std::memory_order_acquire) & WHDR_DONE)
                        waveInAddBuffer(h, &hdr, sizeof(WAVEHDR));
        });
        if (round % 2)
            waveInStop(h);
        // Odd rounds restart a stopped handle, while even rounds start one that is already
        // running.
        waveInStart(h);
        // Requeueing must be over before the reset, or a buffer could be added after it and make
        // unprepare and close fail.
        requeue.join();
        ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
        for (WAVEHDR& hdr : b.headers) {
            EXPECT_FALSE(hdr.dwFlags & WHDR_INQUEUE);
            EXPECT_EQ(waveInUnprepareHeader(h, &hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
        ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    }
    // The clock keeps running through every round's reset and close, and its loop ends only once
    // this flag is set, so the flag must precede the join.
    stop = true;
    clock.join();
}

} // namespace
