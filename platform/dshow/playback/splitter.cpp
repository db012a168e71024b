/*
 * Reads a file through the upstream pin's IAsyncReader and delivers its streams as packets, one
 * output pin per stream. Connecting the input opens the source and creates the output pins;
 * disconnecting it retires them. While the filter is active, one reader thread takes packets from
 * the source and pushes them into the pins' bounded queues, and each connected pin's streaming
 * thread takes them out in FillBuffer. Either thread may be asleep on a queue, so stopping and
 * seeking close the queues before they wait for a thread to end.
 */
#include "platform/dshow/playback/splitter.h"

#include "platform/av/timebase.h"
#include "platform/com/comptr.h"
#include "platform/dshow/playback/playback_internal.h"
#include "platform/dshow/seeking.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

namespace DShow::Detail {
namespace {

log4cxx::LoggerPtr SplitterLog() { return log4cxx::Logger::getLogger("DShow.Splitter"); }

// The limit holds for each pin and counts packets, not bytes.
constexpr std::size_t kQueuePackets = 64;
// A reader held up by a full queue wakes when it has drained to this, not
// at every packet taken.
constexpr std::size_t kQueueRefill = kQueuePackets / 2;
// The largest 64-bit value, so that comparing a packet's time with it does not end a stream.
constexpr REFERENCE_TIME kNoStop = 0x7FFFFFFFFFFFFFFFLL;

// A pin's seeking: a new start seeks the whole source once; the stop
// position holds for every stream.
class SplitterSeeking : public CSourceSeeking {
public:
    SplitterSeeking(LPUNKNOWN outer, HRESULT* hr, CCritSec* lock, Splitter* splitter, REFERENCE_TIME duration)
        : CSourceSeeking(L"Splitter Seeking", outer, hr, lock), m_splitter(splitter)
    {
        // An unknown duration, zero or less, leaves the base class's defaults in place.
        if (duration > 0)
            m_rtDuration = m_rtStop = duration;
    }

protected:
    // A seek that also moves the stop restarts the reader: it must read the new stop.
    HRESULT ChangeStart() override
    {
        // The stop is set before the seek, since Seek may start the reader, which compares packet
        // times with it. Passing this tells Seek which pin's seeking is asking.
        m_splitter->SetStop(Stop());
        return m_splitter->Seek(this, m_rtStart);
    }
    HRESULT ChangeStop() override
    {
        // Takes effect on packets read from now on; packets already queued are still delivered.
        m_splitter->SetStop(Stop());
        return S_OK;
    }
    HRESULT ChangeRate() override { return m_dRateSeeking == 1.0 ? S_OK : E_INVALIDARG; }

private:
    // A stop at or past the duration counts as none, so packets stamped beyond the stated duration
    // still go out. With a duration of 100000000 (10 seconds), a stop of 100000000 gives kNoStop
    // and one of 40000000 stays as it is.
    REFERENCE_TIME Stop() const { return m_rtStop >= m_rtDuration ? kNoStop : m_rtStop; }

    Splitter* m_splitter;
};

// One queued packet, or the end of the stream (no packet).
struct QueuedPacket {
    Av::PacketPtr packet;
    // In units of 100 nanoseconds, counted from the start of the segment and not of the file.
    REFERENCE_TIME start = 0, stop = 0;
    bool hasTime = false;
};

} // namespace

// Joins two threads through m_queue: the filter's reader pushes and this pin's streaming thread
// pops. m_lock guards the queue and m_closed, and closing wakes both sides. The stream's name
// serves as the pin's id too, which is how FindPin can look it up.
class SplitterOutput : public CSourceStream {
public:
    SplitterOutput(HRESULT* hr, Splitter* filter, const SplitterStream& stream, REFERENCE_TIME duration)
        : CSourceStream(stream.name.c_str(), hr, filter, stream.name.c_str()), m_type(stream.type),
          m_stream(stream.index), m_bufferBytes(stream.bufferBytes), m_splitter(filter),
          m_seeking(static_cast<IPin*>(this), hr, &m_seekLock, filter, duration)
    {
    }

