/*
 * Writes bytes to disk through POSIX calls and reports failure as false plus an error text.
 * FileAppender holds one descriptor: Open has to succeed before Append, and the destructor closes
 * what is still open. WriteAt and FileSizeOnDisk need only a path, while ReplaceFile drives a
 * FileAppender over a neighbouring temporary file.
 */
#include "tools/ovanta-server/file_writer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vorlane::OvantaServer {

FileAppender::~FileAppender() { Close(); }

bool FileAppender::Open(const std::filesystem::path& path, bool truncate, std::string& error)
{
    Close();
    // O_APPEND puts each write at the current end of the file; 0600 gives a newly created file to
    // its owner alone.
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0600);
    if (m_fd < 0) {
        error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    // Counting starts anew with each successful Open, so bytes already in the file are not
    // included.
    m_written = 0;
    return true;
}

bool FileAppender::Append(std::string_view bytes, std::string& error)
{
    // write may accept only part of the bytes: if it takes 4 of 10, the next round offers the
    // remaining 6.
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = std::string("write failed: ") + std::strerror(errno);
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
        m_written += static_cast<uint64_t>(n);
    }
    return true;
}

void FileAppender::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool WriteAt(const std::filesystem::path& path, uint64_t offset, std::string_view bytes, std::string& error)
{
    // Without O_CREAT a missing file is an error here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    uint64_t at = offset;
    bool written = true;
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::string("write failed: ") + std::strerror(errno);
            written = false;
            break;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
        at += static_cast<uint64_t>(n);
    }
    if (!written && ::ftruncate(fd, static_cast<off_t>(offset)) != 0)
        error += "; the file could not be cut back";
    ::close(fd);
    return written;
}

uint64_t FileSizeOnDisk(const std::filesystem::path& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return 0;
    return static_cast<uint64_t>(status.st_size);
}

bool ReplaceFile(const std::filesystem::path& path, std::string_view bytes, std::string& error)
{
    const std::filesystem::path temporary = path.string() + ".tmp";
    FileAppender appender;
    if (!appender.Open(temporary, true, error) || !appender.Append(bytes, error))
        return false;
    appender.Close();
    // The temporary file lies in the same directory, so rename swaps it in as one step and a
    // reader opening path finds either the old content or the new.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + temporary.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace Vorlane::OvantaServer
