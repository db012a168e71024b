// The system sound recorded from a sound server's monitor: a private
// PulseAudio daemon's null sink, played into by paplay and by our own
// wave-out, is recorded as the capture's system sound; FFmpeg finds the tone.
#include "platform/audio/mmsystem.h"
#include "platform/outside/qvxrec3/qvxrec3_test_support.h"
#include "platform/win32/time.h"
#include "testing/pulse_daemon.h"

#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace Qvxrec3Testing {
namespace {

using Vorlane::Testing::PulseDaemon;

constexpr int kRate = 22050;
constexpr double kToneHz = 660;

class MonitorSystemSound : public EngineTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(daemon.Running()) << daemon.Error();
        ASSERT_TRUE(daemon.KeepSinkPlaying());
        EngineTest::SetUp();
    }
    bool ManualClock() const override { return false; }
    std::string Machine() const override
    {
        const std::string sink = PulseDaemon::kSink;
        return R"xml(<?xml version="1.0" encoding="UTF-8"?>
<devices version="1">
  <usb id="mic" vid="f0f0" pid="0002" serial="7c2d">
    <audio mi="00" name="Microphone (Test Audio)" card="c1" formats="22050/1/16 44100/2/16" signal="tone 1000 -6"/>
  </usb>
  <card id="c1" name="Test Audio" product="Microphone (Test Audio)">
    <line dst="wavein" type="microphone" name="Microphone" device="mic:00" selected="1"/>
    <line dst="speakers" type="speakers" name="Speakers" sink=")xml" +
               sink + R"xml("/>
  </card>
  <loopback id="sys" card="c1"><signal type="pulse" source=")xml" +
               sink + R"xml(.monitor"/></loopback>
  <monitor id="m1" rect="0 0 320 240" primary="1" dpi="96" adapter="0" picture="grid"/>
</devices>
)xml";
    }
    // Records 3 s with the system sound; FFmpeg finds the tone in its file, at the level played.
    void RecordsTheTone(double db)
    {
        HBRSOCAPTURE h = Configure();
        ASSERT_TRUE(BrsoStartCapture(h));
        ASSERT_TRUE(recorder.WaitFor(2));
        ASSERT_TRUE(recorder.WaitForMediaLength(3000));
        ASSERT_TRUE(BrsoStopCapture(h));
        ASSERT_TRUE(recorder.WaitFor(8, 60000));
        {
            std::lock_guard<std::mutex> lock(recorder.mutex);
            EXPECT_TRUE(recorder.errors.empty());
        }
        bool ok = false;
        const std::vector<std::int16_t> sound = DecodeSound(systemOutput, kRate, ok);
        ASSERT_TRUE(ok);
        EXPECT_NEAR(sound.size() / double(kRate), BrsoGetMediaLength(h) / 1000.0, 0.1);
        // The first fragments may still be silence: the tone is looked for after them.
        ASSERT_GT(sound.size(), std::size_t{kRate});
        const std::vector<std::int16_t> heard(sound.begin() + kRate / 2, sound.end());
        double hz = 0, level = 0;
        Measure(heard, kRate, hz, level);
        EXPECT_NEAR(hz, kToneHz, 1.0);
        EXPECT_NEAR(level, db, 1.5);
    }
    bool SinkPlays()
    {
        for (int i = 0; i < 500; ++i) {
            std::string inputs;
            daemon.Run({"pactl", "list", "short", "sink-inputs"}, &inputs);
            if (!inputs.empty())
                return true;
            Sleep(20);
        }
        return false;
    }
    PulseDaemon daemon;
};

