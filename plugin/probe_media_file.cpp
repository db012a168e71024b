/*
 * Finds the picture size and the length in seconds of a media file. The extension picks the route:
 * avi goes to the DirectShow media detector, other names to a Media Foundation source reader. A
 * scope object keeps COM and Media Foundation running around either route, and the probes release
 * their interfaces before it ends. The probes may write some results before they fail, so the
 * entry point clears them on failure.
 */
#include "plugin/probe_media_file.h"

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/propvariant.h"
#include "platform/des/des.h"
#include "platform/gdi/gdi.h"
#include "platform/mf/file/file_reader.h"
#include "platform/mf/mfapi.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/media_type.h"
#include "platform/mmtypes/video_info.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <cstddef>

namespace {

log4cxx::LoggerPtr ProbeMediaFileLog() { return log4cxx::Logger::getLogger("Plugin.ProbeMediaFile"); }

// COM and the media platform for the length of one probe.
class MediaScope {
public:
    MediaScope()
        : m_com(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)), m_media(MFStartup(MF_VERSION, MFSTARTUP_LITE))
    {
        if (FAILED(m_media))
            LOG4CXX_WARN(ProbeMediaFileLog(), "MediaScope(): the media platform did not start (0x" << std::hex << m_media << ")");
    }
    // Undoes only what succeeded, in reverse order. CoInitializeEx also succeeds with S_FALSE when
    // COM was already up on this thread, and that call needs its CoUninitialize too; a refused
    // apartment mode must not be balanced.
    ~MediaScope()
    {
        if (SUCCEEDED(m_media))
            MFShutdown();
        if (SUCCEEDED(m_com))
            CoUninitialize();
    }
    MediaScope(const MediaScope&) = delete;
    MediaScope& operator=(const MediaScope&) = delete;

private:
    // Members are initialized in this order, so COM starts before the media platform.
    HRESULT m_com;
    HRESULT m_media;
};

// The bitmap header inside a video format block, or null when the block is
// of another kind or too short to hold it.
const BITMAPINFOHEADER* BitmapHeader(const AM_MEDIA_TYPE& type)
{
    std::size_t at = 0;
    // The MPEG-1 and MPEG-2 blocks begin with the plain header of their generation, so the same
    // offsets serve both.
    if (type.formattype == FORMAT_VideoInfo || type.formattype == FORMAT_MPEGVideo)
        at = offsetof(VIDEOINFOHEADER, bmiHeader);
    else if (type.formattype == FORMAT_VideoInfo2 || type.formattype == FORMAT_MPEG2Video)
        at = offsetof(VIDEOINFOHEADER2, bmiHeader);
    else
        return nullptr;
    // The whole bitmap header must fit: it starts at byte 48 of a VIDEOINFOHEADER and takes 40, so
    // a block of 87 bytes is refused and one of 88 accepted.
    if (!type.pbFormat || type.cbFormat < at + sizeof(BITMAPINFOHEADER))
        return nullptr;
    // Points into the format block, so it is valid only until the media type is freed.
    return reinterpret_cast<const BITMAPINFOHEADER*>(type.pbFormat + at);
}

bool ProbeWithDetector(const CString& path, int& width, int& height, double& seconds)
{
    CComPtr<IMediaDet> detector;
    const HRESULT created =
        CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_ALL, IID_IMediaDet, reinterpret_cast<void**>(&detector.p));
    if (FAILED(created) || !detector) {
        LOG4CXX_WARN(ProbeMediaFileLog(), "ProbeWithDetector(): no media detector (0x" << std::hex << created << ")");
        return false;
    }
    long streams = 0;
    if (FAILED(detector->put_Filename(CComBSTR(path.GetString()))) || FAILED(detector->get_OutputStreams(&streams)))
        return false;
    // Selecting a stream directs the getters below to it. The loop ends at the first video stream
    // that has a format block.
    for (long stream = 0; stream < streams; ++stream) {
        if (FAILED(detector->put_CurrentStream(stream)))
            break;
        GUID major = GUID_NULL;
        if (FAILED(detector->get_StreamType(&major)) || major != MEDIATYPE_Video)
            continue;
        double length = 0;
        if (SUCCEEDED(detector->get_StreamLength(&length)))
            seconds = length;
        AM_MEDIA_TYPE type{};
        if (FAILED(detector->get_StreamMediaType(&type)))
            continue;
        if (!type.pbFormat || type.cbFormat == 0) {
            FreeMediaType(type);
            continue;
        }
        // A block without a readable bitmap header still counts as probed; width and height then
        // stay 0.
        if (const BITMAPINFOHEADER* bitmap = BitmapHeader(type)) {
            width = bitmap->biWidth;
            height = bitmap->biHeight;
        }
        // Freed after the size is copied, because bitmap points into this block.
        FreeMediaType(type);
        return true;
    }
    return false;
}

