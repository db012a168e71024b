/*
 * Turns a method name and a list of parameters into one HTTP request and feeds it to the HTTP
 * layer on demand. PerformRestCall puts the call's own parameters in front of the caller's, signs
 * them, builds and opens the multipart body, and registers this object as the source of the query
 * string (GET) or of the headers and body (POST). The callbacks further down then answer from the
 * same parameter list and the open body while the request runs. ResetRestCall undoes all of it and
 * has to run between two calls, since PerformRestCall adds to what is already there.
 */
#include "uploader/api/rest_http_client.h"

#include "foundation/util/sha1.h"
#include "platform/win32/errors.h"
#include "platform/win32/text.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

// The boundary has to equal kRestBoundary, which the body's boundary lines are written with. This
// header carries its own CR LF; the one from ContentLengthHeader has none.
const TCHAR CRestHttpClient::kContentTypeHeader[] = L"Content-Type: multipart/form-data; boundary=7d44e178b0434\r\n";

namespace {

// Together the flags replace a header of the same name and add it when there is none.
constexpr DWORD kHeaderModifiers = HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE;
// The class declares the array without a bound, so sizeof works only after the definition above.
// It counts the terminating null, hence the minus 1.
constexpr DWORD kContentTypeLength = sizeof(CRestHttpClient::kContentTypeHeader) / sizeof(TCHAR) - 1;

// Changes A to Z only, whatever the locale, and leaves other bytes alone.
std::string LowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

} // namespace

CRestHttpClient::CRestHttpClient() = default;

// The qualified call names this class's version, as a derived part is already gone here. It runs
// while the body and parameters still exist, so a pending request is stopped before they are
// destroyed.
CRestHttpClient::~CRestHttpClient() { CRestHttpClient::ResetRestCall(); }

DWORD CRestHttpClient::SetMethodName(LPCTSTR name)
{
    m_methodName = name ? name : L"";
    return 0;
}

DWORD CRestHttpClient::AddRestParameter(CRestParameter* parameter)
{
    if (!parameter) {
        LogError(ERROR_BAD_ARGUMENTS, L"CRestHttpClient::AddRestParameter() - pParameter was NULL");
        return ERROR_BAD_ARGUMENTS;
    }
    // Only the pointer is kept; the parameter's part is made later, in PerformRestCall. A
    // parameter added twice is signed and sent twice.
    m_callerParameters.push_back(parameter);
    return 0;
}

DWORD CRestHttpClient::ResetRestCall()
{
    // The body and the parameters are read by the request's threads, so a
    // request still running is stopped before they go.
    const bool wasPending = IsRequestPending();
    const DWORD stopped = wasPending ? CloseConnection() : 0;

    RemoveOutput(&m_responseData);
    m_methodName.Empty();
    // The body goes before the parameters because its streams point at them, and closing it still
    // reaches their parts.
    if (m_body) {
        m_body->Close();
        delete m_body;
        m_body = nullptr;
    }
    for (CRestParameter* parameter : m_callParameters) {
        parameter->Release();
        delete parameter;
    }
    m_callParameters.clear();
    // The caller's parameters are only forgotten. Their parts stay made until the caller releases
    // or destroys them.
    m_callerParameters.clear();
    // PerformRestCall sets only the sources its own verb needs, so all three are cleared here;
    // otherwise a GET after a POST would still have the POST's headers and body attached.
    SetQueryStringData(nullptr);
    SetRequestHeaderData(nullptr);
    SetPostData(nullptr);
    // Runs in both cases, but after a pending request the result of the first close is the one
    // returned.
    const DWORD closed = CloseConnection();
    return wasPending ? stopped : closed;
}

// This setting and the four below survive ResetRestCall, so they can be set once for many calls.
DWORD CRestHttpClient::SetMethodParameterName(LPCTSTR name)
{
    m_methodParameterName = name;
    return 0;
}

DWORD CRestHttpClient::SetApiKeyParameterName(LPCTSTR name)
{
    m_apiKeyParameterName = name;
    return 0;
}

DWORD CRestHttpClient::SetApiKey(LPCTSTR key)
{
    m_apiKey = key;
    return 0;
}

DWORD CRestHttpClient::SetCallSignatureParameterName(LPCTSTR name)
{
    m_signatureParameterName = name;
    return 0;
}

DWORD CRestHttpClient::SetSigningConstant(LPCTSTR constant)
{
    m_signingConstant = constant;
    return 0;
}

DWORD CRestHttpClient::GetRestResult(int* success, int* code, CString* message) const
{
    return m_responseData.GetRestResult(success, code, message);
}

// This order, the call's own parameters first, is the order in both the query string and the body.
// The list is built afresh each time, so it includes parameters inserted since the last use.
std::vector<CRestParameter*> CRestHttpClient::AllParameters() const
{
    std::vector<CRestParameter*> all = m_callParameters;
    all.insert(all.end(), m_callerParameters.begin(), m_callerParameters.end());
    return all;
}

