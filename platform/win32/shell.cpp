/*
 * Carries out the shell's copy and delete requests with POSIX calls and hands out folder locations
 * as item lists. SHFileOperationW splits the path lists and sends a copy through CopyWithProgress
 * and CopyFiles to CopyItem, which recurses with CopyFolder, while a delete goes to DeleteItem,
 * which may try the trash first. Results travel up as Win32 error codes, plus two private values
 * that are turned into something else before they reach the caller. The abort hook and the
 * progress window are process-wide and are read and set under one mutex.
 * SHGetSpecialFolderLocation and SHGetPathFromIDListW share a private item format and must change
 * together.
 */
#include "platform/win32/shell.h"

#include "platform/win32/errors.h"
#include "platform/win32/file_api.h"
#include "platform/win32/folders.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::mutex g_hookMutex;
std::function<bool(const std::wstring&)> g_abortHook;   // guarded by g_hookMutex
Win32::ShellCopyProgressWindow g_progressWindow = nullptr; // guarded by g_hookMutex

// Copies the hook under the lock and calls it after the lock is released. The hook may therefore
// take its time or call SetShellCopyAbortHook itself without a deadlock.
bool UserCancels(const std::string& source)
{
    std::function<bool(const std::wstring&)> hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_abortHook;
    }
    return hook && hook(Win32::WideFromUtf8(source));
}

// The list is a run of NUL-terminated strings closed by an empty one: L"a\0b\0" with its implicit
// final NUL gives two paths. Without the second NUL at the end the loop would run past the buffer.
// A null list gives no paths.
std::vector<std::string> ParseList(LPCWSTR list)
{
    std::vector<std::string> paths;
    if (!list)
        return paths;
    for (const wchar_t* p = list; *p; p += std::wcslen(p) + 1)
        paths.push_back(Win32::FileSystemPath(p));
    return paths;
}

// Trailing slashes go first, so "/a/b/" gives "b" and not an empty name. The root "/" does give an
// empty name.
std::string BaseName(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

DWORD ErrorOf(int err, const std::string& path) { return Win32::FileErrorFromErrno(err, path); }

// The names in a folder but "." and "..", in byte order.
bool FolderEntries(const std::string& folder, std::vector<std::string>& names, int& err)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        err = errno;
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return true;
}

// Resolves links and dots in both paths, even when the end of a path does not exist yet. The added
// slashes make the comparison stop at whole names: "/a/bc/" does not start with "/a/b/". A folder
// counts as inside itself.
bool Inside(const std::string& path, const std::string& folder)
{
    std::error_code ec;
    std::string p = fs::weakly_canonical(fs::absolute(path, ec), ec).string();
    std::string f = fs::weakly_canonical(fs::absolute(folder, ec), ec).string();
    if (p.empty() || f.empty())
        return false;
    if (p.back() != '/')
        p += '/';
    if (f.back() != '/')
        f += '/';
    return p.compare(0, f.size(), f) == 0;
}

// Private result for a copy stopped by the user. CopyFiles turns it into fAnyOperationsAborted and
// a return of 0.
constexpr DWORD kAborted = 0xFFFFFFFFu;

// One FO_COPY under way: where it reports, and the bytes of the files done.
struct CopyRun {
    Win32::ShellCopyProgress* progress = nullptr;
    // Counts finished files only; ReportChunk adds the part of the current file, so 1000 bytes
    // done and 250 transferred show as 1250.
    ULONGLONG done = 0;

    bool Cancelled() const { return progress && progress->Cancelled(); }
};

