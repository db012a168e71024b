#include "uploader/api/http_client.h"

#include "platform/win32/errors.h"
#include "platform/win32/file_api.h"
#include "platform/win32/handle.h"
#include "platform/win32/thread.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

namespace {

bool IsSecretName(const CString& name)
{
    for (LPCTSTR secret : {L"apiKey", L"callSignature", L"authCode", L"password"})
        if (name.CompareNoCase(secret) == 0)
            return true;
    return false;
}

} // namespace

CString MaskUrlSecrets(const CString& text)
{
    CString masked = text;
    // The password of scheme://user:password@host.
    const int scheme = masked.Find(L"://");
    if (scheme >= 0) {
        const int start = scheme + 3;
        int end = masked.GetLength();
        for (LPCTSTR stop = L"/?#"; *stop; ++stop) {
            const int at = masked.Find(*stop, start);
            if (at >= 0 && at < end)
                end = at;
        }
        const CString authority = masked.Mid(start, end - start);
        const int at = authority.ReverseFind(L'@');
        const int colon = at >= 0 ? authority.Left(at).Find(L':') : -1;
        if (colon >= 0) {
            masked.Delete(start + colon + 1, at - colon - 1);
            masked.Insert(start + colon + 1, L"***");
        }
    }
    // name=value items after the first "?"; "?" and "&" separate them.
    const int query = masked.Find(L'?');
    if (query < 0)
        return masked;
    CString result = masked.Left(query + 1);
    int position = query + 1;
    while (position <= masked.GetLength()) {
        int end = position;
        while (end < masked.GetLength() && masked[end] != L'&' && masked[end] != L'?')
            ++end;
        const CString item = masked.Mid(position, end - position);
        const int equals = item.Find(L'=');
        if (equals > 0 && IsSecretName(item.Left(equals)))
            result += item.Left(equals + 1) + L"***";
        else
            result += item;
        if (end >= masked.GetLength())
            break;
        result += masked[end];
        position = end + 1;
    }
    return result;
}

