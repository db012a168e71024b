/*
 * Produces Windows Media test files with a still grid picture and a 440 Hz tone. WriteCameraFile
 * drives the whole path: it loads a .prx profile that lies beside the executable, fills in the
 * frame size, hands the profile to a writer, describes each input as YUY2 video or 16-bit stereo
 * PCM, and then writes audio and video in steps of a tenth of a second. A recording can contain a
 * pause, which shifts the later timestamps, and its progress callback can end the writing early.
 */
#include "platform/wmf/wmv_test_support.h"

#include "platform/av/av.h"
#include "platform/com/comptr.h"
#include "platform/mf/file/media_test_support.h"
#include "platform/win32/text.h"

#include <cmath>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace WmvTesting {

// Resolved from the running executable and not from the working directory, so tests can be started
// anywhere as long as the profile lies beside the binary.
std::filesystem::path CameraProfilePath()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Ovanta_Camera_Video_and_Audio_CBR.prx";
}

// Expects the file as UTF-16LE. An empty file or an odd number of bytes cannot be such text and
// gives E_FAIL before a manager is created.
HRESULT LoadProfileFile(const std::filesystem::path& path, IWMProfile** profile)
{
    const std::vector<std::uint8_t> bytes = MediaTesting::ReadBytes(path);
    if (bytes.empty() || bytes.size() % 2 != 0)
        return E_FAIL;
    const CString text = Win32::FromUtf16LeBytes(bytes.data(), bytes.size());
    CComPtr<IWMProfileManager> manager;
    if (const HRESULT hr = WMCreateProfileManager(&manager); FAILED(hr))
        return hr;
    return manager->LoadProfileByData(text.GetString(), profile);
}

// Fills in the frame size of the video streams that leave width or height at 0; streams with both
// set are not touched.
void AdjustVideoSize(IWMProfile* profile, int width, int height)
{
    DWORD count = 0;
    profile->GetStreamCount(&count);
    for (DWORD i = 0; i < count; ++i) {
        // Declared inside the loop so that each pass starts with empty pointers and releases the
        // objects of the pass before.
        CComPtr<IWMStreamConfig> config;
        CComPtr<IWMMediaProps> props;
        GUID type{};
        if (FAILED(profile->GetStream(i, &config)) || FAILED(config.QueryInterface(&props)) ||
            FAILED(props->GetType(&type)) || !IsEqualGUID(type, WMMEDIATYPE_Video))
            continue;
        DWORD size = 0;
        props->GetMediaType(nullptr, &size);
        // Elements of 64 bits give the alignment the structure and its pointers need. The size is
        // rounded up: 100 bytes take 13 elements, which are 104 bytes.
        std::vector<std::uint64_t> buffer((size + 7) / 8);
        auto* media = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
        if (FAILED(props->GetMediaType(media, &size)))
            continue;
        auto* video = reinterpret_cast<VIDEOINFOHEADER*>(media->pbFormat);
        if (video->bmiHeader.biWidth != 0 && video->bmiHeader.biHeight != 0)
            continue;
        video->rcSource.right = video->rcSource.left + width;
        video->rcSource.bottom = video->rcSource.top + height;
        video->rcTarget.right = video->rcTarget.left + width;
        video->rcTarget.bottom = video->rcTarget.top + height;
        video->bmiHeader.biWidth = width;
        video->bmiHeader.biHeight = height;
        // Rows are padded to a multiple of 4 bytes. With 24 bits and a width of 642, (15408 + 31)
        // / 8 is 1929 and the mask makes it 1928, enough for the 1926 bytes of pixels.
        video->bmiHeader.biSizeImage = static_cast<DWORD>(((video->bmiHeader.biBitCount * width + 31) / 8) & ~3) *
                                       static_cast<DWORD>(height);
        // media still points into buffer, as does its format block, so both calls have to happen
        // before buffer goes out of scope.
        props->SetMediaType(media);
        profile->ReconfigStream(config);
    }
}

