/*
 * Runs the communicator against a scripted fake of the uploader's pipe and checks the bytes sent,
 * the reading of replies, the cached sign-in, the threading and what reaches the log. A script
 * turns a received request into an answer, and the fake records the requests for the test to look
 * at afterwards. The fake listens while it exists, so a test closes its block to take the uploader
 * away. The request cache outlives a single test, so the fixture empties it first, and within a
 * test the order of steps decides what a replay can find.
 */
#include "recorder/upload/uploader_communicator.h"

#include "recorder/upload/cached_login.h"
#include "recorder/upload/upload_communicator_thread.h"
#include "recorder/upload/upload_test_support.h"

#include "foundation/settings/app_locations.h"
#include "foundation/settings/request_cache.h"
#include "platform/win32/errors.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using RecorderUploadTest::FakeAnswer;
using RecorderUploadTest::FakeUploaderPipe;
using RecorderUploadTest::LogCapture;
using RecorderUploadTest::MakePresentation;

namespace {

// Spelled out here again and not shared with the client, so a change to the declaration it sends
// makes the payload comparisons fail.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

FakeUploaderPipe::Script Answer(const CString& text)
{
    // The text is captured by value because the fake runs the script after this function has
    // returned. Every request gets the same answer.
    return [text](const RecorderUploadTest::ReceivedRequest&) { return FakeUploaderPipe::Reply(text); };
}

// Answers by task name; other tasks get an empty reply.
FakeUploaderPipe::Script ByTask(std::map<std::wstring, CString> replies)
{
    // The map is copied into the script for the same reason: the argument is gone by the time a
    // request arrives.
    return [replies](const RecorderUploadTest::ReceivedRequest& request) {
        const auto it = replies.find(request.taskName.GetString());
        return FakeUploaderPipe::Reply(it == replies.end() ? CString() : it->second);
    };
}

std::size_t CacheFileCount()
{
    const fs::path folder = Win32::ToUtf8(GetDataFolder(kDataFolderRequestCache));
    std::size_t count = 0;
    // Adds one for a regular file and nothing for other entries. The iterator throws if the folder
    // does not exist.
    for (const auto& entry : fs::directory_iterator(folder))
        count += entry.is_regular_file();
    return count;
}

// The email here differs from the one a test passes in, which shows that the reply replaces the
// caller's value.
const wchar_t kOkSignIn[] = L"<?xml version=\"1.0\"><rsp stat=\"ok\"><authCode>CODE-1</authCode>"
                            L"<email>ann@new.org</email><userDisplayName>Ann E.</userDisplayName></rsp>";

// The request cache folder is resolved once per process, so tests share it:
// each starts with it empty.
class UploaderCommunicatorPipe : public ::testing::Test {
protected:
    void SetUp() override { DeleteCachedRequests(); }
};

} // namespace