    int Stream() const { return m_stream; }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualIID(iid, IID_IMediaSeeking))
            return GetInterface(static_cast<IMediaSeeking*>(&m_seeking), object);
        return CSourceStream::NonDelegatingQueryInterface(iid, object);
    }

    // A seek: the thread leaves (a waiting FillBuffer hands on an empty
    // sample, which the flushing downstream refuses), and starts again after.
    void Halt()
    {
        // Close wakes a thread waiting for a packet, and Decommit one waiting for a free buffer.
        // Both come before StopThread, which would otherwise wait for a thread that never wakes.
        Close();
        if (m_pAllocator)
            m_pAllocator->Decommit();
        StopThread();
    }
    HRESULT Resume()
    {
        // Opened before the thread starts, because FillBuffer on a closed, empty queue ends the
        // stream at once.
        Open();
        return Active();
    }

    HRESULT CheckMediaType(const CMediaType* type) override { return *type == m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        return type->Set(m_type);
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        // Four buffers of the stream's stated size; FillBuffer skips a packet that does not fit in
        // one.
        return SetBufferProperties(allocator, request, 4, static_cast<long>(m_bufferBytes));
    }

    // The reader's side: waits while the queue is full; false once closed.
    bool Push(QueuedPacket item)
    {
        std::unique_lock lock(m_lock);
        if (!IsConnected())
            return true; // dropped: nobody takes this stream
        // While this waits the reader gets no packets for the other pins either, so one full queue
        // holds up all streams.
        m_space.wait(lock, [&] { return m_closed || m_queue.size() < kQueuePackets; });
        if (m_closed)
            return false;
        m_queue.push_back(std::move(item));
        m_ready.notify_all();
        return true;
    }
    void Open()
    {
        std::lock_guard lock(m_lock);
        m_closed = false;
        // Drops packets left from before a stop or seek, which belong to the old position.
        m_queue.clear();
    }
    void Close()
    {
        std::lock_guard lock(m_lock);
        // The packets stay queued; Open is what clears them.
        m_closed = true;
        m_space.notify_all();
        m_ready.notify_all();
    }

    HRESULT Inactive() override
    {
        // Closed first, since the base class waits for the streaming thread, which may be asleep
        // in FillBuffer.
        Close();
        return CSourceStream::Inactive();
    }

    HRESULT FillBuffer(IMediaSample* sample) override
    {
        QueuedPacket item;
        {
            std::unique_lock lock(m_lock);
            m_ready.wait(lock, [&] { return m_closed || !m_queue.empty(); });
            if (m_queue.empty())
                return S_FALSE; // closed: stopping or seeking, downstream is stopped or flushing
            item = std::move(m_queue.front());
            m_queue.pop_front();
            // An exact comparison is enough: a waiting reader adds nothing, so the count falls one
            // by one from 64 and meets 32, giving one wake-up per refill.
            if (m_queue.size() == kQueueRefill)
                m_space.notify_all();
        }
        // S_FALSE makes the base class's loop deliver the end of the stream and stop asking for
        // samples.
        if (!item.packet)
            return S_FALSE;
        BYTE* buffer = nullptr;
        sample->GetPointer(&buffer);
        const long size = item.packet->size;
        if (size > sample->GetSize()) {
            LOG4CXX_WARN(SplitterLog(), "FillBuffer(): a packet of " << size << " bytes passes the buffer; skipped");
            // An empty sample with S_OK keeps the stream going. m_first is left alone, so a
            // skipped first packet passes the discontinuity mark on to the next one.
            sample->SetActualDataLength(0);
            return S_OK;
        }
        std::memcpy(buffer, item.packet->data, static_cast<std::size_t>(size));
        sample->SetActualDataLength(size);
        // Samples are reused, so the time of an earlier packet has to be cleared when this one has
        // none.
        if (item.hasTime)
            sample->SetTime(&item.start, &item.stop);
        else
            sample->SetTime(nullptr, nullptr);
        sample->SetSyncPoint((item.packet->flags & AV_PKT_FLAG_KEY) ? TRUE : FALSE);
        sample->SetDiscontinuity(m_first ? TRUE : FALSE);
        m_first = false;
        return S_OK;
    }
    HRESULT OnThreadStartPlay() override
    {
        // Runs on the streaming thread before its first sample, so each start or seek announces
        // its segment ahead of the data, and that first sample is marked as a discontinuity.
        m_first = true;
        const REFERENCE_TIME start = m_splitter->SegmentStart(), stop = m_splitter->SegmentStop();
        return DeliverNewSegment(start, stop, 1.0);
    }

