/*
 * Shares class objects and running objects between a user's processes and starts the server
 * program of a class when nobody serves it. A registration is kept in this process's list and
 * announced as a line in a per-user table; another process reads the pids there and asks each one
 * over its socket, where ProvideObject answers. GetLocalServerClassObject tries this process, then
 * the listed ones, and last starts the program under a per-class lock and polls the table until
 * the class appears. The in-process list is guarded by its mutex, which is not held while the
 * table or other processes are dealt with.
 */
#include "platform/com/local_server.h"

#include "platform/com/activation.h"
#include "platform/com/com_channel.h"
#include "platform/com/comptr.h"
#include "platform/com/remote_internal.h"
#include "platform/com/remoting.h"
#include "platform/com/running_object_table.h"
#include "platform/win32/process_info.h"
#include "platform/win32/run_table.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn, so a started server gets this process's environment.
extern char** environ;

namespace fs = std::filesystem;
using Com::Remote::ProcessObject;

namespace {

log4cxx::LoggerPtr LocalServerLog() { return log4cxx::Logger::getLogger("Com.LocalServer"); }

// Class and running-object entries share this table; the first word of a line tells them apart.
constexpr const char* kTable = "com/objects";

// The entry owns one reference to object, taken in Register and given back in Revoke.
struct Registration {
    DWORD cookie;
    ProcessObject kind;
    CLSID clsid;
    IUnknown* object;
};

struct Registrations {
    std::mutex mutex;
    std::vector<Registration> entries;
    DWORD lastCookie = 0;
};

Registrations& TheRegistrations()
{
    // Never deleted, so threads still running while the process exits can go on using the list and
    // its mutex.
    static Registrations* registrations = new Registrations;
    return *registrations;
}

// In milliseconds. Atomic because SetServerStartTimeout may run while another thread is
// activating; a wait already begun keeps its deadline.
std::atomic<DWORD> g_startTimeout{30000};

// These words are part of the table's line format, which other processes match literally.
const char* KindName(ProcessObject kind) { return kind == ProcessObject::ClassObject ? "class" : "running"; }

std::string ClassText(REFCLSID clsid)
{
    // A CLSID in braces is 38 characters, plus the terminating null.
    wchar_t text[39];
    StringFromGUID2(clsid, text, 39);
    return Win32::ToUtf8(text);
}

// A line of the per-user table: kind, key (a CLSID or a display name, which
// may hold spaces), pid.
std::string TableLine(ProcessObject kind, const std::string& key, pid_t pid)
{
    return std::string(KindName(kind)) + " " + key + " " + std::to_string(pid);
}

// The pids of other processes listed for (kind, key), latest first.
std::vector<pid_t> ListedProcesses(ProcessObject kind, const std::string& key)
{
    // The pids are collected first and contacted later by the caller, so no request to another
    // process is made from inside the table edit.
    std::vector<pid_t> pids;
    const std::string prefix = std::string(KindName(kind)) + " " + key + " ";
    Win32::EditRunTable(kTable, [&](std::vector<std::string>& lines) {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            // Since a key may hold spaces, the prefix alone is not enough. For key "A", the line
            // "running A B 12" also starts with "running A ", but the rest, "B 12", holds a space,
            // so it belongs to the key "A B" and is skipped.
            if (it->rfind(prefix, 0) != 0 || it->find(' ', prefix.size()) != std::string::npos)
                continue;
            const pid_t pid = static_cast<pid_t>(std::atol(it->c_str() + prefix.size()));
            // This process is left out: its own registrations are looked up in memory, and asking
            // itself here would be pointless. Text that is no number gives 0 and is skipped too.
            if (pid > 0 && pid != ::getpid())
                pids.push_back(pid);
        }
        return false;
    });
    return pids;
}

// Adds the line once. Several registrations of one class in this process share a single line,
// which is why Revoke checks for others before removing it.
void List(const std::string& line)
{
    Win32::EditRunTable(kTable, [&](std::vector<std::string>& lines) {
        if (std::find(lines.begin(), lines.end(), line) != lines.end())
            return false;
        lines.push_back(line);
        return true;
    });
}

