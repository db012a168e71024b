// Signed REST calls against the Ovanta test server, with its strict checks.

#include "uploader/api/http_logger.h"
#include "uploader/api/http_test_support.h"
#include "uploader/api/rest_http_client.h"

#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/temp_root.h"
#include "tools/ovanta-server/test_requests.h"
#include "tools/ovanta-server/test_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace UploaderApiTest;
using Vorlane::OvantaServer::JournalEntry;
using Vorlane::Testing::OvantaServerInstance;

// Keeps the journal's order and any duplicates, so comparing the whole list catches a missing, an
// extra and a misplaced parameter at once.
std::vector<std::string> Names(const JournalEntry& entry)
{
    std::vector<std::string> names;
    for (const auto& p : entry.parameters)
        names.push_back(p.name);
    return names;
}

// The first match wins, and null means the parameter was not sent. The pointer leads into the
// entry's own list, so it must not be used after the entry is gone.
const Vorlane::OvantaServer::JournalParameter* Find(const JournalEntry& entry, const std::string& name)
{
    for (const auto& p : entry.parameters)
        if (p.name == name)
            return &p;
    return nullptr;
}

// A check that complained twice is listed twice, so callers can count complaints as well as
// compare the whole list.
std::vector<std::string> Checks(const JournalEntry& entry)
{
    std::vector<std::string> checks;
    for (const auto& v : entry.verdicts)
        checks.push_back(v.check);
    return checks;
}

// Starts the call and waits for it; the request's result.
DWORD Call(CRestHttpClient& client, bool post, bool withApiKey = true)
{
    // If the call cannot be started there is nothing to wait for, so the start error is the
    // result. A started call runs on after PerformRestCall returns, and its outcome comes from the
    // wait.
    if (const DWORD error = client.PerformRestCall(post, withApiKey, true))
        return error;
    return client.WaitForPendingRequest();
}

// Reads the reply as UTF-8 into wide text and turns it back into UTF-8, so tests can search it
// with narrow literals.
std::string ReplyText(const CRestHttpClient& client)
{
    CString text;
    client.GetResponseData().GetResponseText(text, CRestResponseData::kEncodingUtf8);
    return Win32::ToUtf8(text);
}

TEST(RestCall, CallerParametersOfEveryKindAreSignedAndSentInOrder)
{
    OvantaServerInstance server;
    // The method forms know no parameters called zeta, Alpha or title.
    server.ExpectViolation("parameter-order");
    // Bytes that careless handling would spoil: a zero that ends a C string, 0xFF that is not
    // valid UTF-8, the two separators of a query, and a line break. All six must arrive, as the
    // size check below shows.
    const BYTE bytes[] = {0x00, 0xFF, '&', '=', 0x0D, 0x0A};
    // GET runs first, so the journal's entry 0 is the GET and entry 1 the POST.
    for (const bool post : {false, true}) {
        // The data outlives the parameters, whose parts still close it.
        CBufferByteStream data(bytes, sizeof(bytes));
        Parameters parameters;
        CRestHttpClient client;
        PointAt(client, server);
        client.SetMethodName(post ? L"Ovanta.File.AppendData" : L"Ovanta.Info.Version");
        // Added in an order that sorting would change: by code units Alpha (0x41) comes before
        // title (0x74) and zeta (0x7A). The signature needs the sorted order, the request must
        // keep this one.
        client.AddRestParameter(parameters.String(L"zeta", L"1", false));
        client.AddRestParameter(parameters.String(L"Alpha", L"2", false));
        client.AddRestParameter(parameters.String(L"title", L"a b\u00e9"));
        client.AddRestParameter(parameters.Binary(L"fileData", &data));
        ASSERT_EQ(Call(client, post), 0u) << post;
        client.ResetRestCall();
    }

    const auto entries = server->GetJournal().Snapshot();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
        // Accepted as signed: the only complaint is the order the method forms expect.
        EXPECT_EQ(Checks(entry), std::vector<std::string>{"parameter-order"}) << entry.verb;
        std::vector<std::string> expected = {"method", "callSignature", "apiKey", "zeta", "Alpha", "title"};
        // A GET has no body to carry binary data, so fileData is missing from its names.
        if (entry.verb == "POST")
            expected.push_back("fileData");
        EXPECT_EQ(Names(entry), expected) << entry.verb;
        ASSERT_NE(Find(entry, "title"), nullptr);
        // Both verbs must decode to the same UTF-8 text, though their raw forms differ:
        // percent-encoded in the GET's URL, plain in the POST's body.
        EXPECT_EQ(Find(entry, "title")->decoded, "a b\xC3\xA9");
    }
    const JournalEntry& get = entries[0];
    EXPECT_EQ(get.verb, "GET");
    EXPECT_NE(get.target.find("&zeta=1&Alpha=2&title=a%20b%C3%A9&"), std::string::npos) << get.target;
    EXPECT_EQ(get.target.back(), '&');   // the binary parameter's lone separator
    const JournalEntry& post = entries[1];
    EXPECT_EQ(post.verb, "POST");
    EXPECT_EQ(Find(post, "title")->raw, "a b\xC3\xA9");
    EXPECT_TRUE(Find(post, "fileData")->binary);
    EXPECT_EQ(Find(post, "fileData")->size, sizeof(bytes));
    // A POST has no query: its parameters, method and signature included, travel in the body.
    EXPECT_EQ(post.target, "/rest");
}

