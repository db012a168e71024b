/*
 * Runs the server side of TLS over a non-blocking socket with OpenSSL. TlsContext holds the shared
 * certificate context behind a mutex, and each TlsChannel keeps a reference to the one it was
 * given. Handshake has to succeed before Read and WriteAll carry data. All three repeat their
 * OpenSSL call until it completes, with WaitAfter deciding between waiting and giving up.
 */
#include "tools/ovanta-server/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <poll.h>

namespace Vorlane::OvantaServer {

std::string TakeOpenSslErrors()
{
    std::string text;
    // ERR_get_error removes the oldest entry and returns 0 once the queue is empty, which ends the
    // loop.
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty())
            text += "; ";
        text += buffer;
    }
    return text;
}

bool TlsContext::Load(const std::string& chainFile, const std::string& keyFile, std::string& error)
{
    // Drops entries left by earlier calls on this thread, so the error text tells of this load
    // only.
    ERR_clear_error();
    // Built apart from m_context: a return on any failure below leaves the context in use
    // untouched.
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    if (!context) {
        error = "cannot create TLS context: " + TakeOpenSslErrors();
        return false;
    }
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(context.get(), chainFile.c_str()) != 1) {
        error = "cannot load certificate chain " + chainFile + ": " + TakeOpenSslErrors();
        return false;
    }
    if (SSL_CTX_use_PrivateKey_file(context.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        error = "cannot load private key " + keyFile + ": " + TakeOpenSslErrors();
        return false;
    }
    if (SSL_CTX_check_private_key(context.get()) != 1) {
        error = "private key does not match the certificate: " + TakeOpenSslErrors();
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_context = std::move(context);
    return true;
}

bool TlsContext::IsLoaded() const
{
    std::lock_guard lock(m_mutex);
    return m_context != nullptr;
}

std::shared_ptr<SSL_CTX> TlsContext::Current() const
{
    std::lock_guard lock(m_mutex);
    // The copy is made under the lock and adds a reference, so a later Load cannot free a context
    // still in use.
    return m_context;
}

TlsChannel::TlsChannel(int fd, std::shared_ptr<SSL_CTX> context) : Channel(fd), m_context(std::move(context))
{
    // Without this the OpenSSL calls would block in the socket and the time-outs would have no
    // effect.
    MakeNonBlocking(fd);
    m_ssl = SSL_new(m_context.get());
    if (m_ssl)
        SSL_set_fd(m_ssl, fd);
}

TlsChannel::~TlsChannel()
{
    if (m_ssl)
        SSL_free(m_ssl);
}

// When this returns false, closed tells an ended or broken session from a wait that did not
// succeed.
bool TlsChannel::WaitAfter(int result, int timeoutMs, bool& closed)
{
    closed = false;
    switch (SSL_get_error(m_ssl, result)) {
    // The wanted direction need not match the call: a write may have to read first.
    case SSL_ERROR_WANT_READ:
        return WaitFor(POLLIN, timeoutMs);
    case SSL_ERROR_WANT_WRITE:
        return WaitFor(POLLOUT, timeoutMs);
    case SSL_ERROR_ZERO_RETURN:
        closed = true;
        return false;
    default:
        closed = true;
        return false;
    }
}

bool TlsChannel::Handshake(int timeoutMs, std::string& error)
{
    if (!m_ssl) {
        error = "no TLS session";
        return false;
    }
    ERR_clear_error();
    for (;;) {
        const int r = SSL_accept(m_ssl);
        if (r == 1)
            return true;
        bool closed = false;
        // timeoutMs bounds each wait, not the handshake as a whole.
        if (!WaitAfter(r, timeoutMs, closed)) {
            error = closed ? "handshake failed: " + TakeOpenSslErrors() : "handshake timed out";
            return false;
        }
    }
}

IoStatus TlsChannel::Read(char* buffer, size_t size, int timeoutMs, size_t& received)
{
    received = 0;
    if (!m_ssl || m_fd < 0)
        return IoStatus::Failed;
    for (;;) {
        // SSL_read takes an int, so the size is capped at 1 GiB before the cast.
        const int r = SSL_read(m_ssl, buffer, static_cast<int>(size > 1 << 30 ? 1 << 30 : size));
        if (r > 0) {
            received = static_cast<size_t>(r);
            return IoStatus::Ok;
        }
        bool closed = false;
        if (!WaitAfter(r, timeoutMs, closed))
            return closed ? IoStatus::Closed : IoStatus::TimedOut;
    }
}

IoStatus TlsChannel::WriteAll(std::string_view data, int timeoutMs)
{
    if (!m_ssl || m_fd < 0)
        return IoStatus::Failed;
    while (!data.empty()) {
        // At most 1 MiB a call: 2.5 MiB goes out as 1, 1 and 0.5. After a wait data is unchanged,
        // so the retry repeats the same arguments, as OpenSSL requires.
        const int chunk = static_cast<int>(data.size() > 1 << 20 ? 1 << 20 : data.size());
        const int r = SSL_write(m_ssl, data.data(), chunk);
        if (r > 0) {
            data.remove_prefix(static_cast<size_t>(r));
            continue;
        }
        bool closed = false;
        if (!WaitAfter(r, timeoutMs, closed))
            return closed ? IoStatus::Failed : IoStatus::TimedOut;
    }
    return IoStatus::Ok;
}

void TlsChannel::Close()
{
    // Sends the closing alert, so it has to run while the descriptor is still open.
    if (m_ssl && m_fd >= 0)
        SSL_shutdown(m_ssl);
    Channel::Close();
}

} // namespace Vorlane::OvantaServer
