#pragma once
// A raw HTTP client for tests: sends exactly the bytes it is given over
// loopback (plain or TLS) and reads replies without interpreting more than
// the status line, headers and body framing.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace Vorlane::Testing {

struct RawResponse {
    bool complete = false; // status line, headers and the whole body arrived
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool hasContentLength = false;
    bool closed = false; // the server ended the connection (FIN or reset)
    int error = 0;       // errno of a failed read, e.g. ECONNRESET
    std::string raw;     // every byte received

    std::string Header(const std::string& name) const; // first match ignoring case, or empty
};

struct TlsClientOptions {
    std::string caFile;  // trusted roots (PEM)
    std::string crlFile; // when set, the leaf is checked against this CRL
    std::string host = "127.0.0.1"; // IP address or DNS name the certificate must match
};

class RawClient {
public:
    // Nothing when the connection fails; error gets errno (ECONNREFUSED, ...).
    static std::unique_ptr<RawClient> Connect(uint16_t port, const std::string& address = "127.0.0.1", int* error = nullptr);
    // TLS with verification; verifyResult gets the X509 verification result
    // (X509_V_OK when the chain and name check out). Nothing when the handshake fails.
    static std::unique_ptr<RawClient> ConnectTls(uint16_t port, const TlsClientOptions& options, long* verifyResult,
                                                 std::string* error = nullptr);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Sends every byte; false on error or when the peer stops reading for timeoutMs.
    bool Send(std::string_view bytes, int timeoutMs = 5000);
    // Sends what the peer takes within timeoutMs; the count sent.
    size_t SendFor(std::string_view bytes, int timeoutMs);
    void ShutdownWrite();

    RawResponse ReadResponse(int timeoutMs = 5000);
    // Reads until the server ends the connection; true when it did within the time.
    bool WaitForClose(int timeoutMs, int* error = nullptr);

    int LastError() const { return m_error; }

private:
    RawClient(int fd, SSL_CTX* context, SSL* ssl);
    // >0 bytes; 0 closed; -1 error (m_error set); -2 timed out.
    long ReadSome(char* buffer, size_t size, int timeoutMs);
    long WriteSome(const char* data, size_t size, int timeoutMs);

    int m_fd;
    SSL_CTX* m_context;
    SSL* m_ssl;
    int m_error = 0;
    std::string m_pending; // bytes read past the last reply
};

// One request on a fresh plain connection.
RawResponse Exchange(uint16_t port, const std::string& request, int timeoutMs = 5000);

} // namespace Vorlane::Testing
