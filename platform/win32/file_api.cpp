/*
 * Carries out Win32 file calls with POSIX ones. CreateFileW opens a descriptor, takes a lock that
 * stands for the share mode and puts both behind a handle as a FileObject; the calls that take a
 * handle look that object up again. Reading, writing and flushing first ask whether the handle is
 * a StreamObject and pass the call on if so. Calls that take a name convert it with
 * FileSystemPath, and errno values become Win32 errors in FileErrorFromErrno, which needs the path
 * to tell a missing file from a missing folder. CopyFileExW takes the same kind of locks as
 * CreateFileW, so copies and open handles respect each other, and MoveFileW falls back on it
 * between file systems.
 */
#include "platform/win32/file_api.h"

#include "platform/win32/handle.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

// Owns the descriptor and closes it with the last reference, which also gives up the share lock
// taken on it. The access is what the caller asked for, kept apart from the descriptor's own mode.
class FileObject : public Win32::KernelObject {
public:
    FileObject(int fd, DWORD access) : m_fd(fd), m_access(access) {}
    ~FileObject() override { ::close(m_fd); }

    bool IsWaitable() const override { return false; }
    bool IsSignaled(DWORD) const override { return true; }

    int Fd() const { return m_fd; }
    // Tests the requested access and not the descriptor, because CreateFileW may open for reading
    // and writing merely to get a lock. A handle asked for with GENERIC_READ alone must still
    // refuse WriteFile.
    bool CanRead() const { return (m_access & GENERIC_READ) != 0; }
    bool CanWrite() const { return (m_access & GENERIC_WRITE) != 0; }

private:
    int m_fd;
    DWORD m_access;
};

