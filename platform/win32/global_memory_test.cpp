/*
 * Exercises the block functions through their public calls, one scenario per test: fixed handles,
 * lock counting, resizing in place and by moving, empty blocks and unknown handles. Each test
 * frees what it allocates, and the locks it takes and releases decide which resizes may succeed.
 */
#include "platform/win32/global_memory.h"

#include "platform/win32/errors.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(GlobalMemoryTest, FixedBlockHandleIsItsPointer)
{
    HGLOBAL block = GlobalAlloc(GPTR, 16);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalLock(block), block);
    EXPECT_EQ(GlobalHandle(block), block);
    EXPECT_EQ(GlobalSize(block), 16u);
    const char zeros[16] = {};
    EXPECT_EQ(std::memcmp(block, zeros, 16), 0);
    EXPECT_TRUE(GlobalUnlock(block));
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemoryTest, MovableBlockCountsLocks)
{
    HGLOBAL block = GlobalAlloc(GHND, 8);
    ASSERT_NE(block, nullptr);
    // First of two locks; the second comes below, so it takes two unlocks to bring the count back
    // to 0.
    auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    EXPECT_NE(static_cast<void*>(bytes), block);
    EXPECT_EQ(bytes[7], 0);
    EXPECT_EQ(GlobalHandle(bytes), block);
    EXPECT_EQ(GlobalLock(block), bytes);

    EXPECT_TRUE(GlobalUnlock(block));
    // Plants an unrelated error, so the NO_ERROR seen next must have been written by the final
    // unlock itself.
    SetLastError(ERROR_INVALID_DATA);
    EXPECT_FALSE(GlobalUnlock(block));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
    // The count is already 0, so this unlock fails for real, with the same FALSE but a different
    // last error.
    EXPECT_FALSE(GlobalUnlock(block));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemoryTest, ResizingKeepsContentAndZeroesGrowth)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
    std::memcpy(GlobalLock(block), "abcd", 4);
    // Needed before the resize: 65536 bytes exceed the capacity of 4, and a block that is still
    // locked would be refused.
    GlobalUnlock(block);

    EXPECT_EQ(GlobalReAlloc(block, 64 * 1024, GMEM_ZEROINIT), block);
    EXPECT_EQ(GlobalSize(block), 64u * 1024);
    auto* bytes = static_cast<char*>(GlobalLock(block));
    EXPECT_EQ(std::memcmp(bytes, "abcd", 4), 0);
    // The first and last bytes of the growth, to catch a clear that starts or stops at the wrong
    // offset.
    EXPECT_EQ(bytes[4], 0);
    EXPECT_EQ(bytes[64 * 1024 - 1], 0);
    EXPECT_EQ(GlobalHandle(bytes), block);

    // Locked: it may shrink in place but not grow.
    EXPECT_EQ(GlobalReAlloc(block, 2, 0), block);
    // The same address shows that the shrink did not move the bytes. This lock is a second one and
    // is released at once, leaving the block locked for the next step.
    EXPECT_EQ(GlobalLock(block), bytes);
    GlobalUnlock(block);
    // 1 << 20 is beyond the capacity of 64 KiB kept from before the shrink, so growing would need
    // a move. The size stays at 2 after the refusal.
    EXPECT_EQ(GlobalReAlloc(block, 1 << 20, 0), nullptr);
    EXPECT_EQ(GlobalSize(block), 2u);
    GlobalUnlock(block);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemoryTest, FixedBlockMovesOnlyWhenAllowed)
{
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, 4);
    std::memcpy(block, "wxyz", 4);
    EXPECT_EQ(GlobalReAlloc(block, 1 << 20, 0), nullptr);
    EXPECT_EQ(GlobalSize(block), 4u);

    // On success the old handle is dead, so only the new one is used and freed from here on.
    HGLOBAL moved = GlobalReAlloc(block, 1 << 20, GMEM_MOVEABLE);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(std::memcmp(moved, "wxyz", 4), 0);
    EXPECT_EQ(GlobalHandle(moved), moved);
    EXPECT_EQ(GlobalSize(moved), 1u << 20);
    EXPECT_EQ(GlobalFree(moved), nullptr);
}

TEST(GlobalMemoryTest, EmptyMovableBlockHasNoMemoryUntilResized)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 0);
    ASSERT_NE(block, nullptr);
    // This failed lock is not counted, which is why the resize below may allocate memory without
    // an unlock first.
    EXPECT_EQ(GlobalLock(block), nullptr);
    EXPECT_EQ(GlobalSize(block), 0u);
    ASSERT_EQ(GlobalReAlloc(block, 3, GMEM_ZEROINIT), block);
    auto* bytes = static_cast<char*>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[2], 0);
    // Without this unlock the resize to zero would keep the memory, and the next lock would return
    // a pointer instead of null.
    GlobalUnlock(block);
    EXPECT_EQ(GlobalReAlloc(block, 0, 0), block);
    EXPECT_EQ(GlobalLock(block), nullptr);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemoryTest, UnknownHandlesFailWithInvalidHandle)
{
    int notABlock = 0;
    // The address of a local variable is never a key in the handle table, so every lookup misses.
    HGLOBAL bogus = &notABlock;
    struct Case {
        const char* name;
        bool failed;
    };
    const Case cases[] = {
        {"free", GlobalFree(bogus) == bogus},
        {"lock", GlobalLock(bogus) == nullptr},
        {"unlock", GlobalUnlock(bogus) == FALSE},
        {"size", GlobalSize(bogus) == 0},
        {"resize", GlobalReAlloc(bogus, 8, 0) == nullptr},
        {"handle", GlobalHandle(bogus) == nullptr},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(c.failed) << c.name;
    // Repeats one failing call right before the last error is read, so the value checked comes
    // from that call.
    GlobalLock(bogus);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    HGLOBAL freed = GlobalAlloc(GHND, 4);
    GlobalFree(freed);
    // The first free removed the handle from the table, so a second one is reported as unknown and
    // returns the handle without touching memory.
    EXPECT_EQ(GlobalFree(freed), freed);
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

} // namespace
