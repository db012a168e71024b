/*
 * Lets callers edit small line-based files shared between processes. EditRunTable opens the file
 * through OpenOwnRunFile, locks it, hands its lines to the callback and writes them back if the
 * callback returns true.
 */
#include "platform/win32/run_table.h"

#include "platform/win32/root.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Win32 {

int OpenOwnRunFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    struct stat info {};
    // Checking the open descriptor rather than the path ties the answer to the file actually
    // opened.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    // The mode given to open applies only to new files. An existing 0644 file has 044 left under
    // this mask and is tightened.
    if ((info.st_mode & 077) != 0)
        ::fchmod(fd, 0600);
    return fd;
}

bool EditRunTable(const std::string& name, const std::function<bool(std::vector<std::string>& lines)>& edit)
{
    const std::filesystem::path relative = std::filesystem::path("run") / name;
    // A name ending in a slash has no file name part.
    if (name.empty() || relative.filename().empty())
        return false;
    for (const auto& part : std::filesystem::path(name))
        if (part == ".." || part == ".")
            return false;
    std::filesystem::path folder;
    try {
        folder = RootSubdir("run");
        ::chmod(folder.c_str(), 0700);
        if (relative.parent_path() != "run") {
            folder = RootSubdir(relative.parent_path());
            ::chmod(folder.c_str(), 0700);
        }
    } catch (...) {
        return false;
    }
    const std::string path = (folder / relative.filename()).string();
    const int fd = OpenOwnRunFile(path);
    if (fd < 0)
        return false;
    // The lock spans read, edit and write, so two editors cannot overwrite each other's changes; a
    // signal merely restarts the wait.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return false;
        }
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
        if (content.size() > (1u << 20))
            break;   // larger than any table we write: damaged
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        // Empty lines are dropped, and a last line without a newline still counts.
        if (end > start)
            lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    bool ok = true;
    if (edit(lines)) {
        std::string out;
        for (const std::string& line : lines)
            out += line + "\n";
        // Truncating does not move the file offset, so without the seek the new text would follow
        // a gap of zero bytes.
        ok = ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
        std::size_t written = 0;
        while (ok && written < out.size()) {
            // A write may take only part of the data, so the loop continues from what was
            // accepted.
            const ssize_t n = ::write(fd, out.data() + written, out.size() - written);
            if (n <= 0)
                ok = false;
            else
                written += static_cast<std::size_t>(n);
        }
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return ok;
}

} // namespace Win32
