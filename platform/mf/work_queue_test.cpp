/*
 * Exercises the work queues with real threads: the order and thread of queued items, the
 * independence of queues, lock counting, draining after the last unlock, the end of a process and
 * the startup count. Items are made from lambdas, and promises serve both to hold a queue thread
 * at a known point and to learn that an item ran. Tests that allocate a queue in this process give
 * up its locks and then wait for the queue threads to end, because the lambdas refer to the test's
 * locals and the count of running threads is shared by the whole process.
 */
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/mf/mfapi.h"
#include "platform/mf/work_queue_internal.h"
#include "platform/mf/test_callback.h"
#include "testing/child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void WaitForThreadsToEnd()
{
    EXPECT_TRUE(MediaFoundation::WaitUntilNoPrivateQueueThreads(std::chrono::seconds(10)))
        << MediaFoundation::RunningPrivateQueueThreads() << " queue threads still run";
}

// Checks the order within each submitter only; how the four submitters interleave is left open.
TEST(WorkQueue, FourSubmittersRunOnOneThreadEachInOrder)
{
    DWORD queue = 0;
    ASSERT_EQ(MFAllocateWorkQueue(&queue), S_OK);
    std::mutex lock;
    std::vector<std::pair<int, int>> order;
    std::vector<std::thread::id> threads;
    std::promise<void> done;
    CComPtr<IMFAsyncCallback> callback = MakeCallback([&](IMFAsyncResult* result) {
        CComPtr<IUnknown> state;
        result->GetState(&state);
        // Keeps both vectors whole even if items ran on several threads, which is the very thing
        // checked below.
        std::lock_guard<std::mutex> guard(lock);
        // The state object's address carries nothing; the order comes from the attribute.
        CComQIPtr<IMFAttributes> tag(state.p);
        order.emplace_back(MFGetAttributeUINT32(tag, MF_MT_AVG_BITRATE, 0), MFGetAttributeUINT32(tag, MF_MT_SAMPLE_SIZE, 0));
        threads.push_back(std::this_thread::get_id());
        // The size equals 4000 (4 submitters of 1000 items) just once, so the promise is set once.
        // It comes after both appends, so the test can read the vectors without the lock.
        if (order.size() == 4000)
            done.set_value();
    });
    std::vector<std::thread> submitters;
    for (int s = 0; s < 4; ++s)
        submitters.emplace_back([&, s] {
            for (int i = 0; i < 1000; ++i) {
                CComPtr<IMFAttributes> tag;
                MFCreateAttributes(&tag, 2);
                // The two attributes are used as plain number slots: the bit rate holds the
                // submitter, the sample size its running index.
                tag->SetUINT32(MF_MT_AVG_BITRATE, s);
                tag->SetUINT32(MF_MT_SAMPLE_SIZE, i);
                // A failed assertion leaves this lambda only. The other submitters go on, 4000 is
                // not reached and the wait below times out.
                ASSERT_EQ(MFPutWorkItem(queue, callback, tag), S_OK);
            }
        });
    for (std::thread& t : submitters)
        t.join();
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    int next[4] = {0, 0, 0, 0};
    // The order (2,0), (0,0), (2,1) passes: each submitter has its own expected index, which grows
    // by one per item seen.
    for (const auto& [submitter, index] : order)
        EXPECT_EQ(index, next[submitter]++);
    for (const auto& id : threads)
        EXPECT_EQ(id, threads.front());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    EXPECT_EQ(MFUnlockWorkQueue(queue), S_OK);
    WaitForThreadsToEnd();
}

