#include "uploader/api/ovanta_api.h"

#include "foundation/settings/api_key.h"

#include "foundation/xml/xml_parser.h"
#include "platform/win32/regkey.h"
#include "platform/win32/registry.h"
#include "platform/win32/version_resource.h"

#include <cwctype>
#include <memory>
#include <utility>

namespace Ovanta {

bool IsGuidText(const CString& text)
{
    if (text.GetLength() != 36)
        return false;
    for (int i = 0; i < 36; ++i) {
        const wchar_t c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != L'-')
                return false;
        } else if (!std::iswxdigit(c)) {
            return false;
        }
    }
    return true;
}

ApiCredentials ReadApiCredentials()
{
    // The recorder's one API key setting, shared with the browser sign-in.
    ApiCredentials credentials {GetRecorderApiKey(), kDefaultSigningConstant};
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kApiSettingsKey, KEY_READ) != ERROR_SUCCESS)
        return credentials;
    CString value;
    if (key.QueryStringValue(L"SigningConstant", value) == ERROR_SUCCESS && IsGuidText(value))
        credentials.signingConstant = value;
    return credentials;
}

CString GetOsVersionText()
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSize(L"Kernel32.dll", &handle);
    if (size == 0)
        return CString();
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfo(L"Kernel32.dll", handle, size, block.data()))
        return CString();
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValue(block.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO))
        return CString();
    CString text;
    text.Format(L"%u.%u.%u.%u", HIWORD(info->dwProductVersionMS), LOWORD(info->dwProductVersionMS),
                HIWORD(info->dwProductVersionLS), LOWORD(info->dwProductVersionLS));
    return text;
}

COvantaApi::COvantaApi(LPCTSTR url, ClientSettings settings) : m_settings(std::move(settings))
{
    const ApiCredentials credentials = ReadApiCredentials();
    m_client.SetApiKey(credentials.apiKey);
    m_client.SetSigningConstant(credentials.signingConstant);
    SetUrl(url ? url : L"");
    m_client.SetOptions(static_cast<IHttpOptions*>(this));
    m_client.SetIgnoreCertificateErrors(m_settings.ignoreCertificateErrors ? 1 : 0);
    // PerformApiCall waits for every request it launches at once.
    m_client.SetWaiterRunsRequests(true);
}

COvantaApi::~COvantaApi() { Reset(); }

DWORD COvantaApi::Reset()
{
    const DWORD result = m_client.ResetRestCall();
    for (auto it = m_parameters.rbegin(); it != m_parameters.rend(); ++it) {
        (*it)->Release();
        delete *it;
    }
    m_parameters.clear();
    return result;
}

void COvantaApi::NoteUrl(LPCTSTR url)
{
    // The port as written in the URL; 0 when the authority names none.
    m_explicitPort = 0;
    CString text(url ? url : L"");
    const int scheme = text.Find(L"://");
    const int start = scheme >= 0 ? scheme + 3 : 0;
    int end = text.GetLength();
    for (LPCTSTR stop = L"/?#"; *stop; ++stop) {
        const int at = text.Find(*stop, start);
        if (at >= 0 && at < end)
            end = at;
    }
    CString authority = text.Mid(start, end - start);
    const int at = authority.ReverseFind(L'@');
    if (at >= 0)
        authority = authority.Mid(at + 1);
    const int bracket = authority.ReverseFind(L']');
    const int colon = authority.ReverseFind(L':');
    if (colon < 0 || colon < bracket)
        return;
    const CString digits = authority.Mid(colon + 1);
    unsigned long port = 0;
    for (int i = 0; i < digits.GetLength(); ++i) {
        if (digits[i] < L'0' || digits[i] > L'9' || port > 65535)
            return;
        port = port * 10 + static_cast<unsigned long>(digits[i] - L'0');
    }
    if (!digits.IsEmpty() && port > 0 && port <= 65535)
        m_explicitPort = static_cast<INTERNET_PORT>(port);
}

DWORD COvantaApi::SetUrl(std::wstring url) { return SetUrl(url.c_str()); }

DWORD COvantaApi::SetUrl(LPCTSTR url)
{
    NoteUrl(url);
    return m_client.SetUrl(url);
}

DWORD COvantaApi::SetOutput(IHttpOutput* output)
{
    const DWORD result = m_client.SetOutput(output);
    if (result == 0)
        m_output = output;
    return result;
}

DWORD COvantaApi::SetLogger(IHttpLogger* logger) { return m_client.SetLogger(logger); }

DWORD COvantaApi::CreateUrl(LPTSTR buffer, LPDWORD length)
{
    if (!length)
        return ERROR_INVALID_PARAMETER;
    if (!buffer) {
        TCHAR probe[4096];
        DWORD size = 4096;
        const DWORD result = m_client.CreateUrl(probe, &size);
        *length = size + 1;
        return result == 0 ? 0 : result;
    }
    return m_client.CreateUrl(buffer, length);
}

