#pragma once
// The uploader's event log: its own log "Vorlane" with the source
// "Vorlane Uploader Service", and the one way every part of the uploader
// reports an event.

#include "platform/win32/cstring.h"
#include "platform/win32/event_log.h"
#include "platform/win32/types.h"

#include <vector>

// The uploader's log, source and the number of categories its message file has.
inline constexpr const wchar_t* kUploaderEventLogName = L"Vorlane";
inline constexpr const wchar_t* kUploaderEventSourceName = L"Vorlane Uploader Service";
inline constexpr DWORD kUploaderEventCategoryCount = 9;
// At most this many strings go with one event.
inline constexpr std::size_t kMaxEventStrings = 16;

// Event identifiers (severity in the two top bits, facility 2).
inline constexpr DWORD EVT_SERVICE_STOP = 0x40020000;
inline constexpr DWORD EVT_SERVICE_INITIALIZED = 0x40020001;
inline constexpr DWORD EVT_SERVICE_PAUSE = 0x40020002;
inline constexpr DWORD EVT_JOB_PROCESSING = 0x40020009;
inline constexpr DWORD EVT_JOB_UPLOADING = 0x4002000A;
inline constexpr DWORD EVT_FILE_UPLOAD_STARTED = 0x4002000B;
inline constexpr DWORD EVT_FILE_UPLOAD_FINISHED = 0x4002000D;
inline constexpr DWORD EVT_JOB_UPLOADED = 0x4002000F;
inline constexpr DWORD EVT_PRESENTATION_CANCELED = 0x8002000E;
inline constexpr DWORD EVT_FILE_LOCKED = 0xC002006A;
inline constexpr DWORD EVT_JOB_MOVED_TO_INVALID = 0x40020069;
inline constexpr DWORD EVT_JOB_READ_FAILED = 0xC0020067;
inline constexpr DWORD EVT_JOB_WRITE_FAILED = 0xC0020068;
inline constexpr DWORD EVT_FILE_ERROR = 0xC0020064;
inline constexpr DWORD EVT_CLIENT_EXCEPTION = 0xC0020065;
inline constexpr DWORD EVT_NO_DEFAULT_ENDPOINT = 0x80020004;

// Creates or completes the log's and the source's registry entries:
// AutoBackupLogFiles 0, MaxSize 16777216, Retention 0, the source appended
// to Sources when missing; EventMessageFile and CategoryMessageFile, the
// types 7 and the category count. Prints what failed to standard output.
bool RegisterEventLogSource(const CString& logName, const CString& sourceName, const CString& messageFilePath,
                            DWORD categoryCount);

// The message file path of the last RegisterEventLogSource call.
CString GetEventMessageFilePath();

// One event of the uploader's source with the first 16 strings. Failures are
// printed to standard output, never reported to the caller.
void ReportEventLogEntry(WORD category, DWORD eventId, const std::vector<CString>& strings, WORD type);
void ReportEventNoStrings(WORD category, DWORD eventId, WORD type);
// Category 2 with one string.
void ReportJobEvent(DWORD eventId, WORD type, const CString& text);
