/*
 * Supplies the simulated machine, a fully configured capture and a log of its callbacks to the
 * engine's tests, along with helpers that measure the files a recording leaves. SetUp must install
 * the machine before Configure creates a capture, and Configure hooks up the Recorder before it
 * sets the options. The callbacks append to the Recorder under its mutex and mostly notify its
 * condition variable, and the waiting methods sleep on that same pair. Sound goes from DecodeSound
 * to Measure, whose frequency and level can be compared with the tone the machine played.
 */
#include "platform/outside/qvxrec3/qvxrec3_test_support.h"
#include "platform/audio/mmsystem.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/vfw/vfw_test_media.h"
#include "platform/win32/text.h"

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

namespace Qvxrec3Testing {
namespace {

int OnState(DWORD state, void* context)
{
    auto* r = static_cast<Recorder*>(context);
    {
        std::lock_guard<std::mutex> lock(r->mutex);
        // State and thread id are added under one lock, so equal indexes in the two lists belong
        // to the same report.
        r->states.push_back(state);
        r->stateThreads.push_back(std::this_thread::get_id());
    }
    r->changed.notify_all();
    return 1;
}

int OnError(DWORD code, void* context)
{
    auto* r = static_cast<Recorder*>(context);
    // The stop comes before the lock because the mutex is not recursive: if stopping reported a
    // state from within the call, OnState would wait for this thread forever.
    if (r->stopOnError)
        BrsoStopCapture(r->handle);
    {
        std::lock_guard<std::mutex> lock(r->mutex);
        r->errors.push_back(code);
    }
    r->changed.notify_all();
    return 1;
}

int OnCompressed(const BRSO_COMPRESSED_FRAME* frame, void* context)
{
    auto* r = static_cast<Recorder*>(context);
    std::lock_guard<std::mutex> lock(r->mutex);
    // The structure is copied, but data behind a pointer in it would not be. Nobody is notified
    // here, as no waiting method looks at frames.
    r->frames.push_back(*frame);
    return 0;
}

int OnVideo(const BRSO_VIDEO_FRAME* frame, void* context)
{
    if (frame->hBitmap && !frame->hPalette)
        ++static_cast<Recorder*>(context)->videoCalls;
    return 1;
}

int OnAudio(DWORD, void* context)
{
    auto* r = static_cast<Recorder*>(context);
    ++r->audioCalls;
    {
        // The empty locked section is needed. WaitForMediaLength checks a value the mutex does not
        // guard, so without it the notification could fall between that check and the sleep and be
        // lost.
        std::lock_guard<std::mutex> lock(r->mutex);
    }
    r->changed.notify_all();
    return 1;
}

} // namespace

std::string MachineXml(bool loopback, const std::string& systemSignal)
{
    std::string xml = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<devices version="1">
  <usb id="mic" vid="f0f0" pid="0002" serial="7c2d">
    <audio mi="00" name="Microphone (Test Audio)" card="c1" formats="22050/1/16 44100/2/16" signal="tone 1000 -6"/>
  </usb>
  <card id="c1" name="Test Audio" product="Microphone (Test Audio)">
    <line dst="wavein" type="microphone" name="Microphone" device="mic:00" selected="1"/>
    <line dst="speakers" type="speakers" name="Speakers" volume="0 65535 1 65535"/>
  </card>
)xml";
    // The signal text goes into the attribute unescaped, so it must not contain quotes or markup.
    // The card named here is the one declared above.
    if (loopback)
        xml += "  <loopback id=\"sys\" card=\"c1\" signal=\"" + systemSignal + "\"/>\n";
    xml += R"xml(  <monitor id="m1" rect="0 0 320 240" primary="1" dpi="96" adapter="0" picture="grid"/>
</devices>
)xml";
    return xml;
}

void Recorder::Register(HBRSOCAPTURE h)
{
    // The handle is stored first because OnError and WaitForMediaLength use it. The callbacks get
    // this object's address, so the Recorder must outlive the capture.
    handle = h;
    ASSERT_TRUE(BrsoSetStateChangeCallback(h, OnState, this));
    ASSERT_TRUE(BrsoSetErrorCallback(h, OnError, this));
    ASSERT_TRUE(BrsoSetCompressedVideoCallback(h, OnCompressed, this));
    ASSERT_TRUE(BrsoSetVideoCallback(h, OnVideo, 1, this));
    ASSERT_TRUE(BrsoSetAudioCallback(h, OnAudio, this));
}