CString COvantaApi::GetUrlForReport(DWORD maxLength)
{
    std::vector<TCHAR> buffer(maxLength + 1, 0);
    DWORD length = maxLength;
    if (m_client.CreateUrl(buffer.data(), &length) != 0)
        return CString();
    return MaskUrlSecrets(CString(buffer.data()));
}

DWORD COvantaApi::GetHttpStatusCode(DWORD* status)
{
    m_client.GetHttpStatusCode(status);
    return 0;
}

DWORD COvantaApi::WaitForPendingRequest() { return m_client.WaitForPendingRequest(); }

LPCTSTR COvantaApi::GetHostName()
{
    LPCTSTR host = m_client.GetHostName();
    return host && *host ? host : nullptr;
}

CString COvantaApi::ReplyText() const
{
    const auto* sink = dynamic_cast<const CRestResponseData*>(m_output);
    const CRestResponseData& data = sink ? *sink : m_client.GetResponseData();
    CString text;
    data.GetResponseText(text, CRestResponseData::kEncodingUtf8);
    return text;
}

void COvantaApi::AddPlatformParameters(ParameterArray& parameters)
{
    parameters.push_back(new CRestParameterString(L"platform", L"win", true));
    parameters.push_back(new CRestParameterString(L"osVersion", GetOsVersionText(), true));
}

DWORD COvantaApi::PerformApiCall(XmlParsing::IXmlParser& parser, LPCTSTR methodName, ParameterArray& parameters,
                                 BOOL usePost, BOOL requiresAuth, LPCTSTR authCode)
{
    AddPlatformParameters(parameters);
    parameters.push_back(new CRestParameterString(L"clientId", m_settings.clientId, true));
    parameters.push_back(new CRestParameterString(L"computerName", m_settings.computerName, true));
    parameters.push_back(new CRestParameterString(L"clientVersion", m_settings.clientVersion, true));
    if (requiresAuth == 1 && authCode && *authCode)
        parameters.push_back(new CRestParameterString(L"authCode", authCode, true));

    // Every parameter is owned here before the client sees it.
    m_parameters.insert(m_parameters.end(), parameters.begin(), parameters.end());
    ParameterArray handed = std::move(parameters);
    parameters.clear();
    for (CRestParameter* parameter : handed) {
        const DWORD result = m_client.AddRestParameter(parameter);
        if (result != 0) {
            Reset();
            return result;
        }
    }
    DWORD result = m_client.SetMethodName(methodName);
    if (result != 0)
        return result;
    result = m_client.PerformRestCall(usePost != 0, true, true);
    if (result != 0)
        return result;
    result = WaitForPendingRequest();
    if (result != 0)
        return result;
    parser.LoadXml(ReplyText());
    return parser.IsResponseOk() ? 0 : static_cast<DWORD>(-1);
}

DWORD COvantaApi::CallMethod(LPCTSTR methodName, ParameterArray* parameters, BOOL usePost, BOOL requiresAuth,
                             LPCTSTR authCode)
{
    ParameterArray empty;
    ParameterArray& list = parameters ? *parameters : empty;
    CStringXmlParserAdapter parser;
    return PerformApiCall(parser, methodName, list, usePost, requiresAuth, authCode);
}

DWORD COvantaApi::AuthenticateWith(LPCTSTR userName, const CString* password, CString& email, CString& authCode,
                                   CString& userDisplayName)
{
    Reset();
    ParameterArray parameters;
    parameters.push_back(new CRestParameterString(L"userName", userName ? userName : L"", true));
    if (password) {
        if (!password->IsEmpty())
            parameters.push_back(new CRestParameterString(L"password", *password, true));
        else
            parameters.push_back(new CRestParameterString(L"email", email, true));
    } else if (!email.IsEmpty()) {
        parameters.push_back(new CRestParameterString(L"email", email, true));
    }
    CStringXmlParserAdapter parser;
    const DWORD result = PerformApiCall(parser, L"Ovanta.Auth.Authenticate", parameters, 1, 0, L"");
    for (CRestParameter* parameter : parameters)
        delete parameter; // only left when the call did not take them
    if (result == 0) {
        CString value;
        parser.GetValue(L"/rsp/authCode/text()", value);
        authCode = value;
        value.Empty();
        parser.GetValue(L"/rsp/userDisplayName/text()", value);
        userDisplayName = value;
        value.Empty();
        parser.GetValue(L"/rsp/email/text()", value);
        email = value;
    }
    Reset();
    return result;
}

DWORD COvantaApi::Authenticate(LPCTSTR userName, LPCTSTR password, CString& email, CString& authCode,
                               CString& userDisplayName)
{
    const CString pass(password ? password : L"");
    return AuthenticateWith(userName, &pass, email, authCode, userDisplayName);
}

DWORD COvantaApi::Authenticate(LPCTSTR userName, CString& email, CString& authCode, CString& userDisplayName)
{
    return AuthenticateWith(userName, nullptr, email, authCode, userDisplayName);
}

} // namespace Ovanta
