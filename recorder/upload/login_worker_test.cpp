// The password sign-in's worker against the real uploader and the Ovanta test
// server, and the account-holder e-mail check.
#include "recorder/upload/login_worker.h"
#include "recorder/upload/uploader_communicator.h"

#include "foundation/settings/profile_cache.h"
#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/portavo_fixture.h"

#include <gtest/gtest.h>

namespace {

std::string Text(const CString& text) { return Win32::ToUtf8(text); }

// Counts over the server's whole life, not since the last look. Each comparison adds 0 or 1.
size_t CallsOf(Vorlane::Testing::OvantaServerInstance& server, const std::string& method)
{
    size_t count = 0;
    for (const auto& entry : server->GetJournal().Snapshot())
        count += entry.method == method;
    return count;
}

// Builds a same-team worker with the remember box ticked. The worker keeps a reference to the
// communicator, which must outlive it.
CLoginWorker Presenter(IUploaderCommunicator& communicator, const wchar_t* name, const wchar_t* password)
{
    CLoginWorker worker(communicator, true);
    worker.userName = name;
    worker.password = password;
    worker.rememberMe = true;
    return worker;
}

} // namespace

TEST(LoginWorker, SignsInThroughTheUploaderThenFromTheCacheWhenItIsGone)
{
    Vorlane::Testing::OvantaServerInstance server;
    ASSERT_TRUE(server.Started());
    Vorlane::Testing::DebugPortavo portavo(VORLANE_PORTAVO, server.Url());
    ASSERT_TRUE(portavo.Registered());
    CUploaderCommunicator communicator;
    ASSERT_TRUE(portavo.WaitUntilReady(communicator, server.Url()));

    // The spaces around the name show that it is trimmed before it is sent, stored and reported.
    CLoginWorker online = Presenter(communicator, L" alice ", L"secret");
    ASSERT_EQ(online._TryLogin(), kLoginSucceeded);
    EXPECT_EQ(Text(online.userName), "alice") << "trimmed";
    EXPECT_EQ(Text(online.fullName), "Alice Example");
    EXPECT_FALSE(online.authCode.IsEmpty());
    EXPECT_EQ(online.authCode, communicator.GetSessionAuthCode());
    EXPECT_EQ(CallsOf(server, "Ovanta.Profile.GetUserProfilesRecordSettings"), 1u) << "profiles refreshed";
    {
        CProfileCache cache;
        CString fullName, email, hash, authCode, active;
        ASSERT_TRUE(cache.GetPresenter(L"alice", fullName, email, hash, authCode));
        // The stored hash must equal one made from the lower-case name, since the offline attempts
        // below recompute it that way.
        EXPECT_EQ(hash, MakePasswordHash(L"alice", L"secret"));
        EXPECT_EQ(authCode, online.authCode);
        // Starts as the opposite of what is expected, so the check proves that the call wrote it.
        bool guest = true;
        ASSERT_TRUE(cache.GetActiveUser(active, guest, email));
        EXPECT_EQ(Text(active), "alice");
        EXPECT_FALSE(guest);
        EXPECT_TRUE(cache.GetRememberMe());
    }

    // Only the uploader goes away and the server keeps running, so its journal can still show
    // whether a later attempt reached it.
    portavo.Stop();
    // Drops the session of the online sign-in, so that the session checks below speak only of the
    // offline attempts.
    communicator.ClearSession();
    // "ALICE" is found in the cache, so the mismatch can only come from the password. A name not
    // found would give a different code.
    CLoginWorker wrongCase = Presenter(communicator, L"ALICE", L"SECRET");
    EXPECT_EQ(wrongCase._TryLogin(), kLoginCachedPasswordMismatch) << "the password's case counts";
    EXPECT_FALSE(communicator.HasSession());

    CLoginWorker offline = Presenter(communicator, L"ALICE", L"secret");
    ASSERT_EQ(offline._TryLogin(), kLoginSucceeded) << "the user name's case does not";
    EXPECT_EQ(offline.authCode, online.authCode);
    EXPECT_EQ(Text(offline.fullName), "Alice Example");
    // The session carries the lower-cased name although "ALICE" was entered.
    EXPECT_EQ(Text(communicator.GetSessionUserName()), "alice");
    EXPECT_EQ(communicator.GetSessionAuthCode(), online.authCode);

    CLoginWorker unknown = Presenter(communicator, L"nobody", L"x");
    EXPECT_EQ(unknown._TryLogin(), kLoginNotCachedInstalled);
    // Four attempts were made, but only the first one reached the server.
    EXPECT_EQ(CallsOf(server, "Ovanta.Auth.Authenticate"), 1u);
}

