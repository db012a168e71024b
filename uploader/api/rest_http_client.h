#pragma once
// One server method call as one signed HTTP request: a GET with the
// parameters in its query string, or a POST with them as a multipart body.
// Every call carries the method name, the call signature and the API key,
// in that order, before the caller's parameters.
//
// One call at a time: ResetRestCall, SetMethodName, AddRestParameter per
// parameter, PerformRestCall, WaitForPendingRequest, read the reply,
// ResetRestCall.

#include "platform/win32/cstring.h"
#include "uploader/api/http_client.h"
#include "uploader/api/rest_parameter.h"
#include "uploader/api/rest_response_data.h"

#include <vector>

class CRestHttpClient : public CHttpClient,
                        public IHttpQueryStringData,
                        public IHttpRequestHeaderData,
                        public IHttpPostData {
public:
    // "Content-Type: multipart/form-data; boundary=7d44e178b0434\r\n"
    static const TCHAR kContentTypeHeader[];

    CRestHttpClient();
    ~CRestHttpClient() override;

    // Null stores an empty name.
    virtual DWORD SetMethodName(LPCTSTR name);
    // The caller keeps the parameter and keeps it alive until ResetRestCall
    // (which the destructor also runs); 160 for null.
    virtual DWORD AddRestParameter(CRestParameter* parameter);
    // Frees the call's own parameters and body and closes the connection
    // (a request still running is stopped first); its result.
    virtual DWORD ResetRestCall();

    // Starts the request; the caller then waits with WaitForPendingRequest.
    DWORD PerformRestCall(bool post, bool withApiKey, bool signCall);

    DWORD SetMethodParameterName(LPCTSTR name);
    DWORD SetApiKeyParameterName(LPCTSTR name);
    DWORD SetApiKey(LPCTSTR key);
    DWORD SetCallSignatureParameterName(LPCTSTR name);
    DWORD SetSigningConstant(LPCTSTR constant);

    DWORD GetRestResult(int* success, int* code, CString* message) const;
    const CRestResponseData& GetResponseData() const { return m_responseData; }

    // SHA-1 (40 lower-case digits) of the signing constant followed by the
    // parameters' signature texts sorted by their UTF-16 code units.
    DWORD ComputeCallSignature(const std::vector<CRestParameter*>& parameters, CString& signature) const;

    // IHttpQueryStringData
    DWORD QueryStringDataSize(LPDWORD characters) override;
    DWORD QueryStringData(LPTSTR buffer, LPDWORD characters) override;
    // IHttpRequestHeaderData: the content type, then "Content-length: <body size>".
    DWORD RequestHeaderDataCount(LPDWORD count) override;
    DWORD RequestHeaderDataSize(DWORD index, LPDWORD characters) override;
    DWORD RequestHeaderData(DWORD index, LPTSTR buffer, LPDWORD characters, LPDWORD modifiers) override;
    // IHttpPostData: the body stream. Views hand out each part where it lies.
    DWORD InitializePostData(LPDWORD totalSize) override;
    DWORD PostDataChunk(LPBYTE buffer, LPDWORD size) override;
    DWORD PostDataView(const BYTE** data, LPDWORD size) override;
    DWORD UninitializePostData() override;

private:
    std::vector<CRestParameter*> AllParameters() const;
    DWORD ContentLengthHeader(CString& header);

    CString m_methodParameterName = L"method";
    CString m_methodName;
    CString m_apiKeyParameterName = L"apiKey";
    CString m_apiKey;
    CString m_signatureParameterName = L"callSignature";
    CString m_signingConstant;
    std::vector<CRestParameter*> m_callParameters;     // owned
    std::vector<CRestParameter*> m_callerParameters;   // the caller's
    CRestParameterStream* m_body = nullptr;             // owned
    CRestResponseData m_responseData;
};
