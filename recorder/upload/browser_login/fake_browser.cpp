/*
 * Plays the browser's part in a sign-in. For a local listener, a redirect request is built as
 * text, sent over a loopback socket and its answer collected; the port can be read from the
 * sign-in URL. Browse instead fetches real URLs with libcurl and records each redirect as a hop.
 */
#include "recorder/upload/browser_login/fake_browser.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace BrowserLoginTest {

int ConnectToListener(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string Exchange(int port, const std::vector<std::string>& pieces)
{
    const int fd = ConnectToListener(port);
    if (fd < 0)
        return "no connection";
    for (size_t i = 0; i < pieces.size(); ++i) {
        // The pause makes it likely that the pieces arrive in separate reads, so the listener has
        // to join them.
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
    }
    std::string answer;
    char buffer[512];
    // Reads until the listener closes the connection; one that kept it open would block this loop.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;)
        answer.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return answer;
}

std::string RedirectRequest(int port, const std::string& query, const std::string& host)
{
    return "GET /?" + query + " HTTP/1.1\r\nHost: " + (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) +
           "\r\nUser-Agent: test\r\n\r\n";
}

std::string FollowRedirect(int port, const std::string& query, const std::string& host)
{
    return Exchange(port, {RedirectRequest(port, query, host)});
}

int PortOf(const std::wstring& url)
{
    const size_t at = url.rfind(L"&port=");
    // Skips the six characters of "&port="; stoi stops at the next non-digit, so "&port=5123&a=b"
    // gives 5123.
    return at == std::wstring::npos ? 0 : std::stoi(url.substr(at + 6));
}

} // namespace BrowserLoginTest

namespace BrowserLoginTest {

std::vector<Hop> Browse(const std::string& start)
{
    std::vector<Hop> hops;
    std::string url = start;
    // Ten hops at most, so a redirect loop ends. A failed transfer is recorded too, and its empty
    // location ends the walk.
    for (int i = 0; i < 10 && !url.empty(); ++i) {
        CURL* curl = curl_easy_init();
        if (!curl)
            break;
        Hop hop;
        hop.url = url;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // curl must not follow redirects itself, or the hops between would be lost.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
        if (curl_easy_perform(curl) == CURLE_OK) {
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &hop.status);
            // curl owns this string and frees it in the cleanup, so it is copied into the hop
            // before that.
            char* location = nullptr;
            if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
                hop.location = location;
        }
        curl_easy_cleanup(curl);
        url = hop.location;
        hops.push_back(hop);
    }
    return hops;
}

} // namespace BrowserLoginTest
