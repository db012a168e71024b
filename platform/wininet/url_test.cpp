/*
 * Checks that InternetCrackUrl splits URLs into components and that InternetCreateUrl puts them
 * together again. Splitting goes through a helper that supplies a buffer for each text component
 * and copies the outcome into a plain struct, while the tests for short buffers and for pointers
 * into the URL call the function directly. Lengths count characters, and the last error is read
 * right after a failed call.
 */
#include "platform/wininet/wininet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Owns copies of the components. After a failure only error is set and the rest keeps its
// defaults.
struct Cracked {
    BOOL ok = FALSE;
    DWORD error = 0;
    std::wstring scheme, host, user, password, path, extra;
    INTERNET_SCHEME number = INTERNET_SCHEME_DEFAULT;
    INTERNET_PORT port = 0;
};

// Every text component gets a buffer, so the results come back as terminated copies. A component
// that the URL lacks comes back as an empty string.
Cracked Crack(const std::wstring& url)
{
    wchar_t scheme[20], host[128], user[128], password[128], path[1024], extra[1024];
    URL_COMPONENTS c {};
    c.dwStructSize = sizeof(c);
    c.lpszScheme = scheme;
    c.dwSchemeLength = 20;
    c.lpszHostName = host;
    c.dwHostNameLength = 128;
    c.lpszUserName = user;
    c.dwUserNameLength = 128;
    c.lpszPassword = password;
    c.dwPasswordLength = 128;
    c.lpszUrlPath = path;
    c.dwUrlPathLength = 1024;
    c.lpszExtraInfo = extra;
    c.dwExtraInfoLength = 1024;
    Cracked r;
    // A length of 0 means that the URL runs to its terminator.
    r.ok = InternetCrackUrl(url.c_str(), 0, 0, &c);
    if (!r.ok) {
        r.error = GetLastError();
        return r;
    }
    // The buffers end with this function, so their text is copied into the result here.
    r.scheme = scheme;
    r.host = host;
    r.user = user;
    r.password = password;
    r.path = path;
    r.extra = extra;
    r.number = c.nScheme;
    r.port = c.nPort;
    return r;
}

TEST(InternetCrackUrl, SplitsUrlsIntoTheirComponents)
{
    const struct {
        const wchar_t* url;
        const wchar_t* scheme;
        INTERNET_SCHEME number;
        const wchar_t* host;
        INTERNET_PORT port;
        const wchar_t* user;
        const wchar_t* password;
        const wchar_t* path;
        const wchar_t* extra;
    } cases[] = {
        {L"http://h/a?b=1#f", L"http", INTERNET_SCHEME_HTTP, L"h", 80, L"", L"", L"/a", L"?b=1#f"},
        {L"https://u:p@host.example:8443/rest", L"https", INTERNET_SCHEME_HTTPS, L"host.example", 8443, L"u", L"p", L"/rest", L""},
        {L"HTTPS://h", L"HTTPS", INTERNET_SCHEME_HTTPS, L"h", 443, L"", L"", L"", L""},
        // What SetUrl makes of a capitalised scheme.
        {L"http://HTTPS://h", L"http", INTERNET_SCHEME_HTTP, L"HTTPS", 80, L"", L"", L"//h", L""},
        {L"http://[::1]:8080/x#top", L"http", INTERNET_SCHEME_HTTP, L"::1", 8080, L"", L"", L"/x", L"#top"},
        {L"http://user@h", L"http", INTERNET_SCHEME_HTTP, L"h", 80, L"user", L"", L"", L""},
        {L"ftp://f/pub", L"ftp", INTERNET_SCHEME_FTP, L"f", 21, L"", L"", L"/pub", L""},
        {L"wss://w:9/", L"wss", INTERNET_SCHEME_UNKNOWN, L"w", 9, L"", L"", L"/", L""},
    };
    for (const auto& c : cases) {
        const Cracked r = Crack(c.url);
        // Stops at the first URL that is not split, since its components would mean nothing.
        ASSERT_TRUE(r.ok) << c.url << ": " << r.error;
        EXPECT_EQ(r.scheme, c.scheme) << c.url;
        EXPECT_EQ(r.number, c.number) << c.url;
        EXPECT_EQ(r.host, c.host) << c.url;
        EXPECT_EQ(r.port, c.port) << c.url;
        EXPECT_EQ(r.user, c.user) << c.url;
        EXPECT_EQ(r.password, c.password) << c.url;
        EXPECT_EQ(r.path, c.path) << c.url;
        EXPECT_EQ(r.extra, c.extra) << c.url;
    }
}

