/*
 * Writes an incoming part to disk while a second thread reads it back through the same descriptor
 * and hashes it. Write raises m_inFile after the bytes are in the file, and HashFile follows that
 * count; both sides use m_mutex and m_wake. Call Finish after the last Write and before reading
 * the digest. After that a spool file is copied out with AppendTo, while a direct part goes
 * through Trim and Keep to Settle. m_error is set only while no hashing thread runs, so a failed
 * part can be hashed on the caller's thread without a clash over m_digest.
 */
#include "tools/ovanta-server/spool_file.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <system_error>
#include <vector>

namespace Vorlane::OvantaServer {

namespace {

std::string Hex(const unsigned char* bytes, unsigned length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

// Copies count bytes from in (at 0) to out (at offset), in the kernel where it can.
bool CopyRange(int in, int out, uint64_t offset, uint64_t count, std::string& error)
{
    // Both copying loops work with explicit positions, so the second one carries on exactly where
    // the kernel's copy stopped, and the descriptors' own file positions play no part.
    loff_t from = 0;
    loff_t to = static_cast<loff_t>(offset);
    uint64_t left = count;
    while (left > 0) {
        const ssize_t n = ::copy_file_range(in, &from, out, &to, left, 0);
        if (n > 0) {
            left -= static_cast<uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // These errors mean that the kernel cannot copy between these two files, and 0 that it
        // found nothing more to copy. Either way the loop below takes over, and its own read tells
        // whether the input really ended.
        if (n == 0 || errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
            break;
        error = std::string("copy failed: ") + std::strerror(errno);
        return false;
    }
    std::vector<char> block(left ? size_t(1) << 20 : 0);
    while (left > 0) {
        const ssize_t n = ::pread(in, block.data(), std::min<uint64_t>(left, block.size()), from);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n == 0 ? "spool file shorter than its part" : std::string("read failed: ") + std::strerror(errno);
            return false;
        }
        // pwrite may take fewer bytes than offered, so the rest of the block is offered again
        // until all of it is out.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(out, block.data() + done, static_cast<size_t>(n - done), to);
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                error = std::string("write failed: ") + std::strerror(errno);
                return false;
            }
            done += w;
            to += w;
        }
        from += n;
        left -= static_cast<uint64_t>(n);
    }
    return true;
}

} // namespace

std::shared_ptr<SpoolFile> SpoolFile::Create(const std::filesystem::path& dir, bool digest)
{
    std::shared_ptr<SpoolFile> spool(new SpoolFile());
    // mkostemp replaces the X characters inside this string, and unlink needs the resulting name.
    // Once unlinked, the file lasts only as long as its descriptor is open.
    std::string name = (dir / ".spool-XXXXXX").string();
    spool->m_fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (spool->m_fd < 0)
        spool->m_error = "cannot create a spool file in " + dir.string() + ": " + std::strerror(errno);
    else
        ::unlink(name.c_str());
    if (digest)
        spool->StartHashing();
    return spool;
}

std::shared_ptr<SpoolFile> SpoolFile::Direct(int fd, uint64_t offset, int64_t fileId, std::function<void()> release,
                                             bool digest)
{
    std::shared_ptr<SpoolFile> spool(new SpoolFile());
    spool->m_fd = fd;
    // Positions in the part count from 0 and m_base is added at each file access: with offset 1000
    // the first byte lands at 1000 while m_inFile starts at 0.
    spool->m_base = offset;
    spool->m_direct = true;
    spool->m_fileId = fileId;
    spool->m_release = std::move(release);
    if (digest)
        spool->StartHashing();
    return spool;
}

void SpoolFile::StartHashing()
{
    m_digest = EVP_MD_CTX_new();
    if (!m_digest || !EVP_DigestInit_ex(m_digest, EVP_sha256(), nullptr))
        m_error = "no SHA-256 digest";
    // By now the digest is set up, so a part whose spool file could not be created still gets
    // hashed, by Write itself. A thread would have no file to read back.
    if (Failed())
        return;
    try {
        m_hasher = std::thread([this] { HashFile(); });
    } catch (const std::system_error&) {
        // No thread: Write hashes on the caller's thread.
    }
}

// Settle does the work for a direct part and returns at once for a spool file, whose thread is
// ended here. The thread uses both the descriptor and the digest, so it must be joined before
// either is released.
SpoolFile::~SpoolFile()
{
    Settle();
    {
        std::lock_guard lock(m_mutex);
        m_abandon = true;
    }
    m_wake.notify_one();
    if (m_hasher.joinable())
        m_hasher.join();
    if (m_fd >= 0)
        ::close(m_fd);
    EVP_MD_CTX_free(m_digest);
}

// Runs on the hashing thread. The lock is held only while the shared fields are looked at, not
// while reading or hashing, so a slow disk read here does not hold up Write.
void SpoolFile::HashFile()
{
    std::vector<char> block(size_t(1) << 20);
    uint64_t hashed = 0;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_abandon || m_stop || hashed < m_inFile; });
        // m_stop lets the thread catch up first: with 3 of 5 MiB hashed it goes on for the other
        // 2. m_abandon ends it with bytes left over, which leaves the digest incomplete.
        if (m_abandon || (hashed == m_inFile && m_stop))
            return;
        // Bytes below this mark are already in the file and can be read without the lock. More may
        // arrive meanwhile; the next round picks them up.
        const uint64_t end = m_inFile;
        lock.unlock();
        while (hashed < end) {
            const ssize_t n = ::pread(m_fd, block.data(), std::min<uint64_t>(end - hashed, block.size()),
                                      static_cast<off_t>(m_base + hashed));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                lock.lock();
                // Write does not see this error. It becomes the part's error when StopHashing
                // joins the thread.
                m_hashError = n == 0 ? "spool file shorter than written"
                                     : std::string("spool read failed: ") + std::strerror(errno);
                return;
            }
            if (m_digest)
                EVP_DigestUpdate(m_digest, block.data(), static_cast<size_t>(n));
            hashed += static_cast<uint64_t>(n);
        }
        lock.lock();
    }
}

