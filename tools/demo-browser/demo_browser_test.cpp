// The stand-in browser against the test server's sign-in page and a loopback
// listener playing the recorder's: the credentials it adds, the hops it
// follows, the addresses it refuses, and what it keeps out of its log.

#include "tools/demo-browser/demo_browser_hops.h"

#include "recorder/upload/browser_login/http_authentication_response_handler.h"
#include "recorder/upload/browser_login/tcp_socket_server.h"
#include "testing/ovanta_server_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Answers every request on 127.0.0.1 with a redirect to next, and keeps the
// request lines it got.
class Listener {
public:
    explicit Listener(std::string next) : m_next(std::move(next))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is left at 0, so the system picks a free one; getsockname then writes it back
        // into address for Port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_fd, 4) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "the listener cannot start";
        m_port = ntohs(address.sin_port);
        ::pipe(m_stop);
        // Started last, because Serve polls both the socket and the pipe from its first turn.
        m_thread = std::thread([this] { Serve(); });
    }
    ~Listener()
    {
        // Serve polls without a time-out, so a byte in the pipe is what wakes it to stop. The
        // descriptors are closed only after the join, when the thread no longer uses them.
        [[maybe_unused]] const ssize_t n = ::write(m_stop[1], "x", 1);
        m_thread.join();
        ::close(m_fd);
        ::close(m_stop[0]);
        ::close(m_stop[1]);
    }
    int Port() const { return m_port; }
    // The request lines so far (call after the browse ended).
    std::vector<std::string> Requests() const { return m_requests; }

