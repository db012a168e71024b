/*
 * Turns a file path into a shell item and, on request, into a shrunken 32-bit bitmap of the file's
 * picture. SHCreateItemFromParsingName checks that the path exists and creates a ShellItem holding
 * just that path; nothing is decoded until GetImage runs. GetImage tries the still-image decoder,
 * then the first frame of a video, and both fill the same Picture, which FitToBitmap scales into a
 * DIB section. The caller owns the resulting bitmap. RegisterExports publishes the creating
 * function under the shell32 module name, once per process.
 */
#include "platform/shell/image/shell_image.h"

#include "platform/av/av.h"
#include "platform/com/comptr.h"
#include "platform/com/memory.h"
#include "platform/com/object.h"
#include "platform/gdi/codecs/image_decode.h"
#include "platform/mf/file/file_reader.h"
#include "platform/mf/mfapi.h"
#include "platform/win32/file_api.h"
#include "platform/win32/module.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace ShellImage {
namespace {

log4cxx::LoggerPtr ShellImageLog() { return log4cxx::Logger::getLogger("ShellImage"); }

// Longest side, in pixels, accepted for a requested size and for a video frame. A frame at the
// limit takes 8192 * 8192 * 4 = 268435456 bytes.
constexpr int kMaxSide = 8192;

// A picture as B, G, R, A bytes, top row first, and the shape it is shown in.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bgra;
    // Display size: the pixels corrected by the pixel aspect.
    double shownWidth = 0, shownHeight = 0;
};

// Takes the first frame of a still image, so an animation is represented by its opening picture.
// On failure the picture is left untouched, which lets GetImage hand the same one to
// DecodeFirstFrame.
bool DecodeImage(const std::string& path, Picture& picture)
{
    Gdi::Codecs::Image image;
    if (Gdi::Codecs::DecodeFile(path, image) != Gdi::Codecs::DecodeStatus::Ok || image.frames.empty())
        return false;
    const Gdi::Codecs::Frame& frame = image.frames.front();
    picture.width = frame.width;
    picture.height = frame.height;
    picture.bgra.resize(frame.pixels.size() * 4);
    std::memcpy(picture.bgra.data(), frame.pixels.data(), picture.bgra.size()); // 0xAARRGGBB is B, G, R, A
    picture.shownWidth = frame.width;
    picture.shownHeight = frame.height;
    return true;
}

// Reads a video's first frame as RGB32. The picture must arrive with no pixels, because an empty
// bgra after the copy is the sign that the buffer was too short.
bool DecodeFirstFrame(const std::string& path, Picture& picture)
{
    CComPtr<IMFAttributes> attributes;
    CComPtr<IMFSourceReader> reader;
    CComPtr<IMFMediaType> type;
    // Video processing must be enabled when the reader is created; it lets the reader convert
    // decoded YUV frames to the RGB32 type requested below.
    if (FAILED(MFCreateAttributes(&attributes, 1)) ||
        FAILED(attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1)) ||
        FAILED(MFCreateSourceReaderFromURL(Win32::WideFromUtf8(path).c_str(), attributes, &reader)) ||
        FAILED(MFCreateMediaType(&type)))
        return false;
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    // All streams are switched off before the video stream is switched on, so that sound is not
    // decoded for a single picture.
    if (FAILED(reader->SetStreamSelection(MF_SOURCE_READER_ALL_STREAMS, FALSE)) ||
        FAILED(reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type)) ||
        FAILED(reader->SetStreamSelection(MF_SOURCE_READER_FIRST_VIDEO_STREAM, TRUE)))
        return false;
    CComPtr<IMFMediaType> current;
    UINT32 width = 0, height = 0, aspectN = 1, aspectD = 1;
    if (FAILED(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, &current)) ||
        FAILED(MFGetAttributeSize(current, MF_MT_FRAME_SIZE, &width, &height)) || width == 0 || height == 0 ||
        width > kMaxSide || height > kMaxSide)
        return false;
    // A missing or zero ratio counts as square pixels; this also keeps the divisions below from
    // dividing by zero.
    if (FAILED(MFGetAttributeRatio(current, MF_MT_PIXEL_ASPECT_RATIO, &aspectN, &aspectD)) || !aspectN || !aspectD)
        aspectN = aspectD = 1;
    // A read may succeed without delivering a sample. The limit of 64 reads keeps a stream that
    // never delivers one from looping forever.
    for (int attempt = 0; attempt < 64; ++attempt) {
        DWORD flags = 0;
        CComPtr<IMFSample> sample;
        if (FAILED(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, nullptr, &sample)) ||
            (flags & MF_SOURCE_READERF_ENDOFSTREAM))
            return false;
        if (!sample)
            continue; // a frame passed over
        CComPtr<IMFMediaBuffer> buffer;
        BYTE* data = nullptr;
        DWORD length = 0;
        if (FAILED(sample->ConvertToContiguousBuffer(&buffer)) || FAILED(buffer->Lock(&data, nullptr, &length)))
            return false;
        const std::size_t needed = static_cast<std::size_t>(width) * height * 4;
        if (length >= needed) {
            picture.bgra.assign(data, data + needed);
            // The fourth byte of an RGB32 pixel carries no defined alpha, yet the scaler is told
            // the data is BGRA, so it is set to opaque.
            for (std::size_t i = 3; i < needed; i += 4)
                picture.bgra[i] = 0xFF; // video is opaque
        }
        buffer->Unlock();
        // Tested after Unlock so that a short buffer is released too before the failure is
        // returned.
        if (picture.bgra.empty())
            return false;
        picture.width = static_cast<int>(width);
        picture.height = static_cast<int>(height);
        picture.shownWidth = width;
        picture.shownHeight = height;
        // Only the longer direction is stretched, so neither shown side falls below its pixel
        // count. A ratio of 4:3 shows 720 x 576 as 960 x 576; 3:4 shows it as 720 x 768.
        if (aspectN > aspectD)
            picture.shownWidth = static_cast<double>(width) * aspectN / aspectD;
        else if (aspectN < aspectD)
            picture.shownHeight = static_cast<double>(height) * aspectD / aspectN;
        return true;
    }
    return false;
}

