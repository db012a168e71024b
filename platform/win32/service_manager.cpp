// The Service Control Manager's client calls.

#include "platform/win32/service_internal.h"

#include "platform/win32/handle.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Carries out the client side of service control. The registry holds each service's configuration,
// a status file holds its last reported state, and a signal or a local socket takes controls to
// the running process. A caller opens a manager handle first and uses it to create or open a
// service; the handle keeps just a name and rights, so later calls look up the key or the status
// afresh. Starting goes through a detached host process and a pipe that brings back one DWORD.
// Failures return null or FALSE, with the reason in the last error.
extern char** environ;

namespace {

// The generic rights fill the top four bits of an access mask. MapServiceAccess replaces them with
// specific service rights, while OpenSCManagerW tests them directly.
constexpr DWORD kGenericRead = 0x80000000u;
constexpr DWORD kGenericWrite = 0x40000000u;
constexpr DWORD kGenericExecute = 0x20000000u;
constexpr DWORD kGenericAll = 0x10000000u;

// One type serves manager and service handles alike, and the manager flag tells them apart. It
// holds no registry key or process, so an open handle does not keep a service from being deleted.
class ServiceHandleObject : public Win32::KernelObject {
public:
    bool IsWaitable() const override { return false; }
    bool IsSignaled(DWORD) const override { return false; }