// Passed to CopyFileExW only when there is a progress object, so the pointer needs no check here.
DWORD ReportChunk(LARGE_INTEGER, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD,
                  HANDLE, HANDLE, LPVOID data)
{
    const auto* run = static_cast<const CopyRun*>(data);
    run->progress->SetCopied(run->done + static_cast<ULONGLONG>(transferred.QuadPart));
    return run->progress->Cancelled() ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

// The bytes of the regular files below path (links are copied as links).
ULONGLONG BytesToCopy(const std::string& path)
{
    struct stat st {};
    // What cannot be read counts as 0 bytes. The sum only feeds the progress total; the copy
    // itself meets the same path later and reports its error.
    if (::lstat(path.c_str(), &st) != 0)
        return 0;
    if (S_ISREG(st.st_mode))
        return static_cast<ULONGLONG>(st.st_size);
    if (!S_ISDIR(st.st_mode))
        return 0;
    std::vector<std::string> names;
    int err = 0;
    if (!FolderEntries(path, names, err))
        return 0;
    ULONGLONG bytes = 0;
    for (const std::string& name : names)
        bytes += BytesToCopy(Join(path, name));
    return bytes;
}

DWORD CopyItem(const std::string& source, const std::string& target, CopyRun& run);

// Merges into a folder that already exists. The stat follows links, so a link to a folder will do
// as the target, while a plain file in its place is an error. The first failing entry ends the
// copy and leaves what was copied before it.
DWORD CopyFolder(const std::string& source, const std::string& target, CopyRun& run)
{
    if (::mkdir(target.c_str(), 0777) != 0 && errno != EEXIST)
        return ErrorOf(errno, target);
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ERROR_ALREADY_EXISTS;
    // The names are collected and the folder closed before descending, so a deep tree does not
    // hold one open folder per level.
    std::vector<std::string> names;
    int err = 0;
    if (!FolderEntries(source, names, err))
        return ErrorOf(err, source);
    for (const std::string& name : names) {
        const DWORD result = CopyItem(Join(source, name), Join(target, name), run);
        if (result != 0)
            return result;
    }
    return 0;
}

// Looks at the source with lstat, so a link is recreated with its own text and not followed. That
// also keeps the recursion from going round a link that points back up the tree.
DWORD CopyItem(const std::string& source, const std::string& target, CopyRun& run)
{
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0)
        return ErrorOf(errno, source);
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const fs::path link = fs::read_symlink(source, ec);
        if (ec)
            return ErrorOf(ec.value(), source);
        struct stat existing {};
        // symlink refuses an existing name, so an old file or link is removed first. An existing
        // folder is left alone and makes the symlink call fail.
        if (::lstat(target.c_str(), &existing) == 0 && !S_ISDIR(existing.st_mode))
            ::unlink(target.c_str());
        if (::symlink(link.c_str(), target.c_str()) != 0)
            return ErrorOf(errno, target);
        return 0;
    }
    if (S_ISDIR(st.st_mode))
        return CopyFolder(source, target, run);
    // Asked before each regular file; folders and links pass without a question.
    if (UserCancels(source) || run.Cancelled())
        return kAborted;
    const std::wstring from = Win32::WideFromUtf8(source);
    const std::wstring to = Win32::WideFromUtf8(target);
    if (!CopyFileExW(from.c_str(), to.c_str(), run.progress ? &ReportChunk : nullptr, &run, nullptr, 0)) {
        const DWORD error = GetLastError();
        // The abort code counts as the user's cancel only when the progress object agrees;
        // otherwise it is passed on as an ordinary error.
        return error == ERROR_REQUEST_ABORTED && run.Cancelled() ? kAborted : error;
    }
    // Uses the size from lstat, the same measure as BytesToCopy, so the running count matches the
    // total.
    run.done += static_cast<ULONGLONG>(st.st_size);
    if (run.progress)
        run.progress->SetCopied(run.done);
    return 0;
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// With FOF_MULTIDESTFILES each source has its own target and the counts must match. Otherwise the
// first target is the folder that takes all the sources, and further targets are ignored.
int CopyFiles(SHFILEOPSTRUCTW& operation, const std::vector<std::string>& sources, CopyRun& run)
{
    const std::vector<std::string> targets = ParseList(operation.pTo);
    if (targets.empty())
        return ERROR_INVALID_PARAMETER;
    const bool multiple = (operation.fFlags & FOF_MULTIDESTFILES) != 0;
    if (multiple && targets.size() != sources.size())
        return ERROR_INVALID_PARAMETER;
    if (!multiple) {
        std::error_code ec;
        fs::create_directories(targets[0], ec);
        // Whether the folder is there now decides, not the result of creating it, so an existing
        // folder passes.
        if (!IsFolder(targets[0]))
            return ec ? ErrorOf(ec.value(), targets[0]) : ERROR_ALREADY_EXISTS;
    }
    if (run.progress) {
        ULONGLONG total = 0;
        for (const std::string& source : sources)
            total += BytesToCopy(source);
        run.progress->SetTotal(total);
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string& source = sources[i];
        std::string target = multiple ? targets[i] : Join(targets[0], BaseName(source));
        // A file whose own target is an existing folder goes into it: "/a/x.txt" to "/b" becomes
        // "/b/x.txt".
        if (multiple && !IsFolder(source) && IsFolder(target))
            target = Join(target, BaseName(source));
        // CopyFolder creates its target before it lists the source. A target inside the source
        // would show up in that list and be copied into itself without end.
        if (IsFolder(source) && Inside(target, source))
            return DE_DESTSUBTREE;
        const DWORD result = CopyItem(source, target, run);
        if (result == kAborted) {
            operation.fAnyOperationsAborted = TRUE;
            return 0;
        }
        if (result != 0)
            return static_cast<int>(result);
    }
    return 0;
}

