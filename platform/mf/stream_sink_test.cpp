// A small stream sink made of the layer's pieces: its items run in order on
// a private work queue, its events go out through an event queue.

#include "platform/mf/test_callback.h"
#include "platform/mf/work_queue_internal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Samples and markers from several threads go into one deque, and a work item is put for each of
// them; each run of the worker takes one entry, records it in delivered and queues an event for
// it. EventReader reads those events back through a chain of asynchronous reads, so the test can
// check both ends. Two locks are in play: m_lock guards the waiting entries, deliveredLock the
// record of what ran. The reader has to outlive the sink, because the sink's destructor shuts the
// event queue down and that completes the reader's last read.
class TestStreamSink {
public:
    TestStreamSink()
    {
        MFAllocateWorkQueue(&m_queue);
        MFCreateEventQueue(&m_events);
        // Made after the queue, since it copies the value of m_queue. The lambda holds a bare
        // this, which is why the destructor has to drain the queue before the members go.
        m_work = MakeCallback([this](IMFAsyncResult*) { RunOne(); }, m_queue);
    }
    // Waits for the items still queued (they run in order), which use the sink.
    ~TestStreamSink()
    {
        std::promise<void> drained;
        // If the put fails, nothing would ever fulfil the promise, so the wait is left out.
        if (SUCCEEDED(MFPutWorkItem(m_queue, MakeCallback([&](IMFAsyncResult*) { drained.set_value(); }), nullptr)))
            drained.get_future().wait();
        m_events->Shutdown();
        MFUnlockWorkQueue(m_queue);
    }

    void Start() { m_events->QueueEventParamVar(MEStreamSinkStarted, GUID_NULL, S_OK, nullptr); }
    void ProcessSample(IMFSample* sample) { Put({sample, 0}); }
    void PlaceMarker(UINT32 tag) { Put({nullptr, tag}); }
    // Drops queued samples; queued markers end with E_ABORT.
    void Stop()
    {
        // Swapped out under the lock and handled after it, so the events are queued without m_lock
        // held. The work items of the dropped entries still run later and return at once when they
        // find the deque empty.
        std::deque<Item> dropped;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            dropped.swap(m_items);
        }
        for (const Item& item : dropped)
            if (!item.sample)
                QueueMarker(item.tag, E_ABORT);
    }
    IMFMediaEventQueue* Events() { return m_events; }
    DWORD Queue() const { return m_queue; }
    // Waits until count items were delivered; false at the time-out.
    bool WaitDelivered(size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(deliveredLock);
        return deliveredChanged.wait_for(guard, timeout, [&] { return delivered.size() >= count; });
    }

    std::mutex deliveredLock;
    std::condition_variable deliveredChanged;
    std::vector<LONGLONG> delivered; // sample times, or -tag for markers

private:
    // A null sample makes the item a marker, and only then does tag count; ProcessSample therefore
    // needs a non-null sample.
    struct Item {
        CComPtr<IMFSample> sample;
        UINT32 tag;
    };
    // The entry goes into the deque before its work item is put. The other way round, a run could
    // find the deque empty and leave the entry behind. The deque's order decides the delivery
    // order, even when two threads put their work items in the opposite order.
    void Put(Item item)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_items.push_back(std::move(item));
        }
        MFPutWorkItem(m_queue, m_work, nullptr);
    }
    void RunOne()
    {
        Item item;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_items.empty())
                return; // taken by Stop
            item = std::move(m_items.front());
            m_items.pop_front();
        }
        // Held until the event is queued as well, so a waiter that sees the count in WaitDelivered
        // knows that the events of those items are already in the event queue.
        std::lock_guard<std::mutex> guard(deliveredLock);
        if (item.sample) {
            LONGLONG time = 0;
            item.sample->GetSampleTime(&time);
            delivered.push_back(time);
            m_events->QueueEventParamVar(MEStreamSinkRequestSample, GUID_NULL, S_OK, nullptr);
        } else {
            // The cast comes before the minus, because negating the unsigned tag would wrap; tag
            // 1010 is stored as -1010.
            delivered.push_back(-static_cast<LONGLONG>(item.tag));
            QueueMarker(item.tag, S_OK);
        }
        deliveredChanged.notify_all();
    }
    void QueueMarker(UINT32 tag, HRESULT status)
    {
        PROPVARIANT value{};
        value.vt = VT_UI4;
        value.ulVal = tag;
        m_events->QueueEventParamVar(MEStreamSinkMarker, GUID_NULL, status, &value);
    }

    DWORD m_queue = 0;
    CComPtr<IMFMediaEventQueue> m_events;
    CComPtr<IMFAsyncCallback> m_work;
    std::mutex m_lock;
    std::deque<Item> m_items;
};

// Reads events through BeginGetEvent until shutdown.
struct EventReader {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<MediaEventType, HRESULT>> events;
    // Set once, when the chain of reads ends: EndGetEvent or the next BeginGetEvent failed, and
    // after either no further read is started.
    std::promise<void> ended;
    CComPtr<IMFAsyncCallback> callback;

