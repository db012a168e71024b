// The demo's stand-in for the desktop's opener: the recorder's browser sign-in
// opens its sign-in address with "xdg-open <url>", and this program plays the
// presenter's browser. It adds the test credentials of the demo's server to
// the address (VORLANE_DEMO_USER, VORLANE_DEMO_PASSWORD), then follows the
// redirects on to the recorder's loopback listener and its landing page.
//
//   xdg-open <url>
//
// Only http addresses on 127.0.0.1 are opened, at the start and at every hop.
// Exit codes as the desktop opener's: 0 the last page answered, 1 wrong
// arguments, 4 the address was refused or a hop failed.

#include "tools/demo-browser/demo_browser_hops.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "xdg-open (demo browser): one address expected\n");
        return 1;
    }
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return 4;
    const char* user = std::getenv("VORLANE_DEMO_USER");
    const char* password = std::getenv("VORLANE_DEMO_PASSWORD");
    const int code = DemoBrowser::Open(argv[1], user ? user : "", password ? password : "", stderr);
    curl_global_cleanup();
    return code;
}
