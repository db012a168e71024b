#pragma once
// An HTTP request handle: one curl easy handle, driven through a multi
// handle by whichever thread is inside one of the request's calls. Both come
// from the connection pool when the request starts and go back to it when a
// transfer that ended cleanly is closed, with the connection kept alive.
// Internal to the layer.

#include "platform/wininet/certificate_chain.h"
#include "platform/wininet/certificate_check.h"
#include "platform/wininet/connection_pool.h"
#include "platform/wininet/internet_object.h"

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace WinInet::Detail {

class Request : public InternetObject {
public:
    Request();
    ~Request() override;

    std::shared_ptr<Connection> connection;
    std::string verb;
    std::string objectName;
    std::string version;
    std::string referer;
    std::vector<std::string> acceptTypes;
    DWORD flags = 0;

    // Each returns 0 or a WinINet or Win32 error code.
    DWORD AddHeaders(const std::string& text, DWORD modifiers);
    DWORD GetSecurityFlags(DWORD& value);
    DWORD SetSecurityFlags(DWORD value);
    DWORD Send();
    DWORD SendWithBody(ULONGLONG total);
    DWORD Write(const void* data, DWORD size, DWORD& written);
    DWORD End();
    DWORD QueryHeader(DWORD level, DWORD index, std::string& value);
    DWORD Read(void* buffer, DWORD size, DWORD& read);
    // What the last handshake captured, also after a refused certificate.
    DWORD QueryCertificateText(std::string& text);
    DWORD QueryChainContext(PCCERT_CHAIN_CONTEXT& chain);

    void Close() override;

private:
    static size_t OnHeader(char* data, size_t size, size_t count, void* user);
    static size_t OnBody(char* data, size_t size, size_t count, void* user);
    static size_t OnUpload(char* buffer, size_t size, size_t count, void* user);
    static curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, struct curl_sockaddr* address);
    static int OnConnected(void* user, char* remoteIp, char* localIp, int remotePort, int localPort);
    static CURLcode OnTlsContext(CURL* easy, void* sslContext, void* user);

    DWORD Start(bool withBody, ULONGLONG total);
    void SetProxy();
    // Runs the transfer until satisfied() holds, the transfer ends, the
    // request is closed, or a time-out passes without progress.
    DWORD Drive(const std::function<bool()>& satisfied);
    void CollectResult();
    DWORD Abandon(DWORD error);
    DWORD ErrorOf(CURLcode code) const;
    void Resume(bool send, bool receive);
    bool HavePending() const { return m_pendingOffset < m_pending.size(); }
    void Cleanup();
    bool HasRequestHeader(const std::string& name) const;
    // The pool key: scheme, host, port, user, proxy and certificate waivers.
    std::string PoolKey(bool secure, INTERNET_PORT port) const;

    std::mutex m_callMutex;             // one call drives the transfer at a time
    std::atomic<bool> m_closing {false};
    std::mutex m_wakeMutex;             // guards setting m_multi against Close's wake-up
    std::unique_ptr<Link> m_link;
    std::string m_poolKey;
    CURLM* m_multi = nullptr;           // of m_link
    CURL* m_easy = nullptr;             // of m_link
    curl_slist* m_headerList = nullptr;
    bool m_inMulti = false;
    char m_errorText[CURL_ERROR_SIZE] = {};

    std::vector<std::pair<std::string, std::string>> m_requestHeaders;
    DWORD m_securityFlags = 0;
    CertificateCheck m_noCheck;         // stands in until a link is taken
    CertificateCheck& Check() { return m_link ? m_link->check : m_noCheck; }
    const CertificateCheck& Check() const { return m_link ? m_link->check : m_noCheck; }

    bool m_started = false;
    bool m_withBody = false;
    bool m_connected = false;
    bool m_resolvedReported = false;
    bool m_sentReported = false;
    bool m_finished = false;
    bool m_endedCleanly = false;        // curl ended the transfer without error
    DWORD m_result = 0;
    bool m_activity = false;            // a callback saw bytes since the last look

    // The body block InternetWriteFile is handing over.
    ULONGLONG m_bodyTotal = 0;
    ULONGLONG m_bodyTaken = 0;
    const unsigned char* m_block = nullptr;
    size_t m_blockSize = 0;
    size_t m_blockOffset = 0;
    // Small blocks held for the next one (see Write).
    std::string m_carry;
    size_t m_carryOffset = 0;
    bool m_sendPaused = false;

    // The reply.
    long m_status = 0;
    std::vector<std::string> m_replyHeaders;  // "Name: value" of the final reply
    bool m_headersComplete = false;
    std::string m_pending;
    size_t m_pendingOffset = 0;
    bool m_receivePaused = false;
};

} // namespace WinInet::Detail
