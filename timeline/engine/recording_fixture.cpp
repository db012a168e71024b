/*
 * Makes a recording for the engine tests: a screen AVI taken by the capture library on a simulated
 * machine, an optional camera file, and the production text that describes them. Each screen frame
 * is one solid colour that encodes its number, so a decoded picture can be traced back to its
 * frame. The recording loop moves time itself, through the manual clock. MakeRecording sets the
 * paths first, since the later steps write to them. WriteTestAvi is a shorter way to a screen AVI,
 * without the capture library. The recording and writing functions return a message, and an empty
 * one means success.
 */
#include "timeline/engine/recording_fixture.h"

#include "foundation/presentation/presentation.h"
#include "foundation/presentation/production_xml.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/gdi/gdi.h"
#include "platform/mmtypes/mf_guids.h"
#include "platform/mmtypes/wave_format.h"
#include "platform/outside/qvxrec3/qvxrec3.h"
#include "platform/outside/scrivan/scrivan.h"
#include "platform/outside/scrivan/scrivan_test_support.h"
#include "platform/ui/ui.h"
#include "platform/vfw/avi_writer.h"
#include "platform/vfw/codec_manager.h"
#include "platform/wmf/wmv_test_support.h"
#include "platform/win32/module.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "testing/temp_root.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>
#include <sys/stat.h>

namespace EngineTesting {
namespace {

namespace fs = std::filesystem;

// The capture engine's entry points, from QVXRec3.so in the program folder.
struct CaptureCalls {
#define VORLANE_CAPTURE_CALL(name) decltype(&::name) name = nullptr;
// One list drives both the members and their lookup, so a call added here is declared and loaded
// together. The names must match the exported ones letter for letter.
#define VORLANE_CAPTURE_CALLS(X)                                                                                        \
    X(BrsoCreateCaptureW) X(BrsoDestroyCapture) X(BrsoSetStateChangeCallback) X(BrsoSetInput)                          \
    X(BrsoSetCaptureFrameRate) X(BrsoSetAviKeyframeRate) X(BrsoSetAviVideoCodec) X(BrsoSetCapture32BitAs24Bit)         \
    X(BrsoSetAudioBufferSize) X(BrsoSetOutput) X(BrsoSetAviAudioFormat) X(BrsoSetSystemAudioFormat)                    \
    X(BrsoSetAudioSource) X(BrsoSetAudioCaptureDevice) X(BrsoSetSystemAudioFileNameW) X(BrsoSetSystemAudio)            \
    X(BrsoSetTempFolderW) X(BrsoSetFileNameW) X(BrsoStartCapture) X(BrsoStopCapture)
    VORLANE_CAPTURE_CALLS(VORLANE_CAPTURE_CALL)
#undef VORLANE_CAPTURE_CALL

