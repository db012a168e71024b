/*
 * Provides Win32 process calls on top of Linux: priority, command line, environment and fault
 * handlers. The command line is built once from /proc/self/cmdline with quoting that the splitter
 * reverses, and ProgramArguments splits it again unless a host has set a list of its own. Vectored
 * handlers sit in a fixed table that is changed under a mutex but read without it by FaultHandler,
 * which the first registration installs for the fault signals. Failing calls leave their reason in
 * SetLastError.
 */
#include "platform/win32/process_info.h"

#include "platform/win32/errors.h"
#include "platform/win32/format.h"
#include "platform/win32/module.h"
#include "platform/win32/text.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Compared by value only. The priority functions accept this one handle and refuse others.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

struct PriorityEntry {
    DWORD priorityClass;
    int nice;
};
// Used in both directions: SetPriorityClass looks for an exact class, GetPriorityClass for the
// nearest nice value, where the order of the entries decides ties.
constexpr std::array<PriorityEntry, 6> kPriorities{{
    {IDLE_PRIORITY_CLASS, 19},
    {BELOW_NORMAL_PRIORITY_CLASS, 5},
    {NORMAL_PRIORITY_CLASS, 0},
    {ABOVE_NORMAL_PRIORITY_CLASS, -5},
    {HIGH_PRIORITY_CLASS, -10},
    {REALTIME_PRIORITY_CLASS, -20},
}};

// Quotes an argument so that CommandLineToArgvW reads it back unchanged.
std::wstring QuoteArgument(const std::wstring& arg)
{
    // An empty argument must be quoted or it would vanish between two blanks. Backslashes alone
    // need no quotes, because they are special only before a quote.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    // Backslashes are held back until the next character shows whether they need doubling.
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // One backslash followed by a quote is written as three and the quote. The splitter halves
        // 3 to one backslash, and the odd one left over makes the quote literal.
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows directly, so trailing backslashes are doubled. Otherwise the last
    // one would escape that quote and the argument would run on into the next.
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

// Each argument in the file ends with a NUL, so an empty argument shows up as two NULs in a row
// and is kept as a pair of quotes. If the file cannot be read, the line is empty.
std::wstring BuildCommandLine()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::wstring line;
    std::size_t start = 0;
    bool first = true;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos)
            end = bytes.size();
        const std::wstring arg = Win32::WideFromUtf8(std::string_view(bytes).substr(start, end - start));
        if (!first)
            line += L' ';
        // The program's name takes no escapes, only quotes around blanks.
        line += first ? (arg.find_first_of(L" \t") == std::wstring::npos ? arg : L"\"" + arg + L"\"")
                      : QuoteArgument(arg);
        first = false;
        start = end + 1;
    }
    return line;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Walks a NUL-terminated line, which must not be null. The program is read by simpler rules than
// the rest and is pushed even when empty, so a line that starts with a blank gets an empty program
// name.
std::vector<std::wstring> SplitCommandLine(const wchar_t* p)
{
    std::vector<std::wstring> args;
    // The program: up to the closing quote, or to the first blank.
    std::wstring program;
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"')
            program += *p++;
        // An unclosed quote ends at the NUL, and stepping over that would leave the string.
        if (*p == L'"')
            ++p;
    } else {
        while (*p && !IsBlank(*p))
            program += *p++;
    }
    args.push_back(program);

    for (;;) {
        // Blanks are skipped before the end test, so trailing blanks add no empty argument.
        while (IsBlank(*p))
            ++p;
        if (!*p)
            break;
        std::wstring arg;
        bool quoted = false;
        while (*p && (quoted || !IsBlank(*p))) {
            if (*p == L'\\') {
                std::size_t count = 0;
                while (*p == L'\\') {
                    ++count;
                    ++p;
                }
                // An even count leaves p on the quote, and the next pass treats it as an opening
                // or closing one. An odd count uses the quote up here as text.
                if (*p == L'"') {
                    arg.append(count / 2, L'\\');
                    if (count % 2 == 1) {
                        arg += L'"';
                        ++p;
                    }
                } else {
                    arg.append(count, L'\\');
                }
            } else if (*p == L'"') {
                // Reading p[1] stays in bounds because p is on a quote, so the NUL comes next at
                // the earliest. A doubled quote adds one quote and leaves the quoting on.
                if (quoted && p[1] == L'"') {
                    arg += L'"';
                    p += 2;
                } else {
                    quoted = !quoted;
                    ++p;
                }
            } else {
                arg += *p++;
            }
        }
        // Pushed even when empty: a bare pair of quotes switches quoting on and off without adding
        // text, yet counts as an argument.
        args.push_back(arg);
    }
    return args;
}

// --- vectored exception handlers -------------------------------------------

