/*
 * Follows a chain of redirects by hand, one libcurl request per hop, so that each address is
 * checked before anything is sent to it. Open adds the credentials to the starting address only,
 * then repeats the same steps: check, request, log, and resolve the redirect target into the next
 * address. An address that cannot be resolved becomes empty, and the check at the top of the next
 * turn refuses it.
 */
#include "tools/demo-browser/demo_browser_hops.h"

#include <curl/curl.h>

#include <memory>

namespace DemoBrowser {
namespace {

// Counts requests, the first included, so a tenth answer that is again a redirect ends the run
// with 4.
constexpr int kMaxHops = 10;
constexpr long kHopTimeoutMs = 15000;

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

// A missing part and a parser error both give an empty string. The text is allocated by libcurl,
// so it is copied and then released with curl_free.
std::string Part(CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text)
        return {};
    std::string result(text);
    curl_free(text);
    return result;
}

// The address without its query and fragment, for the log.
std::string Shown(const std::string& url)
{
    return url.substr(0, url.find_first_of("?#"));
}

std::string Escaped(const std::string& text)
{
    // For empty text the length is 0, which tells libcurl to measure the string itself; the result
    // is still empty.
    char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
    if (!escaped)
        return {};
    std::string result(escaped);
    curl_free(escaped);
    return result;
}

// The next address: location resolved against base; empty when unusable.
std::string Resolve(const std::string& base, const std::string& location)
{
    UrlPtr url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
        return {};
    return Part(url.get(), CURLUPART_URL);
}

} // namespace

bool IsLoopbackHttp(const std::string& text)
{
    UrlPtr url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return false;
    // The host is compared as text, without a name lookup, so localhost does not pass.
    return Part(url.get(), CURLUPART_SCHEME) == "http" && Part(url.get(), CURLUPART_HOST) == "127.0.0.1"
        && Part(url.get(), CURLUPART_USER).empty();
}

std::string WithCredentials(const std::string& url, const std::string& user, const std::string& password)
{
    if (user.empty())
        return url;
    // Parameters must stand before the '#', so the address is split there and the fragment is put
    // back last. Without one, substr with npos takes the whole address.
    const size_t fragment = url.find('#');
    const std::string head = url.substr(0, fragment);
    const std::string tail = fragment == std::string::npos ? std::string() : url.substr(fragment);
    const char joiner = head.find('?') == std::string::npos ? '?' : '&';
    return head + joiner + "userName=" + Escaped(user) + "&password=" + Escaped(password) + tail;
}

int Open(const std::string& start, const std::string& user, const std::string& password, std::FILE* log)
{
    std::string url = WithCredentials(start, user, password);
    for (int hop = 0; hop < kMaxHops; ++hop) {
        if (!IsLoopbackHttp(url)) {
            std::fprintf(log, "demo browser: not opening %s: only http on 127.0.0.1 is browsed\n", Shown(url).c_str());
            return 4;
        }
        CURL* curl = curl_easy_init();
        if (!curl)
            return 4;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
        // With automatic following on, libcurl would request the next address before
        // IsLoopbackHttp had seen it.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        // The asterisk turns proxies off for every host, including one named by the environment.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kHopTimeoutMs);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // The body is dropped, but the full byte count must be returned, as libcurl aborts the
        // transfer on any other.
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                         +[](char*, size_t size, size_t count, void*) { return size * count; });
        const CURLcode result = curl_easy_perform(curl);
        long status = 0;
        std::string location;
        if (result == CURLE_OK) {
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            char* redirect = nullptr;
            // The redirect text belongs to the curl handle, so it has to be copied before the
            // cleanup below.
            if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
                location = redirect;
        }
        curl_easy_cleanup(curl);
        if (result != CURLE_OK) {
            std::fprintf(log, "demo browser: GET %s failed: %s\n", Shown(url).c_str(), curl_easy_strerror(result));
            return 4;
        }
        std::fprintf(log, "demo browser: GET %s: %ld\n", Shown(url).c_str(), status);
        if (status >= 300 && status < 400 && !location.empty()) {
            url = Resolve(url, location);
            continue;
        }
        // A 3xx answer without a redirect target also gets here and gives 4.
        return status >= 200 && status < 300 ? 0 : 4;
    }
    std::fprintf(log, "demo browser: more than %d redirects\n", kMaxHops);
    return 4;
}

} // namespace DemoBrowser
