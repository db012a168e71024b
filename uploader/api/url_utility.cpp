/*
 * Percent-encodes and decodes text and assembles a URL from its components. UrlEncode works on
 * UTF-8 bytes and decides for each one by the character classes, the options and two lists from
 * the caller. EncodeUrl splits a URL with InternetCrackUrl, encodes the parts other than the
 * scheme and joins them through ComposeUrl, which settles the port and the slash before the path.
 * The split has to come first: a "@" inside a password must be encoded, while the one before the
 * host must not.
 */
#include "uploader/api/url_utility.h"

#include "platform/win32/text.h"

#include <cwchar>
#include <memory>
#include <new>
#include <string>

namespace {

// Characters that UrlEncode encodes whatever the caller's lists say, as it tests them before
// looking at keep.
bool IsUnsafe(unsigned char c)
{
    switch (c) {
    case 0x22: case 0x23: case 0x3C: case 0x3E: case 0x5B: case 0x5C: case 0x5D:
    case 0x5E: case 0x60: case 0x7B: case 0x7C: case 0x7D: case 0x7E:
        return true;
    default:
        return false;
    }
}

// Characters encoded on request, unless keep names them. EncodeUrl requests it for host, user name
// and password, but not for path and extra information, whose separators must survive.
bool IsReserved(unsigned char c)
{
    switch (c) {
    case 0x24: case 0x26: case 0x2B: case 0x2C: case 0x2F: case 0x3A: case 0x3B: case 0x3D: case 0x3F: case 0x40:
        return true;
    default:
        return false;
    }
}

// wcschr also finds the terminator, so without the test for 0 a zero byte would seem to be in
// every list. A null list holds nothing.
bool InList(LPCTSTR list, unsigned char c) { return list && c != 0 && wcschr(list, static_cast<wchar_t>(c)); }

INTERNET_PORT DefaultPort(INTERNET_SCHEME scheme)
{
    switch (scheme) {
    case INTERNET_SCHEME_HTTP:
        return INTERNET_DEFAULT_HTTP_PORT;
    case INTERNET_SCHEME_HTTPS:
        return INTERNET_DEFAULT_HTTPS_PORT;
    case INTERNET_SCHEME_FTP:
        return INTERNET_DEFAULT_FTP_PORT;
    case INTERNET_SCHEME_GOPHER:
        return INTERNET_DEFAULT_GOPHER_PORT;
    // 0 stands for no default; ComposeUrl then leaves the port out unless the scheme is unknown.
    default:
        return 0;
    }
}

// A length of 0 means that the text ends at its terminator, not that it is empty. Otherwise at
// most length characters are taken, fewer if a terminator comes sooner.
std::wstring Text(LPCWSTR text, DWORD length)
{
    if (!text)
        return {};
    return length ? std::wstring(text, wcsnlen(text, length)) : std::wstring(text);
}

} // namespace