TEST(WorkQueue, ABlockedItemStallsNoOtherQueue)
{
    DWORD blocked = 0;
    DWORD free = 0;
    MFAllocateWorkQueue(&blocked);
    MFAllocateWorkQueue(&free);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> ran;
    // Keeps this queue's thread busy until the promise is set, far beyond the checks on the other
    // two queues.
    MFPutWorkItem(blocked, MakeCallback([released](IMFAsyncResult*) { released.wait(); }), nullptr);
    MFPutWorkItem(free, MakeCallback([&](IMFAsyncResult*) { ran.set_value(); }), nullptr);
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::promise<void> standard;
    MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, MakeCallback([&](IMFAsyncResult*) { standard.set_value(); }),
                  nullptr);
    EXPECT_EQ(standard.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Must come before the wait for the threads, since the blocked thread cannot end while its
    // item waits.
    release.set_value();
    MFUnlockWorkQueue(blocked);
    MFUnlockWorkQueue(free);
    WaitForThreadsToEnd();
}

TEST(WorkQueue, LastUnlockRunsQueuedItemsThenEndsTheThread)
{
    DWORD queue = 0;
    MFAllocateWorkQueue(&queue);
    ASSERT_EQ(MFLockWorkQueue(queue), S_OK); // two locks now
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<int> ran{0};
    // With the thread held here, the five counting items are still queued when both unlocks
    // happen.
    MFPutWorkItem(queue, MakeCallback([open](IMFAsyncResult*) { open.wait(); }), nullptr);
    for (int i = 0; i < 5; ++i)
        MFPutWorkItem(queue, MakeCallback([&](IMFAsyncResult*) { ++ran; }), nullptr);
    EXPECT_EQ(MFUnlockWorkQueue(queue), S_OK);
    // The first unlock took the locks from 2 to 1, this one to 0. From now on the id is refused,
    // although the thread still has items to run.
    EXPECT_EQ(MFUnlockWorkQueue(queue), S_OK);
    EXPECT_EQ(MFPutWorkItem(queue, MakeCallback([](IMFAsyncResult*) {}), nullptr), MF_E_INVALID_WORKQUEUE);
    EXPECT_EQ(MFUnlockWorkQueue(queue), MF_E_INVALID_WORKQUEUE);
    gate.set_value();
    WaitForThreadsToEnd();
    // The thread has ended by now, so the count is final.
    EXPECT_EQ(ran.load(), 5);
    EXPECT_EQ(MediaFoundation::RunningPrivateQueueThreads(), 0);
}

TEST(WorkQueue, UnlockFromItsOwnItemEndsTheThread)
{
    DWORD queue = 0;
    MFAllocateWorkQueue(&queue);
    std::atomic<bool> after{false};
    // Hold the thread until both items are queued, else the unlock may run first.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    ASSERT_EQ(MFPutWorkItem(queue, MakeCallback([opened](IMFAsyncResult*) { opened.wait(); }), nullptr), S_OK);
    // The last unlock runs on the queue's own thread, so an unlock that waited for that thread
    // would wait for itself.
    ASSERT_EQ(MFPutWorkItem(queue, MakeCallback([queue](IMFAsyncResult*) { MFUnlockWorkQueue(queue); }), nullptr), S_OK);
    ASSERT_EQ(MFPutWorkItem(queue, MakeCallback([&](IMFAsyncResult*) { after = true; }), nullptr), S_OK);
    gate.set_value();
    WaitForThreadsToEnd();
    EXPECT_EQ(MediaFoundation::RunningPrivateQueueThreads(), 0);
    EXPECT_TRUE(after.load()); // queued before the unlock: still ran
}

