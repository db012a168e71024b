/*
 * Runs one HTTP request over a pooled curl link and turns curl's callback-driven transfer into
 * blocking calls. Start sets up the easy handle and adds it to the multi; Drive then pumps the
 * multi on the calling thread until the caller's condition holds. The callbacks share state with
 * the calls: OnUpload takes the body from Write, OnHeader records the reply, and OnBody fills the
 * buffer that Read empties. A request is sent once, by Send or by SendWithBody, Write and End.
 * m_callMutex serialises the calls, while Close uses m_closing and m_wakeMutex to interrupt one in
 * progress.
 */
#include "platform/wininet/http_request.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace WinInet::Detail {

namespace {

// Reply bytes held for InternetReadFile before the transfer pauses.
constexpr size_t kMaxPending = 1u << 20;
// curl's upload buffer: its default, and the size taken for large bodies.
constexpr ULONGLONG kDefaultUploadBuffer = 64u << 10;
// Start asks for the body's size, capped at this plus kCarryLimit: a body of 200,000 bytes gets a
// buffer of 200,000, one of 5 MiB gets 1,114,112.
constexpr ULONGLONG kLargeUploadBuffer = 1u << 20;
// Body blocks smaller than this that do not end the body are held and go
// out with the next block (a multipart head with the data after it), up to
// this much at a time; the large buffer has room for them beside a block.
constexpr size_t kCarryLimit = 64u << 10;

// The Request constructor calls this, so curl is set up before the first handle is made; threads
// that race here wait until the setup has ended.
void InitializeCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Trim(std::string_view text)
{
    // Text of nothing but blanks has no first character to keep and gives an empty string. For " a
    // b " first is 1 and last is 3, so the three characters "a b" remain.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Header names compare without regard to case. The sizes are compared first, so that "Accept" does
// not match the start of "Accept-Encoding".
bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// A line without a colon is taken whole as the name, since substr accepts npos as a length.
std::string NameOf(const std::string& line)
{
    return Trim(std::string_view(line).substr(0, line.find(':')));
}

// The noproxy list: the caller's list, then the loopback addresses.
std::string WithLoopback(std::string list)
{
    if (Trim(list) == "*")
        return "*";
    std::replace(list.begin(), list.end(), ';', ',');
    std::replace(list.begin(), list.end(), ' ', ',');
    if (!list.empty())
        list += ',';
    return list + "localhost,127.0.0.0/8,::1";
}

// The lower-case variable wins even when it is set to nothing; the upper-case one is read only if
// the other is not set at all.
std::string EnvironmentText(const char* lower, const char* upper)
{
    if (const char* value = std::getenv(lower))
        return value;
    if (const char* value = std::getenv(upper))
        return value;
    return {};
}

} // namespace

Request::Request() : InternetObject(HandleKind::Request) { InitializeCurl(); }

Request::~Request() { Cleanup(); }

// Interrupts a call running on another thread, then frees the link. The order matters: such a call
// holds m_callMutex while it waits in Drive, so the flag must be set and the poll woken before
// that mutex is asked for, or Close would wait for the transfer. A wake-up that comes between two
// polls is kept by curl and ends the next one at once.
void Request::Close()
{
    m_closing = true;
    {
        std::lock_guard wake(m_wakeMutex);
        if (m_multi)
            curl_multi_wakeup(m_multi);
    }
    std::lock_guard lock(m_callMutex);
    Cleanup();
}

// Runs from Close and again from the destructor; the second run finds no link and an empty list
// and does nothing. The handles are withdrawn under m_wakeMutex before they are given away or
// freed, so Close cannot wake a multi that is gone.
void Request::Cleanup()
{
    std::unique_ptr<Link> link;
    {
        std::lock_guard wake(m_wakeMutex);
        link = std::move(m_link);
        m_multi = nullptr;
        m_easy = nullptr;
    }
    if (link) {
        // Only a transfer that curl ended without error leaves a connection
        // fit for another request; any other is closed with its link.
        const bool reusable = m_finished && m_endedCleanly && m_result == 0;
        // The easy handle must leave the multi before the link is pooled or destroyed. After
        // Abandon it has left already, and m_inMulti is false.
        if (m_inMulti)
            curl_multi_remove_handle(link->multi, link->easy);
        m_inMulti = false;
        if (reusable) {
            // The reset clears the options that point into this request, such as callback data and
            // the error buffer, but leaves the open connection in the multi's cache.
            curl_easy_reset(link->easy);
            ReturnLink(m_poolKey, std::move(link));
        } else {
            // The owner is still set here, so the sockets closed with the link are still reported
            // to this request.
            link.reset();
        }
    }
    // curl does not copy the header list, so it is freed only now that the easy handle has been
    // reset or destroyed.
    curl_slist_free_all(m_headerList);
    m_headerList = nullptr;
}

// Joins everything that makes two connections interchangeable, one part to a line. With "|" for
// the line break, plain HTTP to host h on port 80 with access type 1 and the other parts empty
// gives "http|h|||||80|1".
std::string Request::PoolKey(bool secure, INTERNET_PORT port) const
{
    const Session& session = *connection->session;
    std::string key = secure ? "https\n" : "http\n";
    const std::string* parts[] = {&connection->host, &connection->userName, &connection->password, &session.proxy,
                                  &session.proxyBypass};
    for (const std::string* part : parts)
        key += *part + '\n';
    key += std::to_string(port) + '\n' + std::to_string(session.accessType);
    // A connection whose certificate passed under waivers serves only requests with the same waivers.
    if (secure)
        key += '\n' + std::to_string(m_securityFlags);
    return key;
}

bool Request::HasRequestHeader(const std::string& name) const
{
    return std::any_of(m_requestHeaders.begin(), m_requestHeaders.end(),
        [&](const auto& header) { return SameName(header.first, name); });
}

// Takes one or more header lines, split at line feeds; Trim removes the carriage returns. The
// lines are applied in order, so when one fails, those before it stay applied.
DWORD Request::AddHeaders(const std::string& text, DWORD modifiers)
{
    std::lock_guard lock(m_callMutex);
    if (m_closing)
        return ERROR_INTERNET_OPERATION_CANCELLED;
    if (m_started)
        return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
    const bool add = modifiers & HTTP_ADDREQ_FLAG_ADD;
    const bool replace = modifiers & HTTP_ADDREQ_FLAG_REPLACE;
    const bool addIfNew = modifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = Trim(std::string_view(text).substr(start, end - start));
        // For a last line without a line feed, end is the text's size, so start passes it and the
        // loop ends.
        start = end + 1;
        if (line.empty())
            continue;
        const size_t colon = line.find(':');
        // The line is trimmed already, so a colon at position 0 means that the name is empty.
        if (colon == std::string::npos || colon == 0)
            return ERROR_INVALID_PARAMETER;
        const std::string name = Trim(std::string_view(line).substr(0, colon));
        const std::string value = Trim(std::string_view(line).substr(colon + 1));
        auto existing = std::find_if(m_requestHeaders.begin(), m_requestHeaders.end(),
            [&](const auto& header) { return SameName(header.first, name); });
        if (addIfNew && existing != m_requestHeaders.end())
            return ERROR_HTTP_HEADER_ALREADY_EXISTS;
        // With REPLACE an existing header gets the new value, or is removed if that value is
        // empty. If there is none, REPLACE with ADD appends it, while REPLACE alone fails. ADD
        // alone appends even when the name exists, which gives two lines of that name.
        if (replace && existing != m_requestHeaders.end()) {
            if (value.empty())
                m_requestHeaders.erase(existing);
            else
                existing->second = value;
        } else if (add || addIfNew) {
            m_requestHeaders.emplace_back(name, value);
        } else if (replace) {
            return ERROR_HTTP_HEADER_NOT_FOUND;
        } else {
            m_requestHeaders.emplace_back(name, value);
        }
    }
    return 0;
}

