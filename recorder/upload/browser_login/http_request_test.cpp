/*
 * Checks the request reader, the query splitter, the login record and the redirect answer on fixed
 * strings, without opening a socket. Most tests walk a table and print the failing input with the
 * mismatch. The expected values also pin the lenient cases, such as a missing Host header or a
 * broken percent escape, so a change in parsing shows up here first.
 */
#include "recorder/upload/browser_login/http_authentication_response_handler.h"
#include "recorder/upload/browser_login/http_request.h"

#include "platform/win32/text.h"

#include <gtest/gtest.h>

namespace {

std::string Text(const CString& text) { return Win32::ToUtf8(text); }

} // namespace

TEST(HttpRequest, ParseHttpRequestJoinsHostAndPath)
{
    struct Case {
        const char* request;
        const char* url;
    };
    // The second row shows that blanks inside a Host value vanish and that the first of two Host
    // headers counts.
    const Case cases[] = {
        {"GET /?a=1 HTTP/1.1\r\nHost: 127.0.0.1:5000\r\n\r\n", "http://127.0.0.1:5000/?a=1"},
        {"GET /x HTTP/1.1\r\nHost:  local host :1\r\nHost: second\r\n\r\n", "http://localhost:1/x"},
        {"GET /x HTTP/1.1\r\nAccept: */*\r\n\r\n", "http:///x"},
        // The headers end at the blank line; a last line without line feed is not read.
        {"GET /x HTTP/1.1\r\n\r\nHost: late\r\n", "http:///x"},
        {"GET /x HTTP/1.1\r\nHost: cut", "http:///x"},
        {"", "http://"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseHttpRequest(c.request), c.url) << c.request;
}

TEST(HttpRequest, ReadsOnlyWellFormedRequestLines)
{
    struct Case {
        const char* request;
        bool ok;
        const char* method;
        const char* host;
    };
    // The second row passes with bare line feeds and a lower-case host. The refused rows have, in
    // turn, a doubled blank, another version, no version, a control character and no line feed.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", true, "GET", "127.0.0.1:1"},
        {"POST /x HTTP/1.0\nhost: a\n\n", true, "POST", "a"},
        {"GET /  HTTP/1.1\r\n\r\n", false, "", ""},
        {"GET / HTTP/2\r\n\r\n", false, "", ""},
        {"GET /\r\n\r\n", false, "", ""},
        {"GET /\x01 HTTP/1.1\r\n\r\n", false, "", ""},
        {"GET / HTTP/1.1", false, "", ""},
    };
    for (const Case& c : cases) {
        HttpRequestHead head;
        EXPECT_EQ(ReadHttpRequestHead(c.request, head), c.ok) << c.request;
        // For a refused request only the return value is checked, not what was left in head.
        if (c.ok) {
            EXPECT_EQ(head.method, c.method);
            EXPECT_EQ(head.host, c.host);
        }
    }
}

TEST(HttpRequest, SplitsTheQueryAndDecodesEachPart)
{
    using Parameters = std::vector<std::pair<std::string, std::string>>;
    // "c=" is kept with an empty value, while "=skip" has no key and "plain" has no "=", so both
    // are dropped. The "+" and the cut-off "%2" come through unchanged.
    EXPECT_EQ(SplitUrlQuery("http://h/?a=1&b=x%26y%3Dz&c=&=skip&plain&d=a+b%2"),
              (Parameters{{"a", "1"}, {"b", "x&y=z"}, {"c", ""}, {"d", "a+b%2"}}));
    // Keys are decoded as well: %65 is "e". The fragment must not end up in the value.
    EXPECT_EQ(SplitUrlQuery("http://h/?k%65y=%E2%82%AC#frag"), (Parameters{{"key", "\xE2\x82\xAC"}}));
    EXPECT_EQ(SplitUrlQuery("http://h/path"), Parameters{});
    // "zz" are no hex digits and "%4" lacks its second one, so nothing is decoded.
    EXPECT_EQ(PercentDecode("%zz%4"), "%zz%4");
}

TEST(HttpAuthenticationResponse, FillsTheRecordFromASuccessfulRedirect)
{
    struct Case {
        const char* url;
        bool signedIn;
        const char* authCode;
        const char* userName;
        const char* email;
        const char* fullName;
    };
    // The xsuccess row checks that the flag's whole name is compared. The nocode row fills the
    // user name but is no sign-in, since HasSignIn needs the code too.
    const Case cases[] = {
        {"http://127.0.0.1:1/?success=true&authcode=A1&username=alice&email=a%40x.test&displayname=Alice+E%20x",
         true, "A1", "alice", "a@x.test", "Alice+E x"},
        // The first parameter is read too.
        {"http://127.0.0.1:1/?authcode=A2&success=true&username=bob", true, "A2", "bob", "", ""},
        // Names ignore case, values are trimmed, an encoded "&" stays in its value.
        {"http://h/?success=true&AuthCode=%20A3%20&UserName=b%26c&email=x", true, "A3", "b&c", "x", ""},
        {"http://h/?success=false&authcode=A4&username=eve", false, "", "", "", ""},
        {"http://h/?xsuccess=true&authcode=A5&username=eve", false, "", "", "", ""},
        {"http://h/?success=true&username=nocode", false, "", "nocode", "", ""},
        {"http://h/", false, "", "", "", ""},
    };
    for (const Case& c : cases) {
        // Each row needs a new handler, because the record keeps its values from one call to the
        // next.
        HttpAuthenticationResponseHandler handler;
        EXPECT_TRUE(handler.handleResponse(Win32::FromUtf8(c.url)));
        EXPECT_EQ(handler.HasSignIn(), c.signedIn) << c.url;
        EXPECT_EQ(Text(handler.GetLogin().authCode), c.authCode) << c.url;
        EXPECT_EQ(Text(handler.GetLogin().userName), c.userName) << c.url;
        EXPECT_EQ(Text(handler.GetLogin().email), c.email) << c.url;
        EXPECT_EQ(Text(handler.GetLogin().fullName), c.fullName) << c.url;
        // Without success=true handleResponse returns before it sets isGuest, so for those rows
        // this checks the record's initial value.
        EXPECT_FALSE(handler.GetLogin().isGuest);
    }
}

TEST(HttpAuthenticationResponse, RedirectAnswerOnlyCarriesAnHttpLandingPage)
{
    EXPECT_EQ(BuildRedirectAnswer("https://server.test/landing"),
              "HTTP/1.0 302 OK\r\nLocation: https://server.test/landing\r\nConnection: close\r\n\r\n");
    // The first three fail on the scheme. The last has a valid scheme and fails on its line break,
    // which would otherwise add a header to the answer.
    for (const char* landing : {"", "javascript:alert(1)", "file:///etc/passwd", "http://a\r\nSet-Cookie: x"})
        EXPECT_EQ(BuildRedirectAnswer(landing), "HTTP/1.0 204 No Content\r\nConnection: close\r\n\r\n") << landing;
}
