#pragma once
// A binary part received to disk as it arrives, its size and (unless asked
// not to) its SHA-256 taken while writing. It goes either to an unnamed spool file in the state folder
// (gone with the object), or straight into a stored file from a given offset
// on, where it stays only when it is kept. The digest is taken on a thread of
// its own, which reads back what was written, so the connection's thread only
// writes.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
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
    // Without digest no SHA-256 is taken and Sha256() stays empty.
    static std::shared_ptr<SpoolFile> Create(const std::filesystem::path& dir, bool digest = true);
    // Writes into the open file fd (taken) from offset on, for stored file
    // fileId. Unless the part is kept, Settle cuts the file back to offset;
    // release runs once, when the part is settled.
    static std::shared_ptr<SpoolFile> Direct(int fd, uint64_t offset, int64_t fileId, std::function<void()> release,
                                             bool digest = true);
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

    // Spool file: appends the first count bytes to the file at target, whose
    // size is offset; on failure the target is cut back to offset.
    bool AppendTo(const std::filesystem::path& target, uint64_t offset, uint64_t count, std::string& error) const;

    // Written straight into a stored file.
    bool IsDirect() const { return m_direct; }
    int64_t FileId() const { return m_fileId; }
    uint64_t Offset() const { return m_base; }
    // Cuts the stored file to offset + count (count at most Size()).
    bool Trim(uint64_t count, std::string& error);
    // The bytes up to the trimmed end stay when the part is settled.
    void Keep() { m_kept = true; }
    // Cuts the stored file back to offset unless the part was kept, closes
    // it and runs release. Once; the destructor settles too.
    void Settle();

private:
    SpoolFile() = default;

    void StartHashing();
    void HashFile();
    // Waits until the thread has hashed every byte in the file, then ends it.
    void StopHashing();

    int m_fd = -1;
    uint64_t m_base = 0;   // where the part begins in the file
    uint64_t m_size = 0;
    evp_md_ctx_st* m_digest = nullptr;
    std::string m_sha256;
    std::string m_error;

    bool m_direct = false;
    int64_t m_fileId = 0;
    bool m_kept = false;
    bool m_settled = false;
    std::function<void()> m_release;

    std::thread m_hasher;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    uint64_t m_inFile = 0;          // guarded by m_mutex: bytes written to the file
    bool m_stop = false;            // guarded by m_mutex: hash what is in the file, then end
    bool m_abandon = false;         // guarded by m_mutex: end at once
    std::string m_hashError;        // set by the thread before it ends
};

} // namespace Vorlane::OvantaServer
