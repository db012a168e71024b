#include "tools/ovanta-server/sign_in_page.h"

#include "tools/ovanta-server/auth_codes.h"
#include "tools/ovanta-server/percent_encoding.h"
#include "tools/ovanta-server/query.h"

namespace Vorlane::OvantaServer {
namespace {

// The title goes into the markup unescaped, so pass fixed text without markup characters, as the
// callers here do.
Reply Page(int status, const std::string& title)
{
    Reply reply;
    reply.status = status;
    reply.contentType = "text/html; charset=utf-8";
    reply.body = "<!DOCTYPE html><html><head><title>" + title + "</title></head><body><h1>" + title +
                 "</h1></body></html>\n";
    reply.close = true;
    return reply;
}

std::optional<int> ParsePort(const std::string& text)
{
    // Five digits at most keep the sum at 99999 or less, so it cannot overflow; "65536" passes the
    // loop and is refused by the range check.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

// Returns a pointer into config.users, valid as long as that list is not changed. With a repeated
// name the first entry wins.
const UserConfig* FindUserByName(const ServerConfig& config, const std::string& name)
{
    for (const UserConfig& user : config.users)
        if (user.name == name)
            return &user;
    return nullptr;
}

} // namespace

std::string PathOfUrl(const std::string& url, const std::string& fallback)
{
    std::string rest = url;
    if (const size_t scheme = rest.find("://"); scheme != std::string::npos) {
        const size_t slash = rest.find('/', scheme + 3);
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest.empty() || rest.front() != '/' ? fallback : rest;
}

Reply SignInPageReply(const ServerConfig& config, StateStore& store, const std::string& query)
{
    const QueryParse parsed = ParseQuery(query);
    const auto& parameters = parsed.parameters;
    const auto apiKey = FindParameter(parameters, "apiKey");
    if (!apiKey || *apiKey != config.apiKey) {
        return Page(403, "Forbidden");
    }
    // Sign-out comes before the port check because its request need not carry a port. It changes
    // nothing in the store.
    if (const auto logout = FindParameter(parameters, "logout"); logout && *logout == "true") {
        return Page(200, "Signed out");
    }
    const auto portText = FindParameter(parameters, "port");
    const auto port = portText ? ParsePort(*portText) : std::nullopt;
    if (!port) {
        return Page(403, "Forbidden");
    }
    const auto userName = FindParameter(parameters, "userName");
    const auto password = FindParameter(parameters, "password");
    // An unknown name, a missing password and a wrong one all end in the same page with status
    // 200.
    const UserConfig* user = userName ? FindUserByName(config, *userName) : nullptr;
    if (!user || !password || *password != user->password) {
        return Page(200, "Sign in");
    }
    std::string error;
    const auto issued = IssueAuthCode(config, store, user->name, error);
    if (!issued) {
        return Page(500, "Sign-in failed");
    }
    const std::string& code = *issued;
    Reply reply;
    reply.status = 302;
    reply.contentType = "text/plain";
    reply.close = true;
    // Encoding keeps a value from breaking up the query: "Alice & Co" is sent as Alice%20%26%20Co.
    // The port is printed from the parsed number, not copied from the request.
    reply.location = "http://127.0.0.1:" + std::to_string(*port) + "/?success=true&authcode=" + PercentEncode(code) +
                     "&username=" + PercentEncode(user->name) + "&email=" + PercentEncode(user->email) +
                     "&displayname=" + PercentEncode(user->displayName);
    return reply;
}

Reply LandingPageReply() { return Page(200, "You are signed in"); }

} // namespace Vorlane::OvantaServer