// Calls the operations one by one and compares the raw block each sends: its size, the task name,
// the payload and the zeros between and behind them.
TEST_F(UploaderCommunicatorPipe, EachTaskSendsItsBlock)
{
    struct Case {
        const char* what;
        std::function<void(CUploaderCommunicator&)> call;
        const wchar_t* task;
        std::string payload;
    };
    // The endpoint holds the five characters that XML escapes and the sequence \r\n\n, which is
    // expected as an encoded line feed followed by a plain one.
    const std::vector<Case> cases = {
        {"SetEndpoint", [](CUploaderCommunicator& c) { c.SetEndpoint(L"https://h/?a=1&b=<2>\"'\r\n\n", true); },
         L"SetEndpoint",
         kDeclaration + "<SetEndpoint><Sync>true</Sync><Endpoint>https://h/?a=1&amp;b=&lt;2&gt;&quot;&apos;&#xA;\n"
                        "</Endpoint></SetEndpoint>"},
        {"SetIgnoreSslErrors", [](CUploaderCommunicator& c) { c.SetIgnoreSslErrors(false); }, L"SetIgnoreSslErrors",
         "false"},
        {"RestartUploads", [](CUploaderCommunicator& c) { c.RestartUploads(); }, L"RestartUploads", ""},
        {"RefreshEndpoints", [](CUploaderCommunicator& c) { c.RefreshEndpoints(); }, L"RefreshEndpoints", ""},
        {"ShouldIgnoreSslErrors", [](CUploaderCommunicator& c) { c.ShouldIgnoreSslErrors(); },
         L"ShouldIgnoreSslErrors", ""},
        {"Authenticate",
         [](CUploaderCommunicator& c) {
             // The email is filled in beforehand because Authenticate sends the caller's value
             // along.
             CString name, mail = L"a@b.c";
             int code = 0;
             c.Authenticate(L"ann", L"p&ss<word>", name, mail, code);
         },
         L"Authenticate",
         kDeclaration + "<Authenticate><username>ann</username><password>p&amp;ss&lt;word&gt;</password>"
                        "<email>a@b.c</email></Authenticate>"},
        {"GetPresentationUrl",
         [](CUploaderCommunicator& c) {
             CString url;
             bool cloud = false;
             c.GetPresentationUrl(L"2024-03-04 10:00:00 +0100", url, cloud);
         },
         L"GetPresentationUrl", "2024-03-04 10:00:00 +0100"},
        {"ClearPresentationUrls", [](CUploaderCommunicator& c) { c.ClearPresentationUrls(); },
         L"ClearPresentationUrls", ""},
        {"HasValidAuthCode",
         [](CUploaderCommunicator& c) {
             // A session is needed first: without an authCode the call returns before it reaches
             // the pipe, and no request would be recorded. The angle brackets show that the code
             // is escaped.
             c.SetSession(L"ann", L"pw", L"a@b.c", L"C<1>");
             c.HasValidAuthCode();
         },
         L"HasValidAuthCode", kDeclaration + "<HasValidAuthCode><AuthCode>C&lt;1&gt;</AuthCode></HasValidAuthCode>"},
        {"GetUserProfilesRecordSettings",
         [](CUploaderCommunicator& c) {
             c.SetSession(L"ann", L"pw", L"a@b.c", L"C&2");
             c.GetUserProfilesRecordSettings();
         },
         L"GetUserProfilesRecordSettings",
         kDeclaration + "<GetUserProfilesRecordSettings><authCode>C&amp;2</authCode></GetUserProfilesRecordSettings>"},
        {"GetUpdateActionForClient",
         [](CUploaderCommunicator& c) {
             bool recommended = false;
             CString url;
             c.GetUpdateActionForClient(recommended, url);
         },
         L"GetUpdateActionForClient",
         kDeclaration + "<UpdateActionForClient><recorderVersion>" + Win32::ToUtf8(GetAppVersion()) +
             "</recorderVersion><isPortable>False</isPortable></UpdateActionForClient>"},
        {"DelUploadingAndProcessingPresentations",
         [](CUploaderCommunicator& c) { c.DelUploadingAndProcessingPresentations(); },
         L"DelUploadingAndProcessingPresentations", ""},
    };
    // Tasks that send just their name. They need no payload of their own in the table and are
    // added to the others below with an empty one.
    const std::vector<std::pair<const wchar_t*, std::function<void(CUploaderCommunicator&)>>> plain = {
        {L"GetLoginType", [](CUploaderCommunicator& c) { bool e; CString a, b; c.GetLoginType(e, a, b); }},
        {L"IsManagerAlive", [](CUploaderCommunicator& c) { c.IsManagerAlive(); }},
        {L"IsEndpointAvailable", [](CUploaderCommunicator& c) { c.IsEndpointAvailable(); }},
        {L"IsUploaderAlive", [](CUploaderCommunicator& c) { c.IsUploaderAlive(); }},
        {L"GetLastEndpoint", [](CUploaderCommunicator& c) { c.GetLastEndpoint(); }},
        {L"GetTeamId", [](CUploaderCommunicator& c) { c.GetTeamId(); }},
        {L"GetUploaderVersion", [](CUploaderCommunicator& c) { c.GetUploaderVersion(); }},
        {L"GetManagerVersion", [](CUploaderCommunicator& c) { c.GetManagerVersion(); }},
        {L"IsDefaultEndpointSslCertificateValid",
         [](CUploaderCommunicator& c) { c.IsDefaultEndpointSslCertificateValid(); }},
        {L"GetAvailableClientVersion", [](CUploaderCommunicator& c) { c.GetAvailableClientVersion(); }},
        {L"HasContactedServerBefore", [](CUploaderCommunicator& c) { c.HasContactedServerBefore(); }},
        {L"HasUploadingPresentations", [](CUploaderCommunicator& c) { c.HasUploadingPresentations(); }},
    };
    std::vector<Case> all = cases;
    for (const auto& [task, call] : plain)
        all.push_back({"plain", call, task, ""});

    // A new fake for each case, so its list holds the requests of this one call. The empty answer
    // is enough, since the results are not examined here.
    for (const Case& c : all) {
        FakeUploaderPipe fake(Answer(L""));
        CUploaderCommunicator communicator;
        c.call(communicator);
        const auto requests = fake.Requests();
        // Exactly one request also shows that an answered call is not repeated, even by the
        // operations that can retry.
        ASSERT_EQ(requests.size(), 1u) << Win32::ToUtf8(c.task);
        const auto& request = requests[0];
        // 80 bytes for the task name and 102400 for the payload make 102480; the block has this
        // size however short the payload is.
        EXPECT_EQ(request.block.size(), 102480u);
        EXPECT_EQ(request.taskName, c.task);
        EXPECT_EQ(request.payload, c.payload) << Win32::ToUtf8(c.task);
        // Zero behind the name and behind the payload.
        const std::string name = Win32::ToUtf16LeBytes(CString(c.task));
        // The name is UTF-16, two bytes a character, while the payload is compared as UTF-8. The
        // longest name here has 38 characters and takes 76 of the 80 bytes.
        EXPECT_EQ(request.block.substr(0, name.size()), name);
        // The first byte after the name that is not zero must be the start of the payload at 80,
        // or there must be none when the payload is empty.
        EXPECT_EQ(request.block.find_first_not_of('\0', name.size()), c.payload.empty() ? std::string::npos : 80u)
            << Win32::ToUtf8(c.task);
        // Nothing may follow the payload, so no leftover bytes travel with it.
        EXPECT_EQ(request.block.find_first_not_of('\0', 80 + c.payload.size()), std::string::npos);
    }
}