// The shared pointer keeps the descriptor open until the calling function is done, even if another
// thread closes the handle meanwhile. A null result has already set the last error.
std::shared_ptr<FileObject> LookupFile(HANDLE handle)
{
    auto file = Win32::LookupHandleAs<FileObject>(handle);
    if (!file)
        SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

// Closes a descriptor when the scope ends unless released.
class FdCloser {
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    // Passes ownership to the caller; the -1 left behind makes the destructor do nothing.
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// The sharing lock on the whole file. false with errno when it is refused.
bool TakeShareLock(int fd, short type)
{
    // The empty initializer matters: F_OFD_SETLK demands that l_pid is 0. Start 0 with length 0
    // covers the file to its end, however far it grows.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    // An open file description lock belongs to this one open, so two handles in the same process
    // conflict too. Classic POSIX locks belong to the process and would vanish as soon as it
    // closed any descriptor of the file. F_OFD_SETLK doesn't wait for a lock held elsewhere.
    while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// POSIX lets a system report a lock held by someone else with either value.
bool IsLockConflict(int err) { return err == EAGAIN || err == EACCES; }

// The lock a handle with this descriptor and share mode takes; F_UNLCK for none.
short ShareLockType(int fd, bool exclusive)
{
    // Asks the descriptor for its real mode, since CreateFileW may have had to settle for less
    // than it wanted. A write lock needs a descriptor open for writing and a read lock one open
    // for reading. An exclusive handle on a read-only descriptor therefore gets a read lock, which
    // still keeps out write locks, and a shared handle on a write-only one gets none.
    const int mode = ::fcntl(fd, F_GETFL) & O_ACCMODE;
    if (exclusive)
        return mode == O_RDONLY ? static_cast<short>(F_RDLCK) : static_cast<short>(F_WRLCK);
    return mode == O_WRONLY ? static_cast<short>(F_UNLCK) : static_cast<short>(F_RDLCK);
}

// Files are opened with O_NONBLOCK so that a FIFO without a peer can't hang the open. Reads and
// writes are to block as usual, so the flag comes off again afterwards.
void ClearNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// The mode counts only when flags contain O_CREAT. On failure errno is that of the last open, and
// callers read it.
int OpenRetrying(const std::string& path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::chrono::system_clock::time_point ToTimePoint(const struct timespec& ts)
{
    using namespace std::chrono;
    return system_clock::time_point(duration_cast<system_clock::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

// Read-only means that nobody has a write bit: 0444 & 0222 is 0, while 0644 & 0222 is 0200 and
// gives NORMAL. Directories are decided first, so their permission bits never show.
DWORD AttributesOf(const struct stat& st)
{
    if (S_ISDIR(st.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    if ((st.st_mode & 0222) == 0)
        return FILE_ATTRIBUTE_READONLY;
    return FILE_ATTRIBUTE_NORMAL;
}

// The creation time is filled from st_ctim, which POSIX defines as the last status change.
// Directories report size 0 whatever st_size says.
void FillInformation(const struct stat& st, Win32::Detail::FileInformation& info)
{
    info.attributes = AttributesOf(st);
    info.size = S_ISDIR(st.st_mode) ? 0 : static_cast<ULONGLONG>(st.st_size);
    info.creationTime = Win32::ToFileTime(ToTimePoint(st.st_ctim));
    info.lastAccessTime = Win32::ToFileTime(ToTimePoint(st.st_atim));
    info.lastWriteTime = Win32::ToFileTime(ToTimePoint(st.st_mtim));
}

// Call it straight after the failing system call, before anything can overwrite errno. The
// constant false lets functions that return BOOL end with it in one statement.
bool SetErrorFromErrno(const std::string& path)
{
    SetLastError(Win32::FileErrorFromErrno(errno, path));
    return false;
}

// Copies the rest of in to out in chunks; chunk() after each one returns false
// to stop. Returns 0, or the errno of a failed read or write.
constexpr std::size_t kCopyChunk = 1 << 20;

// Both ways of copying move the descriptors' own offsets, so a switch from copy_file_range to read
// and write carries on exactly where the first stopped. transferred is brought up to date before
// chunkDone runs, which lets the callback report it. ECANCELED is the sign that chunkDone asked to
// stop.
int CopyData(int in, int out, ULONGLONG& transferred, const std::function<bool()>& chunkDone)
{
    bool useCopyRange = true;
    std::vector<char> buffer;
    for (;;) {
        ssize_t n;
        if (useCopyRange) {
            n = ::copy_file_range(in, nullptr, out, nullptr, kCopyChunk, 0);
            // These errors mean that the kernel or file system won't do this kind of copy for the
            // pair, for instance EXDEV across file systems. They switch to the buffer for the rest
            // of the copy; other errors, except EINTR, end it.
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                          errno == EPERM || errno == EBADF)) {
                useCopyRange = false;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno;
        } else {
            // The buffer of 1 << 20 bytes is allocated only once copy_file_range has been given
            // up.
            if (buffer.empty())
                buffer.resize(kCopyChunk);
            n = ::read(in, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno;
            // write may take fewer bytes than offered, so the loop goes on from done until the
            // whole block is out.
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w < 0)
                    return errno;
                done += w;
            }
        }
        // Zero is the end of the source, so an empty file finishes without a single call of
        // chunkDone.
        if (n == 0)
            return 0;
        transferred += static_cast<ULONGLONG>(n);
        if (!chunkDone())
            return ECANCELED;
    }
}

LARGE_INTEGER Large(ULONGLONG value)
{
    LARGE_INTEGER v;
    v.QuadPart = static_cast<LONGLONG>(value);
    return v;
}

} // namespace

namespace Win32 {

// Swapping bytes after the conversion can't damage a character, because UTF-8 uses the value of a
// backslash for nothing else. A drive letter gets no special treatment: "C:\a" becomes "C:/a".
std::string FileSystemPath(LPCWSTR path)
{
    std::string result = ToUtf8(path);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

// Goes through c_str(), so the path ends at the first NUL within the string.
std::string FileSystemPath(const std::wstring& path) { return FileSystemPath(path.c_str()); }

// Win32 has two errors where POSIX has ENOENT, so that case looks at the parent folder: if it
// exists only the file is missing, else the path is. err comes by value because the stat in here
// can change errno. Calls on a handle pass an empty path, which matters for ENOENT alone.
DWORD FileErrorFromErrno(int err, const std::string& path)
{
    switch (err) {
    case ENOENT: {
        std::string parent = path;
        // Slashes at the end go first, or the parent would be the name itself: "a/b/" becomes
        // "a/b" and then "a". A name without a slash has the parent "." and "/x" has "/".
        while (parent.size() > 1 && parent.back() == '/')
            parent.pop_back();
        const std::size_t slash = parent.rfind('/');
        parent = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : parent.substr(0, slash);
        struct stat st {};
        return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    default: return ErrorFromErrno(err);
    }
}

namespace Detail {

// lstat comes first because stat would follow a link and hide that it is one. A link shows its
// target's data plus the reparse flag. When the target can't be reached the call still succeeds,
// with the link's own times, size 0 and the reparse flag alone. On false, errno is left for the
// caller.
bool QueryFileInformation(const std::string& path, FileInformation& info)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISLNK(st.st_mode)) {
        FillInformation(st, info);
        return true;
    }
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0) {
        FillInformation(target, info);
    } else {
        FillInformation(st, info);
        info.attributes = 0;
        info.size = 0;
    }
    info.attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    return true;
}

} // namespace Detail

} // namespace Win32

// INVALID_FILE_ATTRIBUTES always comes with a last error. Success leaves the last error as it was.
DWORD GetFileAttributesW(LPCWSTR fileName)
{
    if (!fileName || !*fileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    const std::string path = Win32::FileSystemPath(fileName);
    Win32::Detail::FileInformation info;
    if (!Win32::Detail::QueryFileInformation(path, info)) {
        SetErrorFromErrno(path);
        return INVALID_FILE_ATTRIBUTES;
    }
    return info.attributes;
}

BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID information)
{
    if (level != GetFileExInfoStandard || !information) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!fileName || !*fileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    const std::string path = Win32::FileSystemPath(fileName);
    Win32::Detail::FileInformation info;
    if (!Win32::Detail::QueryFileInformation(path, info))
        return SetErrorFromErrno(path);
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(information);
    data->dwFileAttributes = info.attributes;
    data->ftCreationTime = info.creationTime;
    data->ftLastAccessTime = info.lastAccessTime;
    data->ftLastWriteTime = info.lastWriteTime;
    // The 64-bit size is split in two halves: 5 GiB is 0x140000000, so the high part is 1 and the
    // low part 0x40000000.
    data->nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(info.size);
    return TRUE;
}

// Takes its steps in a fixed order: open, refuse directories, lock, truncate, register the handle.
// The flags and the template handle are ignored, and dispositions other than the three checked
// below are refused.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD, HANDLE)
{
    if (!fileName || !*fileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (creationDisposition != CREATE_NEW && creationDisposition != CREATE_ALWAYS &&
        creationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string path = Win32::FileSystemPath(fileName);
    const bool wantRead = (desiredAccess & GENERIC_READ) != 0;
    const bool wantWrite = (desiredAccess & GENERIC_WRITE) != 0;
    // Sharing either reading or writing makes the handle a shared one; only a mode with neither
    // bit is exclusive.
    const bool exclusive = (shareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE)) == 0;

    // The lock needs a descriptor open for writing (exclusive) or reading
    // (shared): ask for both when the access alone would not allow it.
    const int asked = wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY;
    // Reading without sharing needs a write lock and shared writing needs a read lock, so both
    // open with O_RDWR. Shared reading stays at O_RDONLY and exclusive writing at O_WRONLY.
    const int forLock = (exclusive && !wantWrite) || (!exclusive && !wantRead) ? O_RDWR : asked;
    const auto open = [&](int create) {
        const int flags = O_CLOEXEC | O_NONBLOCK | create;
        int fd = OpenRetrying(path, forLock | flags, 0666);
        // The wider mode was wanted only for the lock, so a refusal, say for a file the user may
        // only read, is followed by a try with the mode the caller needs. ShareLockType then picks
        // a lock that this descriptor can hold.
        if (fd < 0 && forLock != asked && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY))
            fd = OpenRetrying(path, asked | flags, 0666);
        return fd;
    };

    int fd = -1;
    bool existed = false;
    if (creationDisposition == OPEN_EXISTING) {
        fd = open(0);
        existed = true;
    } else {
        // Creating with O_EXCL first shows for certain whether the file was there, which the last
        // error reports later. If it existed but is gone again when opened (ENOENT), the next
        // round tries to create it once more, up to three rounds. CREATE_NEW stops at the first
        // EEXIST.
        for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
            fd = open(O_CREAT | O_EXCL);
            if (fd >= 0 || errno != EEXIST || creationDisposition == CREATE_NEW)
                break;
            fd = open(0);
            existed = fd >= 0;
            if (fd < 0 && errno != ENOENT)
                break;
        }
    }
    if (fd < 0) {
        SetErrorFromErrno(path);
        return INVALID_HANDLE_VALUE;
    }
    // Closes the descriptor on each early return below, until Release hands it to the FileObject.
    FdCloser closer(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        SetErrorFromErrno(path);
        return INVALID_HANDLE_VALUE;
    }
    // A directory gets this far when opened with O_RDONLY. Opened for writing it fails earlier
    // with EISDIR, which maps to the same error.
    if (S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    ClearNonBlocking(fd);
    // Devices, pipes and the like are neither locked nor truncated.
    if (S_ISREG(st.st_mode)) {
        const short type = ShareLockType(fd, exclusive);
        if (type != F_UNLCK && !TakeShareLock(fd, type)) {
            SetLastError(IsLockConflict(errno) ? ERROR_SHARING_VIOLATION : Win32::ErrorFromErrno(errno));
            return INVALID_HANDLE_VALUE;
        }
        // Old content goes only after the lock is held, so an open refused with a sharing
        // violation leaves the other holder's data alone. This is why open isn't given O_TRUNC.
        if (creationDisposition == CREATE_ALWAYS && existed && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
            SetErrorFromErrno(path);
            return INVALID_HANDLE_VALUE;
        }
    }
    HANDLE handle = Win32::InsertHandle(std::make_shared<FileObject>(closer.Release(), desiredAccess));
    // The last error is set on success too: a valid handle with ERROR_ALREADY_EXISTS tells the
    // caller that CREATE_ALWAYS found a file.
    SetLastError(creationDisposition == CREATE_ALWAYS && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// Reads until the buffer is full or the file ends. The end is no error: the call returns TRUE with
// a smaller count, 0 if nothing was left. The count is cleared first, so calls refused by the
// checks report 0 bytes. Overlapped reads are not supported.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped)
{
    if (bytesRead)
        *bytesRead = 0;
    // Streams are tried before LookupFile, which would set ERROR_INVALID_HANDLE for them.
    if (auto stream = Win32::LookupHandleAs<Win32::StreamObject>(file)) {
        if (overlapped || (!buffer && bytesToRead != 0)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        return stream->Read(buffer, bytesToRead, bytesRead);
    }
    auto object = LookupFile(file);
    if (!object)
        return FALSE;
    if (overlapped || (!buffer && bytesToRead != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!object->CanRead()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD total = 0;
    while (total < bytesToRead) {
        const ssize_t n = ::read(object->Fd(), static_cast<char*>(buffer) + total, bytesToRead - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            SetLastError(Win32::FileErrorFromErrno(errno, std::string()));
            // Bytes read before the error are in the buffer already, so their number is reported
            // along with the failure.
            if (bytesRead)
                *bytesRead = total;
            return FALSE;
        }
        if (n == 0)
            break;
        total += static_cast<DWORD>(n);
    }
    if (bytesRead)
        *bytesRead = total;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace {

// The test switch's remaining bytes; negative without a limit.
std::mutex g_diskBudgetLock;
// Shared by all file handles of the process and touched only under g_diskBudgetLock.
long long g_diskBudget = -1;

// Takes the bytes out of the budget before they are written, so two threads can't spend the same
// ones. With 10 left and 25 wanted it grants 10 and the next call grants 0. Without a limit it
// grants everything.
DWORD TakeDiskBudget(DWORD wanted)
{
    std::lock_guard<std::mutex> lock(g_diskBudgetLock);
    if (g_diskBudget < 0)
        return wanted;
    const DWORD granted = static_cast<DWORD>(std::min<long long>(wanted, g_diskBudget));
    g_diskBudget -= granted;
    return granted;
}

// Gives back what a short write left over. If the limit has been lifted in the meantime nothing is
// added, as that would turn -1 into a limit.
void ReturnDiskBudget(DWORD unused)
{
    std::lock_guard<std::mutex> lock(g_diskBudgetLock);
    if (g_diskBudget >= 0)
        g_diskBudget += unused;
}

} // namespace

// Any negative number lifts the limit. With 0, the next write of at least one byte to a file
// handle fails at once.
void Win32::Testing::SetDiskFullAfter(long long bytes)
{
    std::lock_guard<std::mutex> lock(g_diskBudgetLock);
    g_diskBudget = bytes < 0 ? -1 : bytes;
}

// Writes until everything is out or an error ends it, so TRUE means the full count. On failure
// bytesWritten tells how much did go out. Streams branch off first and don't use up the disk
// budget.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped)
{
    if (bytesWritten)
        *bytesWritten = 0;
    if (auto stream = Win32::LookupHandleAs<Win32::StreamObject>(file)) {
        if (overlapped || (!buffer && bytesToWrite != 0)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        return stream->Write(buffer, bytesToWrite, bytesWritten);
    }
    auto object = LookupFile(file);
    if (!object)
        return FALSE;
    if (overlapped || (!buffer && bytesToWrite != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!object->CanWrite()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD total = 0;
    while (total < bytesToWrite) {
        // With a budget of 10, a call for 25 bytes writes 10, gets 0 granted in the next round and
        // fails with ERROR_DISK_FULL and a count of 10, like a disk that fills up halfway.
        const DWORD allowed = TakeDiskBudget(bytesToWrite - total);
        if (allowed == 0) {
            SetLastError(ERROR_DISK_FULL);
            if (bytesWritten)
                *bytesWritten = total;
            return FALSE;
        }
        const ssize_t n = ::write(object->Fd(), static_cast<const char*>(buffer) + total, allowed);
        if (n > 0 && static_cast<DWORD>(n) < allowed)
            ReturnDiskBudget(allowed - static_cast<DWORD>(n));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing is treated as a failure as well; repeating it could keep the
        // loop going forever.
        if (n <= 0) {
            SetLastError(n < 0 ? Win32::FileErrorFromErrno(errno, std::string()) : ERROR_WRITE_FAULT);
            if (bytesWritten)
                *bytesWritten = total;
            return FALSE;
        }
        total += static_cast<DWORD>(n);
    }
    if (bytesWritten)
        *bytesWritten = total;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Needs GENERIC_WRITE, also where the descriptor itself would allow fsync.
BOOL FlushFileBuffers(HANDLE file)
{
    if (auto stream = Win32::LookupHandleAs<Win32::StreamObject>(file))
        return stream->Flush();
    auto object = LookupFile(file);
    if (!object)
        return FALSE;
    if (!object->CanWrite()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::fsync(object->Fd()) != 0) {
        SetLastError(Win32::FileErrorFromErrno(errno, std::string()));
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The position belongs to the open file and is what the next ReadFile or WriteFile starts from.
// Moving beyond the end is allowed and doesn't change the size. Stream handles are refused as
// invalid, since only a FileObject has a position.
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod)
{
    auto object = LookupFile(file);
    if (!object)
        return FALSE;
    int whence;
    switch (moveMethod) {
    case FILE_BEGIN: whence = SEEK_SET; break;
    case FILE_CURRENT: whence = SEEK_CUR; break;
    case FILE_END: whence = SEEK_END; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
    const off_t position = ::lseek(object->Fd(), static_cast<off_t>(distance.QuadPart), whence);
    if (position < 0) {
        // lseek answers EINVAL when the result would lie before the start, for instance -5 from
        // FILE_BEGIN.
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : Win32::ErrorFromErrno(errno));
        return FALSE;
    }
    if (newPosition)
        newPosition->QuadPart = static_cast<LONGLONG>(position);
    return TRUE;
}

// Asks the descriptor, not a path, so the size is right even after the file was renamed or
// deleted.
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size)
{
    auto object = LookupFile(file);
    if (!object)
        return FALSE;
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat st {};
    if (::fstat(object->Fd(), &st) != 0) {
        SetLastError(Win32::ErrorFromErrno(errno));
        return FALSE;
    }
    size->QuadPart = static_cast<LONGLONG>(st.st_size);
    return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size))
        return INVALID_FILE_SIZE;
    if (sizeHigh)
        *sizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(size.QuadPart) >> 32);
    // A file of 0xFFFFFFFF bytes has a low part equal to INVALID_FILE_SIZE. Clearing the last
    // error is what lets a caller tell that size from a failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size.QuadPart);
}

// lstat and unlink don't follow links, so a link is removed itself, even one that points to a
// folder. Share locks are not consulted: the name goes at once, while descriptors already open
// keep the data.
BOOL DeleteFileW(LPCWSTR fileName)
{
    if (!fileName || !*fileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    const std::string path = Win32::FileSystemPath(fileName);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return SetErrorFromErrno(path);
    if (S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::unlink(path.c_str()) != 0)
        return SetErrorFromErrno(path);
    return TRUE;
}

// Locks the source for reading and the target for writing, copies, then sets the times. Nothing is
// truncated before all checks on the target have passed. From then on a failure or a cancel
// removes the target, so no half copy stays behind.
BOOL CopyFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, LPPROGRESS_ROUTINE progressRoutine, LPVOID data,
                 LPBOOL cancel, DWORD copyFlags)
{
    if (!existingFileName || !newFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!*existingFileName || !*newFileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    const std::string source = Win32::FileSystemPath(existingFileName);
    const std::string target = Win32::FileSystemPath(newFileName);

    const int in = OpenRetrying(source, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return SetErrorFromErrno(source);
    FdCloser inCloser(in);
    struct stat st {};
    if (::fstat(in, &st) != 0)
        return SetErrorFromErrno(source);
    if (!S_ISREG(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    ClearNonBlocking(in);
    // Refused while another handle holds a write lock on the source, as one opened for writing
    // without sharing does. The lock lasts until inCloser closes the descriptor.
    if (!TakeShareLock(in, F_RDLCK)) {
        SetLastError(IsLockConflict(errno) ? ERROR_SHARING_VIOLATION : Win32::ErrorFromErrno(errno));
        return FALSE;
    }

    const bool failIfExists = (copyFlags & COPY_FILE_FAIL_IF_EXISTS) != 0;
    bool created = true;
    // O_EXCL shows whether this call made the file, which decides if a failure may delete it. The
    // new file gets the source's permission bits, less the umask.
    int out = OpenRetrying(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0 && errno == EEXIST && !failIfExists) {
        created = false;
        out = OpenRetrying(target, O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    }
    if (out < 0)
        return SetErrorFromErrno(target);
    // Until the target holds data of this copy, a failure leaves it alone.
    bool ownsTarget = created;
    // Callers work out the error before the call, so close and unlink in here can't spoil the
    // errno it came from. It always returns FALSE.
    const auto fail = [&](DWORD error) {
        if (out >= 0)
            ::close(out);
        out = -1;
        if (ownsTarget)
            ::unlink(target.c_str());
        SetLastError(error);
        return FALSE;
    };
    if (!created) {
        struct stat existing {};
        if (::fstat(out, &existing) != 0)
            return fail(Win32::ErrorFromErrno(errno));
        // The same device and inode mean that both names lead to one file, perhaps through a link.
        // Truncating the target would then empty the source, so this has to come before ftruncate.
        if (existing.st_dev == st.st_dev && existing.st_ino == st.st_ino)
            return fail(ERROR_SHARING_VIOLATION);
        if (!S_ISREG(existing.st_mode))
            return fail(ERROR_ACCESS_DENIED);
        ClearNonBlocking(out);
    }
    // A file just created is locked too, because others can open it as soon as its name exists.
    if (!TakeShareLock(out, F_WRLCK))
        return fail(IsLockConflict(errno) ? ERROR_SHARING_VIOLATION : Win32::ErrorFromErrno(errno));
    if (!created) {
        // Set before ftruncate because the old content is given up here; a failure from now on
        // deletes the target.
        ownsTarget = true;
        if (::ftruncate(out, 0) != 0)
            return fail(Win32::FileErrorFromErrno(errno, target));
    }

    // The size at the time of opening. Progress calls keep showing this total even if the source
    // grows during the copy.
    const ULONGLONG total = static_cast<ULONGLONG>(st.st_size);
    ULONGLONG transferred = 0;
    bool quiet = false;
    // false when the copy is to end here.
    const auto report = [&](DWORD reason) {
        // After PROGRESS_QUIET the routine isn't called again, but the cancel flag is still
        // checked after each chunk.
        if (progressRoutine && !quiet) {
            // A file is reported as a single stream with number 1, so the stream figures repeat
            // those of the whole file.
            const DWORD answer = progressRoutine(Large(total), Large(transferred), Large(total), Large(transferred), 1,
                                                 reason, nullptr, nullptr, data);
            if (answer == PROGRESS_CANCEL || answer == PROGRESS_STOP)
                return false;
            if (answer == PROGRESS_QUIET)
                quiet = true;
        }
        return !(cancel && *cancel);
    };
    // The flag is looked at before the first callback, so a copy cancelled in advance makes no
    // progress call.
    if ((cancel && *cancel) || !report(CALLBACK_STREAM_SWITCH))
        return fail(ERROR_REQUEST_ABORTED);
    const int err = CopyData(in, out, transferred, [&] { return report(CALLBACK_CHUNK_FINISHED); });
    if (err == ECANCELED)
        return fail(ERROR_REQUEST_ABORTED);
    if (err != 0)
        return fail(Win32::FileErrorFromErrno(err, target));

    // Comes after the data, since each write would move the modification time again.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    const int closed = ::close(out);
    // The descriptor is gone even if close failed, and -1 keeps fail from closing it twice. close
    // can be the first to report a delayed write error, so a failure here still removes the
    // target.
    out = -1;
    if (closed != 0)
        return fail(Win32::FileErrorFromErrno(errno, target));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists)
{
    return CopyFileExW(existingFileName, newFileName, nullptr, nullptr, nullptr,
                       failIfExists ? COPY_FILE_FAIL_IF_EXISTS : 0);
}

// Never replaces an existing target. It tries one atomic rename first, then a checked rename where
// the file system lacks that flag, and copying plus deleting between file systems.
BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName)
{
    if (!existingFileName || !newFileName || !*existingFileName || !*newFileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    const std::string source = Win32::FileSystemPath(existingFileName);
    const std::string target = Win32::FileSystemPath(newFileName);
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0)
        return SetErrorFromErrno(source);
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return TRUE;
    int err = errno;
    if (err == EINVAL) {
        // A file system without RENAME_NOREPLACE (or a folder moved into itself).
        struct stat existing {};
        // A plain rename would replace the target, so an existing one is looked for first. lstat
        // also finds a link whose target is missing.
        if (::lstat(target.c_str(), &existing) == 0) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        if (::rename(source.c_str(), target.c_str()) == 0)
            return TRUE;
        err = errno;
        // EINVAL from a plain rename means that a folder was to move into itself.
        if (err == EINVAL) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    if (err == EEXIST || err == ENOTEMPTY) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (err == EXDEV) {
        // Only a regular file can be carried over by copying; folders and links are refused.
        if (!S_ISREG(st.st_mode)) {
            SetLastError(ERROR_NOT_SAME_DEVICE);
            return FALSE;
        }
        if (!CopyFileExW(existingFileName, newFileName, nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS)) {
            // The copy reports an existing target with another code than the rename does.
            // Translating it gives callers the same error either way.
            if (GetLastError() == ERROR_FILE_EXISTS)
                SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        if (::unlink(source.c_str()) != 0) {
            // Saved because the unlink of the copy overwrites errno. The copy is removed so that a
            // failed move leaves just the source.
            const int unlinkErr = errno;
            ::unlink(target.c_str());
            SetLastError(Win32::FileErrorFromErrno(unlinkErr, source));
            return FALSE;
        }
        return TRUE;
    }
    // lstat found the source at the start, so ENOENT is put down to the target's folder, and the
    // target's path then yields ERROR_PATH_NOT_FOUND.
    SetLastError(Win32::FileErrorFromErrno(err, err == ENOENT ? target : source));
    return FALSE;
}

// Any folder that exists counts as a fixed drive; a file or a missing path has no root. Null or an
// empty name stands for the current folder.
UINT GetDriveTypeW(LPCWSTR rootPathName)
{
    const std::string path = rootPathName && *rootPathName ? Win32::FileSystemPath(rootPathName) : std::string(".");
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return DRIVE_NO_ROOT_DIR;
    return DRIVE_FIXED;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes)
{
    const std::string path = directoryName && *directoryName ? Win32::FileSystemPath(directoryName) : std::string(".");
    struct statvfs vfs {};
    int result;
    do {
        result = ::statvfs(path.c_str(), &vfs);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int err = errno;
        // The argument names a folder, so a missing one is always a missing path, without the look
        // at the parent that FileErrorFromErrno would take.
        SetLastError(err == ENOENT ? ERROR_PATH_NOT_FOUND : Win32::FileErrorFromErrno(err, path));
        return FALSE;
    }
    // statvfs counts blocks in units of f_frsize, with f_bsize used where that is 0: 1000 blocks
    // of 4096 make 4096000 bytes. f_bavail leaves out blocks reserved for privileged users,
    // f_bfree includes them, so the caller's figure can be the smaller one.
    const ULONGLONG unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    if (freeBytesAvailableToCaller)
        freeBytesAvailableToCaller->QuadPart = unit * static_cast<ULONGLONG>(vfs.f_bavail);
    if (totalNumberOfBytes)
        totalNumberOfBytes->QuadPart = unit * static_cast<ULONGLONG>(vfs.f_blocks);
    if (totalNumberOfFreeBytes)
        totalNumberOfFreeBytes->QuadPart = unit * static_cast<ULONGLONG>(vfs.f_bfree);
    return TRUE;
}
