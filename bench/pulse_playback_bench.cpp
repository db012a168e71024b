// Playing 48 kHz stereo to a PulseAudio sink through wave-out beside pacat
// playing the same bytes from a file, each in a child process, against a
// private daemon's null sink. Prints the CPU per played second of each and
// the ratio pacat's / ours.

#include "bench/child_cpu.h"
#include "platform/audio/mmsystem.h"
#include "platform/devices/devices.h"
#include "platform/win32/sync.h"
#include "testing/pulse_daemon.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kSeconds = 10;
constexpr DWORD kRate = 48000;

const std::string kMachine = std::string(R"xml(<devices version="1">
  <card id="c1" name="Pulse Audio"><line dst="speakers" type="speakers" name="Speakers" sink=")xml") +
                             Vorlane::Testing::PulseDaemon::kSink + R"xml("/></card>
</devices>)xml";

// kSeconds of a 440 Hz tone, 16-bit stereo.
std::vector<char> Tone()
{
    std::vector<char> pcm(static_cast<std::size_t>(kRate) * 4 * kSeconds);
    for (std::size_t i = 0; i < pcm.size() / 4; ++i) {
        const auto v = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * M_PI * 440 * double(i) / kRate)));
        std::memcpy(pcm.data() + 4 * i, &v, 2);
        std::memcpy(pcm.data() + 4 * i + 2, &v, 2);
    }
    return pcm;
}

// Plays the tone in 100 ms buffers, each written again with the next part once done; 0 when all played.
int PlayThroughWaveOut()
{
    char root[] = "/tmp/vorlane-bench.XXXXXX";
    if (!mkdtemp(root) || setenv("VORLANE_ROOT", root, 1) != 0 || !Devices::Detail::UseMachine(kMachine).empty())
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
    std::vector<char> tone = Tone();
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
    while (returned < tone.size() / chunk) {
        if (WaitForSingleObject(done, 5000) != WAIT_OBJECT_0)
            return 4;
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
    for (WAVEHDR& h : headers)
        waveOutUnprepareHeader(out, &h, sizeof(WAVEHDR));
    waveOutClose(out);
    return 0;
}

} // namespace

int main()
{
    Vorlane::Testing::PulseDaemon daemon;
    if (!daemon.Running() || !daemon.KeepSinkPlaying()) {
        std::fprintf(stderr, "pulse_playback_bench: %s\n", daemon.Error().c_str());
        return 1;
    }
    const std::string raw = "/tmp/vorlane-bench-tone-" + std::to_string(::getpid()) + ".raw";
    {
        const std::vector<char> tone = Tone();
        std::ofstream(raw, std::ios::binary).write(tone.data(), static_cast<std::streamsize>(tone.size()));
    }
    const BenchChild::Outcome ours = BenchChild::RunChild("pulse_playback_bench", PlayThroughWaveOut);
    const BenchChild::Outcome pacat = BenchChild::RunProgram(
        {"/usr/bin/pacat", "--raw", "--latency-msec=200", "--rate=48000", "--channels=2", "--format=s16le", "-d",
         Vorlane::Testing::PulseDaemon::kSink, raw});
    std::remove(raw.c_str());
    if (!ours.ok) {
        std::fprintf(stderr, "pulse_playback_bench: our playback failed\n");
        return 1;
    }
    double load[3] = {};
    getloadavg(load, 3);
    const double oursPerSecond = ours.cpu / kSeconds, pacatPerSecond = pacat.cpu / kSeconds;
    std::printf("ours  %.2f ms CPU per played second (%d threads at most)\n", oursPerSecond * 1000, ours.peakThreads);
    std::printf("pacat %.2f ms CPU per played second\n", pacatPerSecond * 1000);
    std::printf("ratio %.2f pacat CPU / our CPU per second of 48 kHz stereo played; load %.2f %.2f %.2f\n",
                pacatPerSecond / oursPerSecond, load[0], load[1], load[2]);
    return 0;
}
