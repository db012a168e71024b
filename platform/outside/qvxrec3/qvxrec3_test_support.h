#pragma once
// A small machine (a 320x240 monitor, a microphone playing a tone, system
// sound playing another), the manual media clock (or the real one) and the
// screen codec, for the engine's tests.
#include "platform/outside/qvxrec3/qvxrec3.h"
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Qvxrec3Testing {

inline constexpr double kMicHz = 1000, kMicDb = -6, kSystemHz = 500, kSystemDb = -12;

// devices.xml of the tests' machine; loopback false leaves system sound out.
std::string MachineXml(bool loopback = true, const std::string& systemSignal = "tone 500 -12");

// What one capture's callbacks saw.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<DWORD> states;
    std::vector<std::thread::id> stateThreads;
    std::vector<DWORD> errors;
    std::vector<BRSO_COMPRESSED_FRAME> frames;
    std::atomic<int> audioCalls{0};
    std::atomic<int> videoCalls{0};
    HBRSOCAPTURE handle = nullptr;
    bool stopOnError = false;

    void Register(HBRSOCAPTURE h);
    // Waits (real time) until the state was reported; false after timeoutMs.
    bool WaitFor(DWORD state, int timeoutMs = 20000);
    // Waits until count states were reported, the last of them state.
    bool WaitForNth(std::size_t count, DWORD state, int timeoutMs = 20000);
    bool WaitForError(int timeoutMs = 20000);
    // Waits (real time, woken by the audio callback) until the capture's
    // media length reached ms.
    bool WaitForMediaLength(DWORD ms, int timeoutMs = 20000);
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A machine other than the default; call before Configure.
    virtual std::string Machine() const { return MachineXml(); }
    // false: the media clock runs in real time.
    virtual bool ManualClock() const { return true; }
    // A capture of the whole monitor at 15 fps, IMA ADPCM microphone, system
    // sound into "<out>/rec_sysaudio.wav", output "<out>/rec.avi".
    HBRSOCAPTURE Configure(bool systemAudio = true);
    void Advance(int ms);
    std::filesystem::path TempFile(const char* suffix) const { return temp / (std::string("Ovanta_") + suffix); }

    std::filesystem::path temp, out;
    std::filesystem::path output, systemOutput;
    Recorder recorder;
    std::vector<HBRSOCAPTURE> handles;
};

WAVEFORMATEX* ImaFormat();   // IMA ADPCM 22050 Hz mono, 512-byte blocks
std::wstring Wide(const std::filesystem::path& path);
// Decoded 16-bit mono samples of a file's first sound stream at its rate.
std::vector<std::int16_t> DecodeSound(const std::filesystem::path& file, int rate, bool& ok);
// The tone's frequency (zero crossings) and level in dB of full scale (RMS x sqrt 2).
void Measure(const std::vector<std::int16_t>& samples, int rate, double& hz, double& db);
std::map<std::string, std::string> ProbeFile(const std::filesystem::path& file);
// Sets the first card's speakers volume (0..1) through the mixer.
void SetSpeakerVolume(double fraction);
// A compressed-video callback that writes each frame's number to the pipe
// whose descriptor is the context.
int OnFrameToPipe(const BRSO_COMPRESSED_FRAME* frame, void* context);

} // namespace Qvxrec3Testing