private:
    CMediaType m_type;
    int m_stream;
    std::size_t m_bufferBytes;
    Splitter* m_splitter;
    CCritSec m_seekLock;
    // Declared after m_seekLock, whose address it receives when constructed.
    SplitterSeeking m_seeking;
    std::mutex m_lock;
    std::condition_variable m_ready, m_space;
    std::deque<QueuedPacket> m_queue;
    // Closed until Pause or Resume opens it, so nothing can be queued for an inactive pin.
    bool m_closed = true;
    bool m_first = true;
};

class SplitterInput : public CBasePin {
public:
    SplitterInput(Splitter* filter, CCritSec* lock, HRESULT* hr)
        : CBasePin(L"Splitter Input", filter, lock, hr, L"Input", PINDIR_INPUT), m_splitter(filter)
    {
    }

    HRESULT CheckMediaType(const CMediaType* type) override
    {
        return m_splitter->AcceptsInput(*type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckConnect(IPin* pin) override
    {
        // The splitter pulls its data, so an upstream pin without IAsyncReader is refused here,
        // before the file is looked at.
        CComPtr<IAsyncReader> reader;
        if (FAILED(pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))))
            return VFW_E_NO_TRANSPORT;
        return CBasePin::CheckConnect(pin);
    }
    HRESULT CompleteConnect(IPin* receivePin) override
    {
        CComPtr<IAsyncReader> reader;
        HRESULT hr = receivePin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
        if (FAILED(hr))
            return VFW_E_NO_TRANSPORT;
        // The file is opened as part of connecting: one that cannot be split fails the connection,
        // and after success the output pins already exist.
        hr = m_splitter->Open(reader);
        if (FAILED(hr))
            return hr;
        return CBasePin::CompleteConnect(receivePin);
    }
    HRESULT BreakConnect() override
    {
        // Comes first, so that the reader has ended and the source is gone before the upstream
        // connection is given up.
        m_splitter->ClosePins();
        return CBasePin::BreakConnect();
    }
    // Data is pulled from upstream, so a flush from there has nothing to clear; Seek sends the
    // flushes downstream itself.
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

private:
    Splitter* m_splitter;
};

Splitter::Splitter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* hr) : CSource(name, outer, clsid, hr)
{
    m_input = std::make_unique<SplitterInput>(this, &m_cStateLock, hr);
}

Splitter::~Splitter()
{
    // The thread uses this object and its pins, so it has to be joined before either goes away.
    StopReader();
    ClosePins();
}

int Splitter::GetPinCount() { return 1 + CSource::GetPinCount(); }

// The base class knows only the output pins, so its indexes are shifted by one: index 1 here is
// its pin 0.
CBasePin* Splitter::GetPin(int index) { return index == 0 ? m_input.get() : CSource::GetPin(index - 1); }

STDMETHODIMP Splitter::FindPin(LPCWSTR id, IPin** pin)
{
    if (id && std::wstring_view(id) == L"Input") {
        if (!pin)
            return E_POINTER;
        *pin = m_input.get();
        // The caller receives a reference of its own and must release it.
        m_input->AddRef();
        return S_OK;
    }
    return CSource::FindPin(id, pin);
}

STDMETHODIMP Splitter::Pause()
{
    CAutoLock lock(&m_cStateLock);
    // Only the step from stopped opens queues and starts a reader. Pausing a running graph must do
    // neither, since Open would throw away queued packets.
    const bool starting = m_State == State_Stopped;
    if (starting)
        for (CSourceStream* pin : m_paStreams)
            static_cast<SplitterOutput*>(pin)->Open();
    const HRESULT hr = CSource::Pause();
    // With no file connected there is no source to read, and the pause goes through without a
    // reader.
    if (SUCCEEDED(hr) && starting && m_source)
        StartReader();
    return hr;
}

STDMETHODIMP Splitter::Stop()
{
    {
        CAutoLock lock(&m_cStateLock);
        // Flag and queues are dealt with before CSource::Stop, so the threads it waits for are
        // already waking up.
        m_stopReading = true;
        for (CSourceStream* pin : m_paStreams)
            static_cast<SplitterOutput*>(pin)->Close();
    }
    const HRESULT hr = CSource::Stop();
    StopReader();
    return hr;
}

