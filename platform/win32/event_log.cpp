/*
 * Emulates the Windows event log with text files and syslog. Registering a source looks up its
 * log, size limit and message file in the registry once and keeps them behind a handle. Each
 * report then appends one tab-separated line to the log's file under a lock shared between
 * processes, and sends the readable message to syslog. Reading splits the lines again, so the
 * writer's field order and escaping must match the reader's.
 */
#include "platform/win32/event_log.h"

#include "platform/win32/errors.h"
#include "platform/win32/file_api.h"
#include "platform/win32/handle.h"
#include "platform/win32/registry.h"
#include "platform/win32/root.h"
#include "platform/win32/system_info.h"
#include "platform/win32/text.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// 20 MiB, used when the log's key has no positive REG_DWORD MaxSize.
constexpr DWORD kDefaultMaxSize = 20u * 1024u * 1024u;

// Settings are fixed at registration: later registry changes reach only handles opened afterwards.
// The object exists to be held by a handle and cannot be waited on.
class EventSourceObject : public Win32::KernelObject {
public:
    bool IsWaitable() const override { return false; }
    bool IsSignaled(DWORD) const override { return false; }

    std::wstring source;
    std::wstring log;
    DWORD maxSize = kDefaultMaxSize;
    std::string messageFile; // expanded path, empty when none
};

// Asks for the size first and then for the data. Absent, empty and non-string values all come back
// as an empty string.
std::wstring ReadStringValue(HKEY key, const wchar_t* name)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS
        || (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0)
        return {};
    // The extra element leaves room for a terminator, because registry strings may be stored
    // without one.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &got) != ERROR_SUCCESS)
        return {};
    text.resize(wcsnlen(text.c_str(), text.size()));
    if (type == REG_EXPAND_SZ) {
        const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
        if (needed > 0) {
            std::wstring expanded(needed, L'\0');
            // The count includes the terminator, hence needed - 1 below. If the length changed
            // between the two calls, the unexpanded text is returned.
            if (ExpandEnvironmentStringsW(text.c_str(), expanded.data(), needed) == needed) {
                expanded.resize(needed - 1);
                return expanded;
            }
        }
    }
    return text;
}

// Log names become file names; keep them to one path component.
std::string SafeFileName(const std::wstring& log)
{
    std::string name = Win32::ToUtf8(log);
    for (char& c : name)
        if (c == '/' || c == '\\')
            c = '_';
    // These names would be empty or mean a directory. "" becomes "_" and ".." becomes "_..".
    if (name.empty() || name == "." || name == "..")
        name = "_" + name;
    return name;
}

// Keeps a field free of tabs and line ends, which separate fields and records. Backslashes are
// doubled so that a typed backslash followed by t is not read back as a tab.
std::string Escape(std::wstring_view text)
{
    std::string utf8 = Win32::ToUtf8(text);
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::wstring Unescape(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Consumes a pair at a time from the left: two backslashes and a t give one backslash and
        // a t, not a tab. A lone backslash at the end is kept.
        if (field[i] == '\\' && i + 1 < field.size()) {
            const char next = field[++i];
            switch (next) {
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            default: out += next; break;
            }
        } else {
            out += field[i];
        }
    }
    return Win32::WideFromUtf8(out);
}

std::string UtcNow()
{
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const time_t seconds = static_cast<time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buffer[96];
    // Fixed widths, largest unit first, make the times sort as text. 1500 ms after the epoch gives
    // "1970-01-01 00:00:01.500".
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buffer;
}

int SyslogPriority(WORD type)
{
    switch (type) {
    case EVENTLOG_ERROR_TYPE:
    case EVENTLOG_AUDIT_FAILURE: return LOG_ERR;
    case EVENTLOG_WARNING_TYPE: return LOG_WARNING;
    // Information, successful audits and unknown types all end up here.
    default: return LOG_INFO;
    }
}

bool WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take only part of the bytes, so continue from where it stopped.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Appends one line to the log's file, moving a full file aside first.
DWORD AppendLine(const EventSourceObject& source, const std::string& line)
{
    const std::filesystem::path folder = Win32::RootSubdir("eventlog");
    const std::string base = (folder / SafeFileName(source.log)).string();
    const std::string file = base + ".log";
    const std::string lockFile = base + ".lock";

    // The lock has its own file because the log itself is renamed: a lock on the log would move
    // away with the old file. Each call opens it anew, so flock keeps out other threads as well as
    // other processes.
    const int lockFd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lockFd < 0)
        return Win32::ErrorFromErrno(errno);
    while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat st {};
    // The size is tested before the new line is added, so a file can pass the limit by one line
    // and is moved at the next report. The rename replaces the previous .old.log, so only one
    // older file is kept.
    if (::stat(file.c_str(), &st) == 0 && static_cast<unsigned long long>(st.st_size) > source.maxSize)
        ::rename(file.c_str(), (base + ".old.log").c_str());
    DWORD error = ERROR_SUCCESS;
    // Opened after the rename, so that the line goes into the new file and not the one set aside.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = Win32::ErrorFromErrno(errno);
    } else {
        // errno is translated before close can change it.
        if (!WriteAll(fd, line))
            error = Win32::ErrorFromErrno(errno);
        ::close(fd);
    }
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    return error;
}

