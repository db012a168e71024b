#pragma once
// CImageSource: one still picture, decoded through GDI+, as an endless
// 15-frames-a-second stream in the picture's own size and pixel format. An
// animated GIF reports the sum of its frame delays as its duration and shows
// its first frame throughout.

#include "filters/push_source.h"
#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/win32/cstring.h"

#include <memory>

namespace Velmora {

class CImageSource;

class CImageSourceStream : public CPushStream {
public:
    CImageSourceStream(HRESULT* hr, CImageSource* filter);

    // Video, fixed size, an RGB subtype, VIDEOINFOHEADER of the picture's
    // width, -height and the image size last offered; nothing without a picture.
    HRESULT CheckMediaType(const CMediaType* type) override;
    // The picture, top row first, never past the sample.
    HRESULT FillBuffer(IMediaSample* sample) override;

    void SetDuration(REFERENCE_TIME duration);
    REFERENCE_TIME Duration();

protected:
    void OfferedType(CMediaType* type) override { OfferType(type); }
    LONG BufferBytes() override;
    void ResetCounter() override { m_iFrameNumber = 0; }

    // E_FAIL when the palette cannot be read.
    HRESULT OfferType(CMediaType* type) override;

private:
    CImageSource* Source();

    int m_iFrameNumber = 0;
    DWORD m_imageSize = 0; // of the last offered type, under the picture lock
};

class CImageSource : public CPushSource, public IFileSourceFilter {
public:
    // Through the creation function, which also makes the stream. E_FAIL
    // through hr when GDI+ does not start.
    CImageSource(LPUNKNOWN outer, HRESULT* hr);
    ~CImageSource() override;
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* hr);

    CImageSourceStream* Stream() { return static_cast<CImageSourceStream*>(CSource::GetPin(0)); }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // Decodes the file at once; E_FAIL and no name when it is no picture.
    STDMETHODIMP Load(LPCWSTR fileName, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* type) override;

    // The lock of the picture and of the type offered from it. Taken alone:
    // no other lock is taken while it is held, so the streaming thread never
    // waits for the filter lock a state change holds while it stops the thread.
    CCritSec* PictureLock() { return &m_csPicture; }
    // Under PictureLock().
    Gdiplus::Bitmap* Picture() { return m_bitmap.get(); }

private:
    CCritSec m_csPicture;
    CString m_fileName;
    CMediaType m_mt;
    ULONG_PTR m_gdiplusToken = 0;
    bool m_gdiplusStarted = false;
    std::unique_ptr<Gdiplus::Bitmap> m_bitmap;
};

// How a picture of a GDI+ pixel format is offered and copied.
struct ImageLayout {
    const GUID* subtype;
    WORD bitsPerPixel;
    Gdiplus::PixelFormat lockFormat;
};
ImageLayout LayoutOf(Gdiplus::PixelFormat format);

} // namespace Velmora
