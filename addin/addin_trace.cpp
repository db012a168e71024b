/*
 * Writes the add-in's trace lines to a log file and shows its message boxes. The first trace call
 * settles, once for the process, where the log is, whether it can be used and whether ordinary
 * entries are on; later calls read that shared state. An entry passes from AddinTrace through
 * AddinTraceFormat to WriteAddinTraceLine, which trims an oversized log, adds the local time and
 * appends the line. The state has no lock.
 */
#include "addin/addin_trace.h"

#include "foundation/settings/app_locations.h"

#include "platform/ui/message_box.h"
#include "platform/win32/resources.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr UINT kCaptionStringId = 134;

// logReady governs all writing, traceEnabled just the ordinary entries of AddinTrace.
struct TraceState {
    CString logPath;
    bool initialised = false;
    bool logReady = false;
    bool traceEnabled = false;
};

TraceState& State()
{
    // The object is never destroyed, so a trace made while the process's static objects are being
    // destroyed can still use it.
    static TraceState* state = new TraceState;
    return *state;
}

bool IsFolder(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool WriteAll(int fd, const char* data, std::size_t size)
{
    // write may store fewer bytes than asked, so the loop goes on with the rest. An interrupted
    // call is repeated; a result of 0 counts as failure, which keeps the loop from spinning.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

void InitAddinTraceLog()
{
    TraceState& state = State();
    if (state.initialised)
        return;
    // Set before the checks, so a failed start is not tried again: a folder created later stays
    // unused by this process.
    state.initialised = true;
    state.logReady = false;
    const CString folder = GetUserLocalDataFolder();
    if (folder.IsEmpty() || !IsFolder(Win32::ToUtf8(folder)))
        return;
    state.logPath = CombineFolderAndName(folder, L"OvantaPptAddin.log");
    const CString switchFile = CombineFolderAndName(folder, L"OvantaPptAddin.debug");
    if (state.logPath.IsEmpty() || switchFile.IsEmpty())
        return;
    // Being able to open the switch file is enough; its content is not read.
    if (std::FILE* file = std::fopen(Win32::ToUtf8(switchFile).c_str(), "r")) {
        state.traceEnabled = true;
        std::fclose(file);
    }
    state.logReady = true;
}

void AddinTrace(const wchar_t* function, int line, const wchar_t* message)
{
    // Needed here although the writer initialises too, because traceEnabled is tested first.
    InitAddinTraceLog();
    if (State().traceEnabled)
        AddinTraceFormat(function, line, message);
}

void AddinTraceFormat(const wchar_t* function, int line, const wchar_t* message)
{
    WriteAddinTraceLine(FormatMessageText(L"%1:%2!04d! %3", function, line, message));
}

void WriteAddinTraceLine(const wchar_t* text)
{
    // Initialised first, so that an error entry as the process's first
    // trace is written too.
    InitAddinTraceLog();
    TraceState& state = State();
    if (!state.logReady)
        return;
    // A missing log has size -1 and skips the cut. The check comes before the append, so the log
    // may exceed the limit by its newest line until the next call.
    if (GetFileSizeByName(state.logPath) > kAddinTraceMaxSize && !KeepFileTail(state.logPath, kAddinTraceKeptSize)) {
        // Nothing sets this back, since initialisation runs once.
        state.logReady = false;
        return;
    }
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const CString line = FormatMessageText(L"%1!hu!-%2!02hu!-%3!02hu! %4!02hu!:%5!02hu!:%6!02hu! %7", now.wYear,
                                           now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, text);
    std::FILE* file = std::fopen(Win32::ToUtf8(state.logPath).c_str(), "a");
    if (!file)
        return;
    std::fprintf(file, "%s\n", Win32::ToUtf8(line).c_str());
    std::fclose(file);
}

bool KeepFileTail(const CString& path, std::int64_t bytes)
{
    // A negative count would turn into a huge size in the cast below.
    if (bytes < 0)
        return false;
    std::vector<char> buffer;
    try {
        buffer.assign(static_cast<std::size_t>(bytes), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const std::string file = Win32::ToUtf8(path);
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in)
        return false;
    std::size_t read = 0;
    // Counted from the end: keeping 0x100000 bytes of 0x200001 starts reading at 0x100001.
    if (::fseeko(in, -static_cast<off_t>(bytes), SEEK_END) == 0)
        read = std::fread(buffer.data(), 1, buffer.size(), in);
    struct stat info {};
    const bool known = ::fstat(::fileno(in), &info) == 0;
    std::fclose(in);

    // The same folder means the same file system, which rename needs to replace the log in one
    // step.
    std::string temporary = file + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, buffer.data(), read);
    // mkstemp creates the file for its owner alone, so the log's own permissions are carried over.
    if (ok && known)
        ::fchmod(fd, info.st_mode & 07777);
    // close stands first so that the descriptor is closed after a failed write too.
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(temporary.c_str(), file.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

std::int64_t GetFileSizeByName(const CString& path)
{
    const int fd = ::open(Win32::ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    const bool ok = ::fstat(fd, &info) == 0;
    ::close(fd);
    return ok ? static_cast<std::int64_t>(info.st_size) : -1;
}

int AddinMessageBox(HWND owner, UINT id, UINT style)
{
    CString text;
    text.LoadString(AfxGetResourceHandle(), id);
    return AddinMessageBoxText(owner, text, style);
}

int AddinMessageBoxText(HWND owner, const wchar_t* text, UINT style)
{
    CString caption;
    caption.LoadString(AfxGetResourceHandle(), kCaptionStringId);
    return MessageBox(owner, text ? text : L"", caption, style);
}

namespace AddinTraceDetail {

CString QualifiedName(const char* prettyFunction)
{
    std::string name = prettyFunction ? prettyFunction : "";
    // The parameter list goes first, because it and what follows may contain spaces that would
    // mislead the search for the last one. "void Free()" becomes "void Free", then "Free".
    if (const std::size_t open = name.find('('); open != std::string::npos)
        name.erase(open);
    if (const std::size_t space = name.rfind(' '); space != std::string::npos)
        name.erase(0, space + 1);
    const std::string anonymous = "{anonymous}::";
    for (std::size_t at; (at = name.find(anonymous)) != std::string::npos;)
        name.erase(at, anonymous.size());
    return Win32::FromUtf8(name);
}

} // namespace AddinTraceDetail
