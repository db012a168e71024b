/*
 * Supplies filters for DirectShow streaming tests. On the push path, PushStream makes samples
 * whose bytes and times derive from an index, an in-place transform may alter them, and
 * CountingRenderer records what arrives. On the pull path, MemoryReader serves a byte vector, and
 * PullSinkPin reads it on its own thread with overlapping requests and reassembles it in PullSink.
 * Streaming threads write the results while a test reads them, so journal and data are guarded by
 * mutexes and handed out as copies.
 */
#include "platform/dshow/testing/dshow_testing.h"

#include <cstring>
#include <sstream>

namespace DShow::Testing {

// --- PushStream, PushSource ------------------------------------------------

PushStream::PushStream(PushSource* filter, HRESULT* hr, LONG bytes)
    : CSourceStream(L"push stream", hr, filter, L"Out"),
      CSourceSeeking(L"push seeking", static_cast<IPin*>(this), hr, &m_seekLock), m_owner(filter), m_bytes(bytes)
{
}

STDMETHODIMP PushStream::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, IID_IMediaSeeking))
        return GetInterface(static_cast<IMediaSeeking*>(this), object);
    return CSourceStream::NonDelegatingQueryInterface(iid, object);
}

HRESULT PushStream::CheckMediaType(const CMediaType* type)
{
    return *type == TestType(m_bytes) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT PushStream::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    *type = TestType(m_bytes);
    return S_OK;
}

HRESULT PushStream::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    // Takes the larger count: a request for 2 with buffers at 4 asks for 4. The granted properties
    // are dropped, so FillBuffer goes by each sample's own size.
    request->cBuffers = std::max<LONG>(request->cBuffers, m_owner->buffers);
    request->cbBuffer = m_bytes;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
}

HRESULT PushStream::DecideAllocator(IMemInputPin* input, IMemAllocator** allocator)
{
    // The base announces the allocator as writable, so a read-only source must notify the input
    // pin again with TRUE. An input that refuses this fails the connection.
    const HRESULT hr = CSourceStream::DecideAllocator(input, allocator);
    if (SUCCEEDED(hr) && m_owner->readOnly)
        return input->NotifyAllocator(*allocator, TRUE);
    return hr;
}

HRESULT PushStream::OnThreadCreate()
{
    // Runs on each new worker thread, including the one ChangeStart starts, so numbering and
    // timestamps restart at zero after a seek.
    m_index = 0;
    return S_OK;
}

HRESULT PushStream::OnThreadStartPlay()
{
    REFERENCE_TIME start, stop;
    double rate;
    {
        // Copied under the lock so the three values belong together, but delivered outside it so a
        // slow downstream pin doesn't hold up a seek.
        CAutoLock lock(&m_seekLock);
        start = m_rtStart;
        stop = m_rtStop;
        rate = m_dRateSeeking;
    }
    return DeliverNewSegment(start, stop, rate);
}

HRESULT PushStream::FillBuffer(IMediaSample* sample)
{
    // A negative limit or failAt turns that check off. The limit is tested first: with both at 5,
    // samples 0 to 4 are delivered and the stream then ends normally instead of failing.
    if (m_owner->limit >= 0 && m_index >= m_owner->limit)
        return S_FALSE;
    if (m_owner->failAt >= 0 && m_index == m_owner->failAt)
        return E_FAIL;
    REFERENCE_TIME segmentStart;
    {
        CAutoLock lock(&m_seekLock);
        segmentStart = m_rtStart;
    }
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG length = std::min<LONG>(sample->GetSize(), m_bytes) - static_cast<LONG>(m_index % 7);
    // The fill byte counts frames from the start of the media, while the times below count from
    // the segment start. After a seek to frame 254, index 3 fills with 257 & 0xFF = 1 but starts
    // at 3 * kFrameTime.
    std::memset(data, static_cast<int>((segmentStart / kFrameTime + m_index) & 0xFF), length);
    sample->SetActualDataLength(length);
    REFERENCE_TIME start = m_index * kFrameTime;
    REFERENCE_TIME stop = start + kFrameTime;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(m_index % 3 == 0);
    sample->SetDiscontinuity(m_index == 0);
    ++m_index;
    return S_OK;
}

