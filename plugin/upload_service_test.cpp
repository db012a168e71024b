/*
 * Runs the plug-in's upload service against a fake uploader pipe. A test scripts the fake's
 * answer, then makes a service and calls an operation; the call goes through the real pipe client
 * to the fake, which keeps the request it received. The checks go two ways: what was sent (task,
 * payload, block size) and how a given reply turns into return values, out parameters and the kept
 * token. The profile tests also write files under the emulated root, because a reply may name a
 * file instead of holding the list. The fake has to exist before the service makes its call.
 */
#include "plugin/upload_service.h"

#include "recorder/upload/upload_test_support.h"

#include "platform/win32/root.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using RecorderUploadTest::FakeAnswer;
using RecorderUploadTest::FakeUploaderPipe;
using RecorderUploadTest::ReceivedRequest;
using UploadService = YarbekUploaderCommunicator::PluginUploadService;

// Without a line break at its end: the expected payloads put the opening task element on the same
// line.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// A script that gives the same reply whatever the request holds. The text is captured by value, so
// the script may outlive the argument.
FakeUploaderPipe::Script Answer(const CString& text)
{
    return [text](const ReceivedRequest&) { return FakeUploaderPipe::Reply(text); };
}

TEST(PluginPipe, FullNameOfTheUploadersPipe)
{
    // The server name "." stands for the local machine in a Windows pipe path.
    EXPECT_EQ(YarbekUploaderCommunicator::CYarbekNamedPipe().GetFullPipeName(), L"\\\\.\\pipe\\OvantaPortavo");
}