TEST_F(MonitorSystemSound, RecordsWhatPaplayPlaysIntoTheSink)
{
    const auto tone = out / "tone.wav";
    ASSERT_EQ(daemon.Run({VORLANE_FFMPEG, "-v", "error", "-f", "lavfi", "-i",
                          "sine=frequency=660:duration=10:sample_rate=48000", "-ac", "2", tone.string()}),
              0);
    const pid_t player = fork();
    if (player == 0) {
        execlp("paplay", "paplay", "-d", PulseDaemon::kSink, tone.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(player, 0);
    const bool playing = SinkPlays();
    if (playing)
        RecordsTheTone(20 * std::log10(0.125 / std::sqrt(2.0)));   // FFmpeg's sine, panned to two channels
    kill(player, SIGTERM);
    waitpid(player, nullptr, 0);
    EXPECT_TRUE(playing) << "paplay did not play";
}

// Ten seconds of the tone at a peak of 16000, played by our wave-out on the card backed by the sink.
class TonePlayer {
public:
    TonePlayer() : m_pcm(48000 * 10 * 2)
    {
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = 2;
        format.nSamplesPerSec = 48000;
        format.wBitsPerSample = 16;
        format.nBlockAlign = 4;
        format.nAvgBytesPerSec = 48000 * 4;
        for (std::size_t i = 0; i < m_pcm.size() / 2; ++i)
            m_pcm[2 * i] = m_pcm[2 * i + 1] =
                static_cast<std::int16_t>(std::lround(16000 * std::sin(2 * M_PI * kToneHz * double(i) / 48000)));
        EXPECT_EQ(waveOutOpen(&m_out, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        if (!m_out)
            return;
        m_header.lpData = reinterpret_cast<LPSTR>(m_pcm.data());
        m_header.dwBufferLength = static_cast<DWORD>(m_pcm.size() * 2);
        EXPECT_EQ(waveOutPrepareHeader(m_out, &m_header, sizeof m_header), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutWrite(m_out, &m_header, sizeof m_header), MMSYSERR_NOERROR);
    }
    ~TonePlayer()
    {
        if (!m_out)
            return;
        EXPECT_EQ(waveOutReset(m_out), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutUnprepareHeader(m_out, &m_header, sizeof m_header), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutClose(m_out), MMSYSERR_NOERROR);
    }
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

private:
    std::vector<std::int16_t> m_pcm;
    HWAVEOUT m_out = nullptr;
    WAVEHDR m_header{};
};

TEST_F(MonitorSystemSound, RecordsWhatOurWaveOutPlaysIntoTheSink)
{
    TonePlayer player;
    const bool playing = SinkPlays();
    if (playing)
        RecordsTheTone(20 * std::log10(16000 / 32767.0));
    EXPECT_TRUE(playing) << "our wave-out did not play";
}

struct Levels {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<DWORD> values;
};

int OnLevel(DWORD level, DWORD, void* context)
{
    auto* l = static_cast<Levels*>(context);
    {
        std::lock_guard<std::mutex> lock(l->mutex);
        l->values.push_back(level);
    }
    l->changed.notify_all();
    return 0;
}

TEST_F(MonitorSystemSound, TheLevelMonitorReportsTheTonesPeakAndSilenceOnceItStops)
{
    Levels levels;
    HBRSOMONITOR m = BrsoAudioMonitorCreateSystemAudioMonitor();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(BrsoAudioMonitorSetVolumeCallback(m, OnLevel, &levels));
    ASSERT_TRUE(BrsoAudioMonitorStart(m));
    // Within 5 s of the tone, the peak of 16000 of 32767 shows as about 49 of 100.
    auto reported = [&](const std::function<bool(DWORD)>& wanted) {
        std::unique_lock<std::mutex> lock(levels.mutex);
        return levels.changed.wait_for(lock, std::chrono::seconds(5), [&] {
            return !levels.values.empty() && wanted(levels.values.back());
        });
    };
    {
        TonePlayer player;
        EXPECT_TRUE(reported([](DWORD level) { return level >= 45 && level <= 52; })) << "no level of the tone";
    }
    EXPECT_TRUE(reported([](DWORD level) { return level == 0; })) << "no silence after the tone";
    EXPECT_TRUE(BrsoAudioMonitorStop(m));
    EXPECT_TRUE(BrsoAudioMonitorDestroy(m));
}

// The microphone is the daemon's sine source, which gives its sound in
// blocks of two seconds: each block comes long after the first of its samples
// was due, and the recording holds out for it instead of filling silence.
class HighLatencyMicrophone : public MonitorSystemSound {
protected:
    std::string Machine() const override
    {
        return R"xml(<?xml version="1.0" encoding="UTF-8"?>
<devices version="1">
  <usb id="mic" vid="f0f0" pid="0002" serial="7c2d">
    <audio mi="00" name="Microphone (Pulse Sine)" card="c1" formats="22050/1/16 44100/2/16"><signal type="pulse" source=")xml" +
               std::string(PulseDaemon::kSine) + R"xml("/></audio>
  </usb>
  <card id="c1" name="Pulse Audio" product="Microphone (Pulse Sine)">
    <line dst="wavein" type="microphone" name="Microphone" device="mic:00" selected="1"/>
  </card>
  <monitor id="m1" rect="0 0 320 240" primary="1" dpi="96" adapter="0" picture="grid"/>
</devices>
)xml";
    }
};

TEST_F(HighLatencyMicrophone, RecordsTheToneWithoutAGap)
{
    HBRSOCAPTURE h = Configure(false);
    ASSERT_TRUE(BrsoStartCapture(h));
    ASSERT_TRUE(recorder.WaitFor(2));
    // Longer than two of the source's blocks.
    ASSERT_TRUE(recorder.WaitForMediaLength(5000));
    ASSERT_TRUE(BrsoStopCapture(h));
    ASSERT_TRUE(recorder.WaitFor(8, 60000));
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        EXPECT_TRUE(recorder.errors.empty());
    }
    // FFmpeg's silence detector over the file's sound for the recorded time
    // (the last block of the format may be filled up): every span of 50 ms
    // or more below -50 dB,
    const DWORD lengthMs = BrsoGetMediaLength(h);
    std::string detected;
    ASSERT_EQ(daemon.Run({VORLANE_FFMPEG, "-nostdin", "-v", "error", "-t", std::to_string(lengthMs / 1000.0), "-i",
                          output.string(), "-map", "0:a:0", "-af",
                          "silencedetect=noise=-50dB:duration=0.05,ametadata=mode=print:file=-", "-f", "null", "-"},
                         &detected, 60000),
              0);
    // as "lavfi.silence_start=<s>" lines, each followed once it ends by its
    // "lavfi.silence_duration=<s>".
    const auto valuesOf = [&](const std::string& key) {
        std::string values;
        for (std::size_t at = detected.find(key); at != std::string::npos; at = detected.find(key, at + 1))
            values += " " + detected.substr(at + key.size(), detected.find('\n', at) - at - key.size());
        return values;
    };
    EXPECT_EQ(valuesOf("silence_start="), "") << "silent spans lasting" << valuesOf("silence_duration=") << " s";

    bool ok = false;
    const std::vector<std::int16_t> sound = DecodeSound(output, kRate, ok);
    ASSERT_TRUE(ok);
    EXPECT_NEAR(sound.size() / double(kRate), lengthMs / 1000.0, 0.1);
    double hz = 0, level = 0;
    Measure(sound, kRate, hz, level);
    EXPECT_NEAR(hz, PulseDaemon::kSineHz, 1.0);
}

} // namespace
} // namespace Qvxrec3Testing
