// The meters' own capture over scripted microphones: the levels it posts,
// the device it opens, its failures and its stop.
#include "recording/audio/wave_in_level.h"

#include "platform/audio/testing/audio_test_api.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/ui/test_api.h"
#include "platform/win32/time.h"
#include "recording/audio/audio_messages.h"
#include "recording/audio/audio_test_support.h"
#include "recording/engine/engine_test_support.h"
#include "testing/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using AudioTesting::MessageSink;
using RecorderUI::CAudioLevelMonitor;

// The first microphone is silent, and tests script its peaks; the second plays a steady tone near
// full scale. The tests below open them as devices 0 and 1.
const char* kTwoMicrophones = R"xml(<devices version="1">
  <usb id="mic1" vid="f0f0" pid="0001">
    <audio mi="00" name="First Microphone" card="one" formats="22050/1/16" signal="silence"/>
  </usb>
  <usb id="mic2" vid="f0f0" pid="0002">
    <audio mi="00" name="Second Microphone" card="two" formats="22050/1/16" signal="tone 440 -1"/>
  </usb>
  <card id="one" name="First Card"><line dst="speakers" type="speakers" name="Speakers"/></card>
  <card id="two" name="Second Card"><line dst="speakers" type="speakers" name="Speakers"/></card>
</devices>)xml";

// Speakers alone, so waveInGetNumDevs gives 0 on this machine.
const char* kNoMicrophone = R"xml(<devices version="1">
  <card id="one" name="First Card"><line dst="speakers" type="speakers" name="Speakers"/></card>
</devices>)xml";

WAVEFORMATEX Pcm(DWORD rate, WORD channels, WORD bits)
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    // 1 channel of 16 bits gives blocks of 2 bytes, and at 22050 Hz that makes 44100 bytes a
    // second.
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// A buffer of this format holds 4410 bytes, which is 100 ms, so Advance(100ms) completes one
// buffer.
const WAVEFORMATEX kMeterFormat = Pcm(22050, 1, 16);

// Undoes the packing in ProcessBuffer. The words are unsigned, so a peak of 32768 stays positive.
int Peak(const AudioTesting::Posted& p) { return HIWORD(static_cast<DWORD>(p.lParam)); }
int FullScale(const AudioTesting::Posted& p) { return LOWORD(static_cast<DWORD>(p.lParam)); }

// Each test sets up its own simulated machine with Use before it creates a monitor.
class LevelCapture : public ::testing::Test {
protected:
    // With the manual clock, the test moves device time on by calling Advance. A failed ASSERT
    // leaves this helper, not the test that called it.
    void Use(const char* machine, bool manualClock = true)
    {
        ASSERT_EQ(Devices::Test::UseMachine(machine), "");
        if (manualClock)
            Devices::Test::UseManualClock();
    }
};

// Advancing by one buffer and waiting for its message ties level k to scripted peak k; a larger
// step could complete several buffers at once.
TEST_F(LevelCapture, PostsTheScriptsPeakForEachTenthOfASecond)
{
    Use(kTwoMicrophones);
    AudioTesting::ScriptPeaks("mic1:00", {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000, 11000});
    MessageSink meter;
    CAudioLevelMonitor monitor(0, &kMeterFormat, meter.Window());
    ASSERT_TRUE(monitor.Start()) << CStringA(monitor.GetErrorText()).GetString();
    for (int k = 0; k < 10; ++k) {
        Devices::Test::Advance(100ms);
        ASSERT_TRUE(meter.WaitFor(WM_RECORDER_AUDIO_LEVEL, static_cast<std::size_t>(k + 1))) << k;
    }
    const auto levels = meter.Take(WM_RECORDER_AUDIO_LEVEL);
    ASSERT_EQ(levels.size(), 10u) << "one level a tenth of a second";
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(Peak(levels[k]), 1000 * (k + 1)) << k;
        EXPECT_EQ(FullScale(levels[k]), 0x8000) << k;
        EXPECT_EQ(levels[k].wParam, 0u) << k;
    }
    // The clock stopped after ten buffers, so the tenth peak is the last one measured and the
    // eleventh in the script is not reached.
    EXPECT_EQ(monitor.GetLastPeak(), 10000);
    EXPECT_EQ(monitor.GetLastFullScale(), 0x8000);
}

TEST_F(LevelCapture, InRealTimeTheLevelsKeepComing)
{
    Use(kTwoMicrophones, false);
    MessageSink meter;
    CAudioLevelMonitor monitor(1, &kMeterFormat, meter.Window());
    ASSERT_TRUE(monitor.Start());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(meter.WaitFor(WM_RECORDER_AUDIO_LEVEL, 20, 30000));
    // 20 buffers of 100 ms last 2 seconds; the bound leaves 100 ms of tolerance.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1900ms) << "no faster than the clock";
    for (const auto& level : meter.Take(WM_RECORDER_AUDIO_LEVEL)) {
        // -1 dB is a factor of 10^(-1/20), about 0.89125, and 0.89125 * 32768 is about 29204.
        EXPECT_NEAR(Peak(level), 29204, 200) << "a tone of -1 dB";
        EXPECT_EQ(level.wParam, 1u);
    }
}

