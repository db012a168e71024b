// Requests against the Ovanta test server, with its strict request checks.

#include "platform/wininet/wininet.h"

#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "tools/ovanta-server/test_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Vorlane::OvantaServer::FaultRule;
using Vorlane::Testing::CallParameter;
using Vorlane::Testing::OvantaServerInstance;
using Clock = std::chrono::steady_clock;

// Exercises the WinINet calls from the caller's side and compares what they report (results, error
// codes, status notifications, reply text) with what the server's journal recorded. A test that
// talks to a server starts its own instance, may add a fault rule, opens session, connection and
// request through Open, sends with HttpSendRequest or with Post, and reads the reply with ReadAll.
// Notifications arrive through RecordStatus, which has no test object to write to and so fills
// these globals under g_statusMutex. The fixture empties them before each test.
std::mutex g_statusMutex;
std::vector<DWORD> g_statuses;
std::vector<DWORD_PTR> g_contexts;

// Can run on whichever thread is inside a request's call, including the extra threads some tests
// start, hence the lock. Both lists grow together, so equal positions belong to the same
// notification.
void RecordStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD)
{
    std::lock_guard lock(g_statusMutex);
    g_statuses.push_back(status);
    g_contexts.push_back(context);
}

std::wstring Wide(const std::string& text) { return Win32::WideFromUtf8(text); }

// Puts the whole signed call into the query string, so a GET needs no body. The parameters are
// taken by value so that they can be moved on to the signing.
std::wstring GetTarget(const std::string& method, std::vector<CallParameter> own = {})
{
    return Wide("/rest?" + Vorlane::Testing::QueryString(Vorlane::Testing::SignedParameters(method, std::move(own))));
}

std::string AuthenticateBody()
{
    return Vorlane::Testing::MultipartBody(Vorlane::Testing::SignedParameters(
        "Ovanta.Auth.Authenticate", {{"userName", "alice"}, {"password", "secret"}}));
}

// Owns up to three handles and closes the non-null ones from child to parent: request, connection,
// session. Copying is forbidden because two copies would close the same handles. A test that
// closes the request itself must set the member to null, or the destructor closes it a second
// time.
struct Handles {
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;

    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles()
    {
        for (HINTERNET h : {request, connection, session})
            if (h)
                InternetCloseHandle(h);
    }
};

// ASSERT_TRUE returns from this helper only; the calling test runs on after a failure.
void SetTimeout(HINTERNET handle, DWORD option, DWORD ms) { ASSERT_TRUE(InternetSetOption(handle, option, &ms, sizeof(ms))); }

