// The source reader over capture sources. One worker thread per reader starts
// and stops the streams, matches queued requests with queued samples and runs
// the callbacks, one at a time and with no lock of the reader held, so that a
// caller may flush or release the reader from anywhere (a callback, or while
// holding a lock its callbacks take) without waiting for a callback. The final
// release stops the streams and shuts the source down itself before it
// returns; it waits only for a start or stop of a stream the worker has under
// way, never for a callback.

#include "platform/com/object.h"
#include "platform/mf/capture/capture_internal.h"

#include <log4cxx/logger.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace MediaFoundation::Capture {
namespace {

log4cxx::LoggerPtr SourceReaderLog() { return log4cxx::Logger::getLogger("MediaFoundation.CaptureReader"); }

// Counted in the units of ReaderStream::period. A video stream at 30 frames a second has period
// 333333, so it holds 10000000 / 333333 = 30 samples; a sound stream with period 100000 holds 100.
constexpr LONGLONG kQueuedTime = 10000000;   // about a second per stream

// What one read gives back. Match and Take fill it under the lock; Run then hands it to
// OnReadSample or moves it into the SyncSlot of a blocked ReadSample. The defaults are a success
// without a sample.
struct Answer {
    HRESULT status = S_OK;
    DWORD stream = 0;
    DWORD flags = 0;
    LONGLONG time = 0;
    CComPtr<IMFSample> sample;
};

// Where a synchronous ReadSample waits for its answer. Both fields are touched under Core::lock.
// The caller and the queued Request share ownership, so the slot outlives whichever lets go first.
struct SyncSlot {
    bool done = false;
    Answer answer;
};

struct Request {
    DWORD stream = 0;
    std::shared_ptr<SyncSlot> sync;   // null for asynchronous reads
};

struct Core;

// One stream of the source, its chosen type and the events waiting to be read. Events come in
// through OnStreamEvent and leave through Take. The index, video and natives fields are set before
// the worker starts and not changed after; the rest is guarded by the core's lock.
struct ReaderStream : StreamListener {
    // Not a counted reference: the Core owns its streams, and a counted pointer back would be a
    // cycle that keeps both alive.
    Core* core = nullptr;
    DWORD index = 0;
    bool video = false;
    std::vector<CComPtr<IMFMediaType>> natives;
    CComPtr<IMFMediaType> current;
    bool selected = true;
    // Set before StartStream is called and cleared before StopStream is called, so OnStreamEvent
    // takes events that come during a start and drops those that come during a stop.
    bool running = false;    // started by the worker
    bool restart = false;    // the type changed while running
    // Set when Take hands out an end or a fatal failure, and not cleared again. Reconcile then
    // stops the stream, and later reads of it get the end-of-stream flag at once.
    bool ended = false;
    // Samples were dropped and no later sample carries the mark yet.
    bool discontinuity = false;
    LONGLONG period = 0;     // of one sample, for the queue's bound
    std::deque<StreamEvent> queue;

    void OnStreamEvent(StreamEvent event) override;
};

// What the reader object and its worker share.
struct Core : LiveObject {
    // Guards the changing state of the core and its streams. It is dropped around calls into the
    // source and the callback, so anything read before such a call may have changed after it.
    std::mutex lock;
    // Only the worker waits on this one. The other waiters (a synchronous ReadSample, WaitIdle and
    // Finish) share idle, each with its own condition, which is why idle is signalled with
    // notify_all.
    std::condition_variable wake;
    std::condition_variable idle;
    CComPtr<ICaptureSource> source;
    CComPtr<IMFMediaSource> mediaSource;
    CComPtr<IMFSourceReaderCallback> callback;
    CComPtr<IUnknown> d3dManager;
    bool shutdownOnRelease = true;
    std::vector<std::unique_ptr<ReaderStream>> streams;
    // Answered strictly from the front, so a request that cannot be answered yet holds back those
    // behind it, even when their streams have samples.
    std::deque<Request> requests;
    std::deque<DWORD> flushes;    // OnFlush callbacks owed
    std::deque<DWORD> removals;   // OnEvent callbacks owed: the stream's device went away
    // Set once, by the reader's destructor. The worker checks it again after each stretch without
    // the lock and then leaves its loop.
    bool released = false;
    bool busy = false;            // the worker is calling out
    bool inSource = false;        // the worker starts or stops a stream, the lock dropped
    // Turns true with the first request and stays so. Until then Reconcile does nothing, so
    // creating a reader or choosing types does not start the device.
    bool started = false;

