/*
 * Feeds frames into the mixer and does the connection, allocator and flush work of a filter that
 * can hand its buffers straight through. Receive runs on the upstream thread under the mixer's
 * receive lock: a secondary frame is copied by StoreFrame into a ring of the five newest, while a
 * primary frame sets the mix time, waits for the secondaries and is then mixed. NeedsWaiting and
 * PickEntry answer what the ring offers for a given moment. Where both locks are held, the receive
 * lock is taken first and the buffer lock second; keep that order.
 */
#include "platform/com/memory.h"
#include "platform/win32/time.h"
#include "timeline/filters/time_arithmetic.h"
#include "timeline/filters/video_track_mixer_pins.h"

#include <log4cxx/logger.h>

#include <cstring>
#include <new>

using TimelineFilters::AddTimes;

namespace {

log4cxx::LoggerPtr VideoTrackMixerInputPinLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Timeline.VideoTrackMixerInputPin");
    return logger;
}

// Hands out a copy the caller frees with CoTaskMemFree, as QueryId requires. The size includes the
// terminating null, so L"In" takes three characters.
HRESULT CopyId(const wchar_t* text, LPWSTR* id)
{
    if (!id)
        return E_POINTER;
    const size_t bytes = (std::wcslen(text) + 1) * sizeof(WCHAR);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id)
        return E_OUTOFMEMORY;
    std::memcpy(*id, text, bytes);
    return S_OK;
}

} // namespace

// --- CMyTransformInputPin --------------------------------------------------

CMyTransformInputPin::CMyTransformInputPin(LPCWSTR objectName, CVideoTrackMixer* mixer, HRESULT* hr, LPCWSTR name)
    : CBaseInputPin(objectName, mixer, &mixer->m_csFilter, hr, name), m_pMixer(mixer)
{
}

STDMETHODIMP CMyTransformInputPin::QueryId(LPWSTR* id) { return CopyId(L"In", id); }

HRESULT CMyTransformInputPin::CheckConnect(IPin* pin)
{
    const HRESULT hr = m_pMixer->CheckConnect(PINDIR_INPUT, pin);
    return FAILED(hr) ? hr : CBaseInputPin::CheckConnect(pin);
}

