/*
 * Decodes a picture file into a GDI+ bitmap and delivers that bitmap again and again as timed
 * video samples. Load decodes with no lock held, then puts the bitmap, duration and name in place
 * under the filter lock, the bitmap under the picture lock as well. OfferType describes the bitmap
 * as a media type and records its image size, which CheckMediaType then demands of a proposed
 * type, so an offer has to come before a check. FillBuffer copies the bitmap under the stream's
 * shared-state lock and then the picture lock. LayoutOf keeps what is offered and what is copied
 * in step.
 */
#include "filters/image_source.h"

#include "filters/cur_file.h"
#include "filters/velmora_classes.h"
#include "platform/win32/guid.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>

namespace Velmora {

namespace {

log4cxx::LoggerPtr ImageSourceLog() { return log4cxx::Logger::getLogger("Velmora.CImageSource"); }

constexpr LONG kEmptyWidth = 320;
constexpr LONG kEmptyHeight = 240;
// One frame of the empty type: 320 x 240 pixels of 4 bytes are 307,200 bytes, so this has to
// change together with the width and height above.
constexpr LONG kEmptyFrameBytes = 307'200;
constexpr Gdiplus::PROPID kFrameDelayTag = 0x5100;

constexpr GUID kSubtypeRgb1 = Win32::MakeGuid("E436EB78-524F-11CE-9F53-0020AF0BA770");
constexpr GUID kSubtypeRgb4 = Win32::MakeGuid("E436EB79-524F-11CE-9F53-0020AF0BA770");

// The name ends in "gif", in any letter case.
bool IsGifName(const CString& name)
{
    const int length = name.GetLength();
    // The guard keeps the tail pointer inside the string. No dot is asked for, so "agif" passes
    // while "clip.gif2" does not.
    if (length < 3)
        return false;
    const wchar_t* tail = name.GetString() + length - 3;
    return std::towlower(tail[0]) == L'g' && std::towlower(tail[1]) == L'i' && std::towlower(tail[2]) == L'f';
}

} // namespace

// OfferType takes the subtype and bit count from here, FillBuffer the bit count and lock format,
// so the members of one result must agree: a lock format with more bits than declared would give
// longer rows than the offered image size has room for. The subtype pointers refer to constants
// that outlive the result.
ImageLayout LayoutOf(Gdiplus::PixelFormat format)
{
    using namespace Gdiplus;
    switch (format) {
    case PixelFormat16bppRGB555: return {&MEDIASUBTYPE_RGB555, 16, format};
    case PixelFormat16bppRGB565: return {&MEDIASUBTYPE_RGB565, 16, format};
    case PixelFormat24bppRGB: return {&MEDIASUBTYPE_RGB24, 24, format};
    case PixelFormat32bppRGB: return {&MEDIASUBTYPE_RGB32, 32, format};
    case PixelFormat1bppIndexed: return {&kSubtypeRgb1, 1, format};
    case PixelFormat4bppIndexed: return {&kSubtypeRgb4, 4, format};
    // Indices are delivered as the colours they stand for.
    case PixelFormat8bppIndexed: return {&MEDIASUBTYPE_ARGB32, 32, PixelFormat32bppPARGB};
    case PixelFormat32bppPARGB:
    case PixelFormat32bppARGB: return {&MEDIASUBTYPE_ARGB32, 32, format};
    // Anything else is converted to the 32 bits the type declares.
    default: return {&MEDIASUBTYPE_RGB32, 32, PixelFormat32bppRGB};
    }
}

CImageSourceStream::CImageSourceStream(HRESULT* hr, CImageSource* filter)
    : CPushStream(L"ImageSourceStream", hr, filter, L"ImageSource!")
{
    // Until a Load sets it the duration is 0, the value a still picture has as well.
    m_rtDuration = 0;
    m_rtStop = 0;
}

CImageSource* CImageSourceStream::Source() { return static_cast<CImageSource*>(m_pFilter); }

void CImageSourceStream::SetDuration(REFERENCE_TIME duration)
{
    // Load calls this with the filter lock held, so the order is filter lock first, shared state
    // second; code that took them the other way round could deadlock.
    CAutoLock lock(&m_cSharedState);
    m_rtDuration = duration;
}

REFERENCE_TIME CImageSourceStream::Duration()
{
    CAutoLock lock(&m_cSharedState);
    return m_rtDuration;
}

HRESULT CImageSourceStream::OfferType(CMediaType* type)
{
    // Held to the end, so that the dimensions, the subtype and m_imageSize all describe one
    // picture even while a Load is replacing it.
    CAutoLock lock(Source()->PictureLock());
    type->InitMediaType();
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!info)
        return E_OUTOFMEMORY;
    std::memset(info, 0, sizeof(VIDEOINFOHEADER));
    BITMAPINFOHEADER& header = info->bmiHeader;
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biPlanes = 1;
    header.biCompression = BI_RGB;
    header.biClrImportant = 2;
    const GUID* subtype = &MEDIASUBTYPE_RGB32;
    if (Gdiplus::Bitmap* picture = Source()->Picture()) {
        const ImageLayout layout = LayoutOf(picture->GetPixelFormat());
        subtype = layout.subtype;
        header.biWidth = static_cast<LONG>(picture->GetWidth());
        // A negative height marks a top-down image, the row order FillBuffer writes.
        header.biHeight = -static_cast<LONG>(picture->GetHeight());
        header.biBitCount = layout.bitsPerPixel;
        // Only the 1- and 4-bit types carry indices.
        if (layout.bitsPerPixel < 8) {
            // The size is in bytes, and the palette is read just for its entry count. Asking
            // malloc for at least 1 byte keeps a null result meaning failure, which it need not
            // for 0 bytes.
            const INT size = picture->GetPaletteSize();
            auto* palette = static_cast<Gdiplus::ColorPalette*>(std::malloc(static_cast<std::size_t>(std::max(size, 1))));
            if (!palette)
                return E_FAIL;
            if (picture->GetPalette(palette, size) == Gdiplus::Ok)
                header.biClrUsed = palette->Count;
            std::free(palette);
        }
    } else {
        header.biWidth = kEmptyWidth;
        header.biHeight = kEmptyHeight;
        header.biBitCount = 32;
    }
    // Rows are padded to 4 bytes: 9 pixels of 24 bits take 28 bytes, and 4 such rows give 112.
    header.biSizeImage = GetBitmapSize(&header);
    m_imageSize = header.biSizeImage;
    type->SetType(&MEDIATYPE_Video);
    type->SetSubtype(subtype);
    type->SetFormatType(&FORMAT_VideoInfo);
    type->SetTemporalCompression(FALSE);
    // A size other than 0 also marks the samples as fixed in size, which CheckMediaType asks for.
    type->SetSampleSize(header.biSizeImage);
    return S_OK;
}

