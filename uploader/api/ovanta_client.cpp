/*
 * Calls the recorder server's web methods over HTTP, reads values out of the XML replies and turns
 * failures into service log lines and Windows event log entries. Apart from Auth::Authenticate,
 * which calls m_api itself, the API methods go through Client::CallApiMethod, and both routes
 * clear m_reply, let m_api fill it and send a nonzero result to HandleApiError. That handler reads
 * m_reply again, so it has to run before another call on the same client clears the reply. A
 * WinINet certificate error also starts a second connection that collects the server's certificate
 * details for the report. Return value 0 means the call was handled, and some methods return 0
 * with the real outcome in an output argument.
 */
#include "uploader/api/ovanta_client.h"

#include "foundation/xml/xml_parser.h"
#include "platform/win32/file_api.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "platform/wininet/certificate_chain.h"
#include "platform/wininet/wininet.h"
#include "platform/wininet/wininet_messages.h"
#include "uploader/service/event_log.h"
#include "uploader/service/uploader_folders.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// Equals 10 * 1024 * 1024. WriteServiceLogLine and Client open loggers on the same log path, so
// both must pass the same limit.
constexpr LONG kServiceLogMaxSize = 10485760;

// Yields an empty string when the path puts nothing into value. HandleApiError depends on that to
// tell a reply with an API error from one without.
CString Utf8Attribute(XmlParsing::CXmlParser& parser, const char* path)
{
    std::string value;
    parser.GetValueUtf8(path, value);
    return Win32::FromUtf8(value);
}

// The chain's status and the names of each simple chain's certificates.
CString ChainDescription(const CERT_CHAIN_CONTEXT& chain)
{
    // The two status words describe the chain context as a whole; the status of the single simple
    // chains and elements is not printed.
    CString text = L"\nError status for the chain:\n";
    text += ChainErrorStatusText(chain.TrustStatus.dwErrorStatus);
    text += L"\nInfo status for the chain:\n";
    text += ChainInfoStatusText(chain.TrustStatus.dwInfoStatus);
    text += L"\nCertificate Chain\n";
    CString line;
    line.Format(L"%u simple chain(s) found.\n", chain.cChain);
    text += line;
    // Chains and certificates are counted from 0 in the arrays but printed from 1, so rgpChain[0]
    // appears as "Chain 1".
    for (DWORD i = 0; i < chain.cChain; ++i) {
        const CERT_SIMPLE_CHAIN& simple = *chain.rgpChain[i];
        line.Format(L"\nChain %u\n", i + 1);
        text += line;
        // Starts empty for each simple chain and grows by two spaces per certificate. Element 0,
        // the end certificate, is flush left, its issuer is indented by two spaces and the next
        // one by four, so the text reads as a path towards the root.
        CString indent;
        for (DWORD j = 0; j < simple.cElement; ++j) {
            PCCERT_CONTEXT certificate = simple.rgpElement[j]->pCertContext;
            wchar_t name[128];
            // CertGetNameStringW returns the length including the terminating null and gives 1 for
            // a name it can't find, so only a result above 1 means there is a name to print. The
            // buffer holds 127 characters plus the null.
            if (CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 128) > 1)
                line.Format(L"- Certificate %u Subject: %s\n", j + 1, name);
            else
                line.Format(L"- Certificate %u Subject: Get name failed.\n", j + 1);
            text += indent + line;
            // The same query with CERT_NAME_ISSUER_FLAG reads the issuer's name from this
            // certificate, so the issuer can be printed even when its own certificate isn't in the
            // chain.
            if (CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr, name,
                                   128)
                > 1)
                line.Format(L"- Certificate %u Issuer: %s\n", j + 1, name);
            else
                line.Format(L"- Certificate %u Subject: Get issuer failed.\n", j + 1);
            text += indent + line;
            indent += L"  ";
        }
        text += L"\n";
    }
    return text;
}

} // namespace

// Null file, function or message pointers become empty strings, so the report code can use the
// members without checks. The line and error code are also kept as text because event log entries
// are built from strings. The code is printed unsigned: -1 shows up as 4294967295, while errorCode
// itself stays signed.
ClientException::ClientException(WORD category_, DWORD eventId_, LPCTSTR file_, int line_, LPCTSTR function_,
                                 int errorCode_, LPCTSTR message_)
    : category(category_), eventId(eventId_), file(file_ ? file_ : L""), function(function_ ? function_ : L""),
      errorCode(errorCode_), message(message_ ? message_ : L"")
{
    line.Format(L"%d", line_);
    errorCodeText.Format(L"%u", static_cast<unsigned>(errorCode_));
}

// Has a result for every code: if the lookup returns an error, the text names both the code asked
// for and the error of the lookup. Callers can therefore put it into a report without testing it.
CString FormatWinInetMessage(DWORD code)
{
    std::wstring text;
    const DWORD error = WinInetMessageText(code, text);
    if (error == 0)
        return CString(text.c_str());
    CString fallback;
    fallback.Format(L"Failed to get message string from wininet.dll for error code %u: FormatMessage failed with "
                    L"error code %u",
                    code, error);
    return fallback;
}

