#pragma once
// CColorSource: an endless stream of solid-colour RGB32 frames at 15 frames a
// second; the colour is the automation property "Color" (a COLORREF).

#include "filters/push_source.h"
#include "filters/source_property.h"
#include "platform/gdi/gdi_types.h"

#include <atomic>

namespace Velmora {

class CColorSource;

class CColorSourceStream : public CPushStream {
public:
    CColorSourceStream(HRESULT* hr, CColorSource* filter);

    // Video, fixed-size samples, RGB32, VIDEOINFOHEADER; the frame size is
    // not checked.
    HRESULT CheckMediaType(const CMediaType* type) override;
    // The whole buffer in whole pixels of the colour.
    HRESULT FillBuffer(IMediaSample* sample) override;

    void SetColor(COLORREF color) { m_color.store(color, std::memory_order_relaxed); }
    COLORREF Color() const { return m_color.load(std::memory_order_relaxed); }

    // The offered type: 320 × 240 bottom-up RGB32, 307,200-byte samples.
    static void MakeOfferedType(CMediaType* type);

protected:
    void OfferedType(CMediaType* type) override { MakeOfferedType(type); }
    LONG BufferBytes() override;
    void ResetCounter() override { m_iFrameNumber = 0; }

private:
    int m_iFrameNumber = 0;
    std::atomic<COLORREF> m_color{0};
};

class CColorSource : public CPushSource, public CSourceProperty {
public:
    // Through the creation function, which also makes the stream.
    CColorSource(LPUNKNOWN outer, HRESULT* hr);
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* hr);

    CColorSourceStream* Stream() { return static_cast<CColorSourceStream*>(CSource::GetPin(0)); }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

protected:
    // A double; other types are converted to one. Values that convert to
    // nothing finite leave the colour.
    void PutProperty(const VARIANT& value) override;
};

} // namespace Velmora
