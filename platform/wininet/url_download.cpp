/*
 * Downloads an http or https URL into a file through libcurl, and separately tests whether a host
 * accepts TCP connections. URLDownloadToFileW owns the file, Download talks to the caller's
 * callback and decides on a second attempt, and Transfer runs one attempt at a time. During an
 * attempt curl calls OnHeader and OnBody, which write the file and report progress; when the
 * callback answers E_ABORT, a flag makes them stop curl. The connection test uses curl only to
 * parse the URL and does its own socket work.
 */
#include "platform/wininet/url_download.h"

#include "platform/win32/text.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace {

// curl_global_init is not thread-safe in every libcurl build, so it runs once, and threads
// arriving together wait until it is done.
void InitialiseCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// 64-bit progress as the callback's 32-bit pair, scaled alike above 4 GiB.
void Scale(std::uint64_t& progress, std::uint64_t& total)
{
    // Halving both keeps their ratio: 6 GiB of 8 GiB takes two rounds and is reported as 1.5 GiB
    // of 2 GiB.
    while (total > 0xFFFFFFFFull || progress > 0xFFFFFFFFull) {
        progress >>= 1;
        total >>= 1;
    }
}

class Transfer {
public:
    // Owns neither argument; both must outlive the object, and each Run uses the same descriptor
    // again.
    Transfer(IBindStatusCallback* callback, int fd) : m_callback(callback), m_fd(fd) {}

    // The result of one attempt; verifyPeer false after the user allowed it.
    HRESULT Run(const std::string& url, bool freshCopy, bool verifyPeer, CURLcode& code)
    {
        // A new handle for each attempt, so no option or connection of the first one reaches the
        // second.
        std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
        if (!curl)
            return E_OUTOFMEMORY;
        CURL* c = curl.get();
        char error[CURL_ERROR_SIZE] = {};
        std::unique_ptr<curl_slist, ListDeleter> headers;
        if (freshCopy) {
            headers.reset(curl_slist_append(nullptr, "Cache-Control: no-cache"));
            // release() comes first because curl_slist_append returns the same list head; a plain
            // reset would free the list it had just stored. Curl does not copy the list, so it
            // must live until the transfer ends.
            headers.reset(curl_slist_append(headers.release(), "Pragma: no-cache"));
            curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        }
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        // Limits redirects as well, so a server cannot send the download on to a file or ftp URL.
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
        // Keeps curl from using signals for time-outs, which would not suit a process with several
        // threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 60L);
        // Gives up after 60 seconds below one byte per second. There is no limit on the total
        // time, so a slow but steady download may finish.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, verifyPeer ? 1L : 0L);
        // 2 makes curl match the host name against the certificate, 0 turns that off; the two
        // checks are switched together.
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, verifyPeer ? 2L : 0L);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
        // The callbacks query this handle. The fields below are reset because the same object may
        // run a second attempt.
        m_curl = c;
        m_started = false;
        m_written = 0;
        m_status = 0;
        m_aborted = false;
        m_writeFailed = false;
        // Emptied here and not at open, so that a second attempt also starts from an empty file at
        // position 0.
        if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0)
            return INET_E_CANNOT_CREATE_FILE;

        code = curl_easy_perform(c);
        m_curl = nullptr;
        // Both flags are tested before code, because curl sees only a short count from a callback
        // and would report a general write error for either.
        if (m_aborted)
            return E_ABORT;
        if (m_writeFailed)
            return INET_E_CANNOT_CREATE_FILE;
        if (code != CURLE_OK)
            return FromCurl(code);
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (status == 404 || status == 410)
            return INET_E_OBJECT_NOT_FOUND;
        // Curl counts an HTTP error status as a successful transfer, so it is sorted out here. A
        // 3xx gets this far when curl had no redirect to follow, such as a 304.
        if (status >= 400 || (status >= 300 && status < 400) || status < 200)
            return INET_E_DOWNLOAD_FAILURE;
        // An empty body never reaches OnBody, so the begin report is made up for here, ahead of
        // the end report.
        if (!m_started)
            Begin();
        curl_off_t total = -1;
        curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        // If the server gave no length, the written count serves as total, so the last report
        // shows progress equal to total.
        Report(m_written, total > 0 ? static_cast<std::uint64_t>(total) : m_written, BINDSTATUS_ENDDOWNLOADDATA,
               nullptr);
        return m_aborted ? E_ABORT : S_OK;
    }

    // Picks out the failures that the user may be asked about. A broken handshake
    // (CURLE_SSL_CONNECT_ERROR) also becomes INET_E_SECURITY_PROBLEM but is not among them.
    static bool IsCertificateProblem(CURLcode code)
    {
        return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE ||
               code == CURLE_SSL_ISSUER_ERROR || code == CURLE_SSL_PINNEDPUBKEYNOTMATCH;
    }