HRESULT Splitter::Open(IAsyncReader* reader)
{
    LONGLONG total = 0, available = 0;
    HRESULT hr = reader->Length(&total, &available);
    if (FAILED(hr))
        return hr;
    if (total <= 0)
        return VFW_E_INVALID_FILE_FORMAT;
    // StopReader leaves the flag set, so it is cleared before OpenSource receives its address.
    m_stopReading = false;
    std::unique_ptr<PacketSource> source;
    std::vector<SplitterStream> streams;
    hr = OpenSource(reader, total, &m_stopReading, source, streams);
    if (FAILED(hr))
        return hr;
    if (!source || streams.empty())
        return VFW_E_UNSUPPORTED_STREAM;
    const REFERENCE_TIME duration = source->Duration();
    // Pins are created only after every check above has passed, so a rejected file leaves none
    // behind.
    for (const SplitterStream& stream : streams) {
        HRESULT pinHr = S_OK;
        // The pin adds itself to the filter.
        new (std::nothrow) SplitterOutput(&pinHr, this, stream, duration);
    }
    m_streams = std::move(streams);
    m_source = std::move(source);
    m_segmentStart = 0;
    m_stop = kNoStop;
    // With no seekers on record, the first seek is carried out even when it asks for position 0.
    m_seekers.clear();
    // Tells existing pin enumerators that their list is out of date.
    IncrementPinVersion();
    return S_OK;
}

void Splitter::ClosePins()
{
    // The reader holds pointers to the pins and into m_streams, so it has to end before either is
    // touched.
    StopReader();
    while (!m_paStreams.empty()) {
        CSourceStream* pin = m_paStreams.back();
        if (IPin* connected = pin->GetConnected()) {
            // The other side is disconnected first, while this pin's connection still holds the
            // reference that keeps it alive.
            connected->Disconnect();
            pin->Disconnect();
        }
        // Callers may still hold the pin (its references count on the
        // filter), so it lives on, unlisted, until the filter goes.
        RemovePin(pin);
        m_retired.emplace_back(pin);
    }
    m_source.reset();
    m_streams.clear();
    IncrementPinVersion();
}

HRESULT Splitter::Seek(const void* from, REFERENCE_TIME target)
{
    CAutoLock lock(&m_cStateLock);
    if (!m_source)
        return VFW_E_NOT_CONNECTED;
    target = std::max<REFERENCE_TIME>(target, 0);
    // Each renderer may pass the same seek on through its own pin. If A asks for 50000000 the seek
    // is done and A recorded; B asking for 50000000 is only added to the list. A second request
    // from A for that position is a new seek and runs again.
    if (target == m_segmentStart && !m_seekers.empty() &&
        std::find(m_seekers.begin(), m_seekers.end(), from) == m_seekers.end()) {
        m_seekers.push_back(from); // the same request through another pin
        return S_OK;
    }
    m_seekers.assign(1, from);
    m_segmentStart = target;
    // The position is kept in m_segmentStart, and the reader picks it up when Pause starts it.
    if (m_State == State_Stopped)
        return S_OK;
    std::vector<SplitterOutput*> pins;
    for (CSourceStream* pin : m_paStreams)
        if (pin->IsConnected())
            pins.push_back(static_cast<SplitterOutput*>(pin));
    // Flushing comes first, so that downstream refuses samples and a streaming thread held up in a
    // delivery returns before Halt waits for it.
    for (SplitterOutput* pin : pins)
        pin->DeliverBeginFlush();
    m_stopReading = true;
    for (SplitterOutput* pin : pins)
        pin->Halt();
    // The reader can finish now: Halt closed the connected queues, and Push does not wait on an
    // unconnected pin.
    if (m_reader.joinable())
        m_reader.join();
    // Flushing ends only when the old threads are gone, so no old sample can follow it.
    for (SplitterOutput* pin : pins)
        pin->DeliverEndFlush();
    // The queues are reopened before the reader starts, or its first Push would be refused and the
    // reader would quit.
    for (SplitterOutput* pin : pins)
        pin->Resume();
    StartReader();
    return S_OK;
}

