#include "uploader/api/http_client.h"

#include "platform/win32/errors.h"
#include "platform/win32/file_api.h"
#include "platform/win32/handle.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

// The request itself, on the request thread: connection, headers, body and reply.

namespace {

constexpr DWORD kPostBlockSize = 1048576;
constexpr DWORD kReadBlockSize = 51200;
constexpr DWORD kSecureFlag = 0x00800000;
constexpr DWORD kIgnoreCertificateRequestFlags = 0x3000;
constexpr DWORD kIgnoreCertificateSecurityFlags = 0x3180;

DWORD HandleValue(const void* handle) { return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(handle)); }

LPCTSTR OrNull(const CString& text) { return text.IsEmpty() ? nullptr : text.GetString(); }

} // namespace

DWORD CHttpClient::EstablishConnection()
{
    LogVerbose(L"Entered CHttpClient::EstablishConnection()");
    if (m_options) {
        if (const DWORD error = m_options->HttpOptionsOpen()) {
            LogError(error, L"CHttpClient::EstablishConnection() - IHttpOptions::HttpOptionsOpen() returned error");
            return error;
        }
    }

    const CHttpOpenOptions& open = m_clientOptions.open;
    LogVerbose(L"CHttpClient::EstablishConnection() - Calling InternetOpen()");
    m_session = InternetOpen(open.agent, open.accessType, OrNull(open.proxy), OrNull(open.proxyBypass), open.flags);
    if (!m_session) {
        const DWORD error = GetLastError();
        LogErrorFormat(error,
            L"CHttpClient::EstablishConnection() - InternetOpen() - lpszAgent: %s, dwAccessType: %d, lpszProxy: %s, "
            L"lpszProxyBypass: %s, dwFlags: %d",
            open.agent, static_cast<int>(open.accessType), open.proxy, open.proxyBypass, static_cast<int>(open.flags));
        return error;
    }

    if (InternetSetStatusCallback(m_session, &CHttpClient::InternetCallback) == INTERNET_INVALID_STATUS_CALLBACK) {
        LogErrorFormat(1,
            L"CHttpClient::EstablishConnection() - InternetSetStatusCallback - hInternet: 0x%08X, lpfnInternetCallback: 0x%08X",
            HandleValue(m_session), HandleValue(reinterpret_cast<const void*>(&CHttpClient::InternetCallback)));
        return 1;
    }

    if (m_options) {
        if (const DWORD error = m_options->HttpOptionsConnect(m_session)) {
            LogError(error, L"CHttpClient::EstablishConnection() - IHttpOptions::HttpOptionsConnect() returned error");
            return error;
        }
    }

    INTERNET_PORT port = 0;
    m_url.GetPort(&port);
    LogVerbose(L"CHttpClient::EstablishConnection() - Calling InternetConnect()");
    m_connection = InternetConnect(m_session, m_url.HostName(), port, m_url.UserName(), m_url.Password(),
                                   INTERNET_SERVICE_HTTP, m_clientOptions.connect.flags, reinterpret_cast<DWORD_PTR>(this));
    if (!m_connection) {
        const DWORD error = GetLastError();
        LogErrorFormat(error,
            L"CHttpClient::EstablishConnection() - InternetConnect() - hInternet: 0x%08X, lpszServerName: %s, "
            L"nServerPort: %d, lpszUserName: %s, dwService: %d, dwFlags: %d, dwContext: 0x%08X",
            HandleValue(m_session), m_url.HostName() ? m_url.HostName() : L"", static_cast<int>(port),
            m_url.UserName() ? m_url.UserName() : L"", static_cast<int>(INTERNET_SERVICE_HTTP),
            static_cast<int>(m_clientOptions.connect.flags), HandleValue(this));
        return error;
    }

    // The object name: URL path, extra information, then the query text.
    DWORD objectSize = 0;
    m_url.GetObjectName(nullptr, &objectSize);
    const DWORD pathAndExtra = objectSize - 1;
    DWORD queryLength = 0;
    if (m_queryStringData) {
        if (const DWORD error = m_queryStringData->QueryStringDataSize(&queryLength)) {
            LogError(error, L"CHttpClient::EstablishConnection() - IHttpQueryStringData::QueryStringDataSize()");
            return error;
        }
    }
    std::unique_ptr<TCHAR[]> objectName(new (std::nothrow) TCHAR[pathAndExtra + queryLength + 2]());
    if (!objectName)
        return ERROR_OUTOFMEMORY;
    DWORD size = pathAndExtra + 1;
    m_url.GetObjectName(objectName.get(), &size);
    if (m_queryStringData) {
        DWORD characters = queryLength + 1;
        if (const DWORD error = m_queryStringData->QueryStringData(objectName.get() + pathAndExtra, &characters)) {
            LogError(error, L"CHttpClient::EstablishConnection() - IHttpQueryStringData::QueryStringData()");
            return error;
        }
        objectName[pathAndExtra + std::min(characters, queryLength + 1)] = 0;
    }
    const CString object(objectName.get());

    if (m_options) {
        if (const DWORD error = m_options->HttpOpenRequest(m_connection)) {
            LogError(error, L"CHttpClient::EstablishConnection() - IHttpOptions::HttpOpenRequest() returned error");
            return error;
        }
    }

    LogVerbose(L"CHttpClient::EstablishConnection() - Calling HttpOpenRequest()");
    const CHttpRequestOptions& request = m_clientOptions.request;
    DWORD flags = request.flags;
    if (m_url.IsHttps())
        flags |= kSecureFlag;
    if (m_ignoreCertificateErrors)
        flags |= kIgnoreCertificateRequestFlags;
    std::vector<LPCTSTR> acceptTypes;
    for (const CString& type : request.acceptTypes)
        acceptTypes.push_back(type.GetString());
    acceptTypes.push_back(nullptr);
    HINTERNET opened = HttpOpenRequest(m_connection, m_verb, object, request.version, OrNull(request.referer),
                                       acceptTypes.data(), flags, reinterpret_cast<DWORD_PTR>(this));
    {
        std::lock_guard<std::mutex> guard(m_abortMutex);
        m_request = opened;
    }
    if (!m_request) {
        const DWORD error = GetLastError();
        LogErrorFormat(error,
            L"CHttpClient::EstablishConnection() - HttpOpenRequest - hInternet: 0x%08X, lpszVerb: %s, lpszObjectName: %s, "
            L"lpszVersion: %s, lpszReferer: %s, dwFlags: %d, dwContext: %d",
            HandleValue(m_connection), m_verb, MaskUrlSecrets(object), request.version, request.referer,
            static_cast<int>(flags), static_cast<int>(HandleValue(this)));
        return error;
    }

    if (m_ignoreCertificateErrors) {
        DWORD securityFlags = 0;
        DWORD length = sizeof(securityFlags);
        if (InternetQueryOption(m_request, INTERNET_OPTION_SECURITY_FLAGS, &securityFlags, &length)) {
            securityFlags |= kIgnoreCertificateSecurityFlags;
            InternetSetOption(m_request, INTERNET_OPTION_SECURITY_FLAGS, &securityFlags, sizeof(securityFlags));
        }
    }

    LogVerboseFormat(L"Ready to call SendRequest() with URL: %s://%s%s", m_url.Scheme() ? m_url.Scheme() : L"",
                     m_url.HostName() ? m_url.HostName() : L"", MaskUrlSecrets(object));

    if (m_options) {
        if (const DWORD error = m_options->HttpOptionsSendRequest(m_request)) {
            LogError(error, L"CHttpClient::EstablishConnection() - IHttpOptions::HttpOptionsSendRequest() returned error");
            return error;
        }
    }
    return AddAdditionalRequestHeaders();
}