// The picture area of the reader's first video stream, corrected to square
// pixels. The stream must have been set to RGB32.
HRESULT ReadVideoArea(IMFSourceReader& reader, UINT32& width, UINT32& height)
{
    CComPtr<IMFMediaType> type;
    HRESULT hr = reader.GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, &type.p);
    if (FAILED(hr))
        return hr;
    GUID subtype = GUID_NULL;
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFVideoFormat_RGB32)
        return MF_E_INVALIDMEDIATYPE;

    MFVideoArea area{};
    UINT32 size = 0;
    // Accepts an aperture only when the stored blob has exactly the size of the structure.
    const auto aperture = [&](REFGUID key) {
        return SUCCEEDED(type->GetBlob(key, reinterpret_cast<UINT8*>(&area), sizeof area, &size)) &&
               size == sizeof area;
    };
    // The pan-scan area counts only when it is enabled; then come the minimum display area and the
    // geometric one. The full frame size is the last resort.
    if ((MFGetAttributeUINT32(type, MF_MT_PAN_SCAN_ENABLED, FALSE) && aperture(MF_MT_PAN_SCAN_APERTURE)) ||
        aperture(MF_MT_MINIMUM_DISPLAY_APERTURE) || aperture(MF_MT_GEOMETRIC_APERTURE)) {
        width = static_cast<UINT32>(area.Area.cx);
        height = static_cast<UINT32>(area.Area.cy);
    } else if (FAILED(hr = MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height))) {
        return hr;
    }

    // A missing ratio or one with a zero reads as square pixels, which also keeps MulDiv from
    // dividing by zero.
    UINT32 n = 1, d = 1;
    if (FAILED(MFGetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, &n, &d)) || n == 0 || d == 0)
        n = d = 1;
    // Only one side is stretched and neither shrinks: 720x576 at 16:15 becomes 768x576, and
    // 720x480 at 8:9 becomes 720x540.
    if (n > d)
        width = static_cast<UINT32>(MulDiv(static_cast<int>(width), static_cast<int>(n), static_cast<int>(d)));
    else if (n < d)
        height = static_cast<UINT32>(MulDiv(static_cast<int>(height), static_cast<int>(d), static_cast<int>(n)));
    return S_OK;
}

bool ProbeWithSourceReader(const CString& path, int& width, int& height, double& seconds)
{
    // Video processing lets the reader convert decoded frames to RGB32, which the type set below
    // asks for.
    CComPtr<IMFAttributes> attributes;
    if (FAILED(MFCreateAttributes(&attributes.p, 1)) ||
        FAILED(attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1)))
        return false;
    CComPtr<IMFSourceReader> reader;
    HRESULT hr = MFCreateSourceReaderFromURL(path.GetString(), attributes, &reader.p);
    if (FAILED(hr)) {
        LOG4CXX_INFO(ProbeMediaFileLog(), "ProbeWithSourceReader(): no reader for the file (0x" << std::hex << hr << ")");
        return false;
    }
    CComPtr<IMFMediaType> rgb;
    // A partial type is enough, as the reader works out the rest. A file without a video stream
    // fails here.
    if (FAILED(MFCreateMediaType(&rgb.p)) || FAILED(rgb->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)) ||
        FAILED(rgb->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32)) ||
        FAILED(reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, rgb)) ||
        FAILED(reader->SetStreamSelection(MF_SOURCE_READER_FIRST_VIDEO_STREAM, TRUE)))
        return false;
    UINT32 w = 0, h = 0;
    if (FAILED(ReadVideoArea(*reader, w, h)))
        return false;

    w = h = 0;
    if (SUCCEEDED(ReadVideoArea(*reader, w, h))) {
        width = static_cast<int>(w);
        height = static_cast<int>(h);
    }
    // The duration comes in units of 100 nanoseconds: 50,000,000 gives 5 seconds. Without one the
    // probe still succeeds and seconds stays 0.
    PROPVARIANT duration;
    PropVariantInit(&duration);
    if (SUCCEEDED(reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &duration)) &&
        duration.vt == VT_UI8)
        seconds = static_cast<double>(duration.uhVal.QuadPart) / 10000000.0;
    PropVariantClear(&duration);
    return true;
}

} // namespace

CString FileExtension(const CString& path)
{
    const int slash = std::max(path.ReverseFind(L'/'), path.ReverseFind(L'\\'));
    const int dot = path.ReverseFind(L'.');
    // A dot before the last separator belongs to a folder: in C:\a.b\clip the dot is at 4 and the
    // slash at 6, so the result is empty. With neither present both are -1, which is empty too.
    if (dot <= slash)
        return CString();
    CString extension = path.Mid(dot + 1);
    extension.MakeLower();
    return extension;
}

bool ProbeMediaFile(const CString& path, int& width, int& height, double& seconds)
{
    width = height = 0;
    seconds = 0;
    // Must be in place before either probe creates its objects, and outlive them.
    MediaScope scope;
    const bool probed = FileExtension(path) == L"avi" ? ProbeWithDetector(path, width, height, seconds)
                                                   : ProbeWithSourceReader(path, width, height, seconds);
    if (!probed) {
        width = height = 0;
        seconds = 0;
        LOG4CXX_INFO(ProbeMediaFileLog(), "ProbeMediaFile(): " << Win32::ToUtf8(path) << " could not be probed");
    }
    return probed;
}