// The order of the strings is part of the event's format, as an event message refers to its
// insertion strings by position. Here the caller's text comes last, after the exception's own
// message, which differs from the list built in HandleApiError. The return value is -2 whatever
// the exception holds, so a caller can return it directly as its failure code.
int ReportClientException(const CString& text, const ClientException& exception, WORD eventType)
{
    const std::vector<CString> strings {exception.file,
                                        exception.line,
                                        exception.function,
                                        exception.errorCodeText,
                                        FormatWinInetMessage(static_cast<DWORD>(exception.errorCode)),
                                        exception.message,
                                        text};
    ReportEventLogEntry(exception.category, exception.eventId, strings, eventType);
    return -2;
}

// Decides two things: whether HandleApiError files the failure under the certificate category and
// collects certificate details, and whether GetServerCertificateInfo regards a failed send as the
// expected outcome. A code added here changes both.
bool IsCertificateError(DWORD code)
{
    switch (code) {
    case 12037: case 12038: case 12045: case 12055: case 12056: case 12169: case 12170:
        return true;
    default:
        return false;
    }
}

// The status is a set of bit flags, but the switch compares the whole value, so a text is found
// only when exactly one listed flag is set. For example 0x20 gives the untrusted root text, while
// 0x21, which is 0x20 and 0x1 together, reaches the default that mentions multiple errors.
CString ChainErrorStatusText(DWORD status)
{
    switch (status) {
    case 0: return L"No error found for this certificate or chain.\n";
    case 0x1: return L"This certificate or one of the certificates in the certificate chain is not time-valid.\n";
    case 0x2: return L"Certificates in the chain are not properly time-nested.\n";
    case 0x4: return L"Trust for this certificate or one of the certificates in the certificate chain has been revoked.\n";
    case 0x8: return L"The certificate or one of the certificates in the certificate chain does not have a valid signature.\n";
    case 0x10: return L"The certificate or certificate chain is not valid in its proposed usage.\n";
    case 0x20: return L"The certificate or certificate chain is based on an untrusted root.\n";
    case 0x40: return L"The revocation status of the certificate or one of the certificates in the certificate chain is unknown.\n";
    case 0x80: return L"One of the certificates in the chain was issued by a certification authority that the original certificate had certified.\n";
    case 0x100: return L"One of the certificates in the chain has an extension that is not valid.\n";
    case 0x200: return L"The certificate or one of the certificates in the certificate chain has a policy constraints extension, and one of the issued certificates has a disallowed policy mapping extension or does not have a required issuance policies extension.\n";
    case 0x400: return L"The certificate or one of the certificates in the certificate chain has a basic constraints extension, and either the certificate cannot be used to issue other certificates, or the chain path length has been exceeded.\n";
    case 0x800: return L"The certificate or one of the certificates in the certificate chain has a name constraints extension that is not valid.\n";
    case 0x1000: return L"The certificate or one of the certificates in the certificate chain has a name constraints extension that contains unsupported fields. The minimum and maximum fields are not supported.\n";
    case 0x2000: return L"The certificate or one of the certificates in the certificate chain has a name constraints extension and a name constraint is missing for one of the name choices in the end certificate.\n";
    case 0x4000: return L"The certificate or one of the certificates in the certificate chain has a name constraints extension, and there is not a permitted name constraint for one of the name choices in the end certificate.\n";
    case 0x8000: return L"The certificate or one of the certificates in the certificate chain has a name constraints extension, and one of the name choices in the end certificate is explicitly excluded.\n";
    case 0x10000: return L"The certificate chain is not complete.\n";
    case 0x20000: return L"A Certificate Trust List used to create this chain was not time-valid.\n";
    case 0x40000: return L"A Certificate Trust List used to create this chain did not have a valid signature.\n";
    case 0x80000: return L"A Certificate Trust List used to create this chain is not valid for this usage.\n";
    case 0x1000000: return L"The revocation status of the certificate or one of the certificates in the certificate chain is either offline or stale.\n";
    case 0x2000000: return L"The end certificate does not have any resultant issuance policies, and one of the issuing certification authority certificates has a policy constraints extension requiring it.\n";
    default: return L"Error status unknown. (May have multiple errors.)\n";
    }
}

// Also compares the whole flag word. A value of 0x8 reports a self-signed certificate, but 0x108,
// which adds the preferred issuer flag 0x100, gets the default text.
CString ChainInfoStatusText(DWORD status)
{
    switch (status) {
    case 0: return L"No information status reported.\n";
    case 0x1: return L"An exact match issuer certificate has been found for this certificate.\n";
    case 0x2: return L"A key match issuer certificate has been found for this certificate.\n";
    case 0x4: return L"A name match issuer certificate has been found for this certificate.\n";
    case 0x8: return L"This certificate is self-signed.\n";
    case 0x100: return L"The certificate chain has a preferred issuer.\n";
    case 0x200: return L"The certificate chain has issuance chain policy.\n";
    case 0x400: return L"The certificate chain valid name contraints.\n";
    case 0x800: return L"The certificate chain is peer trusted.\n";
    case 0x1000: return L"The certificate chain has CRL validity extended.\n";
    case 0x10000: return L"The certificate chain created is a complex chain.\n";
    default: return L"Info status unknown.\n";
    }
}

