#pragma once
// Download of a URL to a file with a bind-status callback, over libcurl, and
// the reachability check of a URL's host.
//
// URLDownloadToFileW runs on the calling thread until the transfer ends. It
// fetches http and https only, also after redirects (at most 10). The
// callback hears, in order: GetBindInfo (BINDF_GETNEWESTVERSION asks every
// cache on the way for a fresh copy), OnStartBinding, OnProgress with
// BINDSTATUS_REDIRECTING and the target URL for each redirect,
// BINDSTATUS_BEGINDOWNLOADDATA, BINDSTATUS_DOWNLOADINGDATA with the bytes so
// far and the total (0 when the server gives none), BINDSTATUS_ENDDOWNLOADDATA,
// then OnStopBinding with the result. The progress values are 32-bit: above
// 4 GiB both are scaled down alike, so their ratio holds. An E_ABORT answer
// from OnStartBinding or OnProgress ends the download with E_ABORT.
//
// A certificate problem goes to the callback's IHttpSecurity (when it has
// one) as OnSecurityProblem: S_FALSE or RPC_E_RETRY fetch again without the
// check, E_ABORT ends the download with E_ABORT, anything else gives
// INET_E_SECURITY_PROBLEM. Certificates are checked against OpenSSL's
// default paths (SSL_CERT_FILE, SSL_CERT_DIR).
//
// The file is created or truncated with mode 0600, never through a link;
// after a failure, what was written of it is removed.

#include "platform/com/unknown.h"
#include "platform/win32/errors.h"
#include "platform/win32/types.h"
#include "platform/wininet/wininet.h"

using HWND = struct HWND__*;

#define INET_E_INVALID_URL static_cast<HRESULT>(0x800C0002u)
#define INET_E_NO_SESSION static_cast<HRESULT>(0x800C0003u)
#define INET_E_CANNOT_CONNECT static_cast<HRESULT>(0x800C0004u)
#define INET_E_RESOURCE_NOT_FOUND static_cast<HRESULT>(0x800C0005u)
#define INET_E_OBJECT_NOT_FOUND static_cast<HRESULT>(0x800C0006u)
#define INET_E_DATA_NOT_AVAILABLE static_cast<HRESULT>(0x800C0007u)
#define INET_E_DOWNLOAD_FAILURE static_cast<HRESULT>(0x800C0008u)
#define INET_E_CONNECTION_TIMEOUT static_cast<HRESULT>(0x800C000Bu)
#define INET_E_UNKNOWN_PROTOCOL static_cast<HRESULT>(0x800C000Du)
#define INET_E_SECURITY_PROBLEM static_cast<HRESULT>(0x800C000Eu)
#define INET_E_CANNOT_CREATE_FILE static_cast<HRESULT>(0x800C0014u)   // this layer's own: the file cannot be written
#ifndef RPC_E_RETRY
#define RPC_E_RETRY static_cast<HRESULT>(0x80010109u)
#endif

enum BINDSTATUS : ULONG {
    BINDSTATUS_FINDINGRESOURCE = 1,
    BINDSTATUS_CONNECTING = 2,
    BINDSTATUS_REDIRECTING = 3,
    BINDSTATUS_BEGINDOWNLOADDATA = 4,
    BINDSTATUS_DOWNLOADINGDATA = 5,
    BINDSTATUS_ENDDOWNLOADDATA = 6,
};

#define BINDF_ASYNCHRONOUS 0x00000001u
#define BINDF_GETNEWESTVERSION 0x00000010u
#define BINDF_NOWRITECACHE 0x00000020u

struct BINDINFO {
    ULONG cbSize;
    LPWSTR szExtraInfo;
    DWORD grfBindInfoF;
    DWORD dwBindVerb;
    LPWSTR szCustomVerb;
    DWORD cbstgmedData;
    DWORD dwOptions;
    DWORD dwOptionsFlags;
    DWORD dwCodePage;
    DWORD dwReserved;
};

struct IBinding;
struct FORMATETC;
struct STGMEDIUM;

struct IBindStatusCallback : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD reserved, IBinding* binding) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPriority(LONG* priority) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnLowResource(DWORD reserved) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode,
                                                 LPCWSTR statusText) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR error) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* bindFlags, BINDINFO* bindInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD flags, DWORD size, FORMATETC* format,
                                                      STGMEDIUM* medium) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID iid, IUnknown* object) = 0;
};
COM_DECLARE_IID(IBindStatusCallback, "{79EAC9C1-BAF9-11CE-8C82-00AA004BA90B}")

struct IWindowForBindingUI : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetWindow(REFGUID reason, HWND* window) = 0;
};
COM_DECLARE_IID(IWindowForBindingUI, "{79EAC9D5-BAFA-11CE-8C82-00AA004BA90B}")

struct IHttpSecurity : IWindowForBindingUI {
    virtual HRESULT STDMETHODCALLTYPE OnSecurityProblem(DWORD problem) = 0;
};
COM_DECLARE_IID(IHttpSecurity, "{79EAC9D7-BAFA-11CE-8C82-00AA004BA90B}")

// caller and reserved are not used.
HRESULT URLDownloadToFileW(IUnknown* caller, LPCWSTR url, LPCWSTR file, DWORD reserved,
                           IBindStatusCallback* callback);

#define FLAG_ICC_FORCE_CONNECTION 0x00000001u

// A TCP connection to the URL's host and port (the scheme's default when
// none is given), within 5 s, then closed; with or without
// FLAG_ICC_FORCE_CONNECTION. FALSE with ERROR_INTERNET_CANNOT_CONNECT, or
// ERROR_INTERNET_INVALID_URL for a URL without a host.
BOOL InternetCheckConnectionW(LPCWSTR url, DWORD flags, DWORD reserved);