TEST(RestCall, WithoutAnApiKeyNoneIsSentOrSigned)
{
    OvantaServerInstance server;
    // The server wants its key, in its place.
    server.ExpectViolation("api-key");
    server.ExpectViolation("parameter-order");
    // Covers two ways of going without a key. The GET turns the key off by the flag, while the
    // POST leaves the flag on but sets an empty key.
    for (const bool post : {false, true}) {
        Parameters parameters;   // outlives the client, which resets its call when destroyed
        CRestHttpClient client;
        PointAt(client, server);
        client.SetMethodName(post ? L"Ovanta.Auth.Authenticate" : L"Ovanta.Info.Version");
        if (post)
            client.AddRestParameter(parameters.String(L"userName", L"alice"));
        parameters.Platform(client);
        const bool withApiKey = post;
        if (post)
            client.SetApiKey(L"");
        ASSERT_EQ(Call(client, post, withApiKey), 0u);
    }
    const auto entries = server->GetJournal().Snapshot();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
        EXPECT_EQ(Find(entry, "apiKey"), nullptr) << entry.verb;
        // The signature keeps its place right after the method, so leaving out the key moves only
        // what follows it. With at(), a list that is too short fails the test by an exception
        // instead of reading past the end.
        EXPECT_EQ(Names(entry).at(1), "callSignature") << entry.verb;
        // Signed without the key: the signature itself is right.
        const auto checks = Checks(entry);
        EXPECT_EQ(std::count(checks.begin(), checks.end(), "signature"), 0) << entry.verb;
        EXPECT_EQ(std::count(checks.begin(), checks.end(), "api-key"), 1) << entry.verb;
    }
}

