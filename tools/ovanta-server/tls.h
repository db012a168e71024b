#pragma once
// TLS for the HTTPS listener: a server context from a PEM chain and key that
// can be swapped while running, and the channel that speaks it.

#include "tools/ovanta-server/channel.h"

#include <memory>
#include <mutex>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace Vorlane::OvantaServer {

class TlsContext {
public:
    // Loads the certificate chain (leaf first) and the private key, PEM files.
    bool Load(const std::string& chainFile, const std::string& keyFile, std::string& error);
    bool IsLoaded() const;
    // The context new connections use; connections keep the one they started with.
    std::shared_ptr<SSL_CTX> Current() const;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<SSL_CTX> m_context;
};

class TlsChannel : public Channel {
public:
    TlsChannel(int fd, std::shared_ptr<SSL_CTX> context);
    ~TlsChannel() override;

    // Server side of the handshake; false on failure or time-out.
    bool Handshake(int timeoutMs, std::string& error);

    IoStatus Read(char* buffer, size_t size, int timeoutMs, size_t& received) override;
    IoStatus WriteAll(std::string_view data, int timeoutMs) override;
    bool IsTls() const override { return true; }
    void Close() override;

private:
    // Waits as OpenSSL asks after a call that could not complete.
    bool WaitAfter(int result, int timeoutMs, bool& closed);

    std::shared_ptr<SSL_CTX> m_context;
    SSL* m_ssl = nullptr;
};

// Text of the OpenSSL error queue (emptied).
std::string TakeOpenSslErrors();

} // namespace Vorlane::OvantaServer