HRESULT CMyTransformInputPin::BreakConnect()
{
    m_pMixer->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

// The base class completes first, so the mixer hears of the connection only once it has succeeded.
HRESULT CMyTransformInputPin::CompleteConnect(IPin* receivePin)
{
    const HRESULT hr = CBaseInputPin::CompleteConnect(receivePin);
    return FAILED(hr) ? hr : m_pMixer->CompleteConnect(PINDIR_INPUT, receivePin);
}

HRESULT CMyTransformInputPin::SetMediaType(const CMediaType* type)
{
    const HRESULT hr = CBaseInputPin::SetMediaType(type);
    return FAILED(hr) ? hr : m_pMixer->SetMediaType(PINDIR_INPUT, type);
}

// S_FALSE while flushing is a success code, so callers must compare with S_OK rather than use
// FAILED. CBaseInputPin::Receive asks here before it takes a sample.
HRESULT CMyTransformInputPin::CheckStreaming()
{
    CVideoTrackMixerOutputPin* output = m_pMixer->Output();
    if (!output || !output->IsConnected())
        return VFW_E_NOT_CONNECTED;
    if (IsFlushing())
        return S_FALSE;
    if (IsStopped())
        return VFW_E_WRONG_STATE;
    if (m_bRunTimeError)
        return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

// The base class raises the flushing flag before the mixer passes the flush on, so new samples are
// already refused by then. The flag also ends a wait in StoreFrame.
STDMETHODIMP CMyTransformInputPin::BeginFlush()
{
    CAutoLock lock(m_pLock);
    CVideoTrackMixerOutputPin* output = m_pMixer->Output();
    if (!IsConnected() || !output || !output->IsConnected())
        return VFW_E_NOT_CONNECTED;
    const HRESULT hr = CBaseInputPin::BeginFlush();
    return FAILED(hr) ? hr : m_pMixer->BeginFlush();
}

// Mirrors BeginFlush in reverse: the mixer ends its flush first and the base class clears the flag
// last, so no sample gets in while the flush is still being undone.
STDMETHODIMP CMyTransformInputPin::EndFlush()
{
    CAutoLock lock(m_pLock);
    CVideoTrackMixerOutputPin* output = m_pMixer->Output();
    if (!IsConnected() || !output || !output->IsConnected())
        return VFW_E_NOT_CONNECTED;
    const HRESULT hr = m_pMixer->EndFlush();
    return FAILED(hr) ? hr : CBaseInputPin::EndFlush();
}

STDMETHODIMP CMyTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    CBasePin::NewSegment(start, stop, rate);
    return m_pMixer->NewSegment(start, stop, rate);
}

// Offers upstream the allocator of the pin after the mixer, so that frames can travel through in
// one buffer. The output takes a reference of its own; the one in *allocator belongs to the
// caller. Without a downstream pin the base class supplies an allocator.
STDMETHODIMP CMyTransformInputPin::GetAllocator(IMemAllocator** allocator)
{
    if (!allocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    CVideoTrackMixerOutputPin* output = m_pMixer->Output();
    if (output && output->IsConnected() && output->ConnectedIMemInputPin()) {
        const HRESULT hr = output->ConnectedIMemInputPin()->GetAllocator(allocator);
        if (SUCCEEDED(hr) && *allocator)
            output->UseAllocator(*allocator);
        return hr;
    }
    return CBaseInputPin::GetAllocator(allocator);
}

// Settles the buffers on both sides of the mixer. Writable upstream buffers are passed on as they
// are, so upstream, mixer and downstream share one allocator. For read-only ones a second
// allocator with matching properties serves the output. Downstream must agree before the output or
// this pin records anything as its allocator.
STDMETHODIMP CMyTransformInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly)
{
    if (!allocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    m_bReadOnly = readOnly;
    CVideoTrackMixerOutputPin* output = m_pMixer->Output();
    IMemInputPin* downstream = output && output->IsConnected() ? output->ConnectedIMemInputPin() : nullptr;
    if (!downstream)
        return CBaseInputPin::NotifyAllocator(allocator, readOnly);

    if (readOnly) {
        // Upstream's buffers may not be written: the output keeps buffers of its own.
        IMemAllocator* own = output->Allocator();
        // The candidates are the output's present allocator, then downstream's, then a new one.
        // Whichever is found, this function holds one reference to it, which is why the present
        // one gets an AddRef: the releases below apply to all three cases.
        if (own) {
            own->AddRef();
        } else if (FAILED(downstream->GetAllocator(&own)) || !own) {
            own = nullptr;
            const HRESULT hr = CreateMemoryAllocator(&own);
            if (FAILED(hr))
                return hr;
        }
        // The output cannot write into the very buffers upstream declared read-only.
        if (own == allocator) {
            own->Release();
            return E_FAIL;
        }
        ALLOCATOR_PROPERTIES wanted{};
        ALLOCATOR_PROPERTIES actual{};
        HRESULT hr = allocator->GetProperties(&wanted);
        if (SUCCEEDED(hr))
            hr = own->SetProperties(&wanted, &actual);
        // SetProperties can succeed and still grant less than was asked for. Fewer or smaller
        // buffers, or a looser alignment, count as failure here.
        if (SUCCEEDED(hr) && (actual.cBuffers < wanted.cBuffers || actual.cbBuffer < wanted.cbBuffer ||
                              actual.cbAlign < wanted.cbAlign))
            hr = E_FAIL;
        if (SUCCEEDED(hr))
            hr = downstream->NotifyAllocator(own, FALSE);
        if (SUCCEEDED(hr))
            output->UseAllocator(own);
        own->Release();
        if (FAILED(hr))
            return hr;
    } else {
        const HRESULT hr = downstream->NotifyAllocator(allocator, FALSE);
        if (FAILED(hr))
            return hr;
        output->UseAllocator(allocator);
    }
    return CBaseInputPin::NotifyAllocator(allocator, readOnly);
}

// With nothing connected downstream there are no requirements to relay, and E_NOTIMPL leaves the
// choice to upstream.
STDMETHODIMP CMyTransformInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties)
{
    CVideoTrackMixerOutputPin* output = m_pMixer->Output();
    if (output && output->IsConnected() && output->ConnectedIMemInputPin())
        return output->ConnectedIMemInputPin()->GetAllocatorRequirements(properties);
    return E_NOTIMPL;
}

HRESULT CMyTransformInputPin::PassNotify(const Quality& quality)
{
    if (m_pQSink)
        return m_pQSink->Notify(m_pFilter, quality);
    IPin* peer = m_Connected;
    if (!peer)
        return VFW_E_NOT_FOUND;
    IQualityControl* control = nullptr;
    if (FAILED(peer->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&control))) || !control)
        return VFW_E_NOT_FOUND;
    const HRESULT hr = control->Notify(m_pFilter, quality);
    control->Release();
    return hr;
}

