#pragma once
// The event log: event sources registered under
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\<log>\<source>, and one
// line file per log, <root>/eventlog/<log>.log. A source that no log lists
// writes to "Application".
//
// One UTF-8 line per event, fields separated by tabs: the UTC time with
// milliseconds ("2024-05-01 12:00:00.123"), the source, the type, the
// category, the event id as 0x%08X, the process id, then each string.
// Backslash, tab, CR and LF in a field are written as \\, \t, \r and \n.
// Each line goes out in one O_APPEND write under a lock on the log, so
// lines from several processes never mix. Past the log key's MaxSize the
// file moves to <log>.old.log before the next line. Each event also goes to
// syslog, with the text of the source's EventMessageFile when it has one
// (see Win32::FormatEventMessage).

#include "platform/win32/types.h"

#include <string>
#include <vector>

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
#define EVENTLOG_AUDIT_SUCCESS 0x0008
#define EVENTLOG_AUDIT_FAILURE 0x0010

using PSID = void*;

// server must be null or empty (this machine). The handle is closed with
// DeregisterEventSource. Null with ERROR_INVALID_PARAMETER for an empty
// source, ERROR_INVALID_NAME for another server.
HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName);
inline HANDLE RegisterEventSource(LPCWSTR serverName, LPCWSTR sourceName)
{
    return RegisterEventSourceW(serverName, sourceName);
}

// userSid and rawData are accepted and not stored. FALSE with
// ERROR_INVALID_HANDLE for a handle that is no event source, with
// ERROR_INVALID_PARAMETER for strings missing while numStrings is not 0,
// else with the error of the write.
BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, LPCWSTR* strings, LPVOID rawData);
inline BOOL ReportEvent(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                        DWORD dataSize, LPCWSTR* strings, LPVOID rawData)
{
    return ReportEventW(eventLog, type, category, eventId, userSid, numStrings, dataSize, strings, rawData);
}

BOOL DeregisterEventSource(HANDLE eventLog);

namespace Win32 {

// The registry key of the event logs below HKEY_LOCAL_MACHINE.
inline constexpr const wchar_t* kEventLogKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog";

struct EventLogRecord {
    std::string time; // UTC, "YYYY-MM-DD HH:MM:SS.mmm"
    std::wstring source;
    WORD type = 0;
    WORD category = 0;
    DWORD eventId = 0;
    long pid = 0;
    std::vector<std::wstring> strings;
};

// The log a source writes to: the log key that has the source as a sub-key,
// else "Application".
std::wstring EventLogOfSource(const std::wstring& source);

// The file of a log, <root>/eventlog/<log>.log.
std::string EventLogFile(const std::wstring& log);

// The events of a log's current file, in order; lines that cannot be read
// are skipped.
std::vector<EventLogRecord> ReadEventLog(const std::wstring& log);

// The text of an event from a message file. Our message files are text:
// one entry per line, "0x%08X<tab>text", where %1..%99 in the text take the
// strings and "\n" stands for a line break; lines starting with "#" are
// comments. Without an entry: "Event 0x%08X" followed by the strings.
std::wstring FormatEventMessage(const std::string& messageFile, DWORD eventId,
                                const std::vector<std::wstring>& strings);

} // namespace Win32
