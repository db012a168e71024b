/*
 * Turns a service name into the places that belong to it (status file, control socket, registry
 * key) and moves the service's data in and out of them. File names go through ServiceFileStem, so
 * the status reader, the status writer and the socket address agree on one spelling.
 * WriteStatusRecord and ReadServiceStatusRecord are the two ends of one key=value text format, as
 * EncodeFailureActions and DecodeFailureActions are of one block of DWORDs, so each pair has to
 * change together.
 */
#include "platform/win32/service_internal.h"

#include "platform/win32/registry.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/root.h"
#include "platform/win32/text.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace Win32 {

std::string ServiceRunFolder()
{
    return RootSubdir("run/services").string();
}

std::string ServiceStatusFile(const std::wstring& serviceName)
{
    return ServiceRunFolder() + "/" + Services::ServiceFileStem(serviceName) + ".status";
}

// Parses into a local record and assigns it only at the end, so the caller's record is unchanged
// when this returns false. Lines without '=' and unknown keys are skipped.
bool ReadServiceStatusRecord(const std::wstring& serviceName, ServiceStatusRecord& record)
{
    std::ifstream in(ServiceStatusFile(serviceName));
    if (!in)
        return false;
    ServiceStatusRecord read;
    std::string line;
    int fields = 0;
    while (std::getline(in, line)) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        // Both conversions run before the key is looked at: the signed one serves pid, uid and
        // host, the unsigned one the DWORD fields. Text that is not a number reads as 0.
        const long value = std::strtol(line.c_str() + equals + 1, nullptr, 10);
        const DWORD dword = static_cast<DWORD>(std::strtoul(line.c_str() + equals + 1, nullptr, 10));
        ++fields;
        if (key == "type")
            read.status.dwServiceType = dword;
        else if (key == "state")
            read.status.dwCurrentState = dword;
        else if (key == "accepted")
            read.status.dwControlsAccepted = dword;
        else if (key == "exit")
            read.status.dwWin32ExitCode = dword;
        else if (key == "specific")
            read.status.dwServiceSpecificExitCode = dword;
        else if (key == "checkpoint")
            read.status.dwCheckPoint = dword;
        else if (key == "waithint")
            read.status.dwWaitHint = dword;
        else if (key == "pid")
            read.pid = value;
        else if (key == "uid")
            read.uid = value;
        else if (key == "host")
            read.hostPid = value;
        else
            --fields;
    }
    // A file without one known field is refused. The state must lie between SERVICE_STOPPED (1)
    // and SERVICE_PAUSED (7), so state=0 or state=8 fails even when the other fields are good.
    if (fields == 0 || read.status.dwCurrentState < SERVICE_STOPPED || read.status.dwCurrentState > SERVICE_PAUSED)
        return false;
    record = read;
    return true;
}

} // namespace Win32