// Does nothing when no thread runs, so it may be called again. m_hashError is read without the
// lock because the join has already ended the thread that sets it, and an earlier error is kept.
void SpoolFile::StopHashing()
{
    if (!m_hasher.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_hasher.join();
    if (!m_hashError.empty() && m_error.empty())
        m_error = m_hashError;
}

void SpoolFile::Write(std::string_view bytes)
{
    m_size += bytes.size();
    if (Failed() || !m_hasher.joinable()) {
        // Bytes that do not reach the file are hashed here.
        if (m_digest)
            EVP_DigestUpdate(m_digest, bytes.data(), bytes.size());
        if (Failed())
            return;
    }
    // Decided before the loop because StopHashing changes the answer. If the bytes were hashed
    // above, hashing the rest again after a failed write would spoil the digest.
    const bool inline_hash = !m_hasher.joinable();
    // Where this piece begins in the part: after 100 bytes, a call with 20 makes m_size 120 and
    // written 100.
    uint64_t written = m_size - bytes.size();
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(m_fd, bytes.data(), bytes.size(), static_cast<off_t>(m_base + written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const std::string error = std::string("spool write failed: ") + std::strerror(errno);
            // The thread finishes what reached the file; the rest is hashed here.
            StopHashing();
            // bytes has already lost what was written. If 60 of 100 bytes reached the file, the
            // thread has hashed those 60 and these are the other 40.
            if (m_digest && !inline_hash)
                EVP_DigestUpdate(m_digest, bytes.data(), bytes.size());
            if (m_error.empty())
                m_error = error;
            return;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
        written += static_cast<uint64_t>(n);
        if (!inline_hash) {
            {
                std::lock_guard lock(m_mutex);
                m_inFile += static_cast<uint64_t>(n);
            }
            m_wake.notify_one();
        }
    }
}

void SpoolFile::Finish()
{
    // The thread must be gone before the digest is closed, since it feeds the same context. The
    // check below keeps a second call from finalising the context twice.
    StopHashing();
    if (!m_digest || !m_sha256.empty())
        return;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(m_digest, digest, &length))
        m_sha256 = Hex(digest, length);
}

bool SpoolFile::AppendTo(const std::filesystem::path& target, uint64_t offset, uint64_t count, std::string& error) const
{
    if (Failed()) {
        error = m_error;
        return false;
    }
    if (m_direct || count > m_size) {
        error = m_direct ? "the part is in the stored file already" : "spool file shorter than asked";
        return false;
    }
    // The file is opened without truncation, as the bytes before offset belong to earlier parts.
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (out < 0) {
        error = "cannot open " + target.string() + ": " + std::strerror(errno);
        return false;
    }
    const bool copied = CopyRange(m_fd, out, offset, count, error);
    // If copying stops after 300 bytes at offset 1000, the target goes back to 1000 bytes, so the
    // same part can be appended again.
    if (!copied && ::ftruncate(out, static_cast<off_t>(offset)) != 0)
        error += "; the file could not be cut back";
    ::close(out);
    return copied;
}

// Call Finish first, because a thread still reading would run into the new end and report a short
// file. Size and digest go on describing the whole part as received, not the trimmed one.
bool SpoolFile::Trim(uint64_t count, std::string& error)
{
    if (Failed()) {
        error = m_error;
        return false;
    }
    if (!m_direct || m_settled || count > m_size) {
        error = !m_direct ? "not a stored part" : m_settled ? "the part is settled" : "the part is shorter than asked";
        return false;
    }
    if (count < m_size && ::ftruncate(m_fd, static_cast<off_t>(m_base + count)) != 0) {
        error = std::string("cannot cut the stored file: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Keep has to be called before this, or the part is cut away. A digest not finished by now stays
// incomplete, because the thread is abandoned rather than allowed to catch up.
void SpoolFile::Settle()
{
    if (!m_direct || m_settled)
        return;
    m_settled = true;
    // The thread reads the file: it ends before the file is cut.
    {
        std::lock_guard lock(m_mutex);
        m_abandon = true;
    }
    m_wake.notify_one();
    if (m_hasher.joinable())
        m_hasher.join();
    if (!m_kept && m_fd >= 0 && ::ftruncate(m_fd, static_cast<off_t>(m_base)) != 0 && m_error.empty())
        m_error = std::string("cannot cut the stored file back: ") + std::strerror(errno);
    if (m_fd >= 0)
        ::close(m_fd);
    // Keeps the destructor, which calls Settle and then closes an open descriptor, from closing
    // this one twice.
    m_fd = -1;
    // Runs last, when the file has its final length and is closed, because it may let the next
    // writer in.
    if (m_release)
        m_release();
    m_release = nullptr;
}

} // namespace Vorlane::OvantaServer