    // Starts the first read; each callback then ends one read and starts the next, so one is
    // pending at a time and the events are stored in the order they are read.
    explicit EventReader(IMFMediaEventQueue* queue)
    {
        // The callback keeps the queue alive: it may run after the sink let go of it.
        callback = MakeCallback([this, queue = CComPtr<IMFMediaEventQueue>(queue)](IMFAsyncResult* result) {
            CComPtr<IMFMediaEvent> event;
            if (FAILED(queue->EndGetEvent(result, &event))) {
                ended.set_value();
                return;
            }
            MediaEventType type = 0;
            HRESULT status = S_OK;
            event->GetType(&type);
            event->GetStatus(&status);
            {
                std::lock_guard<std::mutex> guard(lock);
                events.emplace_back(type, status);
            }
            changed.notify_all();
            if (FAILED(queue->BeginGetEvent(callback, nullptr)))
                ended.set_value();
        });
        queue->BeginGetEvent(callback, nullptr);
    }
    size_t Count(MediaEventType type, HRESULT status)
    {
        std::lock_guard<std::mutex> guard(lock);
        return CountLocked(type, status);
    }
    // Waits until count such events came; false at the time-out.
    bool WaitFor(MediaEventType type, HRESULT status, size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, timeout, [&] { return CountLocked(type, status) >= count; });
    }

private:
    size_t CountLocked(MediaEventType type, HRESULT status) const
    {
        size_t n = 0;
        for (const auto& e : events)
            n += e.first == type && e.second == status;
        return n;
    }
};

TEST(StreamSinkComposition, DeliversTwoThreadsInOrderAndAbortsMarkersOnStop)
{
    std::future<void> readerEnded;
    std::unique_ptr<EventReader> reader;
    {
        TestStreamSink sink;
        reader = std::make_unique<EventReader>(sink.Events());
        readerEnded = reader->ended.get_future();
        sink.Start();
        // Each thread submits 50 samples and, after every tenth, a marker with the same number:
        // 1010 comes as a sample and then as a marker. Two threads make 100 samples and 10
        // markers, the 110 items awaited below.
        auto submit = [&](LONGLONG base) {
            for (int i = 1; i <= 50; ++i) {
                CComPtr<IMFSample> sample;
                MFCreateSample(&sample);
                sample->SetSampleTime(base + i);
                sink.ProcessSample(sample);
                if (i % 10 == 0)
                    sink.PlaceMarker(static_cast<UINT32>(base + i));
            }
        };
        std::thread a(submit, 1000);
        std::thread b(submit, 2000);
        a.join();
        b.join();
        EXPECT_TRUE(sink.WaitDelivered(110, std::chrono::seconds(10)));
        {
            std::lock_guard<std::mutex> guard(sink.deliveredLock);
            ASSERT_EQ(sink.delivered.size(), 110u);
            LONGLONG last[2] = {0, 0};
            for (LONGLONG value : sink.delivered) {
                const LONGLONG time = value < 0 ? -value : value;
                // One thread's numbers run from 1001 to 1050, the other's from 2001 to 2050, so
                // 2000 parts them. The check below allows equal numbers because a marker repeats
                // that of the sample before it.
                const int who = time >= 2000;
                EXPECT_GE(time, last[who]); // each thread's items in its order
                last[who] = time;
            }
        }
        // Stop with items still queued behind a blocked item.
        std::promise<void> gate;
        // Shared, since std::function needs a copyable lambda and a plain future can't be copied.
        std::shared_future<void> open = gate.get_future().share();
        MFPutWorkItem(sink.Queue(), MakeCallback([open](IMFAsyncResult*) { open.wait(); }), nullptr);
        CComPtr<IMFSample> held;
        MFCreateSample(&held);
        held->SetSampleTime(1);
        sink.PlaceMarker(7);
        sink.ProcessSample(held);
        sink.Stop();
        gate.set_value();
        // This event was queued after those of all 110 items, so once it is read the earlier ones
        // have been read too, and the counts at the end don't depend on when the sink shuts down.
        EXPECT_TRUE(reader->WaitFor(MEStreamSinkMarker, E_ABORT, 1, std::chrono::seconds(10)));
        std::lock_guard<std::mutex> guard(sink.deliveredLock);
        EXPECT_EQ(sink.delivered.size(), 110u); // the held sample was dropped
    } // the sink's end shuts its event queue down: the pending read completes
    ASSERT_EQ(readerEnded.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(reader->Count(MEStreamSinkStarted, S_OK), 1u);
    EXPECT_GE(reader->Count(MEStreamSinkRequestSample, S_OK), 100u);
    EXPECT_EQ(reader->Count(MEStreamSinkMarker, S_OK), 10u);
    EXPECT_EQ(reader->Count(MEStreamSinkMarker, E_ABORT), 1u);
    EXPECT_TRUE(MediaFoundation::WaitUntilNoPrivateQueueThreads(std::chrono::seconds(10)));
}

} // namespace
