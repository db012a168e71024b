/*
 * Builds complete HTTP requests for signed API calls as strings and picks values out of the XML
 * replies. CallRequest is the main path: it looks the method up in the server's method table, has
 * SignedParameters assemble and sign the parameters, and lays them out as a GET query or a
 * multipart POST. Signature and percent-encoding come from the server's own code, so both sides
 * share one implementation of them.
 */
#include "tools/ovanta-server/test_requests.h"

#include "tools/ovanta-server/method_table.h"
#include "tools/ovanta-server/percent_encoding.h"
#include "tools/ovanta-server/signature.h"

#include <cstdlib>

namespace Vorlane::Testing {

namespace Server = Vorlane::OvantaServer;

namespace {

std::string EncodedValue(const CallParameter& p) { return p.encode ? Server::PercentEncode(p.value) : p.value; }

} // namespace

// Each text is name and value run together without "=", so method with File.Create gives
// "methodFile.Create". Values are signed in their encoded form, even for a POST, whose body
// carries them raw. Binary parameters and an existing callSignature are left out.
std::string SignatureOf(const std::vector<CallParameter>& parameters, const std::string& signingConstant)
{
    std::vector<std::string> texts;
    for (const auto& p : parameters)
        if (!p.binary && p.name != "callSignature")
            texts.push_back(p.name + EncodedValue(p));
    return Server::CallSignature(signingConstant, texts);
}

// The order is method, callSignature, apiKey, the call's own parameters, then the client details.
// An empty authCode is left out of both the list and the signature.
std::vector<CallParameter> SignedParameters(const std::string& method, std::vector<CallParameter> own,
                                            const CallOptions& options)
{
    std::vector<CallParameter> all = {{"method", method, false, false}, {"apiKey", options.apiKey, false, false}};
    for (auto& p : own)
        all.push_back(std::move(p));
    all.push_back({"platform", "win"});
    all.push_back({"osVersion", options.osVersion});
    all.push_back({"clientId", options.clientId});
    all.push_back({"computerName", options.computerName});
    all.push_back({"clientVersion", options.clientVersion});
    if (!options.authCode.empty())
        all.push_back({"authCode", options.authCode});
    const std::string signature = SignatureOf(all, options.signingConstant);
    // Inserted after signing, at index 1, directly behind method.
    all.insert(all.begin() + 1, {"callSignature", signature, false, false});
    return all;
}

// Values go through the same encoding as in SignatureOf, so the query carries the text that was
// signed.
std::string QueryString(const std::vector<CallParameter>& parameters)
{
    std::string query;
    for (size_t i = 0; i < parameters.size(); ++i) {
        if (i)
            query += '&';
        if (!parameters[i].binary)
            query += parameters[i].name + "=" + EncodedValue(parameters[i]);
    }
    return query;
}

std::string MultipartBody(const std::vector<CallParameter>& parameters)
{
    // The text after the two leading dashes must equal the boundary named in PostRequest's
    // Content-Type.
    const std::string boundary = "--7d44e178b0434\r\n";
    std::string body = boundary;
    for (const auto& p : parameters) {
        body += "Content-Disposition: form-data; name=\"" + p.name + "\"";
        if (p.binary)
            body += "; filename=\"foo.bar\"\r\nContent-Type: application/octet-stream";
        // Every part, the last included, ends with the same boundary line, so two parameters give
        // three of them.
        body += "\r\n\r\n" + p.value + "\r\n" + boundary;
    }
    return body;
}

std::string GetRequest(const std::vector<CallParameter>& parameters, const CallOptions& options)
{
    return "GET " + options.path + "?" + QueryString(parameters) + " HTTP/1.1\r\n"
        "User-Agent: HttpClient\r\n"
        "Host: " + options.host + "\r\n"
        "Accept: */*\r\n"
        "\r\n";
}

std::string PostRequest(const std::vector<CallParameter>& parameters, const CallOptions& options)
{
    // Built first, because its size in bytes goes into the head.
    const std::string body = MultipartBody(parameters);
    return "POST " + options.path + " HTTP/1.1\r\n"
        "User-Agent: HttpClient\r\n"
        "Host: " + options.host + "\r\n"
        "Accept: */*\r\n"
        "Content-Type: multipart/form-data; boundary=7d44e178b0434\r\n"
        "Content-length: " + std::to_string(body.size()) + "\r\n"
        "\r\n" + body;
}

// A method missing from the table is sent as a GET and keeps its authCode, which lets tests call
// unknown methods.
std::string CallRequest(const std::string& method, std::vector<CallParameter> own, const CallOptions& options)
{
    const auto* form = Server::FindMethod(method);
    // A copy, so that dropping the authCode for a method that takes none leaves the caller's
    // options alone.
    CallOptions effective = options;
    if (form && form->auth == Server::AuthRule::None)
        effective.authCode.clear();
    const auto parameters = SignedParameters(method, std::move(own), effective);
    return form && form->verb == Server::Verb::Post ? PostRequest(parameters, options) : GetRequest(parameters, options);
}

// Returns the text of the first element with exactly this tag, without attributes, and does not
// decode entities. For name "id", "<id>7</id>" has its closing tag at 5, and 5 - 0 - 4 leaves one
// character, "7". An absent or unclosed element gives an empty string.
std::string ReplyElement(const std::string& body, const std::string& name)
{
    const std::string open = "<" + name + ">";
    const size_t start = body.find(open);
    if (start == std::string::npos)
        return {};
    const size_t end = body.find("</" + name + ">", start);
    return end == std::string::npos ? std::string() : body.substr(start + open.size(), end - start - open.size());
}

int ReplyErrorCode(const std::string& body)
{
    const std::string marker = "<err code=\"";
    const size_t at = body.find(marker);
    // atoi stops at the closing quote, so code="98" gives 98. 0 stands for a reply without an err
    // element.
    return at == std::string::npos ? 0 : std::atoi(body.c_str() + at + marker.size());
}

// Writes no byte order mark and no terminator. The three bytes E2 82 AC decode to 0x20AC and come
// out as AC 20.
std::string Utf16LeBytes(const std::string& utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = c;
        size_t length = 1;
        // The length checks keep a sequence cut off at the end from reading past the string; its
        // bytes then pass through one by one as units of their own value.
        if (c >= 0xF0 && i + 3 < utf8.size() + 0) {
            cp = ((c & 0x07u) << 18) | ((utf8[i + 1] & 0x3Fu) << 12) | ((utf8[i + 2] & 0x3Fu) << 6) | (utf8[i + 3] & 0x3Fu);
            length = 4;
        } else if (c >= 0xE0 && i + 2 < utf8.size()) {
            cp = ((c & 0x0Fu) << 12) | ((utf8[i + 1] & 0x3Fu) << 6) | (utf8[i + 2] & 0x3Fu);
            length = 3;
        } else if (c >= 0xC0 && i + 1 < utf8.size()) {
            cp = ((c & 0x1Fu) << 6) | (utf8[i + 1] & 0x3Fu);
            length = 2;
        }
        auto unit = [&](uint32_t u) {
            out += static_cast<char>(u & 0xFF);
            out += static_cast<char>(u >> 8);
        };
        // Code points past 0xFFFF need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
        // splits into 0xD83D and 0xDE00, written as 3D D8 00 DE.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
        i += length;
    }
    return out;
}

} // namespace Vorlane::Testing