// Builds a logger for this one line and destroys it on return, so code without a Client object can
// write to the log file that clients use. The level is fixed at 1 here, whereas a Client takes it
// from its settings.
void WriteServiceLogLine(const CString& text)
{
    CHttpLogger logger(1, GetServiceLogFilePath(), kServiceLogMaxSize);
    logger.Log(text);
}

namespace Ovanta {

// m_api gets the address of m_reply as its output and m_log as its logger, so both must stay alive
// as long as m_api may use them. The client owns m_api and m_log through plain pointers and
// deletes them in its destructor.
Client::Client(LPCTSTR url, const ClientSettings& settings)
{
    m_api = new COvantaApi(url, settings);
    m_api->SetOutput(&m_reply);
    m_log = new CHttpLogger(settings.logLevel, GetServiceLogFilePath(), kServiceLogMaxSize);
    m_api->SetLogger(m_log);
}

Client::~Client()
{
    // Reset and the deletion of m_api come before the deletion of m_log, because m_api still holds
    // the logger's pointer. m_reply is a member and is destroyed only after this body has
    // finished.
    m_api->Reset();
    delete m_api;
    delete m_log;
}

// Returning false tells HandleApiError to write the standard event entry. An override that returns
// true has done the reporting itself, as File::ReportError does, and may add to the strings first.
bool Client::ReportError(const ClientException&, std::vector<CString>&) { return false; }

// Decodes what m_api last wrote into m_reply as UTF-8. The text belongs to the latest call only,
// since every call clears m_reply first.
CString Client::LastReplyText() const
{
    CString text;
    m_reply.GetResponseText(text, CRestResponseData::kEncodingUtf8);
    return text;
}

// The common path of the GET and POST helpers. It returns m_api's result unchanged, with 0 for
// success, and reports a failure before returning, so callers need not log it again. The line
// argument is the caller's __LINE__, which makes the event entry point at the API method and not
// at this function.
int Client::CallApiMethod(LPCTSTR methodName, CString& replyText, ParameterArray* parameters, BOOL usePost,
                          BOOL requiresAuth, LPCTSTR authCode, int line)
{
    // Without this, a call that fails before any data arrives would leave the previous reply in
    // place, and HandleApiError would read its error code as if it belonged to this call.
    m_reply.Clear();
    const DWORD result = m_api->CallMethod(methodName, parameters, usePost, requiresAuth, authCode);
    // Filled before the result is tested, so the caller gets the server's text on failure too.
    replyText = LastReplyText();
    if (result == 0)
        return 0;
    // The exception is thrown and caught in the same function; it serves as a carrier for the
    // report data and doesn't reach the caller. Callers learn of the failure from the return
    // value.
    try {
        CStringXmlParserAdapter parser;
        parser.LoadXml(replyText);
        CString stat;
        // The stat attribute becomes the exception's message. If the reply has none, the message
        // stays empty and HandleApiError puts the whole reply into the event instead.
        parser.GetValue(L"/rsp/@stat", stat);
        throw ClientException(GetEventCategory(), kEventClientException, L"OvantaClient", line, methodName,
                              static_cast<int>(result), stat);
    } catch (ClientException& e) {
        HandleApiError(e);
    }
    return static_cast<int>(result);
}

// For callers that pass the raw XML on. It uses GET and leaves all parsing to them.
int Client::CallApiGetText(LPCTSTR methodName, CString& replyText, ParameterArray* parameters, BOOL requiresAuth,
                           LPCTSTR authCode, int line)
{
    return CallApiMethod(methodName, replyText, parameters, 0, requiresAuth, authCode, line);
}

// The parser is loaded only when the call succeeded. After a failure it holds nothing from this
// reply, and a caller that needs the error details must parse LastReplyText(), as
// Presentation::Create does.
int Client::CallApiGet(LPCTSTR methodName, XmlParsing::IXmlParser& parser, ParameterArray* parameters,
                       BOOL requiresAuth, LPCTSTR authCode, int line)
{
    CString reply;
    const int result = CallApiMethod(methodName, reply, parameters, 0, requiresAuth, authCode, line);
    if (result == 0)
        parser.LoadXml(reply);
    return result;
}

// Differs from CallApiGet only in the usePost argument; the same rule about the parser after a
// failure applies.
int Client::CallApiPost(LPCTSTR methodName, XmlParsing::IXmlParser& parser, ParameterArray* parameters,
                        BOOL requiresAuth, LPCTSTR authCode, int line)
{
    CString reply;
    const int result = CallApiMethod(methodName, reply, parameters, 1, requiresAuth, authCode, line);
    if (result == 0)
        parser.LoadXml(reply);
    return result;
}

// Sorts a failure by what the reply contains. If it has both an error code and a message, the
// server answered and those are reported; otherwise e.errorCode is explained as a WinINet error.
// The exception is taken by non-const reference because a certificate error changes its category
// before the event is written. The result is -2 in all cases, and CallApiMethod ignores it in
// favour of the original code.
int Client::HandleApiError(ClientException& e)
{
    const CString reply = LastReplyText();
    CStringXmlParserAdapter parser;
    parser.LoadXml(reply);
    const CString code = Utf8Attribute(parser, "/rsp/err/@code");
    const CString msg = Utf8Attribute(parser, "/rsp/err/@msg");
    CString text;
    if (!code.IsEmpty() && !msg.IsEmpty()) {
        // Starts at 0 so the formatted text has a defined value even if no status code is
        // delivered.
        DWORD status = 0;
        m_api->GetHttpStatusCode(&status);
        text.Format(L"API error: %s \"%s\" HTTP Error code %u", code.GetString(), msg.GetString(), status);
        if (m_log)
            m_log->LogError(static_cast<DWORD>(-2), text);
        // Keeps the server's own code, so a reply with code="166" stores 166. Text that doesn't
        // start with a number gives 0.
        m_lastApiErrorCode = std::wcstol(code.GetString(), nullptr, 10);
    } else {
        text = FormatWinInetMessage(static_cast<DWORD>(e.errorCode));
        if (IsCertificateError(static_cast<DWORD>(e.errorCode))) {
            // Must be set before the event is written below, as the entry is filed under
            // e.category.
            e.category = kCategoryCertificate;
            m_certificateStatus.valid = false;
            m_certificateStatus.error = e.errorCode;
            // Fills hostName, certificateText and chainText, which are appended to the text below,
            // so it has to run first. It uses its own connection and leaves m_reply alone. Its
            // return value isn't needed because the texts themselves say what could not be
            // retrieved.
            GetServerCertificateInfo();
            m_certificateStatus.failureTime = static_cast<int64_t>(Win32::NowAsTimeT());
            text += L"\nServer Certificate for ";
            text += m_certificateStatus.hostName;
            text += L"\n";
            text += m_certificateStatus.certificateText;
            text += m_certificateStatus.chainText;
            text += L"You may ignore server certificate errors by changing the value of IgnoreSslCertificateErrors in "
                    L"Portavo.config to \"true\" and restarting the Ovanta Uploader service.  Only do so if you are "
                    L"sure you are communicating with a valid Vorlane Recorder server that has been configured to use "
                    L"an invalid SSL certificate; otherwise an attacker may be posing as the Vorlane Recorder server "
                    L"and may intercept and read your communication with the server.\n";
            text += L"\nThe Vorlane Recorder will not attempt to connect to this server for another 30 minutes, unless "
                    L"the Uploader Service is restarted.\n";
        }
        m_lastApiErrorCode = e.errorCode;
    }
    // Seven strings in fixed positions, since the event message refers to them by number. The
    // sixth is the exception's message or, if that is empty, the raw reply. New strings belong at
    // the end, where File::ReportError adds its path as the eighth.
    std::vector<CString> strings {e.file, e.line, e.function, e.errorCodeText, text,
                                  e.message.IsEmpty() ? reply : e.message, m_api->GetUrlForReport(1024)};
    if (!ReportError(e, strings))
        ReportEventLogEntry(e.category, e.eventId, strings, EVENTLOG_ERROR_TYPE);
    return -2;
}

// Opens a separate HTTPS connection to the same host just to read its certificate and chain into
// m_certificateStatus. Returns -1 only if the request failed for a reason other than the
// certificate; a session that can't be opened still gives 0, with the "Unable to retrieve" texts
// left in place. The fields valid, error and failureTime are set by HandleApiError, not here.
int Client::GetServerCertificateInfo()
{
    LPCTSTR host = m_api->GetHostName();
    CString certificateText = L"Unable to retrieve certificate information.";
    CString chainText = L"Unable to retrieve certificate chain information.";
    m_certificateStatus.hostName = host ? host : L"";
    m_certificateStatus.queryTime = static_cast<int64_t>(Win32::NowAsTimeT());
    // Stored before any network call so that the early return below leaves texts that fit this
    // host and not those of an earlier query.
    m_certificateStatus.certificateText = certificateText;
    m_certificateStatus.chainText = chainText;
    int result = 0;

    HINTERNET session = InternetOpen(L"Test Certificate Info", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!session)
        return 0;
    // The endpoint's own port; 443 when its URL names none.
    const INTERNET_PORT port = m_api->GetExplicitPort() ? m_api->GetExplicitPort() : INTERNET_DEFAULT_HTTPS_PORT;
    HINTERNET connection = InternetConnect(session, m_certificateStatus.hostName, port, nullptr, nullptr,
                                           INTERNET_SERVICE_HTTP, INTERNET_FLAG_SECURE, 0);
    // A failed connection gives a null request, which skips the whole query block and leaves the
    // default texts.
    HINTERNET request = connection ? ::HttpOpenRequest(connection, L"HEAD", m_certificateStatus.hostName, nullptr,
                                                       nullptr, nullptr, INTERNET_FLAG_SECURE, 0)
                                   : nullptr;
    if (request) {
        // A certificate error is expected here, as it is normally what led to this query, and the
        // request handle can still be asked about the certificate afterwards. Other errors are
        // noted because the details may then not belong to the server's answer.
        if (!HttpSendRequest(request, nullptr, 0, nullptr, 0)) {
            const DWORD error = GetLastError();
            if (!IsCertificateError(error)) {
                CString note;
                note.Format(L"HttpSendRequest failed and had error code: %u. Certificate information below may be "
                            L"incorrect.\n",
                            error);
                certificateText += L"\n";
                certificateText += note;
                result = -1;
            }
        }
        std::string buffer(4096, '\0');
        // In and out value: the buffer's capacity going in, and the size delivered or required
        // coming back.
        DWORD size = 4096;
        if (InternetQueryOption(request, INTERNET_OPTION_SECURITY_CERTIFICATE, buffer.data(), &size)) {
            // The length is limited to the buffer, and c_str() then ends the text at the first
            // null character, so the unused zero bytes don't get into the report.
            const std::string text = buffer.substr(0, std::min<size_t>(size, buffer.size())).c_str();
            const size_t cut = text.find("Security Protocol");
            // Keeps only what precedes the "Security Protocol" part. If that marker is not found,
            // the text becomes empty.
            certificateText = cut == std::string::npos ? CString() : Win32::FromUtf8(text.substr(0, cut));
        } else if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
            CString note;
            note.Format(L"Buffer size insufficient to hold certificate information provided by server.  Size "
                        L"required: %u\n",
                        size);
            certificateText += note;
        }
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        DWORD chainSize = sizeof(chain);
        // On success the chain context belongs to this function and must be released with
        // CertFreeCertificateChain. The text is built first because ChainDescription reads
        // directly from the context.
        if (!InternetQueryOption(request, INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT, &chain, &chainSize) || !chain) {
            CString note;
            note.Format(L"Failed to get server certificate chain with error code: %u.\n", GetLastError());
            chainText += note;
        } else {
            chainText = ChainDescription(*chain);
            CertFreeCertificateChain(chain);
        }
    }
    // Handles are closed in the reverse order of their opening: request, connection, session. The
    // first two may be null; the session can't be, after the early return above.
    if (request)
        InternetCloseHandle(request);
    if (connection)
        InternetCloseHandle(connection);
    InternetCloseHandle(session);
    // Replaces the defaults stored at the start with whatever the queries produced.
    m_certificateStatus.certificateText = certificateText;
    m_certificateStatus.chainText = chainText;
    return result;
}