HRESULT CImageSourceStream::CheckMediaType(const CMediaType* type)
{
    if (!type)
        return E_POINTER;
    static const GUID* const kSubtypes[] = {&MEDIASUBTYPE_ARGB32, &MEDIASUBTYPE_RGB32,  &MEDIASUBTYPE_RGB24,
                                            &MEDIASUBTYPE_RGB555, &MEDIASUBTYPE_RGB565, &MEDIASUBTYPE_RGB8,
                                            &kSubtypeRgb4,        &kSubtypeRgb1};
    const bool rgb = std::any_of(std::begin(kSubtypes), std::end(kSubtypes),
                                 [&](const GUID* s) { return IsEqualGUID(*type->Subtype(), *s); });
    if (!IsEqualGUID(*type->Type(), MEDIATYPE_Video) || !type->IsFixedSize() || !rgb ||
        !IsEqualGUID(*type->FormatType(), FORMAT_VideoInfo))
        return E_INVALIDARG;
    CAutoLock lock(Source()->PictureLock());
    Gdiplus::Bitmap* picture = Source()->Picture();
    const VIDEOINFOHEADER* info = type->VideoInfo();
    if (!picture || !info)
        return E_INVALIDARG;
    const BITMAPINFOHEADER& header = info->bmiHeader;
    // m_imageSize is 0 before the first offer and then follows the latest offer, not the latest
    // Load. After a Load that changes the image size, a new offer is needed before the new
    // picture's type can pass.
    if (header.biWidth != static_cast<LONG>(picture->GetWidth()) ||
        header.biHeight != -static_cast<LONG>(picture->GetHeight()) || header.biSizeImage != m_imageSize)
        return E_INVALIDARG;
    return S_OK;
}

LONG CImageSourceStream::BufferBytes() { return ConnectedVideoBytes(); }

