/*
 * Lends out buffers wrapped in media samples and takes them back for reuse. Commit makes the
 * samples if there are none or the properties changed, GetBuffer takes one from the free list, and
 * the last Release of a sample sends it to ReleaseBuffer instead of deleting it. m_lock guards the
 * list and the commit state. When m_lAllocated equals the size of m_lFree no sample is out, which
 * is the condition for changing properties or freeing. Each sample out holds a reference on its
 * allocator, and properties must be set before the first Commit.
 */
#include "platform/dshow/samples.h"

#include "platform/com/memory.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

// --- CMediaSample ----------------------------------------------------------

CMediaSample::CMediaSample(LPCWSTR, CBaseAllocator* allocator, HRESULT* hr, BYTE* buffer, LONG length)
    : m_pBuffer(buffer), m_cbBuffer(length), m_pAllocator(allocator)
{
    // hr may be null, as CMemAllocator::Alloc passes it. A sample needs an allocator because its
    // last Release goes there.
    if (hr && !allocator)
        *hr = E_OUTOFMEMORY;
}

CMediaSample::~CMediaSample()
{
    if (m_pMediaType)
        DeleteMediaType(m_pMediaType);
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMediaSample) || IsEqualIID(iid, IID_IMediaSample2)) {
        *object = static_cast<IMediaSample2*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CMediaSample::Release()
{
    // Kept in a local because after ReleaseBuffer the sample may already be lent to another thread
    // or deleted, so no member may be read past that call.
    const LONG left = --m_cRef;
    if (left == 0)
        m_pAllocator->ReleaseBuffer(this);
    return static_cast<ULONG>(left);
}

void CMediaSample::Reset()
{
    // Clearing the flags is enough to retire the old times: m_Start and m_End keep their values,
    // but GetTime refuses them.
    m_dwFlags = 0;
    m_dwTypeSpecificFlags = 0;
    m_dwStreamId = AM_STREAM_MEDIA;
    m_lActual = 0;
    if (m_pMediaType) {
        DeleteMediaType(m_pMediaType);
        m_pMediaType = nullptr;
    }
}

HRESULT CMediaSample::SetPointer(BYTE* buffer, LONG length)
{
    if (length < 0)
        return VFW_E_BUFFER_OVERFLOW;
    m_pBuffer = buffer;
    m_cbBuffer = length;
    // The valid length never exceeds the buffer: with 4096 bytes valid, a move to a buffer of 1024
    // leaves 1024.
    m_lActual = std::min(m_lActual, length);
    return S_OK;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** buffer)
{
    if (!buffer)
        return E_POINTER;
    *buffer = m_pBuffer;
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop)
{
    if (!start || !stop)
        return E_POINTER;
    if (!(m_dwFlags & Sample_TimeValid))
        return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = m_Start;
    // Without a stop time, a start of 500 is reported as 500 to 501. VFW_S_NO_STOP_TIME is a
    // success code, so callers testing with SUCCEEDED still use the start.
    if (!(m_dwFlags & Sample_StopValid)) {
        *stop = m_Start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *stop = m_End;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop)
{
    // Both bits go first, so a null start clears both times and a stop given without a start is
    // ignored.
    m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
    if (start) {
        m_Start = *start;
        m_dwFlags |= Sample_TimeValid;
        if (stop) {
            m_End = *stop;
            m_dwFlags |= Sample_StopValid;
        }
    }
    return S_OK;
}

STDMETHODIMP CMediaSample::IsSyncPoint() { return (m_dwFlags & Sample_SyncPoint) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL sync)
{
    m_dwFlags = sync ? (m_dwFlags | Sample_SyncPoint) : (m_dwFlags & ~Sample_SyncPoint);
    return S_OK;
}

STDMETHODIMP CMediaSample::IsPreroll() { return (m_dwFlags & Sample_Preroll) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetPreroll(BOOL preroll)
{
    m_dwFlags = preroll ? (m_dwFlags | Sample_Preroll) : (m_dwFlags & ~Sample_Preroll);
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }

STDMETHODIMP CMediaSample::SetActualDataLength(LONG length)
{
    // A length of 0 and one equal to the whole buffer are both accepted.
    if (length < 0 || length > m_cbBuffer)
        return VFW_E_BUFFER_OVERFLOW;
    m_lActual = length;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** type)
{
    if (!type)
        return E_POINTER;
    *type = nullptr;
    // S_FALSE with a null type means the format has not changed since the last sample; otherwise
    // the caller gets a copy of its own to delete.
    if (!(m_dwFlags & Sample_TypeChanged) || !m_pMediaType)
        return S_FALSE;
    *type = CreateMediaType(m_pMediaType);
    return *type ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* type)
{
    if (m_pMediaType) {
        DeleteMediaType(m_pMediaType);
        m_pMediaType = nullptr;
    }
    if (!type) {
        m_dwFlags &= ~Sample_TypeChanged;
        return S_OK;
    }
    // The sample keeps its own copy. Sample_TypeChanged is set only while such a copy exists, so a
    // failed copy clears the bit as well.
    m_pMediaType = CreateMediaType(type);
    if (!m_pMediaType) {
        m_dwFlags &= ~Sample_TypeChanged;
        return E_OUTOFMEMORY;
    }
    m_dwFlags |= Sample_TypeChanged;
    return S_OK;
}

STDMETHODIMP CMediaSample::IsDiscontinuity() { return (m_dwFlags & Sample_Discontinuity) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL discontinuity)
{
    m_dwFlags = discontinuity ? (m_dwFlags | Sample_Discontinuity) : (m_dwFlags & ~Sample_Discontinuity);
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end)
{
    if (!start || !end)
        return E_POINTER;
    if (!(m_dwFlags & Sample_MediaTimeValid))
        return VFW_E_MEDIA_TIME_NOT_SET;
    *start = m_MediaStart;
    *end = m_MediaStart + m_MediaEnd;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end)
{
    // A null start withdraws the media time, whatever end is. A start without an end is refused
    // before anything changes.
    if (!start) {
        m_dwFlags &= ~Sample_MediaTimeValid;
        return S_OK;
    }
    if (!end)
        return E_POINTER;
    m_MediaStart = *start;
    // The end is kept as a distance from the start: 1000 to 1250 stores 250, and GetMediaTime adds
    // it back to give 1250.
    m_MediaEnd = static_cast<LONG>(*end - *start);
    m_dwFlags |= Sample_MediaTimeValid;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetProperties(DWORD size, BYTE* properties)
{
    if (!properties)
        return E_POINTER;
    if (size < sizeof(DWORD))
        return E_INVALIDARG;
    AM_SAMPLE2_PROPERTIES all{};
    // A caller may ask for just the front of the structure. cbData tells it how many bytes were
    // filled, and the smallest size allowed has room for cbData alone.
    all.cbData = std::min<DWORD>(size, sizeof(all));
    all.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
    // The media time bit is private to this class and is kept out of the properties in both
    // directions.
    all.dwSampleFlags = m_dwFlags & ~Sample_MediaTimeValid;
    all.lActual = m_lActual;
    all.tStart = m_Start;
    all.tStop = m_End;
    all.dwStreamId = m_dwStreamId;
    // This is the sample's own pointer, not a copy, so the caller must not delete it.
    all.pMediaType = (m_dwFlags & Sample_TypeChanged) ? m_pMediaType : nullptr;
    all.pbBuffer = m_pBuffer;
    all.cbBuffer = m_cbBuffer;
    std::memcpy(properties, &all, all.cbData);
    return S_OK;
}

STDMETHODIMP CMediaSample::SetProperties(DWORD size, const BYTE* properties)
{
    if (!properties)
        return E_POINTER;
    if (size < sizeof(DWORD))
        return E_INVALIDARG;
    AM_SAMPLE2_PROPERTIES given{};
    std::memcpy(&given, properties, std::min<DWORD>(size, sizeof(given)));
    // cbData says how much of the structure the caller filled in, and it may not claim more bytes
    // than were passed.
    const DWORD known = given.cbData;
    if (known > size)
        return E_INVALIDARG;
    // A field is used only if it lies wholly within cbData. With cbData at 16 the flags and
    // lActual, which ends at byte 16, are applied, while tStart, ending at 24, is left alone.
    auto has = [known](size_t end) { return known >= end; };
#define PROP_END(field) (offsetof(AM_SAMPLE2_PROPERTIES, field) + sizeof(AM_SAMPLE2_PROPERTIES::field))
    // Null or 0 here means not given. Other values must match the sample's buffer, which cannot be
    // replaced this way. These checks come before any change, so a refusal by them leaves the
    // sample as it was.
    if (has(PROP_END(pbBuffer)) && given.pbBuffer && given.pbBuffer != m_pBuffer)
        return E_INVALIDARG;
    if (has(PROP_END(cbBuffer)) && given.cbBuffer && given.cbBuffer != m_cbBuffer)
        return E_INVALIDARG;
    if (has(PROP_END(lActual)) && (given.lActual < 0 || given.lActual > m_cbBuffer))
        return VFW_E_BUFFER_OVERFLOW;
    if (has(PROP_END(pMediaType)) && given.pMediaType) {
        const HRESULT hr = SetMediaType(given.pMediaType);
        if (FAILED(hr))
            return hr;
    }
    if (has(PROP_END(dwTypeSpecificFlags)))
        m_dwTypeSpecificFlags = given.dwTypeSpecificFlags;
    // The media time and type bits stay as this sample has them, since their values are set
    // elsewhere; a copied flag word could otherwise mark media times valid that were never given.
    if (has(PROP_END(dwSampleFlags)))
        m_dwFlags = (m_dwFlags & (Sample_MediaTimeValid | Sample_TypeChanged)) |
                    (given.dwSampleFlags & Sample_ValidFlags & ~Sample_MediaTimeValid);
    if (has(PROP_END(lActual)))
        m_lActual = given.lActual;
    if (has(PROP_END(tStart)))
        m_Start = given.tStart;
    if (has(PROP_END(tStop)))
        m_End = given.tStop;
    if (has(PROP_END(dwStreamId)))
        m_dwStreamId = given.dwStreamId;
#undef PROP_END
    return S_OK;
}

// --- CBaseAllocator --------------------------------------------------------

CBaseAllocator::CBaseAllocator(LPCWSTR name, LPUNKNOWN outer, HRESULT* hr, BOOL) : CUnknown(name, outer, hr) {}

// Free is pure virtual and cannot be called from here, so a derived allocator releases its samples
// in its own destructor.
CBaseAllocator::~CBaseAllocator() = default;

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, IID_IMemAllocator))
        return GetInterface(static_cast<IMemAllocator*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual)
{
    if (!request || !actual)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bCommitted)
        return VFW_E_ALREADY_COMMITTED;
    // With 4 samples made and 3 in the free list, one is still in use and the sizes may not change
    // under it.
    if (m_lAllocated != static_cast<LONG>(m_lFree.size()))
        return VFW_E_BUFFERS_OUTSTANDING;
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0)
        return E_INVALIDARG;
    const LONG align = request->cbAlign == 0 ? 1 : request->cbAlign;
    // A power of two shares no bit with the number below it: 16 & 15 is 0, while 12 & 11 is 8 and
    // is refused.
    if (align < 0 || (align & (align - 1)) != 0)
        return VFW_E_BADALIGN;
    m_lCount = request->cBuffers;
    m_lSize = request->cbBuffer;
    m_lAlignment = align;
    m_lPrefix = request->cbPrefix;
    // Nothing is allocated yet; the next Commit sees this and makes the samples anew.
    m_bChanged = TRUE;
    *actual = {m_lCount, m_lSize, m_lAlignment, m_lPrefix};
    return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* properties)
{
    if (!properties)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    *properties = {m_lCount, m_lSize, m_lAlignment, m_lPrefix};
    return S_OK;
}

