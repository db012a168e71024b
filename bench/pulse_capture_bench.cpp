// Recording 48 kHz stereo from a PulseAudio source through wave-in beside
// parec writing the same to /dev/null, each in a child process for the same
// seconds against a private daemon. Prints the CPU per captured second of
// each and the ratio parec's / ours.

#include "bench/child_cpu.h"
#include "platform/audio/mmsystem.h"
#include "platform/devices/devices.h"
#include "platform/win32/sync.h"
#include "testing/pulse_daemon.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kSeconds = 10;
constexpr DWORD kRate = 48000;

const std::string kMachine = std::string(R"xml(<devices version="1">
  <usb id="mic" vid="f0f0" pid="0101">
    <audio mi="00" name="Pulse Monitor" card="c1" formats="48000/2/16"><signal type="pulse" source=")xml") +
                             Vorlane::Testing::PulseDaemon::kSink + R"xml(.monitor"/></audio>
  </usb>
  <card id="c1" name="Pulse Audio"><line dst="wavein" type="microphone" name="Microphone" device="mic:00"/></card>
</devices>)xml";

// Records kSeconds in 100 ms buffers, each queued again once done; 0 when all came.
int RecordThroughWaveIn()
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
    HWAVEIN in = nullptr;
    if (waveInOpen(&in, 0, &f, reinterpret_cast<DWORD_PTR>(done), 0, CALLBACK_EVENT) != MMSYSERR_NOERROR)
        return 3;
    std::vector<std::vector<char>> data(8, std::vector<char>(f.nAvgBytesPerSec / 10));
    std::vector<WAVEHDR> headers(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        headers[i] = WAVEHDR{};
        headers[i].lpData = data[i].data();
        headers[i].dwBufferLength = static_cast<DWORD>(data[i].size());
        waveInPrepareHeader(in, &headers[i], sizeof(WAVEHDR));
        waveInAddBuffer(in, &headers[i], sizeof(WAVEHDR));
    }
    waveInStart(in);
    std::size_t bytes = 0;
    const std::size_t want = static_cast<std::size_t>(f.nAvgBytesPerSec) * kSeconds;
    while (bytes < want) {
        if (WaitForSingleObject(done, 5000) != WAIT_OBJECT_0)
            return 4;
        for (WAVEHDR& h : headers)
            if ((h.dwFlags & WHDR_DONE) && bytes < want) {
                bytes += h.dwBytesRecorded;
                waveInAddBuffer(in, &h, sizeof(WAVEHDR));
            }
    }
    waveInReset(in);
    for (WAVEHDR& h : headers)
        waveInUnprepareHeader(in, &h, sizeof(WAVEHDR));
    waveInClose(in);
    return 0;
}

} // namespace

int main()
{
    Vorlane::Testing::PulseDaemon daemon;
    if (!daemon.Running()) {
        std::fprintf(stderr, "pulse_capture_bench: %s\n", daemon.Error().c_str());
        return 1;
    }
    const BenchChild::Outcome ours = BenchChild::RunChild("pulse_capture_bench", RecordThroughWaveIn);
    // parec runs until timeout ends it (exit 124); its CPU is counted in timeout's.
    const BenchChild::Outcome parec = BenchChild::RunProgram(
        {"/usr/bin/timeout", std::to_string(kSeconds), "/usr/bin/parec", "--raw", "--latency-msec=10", "--rate=48000",
         "--channels=2", "--format=s16le", "-d", std::string(Vorlane::Testing::PulseDaemon::kSink) + ".monitor",
         "/dev/null"});
    if (!ours.ok) {
        std::fprintf(stderr, "pulse_capture_bench: our recording failed\n");
        return 1;
    }
    double load[3] = {};
    getloadavg(load, 3);
    const double oursPerSecond = ours.cpu / kSeconds, parecPerSecond = parec.cpu / kSeconds;
    std::printf("ours  %.2f ms CPU per captured second (%d threads at most)\n", oursPerSecond * 1000, ours.peakThreads);
    std::printf("parec %.2f ms CPU per captured second\n", parecPerSecond * 1000);
    std::printf("ratio %.2f parec CPU / our CPU per second of 48 kHz stereo captured (aim 0.67); load %.2f %.2f %.2f\n",
                parecPerSecond / oursPerSecond, load[0], load[1], load[2]);
    return 0;
}
