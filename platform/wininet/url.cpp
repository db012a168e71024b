// InternetCrackUrl and InternetCreateUrl.

#include "platform/wininet/wininet.h"

#include <cwchar>
#include <cwctype>
#include <string>
#include <string_view>

namespace {

struct SchemeName {
    const wchar_t* name;
    INTERNET_SCHEME scheme;
    INTERNET_PORT port;
};

// Searched by name and by number. Port 0 means the scheme has no default port.
constexpr SchemeName kSchemes[] = {
    {L"ftp", INTERNET_SCHEME_FTP, INTERNET_DEFAULT_FTP_PORT},
    {L"gopher", INTERNET_SCHEME_GOPHER, INTERNET_DEFAULT_GOPHER_PORT},
    {L"http", INTERNET_SCHEME_HTTP, INTERNET_DEFAULT_HTTP_PORT},
    {L"https", INTERNET_SCHEME_HTTPS, INTERNET_DEFAULT_HTTPS_PORT},
    {L"file", INTERNET_SCHEME_FILE, 0},
    {L"news", INTERNET_SCHEME_NEWS, 0},
    {L"mailto", INTERNET_SCHEME_MAILTO, 0},
};

bool EqualsNoCase(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return true;
}

INTERNET_SCHEME SchemeOf(std::wstring_view name)
{
    for (const auto& s : kSchemes)
        if (EqualsNoCase(name, s.name))
            return s.scheme;
    return INTERNET_SCHEME_UNKNOWN;
}

INTERNET_PORT DefaultPort(INTERNET_SCHEME scheme)
{
    for (const auto& s : kSchemes)
        if (s.scheme == scheme)
            return s.port;
    return 0;
}

const wchar_t* SchemeText(INTERNET_SCHEME scheme)
{
    for (const auto& s : kSchemes)
        if (s.scheme == scheme)
            return s.name;
    return nullptr;
}

bool IsSchemeChar(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'+'
        || c == L'-' || c == L'.';
}

// Fills one component as the caller asked; false when its buffer is too small.
bool Store(LPWSTR& buffer, DWORD& length, std::wstring_view value)
{
    // On entry length selects the mode. Zero means the component is not wanted, and nothing is
    // touched.
    if (length == 0)
        return true;
    if (!buffer) {
        // No copy is made: the pointer leads into the caller's URL, is not terminated there, and
        // is valid only as long as that text. An absent user name or password gives null and
        // length 0.
        buffer = const_cast<LPWSTR>(value.data());
        length = static_cast<DWORD>(value.size());
        return true;
    }
    // Here length is the capacity including the terminator. "localhost" needs 10; with 9 the call
    // fails and length becomes 10, while on success it becomes 9.
    if (length <= value.size()) {
        length = static_cast<DWORD>(value.size() + 1);
        return false;
    }
    value.copy(buffer, value.size());
    buffer[value.size()] = L'\0';
    length = static_cast<DWORD>(value.size());
    return true;
}

std::wstring_view Component(LPCWSTR text, DWORD length)
{
    if (!text)
        return {};
    // Zero stands for "not given", so the text must then be terminated.
    if (length == 0)
        return std::wstring_view(text);
    // A length counts characters, but a text stops at its terminator.
    return std::wstring_view(text, wcsnlen(text, length));
}

} // namespace