// --- Auth ------------------------------------------------------------------

int Auth::Authenticate(const CString& userName, const CString& password, CString& email, CString& authCode,
                       CString& userDisplayName)
{
    // This method doesn't go through CallApiMethod, so it has to clear the old reply itself before
    // HandleApiError can rely on m_reply.
    m_reply.Clear();
    // An empty password selects the overload that takes only the user name; otherwise the password
    // is passed as well.
    const DWORD result = password.IsEmpty() ? m_api->Authenticate(userName, email, authCode, userDisplayName)
                                            : m_api->Authenticate(userName, password, email, authCode,
                                                                  userDisplayName);
    if (result == 0)
        return 0;
    try {
        // No credential goes into the report.
        throw ClientException(5, kEventClientException, L"OvantaClient", __LINE__, L"Ovanta::Auth::Authenticate",
                              static_cast<int>(result), L"");
    } catch (ClientException& e) {
        HandleApiError(e);
    }
    // After a failure the caller is left with an empty authCode, even if the argument held an
    // older one on entry.
    authCode.Empty();
    return static_cast<int>(result);
}

// The return value tells whether the question could be answered, isValid holds the answer. An
// empty code returns 0 with isValid false and makes no request. The code under test travels as an
// ordinary parameter, so the call itself is made without authentication.
int Auth::IsValidAuthCode(const CString& authCode, bool& isValid)
{
    isValid = false;
    if (authCode.IsEmpty())
        return 0;
    ParameterArray parameters {new CRestParameterString(L"authCode", authCode, true)};
    CStringXmlParserAdapter parser;
    const int result = CallApiGet(L"Ovanta.Auth.IsValidAuthCode", parser, &parameters, 0, L"", __LINE__);
    if (result == 0) {
        CString text;
        parser.GetValue(L"/rsp/isValidAuthCode/text()", text);
        // Only the text "true", in upper or lower case, counts as valid; a missing node or other
        // text gives false.
        isValid = text.CompareNoCase(L"true") == 0;
    }
    return result;
}

