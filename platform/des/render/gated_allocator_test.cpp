// The gated allocator: when it takes memory, where the memory goes after a
// decommit, and what lets a GetBuffer waiting at a shut gate go.

#include "platform/des/render/gated_allocator.h"

#include "platform/com/comptr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <vector>

namespace {

using Des::GatedAllocator;
using Des::IdleGateBytes;

// An allocator with a reference, of count buffers of size bytes.
CComPtr<IMemAllocator> Make(GatedAllocator*& gate, LONG count, LONG size, LONG alignment = 16)
{
    // gate comes back as a plain pointer that holds no reference. The interface returned holds the
    // object, so gate may be used just as long as that CComPtr, or a copy of it, lives.
    gate = new GatedAllocator;
    CComPtr<IMemAllocator> allocator;
    gate->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&allocator));
    ALLOCATOR_PROPERTIES wanted{count, size, alignment, 0}, actual{};
    EXPECT_EQ(allocator->SetProperties(&wanted, &actual), S_OK);
    return allocator;
}

// Takes every buffer, checks each is whole, aligned and apart from the
// others, and gives them back; their addresses.
std::set<BYTE*> TakeAll(IMemAllocator* allocator, LONG count, LONG size)
{
    // Holding the whole set at once forces the allocator to hand out count different buffers; a
    // sample let go inside the loop could come straight back. They are released together when the
    // function returns.
    std::vector<CComPtr<IMediaSample>> samples(static_cast<size_t>(count));
    std::set<BYTE*> pointers;
    for (auto& sample : samples) {
        // AM_GBF_NOWAIT turns a missing buffer into a failed check instead of a test that never
        // ends.
        EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
        if (!sample)
            return pointers;
        BYTE* data = nullptr;
        EXPECT_EQ(sample->GetPointer(&data), S_OK);
        EXPECT_NE(data, nullptr);
        EXPECT_GE(sample->GetSize(), size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 16, 0u);
        // Writing the full size touches the memory itself, so a buffer shorter than it claims has
        // a chance to show.
        if (data)
            std::memset(data, 0x5A, static_cast<size_t>(size));
        pointers.insert(data);
    }
    // A set drops duplicates, so two samples on one address would make it smaller than count.
    EXPECT_EQ(pointers.size(), static_cast<size_t>(count));
    // The set is sorted by address, so comparing neighbours is enough to prove that no two buffers
    // overlap: three buffers give two distances, each at least size.
    for (auto it = pointers.begin(); it != pointers.end() && std::next(it) != pointers.end(); ++it)
        EXPECT_GE(*std::next(it) - *it, size);
    return pointers;
}

// Sizes no other allocator of the test uses, so blocks are not shared.
constexpr LONG kSize = 100'003;
constexpr LONG kCount = 3;