namespace {

// Converts the 4-byte BGR0 grid to YUY2 with 2 bytes per pixel. The rows are packed without
// padding, which matches the biSizeImage that SetInput announces.
std::vector<std::uint8_t> GridYuy2()
{
    const std::vector<std::uint8_t> bgrx = MediaTesting::GridPicture(kWidth, kHeight);
    std::unique_ptr<Av::Scaler> scaler;
    Av::Scaler::Create({kWidth, kHeight, AV_PIX_FMT_BGR0}, {kWidth, kHeight, AV_PIX_FMT_YUYV422}, scaler);
    std::vector<std::uint8_t> yuy2(static_cast<std::size_t>(kWidth) * kHeight * 2);
    const std::uint8_t* source[1] = {bgrx.data()};
    const int sourceStride[1] = {kWidth * 4};
    std::uint8_t* target[1] = {yuy2.data()};
    const int targetStride[1] = {kWidth * 2};
    scaler->Convert(source, sourceStride, target, targetStride);
    return yuy2;
}

HRESULT SetInput(IWMWriter* writer, DWORD input, const GUID& major)
{
    CComPtr<IWMInputMediaProps> props;
    if (const HRESULT hr = writer->GetInputProps(input, &props); FAILED(hr))
        return hr;
    WM_MEDIA_TYPE type{};
    // Both structures live at function level because type.pbFormat points at one of them until
    // SetMediaType has run.
    VIDEOINFOHEADER video{};
    WAVEFORMATEX wave{};
    type.majortype = major;
    type.bFixedSizeSamples = TRUE;
    if (IsEqualGUID(major, WMMEDIATYPE_Video)) {
        video.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        video.bmiHeader.biWidth = kWidth;
        video.bmiHeader.biHeight = kHeight;
        video.bmiHeader.biPlanes = 1;
        video.bmiHeader.biBitCount = 16;
        video.bmiHeader.biCompression = MEDIASUBTYPE_YUY2.Data1;
        video.bmiHeader.biSizeImage = kWidth * kHeight * 2;
        type.subtype = MEDIASUBTYPE_YUY2;
        type.lSampleSize = video.bmiHeader.biSizeImage;
        type.formattype = WMFORMAT_VideoInfo;
        type.cbFormat = sizeof video;
        type.pbFormat = reinterpret_cast<BYTE*>(&video);
    } else {
        wave.wFormatTag = WAVE_FORMAT_PCM;
        wave.nChannels = 2;
        wave.nSamplesPerSec = kSampleRate;
        wave.wBitsPerSample = 16;
        // Two channels of 2 bytes each make 4 bytes per sample frame, which is also the factor for
        // the bytes per second.
        wave.nBlockAlign = 4;
        wave.nAvgBytesPerSec = kSampleRate * 4;
        type.subtype = MEDIASUBTYPE_PCM;
        type.lSampleSize = 4;
        type.formattype = WMFORMAT_WaveFormatEx;
        type.cbFormat = sizeof wave;
        type.pbFormat = reinterpret_cast<BYTE*>(&wave);
    }
    if (const HRESULT hr = props->SetMediaType(&type); FAILED(hr))
        return hr;
    return writer->SetInputProps(input, props);
}

// Copies the bytes into a new buffer for each sample, so the caller can reuse its own memory for
// the next one. time is in 100 ns units.
HRESULT Write(IWMWriter* writer, DWORD input, std::int64_t time, DWORD flags, const std::uint8_t* bytes,
              std::size_t length)
{
    CComPtr<INSSBuffer> buffer;
    if (const HRESULT hr = writer->AllocateSample(static_cast<DWORD>(length), &buffer); FAILED(hr))
        return hr;
    BYTE* data = nullptr;
    buffer->GetBuffer(&data);
    std::memcpy(data, bytes, length);
    return writer->WriteSample(input, static_cast<QWORD>(time), flags, buffer);
}

} // namespace

