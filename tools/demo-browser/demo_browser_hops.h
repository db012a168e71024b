#pragma once
// The stand-in browser's work: the sign-in address with the credentials
// added, and the hops it follows, each on 127.0.0.1 over http only.

#include <cstdio>
#include <string>

namespace DemoBrowser {

// Whether url is "http://127.0.0.1[:port]/..." (nothing else is browsed).
bool IsLoopbackHttp(const std::string& url);

// url with "userName" and "password" added to its query (percent-encoded);
// url itself when user is empty.
std::string WithCredentials(const std::string& url, const std::string& user, const std::string& password);

// Opens url as the browser does: credentials added, then each Location
// followed (at most 10 hops). Each hop is reported on log by its address
// without the query, which carries secrets. The opener's exit code: 0 when
// the last page answered 2xx, 4 when refused or failed.
int Open(const std::string& url, const std::string& user, const std::string& password, std::FILE* log);

} // namespace DemoBrowser
