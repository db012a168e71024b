#pragma once
// The one-shot loopback HTTP listener of the browser sign-in: it waits for
// the sign-in page's redirect, hands its URL to the response handler and
// sends the browser on to the landing page.

#include "platform/win32/cstring.h"

#include <atomic>
#include <chrono>
#include <string>
#include <sys/types.h>

class IHttpAuthenticationResponseHandler {
public:
    virtual ~IHttpAuthenticationResponseHandler() = default;
    virtual bool handleResponse(CString url) = 0;
};

// The listener's reply to the accepted redirect.
std::string BuildRedirectAnswer(const std::string& landingPage);

// How one request head was read and judged.
enum class HttpRequestVerdict {
    Accepted,  // the expected redirect
    Closed,    // closed before a byte arrived: ignored
    Rejected,  // answered with 400, listening goes on
};

class TcpSocketServer {
public:
    // Bounds of one request head.
    static constexpr size_t kMaxRequestHead = 8 * 1024;
    static constexpr std::chrono::milliseconds kRequestTimeout{5000};

    explicit TcpSocketServer(IHttpAuthenticationResponseHandler* handler);
    ~TcpSocketServer();
    TcpSocketServer(const TcpSocketServer&) = delete;
    TcpSocketServer& operator=(const TcpSocketServer&) = delete;

    // 0 with a socket bound to 127.0.0.1 on a free port, else 1.
    int InitializeSocket();
    // Serves connections until the expected redirect has been answered (0),
    // on a socket error or shutdown (1).
    int DoReceiveRequests(std::string landingPage);
    // Wakes a waiting DoReceiveRequests from another thread; the sockets stay
    // open until Close or the destructor, after the worker has been joined.
    void ShutdownSocketServer();
    void Close();

    int GetPort() const { return m_port; }

    // The account whose sockets may connect (the process's own by default).
    void SetExpectedUid(uid_t uid) { m_expectedUid = uid; }
    void SetRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }

private:
    HttpRequestVerdict ServeConnection(int client, const std::string& landingPage);
    // False when incomplete; closed tells a peer that hung up or whose
    // connection failed.
    bool ReadRequestHead(int client, std::string& head, bool& closed);

    IHttpAuthenticationResponseHandler* m_handler;
    int m_port = 0;
    std::atomic<bool> m_shutdownRequested{false};
    std::atomic<int> m_listenSocket{-1};
    std::atomic<int> m_clientSocket{-1};
    uid_t m_expectedUid;
    std::chrono::milliseconds m_requestTimeout = kRequestTimeout;
};

// The owner of the TCP socket on the far side of a loopback connection, read
// through the kernel's socket diagnostics; false when it cannot be told.
bool GetLoopbackPeerUid(int connectedSocket, uid_t& uid);
