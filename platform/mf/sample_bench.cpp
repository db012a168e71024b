// Buffer copies beside memcpy, and a work-item hop beside a bare
// condition-variable hand-off. Each case runs three rounds, ours and the bare
// form side by side, and prints the median ratio (ours / the bare form in
// throughput; higher is better).

#include "platform/mf/test_callback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// An odd number, so the median is a ratio that was really measured.
constexpr int kRepeats = 3;

// Takes the vector by value, so sorting leaves the caller's order alone. It needs at least one
// value; of three it gives index 1, and of an even number the upper of the middle two.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

CComPtr<IMFMediaBuffer> Frame(DWORD bytes)
{
    CComPtr<IMFMediaBuffer> buffer;
    MFCreateMemoryBuffer(bytes, &buffer);
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    // Writing each byte also brings the memory's pages in, so first-touch page faults fall here
    // and not into a timed copy.
    std::memset(data, 7, bytes);
    buffer->Unlock();
    buffer->SetCurrentLength(bytes);
    return buffer;
}

TEST(MediaBench, CopiesOfA1080pFrameBesideMemcpy)
{
    // 8,294,400 bytes. A frame and its half are both well above BlockCache::kMinBytes, so these
    // buffers go through the cache.
    constexpr DWORD kFrame = 1920 * 1080 * 4;
    constexpr int kRounds = 200;
    std::vector<BYTE> from(kFrame, 1);
    std::vector<BYTE> to(kFrame);
    std::vector<double> copies, joins, joinsFresh;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        auto start = Clock::now();
        for (int i = 0; i < kRounds; ++i) {
            // The source changes in each round, so the copies are not all the same work that could
            // be done once. The index stays far below the frame size.
            from[i] = static_cast<BYTE>(i);
            std::memcpy(to.data(), from.data(), kFrame);
        }
        const double bare = Seconds(start);

        CComPtr<IMFSample> sample;
        MFCreateSample(&sample);
        // The temporary pointer dies with this statement, which leaves the sample as the buffer's
        // only holder.
        sample->AddBuffer(Frame(kFrame));
        CComPtr<IMFMediaBuffer> target = Frame(kFrame);
        start = Clock::now();
        for (int i = 0; i < kRounds; ++i)
            ASSERT_EQ(sample->CopyToBuffer(target), S_OK);
        const double copy = Seconds(start);

        double contiguous = 0; // the conversion only, not the making of the halves
        // The joined buffer and the halves die at the end of each pass and their blocks go to the
        // cache, so from the second pass on the conversion can be served with a kept block.
        for (int i = 0; i < kRounds; ++i) {
            CComPtr<IMFSample> split;
            MFCreateSample(&split);
            split->AddBuffer(Frame(kFrame / 2));
            split->AddBuffer(Frame(kFrame / 2));
            const auto begin = Clock::now();
            CComPtr<IMFMediaBuffer> joined;
            ASSERT_EQ(split->ConvertToContiguousBuffer(&joined), S_OK);
            contiguous += Seconds(begin);
        }
        // Joining needs a new buffer: beside memcpy into fresh memory too.
        start = Clock::now();
        for (int i = 0; i < kRounds; ++i) {
            // The vector is built straight from the range, without zeroing first, so this times
            // one allocation and one copy in each pass.
            std::vector<BYTE> fresh(from.begin(), from.end());
            ASSERT_EQ(fresh[0], from[0]);
        }
        const double freshCopy = Seconds(start);
        // Time of the bare form over ours is ours over the bare form in throughput: 2 s beside 4 s
        // gives 0.5.
        copies.push_back(bare / copy);
        joins.push_back(bare / contiguous);
        joinsFresh.push_back(freshCopy / contiguous);
        std::printf("round %d: joined / memcpy %.2f, joined / copy into fresh memory %.2f\n", repeat + 1,
                    bare / contiguous, freshCopy / contiguous);
    }
    std::printf("CopyToBuffer / memcpy: %.2f\nConvertToContiguousBuffer of two halves / memcpy: %.2f\n",
                Median(copies), Median(joins));
    std::printf("ConvertToContiguousBuffer of two halves / copy into fresh memory:\nratio %.2f (aim 0.8)\n",
                Median(joinsFresh));
}

TEST(MediaBench, WorkItemHopBesideAConditionVariableHandOff)
{
    constexpr int kHops = 20000;
    std::vector<double> ratios;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        std::mutex lock;
        std::condition_variable wake;
        int posted = 0;
        int taken = 0;
        std::thread consumer([&] {
            for (int i = 0; i < kHops; ++i) {
                std::unique_lock<std::mutex> guard(lock);
                // Testing the count under the mutex means that a notification sent before this
                // thread waits is not lost.
                wake.wait(guard, [&] { return posted > taken; });
                ++taken;
                // Both threads wait on the same condition variable, each for its own condition.
                wake.notify_all();
            }
        });
        auto start = Clock::now();
        for (int i = 0; i < kHops; ++i) {
            std::unique_lock<std::mutex> guard(lock);
            ++posted;
            wake.notify_all();
            // Waiting opens the mutex so that the consumer can run. The loop goes on only when the
            // item has been taken, so one item at most is under way and each pass is a full trip
            // there and back.
            wake.wait(guard, [&] { return taken == posted; });
        }
        const double bare = Seconds(start);
        // The consumer uses this round's locals by reference, so it must end before they do; it
        // also leaves the mutex and condition variable free for the second half.
        consumer.join();

        DWORD queue = 0;
        MFAllocateWorkQueue(&queue);
        int done = 0;
        // Captures locals by reference. That holds because the loop below waits for each item's
        // count, so the last call has counted before the round ends.
        CComPtr<IMFAsyncCallback> callback = MakeCallback([&](IMFAsyncResult*) {
            std::lock_guard<std::mutex> guard(lock);
            ++done;
            wake.notify_all();
        });
        start = Clock::now();
        for (int i = 0; i < kHops; ++i) {
            MFPutWorkItem(queue, callback, nullptr);
            std::unique_lock<std::mutex> guard(lock);
            // Again one item at a time, to match the bare form: the next is put only after the
            // count for this one has arrived.
            wake.wait(guard, [&] { return done == i + 1; });
        }
        const double hop = Seconds(start);
        MFUnlockWorkQueue(queue);
        ratios.push_back(bare / hop);
    }
    // The aim is only printed; a low ratio does not fail the test.
    std::printf("work-item hop / condition-variable hand-off:\nratio %.2f (aim 1.0)\n", Median(ratios));
}

} // namespace