// Opens the three handles, filling h as it goes, so that after a failed assertion the handles made
// so far are still closed by h. It returns void because the ASSERT macros need that. Nothing is
// sent yet, so callers can still add headers or options to the request.
void Open(Handles& h, uint16_t port, const wchar_t* verb, const std::wstring& object, DWORD receiveTimeoutMs = 0,
          DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_COOKIES, const wchar_t* host = L"127.0.0.1")
{
    h.session = InternetOpen(L"HttpClient", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    ASSERT_NE(h.session, nullptr);
    // Timeouts and callback go on the session before InternetConnect, because the connection and
    // then the request take over their parent's settings when they are created. Zero leaves the
    // default timeouts in place.
    if (receiveTimeoutMs) {
        SetTimeout(h.session, INTERNET_OPTION_RECEIVE_TIMEOUT, receiveTimeoutMs);
        SetTimeout(h.session, INTERNET_OPTION_SEND_TIMEOUT, receiveTimeoutMs);
    }
    ASSERT_NE(InternetSetStatusCallback(h.session, RecordStatus), INTERNET_INVALID_STATUS_CALLBACK);
    // The connection gets context 7 and the request 9, so a recorded context tells which handle a
    // notification came from.
    h.connection = InternetConnect(h.session, host, port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 7);
    ASSERT_NE(h.connection, nullptr);
    LPCWSTR accept[] = {L"*/*", nullptr};
    h.request = HttpOpenRequest(h.connection, verb, object.c_str(), L"HTTP/1.1", nullptr, accept, flags, 9);
    ASSERT_NE(h.request, nullptr) << GetLastError();
}

// Returns the header text, or an empty string on failure. The error is written only on failure, so
// a caller reusing the variable sees the older value after a success. The buffer holds 31
// characters and the terminator; a longer value counts as a failure.
std::wstring QueryText(HINTERNET request, DWORD level, DWORD* error = nullptr)
{
    wchar_t buffer[32];
    DWORD length = sizeof(buffer);
    if (!HttpQueryInfo(request, level, buffer, &length, nullptr)) {
        if (error)
            *error = GetLastError();
        return {};
    }
    // The length comes back in bytes and without the terminator: for "200" it is 3 *
    // sizeof(wchar_t), which gives 3 characters.
    return std::wstring(buffer, length / sizeof(wchar_t));
}

// Reads the body to its end; the error that ended it, 0 at a clean end.
DWORD ReadAll(HINTERNET request, std::string& body, DWORD block = 51200)
{
    std::vector<char> buffer(block);
    for (;;) {
        DWORD read = 0;
        if (!InternetReadFile(request, buffer.data(), block, &read))
            return GetLastError();
        // A successful read of zero bytes is how the end of the body is told; an error is told by
        // the call failing. Bytes from earlier reads stay in body either way, which lets a test
        // check how much arrived before an error.
        if (read == 0)
            return 0;
        body.append(buffer.data(), read);
    }
}

// Sends body through HttpSendRequestEx in blocks of the given size.
DWORD Post(HINTERNET request, const std::string& body, size_t block, bool withHeaders = true)
{
    if (withHeaders) {
        // The boundary has to be the one the multipart body was built with, or the server cannot
        // split it into parameters. This line ends in CRLF and the length line below does not;
        // both forms are accepted.
        const std::wstring type = L"Content-Type: multipart/form-data; boundary=7d44e178b0434\r\n";
        const std::wstring length = L"Content-length: " + std::to_wstring(body.size());
        if (!HttpAddRequestHeaders(request, type.c_str(), static_cast<DWORD>(type.size()), HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE)
            || !HttpAddRequestHeaders(request, length.c_str(), static_cast<DWORD>(length.size()), HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE))
            return GetLastError();
    }
    INTERNET_BUFFERS in {};
    in.dwStructSize = sizeof(in);
    // Only the total is announced here. The bytes themselves follow through InternetWriteFile and
    // must add up to it.
    in.dwBufferTotal = static_cast<DWORD>(body.size());
    if (!HttpSendRequestEx(request, &in, nullptr, 0, 0))
        return GetLastError();
    // The last block is cut to what is left: a body of 100 bytes in blocks of 13 gives seven
    // writes of 13 and one of 9. An empty body skips the loop and goes straight to HttpEndRequest.
    for (size_t offset = 0; offset < body.size(); offset += block) {
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(std::min(block, body.size() - offset));
        if (!InternetWriteFile(request, body.data() + offset, size, &written))
            return GetLastError();
        // A write that succeeds must have taken the whole block, since the loop moves on by the
        // block size and not by the count written.
        if (written != size)
            return ERROR_WRITE_FAULT;
    }
    return HttpEndRequest(request, nullptr, 0, 0) ? 0 : GetLastError();
}

// Clears the recorded notifications before each test, since the globals outlive a single test and
// would otherwise carry over its neighbours' entries. Statuses() hands out a copy made under the
// lock, so a test can search it while callbacks may still be running.
class WinInetRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::lock_guard lock(g_statusMutex);
        g_statuses.clear();
        g_contexts.clear();
    }
    std::vector<DWORD> Statuses()
    {
        std::lock_guard lock(g_statusMutex);
        return g_statuses;
    }
};