TEST_F(LevelCapture, AnIdentifierPastTheDevicesOpensTheFirst)
{
    Use(kTwoMicrophones);
    AudioTesting::ScriptPeaks("mic1:00", {1234, 1234, 1234});
    // Two microphones exist, so 3 lies past the end, while -1 is exempt from the range check. Both
    // reach the first microphone here.
    for (int id : {3, -1}) {
        SCOPED_TRACE(id);
        MessageSink meter;
        CAudioLevelMonitor monitor(id, &kMeterFormat, meter.Window());
        ASSERT_TRUE(monitor.Start());
        Devices::Test::Advance(100ms);
        ASSERT_TRUE(meter.WaitFor(WM_RECORDER_AUDIO_LEVEL, 1));
        const auto levels = meter.Take(WM_RECORDER_AUDIO_LEVEL);
        EXPECT_EQ(Peak(levels.front()), 1234);
        EXPECT_EQ(levels.front().wParam, static_cast<WPARAM>(id == 3 ? 0 : -1))
            << "3 becomes 0; -1 stays the wave mapper";
    }
}

// Covers two exits of OpenDevice's retry loop: MMSYSERR_ALLOCATED leaves after the first try,
// another error after the tenth.
TEST_F(LevelCapture, ABusyDeviceFailsAtOnceOthersAreTriedTenTimes)
{
    Use(kTwoMicrophones);
    struct Case {
        bool busy;
        int attempts;
        MMRESULT result;
    } cases[] = {{true, 1, MMSYSERR_ALLOCATED}, {false, 10, MMSYSERR_ERROR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.busy ? "busy" : "failing");
        if (c.busy) {
            ASSERT_EQ(Devices::Test::SetBusy("mic1", true), S_OK);
        } else {
            // Undoes the busy state of the first case, which would otherwise end the tries at
            // once.
            ASSERT_EQ(Devices::Test::SetBusy("mic1", false), S_OK);
            ASSERT_EQ(Devices::Test::FailOpen("mic1", E_FAIL), S_OK);
        }
        EngineTesting::LogLines log;
        CAudioLevelMonitor monitor(0, &kMeterFormat, nullptr);
        // Start blocks while its worker waits between tries, so it runs on another thread and this
        // one moves the ticks on.
        auto start = std::async(std::launch::async, [&] { return monitor.Start(); });
        // The retries wait on the tick count.
        const auto before = GetTickCount64();
        while (start.wait_for(0ms) != std::future_status::ready)
            Ui::Test::AdvanceTicks(50);
        EXPECT_FALSE(start.get());
        if (!c.busy) {
            // Ten tries have nine waits between them, so at least 4500 ticks must pass.
            EXPECT_GE(GetTickCount64() - before, 9u * 500u) << "500 ms between tries";
        }
        int attempts = 0;
        // OpenDevice logs one warning for each failed open, so counting these lines counts the
        // tries.
        for (const std::string& line : log.Lines())
            attempts += line.find("OpenDevice(): wave-in device 0 does not open") != std::string::npos;
        EXPECT_EQ(attempts, c.attempts);
        CString expected;
        // Start puts the first sentence in front of the text that OpenDevice has set.
        expected.Format(L"Unable to record audio.\n\nUnable to open wave input device (%u)\n\n"
                        L"Some other application may be recording and/or playing sound.\n"
                        L"Typically, only one application can record from the microphone at a time.",
                        c.result);
        EXPECT_EQ(std::wstring(monitor.GetErrorText().GetString()), std::wstring(expected.GetString()));
    }
}

// Even a failed Start leaves a finished thread to join. The inner block destroys the monitor, so
// the threads are counted after that join.
TEST_F(LevelCapture, WithoutAnyDeviceItSaysSoAndLeavesNoThread)
{
    Use(kNoMicrophone);
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    const int threads = AudioTesting::ThreadCount();
    {
        CAudioLevelMonitor monitor(0, &kMeterFormat, nullptr);
        EXPECT_FALSE(monitor.Start());
        EXPECT_EQ(std::wstring(monitor.GetErrorText().GetString()),
                  L"Unable to record audio.\n\nThere is no audio input device on this system.\r\n"
                  L"You need a sound card with a microphone input.");
    }
    EXPECT_EQ(AudioTesting::ThreadCount(), threads);
}

// After the unplugging, the next AddNextBuffer fails, posts the message and ends the loop, which
// is why exactly one message is expected.
TEST_F(LevelCapture, AnUnpluggedDeviceTellsItsMeter)
{
    Use(kTwoMicrophones);
    MessageSink meter;
    CAudioLevelMonitor monitor(1, &kMeterFormat, meter.Window());
    ASSERT_TRUE(monitor.Start());
    Devices::Test::Advance(100ms);
    ASSERT_TRUE(meter.WaitFor(WM_RECORDER_AUDIO_LEVEL, 1));
    ASSERT_EQ(Devices::Test::Unplug("mic2"), S_OK);
    ASSERT_TRUE(meter.WaitFor(WM_WAVEIN_DEVICE_LOST, 1));
    EXPECT_EQ(meter.Take(WM_WAVEIN_DEVICE_LOST).size(), 1u);
}