DWORD Request::GetSecurityFlags(DWORD& value)
{
    std::lock_guard lock(m_callMutex);
    value = m_securityFlags;
    return 0;
}

// Start copies the flags into the pool key and the certificate check, so a change made after
// sending does not reach the transfer under way.
DWORD Request::SetSecurityFlags(DWORD value)
{
    std::lock_guard lock(m_callMutex);
    if (m_closing)
        return ERROR_INTERNET_OPERATION_CANCELLED;
    m_securityFlags = value;
    return 0;
}

void Request::SetProxy()
{
    const Session& session = *connection->session;
    switch (session.accessType) {
    case INTERNET_OPEN_TYPE_DIRECT:
        curl_easy_setopt(m_easy, CURLOPT_PROXY, "");
        break;
    case INTERNET_OPEN_TYPE_PROXY:
        curl_easy_setopt(m_easy, CURLOPT_PROXY, session.proxy.c_str());
        // curl copies string options, so the temporary list may die at the end of the statement.
        curl_easy_setopt(m_easy, CURLOPT_NOPROXY, WithLoopback(session.proxyBypass).c_str());
        break;
    // Setting CURLOPT_NOPROXY makes curl ignore the no_proxy variables, so they are read here and
    // passed on with the loopback addresses added.
    default:
        // curl reads http_proxy and https_proxy itself.
        curl_easy_setopt(m_easy, CURLOPT_NOPROXY, WithLoopback(EnvironmentText("no_proxy", "NO_PROXY")).c_str());
        break;
    }
}