// --- Info ------------------------------------------------------------------

int Info::Alive(const CString& url, bool force, CString& aliveText)
{
    // CallApiMethod takes no URL, so the address to test has to be set on m_api before the call.
    m_api->SetUrl(url);
    ParameterArray parameters;
    // The parameter is left out when force is false; "false" is never sent.
    if (force)
        parameters.push_back(new CRestParameterString(L"force", L"true", true));
    CStringXmlParserAdapter parser;
    const int result = CallApiGet(L"Ovanta.Info.Alive", parser, &parameters, 0, L"", __LINE__);
    // On failure aliveText keeps the value the caller passed in.
    if (result == 0) {
        CString text;
        parser.GetValue(L"/rsp/aliveResponse/text()", text);
        aliveText = text;
    }
    return result;
}

// Needs no parameters and no authentication. The version argument is written only on success, as
// in ClientVersion below.
int Info::Version(CString& version)
{
    CStringXmlParserAdapter parser;
    const int result = CallApiGet(L"Ovanta.Info.Version", parser, nullptr, 0, L"", __LINE__);
    if (result == 0) {
        CString text;
        parser.GetValue(L"/rsp/version/text()", text);
        version = text;
    }
    return result;
}

int Info::ClientVersion(CString& clientVersion)
{
    CStringXmlParserAdapter parser;
    const int result = CallApiGet(L"Ovanta.Info.ClientVersion", parser, nullptr, 0, L"", __LINE__);
    if (result == 0) {
        CString text;
        parser.GetValue(L"/rsp/clientVersion/text()", text);
        clientVersion = text;
    }
    return result;
}