HRESULT CImageSourceStream::FillBuffer(IMediaSample* sample)
{
    if (!sample)
        return E_POINTER;
    CAutoLock lock(&m_cSharedState);
    // Times come from the frame number and are not added up: frame 30 starts at exactly
    // 20,000,000, where thirty steps of 666,667 would give 20,000,010. Each stop is the next
    // frame's start, so no gap opens.
    const LONGLONG n = m_iFrameNumber;
    REFERENCE_TIME start = FrameTime(n);
    REFERENCE_TIME stop = FrameTime(n + 1);

    BYTE* data = nullptr;
    const HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr))
        return hr;
    const LONG size = sample->GetSize();
    // This return comes before the counter moves, so the next sample gets this frame's time.
    if (size <= 0)
        return S_OK;

    {
        // The bitmap pointer is good only while this lock is held, since Load destroys the old
        // picture as it puts in the new one.
        CAutoLock picturing(Source()->PictureLock());
        Gdiplus::Bitmap* picture = Source()->Picture();
        if (picture) {
            const ImageLayout layout = LayoutOf(picture->GetPixelFormat());
            const INT width = static_cast<INT>(picture->GetWidth());
            const INT height = static_cast<INT>(picture->GetHeight());
            // The stride GDI+ gives for the format, else the DIB's.
            Gdiplus::BitmapData probe{};
            const Gdiplus::Rect whole(0, 0, width, height);
            INT stride = static_cast<INT>(((static_cast<long long>(width) * layout.bitsPerPixel + 31) / 32) * 4);
            // This first lock just asks for the stride; nothing reaches the sample yet.
            if (picture->LockBits(&whole, Gdiplus::ImageLockModeRead, layout.lockFormat, &probe) == Gdiplus::Ok) {
                stride = probe.Stride;
                picture->UnlockBits(&probe);
            }
            // Only whole rows that fit the sample.
            const INT rows = stride == 0 ? 0 : std::min<INT>(height, size / std::abs(stride));
            // The picture may have changed since the sample was sized, hence the row limit: 61
            // bytes with rows of 28 take 2 rows. When no whole row fits nothing is copied, yet the
            // frame is still counted and timed below.
            if (rows > 0 && stride > 0) {
                Gdiplus::BitmapData target{};
                target.Width = static_cast<UINT>(width);
                target.Height = static_cast<UINT>(rows);
                target.Stride = stride;
                target.PixelFormat = layout.lockFormat;
                target.Scan0 = data;
                const Gdiplus::Rect area(0, 0, width, rows);
                // With a user buffer GDI+ writes the converted rows straight to Scan0 during
                // LockBits, at the stride given, so no second copy is needed.
                if (picture->LockBits(&area, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf,
                                      layout.lockFormat, &target) == Gdiplus::Ok)
                    picture->UnlockBits(&target);
                else
                    LOG4CXX_DEBUG(ImageSourceLog(), "FillBuffer(): GDI+ did not lock the picture");
                sample->SetActualDataLength(rows * stride);
            }
        } else {
            const LONG bytes = std::min(size, kEmptyFrameBytes);
            std::memset(data, 0, static_cast<std::size_t>(bytes));
            sample->SetActualDataLength(bytes);
        }
    }

    ++m_iFrameNumber;
    sample->SetTime(&start, &stop);
    // Each frame is a whole picture, so playback can start at any of them.
    sample->SetSyncPoint(TRUE);
    return S_OK;
}

CImageSource::CImageSource(LPUNKNOWN outer, HRESULT* hr)
    : CPushSource(kImageSourceName, outer, CLSID_ImageSource, hr)
{
    std::memset(static_cast<AM_MEDIA_TYPE*>(&m_mt), 0, sizeof(AM_MEDIA_TYPE));
    m_mt.majortype = MEDIATYPE_Video;
    Gdiplus::GdiplusStartupInput input; // version 1
    // GDI+ has to run before Load can make a bitmap. The flag lets the destructor shut down only
    // what was started.
    if (Gdiplus::GdiplusStartup(&m_gdiplusToken, &input, nullptr) == Gdiplus::Ok) {
        m_gdiplusStarted = true;
    } else {
        LOG4CXX_ERROR(ImageSourceLog(), "CImageSource(): GDI+ did not start");
        if (hr)
            *hr = E_FAIL;
    }
}

CImageSource::~CImageSource()
{
    // Members are destroyed after this body has run, so the bitmap is dropped here, while GDI+ is
    // still up.
    m_bitmap.reset();
    if (m_gdiplusStarted)
        Gdiplus::GdiplusShutdown(m_gdiplusToken);
}