// With the constant "k" and parameters b=2 and a=1, the texts "b2" and "a1" sort to "a1", "b2" and
// the hash runs over "ka1b2". Parameters with an empty signature text, such as binary ones, add
// nothing.
DWORD CRestHttpClient::ComputeCallSignature(const std::vector<CRestParameter*>& parameters, CString& signature) const
{
    std::vector<std::u16string> texts;
    for (CRestParameter* parameter : parameters) {
        if (!parameter)
            continue;
        CString text;
        parameter->GetSignatureText(text);
        if (!text.IsEmpty())
            texts.push_back(Win32::ToUtf16(text));
    }
    // Sorting UTF-8 bytes would give another order outside the basic plane: U+1F600 starts with
    // the unit D83D and sorts before U+FF01, yet its UTF-8 form starts with F0, after EF.
    std::sort(texts.begin(), texts.end());
    std::string bytes = Win32::ToUtf8(m_signingConstant);
    for (const auto& text : texts)
        bytes += Win32::ToUtf8(Win32::FromUtf16(text));
    QVXUtl::CSha1 sha1;
    sha1.Update(bytes.data(), bytes.size());
    sha1.Final();
    signature = Win32::FromUtf8(LowerCase(sha1.GetDigestText()));
    return 0;
}

DWORD CRestHttpClient::PerformRestCall(bool post, bool withApiKey, bool signCall)
{
    DWORD result = 0;
    // Inserting at the front puts the later insert first: the key goes in, then the method name
    // ahead of it, then the signature at index 1, giving method, signature, key. An empty key or
    // key name leaves the key out.
    if (withApiKey && !m_apiKeyParameterName.IsEmpty() && !m_apiKey.IsEmpty())
        m_callParameters.insert(m_callParameters.begin(),
                                new CRestParameterString(m_apiKeyParameterName, m_apiKey, false));
    m_callParameters.insert(m_callParameters.begin(),
                            new CRestParameterString(m_methodParameterName, m_methodName, false));
    // Computed before the signature parameter is inserted, so the signature covers the other
    // parameters but not itself.
    if (signCall && !m_signatureParameterName.IsEmpty()) {
        CString signature;
        result = ComputeCallSignature(AllParameters(), signature);
        if (result == 0)
            m_callParameters.insert(m_callParameters.begin() + 1,
                                    new CRestParameterString(m_signatureParameterName, signature, false));
    }
    if (result == 0) {
        // Built for a GET as well, so a data stream that cannot be opened fails either kind of
        // call here, before a request starts.
        m_body = new (std::nothrow) CRestParameterStream();
        if (!m_body)
            result = ERROR_OUTOFMEMORY;
        for (CRestParameter* parameter : AllParameters()) {
            if (result)
                break;
            if (parameter)
                result = m_body->AddParameter(parameter);
        }
        // Opening comes last because an open body refuses further parts.
        if (result == 0)
            result = m_body->Open();
    }
    AddOutput(&m_responseData);
    if (result)
        return result;

    LogVerboseFormat(L"CRestHttpClient::PerformRestCall() - Calling method: %s", m_methodName);
    const std::string debug = "REST method: " + Win32::ToUtf8(m_methodName) + "\r\n";
    SetRequestDebugData(reinterpret_cast<const BYTE*>(debug.data()), static_cast<DWORD>(debug.size()));

    if (!post) {
        SetQueryStringData(this);
        LogVerboseFormat(L"CRestHttpClient::PerformRestCall() - Performing GET command.%s", L"");
        return RequestGet();
    }
    // Both sources have to be in place before RequestPost starts the request that reads them.
    SetRequestHeaderData(this);
    SetPostData(this);
    LogVerboseFormat(L"CRestHttpClient::PerformRestCall() - Performing POST command.%s", L"");
    return RequestPost();
}

// --- query string -------------------------------------------------------------

DWORD CRestHttpClient::QueryStringDataSize(LPDWORD characters)
{
    if (!characters)
        return ERROR_INVALID_PARAMETER;
    DWORD total = 0;
    for (CRestParameter* parameter : AllParameters()) {
        if (!parameter)
            continue;
        CString text;
        parameter->GetQueryText(text);
        // The extra character is the parameter's '?' or '&'. For a=1 and b=2 the total is 8, the
        // length of "?a=1&b=2"; the terminator is not counted.
        total += static_cast<DWORD>(text.GetLength()) + 1;
    }
    *characters = total;
    return 0;
}