CHttpClient::CHttpClient()
{
    m_debugOutput.SetFile(L"ServerResponseDebug.txt", CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
}

CHttpClient::~CHttpClient()
{
    CHttpClient::CloseConnection();
    StopRequestThread();
}

// --- logging ----------------------------------------------------------------

void CHttpClient::LogVerbose(LPCTSTR text)
{
    if (m_logger)
        m_logger->LogVerbose(text);
}

void CHttpClient::LogError(DWORD code, LPCTSTR text)
{
    if (m_logger)
        m_logger->LogError(code, text);
}

// --- the pending flag and the setters ---------------------------------------

void CHttpClient::SetRequestPending(int pending)
{
    CSingleLock lock(&m_lock, TRUE);
    m_requestPending = pending;
}

BOOL CHttpClient::IsRequestPending()
{
    CSingleLock lock(&m_lock, TRUE);
    return m_requestPending != 0;
}

DWORD CHttpClient::RefuseWhilePending(LPCTSTR text)
{
    if (!IsRequestPending())
        return 0;
    LogError(ERROR_BUSY, text);
    return ERROR_BUSY;
}

DWORD CHttpClient::SetOutput(IHttpOutput* output)
{
    LogVerbose(L"Entered CHttpClient::SetOutput()");
    if (const DWORD error = RefuseWhilePending(L"CHttpClient::SetOutput() - HTTP Request pending"))
        return error;
    if (m_output)
        m_outputManager.RemoveOutput(m_output);
    m_output = output;
    if (output)
        m_outputManager.AddOutput(output);
    return 0;
}

DWORD CHttpClient::SetQueryStringData(IHttpQueryStringData* provider)
{
    if (const DWORD error = RefuseWhilePending(L"CHttpClient::SetQueryStringData() - HTTP Request pending"))
        return error;
    m_queryStringData = provider;
    return 0;
}

DWORD CHttpClient::SetRequestHeaderData(IHttpRequestHeaderData* provider)
{
    if (const DWORD error = RefuseWhilePending(L"CHttpClient::SetRequestHeaderData() - HTTP Request pending"))
        return error;
    m_requestHeaderData = provider;
    return 0;
}

DWORD CHttpClient::SetPostData(IHttpPostData* provider)
{
    if (const DWORD error = RefuseWhilePending(L"CHttpClient::SetPostData() - HTTP Request pending"))
        return error;
    m_postData = provider;
    return 0;
}

DWORD CHttpClient::SetListener(IHttpListener* listener)
{
    if (const DWORD error = RefuseWhilePending(L"CHttpClient::SetListener() - HTTP Request pending"))
        return error;
    m_listener = listener;
    return 0;
}

DWORD CHttpClient::SetOptions(IHttpOptions* options)
{
    if (const DWORD error = RefuseWhilePending(L"CHttpClient::SetOptions() - HTTP Request pending"))
        return error;
    m_options = options;
    return 0;
}

DWORD CHttpClient::SetLogger(IHttpLogger* logger)
{
    LogVerbose(L"Entered CHttpClient::SetLogger()");
    if (const DWORD error = RefuseWhilePending(L"CHttpClient::SetLogger() - HTTP Request pending"))
        return error;
    m_logger = logger;
    return 0;
}

DWORD CHttpClient::SetContext(DWORD context)
{
    if (const DWORD error = RefuseWhilePending(L"CHttpClient::SetContext()"))
        return error;
    m_context = context;
    return 0;
}

DWORD CHttpClient::SetHttpRequestTimeOut(DWORD milliseconds)
{
    if (const DWORD error = RefuseWhilePending(L"CHttpClient::SetHttpRequestTimeOut()"))
        return error;
    m_requestTimeOut = milliseconds;
    return 0;
}

DWORD CHttpClient::SetHttpSendRequestTimeOut(DWORD milliseconds)
{
    if (const DWORD error = RefuseWhilePending(L"CHttpClient::SetHttpSendRequestTimeOut()"))
        return error;
    m_sendTimeOut = milliseconds;
    return 0;
}

CHttpOpenOptions* CHttpClient::GetOpenOptions() { return IsRequestPending() ? nullptr : &m_clientOptions.open; }
CHttpConnectOptions* CHttpClient::GetConnectOptions() { return IsRequestPending() ? nullptr : &m_clientOptions.connect; }
CHttpRequestOptions* CHttpClient::GetRequestOptions() { return IsRequestPending() ? nullptr : &m_clientOptions.request; }

DWORD CHttpClient::SetRequestDebugData(const BYTE* data, DWORD length)
{
    if (data && length)
        m_requestData.assign(data, data + length);
    else
        m_requestData.clear();
    return 0;
}

DWORD CHttpClient::GetHttpStatusCode(DWORD* status) const
{
    if (!status)
        return ERROR_INVALID_PARAMETER;
    *status = m_httpStatusCode;
    return 0;
}

DWORD CHttpClient::GetHttpRequestResult(DWORD* result)
{
    if (IsRequestPending())
        return STILL_ACTIVE;
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = m_requestResult;
    return 0;
}

DWORD CHttpClient::CreateUrl(LPTSTR buffer, LPDWORD length) { return m_url.CreateUrl(buffer, length); }

CString CHttpClient::LogUrl()
{
    // The components with the password masked, composed for the log only.
    URL_COMPONENTS components = *m_url.Components();
    if (m_url.Password()) {
        components.lpszPassword = const_cast<LPWSTR>(L"***");
        components.dwPasswordLength = 3;
    }
    TCHAR buffer[1024];
    DWORD length = 1024;
    if (!InternetCreateUrl(&components, 0, buffer, &length))
        return CString();
    return MaskUrlSecrets(CString(buffer));
}

DWORD CHttpClient::SetUrl(LPCTSTR url)
{
    const CString given = url ? url : L"";
    CString text = given;
    const bool prefixed = wcsncmp(given.GetString(), L"http", 4) != 0;
    if (prefixed)
        text = L"http://" + given;
    const DWORD error = m_url.Parse(text);
    if (error) {
        if (prefixed)
            LogErrorFormat(error, L"CHttpClient::SetUrl() - Failed to set the URL - lpszUrl: %s, lpszSetUrl",
                           MaskUrlSecrets(given));
        else
            LogErrorFormat(error, L"CHttpClient::SetUrl() - Failed to set the URL - lpszUrl: %s", MaskUrlSecrets(given));
    }
    return error;
}

// --- starting, waiting, stopping --------------------------------------------

DWORD CHttpClient::RequestGet()
{
    m_verb = L"GET";
    return LaunchRequestThread();
}

DWORD CHttpClient::RequestPost()
{
    m_verb = L"POST";
    return LaunchRequestThread();
}

DWORD CHttpClient::LaunchRequestThread()
{
    LogVerbose(L"Entered CHttpClient::LaunchRequestThread()");
    // A request of before that was never closed is let end first.
    WaitForRequestEnd();
    // Cleared here, not when the request begins: a stop asked for before
    // then holds.
    m_stop = 0;
    SetRequestPending(1);
    LogVerbose(L"CHttpClient::LaunchRequestThread() - Launching HTTP request thread");
    if (!m_requestThread) {
        m_requestThread = CreateThread(nullptr, 0, &CHttpClient::HttpRequestThreadProc, this, 0, &m_requestThreadId);
        if (!m_requestThread) {
            const DWORD error = GetLastError();
            LogError(error, L"CHttpClient::LaunchRequestThread() - CreateThread");
            return error;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        m_requestState = RequestState::Launched;
        m_requestOnThread = false;
        m_timedOut = TimedOut::No;
        m_requestDeadline = m_requestTimeOut ? std::chrono::steady_clock::now() + std::chrono::milliseconds(m_requestTimeOut)
                                             : std::chrono::steady_clock::time_point::max();
        m_sendDeadline = std::chrono::steady_clock::time_point::max();
    }
    if (!m_waiterRunsRequests)
        m_requestLaunched.notify_one();
    return 0;
}

bool CHttpClient::ClaimRequest()
{
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        if (m_requestState != RequestState::Launched)
            return false;
        m_requestState = RequestState::Running;
    }
    // The request thread watches the time-outs meanwhile.
    m_requestLaunched.notify_one();
    return true;
}

bool CHttpClient::WatchRequest(std::unique_lock<std::mutex>& lock, bool quitEnds)
{
    using Clock = std::chrono::steady_clock;
    for (;;) {
        if (m_requestState == RequestState::None || m_requestState == RequestState::Ended)
            return true;
        if (quitEnds && m_quitRequestThread)
            return false;
        const Clock::time_point deadline = std::min(m_requestDeadline, m_sendDeadline);
        if (m_timedOut != TimedOut::No || deadline == Clock::time_point::max()) {
            m_requestEnded.wait(lock);
            continue;
        }
        if (Clock::now() < deadline) {
            m_requestEnded.wait_until(lock, deadline);
            continue;
        }
        m_timedOut = deadline == m_sendDeadline ? TimedOut::Send : TimedOut::Request;
        // Closing the handle waits for the call under way to give up.
        lock.unlock();
        AbortRequest();
        lock.lock();
    }
}

void CHttpClient::AbortRequest()
{
    std::lock_guard<std::mutex> guard(m_abortMutex);
    // A request not yet opened sees the flag before it sends.
    m_stop = 1;
    if (m_request)
        InternetCloseHandle(m_request);
}

void CHttpClient::WaitForRequestEnd()
{
    std::unique_lock<std::mutex> lock(m_requestMutex);
    m_requestEnded.wait(lock, [this] {
        return m_requestState == RequestState::None || m_requestState == RequestState::Ended;
    });
}

void CHttpClient::StopRequestThread()
{
    if (!m_requestThread)
        return;
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        m_quitRequestThread = true;
    }
    m_requestLaunched.notify_one();
    m_requestEnded.notify_all();
    WaitForSingleObject(m_requestThread, INFINITE);
    CloseHandle(m_requestThread);
    m_requestThread = nullptr;
}