TEST_F(WinInetRequest, SignedGetIsAcceptedAndItsReplyRead)
{
    OvantaServerInstance server;
    Handles h;
    Open(h, server.Port(), L"GET", GetTarget("Ovanta.Info.Version"));
    ASSERT_TRUE(HttpSendRequest(h.request, nullptr, 0, nullptr, 0)) << GetLastError();
    EXPECT_EQ(QueryText(h.request, HTTP_QUERY_STATUS_CODE), L"200");
    const std::wstring length = QueryText(h.request, HTTP_QUERY_CONTENT_LENGTH);
    std::string body;
    // Reading 7 bytes at a time makes the body come out over many calls, so bytes left over
    // between reads must be kept and returned in order.
    ASSERT_EQ(ReadAll(h.request, body, 7), 0u);
    EXPECT_EQ(std::to_wstring(body.size()), length);
    EXPECT_EQ(Vorlane::Testing::ReplyElement(body, "version"), "5.2.0");
    // Starts at a value that is not zero, so the check below shows that the call itself wrote the
    // 0. Reading past the end goes on succeeding with no bytes.
    DWORD read = 99;
    char more[4];
    EXPECT_TRUE(InternetReadFile(h.request, more, sizeof(more), &read));
    EXPECT_EQ(read, 0u);

    // Closed before the notifications are looked at, so that one about closing the connection
    // would be in the list if it had been sent. The null keeps Handles from closing it again.
    InternetCloseHandle(h.request);
    h.request = nullptr;
    // Only the presence of each status is checked, not the order or the number of times it was
    // sent.
    const auto statuses = Statuses();
    for (DWORD status : {INTERNET_STATUS_RESOLVING_NAME, INTERNET_STATUS_NAME_RESOLVED, INTERNET_STATUS_CONNECTING_TO_SERVER,
                         INTERNET_STATUS_CONNECTED_TO_SERVER, INTERNET_STATUS_SENDING_REQUEST, INTERNET_STATUS_REQUEST_SENT,
                         INTERNET_STATUS_RECEIVING_RESPONSE, INTERNET_STATUS_RESPONSE_RECEIVED})
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), status), statuses.end()) << status;
    // The connection stays open for the next request.
    EXPECT_EQ(std::find(statuses.begin(), statuses.end(), INTERNET_STATUS_CLOSING_CONNECTION), statuses.end());
    {
        std::lock_guard lock(g_statusMutex);
        for (DWORD_PTR context : g_contexts)
            EXPECT_EQ(context, 9u);
    }
    const auto entries = server->GetJournal().Snapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].replyCode, 0);
}

TEST_F(WinInetRequest, PostStreamsTheBodyWithTheCallersHeadersOnly)
{
    OvantaServerInstance server;
    Handles h;
    Open(h, server.Port(), L"POST", L"/rest");
    const std::string body = AuthenticateBody();
    // Blocks of 13 bytes split the multipart text at arbitrary places, inside headers and
    // boundaries too.
    ASSERT_EQ(Post(h.request, body, 13), 0u);
    EXPECT_EQ(QueryText(h.request, HTTP_QUERY_STATUS_CODE), L"200");
    std::string reply;
    ASSERT_EQ(ReadAll(h.request, reply), 0u);
    EXPECT_NE(Vorlane::Testing::ReplyElement(reply, "authCode"), "");

    const auto entries = server->GetJournal().Snapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].bodyBytes, body.size());
    // libcurl can add Expect, Transfer-Encoding or its own Content-Length to an upload. The
    // caller's header is spelled "Content-length", so exactly one length in that spelling shows
    // that it was sent as given and that no second one joined it.
    int lengths = 0;
    for (const auto& header : entries[0].headers) {
        EXPECT_NE(header.name, "Expect");
        EXPECT_NE(header.name, "Transfer-Encoding");
        if (header.name == "Content-length" || header.name == "Content-Length") {
            ++lengths;
            EXPECT_EQ(header.name, "Content-length");
            EXPECT_EQ(header.value, std::to_string(body.size()));
        }
    }
    EXPECT_EQ(lengths, 1);
}