DWORD CHttpClient::AddAdditionalRequestHeaders()
{
    if (!m_requestHeaderData)
        return 0;
    DWORD count = 0;
    m_requestHeaderData->RequestHeaderDataCount(&count);
    for (DWORD index = 0; index < count; ++index) {
        DWORD size = 0;
        if (const DWORD error = m_requestHeaderData->RequestHeaderDataSize(index, &size)) {
            LogErrorFormat(error,
                L"CHttpClient::AddAdditionalRequestHeaders() - Calling IHttpRequestHeaderData::RequestHeaderDataSize() (dw: %d)",
                static_cast<int>(index));
            return error;
        }
        std::unique_ptr<TCHAR[]> header(new (std::nothrow) TCHAR[size + 1]());
        if (!header)
            return ERROR_OUTOFMEMORY;
        DWORD characters = size + 1;
        DWORD modifiers = 0;
        if (const DWORD error = m_requestHeaderData->RequestHeaderData(index, header.get(), &characters, &modifiers)) {
            LogErrorFormat(error,
                L"CHttpClient::AddAdditionalRequestHeaders() - Calling IHttpRequestHeaderData::RequestHeaderData() (dw: %d)",
                static_cast<int>(index));
            return error;
        }
        header[size] = 0;
        if (!HttpAddRequestHeaders(m_request, header.get(), size, modifiers)) {
            const DWORD error = GetLastError();
            LogErrorFormat(error, L"CHttpClient::AddAdditionalRequestHeaders() - HttpAddRequestHeaders (dw: %d)",
                           static_cast<int>(index));
            return error;
        }
    }
    return 0;
}

