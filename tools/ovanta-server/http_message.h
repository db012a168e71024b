#pragma once
// HTTP/1.1 request heads and replies, kept byte for byte as received.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vorlane::OvantaServer {

struct Header {
    std::string name;  // as received, case kept
    std::string value; // surrounding blanks removed
};

struct RequestHead {
    std::string verb;
    std::string target;
    std::string version;
    std::vector<Header> headers; // in the order received
};

// Parses the head (request line and header lines, without the blank line
// that ends it). Returns an error text, or nothing on success.
std::optional<std::string> ParseRequestHead(std::string_view text, RequestHead& head);

// Every header whose name equals name ignoring ASCII case, in order.
std::vector<const Header*> FindHeaders(const RequestHead& head, std::string_view name);

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

struct Reply {
    int status = 200;
    std::string contentType = "text/xml; charset=utf-8";
    std::string body;
    bool close = false;             // send "Connection: close" and close afterwards
    bool withContentLength = true;  // false: no Content-Length, body ends at close
    std::string location;           // a Location header when not empty
};

const char* ReasonPhrase(int status);

// Status line and headers, up to and including the blank line.
std::string SerializeReplyHead(const Reply& reply);

} // namespace Vorlane::OvantaServer