TEST(GatedAllocator, TakesItsMemoryWhenTheGateFirstLetsABufferThroughAndLeavesItForTheNext)
{
    GatedAllocator* first = nullptr;
    CComPtr<IMemAllocator> a = Make(first, kCount, kSize);
    ASSERT_EQ(a->Commit(), S_OK);
    // TakeAll has given its samples back by the time it returns, so the decommit below finds no
    // buffer out and can pass the memory on at once.
    const std::set<BYTE*> used = TakeAll(a, kCount, kSize);
    // The count is compared with this starting value and not with zero, so blocks that were idle
    // before do not matter.
    const size_t idle = IdleGateBytes();
    ASSERT_EQ(a->Decommit(), S_OK);
    // What the decommit added is the size of the block. It is at least 3 * 100003 = 300009 bytes,
    // and may be more because aligned buffers of that size start at least 100016 bytes apart.
    const size_t block = IdleGateBytes() - idle;
    EXPECT_GE(block, static_cast<size_t>(kCount) * kSize);

    GatedAllocator* second = nullptr;
    CComPtr<IMemAllocator> b = Make(second, kCount, kSize);
    // Shut before the commit, which still succeeds: the gate holds back GetBuffer, not Commit.
    second->SetOpen(false);
    ASSERT_EQ(b->Commit(), S_OK);
    CComPtr<IMediaSample> refused;
    EXPECT_EQ(b->GetBuffer(&refused, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    EXPECT_EQ(IdleGateBytes(), idle + block) << "a shut gate takes no memory";
    second->SetOpen(true);
    // The same three addresses, and not just the same sizes, show that the block was reused.
    EXPECT_EQ(TakeAll(b, kCount, kSize), used) << "the block the first allocator left";
    EXPECT_EQ(IdleGateBytes(), idle);
    ASSERT_EQ(b->Decommit(), S_OK);
    EXPECT_EQ(IdleGateBytes(), idle + block);

    // A commit after a decommit takes the memory again.
    ASSERT_EQ(b->Commit(), S_OK);
    EXPECT_EQ(TakeAll(b, kCount, kSize).size(), static_cast<size_t>(kCount));
    ASSERT_EQ(b->Decommit(), S_OK);
}

TEST(GatedAllocator, ABufferOutAtDecommitKeepsItsMemoryUntilItComesBack)
{
    GatedAllocator* gate = nullptr;
    CComPtr<IMemAllocator> allocator = Make(gate, 2, kSize + 1);
    ASSERT_EQ(allocator->Commit(), S_OK);
    CComPtr<IMediaSample> out;
    ASSERT_EQ(allocator->GetBuffer(&out, nullptr, nullptr, 0), S_OK);
    // Read while the sample is out, so that the next check can show the decommit adding nothing to
    // the idle bytes.
    const size_t idle = IdleGateBytes();
    ASSERT_EQ(allocator->Decommit(), S_OK);
    EXPECT_EQ(IdleGateBytes(), idle);
    BYTE* data = nullptr;
    ASSERT_EQ(out->GetPointer(&data), S_OK);
    ASSERT_NE(data, nullptr);
    std::memset(data, 0x33, static_cast<size_t>(kSize + 1));
    CComPtr<IMediaSample> refused;
    // Flags of 0 would allow a wait, but a decommitted allocator has to refuse at once, or the
    // test would hang here.
    EXPECT_EQ(allocator->GetBuffer(&refused, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    // Giving back the last sample is what finally moves the block to the idle store.
    out.Release();
    EXPECT_GT(IdleGateBytes(), idle);
}

TEST(GatedAllocator, AWaiterAtAShutGateLeavesWhenItOpensOnAFlushAndOnADecommit)
{
    // A way to free the waiter and the result its GetBuffer must then return. The flush row
    // expects a buffer although the gate stays shut.
    struct Row {
        const char* name;
        std::function<void(GatedAllocator*, IMemAllocator*)> release;
        HRESULT result;
    };
    const Row rows[] = {
        {"open", [](GatedAllocator* gate, IMemAllocator*) { gate->SetOpen(true); }, S_OK},
        {"flush", [](GatedAllocator* gate, IMemAllocator*) { gate->SetFlushing(true); }, S_OK},
        {"decommit", [](GatedAllocator*, IMemAllocator* allocator) { allocator->Decommit(); }, VFW_E_NOT_COMMITTED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GatedAllocator* gate = nullptr;
        CComPtr<IMemAllocator> allocator = Make(gate, 1, kSize + 2);
        gate->SetOpen(false);
        ASSERT_EQ(allocator->Commit(), S_OK);
        HRESULT result = E_FAIL;
        BYTE* data = nullptr;
        // Nothing makes sure the waiter is already blocked when release runs. Either order has to
        // give the same result, since the gate stays open, flushing or decommitted afterwards.
        std::thread waiter([&] {
            CComPtr<IMediaSample> sample;
            result = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
            if (sample)
                sample->GetPointer(&data);
        });
        row.release(gate, allocator);
        waiter.join();
        // result and data are written by the waiter, so they are read only after the join. The
        // sample is gone by then, which is why data is compared with null and not followed.
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(data != nullptr, SUCCEEDED(row.result));
        allocator->Decommit();
    }
}

TEST(GatedAllocator, TheStoreKeepsNoMoreThanItsLimit)
{
    // Six blocks of a little over 8 MiB, some 48 MiB together, must come within a block of the
    // store's limit for the lower bound at the end to hold.
    constexpr LONG kBig = 8 << 20;
    std::vector<CComPtr<IMemAllocator>> allocators;
    for (int i = 0; i < 6; ++i) {
        GatedAllocator* gate = nullptr;
        allocators.push_back(Make(gate, 1, kBig + 3));
        ASSERT_EQ(allocators.back()->Commit(), S_OK);
        CComPtr<IMediaSample> sample;
        // The memory is taken here and not at the commit. The allocators stay committed until the
        // loop below, so they hold six separate blocks instead of passing one along.
        ASSERT_EQ(allocators.back()->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    }
    for (const auto& allocator : allocators)
        allocator->Decommit();
    EXPECT_LE(IdleGateBytes(), Des::kIdleGateBytes);
    EXPECT_GE(IdleGateBytes(), Des::kIdleGateBytes - (kBig + 64)) << "it keeps as many as fit";
}

} // namespace
