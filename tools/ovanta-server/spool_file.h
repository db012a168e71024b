#pragma once
// A binary part received to disk as it arrives: an unnamed file in the state
// folder (gone with the object), its size and SHA-256 taken while writing.
// The digest is taken on a thread of its own, which reads back what was
// written, so the connection's thread only writes.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

struct evp_md_ctx_st;

namespace Vorlane::OvantaServer {

class SpoolFile {
public:
    // A write failure (or a file that could not be made) is kept and told by
    // Failed(); size and digest are counted all the same.
    static std::shared_ptr<SpoolFile> Create(const std::filesystem::path& dir);
    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    void Write(std::string_view bytes);
    // Ends writing: the digest is known from now on.
    void Finish();

    uint64_t Size() const { return m_size; }
    const std::string& Sha256() const { return m_sha256; }
    bool Failed() const { return !m_error.empty(); }
    const std::string& Error() const { return m_error; }

    // Appends the first count bytes to the file at target, whose size is
    // offset; on failure the target is cut back to offset.
    bool AppendTo(const std::filesystem::path& target, uint64_t offset, uint64_t count, std::string& error) const;

private:
    SpoolFile() = default;

    void HashFile();
    // Waits until the thread has hashed every byte in the file, then ends it.
    void StopHashing();

    int m_fd = -1;
    uint64_t m_size = 0;
    evp_md_ctx_st* m_digest = nullptr;
    std::string m_sha256;
    std::string m_error;

    std::thread m_hasher;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    uint64_t m_inFile = 0;          // guarded by m_mutex: bytes written to the file
    bool m_stop = false;            // guarded by m_mutex: hash what is in the file, then end
    bool m_abandon = false;         // guarded by m_mutex: end at once
    std::string m_hashError;        // set by the thread before it ends
};

} // namespace Vorlane::OvantaServer