// Reads the window function once, under the lock, and calls it without the lock. Without a window,
// or with FOF_SILENT, the copy runs directly and only the abort hook can stop it.
int CopyWithProgress(SHFILEOPSTRUCTW& operation, const std::vector<std::string>& sources)
{
    Win32::ShellCopyProgressWindow window = nullptr;
    if (!(operation.fFlags & FOF_SILENT)) {
        std::lock_guard lock(g_hookMutex);
        window = g_progressWindow;
    }
    if (!window) {
        CopyRun run;
        return CopyFiles(operation, sources, run);
    }
    const std::wstring title = operation.lpszProgressTitle ? operation.lpszProgressTitle : L"";
    // The callback refers to the operation and the sources by reference, so the window function
    // must not let it run on after this call has returned.
    return window(operation.hwnd, title, [&](Win32::ShellCopyProgress& progress) {
        CopyRun run;
        run.progress = &progress;
        return CopyFiles(operation, sources, run);
    });
}

// A relative XDG_DATA_HOME is ignored. Next comes HOME, then the home folder from the user
// database when HOME is unset or empty.
std::string HomeDataFolder()
{
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return data;
    const char* home = std::getenv("HOME");
    std::string folder = home && *home ? home : "";
    if (folder.empty()) {
        if (const passwd* user = ::getpwuid(::getuid()))
            folder = user->pw_dir;
    }
    return folder + "/.local/share";
}

// Works on bytes and keeps slashes, so "/a b" becomes "/a%20b". The unsigned type matters: a
// negative char would be invalid for isalnum and would give a wrong index into kHex.
std::string PercentEncoded(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string result;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            result += static_cast<char>(c);
        } else {
            result += '%';
            result += kHex[c >> 4];
            result += kHex[c & 0xF];
        }
    }
    return result;
}

std::string TrashInfo(const std::string& originalPath)
{
    const time_t now = Win32::NowAsTimeT();
    struct tm local {};
    ::localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + PercentEncoded(originalPath) + "\nDeletionDate=" + date + "\n";
}

// The name of the n-th candidate for name in the trash: "a.txt", "a.2.txt", ...
std::string TrashName(const std::string& name, int n)
{
    if (n == 1)
        return name;
    const std::size_t dot = name.rfind('.');
    // The number goes before the last extension only: "a.tar.gz" becomes "a.tar.2.gz". A leading
    // dot does not start an extension, so ".profile" becomes ".profile.2".
    if (dot == std::string::npos || dot == 0)
        return name + "." + std::to_string(n);
    return name.substr(0, dot) + "." + std::to_string(n) + name.substr(dot);
}

// Tells DeleteItem to remove the item for good instead; it does not leave that function.
constexpr DWORD kOtherFileSystem = 0xFFFFFFFEu;