TEST_F(UploaderCommunicatorPipe, AnOversizePayloadGoesOutEmpty)
{
    // The character used below takes one UTF-16 unit but two UTF-8 bytes, so 60000 of them make
    // 120000 bytes. Counting units would let the payload pass; the limit has to be applied to the
    // bytes.
    FakeUploaderPipe fake(Answer(L""));
    LogCapture log;
    CUploaderCommunicator communicator;
    // Fewer than 102400 UTF-16 units, more than 102400 UTF-8 bytes.
    EXPECT_TRUE(communicator.SetEndpoint(CString(L'\u00e9', 60000), false));
    // The request still goes out with its task name and the call succeeds; the payload is left out
    // whole, not cut short, and the log line is the sign of it.
    const auto requests = fake.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].taskName, L"SetEndpoint");
    EXPECT_EQ(requests[0].payload, "");
    EXPECT_TRUE(log.Contains("Xml from the Recorder to the Uploader is too large for the pipe.")) << log.Text();
}

// Feeds one fixed reply to one operation and checks how it is read, mostly at the edges: letter
// case, extra text, missing values and server errors.
TEST_F(UploaderCommunicatorPipe, ReplyTables)
{
    struct Case {
        const char* what;
        CString reply;
        std::function<bool(CUploaderCommunicator&)> check;
    };
    // A check returns true when the operation behaved as expected, so rows that expect a refusal
    // negate the call.
    const std::vector<Case> cases = {
        {"alive", L"Alive", [](CUploaderCommunicator& c) { return c.IsUploaderAlive(); }},
        {"alive and more", L"Alive and well", [](CUploaderCommunicator& c) { return c.IsUploaderAlive(); }},
        {"lower-case alive", L"alive", [](CUploaderCommunicator& c) { return !c.IsUploaderAlive(); }},
        {"manager dead", L"Dead", [](CUploaderCommunicator& c) { return !c.IsManagerAlive(); }},
        {"manager alive", L"Alive", [](CUploaderCommunicator& c) { return c.IsManagerAlive(); }},
        {"endpoint", L"True", [](CUploaderCommunicator& c) { return c.IsEndpointAvailable(); }},
        {"certificate", L"Invalid", [](CUploaderCommunicator& c) { return !c.IsDefaultEndpointSslCertificateValid(); }},
        {"ssl exact", L"True", [](CUploaderCommunicator& c) { return !c.ShouldIgnoreSslErrors(); }},
        {"contacted", L"true", [](CUploaderCommunicator& c) { return c.HasContactedServerBefore(); }},
        {"uploading", L"false", [](CUploaderCommunicator& c) { return !c.HasUploadingPresentations(); }},
        {"text", L"https://h/api", [](CUploaderCommunicator& c) { return c.GetLastEndpoint() == L"https://h/api"; }},
        {"valid code", L"TRUE",
         [](CUploaderCommunicator& c) {
             // The session is set because HasValidAuthCode answers false by itself without an
             // authCode. The upper-case reply shows that this comparison ignores case, unlike the
             // SSL row above.
             c.SetSession(L"ann", L"", L"", L"CODE");
             return c.HasValidAuthCode();
         }},
        {"invalid code", L"false",
         [](CUploaderCommunicator& c) {
             c.SetSession(L"ann", L"", L"", L"CODE");
             return !c.HasValidAuthCode();
         }},
        {"keyed url", L"ErrorCode=0;FromVorlaneCloud=1;PresentationUrl=https://h/p;",
         [](CUploaderCommunicator& c) {
             CString url;
             bool cloud = false;
             return c.GetPresentationUrl(L"key", url, cloud) && url == L"https://h/p" && cloud;
         }},
        {"keyed url without link", L"ErrorCode=0;FromVorlaneCloud=0;PresentationUrl=;",
         [](CUploaderCommunicator& c) {
             CString url;
             // Starts as true, so the false at the end must have been written by the call.
             bool cloud = true;
             return !c.GetPresentationUrl(L"key", url, cloud) && url.IsEmpty() && !cloud;
         }},
        {"login type", L"<VorlaneLogin><Enabled>true</Enabled><LoginPage>L</LoginPage><LandingPage>P</LandingPage>"
                       L"</VorlaneLogin>",
         [](CUploaderCommunicator& c) {
             bool enabled = false;
             CString login, landing;
             return c.GetLoginType(enabled, login, landing) && enabled && login == L"L" && landing == L"P";
         }},
        {"update action", L"<rsp stat=\"ok\"><updateAction>RecommendedUpdate</updateAction>"
                          L"<clientDownloadUrl>https://h/d</clientDownloadUrl></rsp>",
         [](CUploaderCommunicator& c) {
             bool recommended = false;
             CString url;
             return c.GetUpdateActionForClient(recommended, url) && recommended && url == L"https://h/d";
         }},
        {"update action failed", L"<?xml version=\"1.0\"><rsp stat=\"fail\"><err code=\"4\" /></rsp>",
         [](CUploaderCommunicator& c) {
             // Both values start as the opposite of a fresh state: the call must clear recommended
             // and leave the link alone, and it still returns true because the uploader did
             // answer.
             bool recommended = true;
             CString url = L"keep";
             return c.GetUpdateActionForClient(recommended, url) && !recommended && url == L"keep";
         }},
    };
    for (const Case& c : cases) {
        FakeUploaderPipe fake(Answer(c.reply));
        CUploaderCommunicator communicator;
        EXPECT_TRUE(c.check(communicator)) << c.what;
    }
}