// --- sending ----------------------------------------------------------------

DWORD CHttpClient::SendRequest()
{
    LogVerbose(L"Entered CHttpClient::SendRequest()");
    if (!IsRequestPending()) {
        LogError(ERROR_NOT_READY, L"CHttpClient::SendRequest() - No HTTP request is pending");
        return ERROR_NOT_READY;
    }
    if (m_stop) {
        LogVerbose(L"CHttpClient::SendRequest() - Stopping operation");
        return 0;
    }
    // The request thread sends itself: a thread of its own that it would only
    // wait for costs a thread start per request (milliseconds on a busy
    // machine) and runs nothing beside it. The watcher of the request bounds
    // the send by the send time-out. The trace texts still name the send
    // thread: support reads logs by these fixed texts.
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        if (m_sendTimeOut)
            m_sendDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_sendTimeOut);
    }
    m_requestEnded.notify_all();
    LogVerbose(L"CHttpClient::SendRequest() - Waiting for HTTP send request thread to terminate");
    m_sendResult = HttpSendRequestThread();
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        m_sendDeadline = std::chrono::steady_clock::time_point::max();
    }
    LogVerboseFormat(L"CHttpClient::SendRequest() - HTTP send request thread exit code: %d", static_cast<int>(m_sendResult));
    return m_sendResult;
}

DWORD CHttpClient::HttpSendRequestThread()
{
    LogVerbose(L"Entered CHttpClient::HttpSendRequestThread()");
    const DWORD result = m_verb == L"GET" ? SendGetRequest() : SendPostRequest();
    LogVerbose(L"CHttpClient::HttpSendRequestThreadProc() - Thread exiting");
    return result;
}

DWORD CHttpClient::SendGetRequest()
{
    const CString url = LogUrl();
    if (m_listener)
        m_listener->HttpEvent(kHttpEventSending, 0, m_context);
    LogVerboseFormat(L"CHttpClient::SendGetRequest() - Calling HttpSendRequest() - URL: %s", url);
    if (!HttpSendRequest(m_request, nullptr, 0, nullptr, 0)) {
        const DWORD error = GetLastError();
        LogErrorFormat(error,
            L"CHttpClient::SendGetRequest() - HttpSendRequest() - hInternet: 0x%08X, lpszHeaders: %s, "
            L"dwHeadersLength: %d, lpOptional: 0x%08X, dwOptionalLength: %d",
            HandleValue(m_request), L"(null)", 0, 0u, 0);
        return error;
    }
    return 0;
}

