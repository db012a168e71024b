#pragma once
// A loopback HTTP (or, with a certificate, HTTPS) server for download tests:
// one request per connection, answered by path:
//   /bytes/<n>/<name>     200 with n bytes of DownloadPattern
//   /nolength/<n>/<name>  the same without Content-Length
//   /redirect?to=<path>   302 to that path (or an absolute URL) on this server
//   /file/<name>          200 with the bytes set by Serve(name, ...)
//   anything else         404 with a small error page

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Vorlane::Testing {

// The byte at offset i of every generated body.
inline std::uint8_t DownloadPattern(std::uint64_t i) { return static_cast<std::uint8_t>((i * 2654435761u) >> 13); }

class DownloadServer {
public:
    // Plain HTTP; with certificate and key (PEM files), HTTPS.
    DownloadServer();
    DownloadServer(const std::filesystem::path& certificate, const std::filesystem::path& key);
    ~DownloadServer();
    DownloadServer(const DownloadServer&) = delete;
    DownloadServer& operator=(const DownloadServer&) = delete;

    bool Listening() const { return m_listener >= 0; }
    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>" + path (https with a certificate).
    std::string Url(const std::string& path) const;

    void Serve(const std::string& name, std::vector<std::uint8_t> bytes);
    int RequestCount() const;

private:
    void Accept();
    void Answer(int socket);

    struct Tls;
    std::unique_ptr<Tls> m_tls;
    int m_listener = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<const std::vector<std::uint8_t>>> m_files;
    int m_requests = 0;
    std::vector<std::thread> m_workers;
    std::thread m_acceptor;
};

} // namespace Vorlane::Testing