TEST(RestCall, CallsOfTheRealMethodsPassEveryCheckAndLeaveNoSecretInTheLog)
{
    OvantaServerInstance server;
    const auto logPath = Vorlane::Testing::CurrentRoot() / "Portavo.log";
    // Declared before the client, and so destroyed after it: the client holds a pointer to the
    // logger.
    CHttpLogger logger(2, logPath.wstring().c_str(), 10485760);

    Parameters parameters;
    CRestHttpClient client;
    client.SetLogger(&logger);
    PointAt(client, server);
    // The password also in the URL, as credentials.
    const std::string url = server.Url();
    ASSERT_EQ(client.SetUrl(Win32::WideFromUtf8("http://alice:secret@" + url.substr(7)).c_str()), 0u);

    client.SetMethodName(L"Ovanta.Auth.Authenticate");
    client.AddRestParameter(parameters.String(L"userName", L"alice"));
    client.AddRestParameter(parameters.String(L"password", L"secret"));
    parameters.Platform(client);
    ASSERT_EQ(Call(client, true), 0u);
    // The starting values are not the expected ones, so success has to be written by GetRestResult
    // for the check to pass.
    int success = 0;
    int code = -1;
    CString message;
    ASSERT_EQ(client.GetRestResult(&success, &code, &message), 0u);
    EXPECT_EQ(success, 1) << ReplyText(client);
    // Taken from the reply before the reset below. The code signs the next two calls in and is
    // later searched for in the log.
    const std::string authCode = Vorlane::Testing::ReplyElement(ReplyText(client), "authCode");
    ASSERT_FALSE(authCode.empty());

    client.ResetRestCall();
    // The place of authCode depends on the method. Where it is the method's own parameter it
    // precedes the platform parameters, otherwise it follows them, and the server complains about
    // a wrong order.
    for (const wchar_t* method : {L"Ovanta.Profile.GetUserProfilesRecordSettings", L"Ovanta.Auth.IsValidAuthCode"}) {
        Parameters more;
        client.SetMethodName(method);
        const bool ownAuthCode = std::wstring(method) == L"Ovanta.Auth.IsValidAuthCode";
        if (ownAuthCode)
            client.AddRestParameter(more.String(L"authCode", Win32::WideFromUtf8(authCode)));
        more.Platform(client);
        if (!ownAuthCode)
            client.AddRestParameter(more.String(L"authCode", Win32::WideFromUtf8(authCode)));
        // EXPECT rather than ASSERT, so that a failure still reaches the reset below.
        EXPECT_EQ(Call(client, false), 0u) << ReplyText(client);
        EXPECT_NE(ReplyText(client).find("stat=\"ok\""), std::string::npos) << ReplyText(client);
        // The client outlives this pass's parameters, so it has to let go of them before they are
        // destroyed at the end of the loop body.
        client.ResetRestCall();
    }
    ASSERT_TRUE(server.NoUnexpectedViolations());
    // The URL's user name and password went out as the request's credentials.
    const auto first = server->GetJournal().Snapshot().at(0);
    const auto authorization = std::find_if(first.headers.begin(), first.headers.end(),
        [](const auto& header) { return header.name == "Authorization"; });
    ASSERT_NE(authorization, first.headers.end());
    // Basic authentication sends the Base64 form of "alice:secret".
    EXPECT_EQ(authorization->value, "Basic YWxpY2U6c2VjcmV0");

    const std::string log = Vorlane::Testing::ReadFile(logPath);
    ASSERT_NE(log.find("Ready to call SendRequest() with URL: http://127.0.0.1"), std::string::npos);
    // The parameter's name stays in the log and its value is masked.
    EXPECT_NE(log.find("apiKey=***"), std::string::npos);
    EXPECT_NE(log.find("authCode=***"), std::string::npos);
    std::vector<std::string> secrets = {"secret", authCode, Vorlane::OvantaServer::kDefaultApiKey,
                                        Vorlane::OvantaServer::kDefaultSigningConstant};
    // A signature differs from call to call, so each one the server received is added to the texts
    // that must not appear.
    for (const auto& entry : server->GetJournal().Snapshot())
        secrets.push_back(Find(entry, "callSignature")->raw);
    for (const auto& secret : secrets)
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST(RestCall, SignatureTextsAreSortedByTheirCodeUnitsAfterTheConstant)
{
    CRestHttpClient client;
    client.SetSigningConstant(L"c16dc84f-8e9b-4f36-8bd1-c136c4afc9fb");
    CRestParameterString zeta(L"zeta", L"1", false);
    CRestParameterString alpha(L"Alpha", L"2", false);
    CRestParameterString spaced(L"t", L"a b", true);
    CBufferByteStream data(reinterpret_cast<const BYTE*>("x"), 1);
    CRestParameterBinary binary(L"fileData", &data);
    CString signature;
    // The binary parameter and the null entry are missing from the expected list below: neither
    // adds to the signature, and neither makes the call fail.
    ASSERT_EQ(client.ComputeCallSignature({&zeta, &binary, nullptr, &spaced, &alpha}, signature), 0u);
    const std::string expected = Vorlane::Testing::SignatureOf(
        {{"zeta", "1", false, false}, {"Alpha", "2", false, false}, {"t", "a b"}}, "c16dc84f-8e9b-4f36-8bd1-c136c4afc9fb");
    EXPECT_EQ(Win32::ToUtf8(signature), expected);
    EXPECT_EQ(signature.GetLength(), 40);
}

// From a file (read into the block) and from memory (sent from where it
// lies, a block that spans parts made of their views).
TEST(RestCall, AThreeMebibyteBodyIsStreamedWholeInBlocksOfAtMostOneMebibyte)
{
    OvantaServerInstance server;
    Vorlane::Testing::RawSession session(server.Port());
    const std::string authCode = session.SignIn("alice", "secret");
    const int64_t presentation = session.CreatePresentation("Streaming");
    const uint64_t size = 3u << 20;

    std::string bytes(size, '\0');
    // The product alone would repeat every 256 bytes. The shifted index changes every 2048 bytes,
    // so byte 0 is 0 but byte 2048 is 1, and data displaced by that distance does not compare
    // equal.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131) ^ (i >> 11));
    const auto path = Vorlane::Testing::CurrentRoot() / "screen.mp4";
    Vorlane::Testing::WriteFile(path, bytes);

    for (const bool fromFile : {true, false}) {
        // A new file for each pass, so the second append also starts at offset 0 and cannot pass
        // on what the first one left.
        const int64_t fileId = session.CreateFile(presentation, "screen.mp4", size);
        // The data outlives the parameters, whose parts still close it.
        CFileByteStream file(path.wstring().c_str());
        CBufferByteStream memory(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
        Parameters parameters;
        RecordingListener listener;
        CRestHttpClient client;
        client.SetListener(&listener);
        PointAt(client, server);
        client.SetMethodName(L"Ovanta.File.AppendData");
        client.AddRestParameter(parameters.String(L"fileId", std::to_wstring(fileId)));
        client.AddRestParameter(parameters.String(L"offset", L"0"));
        // The two stream pointers have different types, so one is cast to the shared interface to
        // give the conditional a common type.
        client.AddRestParameter(parameters.Binary(L"fileData", fromFile ? static_cast<IByteStream*>(&file) : &memory));
        parameters.Platform(client);
        client.AddRestParameter(parameters.String(L"authCode", Win32::WideFromUtf8(authCode)));
        ASSERT_EQ(Call(client, true), 0u) << fromFile;
        EXPECT_NE(ReplyText(client).find("stat=\"ok\""), std::string::npos) << ReplyText(client);
        client.ResetRestCall();

        EXPECT_TRUE(server.FileEquals(fileId, path)) << fromFile;
        const auto entries = server->GetJournal().Snapshot();
        // The journal grows over both passes, so this pass's append is its last entry. The method
        // check guards that assumption.
        const JournalEntry& append = entries.back();
        ASSERT_EQ(append.method, "Ovanta.File.AppendData");
        // The body's length must be announced exactly once, in either spelling, and not replaced
        // by chunked transfer.
        int lengths = 0;
        for (const auto& header : append.headers) {
            EXPECT_NE(header.name, "Transfer-Encoding");
            EXPECT_NE(header.name, "Expect");
            if (header.name == "Content-length" || header.name == "Content-Length")
                ++lengths;
        }
        EXPECT_EQ(lengths, 1);

        // Order() names each event once although event 2 comes once per block; the loop below goes
        // through the single events.
        EXPECT_EQ(listener.Order(), (std::vector<DWORD>{1, 2, 3, 4}));
        ULONGLONG sent = 0;
        int blocks = 0;
        for (const auto& [event, value] : listener.Events()) {
            if (event == 2) {
                ++blocks;
                sent += value;
                EXPECT_LE(value, 1u << 20);
            }
            if (event == 4) {
                EXPECT_EQ(value, 0u);
            }
        }
        EXPECT_EQ(sent, append.bodyBytes) << fromFile;
        // Rounds up to whole mebibytes. The 3 MiB of data plus the other fields make slightly more
        // than 3 MiB, hence 4 blocks. Cutting at the borders of the data would give more, one
        // before it, three for it and one after.
        EXPECT_EQ(blocks, static_cast<int>((append.bodyBytes + (1u << 20) - 1) >> 20)) << fromFile;
    }
}

TEST(RestCall, ResetDuringARequestStopsItBeforeFreeingWhatItReads)
{
    OvantaServerInstance server;
    // Holds the reply back so that the request is still running when the reset comes.
    server->AddFault(Vorlane::OvantaServer::FaultRule::Delay(200).On("Ovanta.Info.Version"));
    Parameters parameters;
    RecordingListener listener;
    CRestHttpClient client;
    client.SetListener(&listener);
    PointAt(client, server);
    client.SetMethodName(L"Ovanta.Info.Version");
    parameters.Platform(client);
    ASSERT_EQ(client.PerformRestCall(false, true, true), 0u);
    // Waits until sending has begun, so the first reset meets a request in progress. The second
    // reset further down leaves this wait out on purpose.
    ASSERT_TRUE(listener.WaitFor(kHttpEventSending));
    // The reset reports the cancelled request's result, and nothing is pending once it returns.
    // That is what allows the parameters to be freed afterwards.
    EXPECT_EQ(client.ResetRestCall(), static_cast<DWORD>(ERROR_CANCELLED));
    EXPECT_FALSE(client.IsRequestPending());
    // A stop asked for at once, before the request may have begun, holds too.
    client.SetMethodName(L"Ovanta.Info.Version");
    parameters.Platform(client);
    ASSERT_EQ(client.PerformRestCall(false, true, true), 0u);
    EXPECT_EQ(client.ResetRestCall(), static_cast<DWORD>(ERROR_CANCELLED));
    EXPECT_FALSE(client.IsRequestPending());
    // The client is ready for the next call.
    client.SetMethodName(L"Ovanta.Info.Version");
    parameters.Platform(client);
    // An ordinary result here shows that neither cancellation carries over to a later call.
    EXPECT_EQ(Call(client, false), 0u);
    client.ResetRestCall();
}

TEST(RestCall, ReplyReadersFindElementsAndAttributes)
{
    // The -1 values mean an output left untouched. A reply without rsp changes neither number,
    // while a failure without err still sets success to 0 and leaves the code at -1. The first row
    // also shows that the case of "OK" does not matter.
    const struct {
        const char* reply;
        DWORD result;
        int success;
        int code;
        const wchar_t* message;
    } cases[] = {
        {"<?xml version=\"1.0\"?><rsp stat=\"OK\"><version>5.2.0</version></rsp>", 0, 1, 0, L"Success"},
        {"<rsp stat=\"fail\"><err code=\"91\" msg=\"bad signature\"/></rsp>", 0, 0, 91, L"bad signature"},
        {"<nothing/>", ERROR_BAD_ARGUMENTS, -1, -1, L""},
        {"<rsp stat=\"fail\"></rsp>", ERROR_BAD_ARGUMENTS, 0, -1, L""},
    };
    for (const auto& c : cases) {
        CRestResponseData data;
        data.Initialize(200, 0);
        data.Output(reinterpret_cast<const BYTE*>(c.reply), static_cast<DWORD>(strlen(c.reply)));
        int success = -1;
        int code = -1;
        CString message;
        EXPECT_EQ(data.GetRestResult(&success, &code, &message), c.result) << c.reply;
        EXPECT_EQ(success, c.success) << c.reply;
        EXPECT_EQ(code, c.code) << c.reply;
        EXPECT_EQ(message, CString(c.message)) << c.reply;
    }
    CRestResponseData data;
    // The literal is split before the e because a hex escape takes every hex digit that follows,
    // so \x9Fe would be read as one character. The open element has no end tag.
    const std::string reply = "<rsp stat=\"ok\"><name>Gr\xC3\xBC\xC3\x9F" "e</name><open></rsp>";
    data.Output(reinterpret_cast<const BYTE*>(reply.data()), static_cast<DWORD>(reply.size()));
    CString text;
    ASSERT_EQ(data.GetElementText(L"name", text), 0u);
    EXPECT_EQ(text, CString(L"Gr\u00fc\u00dfe"));
    // The name may carry its leading bracket. An element that is never closed counts as found but
    // empty, and the earlier text is replaced.
    ASSERT_EQ(data.GetElementText(L"<open", text), 0u);
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(data.GetElementText(L"", text), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
    text = L"kept";
    // A missing attribute is no error and leaves the output as it was, so the result alone does
    // not tell whether it was there.
    ASSERT_EQ(data.GetAttributeValue(L"name", L"x", text), 0u);
    EXPECT_EQ(text, CString(L"kept"));
    EXPECT_EQ(data.GetResponseText(text, 3), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    CRestResponseData wide;
    // Little-endian UTF-16 without a terminator: the text's length must come from the 4 bytes
    // passed in.
    const char utf16[] = {'o', 0, 'k', 0};
    wide.Output(reinterpret_cast<const BYTE*>(utf16), sizeof(utf16));
    ASSERT_EQ(wide.GetResponseText(text, CRestResponseData::kEncodingUtf16), 0u);
    EXPECT_EQ(text, CString(L"ok"));
}

} // namespace
