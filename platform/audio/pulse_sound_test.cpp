// Wave-in and the mixer over PulseAudio sources of a private daemon: sound
// in real time checked by FFmpeg, volumes checked by pactl.

#include "platform/audio/mmsystem.h"

#include "platform/devices/devices.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/devices/testing/notice_window.h"
#include "platform/win32/sync.h"
#include "platform/win32/time.h"
#include "testing/pulse_daemon.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Vorlane::Testing::PulseDaemon;

constexpr DWORD kRate = 48000;
constexpr WORD kChannels = 2;
// How long FFmpeg's tools may take: they load some 200 libraries before they
// read a byte, over half a second of CPU and seconds on a loaded machine. The
// bound only keeps a hung tool from stalling the test.
constexpr int kToolMs = 60000;

std::string Machine(const std::string& micSource, const std::string& systemSource, const std::string& sink = "",
                    bool speakersVolume = false)
{
    const std::string speakers = (sink.empty() ? "" : " sink=\"" + sink + "\"") +
                                 (speakersVolume ? " volume=\"0 65535 655 65535\"" : "");
    return R"xml(<devices version="1">
  <usb id="mic" vid="f0f0" pid="0101">
    <audio mi="00" name="Pulse Microphone" card="c1" formats="48000/2/16"><signal type="pulse" source=")xml" +
           micSource + R"xml("/></audio>
  </usb>
  <usb id="sys" vid="f0f0" pid="0102">
    <audio mi="00" name="Pulse System Sound" card="c1" formats="48000/2/16"><signal type="pulse" source=")xml" +
           systemSource + R"xml("/></audio>
  </usb>
  <card id="c1" name="Pulse Audio" product="Pulse Audio Mixer">
    <line dst="wavein" type="microphone" name="Microphone" device="mic:00" selected="1" volume="0 65535 655 32768"/>
    <line dst="speakers" type="speakers" name="Speakers")xml" +
           speakers + R"xml(/>
  </card>
</devices>)xml";
}

WAVEFORMATEX Pcm()
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = kChannels;
    f.nSamplesPerSec = kRate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = kChannels * 2;
    f.nAvgBytesPerSec = kRate * f.nBlockAlign;
    return f;
}

void WriteWav(const std::filesystem::path& path, const std::vector<char>& pcm)
{
    const WAVEFORMATEX f = Pcm();
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(static_cast<std::uint32_t>(36 + pcm.size()));
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(f.nChannels);
    u32(f.nSamplesPerSec);
    u32(f.nAvgBytesPerSec);
    u16(f.nBlockAlign);
    u16(f.wBitsPerSample);
    out.write("data", 4);
    u32(static_cast<std::uint32_t>(pcm.size()));
    out.write(pcm.data(), static_cast<std::streamsize>(pcm.size()));
}

