/*
 * Holds the file handling beneath recording and rendering: ownership and space checks, private
 * file creation, moving a finished file into place, and writing and reading WAVE files. WaveWriter
 * writes a header with empty sizes, appends data, and fills the sizes in on Close. ReadWave
 * accepts files whose sizes were never filled in, so a recording cut short can still be read. Most
 * failures come back as errno values or false.
 */
#include "platform/outside/qvxrec3/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Qvxrec3 {
namespace {

void Put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The top byte is widened first, since shifting a byte of 0x80 or more by 24 would reach the sign
// bit of an int.
std::uint32_t Get32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }

// Carries on after short writes and interrupted calls. On an error, part of the data may already
// be in the file, which WaveWriter::Write has to undo.
int WriteAll(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Leaves the file position alone and treats a short write as a failure.
int WriteAt(int fd, std::uint64_t offset, const void* data, std::size_t size)
{
    return ::pwrite(fd, data, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size) ? 0 : (errno ? errno : EIO);
}

} // namespace

bool IsOwnedDirectory(const std::filesystem::path& folder)
{
    struct stat st {};
    return !folder.empty() && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

bool IsSafePrefix(const std::wstring& prefix)
{
    // The prefix becomes the start of a file name, so it may not lead into another folder. Any two
    // dots in a row are refused, even in "a..b".
    return prefix.find(L'/') == std::wstring::npos && prefix.find(L'\\') == std::wstring::npos &&
           prefix.find(L"..") == std::wstring::npos;
}

int CreateNewFile(const std::filesystem::path& path)
{
    // O_EXCL fails if the name exists in any form, a symlink included. On failure the result is -1
    // and errno holds the reason.
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool IsDiskFull(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

bool WouldExceedSpace(const std::filesystem::path& file, std::uint64_t size, std::uint64_t need)
{
    struct rlimit limit {};
    // The process limit applies to the whole file, so size counts too: with a limit of 1000 and
    // 900 written, 100 more fit and 101 do not. The disk check below compares need alone, as the
    // written part already occupies its space.
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size + need > limit.rlim_cur)
        return true;
    struct statvfs vfs {};
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    return ::statvfs(folder.c_str(), &vfs) == 0 && std::uint64_t{vfs.f_bavail} * vfs.f_frsize < need;
}

bool CommitFile(const std::filesystem::path& part, const std::filesystem::path& path)
{
    const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // Flushed before the rename, so the final name does not appear on disk ahead of its contents.
    // Syncing the folder afterwards makes the rename itself last. If any step up to the rename
    // fails, the part file is deleted.
    bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    ok = ok && ::rename(part.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(part.c_str());
    else if (const int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return ok;
}

std::uint64_t FileSize(const std::filesystem::path& path)
{
    struct stat st {};
    // A missing file gives 0, just like an empty one.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The result of Close is lost here; call Close directly to learn of a failure.
WaveWriter::~WaveWriter() { Close(); }

int WaveWriter::Create(const std::filesystem::path& path, const AudioFormat& format, bool exclusive)
{
    Close();
    m_fd = exclusive ? CreateNewFile(path)
                     : ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return errno;
    // A file left from before (a crashed render's) holds a recording now.
    if (!exclusive)
        (void)::fchmod(m_fd, 0600);
    const auto& fmt = format.Bytes();
    // A PCM record is written as the 16-byte form.
    const std::uint32_t fmtSize = format.IsIma() ? static_cast<std::uint32_t>(fmt.size()) : 16;
    std::vector<std::uint8_t> header;
    const auto append = [&](const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        header.insert(header.end(), b, b + n);
    };
    std::uint8_t word[4] = {};
    append("RIFF", 4);
    append(word, 4);
    append("WAVEfmt ", 8);
    Put32(word, fmtSize);
    append(word, 4);
    append(fmt.data(), std::min<std::size_t>(fmtSize, fmt.size()));
    header.resize(20 + fmtSize, 0);
    append("data", 4);
    Put32(word, 0);
    append(word, 4);
    // For PCM this is 20 + 16 + 8 = 44.
    m_dataOffset = header.size();
    m_size = 0;
    if (const int e = WriteAll(m_fd, header.data(), header.size())) {
        ::close(m_fd);
        m_fd = -1;
        return e;
    }
    m_size = header.size();
    return 0;
}

int WaveWriter::Write(const void* data, std::size_t size)
{
    if (m_fd < 0)
        return EBADF;
    const off_t before = ::lseek(m_fd, 0, SEEK_CUR);
    const int e = WriteAll(m_fd, data, size);
    const off_t after = ::lseek(m_fd, 0, SEEK_CUR);
    if (after >= 0)
        m_size = static_cast<std::uint64_t>(after);
    if (e && before >= 0 && after > before)
        (void)::ftruncate(m_fd, before);   // no torn sample frame
    // Back to the old end, so that a later write continues right after the last complete one.
    if (e && before >= 0) {
        ::lseek(m_fd, before, SEEK_SET);
        m_size = static_cast<std::uint64_t>(before);
    }
    return e;
}

int WaveWriter::Close()
{
    if (m_fd < 0)
        return 0;
    std::uint8_t size[4];
    const std::uint64_t data = m_size - m_dataOffset;
    // The RIFF size leaves out its own first 8 bytes: 1000 data bytes after a 44-byte header give
    // 1036 here and 1000 for the data chunk. Larger values are capped at the field's 32-bit
    // maximum.
    Put32(size, static_cast<std::uint32_t>(std::min<std::uint64_t>(m_size - 8, 0xFFFFFFFFu)));
    int e = WriteAt(m_fd, 4, size, 4);
    Put32(size, static_cast<std::uint32_t>(std::min<std::uint64_t>(data, 0xFFFFFFFFu)));
    if (!e)
        e = WriteAt(m_fd, m_dataOffset - 4, size, 4);
    if (::close(m_fd) != 0 && !e)
        e = errno;
    m_fd = -1;
    return e;
}

bool ReadWave(const std::uint8_t* bytes, std::size_t size, WaveContents& contents)
{
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return false;
    contents = WaveContents{};
    std::size_t at = 12;
    for (int chunks = 0; chunks < 64 && at + 8 <= size; ++chunks) {
        const std::uint32_t chunkSize = Get32(bytes + at + 4);
        const std::size_t body = at + 8;
        if (std::memcmp(bytes + at, "fmt ", 4) == 0) {
            if (chunkSize < 16 || chunkSize > 1024 || body + chunkSize > size)
                return false;
            contents.format.assign(bytes + body, bytes + body + chunkSize);
            if (contents.format.size() < sizeof(WAVEFORMATEX))
                contents.format.resize(sizeof(WAVEFORMATEX), 0);
        } else if (std::memcmp(bytes + at, "data", 4) == 0) {
            // The format has to come before the data, because its block size is needed to trim the
            // length.
            if (contents.format.empty())
                return false;
            std::uint64_t length = chunkSize;
            // A zero or overlong size means taking everything up to the end.
            if (length == 0 || body + length > size)
                length = size - body;
            const WORD block = contents.Wave().nBlockAlign;
            if (block == 0)
                return false;
            contents.dataOffset = body;
            // Drops an incomplete last block: 1003 bytes in blocks of 4 become 1000.
            contents.dataSize = length - length % block;
            return true;
        }
        // Chunks are padded to an even length, so a 5-byte chunk advances by 6.
        at = body + chunkSize + (chunkSize & 1);
        if (at < body)
            return false;
    }
    return false;
}

bool ReadWave(const std::filesystem::path& path, WaveContents& contents)
{
    // The header lies in the first few KiB; the data size comes from the file's.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    std::vector<std::uint8_t> head(4096);
    const ssize_t n = ::fstat(fd, &st) == 0 ? ::pread(fd, head.data(), head.size(), 0) : -1;
    ::close(fd);
    if (n <= 0 || !S_ISREG(st.st_mode))
        return false;
    head.resize(static_cast<std::size_t>(n));
    // Let the data chunk reach to the real end of the file.
    WaveContents c;
    if (!ReadWave(head.data(), head.size(), c))
        return false;
    const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
    // The first parse cut the length to the 4096 bytes read, so the declared size is fetched again
    // and held against the real file size.
    const std::uint32_t declared = Get32(head.data() + c.dataOffset - 4);
    std::uint64_t length = declared;
    if (length == 0 || c.dataOffset + length > fileSize)
        length = fileSize - c.dataOffset;
    c.dataSize = length - length % c.Wave().nBlockAlign;
    contents = std::move(c);
    return true;
}

} // namespace Qvxrec3