// Small blocks are held and sent with what follows; in whatever mix of sizes
// the body is written, it arrives whole and in order.
TEST_F(WinInetRequest, ABodyWrittenInAnyMixOfBlockSizesArrivesWhole)
{
    // The letters step by 7 through the alphabet, and the whole pattern shifts by one letter every
    // 4093 characters. Position 4093 therefore holds 'a' where the plain step would give 'z'.
    // Lost, repeated or swapped stretches are thus far more likely to show than with a constant
    // filler.
    std::string password(1300000, '\0');
    for (size_t i = 0; i < password.size(); ++i)
        password[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    const std::string body = Vorlane::Testing::MultipartBody(Vorlane::Testing::SignedParameters(
        "Ovanta.Auth.Authenticate", {{"userName", "alice"}, {"password", password}}));
    const struct {
        const char* what;
        std::vector<size_t> blocks; // repeated until the body ends
    } cases[] = {
        {"one block", {body.size()}},
        {"tiny blocks filling the held bytes again and again", {13, 4093, 1}},
        {"small blocks between large ones", {70000, 5, 1 << 20, 3}},
        {"held bytes beside a block larger than a send", {65535, 2u << 20}},
    };
    // One server serves all the cases, so its journal grows and the entry of the current case is
    // the last one.
    OvantaServerInstance server;
    for (const auto& c : cases) {
        Handles h;
        Open(h, server.Port(), L"POST", L"/rest");
        // The headers and blocks are written out here because Post takes a single block size,
        // while these cases mix several.
        const std::wstring type = L"Content-Type: multipart/form-data; boundary=7d44e178b0434\r\n";
        const std::wstring length = L"Content-length: " + std::to_wstring(body.size());
        ASSERT_TRUE(HttpAddRequestHeaders(h.request, type.c_str(), static_cast<DWORD>(type.size()), HTTP_ADDREQ_FLAG_ADD));
        ASSERT_TRUE(HttpAddRequestHeaders(h.request, length.c_str(), static_cast<DWORD>(length.size()), HTTP_ADDREQ_FLAG_ADD));
        INTERNET_BUFFERS in {};
        in.dwStructSize = sizeof(in);
        in.dwBufferTotal = static_cast<DWORD>(body.size());
        ASSERT_TRUE(HttpSendRequestEx(h.request, &in, nullptr, 0, 0)) << GetLastError();
        // offset counts the bytes written and i the writes, which picks the size by cycling
        // through the list. With {70000, 5, 1 << 20, 3} the first six writes reach 1188589 bytes,
        // and the seventh, again 1 << 20, is cut to the remainder. With {65535, 2u << 20} the
        // second write already takes all that is left.
        for (size_t offset = 0, i = 0; offset < body.size(); ++i) {
            const DWORD size = static_cast<DWORD>(std::min(c.blocks[i % c.blocks.size()], body.size() - offset));
            DWORD written = 0;
            ASSERT_TRUE(InternetWriteFile(h.request, body.data() + offset, size, &written)) << c.what << GetLastError();
            ASSERT_EQ(written, size) << c.what;
            offset += size;
        }
        // The reply can be queried only after this call has finished the body.
        ASSERT_TRUE(HttpEndRequest(h.request, nullptr, 0, 0)) << c.what << GetLastError();
        EXPECT_EQ(QueryText(h.request, HTTP_QUERY_STATUS_CODE), L"200") << c.what;

        const auto entries = server->GetJournal().Snapshot();
        ASSERT_FALSE(entries.empty());
        EXPECT_TRUE(entries.back().bodyComplete) << c.what;
        EXPECT_EQ(entries.back().bodyBytes, body.size()) << c.what;
        const auto& parameters = entries.back().parameters;
        const auto sent = std::find_if(parameters.begin(), parameters.end(), [](const auto& p) { return p.name == "password"; });
        ASSERT_NE(sent, parameters.end()) << c.what;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 1.3 million
        // characters; the case name tells which mix failed.
        EXPECT_TRUE(sent->raw == password) << c.what;
    }
}

TEST_F(WinInetRequest, HeadersCanBeReplacedButNotAddedAfterSending)
{
    OvantaServerInstance server;
    Handles h;
    Open(h, server.Port(), L"GET", GetTarget("Ovanta.Info.Version"));
    // A length of -1 becomes 0xFFFFFFFF, which means that the text runs to its terminator.
    ASSERT_TRUE(HttpAddRequestHeaders(h.request, L"X-Probe: one\r\n", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD));
    // The name differs in case from the first one on purpose: replacing must match names without
    // regard to case, or two probe headers would be sent.
    ASSERT_TRUE(HttpAddRequestHeaders(h.request, L"x-probe: two", static_cast<DWORD>(-1),
                                      HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE));
    // Adding only if new has to fail here, as the header is already present, and must leave the
    // value "two" in place.
    EXPECT_FALSE(HttpAddRequestHeaders(h.request, L"X-Probe: three", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD_IF_NEW));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HTTP_HEADER_ALREADY_EXISTS));
    EXPECT_FALSE(HttpAddRequestHeaders(h.request, L"no colon", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD));
    ASSERT_TRUE(HttpSendRequest(h.request, nullptr, 0, nullptr, 0));
    // Once the request has been sent its headers are fixed, so the call reports a wrong handle
    // state, not a bad argument.
    EXPECT_FALSE(HttpAddRequestHeaders(h.request, L"X-Late: 1", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_STATE));

    const auto entries = server->GetJournal().Snapshot();
    ASSERT_EQ(entries.size(), 1u);
    int probes = 0;
    for (const auto& header : entries[0].headers) {
        // Either spelling of the name is accepted; what counts is that one header remains and that
        // it carries the later value.
        if (header.name == "X-Probe" || header.name == "x-probe") {
            ++probes;
            EXPECT_EQ(header.value, "two");
        }
    }
    EXPECT_EQ(probes, 1);
}