    bool manager = false;
    std::wstring name; // services: the name as opened
    // Rights fixed when the handle was opened. For services the generic bits are already mapped,
    // so NeedsAccess can compare specific bits.
    DWORD access = 0;
};

// A handle of the wrong kind fails just like an unknown one. The shared pointer keeps the object
// alive for the whole call, even if another thread closes the handle meanwhile.
std::shared_ptr<ServiceHandleObject> Lookup(SC_HANDLE handle, bool manager)
{
    auto object = Win32::LookupHandleAs<ServiceHandleObject>(reinterpret_cast<HANDLE>(handle));
    if (!object || object->manager != manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

// Records the rights as given and checks nothing, so callers must have made their checks before.
SC_HANDLE NewHandle(bool manager, const std::wstring& name, DWORD access)
{
    auto object = std::make_shared<ServiceHandleObject>();
    object->manager = manager;
    object->name = name;
    object->access = access;
    return reinterpret_cast<SC_HANDLE>(Win32::InsertHandle(object));
}

// Specific bits pass through and generic ones are expanded. DELETE with the generic execute bit,
// for instance, becomes DELETE plus start, stop, pause/continue and user-defined control.
DWORD MapServiceAccess(DWORD access)
{
    DWORD mapped = access & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll);
    if (access & kGenericRead)
        mapped |= SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE | SERVICE_ENUMERATE_DEPENDENTS;
    if (access & kGenericWrite)
        mapped |= SERVICE_CHANGE_CONFIG;
    if (access & kGenericExecute)
        mapped |= SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL;
    if (access & kGenericAll)
        mapped |= SERVICE_ALL_ACCESS;
    return mapped;
}

// All the requested rights must be present; holding some of them is not enough.
bool NeedsAccess(const ServiceHandleObject& object, DWORD rights)
{
    if ((object.access & rights) == rights)
        return true;
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

// Slashes are refused because the name becomes part of a registry key path, where a backslash
// would open a deeper level. 256 characters pass, 257 do not. No error is set here, as callers
// choose different ones.
bool ValidServiceName(LPCWSTR name)
{
    if (!name || !*name || std::wcslen(name) > 256)
        return false;
    for (const wchar_t* p = name; *p; ++p)
        if (*p == L'/' || *p == L'\\')
            return false;
    return true;
}

// The stored size counts the terminating null: where wchar_t takes four bytes, "abc" is written as
// (3 + 1) * 4 = 16 bytes.
LONG SetString(HKEY key, const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ)
{
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

LONG SetDword(HKEY key, const wchar_t* name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Asks for the size first and then reads. A missing value, another type, or one that outgrew the
// buffer between the two reads gives an empty string, so callers cannot tell these from a stored
// empty value. Expandable strings come back unexpanded.
std::wstring QueryString(HKEY key, const wchar_t* name)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0
        || (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    // The extra character stays null if the data was stored without a terminator. For 16 bytes of
    // "abc" the buffer has 5 wide characters, and the resize below cuts it back to 3.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &got) != ERROR_SUCCESS)
        return {};
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

// The fallback covers a missing value, a wrong type and data too large for a DWORD.
DWORD QueryDword(HKEY key, const wchar_t* name, DWORD fallback)
{
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS
        || type != REG_DWORD)
        return fallback;
    return value;
}

// Opens the service's key; ERROR_SERVICE_DOES_NOT_EXIST when it is gone.
HKEY OpenServiceKey(const std::wstring& name, REGSAM access)
{
    HKEY key = nullptr;
    const LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, Win32::Services::ServiceKeyPath(name).c_str(), 0, access,
                                      &key);
    if (result == ERROR_SUCCESS)
        return key;
    // Just the missing key is translated; other errors, such as denied access, reach the caller
    // unchanged.
    SetLastError(result == ERROR_FILE_NOT_FOUND ? ERROR_SERVICE_DOES_NOT_EXIST : static_cast<DWORD>(result));
    return nullptr;
}

// The status as clients see it: stopped once the process has gone.
Win32::ServiceStatusRecord CurrentStatus(const std::wstring& name)
{
    Win32::ServiceStatusRecord record;
    // Without a readable record the service counts as stopped and never started, so callers always
    // get a usable state.
    if (!Win32::ReadServiceStatusRecord(name, record)) {
        record = Win32::ServiceStatusRecord{};
        record.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        record.status.dwCurrentState = SERVICE_STOPPED;
        record.status.dwWin32ExitCode = ERROR_SERVICE_NEVER_STARTED;
        return record;
    }
    // A process that was killed leaves its last state in the file. The correction is made in this
    // copy alone; the file is not rewritten.
    if (record.status.dwCurrentState != SERVICE_STOPPED && !Win32::Services::ProcessAlive(record.pid)) {
        record.status.dwCurrentState = SERVICE_STOPPED;
        record.status.dwControlsAccepted = 0;
        record.status.dwCheckPoint = 0;
        record.status.dwWaitHint = 0;
        // An exit code the service had already reported is kept, as it says more than the general
        // one.
        if (record.status.dwWin32ExitCode == 0)
            record.status.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
    }
    // The number may since belong to an unrelated process, so no client should see it or signal
    // it.
    if (record.status.dwCurrentState == SERVICE_STOPPED)
        record.pid = 0;
    return record;
}

// Tries the override from the environment, then the path set at build time if it is executable,
// then the folder of this module, and last the bare name.
std::string HostProgram()
{
    if (const char* env = std::getenv(Win32::Services::kHostProgramEnv); env && *env)
        return env;
#ifdef VORLANE_SERVICE_HOST_PATH
    if (::access(VORLANE_SERVICE_HOST_PATH, X_OK) == 0)
        return VORLANE_SERVICE_HOST_PATH;
#endif
    // Beside this library.
    wchar_t path[4096] = {};
    // Looks up the module by the address of this function, which finds the library holding this
    // code even when the calling program lies in another folder.
    if (GetModuleFileNameW(Win32::ModuleFromAddress(reinterpret_cast<const void*>(&HostProgram)), path, 4096))
        return (std::filesystem::path(Win32::ToUtf8(path)).parent_path() / "vorlane-service-host").string();
    return "vorlane-service-host";
}

// Starts the host detached (a session of its own, not our child), with the
// write end of the start pipe. false with the error set.
bool LaunchHost(const std::wstring& serviceName, int startFd)
{
    const std::string program = HostProgram();
    const std::string name = Win32::ToUtf8(serviceName);
    const std::string fdEntry = std::string(Win32::Services::kStartFdEnv) + "=" + std::to_string(startFd);
    // An inherited start descriptor entry is left out, so the host finds exactly one, naming this
    // call's pipe.
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::strncmp(*entry, Win32::Services::kStartFdEnv, std::strlen(Win32::Services::kStartFdEnv)) != 0)
            env.emplace_back(*entry);
    env.push_back(fdEntry);
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(name.c_str()), nullptr};

    // Forks twice: the middle process opens a new session, starts the host and exits at once. The
    // host thus gets another parent, and the caller has no long-lived child to collect.
    const pid_t child = ::fork();
    if (child < 0) {
        SetLastError(Win32::ErrorFromErrno(errno));
        return false;
    }
    if (child == 0) {
        ::setsid();
        const pid_t host = ::fork();
        if (host == 0) {
            ::fcntl(startFd, F_SETFD, 0);
            ::execve(program.c_str(), argv.data(), envp.data());
            // Reached only when execve failed. The middle process may be gone by now, so the error
            // goes through the pipe, where StartServiceW reads it as the answer.
            Win32::Services::WriteStartResult(startFd, ERROR_FILE_NOT_FOUND);
            ::_exit(127);
        }
        ::_exit(host < 0 ? 1 : 0);
    }
    // Waits for the short-lived middle process, not for the host. If waitpid fails for a reason
    // other than EINTR, status stays 0 and counts as success, and the pipe then decides the start.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The middle process exits with 1 when its own fork failed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    return true;
}

// Sends one control over the service's socket; the handler's result.
DWORD SendControl(const std::wstring& name, long servicePid, DWORD control)
{
    // Returns ERROR_SUCCESS only if the service answered 0. A service that cannot be reached
    // counts as not active, and a missing or cut-off answer as a time-out.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Win32::ErrorFromErrno(errno);
    sockaddr_un address{};
    std::string path;
    const socklen_t length = Win32::Services::ControlSocketAddress(name, address, path);
    // The 30 seconds apply to each send or receive on its own, not to the whole exchange.
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return ERROR_SERVICE_NOT_ACTIVE;
    }
    // Talk only to the service's own process.
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    // The kernel supplies the peer's pid, so a different process that has taken over the address
    // is turned away before the control is sent.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peer.pid != servicePid) {
        ::close(fd);
        return ERROR_SERVICE_NOT_ACTIVE;
    }
    DWORD result = ERROR_SERVICE_REQUEST_TIMEOUT;
    if (::send(fd, &control, sizeof control, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof control)) {
        DWORD reply = 0;
        std::size_t got = 0;
        // A stream may deliver the DWORD in pieces: after 1 byte, got is 1 and the next call asks
        // for the other 3 at that offset. A close or time-out ends the loop and leaves the preset
        // error in place.
        while (got < sizeof reply) {
            const ssize_t n = ::recv(fd, reinterpret_cast<char*>(&reply) + got, sizeof reply - got, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        if (got == sizeof reply)
            result = reply;
    }
    ::close(fd);
    return result;
}

void FillStatus(const Win32::ServiceStatusRecord& record, LPSERVICE_STATUS status)
{
    if (status)
        *status = record.status;
}

} // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess)
{
    // Just the local machine is served: null and the empty string mean local, and any other name
    // is refused, even this machine's own.
    if (machineName && *machineName) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (databaseName && *databaseName && std::wcscmp(databaseName, L"ServicesActive") != 0) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    DWORD access = desiredAccess;
    // Generic write and generic all imply the right to create, which makes the registry test below
    // apply to them too.
    if (access & (kGenericAll | kGenericWrite))
        access |= SC_MANAGER_CREATE_SERVICE;
    if (access & SC_MANAGER_CREATE_SERVICE) {
        // Creating services needs the right to change the database.
        HKEY key = nullptr;
        // A trial open for writing, which also creates the services key if it is absent. A caller
        // without the right learns it here and not first in CreateServiceW.
        const LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, Win32::kServicesKey, 0, nullptr,
                                            REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
        if (result != ERROR_SUCCESS) {
            SetLastError(static_cast<DWORD>(result));
            return nullptr;
        }
        RegCloseKey(key);
    }
    // The connect right is added whether or not it was asked for.
    return NewHandle(true, {}, access | SC_MANAGER_CONNECT);
}

// Creates the service's key, fills in its values and returns a handle that is ready to use.
// Nothing is started, whatever the start type. The unnamed parameters are ignored.
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName, LPCWSTR,
                         LPDWORD tagId, LPCWSTR, LPCWSTR serviceStartName, LPCWSTR)
{
    const auto object = Lookup(manager, true);
    if (!object)
        return nullptr;
    if (!(object->access & SC_MANAGER_CREATE_SERVICE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (!ValidServiceName(serviceName)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // The type needs at least one of the Win32 service bits, so driver types are refused.
    if (!binaryPathName || !*binaryPathName || startType > SERVICE_DISABLED || errorControl > SERVICE_ERROR_CRITICAL
        || !(serviceType & SERVICE_WIN32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HKEY key = nullptr;
    DWORD disposition = 0;
    const std::wstring path = Win32::Services::ServiceKeyPath(serviceName);
    // Creating the key and testing for an existing service are one step, so of two callers with
    // the same name just one sees a new key.
    LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_READ | KEY_WRITE, nullptr, &key, &disposition);
    if (result != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(result));
        return nullptr;
    }
    if (disposition == REG_OPENED_EXISTING_KEY) {
        RegCloseKey(key);
        SetLastError(ERROR_SERVICE_EXISTS);
        return nullptr;
    }
    // Each write runs only while the ones before it succeeded, so result keeps the first error.
    if (result == ERROR_SUCCESS)
        result = SetDword(key, L"Type", serviceType);
    if (result == ERROR_SUCCESS)
        result = SetDword(key, L"Start", startType);
    if (result == ERROR_SUCCESS)
        result = SetDword(key, L"ErrorControl", errorControl);
    if (result == ERROR_SUCCESS)
        result = SetString(key, L"ImagePath", binaryPathName, REG_EXPAND_SZ);
    if (result == ERROR_SUCCESS)
        result = SetString(key, L"DisplayName", displayName && *displayName ? displayName : serviceName);
    if (result == ERROR_SUCCESS)
        result = SetString(key, L"ObjectName",
                           serviceStartName && *serviceStartName ? serviceStartName : L"LocalSystem");
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        // Takes back the half-filled key; otherwise a second attempt would fail with
        // ERROR_SERVICE_EXISTS.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
        SetLastError(static_cast<DWORD>(result));
        return nullptr;
    }
    if (tagId)
        *tagId = 0;
    return NewHandle(false, serviceName, MapServiceAccess(desiredAccess));
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess)
{
    if (!Lookup(manager, true))
        return nullptr;
    if (!ValidServiceName(serviceName)) {
        // A name with a slash or too many characters cannot have been created, so it is reported
        // as not existing; a null or empty one is an invalid name.
        SetLastError(serviceName && *serviceName ? ERROR_SERVICE_DOES_NOT_EXIST : ERROR_INVALID_NAME);
        return nullptr;
    }
    const DWORD access = MapServiceAccess(desiredAccess);
    const bool writes = (access & (SERVICE_CHANGE_CONFIG | DELETE)) != 0;
    // Opened just to test that the service exists and that the caller may use the key. Write
    // access is tried only when the handle is to change or delete the service, so a reader needs
    // no more than read rights.
    HKEY key = OpenServiceKey(serviceName, writes ? KEY_READ | KEY_WRITE : KEY_READ);
    if (!key)
        return nullptr;
    RegCloseKey(key);
    return NewHandle(false, serviceName, access);
}

// Changes only what the caller names: SERVICE_NO_CHANGE and null pointers leave a value alone. The
// new values reach a running service with its next start, as its process is not told.
BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPathName, LPCWSTR, LPDWORD tagId, LPCWSTR, LPCWSTR serviceStartName, LPCWSTR,
                          LPCWSTR displayName)
{
    const auto object = Lookup(service, false);
    if (!object || !NeedsAccess(*object, SERVICE_CHANGE_CONFIG))
        return FALSE;
    // SERVICE_NO_CHANGE has all bits set and would exceed both limits, so it is let through first.
    if ((startType != SERVICE_NO_CHANGE && startType > SERVICE_DISABLED)
        || (errorControl != SERVICE_NO_CHANGE && errorControl > SERVICE_ERROR_CRITICAL)
        || (binaryPathName && !*binaryPathName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HKEY key = OpenServiceKey(object->name, KEY_READ | KEY_WRITE);
    if (!key)
        return FALSE;
    // The first error stops the later writes, but values already written stay.
    LONG result = ERROR_SUCCESS;
    if (result == ERROR_SUCCESS && serviceType != SERVICE_NO_CHANGE)
        result = SetDword(key, L"Type", serviceType);
    if (result == ERROR_SUCCESS && startType != SERVICE_NO_CHANGE)
        result = SetDword(key, L"Start", startType);
    if (result == ERROR_SUCCESS && errorControl != SERVICE_NO_CHANGE)
        result = SetDword(key, L"ErrorControl", errorControl);
    if (result == ERROR_SUCCESS && binaryPathName)
        result = SetString(key, L"ImagePath", binaryPathName, REG_EXPAND_SZ);
    // Unlike an empty image path, which is refused above, an empty account or display name means
    // no change.
    if (result == ERROR_SUCCESS && serviceStartName && *serviceStartName)
        result = SetString(key, L"ObjectName", serviceStartName);
    if (result == ERROR_SUCCESS && displayName && *displayName)
        result = SetString(key, L"DisplayName", displayName);
    RegCloseKey(key);
    if (tagId)
        *tagId = 0;
    if (result != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(result));
        return FALSE;
    }
    return TRUE;
}

BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPVOID info)
{
    const auto object = Lookup(service, false);
    if (!object || !NeedsAccess(*object, SERVICE_CHANGE_CONFIG))
        return FALSE;
    if (infoLevel != SERVICE_CONFIG_DESCRIPTION && infoLevel != SERVICE_CONFIG_FAILURE_ACTIONS) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    if (!info) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    HKEY key = OpenServiceKey(object->name, KEY_READ | KEY_WRITE);
    if (!key)
        return FALSE;
    LONG result = ERROR_SUCCESS;
    if (infoLevel == SERVICE_CONFIG_DESCRIPTION) {
        const auto* description = static_cast<const SERVICE_DESCRIPTIONW*>(info);
        // A null text leaves the stored description as it is, an empty one removes it, and any
        // other replaces it.
        if (description->lpDescription) {
            if (*description->lpDescription)
                result = SetString(key, L"Description", description->lpDescription);
            else if (RegDeleteValueW(key, L"Description") == ERROR_FILE_NOT_FOUND)
                result = ERROR_SUCCESS;
        }
    } else {
        const auto* failure = static_cast<const SERVICE_FAILURE_ACTIONSW*>(info);
        // A count of 0 stores an empty list, after which the host does not restart the service. A
        // null array with a count above 0 leaves the stored actions untouched.
        if (failure->lpsaActions || failure->cActions == 0) {
            Win32::Services::FailureActions actions;
            actions.resetPeriod = failure->dwResetPeriod;
            for (DWORD i = 0; failure->lpsaActions && i < failure->cActions; ++i)
                actions.actions.push_back(failure->lpsaActions[i]);
            const std::vector<BYTE> bytes = Win32::Services::EncodeFailureActions(actions);
            result = RegSetValueExW(key, L"FailureActions", 0, REG_BINARY, bytes.data(),
                                    static_cast<DWORD>(bytes.size()));
        }
    }
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(result));
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteService(SC_HANDLE service)
{
    const auto object = Lookup(service, false);
    if (!object || !NeedsAccess(*object, DELETE))
        return FALSE;
    // Opening the key for writing first brings a missing service or missing rights to light before
    // anything is deleted.
    HKEY key = OpenServiceKey(object->name, KEY_READ | KEY_WRITE);
    if (!key)
        return FALSE;
    RegCloseKey(key);
    const std::wstring path = Win32::Services::ServiceKeyPath(object->name);
    // Removes just the configuration. A running process goes on, and its host finds the service
    // gone when it next reads the configuration for a restart.
    const LONG result = RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
    if (result != ERROR_SUCCESS) {
        SetLastError(result == ERROR_FILE_NOT_FOUND ? ERROR_SERVICE_DOES_NOT_EXIST : static_cast<DWORD>(result));
        return FALSE;
    }
    return TRUE;
}

// Checks the configuration and state, launches the host and waits for a single answer through a
// pipe. The answer comes from the service's dispatcher once it has connected, or from the host if
// the start failed earlier. Start arguments are ignored.
BOOL StartServiceW(SC_HANDLE service, DWORD, LPCWSTR*)
{
    const auto object = Lookup(service, false);
    if (!object || !NeedsAccess(*object, SERVICE_START))
        return FALSE;
    HKEY key = OpenServiceKey(object->name, KEY_READ);
    if (!key)
        return FALSE;
    // A missing start type counts as start on demand, so it does not block the call.
    const DWORD startType = QueryDword(key, L"Start", SERVICE_DEMAND_START);
    const std::wstring image = QueryString(key, L"ImagePath");
    RegCloseKey(key);
    if (startType == SERVICE_DISABLED) {
        SetLastError(ERROR_SERVICE_DISABLED);
        return FALSE;
    }
    if (image.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // CurrentStatus reports a vanished process as stopped, so a crashed service can be started
    // again in spite of its old record.
    if (CurrentStatus(object->name).status.dwCurrentState != SERVICE_STOPPED) {
        SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
        return FALSE;
    }

    int fds[2];
    // Close-on-exec keeps other programs started by this process from holding the write end open,
    // which would hide the end of the pipe. The host's copy has the flag cleared in LaunchHost.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        SetLastError(Win32::ErrorFromErrno(errno));
        return FALSE;
    }
    if (!LaunchHost(object->name, fds[1])) {
        // Saved first, because the closing calls may change the last error.
        const DWORD error = GetLastError();
        ::close(fds[0]);
        ::close(fds[1]);
        SetLastError(error);
        return FALSE;
    }
    ::close(fds[1]);

    // The dispatcher's (or the host's) answer, or the time-out.
    DWORD answer = ERROR_SERVICE_REQUEST_TIMEOUT;
    // The caller's own write end is closed by now, so once host and service are both gone the read
    // returns 0 and the wait ends early.
    std::size_t got = 0;
    int timeoutMs = Win32::Services::kStartTimeoutMs;
    // Text that is not a number, zero and negative values keep the default.
    if (const char* text = std::getenv(Win32::Services::kStartTimeoutEnv); text && std::atoi(text) > 0)
        timeoutMs = std::atoi(text);
    // One fixed deadline on the steady clock: signals and partial reads do not lengthen the wait,
    // and a change of the system time does not matter.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got < sizeof answer) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd poller{fds[0], POLLIN, 0};
        const int ready = ::poll(&poller, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        // Each piece is read at the offset it has in the answer and copied to the same place:
        // after 1 byte, the other 3 go to offset 1.
        DWORD part = 0;
        const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(&part) + got, sizeof answer - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::memcpy(reinterpret_cast<char*>(&answer) + got, reinterpret_cast<char*>(&part) + got,
                    static_cast<std::size_t>(n));
        got += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    // Some bytes may already have replaced part of the preset value, so an incomplete answer is
    // set back to the time-out error.
    if (got < sizeof answer)
        answer = ERROR_SERVICE_REQUEST_TIMEOUT;
    // Success means that the dispatcher has connected. The service may still be start pending, so
    // callers that need it running must query its status.
    if (answer != ERROR_SUCCESS) {
        SetLastError(answer);
        return FALSE;
    }
    return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status)
{
    const auto object = Lookup(service, false);
    if (!object || !NeedsAccess(*object, SERVICE_QUERY_STATUS))
        return FALSE;
    if (!status) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    FillStatus(CurrentStatus(object->name), status);
    return TRUE;
}

BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, LPBYTE buffer, DWORD bufferSize,
                          LPDWORD bytesNeeded)
{
    const auto object = Lookup(service, false);
    if (!object || !NeedsAccess(*object, SERVICE_QUERY_STATUS))
        return FALSE;
    if (infoLevel != SC_STATUS_PROCESS_INFO) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    // Set before the size check, so a call with a null buffer fails but tells how much room is
    // needed.
    if (bytesNeeded)
        *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
    if (!buffer || bufferSize < sizeof(SERVICE_STATUS_PROCESS)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const Win32::ServiceStatusRecord record = CurrentStatus(object->name);
    SERVICE_STATUS_PROCESS process{};
    process.dwServiceType = record.status.dwServiceType;
    process.dwCurrentState = record.status.dwCurrentState;
    process.dwControlsAccepted = record.status.dwControlsAccepted;
    process.dwWin32ExitCode = record.status.dwWin32ExitCode;
    process.dwServiceSpecificExitCode = record.status.dwServiceSpecificExitCode;
    process.dwCheckPoint = record.status.dwCheckPoint;
    process.dwWaitHint = record.status.dwWaitHint;
    process.dwProcessId = static_cast<DWORD>(record.pid);
    // Copied bytewise because the caller's byte buffer need not be aligned for the structure.
    std::memcpy(buffer, &process, sizeof process);
    return TRUE;
}

// Checks run from the code and the handle's right to the service's state and the controls it
// accepts; only then is anything sent. Once the right is confirmed, status is filled even when the
// control is refused, so the caller can see why.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status)
{
    const auto object = Lookup(service, false);
    if (!object)
        return FALSE;
    // Codes 128 to 255 keep this default right. 127 and 256 match no branch above the range test
    // and are refused.
    DWORD right = SERVICE_USER_DEFINED_CONTROL;
    if (control == SERVICE_CONTROL_STOP)
        right = SERVICE_STOP;
    else if (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE)
        right = SERVICE_PAUSE_CONTINUE;
    else if (control == SERVICE_CONTROL_INTERROGATE)
        right = SERVICE_INTERROGATE;
    else if (control < 128 || control > 255) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!NeedsAccess(*object, right))
        return FALSE;

    Win32::ServiceStatusRecord record = CurrentStatus(object->name);
    FillStatus(record, status);
    const DWORD state = record.status.dwCurrentState;
    if (state == SERVICE_STOPPED) {
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return FALSE;
    }
    // While a start or stop is under way only interrogate gets through, as it changes nothing.
    if (control != SERVICE_CONTROL_INTERROGATE && (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING)) {
        SetLastError(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
        return FALSE;
    }
    // Interrogate and user-defined codes have no accept bit to test, so they go on to the
    // service's handler.
    const DWORD accepted = record.status.dwControlsAccepted;
    if ((control == SERVICE_CONTROL_STOP && !(accepted & SERVICE_ACCEPT_STOP))
        || ((control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE)
            && !(accepted & SERVICE_ACCEPT_PAUSE_CONTINUE))) {
        SetLastError(ERROR_INVALID_SERVICE_CONTROL);
        return FALSE;
    }

    DWORD result = ERROR_SUCCESS;
    // Stop travels as SIGTERM and not over the socket. The call succeeds once the signal is sent,
    // so the status returned may still show the service running and callers have to query until it
    // is stopped.
    if (control == SERVICE_CONTROL_STOP) {
        if (::kill(static_cast<pid_t>(record.pid), SIGTERM) != 0)
            result = errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_SERVICE_NOT_ACTIVE;
    } else {
        result = SendControl(object->name, record.pid, control);
    }
    // Read again because the control may have changed the state since the first fill.
    FillStatus(CurrentStatus(object->name), status);
    if (result != ERROR_SUCCESS) {
        SetLastError(result);
        return FALSE;
    }
    return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle)
{
    // Does not use Lookup, since manager and service handles are both welcome here. The type check
    // keeps other kernel handles from being closed through this call.
    auto object = Win32::LookupHandleAs<ServiceHandleObject>(reinterpret_cast<HANDLE>(handle));
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(reinterpret_cast<HANDLE>(handle));
}