// Moves path to the trash; kOtherFileSystem when it cannot go there.
DWORD MoveToTrash(const std::string& path, const struct stat& item)
{
    const std::string trash = Win32::TrashFolder();
    const std::string files = trash + "/files";
    const std::string info = trash + "/info";
    for (const std::string& folder : {trash, files, info}) {
        // mkdir makes one level with access for the owner only. If a parent is missing,
        // create_directories builds the whole path.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            std::error_code ec;
            fs::create_directories(folder, ec);
            if (!IsFolder(folder))
                return kOtherFileSystem;
        }
    }
    struct stat trashStat {};
    // A rename cannot cross file systems, so the devices are compared before an info file is
    // written.
    if (::stat(files.c_str(), &trashStat) != 0 || trashStat.st_dev != item.st_dev)
        return kOtherFileSystem;

    std::error_code ec;
    const std::string original = fs::absolute(path, ec).lexically_normal().string();
    const std::string contents = TrashInfo(original);
    const std::string name = BaseName(path);
    // The info file comes first: O_EXCL reserves the name against other processes using the trash.
    // If the name is taken there or in the files folder, the next number is tried.
    for (int n = 1; n < 100000; ++n) {
        const std::string candidate = TrashName(name, n);
        const std::string infoPath = info + "/" + candidate + ".trashinfo";
        const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return ErrorOf(errno, infoPath);
        }
        const bool written = ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            ::unlink(infoPath.c_str());
            return ERROR_WRITE_FAULT;
        }
        const std::string target = files + "/" + candidate;
        // RENAME_NOREPLACE protects an item that lies in the files folder without an info file.
        // When the move fails, the info file is removed again so that it does not describe an item
        // that is not there.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        const int err = errno;
        ::unlink(infoPath.c_str());
        if (err == EEXIST)
            continue;
        // Can still happen when the device numbers match, for instance across bind mounts.
        if (err == EXDEV)
            return kOtherFileSystem;
        return ErrorOf(err, path);
    }
    return ERROR_ALREADY_EXISTS;
}

// Only kOtherFileSystem leads on to permanent removal. Another trash error is returned with the
// item still in place, so a failed undoable delete does not destroy it.
DWORD DeleteItem(const std::string& path, bool toTrash)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return ErrorOf(errno, path);
    if (toTrash) {
        const DWORD result = MoveToTrash(path, st);
        if (result != kOtherFileSystem)
            return result;
    }
    std::error_code ec;
    // Removes a link itself and not what it points to. After an error part of a folder may already
    // be gone.
    fs::remove_all(path, ec);
    return ec ? ErrorOf(ec.value(), path) : 0;
}

int DeleteFiles(const SHFILEOPSTRUCTW& operation, const std::vector<std::string>& sources)
{
    const bool toTrash = (operation.fFlags & FOF_ALLOWUNDO) != 0;
    for (const std::string& source : sources) {
        const DWORD result = DeleteItem(source, toTrash);
        if (result != 0)
            return static_cast<int>(result);
    }
    return 0;
}

// The shell's allocator over malloc.
class ShellAllocator final : public IMalloc {
public:
    HRESULT QueryInterface(REFIID, void** object) override
    {
        if (object)
            *object = nullptr;
        return object ? E_NOINTERFACE : E_POINTER;
    }
    // The one allocator is a static object, so references are not counted and Release frees
    // nothing.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // malloc(0) may return null, which a caller would take for lack of memory, so at least one
    // byte is asked for.
    void* Alloc(SIZE_T size) override { return std::malloc(size ? size : 1); }
    void* Realloc(void* block, SIZE_T size) override { return std::realloc(block, size); }
    void Free(void* block) override { std::free(block); }
    SIZE_T GetSize(void* block) override { return block ? ::malloc_usable_size(block) : static_cast<SIZE_T>(-1); }
    int DidAlloc(void*) override { return -1; }
    void HeapMinimize() override {}
};

ShellAllocator g_allocator;

// Our item: "VPTH" then the path's wide characters with their NUL.
constexpr char kItemTag[4] = {'V', 'P', 'T', 'H'};

} // namespace

namespace Win32 {

// Returns the previous function so that the caller can put it back. A copy already under way keeps
// the window it started with.
ShellCopyProgressWindow SetShellCopyProgressWindow(ShellCopyProgressWindow window)
{
    std::lock_guard lock(g_hookMutex);
    return std::exchange(g_progressWindow, window);
}

// An empty function removes the hook. The hook is fetched anew for each file, so a change also
// affects a copy under way.
void SetShellCopyAbortHook(std::function<bool(const std::wstring& source)> hook)
{
    std::lock_guard lock(g_hookMutex);
    g_abortHook = std::move(hook);
}

std::string TrashFolder() { return HomeDataFolder() + "/Trash"; }

} // namespace Win32