DWORD CHttpClient::WaitForPendingRequest()
{
    LogVerbose(L"Entering CHttpClient::WaitForPendingRequest()");
    // The request is waited for even when its pending flag is already
    // cleared: it still runs its listener and log lines, and the result it
    // stored is the one returned (a result of 259 is not taken for "still running").
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        if (m_requestState == RequestState::None)
            return m_requestResult;
    }
    // Handing it to the thread would only add a wake-up to the wait.
    if (ClaimRequest()) {
        RunRequest();
    } else {
        std::unique_lock<std::mutex> lock(m_requestMutex);
        WatchRequest(lock, false);
    }
    LogVerboseFormat(L"CHttpClient::WaitForPendingRequest() - HTTP request thread exit code: %d",
                     static_cast<int>(m_requestResult));
    return m_requestResult;
}

DWORD CHttpClient::StopOperation()
{
    LogVerbose(L"Entered CHttpClient::StopOperation()");
    m_stop = 1;
    const DWORD result = WaitForPendingRequest();
    SetRequestPending(0);
    return result;
}

DWORD CHttpClient::CloseConnection()
{
    DWORD result = 0;
    if (IsRequestPending())
        result = StopOperation();
    else
        WaitForRequestEnd();
    CloseHandles();
    m_context = 0;
    return result;
}