// --- CVideoTrackMixerInputPin ----------------------------------------------

CVideoTrackMixerInputPin::CVideoTrackMixerInputPin(CVideoTrackMixer* mixer, HRESULT* hr, BOOL secondary)
    : CMyTransformInputPin(L"Video track mixer input", mixer, hr, L"Input"), m_secondary(secondary)
{
}

CVideoTrackMixerInputPin::~CVideoTrackMixerInputPin() = default;

HRESULT CVideoTrackMixerInputPin::CheckMediaType(const CMediaType* type)
{
    // Every input's pictures are read as RGB32 of the size in their header,
    // so a secondary takes no other type than the primary.
    const HRESULT hr = m_pMixer->CheckInputType(type);
    // A secondary turns S_FALSE and errors alike into one refusal code.
    if (m_secondary)
        return hr == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    if (hr != S_OK)
        return hr;
    CVideoTrackMixerOutputPin* output = m_pMixer->Output();
    // QueryAccept refuses with S_FALSE, which FAILED would let through, hence the comparison with
    // S_OK.
    if (output && output->IsConnected() && output->GetConnected()->QueryAccept(type) != S_OK)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// Runs when the filter leaves the stopped state, so a new stream may log its size warning again.
HRESULT CVideoTrackMixerInputPin::Active()
{
    CAutoLock buffer(&m_bufferLock);
    m_warnedSize = false;
    return CMyTransformInputPin::Active();
}

void CVideoTrackMixerInputPin::FreeRing()
{
    CAutoLock buffer(&m_bufferLock);
    // Swapping with an empty vector gives the memory back, which clear() need not do. An empty
    // m_ring is also the sign by which the other methods know that there is no ring.
    std::vector<BYTE>().swap(m_ring);
    std::vector<SlotTime>().swap(m_times);
    m_slotBytes = 0;
    m_stored = 0;
}

// Looks for a stored frame starting in [t, t + window], both ends included. With t = 666666 and a
// window of 333333, a start of 999999 ends the wait and 1000000 does not.
BOOL CVideoTrackMixerInputPin::NeedsWaiting(REFERENCE_TIME t, REFERENCE_TIME window) const
{
    if (m_ring.empty())
        return TRUE;
    const REFERENCE_TIME last = AddTimes(t, window);
    bool anyFrame = false;
    for (const SlotTime& entry : m_times) {
        if (entry.stop == 0)
            continue;
        anyFrame = true;
        if (entry.start >= t && entry.start <= last)
            return FALSE;
    }
    // At end of stream what the ring holds is all there will be.
    return !(m_endOfStream && anyFrame);
}

// Takes the frame with the nearest start at or after t, or the oldest one when they all start
// earlier. With starts 0, 333333 and 666666, t = 300000 gives 333333 and t = 1333332 gives 0. The
// entry points into the ring, which the next StoreFrame shifts, so the buffer lock must stay held
// while the entry is in use.
void CVideoTrackMixerInputPin::PickEntry(REFERENCE_TIME t, CVideoTrackMixer::PINSAMPLE* entry)
{
    *entry = CVideoTrackMixer::PINSAMPLE{};
    if (!IsConnected() || m_ring.empty())
        return;
    const VIDEOINFOHEADER* info = CurrentMediaType().VideoInfo();
    if (!info)
        return;
    int best = -1;
    int oldest = -1;
    REFERENCE_TIME bestDifference = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
        const SlotTime& time = m_times[slot];
        if (time.stop == 0)
            continue;
        // Slots run from new to old, so the last filled one seen is the oldest.
        oldest = slot;
        if (time.start < t)
            continue;
        const REFERENCE_TIME difference = time.start - t;
        // Slots run newest first: on equal differences the newer stays.
        if (best < 0 || difference < bestDifference) {
            best = slot;
            bestDifference = difference;
        }
    }
    if (best < 0)
        best = oldest;
    if (best < 0)
        return;
    *entry = CVideoTrackMixer::PINSAMPLE{const_cast<BITMAPINFOHEADER*>(&info->bmiHeader),
                                         m_ring.data() + static_cast<size_t>(best) * m_slotBytes,
                                         m_times[best].start, m_times[best].stop};
}