// The caller holds m_callMutex. Success means only that the transfer is set up and in the multi;
// the request itself goes out while Drive runs.
DWORD Request::Start(bool withBody, ULONGLONG total)
{
    if (m_closing)
        return ERROR_INTERNET_OPERATION_CANCELLED;
    if (m_started)
        return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
    const bool secureFlag = flags & INTERNET_FLAG_SECURE;
    const INTERNET_PORT keyPort = connection->port ? connection->port
                                  : secureFlag ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    // The key is kept rather than worked out again in Cleanup: the flags may change after sending,
    // but the link must go back under those its handshake was checked with.
    m_poolKey = PoolKey(secureFlag, keyPort);
    auto link = TakeLink(m_poolKey);
    if (!link)
        return ERROR_NOT_ENOUGH_MEMORY;
    // Set before any socket is opened, so that Link::OnCloseSocket can tell this request of every
    // close while it holds the link.
    link->owner = this;
    {
        // Close reads m_multi from another thread under this mutex, without m_callMutex.
        std::lock_guard wake(m_wakeMutex);
        m_link = std::move(link);
        m_multi = m_link->multi;
        m_easy = m_link->easy;
    }
    // Set only once a link is at hand: if memory ran out above, the request still counts as unsent
    // and may be sent again.
    m_started = true;
    m_withBody = withBody;
    m_bodyTotal = total;

    const bool secure = flags & INTERNET_FLAG_SECURE;
    const INTERNET_PORT port = connection->port ? connection->port
                                                : secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    const std::string& host = connection->host;
    std::string url = secure ? "https://" : "http://";
    url += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    url += ":" + std::to_string(port);
    url += objectName.empty() || objectName.front() != '/' ? "/" + objectName : objectName;

    Timeouts timeouts;
    {
        std::lock_guard lock(optionsMutex);
        timeouts = this->timeouts;
    }
    CURL* e = m_easy;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Without this curl would fold "/./" and "/../" out of the path before sending it.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    // Keeps curl from using signals for time-outs, which does not go with several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // ErrorOf searches this text to recognise a connection reset.
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m_errorText);
    // A redirect is handed to the caller as an ordinary reply.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, version == "HTTP/1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connectMs));
    // A proxy's answer to CONNECT would otherwise reach OnHeader, and its 200 would pass for the
    // server's own final status.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Request::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Request::OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Request::OnOpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    // The connection keeps these two for its life, which may outlast the request.
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Link::OnCloseSocket);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, m_link.get());
    // curl calls this once the connection is ready, TLS included, and for a reused connection too,
    // so m_connected gets set either way.
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Request::OnConnected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
    const std::string& agent = connection->session->agent;
    if (!agent.empty())
        curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
    if (!referer.empty())
        curl_easy_setopt(e, CURLOPT_REFERER, referer.c_str());
    if (!connection->userName.empty()) {
        curl_easy_setopt(e, CURLOPT_USERNAME, connection->userName.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, connection->password.c_str());
    }
    SetProxy();
    if (secure) {
        // The certificate check is ours (certificate_check.cpp): curl's own
        // would stop at the first problem and know nothing of the waivers.
        // A reused connection keeps what its handshake captured; the key
        // gives it the same host and waivers.
        Check().host = host;
        Check().securityFlags = m_securityFlags;
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
        // A resumed session does not send the server's certificate again. With the cache off, a
        // new connection makes a full handshake that the check can examine.
        curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Request::OnTlsContext);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, this);
    }

    if (verb == "GET" && !withBody) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (verb == "HEAD" && !withBody) {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        // An object name that is not a path is the request target as given.
        if (!objectName.empty() && objectName.front() != '/')
            curl_easy_setopt(e, CURLOPT_REQUEST_TARGET, objectName.c_str());
    } else {
        // Everything else goes out as a POST with the verb put over it below, including a GET with
        // a body and a DELETE without one, whose length is then 0.
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(total));
        // A large body goes out in few big writes rather than many of curl's default 64 KiB.
        if (total > kDefaultUploadBuffer)
            curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE,
                             static_cast<long>(std::min<ULONGLONG>(total, kLargeUploadBuffer + kCarryLimit)));
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &Request::OnUpload);
        curl_easy_setopt(e, CURLOPT_READDATA, this);
        if (verb != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb.c_str());
    }

    for (const auto& [name, value] : m_requestHeaders)
        m_headerList = curl_slist_append(m_headerList, (name + ": " + value).c_str());
    // A bare "Accept:" line makes curl leave out the header it would add by itself. With types
    // "text/html" and "image/png" the line is "Accept: text/html, image/png".
    if (!HasRequestHeader("Accept")) {
        std::string accept;
        for (const auto& type : acceptTypes)
            accept += (accept.empty() ? "" : ", ") + type;
        m_headerList = curl_slist_append(m_headerList, ("Accept:" + (accept.empty() ? "" : " " + accept)).c_str());
    }
    // The body's length goes out as Content-Length, never chunked, and
    // without waiting for "100 Continue".
    m_headerList = curl_slist_append(m_headerList, "Expect:");
    // These requests use curl's POST mode, which would add a form content type of its own; the
    // bare name suppresses it when the caller gave none.
    if (!(verb == "GET" || verb == "HEAD") || withBody) {
        if (!HasRequestHeader("Content-Type"))
            m_headerList = curl_slist_append(m_headerList, "Content-Type:");
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, m_headerList);

    Notify(INTERNET_STATUS_RESOLVING_NAME);
    if (curl_multi_add_handle(m_multi, e) != CURLM_OK)
        return Abandon(ERROR_INTERNET_INTERNAL_ERROR);
    // Set only after the handle was added, so that neither Abandon nor Cleanup removes a handle
    // that is not in the multi.
    m_inMulti = true;
    return 0;
}