private:
    static HRESULT FromCurl(CURLcode code)
    {
        switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL: return INET_E_UNKNOWN_PROTOCOL;
        case CURLE_URL_MALFORMAT: return INET_E_INVALID_URL;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return INET_E_RESOURCE_NOT_FOUND;
        case CURLE_COULDNT_CONNECT: return INET_E_CANNOT_CONNECT;
        case CURLE_OPERATION_TIMEDOUT: return INET_E_CONNECTION_TIMEOUT;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR: return INET_E_SECURITY_PROBLEM;
        case CURLE_TOO_MANY_REDIRECTS: return INET_E_DOWNLOAD_FAILURE;
        default: return INET_E_DOWNLOAD_FAILURE;
        }
    }

    void Report(std::uint64_t progress, std::uint64_t total, ULONG status, LPCWSTR text)
    {
        // After an abort the callback gets no more progress calls. Of its results only E_ABORT
        // counts; other failures are ignored.
        if (!m_callback || m_aborted)
            return;
        Scale(progress, total);
        if (m_callback->OnProgress(static_cast<ULONG>(progress), static_cast<ULONG>(total), status, text) == E_ABORT)
            m_aborted = true;
    }

    void Begin()
    {
        m_started = true;
        Report(0, Total(), BINDSTATUS_BEGINDOWNLOADDATA, nullptr);
    }

    std::uint64_t Total() const
    {
        curl_off_t total = -1;
        curl_easy_getinfo(m_curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        // Curl gives -1 for an unknown length, which is passed on as 0.
        return total > 0 ? static_cast<std::uint64_t>(total) : 0;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* self)
    {
        auto* t = static_cast<Transfer*>(self);
        const std::string_view line(data, size * count);
        // Curl delivers one header line per call, unterminated, for each response including
        // redirects. "HTTP/1.1 302 Found" has its first space at 8, so the three characters from 9
        // give 302.
        if (line.rfind("HTTP/", 0) == 0) {
            const auto space = line.find(' ');
            t->m_status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
        } else if (t->m_status >= 300 && t->m_status < 400 && line.size() > 9 &&
                   strncasecmp(line.data(), "location:", 9) == 0) {
            std::string_view target = line.substr(9);
            while (!target.empty() && (target.front() == ' ' || target.front() == '\t'))
                target.remove_prefix(1);
            while (!target.empty() && (target.back() == '\r' || target.back() == '\n' || target.back() == ' '))
                target.remove_suffix(1);
            // the target as curl resolves it against the current URL
            char* effective = nullptr;
            curl_easy_getinfo(t->m_curl, CURLINFO_EFFECTIVE_URL, &effective);
            std::string resolved(target);
            if (effective) {
                std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
                char* full = nullptr;
                // Setting a relative URL on a handle that already holds one resolves it: base path
                // "/a/b" with target "c" gives "/a/c". If a step fails, the target is reported as
                // the server sent it.
                if (u && curl_url_set(u.get(), CURLUPART_URL, effective, 0) == CURLUE_OK &&
                    curl_url_set(u.get(), CURLUPART_URL, resolved.c_str(), 0) == CURLUE_OK &&
                    curl_url_get(u.get(), CURLUPART_URL, &full, 0) == CURLUE_OK) {
                    resolved = full;
                    curl_free(full);
                }
            }
            const std::wstring wide = Win32::WideFromUtf8(resolved);
            t->Report(0, 0, BINDSTATUS_REDIRECTING, wide.c_str());
        }
        // A count other than the one offered makes curl end the transfer.
        return t->m_aborted ? 0 : size * count;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* self)
    {
        auto* t = static_cast<Transfer*>(self);
        const size_t length = size * count;
        // Returning the full length without writing tells curl the data was taken, so the transfer
        // goes on.
        if (t->m_status >= 300 && t->m_status < 400)
            return length;   // a redirect's own body
        if (t->m_status >= 400)
            return length;   // an error page is not the resource: not kept
        // Waits for the first bytes to be kept, so redirects cause no begin report. The callback
        // may abort in it, hence the test that follows before anything is written.
        if (!t->m_started)
            t->Begin();
        if (t->m_aborted)
            return 0;
        for (size_t done = 0; done < length;) {
            // write may take only part of the block, so it goes on from done; a full disk, for
            // instance, ends up in m_writeFailed.
            const ssize_t n = ::write(t->m_fd, data + done, length - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                t->m_writeFailed = true;
                return 0;
            }
            done += static_cast<size_t>(n);
        }
        t->m_written += length;
        t->Report(t->m_written, t->Total(), BINDSTATUS_DOWNLOADINGDATA, nullptr);
        return t->m_aborted ? 0 : length;
    }

    IBindStatusCallback* m_callback;
    int m_fd;
    CURL* m_curl = nullptr;
    bool m_started = false;
    bool m_aborted = false;
    bool m_writeFailed = false;
    // Taken from the latest status line; it tells OnBody whether the arriving body belongs to the
    // resource.
    int m_status = 0;
    std::uint64_t m_written = 0;
};