TEST(LoginWorker, PassesTheServersRefusalsOn)
{
    Vorlane::Testing::OvantaServerInstance server;
    ASSERT_TRUE(server.Started());
    Vorlane::Testing::DebugPortavo portavo(VORLANE_PORTAVO, server.Url());
    CUploaderCommunicator communicator;
    ASSERT_TRUE(portavo.WaitUntilReady(communicator, server.Url()));

    // The server itself refuses this password with code 3, with no fault rule involved.
    CLoginWorker wrong = Presenter(communicator, L"alice", L"wrong");
    EXPECT_EQ(wrong._TryLogin(), 3);
    // A refused password must not be saved, or it could be accepted offline later.
    EXPECT_FALSE(CProfileCache().HasPresenters());

    // These codes come from injected faults, as the password itself is right. Each must come back
    // unchanged and leave the cache empty.
    for (int code : {8, 12, 13}) {
        server->AddFault(Vorlane::OvantaServer::FaultRule::StatFail(code, "refused").On("Ovanta.Auth.Authenticate").AtCall(1));
        CLoginWorker refused = Presenter(communicator, L"alice", L"secret");
        EXPECT_EQ(refused._TryLogin(), code);
        EXPECT_FALSE(CProfileCache().HasPresenters()) << code;
    }
}

TEST(LoginWorker, AGuestIsRememberedWithoutAskingTheServer)
{
    Vorlane::Testing::OvantaServerInstance server;
    ASSERT_TRUE(server.Started());
    Vorlane::Testing::DebugPortavo portavo(VORLANE_PORTAVO, server.Url());
    CUploaderCommunicator communicator;
    ASSERT_TRUE(portavo.WaitUntilReady(communicator, server.Url()));

    CLoginWorker guest(communicator, true);
    guest.isGuest = true;
    // Spaces only: the worker trims them to an empty name and still reports success, because it
    // does not validate the guest's fields.
    guest.guestName = L"   ";
    guest.guestOf = L"holder@x.test";
    ASSERT_EQ(guest._TryLogin(), kLoginSucceeded);
    EXPECT_EQ(CallsOf(server, "Ovanta.Auth.Authenticate"), 0u);
    EXPECT_FALSE(communicator.HasSession());
    CString name, email;
    bool isGuest = false;
    // The cache reports no active user when the recorded name is empty, even though the sign-in
    // succeeded.
    EXPECT_FALSE(CProfileCache().GetActiveUser(name, isGuest, email)) << "recorded with an empty name";
    EXPECT_FALSE(CProfileCache().GetRememberMe()) << "the box was not ticked";
}

TEST(LoginWorker, UsesTheCacheForAnotherTeamsUploader)
{
    Vorlane::Testing::OvantaServerInstance server;
    ASSERT_TRUE(server.Started());
    Vorlane::Testing::DebugPortavo portavo(VORLANE_PORTAVO, server.Url());
    CUploaderCommunicator communicator;
    ASSERT_TRUE(portavo.WaitUntilReady(communicator, server.Url()));
    // The name and code differ from what the server would give, so the result reveals which route
    // was taken.
    ASSERT_TRUE(CProfileCache().SavePresenter(L"alice", L"Cached Alice", L"a@x.test", L"secret", L"CACHED"));

    // The team flag alone sends this attempt to the cache, as the uploader and its endpoint are
    // both ready.
    CLoginWorker worker(communicator, false);
    worker.userName = L"alice";
    worker.password = L"secret";
    ASSERT_EQ(worker._TryLogin(), kLoginSucceeded);
    EXPECT_EQ(Text(worker.authCode), "CACHED");
    EXPECT_EQ(CallsOf(server, "Ovanta.Auth.Authenticate"), 0u);
}

TEST(LoginWorker, ChecksTheAccountHoldersEmail)
{
    struct Case {
        const wchar_t* text;
        bool invalid;
    };
    // The first three rows fix the limit on the last label: "travel" has 6 letters and passes,
    // "travels" has 7 and fails. The rows with nothing after the @, with a numeric host and with
    // braced items record what the pattern accepts, which is not the same as a deliverable
    // address.
    const Case cases[] = {
        {L"holder@example.org", false},
        {L"  first.last+tag@sub.example.travel  ", false},
        {L"first.last+tag@sub.example.travels", true}, // a 6-letter top label at most
        {L"holder@", false},
        {L"holder@localhost", true},
        {L"holder@example.abcdefg", true},
        {L"holder@10.0.0.1:8080", false},
        {L"holder@10.0.0.1", true},
        {L"{g:group one}@{s:site}", false},
        {L"", true},
        {L"   ", true},
        {L"no at sign", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsInvalidEmailAddress(c.text), c.invalid) << Text(c.text);
    // Turned away by its length before the regular expression runs, whose recursion a text this
    // long would drive very deep.
    EXPECT_TRUE(IsInvalidEmailAddress(CString(L'a', 10000) + L"@example.org"));
    // 64 + 1 + 60 + 1 + 60 + 1 + 63 + 4 = 254, exactly the limit.
    const CString longest = CString(L'a', 64) + L"@" + CString(L'b', 60) + L"." + CString(L'c', 60) + L"." +
                            CString(L'd', 63) + L".org"; // 254 characters
    // With the four spaces the text has 258 characters, so it passes only because trimming comes
    // before the length check.
    EXPECT_FALSE(IsInvalidEmailAddress(L"  " + longest + L"  "));
    // One more letter makes 255. The pattern sets no limit on the part before the @, so only the
    // length check refuses this.
    EXPECT_TRUE(IsInvalidEmailAddress(L"a" + longest));
}
