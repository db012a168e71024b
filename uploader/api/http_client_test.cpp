// CHttpClient against the Ovanta test server: replies, failures, stops,
// the pending state, and HTTPS.

#include "uploader/api/http_client.h"
#include "uploader/api/http_test_support.h"
#include "uploader/api/rest_http_client.h"

#include "platform/win32/text.h"
#include "platform/win32/thread.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/temp_root.h"
#include "tools/ovanta-server/test_certificates.h"
#include "tools/ovanta-server/test_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace UploaderApiTest;
using Vorlane::OvantaServer::FaultRule;
using Vorlane::Testing::OvantaServerInstance;
using Clock = std::chrono::steady_clock;

// Keeps log lines in memory so that a test can search them. The client writes from its own threads
// while a test may already be reading, so every access to the lines goes through the mutex.
class RecordingLogger : public IHttpLogger {
public:
    DWORD Log(LPCTSTR text) override { return Add(L"", text); }
    DWORD LogVerbose(LPCTSTR text) override { return Add(L"", text); }
    // The code becomes part of the stored line: code 170 with text "X" is kept as "ERROR(170) X",
    // so one search can check both. Log and LogVerbose lines get no prefix and can't be told apart
    // afterwards.
    DWORD LogError(DWORD code, LPCTSTR text) override { return Add(L"ERROR(" + std::to_wstring(code) + L") ", text); }
    bool Contains(const std::wstring& part)
    {
        std::lock_guard lock(m_mutex);
        for (const auto& line : m_lines)
            if (line.find(part) != std::wstring::npos)
                return true;
        return false;
    }
    // True when the lines hold these parts in this order, other lines between.
    bool ContainsInOrder(const std::vector<std::wstring>& parts)
    {
        std::lock_guard lock(m_mutex);
        // One pass is enough, as each part takes the earliest line that fits. A line satisfies at
        // most one part, so two parts found in the same line don't both count. An empty list of
        // parts gives true.
        size_t next = 0;
        for (const auto& line : m_lines)
            if (next < parts.size() && line.find(parts[next]) != std::wstring::npos)
                ++next;
        return next == parts.size();
    }

private:
    DWORD Add(const std::wstring& prefix, LPCTSTR text)
    {
        std::lock_guard lock(m_mutex);
        // The text is copied into the new string, so the caller's buffer may go away once the call
        // returns. A null text isn't allowed here.
        m_lines.push_back(prefix + text);
        return 0;
    }
    std::mutex m_mutex;
    std::vector<std::wstring> m_lines;
};

// A GET of Ovanta.Info.Version to the instance.
struct VersionGet {
    // The client is given pointers to query and listener, not copies. A failed SetUrl marks the
    // test as failed but lets construction go on.
    explicit VersionGet(const std::string& url) : query(SignedQuery("Ovanta.Info.Version"))
    {
        EXPECT_EQ(client.SetUrl(Win32::WideFromUtf8(url).c_str()), 0u);
        client.SetQueryStringData(&query);
        client.SetListener(&listener);
    }
    // Does one whole request: start, wait, close. It can be called again on the same object, and
    // the status code and result can still be asked for afterwards.
    DWORD Run()
    {
        // A request that could not be started has nothing to wait for, so its error goes straight
        // back.
        if (const DWORD error = client.RequestGet())
            return error;
        // The wait's result is kept before closing, so what CloseConnection returns can't replace
        // the outcome of the request.
        const DWORD result = client.WaitForPendingRequest();
        client.CloseConnection();
        return result;
    }
    // Looks for a response block event. Without one the client reported no part of the reply body
    // as read, whatever the status was.
    bool ReadAnyResponse()
    {
        for (const auto& [event, value] : listener.Events())
            if (event == kHttpEventResponseBlock)
                return true;
        return false;
    }
    // The order of these members matters: client comes last, so it is destroyed first, while the
    // query and listener it points to still exist.
    FixedQuery query;
    RecordingListener listener;
    CHttpClient client;
};

