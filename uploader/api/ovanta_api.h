#pragma once
// The server API object: one REST client bound to one server URL, signed
// with the installation's API key and signing constant. It adds the
// parameters every call carries, performs the call, waits for it and checks
// the reply's rsp status.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"
#include "uploader/api/rest_http_client.h"
#include "uploader/api/rest_parameter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace XmlParsing {
class IXmlParser;
}

namespace Ovanta {

// The per-installation values handed to every service object.
struct ClientSettings {
    int logLevel = 0;
    bool ignoreCertificateErrors = false;
    CString clientId;
    CString computerName;
    CString clientVersion;
};

// Defaults of the two call credentials; the test server uses the same.
inline constexpr const wchar_t* kDefaultApiKey = L"7a3e9051-c26d-4e1f-b7a8-93c0e5d2146b";
inline constexpr const wchar_t* kDefaultSigningConstant = L"c16dc84f-8e9b-4f36-8bd1-c136c4afc9fb";
// HKLM key holding ApiKey and SigningConstant (REG_SZ).
inline constexpr const wchar_t* kApiSettingsKey = L"SOFTWARE\\Vorlane\\Vorlane Recorder";

struct ApiCredentials {
    CString apiKey;
    CString signingConstant;
};
// ApiKey and SigningConstant from the registry; a missing value or one that
// is not a 36-character GUID text gives its default.
ApiCredentials ReadApiCredentials();
// True for 8-4-4-4-12 hexadecimal digits.
bool IsGuidText(const CString& text);

using ParameterArray = std::vector<CRestParameter*>;

class IOvantaApi {
public:
    virtual ~IOvantaApi() = default;
    // parameters (may be null) are taken over by the API object.
    virtual DWORD CallMethod(LPCTSTR methodName, ParameterArray* parameters, BOOL usePost, BOOL requiresAuth,
                             LPCTSTR authCode) = 0;
    virtual DWORD Authenticate(LPCTSTR userName, LPCTSTR password, CString& email, CString& authCode,
                               CString& userDisplayName) = 0;
    virtual DWORD Authenticate(LPCTSTR userName, CString& email, CString& authCode, CString& userDisplayName) = 0;
    virtual DWORD Reset() = 0;
    virtual DWORD HttpOptionsOpen() = 0;
    virtual DWORD HttpOptionsConnect(HINTERNET session) = 0;
    virtual DWORD HttpOpenRequest(HINTERNET connection) = 0;
    virtual DWORD HttpOptionsSendRequest(HINTERNET request) = 0;
    virtual DWORD SetUrl(std::wstring url) = 0;
    virtual DWORD SetUrl(LPCTSTR url) = 0;
    virtual DWORD SetOutput(IHttpOutput* output) = 0;
    virtual DWORD SetLogger(IHttpLogger* logger) = 0;
    virtual DWORD CreateUrl(LPTSTR buffer, LPDWORD length) = 0;
    virtual DWORD GetHttpStatusCode(DWORD* status) = 0;
    virtual DWORD WaitForPendingRequest() = 0;
    virtual LPCTSTR GetHostName() = 0;
};

// The REST client of the API object; it adds nothing to its base.
class CustomRestHttpClient : public CRestHttpClient {
};

class COvantaApi : public IOvantaApi, public IHttpOptions {
public:
    COvantaApi(LPCTSTR url, ClientSettings settings);
    ~COvantaApi() override;
    COvantaApi(const COvantaApi&) = delete;
    COvantaApi& operator=(const COvantaApi&) = delete;

    DWORD CallMethod(LPCTSTR methodName, ParameterArray* parameters, BOOL usePost, BOOL requiresAuth,
                     LPCTSTR authCode) override;
    DWORD Authenticate(LPCTSTR userName, LPCTSTR password, CString& email, CString& authCode,
                       CString& userDisplayName) override;
    DWORD Authenticate(LPCTSTR userName, CString& email, CString& authCode, CString& userDisplayName) override;
    DWORD Reset() override;
    // Each returns 0: the HTTP client keeps its defaults.
    DWORD HttpOptionsOpen() override { return 0; }
    DWORD HttpOptionsConnect(HINTERNET) override { return 0; }
    DWORD HttpOpenRequest(HINTERNET) override { return 0; }
    DWORD HttpOptionsSendRequest(HINTERNET) override { return 0; }
    DWORD SetUrl(std::wstring url) override;
    DWORD SetUrl(LPCTSTR url) override;
    DWORD SetOutput(IHttpOutput* output) override;
    DWORD SetLogger(IHttpLogger* logger) override;
    // The client's URL as text; a null buffer only reports the length.
    DWORD CreateUrl(LPTSTR buffer, LPDWORD length) override;
    DWORD GetHttpStatusCode(DWORD* status) override;
    DWORD WaitForPendingRequest() override;
    // Null when the URL has no host.
    LPCTSTR GetHostName() override;

    // The URL as text with the password written as "***".
    CString GetUrlForReport(DWORD maxLength = 1024);
    // The port named in the URL, 0 when it names none.
    INTERNET_PORT GetExplicitPort() const { return m_explicitPort; }
    CustomRestHttpClient& RestClient() { return m_client; }
    const ClientSettings& Settings() const { return m_settings; }

private:
    DWORD PerformApiCall(XmlParsing::IXmlParser& parser, LPCTSTR methodName, ParameterArray& parameters, BOOL usePost,
                         BOOL requiresAuth, LPCTSTR authCode);
    void AddPlatformParameters(ParameterArray& parameters);
    CString ReplyText() const;
    DWORD AuthenticateWith(LPCTSTR userName, const CString* password, CString& email, CString& authCode,
                           CString& userDisplayName);
    void NoteUrl(LPCTSTR url);

    ParameterArray m_parameters; // owned
    ClientSettings m_settings;
    CustomRestHttpClient m_client;
    IHttpOutput* m_output = nullptr;
    INTERNET_PORT m_explicitPort = 0;
};

// The product version of Kernel32.dll as "%u.%u.%u.%u"; empty when unreadable.
CString GetOsVersionText();

} // namespace Ovanta

// The certificate state of one server.
struct ServerCertificateStatus {
    bool valid = true;
    int32_t error = 0;
    int64_t failureTime = -1;
    int64_t queryTime = -1;
    CString hostName;
    CString certificateText;
    CString chainText;
};