    bool Load()
    {
        HMODULE module = Win32::LoadProgramFolderLibrary(L"QVXRec3.dll");
        if (!module)
            return false;
        bool all = true;
// Goes on past a name that is not found, so the result covers the whole list; the members may be
// used only after Load has returned true.
#define VORLANE_CAPTURE_LOAD(name)                                                                                      \
    name = reinterpret_cast<decltype(&::name)>(GetProcAddress(module, #name));                                          \
    all = all && name != nullptr;
        VORLANE_CAPTURE_CALLS(VORLANE_CAPTURE_LOAD)
#undef VORLANE_CAPTURE_LOAD
        return all;
    }
};

// Collects the capture's state changes for the thread that waits on them. Both sides take the
// mutex, as the callback may come on another thread.
struct States {
    std::mutex mutex;
    std::condition_variable changed;
    // States are added and never removed, so WaitFor also finds one that was reported before the
    // wait began.
    std::vector<DWORD> seen;

    static int OnState(DWORD state, void* context)
    {
        auto* self = static_cast<States*>(context);
        {
            std::lock_guard lock(self->mutex);
            self->seen.push_back(state);
        }
        self->changed.notify_all();
        return 1;
    }
    bool WaitFor(DWORD state)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(120), [&] {
            return std::find(seen.begin(), seen.end(), state) != seen.end();
        });
    }
};

WAVEFORMATEX* ImaFormat()
{
    // Static, because the caller gets a pointer into it. A mono block of 512 bytes has a 4-byte
    // header with the first sample and two samples in each other byte: 508 x 2 + 1 = 1017. The
    // byte rate is 22050 x 512 / 1017, cut to 11100, and cbSize counts the two bytes of
    // wSamplesPerBlock.
    static IMAADPCMWAVEFORMAT format = [] {
        IMAADPCMWAVEFORMAT f{};
        f.wfx.wFormatTag = WAVE_FORMAT_IMA_ADPCM;
        f.wfx.nChannels = 1;
        f.wfx.nSamplesPerSec = 22050;
        f.wfx.nAvgBytesPerSec = 11100;
        f.wfx.nBlockAlign = 512;
        f.wfx.wBitsPerSample = 4;
        f.wfx.cbSize = 2;
        f.wSamplesPerBlock = 1017;
        return f;
    }();
    return &format.wfx;
}

// The microphone, the speakers and the loopback are tied together by card c1, and the monitor gets
// exactly the size to be recorded. Option texts go into the attributes as they stand, so they must
// not contain quotes or markup. The speakers get a sink only if one is given.
std::string MachineXml(const RecordingOptions& options)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<devices version=\"1\">\n"
           "  <usb id=\"mic\" vid=\"f0f0\" pid=\"0002\" serial=\"7c2d\">\n"
           "    <audio mi=\"00\" name=\"Microphone (Test Audio)\" card=\"c1\" formats=\"22050/1/16 44100/2/16 48000/2/16\" "
           "signal=\"" + options.microphone + "\"/>\n"
           "  </usb>\n"
           "  <card id=\"c1\" name=\"Test Audio\" product=\"Microphone (Test Audio)\">\n"
           "    <line dst=\"wavein\" type=\"microphone\" name=\"Microphone\" device=\"mic:00\" selected=\"1\"/>\n"
           "    <line dst=\"speakers\" type=\"speakers\" name=\"Speakers\" volume=\"0 65535 1 65535\"" +
           (options.speakersSink.empty() ? std::string() : " sink=\"" + options.speakersSink + "\"") + "/>\n"
           "  </card>\n"
           "  <loopback id=\"sys\" card=\"c1\" signal=\"" + options.systemSound + "\"/>\n"
           "  <monitor id=\"m1\" rect=\"0 0 " + std::to_string(options.width) + " " + std::to_string(options.height) +
           "\" primary=\"1\" dpi=\"96\" adapter=\"0\" picture=\"solid #000000\"/>\n"
           "</devices>\n";
}

// A top-level window over the whole monitor, painted one frame at a time.
class FrameWindow {
public:
    FrameWindow(int width, int height) : m_width(width), m_height(height)
    {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &DefWindowProcW;
        wc.lpszClassName = L"EngineTestFrames";
        RegisterClassExW(&wc);
        m_window = CreateWindowExW(0, L"EngineTestFrames", L"", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr,
                                   nullptr, nullptr, nullptr);
    }
    ~FrameWindow()
    {
        if (m_window)
            DestroyWindow(m_window);
    }
    bool Valid() const { return m_window != nullptr; }
    // Must run on the thread that made the window, because the message loop reads only that
    // thread's queue.
    void Paint(int frame)
    {
        BYTE rgb[3];
        ScreenFrameRgb(frame, rgb);
        HDC dc = GetDC(m_window);
        HBRUSH brush = CreateSolidBrush(RGB(rgb[0], rgb[1], rgb[2]));
        const RECT all{0, 0, m_width, m_height};
        FillRect(dc, &all, brush);
        DeleteObject(brush);
        ReleaseDC(m_window, dc);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }

private:
    int m_width, m_height;
    HWND m_window = nullptr;
};

// Sets up the machine and the clock, configures the capture and then alternates between painting a
// frame and moving the clock on. Once the capture exists, failures are noted rather than returned,
// so that control still reaches BrsoDestroyCapture.
std::string RecordScreen(const RecordingOptions& options, const Recording& recording)
{
    CaptureCalls calls;
    if (!calls.Load())
        return "QVXRec3 is not in the program folder";
    RecordingOptions machine = options;
    if (options.microphoneOnsetMs >= 0) {
        // Scripts run on the media clock, which stands still until the recording starts.
        Devices::Test::UseManualClock();
        // The script gives the value 0 from time 0 and 16000 from the onset, in milliseconds.
        // MediaClockNow counts 100 ns units, hence the division: a clock at 5000000 with an onset
        // of 2000 gives 500 + 2000 = 2500.
        const fs::path script = recording.folder / "microphone.txt";
        Vorlane::Testing::WriteFile(script, "0 0\n" + std::to_string(Win32::MediaClockNow() / 10000 +
                                                                     options.microphoneOnsetMs) + " 16000\n");
        machine.microphone = "script " + script.string();
    }
    if (const std::string failure = Devices::Test::UseMachine(MachineXml(machine)); !failure.empty())
        return "devices: " + failure;
    Devices::Test::UseManualClock();
    const fs::path temp = recording.folder / "tmp";
    fs::create_directories(temp);
    ::chmod(temp.c_str(), 0700);
    FrameWindow window(options.width, options.height);
    if (!window.Valid())
        return "no frame window";
    // Painted before the capture starts, so that its first picture already carries a frame number.
    window.Paint(0);

    WAVEFORMATEX pcm{};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    pcm.nChannels = 2;
    pcm.nSamplesPerSec = static_cast<DWORD>(options.microphonePcmRate);
    pcm.wBitsPerSample = 16;
    pcm.nBlockAlign = 4;
    pcm.nAvgBytesPerSec = pcm.nSamplesPerSec * 4;
    const WAVEFORMATEX* microphone = options.microphonePcmRate ? &pcm : ImaFormat();

    // Must outlive the capture, which is given its address as the callback's context.
    States states;
    HBRSOCAPTURE h = calls.BrsoCreateCaptureW();
    if (!h)
        return "no capture";
    const RECT rect{0, 0, options.width, options.height};
    const std::wstring screen = Win32::WideFromUtf8(recording.screen.string());
    const std::wstring system = Win32::WideFromUtf8(recording.systemSound.string());
    const std::wstring tempFolder = Win32::WideFromUtf8(temp.string()) + L"\\";
    const bool configured =
        calls.BrsoSetStateChangeCallback(h, &States::OnState, &states) && calls.BrsoSetInput(h, 2, 0, &rect) &&
        calls.BrsoSetCaptureFrameRate(h, 15, 1, 1) && calls.BrsoSetAviKeyframeRate(h, 100) &&
        calls.BrsoSetAviVideoCodec(h, MAKEFOURCC('q', 'v', 'x', '2')) && calls.BrsoSetCapture32BitAs24Bit(h, 1) &&
        calls.BrsoSetAudioBufferSize(h, 100) && calls.BrsoSetOutput(h, BRSO_OUTPUT_AVI_FILE) &&
        calls.BrsoSetAviAudioFormat(h, microphone) && calls.BrsoSetSystemAudioFormat(h, nullptr) &&
        calls.BrsoSetAudioSource(h, 1) && calls.BrsoSetAudioCaptureDevice(h, 0) &&
        calls.BrsoSetSystemAudioFileNameW(h, system.c_str()) && calls.BrsoSetSystemAudio(h, 1) &&
        calls.BrsoSetTempFolderW(h, tempFolder.c_str(), L"Ovanta_") && calls.BrsoSetFileNameW(h, screen.c_str());
    std::string failure;
    if (!configured)
        failure = "the capture was not configured";
    else if (!calls.BrsoStartCapture(h) || !states.WaitFor(BRSO_STATE_CAPTURING))
        failure = "the capture did not start";
    if (failure.empty()) {
        const int frames = options.seconds * 15;
        for (int k = 1; k <= frames; ++k) {
            // Paint first, then advance: the colour has to be on the screen when the clock reaches
            // the next frame's time.
            window.Paint(k);
            Devices::Test::Advance(std::chrono::nanoseconds(1000000000LL / 15 + (k % 3 == 0 ? 1 : 0)));
        }
        // Waits for the stopped state, not just for the call's return, before the capture is
        // destroyed.
        if (!calls.BrsoStopCapture(h) || !states.WaitFor(BRSO_STATE_STOPPED))
            failure = "the capture did not stop";
    }
    calls.BrsoDestroyCapture(h);
    Win32::SetManualTicks(false);
    return failure;
}

std::string WriteCameraMp4(const RecordingOptions& options, const fs::path& path)
{
    Vorlane::Scrivan::EncoderWriterFactory factory;
    std::unique_ptr<Vorlane::Scrivan::IEncoderWriter> writer(factory.CreateEncoderWriter(true, nullptr));
    if (!writer || !writer->SetOutputFile(Win32::WideFromUtf8(path.string()).c_str(), 0))
        return "no camera writer";
    const int stride = kCameraWidth * 4;
    int video = -1, audio = -1;
    if (!writer->AddVideoStream(&video,
                                ScrivanTest::RawVideoType(MFVideoFormat_RGB32, kCameraWidth, kCameraHeight, 15, 1, stride),
                                ScrivanTest::H264Type(kCameraWidth, kCameraHeight, 15, 1), 75))
        return "no camera video stream";
    const UINT32 rate = static_cast<UINT32>(options.cameraSoundRate);
    if (rate && !writer->AddAudioStream(&audio, ScrivanTest::PcmType(rate, 2), ScrivanTest::AacType(rate, 2)))
        return "no camera sound stream";
    if (FAILED(writer->Prepare()) || FAILED(writer->StartWriting()))
        return "the camera writer did not start";
    std::vector<BYTE> picture(static_cast<std::size_t>(stride) * kCameraHeight);
    // RGB32 pixels lie in memory as blue, green, red and a fourth byte, so the colour goes in back
    // to front.
    for (std::size_t i = 0; i < picture.size(); i += 4) {
        picture[i] = kCameraRgb[2];
        picture[i + 1] = kCameraRgb[1];
        picture[i + 2] = kCameraRgb[0];
        picture[i + 3] = 0xFF;
    }
    const int frames = options.seconds * 15;
    for (int f = 0; f < frames; ++f) {
        // Worked out from the frame number each time, in 100 ns units, so the rounding does not
        // add up: frame 1 is at 666666 and frame 3 at exactly 2000000.
        const LONGLONG time = f * 10000000LL / 15;
        // Starts as E_PENDING to enter the loop. While the writer answers that, the same frame is
        // offered again, so none is skipped.
        HRESULT hr = E_PENDING;
        while (hr == E_PENDING)
            hr = writer->WriteVideoData(video, picture.data(), static_cast<DWORD>(picture.size()), time);
        if (FAILED(hr))
            return "a camera frame was refused";
    }
    if (rate) {
        const std::vector<std::int16_t> tone = ScrivanTest::Tone(rate, 2, 300, options.seconds, 0.0);
        const DWORD bytes = static_cast<DWORD>(tone.size() * sizeof(std::int16_t));
        if (FAILED(writer->WriteAudioData(audio, reinterpret_cast<const BYTE*>(tone.data()), bytes, 0,
                                          options.seconds * 10000000LL)))
            return "the camera sound was refused";
    }
    return FAILED(writer->Finish()) ? "the camera file was not finished" : "";
}

} // namespace