HRESULT PushStream::ChangeStart()
{
    CAutoLock lock(m_pFilter->pStateLock());
    if (!ThreadExists())
        return S_OK; // the next run starts at the new position
    // The flush frees a thread held in a downstream call; without it and the decommit, StopThread
    // could wait forever. EndFlush must follow the thread's end, or a sample from the old position
    // could arrive after the flush. Active then starts a new thread, which announces the new
    // segment first.
    DeliverBeginFlush();
    // A thread waiting for a buffer leaves when the allocator decommits.
    m_pAllocator->Decommit();
    StopThread();
    DeliverEndFlush();
    return Active();
}

PushSource::PushSource(LONG bytes, LONG buffers, REFCLSID clsid)
    : CSource(L"push source", nullptr, clsid), buffers(buffers)
{
    HRESULT hr = S_OK;
    stream = new PushStream(this, &hr, bytes);
}

// --- InPlaceIncrementer ----------------------------------------------------

InPlaceIncrementer::InPlaceIncrementer(bool modifiesData)
    : CTransInPlaceFilter(L"incrementer", nullptr, kTestClsid, nullptr, modifiesData)
{
}

HRESULT InPlaceIncrementer::CheckInputType(const CMediaType* type)
{
    return IsEqualGUID(*type->Type(), MEDIATYPE_Video) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT InPlaceIncrementer::Transform(IMediaSample* sample)
{
    if (!ModifiesData())
        return S_OK;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    for (LONG i = 0, n = sample->GetActualDataLength(); i < n; ++i)
        ++data[i];
    return S_OK;
}

// --- CountingRenderer ------------------------------------------------------

CountingRenderer::CountingRenderer(bool keep, REFCLSID clsid)
    : CBaseRenderer(clsid, L"counting renderer", nullptr, nullptr), m_keep(keep)
{
}

HRESULT CountingRenderer::CheckMediaType(const CMediaType* type)
{
    return IsEqualGUID(*type->Type(), MEDIATYPE_Video) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

void CountingRenderer::Note(std::string line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_journal.push_back(std::move(line));
}

HRESULT CountingRenderer::DoRenderSample(IMediaSample* sample)
{
    Rendered r{};
    sample->GetTime(&r.start, &r.stop);
    if (!m_keep) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
        return S_OK;
    }
    r.sync = sample->IsSyncPoint() == S_OK;
    r.discontinuity = sample->IsDiscontinuity() == S_OK;
    r.length = sample->GetActualDataLength();
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    r.first = r.length > 0 ? data[0] : 0;
    r.last = r.length > 0 ? data[r.length - 1] : 0;
    r.streamTime = -1;
    StreamTime(r.streamTime);
    std::ostringstream segment;
    segment << "Segment " << InputPin()->CurrentStartTime() << " " << InputPin()->CurrentStopTime() << " "
            << InputPin()->CurrentRate();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Two equal segments in a row leave one line, and a segment without samples leaves none,
    // because the check happens only when a sample is rendered.
    if (segment.str() != m_segment) {
        m_segment = segment.str();
        m_journal.push_back(m_segment);
    }
    m_journal.push_back("Sample " + std::to_string(r.start));
    m_rendered.push_back(r);
    ++m_count;
    return S_OK;
}

HRESULT CountingRenderer::BeginFlush()
{
    // Noted once the base has let any sample being rendered finish.
    const HRESULT hr = CBaseRenderer::BeginFlush();
    Note("BeginFlush");
    return hr;
}

HRESULT CountingRenderer::EndFlush()
{
    // Noted before the base accepts samples again, so a sample after the flush can't get into the
    // journal ahead of this line.
    Note("EndFlush");
    return CBaseRenderer::EndFlush();
}

size_t CountingRenderer::Count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

std::vector<Rendered> CountingRenderer::Samples()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rendered;
}

std::vector<std::string> CountingRenderer::Journal()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_journal;
}

// --- MemoryStream, MemoryReader --------------------------------------------