STDMETHODIMP CBaseAllocator::Commit()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bCommitted)
        return S_OK;
    // SetProperties accepts zeros, so a missing count or size is caught here.
    if (m_lCount <= 0 || m_lSize <= 0)
        return VFW_E_SIZENOTSET;
    // Calls off a decommit still waiting for samples; those out simply return to the free list.
    m_bDecommitInProgress = FALSE;
    // Alloc does not run while samples are out: SetProperties refuses changes then, so m_bChanged
    // is clear, and m_lAllocated is not 0. If Alloc fails, m_bChanged stays as it was and a later
    // Commit tries again.
    if (m_bChanged || m_lAllocated == 0) {
        const HRESULT hr = Alloc();
        if (FAILED(hr))
            return hr;
        m_bChanged = FALSE;
    }
    m_bCommitted = TRUE;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::Decommit()
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_bCommitted)
        return S_OK;
    m_bCommitted = FALSE;
    m_bDecommitInProgress = TRUE;
    m_freed.notify_all(); // waiters in GetBuffer leave with VFW_E_NOT_COMMITTED
    // Frees now if all samples are back; otherwise the ReleaseBuffer of the last one does it.
    FreeIfIdle(lock);
    return S_OK;
}

// The lock parameter is there to show that the caller holds m_lock.
void CBaseAllocator::FreeIfIdle(std::unique_lock<std::mutex>&)
{
    if (m_bDecommitInProgress && m_lAllocated == static_cast<LONG>(m_lFree.size())) {
        m_bDecommitInProgress = FALSE;
        Free();
    }
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD flags)
{
    if (!sample)
        return E_POINTER;
    *sample = nullptr;
    CMediaSample* taken = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            if (!m_bCommitted)
                return VFW_E_NOT_COMMITTED;
            if (!m_lFree.empty())
                break;
            if (flags & AM_GBF_NOWAIT)
                return VFW_E_TIMEOUT;
            // Gives up m_lock while waiting, so ReleaseBuffer and Decommit can get in. The loop
            // then tests both conditions again, as the buffer may have gone to another caller.
            m_freed.wait(lock);
        }
        taken = m_lFree.back();
        m_lFree.pop_back();
        taken->Reset();
        // Set directly: this is the caller's one reference, and its Release brings the sample
        // back.
        taken->m_cRef = 1;
    }
    AddRef(); // the allocator lives while a sample is out
    *sample = taken;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* sample)
{
    if (!sample)
        return E_POINTER;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // The cast relies on the sample being a CMediaSample of this allocator.
        m_lFree.push_back(static_cast<CMediaSample*>(sample));
        // One buffer came back, so one waiter is enough.
        m_freed.notify_one();
        FreeIfIdle(lock);
    }
    // Undoes the AddRef in GetBuffer. It comes after the lock's scope because it may delete the
    // allocator, and m_lock with it.
    Release();
    return S_OK;
}

