/*
 * Starts programs and opens documents or URLs on behalf of ShellExecuteW, using posix_spawn and
 * xdg-open. ShellExecuteW sorts its target: URLs and files that are not executable go to
 * OpenWithDesktop, executables go to StartProgram. Both ask for the current LaunchRecorder first;
 * while one is installed, the launch is noted and a scripted answer returned instead of a process
 * being spawned. Results follow the Windows convention that values above 31 mean success. Each
 * spawned child is waited for, either in the polling loop or on a detached thread.
 */
#include "platform/shell/launch.h"

#include "platform/win32/errors.h"
#include "platform/win32/format.h"
#include "platform/win32/process_info.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <cwctype>
#include <deque>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

// Held by shared pointer both in the recorder and in the global slot, so a launch running on
// another thread can finish recording after the recorder is destroyed.
struct Win32::LaunchRecorder::State {
    mutable std::mutex mutex;
    std::deque<UINT_PTR> answers;
    std::vector<Launch> launches;
};

namespace {

log4cxx::LoggerPtr LaunchLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Launch");
    return logger;
}

// Also returned for a real xdg-open that succeeds or is still running after the wait; like
// kStartedProgram it only has to exceed 31.
constexpr UINT_PTR kRecordedSuccess = 42;
constexpr UINT kStartedProgram = 33;
// How long ShellExecuteW waits for xdg-open's verdict.
constexpr auto kOpenerWait = std::chrono::seconds(5);

// Guards only the slot below. The contents of a recorder's state have their own mutex.
std::mutex g_recorderMutex;
std::shared_ptr<Win32::LaunchRecorder::State> g_recorder;

std::shared_ptr<Win32::LaunchRecorder::State> CurrentRecorder()
{
    std::lock_guard<std::mutex> lock(g_recorderMutex);
    return g_recorder;
}

// Records the launch and returns its scripted answer.
UINT_PTR Record(Win32::LaunchRecorder::State& state, Win32::Launch launch)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    launch.answer = kRecordedSuccess;
    // Answers are used up in the order given, then the default applies: after Answer(2) and
    // Answer(33), three launches return 2, 33 and 42.
    if (!state.answers.empty()) {
        launch.answer = state.answers.front();
        state.answers.pop_front();
    }
    state.launches.push_back(launch);
    return launch.answer;
}

bool IsExecutableFile(const std::string& path)
{
    struct stat info {};
    // Folders usually carry the execute permission as well, so the regular-file test is what keeps
    // them from counting as programs.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The path of a bare program name on PATH; empty when none.
std::string FindOnPath(const std::string& name)
{
    const char* pathVariable = std::getenv("PATH");
    std::string paths = pathVariable ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The bound is inclusive so that an empty last entry is still visited. An empty entry means
    // the current directory: "/a::/b" tries "/a/name", "./name" and "/b/name".
    while (start <= paths.size()) {
        size_t end = paths.find(':', start);
        if (end == std::string::npos)
            end = paths.size();
        std::string candidate = end > start ? paths.substr(start, end - start) : std::string(1, '.');
        candidate += '/';
        candidate += name;
        if (IsExecutableFile(candidate))
            return candidate;
        start = end + 1;
    }
    return {};
}

// "scheme:rest" with a scheme of two or more letters (one letter is a drive).
bool IsUrl(const std::wstring& text)
{
    const size_t colon = text.find(L':');
    // A colon at index 1 is a drive, as in "C:\x"; "https:" has its colon at index 5 and passes.
    if (colon == std::wstring::npos || colon < 2)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        const wchar_t c = text[i];
        // The first character must be a letter; digits, plus, minus and dot may follow. A slash
        // before the colon therefore makes the text a path.
        if (!(std::iswalpha(c) || (i > 0 && (std::iswdigit(c) || c == L'+' || c == L'-' || c == L'.'))))
            return false;
    }
    return true;
}

std::vector<std::wstring> SplitParameters(LPCWSTR parameters)
{
    if (!parameters || !*parameters)
        return {};
    // The command-line rules read the first argument as a program; give them one.
    std::wstring line = L"x ";
    line.append(parameters);
    std::vector<std::wstring> result = Win32::SplitCommandLine(line);
    // Drops the placeholder program again, leaving only the caller's arguments.
    if (!result.empty())
        result.erase(result.begin());
    return result;
}

