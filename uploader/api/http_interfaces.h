#pragma once
// The objects plugged into CHttpClient. Every operation returns a Windows
// error code, 0 meaning success. None of them is owned by the client, and
// none is deleted through these interfaces.

#include "platform/win32/types.h"
#include "platform/wininet/wininet.h"

// Values of IHttpListener::HttpEvent's event argument.
constexpr DWORD kHttpEventSending = 1;       // the request is about to be sent (value 0)
constexpr DWORD kHttpEventBodyBlock = 2;     // a body block was handed over (value: its size)
constexpr DWORD kHttpEventResponseBlock = 3; // a block of the response was read (value: bytes read)
constexpr DWORD kHttpEventEnded = 4;         // the request has ended (value: its result)

// Receives the response.
class IHttpOutput {
public:
    virtual DWORD Initialize(DWORD statusCode, DWORD contentLength) = 0;
    virtual DWORD Output(const BYTE* data, DWORD length) = 0;
    virtual DWORD Uninitialize() = 0;

protected:
    ~IHttpOutput() = default;
};

// Supplies the query text appended to the object name.
class IHttpQueryStringData {
public:
    // Characters needed, not counting a terminator.
    virtual DWORD QueryStringDataSize(LPDWORD characters) = 0;
    // characters: in the buffer's capacity, out the characters written.
    virtual DWORD QueryStringData(LPTSTR buffer, LPDWORD characters) = 0;

protected:
    ~IHttpQueryStringData() = default;
};

// Supplies extra request headers, one text each.
class IHttpRequestHeaderData {
public:
    virtual DWORD RequestHeaderDataCount(LPDWORD count) = 0;
    virtual DWORD RequestHeaderDataSize(DWORD index, LPDWORD characters) = 0;
    // characters: in the buffer's capacity, out the header's length;
    // modifiers: the HttpAddRequestHeaders modifiers for it.
    virtual DWORD RequestHeaderData(DWORD index, LPTSTR buffer, LPDWORD characters, LPDWORD modifiers) = 0;

protected:
    ~IHttpRequestHeaderData() = default;
};

// Supplies the body of a POST, block by block.
class IHttpPostData {
public:
    virtual DWORD InitializePostData(LPDWORD totalSize) = 0;
    // size: in the buffer's capacity, out the bytes produced.
    virtual DWORD PostDataChunk(LPBYTE buffer, LPDWORD size) = 0;
    // The next bytes where the provider holds them, so that they go out
    // without a copy; size: in the most wanted, out the bytes given. A
    // provider that cannot answers 50 (not supported) and is asked for
    // chunks from then on.
    virtual DWORD PostDataView(const BYTE** data, LPDWORD size)
    {
        (void)data;
        (void)size;
        return 50;
    }
    virtual DWORD UninitializePostData() = 0;

protected:
    ~IHttpPostData() = default;
};

// Told of the request's progress; a non-zero answer ends the request with it
// (except for kHttpEventEnded).
class IHttpListener {
public:
    virtual DWORD HttpEvent(DWORD event, DWORD value, DWORD context) = 0;

protected:
    ~IHttpListener() = default;
};

// Hooks that can set options through the handle they are given; a non-zero
// answer ends the request with it.
class IHttpOptions {
public:
    virtual DWORD HttpOptionsOpen() = 0;
    virtual DWORD HttpOptionsConnect(HINTERNET session) = 0;
    virtual DWORD HttpOpenRequest(HINTERNET connection) = 0;
    virtual DWORD HttpOptionsSendRequest(HINTERNET request) = 0;

protected:
    ~IHttpOptions() = default;
};

class IHttpLogger {
public:
    virtual DWORD Log(LPCTSTR text) = 0;
    virtual DWORD LogVerbose(LPCTSTR text) = 0;
    virtual DWORD LogError(DWORD code, LPCTSTR text) = 0;

protected:
    ~IHttpLogger() = default;
};
