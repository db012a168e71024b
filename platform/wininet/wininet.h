#pragma once
// WinINet over libcurl: sessions, HTTP connections and requests, options,
// status callbacks and URL splitting, as far as the uploader's HTTP client
// calls on them. Text is wide (TCHAR is wchar_t); it goes on the wire as UTF-8.
//
// A request handle owns one curl transfer. Its calls may come from different
// threads, one after the other; every blocking call is bounded by the
// handle's time-outs and ends with ERROR_INTERNET_TIMEOUT when they expire:
// the connect time-out covers name resolution, TCP and TLS set-up, the send
// and receive time-outs a stretch without progress on the wire. Each
// defaults to 60000 ms and is set per handle with InternetSetOption; handles
// take their parent's values when they are created. 0 lifts the layer's own
// limit (curl still gives up connecting after 300 s).
//
// Proxies: INTERNET_OPEN_TYPE_PRECONFIG reads http_proxy, https_proxy and
// no_proxy from the environment; loopback addresses are always reached
// directly. Certificates are checked against the system CA bundle plus the
// PEM files in <root>/ssl/certs/; a CRL in <root>/ssl/crl/ makes revocation
// checked for the certificates of its issuer.

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

using HINTERNET = void*;
using LPHINTERNET = HINTERNET*;
using INTERNET_PORT = WORD;

// --- errors -------------------------------------------------------------

#define ERROR_INTERNET_TIMEOUT 12002L
#define ERROR_INTERNET_INTERNAL_ERROR 12004L
#define ERROR_INTERNET_INVALID_URL 12005L
#define ERROR_INTERNET_UNRECOGNIZED_SCHEME 12006L
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007L
#define ERROR_INTERNET_INVALID_OPTION 12009L
#define ERROR_INTERNET_OPERATION_CANCELLED 12017L
#define ERROR_INTERNET_INCORRECT_HANDLE_TYPE 12018L
#define ERROR_INTERNET_INCORRECT_HANDLE_STATE 12019L
#define ERROR_INTERNET_CANNOT_CONNECT 12029L
#define ERROR_INTERNET_CONNECTION_ABORTED 12030L
#define ERROR_INTERNET_CONNECTION_RESET 12031L
#define ERROR_INTERNET_SEC_CERT_DATE_INVALID 12037L
#define ERROR_INTERNET_SEC_CERT_CN_INVALID 12038L
#define ERROR_INTERNET_INVALID_CA 12045L
#define ERROR_INTERNET_SEC_CERT_ERRORS 12055L
#define ERROR_INTERNET_SEC_CERT_REV_FAILED 12056L
#define ERROR_HTTP_HEADER_NOT_FOUND 12150L
#define ERROR_HTTP_INVALID_SERVER_RESPONSE 12152L
#define ERROR_INTERNET_SECURITY_CHANNEL_ERROR 12157L
#define ERROR_INTERNET_SEC_INVALID_CERT 12169L
#define ERROR_INTERNET_SEC_CERT_REVOKED 12170L

// --- InternetOpen ---------------------------------------------------------

#define INTERNET_OPEN_TYPE_PRECONFIG 0u
#define INTERNET_OPEN_TYPE_DIRECT 1u
#define INTERNET_OPEN_TYPE_PROXY 3u
#define INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY 4u

#define INTERNET_FLAG_ASYNC 0x10000000u

// --- InternetConnect ------------------------------------------------------

#define INTERNET_INVALID_PORT_NUMBER 0
#define INTERNET_DEFAULT_FTP_PORT 21
#define INTERNET_DEFAULT_GOPHER_PORT 70
#define INTERNET_DEFAULT_HTTP_PORT 80
#define INTERNET_DEFAULT_HTTPS_PORT 443

#define INTERNET_SERVICE_FTP 1u
#define INTERNET_SERVICE_GOPHER 2u
#define INTERNET_SERVICE_HTTP 3u

// --- request flags (HttpOpenRequest) --------------------------------------

#define INTERNET_FLAG_RELOAD 0x80000000u
#define INTERNET_FLAG_SECURE 0x00800000u
#define INTERNET_FLAG_KEEP_CONNECTION 0x00400000u
#define INTERNET_FLAG_NO_COOKIES 0x00080000u
#define INTERNET_FLAG_IGNORE_CERT_DATE_INVALID 0x00002000u
#define INTERNET_FLAG_IGNORE_CERT_CN_INVALID 0x00001000u
#define INTERNET_FLAG_HYPERLINK 0x00000400u
#define INTERNET_FLAG_NO_UI 0x00000200u

// --- options --------------------------------------------------------------

#define INTERNET_OPTION_CONNECT_TIMEOUT 2u
#define INTERNET_OPTION_SEND_TIMEOUT 5u
#define INTERNET_OPTION_RECEIVE_TIMEOUT 6u
#define INTERNET_OPTION_SECURITY_FLAGS 31u
// Request handles, after a secure send (also one refused for its
// certificate): the certificate's description as NUL-terminated text, and
// a PCCERT_CHAIN_CONTEXT (certificate_chain.h) the caller frees.
#define INTERNET_OPTION_SECURITY_CERTIFICATE 35u
#define INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT 105u

