/*
 * Turns the raw bytes of an HTTP request into a method, path, host and URL, and a URL's query into
 * decoded pairs. ReadHead does the lenient splitting that both ReadHttpRequestHead and
 * ParseHttpRequest build on. ReadHttpRequestHead checks the request line strictly first, while
 * ParseHttpRequest checks nothing and makes a URL of whatever it finds. A caller that needs a
 * well-formed request therefore calls ReadHttpRequestHead before ParseHttpRequest, then passes the
 * URL on to SplitUrlQuery.
 */
#include "recorder/upload/browser_login/http_request.h"

#include "platform/win32/guid.h"

#include <cctype>
#include <map>

namespace {

std::string StripWhitespace(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (!std::isspace(c))
            out.push_back(static_cast<char>(c));
    }
    return out;
}

// Method and target from the first line, then "key: value" headers up to
// the blank line; a last line without a line feed is not used.
void ReadHead(const std::string& text, std::string& method, std::string& path, std::map<std::string, std::string>& headers)
{
    size_t position = 0;
    // Skips blanks but stops at a line feed, so a request line that is too short yields an empty
    // word instead of one taken from the next line.
    auto nextWord = [&]() {
        while (position < text.size() && std::isspace(static_cast<unsigned char>(text[position])) &&
               text[position] != '\n')
            ++position;
        const size_t start = position;
        while (position < text.size() && !std::isspace(static_cast<unsigned char>(text[position])))
            ++position;
        return text.substr(start, position - start);
    };
    method = StripWhitespace(nextWord());
    path = StripWhitespace(nextWord());
    // The request line goes into the map as method -> path, where ParseHttpRequest looks it up
    // again. It has to go in first: emplace keeps an existing key, so a later header named like
    // the method can't replace the path.
    headers.emplace(method, path);
    // The first round sees the rest of the request line, such as " HTTP/1.1\r", which has no colon
    // and is stored under its own text.
    while (position < text.size()) {
        const size_t end = text.find('\n', position);
        if (end == std::string::npos)
            break;
        const std::string line = text.substr(position, end - position);
        position = end + 1;
        if (line == "\r" || line.empty())
            break;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            headers.emplace(StripWhitespace(line), StripWhitespace(line));
        else
            headers.emplace(StripWhitespace(line.substr(0, colon)), StripWhitespace(line.substr(colon + 1)));
    }
}

std::string HeaderValue(const std::map<std::string, std::string>& headers, const std::string& name)
{
    for (const auto& [key, value] : headers) {
        // Sizes are compared first because std::equal reads as many characters of name as key has.
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return value;
    }
    return {};
}

} // namespace

bool HttpRequestHeadComplete(const std::string& bytes)
{
    return bytes.find("\r\n\r\n") != std::string::npos || bytes.find("\n\n") != std::string::npos;
}

bool ReadHttpRequestHead(const std::string& text, HttpRequestHead& head)
{
    const size_t lineEnd = text.find('\n');
    if (lineEnd == std::string::npos)
        return false;
    std::string requestLine = text.substr(0, lineEnd);
    if (!requestLine.empty() && requestLine.back() == '\r')
        requestLine.pop_back();
    // Exactly three words separated by single blanks, no controls.
    const size_t first = requestLine.find(' ');
    // A missing first blank carries npos over to second, so one test covers both. "GET /
    // HTTP/1.1" has a third blank and is refused.
    const size_t second = first == std::string::npos ? first : requestLine.find(' ', first + 1);
    if (second == std::string::npos || requestLine.find(' ', second + 1) != std::string::npos)
        return false;
    // ReadHead splits at any white space, this check at blanks only; refusing tabs and stray
    // carriage returns keeps the two from cutting the line differently.
    for (unsigned char c : requestLine) {
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    const std::string version = requestLine.substr(second + 1);
    if (version != "HTTP/1.0" && version != "HTTP/1.1")
        return false;
    std::map<std::string, std::string> headers;
    ReadHead(text, head.method, head.path, headers);
    head.host = HeaderValue(headers, "Host");
    return !head.method.empty() && !head.path.empty();
}

std::string ParseHttpRequest(const std::string& text)
{
    std::string method, path;
    std::map<std::string, std::string> headers;
    ReadHead(text, method, path, headers);
    const auto host = headers.find("Host");
    return "http://" + (host == headers.end() ? std::string() : host->second) + headers[method];
}

std::string PercentDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a closing "%4" is copied as it stands. "%26"
        // gives 2 * 16 + 6 = 38, which is "&".
        if (text[i] == '%' && i + 2 < text.size() + 0 && Win32::HexDigitValue(text[i + 1]) >= 0 && Win32::HexDigitValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(Win32::HexDigitValue(text[i + 1]) * 16 + Win32::HexDigitValue(text[i + 2])));
            // With the loop's own step this passes the whole escape, so a decoded "%" is not
            // decoded again: "%2541" becomes "%41".
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> SplitUrlQuery(const std::string& url)
{
    std::vector<std::pair<std::string, std::string>> parameters;
    const size_t question = url.find('?');
    if (question == std::string::npos)
        return parameters;
    std::string query = url.substr(question + 1);
    const size_t hash = query.find('#');
    if (hash != std::string::npos)
        query.erase(hash);
    size_t start = 0;
    // start may equal the size, for an empty query or after a closing "&"; that round yields an
    // empty part, which is dropped. The last part sets start to size + 1 and ends the loop.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        // Splitting comes before decoding, so "b=x%26y%3Dz" stays one parameter with the value
        // "x&y=z".
        const std::string part = query.substr(start, end - start);
        const size_t equals = part.find('=');
        if (equals != std::string::npos && equals > 0)
            parameters.emplace_back(PercentDecode(part.substr(0, equals)), PercentDecode(part.substr(equals + 1)));
        start = end + 1;
    }
    return parameters;
}