void CHttpClient::CloseHandles()
{
    {
        // A request closed after a time-out only fails to close again.
        std::lock_guard<std::mutex> guard(m_abortMutex);
        for (HINTERNET* handle : {&m_request, &m_connection, &m_session}) {
            if (*handle)
                InternetCloseHandle(*handle);
            *handle = nullptr;
        }
    }
    // The request thread stays for the next request.
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_requestState = RequestState::None;
}

// --- the request thread -----------------------------------------------------

DWORD CHttpClient::HttpRequestThreadProc(LPVOID parameter)
{
    auto* client = static_cast<CHttpClient*>(parameter);
    if (!client)
        return ERROR_BAD_ARGUMENTS;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(client->m_requestMutex);
            // A request a waiter runs is watched here.
            const auto watchable = [client] {
                return client->m_requestState == RequestState::Running && !client->m_requestOnThread;
            };
            client->m_requestLaunched.wait(lock, [&] {
                return client->m_quitRequestThread || client->m_requestState == RequestState::Launched || watchable();
            });
            if (watchable()) {
                if (!client->WatchRequest(lock, true))
                    return 0;
                continue;
            }
            if (client->m_requestState != RequestState::Launched)
                return 0;
            client->m_requestState = RequestState::Running;
            client->m_requestOnThread = true;
        }
        client->RunRequest();
    }
}

void CHttpClient::RunRequest()
{
    DWORD result = HttpRequestThread();
    TimedOut timedOut = TimedOut::No;
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        timedOut = m_timedOut;
    }
    if (timedOut == TimedOut::Send) {
        LogErrorFormat(ERROR_INTERNET_TIMEOUT, L"CHttpClient::SendRequest() - The send did not end within %u ms (result %u)",
                       m_sendTimeOut, result);
        result = ERROR_INTERNET_TIMEOUT;
    } else if (timedOut == TimedOut::Request) {
        LogErrorFormat(ERROR_INTERNET_TIMEOUT,
                       L"CHttpClient::WaitForPendingRequest() - The request did not end within %u ms (result %u)",
                       m_requestTimeOut, result);
        result = ERROR_INTERNET_TIMEOUT;
    }
    m_requestResult = result;
    SetRequestPending(0);
    if (m_listener)
        m_listener->HttpEvent(kHttpEventEnded, result, m_context);
    LogVerboseFormat(L"CHttpClient::HttpRequestThreadProc() - Thread exiting with code: %u", result);
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        m_requestState = RequestState::Ended;
    }
    m_requestEnded.notify_all();
}

DWORD CHttpClient::HttpRequestThread()
{
    LogVerbose(L"Entered CHttpClient::HttpRequestThread()");
    if (const DWORD error = EstablishConnection())
        return error;
    if (const DWORD error = SendRequest())
        return error;
    if (m_stop) {
        LogVerbose(L"CHttpClient::HttpRequestThread() - Stopping operation");
        return ERROR_CANCELLED;
    }
    return ReceiveResponseData();
}
