#pragma once
// One HTTP or HTTPS request at a time over WinINet, on a thread of its own:
// the caller starts a request, waits for its result, reads the response
// from its outputs, and closes the connection. The request thread is made
// with the first request and serves every later one; a caller that comes to
// wait before the thread has begun the request runs it itself, so a request
// waited for at once costs no thread hand-off.
//
// Time-outs: the request time-out bounds the whole request from its launch,
// the send time-out the sending of the request and its body. Whichever of
// the request thread and a waiter is not running the request watches both;
// when one passes, it closes the WinINet request handle, which ends the call
// under way, and the request ends with ERROR_INTERNET_TIMEOUT. 0 is no bound.
//
// Results: 0 for HTTP status 200, 0xFFFFFFFF for any other status, 1223
// when stopped, 12002 when a time-out passed, otherwise the WinINet or Win32
// error of the failing call or the non-zero answer of a plugged-in object.

#include "platform/win32/cstring.h"
#include "platform/win32/sync.h"
#include "platform/win32/types.h"
#include "platform/wininet/wininet.h"
#include "uploader/api/http_client_options.h"
#include "uploader/api/http_interfaces.h"
#include "uploader/api/http_output_file.h"
#include "uploader/api/output_manager.h"
#include "uploader/api/url_components.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

constexpr DWORD kHttpStatusNotOk = 0xFFFFFFFFu;

class CHttpClient {
public:
    CHttpClient();
    // Closes the connection as CloseConnection does.
    virtual ~CHttpClient();
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    // Start the request thread; 0 once it runs. The caller must not start
    // a second request before CloseConnection.
    virtual DWORD RequestGet();
    virtual DWORD RequestPost();
    // Stops a pending request (its result is returned, else 0), then closes
    // the WinINet handles and threads and resets the context.
    virtual DWORD CloseConnection();
    // "http://" is put in front of a text that does not begin with "http".
    virtual DWORD SetUrl(LPCTSTR url);
    // The setters store nothing and answer 170 while a request is pending.
    virtual DWORD SetOutput(IHttpOutput* output);
    virtual DWORD SetQueryStringData(IHttpQueryStringData* provider);
    virtual DWORD SetRequestHeaderData(IHttpRequestHeaderData* provider);
    virtual DWORD SetPostData(IHttpPostData* provider);
    virtual DWORD SetListener(IHttpListener* listener);
    virtual DWORD SetOptions(IHttpOptions* options);
    virtual DWORD SetLogger(IHttpLogger* logger);
    virtual DWORD SetContext(DWORD context);
    virtual DWORD SetHttpRequestTimeOut(DWORD milliseconds);
    virtual DWORD SetHttpSendRequestTimeOut(DWORD milliseconds);

    // Waits for the request thread to end and returns the result it stored.
    DWORD WaitForPendingRequest();
    // Sets the stop flag, waits as WaitForPendingRequest and clears the pending flag.
    DWORD StopOperation();

    // Also waives the certificate's name, date, authority and revocation problems.
    void SetIgnoreCertificateErrors(BYTE ignore) { m_ignoreCertificateErrors = ignore; }

    DWORD GetHttpStatusCode(DWORD* status) const;
    // 259 while a request is pending.
    DWORD GetHttpRequestResult(DWORD* result);
    BOOL IsRequestPending();
    BOOL IsStopping() const { return m_stop.load() != 0; }
    DWORD CreateUrl(LPTSTR buffer, LPDWORD length);
    // Null when empty.
    LPCTSTR GetHostName() const { return m_url.HostName(); }
    // Null while a request is pending.
    CHttpOpenOptions* GetOpenOptions();
    CHttpConnectOptions* GetConnectOptions();
    CHttpRequestOptions* GetRequestOptions();
    DWORD AddOutput(IHttpOutput* output) { return m_outputManager.AddOutput(output); }
    DWORD RemoveOutput(IHttpOutput* output) { return m_outputManager.RemoveOutput(output); }
    // Bytes written to the debug output ahead of the response.
    DWORD SetRequestDebugData(const BYTE* data, DWORD length);
    DWORD SetPort(INTERNET_PORT port) { return m_url.SetPort(port); }

    IHttpOutput* GetOutput() const { return m_output; }
    IHttpQueryStringData* GetQueryStringData() const { return m_queryStringData; }
    IHttpRequestHeaderData* GetRequestHeaderData() const { return m_requestHeaderData; }
    IHttpPostData* GetPostData() const { return m_postData; }
    IHttpListener* GetListener() const { return m_listener; }
    IHttpOptions* GetOptions() const { return m_options; }
    IHttpLogger* GetLogger() const { return m_logger; }
    DWORD GetContext() const { return m_context; }
    DWORD GetHttpRequestTimeOut() const { return m_requestTimeOut; }
    DWORD GetHttpSendRequestTimeOut() const { return m_sendTimeOut; }
    // For a caller that waits for each request as soon as it is launched: the
    // launch leaves the request to the waiter instead of waking the request
    // thread to race it, which then only watches the time-outs.
    void SetWaiterRunsRequests(bool value) { m_waiterRunsRequests = value; }