void Unlist(const std::string& line)
{
    Win32::EditRunTable(kTable, [&](std::vector<std::string>& lines) {
        const auto before = lines.size();
        std::erase(lines, line);
        return lines.size() != before;
    });
}

HRESULT Register(IUnknown* object, REFCLSID clsid, DWORD* cookie)
{
    // The endpoint must be listening before the class is listed, or a process that reads the table
    // could find nobody to ask.
    if (!Com::Remote::StartListening())
        return E_FAIL;
    Registrations& registrations = TheRegistrations();
    {
        // The entry is in the list before the table names this process, so a request that follows
        // the new line finds the object.
        std::lock_guard lock(registrations.mutex);
        *cookie = ++registrations.lastCookie;
        object->AddRef();
        registrations.entries.push_back({*cookie, ProcessObject::ClassObject, clsid, object});
    }
    Com::Remote::Detail::NoteHome(object);
    List(TableLine(ProcessObject::ClassObject, ClassText(clsid), ::getpid()));
    LOG4CXX_DEBUG(LocalServerLog(), "Register(): class " << ClassText(clsid) << " as " << *cookie);
    return S_OK;
}

HRESULT Revoke(DWORD cookie)
{
    Registrations& registrations = TheRegistrations();
    IUnknown* object = nullptr;
    CLSID clsid{};
    bool others = false;
    {
        std::lock_guard lock(registrations.mutex);
        auto found = std::find_if(registrations.entries.begin(), registrations.entries.end(),
                                  [&](const Registration& r) { return r.cookie == cookie; });
        if (found == registrations.entries.end())
            return CO_E_OBJNOTREG;
        object = found->object;
        clsid = found->clsid;
        registrations.entries.erase(found);
        // The table line is shared by all of this process's registrations of the class, so it may
        // go only with the last of them.
        for (const Registration& r : registrations.entries)
            others = others || IsEqualCLSID(r.clsid, clsid);
    }
    if (!others)
        Unlist(TableLine(ProcessObject::ClassObject, ClassText(clsid), ::getpid()));
    // Called while the registration's reference still keeps the object alive. Both this and
    // Release run outside the mutex, since Release may run the object's destructor, which could
    // call back into this code.
    Com::Remote::Detail::ForgetHome(object);
    object->Release();
    return S_OK;
}

// Searches from the newest entry back, so a later registration of a class hides an earlier one.
// The reference is taken under the mutex; otherwise a concurrent Revoke could release the object
// before the caller holds it.
HRESULT FindLocal(REFCLSID clsid, IUnknown** object)
{
    Registrations& registrations = TheRegistrations();
    std::lock_guard lock(registrations.mutex);
    for (auto it = registrations.entries.rbegin(); it != registrations.entries.rend(); ++it) {
        if (IsEqualCLSID(it->clsid, clsid)) {
            *object = it->object;
            it->object->AddRef();
            return S_OK;
        }
    }
    return REGDB_E_CLASSNOTREG;
}

// Answers requests arriving from other processes: classes come from the list here, running objects
// from the running object table by name. Clsid or name is used depending on the kind.
HRESULT ProvideObject(ProcessObject kind, REFCLSID clsid, const std::wstring& name, IUnknown** object)
{
    switch (kind) {
    case ProcessObject::ClassObject: return FindLocal(clsid, object);
    case ProcessObject::RunningObject: return Com::Detail::FindRunningHere(name, object);
    default: return E_INVALIDARG;
    }
}