// Security flags (option 31, request handles). Each ignore flag waives only
// its own class of certificate error.
#define SECURITY_FLAG_SECURE 0x00000001u
#define SECURITY_FLAG_IGNORE_REVOCATION 0x00000080u
#define SECURITY_FLAG_IGNORE_UNKNOWN_CA 0x00000100u
#define SECURITY_FLAG_IGNORE_CERT_CN_INVALID 0x00001000u
#define SECURITY_FLAG_IGNORE_CERT_DATE_INVALID 0x00002000u

// --- HttpAddRequestHeaders ------------------------------------------------

#define HTTP_ADDREQ_FLAG_ADD_IF_NEW 0x10000000u
#define HTTP_ADDREQ_FLAG_ADD 0x20000000u
#define HTTP_ADDREQ_FLAG_REPLACE 0x80000000u

// --- HttpQueryInfo --------------------------------------------------------

#define HTTP_QUERY_CONTENT_LENGTH 5u
#define HTTP_QUERY_STATUS_CODE 19u

// --- status callback ------------------------------------------------------

#define INTERNET_STATUS_RESOLVING_NAME 10u
#define INTERNET_STATUS_NAME_RESOLVED 11u
#define INTERNET_STATUS_CONNECTING_TO_SERVER 20u
#define INTERNET_STATUS_CONNECTED_TO_SERVER 21u
#define INTERNET_STATUS_SENDING_REQUEST 30u
#define INTERNET_STATUS_REQUEST_SENT 31u
#define INTERNET_STATUS_RECEIVING_RESPONSE 40u
#define INTERNET_STATUS_RESPONSE_RECEIVED 41u
#define INTERNET_STATUS_CLOSING_CONNECTION 50u
#define INTERNET_STATUS_CONNECTION_CLOSED 51u
#define INTERNET_STATUS_HANDLE_CREATED 60u
#define INTERNET_STATUS_HANDLE_CLOSING 70u
#define INTERNET_STATUS_REQUEST_COMPLETE 100u
#define INTERNET_STATUS_REDIRECT 110u
#define INTERNET_STATUS_INTERMEDIATE_RESPONSE 120u
#define INTERNET_STATUS_STATE_CHANGE 200u

// Called on whichever thread drives the request at the time (or closes it),
// with the context of the handle concerned. For REQUEST_SENT and
// RESPONSE_RECEIVED, info points to a DWORD byte count; otherwise it is null.
using INTERNET_STATUS_CALLBACK = void (*)(HINTERNET handle, DWORD_PTR context, DWORD status,
                                          LPVOID info, DWORD infoLength);
#define INTERNET_INVALID_STATUS_CALLBACK (reinterpret_cast<INTERNET_STATUS_CALLBACK>(static_cast<LONG_PTR>(-1)))

// --- URLs -----------------------------------------------------------------

enum INTERNET_SCHEME {
    INTERNET_SCHEME_PARTIAL = -2,
    INTERNET_SCHEME_UNKNOWN = -1,
    INTERNET_SCHEME_DEFAULT = 0,
    INTERNET_SCHEME_FTP = 1,
    INTERNET_SCHEME_GOPHER = 2,
    INTERNET_SCHEME_HTTP = 3,
    INTERNET_SCHEME_HTTPS = 4,
    INTERNET_SCHEME_FILE = 5,
    INTERNET_SCHEME_NEWS = 6,
    INTERNET_SCHEME_MAILTO = 7,
};

// For each text component: a buffer with its size in characters (terminator
// included) receives a copy; a null pointer with a non-zero length receives
// a pointer into the URL text and the component's length; a length of 0
// asks for nothing. The extra information is the query and the fragment.
struct URL_COMPONENTS {
    DWORD dwStructSize;
    LPWSTR lpszScheme;
    DWORD dwSchemeLength;
    INTERNET_SCHEME nScheme;
    LPWSTR lpszHostName;
    DWORD dwHostNameLength;
    INTERNET_PORT nPort;
    LPWSTR lpszUserName;
    DWORD dwUserNameLength;
    LPWSTR lpszPassword;
    DWORD dwPasswordLength;
    LPWSTR lpszUrlPath;
    DWORD dwUrlPathLength;
    LPWSTR lpszExtraInfo;
    DWORD dwExtraInfoLength;
};
using LPURL_COMPONENTS = URL_COMPONENTS*;

// --- HttpSendRequestEx ----------------------------------------------------

struct INTERNET_BUFFERS {
    DWORD dwStructSize;
    INTERNET_BUFFERS* Next;
    LPCWSTR lpcszHeader;
    DWORD dwHeadersLength;
    DWORD dwHeadersTotal;
    LPVOID lpvBuffer;
    DWORD dwBufferLength;
    DWORD dwBufferTotal;   // the body's size
    DWORD dwOffsetLow;
    DWORD dwOffsetHigh;
};
using LPINTERNET_BUFFERS = INTERNET_BUFFERS*;