TEST_F(WinInetRequest, QueryInfoTellsAMissingHeaderAndAShortBuffer)
{
    OvantaServerInstance server;
    server->AddFault(FaultRule::NoContentLength().On("Ovanta.Info.Version"));
    Handles h;
    Open(h, server.Port(), L"GET", GetTarget("Ovanta.Info.Version"));
    DWORD error = 0;
    // Before sending there is no reply to ask about, which is a different error from a reply that
    // lacks the header.
    EXPECT_EQ(QueryText(h.request, HTTP_QUERY_STATUS_CODE, &error), L"");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_STATE));
    ASSERT_TRUE(HttpSendRequest(h.request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(QueryText(h.request, HTTP_QUERY_CONTENT_LENGTH, &error), L"");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_HTTP_HEADER_NOT_FOUND));

    // Three characters would hold "200" but not its terminator. The call must fail and report the
    // full need of four characters, counted in bytes.
    wchar_t small[3];
    DWORD length = sizeof(small);
    EXPECT_FALSE(HttpQueryInfo(h.request, HTTP_QUERY_STATUS_CODE, small, &length, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, 4 * sizeof(wchar_t));

    // Without a length the body ends with the connection.
    std::string body;
    // Here the closing of the connection is the regular end of the body, so it must give 0 and not
    // an aborted connection.
    EXPECT_EQ(ReadAll(h.request, body), 0u);
    EXPECT_EQ(Vorlane::Testing::ReplyElement(body, "version"), "5.2.0");
}

// Separates failures by the call that reports them. When the reply breaks off after its headers,
// sending succeeds and a later read fails; when no reply comes at all, sending itself fails and
// there is nothing to read.
TEST_F(WinInetRequest, FailuresOfTheServerBecomeTheirErrors)
{
    const struct {
        const char* name;
        FaultRule fault;
        DWORD sendError;   // of HttpSendRequest
        DWORD readError;   // of reading the body, when sending succeeded
    } cases[] = {
        {"truncated reply", FaultRule::TruncateReply(20), 0, ERROR_INTERNET_CONNECTION_ABORTED},
        {"closed before the reply", FaultRule::CloseBeforeReply(), ERROR_HTTP_INVALID_SERVER_RESPONSE, 0},
    };
    for (const auto& c : cases) {
        OvantaServerInstance server(c.name);
        // The table is const, so a copy of the rule is tied to the call.
        server->AddFault(FaultRule(c.fault).On("Ovanta.Info.Version"));
        Handles h;
        Open(h, server.Port(), L"GET", GetTarget("Ovanta.Info.Version"));
        const BOOL sent = HttpSendRequest(h.request, nullptr, 0, nullptr, 0);
        EXPECT_EQ(sent ? 0u : GetLastError(), c.sendError) << c.name;
        if (!sent)
            continue;
        std::string body;
        EXPECT_EQ(ReadAll(h.request, body), c.readError) << c.name;
        // The 20 bytes that did arrive must be delivered before the error is reported.
        EXPECT_EQ(body.size(), 20u) << c.name;
    }
}

// The journal's connection number of each request, in order.
std::vector<uint64_t> ConnectionsOf(OvantaServerInstance& server)
{
    std::vector<uint64_t> connections;
    for (const auto& entry : server->GetJournal().Snapshot())
        connections.push_back(entry.connection);
    return connections;
}