DWORD Request::Send()
{
    std::lock_guard lock(m_callMutex);
    if (const DWORD error = Start(false, 0))
        return error;
    // Waits for the final reply's headers; the body is left to Read.
    return Drive([this] { return m_headersComplete; });
}

DWORD Request::SendWithBody(ULONGLONG total)
{
    std::lock_guard lock(m_callMutex);
    if (const DWORD error = Start(true, total))
        return error;
    // Returns as soon as the connection can take the body, so that the caller may start to Write.
    // A server that answers before that ends the wait as well.
    return Drive([this] { return m_connected || m_headersComplete; });
}

// Hands one block of the body to curl and returns when it is taken, or only stores a small one in
// m_carry. Once the reply has begun, blocks are accepted and discarded.
DWORD Request::Write(const void* data, DWORD size, DWORD& written)
{
    std::lock_guard lock(m_callMutex);
    written = 0;
    if (m_closing)
        return ERROR_INTERNET_OPERATION_CANCELLED;
    if (!m_started || !m_withBody)
        return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
    if (m_finished && m_result)
        return m_result;
    if (m_headersComplete || m_finished) {
        // The server has answered already; the rest of the body is not wanted.
        written = size;
        return 0;
    }
    if (size == 0)
        return 0;
    // The bytes stored by earlier calls and not yet copied by OnUpload. They count towards the
    // declared total, which the body must not exceed.
    const size_t held = m_carry.size() - m_carryOffset;
    if (!data || m_bodyTaken + held + size > m_bodyTotal)
        return ERROR_INVALID_PARAMETER;
    // Of a 1,000,000-byte body, a 200-byte head is only stored here; a 500,000-byte block after it
    // goes to curl together with the head. The block that completes the total is never stored, so
    // End finds nothing left behind.
    if (size < kCarryLimit && held + size <= kCarryLimit && m_bodyTaken + held + size < m_bodyTotal) {
        m_carry.append(static_cast<const char*>(data), size);
        written = size;
        return 0;
    }
    m_block = static_cast<const unsigned char*>(data);
    m_blockSize = size;
    m_blockOffset = 0;
    // OnUpload pauses when it runs out of data, and curl asks again only after this. The block is
    // set first because curl may call back as soon as it is resumed.
    Resume(true, false);
    const DWORD result = Drive([this] {
        return (m_blockOffset == m_blockSize && m_carryOffset == m_carry.size()) || m_headersComplete;
    });
    // curl must never read the caller's buffer after the call.
    m_block = nullptr;
    m_blockSize = m_blockOffset = 0;
    if (result == 0)
        written = size;
    return result;
}

