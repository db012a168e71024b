#include "uploader/api/http_client_options.h"

CHttpOpenOptions::CHttpOpenOptions() : agent(L"HttpClient"), accessType(INTERNET_OPEN_TYPE_PRECONFIG), flags(0) {}

CHttpConnectOptions::CHttpConnectOptions() : flags(0) {}

CHttpRequestOptions::CHttpRequestOptions() : version(L"HTTP/1.1"), acceptTypes{CString(L"*/*")}, flags(kDefaultFlags) {}
