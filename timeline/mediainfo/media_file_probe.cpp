// The probes behind the media-information cache: the MP4 box reader, AVIFile
// and the editing services' media detector.

#include "timeline/mediainfo/media_file_info.h"

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/des/des.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/media_type.h"
#include "platform/vfw/vfw.h"
#include "platform/win32/file_api.h"
#include "timeline/mediainfo/mp4_info_reader.h"

#include <log4cxx/logger.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

log4cxx::LoggerPtr MediaFileProbeLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Timeline.MediaFileProbe");
    return logger;
}

// Out-of-range values stop at the nearest limit instead of wrapping: an unsigned 3000000000
// becomes 2147483647, not a negative number.
int ClampToInt(long long value)
{
    return static_cast<int>(std::clamp<long long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

void AddStream(tagMEDIASTORE& record, const GUID& type, double length)
{
    record.streams.Add(MEDIASTREAMLENGTH{type, length});
}

// A file that opens but has no usable track still returns S_OK with an empty stream list, and the
// cache then stores that result.
HRESULT ProbeWithBoxReader(tagMEDIASTORE& record, const CString& path)
{
    CMp4InfoReader reader;
    if (!reader.Open(path))
        return E_FAIL;
    record.codec = reader.GetVideoCodec();
    // A video track without a codec is neither counted nor listed, and its size, rate and matrix
    // stay zero.
    if (record.codec != 0 && reader.HasVideo()) {
        reader.GetVideoSize(record.width, record.height);
        ++record.streamCount;
        record.frameRate = reader.GetVideoFrameRate();
        reader.GetVideoMatrix(record.matrix);
        AddStream(record, MEDIATYPE_Video, reader.GetVideoDuration());
    }
    if (reader.HasAudio()) {
        ++record.streamCount;
        // The audio track's timescale is reported as the sample rate, for example 44100 for
        // clip.mp4.
        record.samplesPerSecond = ClampToInt(reader.GetAudioTimescale());
        AddStream(record, MEDIATYPE_Audio, reader.GetAudioDuration());
    }
    record.path = path;
    return S_OK;
}

// Seconds of an AVI stream; 0 when its length or time cannot be had.
double AviStreamSeconds(PAVISTREAM stream)
{
    const LONG length = AVIStreamLength(stream);
    if (length < 0)
        return 0;
    // The stream's length in samples is turned into a time in milliseconds, so 2000 gives 2.0
    // seconds.
    const LONG time = AVIStreamSampleToTime(stream, length);
    return time < 0 ? 0 : time / 1000.0;
}

HRESULT ProbeWithAviFile(tagMEDIASTORE& record, const CString& path)
{
    record.path = path;
    // Paired with AVIFileExit on both ways out, after the file and its streams have been released.
    AVIFileInit();
    PAVIFILE file = nullptr;
    const HRESULT opened = AVIFileOpenW(&file, path, OF_SHARE_DENY_WRITE, nullptr);
    if (FAILED(opened)) {
        LOG4CXX_INFO(MediaFileProbeLog(), "ProbeWithAviFile(): AVIFileOpenW failed (0x" << std::hex
                                                                           << static_cast<unsigned long>(opened) << ")");
        AVIFileExit();
        return E_FAIL;
    }
    int streams = 0;
    for (;;) {
        PAVISTREAM stream = nullptr;
        // Type 0 asks for streams of any kind, so the index runs through them all until the first
        // one that cannot be had.
        if (FAILED(AVIFileGetStream(file, &stream, 0, streams)) || !stream)
            break;
        // Counted before its header is read, so streamCount also includes streams that are neither
        // video nor audio or whose header fails, though these never reach the stream list.
        ++streams;
        AVISTREAMINFOW info{};
        if (SUCCEEDED(AVIStreamInfoW(stream, &info, sizeof info))) {
            if (info.fccType == streamtypeVIDEO) {
                // Widened before subtracting, so that extreme rectangle edges cannot overflow; the
                // result is then clamped.
                record.width = ClampToInt(static_cast<long long>(info.rcFrame.right) - info.rcFrame.left);
                record.height = ClampToInt(static_cast<long long>(info.rcFrame.bottom) - info.rcFrame.top);
                record.rate = ClampToInt(info.dwRate);
                record.bitsPerPixel = ClampToInt(static_cast<long long>(info.dwSampleSize) * 8);
                record.codec = info.fccHandler;
                // Rate over scale gives the frames per second: 30000 over 1001 is about 29.97. A
                // zero scale gives 0 instead of a division by zero.
                record.frameRate = info.dwScale ? info.dwRate / static_cast<double>(info.dwScale) : 0;
                AddStream(record, MEDIATYPE_Video, AviStreamSeconds(stream));
            } else if (info.fccType == streamtypeAUDIO) {
                // The first call passes no buffer and only asks for the size; the second fills a
                // buffer of that size and may change the value, so it is tested again.
                LONG size = 0;
                // A PCMWAVEFORMAT (16 bytes) holds every field read here.
                if (SUCCEEDED(AVIStreamReadFormat(stream, 0, nullptr, &size)) && size >= 16) {
                    std::vector<BYTE> format(static_cast<std::size_t>(size));
                    if (SUCCEEDED(AVIStreamReadFormat(stream, 0, format.data(), &size)) && size >= 16) {
                        WAVEFORMATEX wave{};
                        // WAVEFORMATEX is two bytes longer than the 16 accepted here, so the copy
                        // takes the smaller size and leaves the last field zero.
                        std::memcpy(&wave, format.data(), std::min<std::size_t>(sizeof wave, format.size()));
                        record.channels = wave.nChannels;
                        record.bitsPerSample = wave.wBitsPerSample;
                        record.samplesPerSecond = ClampToInt(wave.nSamplesPerSec);
                        AddStream(record, MEDIATYPE_Audio, AviStreamSeconds(stream));
                    }
                }
            }
        }
        // Each stream obtained in the loop is released here, whatever its kind and whether or not
        // its header could be read.
        AVIStreamRelease(stream);
    }
    record.streamCount = streams;
    AVIFileRelease(file);
    AVIFileExit();
    return S_OK;
}

// Copies bytes because a field may lie unaligned in the block. It does not check bounds: the
// caller must know that offset plus the size of T fits in cbFormat.
template <class T>
T FormatField(const AM_MEDIA_TYPE& type, std::size_t offset)
{
    T value{};
    std::memcpy(&value, type.pbFormat + offset, sizeof value);
    return value;
}

// Picture size, bit count and bit rate from a video format block whose
// bitmap header lies at bitmapAt.
void ReadVideoFormat(tagMEDIASTORE& record, const AM_MEDIA_TYPE& type, std::size_t bitmapAt)
{
    // These are the offsets of width, height and bit count within a BITMAPINFOHEADER. The height
    // may be negative here; ReadVideoStream makes it positive.
    record.width = FormatField<LONG>(type, bitmapAt + 4);
    record.height = FormatField<LONG>(type, bitmapAt + 8);
    record.bitsPerPixel = FormatField<WORD>(type, bitmapAt + 14);
    // The bit rate follows two 16-byte rectangles in both VIDEOINFOHEADER and VIDEOINFOHEADER2, so
    // 32 holds for either layout.
    record.rate = ClampToInt(FormatField<DWORD>(type, 32));
}

// Each minimum size is the offset of the bitmap header plus its 40 bytes: 48 + 40 = 88 and 72 + 40
// = 112.
constexpr std::size_t kVideoInfoSize = 88, kVideoInfoBitmap = 48;
constexpr std::size_t kVideoInfo2Size = 112, kVideoInfo2Bitmap = 72;

// Needs record.frameRate to be set already, because the DV height depends on it. Without a format
// block even the codec stays unset.
void ReadVideoStream(tagMEDIASTORE& record, const AM_MEDIA_TYPE& type)
{
    if (type.cbFormat == 0 || !type.pbFormat)
        return;
    // For subtypes built from a FourCC, the first field of the GUID is that code.
    record.codec = type.subtype.Data1;
    if (type.formattype == FORMAT_DvInfo) {
        record.width = 720;
        // The exact comparison works because the caller has rounded the rate to a whole number.
        record.height = record.frameRate == 25 ? 576 : 480;
    } else if (type.formattype == FORMAT_MPEGVideo || type.formattype == FORMAT_VideoInfo) {
        // The MPEG-1 block begins with a VIDEOINFOHEADER, and the MPEG-2 block below with a
        // VIDEOINFOHEADER2, so each pair shares its offsets. A shorter block leaves size and bit
        // rate at 0.
        if (type.cbFormat >= kVideoInfoSize)
            ReadVideoFormat(record, type, kVideoInfoBitmap);
    } else if (type.formattype == FORMAT_VideoInfo2 || type.formattype == FORMAT_MPEG2Video) {
        if (type.cbFormat >= kVideoInfo2Size)
            ReadVideoFormat(record, type, kVideoInfo2Bitmap);
    }
    // A negative height marks a top-down picture and only its size matters here. The smallest int
    // cannot be negated, so it becomes the largest.
    if (record.height == std::numeric_limits<int>::min())
        record.height = std::numeric_limits<int>::max();
    else if (record.height < 0)
        record.height = -record.height;
}

HRESULT ReadDetectorStreams(tagMEDIASTORE& record, IMediaDet& detector, const CString& path)
{
    record.path = path;
    CComBSTR name(path.GetString());
    if (!name)
        return E_OUTOFMEMORY;
    long count = 0;
    HRESULT hr = detector.put_Filename(name);
    if (SUCCEEDED(hr))
        hr = detector.get_OutputStreams(&count);
    if (FAILED(hr)) {
        LOG4CXX_INFO(MediaFileProbeLog(), "ReadDetectorStreams(): the detector cannot read the file (0x"
                                   << std::hex << static_cast<unsigned long>(hr) << ")");
        return E_FAIL;
    }
    record.streamCount = ClampToInt(count);
    for (long index = 0; index < count; ++index) {
        // A stream that cannot be selected is skipped but stays in streamCount, whereas one whose
        // type cannot be read fails the whole probe.
        if (FAILED(detector.put_CurrentStream(index)))
            continue;
        GUID streamType{};
        if (FAILED(detector.get_StreamType(&streamType)))
            return E_FAIL;
        if (streamType == MEDIATYPE_Video) {
            double rate = 0;
            // Rounds to whole frames, so 29.97 becomes 30. A failed, infinite or zero rate leaves
            // the field as it was.
            if (SUCCEEDED(detector.get_FrameRate(&rate)) && std::isfinite(rate) && rate != 0)
                record.frameRate = std::round(rate);
            AM_MEDIA_TYPE type{};
            if (FAILED(detector.get_StreamMediaType(&type)))
                return E_FAIL;
            ReadVideoStream(record, type);
            // The format block belongs to the caller once the detector returns it, so it is freed
            // after its fields are copied.
            FreeMediaType(type);
        } else if (streamType == MEDIATYPE_Audio) {
            AM_MEDIA_TYPE type{};
            if (detector.get_StreamMediaType(&type) == S_OK) {
                // The full WAVEFORMATEX is required here, unlike in the AVI probe, which accepts
                // 16 bytes.
                if (type.pbFormat && type.cbFormat >= sizeof(WAVEFORMATEX)) {
                    record.channels = FormatField<WORD>(type, offsetof(WAVEFORMATEX, nChannels));
                    record.bitsPerSample = FormatField<WORD>(type, offsetof(WAVEFORMATEX, wBitsPerSample));
                    record.samplesPerSecond = ClampToInt(FormatField<DWORD>(type, offsetof(WAVEFORMATEX, nSamplesPerSec)));
                }
                FreeMediaType(type);
            }
        }
        // Streams of any type are listed if their length can be had; Answer later passes over
        // those that are neither video nor audio.
        double length = 0;
        if (SUCCEEDED(detector.get_StreamLength(&length)))
            AddStream(record, streamType, length);
    }
    return S_OK;
}

HRESULT ProbeWithDetector(tagMEDIASTORE& record, const CString& path)
{
    // Goes on in the thread's own apartment when it has another kind.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    HRESULT hr = E_FAIL;
    {
        // The inner block makes the smart pointer release the detector before CoUninitialize runs.
        CComPtr<IMediaDet> detector;
        const HRESULT created = CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_ALL, IID_IMediaDet,
                                                 reinterpret_cast<void**>(&detector.p));
        if (FAILED(created) || !detector)
            LOG4CXX_WARN(MediaFileProbeLog(), "ProbeWithDetector(): no media detector (0x" << std::hex
                                                                              << static_cast<unsigned long>(created) << ")");
        else
            hr = ReadDetectorStreams(record, *detector, path);
    }
    // Only a successful CoInitializeEx may be balanced. When the thread already has another kind
    // of apartment, the call fails and must not be undone.
    if (SUCCEEDED(com))
        CoUninitialize();
    return FAILED(hr) ? E_FAIL : S_OK;
}

// GetMediaFileInfo makes a similar check, but ProbeMediaFile can also be called directly and must
// not open a FIFO or a directory.
bool IsRegularFile(const CString& path)
{
    struct stat status {};
    return ::stat(Win32::FileSystemPath(path.GetString()).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

// The record is filled in place and may be partly written when the probe fails, so its contents
// count only on success.
HRESULT ProbeMediaFile(tagMEDIASTORE* record, CString path)
{
    if (!record)
        return E_POINTER;
    if (!IsRegularFile(path))
        return E_FAIL;
    // Exactly four characters are compared, dot included: "CLIP.MP4" matches once in lower case,
    // while "clip.mpeg4" gives "peg4" and goes to the detector.
    CString extension = path.Right(4);
    extension.MakeLower();
    if (extension == L".mov" || extension == L".mp4" || extension == L".m4a")
        return ProbeWithBoxReader(*record, path);
    if (extension == L".avi")
        return ProbeWithAviFile(*record, path);
    return ProbeWithDetector(*record, path);
}