bool Recorder::WaitFor(DWORD state, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The whole history is searched, so a state reported before the call counts too. Use
    // WaitForNth to await a repeated state.
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return std::find(states.begin(), states.end(), state) != states.end(); });
}

bool Recorder::WaitForNth(std::size_t count, DWORD state, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The count starts at one: 3 looks at states[2], and 0 is not allowed. As the list only grows,
    // a different state in that place means waiting until the timeout.
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return states.size() >= count && states[count - 1] == state; });
}

bool Recorder::WaitForError(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !errors.empty(); });
}

bool Recorder::WaitForMediaLength(DWORD ms, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return BrsoGetMediaLength(handle) >= ms; });
}

void EngineTest::SetUp()
{
    // UseMachine returns an error text, so an empty string means the description was accepted.
    ASSERT_EQ(Devices::Test::UseMachine(Machine()), "");
    if (ManualClock())
        Devices::Test::UseManualClock();
    ASSERT_TRUE(VfwTesting::InstallQvx2());
    // VORLANE_ROOT must be set, since a path cannot be built from a null pointer.
    const std::filesystem::path root = std::getenv("VORLANE_ROOT");
    temp = root / "tmp" / "Ovanta_1";
    out = root / "Recordings";
    std::filesystem::create_directories(temp);
    std::filesystem::create_directories(out);
    ::chmod(temp.c_str(), 0700);
    output = out / "rec.avi";
    systemOutput = out / "rec_sysaudio.wav";
}

void EngineTest::TearDown()
{
    // The captures go while the recorder, a member of the fixture, still exists to receive late
    // callbacks.
    for (HBRSOCAPTURE h : handles)
        BrsoDestroyCapture(h);
}

HBRSOCAPTURE EngineTest::Configure(bool systemAudio)
{
    HBRSOCAPTURE h = BrsoCreateCaptureW();
    // The checks here are EXPECT because ASSERT needs a function that returns void, so a failed
    // option does not stop the later ones.
    EXPECT_NE(h, nullptr);
    handles.push_back(h);
    recorder.Register(h);
    const RECT rect{0, 0, 320, 240};
    EXPECT_TRUE(BrsoSetInput(h, 2, 0, &rect));
    EXPECT_TRUE(BrsoSetCaptureFrameRate(h, 15, 1, 1));
    EXPECT_TRUE(BrsoSetAviKeyframeRate(h, 100));
    EXPECT_TRUE(BrsoSetAviVideoCodec(h, 0x32787671));
    EXPECT_TRUE(BrsoSetCapture32BitAs24Bit(h, 1));
    EXPECT_TRUE(BrsoSetAudioBufferSize(h, 100));
    EXPECT_TRUE(BrsoSetOutput(h, 1));
    EXPECT_TRUE(BrsoSetAviAudioFormat(h, ImaFormat()));
    EXPECT_TRUE(BrsoSetSystemAudioFormat(h, nullptr));
    EXPECT_TRUE(BrsoSetAudioSource(h, 1));
    EXPECT_TRUE(BrsoSetAudioCaptureDevice(h, 0));
    // The temporary wide string lives until the end of the whole statement, so its pointer stays
    // valid during the call.
    EXPECT_TRUE(BrsoSetSystemAudioFileNameW(h, systemAudio ? Wide(systemOutput).c_str() : L""));
    EXPECT_TRUE(BrsoSetSystemAudio(h, systemAudio));
    // The prefix must match the one in TempFile, where "_screen.avi" gives "Ovanta__screen.avi".
    EXPECT_TRUE(BrsoSetTempFolderW(h, (Wide(temp) + L"\\").c_str(), L"Ovanta_"));
    EXPECT_TRUE(BrsoSetFileNameW(h, Wide(output).c_str()));
    return h;
}

void EngineTest::Advance(int ms) { Devices::Test::Advance(std::chrono::milliseconds(ms)); }

WAVEFORMATEX* ImaFormat()
{
    // A mono block has a 4-byte header that holds one sample, then 508 bytes of two samples each:
    // 1 + 1016 = 1017. The byte rate is 22050 * 512 / 1017, cut to 11100. The record is static, so
    // callers share it and must not free it.
    static IMAADPCMWAVEFORMAT f = [] {
        IMAADPCMWAVEFORMAT w{};
        w.wfx.wFormatTag = WAVE_FORMAT_IMA_ADPCM;
        w.wfx.nChannels = 1;
        w.wfx.nSamplesPerSec = 22050;
        w.wfx.nAvgBytesPerSec = 11100;
        w.wfx.nBlockAlign = 512;
        w.wfx.wBitsPerSample = 4;
        w.wfx.cbSize = 2;
        w.wSamplesPerBlock = 1017;
        return w;
    }();
    return &f.wfx;
}