// The result depends on the status alone, and reading the body depends on the output alone. A 404
// with an output therefore still delivers its error document, while a 200 without one reports no
// response block.
TEST(HttpClient, OtherStatusesThan200GiveNotOkAndTheBodyReachesRegisteredOutputsOnly)
{
    const struct {
        int status;
        bool withOutput;
        // What Run must return; 0 stands for success.
        DWORD result;
    } cases[] = {
        {404, true, kHttpStatusNotOk},
        {200, false, 0},
        {404, false, kHttpStatusNotOk},
    };
    for (const auto& c : cases) {
        // Gives each case its own server name: "s404o", "s200" and "s404".
        OvantaServerInstance server("s" + std::to_string(c.status) + (c.withOutput ? "o" : ""));
        if (c.status != 200)
            server->AddFault(FaultRule::HttpStatus(c.status, true).On("Ovanta.Info.Version"));
        VersionGet get(server.Url());
        RecordingOutput output;
        // The output has to be set before Run, since setters are refused while a request is
        // pending.
        if (c.withOutput)
            get.client.SetOutput(&output);
        EXPECT_EQ(get.Run(), c.result) << c.status;
        DWORD status = 0;
        get.client.GetHttpStatusCode(&status);
        EXPECT_EQ(status, static_cast<DWORD>(c.status));
        EXPECT_EQ(get.ReadAnyResponse(), c.withOutput) << c.status;
        if (c.withOutput) {
            // The literal 404 holds because the only case with an output is a 404 one.
            EXPECT_EQ(output.status, 404u);
            EXPECT_EQ(output.length, output.bytes.size());
            EXPECT_NE(output.bytes.find("<err code=\"404\""), std::string::npos) << output.bytes;
            // The output must be closed exactly once, also when the request ends with
            // kHttpStatusNotOk.
            EXPECT_EQ(output.uninitialized, 1);
        }
    }
}

// A length of 0 means here that the size is not known, not that the body is empty. The version
// element and the closing rsp tag together show that reading went on to the end of the document.
TEST(HttpClient, AReplyWithoutContentLengthGivesLengthZeroAndIsReadToTheClose)
{
    OvantaServerInstance server;
    server->AddFault(FaultRule::NoContentLength().On("Ovanta.Info.Version"));
    VersionGet get(server.Url());
    RecordingOutput output;
    get.client.SetOutput(&output);
    EXPECT_EQ(get.Run(), 0u);
    EXPECT_EQ(output.length, 0u);
    EXPECT_NE(output.bytes.find("<version>5.2.0</version>"), std::string::npos) << output.bytes;
    EXPECT_NE(output.bytes.find("</rsp>"), std::string::npos) << output.bytes;
}