// A cancelled copy also returns 0, so callers have to look at fAnyOperationsAborted as well. All
// the sources are checked for an empty path before the first one is touched.
int SHFileOperationW(LPSHFILEOPSTRUCTW operation)
{
    if (!operation)
        return ERROR_INVALID_PARAMETER;
    operation->fAnyOperationsAborted = FALSE;
    const std::vector<std::string> sources = ParseList(operation->pFrom);
    if (sources.empty())
        return ERROR_INVALID_PARAMETER;
    for (const std::string& source : sources)
        if (source.empty())
            return ERROR_PATH_NOT_FOUND;
    switch (operation->wFunc) {
    case FO_COPY: return CopyWithProgress(*operation, sources);
    case FO_DELETE: return DeleteFiles(*operation, sources);
    case FO_MOVE:
    case FO_RENAME: return ERROR_NOT_SUPPORTED;
    default: return ERROR_INVALID_PARAMETER;
    }
}

HRESULT SHGetMalloc(IMalloc** allocator)
{
    if (!allocator)
        return E_INVALIDARG;
    *allocator = &g_allocator;
    return S_OK;
}

// The caller owns the returned list and frees it through the allocator from SHGetMalloc. On
// failure *itemList is null.
HRESULT SHGetSpecialFolderLocation(HWND, int csidl, PIDLIST_ABSOLUTE* itemList)
{
    if (!itemList)
        return E_INVALIDARG;
    *itemList = nullptr;
    wchar_t path[MAX_PATH] = {};
    const HRESULT hr = SHGetFolderPathW(nullptr, (csidl & ~CSIDL_FLAG_MASK) | CSIDL_FLAG_CREATE, nullptr,
                                        SHGFP_TYPE_CURRENT, path);
    if (FAILED(hr))
        return hr;
    const std::size_t characters = std::wcslen(path) + 1;
    // The item's size includes its own size field. With a 4-byte wchar_t, a path of 4 characters
    // and its NUL take 20 bytes, so the item is 2 + 4 + 20 = 26 and the block 28, with a zero
    // USHORT that ends the list.
    const std::size_t itemSize = sizeof(USHORT) + sizeof kItemTag + characters * sizeof(wchar_t);
    auto* block = static_cast<BYTE*>(g_allocator.Alloc(itemSize + sizeof(USHORT)));
    if (!block)
        return E_OUTOFMEMORY;
    const USHORT cb = static_cast<USHORT>(itemSize);
    const USHORT end = 0;
    std::memcpy(block, &cb, sizeof cb);
    std::memcpy(block + sizeof cb, kItemTag, sizeof kItemTag);
    // Copied as bytes because the text starts at offset 6, which need not be aligned for wchar_t.
    std::memcpy(block + sizeof cb + sizeof kItemTag, path, characters * sizeof(wchar_t));
    std::memcpy(block + itemSize, &end, sizeof end);
    *itemList = reinterpret_cast<PIDLIST_ABSOLUTE>(block);
    return S_OK;
}

// Reads the first item only, and only one with our tag. The buffer must hold MAX_PATH characters;
// it is an empty string when the item is refused.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE itemList, LPWSTR path)
{
    if (!itemList || !path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    path[0] = L'\0';
    const auto* block = reinterpret_cast<const BYTE*>(itemList);
    USHORT cb = 0;
    std::memcpy(&cb, block, sizeof cb);
    const std::size_t header = sizeof cb + sizeof kItemTag;
    // Requiring room for at least one character keeps characters - 1 below from wrapping.
    if (cb < header + sizeof(wchar_t) || std::memcmp(block + sizeof cb, kItemTag, sizeof kItemTag) != 0)
        return FALSE;
    const std::size_t characters = (cb - header) / sizeof(wchar_t);
    if (characters > MAX_PATH)
        return FALSE;
    std::memcpy(path, block + header, characters * sizeof(wchar_t));
    // Ends the text even if the item's last character is not a NUL.
    path[characters - 1] = L'\0';
    return TRUE;
}