std::wstring Wide(const std::filesystem::path& path) { return Win32::WideFromUtf8(path.string()); }

std::vector<std::int16_t> DecodeSound(const std::filesystem::path& file, int rate, bool& ok)
{
    const auto bytes = VfwTesting::FfmpegOutput(file, "-map 0:a:0 -ac 1 -ar " + std::to_string(rate) + " -f s16le", ok);
    // An odd last byte is dropped. The copy expects a little-endian host, as the samples were
    // asked for in s16le.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

void Measure(const std::vector<std::int16_t>& samples, int rate, double& hz, double& db)
{
    // Skip the first and last 0.2 s (start-up and padding).
    const std::size_t skip = static_cast<std::size_t>(rate / 5);
    hz = db = 0;
    // Leaves both results at 0 unless there is more than 0.6 s, 13230 samples at 22050 Hz. This
    // also keeps the unsigned subtractions below from wrapping.
    if (samples.size() <= 3 * skip)
        return;
    std::size_t first = 0, last = 0, crossings = 0;
    double sum = 0;
    for (std::size_t i = skip + 1; i < samples.size() - skip; ++i) {
        sum += double(samples[i]) * samples[i];
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    // Only rising crossings count, one per period, so n of them span n - 1 periods: 101 crossings
    // over 2205 samples at 22050 Hz give 100 * 22050 / 2205 = 1000 Hz.
    if (crossings > 1)
        hz = double(crossings - 1) * rate / double(last - first);
    // The divisor is the number of samples the loop visited. The root of 2 turns a sine's RMS back
    // into its peak, so a full-scale tone gives 0 dB, half of it about -6, and pure silence minus
    // infinity.
    const double rms = std::sqrt(sum / double(samples.size() - 2 * skip - 1));
    db = 20 * std::log10(rms * std::sqrt(2.0) / 32767.0);
}

std::map<std::string, std::string> ProbeFile(const std::filesystem::path& file) { return VfwTesting::Probe(file); }

void SetSpeakerVolume(double fraction)
{
    HMIXER mixer = nullptr;
    ASSERT_EQ(mixerOpen(&mixer, 0, 0, 0, MIXER_OBJECTF_MIXER), MMSYSERR_NOERROR);
    auto* object = reinterpret_cast<HMIXEROBJ>(mixer);
    MIXERLINEW line{};
    line.cbStruct = sizeof line;
    line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    ASSERT_EQ(mixerGetLineInfoW(object, &line, MIXER_GETLINEINFOF_COMPONENTTYPE | MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
    MIXERCONTROLW control{};
    control.cbStruct = sizeof control;
    MIXERLINECONTROLSW controls{};
    controls.cbStruct = sizeof controls;
    controls.dwLineID = line.dwLineID;
    controls.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
    controls.cControls = 1;
    controls.cbmxctrl = sizeof control;
    controls.pamxctrl = &control;
    ASSERT_EQ(mixerGetLineControlsW(object, &controls, MIXER_GETLINECONTROLSF_ONEBYTYPE | MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
    MIXERCONTROLDETAILS_UNSIGNED value{};
    // The fraction is scaled to the control's own bounds and cut to a whole number: 0.5 between 0
    // and 65535 gives 32767.
    value.dwValue = static_cast<DWORD>(control.Bounds.dwMinimum +
                                       fraction * (control.Bounds.dwMaximum - control.Bounds.dwMinimum));
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof details;
    details.dwControlID = control.dwControlID;
    // One channel with one value sets all channels of the line alike.
    details.cChannels = 1;
    details.cbDetails = sizeof value;
    details.paDetails = &value;
    ASSERT_EQ(mixerSetControlDetails(object, &details, MIXER_SETCONTROLDETAILSF_VALUE | MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
    mixerClose(mixer);
}

int OnFrameToPipe(const BRSO_COMPRESSED_FRAME* frame, void* context)
{
    // The descriptor is the pointer's value itself, not something it points to.
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(context));
    // A write this small enters a pipe whole, so the reader never sees half a number, and what was
    // written stays readable after the writer is killed.
    const DWORD number = frame->dwFrame;
    (void)!::write(fd, &number, sizeof number);
    return 0;
}

} // namespace Qvxrec3Testing