    // Under lock: turns a caller's stream number into a stream. The two FIRST values give the
    // first stream of that kind in source order; other numbers are plain positions. Null when
    // there is no such stream, which includes the ANY and ALL values, so callers test for those
    // themselves.
    ReaderStream* Find(DWORD index)
    {
        if (index == MF_SOURCE_READER_FIRST_VIDEO_STREAM || index == MF_SOURCE_READER_FIRST_AUDIO_STREAM) {
            const bool video = index == MF_SOURCE_READER_FIRST_VIDEO_STREAM;
            for (auto& stream : streams)
                if (stream->video == video)
                    return stream.get();
            return nullptr;
        }
        return index < streams.size() ? streams[index].get() : nullptr;
    }

    bool waiting = false;         // the worker waits with nothing it can do

    // Under lock: something changed for the worker to look at.
    void Poke()
    {
        waiting = false;
        wake.notify_all();
    }
    // Requests may still be queued when this is true: a worker that found no answer for the head
    // request sets waiting and counts as idle. After release the worker no longer waits, so
    // released stands in for waiting.
    bool Idle() const { return (waiting || released) && flushes.empty() && removals.empty() && !busy; }

    void Run();
    // Under lock: the answer to the head request, if it can be given now.
    bool Match(const Request& request, Answer& answer);
    static void Take(ReaderStream& stream, Answer& answer);
    // Starts and stops streams as their selection and types say; the lock
    // is dropped around the source's calls.
    void Reconcile(std::unique_lock<std::mutex>& held);
    // Under lock, once released: stops every stream, shuts the source down
    // when asked to and lets go of it. Run by the final release.
    void Finish(std::unique_lock<std::mutex>& held);
};

// Called by the source with an event of this stream. It takes the core's lock, so the reader must
// not hold that lock while calling into the source.
void ReaderStream::OnStreamEvent(StreamEvent event)
{
    std::lock_guard guard(core->lock);
    // Drops what comes from a stream that is being stopped, has been stopped or has already told
    // its end.
    if (!running || ended)
        return;
    if (event.kind == StreamEvent::Kind::Sample) {
        if (discontinuity) {
            event.sample->SetUINT32(MFSampleExtension_Discontinuity, TRUE);
            discontinuity = false;
        }
        // The inner maximum prevents a division by zero and the outer one keeps the bound at one
        // or more. With a period of 20000000 the division gives 0 and the bound becomes 1.
        const std::size_t bound = static_cast<std::size_t>(std::max<LONGLONG>(1, kQueuedTime / std::max<LONGLONG>(1, period)));
        // A full queue loses its oldest samples, so a slow reader gets recent ones. The loop stops
        // at a failure or end in front, as those must still reach the reader. The bound is at
        // least 1, so the queue is not empty when front() is read.
        while (queue.size() >= bound && queue.front().kind == StreamEvent::Kind::Sample) {
            queue.pop_front();
            discontinuity = true;
        }
        // The gap lies before the oldest sample that is left, so that one carries the mark and not
        // the newest.
        if (discontinuity && !queue.empty() && queue.front().kind == StreamEvent::Kind::Sample) {
            queue.front().sample->SetUINT32(MFSampleExtension_Discontinuity, TRUE);
            discontinuity = false;
        }
    }
    // An unplugged device is also told as an event, before the error answer.
    if (event.kind == StreamEvent::Kind::Failure && event.status == kNotConnected)
        core->removals.push_back(index);
    queue.push_back(std::move(event));
    core->Poke();
}

// Under lock, with a non-empty queue: moves the front event into the answer. A failure that is not
// fatal gives only its status and the stream reads on; an end or a fatal failure closes the stream
// and discards what is still queued.
void Core::Take(ReaderStream& stream, Answer& answer)
{
    StreamEvent event = std::move(stream.queue.front());
    stream.queue.pop_front();
    answer.stream = stream.index;
    answer.time = event.time;
    switch (event.kind) {
    case StreamEvent::Kind::Sample:
        answer.sample = std::move(event.sample);
        break;
    case StreamEvent::Kind::End:
        answer.flags = MF_SOURCE_READERF_ENDOFSTREAM;
        stream.ended = true;
        break;
    case StreamEvent::Kind::Failure:
        answer.status = event.status;
        if (event.fatal) {
            answer.flags = MF_SOURCE_READERF_ERROR;
            stream.ended = true;
        }
        break;
    }
    if (stream.ended)
        stream.queue.clear();
}

bool Core::Match(const Request& request, Answer& answer)
{
    // Any stream will do: look at the front event of each selected stream that has not ended and
    // take the one with the smallest key.
    if (request.stream == MF_SOURCE_READER_ANY_STREAM) {
        ReaderStream* best = nullptr;
        bool alive = false;
        for (auto& stream : streams) {
            if (!stream->selected || stream->ended)
                continue;
            alive = true;
            if (stream->queue.empty())
                continue;
            // Failures and ends first, then the earliest sample.
            auto key = [](const StreamEvent& e) {
                // The smallest possible time puts a failure or end ahead of samples. With fronts
                // at times 500 and 300 and a failure on a third stream, the failure goes first,
                // then 300, then 500. On equal keys the lower stream index wins, because the
                // comparison is strict.
                return e.kind == StreamEvent::Kind::Sample ? e.time : std::numeric_limits<LONGLONG>::min();
            };
            if (!best || key(stream->queue.front()) < key(best->queue.front()))
                best = stream.get();
        }
        if (best) {
            Take(*best, answer);
            return true;
        }
        // No stream is left that could deliver, either deselected or ended, so the read is
        // answered with end of stream instead of waiting for good.
        if (!alive) {
            answer.stream = 0;
            answer.flags = MF_SOURCE_READERF_ENDOFSTREAM;
            return true;
        }
        return false;
    }
    ReaderStream* stream = Find(request.stream);
    if (!stream) {
        answer.status = MF_E_INVALIDSTREAMNUMBER;
        answer.stream = request.stream;
        return true;
    }
    // The answer names the real index, also when the request used one of the FIRST values.
    answer.stream = stream->index;
    // Checked here and not in ReadSample, because the selection may change while the request is
    // queued. An asynchronous caller therefore gets this error in OnReadSample.
    if (!stream->selected) {
        answer.status = MF_E_INVALIDREQUEST;
        return true;
    }
    if (stream->ended) {
        answer.flags = MF_SOURCE_READERF_ENDOFSTREAM;
        return true;
    }
    if (stream->queue.empty())
        return false;
    Take(*stream, answer);
    return true;
}

void Core::Reconcile(std::unique_lock<std::mutex>& held)
{
    if (!started)
        return;
    for (auto& stream : streams) {
        // An ended stream is not wanted even while selected, so it is stopped in the source and
        // not started again.
        const bool want = stream->selected && !stream->ended;
        if (stream->running && (!want || stream->restart)) {
            stream->running = false;
            // Makes Finish wait until the call returns, so the releasing thread and the worker do
            // not call the source at the same time.
            inSource = true;
            held.unlock();
            source->StopStream(stream->index, stream.get());
            held.lock();
            inSource = false;
            idle.notify_all();
            // What is left was made before the stop, possibly in the old media type, and must not
            // be read as data of the next run.
            stream->queue.clear();
        }
        // The release may have come while the lock was dropped for the stop. A restart passes
        // through both branches in one go: stopped above, started here.
        if (!stream->running && want && !released) {
            // Cleared before the lock is dropped, so that a type set during StartStream finds the
            // stream running and can raise the flag again.
            stream->restart = false;
            stream->running = true;
            // Holds its own reference, since SetCurrentMediaType may replace current while the
            // lock is dropped.
            CComPtr<IMFMediaType> type = stream->current;
            inSource = true;
            held.unlock();
            const HRESULT hr = source->StartStream(stream->index, type, stream.get());
            held.lock();
            inSource = false;
            idle.notify_all();
            if (FAILED(hr)) {
                LOG4CXX_WARN(SourceReaderLog(), "Reconcile(): stream " << stream->index << " cannot start: 0x" << std::hex
                                                              << hr);
                stream->running = false;
                // A failed start is told to the reader as a fatal event in the queue. Once a read
                // takes it the stream counts as ended, and that keeps Reconcile from trying the
                // start again. It does not pass through OnStreamEvent, so this step queues no
                // removal event.
                StreamEvent failure;
                failure.kind = StreamEvent::Kind::Failure;
                failure.status = hr;
                failure.fatal = true;
                stream->queue.clear();
                stream->queue.push_back(std::move(failure));
            }
        }
    }
}

// The worker's loop. Each pass does one thing, then starts over, in a fixed order: bring the
// streams up to date, give owed OnFlush calls, then removal events, then answer the head request,
// and wait when none applies.
void Core::Run()
{
    std::unique_lock held(lock);
    for (;;) {
        if (released)
            break;
        if (!requests.empty())
            started = true;
        Reconcile(held);
        // Asked again because Reconcile may have dropped the lock, and a release in that time has
        // already taken the source and callback away.
        if (released)
            break;
        if (!flushes.empty()) {
            const DWORD stream = flushes.front();
            flushes.pop_front();
            // A reference of its own keeps the callback alive during the call, as Finish may empty
            // the core's pointer meanwhile.
            if (CComPtr<IMFSourceReaderCallback> cb = callback) {
                busy = true;
                held.unlock();
                cb->OnFlush(stream);
                // Let go before the lock is taken again: if this is the last reference, the
                // callback's destructor runs here and may itself release the reader, which needs
                // the lock.
                cb.Release();
                held.lock();
                busy = false;
            }
            idle.notify_all();
            continue;
        }
        // Comes before the requests are matched, which is what puts OnEvent ahead of the error
        // answer. Without a callback the entry is just dropped, and a synchronous reader learns of
        // it from the failed read.
        if (!removals.empty()) {
            const DWORD stream = removals.front();
            removals.pop_front();
            CComPtr<IMFSourceReaderCallback> cb = callback;
            const bool video = stream < streams.size() && streams[stream]->video;
            if (cb) {
                busy = true;
                held.unlock();
                CComPtr<IMFMediaEvent> event;
                if (SUCCEEDED(MFCreateMediaEvent(video ? MEVideoCaptureDeviceRemoved
                                                       : MECaptureAudioSessionDeviceRemoved,
                                                 GUID_NULL, kNotConnected, nullptr, &event)))
                    cb->OnEvent(stream, event);
                event.Release();
                cb.Release();
                held.lock();
                busy = false;
            }
            idle.notify_all();
            continue;
        }
        Answer answer;
        if (!requests.empty() && Match(requests.front(), answer)) {
            Request request = std::move(requests.front());
            requests.pop_front();
            // A synchronous read is completed under the lock; the notify wakes ReadSample, which
            // takes the answer out of the slot.
            if (request.sync) {
                request.sync->answer = std::move(answer);
                request.sync->done = true;
                idle.notify_all();
                continue;
            }
            // Set before the lock is dropped, so WaitIdle does not report an idle reader while
            // OnReadSample runs.
            busy = true;
            CComPtr<IMFSourceReaderCallback> cb = callback;
            held.unlock();
            if (cb)
                cb->OnReadSample(answer.status, answer.stream, answer.flags, answer.time, answer.sample);
            // Sample and callback are both let go without the lock, as with the other callbacks.
            answer.sample.Release();
            cb.Release();
            held.lock();
            busy = false;
            idle.notify_all();
            continue;
        }
        // Nothing could be done in this pass. Poke clears the flag and thereby ends the wait; a
        // wake-up without a Poke or release goes back to waiting.
        waiting = true;
        idle.notify_all();
        wake.wait(held, [&] { return !waiting || released; });
    }
    // Released: the release has stopped the streams (or is stopping them).
    requests.clear();
    flushes.clear();
    CComPtr<IMFSourceReaderCallback> last = std::move(callback);
    held.unlock();
    last.Release();   // the worker's last act
}

void Core::Finish(std::unique_lock<std::mutex>& held)
{
    // A start or stop under way ends first: the source is never called from
    // two threads at once.
    idle.wait(held, [&] { return !inSource; });
    // From here OnStreamEvent drops late events, and the worker finds no running stream to stop.
    for (auto& stream : streams)
        stream->running = false;
    requests.clear();
    flushes.clear();
    removals.clear();
    // Moved to locals under the lock, so the worker cannot reach them any more while the calls
    // below run without it.
    CComPtr<ICaptureSource> capture = std::move(source);
    CComPtr<IMFMediaSource> media = std::move(mediaSource);
    CComPtr<IMFSourceReaderCallback> last = std::move(callback);
    held.unlock();
    // StopStream is called for each stream, whether it was started or not.
    if (capture)
        for (auto& stream : streams)
            capture->StopStream(stream->index, stream.get());
    if (media && shutdownOnRelease)
        media->Shutdown();
    held.lock();
    for (auto& stream : streams)
        stream->queue.clear();
    held.unlock();
    capture.Release();
    media.Release();
    // A callback under way keeps its own reference; the worker drops it.
    last.Release();
    // The caller passed the lock in held and gets it back held.
    held.lock();
}

// The COM object the caller holds. It keeps no reading state of its own: its methods change the
// shared Core under its lock and poke the worker, which does the starting, stopping and answering.
class CaptureReader : public Com::UnknownImpl, public IMFSourceReader, private LiveObject {
public:
    CaptureReader(IUnknown* outer, std::shared_ptr<Core> core) : UnknownImpl(outer), m_core(std::move(core)) {}
    ~CaptureReader() override
    {
        {
            std::unique_lock held(m_core->lock);
            m_core->released = true;
            // Reads still waiting get their status now, because Finish empties the request queue
            // and nothing would complete them afterwards.
            for (auto& request : m_core->requests)
                if (request.sync) {
                    request.sync->answer.status = MF_E_SHUTDOWN;
                    request.sync->done = true;
                }
            m_core->Poke();
            m_core->idle.notify_all();
            m_core->Finish(held);
        }
        if (m_worker.joinable())
            m_worker.detach();   // never waits for it: a callback may be releasing us
    }

