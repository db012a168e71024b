/*
 * Runs the listener on real loopback sockets, with a worker thread for DoReceiveRequests and the
 * test thread as the browser. The tests cover the accepted redirect, refused requests, a foreign
 * account, shutdown and a reset connection. After a refusal they check that the worker is still
 * running, and most then send a good redirect to prove it. Results come through a future, so an
 * ended worker can be told from a waiting one within a time limit.
 */
#include "recorder/upload/browser_login/http_authentication_response_handler.h"
#include "recorder/upload/browser_login/tcp_socket_server.h"
#include "recorder/upload/browser_login/fake_browser.h"

#include "platform/win32/text.h"
#include "recorder/upload/upload_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const char kLanding[] = "https://server.test/landing";
const char kBadRequest[] = "HTTP/1.0 400 Bad Request";

using BrowserLoginTest::Exchange;

int Connect(int port) { return BrowserLoginTest::ConnectToListener(port); }

std::string Redirect(int port, const std::string& host = "")
{
    return BrowserLoginTest::RedirectRequest(
        port, "success=true&authcode=CODE&username=alice&email=a%40x.test&displayname=Alice", host);
}

// Bundles handler, server and worker for one test. The order of the members matters: the server
// holds a pointer to the handler, so the handler is built before it and destroyed after it.
class Listener {
public:
    Listener() : server(&handler) { EXPECT_EQ(server.InitializeSocket(), 0); }
    ~Listener()
    {
        // The worker has to be stopped and waited for before the server's destructor closes the
        // sockets. After result.get() the future is no longer valid, hence the check.
        server.ShutdownSocketServer();
        if (result.valid())
            result.wait();
    }
    void Start() { result = std::async(std::launch::async, [this] { return server.DoReceiveRequests(kLanding); }); }
    // Needs Start first, as wait_for requires a valid future.
    bool Ended(std::chrono::milliseconds within) { return result.wait_for(within) == std::future_status::ready; }

    HttpAuthenticationResponseHandler handler;
    TcpSocketServer server;
    std::future<int> result;
};

} // namespace

TEST(TcpSocketServer, BindsToLoopbackOnAFreePort)
{
    Listener listener;
    ASSERT_GT(listener.server.GetPort(), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(listener.server.GetPort()));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const int other = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0)
        << "the port is taken on 127.0.0.1";
    ::close(other);
}

TEST(TcpSocketServer, AnswersTheRedirectOnceAndEnds)
{
    struct Case {
        const char* name;
        std::function<std::vector<std::string>(int port)> pieces;
    };
    const Case cases[] = {
        {"whole", [](int port) { return std::vector<std::string>{Redirect(port)}; }},
        {"three pieces",
         [](int port) {
             const std::string r = Redirect(port);
             // Both cuts, at bytes 10 and 70, fall inside the request line, so the listener has to
             // join several reads before it can parse.
             return std::vector<std::string>{r.substr(0, 10), r.substr(10, 60), r.substr(70)};
         }},
        {"localhost", [](int port) { return std::vector<std::string>{Redirect(port, "localhost:" + std::to_string(port))}; }},
    };
    for (const Case& c : cases) {
        Listener listener;
        listener.Start();
        const int port = listener.server.GetPort();
        EXPECT_EQ(Exchange(port, c.pieces(port)),
                  std::string("HTTP/1.0 302 OK\r\nLocation: ") + kLanding + "\r\nConnection: close\r\n\r\n")
            << c.name;
        // Waiting for the worker comes before reading the handler, which the worker fills from its
        // own thread.
        ASSERT_TRUE(listener.Ended(2s)) << c.name;
        EXPECT_EQ(listener.result.get(), 0);
        EXPECT_TRUE(listener.handler.HasSignIn()) << c.name;
        EXPECT_EQ(Win32::ToUtf8(listener.handler.GetLogin().email), "a@x.test");
    }
}