DWORD Request::End()
{
    std::lock_guard lock(m_callMutex);
    if (m_closing)
        return ERROR_INTERNET_OPERATION_CANCELLED;
    if (!m_started || !m_withBody)
        return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
    // With part of the body still owed, curl would wait for bytes that nobody supplies, so this
    // fails at once.
    if (!m_headersComplete && !m_finished && m_bodyTaken < m_bodyTotal)
        return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
    return Drive([this] { return m_headersComplete; });
}

DWORD Request::QueryHeader(DWORD level, DWORD index, std::string& value)
{
    std::lock_guard lock(m_callMutex);
    if (m_closing)
        return ERROR_INTERNET_OPERATION_CANCELLED;
    if (!m_headersComplete)
        return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
    if (level == HTTP_QUERY_STATUS_CODE) {
        if (index > 0)
            return ERROR_HTTP_HEADER_NOT_FOUND;
        value = std::to_string(m_status);
        return 0;
    }
    if (level != HTTP_QUERY_CONTENT_LENGTH)
        return ERROR_INVALID_PARAMETER;
    DWORD seen = 0;
    for (const auto& line : m_replyHeaders) {
        // The counter moves only on lines of that name. With index 1 the first match compares 0
        // and is passed over, and the second is returned.
        if (SameName(NameOf(line), "Content-Length") && seen++ == index) {
            value = Trim(std::string_view(line).substr(line.find(':') + 1));
            return 0;
        }
    }
    return ERROR_HTTP_HEADER_NOT_FOUND;
}

// Returns what is at hand, up to size, without waiting to fill the buffer. Success with read at 0
// and a size above 0 means the end of the body.
DWORD Request::Read(void* buffer, DWORD size, DWORD& read)
{
    std::lock_guard lock(m_callMutex);
    read = 0;
    if (m_closing)
        return ERROR_INTERNET_OPERATION_CANCELLED;
    if (!m_headersComplete)
        return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
    if (size == 0)
        return 0;
    if (!buffer)
        return ERROR_INVALID_PARAMETER;
    // The network is touched only when the buffer is empty. A finished transfer satisfies the wait
    // even if it failed, so its error comes from the last line of this method, after the data that
    // arrived before it.
    if (!HavePending() && !m_finished) {
        Notify(INTERNET_STATUS_RECEIVING_RESPONSE);
        Resume(false, true);
        if (const DWORD error = Drive([this] { return HavePending() || m_finished; }))
            return error;
    }
    if (HavePending()) {
        const size_t count = std::min<size_t>(size, m_pending.size() - m_pendingOffset);
        std::memcpy(buffer, m_pending.data() + m_pendingOffset, count);
        m_pendingOffset += count;
        if (m_pendingOffset == m_pending.size()) {
            m_pending.clear();
            m_pendingOffset = 0;
        }
        read = static_cast<DWORD>(count);
        DWORD bytes = read;
        Notify(INTERNET_STATUS_RESPONSE_RECEIVED, &bytes, sizeof(bytes));
        return 0;
    }
    return m_result;
}