// Counts in mixed bases: red holds n modulo 8, green the next factor of 8 and blue the last 4, so
// colours repeat after 256 frames, about 17 seconds at 15 a second. Frame 77 has the digits 5, 1
// and 1, which give 176, 48 and 88. n must not be negative.
void ScreenFrameRgb(int n, BYTE rgb[3])
{
    rgb[0] = static_cast<BYTE>(16 + 32 * (n % 8));
    rgb[1] = static_cast<BYTE>(16 + 32 * ((n / 8) % 8));
    rgb[2] = static_cast<BYTE>(40 + 48 * ((n / 64) % 4));
}

// Undoes ScreenFrameRgb up to the repeat, so frame 300 reads as 44. The result is -1 for a colour
// that belongs to no frame.
int ScreenFrameNumber(const BYTE rgb[3])
{
    // Allows a third of a step either way for colours changed by coding: 10 for red and green, 16
    // for blue. A red of 186 still reads as level 5 (176), while 187 is refused.
    auto level = [](int value, int base, int step, int levels) {
        const int index = static_cast<int>(std::lround(static_cast<double>(value - base) / step));
        if (index < 0 || index >= levels || std::abs(value - (base + index * step)) > step / 3)
            return -1;
        return index;
    };
    const int r = level(rgb[0], 16, 32, 8), g = level(rgb[1], 16, 32, 8), b = level(rgb[2], 40, 48, 4);
    return r < 0 || g < 0 || b < 0 ? -1 : r + 8 * g + 64 * b;
}