DWORD CHttpClient::SendPostRequest()
{
    DWORD total = 0;
    if (m_postData) {
        if (const DWORD error = m_postData->InitializePostData(&total)) {
            LogError(error, L"CHttpClient::SendPostRequest() - Calling IHttpPostData::InitializePostData()");
            return error;
        }
        LogVerboseFormat(L"CHttpClient::SendPostRequest() - Successfully called IHttpPostData::InitializePostData() - dwTotalSize: %u",
                         total);
    }
    const CString url = LogUrl();
    if (m_listener)
        m_listener->HttpEvent(kHttpEventSending, 0, m_context);
    LogVerboseFormat(L"CHttpClient::SendPostRequest() - Calling HttpSendRequestEx() - URL: %s", url);

    INTERNET_BUFFERS buffers {};
    buffers.dwStructSize = sizeof(buffers);
    buffers.dwBufferTotal = total;
    if (!HttpSendRequestEx(m_request, &buffers, nullptr, 0, reinterpret_cast<DWORD_PTR>(this))) {
        const DWORD error = GetLastError();
        LogErrorFormat(error,
            L"CHttpClient::SendPostRequest() - HttpSendRequestEx() - hInternet: 0x%08X, INTERNET_BUFFERS::dwBufferTotal: %d, "
            L"lpBuffersOut: 0x%08X, dwFlags: %d, dwContext: 0x%08X",
            HandleValue(m_request), static_cast<int>(total), 0u, 0, HandleValue(this));
        return error;
    }

    if (m_postData) {
        // Bytes the provider holds in memory go out from there; the block is
        // for a provider that can only copy.
        std::unique_ptr<BYTE[]> block;
        bool viewable = true;
        DWORD result = 0;
        ULONGLONG written = 0;
        do {
            if (m_stop) {
                result = ERROR_CANCELLED;
                LogError(result, L"CHttpClient::SendPostRequest() - Caller cancelled operation");
                break;
            }
            // One block of up to kPostBlockSize bytes: the views it spans
            // (the HTTP layer sends a few bytes with what follows them), or
            // what the provider reads into the block buffer.
            DWORD blockBytes = 0;
            do {
                const DWORD room = kPostBlockSize - blockBytes;
                const BYTE* data = nullptr;
                DWORD chunk = room;
                DWORD error = viewable ? m_postData->PostDataView(&data, &chunk) : ERROR_NOT_SUPPORTED;
                if (error == ERROR_NOT_SUPPORTED) {
                    viewable = false;
                    if (!block)
                        block.reset(new (std::nothrow) BYTE[kPostBlockSize]);
                    if (!block) {
                        LogError(ERROR_OUTOFMEMORY, L"CHttpClient::SendPostRequest() - Memory allocation for lpbyData failed");
                        return ERROR_OUTOFMEMORY;
                    }
                    std::memset(block.get(), 0, kPostBlockSize);
                    chunk = room;
                    error = m_postData->PostDataChunk(block.get(), &chunk);
                    data = block.get();
                }
                if (error) {
                    LogErrorFormat(error, L"CHttpClient::SendPostRequest() - Calling IHttpPostData::PostDataChunk() (ullDataWritten: %I64u)",
                                   written + blockBytes);
                    return error;
                }
                // A provider that runs dry before its total, or claims more than
                // the block holds, would loop for ever or overrun the block.
                if (chunk == 0 || chunk > room) {
                    result = chunk == 0 ? ERROR_HANDLE_EOF : ERROR_INVALID_DATA;
                    LogErrorFormat(result, L"CHttpClient::SendPostRequest() - IHttpPostData::PostDataChunk() gave %u bytes (ullDataWritten: %I64u)",
                                   chunk, written + blockBytes);
                    break;
                }
                DWORD chunkWritten = 0;
                if (!InternetWriteFile(m_request, data, chunk, &chunkWritten)) {
                    result = GetLastError();
                    LogErrorFormat(result,
                        L"CHttpClient::SendPostRequest() - InternetWriteFile() - lpbyData: 0x%08x, dwChunkSize: %u, "
                        L"dwChunkSizeWritten: %u, ullDataWritten: %I64u",
                        HandleValue(data), chunk, chunkWritten, written + blockBytes);
                    break;
                }
                blockBytes += chunkWritten;
            } while (blockBytes < kPostBlockSize && written + blockBytes < total);
            if (result)
                break;
            if (m_listener) {
                if (const DWORD answer = m_listener->HttpEvent(kHttpEventBodyBlock, blockBytes, m_context)) {
                    result = answer;
                    LogError(result, L"IHttpListener::HttpEvent()");
                    break;
                }
            }
            written += blockBytes;
            LogVerboseFormat(L"CHttpClient::SendPostRequest() - Successfully called InternetWriteFile() - dwChunkSize: %u, "
                             L"dwChunkSizeWritten: %u, ullDataWritten: %I64u",
                             blockBytes, blockBytes, written);
        } while (written < total);
        LogVerboseFormat(L"CHttpClient::SendPostRequest() - Done sending - Final total: %I64u/%u", written, total);
        if (result == 0)
            result = m_postData->UninitializePostData();
        if (result)
            return result;
    }

    if (!HttpEndRequest(m_request, nullptr, 0, 0)) {
        const DWORD error = GetLastError();
        LogError(error, L"CHttpClient::SendPostRequest() - HttpEndRequest()");
        return error;
    }
    return 0;
}

// --- receiving --------------------------------------------------------------

DWORD CHttpClient::ReadHttpStatusCode()
{
    TCHAR text[5] = {};
    DWORD length = sizeof(text);
    if (!HttpQueryInfo(m_request, HTTP_QUERY_STATUS_CODE, text, &length, nullptr)) {
        const DWORD error = GetLastError();
        LogError(error, L"CHttpClient::ReadHttpStatusCode() - HttpQueryInfo");
        return error;
    }
    m_httpStatusCode = static_cast<DWORD>(std::wcstoul(text, nullptr, 10));
    LogVerboseFormat(L"CHttpClient::ReadHttpStatusCode() - Returned HTTP status code: %d", static_cast<int>(m_httpStatusCode));
    return 0;
}

DWORD CHttpClient::ReadContentLength(ULONGLONG* length)
{
    TCHAR text[25] = {};
    DWORD size = sizeof(text);
    if (!HttpQueryInfo(m_request, HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HTTP_HEADER_NOT_FOUND) {
            *length = ~0ull;
            return 0;
        }
        LogError(error, L"CHttpClient::ReadContentLength() - HttpQueryInfo");
        return error;
    }
    *length = std::wcstoull(text, nullptr, 10);
    return 0;
}