struct MessageTable {
    std::map<DWORD, std::wstring> entries;
    // -1 marks a table that has not been loaded yet.
    std::int64_t mtimeNs = -1;
};

// Guards the cache below and the tables in it. Hold it for as long as a pointer from
// LoadMessageTable is in use.
std::mutex g_messageMutex;
std::map<std::string, MessageTable> g_messageTables;

// Caches the parsed file by path and parses it again when its modification time changes. The
// returned pointer leads into the cache, and a later call may clear and refill that table. Null
// means the file could not be examined.
const MessageTable* LoadMessageTable(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return nullptr;
    const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    MessageTable& table = g_messageTables[path];
    if (table.mtimeNs == mtime)
        return &table;
    table.entries.clear();
    table.mtimeNs = mtime;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        line[tab] = '\0'; // the id ends at the tab; end points into line, which stays alive
        char* end = nullptr;
        // Base 0 accepts both notations: "0x10" and "16" name the same event.
        const unsigned long id = std::strtoul(line.c_str(), &end, 0);
        // Anything left between the number and the tab, as in "12x", makes the line invalid, and
        // it is skipped.
        if (!end || *end != '\0')
            continue;
        std::string text = line.substr(tab + 1);
        std::string unescaped;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Only the sequence for a line feed is translated here. Other backslashes stay as
            // written, unlike in Unescape.
            if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
                unescaped += '\n';
                ++i;
            } else {
                unescaped += text[i];
            }
        }
        // When an id appears twice, the later line wins.
        table.entries[static_cast<DWORD>(id)] = Win32::WideFromUtf8(unescaped);
    }
    return &table;
}

} // namespace

HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName)
{
    // Only the local machine is served, so any server name is refused.
    if (serverName && *serverName) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (!sourceName || !*sourceName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<EventSourceObject>();
    object->source = sourceName;
    object->log = Win32::EventLogOfSource(object->source);

    HKEY logKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(Win32::kEventLogKey) + L"\\" + object->log).c_str(), 0,
                      KEY_READ, &logKey) == ERROR_SUCCESS) {
        DWORD type = 0;
        DWORD value = 0;
        DWORD size = sizeof value;
        // A value of another type, or zero, leaves the default limit in place.
        if (RegQueryValueExW(logKey, L"MaxSize", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size)
                == ERROR_SUCCESS
            && type == REG_DWORD && value > 0)
            object->maxSize = value;
        HKEY sourceKey = nullptr;
        // The source's key lies below its log's key, so the message file is looked up only if the
        // log's key opened.
        if (RegOpenKeyExW(logKey, sourceName, 0, KEY_READ, &sourceKey) == ERROR_SUCCESS) {
            const std::wstring file = ReadStringValue(sourceKey, L"EventMessageFile");
            if (!file.empty())
                object->messageFile = Win32::FileSystemPath(file);
            RegCloseKey(sourceKey);
        }
        RegCloseKey(logKey);
    }
    HANDLE handle = Win32::InsertHandle(object);
    // Absent registry entries are not failures, so success leaves a clean last error.
    if (handle)
        SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID, WORD numStrings, DWORD,
                  LPCWSTR* strings, LPVOID)
{
    const auto source = Win32::LookupHandleAs<EventSourceObject>(eventLog);
    if (!source) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (numStrings > 0 && !strings) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::wstring> texts;
    // A null entry becomes an empty string, not a gap, so that %2 still means the second string.
    for (WORD i = 0; i < numStrings; ++i)
        texts.emplace_back(strings[i] ? strings[i] : L"");

    char id[16];
    std::snprintf(id, sizeof id, "0x%08X", static_cast<unsigned>(eventId));
    std::string line = UtcNow();
    line += '\t';
    line += Escape(source->source);
    // Field order is time, source, type, category, id, process id, then the strings. ReadEventLog
    // relies on these positions, so change both together.
    line += '\t' + std::to_string(type) + '\t' + std::to_string(category) + '\t' + id + '\t'
            + std::to_string(static_cast<long>(::getpid()));
    for (const std::wstring& text : texts) {
        line += '\t';
        line += Escape(text);
    }
    line += '\n';

    // The result is held back until the end: syslog still gets the message when the file cannot be
    // written, and no call in between can replace the last error.
    const DWORD error = AppendLine(*source, line);

    const std::wstring message = Win32::FormatEventMessage(source->messageFile, eventId, texts);
    ::syslog(LOG_USER | SyslogPriority(type), "%s: %s", Win32::ToUtf8(source->source).c_str(),
             Escape(message).c_str());

    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL DeregisterEventSource(HANDLE eventLog)
{
    // The type check keeps a handle of another kind from being closed here.
    if (!Win32::LookupHandleAs<EventSourceObject>(eventLog)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(eventLog);
}

namespace Win32 {

// Looks through the logs in enumeration order for one with a subkey named after the source, and
// takes the first. An unregistered source belongs to "Application".
std::wstring EventLogOfSource(const std::wstring& source)
{
    HKEY root = nullptr;
    std::wstring found = L"Application";
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEventLogKey, 0, KEY_READ, &root) != ERROR_SUCCESS)
        return found;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // Has to be reset on each turn, because the call replaces the capacity with the length of
        // the name.
        DWORD length = 256;
        if (RegEnumKeyExW(root, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY sourceKey = nullptr;
        if (RegOpenKeyExW(root, (std::wstring(name) + L"\\" + source).c_str(), 0, KEY_READ, &sourceKey)
            == ERROR_SUCCESS) {
            RegCloseKey(sourceKey);
            found = name;
            break;
        }
    }
    RegCloseKey(root);
    return found;
}

std::string EventLogFile(const std::wstring& log)
{
    // Uses the same name cleaning as AppendLine, so reader and writer agree on the file. The older
    // .old.log is not covered.
    return (Root() / "eventlog" / (SafeFileName(log) + ".log")).string();
}

std::vector<EventLogRecord> ReadEventLog(const std::wstring& log)
{
    std::vector<EventLogRecord> records;
    std::ifstream in(EventLogFile(log), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // These views point into line, so everything kept in the record is copied before the next
        // getline overwrites it.
        std::vector<std::string_view> fields;
        std::string_view rest(line);
        for (;;) {
            const std::size_t tab = rest.find('\t');
            fields.push_back(rest.substr(0, tab));
            if (tab == std::string_view::npos)
                break;
            rest.remove_prefix(tab + 1);
        }
        // Six fields come before the strings, so exactly six is a valid event without strings.
        // Shorter lines are skipped.
        if (fields.size() < 6)
            continue;
        EventLogRecord record;
        record.time = std::string(fields[0]);
        record.source = Unescape(fields[1]);
        record.type = static_cast<WORD>(std::strtoul(std::string(fields[2]).c_str(), nullptr, 10));
        record.category = static_cast<WORD>(std::strtoul(std::string(fields[3]).c_str(), nullptr, 10));
        // Base 16 also accepts the 0x prefix that ReportEventW writes.
        record.eventId = static_cast<DWORD>(std::strtoul(std::string(fields[4]).c_str(), nullptr, 16));
        record.pid = std::strtol(std::string(fields[5]).c_str(), nullptr, 10);
        for (std::size_t i = 6; i < fields.size(); ++i)
            record.strings.push_back(Unescape(fields[i]));
        records.push_back(std::move(record));
    }
    return records;
}

std::wstring FormatEventMessage(const std::string& messageFile, DWORD eventId, const std::vector<std::wstring>& strings)
{
    std::wstring pattern;
    if (!messageFile.empty()) {
        // Held until the pattern has been copied, since another thread could otherwise reload the
        // table meanwhile.
        std::lock_guard<std::mutex> guard(g_messageMutex);
        if (const MessageTable* table = LoadMessageTable(messageFile)) {
            const auto it = table->entries.find(eventId);
            if (it != table->entries.end())
                pattern = it->second;
        }
    }
    std::wstring text;
    // Reached without a message file, with an unreadable one, or when the id has no text. Id 16
    // with strings "a" and "b" gives "Event 0x00000010 a b".
    if (pattern.empty()) {
        wchar_t head[32];
        std::swprintf(head, 32, L"Event 0x%08X", static_cast<unsigned>(eventId));
        text = head;
        for (const std::wstring& s : strings)
            text += L" " + s;
        return text;
    }
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == L'%' && i + 1 < pattern.size() && iswdigit(pattern[i + 1])) {
            std::size_t j = i + 1;
            unsigned number = 0;
            // Takes at most two digits: "%123" is string 12 followed by a plain 3. A percent sign
            // without a digit after it is copied as it stands.
            while (j < pattern.size() && iswdigit(pattern[j]) && j < i + 3)
                number = number * 10 + static_cast<unsigned>(pattern[j++] - L'0');
            // Strings count from 1. A number without a matching string adds nothing, so "%3"
            // disappears when only two are given. Inserted text is not searched for further
            // placeholders.
            if (number >= 1 && number <= strings.size())
                text += strings[number - 1];
            // Steps back to the last digit, because the loop's own increment moves past it.
            i = j - 1;
        } else {
            text += pattern[i];
        }
    }
    return text;
}

} // namespace Win32