// Two ways to get no reply: nobody listens at all, and a listener that breaks off. Both must read
// as empty or false and not as an error.
TEST_F(UploaderCommunicatorPipe, NoListenerAndACutReplyReadAsEmpty)
{
    {
        // No fake exists in this block, so calls find no listener.
        CUploaderCommunicator communicator;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(communicator.GetLastEndpoint(), L"");
        EXPECT_FALSE(communicator.IsUploaderAlive());
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "no listener fails at once";
        // Without an uploader the authCode counts as valid; without a code not.
        EXPECT_FALSE(communicator.HasValidAuthCode());
        // The same question with a code in the session turns the answer around: no uploader means
        // the code is taken as valid.
        communicator.SetSession(L"ann", L"", L"", L"CODE");
        EXPECT_TRUE(communicator.HasValidAuthCode());
        // The values set beforehand must survive, since a failed call does not write to its out
        // parameters.
        bool enabled = true;
        CString login = L"keep", landing = L"keep";
        EXPECT_FALSE(communicator.GetLoginType(enabled, login, landing));
        EXPECT_TRUE(enabled);
        EXPECT_EQ(login, L"keep");
        // A link from an earlier call is kept and makes the result true although nobody answered;
        // the cloud flag is reset all the same.
        CString url = L"earlier";
        bool cloud = true;
        EXPECT_TRUE(communicator.GetPresentationUrl(L"key", url, cloud));
        EXPECT_EQ(url, L"earlier");
        EXPECT_FALSE(cloud);
    }
    FakeUploaderPipe fake([](const RecorderUploadTest::ReceivedRequest&) {
        return FakeAnswer{FakeAnswer::Kind::Cut, CString()};
    });
    CUploaderCommunicator communicator;
    EXPECT_EQ(communicator.GetTeamId(), L"");
    EXPECT_FALSE(communicator.IsUploaderAlive());
    // Two calls and two requests: these operations do not try again after a broken reply.
    EXPECT_EQ(fake.Requests().size(), 2u);
}