// Returns the reply as raw XML. An empty url gives -1 at once and leaves replyText untouched, so
// -1 from this method means that no request was made.
int Info::GetLoginType(const CString& url, CString& replyText)
{
    if (url.IsEmpty())
        return -1;
    m_api->SetUrl(url);
    const int result = CallApiGetText(L"Ovanta.Info.GetLoginType", replyText, nullptr, 0, L"", __LINE__);
    // A result of -1 from the call is replaced by a ready-made reply saying that the Vorlane login
    // is not used, and by return value 0, so the caller can parse it like a server answer.
    // CallApiMethod has already reported the failure by then. Other nonzero results are passed on
    // unchanged.
    if (result == -1) {
        replyText = L"<?xml version=\"1.0\" encoding=\"utf-16\"?><rsp stat=\"ok\"><useVorlaneLogin>False"
                    L"</useVorlaneLogin></rsp>";
        return 0;
    }
    return result;
}

// An empty isPortable leaves the parameter out of the request, while recorderVersion is sent even
// if it is empty.
int Info::GetUpdateActionForClient(CString& replyText, const CString& recorderVersion, const CString& isPortable)
{
    ParameterArray parameters {new CRestParameterString(L"recorderVersion", recorderVersion, true)};
    if (!isPortable.IsEmpty())
        parameters.push_back(new CRestParameterString(L"isPortable", isPortable, true));
    return CallApiGetText(L"Ovanta.Info.GetUpdateActionForClient", replyText, &parameters, 0, L"", __LINE__);
}

// --- Endpoint --------------------------------------------------------------

int Endpoint::GetEndpoint(CString& endpoint)
{
    CStringXmlParserAdapter parser;
    const int result = CallApiGet(L"Ovanta.Endpoint.GetEndpoint", parser, nullptr, 0, L"", __LINE__);
    if (result == 0) {
        CString text;
        parser.GetValue(L"/rsp/endpoint/text()", text);
        endpoint = text;
    }
    return result;
}

// Appends to endpoints without clearing it, so a caller reusing a vector keeps the old entries. A
// successful reply without an endpointList returns 0 and adds nothing. After a failure neither
// argument is changed.
int Endpoint::GetAllEndpoints(std::vector<CString>& endpoints, CString& redirectTo)
{
    CStringXmlParserAdapter parser;
    const int result = CallApiGet(L"Ovanta.Endpoint.GetAllEndpoints", parser, nullptr, 0, L"", __LINE__);
    if (result != 0)
        return result;
    // The node belongs to the parser's document, so it may be used only while parser exists; the
    // strings are converted to CString for that reason.
    TiXmlNode* list = nullptr;
    parser.FindNode(L"/rsp/endpointList", list, false);
    if (!list)
        return 0;
    bool redirectFound = false;
    for (TiXmlElement* child = list->FirstChildElement(); child; child = child->NextSiblingElement()) {
        const char* text = child->GetText();
        // An element without text is added as an empty string, which keeps one entry per child
        // element.
        endpoints.push_back(Win32::FromUtf8(text ? text : ""));
        const char* redirect = child->Attribute("redirectTo");
        // The first non-empty redirectTo wins. With three endpoints whose attributes are missing,
        // "A" and "B", redirectTo becomes "A".
        if (!redirectFound && redirect && *redirect) {
            redirectTo = Win32::FromUtf8(redirect);
            redirectFound = true;
        }
    }
    return 0;
}

// --- Profile ---------------------------------------------------------------

int Profile::GetUserProfilesRecordSettings(const CString& authCode, CString& replyText)
{
    return CallApiGetText(L"Ovanta.Profile.GetUserProfilesRecordSettings", replyText, nullptr, 1, authCode,
                          __LINE__);
}

// --- Presentation ----------------------------------------------------------