// --- calls ----------------------------------------------------------------
// Failures return FALSE or null with the error in GetLastError.

// flags: INTERNET_FLAG_ASYNC is not supported (ERROR_INVALID_PARAMETER).
HINTERNET InternetOpen(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass, DWORD flags);
// Handles created from this one later take the callback over. The previous
// callback, or INTERNET_INVALID_STATUS_CALLBACK for an unknown handle.
INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET handle, INTERNET_STATUS_CALLBACK callback);
// HTTP service only. Port INTERNET_INVALID_PORT_NUMBER: 80, or 443 for
// secure requests. A user name and password become the requests' HTTP
// credentials. Nothing goes on the wire until a request is sent.
HINTERNET InternetConnect(HINTERNET session, LPCWSTR serverName, INTERNET_PORT serverPort, LPCWSTR userName,
                          LPCWSTR password, DWORD service, DWORD flags, DWORD_PTR context);
// verb null: "GET"; object null: "/"; version null: "HTTP/1.1". The agent
// goes out as User-Agent and the accept types as Accept. NO_COOKIES: no
// cookies are sent (no cookies are ever kept). RELOAD, KEEP_CONNECTION,
// HYPERLINK and NO_UI have no further effect.
HINTERNET HttpOpenRequest(HINTERNET connection, LPCWSTR verb, LPCWSTR objectName, LPCWSTR version,
                          LPCWSTR referer, LPCWSTR* acceptTypes, DWORD flags, DWORD_PTR context);

// Timeouts (DWORD milliseconds) on any handle; security flags on requests.
// ERROR_INTERNET_INVALID_OPTION for other options; a buffer too small gives
// ERROR_INSUFFICIENT_BUFFER with the size needed in *bufferLength.
BOOL InternetQueryOption(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD bufferLength);
BOOL InternetSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD bufferLength);

// One or more "Name: value" lines (CR LF separated; length -1: up to the
// terminator). ADD appends; REPLACE replaces a header of the same name (an
// empty value removes it); ADD | REPLACE replaces or appends; ADD_IF_NEW
// fails with ERROR_HTTP_HEADER_ALREADY_EXISTS when the name is present.
// Only before the request is sent.
#define ERROR_HTTP_HEADER_ALREADY_EXISTS 12155L
BOOL HttpAddRequestHeaders(HINTERNET request, LPCWSTR headers, DWORD headersLength, DWORD modifiers);

// Sends the request (no extra headers, no body: both must be null/0) and
// returns once the reply headers have arrived.
BOOL HttpSendRequest(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength);
// Starts a request whose body of buffersIn->dwBufferTotal bytes follows
// with InternetWriteFile; returns once connected. The caller's Content-Type
// and Content-Length go out as given (curl's own are left out) and no
// "Expect: 100-continue" is sent. buffersIn carries no headers or data here.
BOOL HttpSendRequestEx(HINTERNET request, LPINTERNET_BUFFERS buffersIn, LPINTERNET_BUFFERS buffersOut, DWORD flags,
                       DWORD_PTR context);
// Hands one block of the body to the transport and returns once it is
// taken; the block is not copied as a whole. A small block that does not end
// the body is copied and goes out with the next, so that a part's few bytes
// do not travel alone.
BOOL InternetWriteFile(HINTERNET request, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten);
// Sends what is left and waits for the reply headers. The body must be complete.
BOOL HttpEndRequest(HINTERNET request, LPINTERNET_BUFFERS buffersOut, DWORD flags, DWORD_PTR context);

// HTTP_QUERY_STATUS_CODE and HTTP_QUERY_CONTENT_LENGTH as text; *bufferLength
// in bytes. ERROR_HTTP_HEADER_NOT_FOUND when the header is absent,
// ERROR_INSUFFICIENT_BUFFER with the bytes needed for a short buffer.
BOOL HttpQueryInfo(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD index);
// Up to bytesToRead bytes of the body; TRUE with 0 bytes at its end. A reply
// cut short fails once the bytes that did arrive have been read.
BOOL InternetReadFile(HINTERNET request, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead);

// Closing a request while another thread is inside one of its calls makes
// that call fail with ERROR_INTERNET_OPERATION_CANCELLED; the transfer is
// gone once InternetCloseHandle returns.
BOOL InternetCloseHandle(HINTERNET handle);

// urlLength 0: up to the terminator. flags must be 0. Schemes compare
// without regard to case; HTTP and HTTPS have the default ports 80 and 443.
BOOL InternetCrackUrl(LPCWSTR url, DWORD urlLength, DWORD flags, LPURL_COMPONENTS components);
// A component length of 0 means a terminated text. *urlLength: in the
// buffer's size in characters; out the characters written, or the size
// needed (terminator included) with ERROR_INSUFFICIENT_BUFFER.
BOOL InternetCreateUrl(LPURL_COMPONENTS components, DWORD flags, LPWSTR url, LPDWORD urlLength);