private:
    // Runs on the listener's own thread and handles one connection at a time. The request line is
    // stored before the answer is sent, so a client that has its redirect has already been
    // recorded.
    void Serve()
    {
        for (;;) {
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            // The pipe is looked at before the socket, so a connection still pending when the
            // destructor runs is left unanswered.
            if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
                return;
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            std::string request;
            char buffer[1024];
            // The blank line that ends the request head can be split between two reads, so the
            // search covers all the text gathered so far. If the peer closes early or the read
            // fails, whatever arrived is still recorded.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(n));
            }
            m_requests.push_back(request.substr(0, request.find("\r\n")));
            const std::string answer = "HTTP/1.1 302 Found\r\nLocation: " + m_next +
                                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    std::string m_next;
    int m_fd = -1;
    int m_port = 0;
    // Element 0 is the end Serve polls and element 1 the end the destructor writes to.
    int m_stop[2] = {-1, -1};
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

class DemoBrowserTest : public ::testing::Test {
protected:
    // Each test gets its own server with the browser sign-in page switched on and a user it can
    // sign in as.
    DemoBrowserTest()
        : server("browser", [](Vorlane::OvantaServer::ServerConfig& c) {
              c.useVorlaneLogin = true;
              c.loginUrl = "{self}/login";
              c.landingPage = "{self}/landing";
              c.users.push_back({});
              c.users.back().name = "demo";
              // The '&' would end the query parameter if it were sent as it is, and the space is
              // not allowed in an address, so the sign-in works only when the password is
              // percent-encoded.
              c.users.back().password = "p&ss word";
              c.users.back().displayName = "Demo Presenter";
          })
    {
    }

    // The port parameter tells the sign-in page which local listener to send the browser back to.
    std::string SignInAddress(int port) const
    {
        return server.Url() + "/login?apiKey=" + Vorlane::OvantaServer::kDefaultApiKey + "&port=" + std::to_string(port);
    }

    // Opens url; the exit code, with what it logged.
    int Open(const std::string& url, const std::string& user, const std::string& password, std::string* log)
    {
        // DemoBrowser::Open logs to a FILE, so a temporary file collects the text. It is rewound
        // to be read back from the start, and closing it deletes it.
        std::FILE* file = std::tmpfile();
        const int code = DemoBrowser::Open(url, user, password, file);
        std::rewind(file);
        char buffer[512];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            log->append(buffer, n);
        std::fclose(file);
        return code;
    }

    Vorlane::Testing::OvantaServerInstance server;
};

// Three requests make up the whole path: the sign-in page answers 302 to the listener, the
// listener answers 302 to the landing page, and the landing page answers 200.
TEST_F(DemoBrowserTest, SignsInWithTheCredentialsAndFollowsTheListenerToTheLandingPage)
{
    Listener listener(server.Url() + "/landing");
    std::string log;
    EXPECT_EQ(Open(SignInAddress(listener.Port()), "demo", "p&ss word", &log), 0) << log;
    const auto requests = listener.Requests();
    ASSERT_EQ(requests.size(), 1u) << log;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test; the code after "authcode=" differs from run to run and is left open.
    EXPECT_EQ(requests[0].rfind("GET /?success=true&authcode=", 0), 0u) << requests[0];
    EXPECT_NE(log.find("/rest/login: 302"), std::string::npos) << log;
    EXPECT_NE(log.find("/rest/landing: 200"), std::string::npos) << log;
    // The log names each hop without its query: no password, key or code.
    for (const char* secret : {"p&ss", "p%26ss", "password", "authcode", "apiKey"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
}

// The recorder's own listener takes the sign-in the browser brings and sends
// it on to the server's landing page.
TEST_F(DemoBrowserTest, BringsTheSignInToTheRecordersOwnListener)
{
    HttpAuthenticationResponseHandler handler;
    TcpSocketServer listener(&handler);
    ASSERT_EQ(listener.InitializeSocket(), 0);
    int served = -1;
    // The listener waits for its request on a second thread while the browser runs on this one.
    // The start value of -1 in served cannot pass for the expected 0.
    std::thread serving([&] { served = listener.DoReceiveRequests(server.Url() + "/landing"); });
    std::string log;
    const int code = Open(SignInAddress(listener.GetPort()), "demo", "p&ss word", &log);
    // After a failed browse the listener may never have been reached, and the join would then wait
    // forever; shutting the listener down lets the thread finish.
    if (code != 0)
        listener.ShutdownSocketServer();
    serving.join();
    EXPECT_EQ(code, 0) << log;
    EXPECT_EQ(served, 0);
    ASSERT_TRUE(handler.HasSignIn()) << log;
    EXPECT_EQ(handler.GetLogin().userName, L"demo");
    EXPECT_NE(log.find("/rest/landing: 200"), std::string::npos) << log;
}

TEST_F(DemoBrowserTest, WrongOrMissingCredentialsNeverReachTheListener)
{
    struct Case {
        const char* user;
        const char* password;
    };
    // The cases are a known user with a wrong password, no credentials at all, and an unknown user
    // with a valid password. For the empty user the address is opened unchanged. The exit code is
    // not compared, as only the listener's silence matters here.
    for (const Case& c : {Case{"demo", "wrong"}, Case{"", ""}, Case{"nobody", "p&ss word"}}) {
        Listener listener(server.Url() + "/landing");
        std::string log;
        Open(SignInAddress(listener.Port()), c.user, c.password, &log);
        EXPECT_TRUE(listener.Requests().empty()) << c.user << ": " << log;
    }
}

TEST_F(DemoBrowserTest, OpensNothingButHttpOnLoopback)
{
    Listener listener(server.Url() + "/landing");
    const std::string port = std::to_string(listener.Port());
    for (const std::string& url : std::vector<std::string>{
             "https://127.0.0.1:" + port + "/", "http://localhost:" + port + "/", "http://127.0.0.2:" + port + "/",
             "http://x@127.0.0.1:" + port + "/", "file:///etc/passwd", "ftp://127.0.0.1:" + port + "/", "not a url"}) {
        std::string log;
        EXPECT_EQ(Open(url, "demo", "p&ss word", &log), 4) << url;
        // A request that was tried and failed would also give 4, so the log text proves that the
        // address check refused it.
        EXPECT_NE(log.find("only http on 127.0.0.1"), std::string::npos) << log;
    }
    EXPECT_TRUE(listener.Requests().empty());
}

TEST_F(DemoBrowserTest, StopsAtAHopThatLeavesLoopback)
{
    Listener listener("http://192.0.2.1/landing");
    std::string log;
    EXPECT_EQ(Open(SignInAddress(listener.Port()), "demo", "p&ss word", &log), 4);
    EXPECT_EQ(listener.Requests().size(), 1u);
    EXPECT_NE(log.find("not opening http://192.0.2.1/landing"), std::string::npos) << log;
}

TEST(DemoBrowserAddress, AddsTheCredentialsToTheQueryPercentEncoded)
{
    struct Case {
        std::string url, user, password, expected;
    };
    // In order: an address that already has a query is joined with '&'; one without gets '?' and
    // has its special characters encoded, so "x&y=z" becomes "x%26y%3Dz"; a fragment stays at the
    // end; and an empty user leaves the address alone, whatever the password.
    for (const Case& c : std::vector<Case>{
             {"http://127.0.0.1:1/login?apiKey=k&port=2", "demo", "demo",
              "http://127.0.0.1:1/login?apiKey=k&port=2&userName=demo&password=demo"},
             {"http://127.0.0.1:1/login", "a b", "x&y=z", "http://127.0.0.1:1/login?userName=a%20b&password=x%26y%3Dz"},
             {"http://127.0.0.1:1/login?a=1#top", "demo", "d", "http://127.0.0.1:1/login?a=1&userName=demo&password=d#top"},
             {"http://127.0.0.1:1/login?a=1", "", "ignored", "http://127.0.0.1:1/login?a=1"},
         })
        EXPECT_EQ(DemoBrowser::WithCredentials(c.url, c.user, c.password), c.expected) << c.url;
}

} // namespace
