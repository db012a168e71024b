/*
 * Exercises the handle table and the wait functions together, from the point of view of a caller.
 * CounterObject stands for a waitable type defined by another layer: the wait code calls its hooks
 * while it holds WaitLock, and its own methods take that lock themselves. Tests of failing calls
 * reset the last error first, so a code left by an earlier call cannot pass for the expected one.
 */
#include "platform/win32/handle.h"

#include "platform/win32/errors.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// A waitable object of another layer: a counter that a wait takes one from.
class CounterObject : public Win32::KernelObject {
public:
    bool IsSignaled(DWORD) const override { return m_count > 0; }
    // Runs after IsSignaled returned true under the same lock, so the count is at least 1 and
    // cannot drop below zero. False reports an ordinary success, not an abandoned wait.
    bool Satisfy(DWORD) override
    {
        --m_count;
        return false;
    }
    void Add()
    {
        // The change and the notification share one lock scope, so a waiter cannot check the old
        // count and then miss the wake-up.
        Win32::WaitLock lock;
        ++m_count;
        NotifyWaiters();
    }
    int Count() const
    {
        // The mutex is not recursive: calling this from a hook, where WaitLock is already held,
        // would deadlock.
        Win32::WaitLock lock;
        return m_count;
    }

private:
    int m_count = 0;
};

TEST(HandleTest, HandlesAreDistinctAndNeverNullOrInvalid)
{
    std::set<HANDLE> seen;
    std::vector<HANDLE> handles;
    for (int i = 0; i < 100; ++i) {
        HANDLE h = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(h, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // All 100 handles stay open until the second loop, so a repeated value here cannot be the
        // legitimate reuse of a closed one.
        EXPECT_TRUE(seen.insert(h).second);
        handles.push_back(h);
    }
    for (HANDLE h : handles)
        EXPECT_TRUE(CloseHandle(h));
}

TEST(HandleTest, ClosingAnUnknownHandleFails)
{
    HANDLE closed = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    const HANDLE cases[] = {nullptr, INVALID_HANDLE_VALUE, closed, reinterpret_cast<HANDLE>(0x12345)};
    for (HANDLE h : cases) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(CloseHandle(h)) << h;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << h;
    }
}

TEST(HandleTest, ObjectLivesWhileAnyHandleToItIsOpen)
{
    HANDLE original = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE copy = Win32::DuplicateHandleInProcess(original);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, original);
    ASSERT_TRUE(CloseHandle(original));

    EXPECT_TRUE(SetEvent(copy));
    EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(copy));

    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(Win32::DuplicateHandleInProcess(copy), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(HandleTest, AnotherLayersObjectWakesAWaitByHandleAndByObject)
{
    auto counter = std::make_shared<CounterObject>();
    HANDLE handle = Win32::InsertHandle(counter);
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);

    HANDLE adder = Win32::StartThread([&] {
        counter->Add();
        return 0u;
    });
    const HANDLE both[] = {event, handle};
    // The event is never set, so only index 1 can end the wait. If the wake-up were lost, the
    // limit of 5000 ms would turn a hang into a failure.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 5000), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(counter->Count(), 0);

    // Directly, without a handle, beside an ordinary one.
    counter->Add();
    EXPECT_EQ(Win32::WaitForObjects({Win32::LookupHandle(event), counter}, false, 0), WAIT_OBJECT_0 + 1);
    // The wait before took the single count through Satisfy, so the same object now times out.
    EXPECT_EQ(Win32::WaitForObjects({counter}, false, 0), WAIT_TIMEOUT);

    WaitForSingleObject(adder, INFINITE);
    CloseHandle(adder);
    CloseHandle(event);
    CloseHandle(handle);
}

TEST(HandleTest, LookupHandleAsChecksTheKind)
{
    auto counter = std::make_shared<CounterObject>();
    HANDLE handle = Win32::InsertHandle(counter);
    EXPECT_EQ(Win32::LookupHandleAs<CounterObject>(handle), counter);
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(Win32::LookupHandleAs<CounterObject>(event), nullptr);
    EXPECT_EQ(Win32::InsertHandle(nullptr), nullptr);
    CloseHandle(event);
    CloseHandle(handle);
}

} // namespace