MemoryStream::MemoryStream(std::vector<BYTE> bytes, DWORD alignment) : m_bytes(std::move(bytes)), m_alignment(alignment)
{
}

// A position past the end is accepted; Read then finds nothing left. Read continues from this
// position without a lock, so threads sharing the stream must keep each SetPointer and Read
// together.
HRESULT MemoryStream::SetPointer(LONGLONG position)
{
    if (position < 0)
        return E_INVALIDARG;
    m_position = position;
    return S_OK;
}

HRESULT MemoryStream::Read(BYTE* buffer, DWORD bytesToRead, BOOL, LPDWORD bytesRead)
{
    const LONGLONG size = static_cast<LONGLONG>(m_bytes.size());
    // Reading 4 bytes at position 8 of 10 gives 2; at position 12 the difference of -2 is clamped
    // to 0. A short read still returns S_OK, so only bytesRead shows the end.
    const LONGLONG left = std::max<LONGLONG>(0, size - m_position);
    const DWORD count = static_cast<DWORD>(std::min<LONGLONG>(left, bytesToRead));
    if (count)
        std::memcpy(buffer, m_bytes.data() + m_position, count);
    m_position += count;
    *bytesRead = count;
    return S_OK;
}

LONGLONG MemoryStream::Size(LONGLONG* available)
{
    if (available)
        *available = static_cast<LONGLONG>(m_bytes.size());
    return static_cast<LONGLONG>(m_bytes.size());
}

MemoryReader::MemoryReader(std::vector<BYTE> bytes, DWORD alignment, const GUID& subtype)
    : CAsyncReader(L"memory reader", nullptr, &m_stream, nullptr, kTestClsid), m_stream(std::move(bytes), alignment)
{
    CMediaType type(&MEDIATYPE_Stream);
    type.SetSubtype(&subtype);
    SetLoadType(type);
}

// The stream goes before the base class: its reads end first.
MemoryReader::~MemoryReader() { Io()->AsyncInactive(); }

// --- PullSink --------------------------------------------------------------

PullSinkPin::PullSinkPin(PullSink* sink, HRESULT* hr)
    : CBasePin(L"pull sink pin", sink, &sink->m_lock, hr, L"In", PINDIR_INPUT), m_sink(sink)
{
}

HRESULT PullSinkPin::CheckMediaType(const CMediaType* type)
{
    return IsEqualGUID(type->majortype, MEDIATYPE_Stream) ? S_OK : S_FALSE;
}

HRESULT PullSinkPin::CheckConnect(IPin* pin)
{
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr))
        return hr;
    IAsyncReader* reader = nullptr;
    if (FAILED(pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) || !reader)
        return VFW_E_NO_TRANSPORT;
    if (m_reader)
        m_reader->Release();
    // Holds the reference from QueryInterface until BreakConnect or a later CheckConnect releases
    // it.
    m_reader = reader;
    return S_OK;
}

HRESULT PullSinkPin::CompleteConnect(IPin*)
{
    // One chunk-sized buffer for each request allowed in flight. Pull releases a finished sample
    // before asking for another, so this number covers a full set of requests.
    ALLOCATOR_PROPERTIES request{m_sink->m_inFlight, m_sink->m_chunk, 1, 0};
    return m_reader->RequestAllocator(nullptr, &request, &m_allocator);
}

HRESULT PullSinkPin::BreakConnect()
{
    if (m_allocator) {
        m_allocator->Release();
        m_allocator = nullptr;
    }
    if (m_reader) {
        m_reader->Release();
        m_reader = nullptr;
    }
    return S_OK;
}

HRESULT PullSinkPin::Active()
{
    // Commit comes first because Pull takes buffers at once. m_stop is cleared before the thread
    // exists, so Pull can't see the value left by the last stop.
    const HRESULT hr = m_allocator->Commit();
    if (FAILED(hr))
        return hr;
    m_stop = false;
    m_thread = std::thread([this] { Pull(); });
    return S_OK;
}