LONG CBaseAllocator::OutstandingBuffers()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lAllocated - static_cast<LONG>(m_lFree.size());
}

// Makes no samples; a derived allocator fills m_lFree and counts them in m_lAllocated.
HRESULT CBaseAllocator::Alloc() { return S_OK; }

// --- CMemAllocator ---------------------------------------------------------

CMemAllocator::CMemAllocator(LPCWSTR name, LPUNKNOWN outer, HRESULT* hr) : CBaseAllocator(name, outer, hr) {}

CMemAllocator::~CMemAllocator()
{
    // Samples out hold references, so by now they are all in the free list and ReallyFree reaches
    // each one.
    std::lock_guard<std::mutex> lock(m_lock);
    ReallyFree();
}

CUnknown* CMemAllocator::CreateInstance(LPUNKNOWN outer, HRESULT* hr)
{
    return new (std::nothrow) CMemAllocator(L"CMemAllocator", outer, hr);
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual)
{
    if (!request || !actual)
        return E_POINTER;
    // Works on a copy, so the caller's request stays as it was and the enlarged size is reported
    // through actual.
    ALLOCATOR_PROPERTIES adjusted = *request;
    const LONG align = adjusted.cbAlign == 0 ? 1 : adjusted.cbAlign;
    // Values that fail this test go on unchanged, and the base class refuses them with its own
    // error codes.
    if (align > 0 && (align & (align - 1)) == 0 && adjusted.cbBuffer >= 0 && adjusted.cbPrefix >= 0) {
        // Each buffer with its prefix starts aligned: round the whole up.
        const long long whole = static_cast<long long>(adjusted.cbBuffer) + adjusted.cbPrefix;
        // With cbBuffer 1000, cbPrefix 10 and cbAlign 16, the whole of 1010 becomes 1024 and
        // cbBuffer grows to 1014. The sum is done in long long so that it cannot overflow a LONG.
        const long long rounded = (whole + align - 1) / align * align;
        if (rounded > LONG_MAX)
            return E_OUTOFMEMORY;
        adjusted.cbBuffer = static_cast<LONG>(rounded - adjusted.cbPrefix);
    }
    return CBaseAllocator::SetProperties(&adjusted, actual);
}