// Here the limit comes from the options object. The later stall test sets it with
// SetHttpRequestTimeOut and must get the same error.
TEST(HttpClient, AStalledServerEndsTheRequestWithATimeoutWithinTheSetTime)
{
    OvantaServerInstance server;
    server->AddFault(FaultRule::Stall(-1).On("Ovanta.Info.Version"));
    VersionGet get(server.Url());
    TestOptions options(300);
    get.client.SetOptions(&options);
    const auto start = Clock::now();
    EXPECT_EQ(get.Run(), static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
    // The bound leaves room above the 300 ms limit for a slow machine, yet stays far below the
    // default time-outs, so it fails if the option is ignored.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
    // Released only after the checks, so that a late reply can't be what ended the request.
    server->ReleaseStalls();
}

// Left to its waiter, every request runs on the waiting thread, and the
// request thread still ends one whose reply never comes.
TEST(HttpClient, RequestsLeftToTheWaiterRunThereAndStillTimeOut)
{
    // Notes the thread on which each ended event arrives. That may be the waiter or the client's
    // own thread, hence the mutex.
    class EndingThreads : public IHttpListener {
    public:
        DWORD HttpEvent(DWORD event, DWORD, DWORD) override
        {
            if (event == kHttpEventEnded) {
                std::lock_guard lock(mutex);
                threads.push_back(std::this_thread::get_id());
            }
            return 0;
        }
        std::mutex mutex;
        std::vector<std::thread::id> threads;
    };
    OvantaServerInstance server;
    VersionGet get(server.Url());
    EndingThreads ending;
    // Replaces the listener that VersionGet registered, so get.listener records nothing in this
    // test.
    get.client.SetListener(&ending);
    get.client.SetWaiterRunsRequests(true);
    // All rounds use the same client, so the setting must hold from one request to the next.
    constexpr size_t kRequests = 30;
    for (size_t i = 0; i < kRequests; ++i)
        ASSERT_EQ(get.Run(), 0u) << i;
    {
        // The lock needs its own scope. HttpEvent takes the same mutex during the next Run, and
        // std::mutex is not recursive, so holding it any longer would block that event or lock
        // twice on one thread.
        std::lock_guard lock(ending.mutex);
        // Exactly one ended event for each request; a missing or doubled one would change the
        // count.
        ASSERT_EQ(ending.threads.size(), kRequests);
        for (const auto& thread : ending.threads)
            EXPECT_EQ(thread, std::this_thread::get_id());
    }

    server->AddFault(FaultRule::Stall(-1).On("Ovanta.Info.Version"));
    // Accepted because no request is pending between two runs. Without it the default of 120000 ms
    // would apply and the 10 s bound below would fail.
    ASSERT_EQ(get.client.SetHttpRequestTimeOut(300), 0u);
    const auto start = Clock::now();
    EXPECT_EQ(get.Run(), static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    server->ReleaseStalls();
}

TEST(HttpClient, ARefusedConnectionGivesCannotConnect)
{
    OvantaServerInstance server;
    // The address stays well formed, so SetUrl still succeeds and the failure comes from
    // connecting.
    server->StopListening();
    VersionGet get(server.Url());
    EXPECT_EQ(get.Run(), static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
    DWORD result = 0;
    // The return value and the out parameter say different things: 0 means that the request has
    // ended and a result is there, and the parameter holds that result, here an error.
    EXPECT_EQ(get.client.GetHttpRequestResult(&result), 0u);
    EXPECT_EQ(result, static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
}

// An AppendData call whose data is big enough to go in several blocks.
struct BigPost {
    // Members are initialized in the order of their declaration, so bytes must stay in front of
    // data, which is built from its address. The default size is 3 << 20, or 3,145,728 bytes.
    explicit BigPost(const OvantaServerInstance& server, size_t size = 3u << 20)
        : bytes(size, 'd'), data(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()))
    {
        PointAt(client, server);
        client.SetMethodName(L"Ovanta.File.AppendData");
        client.AddRestParameter(parameters.String(L"fileId", L"5000"));
        client.AddRestParameter(parameters.String(L"offset", L"0"));
        client.AddRestParameter(parameters.Binary(L"fileData", &data));
        parameters.Platform(client);
        client.AddRestParameter(parameters.String(L"authCode", L"ac-none"));
    }
    std::string bytes;
    CBufferByteStream data;
    // Declared before client and so destroyed after it, which keeps the parameter objects alive as
    // long as the client that was given them.
    Parameters parameters;
    CRestHttpClient client;
};

// WinINet's own time-outs stay at their 60 s; the client's bound the request.
TEST(HttpClient, AReplyThatNeverComesEndsWhenTheRequestTimeOutPasses)
{
    OvantaServerInstance server;
    server->AddFault(FaultRule::Stall(-1).On("Ovanta.Info.Version"));
    VersionGet get(server.Url());
    RecordingLogger logger;
    get.client.SetLogger(&logger);
    ASSERT_EQ(get.client.SetHttpRequestTimeOut(300), 0u);
    const auto start = Clock::now();
    EXPECT_EQ(get.Run(), static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    // 12002 is ERROR_INTERNET_TIMEOUT. The line names WaitForPendingRequest, which tells this
    // limit from the send limit with the same error code.
    EXPECT_TRUE(logger.Contains(L"ERROR(12002) CHttpClient::WaitForPendingRequest() - The request did not end within 300 ms"));
    const auto events = get.listener.Events();
    ASSERT_FALSE(events.empty());
    // The ended event must be the last one, even though Run has closed the connection by now.
    EXPECT_EQ(events.back(), std::make_pair(kHttpEventEnded, static_cast<DWORD>(ERROR_INTERNET_TIMEOUT)));
    server->ReleaseStalls();
}

TEST(HttpClient, ABodyTheServerReadsSlowlyEndsWhenTheSendTimeOutPasses)
{
    OvantaServerInstance server;
    // The client gives up in the middle of the body, so the server is told beforehand to expect an
    // incomplete one.
    server.ExpectViolation("body-incomplete");
    server->AddFault(FaultRule::SlowBody(65536, 20).On("Ovanta.File.AppendData"));
    // More than the socket buffers take at once, so the send has to wait for the server.
    BigPost post(server, 16u << 20);
    RecordingLogger logger;
    post.client.SetLogger(&logger);
    // Only the send limit is shortened. The limit for the whole request keeps its default, so a
    // time-out within seconds must come from sending.
    ASSERT_EQ(post.client.SetHttpSendRequestTimeOut(300), 0u);
    const auto start = Clock::now();
    ASSERT_EQ(post.client.PerformRestCall(true, true, true), 0u);
    EXPECT_EQ(post.client.WaitForPendingRequest(), static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    // Both limits give ERROR_INTERNET_TIMEOUT, so the log line is what proves that the send limit
    // ran out.
    EXPECT_TRUE(logger.Contains(L"ERROR(12002) CHttpClient::SendRequest() - The send did not end within 300 ms"));
    post.client.ResetRestCall();

    // The server may finish its journal entry after the client has already returned, so the test
    // waits for it. The ASSERT also protects the at(0) below, which throws on an empty journal.
    ASSERT_TRUE(server->GetJournal().WaitForCount(1, std::chrono::seconds(10)));
    const auto entry = server->GetJournal().Snapshot().at(0);
    EXPECT_FALSE(entry.bodyComplete);
}

TEST(HttpClient, ARequestWritesItsTraceLinesInOrder)
{
    OvantaServerInstance server;
    VersionGet get(server.Url());
    RecordingLogger logger;
    get.client.SetLogger(&logger);
    EXPECT_EQ(get.Run(), 0u);
    // The parts are matched as substrings, so each stops before text that varies, such as the URL.
    // Changing a trace text or the order of the steps in the client breaks this list.
    EXPECT_TRUE(logger.ContainsInOrder({
        L"Entered CHttpClient::LaunchRequestThread()",
        L"CHttpClient::LaunchRequestThread() - Launching HTTP request thread",
        L"Entered CHttpClient::HttpRequestThread()",
        L"Entered CHttpClient::EstablishConnection()",
        L"Entered CHttpClient::SendRequest()",
        L"CHttpClient::SendRequest() - Waiting for HTTP send request thread to terminate",
        L"Entered CHttpClient::HttpSendRequestThread()",
        L"CHttpClient::SendGetRequest() - Calling HttpSendRequest() - URL: ",
        L"CHttpClient::HttpSendRequestThreadProc() - Thread exiting",
        L"CHttpClient::SendRequest() - HTTP send request thread exit code: 0",
        L"Entered CHttpClient::ReceiveResponseData()",
        L"CHttpClient::ReadHttpStatusCode() - Returned HTTP status code: 200",
        L"CHttpClient::HttpRequestThreadProc() - Thread exiting with code: 0",
        L"CHttpClient::WaitForPendingRequest() - HTTP request thread exit code: 0",
    }));
    // Checked apart from the list because the waiting thread writes it while the request thread
    // writes its own lines, so its place among them is not fixed.
    EXPECT_TRUE(logger.Contains(L"Entering CHttpClient::WaitForPendingRequest()"));
}

TEST(HttpClient, AResetInTheMiddleOfTheBodyGivesAnError)
{
    OvantaServerInstance server;
    server->AddFault(FaultRule::ResetAfterBody(1000).On("Ovanta.File.AppendData"));
    BigPost post(server);
    TestOptions options(5000);
    post.client.SetOptions(&options);
    ASSERT_EQ(post.client.PerformRestCall(true, true, true), 0u);
    const DWORD result = post.client.WaitForPendingRequest();
    EXPECT_NE(result, 0u);
    // kHttpStatusNotOk would mean that a reply with a status had arrived, which is a different
    // outcome from a broken connection.
    EXPECT_NE(result, kHttpStatusNotOk);
    // Windows may report the same break as a reset or as an abort, depending on when the client
    // notices it, so both are accepted.
    EXPECT_TRUE(result == ERROR_INTERNET_CONNECTION_RESET || result == ERROR_INTERNET_CONNECTION_ABORTED) << result;
    post.client.ResetRestCall();
}

// Holds the first body block until the client is being stopped.
class HoldingListener : public RecordingListener {
public:
    explicit HoldingListener(CHttpClient& client) : m_client(client) {}
    DWORD HttpEvent(DWORD event, DWORD value, DWORD context) override
    {
        // Recorded before the hold begins; otherwise a test in WaitFor would not see the event
        // until the hold was over.
        RecordingListener::HttpEvent(event, value, context);
        if (event == kHttpEventBodyBlock) {
            // Bounds the hold, so that a stop that never comes fails the test instead of hanging
            // it.
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (!m_client.IsStopping() && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return 0;
    }

private:
    CHttpClient& m_client;
};

// The listener keeps the sender at its first block until CloseConnection marks the client as
// stopping. The stop thus falls in the middle of the body however fast the machine is.
TEST(HttpClient, CloseConnectionDuringASlowlyReadPostStopsItBeforeTheBodyEnds)
{
    OvantaServerInstance server;
    server.ExpectViolation("body-incomplete");
    server->AddFault(FaultRule::SlowBody(65536, 20).On("Ovanta.File.AppendData"));
    BigPost post(server);
    HoldingListener listener(post.client);
    post.client.SetListener(&listener);
    ASSERT_EQ(post.client.PerformRestCall(true, true, true), 0u);
    // CloseConnection must come after sending has begun, or there would be no started body to cut
    // short.
    ASSERT_TRUE(listener.WaitFor(kHttpEventBodyBlock));
    // Closing a running request returns ERROR_CANCELLED; closing after the request has ended well
    // returns 0, as the setter test below shows.
    EXPECT_EQ(post.client.CloseConnection(), static_cast<DWORD>(ERROR_CANCELLED));
    const auto events = listener.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), std::make_pair(kHttpEventEnded, static_cast<DWORD>(ERROR_CANCELLED)));
    // A count of one proves that no further block followed once the listener let go.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.first == kHttpEventBodyBlock; }), 1);
    post.client.ResetRestCall();

    ASSERT_TRUE(server->GetJournal().WaitForCount(1, std::chrono::seconds(10)));
    const auto entry = server->GetJournal().Snapshot().at(0);
    EXPECT_FALSE(entry.bodyComplete);
    EXPECT_LT(entry.bodyBytes, post.bytes.size());
}

TEST(HttpClient, SettersDuringARequestAnswerBusyAndChangeNothing)
{
    OvantaServerInstance server;
    // Keeps the request pending while the setters are tried; the IsRequestPending check further
    // down confirms that the time was enough.
    server->AddFault(FaultRule::Delay(400).On("Ovanta.Info.Version"));
    VersionGet get(server.Url());
    RecordingLogger logger;
    get.client.SetLogger(&logger);
    get.client.SetContext(3);
    RecordingOutput other;
    TestOptions options;
    FixedQuery query(L"?x=1");
    ASSERT_EQ(get.client.RequestGet(), 0u);
    CHttpClient& c = get.client;
    // Pairs the expected log text with the call that causes it. Where a getter is checked below,
    // the value passed differs from the current one, such as context 9 against 3, so a setter that
    // took effect would show.
    const std::vector<std::pair<const wchar_t*, std::function<DWORD()>>> setters = {
        {L"CHttpClient::SetOutput() - HTTP Request pending", [&] { return c.SetOutput(&other); }},
        {L"CHttpClient::SetQueryStringData() - HTTP Request pending", [&] { return c.SetQueryStringData(&query); }},
        {L"CHttpClient::SetRequestHeaderData() - HTTP Request pending", [&] { return c.SetRequestHeaderData(nullptr); }},
        {L"CHttpClient::SetPostData() - HTTP Request pending", [&] { return c.SetPostData(nullptr); }},
        {L"CHttpClient::SetListener() - HTTP Request pending", [&] { return c.SetListener(nullptr); }},
        {L"CHttpClient::SetOptions() - HTTP Request pending", [&] { return c.SetOptions(&options); }},
        {L"CHttpClient::SetLogger() - HTTP Request pending", [&] { return c.SetLogger(nullptr); }},
        {L"CHttpClient::SetContext()", [&] { return c.SetContext(9); }},
        {L"CHttpClient::SetHttpRequestTimeOut()", [&] { return c.SetHttpRequestTimeOut(1); }},
        {L"CHttpClient::SetHttpSendRequestTimeOut()", [&] { return c.SetHttpSendRequestTimeOut(1); }},
    };
    for (const auto& [text, set] : setters) {
        EXPECT_EQ(set(), static_cast<DWORD>(ERROR_BUSY)) << text;
        // 170 is ERROR_BUSY. The refusal is both returned and logged.
        EXPECT_TRUE(logger.Contains(std::wstring(L"ERROR(170) ") + text)) << text;
    }
    DWORD result = 0;
    // While the request runs, the getter's return value itself is STILL_ACTIVE, not 0.
    EXPECT_EQ(c.GetHttpRequestResult(&result), static_cast<DWORD>(STILL_ACTIVE));
    // Null while the request is pending; after the wait it must be set.
    EXPECT_EQ(c.GetOpenOptions(), nullptr);
    EXPECT_EQ(c.GetOutput(), nullptr);
    EXPECT_EQ(c.GetQueryStringData(), &get.query);
    EXPECT_EQ(c.GetListener(), &get.listener);
    EXPECT_EQ(c.GetOptions(), nullptr);
    EXPECT_EQ(c.GetLogger(), &logger);
    EXPECT_EQ(c.GetContext(), 3u);
    EXPECT_EQ(c.GetHttpRequestTimeOut(), 120000u);
    EXPECT_EQ(c.GetHttpSendRequestTimeOut(), 60000u);
    // Still running when every setter had been refused.
    EXPECT_TRUE(c.IsRequestPending());

    EXPECT_EQ(c.WaitForPendingRequest(), 0u);
    // The same call that was refused with ERROR_BUSY succeeds as soon as the wait has returned;
    // the connection need not be closed first.
    EXPECT_EQ(c.SetContext(9), 0u);
    EXPECT_NE(c.GetOpenOptions(), nullptr);
    EXPECT_EQ(c.CloseConnection(), 0u);
    // CloseConnection takes the context back to 0, although the 9 had been accepted just before.
    EXPECT_EQ(c.GetContext(), 0u);
    // Every status of a clean request reached the log; its connection stays
    // open for the next request, so no close is reported.
    EXPECT_TRUE(logger.Contains(L"CHttpClient::InternetCallback() - Status: Connected to server (21)"));
    EXPECT_TRUE(logger.Contains(L"CHttpClient::InternetCallback() - Status: Response Received (41)"));
}

// Announces 10 bytes and then fails on the first chunk, so the error arises while the body is
// being sent, not while it is being set up.
class FailingPostData : public IHttpPostData {
public:
    DWORD InitializePostData(LPDWORD total) override
    {
        *total = 10;
        return 0;
    }
    DWORD PostDataChunk(LPBYTE, LPDWORD) override { return STILL_ACTIVE; }
    DWORD UninitializePostData() override { return 0; }
};

// 259 is STILL_ACTIVE, which Windows also reports as the exit code of a thread that is still
// running. An ended request with this result must not be taken for a pending one.
TEST(HttpClient, APluggedInAnswerOf259ComesBackAs259)
{
    OvantaServerInstance server;
    server.ExpectAnyViolation();
    {
        VersionGet get(server.Url());
        TestOptions options;
        options.openAnswer = STILL_ACTIVE;
        get.client.SetOptions(&options);
        EXPECT_EQ(get.Run(), static_cast<DWORD>(STILL_ACTIVE));
        DWORD result = 0;
        // The 0 says that the request has ended, and the 259 is its outcome. During a pending
        // request the return value would be 259.
        EXPECT_EQ(get.client.GetHttpRequestResult(&result), 0u);
        EXPECT_EQ(result, static_cast<DWORD>(STILL_ACTIVE));
    }
    {
        // Through the send thread too.
        CHttpClient client;
        FailingPostData data;
        ASSERT_EQ(client.SetUrl(Win32::WideFromUtf8(server.Url()).c_str()), 0u);
        client.SetPostData(&data);
        ASSERT_EQ(client.RequestPost(), 0u);
        EXPECT_EQ(client.WaitForPendingRequest(), static_cast<DWORD>(STILL_ACTIVE));
        client.CloseConnection();
    }
}

TEST(HttpClient, SetUrlPutsHttpInFrontOfTextsThatDoNotBeginWithIt)
{
    const struct {
        const wchar_t* given;
        const wchar_t* url;
        const wchar_t* host;
    } cases[] = {
        {L"127.0.0.1:8080/rest", L"http://127.0.0.1:8080/rest", L"127.0.0.1"},
        {L"HTTPS://h", L"http://HTTPS//h", L"HTTPS"},
        {L"https://h/x", L"https://h/x", L"h"},
        {L"http://u:p@h/rest?a=1", L"http://u:p@h/rest?a=1", L"h"},
    };
    for (const auto& c : cases) {
        CHttpClient client;
        ASSERT_EQ(client.SetUrl(c.given), 0u) << c.given;
        TCHAR buffer[64];
        // Holds the buffer's size in characters on the way in, so it has to match the array above.
        DWORD length = 64;
        ASSERT_EQ(client.CreateUrl(buffer, &length), 0u) << c.given;
        EXPECT_STREQ(buffer, c.url);
        EXPECT_STREQ(client.GetHostName(), c.host);
    }
    CHttpClient client;
    RecordingLogger logger;
    client.SetLogger(&logger);
    // The bracket is never closed, so parsing fails. The log must still show the text, with the
    // password and the apiKey value masked and the harmless b=2 kept.
    EXPECT_EQ(client.SetUrl(L"http://u:pw@[::1/x?apiKey=k&b=2"), static_cast<DWORD>(ERROR_INTERNET_INVALID_URL));
    EXPECT_TRUE(logger.Contains(L"CHttpClient::SetUrl() - Failed to set the URL - lpszUrl: http://u:***@[::1/x?apiKey=***&b=2"));
    EXPECT_EQ(client.SetUrl(L"[bad"), static_cast<DWORD>(ERROR_INTERNET_INVALID_URL));
    // This text lacks the prefix, so the log also names lpszSetUrl next to the text as given.
    EXPECT_TRUE(logger.Contains(L"CHttpClient::SetUrl() - Failed to set the URL - lpszUrl: [bad, lpszSetUrl"));
}

// Names are matched in any case and may follow any "?" or "&", while a value ends at the next "&",
// which is kept. A user name without a password stays as it is, and so does a text with no query.
TEST(HttpClient, MaskingKeepsTheNamesAndHidesTheValues)
{
    const struct {
        const wchar_t* text;
        const wchar_t* masked;
    } cases[] = {
        {L"/rest?method=M&callSignature=abc&apiKey=k&authCode=ac1&password=pw&title=t",
         L"/rest?method=M&callSignature=***&apiKey=***&authCode=***&password=***&title=t"},
        {L"/rest?x=1?APIKEY=k&", L"/rest?x=1?APIKEY=***&"},
        {L"https://user:pw@h:1/p?q=1", L"https://user:***@h:1/p?q=1"},
        {L"https://user@h/p", L"https://user@h/p"},
        {L"/rest", L"/rest"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskUrlSecrets(c.text), CString(c.masked)) << c.text;
}

// The query object supplies the "?" itself and the client adds none: path "/rest" and "?a=1" give
// "/rest?a=1".
TEST(HttpClient, AGetOpensThePathFollowedByTheQueryText)
{
    OvantaServerInstance server;
    // This query is not a signed call, so the server may object. Only the request target matters
    // here, and the result of the wait is not looked at.
    server.ExpectAnyViolation();
    CHttpClient client;
    FixedQuery query(L"?a=1");
    ASSERT_EQ(client.SetUrl(Win32::WideFromUtf8(server.Url()).c_str()), 0u);
    client.SetQueryStringData(&query);
    ASSERT_EQ(client.RequestGet(), 0u);
    client.WaitForPendingRequest();
    client.CloseConnection();
    const auto entries = server->GetJournal().Snapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].target, "/rest?a=1");
}

// Each certificate is tried twice: with checks on it must give its own error, and with the switch
// set the same certificate must let the request succeed.
TEST(HttpClient, HttpsRequestsCheckTheCertificateUnlessTheSwitchWaivesIt)
{
    const auto root = Vorlane::Testing::CurrentRoot();
    Vorlane::Testing::TestPki pki;
    const auto valid = pki.Issue(Vorlane::Testing::CertificateKind::Valid, root / "pki", "valid");
    OvantaServerInstance server("tls", [&](auto& c) {
        c.https = true;
        c.tlsChainFile = valid.chain.string();
        c.tlsKeyFile = valid.key.string();
    });
    const struct {
        Vorlane::Testing::CertificateKind kind;
        const char* name;
        // Expected with checks on; with the switch set, 0 is expected in every case.
        DWORD error;
    } cases[] = {
        {Vorlane::Testing::CertificateKind::Valid, "valid-again", 0},
        {Vorlane::Testing::CertificateKind::Expired, "expired", ERROR_INTERNET_SEC_CERT_DATE_INVALID},
        {Vorlane::Testing::CertificateKind::WrongName, "wrong-name", ERROR_INTERNET_SEC_CERT_CN_INVALID},
        {Vorlane::Testing::CertificateKind::SelfSigned, "self-signed", ERROR_INTERNET_INVALID_CA},
        {Vorlane::Testing::CertificateKind::Revoked, "revoked", ERROR_INTERNET_SEC_CERT_REVOKED},
    };
    std::vector<Vorlane::Testing::CertificateFiles> files;
    for (const auto& c : cases)
        files.push_back(pki.Issue(c.kind, root / "pki", c.name));
    std::filesystem::create_directories(root / "ssl" / "certs");
    std::filesystem::create_directories(root / "ssl" / "crl");
    std::filesystem::copy_file(pki.WriteCaCertificate(root / "pki"), root / "ssl" / "certs" / "ca.pem");
    // Written after all the certificates have been issued, so that the revoked one can be on the
    // list.
    std::filesystem::copy_file(pki.WriteCrl(root / "pki"), root / "ssl" / "crl" / "ca-crl.pem");

    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string error;
        // The running server changes its certificate in place, so the cases differ in nothing but
        // the certificate.
        ASSERT_TRUE(server->SwapCertificate(files[i].chain.string(), files[i].key.string(), error)) << error;
        for (const BYTE ignore : {BYTE(0), BYTE(1)}) {
            // A new client for each run, so the switch from one run can't carry over into the
            // next.
            VersionGet get(server->TlsEndpointUrl());
            get.client.SetIgnoreCertificateErrors(ignore);
            EXPECT_EQ(get.Run(), ignore ? 0u : cases[i].error) << cases[i].name << " ignore " << int(ignore);
        }
    }
    // The secure transport goes with the https scheme only.
    const std::string plain = "http://" + server->TlsEndpointUrl().substr(8);
    VersionGet get(plain);
    // Only failure is required, as the exact error depends on how the TLS side answers plain text.
    EXPECT_NE(get.Run(), 0u);
}

} // namespace
