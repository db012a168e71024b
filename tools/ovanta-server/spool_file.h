#pragma once
// A binary part received to disk as it arrives: an unnamed file in the state
// folder (gone with the object), its size and SHA-256 taken while writing.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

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

    int m_fd = -1;
    uint64_t m_size = 0;
    evp_md_ctx_st* m_digest = nullptr;
    std::string m_sha256;
    std::string m_error;
};

} // namespace Vorlane::OvantaServer