BOOL InternetCrackUrl(LPCWSTR url, DWORD urlLength, DWORD flags, LPURL_COMPONENTS components)
{
    if (!url || !components || components->dwStructSize != sizeof(URL_COMPONENTS) || flags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::wstring_view text = urlLength ? std::wstring_view(url, urlLength) : std::wstring_view(url);
    // The first colon ends the scheme, whatever follows: "localhost:80/x" has the scheme
    // "localhost" and the path "80/x".
    const size_t colon = text.find(L':');
    if (colon == std::wstring_view::npos || colon == 0) {
        SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        return FALSE;
    }
    const std::wstring_view schemeText = text.substr(0, colon);
    for (wchar_t c : schemeText) {
        if (!IsSchemeChar(c)) {
            SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
            return FALSE;
        }
    }
    // A well-formed but unlisted scheme is no error; it yields INTERNET_SCHEME_UNKNOWN and a
    // default port of 0.
    const INTERNET_SCHEME scheme = SchemeOf(schemeText);

    std::wstring_view rest = text.substr(colon + 1);
    std::wstring_view user, password, host;
    INTERNET_PORT port = DefaultPort(scheme);
    // Without "//", as in a mailto URL, there is no authority: the host stays empty and everything
    // after the colon is path and extra.
    if (rest.substr(0, 2) == L"//") {
        // The search starts behind the two slashes. A query may follow the host directly:
        // "//host?q" has an empty path and the extra "?q".
        const size_t end = rest.find_first_of(L"/?#", 2);
        std::wstring_view authority = rest.substr(2, end == std::wstring_view::npos ? std::wstring_view::npos : end - 2);
        rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end);
        // The last @ counts, so one inside the password stays there: "u:p@q@host" gives password
        // "p@q" and host "host".
        const size_t at = authority.rfind(L'@');
        if (at != std::wstring_view::npos) {
            const std::wstring_view userInfo = authority.substr(0, at);
            authority = authority.substr(at + 1);
            // The first colon separates, so a password may hold more of them. Without one, npos
            // makes the next substr take the whole text as the user.
            const size_t separator = userInfo.find(L':');
            user = userInfo.substr(0, separator);
            if (separator != std::wstring_view::npos)
                password = userInfo.substr(separator + 1);
        }
        std::wstring_view portText;
        bool hasPort = false;
        // Brackets are handled before looking for a port, because the address inside has colons of
        // its own. The host is returned without them, and InternetCreateUrl puts them back.
        if (!authority.empty() && authority.front() == L'[') {
            const size_t close = authority.find(L']');
            if (close == std::wstring_view::npos) {
                SetLastError(ERROR_INTERNET_INVALID_URL);
                return FALSE;
            }
            host = authority.substr(1, close - 1);
            const std::wstring_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != L':') {
                    SetLastError(ERROR_INTERNET_INVALID_URL);
                    return FALSE;
                }
                hasPort = true;
                portText = after.substr(1);
            }
        } else {
            const size_t separator = authority.find(L':');
            host = authority.substr(0, separator);
            if (separator != std::wstring_view::npos) {
                hasPort = true;
                portText = authority.substr(separator + 1);
            }
        }
        // A bare colon, as in "host:", keeps the scheme's default port.
        if (hasPort && !portText.empty()) {
            unsigned long value = 0;
            for (wchar_t c : portText) {
                // The limit is tested after each digit, so a long digit string stops before value
                // can overflow: 65535 passes, 65536 fails on its last digit.
                if (c < L'0' || c > L'9' || (value = value * 10 + (c - L'0')) > 65535) {
                    SetLastError(ERROR_INTERNET_INVALID_URL);
                    return FALSE;
                }
            }
            port = static_cast<INTERNET_PORT>(value);
        }
    }
    const size_t extraStart = rest.find_first_of(L"?#");
    const std::wstring_view path = rest.substr(0, extraStart);
    const std::wstring_view extra = extraStart == std::wstring_view::npos ? std::wstring_view() : rest.substr(extraStart);

    // The caller's struct is first written here, so a URL refused above leaves it unchanged.
    URL_COMPONENTS& c = *components;
    c.nScheme = scheme;
    c.nPort = port;
    bool fits = Store(c.lpszScheme, c.dwSchemeLength, schemeText);
    // Store stands before "&& fits" so that it runs even after an earlier failure; one call thus
    // reports the needed length of each component that was too small.
    fits = Store(c.lpszHostName, c.dwHostNameLength, host) && fits;
    fits = Store(c.lpszUserName, c.dwUserNameLength, user) && fits;
    fits = Store(c.lpszPassword, c.dwPasswordLength, password) && fits;
    fits = Store(c.lpszUrlPath, c.dwUrlPathLength, path) && fits;
    fits = Store(c.lpszExtraInfo, c.dwExtraInfoLength, extra) && fits;
    if (!fits) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    return TRUE;
}

BOOL InternetCreateUrl(LPURL_COMPONENTS components, DWORD flags, LPWSTR url, LPDWORD urlLength)
{
    if (!components || !urlLength || components->dwStructSize != sizeof(URL_COMPONENTS) || flags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const URL_COMPONENTS& c = *components;
    std::wstring scheme(Component(c.lpszScheme, c.dwSchemeLength));
    INTERNET_SCHEME number = c.nScheme;
    // The scheme text wins over the number; the number is used to find a name only when the text
    // is missing.
    if (scheme.empty()) {
        const wchar_t* name = SchemeText(number);
        if (!name) {
            SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
            return FALSE;
        }
        scheme = name;
    } else if (number == INTERNET_SCHEME_DEFAULT || number == INTERNET_SCHEME_UNKNOWN) {
        // Needed only to know the default port further down.
        number = SchemeOf(scheme);
    }
    const std::wstring_view host = Component(c.lpszHostName, c.dwHostNameLength);
    const std::wstring_view user = Component(c.lpszUserName, c.dwUserNameLength);
    const std::wstring_view password = Component(c.lpszPassword, c.dwPasswordLength);

    std::wstring text = scheme + L"://";
    // A password is written only together with a user name.
    if (!user.empty()) {
        text += user;
        if (!password.empty()) {
            text += L':';
            text += password;
        }
        text += L'@';
    }
    // A colon in the host marks an IPv6 address, which needs brackets to keep it apart from the
    // port: "::1" becomes "[::1]".
    if (host.find(L':') != std::wstring_view::npos) {
        text += L'[';
        text += host;
        text += L']';
    } else {
        text += host;
    }
    // For https, 443 is left out and 8443 is written. An unlisted scheme has default 0, so each
    // nonzero port is written.
    if (c.nPort != 0 && c.nPort != DefaultPort(number))
        text += L':' + std::to_wstring(c.nPort);
    // Path and extra are appended as given: no slash is inserted and nothing is escaped.
    text += Component(c.lpszUrlPath, c.dwUrlPathLength);
    text += Component(c.lpszExtraInfo, c.dwExtraInfoLength);

    // On entry the length is the capacity with terminator. A 20-character URL fails with 20 and
    // reports 21; on success 20 is reported. A null url serves to ask for the size.
    if (!url || *urlLength <= text.size()) {
        *urlLength = static_cast<DWORD>(text.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    text.copy(url, text.size());
    url[text.size()] = L'\0';
    *urlLength = static_cast<DWORD>(text.size());
    return TRUE;
}