HRESULT PullSinkPin::Inactive()
{
    // Set before the flush, so that Pull, once woken from WaitForNext, issues no new requests and
    // reports no event. The join precedes the decommit because Pull still has samples to release.
    m_stop = true;
    m_reader->BeginFlush(); // requests in flight come back
    if (m_thread.joinable())
        m_thread.join();
    m_reader->EndFlush();
    return m_allocator->Decommit();
}

// Keeps up to m_inFlight reads running and copies each to its own offset, so they may complete in
// any order. With 10000 bytes and chunks of 4096 it requests offsets 0, 4096 and 8192, then stops
// with next at 12288.
void PullSinkPin::Pull()
{
    LONGLONG total = 0, available = 0;
    m_reader->Length(&total, &available);
    {
        std::lock_guard<std::mutex> lock(m_sink->m_dataLock);
        m_sink->m_data.assign(static_cast<size_t>(total), 0);
    }
    const LONG chunk = m_sink->m_chunk;
    LONGLONG next = 0;
    int outstanding = 0;
    HRESULT failure = S_OK;
    while (!m_stop && SUCCEEDED(failure)) {
        while (outstanding < m_sink->m_inFlight && next < total && !m_stop) {
            IMediaSample* sample = nullptr;
            if (FAILED(m_allocator->GetBuffer(&sample, nullptr, nullptr, 0)))
                break;
            // IAsyncReader takes byte positions as sample times multiplied by UNITS, so offset
            // 4096 starts at 4096 * UNITS. The plain offset travels as the user value and comes
            // back from WaitForNext.
            REFERENCE_TIME start = next * UNITS, stop = (next + chunk) * UNITS;
            sample->SetTime(&start, &stop);
            const HRESULT hr = m_reader->Request(sample, static_cast<DWORD_PTR>(next));
            if (FAILED(hr)) {
                sample->Release();
                if (hr != VFW_E_WRONG_STATE)
                    failure = hr;
                break;
            }
            ++outstanding;
            next += chunk;
        }
        if (outstanding == 0)
            break;
        IMediaSample* done = nullptr;
        DWORD_PTR user = 0;
        const HRESULT hr = m_reader->WaitForNext(INFINITE, &done, &user);
        if (!done)
            break; // flushing
        --outstanding;
        if (hr == S_OK || hr == S_FALSE) {
            BYTE* data = nullptr;
            done->GetPointer(&data);
            const LONGLONG at = static_cast<LONGLONG>(user);
            // The last chunk can reach past the end of m_data: at offset 8192 of 10000, at most
            // 1808 bytes are copied.
            const LONGLONG length = std::min<LONGLONG>(done->GetActualDataLength(), std::max<LONGLONG>(0, total - at));
            std::lock_guard<std::mutex> lock(m_sink->m_dataLock);
            std::memcpy(m_sink->m_data.data() + at, data, static_cast<size_t>(length));
        } else if (hr != VFW_E_WRONG_STATE) {
            failure = hr;
        }
        done->Release();
    }
    // Whatever is still in flight comes back before the buffers go.
    if (outstanding > 0) {
        m_reader->BeginFlush();
        while (outstanding > 0) {
            IMediaSample* done = nullptr;
            DWORD_PTR user = 0;
            m_reader->WaitForNext(INFINITE, &done, &user);
            if (!done)
                break;
            done->Release();
            --outstanding;
        }
        m_reader->EndFlush();
    }
    // A stop is neither an end of stream nor an error, so it sends no event.
    if (m_stop)
        return;
    if (FAILED(failure))
        m_sink->NotifyEvent(EC_ERRORABORT, failure, 0);
    else
        m_sink->NotifyEvent(EC_COMPLETE, S_OK, 0);
}

PullSink::PullSink(LONG chunk, LONG inFlight)
    : CBaseFilter(L"pull sink", nullptr, &m_lock, kTestClsid), m_pin(this, nullptr), m_chunk(chunk), m_inFlight(inFlight)
{
}

std::vector<BYTE> PullSink::Received()
{
    std::lock_guard<std::mutex> lock(m_dataLock);
    return m_data;
}

} // namespace DShow::Testing
