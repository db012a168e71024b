#pragma once
// The components of a request URL in fixed buffers, filled by
// InternetCrackUrl and read back by InternetCreateUrl.

#include "platform/win32/types.h"
#include "platform/wininet/wininet.h"

#include <memory>

class CUrlComponents {
public:
    // Capacities in characters, the terminator included.
    static constexpr DWORD kSchemeCapacity = 20;
    static constexpr DWORD kHostNameCapacity = 128;
    static constexpr DWORD kUserNameCapacity = 128;
    static constexpr DWORD kPasswordCapacity = 128;
    static constexpr DWORD kUrlPathCapacity = 1024;
    static constexpr DWORD kExtraInfoCapacity = 1024;

    CUrlComponents();
    ~CUrlComponents();
    CUrlComponents(const CUrlComponents&) = delete;
    CUrlComponents& operator=(const CUrlComponents&) = delete;

    // Empties every text and sets each length back to its capacity.
    void Reset();
    // Reset, then InternetCrackUrl; 0 or its error.
    DWORD Parse(LPCTSTR url);
    // InternetCreateUrl; 0 or its error (length as it reports it).
    DWORD CreateUrl(LPTSTR buffer, LPDWORD length);

    // 122 (nothing changed) for a text longer than the capacity allows.
    DWORD SetScheme(LPCTSTR text);
    DWORD SetHostName(LPCTSTR text);
    DWORD SetUserName(LPCTSTR text);
    DWORD SetPassword(LPCTSTR text);
    DWORD SetUrlPath(LPCTSTR text);
    DWORD SetExtraInfo(LPCTSTR text);

    // size: the buffer's size in characters; 122 when size - 1 is below the
    // text's length. GetExtraInfo given no buffer sets *size to the length.
    DWORD GetScheme(LPTSTR buffer, LPDWORD size) const;
    DWORD GetHostName(LPTSTR buffer, LPDWORD size) const;
    DWORD GetUserName(LPTSTR buffer, LPDWORD size) const;
    DWORD GetPassword(LPTSTR buffer, LPDWORD size) const;
    DWORD GetUrlPath(LPTSTR buffer, LPDWORD size) const;
    DWORD GetExtraInfo(LPTSTR buffer, LPDWORD size) const;

    // The text, or null when it is empty.
    LPCTSTR Scheme() const;
    LPCTSTR HostName() const;
    LPCTSTR UserName() const;
    LPCTSTR Password() const;
    LPCTSTR UrlPath() const;
    LPCTSTR ExtraInfo() const;

    DWORD SetPort(INTERNET_PORT port);
    DWORD GetPort(INTERNET_PORT* port) const;
    INTERNET_SCHEME GetSchemeNumber() const { return m_components.nScheme; }

    // 122 when the extra information and the text together would reach 1023 characters.
    DWORD AppendExtraInfo(LPCTSTR text);
    DWORD AppendExtraInfo(TCHAR character);
    void ResetExtraInfo();

    // The URL path followed by the extra information. size: in the buffer's
    // size, out the size needed (path + extra + 1) when there is no buffer
    // or it is too small (then 122).
    DWORD GetObjectName(LPTSTR buffer, LPDWORD size) const;

    // The scheme text has at least five characters and begins with "https".
    bool IsHttps() const;

    // The record the platform's URL functions read.
    URL_COMPONENTS* Components() { return &m_components; }
    const URL_COMPONENTS* Components() const { return &m_components; }

private:
    static DWORD Set(LPTSTR buffer, DWORD capacity, DWORD& length, LPCTSTR text);
    static DWORD Get(LPCTSTR text, LPTSTR buffer, LPDWORD size);

    URL_COMPONENTS m_components;
    std::unique_ptr<TCHAR[]> m_scheme;
    std::unique_ptr<TCHAR[]> m_hostName;
    std::unique_ptr<TCHAR[]> m_userName;
    std::unique_ptr<TCHAR[]> m_password;
    std::unique_ptr<TCHAR[]> m_urlPath;
    std::unique_ptr<TCHAR[]> m_extraInfo;
};