constexpr int kMaxHandlers = 16;
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// Serialises adding and removing handlers and also guards g_signalsInstalled. FaultHandler must
// not take it, since a fault in a thread that already holds it would deadlock.
std::mutex g_handlerMutex;
// In call order; read by the signal handler without a lock.
std::atomic<PVECTORED_EXCEPTION_HANDLER> g_handlers[kMaxHandlers];
std::atomic<int> g_handlerCount{0};
// Never reset, so the signals stay installed after the last handler is removed.
bool g_signalsInstalled = false;

DWORD ExceptionCodeOf(int signal)
{
    switch (signal) {
    case SIGBUS: return EXCEPTION_IN_PAGE_ERROR;
    case SIGILL: return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE: return EXCEPTION_INT_DIVIDE_BY_ZERO;
    default: return EXCEPTION_ACCESS_VIOLATION;
    }
}

// Runs the registered handlers in table order and ignores what they return. The record lives on
// this stack frame, so a handler must not keep the pointers after it returns.
void FaultHandler(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    EXCEPTION_RECORD record{};
    record.ExceptionCode = ExceptionCodeOf(signal);
    record.ExceptionAddress = info ? info->si_addr : nullptr;
    record.NumberParameters = 2;
    // Entry 1 repeats the fault address as a number. Entry 0 stays 0 from the initialisation.
    record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(record.ExceptionAddress);
    EXCEPTION_POINTERS pointers{&record, context};
    // A slot below this count can still be null, because a removal clears the last slot before it
    // lowers the count.
    const int count = g_handlerCount.load();
    for (int i = 0; i < count && i < kMaxHandlers; ++i)
        if (PVECTORED_EXCEPTION_HANDLER handler = g_handlers[i].load())
            handler(&pointers);
    // Nothing repairs a fault: take the default action once this returns.
    struct sigaction fallback {};
    // The signal is blocked while its own handler runs, so the raise below stays pending until the
    // return and then meets the default action. This also ends the process when the signal was
    // sent with kill and no instruction would fault again.
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
    errno = savedErrno;
}

void InstallFaultSignals()
{
    // An alternate stack lets a stack overflow still reach the handlers.
    static std::vector<char> alternate(64 * 1024);
    // The storage is static because the kernel goes on using it after this function returns.
    stack_t stack{};
    stack.ss_sp = alternate.data();
    stack.ss_size = alternate.size();
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = FaultHandler;
    // SA_SIGINFO selects the three-argument handler that receives the fault address, and
    // SA_ONSTACK moves it to the alternate stack.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFaultSignals)
        ::sigaction(signal, &action, nullptr);
}

} // namespace

HANDLE GetCurrentProcess()
{
    return kCurrentProcess;
}

BOOL SetPriorityClass(HANDLE process, DWORD priorityClass)
{
    if (process != kCurrentProcess) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const PriorityEntry* entry = nullptr;
    for (const PriorityEntry& candidate : kPriorities)
        if (candidate.priorityClass == priorityClass)
            entry = &candidate;
    if (!entry) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The nice value belongs to each thread: set it on all of them.
    bool ok = ::setpriority(PRIO_PROCESS, 0, entry->nice) == 0;
    // Saved at once, because later calls overwrite errno. The first failure is the one reported,
    // though the remaining threads are still tried.
    int error = ok ? 0 : errno;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* task = ::readdir(tasks)) {
            // "." and ".." convert to 0 and are skipped. ESRCH means that a thread ended after it
            // was listed, which is no failure.
            const int tid = std::atoi(task->d_name);
            if (tid > 0 && ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), entry->nice) != 0 && errno != ESRCH
                && ok) {
                ok = false;
                error = errno;
            }
        }
        ::closedir(tasks);
    }
    if (!ok) {
        SetLastError(error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED : Win32::ErrorFromErrno(error));
        return FALSE;
    }
    return TRUE;
}

DWORD GetPriorityClass(HANDLE process)
{
    if (process != kCurrentProcess) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // -1 is also a valid nice value, so only an errno that was cleared beforehand can tell it from
    // an error.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, 0);
    if (nice == -1 && errno != 0) {
        SetLastError(Win32::ErrorFromErrno(errno));
        return 0;
    }
    // Only a strictly nearer entry replaces the current one, so ties go to the earlier. Nice 10 is
    // 9 from idle and 5 from below normal, giving below normal; nice 12 is 7 from both and stays
    // idle.
    const PriorityEntry* best = &kPriorities[0];
    for (const PriorityEntry& candidate : kPriorities)
        if (std::abs(candidate.nice - nice) < std::abs(best->nice - nice))
            best = &candidate;
    return best->priorityClass;
}

// Built on the first call and kept for the life of the process. Callers share this one buffer and
// must not free it.
LPWSTR GetCommandLineW()
{
    static std::wstring line = BuildCommandLine();
    return line.data();
}

LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* numArgs)
{
    if (!numArgs) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::wstring> args;
    if (!commandLine || !*commandLine) {
        wchar_t path[4096] = {};
        GetModuleFileNameW(nullptr, path, 4096);
        args.emplace_back(path);
    } else {
        args = SplitCommandLine(commandLine);
    }
    std::size_t chars = 0;
    for (const std::wstring& arg : args)
        chars += arg.size() + 1;
    // The pointer array comes first, with one more entry for the closing null, and the texts
    // follow. For "p" and "ab" with 8-byte pointers and 4-byte characters that is 24 + 5 * 4 = 44
    // bytes.
    const std::size_t pointerBytes = (args.size() + 1) * sizeof(LPWSTR);
    auto* block = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, pointerBytes + chars * sizeof(wchar_t)));
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* pointers = reinterpret_cast<LPWSTR*>(block);
    auto* text = reinterpret_cast<wchar_t*>(block + pointerBytes);
    for (std::size_t i = 0; i < args.size(); ++i) {
        pointers[i] = text;
        // The extra character is the terminating NUL, already counted in chars.
        std::wmemcpy(text, args[i].c_str(), args[i].size() + 1);
        text += args[i].size() + 1;
    }
    pointers[args.size()] = nullptr;
    *numArgs = static_cast<int>(args.size());
    return pointers;
}

namespace Win32 {

std::vector<std::wstring> SplitCommandLine(const std::wstring& line)
{
    std::vector<std::wstring> result;
    // Blank lines are caught here, because CommandLineToArgvW would answer an empty line with the
    // program's path and a line of blanks with an empty program name.
    if (line.find_first_not_of(L" \t") == std::wstring::npos)
        return result;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
    if (!argv)
        return result;
    for (int i = 0; i < count; ++i)
        result.emplace_back(argv[i]);
    LocalFree(argv);
    return result;
}

namespace {

std::mutex g_argumentsLock;
// Guarded by g_argumentsLock. Without a value the process's own line applies, while an empty list
// that was set still counts as set.
std::optional<std::vector<std::wstring>> g_arguments;

} // namespace

// Returns a copy, so a later set or reset does not affect the caller. The lock is released before
// the own command line is split.
std::vector<std::wstring> ProgramArguments()
{
    {
        std::lock_guard lock(g_argumentsLock);
        if (g_arguments)
            return *g_arguments;
    }
    return SplitCommandLine(GetCommandLineW());
}

void SetProgramArguments(std::vector<std::wstring> arguments)
{
    std::lock_guard lock(g_argumentsLock);
    g_arguments = std::move(arguments);
}

void ResetProgramArguments()
{
    std::lock_guard lock(g_argumentsLock);
    g_arguments.reset();
}

} // namespace Win32

LPWSTR GetEnvironmentStringsW()
{
    std::wstring block;
    for (char** entry = environ; entry && *entry; ++entry) {
        block += Win32::WideFromUtf8(*entry);
        block += L'\0';
    }
    // An empty environment still needs two NULs. With A=1 and B=2 the block has 9 characters: two
    // entries of 4 with their NULs, and the final NUL.
    if (block.empty())
        block += L'\0';
    block += L'\0';
    // Comes from malloc because FreeEnvironmentStringsW releases it with free.
    auto* copy = static_cast<wchar_t*>(std::malloc(block.size() * sizeof(wchar_t)));
    if (!copy) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::wmemcpy(copy, block.data(), block.size());
    return copy;
}

BOOL FreeEnvironmentStringsW(LPWSTR block)
{
    std::free(block);
    return TRUE;
}

PVOID AddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler)
{
    if (!handler) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(g_handlerMutex);
    const int count = g_handlerCount.load();
    if (count >= kMaxHandlers) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (first) {
        // Moves from the end downwards, so no entry is overwritten before it has been copied up.
        for (int i = count; i > 0; --i)
            g_handlers[i].store(g_handlers[i - 1].load());
        g_handlers[0].store(handler);
    } else {
        g_handlers[count].store(handler);
    }
    // Raised only after the slot is filled, so a fault in between does not look at the new last
    // slot too early.
    g_handlerCount.store(count + 1);
    if (!g_signalsInstalled) {
        InstallFaultSignals();
        g_signalsInstalled = true;
    }
    // The handle is the function pointer itself, so adding one handler twice gives the same handle
    // twice, and each removal takes out the first match.
    return reinterpret_cast<PVOID>(handler);
}

ULONG RemoveVectoredExceptionHandler(PVOID handle)
{
    std::lock_guard<std::mutex> guard(g_handlerMutex);
    const int count = g_handlerCount.load();
    for (int i = 0; i < count; ++i) {
        if (reinterpret_cast<PVOID>(g_handlers[i].load()) == handle) {
            // Closes the gap by moving later entries down, which keeps the call order of the rest.
            for (int j = i; j + 1 < count; ++j)
                g_handlers[j].store(g_handlers[j + 1].load());
            g_handlers[count - 1].store(nullptr);
            g_handlerCount.store(count - 1);
            return 1;
        }
    }
    return 0;
}