namespace Win32::Services {

// Sends the DWORD as raw bytes in the machine's own order. A write may take only part of them:
// after 1 of 4 bytes, done is 1 and the next round sends the other 3.
bool WriteStartResult(int fd, DWORD result)
{
    if (fd < 0)
        return false;
    const char* bytes = reinterpret_cast<const char*>(&result);
    std::size_t done = 0;
    while (done < sizeof result) {
        const ssize_t n = ::write(fd, bytes + done, sizeof result - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 counts as failure too, or the loop could spin without progress.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::wstring ServiceKeyPath(const std::wstring& serviceName)
{
    return std::wstring(kServicesKey) + L"\\" + serviceName;
}

// Escapes the characters that would break a file name, so a folded name "a/b" becomes "a%2Fb". The
// percent sign is escaped as well; a service really called "a%2Fb" becomes "a%252Fb" and the two
// cannot share a file.
std::string ServiceFileStem(const std::wstring& serviceName)
{
    const std::string utf8 = ToUtf8(Registry::FoldName(serviceName));
    std::string stem;
    for (char c : utf8) {
        if (c == '%' || c == '/' || c == '\\' || c == '\0') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            stem += escaped;
        } else {
            stem += c;
        }
    }
    // The stem must not be a folder's own or parent entry: "." becomes "%2E" and ".." becomes
    // "%2E.".
    if (stem == "." || stem == "..")
        stem = "%2E" + stem.substr(1);
    return stem;
}

// Writes a temporary file in the same folder and renames it over the real one, so a reader sees
// either the old record or the new one, never half of it. The process id and the counter keep the
// temporary names of parallel writers apart.
bool WriteStatusRecord(const std::wstring& serviceName, const ServiceStatusRecord& record)
{
    const std::string file = ServiceStatusFile(serviceName);
    static std::atomic<unsigned> counter{0};
    const std::string temp = file + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    std::ostringstream text;
    text << "type=" << record.status.dwServiceType << "\n"
         << "state=" << record.status.dwCurrentState << "\n"
         << "accepted=" << record.status.dwControlsAccepted << "\n"
         << "exit=" << record.status.dwWin32ExitCode << "\n"
         << "specific=" << record.status.dwServiceSpecificExitCode << "\n"
         << "checkpoint=" << record.status.dwCheckPoint << "\n"
         << "waithint=" << record.status.dwWaitHint << "\n"
         << "pid=" << record.pid << "\n"
         << "uid=" << record.uid << "\n"
         << "host=" << record.hostPid << "\n";
    const std::string bytes = text.str();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // Saved at once because close may overwrite errno.
    const int writeErrno = errno;
    if (::close(fd) != 0)
        ok = false;
    if (ok && ::rename(temp.c_str(), file.c_str()) == 0)
        return true;
    SetLastError(ErrorFromErrno(ok ? errno : writeErrno));
    ::unlink(temp.c_str());
    return false;
}

// Returns the address length to pass to the socket calls. On return path names the socket file, or
// is empty when the address is abstract and there is no file to remove.
socklen_t ControlSocketAddress(const std::wstring& serviceName, sockaddr_un& address, std::string& path)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    path = ServiceRunFolder() + "/" + ServiceFileStem(serviceName) + ".ctl";
    if (path.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    }
    // Too long for a file address: an abstract one named after the path.
    const std::size_t hash = std::hash<std::string>{}(path);
    char name[64];
    const int length = std::snprintf(name, sizeof name, "vorlane-service-%016zx", hash);
    // The first byte of sun_path stays zero from the memset, which marks an abstract address on
    // Linux. Such a name is delimited by the length and not by a NUL, so the returned length must
    // count exactly that zero byte and the name.
    std::memcpy(address.sun_path + 1, name, static_cast<std::size_t>(length));
    path.clear();
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(length));
}

// Layout: reset period, number of actions, then a type and a delay for each. Two actions make 2 +
// 2 * 2 = 6 words, or 24 bytes.
std::vector<BYTE> EncodeFailureActions(const FailureActions& actions)
{
    std::vector<DWORD> words;
    words.push_back(actions.resetPeriod);
    words.push_back(static_cast<DWORD>(actions.actions.size()));
    for (const SC_ACTION& action : actions.actions) {
        words.push_back(static_cast<DWORD>(action.Type));
        words.push_back(action.Delay);
    }
    std::vector<BYTE> bytes(words.size() * sizeof(DWORD));
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

// Leaves actions untouched unless the size fits the stored count exactly: a count of 2 needs 6
// words, so 5 or 7 are refused. This check also keeps the loop below inside the array.
bool DecodeFailureActions(const std::vector<BYTE>& bytes, FailureActions& actions)
{
    if (bytes.size() < 2 * sizeof(DWORD) || bytes.size() % sizeof(DWORD) != 0)
        return false;
    std::vector<DWORD> words(bytes.size() / sizeof(DWORD));
    std::memcpy(words.data(), bytes.data(), bytes.size());
    if (words.size() != 2 + 2 * static_cast<std::size_t>(words[1]))
        return false;
    actions.resetPeriod = words[0];
    actions.actions.clear();
    for (DWORD i = 0; i < words[1]; ++i)
        actions.actions.push_back(SC_ACTION{static_cast<SC_ACTION_TYPE>(words[2 + 2 * i]), words[3 + 2 * i]});
    return true;
}

// Fails only when the key cannot be opened, and then leaves the outputs alone. Otherwise a missing
// or unreadable value gets its default: an empty image path, an own-process type, no failure
// actions.
bool ReadServiceLaunchConfig(const std::wstring& serviceName, std::wstring& imagePath, DWORD& serviceType,
                             FailureActions& actions)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ServiceKeyPath(serviceName).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    imagePath.clear();
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, L"ImagePath", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0) {
        // The size is in bytes. One extra zeroed character leaves room for a terminator in case
        // the stored text has none; wcsnlen then cuts at the first NUL.
        std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
        DWORD got = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        if (RegQueryValueExW(key, L"ImagePath", nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &got)
            == ERROR_SUCCESS) {
            text.resize(wcsnlen(text.c_str(), text.size()));
            imagePath = text;
        }
    }
    serviceType = SERVICE_WIN32_OWN_PROCESS;
    DWORD value = 0;
    size = sizeof value;
    if (RegQueryValueExW(key, L"Type", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) == ERROR_SUCCESS
        && type == REG_DWORD)
        serviceType = value;
    actions = FailureActions{};
    size = 0;
    if (RegQueryValueExW(key, L"FailureActions", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0) {
        std::vector<BYTE> bytes(size);
        if (RegQueryValueExW(key, L"FailureActions", nullptr, &type, bytes.data(), &size) == ERROR_SUCCESS) {
            bytes.resize(size);
            DecodeFailureActions(bytes, actions);
        }
    }
    RegCloseKey(key);
    return true;
}

// Signal 0 only probes. ESRCH alone means the process is gone; another error, such as EPERM for
// another user's process, still means it exists, so the check goes on to its state in /proc.
bool ProcessAlive(long pid)
{
    if (pid <= 0)
        return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return false;
    // A zombie has ended; its parent has not collected it yet.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    // The command name stands in parentheses and may itself hold spaces or ')', so the last ')' is
    // the one that ends it. In "42 (a) b) S 1" the state letter S is two characters after it.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return true;
    return text[close + 2] != 'Z' && text[close + 2] != 'X';
}

} // namespace Win32::Services