// Walks one communicator through refusal, sign-in, replay and refusal again. The steps build on
// each other: the successful sign-in in the middle fills the cache that the later ones read.
TEST_F(UploaderCommunicatorPipe, AuthenticateFromTheUploaderAndFromTheCache)
{
    CUploaderCommunicator communicator;
    CString name, mail;
    int code = 0;
    {
        // Refusals are returned as they are; code 0 becomes -1.
        FakeUploaderPipe refused(Answer(L"<?xml version=\"1.0\"><rsp stat=\"fail\"><err code=\"6\" /></rsp>"));
        EXPECT_EQ(communicator.Authenticate(L"Ann", L"pw", name, mail, code), 6);
        EXPECT_EQ(code, 6);
    }
    {
        // Code 0 must not come back as 0, which would mean signed in. The cache is still empty
        // here, so nothing can replay and hide the -1.
        FakeUploaderPipe noCode(Answer(L"<?xml version=\"1.0\"><rsp stat=\"fail\"><err code=\"0\" /></rsp>"));
        EXPECT_EQ(communicator.Authenticate(L"Ann", L"pw", name, mail, code), -1);
        EXPECT_EQ(code, -1);
        EXPECT_FALSE(communicator.HasSession());
    }
    {
        FakeUploaderPipe ok(Answer(kOkSignIn));
        // An old address goes in, so the new one afterwards must come from the reply.
        mail = L"ann@old.org";
        EXPECT_EQ(communicator.Authenticate(L"Ann", L"pw", name, mail, code), 0);
        EXPECT_EQ(name, L"Ann E.");
        EXPECT_EQ(mail, L"ann@new.org");
        EXPECT_EQ(communicator.GetSessionUserName(), L"Ann");
        EXPECT_EQ(communicator.GetSessionAuthCode(), L"CODE-1");
        // One file for one sign-in; the refusals before it stored nothing.
        EXPECT_EQ(CacheFileCount(), 1u);
    }
    communicator.ClearSession();
    EXPECT_FALSE(communicator.HasSession());

    // The uploader is down: the same user in another letter case replays.
    name.Empty();
    // Emptied so that the values checked below can come from nowhere but the cached reply.
    mail.Empty();
    EXPECT_EQ(communicator.Authenticate(L"aNN", L"pw", name, mail, code), 0);
    EXPECT_EQ(communicator.GetSessionAuthCode(), L"CODE-1");
    // The key ignores case, but the session takes the name as typed this time, not as it was when
    // cached.
    EXPECT_EQ(communicator.GetSessionUserName(), L"aNN");
    EXPECT_EQ(name, L"Ann E.");
    EXPECT_EQ(mail, L"ann@new.org");
    // Another password does not.
    communicator.ClearSession();
    // The other password hashes to another key, so the lookup misses and the result of the
    // unanswered call, -1, stands.
    EXPECT_EQ(communicator.Authenticate(L"ann", L"other", name, mail, code), -1);
    EXPECT_FALSE(communicator.HasSession());
    {
        // A refusal never replays from the cache.
        FakeUploaderPipe refused(Answer(L"<?xml version=\"1.0\"><rsp stat=\"fail\"><err code=\"3\" /></rsp>"));
        // The cache still holds a sign-in for exactly this name and password, so a replay would
        // give 0. Getting 3 shows that the refusal ended the attempt first.
        EXPECT_EQ(communicator.Authenticate(L"Ann", L"pw", name, mail, code), 3);
        EXPECT_FALSE(communicator.HasSession());
    }
}

