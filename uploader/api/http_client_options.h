#pragma once
// The WinINet options a CHttpClient opens its session, connection and
// request with, in three groups.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"
#include "platform/wininet/wininet.h"

#include <vector>

// InternetOpen.
struct CHttpOpenOptions {
    CHttpOpenOptions();
    CString agent;              // "HttpClient"
    DWORD accessType;           // INTERNET_OPEN_TYPE_PRECONFIG
    CString proxy;
    CString proxyBypass;
    DWORD flags;                // 0
};

// InternetConnect.
struct CHttpConnectOptions {
    CHttpConnectOptions();
    DWORD flags;                // 0
};

// HttpOpenRequest.
struct CHttpRequestOptions {
    static constexpr DWORD kDefaultFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION
                                         | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_HYPERLINK | INTERNET_FLAG_NO_UI;
    CHttpRequestOptions();
    CString version;                     // "HTTP/1.1"
    CString referer;                     // empty
    std::vector<CString> acceptTypes;    // "*/*"
    DWORD flags;                         // kDefaultFlags (0x80480600)
};

struct CHttpClientOptions {
    CHttpOpenOptions open;
    CHttpConnectOptions connect;
    CHttpRequestOptions request;
};