void Splitter::SetStop(REFERENCE_TIME stop) { m_stop = stop; }

void Splitter::StartReader()
{
    // A reader that came to its own end is still joinable, and assigning over a joinable
    // std::thread terminates the program.
    if (m_reader.joinable())
        m_reader.join();
    m_stopReading = false;
    // The source is moved before the thread exists, so only one thread uses it at a time.
    m_source->Seek(m_segmentStart);
    m_reader = std::thread([this] { ReadLoop(); });
}

void Splitter::StopReader()
{
    // The flag stops the loop and Close wakes a reader waiting in Push; without both, the join
    // could wait forever. A repeated call finds nothing to join.
    m_stopReading = true;
    for (CSourceStream* pin : m_paStreams)
        static_cast<SplitterOutput*>(pin)->Close();
    if (m_reader.joinable())
        m_reader.join();
}

void Splitter::ReadLoop()
{
    struct Target {
        SplitterOutput* pin;
        // Points into m_streams, which stays unchanged while the reader runs because ClosePins
        // joins it before clearing.
        const SplitterStream* stream;
        bool ended = false;
    };
    std::vector<Target> targets;
    for (CSourceStream* pin : m_paStreams) {
        auto* output = static_cast<SplitterOutput*>(pin);
        const auto stream = std::find_if(m_streams.begin(), m_streams.end(),
                                         [&](const SplitterStream& s) { return s.index == output->Stream(); });
        if (stream != m_streams.end())
            targets.push_back({output, &*stream});
    }
    // Copied because Seek changes the member before it has joined this thread; packets of one run
    // must all count from the same start.
    const REFERENCE_TIME segmentStart = m_segmentStart;
    std::size_t ended = 0;
    int failures = 0;
    // Ends early once every stream has reached the stop position, without reading the rest of the
    // file.
    while (!m_stopReading && ended < targets.size()) {
        Av::PacketPtr packet = Av::MakePacket();
        if (!packet)
            break;
        const HRESULT hr = m_source->ReadPacket(packet.get());
        if (hr == S_FALSE)
            break;
        if (FAILED(hr)) {
            // A read that fails during a stop or seek is no file error, so it is not reported and
            // no end is queued.
            if (m_stopReading)
                return;
            // Seven failures in a row are passed over and the eighth gives up; one good read sets
            // the count back to 0.
            if (++failures < 8)
                continue; // a damaged packet; later ones may be good
            LOG4CXX_WARN(SplitterLog(), "ReadLoop(): the file cannot be read on: 0x" << std::hex << hr);
            NotifyEvent(EC_ERRORABORT, hr, 0);
            // Leaves the loop instead of returning, so the streams still get their end below.
            break;
        }
        failures = 0;
        const auto target = std::find_if(targets.begin(), targets.end(),
                                         [&](const Target& t) { return t.stream->index == packet->stream_index; });
        if (target == targets.end() || target->ended)
            continue;
        QueuedPacket item;
        // A packet without a timestamp goes out untimed and is not checked against the stop
        // position.
        if (packet->pts != Av::kNoTime) {
            const REFERENCE_TIME time = Av::ToReferenceTime(packet->pts, target->stream->timeBase);
            if (time >= m_stop) {
                // The stop position: this stream ends here.
                target->ended = true;
                ++ended;
                if (!target->pin->Push(QueuedPacket{}))
                    return;
                continue;
            }
            item.hasTime = true;
            // With a segment start of 50000000, a packet at 52000000 starts at 2000000, and one at
            // 48000000 at -2000000. The stop is at least one unit later, so a packet of duration 0
            // starting at 2000000 ends at 2000001.
            item.start = time - segmentStart;
            item.stop = item.start + std::max<std::int64_t>(Av::ToReferenceTime(packet->duration, target->stream->timeBase), 1);
        }
        item.packet = std::move(packet);
        // A refusal means the queue was closed, so the thread leaves without queuing an end for
        // anyone.
        if (!target->pin->Push(std::move(item)))
            return;
    }
    // Streams that ended at the stop position already have their empty packet, and a second one
    // must not follow.
    for (Target& target : targets)
        if (!target.ended && !target.pin->Push(QueuedPacket{}))
            return;
}

} // namespace DShow::Detail