int Presentation::Create(const CString& authCode, const CString& profileId, const CString& presenterName,
                         const CString& presenterEmail, const CString& presentationTitle,
                         const CString& presentationDescription, const CString& numFiles,
                         const CString& presentationStartTime, const CString& presentationDuration,
                         const CString& presentationMaxResolution, const CString& startTrimPoint,
                         const CString& endTrimPoint, const CString& presentationUniqueId,
                         const CString& folderHash, const CString& transcriptionOption, bool isBatchUpload,
                         const CString& diagnostics, CString& presentationId, CString& presentationUrl,
                         bool& isCloud, int& status)
{
    // The missing id is reported like an API failure, but without a request. Nothing is thrown;
    // the exception object only carries the report data into HandleApiError.
    if (profileId.IsEmpty()) {
        ClientException e(4, kEventClientException, L"OvantaClient", __LINE__, L"Ovanta::Presentation::Create", -1,
                          L"profileId is required in job xml file.");
        HandleApiError(e);
        return -1;
    }
    ParameterArray parameters;
    // Empty values are left out of the request, so the server sees a missing parameter and not an
    // empty one.
    auto add = [&](LPCTSTR name, const CString& value) {
        if (!value.IsEmpty())
            parameters.push_back(new CRestParameterString(name, value, true));
    };
    add(L"profileId", profileId);
    add(L"presenterName", presenterName);
    add(L"presenterEmail", presenterEmail);
    add(L"presentationTitle", presentationTitle);
    add(L"presentationDescription", presentationDescription);
    add(L"numFiles", numFiles);
    add(L"presentationStartTime", presentationStartTime);
    add(L"presentationDuration", presentationDuration);
    add(L"presentationMaxResolution", presentationMaxResolution);
    add(L"startTrimPoint", startTrimPoint);
    add(L"endTrimPoint", endTrimPoint);
    // "BadID" marks an id that must not be sent; it is treated like an empty value.
    if (presentationUniqueId != CString(L"BadID"))
        add(L"presentationUniqueId", presentationUniqueId);
    add(L"folderHash", folderHash);
    add(L"transcriptionOption", transcriptionOption);
    parameters.push_back(new CRestParameterString(L"isBatchUpload", isBatchUpload ? L"True" : L"False", true));
    // Declared outside the if block so that the bytes exist until CallApiPost has returned;
    // m_buffer is set up from a pointer into this string.
    std::string diagnosticsBytes;
    if (!diagnostics.IsEmpty()) {
        diagnosticsBytes = Win32::ToUtf16LeBytes(diagnostics);
        // m_buffer is a member and may still be set up from an earlier Create, so it is closed
        // before it gets new data. The binary parameter receives its address, which stays valid
        // during the call.
        m_buffer.Close();
        m_buffer.SetBuffer(reinterpret_cast<const BYTE*>(diagnosticsBytes.data()),
                           static_cast<DWORD>(diagnosticsBytes.size()), true);
        parameters.push_back(new CRestParameterBinary(L"diagnostics", &m_buffer));
    }
    CStringXmlParserAdapter parser;
    const int result = CallApiPost(L"Ovanta.Presentation.Create", parser, &parameters, 1, authCode, __LINE__);
    if (result == 0) {
        CString text;
        parser.GetValue(L"/rsp/presentationId/text()", text);
        presentationId = text;
        // Emptied between the reads so that a node missing from the reply yields an empty value
        // and not the one read before it.
        text.Empty();
        parser.GetValue(L"/rsp/presentationUrl/text()", text);
        presentationUrl = text;
        text.Empty();
        parser.GetValue(L"/rsp/isVorlaneCloud/text()", text);
        isCloud = text.CompareNoCase(L"true") == 0;
        status = 0;
        return 0;
    }
    // The first parser was not loaded because the call failed, so the reply is parsed again to get
    // at the server's error code.
    CStringXmlParserAdapter reply;
    reply.LoadXml(LastReplyText());
    CString stat;
    reply.GetValue(L"/rsp/@stat", stat);
    // Error 166 in a reply with stat "fail" is passed on as status 5 with return value 0, so
    // callers must check status as well as the result. The error has still been written to the
    // event log by CallApiMethod. For other failures status is not touched.
    if (stat == CString(L"fail") && reply.GetResponseErrorCode() == 166) {
        status = 5;
        return 0;
    }
    return result;
}

// Shared by Cancel and GetUploaderActionForPresentation. The method argument is the name sent to
// the server and operation the one shown in the event if presentationId is empty. The line comes
// from the caller for the same reason as in CallApiMethod.
int Presentation::UploaderActionCall(LPCTSTR method, LPCTSTR operation, const CString& authCode,
                                     const CString& presentationId, int& action, int line)
{
    if (presentationId.IsEmpty()) {
        ClientException e(4, kEventClientException, L"OvantaClient", line, operation, -1,
                          L"presentationId is required.");
        HandleApiError(e);
        return -1;
    }
    ParameterArray parameters {new CRestParameterString(L"presentationId", presentationId, true)};
    CStringXmlParserAdapter parser;
    const int result = CallApiGet(method, parser, &parameters, 1, authCode, line);
    if (result == 0) {
        CString text;
        parser.GetValue(L"/rsp/uploaderAction/text()", text);
        // The reply is mapped to 0 for Reupload, 1 for HoldOnToIt and 2 for DeleteIt, compared
        // with exact case. Any other text leaves action as it was, even though the result is 0, so
        // the caller should set it to a known value beforehand.
        if (text == CString(L"Reupload"))
            action = 0;
        else if (text == CString(L"HoldOnToIt"))
            action = 1;
        else if (text == CString(L"DeleteIt"))
            action = 2;
    }
    return result;
}