// The 16-bit samples are little-endian: 0x00, 0x80 is -32768 and gives 32768, while 0x00, 0x10
// gives 4096. With 2 bytes recorded, the louder second sample must not count, and a count of 4000
// is cut to the 4 bytes there are.
TEST(LevelMeasure, PeaksAndFullScales)
{
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        DWORD recorded;
        WORD bits;
        int peak, fullScale;
    } cases[] = {
        {"8-bit silence", {128, 128, 128, 128}, 4, 8, 0, 128},
        {"8-bit extremes", {128, 0, 255, 128}, 4, 8, 128, 128},
        {"16-bit lowest", {0x00, 0x80, 0x10, 0x00}, 4, 16, 32768, 0x8000},
        {"16-bit highest", {0xFF, 0x7F, 0x00, 0x00}, 4, 16, 32767, 0x8000},
        {"only what was recorded", {0x00, 0x10, 0x00, 0x80}, 2, 16, 4096, 0x8000},
        {"an odd length leaves the last byte", {0x00, 0x10, 0x00}, 3, 16, 4096, 0x8000},
        {"a count past the buffer", {0x00, 0x20, 0x00, 0x10}, 4000, 16, 8192, 0x8000},
        {"nothing recorded", {0x00, 0x80}, 0, 16, 0, 0x8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> data(c.bytes.begin(), c.bytes.end());
        WAVEHDR header{};
        header.lpData = data.data();
        header.dwBufferLength = static_cast<DWORD>(data.size());
        header.dwBytesRecorded = c.recorded;
        // A peak or full scale is not negative, so an output that MeasureBuffer failed to set
        // would show.
        int peak = -1, fullScale = -1;
        CAudioLevelMonitor::MeasureBuffer(header, c.bits, peak, fullScale);
        EXPECT_EQ(peak, c.peak);
        EXPECT_EQ(fullScale, c.fullScale);
    }
}

// The third row would need 76800 bytes and meets the cap of 64000. The fourth rounds 4410 down to
// whole blocks of 4 bytes. The last has a block size of 0 and must give 0 instead of dividing by
// it.
TEST(LevelMeasure, BuffersHoldATenthOfASecondInWholeBlocks)
{
    struct Case {
        WAVEFORMATEX format;
        DWORD bytes;
    } cases[] = {
        {Pcm(22050, 1, 16), 4410},
        {Pcm(48000, 2, 32), 38400},
        {Pcm(96000, 2, 32), 64000},
        {Pcm(11025, 2, 16), 4408},
        {WAVEFORMATEX{WAVE_FORMAT_PCM, 1, 22050, 44100, 0, 16, 0}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CAudioLevelMonitor::BufferLength(c.format), c.bytes)
            << c.format.nSamplesPerSec << "/" << c.format.nChannels << "/" << c.format.wBitsPerSample;
}

// Real ticks: the wait for the thread is the monitor's own 4000 ms.
TEST_F(LevelCapture, DeletingWhileTheDeviceHangsReturnsAfterFourSeconds)
{
    Use(kTwoMicrophones, false);
    MessageSink meter;
    {
        // The device layer's own threads start with the first capture.
        CAudioLevelMonitor first(1, &kMeterFormat, nullptr);
        ASSERT_TRUE(first.Start());
    }
    // Counted once the first monitor is gone, so the device layer's threads belong to the baseline
    // and the second monitor's worker does not.
    const int threads = AudioTesting::ThreadCount();
    auto monitor = std::make_unique<CAudioLevelMonitor>(1, &kMeterFormat, meter.Window());
    ASSERT_TRUE(monitor->Start());
    ASSERT_TRUE(meter.WaitFor(WM_RECORDER_AUDIO_LEVEL, 1, 30000));
    // Holds the worker inside the waveInReset call in End. doneEvent is then not set, so the
    // destructor uses up its 4000 ms and detaches the thread.
    Audio::Test::HoldWaveInResets(true);
    const auto before = std::chrono::steady_clock::now();
    monitor.reset();
    const auto waited = std::chrono::steady_clock::now() - before;
    // The lower bound leaves 100 ms of timer tolerance; the upper one rules out a destructor that
    // waits for the thread without a limit.
    EXPECT_GE(waited, 3900ms);
    EXPECT_LT(waited, 30s);
    // The thread still holds the device; once it lets go it ends and frees the ring.
    Audio::Test::HoldWaveInResets(false);
    EXPECT_TRUE(Vorlane::Testing::PumpUntil([&] { return AudioTesting::ThreadCount() == threads; }, 30000));
    meter.Take(WM_RECORDER_AUDIO_LEVEL);
}

} // namespace