// Checks both directions: a successful sign-in with an empty password leaves no file, and an entry
// that matches such a sign-in is not used.
TEST_F(UploaderCommunicatorPipe, AnEmptyPasswordNeverTouchesTheCache)
{
    CUploaderCommunicator communicator;
    CString name, mail;
    int code = 0;
    {
        FakeUploaderPipe ok(Answer(kOkSignIn));
        EXPECT_EQ(communicator.Authenticate(L"ann", L"", name, mail, code), 0);
    }
    EXPECT_EQ(CacheFileCount(), 0u);
    // A cached reply that an empty password would find is not read.
    CachedRequestPairs pairs;
    // The entry is planted by hand under the key an empty password would produce. Without it, the
    // -1 below could be an ordinary cache miss.
    MakeAuthenticateCacheKey(L"ann", L"", pairs);
    WriteCachedRequest(L"Authenticate", pairs, kOkSignIn);
    communicator.ClearSession();
    EXPECT_EQ(communicator.Authenticate(L"ann", L"", name, mail, code), -1);
    EXPECT_FALSE(communicator.HasSession());
}

TEST_F(UploaderCommunicatorPipe, ProfilesComeFromTheCacheAndEndWithUploadAndDecideLater)
{
    CUploaderCommunicator communicator;
    CArray<CProfileCacheData> profiles;
    CArray<FolderCacheData> folders;
    // Nothing is cached and nobody is signed in, so the fixed last entry is all that is left.
    communicator.GetCachedUserProfilesRecordSettings(profiles, folders);
    ASSERT_EQ(profiles.GetSize(), 1);
    EXPECT_EQ(profiles[0].title, L"Upload and Decide Later");
    EXPECT_EQ(profiles[0].id, -1);
    EXPECT_FALSE(profiles[0].supportsImageUploads);
    EXPECT_TRUE(profiles[0].supportsVideoUploads);

    // Without a session: false and no transaction.
    FakeUploaderPipe fake(ByTask({{L"GetUserProfilesRecordSettings",
                                   L"<rsp stat=\"ok\"><profileList><p title=\"One\" id=\"5\"/></profileList>"
                                   L"<folderTree><f hash=\"h\" name=\"Top\"><f hash=\"i\" name=\"Sub\"/></f>"
                                   L"</folderTree></rsp>"}}));
    // The fake would answer with profiles, so the false and the empty request list show that the
    // missing authCode stopped the call before the pipe.
    EXPECT_FALSE(communicator.GetUserProfilesRecordSettings());
    EXPECT_TRUE(fake.Requests().empty());

    // With a code the fetch succeeds and stores its reply; the lists then come from the cache, not
    // from the fetch itself.
    communicator.SetSession(L"ann", L"pw", L"", L"CODE");
    EXPECT_TRUE(communicator.GetUserProfilesRecordSettings());
    communicator.GetCachedUserProfilesRecordSettings(profiles, folders);
    // One profile from the server and the fixed entry behind it, so the ids are 5 and -1.
    ASSERT_EQ(profiles.GetSize(), 2);
    EXPECT_EQ(profiles[0].title, L"One");
    EXPECT_EQ(profiles[1].id, -1);
    ASSERT_EQ(folders.GetSize(), 2);
    // One level down gives one dash and a space in front of the name.
    EXPECT_EQ(folders[1].name, L"- Sub");

    // Another session's code finds nothing.
    communicator.SetSession(L"bob", L"pw", L"", L"OTHER");
    // The lists still hold the earlier session's entries when passed in, so this also shows that
    // they are cleared on a miss.
    communicator.GetCachedUserProfilesRecordSettings(profiles, folders);
    EXPECT_EQ(profiles.GetSize(), 1);
    EXPECT_EQ(folders.GetSize(), 0);
}

TEST_F(UploaderCommunicatorPipe, SetEndpointEmptiesTheCacheEvenWhenItFails)
{
    // The key and the content do not matter here; the entry just has to be a file that can
    // disappear.
    WriteCachedRequest(L"Authenticate", {{L"a", L"b"}}, L"cached");
    ASSERT_EQ(CacheFileCount(), 1u);
    CUploaderCommunicator communicator;
    // No fake is running, so the call fails, yet the cache is already empty because it is cleared
    // before the pipe is tried.
    EXPECT_FALSE(communicator.SetEndpoint(L"https://h", false));
    EXPECT_EQ(CacheFileCount(), 0u);
}

