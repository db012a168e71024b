// The WinINet calls: handle creation, options, callbacks, and the request
// calls, which pass to the request object (http_request.cpp).

#include "platform/wininet/http_request.h"
#include "platform/wininet/internet_object.h"
#include "platform/wininet/wininet.h"

#include "platform/win32/text.h"

#include <cstring>
#include <cwchar>
#include <string>

using namespace WinInet::Detail;

namespace {

// Turns the flat WinINet calls into work on reference-counted objects found through their handles.
// A call looks up its object, checks the arguments, converts between wide text and UTF-8 (a null
// string counts as empty here) and passes on to the object. A session leads to a connection and
// that to a request, each taking over its parent's settings on creation; the request then does the
// transfer. Objects report errors as codes, which Fail and Result turn into the last error and
// FALSE, while the calls that return handles give null.
std::string Narrow(LPCWSTR text) { return text ? Win32::ToUtf8(text) : std::string(); }

// Returns FALSE so that a caller can set the error and leave in one statement.
BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Zero means success and leaves the thread's last error as it was, so callers must look at it only
// after a FALSE.
BOOL Result(DWORD error) { return error ? Fail(error) : TRUE; }

} // namespace

// Checks the access type and stores the settings; no connection is made. A proxy name is required
// only for INTERNET_OPEN_TYPE_PROXY. Asynchronous sessions are refused, as the request calls here
// return their result directly.
HINTERNET InternetOpen(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass, DWORD flags)
{
    if (flags & INTERNET_FLAG_ASYNC) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    switch (accessType) {
    case INTERNET_OPEN_TYPE_PRECONFIG:
    case INTERNET_OPEN_TYPE_DIRECT:
    case INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY:
        break;
    case INTERNET_OPEN_TYPE_PROXY:
        if (!proxy || !*proxy) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto session = std::make_shared<Session>();
    session->agent = Narrow(agent);
    session->accessType = accessType;
    session->proxy = Narrow(proxy);
    session->proxyBypass = Narrow(proxyBypass);
    return AddHandle(std::move(session));
}

// Swaps the callback in one step and returns the previous one. Null is a regular result, meaning
// that none was set, so failure has a value of its own.
INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET handle, INTERNET_STATUS_CALLBACK callback)
{
    auto object = FindHandle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INTERNET_INVALID_STATUS_CALLBACK;
    }
    return object->callback.exchange(callback);
}

