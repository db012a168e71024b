/*
 * Turns the text of a request head into a RequestHead and a Reply into the head text sent before
 * its body. Parsing splits the text into lines, checks the request line, then checks and stores
 * each header line; the first rule broken ends it with an error text. Header names keep their
 * case, so lookups go through FindHeaders, which compares without regard to it. The functions
 * share no state.
 */
#include "tools/ovanta-server/http_message.h"

namespace Vorlane::OvantaServer {

namespace {

bool IsTokenChar(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return true;
    // Setting bit 0x20 folds upper case onto lower: 'A' is 0x41 and becomes 0x61, so one range
    // test covers both cases.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
        return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// head is reset at entry and filled as parsing goes on, so after an error it may hold part of the
// request; use it only when nothing is returned.
std::optional<std::string> ParseRequestHead(std::string_view text, RequestHead& head)
{
    head = RequestHead{};
    std::vector<std::string_view> lines;
    size_t start = 0;
    // The <= admits a start equal to the text's size. Text ending in CR LF thus yields a last,
    // empty line, which is refused below, and empty text yields a single empty line.
    while (start <= text.size()) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    if (lines.empty() || lines.front().empty())
        return "empty request line";
    // The split removed the CR LF pairs, so a CR or LF still inside a line stood without its
    // partner.
    for (auto line : lines)
        if (line.find('\n') != std::string_view::npos || line.find('\r') != std::string_view::npos)
            return "line not ended by CR LF";

    const std::string_view requestLine = lines.front();
    const size_t firstSpace = requestLine.find(' ');
    const size_t lastSpace = requestLine.rfind(' ');
    if (firstSpace == std::string_view::npos || firstSpace == lastSpace)
        return "request line is not verb, target and version";
    head.verb = requestLine.substr(0, firstSpace);
    head.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    head.version = requestLine.substr(lastSpace + 1);
    // The target spans from the first space to the last, so an extra space lands inside it: "GET
    // /rest HTTP/1.1" gives the target " /rest", which is refused.
    if (head.verb.empty() || head.target.empty() || head.target.find(' ') != std::string::npos)
        return "request line is not verb, target and version";
    for (char c : head.verb)
        if (!IsTokenChar(static_cast<unsigned char>(c)))
            return "bad verb";
    if (head.version.rfind("HTTP/", 0) != 0)
        return "bad version";

    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty())
            return "empty header line";
        if (line.front() == ' ' || line.front() == '\t')
            return "folded header line";
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return "header line without name";
        const std::string_view name = line.substr(0, colon);
        // A blank is not a token character, so a space between name and colon is refused as well.
        for (char c : name)
            if (!IsTokenChar(static_cast<unsigned char>(c)))
                return "bad header name";
        head.headers.push_back({std::string(name), std::string(Trim(line.substr(colon + 1)))});
    }
    return std::nullopt;
}

// The pointers lead into head.headers and hold only while head lives and that vector is not
// changed.
std::vector<const Header*> FindHeaders(const RequestHead& head, std::string_view name)
{
    std::vector<const Header*> found;
    for (const auto& header : head.headers)
        if (EqualsIgnoreCase(header.name, name))
            found.push_back(&header);
    return found;
}

const char* ReasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

std::string SerializeReplyHead(const Reply& reply)
{
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonPhrase(reply.status) + "\r\n";
    head += "Server: ovanta-test-server\r\n";
    if (!reply.location.empty())
        head += "Location: " + reply.location + "\r\n";
    // An empty body gets no type, though "Content-Length: 0" is still sent when withContentLength
    // is set.
    if (!reply.contentType.empty() && !reply.body.empty())
        head += "Content-Type: " + reply.contentType + "\r\n";
    if (reply.withContentLength)
        head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    // Without a length the peer can find the end of the body only by the connection closing, so
    // the header is sent even when close is false.
    if (reply.close || !reply.withContentLength)
        head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

} // namespace Vorlane::OvantaServer