// Spawns the program; 0 and the pid, or the errno of the failed start.
int Spawn(const std::string& program, const std::vector<std::wstring>& arguments, const std::wstring& directory,
          bool searchPath, pid_t* pid)
{
    std::vector<std::string> texts;
    texts.push_back(program);
    for (const auto& argument : arguments)
        texts.push_back(Win32::ToUtf8(argument));
    // Pointers are taken only after texts is complete. Adding a string later could reallocate the
    // vector and leave these pointers dangling.
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string dir = Win32::ToUtf8(directory);
    // The directory change happens in the child, so the working directory of this process stays as
    // it was.
    if (!dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts its own process group, away from our terminal signals.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered after the child's own pid; it takes effect only with the
    // flag set above.
    posix_spawnattr_setpgroup(&attributes, 0);
    // Both calls return the error number directly instead of setting errno, and pid is meaningful
    // only when that number is 0.
    const int error = searchPath ? posix_spawnp(pid, program.c_str(), &actions, &attributes, argv.data(), environ)
                                 : posix_spawn(pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// Collects the child's exit whenever it comes.
void ReapLater(pid_t pid)
{
    // An exited child stays a zombie until someone waits for it. The thread blocks in waitpid,
    // retries after a signal interruption, and lets the caller go on at once.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// The named codes are all below 32 and so read as failures. The 0 for any other error becomes
// SE_ERR_OOM in ShellExecuteW.
UINT StartCodeFromErrno(int error)
{
    switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case ENOEXEC: return ERROR_BAD_FORMAT;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return 0;
    }
}

// Translates xdg-open's exit code into a ShellExecuteW result. A child ended by a signal arrives
// as -1 and falls to the default.
UINT_PTR OpenerCodeFromExit(int exitCode)
{
    switch (exitCode) {
    case 0: return kRecordedSuccess;
    case 1: return ERROR_BAD_FORMAT;
    case 2: return SE_ERR_FNF;
    case 4: return SE_ERR_ACCESSDENIED;
    default: return SE_ERR_NOASSOC;
    }
}

// xdg-open with the target as its one argument.
UINT_PTR OpenWithDesktop(const std::wstring& target, const std::wstring& directory, int showCommand)
{
    if (auto recorder = CurrentRecorder())
        return Record(*recorder, {L"xdg-open", {target}, directory, showCommand, 0});
    pid_t pid = 0;
    const int error = Spawn("xdg-open", {target}, directory, true, &pid);
    if (error != 0) {
        LOG4CXX_WARN(LaunchLog(), "OpenWithDesktop(): xdg-open cannot start: " << std::strerror(error));
        return SE_ERR_NOASSOC;
    }
    const auto deadline = std::chrono::steady_clock::now() + kOpenerWait;
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child runs. The exit is checked before the deadline, so a
        // verdict that has already arrived is preferred to the timeout.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (exitCode != 0)
                LOG4CXX_INFO(LaunchLog(), "OpenWithDesktop(): xdg-open ended with " << exitCode);
            return OpenerCodeFromExit(exitCode);
        }
        if (done < 0 && errno != EINTR)
            return SE_ERR_NOASSOC;
        // An opener still running after the wait counts as success. ReapLater takes over the
        // child, since this loop stops watching it.
        if (std::chrono::steady_clock::now() >= deadline) {
            ReapLater(pid);
            return kRecordedSuccess;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT showCommand)
{
    auto result = [](UINT_PTR code) { return reinterpret_cast<HINSTANCE>(code); };
    const std::wstring target = file ? file : L"";
    const std::wstring verbText = verb ? verb : L"";
    const std::wstring dir = directory ? directory : L"";
    // An absent verb, "open" and "explore" are handled alike; any other verb is refused before the
    // target is looked at.
    if (!verbText.empty() && verbText != L"open" && verbText != L"explore") {
        LOG4CXX_INFO(LaunchLog(), "ShellExecuteW(): no handler for the verb " << Win32::ToUtf8(verbText));
        return result(SE_ERR_NOASSOC);
    }
    if (target.empty())
        return result(SE_ERR_FNF);
    if (IsUrl(target))
        return result(OpenWithDesktop(target, dir, showCommand));

    const std::string path = Win32::ToUtf8(target);
    std::string program;
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    // An existing executable runs directly, and a bare name that does not exist here is looked up
    // on PATH. An existing folder or document leaves program empty and goes to the desktop opener.
    if (exists && IsExecutableFile(path))
        program = path;
    else if (!exists && path.find('/') == std::string::npos)
        program = FindOnPath(path);
    if (program.empty()) {
        if (!exists)
            return result(SE_ERR_FNF);
        if (parameters && *parameters)
            LOG4CXX_DEBUG(LaunchLog(), "ShellExecuteW(): parameters are not passed to the file's opener");
        return result(OpenWithDesktop(target, dir, showCommand));
    }
    const UINT code = Win32::StartProgram(Win32::WideFromUtf8(program), SplitParameters(parameters), showCommand);
    // Codes above 31 and specific failures pass through unchanged, so 33 stays 33 and 2 stays 2;
    // only 0 is replaced.
    return result(code > 31 ? code : code == 0 ? SE_ERR_OOM : code);
}

namespace Win32 {

UINT StartProgram(const std::wstring& program, const std::vector<std::wstring>& arguments, int showCommand)
{
    // The recorder is asked before any check, so even an empty program name is recorded. Through
    // ShellExecuteW, however, the target must first be found on the real file system.
    if (auto recorder = CurrentRecorder()) {
        Launch launch{program, arguments, {}, showCommand, 0};
        return static_cast<UINT>(Record(*recorder, std::move(launch)));
    }
    if (program.empty())
        return ERROR_FILE_NOT_FOUND;
    const std::string path = ToUtf8(program);
    pid_t pid = 0;
    // A name without a slash is searched for on PATH by the spawn call itself.
    const int error = Spawn(path, arguments, {}, path.find('/') == std::string::npos, &pid);
    if (error != 0) {
        LOG4CXX_WARN(LaunchLog(), "StartProgram(): " << path << " cannot start: " << std::strerror(error));
        return StartCodeFromErrno(error);
    }
    ReapLater(pid);
    // Means that the program was started, not that it finished; its exit status is collected and
    // discarded.
    return kStartedProgram;
}

// Installs this recorder for the whole process, taking the place of any earlier one.
LaunchRecorder::LaunchRecorder() : m_state(std::make_shared<State>())
{
    std::lock_guard<std::mutex> lock(g_recorderMutex);
    g_recorder = m_state;
}

LaunchRecorder::~LaunchRecorder()
{
    std::lock_guard<std::mutex> lock(g_recorderMutex);
    // Clears the slot only if it still holds this recorder's state, so destroying an older
    // recorder does not remove a newer one. A replaced recorder is not put back.
    if (g_recorder == m_state)
        g_recorder.reset();
}

LaunchRecorder& LaunchRecorder::Answer(UINT_PTR code)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->answers.push_back(code);
    return *this;
}

std::vector<Launch> LaunchRecorder::Launches() const
{
    // The list is copied under the lock, so the caller gets a snapshot that later launches do not
    // change.
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->launches;
}

} // namespace Win32
