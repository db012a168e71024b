/*
 * Checks that a new thread reads 0x0409 whatever its creator had set, that a refused 0 leaves the
 * locale alone, and that the scoped switch undoes itself.
 */
#include "platform/win32/thread_locale.h"

#include "platform/win32/errors.h"

#include <gtest/gtest.h>

#include <thread>

TEST(ThreadLocale, EachThreadStartsAtUsEnglishAndKeepsItsOwn)
{
    ASSERT_TRUE(SetThreadLocale(0x0407));
    LCID other = 0;
    std::thread([&] {
        other = GetThreadLocale();
        SetThreadLocale(0x040C);
    }).join();
    EXPECT_EQ(other, 0x0409u);
    EXPECT_EQ(GetThreadLocale(), 0x0407u);

    SetLastError(0);
    EXPECT_FALSE(SetThreadLocale(0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetThreadLocale(), 0x0407u);
    // The thread running the tests outlives this one, so 0x0409 is put back for later tests.
    SetThreadLocale(0x0409);
}

TEST(ThreadLocale, ScopedSwitchRestoresTheCallersLocale)
{
    SetThreadLocale(0x0407);
    {
        Win32::ScopedThreadLocale scoped(LOCALE_SYSTEM_DEFAULT);
        EXPECT_EQ(GetThreadLocale(), LOCALE_SYSTEM_DEFAULT);
    }
    EXPECT_EQ(GetThreadLocale(), 0x0407u);
    SetThreadLocale(0x0409);
}