    void StartWorker()
    {
        // The thread captures the core and not the reader. The core thus lives until both are done
        // with it, and the worker can outlast the reader during a callback.
        std::shared_ptr<Core> core = m_core;
        m_worker = std::thread([core]() mutable {
            // Counts the thread as a live object. The core is reset first, so the thread stops
            // counting only after it has let go of the core.
            LiveObject alive;
            core->Run();
            core.reset();
        });
    }

    bool WaitIdle(int timeoutMs)
    {
        std::unique_lock held(m_core->lock);
        return m_core->idle.wait_for(held, std::chrono::milliseconds(timeoutMs), [&] { return m_core->Idle(); });
    }

    HRESULT STDMETHODCALLTYPE GetStreamSelection(DWORD index, BOOL* selected) override
    {
        if (!selected)
            return E_POINTER;
        std::lock_guard guard(m_core->lock);
        ReaderStream* stream = m_core->Find(index);
        if (!stream)
            return MF_E_INVALIDSTREAMNUMBER;
        *selected = stream->selected ? TRUE : FALSE;
        return S_OK;
    }
    // Only records the choice; the worker starts or stops the stream later. Selecting a stream
    // that has ended does not bring it back.
    HRESULT STDMETHODCALLTYPE SetStreamSelection(DWORD index, BOOL selected) override
    {
        std::lock_guard guard(m_core->lock);
        if (index == MF_SOURCE_READER_ALL_STREAMS) {
            for (auto& stream : m_core->streams)
                Select(*stream, selected);
        } else if (ReaderStream* stream = m_core->Find(index)) {
            Select(*stream, selected);
        } else {
            return MF_E_INVALIDSTREAMNUMBER;
        }
        m_core->Poke();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNativeMediaType(DWORD index, DWORD typeIndex, IMFMediaType** type) override
    {
        return CopyTypeOf(index, type, [typeIndex](ReaderStream& stream) -> IMFMediaType* {
            return typeIndex < stream.natives.size() ? stream.natives[typeIndex].p : nullptr;
        });
    }
    HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD index, IMFMediaType** type) override
    {
        return CopyTypeOf(index, type, [](ReaderStream& stream) -> IMFMediaType* { return stream.current; });
    }
    // A video type must equal one the stream offers, while a sound type is built anew from the
    // caller's format. The new type is current at once, but a running stream changes over only
    // when the worker restarts it.
    HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD index, DWORD*, IMFMediaType* type) override
    {
        if (!type)
            return E_POINTER;
        std::lock_guard guard(m_core->lock);
        ReaderStream* stream = m_core->Find(index);
        if (!stream)
            return MF_E_INVALIDSTREAMNUMBER;
        CComPtr<IMFMediaType> chosen;
        if (const HRESULT hr = stream->video ? MatchVideo(*stream, type, chosen) : MatchSound(type, chosen);
            FAILED(hr))
            return hr;
        stream->current = chosen;
        // The queue's bound follows the new rate: going from 30 to 60 frames a second raises it
        // from 30 samples to 60.
        stream->period = Period(chosen, stream->video);
        if (stream->running)
            stream->restart = true;
        m_core->Poke();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(REFGUID, REFPROPVARIANT) override { return MF_E_INVALIDREQUEST; }
    HRESULT STDMETHODCALLTYPE ReadSample(DWORD index, DWORD controlFlags, DWORD* actual, DWORD* flags,
                                         LONGLONG* timestamp, IMFSample** sample) override
    {
        std::unique_lock held(m_core->lock);
        if (index != MF_SOURCE_READER_ANY_STREAM && !m_core->Find(index))
            return MF_E_INVALIDSTREAMNUMBER;
        if (controlFlags & MF_SOURCE_READER_CONTROLF_DRAIN)
            LOG4CXX_DEBUG(SourceReaderLog(), "ReadSample(): draining a live source reads on");
        // With a callback the read is only queued and the output pointers are left untouched.
        // Later errors come as the status of OnReadSample.
        if (m_core->callback) {
            m_core->requests.push_back({index, nullptr});
            m_core->Poke();
            return S_OK;
        }
        // A synchronous read needs somewhere to put flags and sample; the stream index and the
        // time are optional.
        if (!flags || !sample)
            return E_POINTER;
        auto slot = std::make_shared<SyncSlot>();
        m_core->requests.push_back({index, slot});
        m_core->Poke();
        // The wait drops the lock, so the worker can fill the slot. The flags and the other
        // outputs are written even when the status returned is a failure.
        m_core->idle.wait(held, [&] { return slot->done; });
        if (actual)
            *actual = slot->answer.stream;
        *flags = slot->answer.flags;
        if (timestamp)
            *timestamp = slot->answer.time;
        *sample = slot->answer.sample.Detach();
        return slot->answer.status;
    }
    // Discards queued samples and the matching requests, then returns without waiting. Failures
    // and ends stay queued, so a flush does not hide a lost device. Flushing one stream leaves
    // requests for any stream in place.
    HRESULT STDMETHODCALLTYPE Flush(DWORD index) override
    {
        std::lock_guard guard(m_core->lock);
        const bool all = index == MF_SOURCE_READER_ALL_STREAMS;
        ReaderStream* only = all ? nullptr : m_core->Find(index);
        if (!all && !only)
            return MF_E_INVALIDSTREAMNUMBER;
        for (auto& stream : m_core->streams)
            if (all || stream.get() == only)
                std::erase_if(stream->queue,
                              [](const StreamEvent& e) { return e.kind == StreamEvent::Kind::Sample; });
        std::erase_if(m_core->requests, [&](const Request& request) {
            if (!all && request.stream != only->index)
                return false;
            if (request.sync) {
                // The blocked ReadSample returns S_OK with no flags and a null sample. Removed
                // asynchronous requests get no OnReadSample; the OnFlush owed below stands for
                // them all.
                request.sync->done = true;   // answered empty
                return true;
            }
            return true;
        });
        if (m_core->callback)
            m_core->flushes.push_back(index);
        m_core->Poke();
        m_core->idle.notify_all();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD, REFGUID, REFIID, LPVOID* object) override
    {
        if (object)
            *object = nullptr;
        return MF_E_UNSUPPORTED_SERVICE;
    }
    HRESULT STDMETHODCALLTYPE GetPresentationAttribute(DWORD, REFGUID, PROPVARIANT* value) override
    {
        if (!value)
            return E_POINTER;
        return MF_E_ATTRIBUTENOTFOUND;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(CaptureReader, IMFSourceReader), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    // Under lock. Deselecting empties the whole queue, failures included, so nothing old shows up
    // after a later selection.
    static void Select(ReaderStream& stream, BOOL selected)
    {
        stream.selected = selected != FALSE;
        if (!stream.selected)
            stream.queue.clear();
    }

    // A copy of the type pick chooses of stream index (none: MF_E_NO_MORE_TYPES).
    template <class Pick>
    HRESULT CopyTypeOf(DWORD index, IMFMediaType** type, Pick pick)
    {
        if (!type)
            return E_POINTER;
        *type = nullptr;
        std::lock_guard guard(m_core->lock);
        ReaderStream* stream = m_core->Find(index);
        if (!stream)
            return MF_E_INVALIDSTREAMNUMBER;
        // The caller gets a copy, so changing it does not alter the type the reader uses.
        IMFMediaType* chosen = pick(*stream);
        return chosen ? Copy(chosen, type) : MF_E_NO_MORE_TYPES;
    }

    static HRESULT Copy(IMFMediaType* from, IMFMediaType** to)
    {
        CComPtr<IMFMediaType> copy;
        HRESULT hr = MFCreateMediaType(&copy);
        if (SUCCEEDED(hr))
            hr = from->CopyAllItems(copy);
        if (SUCCEEDED(hr))
            *to = copy.Detach();
        return hr;
    }

    // Only subtype, frame size and frame rate are compared. The stream's own type object is then
    // chosen, so further attributes of the caller's type have no effect.
    static HRESULT MatchVideo(const ReaderStream& stream, IMFMediaType* type, CComPtr<IMFMediaType>& chosen)
    {
        GUID subtype{};
        UINT64 size = 0, rate = 0;
        if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &size)) ||
            FAILED(type->GetUINT64(MF_MT_FRAME_RATE, &rate)))
            return MF_E_INVALIDMEDIATYPE;
        for (const CComPtr<IMFMediaType>& native : stream.natives) {
            GUID nativeSubtype{};
            UINT64 nativeSize = 0, nativeRate = 0;
            native->GetGUID(MF_MT_SUBTYPE, &nativeSubtype);
            native->GetUINT64(MF_MT_FRAME_SIZE, &nativeSize);
            native->GetUINT64(MF_MT_FRAME_RATE, &nativeRate);
            if (IsEqualGUID(subtype, nativeSubtype) && size == nativeSize && SameRate(rate, nativeRate)) {
                chosen = native;
                return S_OK;
            }
        }
        return MF_E_INVALIDMEDIATYPE;
    }

    static bool SameRate(UINT64 a, UINT64 b)
    {
        // Each value holds the numerator in the high 32 bits and the denominator in the low ones.
        // Cross-multiplying makes 30/1 equal 30000/1000, since 30 * 1000 = 30000 * 1, and 32-bit
        // factors cannot overflow 64 bits. A zero denominator matches nothing.
        const UINT64 an = a >> 32, ad = a & 0xFFFFFFFFu, bn = b >> 32, bd = b & 0xFFFFFFFFu;
        return ad && bd && an * bd == bn * ad;
    }

    static HRESULT MatchSound(IMFMediaType* type, CComPtr<IMFMediaType>& chosen)
    {
        SoundFormat format;
        if (const HRESULT hr = ReadSoundFormat(type, format); FAILED(hr))
            return hr;
        const bool isFloat = format.isFloat;
        const UINT32 rate = format.rate, channels = format.channels, bits = format.bits;
        WAVEFORMATEX wave{};
        wave.wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
        wave.nChannels = static_cast<WORD>(channels);
        wave.nSamplesPerSec = rate;
        wave.wBitsPerSample = static_cast<WORD>(bits);
        // Bytes of one sample across all channels: 2 channels of 16 bits give 4, and at 48000 a
        // second the line below gives 192000 bytes a second.
        wave.nBlockAlign = static_cast<WORD>(channels * bits / 8);
        wave.nAvgBytesPerSec = wave.nBlockAlign * rate;
        HRESULT hr = MFCreateMediaType(&chosen);
        if (SUCCEEDED(hr))
            hr = MFInitMediaTypeFromWaveFormatEx(chosen, &wave, sizeof wave);
        return hr;
    }

