/*
 * Opens, feeds and takes down what one recording works with: the codec and the picture it
 * compresses, the microphone with its ring of buffers, the system sound device and the temporary
 * files. Open must succeed before StartDevices; after that Grab and Compress make the frames while
 * Collect moves finished sound buffers into fifo. Close releases the codec, microphone and files,
 * and the started flag decides whether the temporary files go with them. A microphone lost on the
 * way sets lost, and the recording goes on without it.
 */
#include "platform/outside/qvxrec3/capture_files.h"
#include "platform/outside/qvxrec3/pixel_rows.h"
#include "platform/audio/wave_in_devices.h"
#include "platform/gdi/bitmaps.h"
#include "platform/gdi/gdi.h"
#include "platform/win32/handle.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <log4cxx/logger.h>
#include <unistd.h>

namespace Qvxrec3 {
namespace {

log4cxx::LoggerPtr CaptureFilesLog() { return log4cxx::Logger::getLogger("Qvxrec3.CaptureFiles"); }

// Three seconds of buffers: a clock that jumps (tests, a stalled thread) finds them queued.
constexpr DWORD kQueuedMs = 3000;

} // namespace

// Turns backslashes into the separator used here: "rec\a.avi" becomes "rec/a.avi".
std::filesystem::path PathFromWide(const std::wstring& text)
{
    std::string path = Win32::ToUtf8(text);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

Capture::Files::~Files() { Close(); }

DWORD Capture::Files::Open(const Options& o)
{
    if (!o.hasInput)
        return BRSO_ERROR_INVALID_INPUT;
    const std::filesystem::path folder = PathFromWide(o.tempFolder);
    if (o.tempFolder.empty() || !IsOwnedDirectory(folder)) {
        LOG4CXX_ERROR(CaptureFilesLog(), "Open(): the temporary folder is not a directory of this user");
        return BRSO_ERROR_TEMP_FOLDER_UNINITIALIZED;
    }
    if (o.fileName.empty())
        return BRSO_ERROR_OUTPUT_FILE_UNINITIALIZED;
    const std::string prefix = Win32::ToUtf8(o.prefix);
    // The names depend on folder and prefix alone, and only new files are created. A screen file
    // left from an earlier recording with the same prefix therefore makes Open fail rather than
    // being overwritten.
    screenPath = folder / (prefix + "_screen.avi");
    microphonePath = folder / (prefix + "_micaudio.wav");
    systemPath = folder / (prefix + "_sysaudioraw.wav");

    systemSound = o.systemAudio;
    speakerScaled = o.speakerScaled;
    if (systemSound) {
        loopback = FindLoopback();
        if (loopback.id.empty()) {
            LOG4CXX_ERROR(CaptureFilesLog(), "Open(): no system sound device");
            return BRSO_ERROR_SYSTEM_AUDIO_SETUP_FAILED;
        }
        const std::filesystem::path out = PathFromWide(o.systemFile);
        // A bare file name has no parent path, so the current directory is checked instead.
        const std::filesystem::path parent = out.parent_path().empty() ? "." : out.parent_path();
        std::error_code ec;
        if (o.systemFile.empty() || !std::filesystem::is_directory(parent, ec)) {
            LOG4CXX_ERROR(CaptureFilesLog(), "Open(): no folder for the system sound file");
            return BRSO_ERROR_SYSTEM_AUDIO_FILE_OPEN_FAILED;
        }
        systemFormat = o.systemFormat;
        systemEncoder = std::make_unique<AudioEncoder>(systemFormat);
        StartLoopback(loopback, systemFormat.Rate(), systemFormat.Channels());
    }

    rect = o.rect;
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
    bytesPerPixel = o.as24Bit ? 3 : 4;
    keyFrameRate = o.keyFrameRate;
    // OpenCodec already grabs and compresses one picture, so the rectangle, the pixel size and the
    // key frame rate must be set before it.
    if (const DWORD error = OpenCodec(o)) {
        Close();
        return error;
    }
    microphone = o.microphone;
    bufferMs = o.bufferMs;
    if (microphone)
        if (const DWORD error = OpenMicrophone(o)) {
            Close();
            return error;
        }

    // The temporary files: new files only, readable by this user alone.
    const int screenFd = CreateNewFile(screenPath);
    if (screenFd < 0) {
        LOG4CXX_ERROR(CaptureFilesLog(), "Open(): cannot create " << screenPath.string() << ": " << std::strerror(errno));
        Close();
        return BRSO_ERROR_VIDEO_FILE_OPEN_FAILED;
    }
    ::close(screenFd);
    // Listed as soon as it exists, so a later failure in Open lets Close delete it. A file that
    // was there before is not listed and stays.
    m_created.push_back(screenPath);
    const BITMAPINFOHEADER& format = output;
    if (FAILED(avi.Create(screenPath)) || FAILED(avi.AddVideoStream(format, o.codec, o.rateNum, o.rateDen * o.rateUnit)) ||
        (microphone && FAILED(avi.AddAudioStream(o.microphoneFormat.Wave())))) {
        Close();
        return BRSO_ERROR_VIDEO_FILE_OPEN_FAILED;
    }
    aviOpen = true;
    // The temporary file takes 16-bit PCM, as the device delivers it, whatever microphoneFormat
    // says; that format goes to the AVI's sound stream.
    if (microphone && mic.Create(microphonePath, AudioFormat::Pcm(micRate, micChannels, 16), true) != 0) {
        LOG4CXX_ERROR(CaptureFilesLog(), "Open(): cannot create " << microphonePath.string());
        Close();
        return BRSO_ERROR_AUDIO_FILE_OPEN_FAILED;
    }
    if (microphone)
        m_created.push_back(microphonePath);
    if (systemSound && sys.Create(systemPath, systemFormat, true) != 0) {
        LOG4CXX_ERROR(CaptureFilesLog(), "Open(): cannot create " << systemPath.string());
        Close();
        return BRSO_ERROR_SYSTEM_AUDIO_FILE_OPEN_FAILED;
    }
    if (systemSound)
        m_created.push_back(systemPath);
    return 0;
}

DWORD Capture::Files::OpenCodec(const Options& o)
{
    hic = ICOpen(ICTYPE_VIDEO, o.codec, ICMODE_COMPRESS);
    if (!hic) {
        LOG4CXX_ERROR(CaptureFilesLog(), "OpenCodec(): the screen codec is not installed");
        return BRSO_ERROR_VIDEO_CODEC_OPEN_FAILED;
    }
    input = Vfw::RgbFormat(width, height, static_cast<WORD>(bytesPerPixel * 8));
    // Rows of a DIB are padded to a multiple of 4 bytes: 641 pixels at 3 bytes take 1,923, so the
    // stride is 1,924.
    stride = static_cast<std::size_t>(Vfw::DibStride(width, bytesPerPixel * 8));
    if (ICCompressGetFormat(hic, &input, &output) != ICERR_OK || ICCompressBegin(hic, &input, &output) != ICERR_OK) {
        LOG4CXX_ERROR(CaptureFilesLog(), "OpenCodec(): the codec refuses " << width << "x" << height);
        return BRSO_ERROR_VIDEO_CODEC_GETFORMAT_FAILED;
    }
    begun = true;
    // The buffer gets the larger of this size and twice the picture plus 4,096 bytes, so an error
    // or a low answer from the codec does not leave it too small for that. A picture of 1,228,800
    // bytes (640x480 at 4 bytes) gives at least 2,461,696.
    const LRESULT size = ICCompressGetSize(hic, &input, &output);
    // Left unfilled: only what the codec writes is touched.
    compressed.reset(new std::uint8_t[static_cast<std::size_t>(
        std::max<LRESULT>(size, static_cast<LRESULT>(input.biSizeImage) * 2 + 4096))]);
    BITMAPINFO info{};
    info.bmiHeader = input;
    void* memory = nullptr;
    dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &memory, nullptr, 0);
    if (!dib || !memory)
        return BRSO_ERROR_RESOURCE_ALLOCATION_FAILED;
    bits = static_cast<std::uint8_t*>(memory);
    // One grab and compression before the clock starts: the screen's connection and every
    // buffer are ready, so the first slots are not late. The first frame is a key frame anyway.
    DWORD warmSize = 0;
    bool warmKey = false;
    Grab();
    Compress(0, warmSize, warmKey);
    // The warm-up does not count: the first real Grab again reports the whole picture as changed.
    grabbed = false;
    return 0;
}

DWORD Capture::Files::OpenMicrophone(const Options& o)
{
    micRate = o.microphoneFormat.Rate();
    micChannels = o.microphoneFormat.Channels();
    const UINT count = waveInGetNumDevs();
    // WAVE_MAPPER is larger than any device count, so it is let through before the range test.
    if (count == 0 || (o.device != WAVE_MAPPER && o.device >= count)) {
        LOG4CXX_ERROR(CaptureFilesLog(), "OpenMicrophone(): no wave-in device " << o.device);
        return BRSO_ERROR_NO_WAVEIN_DEVICE;
    }
    WAVEFORMATEX pcm = AudioFormat::Pcm(micRate, micChannels, 16).Wave();
    event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    const MMRESULT opened = waveInOpen(&waveIn, o.device, &pcm, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT);
    if (opened != MMSYSERR_NOERROR) {
        waveIn = nullptr;
        LOG4CXX_ERROR(CaptureFilesLog(), "OpenMicrophone(): wave-in device " << o.device << " gives " << opened);
        return opened == MMSYSERR_BADDEVICEID || opened == MMSYSERR_NODRIVER ? BRSO_ERROR_NO_WAVEIN_DEVICE
                                                                             : BRSO_ERROR_AUDIO_DEVICE_OPEN_FAILED;
    }
    latencyMs = Audio::Detail::WaveInLatencyMs(waveIn);
    if (latencyMs)
        LOG4CXX_INFO(CaptureFilesLog(), "OpenMicrophone(): the microphone's sound comes up to " << latencyMs
                                                                                               << " ms after its time");
    // Whole blocks only, and at least one: 11,025 Hz stereo is 44,100 bytes a second, so 100 ms
    // gives 4,410, cut to 1,102 blocks of 4, or 4,408 bytes.
    const std::size_t bytes =
        std::max<std::size_t>(pcm.nBlockAlign, std::size_t{pcm.nAvgBytesPerSec} * bufferMs / 1000 / pcm.nBlockAlign * pcm.nBlockAlign);
    // The queue holds what comes late on top.
    const std::size_t queued =
        std::clamp<std::size_t>((kQueuedMs + latencyMs) / std::max<DWORD>(bufferMs, 1), 4, 300);
    // Without latency, buffers of 100 ms make a queue of 30; 1,000 ms would give 3, raised to 4,
    // and 5 ms would give 600, cut to 300. Both vectors must keep their size until the device is
    // closed, because the driver holds pointers to the headers and their data.
    headers.assign(queued, WAVEHDR{});
    buffers.assign(queued, std::vector<char>(bytes));
    for (std::size_t i = 0; i < queued; ++i) {
        headers[i].lpData = buffers[i].data();
        headers[i].dwBufferLength = static_cast<DWORD>(bytes);
        if (waveInPrepareHeader(waveIn, &headers[i], sizeof(WAVEHDR)) != MMSYSERR_NOERROR ||
            waveInAddBuffer(waveIn, &headers[i], sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
            return BRSO_ERROR_AUDIO_DEVICE_START_FAILED;
    }
    return 0;
}

// From here on Close keeps the temporary files, even if the microphone did not start. The buffers
// were queued in OpenMicrophone, but the device fills none before waveInStart.
void Capture::Files::StartDevices()
{
    if (waveIn && waveInStart(waveIn) != MMSYSERR_NOERROR) {
        LOG4CXX_WARN(CaptureFilesLog(), "StartDevices(): the microphone does not start; silence is recorded");
        lost = true;
    }
    started = true;
}

// Walks the ring from nextHeader and queues each finished buffer again. Buffers finish in the
// order they were queued, so the first one not done ends the walk, and one call goes round at most
// once. With discard the samples are dropped but the buffers still go back.
void Capture::Files::Collect(bool discard)
{
    if (!waveIn)
        return;
    for (std::size_t n = 0; n < headers.size(); ++n) {
        WAVEHDR& h = headers[nextHeader];
        // The driver sets WHDR_DONE from another thread. The acquire makes sure that the samples
        // and dwBytesRecorded it wrote before are seen too.
        if (!(__atomic_load_n(&h.dwFlags, __ATOMIC_ACQUIRE) & WHDR_DONE))
            break;
        if (!discard) {
            const auto* samples = reinterpret_cast<const std::int16_t*>(h.lpData);
            fifo.insert(fifo.end(), samples, samples + h.dwBytesRecorded / 2);
        }
        // Cleared before the buffer goes back, or the next round would take old data for new. Once
        // the microphone is lost the buffer is not queued, and the cleared flag ends later walks
        // here.
        h.dwFlags &= ~WHDR_DONE;
        h.dwBytesRecorded = 0;
        if (!lost) {
            const MMRESULT added = waveInAddBuffer(waveIn, &h, sizeof(WAVEHDR));
            if (added != MMSYSERR_NOERROR) {
                lost = true;
                LOG4CXX_WARN(CaptureFilesLog(), "Collect(): the microphone is gone (" << added << "); silence is recorded");
            }
        }
        nextHeader = (nextHeader + 1) % headers.size();
    }
}

// Copies the screen into the DIB and returns how much of it changed, in thousandths: 30,720 of
// 307,200 pixels give 100. The first picture counts as 1000; a failed grab or one of the wrong
// size gives 0 and leaves the DIB as it was.
DWORD Capture::Files::Grab()
{
    Devices::ScreenView view;
    const HRESULT hr = grabber.Grab(rect, view);
    if (FAILED(hr) || view.width != width || view.height != height) {
        // Keep the last picture; the frame repeats it.
        return 0;
    }
    const std::size_t pixels = std::size_t(width) * height;
    const bool first = !grabbed;
    grabbed = true;
    std::size_t changed = 0;
    // The DIB is stored bottom row first: with a height of 480, row 0 of the screen goes to row
    // 479.
    for (int y = 0; y < height; ++y)
        changed += CopyPixelRow(view.bgra + std::size_t(y) * view.stride, bits + std::size_t(height - 1 - y) * stride,
                                width, bytesPerPixel);
    if (first)
        return 1000;
    return static_cast<DWORD>(pixels ? changed * 1000 / pixels : 0);
}

bool Capture::Files::Compress(std::uint64_t slot, DWORD& size, bool& key)
{
    BITMAPINFOHEADER out = output;
    DWORD ckid = 0, flags = 0;
    // A rate of 100 asks for key frames at slots 0, 100, 200 and so on. A rate of 0 makes each
    // frame a key frame, and testing it first avoids a division by 0.
    const bool wantKey = keyFrameRate == 0 || slot % keyFrameRate == 0;
    const DWORD result = ICCompress(hic, wantKey ? ICCOMPRESS_KEYFRAME : 0, &out, compressed.get(), &input, bits,
                                    &ckid, &flags, static_cast<LONG>(slot), 0, 10000, nullptr, nullptr);
    if (result != static_cast<DWORD>(ICERR_OK))
        return false;
    size = out.biSizeImage;
    // Taken from the codec's answer, not from wantKey, as a codec may choose a key frame by
    // itself.
    key = (flags & AVIIF_KEYFRAME) != 0;
    return true;
}

void Capture::Files::CloseMicrophone()
{
    if (!waveIn)
        return;
    // Gives back the buffers still queued; a header the driver holds can't be unprepared, nor the
    // device closed.
    waveInReset(waveIn);
    for (WAVEHDR& h : headers)
        waveInUnprepareHeader(waveIn, &h, sizeof(WAVEHDR));
    waveInClose(waveIn);
    waveIn = nullptr;
}

void Capture::Files::Close()
{
    CloseMicrophone();
    // The event outlives the device, which signals it until it is closed.
    if (event) {
        CloseHandle(event);
        event = nullptr;
    }
    if (aviOpen) {
        avi.Close();
        aviOpen = false;
    }
    mic.Close();
    sys.Close();
    if (hic) {
        // ICCompressEnd belongs to a successful ICCompressBegin; a codec that refused the format
        // is only closed.
        if (begun)
            ICCompressEnd(hic);
        ICClose(hic);
        hic = nullptr;
    }
    if (dib) {
        DeleteObject(dib);
        dib = nullptr;
        bits = nullptr;
    }
    if (!started) {
        // A start that failed leaves nothing behind.
        for (const auto& path : m_created)
            ::unlink(path.c_str());
        m_created.clear();
    }
}

// Deletes just the files this object created. DoStop calls it after rendering has succeeded, since
// the renderers read from these files.
void Capture::Files::RemoveTemporaryFiles()
{
    for (const auto& path : m_created)
        ::unlink(path.c_str());
    m_created.clear();
}

} // namespace Qvxrec3