// A DIB section of the picture shrunk to fit size, keeping its shape.
HRESULT FitToBitmap(const Picture& picture, SIZE size, HBITMAP* bitmap)
{
    // The tighter side decides, and 1.0 caps the scale so that small pictures keep their size. For
    // 1000 x 400 into 500 x 500 the candidates are 1, 0.5 and 1.25, giving 500 x 200.
    const double scale = std::min({1.0, size.cx / picture.shownWidth, size.cy / picture.shownHeight});
    // Rounds to the nearest pixel but never to zero: 8000 x 2 into 100 x 100 has scale 0.0125 and
    // a height of 0.025, which becomes 1.
    const int width = std::max(1, static_cast<int>(picture.shownWidth * scale + 0.5));
    const int height = std::max(1, static_cast<int>(picture.shownHeight * scale + 0.5));
    // Created before the bitmap, so a failure here leaves no GDI object to delete.
    std::unique_ptr<Av::Scaler> scaler;
    if (FAILED(Av::Scaler::Create({picture.width, picture.height, AV_PIX_FMT_BGRA}, {width, height, AV_PIX_FMT_BGRA},
                                  scaler)))
        return WTS_E_FAILEDEXTRACTION;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP made = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!made || !bits)
        return E_OUTOFMEMORY;
    const std::uint8_t* source[1] = {picture.bgra.data()};
    const int sourceStride[1] = {picture.width * 4};
    std::uint8_t* target[1] = {static_cast<std::uint8_t*>(bits)};
    // DIB rows are padded to 4 bytes; at 32 bits per pixel width * 4 is already aligned and is the
    // exact stride.
    const int targetStride[1] = {width * 4};
    if (FAILED(scaler->Convert(source, sourceStride, target, targetStride))) {
        DeleteObject(made);
        return WTS_E_FAILEDEXTRACTION;
    }
    *bitmap = made;
    return S_OK;
}

// One object behind both interfaces. It keeps only the path, so each GetImage call reads the file
// again.
class ShellItem : public Com::UnknownImpl, public IShellItem, public IShellItemImageFactory {
public:
    static constexpr bool kAggregatable = false;
    ShellItem(IUnknown* outer, std::string path) : UnknownImpl(outer), m_path(std::move(path)) {}

    HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx*, REFGUID, REFIID, void** object) override
    {
        if (object)
            *object = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetParent(IShellItem** parent) override
    {
        if (!parent)
            return E_POINTER;
        *parent = nullptr;
        // Cuts at the last slash: "/a/b" gives "/a" and "/a" gives "/". The root, or a name
        // without a slash, has no parent and answers S_FALSE with a null item.
        const std::size_t slash = m_path.find_last_of('/');
        if (slash == std::string::npos || m_path == "/")
            return S_FALSE;
        return Com::CreateInstance<ShellItem>(parent, slash == 0 ? std::string("/") : m_path.substr(0, slash));
    }
    HRESULT STDMETHODCALLTYPE GetDisplayName(SIGDN form, LPWSTR* name) override
    {
        if (!name)
            return E_POINTER;
        *name = nullptr;
        std::wstring text = Win32::WideFromUtf8(m_path);
        // The relative forms give the last component, "a.png" for "/home/a.png", while the root
        // keeps "/" as its name. The absolute forms give the whole path, and other forms,
        // SIGDN_URL among them, are refused.
        if (form == SIGDN_NORMALDISPLAY || form == SIGDN_PARENTRELATIVEPARSING || form == SIGDN_PARENTRELATIVE ||
            form == SIGDN_PARENTRELATIVEEDITING) {
            const std::size_t slash = text.find_last_of(L'/');
            if (slash != std::wstring::npos && text.size() > 1)
                text = text.substr(slash + 1);
        } else if (form != SIGDN_FILESYSPATH && form != SIGDN_DESKTOPABSOLUTEPARSING &&
                   form != SIGDN_DESKTOPABSOLUTEEDITING) {
            return E_INVALIDARG;
        }
        auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
        if (!copy)
            return E_OUTOFMEMORY;
        std::wmemcpy(copy, text.c_str(), text.size() + 1);
        *name = copy;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAttributes(SFGAOF, SFGAOF* attributes) override
    {
        if (attributes)
            *attributes = 0;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Compare(IShellItem* other, SICHINTF, int* order) override
    {
        if (!other || !order)
            return E_INVALIDARG;
        LPWSTR name = nullptr;
        // The other item is asked through its interface for its path, so it need not be a
        // ShellItem. The name it returns is task memory and is freed after the comparison.
        if (FAILED(other->GetDisplayName(SIGDN_FILESYSPATH, &name)))
            return E_FAIL;
        const int compared = Win32::WideFromUtf8(m_path).compare(name);
        CoTaskMemFree(name);
        *order = compared < 0 ? -1 : compared > 0 ? 1 : 0;
        // S_FALSE is a successful answer meaning "different"; the sign in order tells which path
        // sorts first.
        return *order == 0 ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE GetImage(SIZE size, SIIGBF flags, HBITMAP* bitmap) override
    {
        if (!bitmap)
            return E_POINTER;
        *bitmap = nullptr;
        if (size.cx <= 0 || size.cy <= 0 || size.cx > kMaxSide || size.cy > kMaxSide)
            return E_INVALIDARG;
        (void)flags; // every image is resized to fit; there is no cache and no icon
        Picture picture;
        // The second decoder runs only when the first fails, so a readable image never opens a
        // media reader.
        if (!DecodeImage(m_path, picture) && !DecodeFirstFrame(m_path, picture)) {
            LOG4CXX_INFO(ShellImageLog(), "GetImage(): no image for " << m_path);
            return WTS_E_FAILEDEXTRACTION;
        }
        return FitToBitmap(picture, size, bitmap);
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(ShellItem, IShellItem),
                                                        COM_INTERFACE_ENTRY(ShellItem, IShellItemImageFactory), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    std::string m_path;
};

// Initialising this constant performs the registration while the library loads, before any caller
// asks for the module.
[[maybe_unused]] const bool kRegistered = (RegisterExports(), true);

} // namespace

void RegisterExports()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterModuleExports(
            L"shell32", {{"SHCreateItemFromParsingName", reinterpret_cast<void*>(&SHCreateItemFromParsingName)}});
    });
}

} // namespace ShellImage

HRESULT SHCreateItemFromParsingName(PCWSTR path, IBindCtx*, REFIID iid, void** item)
{
    if (!item)
        return E_POINTER;
    *item = nullptr;
    if (!path || !*path)
        return E_INVALIDARG;
    // Only existence is checked here. A folder or a text file still yields an item, and it is
    // GetImage that later fails for it.
    const std::string name = Win32::FileSystemPath(path);
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0)
        return HRESULT_FROM_WIN32(Win32::FileErrorFromErrno(errno, name));
    return Com::CreateInstance<ShellImage::ShellItem>(nullptr, iid, item, name);
}
