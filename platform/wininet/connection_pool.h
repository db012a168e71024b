#pragma once
// Idle keep-alive connections, shared by the requests of the process. A
// link is a curl multi handle with its easy handle; the connection a clean
// transfer leaves in the multi's cache is reused by the next request with
// the same key. Internal to the layer.

#include "platform/wininet/certificate_check.h"
#include "platform/wininet/internet_object.h"

#include <curl/curl.h>

#include <memory>
#include <string>

namespace WinInet::Detail {

struct Link {
    Link() = default;
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    // What the handshake of the link's connection showed.
    CertificateCheck check;
    // The request using the link, told when a socket closes; null while idle.
    InternetObject* owner = nullptr;

    static int OnCloseSocket(void* user, curl_socket_t socket);
};

// An idle link of that key, else a new one; null when curl has no memory.
std::unique_ptr<Link> TakeLink(const std::string& key);
// Keeps a link whose last transfer ended cleanly, its easy handle reset.
void ReturnLink(const std::string& key, std::unique_ptr<Link> link);
// Drops every idle link (for tests).
void DropIdleLinks();

} // namespace WinInet::Detail
