#pragma once
// The add-in's own trace file, OvantaPptAddin.log in the recorder's
// per-user local data folder, and its message boxes.
//
// Ordinary entries (AddinTrace) are written only when the switch file
// OvantaPptAddin.debug was there at the process's first trace; error
// entries (AddinTraceFormat) whenever the folder exists. Before each line a
// log above 2 MiB is cut to its last 1 MiB; a cut that fails ends tracing
// for the process. Lines are UTF-8, each "<local time> <text>\n".
// Only the host's user-interface thread calls these.

#include "addin/format_message_text.h"

#include "platform/ui/ui_types.h"
#include "platform/win32/cstring.h"

#include <cstdint>

constexpr std::int64_t kAddinTraceMaxSize = 0x200000;
constexpr std::int64_t kAddinTraceKeptSize = 0x100000;

void InitAddinTraceLog();
// "<function>:<line, four digits at least> <message>", only while tracing is on.
void AddinTrace(const wchar_t* function, int line, const wchar_t* message);
// The same entry whenever the log can be written.
void AddinTraceFormat(const wchar_t* function, int line, const wchar_t* message);
void WriteAddinTraceLine(const wchar_t* text);

// Keeps the file's last bytes: they go to a temporary beside it, which then
// replaces it, so a failure leaves the file as it was. False on failure.
bool KeepFileTail(const CString& path, std::int64_t bytes);
// The file's size, or -1 when it cannot be opened.
std::int64_t GetFileSizeByName(const CString& path);

// The text of string id from the current resource module (empty when
// missing) in AddinMessageBoxText.
int AddinMessageBox(HWND owner, UINT id, UINT style);
// A message box captioned with string 134 (empty when missing).
int AddinMessageBoxText(HWND owner, const wchar_t* text, UINT style);

namespace AddinTraceDetail {
// "Class::Method" from a __PRETTY_FUNCTION__ text.
CString QualifiedName(const char* prettyFunction);
} // namespace AddinTraceDetail

// Entries with the calling function's qualified name and line.
#define ADDIN_TRACE(message) \
    AddinTrace(AddinTraceDetail::QualifiedName(__PRETTY_FUNCTION__), __LINE__, (message))
#define ADDIN_TRACE_ERROR(message) \
    AddinTraceFormat(AddinTraceDetail::QualifiedName(__PRETTY_FUNCTION__), __LINE__, (message))
