/*
 * Checks the return value and the stored value of each interlocked function, first on one thread
 * with a table of cases, then with several threads on shared counters. The threaded tests join all
 * threads before they read any result, so the final checks need no atomic access.
 */
#include "platform/win32/interlocked.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace {

TEST(InterlockedTest, EachOperationReturnsWhatWindowsReturns)
{
    struct Case {
        const char* name;
        LONG initial;
        // Wraps each call in a common signature, so that functions with different parameters fit
        // one table.
        std::function<LONG(volatile LONG*)> operation;
        LONG returned;
        LONG after;
    };
    const Case cases[] = {
        {"increment returns the new value", 5, [](volatile LONG* v) { return InterlockedIncrement(v); }, 6, 6},
        {"decrement returns the new value", 5, [](volatile LONG* v) { return InterlockedDecrement(v); }, 4, 4},
        {"increment wraps", INT32_MAX, [](volatile LONG* v) { return InterlockedIncrement(v); }, INT32_MIN, INT32_MIN},
        {"exchange returns the old value", 5, [](volatile LONG* v) { return InterlockedExchange(v, 9); }, 5, 9},
        {"compare-exchange on a match", 5, [](volatile LONG* v) { return InterlockedCompareExchange(v, 9, 5); }, 5, 9},
        {"compare-exchange on a mismatch", 5, [](volatile LONG* v) { return InterlockedCompareExchange(v, 9, 4); }, 5,
         5},
        {"exchange-add returns the old value", 5, [](volatile LONG* v) { return InterlockedExchangeAdd(v, -7); }, 5,
         -2},
    };
    for (const Case& c : cases) {
        // A fresh variable for each case keeps the cases independent of their order.
        volatile LONG value = c.initial;
        EXPECT_EQ(c.operation(&value), c.returned) << c.name;
        EXPECT_EQ(value, c.after) << c.name;
    }
}

TEST(InterlockedTest, ConcurrentUpdatesAreNotLost)
{
    volatile LONG counter = 0;
    volatile LONG sum = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50000; ++i) {
                InterlockedIncrement(&counter);
                InterlockedExchangeAdd(&sum, 3);
                InterlockedDecrement(&counter);
                InterlockedIncrement(&counter);
            }
        });
    for (auto& t : threads)
        t.join();
    // Each pass adds 1, takes 1 and adds 1, a net gain of 1: 4 threads * 50000 passes = 200000.
    // The sum gains 3 a pass, hence 600000.
    EXPECT_EQ(counter, 200000);
    EXPECT_EQ(sum, 600000);
}

TEST(InterlockedTest, CompareExchangeLetsExactlyOneThreadClaim)
{
    volatile LONG owner = 0;
    std::vector<std::thread> threads;
    // One int per thread, written only by that thread. A vector<bool> would pack the flags into
    // shared words and make these writes a data race.
    std::vector<int> won(8, 0);
    // Zero means unclaimed, so threads store t + 1; thread 0 storing 0 would leave the slot open
    // to a second winner.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] { won[t] = InterlockedCompareExchange(&owner, t + 1, 0) == 0; });
    for (auto& t : threads)
        t.join();
    int winners = 0;
    for (int w : won)
        winners += w;
    EXPECT_EQ(winners, 1);
    EXPECT_NE(owner, 0);
}

} // namespace