// Records device index for seconds through wave-in in 100 ms buffers, at
// most queued of them in the queue at once (0: all), each queued again once
// it came back: the bytes, and the media time from the start to the last
// buffer's completion; mark runs at both of those moments.
std::vector<char> Record(UINT device, int seconds, std::int64_t* elapsed, const std::function<void()>& mark = {},
                         std::size_t queued = 0)
{
    const WAVEFORMATEX format = Pcm();
    HANDLE done = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HWAVEIN in = nullptr;
    EXPECT_EQ(waveInOpen(&in, device, &format, reinterpret_cast<DWORD_PTR>(done), 0, CALLBACK_EVENT),
              MMSYSERR_NOERROR);
    if (!in)
        return {};
    const DWORD bytes = format.nAvgBytesPerSec / 10;
    const std::size_t count = static_cast<std::size_t>(seconds) * 10;
    const std::size_t slots = queued ? std::min(queued, count) : count;
    std::vector<std::vector<char>> data(slots, std::vector<char>(bytes));
    std::vector<WAVEHDR> headers(slots);
    for (std::size_t i = 0; i < slots; ++i) {
        headers[i] = WAVEHDR{};
        headers[i].lpData = data[i].data();
        headers[i].dwBufferLength = bytes;
        EXPECT_EQ(waveInPrepareHeader(in, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        EXPECT_EQ(waveInAddBuffer(in, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    if (mark)
        mark();
    const std::int64_t start = Win32::MediaClockNow();
    EXPECT_EQ(waveInStart(in), MMSYSERR_NOERROR);
    // Buffers come back in the order they were queued.
    std::vector<char> pcm;
    std::size_t added = slots, returned = 0;
    while (returned < count) {
        WAVEHDR& h = headers[returned % slots];
        if (!(h.dwFlags & WHDR_DONE)) {
            if (WaitForSingleObject(done, 10000) != WAIT_OBJECT_0)
                break;
            continue;
        }
        pcm.insert(pcm.end(), h.lpData, h.lpData + h.dwBytesRecorded);
        ++returned;
        if (added < count) {
            EXPECT_EQ(waveInAddBuffer(in, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            ++added;
        }
    }
    *elapsed = Win32::MediaClockNow() - start;
    if (mark)
        mark();
    EXPECT_EQ(returned, count) << "wave-in gave no sound for 10 s";
    EXPECT_EQ(waveInReset(in), MMSYSERR_NOERROR);
    for (WAVEHDR& h : headers)
        waveInUnprepareHeader(in, &h, sizeof(WAVEHDR));
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    CloseHandle(done);
    return pcm;
}

// What FFmpeg reads from a WAV file: its duration, and the tone's frequency
// (rising zero crossings of the first channel, 0.2 s skipped at either end),
// level, longest silence (zero samples in a row) and how far the longest
// and shortest period between two crossings lie apart (sound skipped
// shows there) in that span.
struct Tone {
    double seconds = 0;
    double hz = 0;
    double db = -200;
    double silenceMs = 0;
    double periodSpread = 0;   // samples
    std::string probed;   // what ffprobe printed for the duration
};

Tone Analyse(const PulseDaemon& daemon, const std::filesystem::path& wav)
{
    Tone t;
    std::string text;
    EXPECT_EQ(daemon.Run({VORLANE_FFPROBE, "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                          wav.string()},
                         &text, kToolMs),
              0);
    t.seconds = std::atof(text.c_str());
    t.probed = text;
    std::string raw;
    EXPECT_EQ(daemon.Run({VORLANE_FFMPEG, "-v", "error", "-i", wav.string(), "-af", "pan=mono|c0=c0", "-f", "s16le", "-"},
                         &raw, kToolMs),
              0);
    std::vector<std::int16_t> s(raw.size() / 2);
    if (!s.empty())
        std::memcpy(s.data(), raw.data(), s.size() * 2);
    const std::size_t skip = kRate / 5;
    if (s.size() <= 3 * skip)
        return t;
    std::size_t first = 0, last = 0, crossings = 0, zeros = 0, longest = 0;
    std::size_t shortestPeriod = s.size(), longestPeriod = 0;
    double sum = 0;
    for (std::size_t i = skip + 1; i < s.size() - skip; ++i) {
        sum += double(s[i]) * s[i];
        zeros = s[i] == 0 ? zeros + 1 : 0;
        longest = std::max(longest, zeros);
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (!crossings)
                first = i;
            else {
                shortestPeriod = std::min(shortestPeriod, i - last);
                longestPeriod = std::max(longestPeriod, i - last);
            }
            last = i;
            ++crossings;
        }
    }
    if (crossings > 1) {
        t.hz = double(crossings - 1) * kRate / double(last - first);
        t.periodSpread = double(longestPeriod - shortestPeriod);
    }
    t.silenceMs = double(longest) * 1000 / kRate;
    t.db = 20 * std::log10(std::sqrt(sum / double(s.size() - 2 * skip - 1)) * std::sqrt(2.0) / 32767.0 + 1e-12);
    return t;
}

class PulseSoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(daemon.Running()) << daemon.Error();
    }
    // The server goes before the test ends, so that its devices are
    // unplugged while the test still runs, not while the program exits.
    void TearDown() override
    {
        daemon.Stop();
        for (const char* id : {"mic", "sys"}) {
            for (int i = 0; i < 500 && Devices::IsPresent(id); ++i)
                Sleep(20);
            EXPECT_FALSE(Devices::IsPresent(id)) << id << " stays after the server went";
        }
    }
    Vorlane::Testing::TempRoot root;
    PulseDaemon daemon;
};

// The sine source gives its sound in blocks of two seconds: a recording
// with every buffer queued from the start, and one that keeps only four of
// them queued as a capture filter does, each hold the whole tone with no gap.
TEST_F(PulseSoundTest, AMicrophoneOnTheSineSourceRecordsItsToneForTheTimeAsked)
{
    ASSERT_EQ(Devices::Test::UseMachine(Machine(PulseDaemon::kSine, "@DEFAULT_MONITOR@")), "");
    const struct {
        const char* name;
        int seconds;
        std::size_t queued;
    } cases[] = {{"every buffer queued", 3, 0}, {"four buffers queued", 7, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t elapsed = 0;
        const std::vector<char> pcm = Record(0, c.seconds, &elapsed, {}, c.queued);
        // No buffer completes before its samples were captured, nor after the
        // sine source's block of two seconds came.
        EXPECT_GE(elapsed, c.seconds * 10000000LL - 100000);
        EXPECT_LT(elapsed, c.seconds * 10000000LL + 30000000);
        const auto wav = root.Path() / "mic.wav";
        WriteWav(wav, pcm);
        const Tone t = Analyse(daemon, wav);
        EXPECT_NEAR(t.seconds, c.seconds, 0.010) << "ffprobe: " << t.probed;
        EXPECT_NEAR(t.hz, PulseDaemon::kSineHz, 1.0);
        EXPECT_GT(t.db, -40);
        EXPECT_LT(t.silenceMs, 1.0) << "a gap in the tone";
        // A 440 Hz period is 109.1 samples: whole ones lie one apart, a skip shows more.
        EXPECT_LE(t.periodSpread, 2.0) << "sound skipped";
    }
}

TEST_F(PulseSoundTest, TheSystemSoundRecordsATonePlayedIntoTheNullSink)
{
    ASSERT_EQ(Devices::Test::UseMachine(Machine(PulseDaemon::kSine, std::string(PulseDaemon::kSink) + ".monitor")), "");
    // A 660 Hz tone of 8 s played into the sink while its monitor records.
    const auto tone = root.Path() / "tone.wav";
    ASSERT_EQ(daemon.Run({VORLANE_FFMPEG, "-v", "error", "-f", "lavfi", "-i", "sine=frequency=660:duration=8:sample_rate=48000",
                          "-ac", "2", tone.string()},
                         nullptr, kToolMs),
              0);
    const pid_t player = fork();
    if (player == 0) {
        execlp("paplay", "paplay", "-d", PulseDaemon::kSink, tone.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(player, 0);
    // Recording starts once the server has paplay's stream.
    bool playing = false;
    for (int i = 0; i < 500 && !playing; ++i) {
        std::string inputs;
        daemon.Run({"pactl", "list", "short", "sink-inputs"}, &inputs);
        playing = !inputs.empty();
        if (!playing)
            Sleep(20);
    }
    std::vector<char> pcm;
    std::int64_t elapsed = 0;
    if (playing)
        pcm = Record(1, 3, &elapsed);
    kill(player, SIGTERM);
    waitpid(player, nullptr, 0);
    ASSERT_TRUE(playing) << "paplay did not play";
    const auto wav = root.Path() / "system.wav";
    WriteWav(wav, pcm);
    const Tone t = Analyse(daemon, wav);
    EXPECT_NEAR(t.seconds, 3.0, 0.010) << "ffprobe: " << t.probed;
    EXPECT_NEAR(t.hz, 660, 1.0);
}

TEST_F(PulseSoundTest, ASourceTheServerDoesNotHaveDoesNotOpen)
{
    // The second device records a source the server does not have. Until the
    // server's sources were first looked at, it is listed and does not open;
    // after, it is not listed (and the index names no device).
    ASSERT_EQ(Devices::Test::UseMachine(Machine(PulseDaemon::kSine, "no_such_source")), "");
    const WAVEFORMATEX format = Pcm();
    HWAVEIN in = nullptr;
    const MMRESULT r = waveInOpen(&in, 1, &format, 0, 0, CALLBACK_NULL);
    EXPECT_TRUE(r == MMSYSERR_NODRIVER || r == MMSYSERR_BADDEVICEID) << r;
    EXPECT_EQ(in, nullptr);
    // Once looked for, only the microphone is listed, and it records.
    for (int i = 0; i < 500 && waveInGetNumDevs() != 1; ++i)
        Sleep(10);
    EXPECT_EQ(waveInGetNumDevs(), 1u);
    EXPECT_EQ(waveInOpen(&in, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    if (in) {
        EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    }
}

// The first volume pactl prints for a source or sink ("Volume: mono: 32768 /  50% / ...").
long PactlVolume(const PulseDaemon& daemon, const std::string& name, const char* what = "get-source-volume")
{
    std::string text;
    EXPECT_EQ(daemon.Run({"pactl", what, name}, &text), 0);
    const std::size_t colon = text.find(':', text.find("Volume:") + 7);
    return colon == std::string::npos ? -1 : std::atol(text.c_str() + colon + 1);
}

TEST_F(PulseSoundTest, TheMicrophoneLinesVolumeIsItsSourcesVolume)
{
    ASSERT_EQ(Devices::Test::UseMachine(Machine(PulseDaemon::kSine, "@DEFAULT_MONITOR@")), "");
    const auto mixer = reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(0));
    MIXERLINEW line{};
    line.cbStruct = sizeof line;
    line.dwDestination = 0;
    line.dwSource = 0;
    ASSERT_EQ(mixerGetLineInfoW(mixer, &line, MIXER_GETLINEINFOF_SOURCE), MMSYSERR_NOERROR);
    ASSERT_EQ(line.dwComponentType, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);
    MIXERCONTROLW control{};
    MIXERLINECONTROLSW query{};
    query.cbStruct = sizeof query;
    query.dwLineID = line.dwLineID;
    query.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
    query.cControls = 1;
    query.cbmxctrl = sizeof control;
    query.pamxctrl = &control;
    ASSERT_EQ(mixerGetLineControlsW(mixer, &query, MIXER_GETLINECONTROLSF_ONEBYTYPE), MMSYSERR_NOERROR);
    ASSERT_EQ(control.Bounds.dwMaximum, 65535u);
    auto details = [&](MIXERCONTROLDETAILS_UNSIGNED& v) {
        MIXERCONTROLDETAILS d{};
        d.cbStruct = sizeof d;
        d.dwControlID = control.dwControlID;
        d.cChannels = 1;
        d.cbDetails = sizeof v;
        d.paDetails = &v;
        return d;
    };
    // Set through the mixer, read by pactl (65536 is the server's 100%).
    for (const DWORD value : {32768ul, 65535ul, 0ul}) {
        MIXERCONTROLDETAILS_UNSIGNED v{value};
        MIXERCONTROLDETAILS d = details(v);
        ASSERT_EQ(mixerSetControlDetails(mixer, &d, MIXER_SETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR);
        EXPECT_NEAR(PactlVolume(daemon, PulseDaemon::kSine), value * 65536.0 / 65535.0, 1.0) << value;
    }
    // Set by pactl, read through the mixer.
    ASSERT_EQ(daemon.Run({"pactl", "set-source-volume", PulseDaemon::kSine, "25%"}), 0);
    MIXERCONTROLDETAILS_UNSIGNED v{0xDEAD};
    MIXERCONTROLDETAILS d = details(v);
    ASSERT_EQ(mixerGetControlDetailsW(mixer, &d, MIXER_GETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR);
    EXPECT_NEAR(static_cast<double>(v.dwValue), 65535 / 4.0, 1.0);
}

TEST_F(PulseSoundTest, TheSpeakersLinesVolumeIsItsSinksVolume)
{
    ASSERT_EQ(Devices::Test::UseMachine(Machine(PulseDaemon::kSine, "@DEFAULT_MONITOR@", PulseDaemon::kSink, true)), "");
    const auto mixer = reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(0));
    MIXERLINEW line{};
    line.cbStruct = sizeof line;
    line.dwDestination = 1;
    ASSERT_EQ(mixerGetLineInfoW(mixer, &line, MIXER_GETLINEINFOF_DESTINATION), MMSYSERR_NOERROR);
    ASSERT_EQ(line.dwComponentType, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
    MIXERCONTROLW control{};
    MIXERLINECONTROLSW query{};
    query.cbStruct = sizeof query;
    query.dwLineID = line.dwLineID;
    query.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
    query.cControls = 1;
    query.cbmxctrl = sizeof control;
    query.pamxctrl = &control;
    ASSERT_EQ(mixerGetLineControlsW(mixer, &query, MIXER_GETLINECONTROLSF_ONEBYTYPE), MMSYSERR_NOERROR);
    auto details = [&](MIXERCONTROLDETAILS_UNSIGNED& v) {
        MIXERCONTROLDETAILS d{};
        d.cbStruct = sizeof d;
        d.dwControlID = control.dwControlID;
        d.cChannels = 1;
        d.cbDetails = sizeof v;
        d.paDetails = &v;
        return d;
    };
    // The sink starts at the server's 100%, whatever the card's line says.
    ASSERT_EQ(daemon.Run({"pactl", "set-sink-volume", PulseDaemon::kSink, "100%"}), 0);
    // Set through the mixer, read by pactl; the microphone's source keeps its own.
    const long sourceBefore = PactlVolume(daemon, PulseDaemon::kSine);
    for (const DWORD value : {16384ul, 65535ul, 0ul, 49151ul}) {
        MIXERCONTROLDETAILS_UNSIGNED v{value};
        MIXERCONTROLDETAILS d = details(v);
        ASSERT_EQ(mixerSetControlDetails(mixer, &d, MIXER_SETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR);
        EXPECT_NEAR(PactlVolume(daemon, PulseDaemon::kSink, "get-sink-volume"), value * 65536.0 / 65535.0, 1.0)
            << value;
    }
    EXPECT_EQ(PactlVolume(daemon, PulseDaemon::kSine), sourceBefore);
    // Set by pactl, read through the mixer.
    for (const auto& [percent, expected] : {std::pair{"25%", 65535 / 4.0}, std::pair{"80%", 65535 * 0.8}}) {
        ASSERT_EQ(daemon.Run({"pactl", "set-sink-volume", PulseDaemon::kSink, percent}), 0);
        MIXERCONTROLDETAILS_UNSIGNED v{0xDEAD};
        MIXERCONTROLDETAILS d = details(v);
        ASSERT_EQ(mixerGetControlDetailsW(mixer, &d, MIXER_GETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR);
        EXPECT_NEAR(static_cast<double>(v.dwValue), expected, 1.0) << percent;
    }
}

// The index of the daemon's module that has args, else -1.
int ModuleIndex(const PulseDaemon& daemon, const std::string& args)
{
    std::string text;
    EXPECT_EQ(daemon.Run({"pactl", "list", "short", "modules"}, &text), 0);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(args) != std::string::npos)
            return std::atoi(line.c_str());
    return -1;
}

TEST_F(PulseSoundTest, ASourceThatGoesIsAnUnplugAndOneThatComesAgainAPlug)
{
    ASSERT_EQ(Devices::Test::UseMachine(Machine(PulseDaemon::kSine, "@DEFAULT_MONITOR@")), "");
    Devices::Test::NoticeWindow window({});
    // What an unplug and a plug of the device tell.
    ASSERT_EQ(Devices::Unplug("mic"), S_OK);
    const std::vector<std::string> removal = window.Log();
    ASSERT_FALSE(removal.empty());
    window.Clear();
    ASSERT_EQ(Devices::Plug("mic"), S_OK);
    const std::vector<std::string> arrival = window.Log();
    window.Clear();

    const WAVEFORMATEX format = Pcm();
    HWAVEIN in = nullptr;
    ASSERT_EQ(waveInOpen(&in, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    std::vector<char> data(format.nAvgBytesPerSec);
    WAVEHDR header{};
    header.lpData = data.data();
    header.dwBufferLength = static_cast<DWORD>(data.size());
    ASSERT_EQ(waveInPrepareHeader(in, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(in, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);

    const std::string args = std::string("source_name=") + PulseDaemon::kSine;
    const int module = ModuleIndex(daemon, args);
    ASSERT_GE(module, 0);
    ASSERT_EQ(daemon.Run({"pactl", "unload-module", std::to_string(module)}), 0);
    ASSERT_TRUE(window.WaitFor(removal.size(), 10000)) << "no removal notices";
    EXPECT_EQ(window.Log(), removal);
    EXPECT_FALSE(Devices::IsPresent("mic"));
    // The handle is lost: its buffer came back, and it takes no more.
    EXPECT_TRUE(header.dwFlags & WHDR_DONE);
    EXPECT_EQ(waveInAddBuffer(in, &header, sizeof header), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    window.Clear();

    ASSERT_EQ(daemon.Run({"pactl", "load-module", "module-sine-source", args, "rate=48000", "frequency=440"}), 0);
    ASSERT_TRUE(window.WaitFor(arrival.size(), 10000)) << "no arrival notices";
    EXPECT_EQ(window.Log(), arrival);
    EXPECT_TRUE(Devices::IsPresent("mic"));
    in = nullptr;
    EXPECT_EQ(waveInOpen(&in, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    if (in) {
        EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    }
}

// A tone of seconds at hz, 48 kHz stereo 16-bit, at half of full scale.
std::vector<char> TonePcm(double hz, int seconds)
{
    const std::size_t frames = static_cast<std::size_t>(kRate) * seconds;
    std::vector<char> pcm(frames * kChannels * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<std::int16_t>(std::lround(16384 * std::sin(2 * M_PI * hz * double(i) / kRate)));
        for (std::size_t c = 0; c < kChannels; ++c)
            std::memcpy(pcm.data() + (i * kChannels + c) * 2, &v, 2);
    }
    return pcm;
}

DWORD PlayedSamples(HWAVEOUT out)
{
    MMTIME t{};
    t.wType = TIME_SAMPLES;
    EXPECT_EQ(waveOutGetPosition(out, &t, sizeof t), MMSYSERR_NOERROR);
    return t.u.sample;
}

// From a child: holds this whole process (every thread of it, as a loaded
// machine may) for holdMs, afterMs from now. Its pid.
pid_t HoldThisProcess(int afterMs, int holdMs)
{
    const pid_t parent = getpid();
    const pid_t holder = fork();
    if (holder == 0) {
        usleep(static_cast<useconds_t>(afterMs) * 1000);
        kill(parent, SIGSTOP);
        usleep(static_cast<useconds_t>(holdMs) * 1000);
        kill(parent, SIGCONT);
        _exit(0);
    }
    return holder;
}

TEST_F(PulseSoundTest, TheSystemSoundRecordsOurWaveOutPlayingIntoTheNullSink)
{
    ASSERT_EQ(Devices::Test::UseMachine(Machine(PulseDaemon::kSine, std::string(PulseDaemon::kSink) + ".monitor",
                                                PulseDaemon::kSink)),
              "");
    ASSERT_TRUE(daemon.KeepSinkPlaying());
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    // The sound written ahead plays on while the process is held up for longer
    // than the server's target length of it (the recording, read afterwards,
    // waits at the server).
    for (const int holdMs : {0, 600}) {
        SCOPED_TRACE("held up for " + std::to_string(holdMs) + " ms");
        const WAVEFORMATEX format = Pcm();
        HANDLE done = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        HWAVEOUT out = nullptr;
        ASSERT_EQ(waveOutOpen(&out, 0, &format, reinterpret_cast<DWORD_PTR>(done), 0, CALLBACK_EVENT),
                  MMSYSERR_NOERROR);
        std::vector<char> tone = TonePcm(660, 8);
        WAVEHDR header{};
        header.lpData = tone.data();
        header.dwBufferLength = static_cast<DWORD>(tone.size());
        ASSERT_EQ(waveOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(out, &header, sizeof header), MMSYSERR_NOERROR);
        // Recording starts once the sink plays.
        for (int i = 0; i < 500 && PlayedSamples(out) == 0; ++i)
            Sleep(10);
        ASSERT_GT(PlayedSamples(out), 0u) << "the sink does not play";
        // The position is read when the recording starts and when its last buffer
        // came, the moments its media time is taken at: opening and closing the
        // recording take their time too, and more of it on a loaded machine.
        // The holder is forked before the first is read: a fork takes its time
        // as well (far longer under the address sanitizer on a loaded machine),
        // which would count as played but not as recorded.
        std::vector<DWORD> positions;
        std::int64_t elapsed = 0;
        pid_t holder = -1;
        const std::vector<char> pcm = Record(1, 3, &elapsed, [&] {
            if (holdMs && holder < 0)
                holder = HoldThisProcess(500, holdMs);
            positions.push_back(PlayedSamples(out));
        });
        if (holder > 0)
            waitpid(holder, nullptr, 0);
        ASSERT_EQ(positions.size(), 2u);
        // What was played follows the time it took, within the server's buffer.
        const double played = double(positions[1] - positions[0]) / kRate;
        EXPECT_NEAR(played, double(elapsed) / 1e7, 0.25);
        EXPECT_FALSE(header.dwFlags & WHDR_DONE) << "8 s are not played in 3";
        EXPECT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
        EXPECT_TRUE(header.dwFlags & WHDR_DONE);
        EXPECT_EQ(waveOutUnprepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
        CloseHandle(done);
        const auto wav = root.Path() / "ours.wav";
        WriteWav(wav, pcm);
        const Tone t = Analyse(daemon, wav);
        EXPECT_NEAR(t.seconds, 3.0, 0.010) << "ffprobe: " << t.probed;
        EXPECT_NEAR(t.hz, 660, 1.0);
        EXPECT_NEAR(t.db, -6.0, 1.5) << "half of full scale, as played";
        EXPECT_LT(t.silenceMs, 1.0) << "the sink ran dry";
    }
}

TEST_F(PulseSoundTest, ASinkThatGoesUnplugsItsCardsPlaybackAndOneThatComesAgainPlugsIt)
{
    ASSERT_EQ(Devices::Test::UseMachine(Machine(PulseDaemon::kSine, "@DEFAULT_MONITOR@", PulseDaemon::kSink)), "");
    const WAVEFORMATEX format = Pcm();
    HANDLE done = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HWAVEOUT out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, 0, &format, reinterpret_cast<DWORD_PTR>(done), 0, CALLBACK_EVENT), MMSYSERR_NOERROR);
    std::vector<char> tone = TonePcm(440, 10);
    WAVEHDR header{};
    header.lpData = tone.data();
    header.dwBufferLength = static_cast<DWORD>(tone.size());
    ASSERT_EQ(waveOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(out, &header, sizeof header), MMSYSERR_NOERROR);

    const std::string args = std::string("sink_name=") + PulseDaemon::kSink;
    const int module = ModuleIndex(daemon, args);
    ASSERT_GE(module, 0);
    ASSERT_EQ(daemon.Run({"pactl", "unload-module", std::to_string(module)}), 0);
    // The buffer comes back long before its 10 s were played.
    ASSERT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(header.dwFlags & WHDR_DONE);
    EXPECT_EQ(waveOutWrite(out, &header, sizeof header), MMSYSERR_NODRIVER);
    for (int i = 0; i < 500 && waveOutGetNumDevs() != 0; ++i)
        Sleep(10);
    EXPECT_EQ(waveOutGetNumDevs(), 0u) << "the card plays no more";
    EXPECT_TRUE(Devices::IsPresent("c1")) << "its recording lines stand";
    EXPECT_TRUE(Devices::IsPresent("mic"));
    EXPECT_EQ(waveOutUnprepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);

    ASSERT_EQ(daemon.Run({"pactl", "load-module", "module-null-sink", args, "rate=48000"}), 0);
    for (int i = 0; i < 500 && waveOutGetNumDevs() == 0; ++i)
        Sleep(10);
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    out = nullptr;
    EXPECT_EQ(waveOutOpen(&out, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    if (out) {
        EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    }
    CloseHandle(done);
}

TEST_F(PulseSoundTest, ASinkTheServerDoesNotHaveDoesNotOpen)
{
    ASSERT_EQ(Devices::Test::UseMachine(Machine(PulseDaemon::kSine, "@DEFAULT_MONITOR@", "no_such_sink")), "");
    const WAVEFORMATEX format = Pcm();
    HWAVEOUT out = nullptr;
    const MMRESULT r = waveOutOpen(&out, 0, &format, 0, 0, CALLBACK_NULL);
    EXPECT_TRUE(r == MMSYSERR_NODRIVER || r == MMSYSERR_BADDEVICEID) << r;
    EXPECT_EQ(out, nullptr);
    // Once looked for, the card has no playback; its microphone records.
    for (int i = 0; i < 500 && waveOutGetNumDevs() != 0; ++i)
        Sleep(10);
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    HWAVEIN in = nullptr;
    EXPECT_EQ(waveInOpen(&in, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    if (in) {
        EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    }
}

} // namespace