DWORD CHttpClient::ReceiveResponseData()
{
    LogVerbose(L"Entered CHttpClient::ReceiveResponseData()");
    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[kReadBlockSize]);
    if (!block)
        return ERROR_OUTOFMEMORY;
    if (const DWORD error = ReadHttpStatusCode())
        return error;
    ULONGLONG length = 0;
    if (const DWORD error = ReadContentLength(&length))
        return error;
    if (length == ~0ull)
        length = 0;

    if (m_outputManager.GetOutputCount() > 0) {
        if (const DWORD error = m_outputManager.Initialize(m_httpStatusCode, static_cast<DWORD>(length))) {
            LogError(error, L"IHttpOutput::Initialize()");
            return error;
        }
        m_debugOutput.Initialize(m_httpStatusCode, static_cast<DWORD>(m_requestData.size() + length));
        m_debugOutput.Output(m_requestData.data(), static_cast<DWORD>(m_requestData.size()));

        DWORD result = 0;
        for (;;) {
            if (m_stop) {
                result = ERROR_CANCELLED;
                LogError(result, L"CHttpClient::ReceiveDataThread() - Caller cancelled operation");
                break;
            }
            LogVerbose(L"CHttpClient::ReceiveResponseData() - Calling InternetReadFile");
            DWORD read = 0;
            if (!InternetReadFile(m_request, block.get(), kReadBlockSize, &read)) {
                result = GetLastError();
                LogError(result, L"CHttpClient::ReceiveDataThread() - InternetReadFile");
                break;
            }
            LogVerboseFormat(L"CHttpClient::ReceiveResponseData() - InternetReadFile() success - Bytes read: %d",
                             static_cast<int>(read));
            if (m_listener) {
                if (const DWORD answer = m_listener->HttpEvent(kHttpEventResponseBlock, read, m_context)) {
                    result = answer;
                    LogError(result, L"IHttpListener::HttpEvent()");
                    break;
                }
            }
            if (read == 0)
                break;
            if (const DWORD error = m_outputManager.Output(block.get(), read)) {
                result = error;
                LogError(result, L"IHttpOutput::Output()");
                break;
            }
            m_debugOutput.Output(block.get(), read);
        }
        LogVerbose(L"CHttpClient::ReceiveResponseData() - All HTTP request response data has been read");
        m_outputManager.Uninitialize();
        m_debugOutput.Uninitialize();
        if (result) {
            LogError(result, L"IHttpOutput::Uninitialize()");
            return result;
        }
    }
    return m_httpStatusCode == 200 ? 0 : kHttpStatusNotOk;
}

// --- status callback --------------------------------------------------------

LPCTSTR CHttpClient::StatusText(DWORD status)
{
    switch (status) {
    case INTERNET_STATUS_RESOLVING_NAME: return L"Resolving Name";
    case INTERNET_STATUS_NAME_RESOLVED: return L"Name Resolved";
    case INTERNET_STATUS_CONNECTING_TO_SERVER: return L"Connecting to server";
    case INTERNET_STATUS_CONNECTED_TO_SERVER: return L"Connected to server";
    case INTERNET_STATUS_SENDING_REQUEST: return L"Sending Request";
    case INTERNET_STATUS_REQUEST_SENT: return L"Request Sent";
    case INTERNET_STATUS_RECEIVING_RESPONSE: return L"Receiving Response";
    case INTERNET_STATUS_RESPONSE_RECEIVED: return L"Response Received";
    case INTERNET_STATUS_CLOSING_CONNECTION: return L"Closing connection";
    case INTERNET_STATUS_CONNECTION_CLOSED: return L"Connection closed";
    case INTERNET_STATUS_HANDLE_CREATED: return L"Handle Created";
    case INTERNET_STATUS_HANDLE_CLOSING: return L"Handle Closing";
    case INTERNET_STATUS_REQUEST_COMPLETE: return L"Request Complete";
    case INTERNET_STATUS_REDIRECT: return L"Redirect";
    case INTERNET_STATUS_INTERMEDIATE_RESPONSE: return L"Intermediate Response";
    case INTERNET_STATUS_STATE_CHANGE: return L"State Change";
    default: return L"Unknown";
    }
}

void CHttpClient::InternetCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD)
{
    auto* client = reinterpret_cast<CHttpClient*>(context);
    if (client && client->m_logger)
        client->LogVerboseFormat(L"CHttpClient::InternetCallback() - Status: %s (%d)", StatusText(status),
                                 static_cast<int>(status));
}