public:
    // The time of one sample in units of 100 ns, used only to bound the queue. Sound counts as 10
    // ms a sample, and video without a usable rate as 30 frames a second. A rate of 30000/1001
    // gives 10000000 * 1001 / 30000 = 333666.
    static LONGLONG Period(IMFMediaType* type, bool video)
    {
        if (!video)
            return 100000;
        UINT32 num = 0, den = 0;
        if (FAILED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &num, &den)) || !num || !den)
            return 333333;
        return static_cast<LONGLONG>(10000000ull * den / num);
    }

private:
    std::shared_ptr<Core> m_core;
    std::thread m_worker;
};

} // namespace

bool WaitIdle(IMFSourceReader* reader, int timeoutMs)
{
    // A null reader or one of another class gives null here, and the wait reports false at once.
    auto* ours = dynamic_cast<CaptureReader*>(reader);
    return ours && ours->WaitIdle(timeoutMs);
}

// Builds the core and its streams completely before the worker starts. If it fails on the way,
// this function does not shut the source down.
HRESULT CreateCaptureReader(IMFMediaSource* source, IMFAttributes* attributes, IMFSourceReader** reader)
{
    if (!source || !reader)
        return E_POINTER;
    *reader = nullptr;
    auto core = std::make_shared<Core>();
    if (FAILED(source->QueryInterface(IID_PPV_ARGS(&core->source)))) {
        LOG4CXX_WARN(SourceReaderLog(), "CreateCaptureReader(): the source is no capture source");
        return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    }
    core->mediaSource = source;
    if (attributes) {
        // Whether a callback is found decides the mode for the reader's whole life: without one,
        // ReadSample blocks until it has an answer.
        attributes->GetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, IID_PPV_ARGS(&core->callback));
        // Recorded only: samples stay in host memory.
        attributes->GetUnknown(MF_SOURCE_READER_D3D_MANAGER, IID_PPV_ARGS(&core->d3dManager));
        // By default the final release shuts the source down. A nonzero attribute leaves that to
        // the caller, though the streams are still stopped.
        core->shutdownOnRelease =
            MFGetAttributeUINT32(attributes, MF_SOURCE_READER_DISCONNECT_MEDIASOURCE_ON_SHUTDOWN, 0) == 0;
    }
    for (DWORD i = 0; i < core->source->StreamCount(); ++i) {
        CComPtr<IMFStreamDescriptor> descriptor;
        CComPtr<IMFMediaTypeHandler> handler;
        DWORD count = 0;
        HRESULT hr = core->source->GetStream(i, &descriptor);
        if (SUCCEEDED(hr))
            hr = descriptor->GetMediaTypeHandler(&handler);
        if (SUCCEEDED(hr))
            hr = handler->GetMediaTypeCount(&count);
        if (FAILED(hr))
            return hr;
        auto stream = std::make_unique<ReaderStream>();
        stream->core = core.get();
        // Must equal the stream's position in the vector, since Find looks streams up by position
        // and the source is called with this index.
        stream->index = i;
        GUID major{};
        handler->GetMajorType(&major);
        stream->video = IsEqualGUID(major, MFMediaType_Video);
        // Types that cannot be fetched are left out, so the type index of GetNativeMediaType
        // counts only the ones kept here.
        for (DWORD t = 0; t < count; ++t) {
            CComPtr<IMFMediaType> type;
            if (SUCCEEDED(handler->GetMediaTypeByIndex(t, &type)))
                stream->natives.push_back(type);
        }
        if (stream->natives.empty())
            return MF_E_INVALIDMEDIATYPE;
        // The first type offered is the default, and streams begin selected, so a caller may read
        // without setting anything.
        stream->current = stream->natives.front();
        stream->period = CaptureReader::Period(stream->current, stream->video);
        core->streams.push_back(std::move(stream));
    }
    Com::Object<CaptureReader>* made = nullptr;
    try {
        made = new Com::Object<CaptureReader>(nullptr, core);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    // This is the reference handed to the caller.
    made->NonDelegatingAddRef();
    made->StartWorker();
    *reader = static_cast<IMFSourceReader*>(made);
    return S_OK;
}

} // namespace MediaFoundation::Capture

HRESULT MFCreateSourceReaderFromMediaSource(IMFMediaSource* source, IMFAttributes* attributes,
                                            IMFSourceReader** reader)
{
    return MediaFoundation::Capture::CreateCaptureReader(source, attributes, reader);
}

namespace MediaFoundation::CaptureTest {
bool WaitReaderIdle(IMFSourceReader* reader, int timeoutMs)
{
    return Capture::WaitIdle(reader, timeoutMs);
}
} // namespace MediaFoundation::CaptureTest