// curl_easy_pause sets both directions in one call, so the mask must repeat a pause that is to
// stay: resuming only the upload while the reply is paused passes CURLPAUSE_RECV.
void Request::Resume(bool send, bool receive)
{
    bool changed = false;
    if (send && m_sendPaused) {
        m_sendPaused = false;
        changed = true;
    }
    if (receive && m_receivePaused) {
        m_receivePaused = false;
        changed = true;
    }
    if (changed && m_easy && !m_finished)
        curl_easy_pause(m_easy, (m_sendPaused ? CURLPAUSE_SEND : 0) | (m_receivePaused ? CURLPAUSE_RECV : 0));
}

// Runs the transfer until the condition holds, the transfer ends, the request is closed or a
// time-out passes. The caller holds m_callMutex, and the curl callbacks run inside this loop on
// the same thread, so their notifications are made with that mutex held.
DWORD Request::Drive(const std::function<bool()>& satisfied)
{
    Timeouts timeouts;
    {
        std::lock_guard lock(optionsMutex);
        timeouts = this->timeouts;
    }
    using Clock = std::chrono::steady_clock;
    auto lastProgress = Clock::now();
    // No real count is -1, so the first round always registers as progress.
    curl_off_t lastUp = -1;
    curl_off_t lastDown = -1;
    for (;;) {
        if (m_closing)
            return ERROR_INTERNET_OPERATION_CANCELLED;
        if (!m_finished) {
            int running = 0;
            if (curl_multi_perform(m_multi, &running) != CURLM_OK)
                return Abandon(ERROR_INTERNET_INTERNAL_ERROR);
            CollectResult();
        }
        // Tested before m_finished, so that what arrived together with the end of the transfer
        // still counts as success.
        if (satisfied())
            return 0;
        // The transfer may end without an error and yet leave the condition unmet; that is
        // reported as an aborted connection.
        if (m_finished)
            return m_result ? m_result : ERROR_INTERNET_CONNECTION_ABORTED;

        curl_off_t up = 0;
        curl_off_t down = 0;
        curl_easy_getinfo(m_easy, CURLINFO_SIZE_UPLOAD_T, &up);
        curl_easy_getinfo(m_easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
        const auto now = Clock::now();
        // The byte counts cover only the bodies; m_activity, set by the callbacks, adds progress
        // such as a header line or the connection becoming ready.
        if (up != lastUp || down != lastDown || m_activity) {
            lastProgress = now;
            lastUp = up;
            lastDown = down;
            m_activity = false;
        }
        // Until connected, curl's connect time-out is the bound.
        long waitMs = 1000;
        if (m_connected) {
            // The send limit applies while curl has still to take part of the body, the receive
            // limit after that; 0 means no limit. With a limit of 30,000 ms and 29,400 ms idle,
            // the next wait is 600 ms instead of 1000.
            const DWORD limit = m_bodyTaken < m_bodyTotal ? timeouts.sendMs : timeouts.receiveMs;
            if (limit != 0) {
                const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastProgress).count();
                if (idle >= static_cast<long long>(limit))
                    return Abandon(ERROR_INTERNET_TIMEOUT);
                waitMs = std::min<long>(waitMs, static_cast<long>(limit - idle));
            }
        }
        curl_multi_poll(m_multi, nullptr, 0, static_cast<int>(std::max<long>(waitMs, 1)), nullptr);
    }
}

void Request::CollectResult()
{
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == m_easy) {
            m_finished = true;
            m_endedCleanly = message->data.result == CURLE_OK;
            m_result = ErrorOf(message->data.result);
        }
    }
}