TEST(WorkQueue, UnknownQueuesAndInvokeCallbackUsesTheCallbacksQueue)
{
    EXPECT_EQ(MFPutWorkItem(0x7777, MakeCallback([](IMFAsyncResult*) {}), nullptr), MF_E_INVALID_WORKQUEUE);
    EXPECT_EQ(MFLockWorkQueue(0x7777), MF_E_INVALID_WORKQUEUE);
    DWORD queue = 0;
    MFAllocateWorkQueue(&queue);
    std::promise<std::thread::id> where;
    std::promise<std::thread::id> mine;
    // Records the queue's thread through a plain put, to compare with the thread that the invoked
    // result runs on.
    MFPutWorkItem(queue, MakeCallback([&](IMFAsyncResult*) { mine.set_value(std::this_thread::get_id()); }), nullptr);
    CComPtr<IMFAsyncResult> result;
    ASSERT_EQ(MFCreateAsyncResult(nullptr,
                                  MakeCallback([&](IMFAsyncResult* r) {
                                      EXPECT_EQ(r->GetStatus(), E_ABORT);
                                      where.set_value(std::this_thread::get_id());
                                  }, queue),
                                  nullptr, &result),
              S_OK);
    // Set before the result is queued, so that the callback reads it.
    result->SetStatus(E_ABORT);
    ASSERT_EQ(MFInvokeCallback(result), S_OK);
    EXPECT_EQ(where.get_future().get(), mine.get_future().get());
    MFUnlockWorkQueue(queue);
    WaitForThreadsToEnd();
}

// At exit, once the queues' exit handler has run: 3 while a queue thread is still there.
void ExitWithoutQueueThreads()
{
    // Runs as an exit handler, where calling exit again is undefined; _exit ends the process at
    // once with its own code.
    if (MediaFoundation::RunningPrivateQueueThreads() != 0)
        ::_exit(3);
}

// A pump that queues itself again on a queue never unlocked: still running as the process ends.
struct Pump {
    DWORD queue = 0;
    CComPtr<IMFAsyncCallback> callback;
    std::promise<void> pumped;
    std::atomic<int> runs{0};
};

// The process's exit code tells the outcome: 0 for a good end, 3 for a queue thread still there, 4
// when no queue could be made.
int PumpingChildMain(const std::vector<std::string>&)
{
    // Registered before the first queue is made, so that it runs after the queues' own handler.
    std::atexit(ExitWithoutQueueThreads);
    // Made before the queue: it goes after the queues' handler stopped the pump.
    static Pump pump;
    if (FAILED(MFAllocateWorkQueue(&pump.queue)))
        return 4;
    pump.callback = MakeCallback([](IMFAsyncResult*) {
        // The count passes 100 once, so the promise is set once while the pump goes on.
        if (++pump.runs == 100)
            pump.pumped.set_value();
        MFPutWorkItem(pump.queue, pump.callback, nullptr);
    });
    MFPutWorkItem(pump.queue, pump.callback, nullptr);
    // Returns only when the pump is surely in motion, so that the process ends with work still
    // being queued.
    pump.pumped.get_future().wait();
    return 0;
}

// Registers the child's main function under the name that the test below passes to
// RunSpawnedChild.
const Vorlane::Testing::ChildMainRegistration g_pumpingChild("pumping-child", PumpingChildMain);

// Needs a process of its own, as the behaviour under test happens while a process exits.
TEST(WorkQueue, AnEndingProcessStopsItsQueueThreadsBeforeItsStaticObjectsGo)
{
    EXPECT_EQ(Vorlane::Testing::RunSpawnedChild("pumping-child"), 0);
}

// The refused version adds no count: two good startups allow two shutdowns and the third fails.
// Needs a process with no startup outstanding.
TEST(WorkQueue, StartupIsCounted)
{
    EXPECT_EQ(MFShutdown(), MF_E_PLATFORM_NOT_INITIALIZED);
    EXPECT_EQ(MFStartup(0x00010070), MF_E_BAD_STARTUP_VERSION);
    EXPECT_EQ(MFStartup(MF_VERSION), S_OK);
    EXPECT_EQ(MFStartup(MF_VERSION, MFSTARTUP_LITE), S_OK);
    EXPECT_EQ(MFShutdown(), S_OK);
    EXPECT_EQ(MFShutdown(), S_OK);
    EXPECT_EQ(MFShutdown(), MF_E_PLATFORM_NOT_INITIALIZED);
}

} // namespace
