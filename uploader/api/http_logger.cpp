/*
 * Opens, appends to and closes the log file for every line, so no descriptor is kept between
 * calls. The public methods filter by level and pass what is due to Write, which stamps it and
 * does the file work under one lock shared by the process. Write measures the file before adding
 * its line, so the line that finds it too large still goes into it, just before the rename.
 */
#include "uploader/api/http_logger.h"

#include "platform/win32/file_api.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Serialises every line of every logger in the process.
std::mutex& SharedLock()
{
    static std::mutex lock;
    return lock;
}

// ".old" between the file name and its extension, as the Windows path
// splitter sees them: the extension is what follows the last "." of the file name.
CString RolledOverPath(const CString& path)
{
    if (path.IsEmpty())
        return {};
    const int slash = std::max(path.ReverseFind(L'/'), path.ReverseFind(L'\\'));
    // In "/var/log.d/log" the last dot (index 8) comes before the last slash (10), so it belongs
    // to a folder and ".old" is appended.
    const int dot = path.ReverseFind(L'.');
    CString rolled = path;
    if (dot > slash)
        rolled.Insert(dot, L".old");
    else
        rolled += L".old";
    // MAX_PATH counts the terminator: 259 characters pass, 260 give an empty path.
    return rolled.GetLength() < MAX_PATH ? rolled : CString();
}

bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted call is repeated; a partial write carries on from done.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

CHttpLogger::CHttpLogger(int level, LPCTSTR path, LONG maxSize)
    : m_level(level), m_path(path), m_rolledOverPath(RolledOverPath(m_path)), m_maxSize(maxSize)
{
    // Creates the static lock before construction ends, so a logger with static lifetime is
    // destroyed before the lock.
    SharedLock();
}

DWORD CHttpLogger::Log(LPCTSTR text)
{
    Write(text);
    return 0;
}

DWORD CHttpLogger::LogVerbose(LPCTSTR text)
{
    if (m_level >= 2)
        Write(text);
    return 0;
}

DWORD CHttpLogger::LogError(DWORD code, LPCTSTR text)
{
    if (m_level >= 1) {
        CString line;
        line.Format(L"ERROR(%d) %s", static_cast<int>(code), text ? text : L"");
        Write(line);
    }
    return 0;
}

void CHttpLogger::Write(LPCTSTR text)
{
    std::lock_guard lock(SharedLock());
    SYSTEMTIME now;
    GetLocalTime(&now);
    char stamp[32];
    snprintf(stamp, sizeof(stamp), "%hu/%02hu/%02hu %02hu:%02hu:%02hu - ", now.wYear, now.wMonth, now.wDay, now.wHour,
             now.wMinute, now.wSecond);
    std::string line = stamp + Win32::ToUtf8(text) + "\n";
    const std::string path = Win32::FileSystemPath(m_path.GetString());
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    // A failed seek yields -1, which never rolls the file.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // Compared with the maximum widened with its sign.
    const bool roll = size >= 0 && static_cast<long long>(size) > static_cast<long long>(m_maxSize);
    if (roll)
        line += "rolling the log\n";
    WriteAll(fd, line);
    ::close(fd);
    if (roll) {
        const std::string rolled = Win32::FileSystemPath(m_rolledOverPath.GetString());
        ::unlink(rolled.c_str());
        if (!m_rolledOverPath.IsEmpty())
            ::rename(path.c_str(), rolled.c_str());
    }
}