// Ends the transfer from this side and keeps the error for later calls. m_endedCleanly stays
// false, so Cleanup destroys the link instead of pooling it.
DWORD Request::Abandon(DWORD error)
{
    m_finished = true;
    m_result = error;
    if (m_inMulti) {
        curl_multi_remove_handle(m_multi, m_easy);
        m_inMulti = false;
    }
    return error;
}

DWORD Request::QueryCertificateText(std::string& text)
{
    std::lock_guard lock(m_callMutex);
    if (!Check().captured)
        return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
    text = CertificateDescription(Check());
    // A certificate that yields no description is reported like one that was not captured.
    return text.empty() ? ERROR_INTERNET_INCORRECT_HANDLE_STATE : 0;
}

DWORD Request::QueryChainContext(PCCERT_CHAIN_CONTEXT& chain)
{
    std::lock_guard lock(m_callMutex);
    const CertificateCheck& check = Check();
    if (!check.captured || check.chain.empty())
        return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
    chain = NewChainContext(check.chain, check.trustError, check.trustInfo);
    return 0;
}

// The order decides which cause is reported. Closing comes first, because the callbacks then stop
// the transfer and curl shows that as an error of its own. The certificate check's error comes
// before curl's code, which would give only a general TLS failure.
DWORD Request::ErrorOf(CURLcode code) const
{
    if (code == CURLE_OK)
        return 0;
    if (m_closing)
        return ERROR_INTERNET_OPERATION_CANCELLED;
    if (Check().error)
        return Check().error;
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return ERROR_INTERNET_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        // curl uses the same codes for all failures to send or receive, so a reset is told apart
        // by the system's message for ECONNRESET in the error text.
        return std::strstr(m_errorText, std::strerror(ECONNRESET)) ? ERROR_INTERNET_CONNECTION_RESET
                                                                  : ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_PARTIAL_FILE:
        return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_BAD_CONTENT_ENCODING:
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED:
        return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
    case CURLE_READ_ERROR:
        return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_OUT_OF_MEMORY:
        return ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_URL_MALFORMAT:
        return ERROR_INTERNET_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    default:
        return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

// --- curl callbacks ---------------------------------------------------------

size_t Request::OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* self = static_cast<Request*>(user);
    const size_t bytes = size * count;
    const std::string_view line(data, bytes);
    self->m_activity = true;
    // A status line opens each header block. After a 100 reply the 200 opens a second one, so the
    // headers gathered before are cleared and only those of the latest reply remain.
    if (line.substr(0, 5) == "HTTP/") {
        // Reports the request as sent if OnUpload has not: there was no body, or the server
        // answered before all of it was taken.
        if (!self->m_sentReported) {
            self->m_sentReported = true;
            DWORD sent = static_cast<DWORD>(self->m_bodyTaken);
            self->Notify(INTERNET_STATUS_REQUEST_SENT, &sent, sizeof(sent));
        }
        self->Notify(INTERNET_STATUS_RECEIVING_RESPONSE);
        const size_t space = line.find(' ');
        // In "HTTP/1.1 404 Not Found" the space is at 8, and the three characters from 9 give 404.
        self->m_status = space == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        self->m_replyHeaders.clear();
        return bytes;
    }
    const std::string text = Trim(line);
    if (!text.empty()) {
        self->m_replyHeaders.push_back(text);
        return bytes;
    }
    // The empty line ends a header block; interim replies (1xx) are skipped.
    if (self->m_status >= 200 && !self->m_headersComplete) {
        self->m_headersComplete = true;
        DWORD received = 0;
        // Adds 2 to each stored header for its line end: "A: b" and "Content-Length: 5" count as 6
        // + 19 = 25. The status line and the empty line are left out.
        for (const auto& header : self->m_replyHeaders)
            received += static_cast<DWORD>(header.size() + 2);
        self->Notify(INTERNET_STATUS_RESPONSE_RECEIVED, &received, sizeof(received));
    }
    return bytes;
}

