#pragma once
// The server's own sign-in page for the recorder's browser sign-in, and the
// landing page it sends the browser to afterwards.
//
//   GET <login path>?apiKey=<key>&port=<n>&userName=<u>&password=<p>
//     wrong key or port: 403; right credentials: 302 to
//     http://127.0.0.1:<n>/?success=true&authcode=..&username=..&email=..&displayname=..
//     with a fresh authCode; no or wrong credentials: 200, the form.
//   GET <login path>?apiKey=<key>&logout=true: 200.

#include "tools/ovanta-server/http_message.h"
#include "tools/ovanta-server/server_config.h"

#include <optional>
#include <string>

namespace Vorlane::OvantaServer {

class StateStore;

// The path part of an address ("http://h:1/a/b?x" -> "/a/b"); fallback
// when the address is empty or has no path.
std::string PathOfUrl(const std::string& url, const std::string& fallback);

// The page's answer to one GET with query (without "?").
Reply SignInPageReply(const ServerConfig& config, StateStore& store, const std::string& query);
Reply LandingPageReply();

} // namespace Vorlane::OvantaServer