TEST(InternetCrackUrl, RefusesUrlsItCannotSplit)
{
    // Without a usable scheme before the colon the scheme is blamed; once it is read, a bad port
    // or an unclosed bracket makes the URL invalid. 99999 is above 65535, the highest port there
    // is.
    const struct {
        const wchar_t* url;
        DWORD error;
    } cases[] = {
        {L"", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {L"no scheme", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {L":80/x", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {L"ht tp://h", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {L"http://h:99999/", ERROR_INTERNET_INVALID_URL},
        {L"http://h:8x/", ERROR_INTERNET_INVALID_URL},
        {L"http://[::1/", ERROR_INTERNET_INVALID_URL},
    };
    for (const auto& c : cases) {
        const Cracked r = Crack(c.url);
        EXPECT_FALSE(r.ok) << c.url;
        EXPECT_EQ(r.error, c.error) << c.url;
    }
}

TEST(InternetCrackUrl, ReportsTheSizeNeededForAShortBufferAndPointsIntoTheTextWithoutOne)
{
    const std::wstring url = L"http://hostname/path?q";
    // Too small on purpose: hostname has 8 letters and needs 9 places with its terminator, the
    // size reported below.
    wchar_t host[4];
    URL_COMPONENTS c {};
    c.dwStructSize = sizeof(c);
    c.lpszHostName = host;
    c.dwHostNameLength = 4;
    c.dwUrlPathLength = 1;   // no buffer: a pointer into url
    ASSERT_FALSE(InternetCrackUrl(url.c_str(), 0, 0, &c));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(c.dwHostNameLength, 9u);
    // The path is filled in although the call failed for the host. It is not terminated at its
    // end, so its length has to be used.
    EXPECT_EQ(std::wstring(c.lpszUrlPath, c.dwUrlPathLength), L"/path");
    EXPECT_EQ(c.lpszUrlPath, url.c_str() + 15);

    // A length given for the text cuts it there.
    URL_COMPONENTS d {};
    d.dwStructSize = sizeof(d);
    // With a null pointer, any length other than 0 asks for a pointer into the text.
    d.dwHostNameLength = 1;
    d.dwExtraInfoLength = 1;
    ASSERT_TRUE(InternetCrackUrl(url.c_str(), 17, 0, &d));
    EXPECT_EQ(std::wstring(d.lpszHostName, d.dwHostNameLength), L"hostname");
    EXPECT_EQ(d.dwExtraInfoLength, 0u);
}

TEST(InternetCreateUrl, ComposesTheComponentsAndLeavesDefaultPortsOut)
{
    // A null scheme text is made up from the scheme number, and an IPv6 host gets its brackets
    // back. Port 443 is left out for https, 8443 is not.
    const struct {
        const wchar_t* scheme;
        INTERNET_SCHEME number;
        const wchar_t* host;
        INTERNET_PORT port;
        const wchar_t* user;
        const wchar_t* password;
        const wchar_t* path;
        const wchar_t* extra;
        const wchar_t* url;
    } cases[] = {
        {L"http", INTERNET_SCHEME_HTTP, L"h", 80, nullptr, nullptr, L"/rest", L"?a=1", L"http://h/rest?a=1"},
        {L"https", INTERNET_SCHEME_HTTPS, L"h", 443, nullptr, nullptr, L"/x", nullptr, L"https://h/x"},
        {L"https", INTERNET_SCHEME_HTTPS, L"h", 8443, nullptr, nullptr, L"/x", nullptr, L"https://h:8443/x"},
        {nullptr, INTERNET_SCHEME_HTTP, L"h", 8080, L"u", L"p", L"/", nullptr, L"http://u:p@h:8080/"},
        {L"http", INTERNET_SCHEME_HTTP, L"::1", 81, nullptr, nullptr, L"/", nullptr, L"http://[::1]:81/"},
    };
    for (const auto& c : cases) {
        URL_COMPONENTS u {};
        u.dwStructSize = sizeof(u);
        // The struct's fields are writable pointers, hence the casts; the literals behind them
        // must not be written to. The length fields stay 0, and the texts are taken up to their
        // terminators.
        u.lpszScheme = const_cast<LPWSTR>(c.scheme);
        u.nScheme = c.number;
        u.lpszHostName = const_cast<LPWSTR>(c.host);
        u.nPort = c.port;
        u.lpszUserName = const_cast<LPWSTR>(c.user);
        u.lpszPassword = const_cast<LPWSTR>(c.password);
        u.lpszUrlPath = const_cast<LPWSTR>(c.path);
        u.lpszExtraInfo = const_cast<LPWSTR>(c.extra);
        wchar_t buffer[64];
        DWORD length = 64;
        ASSERT_TRUE(InternetCreateUrl(&u, 0, buffer, &length)) << c.url;
        EXPECT_EQ(std::wstring(buffer), c.url);
        // On success the length leaves out the terminator.
        EXPECT_EQ(length, std::wstring(c.url).size());

        DWORD tooShort = length;
        EXPECT_FALSE(InternetCreateUrl(&u, 0, buffer, &tooShort));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(tooShort, length + 1);
    }
}

} // namespace
