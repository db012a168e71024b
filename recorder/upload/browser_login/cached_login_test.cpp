/*
 * Checks the restoring of a login by writing a presenter or an active user to the profile cache
 * and loading it into a CCachedLogin. The steps build on each other, since a later SetActiveUser
 * replaces the earlier one, and the test of refusals needs a cache that is empty at its start.
 */
#include "recorder/upload/cached_login.h"

#include "foundation/settings/profile_cache.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

std::string Text(const CString& text) { return Win32::ToUtf8(text); }

} // namespace

TEST(CachedLogin, RestoresARememberedPresenterOrGuest)
{
    {
        CProfileCache cache;
        ASSERT_TRUE(cache.SavePresenter(L"alice", L"Alice Example", L"alice@x.test", L"secret", L"AUTH-1"));
        // Saved as "alice" but active as "ALICE": the entry is found regardless of case, and the
        // login keeps the active spelling.
        cache.SetActiveUser(L"ALICE", false, L"alice@x.test", true);
    }
    CCachedLogin login;
    // Must be replaced by the stored hash.
    login.password = L"stale";
    ASSERT_TRUE(login.LoadFromProfileCache());
    EXPECT_EQ(Text(login.userName), "ALICE");
    EXPECT_EQ(Text(login.fullName), "Alice Example");
    EXPECT_EQ(Text(login.email), "alice@x.test");
    EXPECT_EQ(Text(login.authCode), "AUTH-1");
    EXPECT_EQ(login.password, MakePasswordHash(L"alice", L"secret"));
    EXPECT_FALSE(login.isGuest);

    // Alice's entry is still cached; none of it, such as her AUTH-1, may reach the guest.
    CProfileCache().SetActiveUser(L"Gus", true, L"holder@x.test", true);
    CCachedLogin guest;
    ASSERT_TRUE(guest.LoadFromProfileCache());
    EXPECT_TRUE(guest.isGuest);
    EXPECT_EQ(Text(guest.fullName), "Gus");
    EXPECT_EQ(Text(guest.email), "holder@x.test");
    EXPECT_TRUE(guest.userName.IsEmpty());
    EXPECT_TRUE(guest.authCode.IsEmpty());
}

TEST(CachedLogin, SkipsWhatCannotBeRestored)
{
    CCachedLogin login;
    EXPECT_FALSE(login.LoadFromProfileCache()) << "an empty cache";

    CProfileCache().SetActiveUser(L"alice", false, L"a@x.test", false);
    EXPECT_FALSE(login.LoadFromProfileCache()) << "not remembered";

    CProfileCache().SetActiveUser(L"alice", false, L"a@x.test", true);
    EXPECT_FALSE(login.LoadFromProfileCache()) << "a presenter without entry";
}

TEST(CachedLogin, KeepsASignInFourteenDaysToTheSecond)
{
    // A standing clock: the stamp and the checks count the same seconds
    // however long the test takes.
    Win32::SetManualClock(true);
    // A destructor resets the clock even when an ASSERT returns early.
    struct ClockReset {
        ~ClockReset() { Win32::ResetClock(); }
    } clockReset;
    {
        CProfileCache cache;
        ASSERT_TRUE(cache.SavePresenter(L"alice", L"Alice", L"a@x.test", L"pw", L"AUTH"));
        cache.SetActiveUser(L"alice", false, L"a@x.test", true);
    }
    // 14 * 86400 = 1209600 seconds, still accepted; one second more is refused.
    Win32::AdvanceClock(std::chrono::seconds(1209600));
    CCachedLogin login;
    EXPECT_TRUE(login.LoadFromProfileCache());
    Win32::AdvanceClock(std::chrono::seconds(1));
    EXPECT_FALSE(login.LoadFromProfileCache());
}