TEST(PluginPipe, EachOperationSendsItsTaskAndPayload)
{
    // The payload is a std::string because it is compared as the UTF-8 bytes on the pipe, while
    // the task name is compared as wide text.
    struct Case {
        const char* what;
        std::function<void(UploadService&)> call;
        const wchar_t* task;
        std::string payload;
    };
    const std::vector<Case> cases = {
        {"Authenticate",
         [](UploadService& s) {
             // The two first arguments hold between them the five characters XML escapes, so the
             // expected payload shows each entity once or more. The out parameters don't matter
             // here, as the fake answers with nothing.
             CString code, name, mail;
             s.Authenticate(L"R&D <ann>", L"p\"w'", L"a@b.c", code, name, mail);
         },
         L"Authenticate",
         kDeclaration + "<Authenticate>\n<username>R&amp;D &lt;ann&gt;</username>\n"
                        "<password>p&quot;w&apos;</password>\n<email>a@b.c</email>\n</Authenticate>\n"},
        {"profiles",
         [](UploadService& s) {
             // The auth code in the payload comes from the token, so the token is set first.
             // Setting it sends nothing: the check below still counts one request for the case.
             s.SetAuthenticationToken(L"ann", L"a@b.c", L"C&1");
             std::map<CString, CString> profiles;
             s.GetUserProfilesRecordSettings(profiles);
         },
         L"GetUserProfilesRecordSettings",
         kDeclaration + "<GetUserProfilesRecordSettings>\n<authCode>C&amp;1</authCode>\n"
                        "</GetUserProfilesRecordSettings>\n"},
        {"alive", [](UploadService& s) { s.IsManagerAlive(); }, L"IsManagerAlive", ""},
        {"endpoint", [](UploadService& s) { s.GetLastEndpoint(); }, L"GetLastEndpoint", ""},
        {"client version", [](UploadService& s) { s.GetAvailableClientVersion(); }, L"GetAvailableClientVersion", ""},
        {"login type",
         [](UploadService& s) {
             bool on = false;
             CString a, b;
             s.GetLoginType(on, a, b);
         },
         L"GetLoginType", ""},
        {"restart", [](UploadService& s) { s.RestartUploads(); }, L"RestartUploads", ""},
        {"clear urls", [](UploadService& s) { s.ClearPresentationUrls(); }, L"ClearPresentationUrls", ""},
        {"url",
         [](UploadService& s) {
             CString url;
             BOOL cloud = FALSE;
             int code = 0;
             // The key goes as plain text without an XML envelope; U+00E9 becomes the two bytes C3
             // A9.
             s.GetPresentationUrl(L"2026-12-15 10:00:00 +0100 \u00e9", url, cloud, code);
         },
         L"GetPresentationUrl", "2026-12-15 10:00:00 +0100 \xc3\xa9"},
        {"upload", [](UploadService& s) { s.UploadJob(L"<job/>"); }, L"Upload", "<job/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fake and service per case, so the recorded requests belong to this case alone. The
        // empty answer also shows that an operation does not ask twice when it gets nothing back.
        FakeUploaderPipe fake(Answer(L""));
        UploadService service;
        c.call(service);
        const auto requests = fake.Requests();
        ASSERT_EQ(requests.size(), 1u);
        // The block has this size for an empty payload as well as for a long one: the request is a
        // fixed-size block, not one cut to its text.
        EXPECT_EQ(requests[0].block.size(), 102480u);
        EXPECT_EQ(requests[0].taskName, c.task);
        EXPECT_EQ(requests[0].payload, c.payload);
    }
}

TEST(PluginPipe, RepliesAreReadAsTheUploaderMeansThem)
{
    // The reply has to begin with "Alive", in this case and without a leading blank; what follows
    // is ignored.
    const struct {
        const wchar_t* reply;
        bool alive;
    } alive[] = {{L"Alive", true}, {L"Alive and well", true}, {L"alive", false}, {L"", false}, {L" Alive", false}};
    for (const auto& c : alive) {
        FakeUploaderPipe fake(Answer(c.reply));
        UploadService service;
        EXPECT_EQ(service.IsManagerAlive(), c.alive) << Win32::ToUtf8(CString(c.reply));
    }

    // Result 0 needs both an OK status and an auth code. An error code of 0 in a failed reply
    // becomes -1, so that a failure can't be taken for a sign-in; a missing code and an empty
    // reply give -1 too.
    const struct {
        const wchar_t* reply;
        int result;
        const wchar_t* authCode;
        bool token;
    } signIn[] = {
        {L"<rsp stat=\"ok\"><authCode>A&amp;1</authCode><email>r@x.y</email><userDisplayName>Ann</userDisplayName></rsp>",
         0, L"A&1", true},
        {L"<rsp stat=\"OK\"><authCode></authCode><email>r@x.y</email></rsp>", 999, L"", false},
        {L"<rsp stat=\"fail\"><err code=\"13\" msg=\"no\"/></rsp>", 13, L"", false},
        {L"<rsp stat=\"fail\"><err code=\"0\"/></rsp>", -1, L"", false},
        {L"<rsp stat=\"fail\"></rsp>", -1, L"", false},
        {L"", -1, L"", false},
    };
    for (const auto& c : signIn) {
        SCOPED_TRACE(Win32::ToUtf8(CString(c.reply)));
        FakeUploaderPipe fake(Answer(c.reply));
        UploadService service;
        CString code, name, mail;
        EXPECT_EQ(service.Authenticate(L"ann", L"pw", L"", code, name, mail), c.result);
        // Compared for the failures as well: the code stays empty there. On success the entity is
        // resolved, "A&amp;1" to "A&1".
        EXPECT_EQ(code, c.authCode);
        // Fatal on a mismatch, since the token is dereferenced below.
        ASSERT_EQ(service.GetToken() != nullptr, c.token);
        if (c.token) {
            EXPECT_EQ(service.GetToken()->authCode, L"A&1");
            // The token keeps the name that was passed in ("ann"); the reply's display name
            // ("Ann") only reaches the out parameter.
            EXPECT_EQ(service.GetUserName(), L"ann");
            EXPECT_EQ(name, L"Ann");
            EXPECT_EQ(mail, L"r@x.y");
        }
    }

    {
        // The link holds a "=" of its own, so a value has to run up to the ";" and not to the next
        // "=". The start values "old", FALSE and 5 differ from the expected ones, which shows that
        // all three are written.
        FakeUploaderPipe fake(Answer(L"ErrorCode=0;FromVorlaneCloud=1;PresentationUrl=https://x.example/p?a=1;"));
        UploadService service;
        CString url = L"old";
        BOOL cloud = FALSE;
        int code = 5;
        EXPECT_TRUE(service.GetPresentationUrl(L"k", url, cloud, code));
        EXPECT_EQ(url, L"https://x.example/p?a=1");
        EXPECT_TRUE(cloud);
        EXPECT_EQ(code, 0);
    }
    {
        // With an empty reply the link keeps its old text, but the cloud flag and the error code
        // are reset. An error code of 0 is therefore no proof that a link was received.
        FakeUploaderPipe fake(Answer(L""));
        UploadService service;
        CString url = L"old";
        BOOL cloud = TRUE;
        int code = 5;
        service.GetPresentationUrl(L"k", url, cloud, code);
        EXPECT_EQ(url, L"old");
        EXPECT_FALSE(cloud);
        EXPECT_EQ(code, 0);
    }
    {
        // "TRUE" in capitals counts as enabled.
        FakeUploaderPipe fake(Answer(L"<VorlaneLogin><Enabled>TRUE</Enabled><LoginPage>https://l</LoginPage>"
                                     L"<LandingPage>https://d</LandingPage></VorlaneLogin>"));
        UploadService service;
        bool enabled = false;
        CString login, landing;
        EXPECT_TRUE(service.GetLoginType(enabled, login, landing));
        EXPECT_TRUE(enabled);
        EXPECT_EQ(login, L"https://l");
        EXPECT_EQ(landing, L"https://d");
    }
    // The whole reply has to match, unlike the check for "Alive": a single trailing blank already
    // makes it a failure.
    const struct {
        const wchar_t* reply;
        int result;
    } uploads[] = {{L"SUCCESS", 0}, {L"FAIL", -1}, {L"", -1}, {L"SUCCESS ", -1}};
    for (const auto& c : uploads) {
        FakeUploaderPipe fake(Answer(c.reply));
        UploadService service;
        EXPECT_EQ(service.UploadJob(L"<job/>"), c.result) << Win32::ToUtf8(CString(c.reply));
    }
}

class PluginProfiles : public ::testing::Test {
protected:
    // Writes the bytes unchanged (binary mode), so a test decides on byte order mark and encoding.
    // The folder name matters: a reply's file is only read from directly inside "CachedRequests".
    std::filesystem::path CacheFile(const std::string& name, const std::string& bytes)
    {
        const auto folder = Win32::Root() / "ProgramData" / "Portavo" / "CachedRequests";
        std::filesystem::create_directories(folder);
        const auto file = folder / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    // Runs one profile query and returns the map after it. The default entry "kept" tells the two
    // outcomes apart: it survives when the map is left alone and is gone when the map is emptied.
    std::map<CString, CString> Read(const CString& reply, std::map<CString, CString> profiles = {{L"kept", L"1"}})
    {
        FakeUploaderPipe fake(Answer(reply));
        UploadService service;
        service.SetAuthenticationToken(L"ann", L"", L"code");
        service.GetUserProfilesRecordSettings(profiles);
        return profiles;
    }
};

// Holds an escaped title, a title outside ASCII, one title twice, and profile elements closed both
// by "/>" and by an end tag.
const std::string kList = "<rsp stat=\"ok\"><profileList><profile title=\"R&amp;D\" description=\"d\" id=\"7\"/>"
                          "<profile title=\"Talks\" id=\"8\"></profile><profile title=\"Talks\" id=\"9\"></profile>"
                          "<profile title=\"Caf\xc3\xa9\" id=\"10\"></profile></profileList></rsp>";

TEST_F(PluginProfiles, InlineOrFromTheUploadersFile)
{
    // Two profiles of one title leave the later id.
    const std::map<CString, CString> expected = {{L"R&D", L"7"}, {L"Talks", L"9"}, {L"Caf\u00e9", L"10"}};
    EXPECT_EQ(Read(Win32::FromUtf8(kList)), expected);

    // A UTF-8 byte order mark in front of the list does not disturb the reading.
    const auto utf8 = CacheFile("utf8.xml", "\xEF\xBB\xBF" + kList);
    EXPECT_EQ(Read(L"<rsp stat=\"ok\"><file path=\"" + Win32::FromUtf8(utf8.string()) + L"\"/></rsp>"), expected);

    const std::map<CString, CString> kept = {{L"kept", L"1"}};
    // The same list as UTF-16 with its byte order mark, placed in the right folder: only the
    // encoding differs from the accepted file.
    const auto wide = CacheFile("wide.xml", "\xFF\xFE" + Win32::ToUtf16LeBytes(Win32::FromUtf8(kList)));
    // The link points at the file that was just read successfully, so the refusal is due to the
    // link itself and not to its target.
    const auto link = Win32::Root() / "ProgramData" / "Portavo" / "CachedRequests" / "link.xml";
    std::filesystem::create_symlink(utf8, link);
    // Good content in the wrong folder.
    const auto elsewhere = Win32::Root() / "elsewhere.xml";
    std::ofstream(elsewhere, std::ios::binary) << kList;
    for (const auto& refused : {wide, link, elsewhere}) {
        SCOPED_TRACE(refused.string());
        // Nothing is read: the file's reply holds no list, so the map is emptied.
        EXPECT_TRUE(Read(L"<rsp stat=\"ok\"><file path=\"" + Win32::FromUtf8(refused.string()) + L"\"/></rsp>").empty());
    }
    // A reply that is not OK leaves the map as it was, whereas an OK reply without a list empties
    // it.
    EXPECT_EQ(Read(L"<rsp stat=\"fail\"><err code=\"6\"/></rsp>"), kept);
    EXPECT_EQ(Read(L""), kept);
}

TEST(PluginPipe, ARequestTooLargeForThePipeIsNotSent)
{
    // The fake would answer "SUCCESS", so the -1 below can only come from the client, before
    // anything is sent.
    FakeUploaderPipe fake(Answer(L"SUCCESS"));
    UploadService service;
    // Each "x" is one byte in UTF-8, which puts the limit between 102399 bytes, still sent, and
    // 102400.
    EXPECT_EQ(service.UploadJob(CString(L'x', 102400)), -1);
    EXPECT_TRUE(fake.Requests().empty());
    EXPECT_EQ(service.UploadJob(CString(L'x', 102399)), 0);
    EXPECT_EQ(fake.Requests().size(), 1u);
}

} // namespace
