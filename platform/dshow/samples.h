#pragma once
// Media samples and the allocators that lend them out.

#include "platform/dshow/dshow_base.h"

#include <condition_variable>
#include <mutex>
#include <vector>

class CBaseAllocator;

// A buffer lent by an allocator. When its last reference goes it returns
// to the allocator instead of being deleted.
class CMediaSample : public IMediaSample2 {
public:
    CMediaSample(LPCWSTR name, CBaseAllocator* allocator, HRESULT* hr, BYTE* buffer = nullptr, LONG length = 0);
    virtual ~CMediaSample();
    CMediaSample(const CMediaSample&) = delete;
    CMediaSample& operator=(const CMediaSample&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // Points the sample at another buffer (for allocators that own the memory).
    HRESULT SetPointer(BYTE* buffer, LONG length);

    STDMETHODIMP GetPointer(BYTE** buffer) override;
    STDMETHODIMP_(LONG) GetSize() override;
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    STDMETHODIMP IsSyncPoint() override;
    STDMETHODIMP SetSyncPoint(BOOL sync) override;
    STDMETHODIMP IsPreroll() override;
    STDMETHODIMP SetPreroll(BOOL preroll) override;
    STDMETHODIMP_(LONG) GetActualDataLength() override;
    STDMETHODIMP SetActualDataLength(LONG length) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP IsDiscontinuity() override;
    STDMETHODIMP SetDiscontinuity(BOOL discontinuity) override;
    STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* end) override;
    STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* end) override;
    STDMETHODIMP GetProperties(DWORD size, BYTE* properties) override;
    STDMETHODIMP SetProperties(DWORD size, const BYTE* properties) override;

    // Flags in m_dwFlags (the AM_SAMPLE_ values plus media time).
    enum {
        Sample_SyncPoint = AM_SAMPLE_SPLICEPOINT,
        Sample_Preroll = AM_SAMPLE_PREROLL,
        Sample_Discontinuity = AM_SAMPLE_DATADISCONTINUITY,
        Sample_TypeChanged = AM_SAMPLE_TYPECHANGED,
        Sample_TimeValid = AM_SAMPLE_TIMEVALID,
        Sample_MediaTimeValid = 0x20,
        Sample_TimeDiscontinuity = AM_SAMPLE_TIMEDISCONTINUITY,
        Sample_StopValid = AM_SAMPLE_STOPVALID,
        Sample_ValidFlags = 0x1FF
    };

protected:
    friend class CBaseAllocator;
    friend class CMemAllocator;
    // Clears what one use of the sample set (before it is lent again).
    void Reset();

    DWORD m_dwFlags = 0;
    DWORD m_dwTypeSpecificFlags = 0;
    BYTE* m_pBuffer;
    LONG m_lActual = 0;
    LONG m_cbBuffer;
    CBaseAllocator* m_pAllocator;
    CMediaSample* m_pNext = nullptr;
    REFERENCE_TIME m_Start = 0;
    REFERENCE_TIME m_End = 0;
    LONGLONG m_MediaStart = 0;
    LONG m_MediaEnd = 0; // as an offset from m_MediaStart
    AM_MEDIA_TYPE* m_pMediaType = nullptr;
    DWORD m_dwStreamId = AM_STREAM_MEDIA;
    std::atomic<LONG> m_cRef{0};
};

// The allocator behind samples: the free list, commit and decommit, and
// waits for a buffer. Lives until its last sample has come back.
class CBaseAllocator : public CUnknown, public IMemAllocator {
public:
    CBaseAllocator(LPCWSTR name, LPUNKNOWN outer, HRESULT* hr, BOOL event = TRUE);
    ~CBaseAllocator() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* properties) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    // Waits for a free sample unless AM_GBF_NOWAIT (VFW_E_TIMEOUT then);
    // VFW_E_NOT_COMMITTED when not committed or decommitted while waiting.
    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override;

    // Samples lent out now.
    LONG OutstandingBuffers();

protected:
    // Makes the samples for the properties set (called by Commit).
    virtual HRESULT Alloc();
    // Frees the samples once all are back after a decommit.
    virtual void Free() = 0;

    std::mutex m_lock;
    std::condition_variable m_freed;
    std::vector<CMediaSample*> m_lFree; // free samples, last out first
    LONG m_lAllocated = 0;              // samples made
    LONG m_lCount = 0;
    LONG m_lSize = 0;
    LONG m_lAlignment = 0;
    LONG m_lPrefix = 0;
    BOOL m_bChanged = FALSE; // properties set since the last Alloc
    BOOL m_bCommitted = FALSE;
    BOOL m_bDecommitInProgress = FALSE;

private:
    void FreeIfIdle(std::unique_lock<std::mutex>& lock);
};

// An allocator of one aligned memory block split into the buffers.
class CMemAllocator : public CBaseAllocator {
public:
    CMemAllocator(LPCWSTR name, LPUNKNOWN outer, HRESULT* hr);
    ~CMemAllocator() override;

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* hr);

protected:
    HRESULT Alloc() override;
    void Free() override;
    void ReallyFree();

    BYTE* m_pBuffer = nullptr;
};

// A new CMemAllocator with a reference.
HRESULT CreateMemoryAllocator(IMemAllocator** allocator);
