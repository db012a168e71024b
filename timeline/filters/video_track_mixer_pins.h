#pragma once
// The video track mixer's pins. The inputs share the downstream allocator
// as an in-place filter's do; a secondary input keeps its latest frames in
// a ring of five slots with their times. The output answers seeking for all
// inputs at once.

#include "timeline/filters/video_track_mixer.h"

#include <memory>
#include <mutex>
#include <vector>

class CMultiPosPassThru;

// The transform-shaped part of an input: connection, types, allocators,
// flushes and segments.
class CMyTransformInputPin : public CBaseInputPin {
public:
    CMyTransformInputPin(LPCWSTR objectName, CVideoTrackMixer* mixer, HRESULT* hr, LPCWSTR name);

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    // Output unconnected, flushing, stopped, run-time error: in that order.
    HRESULT CheckStreaming() override;
    HRESULT Run(REFERENCE_TIME) override { return S_OK; }

    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;

    // A quality message to our quality sink, else to the upstream pin.
    HRESULT PassNotify(const Quality& quality);

protected:
    CVideoTrackMixer* m_pMixer;
};

class CVideoTrackMixerInputPin : public CMyTransformInputPin {
public:
    static constexpr int kSlots = 5;

    CVideoTrackMixerInputPin(CVideoTrackMixer* mixer, HRESULT* hr, BOOL secondary);
    ~CVideoTrackMixerInputPin() override;

    // The primary takes the mixer's input type (and what downstream accepts);
    // a secondary the mixer's input type.
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT Active() override;
    // Never fails upstream: refused, dropped and failed frames end as S_OK.
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;

    BOOL IsSecondary() const { return m_secondary; }
    // Drops the ring and its times (after a seek); the next frame makes it again.
    void FreeRing();

private:
    friend class CVideoTrackMixer;
    struct SlotTime {
        REFERENCE_TIME start;
        REFERENCE_TIME stop; // 0: empty
    };

    // Stores a secondary frame; FALSE when it returned without the receive
    // lock (the frame waited while the filter stopped or flushed).
    BOOL StoreFrame(IMediaSample* sample, REFERENCE_TIME start, REFERENCE_TIME stop);
    // With the buffer lock held: no frame in [t, t + window] yet.
    BOOL NeedsWaiting(REFERENCE_TIME t, REFERENCE_TIME window) const;
    // With the buffer lock held: the frame to pair with a primary at t.
    void PickEntry(REFERENCE_TIME t, CVideoTrackMixer::PINSAMPLE* entry);

    CCritSec m_bufferLock;
    BOOL m_secondary;
    std::vector<BYTE> m_ring;           // kSlots pictures, slot 0 the newest
    std::vector<SlotTime> m_times;      // one per slot
    LONG m_slotBytes = 0;
    int m_stored = 0;                   // frames since the ring was made
    std::atomic<BOOL> m_endOfStream{FALSE};
    bool m_warnedSize = false;          // one warning per stream
};

// The transform-shaped part of the output.
class CMyTransformOutputPin : public CBaseOutputPin {
public:
    CMyTransformOutputPin(LPCWSTR objectName, CVideoTrackMixer* mixer, HRESULT* hr, LPCWSTR name);

    // E_UNEXPECTED while the first input is not connected.
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    // RGB32 only.
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    // The first input's upstream types.
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
    STDMETHODIMP Notify(IBaseFilter* self, Quality quality) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;

    IMemInputPin* ConnectedIMemInputPin() { return m_pInputPin; }
    // Takes allocator (with a reference) as the output's own.
    void UseAllocator(IMemAllocator* allocator);

protected:
    CVideoTrackMixer* m_pMixer;
};

class CVideoTrackMixerOutputPin : public CMyTransformOutputPin {
public:
    CVideoTrackMixerOutputPin(CVideoTrackMixer* mixer, HRESULT* hr);
    ~CVideoTrackMixerOutputPin() override;

    // IMediaSeeking and IMediaPosition through a CMultiPosPassThru over the
    // inputs connected at the first such query.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

    REFERENCE_TIME SeekOffset() const;

private:
    std::mutex m_positionLock;
    std::atomic<CMultiPosPassThru*> m_pPosition{nullptr};
};