// The four-character code chooses the kind of stream: qvx2 is really compressed, 0 gives plain
// RGB, and another code only labels the RGB pixels as that format.
std::string WriteTestAvi(const fs::path& path, int width, int height, int frames, DWORD fourcc, int firstFrame)
{
    Vfw::AviWriter writer;
    if (FAILED(writer.Create(path)))
        return "the AVI file cannot be made";
    const BITMAPINFOHEADER input = Vfw::RgbFormat(width, height, 24);
    BITMAPINFOHEADER format = input;
    HIC codec = nullptr;
    if (fourcc == MAKEFOURCC('q', 'v', 'x', '2')) {
        codec = ICOpen(ICTYPE_VIDEO, fourcc, ICMODE_COMPRESS);
        if (!codec || ICCompressGetFormat(codec, &input, &format) != ICERR_OK ||
            ICCompressBegin(codec, &input, &format) != ICERR_OK) {
            if (codec)
                ICClose(codec);
            return "the screen codec does not compress";
        }
    } else if (fourcc) {
        format.biCompression = fourcc;
    }
    std::string failure;
    if (FAILED(writer.AddVideoStream(format, fourcc, 15, 1)))
        failure = "no video stream";
    // DIB rows are padded to 4 bytes: 33 pixels take 99 bytes and a stride of 100.
    const std::size_t stride = Vfw::DibStride(width, 24);
    std::vector<std::uint8_t> picture(stride * static_cast<std::size_t>(height));
    std::vector<std::uint8_t> packed(codec ? static_cast<std::size_t>(ICCompressGetSize(codec, &input, &format)) : 0);
    for (int n = 0; n < frames && failure.empty(); ++n) {
        BYTE rgb[3];
        ScreenFrameRgb(n + firstFrame, rgb);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* pixel = &picture[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 3];
                pixel[0] = rgb[2];
                pixel[1] = rgb[1];
                pixel[2] = rgb[0];
            }
        if (codec) {
            DWORD flags = 0;
            // A copy per frame, because ICCompress writes the compressed size into the header it
            // gets, and format must stay as agreed with the codec.
            BITMAPINFOHEADER out = format;
            // Asks for a key frame once a second, at frames 0, 15, 30 and so on; the file then
            // records what the codec reports in flags, not what was asked.
            if (ICCompress(codec, n % 15 == 0 ? ICCOMPRESS_KEYFRAME : 0, &out, packed.data(),
                           const_cast<BITMAPINFOHEADER*>(&input), picture.data(), nullptr, &flags, n, 0, 0, nullptr,
                           nullptr) != ICERR_OK ||
                FAILED(writer.WriteVideoFrame(packed.data(), out.biSizeImage, (flags & AVIIF_KEYFRAME) != 0)))
                failure = "a frame was not compressed";
        } else if (FAILED(writer.WriteVideoFrame(picture.data(), static_cast<DWORD>(picture.size()), true))) {
            failure = "a frame was not written";
        }
    }
    if (codec) {
        ICCompressEnd(codec);
        ICClose(codec);
    }
    // Closes even after a failure, and then keeps the earlier message, which is nearer to the
    // cause.
    if (FAILED(writer.Close()) && failure.empty())
        failure = "the AVI file was not closed";
    return failure;
}