TEST_F(UploaderCommunicatorPipe, CallsFromSeveralThreadsReachTheUploaderOneAtATime)
{
    FakeUploaderPipe fake([](const RecorderUploadTest::ReceivedRequest&) {
        // The pause keeps a request open long enough for a second one to overlap with it if calls
        // were not held back.
        std::this_thread::sleep_for(5ms);
        return FakeUploaderPipe::Reply(L"team");
    });
    CUploaderCommunicator communicator;
    std::vector<std::thread> threads;
    // Several threads add to the count, so it has to be atomic.
    std::atomic<int> answered{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 5; ++j)
                answered += communicator.GetTeamId() == L"team";
        });
    for (auto& t : threads)
        t.join();
    // Four threads with five calls each make 20. Getting them all shows that waiting callers are
    // served in the end and do not fail.
    EXPECT_EQ(answered, 20);
    EXPECT_EQ(fake.MaxConcurrent(), 1);
}

// The session must stay usable while another thread is stuck in a pipe call, which would not hold
// if the session lock were kept during a transaction.
TEST_F(UploaderCommunicatorPipe, TheSessionAnswersDuringAHungTransaction)
{
    CUploaderCommunicator communicator;
    communicator.SetSession(L"ann", L"pw", L"a@b.c", L"CODE");
    std::atomic<bool> returned{false};
    // Declared outside the block so that it can be joined after the silent fake has gone, which is
    // what ends the hanging call.
    std::thread caller;
    {
        FakeUploaderPipe silent([](const RecorderUploadTest::ReceivedRequest&) {
            return FakeAnswer{FakeAnswer::Kind::Silent, CString()};
        });
        caller = std::thread([&] {
            communicator.HasContactedServerBefore();
            returned = true;
        });
        // Waits up to 500 times 2 ms, about a second, until the request has arrived; before that
        // the other thread might not be in the call yet.
        for (int i = 0; i < 500 && silent.Requests().empty(); ++i)
            std::this_thread::sleep_for(2ms);
        ASSERT_EQ(silent.Requests().size(), 1u);
        EXPECT_TRUE(communicator.HasSession());
        EXPECT_EQ(communicator.GetSessionUserName(), L"ann");
        // Writing takes the same lock as reading, so a new session must go in during the hang as
        // well.
        communicator.SetSession(L"bob", L"", L"", L"CODE2");
        EXPECT_EQ(communicator.GetSessionAuthCode(), L"CODE2");
        // Still false, so the session calls above did run while the transaction was open.
        EXPECT_FALSE(returned);
    }
    caller.join();
    EXPECT_TRUE(returned);
}