// Returns S_FALSE without calling EndWriting when the progress callback asks to stop. That passes
// SUCCEEDED(), so callers that need a finished file must compare with S_OK.
HRESULT WriteCameraFile(const std::filesystem::path& path, const Recording& recording)
{
    CComPtr<IWMProfile> profile;
    if (const HRESULT hr = LoadProfileFile(CameraProfilePath(), &profile); FAILED(hr))
        return hr;
    // Must happen before SetProfile, so that the writer is given the profile with its final frame
    // size.
    AdjustVideoSize(profile, kWidth, kHeight);
    CComPtr<IWMWriter> writer;
    if (const HRESULT hr = WMCreateWriter(nullptr, &writer); FAILED(hr))
        return hr;
    if (const HRESULT hr = writer->SetProfile(profile); FAILED(hr))
        return hr;
    if (const HRESULT hr = writer->SetOutputFilename(Win32::WideFromUtf8(path.string()).c_str()); FAILED(hr))
        return hr;
    DWORD inputs = 0;
    writer->GetInputCount(&inputs);
    DWORD audioInput = 99, videoInput = 99;
    for (DWORD i = 0; i < inputs; ++i) {
        CComPtr<IWMInputMediaProps> props;
        GUID type{};
        writer->GetInputProps(i, &props);
        props->GetType(&type);
        (IsEqualGUID(type, WMMEDIATYPE_Video) ? videoInput : audioInput) = i;
        if (const HRESULT hr = SetInput(writer, i, type); FAILED(hr))
            return hr;
    }
    if (const HRESULT hr = writer->BeginWriting(); FAILED(hr))
        return hr;

    const std::vector<std::uint8_t> picture = GridYuy2();
    constexpr int kChunk = kSampleRate / 10;
    std::vector<std::int16_t> tone(static_cast<std::size_t>(kChunk) * 2);
    std::int64_t sampleIndex = 0;
    int frame = 0;
    // Rounded to whole tenths of a second: 4.0 seconds make 40 chunks.
    const int chunks = static_cast<int>(std::lround(recording.seconds * 10));
    bool resumed = false;
    for (int chunk = 0; chunk < chunks; ++chunk) {
        const double at = chunk / 10.0;
        // A negative pauseAt means no pause. From the pause on, a length of 2.5 seconds moves the
        // timestamps by 25,000,000 units.
        const bool afterPause = recording.pauseAt >= 0 && at >= recording.pauseAt;
        const std::int64_t offset = afterPause ? std::llround(recording.pauseLength * 1e7) : 0;
        const std::int64_t chunkTime = chunk * 1000000LL + offset;
        // sampleIndex runs on across the chunks, so the sine wave has no jump at their borders.
        for (int i = 0; i < kChunk; ++i, ++sampleIndex) {
            const auto value =
                static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(sampleIndex) / kSampleRate));
            tone[static_cast<std::size_t>(i) * 2] = value;
            tone[static_cast<std::size_t>(i) * 2 + 1] = value;
        }
        // Only the first audio chunk after the pause carries the flag; resumed holds it back from
        // the later ones.
        const DWORD flags = afterPause && !resumed ? WM_SF_DISCONTINUITY : 0;
        resumed = resumed || afterPause;
        if (const HRESULT hr = Write(writer, audioInput, chunkTime, flags, reinterpret_cast<const std::uint8_t*>(tone.data()),
                                     tone.size() * 2);
            FAILED(hr))
            return hr;
        // Writes the frames that start before the end of this chunk. The comparison is multiplied
        // out to stay in whole numbers: at 25 frames per second the first chunk gets frames 0 to 2
        // and the second gets 3 and 4.
        while (static_cast<std::int64_t>(frame) * 10000000LL < (chunk + 1) * 1000000LL * kFps) {
            // Derived from the frame number and not by adding up a frame length, so rounding
            // errors do not accumulate.
            const std::int64_t frameTime = static_cast<std::int64_t>(frame) * 10000000LL / kFps;
            if (const HRESULT hr = Write(writer, videoInput, frameTime + offset, 0, picture.data(), picture.size());
                FAILED(hr))
                return hr;
            ++frame;
        }
        if (recording.progress && !recording.progress((chunk + 1) / 10.0))
            return S_FALSE;
    }
    return writer->EndWriting();
}

} // namespace WmvTesting