TEST(TcpSocketServer, RejectsBadRequestsAndListensOn)
{
    struct Case {
        const char* name;
        std::function<std::vector<std::string>(int port)> pieces;
    };
    // Each row breaks one check: 9000 bytes exceed the 8192 allowed, and "no path" has a full URL
    // as its target. The garbage ends in a blank line, so it counts as complete and fails as a
    // request line. "silent" sends nothing and runs into the timeout.
    const Case cases[] = {
        {"oversized head", [](int port) { return std::vector<std::string>{std::string(9000, 'x') + Redirect(port)}; }},
        {"POST", [](int port) {
             std::string r = Redirect(port);
             return std::vector<std::string>{"POST" + r.substr(3)};
         }},
        {"wrong host", [](int port) { return std::vector<std::string>{Redirect(port, "attacker.test:" + std::to_string(port))}; }},
        {"wrong port", [](int port) { return std::vector<std::string>{Redirect(port, "127.0.0.1:" + std::to_string(port + 1))}; }},
        {"no path", [](int port) { return std::vector<std::string>{"GET http://x/ HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"}; }},
        {"garbage", [](int) { return std::vector<std::string>{"\x16\x03\x01\x02\r\n\r\n"}; }},
        {"silent", [](int) { return std::vector<std::string>{}; }},
    };
    for (const Case& c : cases) {
        Listener listener;
        // Keeps the silent case short; the default would hold it for five seconds.
        listener.server.SetRequestTimeout(300ms);
        listener.Start();
        const int port = listener.server.GetPort();
        const std::string answer = Exchange(port, c.pieces(port));
        EXPECT_EQ(answer.rfind(kBadRequest, 0), 0u) << c.name << ": " << answer;
        // Still running after 50 ms means that the refusal didn't end the loop.
        EXPECT_FALSE(listener.Ended(50ms)) << c.name;
        EXPECT_FALSE(listener.handler.HasSignIn()) << c.name;
        // A connection closed without a byte is ignored as well.
        ::close(Connect(port));
        // The same listener must still take a good redirect after the refusal and the empty
        // connection.
        EXPECT_EQ(Exchange(port, {Redirect(port)}).rfind("HTTP/1.0 302 OK", 0), 0u) << c.name;
        ASSERT_TRUE(listener.Ended(2s)) << c.name;
        EXPECT_TRUE(listener.handler.HasSignIn()) << c.name;
    }
}

TEST(TcpSocketServer, RejectsAClientOfAnotherAccount)
{
    {
        Listener listener;
        // Expecting a different uid makes the test's own connection look foreign, which works
        // without special rights.
        listener.server.SetExpectedUid(::getuid() + 1);
        listener.Start();
        const int port = listener.server.GetPort();
        EXPECT_EQ(Exchange(port, {Redirect(port)}).rfind(kBadRequest, 0), 0u);
        EXPECT_FALSE(listener.Ended(50ms));
        EXPECT_FALSE(listener.handler.HasSignIn());
    }
    if (::geteuid() != 0)
        return; // a real "nobody" client needs the right to change account
    Listener listener;
    listener.Start();
    const int port = listener.server.GetPort();
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: once setuid has given up root, the process may no longer change
        // its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        // The child reports by exit code: 0 for the expected 400, 1 for another answer, 2 when the
        // account could not be changed. It leaves with _exit, so the copied listener's destructor
        // doesn't run in it.
        const std::string answer = Exchange(port, {Redirect(port)});
        ::_exit(answer.rfind(kBadRequest, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the nobody client got 400";
    EXPECT_FALSE(listener.Ended(50ms));
    EXPECT_FALSE(listener.handler.HasSignIn());
}

TEST(TcpSocketServer, ShutdownReturnsQuicklyBeforeAndAfterAccept)
{
    // Without a client the worker waits for a connection; with one, the unfinished "GET /" keeps
    // it reading a head.
    for (bool connected : {false, true}) {
        Listener listener;
        listener.Start();
        int client = -1;
        if (connected) {
            client = Connect(listener.server.GetPort());
            ::send(client, "GET /", 5, MSG_NOSIGNAL);
        }
        // Gives the worker time to reach the wait that the shutdown is meant to interrupt.
        std::this_thread::sleep_for(100ms);
        const auto started = std::chrono::steady_clock::now();
        listener.server.ShutdownSocketServer();
        ASSERT_TRUE(listener.Ended(1s));
        // 300 ms leaves room for one 250 ms poll slice but is far below the five seconds a head
        // may take.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 300ms) << connected;
        EXPECT_EQ(listener.result.get(), 1);
        EXPECT_FALSE(listener.handler.HasSignIn());
        if (client >= 0)
            ::close(client);
    }
}

TEST(TcpSocketServer, LogsAResetConnectionAndListensOn)
{
    RecorderUploadTest::LogCapture log;
    Listener listener;
    listener.Start();
    const int port = listener.server.GetPort();
    const int reset = Connect(port);
    // Lingering for zero seconds makes close send a reset instead of the normal end, so the
    // listener's recv fails where it would otherwise return 0.
    const linger abortive{1, 0};
    ASSERT_EQ(::setsockopt(reset, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
    ::close(reset);
    EXPECT_EQ(Exchange(port, {Redirect(port)}).rfind("HTTP/1.0 302 OK", 0), 0u);
    ASSERT_TRUE(listener.Ended(2s));
    EXPECT_TRUE(listener.handler.HasSignIn());
    EXPECT_TRUE(log.Contains("TcpSocketServer ERROR ReadRequestHead(): recv failed with error: " +
                             std::to_string(ECONNRESET)))
        << log.Text();
}

TEST(TcpSocketServer, AFailedInitialisationServesNothing)
{
    HttpAuthenticationResponseHandler handler;
    // InitializeSocket is not called, which leaves the same state as a failed one: port 0 and no
    // listening socket. DoReceiveRequests must then return at once, as it runs in the test's own
    // thread here.
    TcpSocketServer server(&handler);
    EXPECT_EQ(server.GetPort(), 0);
    EXPECT_EQ(server.DoReceiveRequests(kLanding), 1);
}