    // The WinINet status callback; logs through the client given as context.
    static void InternetCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD infoLength);
    // The status text the callback logs.
    static LPCTSTR StatusText(DWORD status);

protected:
    static DWORD HttpRequestThreadProc(LPVOID parameter);
    DWORD LaunchRequestThread();
    // The request from start to end on the calling thread: result, pending
    // flag, listener and log line.
    void RunRequest();
    // Takes a launched request no thread has begun; false when there is none.
    bool ClaimRequest();
    // Until the launched request has ended.
    void WaitForRequestEnd();
    // Until the request that another thread runs has ended, ending it when a
    // time-out passes; false when quit (the request thread's end) came first.
    bool WatchRequest(std::unique_lock<std::mutex>& lock, bool quitEnds);
    // Ends the request under way after a time-out (under m_requestMutex).
    void AbortRequest();
    void StopRequestThread();
    DWORD HttpRequestThread();
    DWORD EstablishConnection();
    DWORD AddAdditionalRequestHeaders();
    DWORD SendRequest();
    DWORD HttpSendRequestThread();
    DWORD SendGetRequest();
    DWORD SendPostRequest();
    DWORD ReceiveResponseData();
    DWORD ReadHttpStatusCode();
    DWORD ReadContentLength(ULONGLONG* length);
    void SetRequestPending(int pending);
    void CloseHandles();
    // 170 (logged with text) while a request is pending.
    DWORD RefuseWhilePending(LPCTSTR text);
    // The URL for the log, with secrets masked; empty when it does not fit.
    CString LogUrl();

    void LogVerbose(LPCTSTR text);
    void LogError(DWORD code, LPCTSTR text);
    template <typename... Args>
    void LogVerboseFormat(LPCTSTR format, const Args&... args)
    {
        if (!m_logger)
            return;
        CString text;
        text.Format(format, args...);
        m_logger->LogVerbose(text);
    }
    template <typename... Args>
    void LogErrorFormat(DWORD code, LPCTSTR format, const Args&... args)
    {
        if (!m_logger)
            return;
        CString text;
        text.Format(format, args...);
        m_logger->LogError(code, text);
    }

    CUrlComponents m_url;
    HINTERNET m_session = nullptr;
    HINTERNET m_connection = nullptr;
    HINTERNET m_request = nullptr;
    CHttpClientOptions m_clientOptions;

    IHttpOutput* m_output = nullptr;
    IHttpQueryStringData* m_queryStringData = nullptr;
    IHttpRequestHeaderData* m_requestHeaderData = nullptr;
    IHttpPostData* m_postData = nullptr;
    IHttpListener* m_listener = nullptr;
    IHttpOptions* m_options = nullptr;
    IHttpLogger* m_logger = nullptr;

    CHttpOutputDebugFile m_debugOutput;
    COutputManager m_outputManager;
    std::vector<BYTE> m_requestData;

    std::atomic<int> m_stop {0};
    int m_requestPending = 0;          // guarded by m_lock
    HANDLE m_requestThread = nullptr;  // lives as long as the client
    DWORD m_requestThreadId = 0;
    // Launched: waiting for the thread or a waiter to run it.
    enum class RequestState { None, Launched, Running, Ended };
    std::mutex m_requestMutex;                 // guards the state and the quit flag
    std::condition_variable m_requestLaunched; // the request thread waits on it
    std::condition_variable m_requestEnded;    // waiters wait on it
    RequestState m_requestState = RequestState::None;
    bool m_quitRequestThread = false;
    bool m_requestOnThread = false;            // the request thread runs it, not a waiter
    bool m_waiterRunsRequests = false;         // see SetWaiterRunsRequests
    // The request's deadlines; time_point::max() for none. The send's is set
    // while the request is being sent.
    std::chrono::steady_clock::time_point m_requestDeadline = std::chrono::steady_clock::time_point::max();
    std::chrono::steady_clock::time_point m_sendDeadline = std::chrono::steady_clock::time_point::max();
    enum class TimedOut { No, Request, Send };
    TimedOut m_timedOut = TimedOut::No;
    // Guards m_request between the request's runner, which opens it, and a
    // watcher that closes it after a time-out.
    std::mutex m_abortMutex;
    DWORD m_requestResult = 0;
    DWORD m_requestTimeOut = 120000;
    DWORD m_sendTimeOut = 60000;
    DWORD m_sendResult = 0;
    DWORD m_httpStatusCode = 0;
    CString m_verb;
    DWORD m_context = 0;
    CCriticalSection m_lock;
    BYTE m_ignoreCertificateErrors = 0;
};

// The text with the values of apiKey, callSignature, authCode and password
// in its query, and the password of its user information, written as "***".
CString MaskUrlSecrets(const CString& text);