// Destroying the worker must cancel the pipe call it is in, without waiting for an answer that
// does not come.
TEST_F(UploaderCommunicatorPipe, TheWorkerStopsWithinASecondWhileTheUploaderIsSilent)
{
    FakeUploaderPipe silent([](const RecorderUploadTest::ReceivedRequest&) {
        return FakeAnswer{FakeAnswer::Kind::Silent, CString()};
    });
    CUploaderCommunicator communicator;
    auto started = std::chrono::steady_clock::now();
    {
        CUploadCommunicatorThread thread(&communicator);
        thread.QueueRestartUploads();
        // A second job waits behind the hanging one, so the final count also shows that stopping
        // does not send what is still queued.
        thread.QueueRefreshEndpoints();
        for (int i = 0; i < 500 && silent.Requests().empty(); ++i)
            std::this_thread::sleep_for(2ms);
        ASSERT_EQ(silent.Requests().size(), 1u);
        // The clock starts again just before the block ends, so the time measured is that of the
        // thread's destructor and not the wait for the request.
        started = std::chrono::steady_clock::now();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    // The cancelled call started no service and sent nothing more.
    EXPECT_EQ(silent.Requests().size(), 1u);
}

TEST_F(UploaderCommunicatorPipe, SubmitPresentationAsKeepsTheSession)
{
    // The job file is written into this folder, so the test creates it first. No fake is needed,
    // as submitting does not use the pipe.
    fs::create_directories(Win32::ToUtf8(GetQueuedPresentationsFolder()));
    CUploaderCommunicator communicator;
    communicator.SetSession(L"ann", L"pw", L"ann@b.c", L"ANN-CODE");
    // The presenter differs from the signed-in user in name and code, so a submission that wrote
    // to the session would show up below.
    CCachedLogin presenter;
    presenter.userName = L"bob";
    presenter.authCode = L"BOB-CODE";
    EXPECT_EQ(communicator.SubmitPresentationAs(MakePresentation(2), presenter), 0);
    // A default-made presentation cannot be submitted; the failure must leave the session alone
    // too.
    EXPECT_EQ(communicator.SubmitPresentationAs(CPresentation(), presenter), -1);
    EXPECT_EQ(communicator.GetSessionUserName(), L"ann");
    EXPECT_EQ(communicator.GetSessionAuthCode(), L"ANN-CODE");
}

// Takes the paths that write to the log or handle secrets, then searches the captured log for the
// password and the authCode.
TEST_F(UploaderCommunicatorPipe, PasswordsAndCodesAreNeverLogged)
{
    LogCapture log;
    {
        FakeUploaderPipe ok(Answer(kOkSignIn));
        CUploaderCommunicator communicator;
        CString name, mail;
        int code = 0;
        communicator.Authenticate(L"ann", L"SECRET-PW", name, mail, code);
        // The sign-in above left CODE-1 in the session, so this call and the next both put it in
        // their payloads.
        communicator.GetUserProfilesRecordSettings();
        communicator.HasValidAuthCode();
        // Too large for the pipe, which is logged; the password at the end would appear if that
        // message quoted the payload.
        communicator.SetEndpoint(CString(L'\u00e9', 60000) + L"SECRET-PW", false);
    }
    CUploaderCommunicator communicator;
    CString name, mail;
    int code = 0;
    // SetEndpoint has emptied the cache, so nothing replays and the result is -1. This takes the
    // path that logs an unanswered sign-in.
    EXPECT_EQ(communicator.Authenticate(L"ann", L"SECRET-PW", name, mail, code), -1);
    EXPECT_FALSE(log.Contains("SECRET-PW")) << log.Text();
    EXPECT_FALSE(log.Contains("CODE-1")) << log.Text();
}

// The result -1 covers both an uploader that did not answer and one that answered without a server
// code. The last error and the log line are what separate the two.
TEST_F(UploaderCommunicatorPipe, AnUnansweredSignInIsToldApartFromARefusal)
{
    struct Case {
        const char* what;
        bool listening;
        FakeAnswer answer;
        int result;
        bool answered;
    };
    const Case cases[] = {
        {"no uploader", false, {}, -1, false},
        {"the uploader ends without a reply", true, {FakeAnswer::Kind::Cut, CString()}, -1, false},
        {"no server reached", true, FakeUploaderPipe::Reply(L"<rsp stat=\"fail\"><err code=\"0\" /></rsp>"), -1, true},
        {"refused", true, FakeUploaderPipe::Reply(L"<rsp stat=\"fail\"><err code=\"6\" /></rsp>"), 6, true},
        {"signed in", true, FakeUploaderPipe::Reply(kOkSignIn), 0, true},
    };
    // The order of the rows matters: the last one stores a sign-in for this name and password.
    // Placed earlier, it would replay in the unanswered rows and turn their -1 into 0.
    for (const Case& c : cases) {
        // A new capture for each row, so a warning from an earlier one is not counted again.
        LogCapture log;
        std::unique_ptr<FakeUploaderPipe> fake;
        if (c.listening)
            fake = std::make_unique<FakeUploaderPipe>([&c](const RecorderUploadTest::ReceivedRequest&) {
                return c.answer;
            });
        CUploaderCommunicator communicator;
        CString name, mail;
        int code = 0;
        // Starts from an error, so ERROR_SUCCESS afterwards must have been set by Authenticate.
        SetLastError(ERROR_INVALID_FUNCTION);
        EXPECT_EQ(communicator.Authenticate(L"ann", L"pw", name, mail, code), c.result) << c.what;
        const DWORD error = GetLastError();
        EXPECT_EQ(error == ERROR_SUCCESS, c.answered) << c.what << ": error " << error;
        EXPECT_EQ(log.Contains("Authenticate(): the uploader did not answer"), !c.answered) << c.what << log.Text();
        // Of the results in the table, 6 alone is a refusal; -1 and 0 must not be taken for one.
        EXPECT_EQ(IsSignInRefusal(c.result), c.result == 6) << c.what;
    }
}