BOOL CVideoTrackMixerInputPin::StoreFrame(IMediaSample* sample, REFERENCE_TIME start, REFERENCE_TIME stop)
{
    CCritSec& receive = m_pMixer->m_csReceive;
    int framesPerSecond = CVideoTrackMixer::FramesPerSecond(start, stop);
    if (framesPerSecond <= 0)
        framesPerSecond = 30;
    // Times are in units of 100 ns: at 30 frames per second a frame lasts 333333, and the wait
    // below begins 1666665 ahead of the mix time.
    const REFERENCE_TIME frame = 10000000 / framesPerSecond;

    m_bufferLock.Lock();
    // Five frames ahead of the primary: wait for it to catch up.
    while (!m_ring.empty() && start >= AddTimes(m_pMixer->m_mixTime, kSlots * frame)) {
        // Both locks are given up for the sleep, because the primary needs the receive lock to
        // move the mix time on. If it were kept, the wait could not end that way.
        m_bufferLock.Unlock();
        receive.Unlock();
        Sleep(10);
        // The receive lock is not held here, and FALSE tells Receive not to unlock it a second
        // time.
        if (IsStopped() || IsFlushing())
            return FALSE;
        receive.Lock();
        m_bufferLock.Lock();
        // In a graph with a clock, a ring that is not yet full takes the frame after one sleep,
        // since storing it pushes no earlier picture out.
        if (m_pMixer->m_graphHasClock && m_stored < kSlots)
            break;
    }

    // Read after the wait. The size of a slot follows from the header of the connected type, not
    // from the length of the sample.
    const VIDEOINFOHEADER* info = CurrentMediaType().VideoInfo();
    const LONG pictureBytes = info ? CVideoTrackMixer::PictureBytes(&info->bmiHeader) : 0;
    const LONG length = sample->GetActualDataLength();
    BYTE* data = nullptr;
    if (pictureBytes == 0 || FAILED(sample->GetPointer(&data)) || !data || length < pictureBytes) {
        // Slots are whole pictures: a shorter frame cannot fill one.
        if (!m_warnedSize) {
            m_warnedSize = true;
            LOG4CXX_WARN(VideoTrackMixerInputPinLog(), "StoreFrame(): a frame of " << length << " bytes for a picture of "
                                                                << pictureBytes << "; such frames are dropped");
        }
        m_bufferLock.Unlock();
        return TRUE;
    }
    if (length > pictureBytes && !m_warnedSize) {
        m_warnedSize = true;
        LOG4CXX_WARN(VideoTrackMixerInputPinLog(), "StoreFrame(): a frame of " << length << " bytes for a picture of " << pictureBytes
                                                            << "; such frames are cut to the picture");
    }
    if (m_ring.empty()) {
        try {
            m_ring.assign(static_cast<size_t>(kSlots) * pictureBytes, 0);
            m_times.assign(kSlots, SlotTime{0, 0});
        } catch (const std::bad_alloc&) {
            // Both vectors are emptied, since a ring without its times would pass the
            // m_ring.empty() tests and then be indexed. The next frame tries the allocation again.
            std::vector<BYTE>().swap(m_ring);
            std::vector<SlotTime>().swap(m_times);
            m_bufferLock.Unlock();
            LOG4CXX_ERROR(VideoTrackMixerInputPinLog(), "StoreFrame(): no memory for " << kSlots << " frames of " << pictureBytes
                                                                    << " bytes; the frame is dropped");
            return TRUE;
        }
        m_slotBytes = pictureBytes;
        m_stored = 0;
    }
    const size_t slotBytes = static_cast<size_t>(m_slotBytes);
    // Slots 0 to 3 move to 1 to 4 and the oldest picture drops out. Source and target overlap, so
    // memcpy would not do.
    std::memmove(m_ring.data() + slotBytes, m_ring.data(), slotBytes * (kSlots - 1));
    std::memcpy(m_ring.data(), data, slotBytes);
    // Runs from the back so that an entry is copied before it is overwritten.
    for (int slot = kSlots - 1; slot > 0; --slot)
        m_times[slot] = m_times[slot - 1];
    m_times[0] = SlotTime{start, stop};
    ++m_stored;
    // Unlocked before the event is set, so that a thread it wakes can read the ring at once.
    m_bufferLock.Unlock();
    ::SetEvent(m_pMixer->m_newFrameEvent);
    return TRUE;
}