// Asks the listed processes in turn; entries of processes gone are dropped.
HRESULT FindElsewhere(ProcessObject kind, REFCLSID clsid, const std::wstring& name, REFIID iid, void** object)
{
    // The answer when nobody can help. It is not replaced by a listed process's own error, so
    // callers can compare against this one code to learn that nothing was found.
    HRESULT last = kind == ProcessObject::ClassObject ? REGDB_E_CLASSNOTREG : MK_E_UNAVAILABLE;
    const fs::path folder = Com::Channel::Folder();
    if (folder.empty())
        return last;
    const std::string key = kind == ProcessObject::ClassObject ? ClassText(clsid) : Win32::ToUtf8(name);
    for (pid_t pid : ListedProcesses(kind, key)) {
        const HRESULT hr = Com::Remote::RequestProcessObject(folder / (std::to_string(pid) + ".sock"), kind, clsid,
                                                             name, iid, object);
        // A success ends the search, and so do these two failures, since they mean a process
        // answered for the object. Other failures move on to the next pid.
        if (SUCCEEDED(hr) || hr == E_ACCESSDENIED || hr == E_NOINTERFACE)
            return hr;
        // Removes the stale line so that later lookups do not try the dead process again. The loop
        // runs over a copy of the pids, so editing the table here is harmless to it.
        if (hr == COM_E_SERVER_UNAVAILABLE)
            Unlist(TableLine(kind, key, pid));
    }
    return last;
}

// A display name that fits on one line of the table.
bool Listable(const std::wstring& name) { return !name.empty() && name.find_first_of(L"\r\n") == std::wstring::npos; }

// Its constructor installs ProvideObject during static initialisation, before any class can be
// registered through main.
struct InstallProvider {
    InstallProvider() { Com::Remote::SetProcessObjectProvider(ProvideObject); }
} g_installProvider;

// The started server's exit, reaped once it ends.
void ReapLater(pid_t pid)
{
    // A child that is never waited for stays a zombie until this process ends. The wait blocks for
    // the server's whole life, hence a detached thread of its own.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Starts the program and polls every 10 ms until the class can be fetched, the program exits or
// the time is up. Must be called with the class's StartLock held, or two callers could each start
// a server.
HRESULT StartServer(REFCLSID clsid, const std::wstring& commandLine, REFIID iid, void** object)
{
    std::vector<std::wstring> arguments = Win32::SplitCommandLine(commandLine);
    if (arguments.empty() || arguments[0].empty() || arguments[0][0] != L'/') {
        LOG4CXX_WARN(LocalServerLog(), "StartServer(): the server of " << ClassText(clsid) << " is not an absolute program");
        return CO_E_SERVER_EXEC_FAILURE;
    }
    arguments.push_back(L"/Embedding");
    std::vector<std::string> narrow;
    for (const auto& argument : arguments)
        narrow.push_back(Win32::ToUtf8(argument));
    // argv points into the strings of narrow, so narrow must be complete before this and stay
    // unchanged until the spawn. The closing null marks the end of the list.
    std::vector<char*> argv;
    for (auto& argument : narrow)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own keeps the server out of the caller's terminal session, so a Ctrl+C
    // typed there does not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // Detached: the server holds none of the caller's terminals or pipes.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno. No shell or PATH search is
    // involved: argv[0] is the full path.
    const int error = ::posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        LOG4CXX_WARN(LocalServerLog(), "StartServer(): cannot start " << narrow[0] << " (" << std::strerror(error) << ")");
        return CO_E_SERVER_EXEC_FAILURE;
    }
    LOG4CXX_DEBUG(LocalServerLog(), "StartServer(): started " << narrow[0] << " as " << pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_startTimeout.load());
    for (;;) {
        int status = 0;
        // An exit seen here is also reaped here, so ReapLater is not needed. A program that hands
        // over to another process and exits at once counts as failed.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            LOG4CXX_WARN(LocalServerLog(), "StartServer(): " << narrow[0] << " exited before registering "
                                                     << ClassText(clsid));
            return CO_E_SERVER_EXEC_FAILURE;
        }
        const HRESULT hr = FindElsewhere(ProcessObject::ClassObject, clsid, {}, iid, object);
        // Any answer other than "not registered" ends the wait, including a failure such as
        // E_NOINTERFACE, which more waiting would not change.
        if (hr != REGDB_E_CLASSNOTREG) {
            ReapLater(pid);
            return hr;
        }
        // Checked after the lookup, so even a timeout of 0 gives the server one try.
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    LOG4CXX_WARN(LocalServerLog(), "StartServer(): " << narrow[0] << " did not register " << ClassText(clsid) << " in time");
    ::kill(pid, SIGKILL);
    ReapLater(pid);
    return CO_E_SERVER_EXEC_FAILURE;
}