CUnknown* CImageSource::CreateInstance(LPUNKNOWN outer, HRESULT* hr)
{
    return CreatePushSource<CImageSource, CImageSourceStream>(outer, hr);
}

STDMETHODIMP CImageSource::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, IID_IFileSourceFilter))
        return GetInterface(static_cast<IFileSourceFilter*>(this), object);
    return CPushSource::NonDelegatingQueryInterface(iid, object);
}

namespace {

// The sum of an animated GIF's frame delays, in 100 ns (0 when it has none);
// false when its property items cannot be had.
bool GifDuration(Gdiplus::Bitmap& picture, REFERENCE_TIME& duration)
{
    duration = 0;
    UINT total = 0, count = 0;
    if (picture.GetPropertySize(&total, &count) != Gdiplus::Ok)
        return false;
    if (!count)
        return true;
    // The block holds the items and also the data their value pointers lead to, so it is freed
    // only after the delays are summed.
    auto* items = static_cast<Gdiplus::PropertyItem*>(std::malloc(std::max<UINT>(total, 1)));
    if (!items)
        return false;
    std::uint64_t centiseconds = 0;
    const bool read = picture.GetAllPropertyItems(total, count, items) == Gdiplus::Ok;
    if (read) {
        for (UINT i = 0; i < count; ++i) {
            if (items[i].id != kFrameDelayTag || !items[i].value)
                continue;
            // Whole 32-bit values only.
            const auto* values = static_cast<const std::uint8_t*>(items[i].value);
            for (ULONG k = 0; k + 4 <= items[i].length; k += 4) {
                std::uint32_t v;
                // Copied bytewise because the value need not be aligned for a 32-bit read.
                std::memcpy(&v, values + k, 4);
                centiseconds += v;
            }
        }
    }
    std::free(items);
    // A hundredth of a second is 100,000 units of 100 ns: ten frames of 10 give 100, and so
    // 10,000,000, one second. After a failed read the sum is 0.
    duration = static_cast<REFERENCE_TIME>(centiseconds * 100'000);
    return read;
}

} // namespace

STDMETHODIMP CImageSource::Load(LPCWSTR fileName, const AM_MEDIA_TYPE* type)
{
    if (!fileName)
        return E_POINTER;
    CMediaType kept;
    if (type) {
        // The type is copied before anything is replaced, so running out of memory here leaves the
        // earlier picture and name in place.
        if (FAILED(kept.Set(*type)))
            return E_OUTOFMEMORY;
    } else {
        kept.InitMediaType();
        kept.SetType(&MEDIATYPE_Video);
        kept.SetSubtype(&GUID_NULL);
    }

    // Decoded with no lock held; the locks below are each taken alone.
    const CString name(fileName);
    std::unique_ptr<Gdiplus::Bitmap> picture(Gdiplus::Bitmap::FromFile(fileName));
    bool read = picture && picture->GetLastStatus() == Gdiplus::Ok;
    if (!read) {
        LOG4CXX_WARN(ImageSourceLog(), "Load(): GDI+ could not read the picture, status "
                                   << (picture ? static_cast<int>(picture->GetLastStatus()) : -1));
        picture.reset();
    }
    REFERENCE_TIME duration = 0;
    if (read && IsGifName(name) && !GifDuration(*picture, duration)) {
        // A GIF whose length is unknown is not shown for no time.
        LOG4CXX_WARN(ImageSourceLog(), "Load(): the GIF's frame delays cannot be read");
        picture.reset();
        read = false;
    }

    CAutoLock lock(pStateLock());
    {
        CAutoLock picturing(&m_csPicture);
        m_bitmap = std::move(picture);
    }
    Stream()->SetDuration(duration);
    // By now a failed Load has already removed the old picture and set the duration to 0. The name
    // goes too, while m_mt keeps its earlier value.
    if (!read) {
        m_fileName.Empty();
        return E_FAIL;
    }
    m_fileName = name;
    m_mt = kept;
    return S_OK;
}

STDMETHODIMP CImageSource::GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* type)
{
    // The same lock Load holds while it stores them, so the name and type belong to one Load.
    CAutoLock lock(pStateLock());
    return CopyCurFile(m_fileName.GetString(), m_mt, fileName, type);
}

} // namespace Velmora
