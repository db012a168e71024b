/*
 * Registers an event log and its source in the registry, and writes events to that log under the
 * uploader's source name. Registration works down from the log's key to the source's key and stops
 * at the first failure, leaving what was already written in place. The reporting helpers all end
 * in ReportEventLogEntry, which opens and closes a source handle for each event. Failures are
 * printed to the console, because the event log itself may be what is failing. The message file
 * path is the only state kept, guarded by a mutex.
 */
#include "uploader/service/event_log.h"

#include "platform/win32/errors.h"
#include "platform/win32/regkey.h"
#include "uploader/service/console_text.h"

#include <mutex>

namespace {

// A longer Sources value makes the query fail with ERROR_MORE_DATA, which ends the registration
// instead of writing back a shortened list.
constexpr DWORD kSourcesBufferBytes = 3998;

std::mutex g_messageFileMutex;
CString g_messageFilePath;

bool SetDword(CRegKey& key, LPCWSTR name, DWORD value, LPCWSTR failure)
{
    if (key.SetDWORDValue(name, value) == ERROR_SUCCESS)
        return true;
    PrintConsoleLine(failure);
    return false;
}

bool SetExpandString(CRegKey& key, LPCWSTR name, const CString& value, LPCWSTR failure)
{
    if (key.SetStringValue(name, value, REG_EXPAND_SZ) == ERROR_SUCCESS)
        return true;
    PrintConsoleLine(failure);
    return false;
}

} // namespace

bool RegisterEventLogSource(const CString& logName, const CString& sourceName, const CString& messageFilePath,
                            DWORD categoryCount)
{
    {
        // The path is stored before any registry work, so GetEventMessageFilePath returns it even
        // when the registration fails later. The lock covers just this assignment.
        std::lock_guard<std::mutex> guard(g_messageFileMutex);
        g_messageFilePath = messageFilePath;
    }

    CString logKeyPath;
    logKeyPath.Format(L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\%s", logName.GetString());
    CRegKey logKey;
    if (logKey.Create(HKEY_LOCAL_MACHINE, logKeyPath, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE | KEY_QUERY_VALUE)
        != ERROR_SUCCESS) {
        PrintConsoleLine(L"Could not create the registry key.");
        return false;
    }
    if (!SetDword(logKey, L"AutoBackupLogFiles", 0, L"Could not set the AutoBackupLogFiles value.")
        || !SetDword(logKey, L"MaxSize", 0x1000000, L"Could not set the MaxSize value.")
        || !SetDword(logKey, L"Retention", 0, L"Could not set the Retention value."))
        return false;

    // Sources: the list of the log's sources, ours appended when missing.
    std::vector<wchar_t> buffer(kSourcesBufferBytes / sizeof(wchar_t) + 2, L'\0');
    DWORD type = 0;
    // In: the bytes the query may fill. Out: the bytes the value has. The buffer is two characters
    // longer than this.
    DWORD size = kSourcesBufferBytes;
    const LONG read = RegQueryValueExW(logKey, L"Sources", nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()),
                                       &size);
    // A missing value is normal for a new log and leaves the list empty; any other error stops
    // here, so an unreadable list is not overwritten.
    if (read != ERROR_SUCCESS && read != ERROR_FILE_NOT_FOUND) {
        PrintConsoleLine(L"Could not get the Sources value.");
        return false;
    }
    std::vector<std::wstring> sources;
    // A value of another type counts as an empty list and is replaced below.
    if (read == ERROR_SUCCESS && type == REG_MULTI_SZ) {
        const std::size_t units = size / sizeof(wchar_t);
        std::size_t start = 0;
        for (std::size_t i = 0; i < units; ++i) {
            if (buffer[i] == L'\0') {
                // An empty string ends the list. For "A\0B\0\0" the names end at 1 and 3, start
                // becomes 4, and the NUL at 4 equals start.
                if (i == start)
                    break;
                sources.emplace_back(buffer.data() + start, i - start);
                start = i + 1;
            }
        }
        // Keeps a last name stored without its terminator: "A\0B" has 3 units, start is 2 and the
        // last unit is B.
        if (start < units && buffer[units - 1] != L'\0')
            sources.emplace_back(buffer.data() + start, units - start);
    }
    bool listed = false;
    for (const std::wstring& name : sources)
        if (name == sourceName.GetString())
            listed = true;
    // The value is written only when the name is missing, so repeated registrations neither add
    // duplicates nor change the order of the other sources.
    if (!listed) {
        sources.emplace_back(sourceName.GetString());
        std::wstring multi;
        for (const std::wstring& name : sources) {
            multi += name;
            multi += L'\0';
        }
        // The extra NUL closes the list, as REG_MULTI_SZ requires; the byte count below includes
        // it.
        multi += L'\0';
        if (RegSetValueExW(logKey, L"Sources", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()),
                           static_cast<DWORD>(multi.size() * sizeof(wchar_t)))
            != ERROR_SUCCESS) {
            PrintConsoleLine(L"Could not set the Sources value.");
            return false;
        }
    }

    CString sourceKeyPath;
    sourceKeyPath.Format(L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\%s\\%s", logName.GetString(),
                         sourceName.GetString());
    CRegKey sourceKey;
    if (sourceKey.Create(HKEY_LOCAL_MACHINE, sourceKeyPath, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE)
        != ERROR_SUCCESS) {
        PrintConsoleLine(L"Could not create the registry key.");
        return false;
    }
    // The chain stops at the first value that cannot be set, so one failure prints one line.
    return SetExpandString(sourceKey, L"EventMessageFile", messageFilePath, L"Could not set the event message file.")
           && SetDword(sourceKey, L"TypesSupported", 7, L"Could not set the supported types.")
           && SetExpandString(sourceKey, L"CategoryMessageFile", messageFilePath,
                              L"Could not set the category message file.")
           && SetDword(sourceKey, L"CategoryCount", categoryCount, L"Could not set the category count.");
}

CString GetEventMessageFilePath()
{
    std::lock_guard<std::mutex> guard(g_messageFileMutex);
    return g_messageFilePath;
}

void ReportEventLogEntry(WORD category, DWORD eventId, const std::vector<CString>& strings, WORD type)
{
    // The source name is fixed here, whatever names RegisterEventLogSource was given.
    HANDLE source = RegisterEventSourceW(nullptr, kUploaderEventSourceName);
    if (!source) {
        PrintConsoleLine(L"Could not register the event source.");
        return;
    }
    // These pointers borrow the buffers of the caller's strings, which stay alive until the call
    // returns.
    std::vector<LPCWSTR> texts;
    for (const CString& s : strings) {
        if (texts.size() == kMaxEventStrings)
            break;
        texts.push_back(s.GetString());
    }
    if (!ReportEventW(source, type, category, eventId, nullptr, static_cast<WORD>(texts.size()), 0,
                      texts.empty() ? nullptr : texts.data(), nullptr)) {
        CString text;
        text.Format(L"Could not report the event -- error code %u.", static_cast<unsigned>(GetLastError()));
        PrintConsoleLine(text);
    }
    DeregisterEventSource(source);
}

void ReportEventNoStrings(WORD category, DWORD eventId, WORD type)
{
    ReportEventLogEntry(category, eventId, {}, type);
}

void ReportJobEvent(DWORD eventId, WORD type, const CString& text)
{
    ReportEventLogEntry(2, eventId, {text}, type);
}