DWORD CRestHttpClient::QueryStringData(LPTSTR buffer, LPDWORD characters)
{
    if (!buffer || !characters)
        return ERROR_INVALID_PARAMETER;
    CString query;
    for (CRestParameter* parameter : AllParameters()) {
        if (!parameter)
            continue;
        CString text;
        parameter->GetQueryText(text);
        query += query.IsEmpty() ? L'?' : L'&';
        query += text;
    }
    const DWORD length = static_cast<DWORD>(query.GetLength());
    // On input the count is the buffer's size and must have room for the terminator; on success it
    // becomes the length without it. When the buffer is too short the count is left as it was.
    if (*characters < length + 1)
        return ERROR_INSUFFICIENT_BUFFER;
    wmemcpy(buffer, query.GetString(), length + 1);
    *characters = length;
    return 0;
}

// --- request headers ----------------------------------------------------------

DWORD CRestHttpClient::RequestHeaderDataCount(LPDWORD count)
{
    if (count)
        *count = 2;
    return 0;
}

// Needs the body that PerformRestCall made. A body of 81 bytes gives "Content-length: 81", 18
// characters.
DWORD CRestHttpClient::ContentLengthHeader(CString& header)
{
    ULONGLONG size = 0;
    if (!m_body)
        return ERROR_INVALID_HANDLE;
    if (const DWORD error = m_body->StreamSize(&size))
        return error;
    header.Format(L"Content-length: %I64u", size);
    return 0;
}

DWORD CRestHttpClient::RequestHeaderDataSize(DWORD index, LPDWORD characters)
{
    if (!characters)
        return ERROR_INVALID_PARAMETER;
    // Index 0 needs no body; any other index is answered with the content length.
    if (index == 0) {
        *characters = kContentTypeLength;
        return 0;
    }
    CString header;
    if (const DWORD error = ContentLengthHeader(header))
        return error;
    *characters = static_cast<DWORD>(header.GetLength());
    return 0;
}

DWORD CRestHttpClient::RequestHeaderData(DWORD index, LPTSTR buffer, LPDWORD characters, LPDWORD modifiers)
{
    if (!buffer || !characters || !modifiers)
        return ERROR_INVALID_PARAMETER;
    CString header;
    if (index == 0) {
        header = kContentTypeHeader;
    } else if (const DWORD error = ContentLengthHeader(header)) {
        LogError(error, L"CRestHttpClient::RequestHeaderData() - Calling CRestParameterStream::StreamSize()");
        return error;
    }
    const DWORD length = static_cast<DWORD>(header.GetLength());
    if (*characters < length + 1) {
        LogErrorFormat(ERROR_INSUFFICIENT_BUFFER, L"CRestHttpClient::RequestHeaderData() - Min size needed: %d, Buffer size: %d",
                       static_cast<int>(length + 1), static_cast<int>(*characters));
        return ERROR_INSUFFICIENT_BUFFER;
    }
    wmemcpy(buffer, header.GetString(), length + 1);
    *characters = length;
    *modifiers = kHeaderModifiers;
    LogVerboseFormat(L"CRestHttpClient::RequestHeaderData() - Header: %s", header);
    return 0;
}

// --- body ---------------------------------------------------------------------

DWORD CRestHttpClient::InitializePostData(LPDWORD totalSize)
{
    if (!totalSize)
        return ERROR_INVALID_PARAMETER;
    if (!m_body)
        return ERROR_INVALID_HANDLE;
    ULONGLONG size = 0;
    // The same figure that the Content-length header is made from, so the two agree.
    if (const DWORD error = m_body->StreamSize(&size))
        return error;
    *totalSize = static_cast<DWORD>(size);
    return 0;
}

DWORD CRestHttpClient::PostDataChunk(LPBYTE buffer, LPDWORD size)
{
    if (!buffer || !size)
        return ERROR_INVALID_PARAMETER;
    if (!m_body)
        return ERROR_INVALID_HANDLE;
    // The body counts in 64 bits, so the size passes through a local. It is written back even when
    // Read fails.
    ULONGLONG count = *size;
    const DWORD error = m_body->Read(buffer, &count);
    *size = static_cast<DWORD>(count);
    return error;
}

DWORD CRestHttpClient::PostDataView(const BYTE** data, LPDWORD size)
{
    if (!data || !size || *size == 0)
        return ERROR_INVALID_PARAMETER;
    if (!m_body)
        return ERROR_INVALID_HANDLE;
    // Each part's bytes where they lie, at most a block: the HTTP layer sends
    // a part's few bytes with the block after them. A part that cannot be
    // viewed says so and the caller reads the rest of the body.
    ULONGLONG count = *size;
    // The outputs are set only on success, so a caller that gets an error still has its own values
    // when it turns to PostDataChunk.
    const BYTE* view = nullptr;
    if (const DWORD error = m_body->View(&view, &count))
        return error;
    *data = view;
    *size = static_cast<DWORD>(count);
    return 0;
}

// Nothing to undo: the body stays open until ResetRestCall.
DWORD CRestHttpClient::UninitializePostData() { return 0; }