// Follows one journal through six requests. Entries 0 and 1 end cleanly and share a connection.
// Entry 2 reuses it and times out, so entry 3 needs a new one. Entry 4 reuses that and is closed
// early, so entry 5 needs a new one again.
TEST_F(WinInetRequest, AConnectionIsKeptForTheNextRequestOnlyAfterACleanEnd)
{
    OvantaServerInstance server;
    // Each call has its own Handles, so the session is closed as well when it returns, and only a
    // connection kept outside the session can be shared. The return value is worked out before the
    // handles are closed, so closing them cannot disturb the last error.
    const auto get = [&](DWORD timeoutMs) {
        Handles h;
        Open(h, server.Port(), L"GET", GetTarget("Ovanta.Info.Version"), timeoutMs);
        if (!HttpSendRequest(h.request, nullptr, 0, nullptr, 0))
            return GetLastError();
        std::string body;
        return ReadAll(h.request, body);
    };
    // Two clean requests, from sessions of their own, share one connection.
    ASSERT_EQ(get(0), 0u);
    ASSERT_EQ(get(0), 0u);
    auto connections = ConnectionsOf(server);
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections[0], connections[1]);

    // A time-out drops the connection: the next request makes a new one.
    server->AddFault(FaultRule::Stall(-1).On("Ovanta.Info.Version").NextCalls(1));
    EXPECT_EQ(get(300), static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
    server->ReleaseStalls();
    ASSERT_EQ(get(0), 0u);
    connections = ConnectionsOf(server);
    ASSERT_EQ(connections.size(), 4u);
    EXPECT_EQ(connections[2], connections[1]);
    EXPECT_NE(connections[3], connections[2]);

    // So does a request closed with its reply unread.
    server->AddFault(FaultRule::Delay(200).On("Ovanta.Info.Version").NextCalls(1));
    {
        Handles h;
        Open(h, server.Port(), L"GET", GetTarget("Ovanta.Info.Version"));
        // Closes the request after 50 ms, while the server holds its reply back for 200 ms, so the
        // sending thread is still waiting for it.
        std::thread closer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            InternetCloseHandle(h.request);
        });
        // The result is of no interest here; the call only has to be in progress when the handle
        // is closed.
        HttpSendRequest(h.request, nullptr, 0, nullptr, 0);
        closer.join();
        h.request = nullptr;
    }
    // Closing does not wait for the server, so the fifth entry may come later. Waiting up to 500 *
    // 10 ms keeps the next request from taking its place in the journal, on which the indexes
    // below depend.
    for (int i = 0; i < 500 && server->GetJournal().Snapshot().size() < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(get(0), 0u);
    connections = ConnectionsOf(server);
    ASSERT_EQ(connections.size(), 6u);
    EXPECT_EQ(connections[4], connections[3]);
    EXPECT_NE(connections[5], connections[4]);
}

TEST_F(WinInetRequest, AStalledServerTimesOutWithinTheReceiveTimeout)
{
    OvantaServerInstance server;
    server->AddFault(FaultRule::Stall(-1).On("Ovanta.Info.Version"));
    Handles h;
    Open(h, server.Port(), L"GET", GetTarget("Ovanta.Info.Version"), 300);
    const auto start = Clock::now();
    EXPECT_FALSE(HttpSendRequest(h.request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
    const auto elapsed = Clock::now() - start;
    // The lower bound catches giving up too early, the upper one a wait that ignores the 300 ms.
    // The gap up to 2 seconds leaves room for a slow machine.
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
    server->ReleaseStalls();
}

TEST_F(WinInetRequest, ConnectionsThatCannotBeMadeGiveTheirErrors)
{
    OvantaServerInstance server;
    const uint16_t port = server.Port();
    // The port was in use a moment ago and now has no listener, so connecting to it is refused.
    server->StopListening();
    Handles refused;
    Open(refused, port, L"GET", L"/rest");
    EXPECT_FALSE(HttpSendRequest(refused.request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));

    Handles unknown;
    // The top-level domain "invalid" is reserved and never resolves, so this fails at the name
    // lookup.
    Open(unknown, 80, L"GET", L"/rest", 0, INTERNET_FLAG_RELOAD, L"host.invalid");
    // Set on the request itself, after it was opened, since Open takes no connect timeout; it
    // bounds a slow lookup to 5 seconds.
    SetTimeout(unknown.request, INTERNET_OPTION_CONNECT_TIMEOUT, 5000);
    EXPECT_FALSE(HttpSendRequest(unknown.request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_NAME_NOT_RESOLVED));
}

TEST_F(WinInetRequest, AResetInTheMiddleOfTheBodyFailsTheRequest)
{
    OvantaServerInstance server;
    server->AddFault(FaultRule::ResetAfterBody(1000).On("Ovanta.Auth.Authenticate"));
    Handles h;
    Open(h, server.Port(), L"POST", L"/rest", 2000);
    std::string body = AuthenticateBody();
    // Adds 4 MiB ahead of the body's last 17 bytes, so that far more than the 1000 bytes before
    // the reset is still to be sent. Post computes the Content-length from the enlarged body.
    body.insert(body.size() - 17, std::string(4 << 20, 'x'));
    const DWORD error = Post(h.request, body, 1 << 20);
    // Which of the two is seen depends on when the reset is noticed. Post returns the first error,
    // whether from a write or from ending the request.
    EXPECT_TRUE(error == ERROR_INTERNET_CONNECTION_RESET || error == ERROR_INTERNET_CONNECTION_ABORTED) << error;
}

TEST_F(WinInetRequest, ClosingTheRequestCancelsACallInProgress)
{
    OvantaServerInstance server;
    server->AddFault(FaultRule::Stall(-1).On("Ovanta.Info.Version"));
    Handles h;
    Open(h, server.Port(), L"GET", GetTarget("Ovanta.Info.Version"));
    DWORD error = 0;
    std::thread sender([&] {
        if (!HttpSendRequest(h.request, nullptr, 0, nullptr, 0))
            error = GetLastError();
    });
    // Waits until the server has seen the request, so the close below meets a call that is in
    // progress and not one that has yet to start.
    ASSERT_TRUE(server->GetJournal().WaitForCount(1, std::chrono::seconds(5)));
    const auto start = Clock::now();
    EXPECT_TRUE(InternetCloseHandle(h.request));
    // After the join the sender has finished, so error can be read without a lock.
    sender.join();
    // Open was given no receive timeout, so ending this soon shows that the close woke the waiting
    // call.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    h.request = nullptr;
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INTERNET_OPERATION_CANCELLED));
    server->ReleaseStalls();
}