size_t Request::OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* self = static_cast<Request*>(user);
    const size_t bytes = size * count;
    // Taking fewer bytes than offered makes curl end the transfer with a write error.
    if (self->m_closing)
        return 0;
    // Tested before the new block is added, so the buffer may pass the limit by one block. curl
    // keeps a block refused with a pause and offers it again, so nothing is lost; Read resumes the
    // transfer once the buffer is empty.
    if (self->m_pending.size() - self->m_pendingOffset >= kMaxPending) {
        self->m_receivePaused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (self->m_pendingOffset > 0) {
        self->m_pending.erase(0, self->m_pendingOffset);
        self->m_pendingOffset = 0;
    }
    self->m_pending.append(data, bytes);
    self->m_activity = true;
    return bytes;
}

// Fills curl's buffer from m_carry first and then from the caller's block, which keeps the body in
// the order it was written. With room for 65,536 bytes and 200 carried, 65,336 come from a large
// block.
size_t Request::OnUpload(char* buffer, size_t size, size_t count, void* user)
{
    auto* self = static_cast<Request*>(user);
    if (self->m_closing)
        return CURL_READFUNC_ABORT;
    const size_t room = size * count;
    size_t bytes = std::min(room, self->m_carry.size() - self->m_carryOffset);
    std::memcpy(buffer, self->m_carry.data() + self->m_carryOffset, bytes);
    self->m_carryOffset += bytes;
    if (self->m_carryOffset == self->m_carry.size()) {
        self->m_carry.clear();
        self->m_carryOffset = 0;
    }
    const size_t fromBlock = std::min(room - bytes, self->m_blockSize - self->m_blockOffset);
    if (fromBlock > 0) {
        std::memcpy(buffer + bytes, self->m_block + self->m_blockOffset, fromBlock);
        self->m_blockOffset += fromBlock;
        bytes += fromBlock;
    }
    // Returning 0 would tell curl that the body has ended, so an empty supply pauses the upload
    // until the next Write.
    if (bytes == 0) {
        self->m_sendPaused = true;
        return CURL_READFUNC_PAUSE;
    }
    self->m_bodyTaken += bytes;
    self->m_activity = true;
    if (self->m_bodyTaken == self->m_bodyTotal && !self->m_sentReported) {
        self->m_sentReported = true;
        DWORD sent = static_cast<DWORD>(self->m_bodyTaken);
        self->Notify(INTERNET_STATUS_REQUEST_SENT, &sent, sizeof(sent));
    }
    return bytes;
}

// Runs only when curl opens a new socket, so a request on a reused connection skips these
// notifications. curl may try several addresses: the resolved name is reported once, the
// connecting for each attempt.
curl_socket_t Request::OnOpenSocket(void* user, curlsocktype, struct curl_sockaddr* address)
{
    auto* self = static_cast<Request*>(user);
    if (!self->m_resolvedReported) {
        self->m_resolvedReported = true;
        self->Notify(INTERNET_STATUS_NAME_RESOLVED);
    }
    self->Notify(INTERNET_STATUS_CONNECTING_TO_SERVER);
    // SOCK_CLOEXEC keeps the socket from programs started with exec. On failure the -1 is curl's
    // own value for a bad socket.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int Request::OnConnected(void* user, char*, char*, int, int)
{
    auto* self = static_cast<Request*>(user);
    // Lets SendWithBody return and puts the time-outs of Drive into force.
    self->m_connected = true;
    self->m_activity = true;
    self->Notify(INTERNET_STATUS_CONNECTED_TO_SERVER);
    self->Notify(INTERNET_STATUS_SENDING_REQUEST);
    return CURL_PREREQFUNC_OK;
}

CURLcode Request::OnTlsContext(CURL*, void* sslContext, void* user)
{
    auto* self = static_cast<Request*>(user);
    // A new connection: its handshake is checked afresh, into the link, which
    // lives as long as the connection.
    CertificateCheck& check = self->Check();
    CertificateCheck fresh;
    // Start has set the host and the flags for this request; only they are carried over, so no
    // error or chain from an earlier handshake on this link survives.
    fresh.host = check.host;
    fresh.securityFlags = check.securityFlags;
    check = std::move(fresh);
    return PrepareTlsContext(sslContext, &check) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

} // namespace WinInet::Detail