// The recording should come in empty: the camera path is set only for mp4 and wmv, and a path left
// over from before would be taken for a camera file further down.
std::string MakeRecording(const RecordingOptions& options, Recording& recording)
{
    recording.folder = Vorlane::Testing::CurrentRoot() / "Recordings";
    fs::create_directories(recording.folder);
    recording.screen = recording.folder / "rec.avi";
    recording.systemSound = recording.folder / "rec_sysaudio.wav";
    if (const std::string failure = RecordScreen(options, recording); !failure.empty())
        return failure;
    if (options.camera == "mp4") {
        recording.camera = recording.folder / "rec_cam.mp4";
        if (const std::string failure = WriteCameraMp4(options, recording.camera); !failure.empty())
            return failure;
    } else if (options.camera == "wmv") {
        recording.camera = recording.folder / "rec_cam.wmv";
        WmvTesting::Recording wmv;
        wmv.seconds = options.seconds;
        if (FAILED(WmvTesting::WriteCameraFile(recording.camera, wmv)))
            return "the Windows Media camera file was not written";
    }
    RecordingFiles files;
    files.screenWidth = options.width;
    files.screenHeight = options.height;
    // Durations are in milliseconds here, against seconds in the options.
    files.screenDuration = options.seconds * 1000;
    files.screenPath = recording.screen.string();
    files.audioPath = recording.systemSound.string();
    files.audioDuration = options.seconds * 1000;
    if (!recording.camera.empty()) {
        files.cameraPath = recording.camera.string();
        files.cameraWidth = kCameraWidth;
        files.cameraHeight = kCameraHeight;
        files.cameraDuration = options.seconds * 1000;
    }
    CPresentation presentation;
    presentation.AddRecordingFiles(files);
    recording.production = BuildProductionXml(presentation);
    return recording.production.empty() ? "no production text" : "";
}

} // namespace EngineTesting