HRESULT CMemAllocator::Alloc()
{
    // Drops the samples of the earlier properties, which must all be in the free list.
    ReallyFree();
    const long long stride = static_cast<long long>(m_lSize) + m_lPrefix;
    const long long total = stride * m_lCount;
    if (total <= 0 || total > (1ll << 40))
        return E_OUTOFMEMORY;
    // An alignment of 1 is legal in the properties but is raised here to that of std::max_align_t.
    const size_t alignment = std::max<size_t>(m_lAlignment, alignof(std::max_align_t));
    // std::aligned_alloc wants a size that is a multiple of the alignment.
    const size_t bytes = (static_cast<size_t>(total) + alignment - 1) / alignment * alignment;
    m_pBuffer = static_cast<BYTE*>(std::aligned_alloc(alignment, bytes));
    if (!m_pBuffer)
        return E_OUTOFMEMORY;
    m_lFree.reserve(m_lCount);
    for (LONG i = 0; i < m_lCount; ++i) {
        // The prefix lies in front of the pointer handed out. With a stride of 1024 and a prefix
        // of 10, sample 2 starts at 2058 and its 1014 bytes end at 3072, where the next stride
        // begins.
        auto* sample = new (std::nothrow) CMediaSample(L"CMediaSample", this, nullptr,
                                                       m_pBuffer + i * stride + m_lPrefix, m_lSize);
        if (!sample) {
            // Samples made so far are already in m_lFree, so this removes them together with the
            // block.
            ReallyFree();
            return E_OUTOFMEMORY;
        }
        m_lFree.push_back(sample);
        ++m_lAllocated;
    }
    return S_OK;
}

void CMemAllocator::Free()
{
    // Kept until the properties change or the allocator goes: a new Commit
    // reuses the buffers.
}

void CMemAllocator::ReallyFree()
{
    for (CMediaSample* sample : m_lFree)
        delete sample;
    m_lFree.clear();
    // Back to 0, so the next Commit calls Alloc even with unchanged properties.
    m_lAllocated = 0;
    std::free(m_pBuffer);
    m_pBuffer = nullptr;
}

HRESULT CreateMemoryAllocator(IMemAllocator** allocator)
{
    if (!allocator)
        return E_POINTER;
    *allocator = nullptr;
    auto* created = new (std::nothrow) CMemAllocator(L"CMemAllocator", nullptr, nullptr);
    if (!created)
        return E_OUTOFMEMORY;
    // The query takes the first reference, which belongs to the caller.
    return created->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(allocator));
}
