#pragma once
// What the module's push sources share: a CSource with one pin, answered for
// any pin index, whose stream seeks in media time (capabilities 0x33),
// offers one media type, asks for one buffer of a given size, starts each
// run with a new segment and restarts delivery after a seek.

#include "platform/dshow/seeking.h"
#include "platform/dshow/source.h"

#include <new>

namespace Velmora {

// E_POINTER, E_INVALIDARG for a negative position, VFW_S_NO_MORE_ITEMS above
// 0; S_OK for position 0, the one type the module's filters offer.
HRESULT CheckTypePosition(int position, const CMediaType* type);

// The start of video frame n at 15 frames a second, in 100 ns.
inline REFERENCE_TIME FrameTime(LONGLONG n) { return (n * 10'000'000 + 14) / 15; }

class CPushSource : public CSource {
public:
    CPushSource(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* hr) : CSource(name, outer, clsid, hr) {}
    int GetPinCount() override;
    // The one pin, for every index.
    CBasePin* GetPin(int index) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
};

class CPushStream : public CSourceStream, public CSourceSeeking {
public:
    CPushStream(LPCWSTR objectName, HRESULT* hr, CSource* filter, LPCWSTR pinName);

    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
    // E_POINTER, E_INVALIDARG for a negative position, VFW_S_NO_MORE_ITEMS
    // above 0, else the offered type.
    HRESULT GetMediaType(int position, CMediaType* type) override;
    // One buffer of BufferBytes(); E_FAIL when the allocator grants less.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    // A new segment of the current start and stop, rate 1.0.
    HRESULT OnThreadStartPlay() override;

protected:
    virtual void OfferedType(CMediaType* type) = 0;
    // The offered type, for a stream whose type can fail to be made.
    virtual HRESULT OfferType(CMediaType* type)
    {
        OfferedType(type);
        return S_OK;
    }
    // The sample size of the connected video type (else its image size); 0 when it cannot be told.
    LONG ConnectedVideoBytes();
    // The bytes of the buffer asked for; 0 when it cannot be told.
    virtual LONG BufferBytes() = 0;
    // Called with the thread stopped (or not running) after a start change.
    virtual void ResetCounter() = 0;

    // Counter to 0, then the restart below.
    HRESULT ChangeStart() override;
    HRESULT ChangeStop() override { return S_OK; }
    HRESULT ChangeRate() override { return S_OK; }
    // With a running thread: begin-flush, stop, end-flush, start again.
    HRESULT RestartWithFlush(bool resetCounter);

    REFERENCE_TIME SeekStart();

    CCritSec m_cSharedState; // the seeking lock, held while a sample is filled
};

// A source and its one stream, for a creation function; E_OUTOFMEMORY when
// either cannot be allocated.
template <class Filter, class Stream>
CUnknown* CreatePushSource(LPUNKNOWN outer, HRESULT* hr)
{
    auto* filter = new (std::nothrow) Filter(outer, hr);
    if (!filter) {
        *hr = E_OUTOFMEMORY;
        return nullptr;
    }
    if (!new (std::nothrow) Stream(hr, filter)) { // the filter owns its pins
        *hr = E_OUTOFMEMORY;
        delete filter;
        return nullptr;
    }
    return filter;
}

} // namespace Velmora