HRESULT Download(const std::string& url, int fd, IBindStatusCallback* callback)
{
    // Remains 0 without a callback, and then no no-cache headers are sent.
    DWORD bindFlags = 0;
    if (callback) {
        BINDINFO info{};
        info.cbSize = sizeof info;
        callback->GetBindInfo(&bindFlags, &info);
        // An abort at this point ends the download before any network access.
        if (callback->OnStartBinding(0, nullptr) == E_ABORT)
            return E_ABORT;
    }
    Transfer transfer(callback, fd);
    CURLcode code = CURLE_OK;
    HRESULT result = transfer.Run(url, (bindFlags & BINDF_GETNEWESTVERSION) != 0, true, code);
    // The first attempt always verifies. Without a callback that offers IHttpSecurity, the
    // security error stands.
    if (result == INET_E_SECURITY_PROBLEM && Transfer::IsCertificateProblem(code)) {
        IHttpSecurity* security = nullptr;
        if (callback && SUCCEEDED(callback->QueryInterface(Com::IidOf<IHttpSecurity>(),
                                                           reinterpret_cast<void**>(&security))) && security) {
            // S_FALSE or RPC_E_RETRY starts a second attempt with both certificate checks off, and
            // E_ABORT turns into the result. Other answers, S_OK included, keep the security
            // error.
            const HRESULT answer = security->OnSecurityProblem(static_cast<DWORD>(ERROR_INTERNET_INVALID_CA));
            security->Release();
            if (answer == E_ABORT)
                result = E_ABORT;
            else if (answer == S_FALSE || answer == RPC_E_RETRY)
                result = transfer.Run(url, (bindFlags & BINDF_GETNEWESTVERSION) != 0, false, code);
        }
    }
    return result;
}

} // namespace

HRESULT URLDownloadToFileW(IUnknown*, LPCWSTR url, LPCWSTR file, DWORD, IBindStatusCallback* callback)
{
    // Bad arguments return at once, without a call to OnStopBinding.
    if (!url || !*url || !file || !*file)
        return E_INVALIDARG;
    InitialiseCurl();
    const std::string path = Win32::ToUtf8(file);
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link. The mode 0600
    // applies only to a file created here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    HRESULT result;
    if (fd < 0) {
        result = INET_E_CANNOT_CREATE_FILE;
    } else {
        result = Download(Win32::ToUtf8(url), fd, callback);
        // close can be the first to report a failed write, so it may turn success into failure,
        // but it does not replace an earlier error.
        if (::close(fd) != 0 && SUCCEEDED(result))
            result = INET_E_CANNOT_CREATE_FILE;
        if (FAILED(result))
            ::unlink(path.c_str());
    }
    // Comes after the file is closed or removed, so the callback finds it in its final state. It
    // is also called when the file could not be opened, in which case OnStartBinding was not.
    if (callback)
        callback->OnStopBinding(result, nullptr);
    return result;
}

BOOL InternetCheckConnectionW(LPCWSTR url, DWORD, DWORD)
{
    if (!url) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return FALSE;
    }
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    char* host = nullptr;
    char* port = nullptr;
    const std::string text = Win32::ToUtf8(url);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK ||
        curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host || !*host) {
        if (host)
            curl_free(host);
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return FALSE;
    }
    std::string hostName = host;
    curl_free(host);
    // Curl returns an IPv6 host in brackets, which getaddrinfo does not accept: "[::1]" becomes
    // "::1".
    if (hostName.size() > 2 && hostName.front() == '[' && hostName.back() == ']')
        hostName = hostName.substr(1, hostName.size() - 2);
    std::string service = "80";
    // With CURLU_DEFAULT_PORT a URL without a port gives that of its scheme, 443 for https; "80"
    // remains if curl knows none.
    if (curl_url_get(u.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port) {
        service = port;
        curl_free(port);
    }

    // One deadline for all addresses: if the first uses up 4 seconds, the rest share 1. The name
    // lookup counts towards it but is not cut short by it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(hostName.c_str(), service.c_str(), &hints, &found) != 0) {
        SetLastError(ERROR_INTERNET_CANNOT_CONNECT);
        return FALSE;
    }
    bool connected = false;
    for (addrinfo* a = found; a && !connected; a = a->ai_next) {
        // Non-blocking, so that connect returns at once with EINPROGRESS and poll can bound the
        // wait.
        const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0)
            continue;
        if (::connect(s, a->ai_addr, a->ai_addrlen) == 0) {
            connected = true;
        } else if (errno == EINPROGRESS) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            pollfd p{s, POLLOUT, 0};
            // The test for left > 0 matters because poll takes a negative time-out as "wait
            // forever".
            if (left > 0 && ::poll(&p, 1, static_cast<int>(left)) == 1) {
                int error = 0;
                socklen_t length = sizeof error;
                // A refused connection also makes the socket writable, so only SO_ERROR equal to 0
                // proves success.
                connected = ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
        }
        ::close(s);
    }
    ::freeaddrinfo(found);
    if (!connected) {
        SetLastError(ERROR_INTERNET_CANNOT_CONNECT);
        return FALSE;
    }
    return TRUE;
}