int Presentation::Cancel(const CString& authCode, const CString& presentationId, int& action)
{
    // __LINE__ is expanded here and not inside the helper, so a report can be traced to the method
    // that was called.
    return UploaderActionCall(L"Ovanta.Presentation.Cancel", L"Ovanta::Presentation::Cancel", authCode,
                              presentationId, action, __LINE__);
}

int Presentation::GetUploaderActionForPresentation(const CString& authCode, const CString& presentationId,
                                                   int& action)
{
    return UploaderActionCall(L"Ovanta.Presentation.GetUploaderActionForPresentation",
                              L"Ovanta::Presentation::GetUploaderActionForPresentation", authCode, presentationId,
                              action, __LINE__);
}

// --- File ------------------------------------------------------------------

File::File(const CString& path, LPCTSTR url, const ClientSettings& settings) : Client(url, settings), m_path(path) {}

// Adds the path given to the constructor as the last string and files the entry under the file
// category and event, whatever the exception says. Returning true keeps HandleApiError from
// writing a second entry.
bool File::ReportError(const ClientException&, std::vector<CString>& strings)
{
    strings.push_back(m_path);
    ReportEventLogEntry(kCategoryFile, kEventFileError, strings, EVENTLOG_ERROR_TYPE);
    return true;
}

// Registers a file with the server and takes its size from the disk. If the attributes can't be
// read, the return value is the positive Win32 error, such as 2 for a file that doesn't exist, and
// no request is made. fileId is written only on success.
int File::Create(const CString& authCode, const CString& presentationId, const CString& filePath,
                 const CString& fileSequence, const CString& fileDuration, const CString& fileType,
                 const CString& fileWidth, const CString& fileHeight, CString& fileId)
{
    WIN32_FILE_ATTRIBUTE_DATA data {};
    if (!GetFileAttributesEx(filePath, GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        CString message;
        message.Format(L"Invalid File Handle. GetLastError reports %u\n", error);
        ClientException e(4, kEventClientException, L"OvantaClient", __LINE__, L"Ovanta::File::Create", -1, message);
        HandleApiError(e);
        return static_cast<int>(error);
    }
    // The size arrives as two 32-bit halves. The high half must be widened before the shift, as
    // shifting a 32-bit value by 32 is undefined. With high 1 and low 5 the result is 4294967301.
    const ULONGLONG size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    CString sizeText;
    sizeText.Format(L"%llu", size);
    // These six are sent even when empty, unlike the width and height below, which are left out if
    // they have no value.
    ParameterArray parameters {new CRestParameterString(L"presentationId", presentationId, true),
                               new CRestParameterString(L"fileName", filePath, true),
                               new CRestParameterString(L"fileSize", sizeText, true),
                               new CRestParameterString(L"fileSequence", fileSequence, true),
                               new CRestParameterString(L"fileDuration", fileDuration, true),
                               new CRestParameterString(L"fileType", fileType, true)};
    if (!fileWidth.IsEmpty())
        parameters.push_back(new CRestParameterString(L"fileWidth", fileWidth, true));
    if (!fileHeight.IsEmpty())
        parameters.push_back(new CRestParameterString(L"fileHeight", fileHeight, true));
    CStringXmlParserAdapter parser;
    const int result = CallApiGet(L"Ovanta.File.Create", parser, &parameters, 1, authCode, __LINE__);
    if (result == 0) {
        CString text;
        parser.GetValue(L"/rsp/fileId/text()", text);
        fileId = text;
    }
    return result;
}

// Turns a result code from an earlier call into a typed exception and never returns normally. A
// positive code is thrown on as a communication error with the second argument 1. Zero or a
// negative code makes it look up the server's code in the last reply, so it must be called before
// another request clears m_reply. For example, -1 with server code 148 throws
// PresentationCanceledException.
void File::ThrowAppropriateExceptionForErrorCode(int code)
{
    if (code > 0)
        throw RestCommunicationException(code, 1);
    CStringXmlParserAdapter parser;
    parser.LoadXml(LastReplyText());
    const int serverCode = parser.GetResponseErrorCode();
    switch (serverCode) {
    case 148:
        throw PresentationCanceledException();
    case 113:
        throw FileNotFoundOnServerException();
    case 11:
        throw ClientException(kCategoryFile, kEventFileError, L"OvantaClient", __LINE__,
                              L"Ovanta::File::ThrowAppropriateExceptionForErrorCode", 11, L"");
    default:
        // Server codes without a case of their own are also thrown as communication errors, but
        // with 0 as the second argument, which lets a handler tell them from the positive codes
        // above.
        throw RestCommunicationException(serverCode, 0);
    }
}

} // namespace Ovanta
