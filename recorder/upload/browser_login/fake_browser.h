#pragma once
// The browser's side of the sign-in in tests: what it sends to the loopback
// listener once the sign-in page redirects it.

#include <string>
#include <vector>

namespace BrowserLoginTest {

// Connects to 127.0.0.1:port (-1 when refused).
int ConnectToListener(int port);
// Sends the pieces with a short pause between them; the listener's whole answer
// ("no connection" when refused).
std::string Exchange(int port, const std::vector<std::string>& pieces);
// A GET of "/?" + query with the Host header given (default 127.0.0.1:port).
std::string RedirectRequest(int port, const std::string& query, const std::string& host = "");
// Exchange of RedirectRequest.
std::string FollowRedirect(int port, const std::string& query, const std::string& host = "");
// The port named by the "&port=" of an opened sign-in URL; 0 when none.
int PortOf(const std::wstring& url);

// One request of a browse: the address, the answer's status and Location.
struct Hop {
    std::string url;
    long status = 0; // 0: no answer
    std::string location;
};
// GETs url and follows each Location (at most 10), as a browser does.
std::vector<Hop> Browse(const std::string& url);

} // namespace BrowserLoginTest