TEST_F(WinInetRequest, LoopbackIsReachedDirectlyWhateverTheProxySettings)
{
    OvantaServerInstance server;
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    Handles h;
    Open(h, server.Port(), L"GET", GetTarget("Ovanta.Info.Version"));
    // libcurl reads http_proxy from the environment, which now names a port other than the
    // server's; going through the proxy would miss the server. Result and error are saved first,
    // so that the variable, which is shared by the whole process, is removed before they are
    // checked.
    const BOOL sent = HttpSendRequest(h.request, nullptr, 0, nullptr, 0);
    const DWORD error = sent ? 0 : GetLastError();
    ::unsetenv("http_proxy");
    EXPECT_TRUE(sent) << error;
}

TEST_F(WinInetRequest, OptionsAreCheckedAndInherited)
{
    HINTERNET session = InternetOpen(L"a", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    ASSERT_NE(session, nullptr);
    // Set before the other handles exist, so that the request can only have the value by
    // inheriting it through the connection.
    SetTimeout(session, INTERNET_OPTION_RECEIVE_TIMEOUT, 1234);
    // Opening handles contacts no server, so the port does not matter.
    HINTERNET connection = InternetConnect(session, L"127.0.0.1", 1, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET request = HttpOpenRequest(connection, L"GET", L"/", nullptr, nullptr, nullptr,
                                        INTERNET_FLAG_IGNORE_CERT_CN_INVALID, 0);
    ASSERT_NE(request, nullptr);
    DWORD value = 0;
    DWORD length = sizeof(value);
    ASSERT_TRUE(InternetQueryOption(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, &length));
    EXPECT_EQ(value, 1234u);
    ASSERT_TRUE(InternetQueryOption(request, INTERNET_OPTION_SECURITY_FLAGS, &value, &length));
    EXPECT_EQ(value, SECURITY_FLAG_IGNORE_CERT_CN_INVALID);
    // Security flags exist on requests only; the session is refused for its type although the
    // option itself is known.
    EXPECT_FALSE(InternetQueryOption(session, INTERNET_OPTION_SECURITY_FLAGS, &value, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
    EXPECT_FALSE(InternetQueryOption(request, 999, &value, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INVALID_OPTION));
    // Too short for a DWORD: the call must fail and put the needed size into length.
    length = 2;
    EXPECT_FALSE(InternetQueryOption(request, INTERNET_OPTION_SECURITY_FLAGS, &value, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, sizeof(DWORD));

    EXPECT_EQ(HttpOpenRequest(session, L"GET", L"/", nullptr, nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
    for (HINTERNET handle : {request, connection, session})
        EXPECT_TRUE(InternetCloseHandle(handle));
    // The first close removed the handle, so closing it again finds nothing.
    EXPECT_FALSE(InternetCloseHandle(request));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

} // namespace