// An exclusive lock per class, so that concurrent activations start one server.
class StartLock {
public:
    explicit StartLock(REFCLSID clsid)
    {
        const fs::path folder = Com::Channel::Folder();
        if (folder.empty())
            return;
        // O_CLOEXEC matters: a flock belongs to the open file, so a server inheriting the
        // descriptor would keep the lock after this process closed it. Each StartLock opens the
        // file anew, so threads of one process exclude each other as well.
        m_fd = ::open((folder / (ClassText(clsid) + ".start")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd >= 0)
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~StartLock()
    {
        // Closing the descriptor releases the lock; the file itself stays for the next activation.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD flags, LPDWORD cookie)
{
    if (!cookie)
        return E_INVALIDARG;
    *cookie = 0;
    // REGCLS_SINGLEUSE is 0 and cannot be tested as a bit, so the flags are compared whole. The
    // context may carry other bits beside CLSCTX_LOCAL_SERVER.
    if (!object || !(context & CLSCTX_LOCAL_SERVER) || flags != REGCLS_MULTIPLEUSE)
        return E_INVALIDARG;
    return Register(object, clsid, cookie);
}

HRESULT CoRevokeClassObject(DWORD cookie) { return Revoke(cookie); }

namespace Com::Detail {

// Names that cannot be listed are skipped silently; such an object can still be found within this
// process.
void ListRunningObject(const std::wstring& name)
{
    if (Listable(name) && Com::Remote::StartListening())
        List(TableLine(ProcessObject::RunningObject, Win32::ToUtf8(name), ::getpid()));
}

void UnlistRunningObject(const std::wstring& name)
{
    if (Listable(name))
        Unlist(TableLine(ProcessObject::RunningObject, Win32::ToUtf8(name), ::getpid()));
}

HRESULT FindRunningElsewhere(const std::wstring& name, IUnknown** object)
{
    if (!Listable(name))
        return MK_E_UNAVAILABLE;
    const HRESULT hr =
        FindElsewhere(ProcessObject::RunningObject, IID_NULL, name, IID_IUnknown, reinterpret_cast<void**>(object));
    // Refused access is passed on because the object exists; other failures become the running
    // object table's usual "not available".
    return SUCCEEDED(hr) || hr == E_ACCESSDENIED ? hr : MK_E_UNAVAILABLE;
}

} // namespace Com::Detail

namespace Com {

void SetServerStartTimeout(DWORD milliseconds) { g_startTimeout = milliseconds; }

HRESULT GetLocalServerClassObject(REFCLSID clsid, const std::wstring& localServer, REFIID iid, void** object)
{
    *object = nullptr;
    CComPtr<IUnknown> local;
    if (SUCCEEDED(FindLocal(clsid, &local))) {
        // In the registering apartment the object can be used directly, without a proxy.
        if (Com::Remote::Detail::InCallersApartment(local))
            return local->QueryInterface(iid, object);
        // Registered by another apartment of this process: through this
        // process's own endpoint, so that its calls run in that apartment.
        const fs::path folder = Com::Channel::Folder();
        if (folder.empty())
            return CO_E_SERVER_EXEC_FAILURE;
        return Com::Remote::RequestProcessObject(folder / (std::to_string(::getpid()) + ".sock"),
                                                 ProcessObject::ClassObject, clsid, {}, iid, object);
    }
    HRESULT hr = FindElsewhere(ProcessObject::ClassObject, clsid, {}, iid, object);
    // Only "not registered" leads to starting a program; a server that answered with a refusal
    // must not be started a second time.
    if (hr != REGDB_E_CLASSNOTREG || localServer.empty())
        return hr;
    StartLock lock(clsid);
    if (!lock.Held())
        return CO_E_SERVER_EXEC_FAILURE;
    // Waiting for the lock may have taken as long as another caller's start. Without this second
    // lookup, the waiting caller would start a second server.
    hr = FindElsewhere(ProcessObject::ClassObject, clsid, {}, iid, object); // started meanwhile by another caller
    if (hr != REGDB_E_CLASSNOTREG)
        return hr;
    return StartServer(clsid, localServer, iid, object);
}

} // namespace Com
