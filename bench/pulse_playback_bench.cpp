// Playing 48 kHz stereo to a PulseAudio sink through wave-out beside pacat
// playing the same bytes from a file, each in a child process, against a
// private daemon's null sink. Each side plays a short and a long tone; the
// CPU between the two per second (start-up left out on both sides) is
// compared, in alternating rounds, and the medians are printed with the
// ratio pacat's / ours last.

#include "bench/child_cpu.h"
#include "platform/audio/mmsystem.h"
#include "platform/devices/devices.h"
#include "platform/win32/sync.h"
#include "testing/pulse_daemon.h"
#include "testing/scratch_folder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kShortSeconds = 2;
constexpr int kLongSeconds = 12;
constexpr int kRounds = 3;
constexpr DWORD kRate = 48000;

const std::string kMachine = std::string(R"xml(<devices version="1">
  <card id="c1" name="Pulse Audio"><line dst="speakers" type="speakers" name="Speakers" sink=")xml") +
                             Vorlane::Testing::PulseDaemon::kSink + R"xml("/></card>
</devices>)xml";

// seconds of a 440 Hz tone, 16-bit stereo.
std::vector<char> Tone(int seconds)
{
    std::vector<char> pcm(static_cast<std::size_t>(kRate) * 4 * seconds);
    for (std::size_t i = 0; i < pcm.size() / 4; ++i) {
        const auto v = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * M_PI * 440 * double(i) / kRate)));
        std::memcpy(pcm.data() + 4 * i, &v, 2);
        std::memcpy(pcm.data() + 4 * i + 2, &v, 2);
    }
    return pcm;
}

// Plays seconds of the tone in 100 ms buffers, each written again with the next part once done; 0 when all played.
int PlayThroughWaveOut(int seconds)
{
    const Vorlane::Testing::ScratchFolder root("vorlane-bench");
    if (root.Path().empty() || setenv("VORLANE_ROOT", root.Path().c_str(), 1) != 0 ||
        !Devices::Detail::UseMachine(kMachine).empty())
        return 2;
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = kRate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = kRate * 4;
    HANDLE done = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HWAVEOUT out = nullptr;
    if (waveOutOpen(&out, 0, &f, reinterpret_cast<DWORD_PTR>(done), 0, CALLBACK_EVENT) != MMSYSERR_NOERROR)
        return 3;
    std::vector<char> tone = Tone(seconds);
    const std::size_t chunk = f.nAvgBytesPerSec / 10;
    std::vector<WAVEHDR> headers(4);
    std::size_t next = 0;
    for (WAVEHDR& h : headers) {
        h = WAVEHDR{};
        h.lpData = tone.data() + next;
        h.dwBufferLength = static_cast<DWORD>(chunk);
        next += chunk;
        waveOutPrepareHeader(out, &h, sizeof(WAVEHDR));
        waveOutWrite(out, &h, sizeof(WAVEHDR));
    }
    std::size_t returned = 0;
    int result = 0;
    while (returned < tone.size() / chunk && !result) {
        if (WaitForSingleObject(done, 5000) != WAIT_OBJECT_0)
            result = 4;
        for (WAVEHDR& h : headers)
            if ((h.dwFlags & WHDR_DONE) && h.dwUser == 0) {
                ++returned;
                if (next + chunk <= tone.size()) {
                    h.lpData = tone.data() + next;
                    next += chunk;
                    waveOutWrite(out, &h, sizeof(WAVEHDR));
                } else {
                    h.dwUser = 1;   // played its last
                }
            }
    }
    if (result)
        waveOutReset(out);
    for (WAVEHDR& h : headers)
        waveOutUnprepareHeader(out, &h, sizeof(WAVEHDR));
    waveOutClose(out);
    CloseHandle(done);
    return result;
}

} // namespace

int main()
{
    Vorlane::Testing::PulseDaemon daemon;
    if (!daemon.Running() || !daemon.KeepSinkPlaying()) {
        std::fprintf(stderr, "pulse_playback_bench: %s\n", daemon.Error().c_str());
        return 1;
    }
    const Vorlane::Testing::ScratchFolder files("vorlane-bench");
    if (files.Path().empty())
        return 1;
    const auto rawOf = [&](int seconds) {
        const std::string raw = files.Path().string() + "/tone-" + std::to_string(seconds) + ".raw";
        const std::vector<char> tone = Tone(seconds);
        std::ofstream(raw, std::ios::binary).write(tone.data(), static_cast<std::streamsize>(tone.size()));
        return raw;
    };
    const std::string shortRaw = rawOf(kShortSeconds), longRaw = rawOf(kLongSeconds);
    const auto pacat = [](const std::string& raw) {
        return BenchChild::RunProgram({"/usr/bin/pacat", "--raw", "--latency-msec=200", "--rate=48000", "--channels=2",
                                       "--format=s16le", "-d", Vorlane::Testing::PulseDaemon::kSink, raw});
    };
    BenchChild::MarginalCpu m;
    m.bench = "pulse_playback_bench";
    m.anchor = "pacat";
    m.per = "played second";
    m.shortSeconds = kShortSeconds;
    m.longSeconds = kLongSeconds;
    m.rounds = kRounds;
    m.ours = [](int seconds) {
        return BenchChild::RunChild("pulse_playback_bench", [seconds] { return PlayThroughWaveOut(seconds); });
    };
    m.theirs = [&](int seconds) { return pacat(seconds == kShortSeconds ? shortRaw : longRaw); };
    return BenchChild::RunMarginalCpu(m, "pacat CPU / our CPU per second of 48 kHz stereo played (aim 0.8)");
}