HINTERNET InternetConnect(HINTERNET sessionHandle, LPCWSTR serverName, INTERNET_PORT serverPort, LPCWSTR userName,
                          LPCWSTR password, DWORD service, DWORD, DWORD_PTR context)
{
    auto session = FindHandleAs<Session>(sessionHandle, HandleKind::Session);
    // The lookup sets the last error itself, for a handle of the wrong kind too, so only null is
    // returned here.
    if (!session)
        return nullptr;
    if (service != INTERNET_SERVICE_HTTP || !serverName || !*serverName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto connection = std::make_shared<Connection>();
    // Comes before the connection's own values are set, so that the context given for this handle
    // is the one that stays.
    connection->InheritFrom(*session);
    connection->session = session;
    // An IPv6 address may come in brackets, which the next lines strip: "[::1]" is stored as
    // "::1". The length check leaves "[]" alone, which would otherwise become an empty host.
    connection->host = Narrow(serverName);
    if (connection->host.size() > 2 && connection->host.front() == '[' && connection->host.back() == ']')
        connection->host = connection->host.substr(1, connection->host.size() - 2);
    connection->port = serverPort;
    connection->userName = Narrow(userName);
    connection->password = Narrow(password);
    connection->context = context;
    return AddHandle(std::move(connection));
}

// Collects what the request will need and fills in defaults: GET, "/" and HTTP/1.1 for a null or
// empty argument. Nothing is sent until one of the send calls.
HINTERNET HttpOpenRequest(HINTERNET connectionHandle, LPCWSTR verb, LPCWSTR objectName, LPCWSTR version,
                          LPCWSTR referer, LPCWSTR* acceptTypes, DWORD flags, DWORD_PTR context)
{
    auto connection = FindHandleAs<Connection>(connectionHandle, HandleKind::Connection);
    if (!connection)
        return nullptr;
    auto request = std::make_shared<Request>();
    request->InheritFrom(*connection);
    // The request shares ownership of its connection, so the connection object outlives the
    // closing of its handle for as long as a request uses it.
    request->connection = connection;
    request->verb = verb && *verb ? Narrow(verb) : "GET";
    request->objectName = objectName && *objectName ? Narrow(objectName) : "/";
    request->version = version && *version ? Narrow(version) : "HTTP/1.1";
    request->referer = Narrow(referer);
    // The list ends at its first null entry; a null list gives no accept types.
    for (LPCWSTR* type = acceptTypes; type && *type; ++type)
        request->acceptTypes.push_back(Narrow(*type));
    request->flags = flags;
    request->context = context;
    // The certificate waivers among the open flags are carried over into security flags, the form
    // in which InternetQueryOption and InternetSetOption handle them.
    DWORD security = 0;
    if (flags & INTERNET_FLAG_IGNORE_CERT_CN_INVALID)
        security |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    if (flags & INTERNET_FLAG_IGNORE_CERT_DATE_INVALID)
        security |= SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
    request->SetSecurityFlags(security);
    return AddHandle(std::move(request));
}

// Handles the two certificate options first, as their results are not a DWORD, and then the others
// through value. A buffer that is null or too small fails with the needed size in *bufferLength,
// so a caller can ask for the size first.
BOOL InternetQueryOption(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD bufferLength)
{
    auto object = FindHandle(handle);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    if (!bufferLength)
        return Fail(ERROR_INVALID_PARAMETER);
    DWORD value = 0;
    if (option == INTERNET_OPTION_SECURITY_CERTIFICATE || option == INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT) {
        if (object->Kind() != HandleKind::Request)
            return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        auto& request = static_cast<Request&>(*object);
        if (option == INTERNET_OPTION_SECURITY_CERTIFICATE) {
            std::string text;
            if (const DWORD error = request.QueryCertificateText(text))
                return Fail(error);
            // The need counts the terminator but the length returned on success does not: a text
            // of 10 bytes needs a buffer of 11 and reports 10. The text is copied as narrow bytes,
            // not as wide characters.
            const DWORD needed = static_cast<DWORD>(text.size() + 1);
            if (!buffer || *bufferLength < needed) {
                *bufferLength = needed;
                return Fail(ERROR_INSUFFICIENT_BUFFER);
            }
            std::memcpy(buffer, text.c_str(), needed);
            *bufferLength = static_cast<DWORD>(text.size());
            return TRUE;
        }
        // Checked before the chain is fetched, so that no chain is obtained that could not be
        // handed to the caller.
        if (!buffer || *bufferLength < sizeof(PCCERT_CHAIN_CONTEXT)) {
            *bufferLength = sizeof(PCCERT_CHAIN_CONTEXT);
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        if (const DWORD error = request.QueryChainContext(chain))
            return Fail(error);
        // Copies the pointer, not the chain behind it; memcpy puts no demand on the alignment of
        // the caller's buffer.
        std::memcpy(buffer, &chain, sizeof(chain));
        *bufferLength = sizeof(chain);
        return TRUE;
    }
    switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
    case INTERNET_OPTION_SEND_TIMEOUT:
    case INTERNET_OPTION_RECEIVE_TIMEOUT: {
        // Another thread may be setting a timeout on the same object. The lock ends with this
        // block, before the buffer is filled.
        std::lock_guard lock(object->optionsMutex);
        value = option == INTERNET_OPTION_CONNECT_TIMEOUT ? object->timeouts.connectMs
              : option == INTERNET_OPTION_SEND_TIMEOUT    ? object->timeouts.sendMs
                                                          : object->timeouts.receiveMs;
        break;
    }
    case INTERNET_OPTION_SECURITY_FLAGS:
        if (object->Kind() != HandleKind::Request)
            return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        static_cast<Request&>(*object).GetSecurityFlags(value);
        break;
    default:
        return Fail(ERROR_INTERNET_INVALID_OPTION);
    }
    if (!buffer || *bufferLength < sizeof(DWORD)) {
        *bufferLength = sizeof(DWORD);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    *static_cast<DWORD*>(buffer) = value;
    *bufferLength = sizeof(DWORD);
    return TRUE;
}

// Checks the option before the buffer, so an unknown option is reported as such even with a null
// buffer. Timeouts can be set on any kind of handle, security flags on a request only. A buffer
// larger than a DWORD is accepted and its first DWORD is used.
BOOL InternetSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD bufferLength)
{
    auto object = FindHandle(handle);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    if (option != INTERNET_OPTION_CONNECT_TIMEOUT && option != INTERNET_OPTION_SEND_TIMEOUT
        && option != INTERNET_OPTION_RECEIVE_TIMEOUT && option != INTERNET_OPTION_SECURITY_FLAGS)
        return Fail(ERROR_INTERNET_INVALID_OPTION);
    if (!buffer || bufferLength < sizeof(DWORD))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    const DWORD value = *static_cast<const DWORD*>(buffer);
    if (option == INTERNET_OPTION_SECURITY_FLAGS) {
        if (object->Kind() != HandleKind::Request)
            return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return Result(static_cast<Request&>(*object).SetSecurityFlags(value));
    }
    std::lock_guard lock(object->optionsMutex);
    if (option == INTERNET_OPTION_CONNECT_TIMEOUT)
        object->timeouts.connectMs = value;
    else if (option == INTERNET_OPTION_SEND_TIMEOUT)
        object->timeouts.sendMs = value;
    else
        object->timeouts.receiveMs = value;
    return TRUE;
}

BOOL HttpAddRequestHeaders(HINTERNET handle, LPCWSTR headers, DWORD headersLength, DWORD modifiers)
{
    auto request = FindHandleAs<Request>(handle, HandleKind::Request);
    if (!request)
        return FALSE;
    if (!headers)
        return Fail(ERROR_INVALID_PARAMETER);
    // 0xFFFFFFFF means text with a terminator. Any other length is an upper limit, and wcsnlen
    // never reads past it, so the text then needs no terminator; a null character inside the limit
    // ends it early.
    const std::wstring text = headersLength == 0xFFFFFFFFu ? std::wstring(headers)
                                                           : std::wstring(headers, wcsnlen(headers, headersLength));
    return Result(request->AddHeaders(Win32::ToUtf8(text), modifiers));
}

BOOL HttpSendRequest(HINTERNET handle, LPCWSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength)
{
    auto request = FindHandleAs<Request>(handle, HandleKind::Request);
    if (!request)
        return FALSE;
    // Extra headers and a body cannot be passed here; they go through HttpAddRequestHeaders and
    // HttpSendRequestEx. A pointer with a length of zero counts as not given.
    if ((headers && headersLength) || (optional && optionalLength))
        return Fail(ERROR_INVALID_PARAMETER);
    return Result(request->Send());
}

BOOL HttpSendRequestEx(HINTERNET handle, LPINTERNET_BUFFERS buffersIn, LPINTERNET_BUFFERS buffersOut, DWORD flags,
                       DWORD_PTR)
{
    auto request = FindHandleAs<Request>(handle, HandleKind::Request);
    if (!request)
        return FALSE;
    if (buffersOut || flags != 0)
        return Fail(ERROR_INVALID_PARAMETER);
    ULONGLONG total = 0;
    if (buffersIn) {
        // Only a single structure of the expected size is accepted, with no chained buffers,
        // headers or first piece of body in it.
        if (buffersIn->dwStructSize != sizeof(INTERNET_BUFFERS) || buffersIn->Next
            || (buffersIn->lpcszHeader && buffersIn->dwHeadersLength) || (buffersIn->lpvBuffer && buffersIn->dwBufferLength))
            return Fail(ERROR_INVALID_PARAMETER);
        // Only the total is used, and without a structure it stays 0. The body follows through
        // InternetWriteFile, and HttpEndRequest then completes the request.
        total = buffersIn->dwBufferTotal;
    }
    return Result(request->SendWithBody(total));
}

BOOL InternetWriteFile(HINTERNET handle, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten)
{
    auto request = FindHandleAs<Request>(handle, HandleKind::Request);
    if (!request)
        return FALSE;
    if (!bytesWritten)
        return Fail(ERROR_INVALID_PARAMETER);
    return Result(request->Write(buffer, bytesToWrite, *bytesWritten));
}

BOOL HttpEndRequest(HINTERNET handle, LPINTERNET_BUFFERS buffersOut, DWORD flags, DWORD_PTR)
{
    auto request = FindHandleAs<Request>(handle, HandleKind::Request);
    if (!request)
        return FALSE;
    if (buffersOut || flags != 0)
        return Fail(ERROR_INVALID_PARAMETER);
    return Result(request->End());
}

// Looks up one reply value and returns it as wide text, with lengths in bytes. index chooses among
// repeated headers; null means the first.
BOOL HttpQueryInfo(HINTERNET handle, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD index)
{
    auto request = FindHandleAs<Request>(handle, HandleKind::Request);
    if (!request)
        return FALSE;
    if (!bufferLength)
        return Fail(ERROR_INVALID_PARAMETER);
    std::string value;
    if (const DWORD error = request->QueryHeader(infoLevel, index ? *index : 0, value))
        return Fail(error);
    const std::wstring text = Win32::WideFromUtf8(value);
    // Counts the terminator: "200" needs four characters. On success the reported length leaves it
    // out, as with the certificate text.
    const DWORD needed = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    if (!buffer || *bufferLength < needed) {
        *bufferLength = needed;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    auto* out = static_cast<wchar_t*>(buffer);
    // copy() writes no terminator, so it is added separately.
    text.copy(out, text.size());
    out[text.size()] = L'\0';
    *bufferLength = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (index)
        ++*index;
    return TRUE;
}

// TRUE with *bytesRead at 0 is the end of the body; a transfer that broke off gives FALSE. Callers
// have to look at both.
BOOL InternetReadFile(HINTERNET handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead)
{
    auto request = FindHandleAs<Request>(handle, HandleKind::Request);
    if (!request)
        return FALSE;
    if (!bytesRead)
        return Fail(ERROR_INVALID_PARAMETER);
    return Result(request->Read(buffer, bytesToRead, *bytesRead));
}

BOOL InternetCloseHandle(HINTERNET handle)
{
    // The handle is taken out of the table first, so no later call can find the object and a
    // second close fails. Close then cancels a call still in progress on another thread; that call
    // holds its own reference, so the object stays alive until it returns.
    auto object = TakeHandle(handle);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    object->Close();
    return TRUE;
}