STDMETHODIMP CVideoTrackMixerInputPin::Receive(IMediaSample* sample)
{
    if (!sample)
        return E_POINTER;
    m_endOfStream = FALSE;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    sample->GetTime(&start, &stop);
    // The ring, the mix time and the window all work with times that include this offset; the
    // sample itself keeps its own.
    const REFERENCE_TIME offset = m_pMixer->SeekOffset();
    start = AddTimes(start, offset);
    stop = AddTimes(stop, offset);

    CCritSec& receive = m_pMixer->m_csReceive;
    receive.Lock();
    if (CBaseInputPin::Receive(sample) != S_OK) {
        receive.Unlock();
        return S_OK;
    }
    BOOL released = FALSE;
    if (m_secondary) {
        released = !StoreFrame(sample, start, stop);
    } else {
        // StoreFrame measures secondary frames against m_mixTime, so moving it on is what releases
        // a secondary that has run ahead. Both values must be set before the wait that depends on
        // them.
        m_pMixer->m_holdStart = GetTickCount64();
        m_pMixer->m_mixTime = start;
        const int framesPerSecond = CVideoTrackMixer::FramesPerSecond(start, stop);
        if (m_pMixer->WaitForSecondaryInputs(start, framesPerSecond))
            m_pMixer->Transform(this, sample, &released);
    }
    // StoreFrame and Transform can come back with the receive lock already released.
    if (!released)
        receive.Unlock();
    return S_OK;
}

// The end of a secondary stays in this pin and merely stops the primary from waiting for more; the
// primary's end goes on to the mixer. The event is set in both cases, because the answer of
// NeedsWaiting may have changed.
STDMETHODIMP CVideoTrackMixerInputPin::EndOfStream()
{
    CAutoLock lock(&m_pMixer->m_csReceive);
    HRESULT hr = CheckStreaming();
    m_endOfStream = TRUE;
    if (!m_secondary && hr == S_OK)
        hr = m_pMixer->EndOfStream();
    ::SetEvent(m_pMixer->m_newFrameEvent);
    return hr;
}