CString UrlEncode(LPCTSTR text, const UrlEncodeOptions& options, bool encodeReserved, LPCTSTR extra, LPCTSTR keep)
{
    const std::string bytes = Win32::ToUtf8(text);
    const wchar_t* digits = options.GetUpperCase() ? L"0123456789ABCDEF" : L"0123456789abcdef";
    // First the length, then the text.
    size_t length = 0;
    // The order decides: the first test cannot be overridden, then keep wins over both the
    // reserved characters and extra. Since "%" is in the first test, text that is already encoded
    // is encoded again: "%20" becomes "%2520".
    auto encodes = [&](unsigned char c) {
        if (c >= 0x80 || c > options.GetHighestPlainCharacter() || c == 0x25 || c == 0x20 || IsUnsafe(c))
            return true;
        if (InList(keep, c))
            return false;
        return (encodeReserved && IsReserved(c)) || InList(extra, c);
    };
    for (char ch : bytes)
        length += encodes(static_cast<unsigned char>(ch)) ? 3 : 1;
    std::wstring out;
    out.reserve(length);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (encodes(c)) {
            out += L'%';
            // The upper four bits, then the lower four: 0xC3 gives 12 and 3, written as %C3.
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
    return CString(out);
}

// The form for a single value, with reserved characters encoded as well: "a b&c!" becomes
// "a%20b%26c%21".
CString UrlEncode(LPCTSTR text)
{
    static const UrlEncodeOptions options;
    return UrlEncode(text, options, true, L"!*()'\r\n", nullptr);
}

void UrlDecode(CString& text)
{
    static const struct {
        const wchar_t* sequence;
        const wchar_t* character;
    } kSequences[] = {
        {L"%20", L" "}, {L"%3C", L"<"}, {L"%3E", L">"}, {L"%23", L"#"}, {L"%7B", L"{"}, {L"%7D", L"}"},
        {L"%7C", L"|"}, {L"%5C", L"\\"}, {L"%5E", L"^"}, {L"%7E", L"~"}, {L"%5B", L"["}, {L"%5D", L"]"},
        {L"%60", L"`"}, {L"%3B", L";"}, {L"%2F", L"/"}, {L"%3F", L"?"}, {L"%3A", L":"}, {L"%40", L"@"},
        {L"%3D", L"="}, {L"%26", L"&"}, {L"%24", L"$"}, {L"%2C", L","}, {L"%21", L"!"}, {L"%2A", L"*"},
        {L"%27", L"'"}, {L"%28", L"("}, {L"%29", L")"}, {L"%0A", L"\n"}, {L"%0D", L"\r"}, {L"%2B", L"+"},
        {L"%25", L"%"},
    };
    // Each pass runs over the whole text, so the table's order matters. With "%25" last, "%2520"
    // ends as "%20"; were it first, a later pass would turn that into a space. Sequences outside
    // the table, such as those of non-ASCII characters, stay encoded.
    for (const auto& s : kSequences)
        text.Replace(s.sequence, s.character);
}

DWORD UrlEncodeOptions::ComposeUrl(const URL_COMPONENTS& c, LPTSTR buffer, LPDWORD size)
{
    if (!size)
        return ERROR_INVALID_PARAMETER;
    std::wstring text = Text(c.lpszScheme, c.dwSchemeLength) + L"://";
    const std::wstring user = Text(c.lpszUserName, c.dwUserNameLength);
    const std::wstring password = Text(c.lpszPassword, c.dwPasswordLength);
    // A user name without a password is written as user@, not user: (which
    // would read as a host and a port).
    if (!user.empty())
        text += user + (password.empty() ? L"@" : L":");
    if (!password.empty())
        text += password + L"@";
    text += Text(c.lpszHostName, c.dwHostNameLength);
    // For https, port 443 is left out and 8443 is written as ":8443".
    const bool portWritten = c.nScheme == INTERNET_SCHEME_UNKNOWN
        || (DefaultPort(c.nScheme) != 0 && c.nPort != DefaultPort(c.nScheme));
    if (c.nPort != 0 && portWritten)
        text += L":" + std::to_wstring(c.nPort);
    const std::wstring path = Text(c.lpszUrlPath, c.dwUrlPathLength);
    // The slash also keeps the extra information apart from the host when there is no path.
    if (path.empty() || path.front() != L'/')
        text += L'/';
    text += path;
    text += Text(c.lpszExtraInfo, c.dwExtraInfoLength);

    const DWORD capacity = *size;
    *size = static_cast<DWORD>(text.size());
    if (!buffer || capacity < text.size() + 1)
        return ERROR_INSUFFICIENT_BUFFER;
    wmemcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

// encoded is assigned at the very end, so an error leaves it as it was. The parameters come as
// keep, extra, the reverse of their order in UrlEncode.
DWORD UrlEncodeOptions::EncodeUrl(LPCTSTR url, CString& encoded, LPCTSTR keep, LPCTSTR extra) const
{
    if (!url)
        return ERROR_INVALID_PARAMETER;
    // First the component lengths, then the components into buffers with
    // room for every character to grow.
    URL_COMPONENTS lengths {};
    lengths.dwStructSize = sizeof(lengths);
    // A null pointer with a nonzero length asks InternetCrackUrl for the component's position and
    // length inside url, without a copy.
    lengths.dwSchemeLength = lengths.dwHostNameLength = lengths.dwUserNameLength = lengths.dwPasswordLength = 1;
    lengths.dwUrlPathLength = lengths.dwExtraInfoLength = 1;
    if (!InternetCrackUrl(url, 0, 0, &lengths))
        return GetLastError();

    struct Buffer {
        std::unique_ptr<wchar_t[]> text;
        DWORD size = 0;
    };
    Buffer buffers[6];
    const DWORD found[6] = {lengths.dwSchemeLength, lengths.dwHostNameLength, lengths.dwUserNameLength,
                            lengths.dwPasswordLength, lengths.dwUrlPathLength, lengths.dwExtraInfoLength};
    for (int i = 0; i < 6; ++i) {
        // A component of 5 characters gets 31 places, a missing one gets 1, enough for its
        // terminator.
        buffers[i].size = 6 * found[i] + 1;
        buffers[i].text.reset(new (std::nothrow) wchar_t[buffers[i].size]());
        if (!buffers[i].text)
            return ERROR_OUTOFMEMORY;
    }
    // This time there are buffers, so the components are copied and zero-terminated, as UrlEncode
    // needs them; the pointers of the first call run on into the rest of the url.
    URL_COMPONENTS c {};
    c.dwStructSize = sizeof(c);
    c.lpszScheme = buffers[0].text.get();
    c.dwSchemeLength = buffers[0].size;
    c.lpszHostName = buffers[1].text.get();
    c.dwHostNameLength = buffers[1].size;
    c.lpszUserName = buffers[2].text.get();
    c.dwUserNameLength = buffers[2].size;
    c.lpszPassword = buffers[3].text.get();
    c.dwPasswordLength = buffers[3].size;
    c.lpszUrlPath = buffers[4].text.get();
    c.dwUrlPathLength = buffers[4].size;
    c.lpszExtraInfo = buffers[5].text.get();
    c.dwExtraInfoLength = buffers[5].size;
    if (!InternetCrackUrl(url, 0, 0, &c))
        return GetLastError();

    const CString host = UrlEncode(c.lpszHostName, *this, true, extra, keep);
    const CString user = UrlEncode(c.lpszUserName, *this, true, extra, keep);
    const CString password = UrlEncode(c.lpszPassword, *this, true, extra, keep);
    const CString path = UrlEncode(c.lpszUrlPath, *this, false, extra, keep);
    const CString extraInfo = UrlEncode(c.lpszExtraInfo, *this, false, extra, keep);
    // Scheme, scheme number and port are taken over from c. The other texts are borrowed from the
    // CStrings above, which must live until the last ComposeUrl call.
    URL_COMPONENTS e = c;
    e.lpszHostName = const_cast<LPWSTR>(host.GetString());
    e.dwHostNameLength = host.GetLength();
    e.lpszUserName = const_cast<LPWSTR>(user.GetString());
    e.dwUserNameLength = user.GetLength();
    e.lpszPassword = const_cast<LPWSTR>(password.GetString());
    e.dwPasswordLength = password.GetLength();
    e.lpszUrlPath = const_cast<LPWSTR>(path.GetString());
    e.dwUrlPathLength = path.GetLength();
    e.lpszExtraInfo = const_cast<LPWSTR>(extraInfo.GetString());
    e.dwExtraInfoLength = extraInfo.GetLength();

    DWORD size = 0;
    // Without a buffer this returns an error by design; just the length in size is wanted.
    ComposeUrl(e, nullptr, &size);
    std::unique_ptr<wchar_t[]> text(new (std::nothrow) wchar_t[size + 1]);
    if (!text)
        return ERROR_OUTOFMEMORY;
    DWORD capacity = size + 1;
    if (const DWORD error = ComposeUrl(e, text.get(), &capacity))
        return error;
    encoded = text.get();
    return 0;
}
