/*
 * Runs an Uploader against a test server and checks both the replies it gives and the files it
 * leaves in its cache folder. The fixture starts a fresh server and uploader for each test, and
 * its sign-in helper asks the server first and the cache second, so stopping the server or adding
 * a fault decides which of the two answers. Other tests call the cache's read, write and path
 * functions directly to pin down entry names, text encoding, file modes and folder ownership. The
 * profile tests cover the size at which a reply stops carrying its text and names the cache file
 * instead.
 */
#include "uploader/service/uploader.h"

#include "foundation/util/hash.h"
#include "platform/win32/errors.h"
#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/temp_root.h"
#include "foundation/util/uploader_pipe.h"
#include "uploader/service/replies_test_support.h"
#include "uploader/service/uploader_replies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Vorlane::OvantaServer::FaultRule;
using Vorlane::Testing::OvantaServerInstance;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

fs::path Path(const CString& path)
{
    return fs::path(Win32::ToUtf8(path));
}

// Uses lstat so that a symbolic link reports its own mode and not its target's. The mask 07777
// keeps the set-id and sticky bits, so an unexpected one fails the comparison too. A missing file
// gives 0, which matches none of the modes expected here.
unsigned ModeOf(const fs::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class ReplyCache : public ::testing::Test {
protected:
    ReplyCache()
        : server("server", [](auto& config) {
              // The name and the address hold characters that XML must escape, so each comparison
              // with kAliceOk also checks the escaping.
              config.users.at(0).displayName = "Alice & <Co>";
              config.users.at(0).email = "alice\"s@example.test";
          })
    {
        const CString url = Win32::FromUtf8(server.Url());
        Vorlane::Testing::PrepareUploader(uploader, url);
        // Availability is set by hand because no test here runs the alive check that would
        // otherwise record it.
        uploader.m_endpoints.SetEndpointAvailability(url, true);
        cacheFolder = Path(uploader.GetCachedRequestsFolder());
        // Only the parent is made. The cache folder itself is left to the uploader or to the test,
        // which is why CachedFiles has to cope with a missing folder.
        fs::create_directories(cacheFolder.parent_path());
    }

    // The sign-in steps of the pipe's Authenticate: the server, then the
    // cache unless the server refused the user, then the failure document.
    CString SignIn(const CString& userName, const CString& password)
    {
        // The reply and the error code are shared by all three steps. When the cache has no entry
        // either, errorCode still holds what the server call left there, and that is the code the
        // failure document reports.
        PipeReply reply;
        int errorCode = 0;
        int result = uploader.AuthenticateOnServer(userName, password, L"", reply, errorCode);
        CString email;
        if (Uploader::ShouldUseCachedSignIn(result, errorCode))
            result = uploader.AuthenticateFromCache(userName, password, email, reply);
        // A cache hit has set result to 0 by now, so the failure document is added only when both
        // the server and the cache gave nothing.
        if (result != 0)
            Uploader::AppendFailReply(reply, errorCode);
        return reply.Text();
    }

    // Counts the .xml files, each comparison adding 0 or 1. A missing folder counts as 0, since
    // directory_iterator would throw on it.
    size_t CachedFiles()
    {
        size_t count = 0;
        if (fs::exists(cacheFolder))
            for (const auto& entry : fs::directory_iterator(cacheFolder))
                count += entry.path().extension() == ".xml";
        return count;
    }

    // The server is declared before the uploader, so it is destroyed after it and outlives the
    // object that talks to it.
    OvantaServerInstance server;
    Uploader uploader;
    fs::path cacheFolder;
};

// The reply to the first sign-in on a fresh server, hence the auth code ending in 1. A cached
// answer must equal it in full, auth code included.
const CString kAliceOk = L"<?xml version=\"1.0\"><rsp stat=\"ok\"><authCode>ac-00000001</authCode>"
                         L"<email>alice&quot;s@example.test</email>"
                         L"<userDisplayName>Alice &amp; &lt;Co&gt;</userDisplayName></rsp>";

TEST_F(ReplyCache, SignInStoredOnTheServerIsAnsweredFromTheCacheOnceTheServerIsGone)
{
    EXPECT_EQ(SignIn(L"alice", L"secret"), kAliceOk);
    // Exactly one file: the sign-in is stored as a single entry.
    EXPECT_EQ(CachedFiles(), 1u);

    server->Stop();
    EXPECT_EQ(SignIn(L"alice", L"secret"), kAliceOk);

    // Another password, or another user, finds nothing: the failure
    // document with the transport's error code.
    for (const auto& [user, password] : {std::pair{L"alice", L"Secret"}, std::pair{L"bob", L"secret"}}) {
        // "Secret" differs from the stored password only in case, so the lookup has to be
        // case-sensitive. "bob" tries the right password under the wrong name.
        const CString reply = SignIn(user, password);
        EXPECT_EQ(reply.Find(L"<?xml version=\"1.0\"><rsp stat=\"fail\"><err code=\""), 0) << reply.GetString();
        // SignIn starts errorCode at 0, so any other code shows that the failed call really set
        // it.
        EXPECT_EQ(reply.Find(L"code=\"0\""), -1);
    }
}

TEST_F(ReplyCache, FromCacheGivesTheCachedEmailToTheCaller)
{
    ASSERT_EQ(SignIn(L"alice", L"secret"), kAliceOk);
    PipeReply reply;
    // Starts with a different address, so the check below proves that the cached one replaced it.
    CString email = L"asked@example.test";
    ASSERT_EQ(uploader.AuthenticateFromCache(L"alice", L"secret", email, reply), 0);
    // The caller gets the plain quote character, while the reply text keeps it escaped as &quot;.
    EXPECT_EQ(email, CString(L"alice\"s@example.test"));
    EXPECT_EQ(reply.Text(), kAliceOk);
}

TEST_F(ReplyCache, ServerRefusalsOfTheUserNeverFallBackToTheCache)
{
    // The cache has to be filled first. With no entry, a refusal would produce the same failure
    // document whether or not the cache was asked.
    ASSERT_EQ(SignIn(L"alice", L"secret"), kAliceOk);
    for (int code : {3, 6, 8, 12, 13}) {
        SCOPED_TRACE(code);
        server->AddFault(FaultRule::StatFail(code, "refused").On("Ovanta.Auth.Authenticate").AtCall(1));
        CString expected;
        expected.Format(L"<?xml version=\"1.0\"><rsp stat=\"fail\"><err code=\"%d\" /></rsp>", code);
        EXPECT_EQ(SignIn(L"alice", L"secret"), expected);
        // Removes the rule so that the next code is the only fault in force.
        server->ClearFaults();
    }
    // Any other failure of the server is answered from the cache.
    server->AddFault(FaultRule::StatFail(500, "busy").On("Ovanta.Auth.Authenticate").AtCall(1));
    EXPECT_EQ(SignIn(L"alice", L"secret"), kAliceOk);
}

// Checks the rule on its own, without a server. A result of 0 is a success and never goes to the
// cache, even with a leftover error code as in {0, 3}. A nonzero result does go there unless the
// error code is 3, 6, 8, 12 or 13, so {5, 3} gives false and {5, 2} gives true.
TEST(ReplyCacheRule, ShouldUseCachedSignIn)
{
    const struct {
        int result;
        int errorCode;
        bool useCache;
    } cases[] = {
        {0, 0, false},     {0, 3, false},       {-1, 0, true},   {-1, -1, true},   {12029, 12029, true},
        {5, 3, false},     {5, 6, false},       {5, 8, false},   {5, 12, false},   {5, 13, false},
        {5, 2, true},      {5, 4, true},        {5, 500, true},  {-2, 7, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Uploader::ShouldUseCachedSignIn(c.result, c.errorCode), c.useCache)
            << c.result << " " << c.errorCode;
}

TEST_F(ReplyCache, SignInsWithoutPasswordOrAuthCodeAreNotCached)
{
    // The server accepts this sign-in, so only the empty password can keep it out of the cache.
    const CString guest = SignIn(L"Guest", L"");
    EXPECT_EQ(guest.Find(L"<?xml version=\"1.0\"><rsp stat=\"ok\"><authCode>ac-"), 0);
    // A successful answer that carries an email but no authCode element.
    server->AddFault(FaultRule::Text(200, "<rsp stat=\"ok\"><email>x@example.test</email></rsp>")
                         .On("Ovanta.Auth.Authenticate")
                         .AtCall(1));
    SignIn(L"alice", L"secret");
    // One count covers both sign-ins, as either of them would have left a file.
    EXPECT_EQ(CachedFiles(), 0u);
}

TEST_F(ReplyCache, EntriesAreNamedByTheSha1OfTheRequestAndItsParametersInOrder)
{
    ASSERT_EQ(SignIn(L"alice", L"secret"), kAliceOk);
    // The password part of the key is a hash of user name and password joined, here "alicesecret",
    // so the same password gives another entry for another user.
    const std::string hashedPassword = QVXUtl::HashString("alicesecret");
    // The expected name is spelled out by hand: the request name, then each parameter's name and
    // value, joined with no separators, hashed with SHA-1 and given the ending .xml. A change to
    // this scheme would leave entries already on disk unfound.
    const fs::path entry =
        cacheFolder / (QVXUtl::HashStringSha1("Authenticateusernamealice" "hashedPassword" + hashedPassword) + ".xml");
    EXPECT_EQ(ReadFile(entry), Win32::ToUtf8(kAliceOk));

    Uploader::CachedRequestParameters parameters;
    Uploader::MakeAuthenticateCacheParameters(L"alice", L"secret", parameters);
    ASSERT_EQ(parameters.size(), 2u);
    // The order is part of the contract, because the parameters are hashed in the order they are
    // listed.
    EXPECT_EQ(parameters[0], std::make_pair(CString(L"username"), CString(L"alice")));
    EXPECT_EQ(parameters[1], std::make_pair(CString(L"hashedPassword"), HashJoinedText(L"alice", L"secret")));
    EXPECT_EQ(Path(uploader.GetCachedReplyPath(kAuthenticateRequest, parameters)), entry);
}

TEST_F(ReplyCache, ReadingAnEntryLeavesItUnchanged)
{
    const Uploader::CachedRequestParameters parameters{{L"authCode", L"ac-1"}};
    // Holds one character that takes two bytes in UTF-8 and one that takes four, so a lossy
    // conversion in either direction would show.
    const CString text = L"<rsp stat=\"ok\"><profileList>\u00E9\U0001F600</profileList></rsp>";
    CString path;
    ASSERT_EQ(uploader.WriteCachedReply(kProfilesRequest, parameters, text, path), 0u);
    const auto before = fs::last_write_time(Path(path));
    // Reads twice, so that a first read which altered the entry would be caught by the second.
    for (int i = 0; i < 2; ++i) {
        CString read;
        ASSERT_EQ(uploader.ReadCachedReply(kProfilesRequest, parameters, read), 0);
        EXPECT_EQ(read, text);
    }
    EXPECT_EQ(fs::last_write_time(Path(path)), before);
    EXPECT_EQ(ReadFile(Path(path)), Win32::ToUtf8(text));

    CString missing;
    // Another auth code means another file name, so this is a plain miss, reported as -1.
    EXPECT_EQ(uploader.ReadCachedReply(kProfilesRequest, {{L"authCode", L"ac-2"}}, missing), -1);
}

TEST_F(ReplyCache, ADamagedSignInEntryIsNoSignIn)
{
    ASSERT_EQ(SignIn(L"alice", L"secret"), kAliceOk);
    Uploader::CachedRequestParameters parameters;
    Uploader::MakeAuthenticateCacheParameters(L"alice", L"secret", parameters);
    // Overwrites the real entry at its own path with XML cut off inside a tag, so the lookup finds
    // a file that cannot be parsed.
    WriteFile(Path(uploader.GetCachedReplyPath(kAuthenticateRequest, parameters)), "<rsp stat=\"ok\"><auth");
    server->Stop();
    PipeReply reply;
    CString email;
    EXPECT_EQ(uploader.AuthenticateFromCache(L"alice", L"secret", email, reply), -1);
    // The reply must stay empty, because SignIn appends the failure document to whatever is
    // already there.
    EXPECT_TRUE(reply.IsEmpty());
}

// Pins the limit from both sides: 102399 units still go into the reply, 102400 do not. The limit
// counts UTF-16 units and not characters, so 51200 characters outside the basic plane, at two
// units each, also reach it.
TEST_F(ReplyCache, ProfilesOf102400UnitsOrMoreAreAnsweredByAFileReference)
{
    const struct {
        const char* name;
        CString text;
        bool inline_;
    } cases[] = {
        {"short", L"<rsp stat=\"ok\"><profileList/></rsp>", true},
        {"one below the capacity", CString(L'p', 102399), true},
        {"exactly the capacity", CString(L'p', 102400), false},
        {"far above", CString(L'p', 300000), false},
        // 51200 characters, but 102400 UTF-16 units.
        {"astral characters", CString(L'\U0001F600', 51200), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name serves as the auth code, which gives each case an entry of its own.
        const Uploader::CachedRequestParameters parameters{{L"authCode", Win32::FromUtf8(c.name)}};
        PipeReply reply;
        uploader.StoreAndReplyProfiles(reply, kProfilesRequest, parameters, c.text);
        const CString path = uploader.GetCachedReplyPath(kProfilesRequest, parameters);
        // The file is written in full in every case, also when the reply carries the text itself.
        EXPECT_EQ(ReadFile(Path(path)), Win32::ToUtf8(c.text));
        if (c.inline_)
            EXPECT_EQ(reply.Text(), c.text);
        else
            EXPECT_EQ(reply.Text(), L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><rsp stat=\"ok\"><file path=\"" + path +
                                        L"\"/></rsp>");
    }
}

TEST_F(ReplyCache, AProfilesFileThatCannotBeWrittenIsNeverReferenced)
{
    const Uploader::CachedRequestParameters parameters{{L"authCode", L"ac-7"}};
    PipeReply first;
    uploader.StoreAndReplyProfiles(first, kProfilesRequest, parameters, CString(L'a', 200000));
    // Makes sure that the same parameters do lead to a file reference while the folder works, so
    // the failure below comes from the folder alone.
    ASSERT_NE(first.Text().Find(L"<file path="), -1);

    // The folder becomes a plain file: the old entry is gone and nothing can be written.
    fs::remove_all(cacheFolder);
    WriteFile(cacheFolder, "not a folder");
    PipeReply large;
    uploader.StoreAndReplyProfiles(large, kProfilesRequest, parameters, CString(L'b', 200000));
    CString expected;
    // A large text has no other way to the client, so the reply is a failure with the write's
    // error code and not a path that leads nowhere.
    expected.Format(L"<?xml version=\"1.0\"><rsp stat=\"fail\"><err code=\"%d\" /></rsp>", ERROR_DIRECTORY);
    EXPECT_EQ(large.Text(), expected);

    // A short reply still reaches the client.
    PipeReply small;
    uploader.StoreAndReplyProfiles(small, kProfilesRequest, parameters, L"<rsp stat=\"ok\"/>");
    EXPECT_EQ(small.Text(), CString(L"<rsp stat=\"ok\"/>"));
}

TEST_F(ReplyCache, FolderAndEntriesGetTheirModesWhateverTheUmask)
{
    // A mask of 0 removes nothing from a requested mode, while 077 would strip the group and other
    // bits that 0711 and 0644 need. The modes therefore have to be set explicitly.
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(mask);
        fs::remove_all(cacheFolder);
        const mode_t old = ::umask(mask);
        // A folder made earlier with another mode is corrected.
        fs::create_directory(cacheFolder);
        fs::permissions(cacheFolder, fs::perms::all);
        ASSERT_NE(SignIn(L"alice", L"secret").Find(L"<rsp stat=\"ok\">"), -1);
        PipeReply reply;
        uploader.StoreAndReplyProfiles(reply, kProfilesRequest, {{L"authCode", L"ac-1"}}, L"<rsp stat=\"ok\"/>");
        ::umask(old);

        // With 0711 other accounts can open an entry whose path they know but cannot list the
        // folder.
        EXPECT_EQ(ModeOf(cacheFolder), 0711u);
        Uploader::CachedRequestParameters signIn;
        Uploader::MakeAuthenticateCacheParameters(L"alice", L"secret", signIn);
        // Sign-in entries hold an auth code and are for the owner only.
        EXPECT_EQ(ModeOf(Path(uploader.GetCachedReplyPath(kAuthenticateRequest, signIn))), 0600u);
        // Profile entries are readable by others, since a large reply hands the client this path
        // to read.
        EXPECT_EQ(ModeOf(Path(uploader.GetCachedReplyPath(kProfilesRequest, {{L"authCode", L"ac-1"}}))), 0644u);
        // No temporary file stays behind.
        for (const auto& entry : fs::directory_iterator(cacheFolder))
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
}

// Root could read and write this folder whatever its owner and mode, so both refusals below have
// to come from the uploader's own look at the owner and not from the file system.
TEST_F(ReplyCache, AFolderOfAnotherAccountIsNeitherReadNorWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder to another account";
    fs::create_directory(cacheFolder);
    const Uploader::CachedRequestParameters parameters{{L"authCode", L"ac-1"}};
    const CString planted = uploader.GetCachedReplyPath(kProfilesRequest, parameters);
    // Puts a readable entry under the exact name the lookup uses, so a -1 below cannot be an
    // ordinary miss.
    WriteFile(Path(planted), "<rsp stat=\"ok\"><planted/></rsp>");
    ASSERT_EQ(::chown(cacheFolder.c_str(), 65534, 65534), 0);

    CString text;
    EXPECT_EQ(uploader.ReadCachedReply(kProfilesRequest, parameters, text), -1);
    CString path;
    EXPECT_EQ(uploader.WriteCachedReply(kProfilesRequest, parameters, L"<rsp/>", path), DWORD(ERROR_ACCESS_DENIED));
    // The refused write must leave the existing file as it was.
    EXPECT_EQ(ReadFile(Path(planted)), "<rsp stat=\"ok\"><planted/></rsp>");
}

} // namespace
