/*
 * Turns an error record into the ordered string list of one event and hands it to
 * ReportEventLogEntry. The line number and the error code are formatted as text first, because an
 * event carries only strings.
 */
#include "uploader/service/error_report.h"

#include "platform/win32/format.h"
#include "uploader/service/event_log.h"

namespace {

CString SystemMessage(DWORD code)
{
    LPWSTR text = nullptr;
    // The system allocates the buffer, so LocalFree must release it. Inserts are ignored because
    // no arguments are passed for placeholders. An unknown code leaves the message empty.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    CString message;
    if (length && text)
        message = CString(text, static_cast<int>(length));
    if (text)
        LocalFree(text);
    message.TrimRight(L"\r\n");
    return message;
}

} // namespace

void ReportErrorRecord(WORD category, DWORD eventId, const CString& file, int line, const CString& function,
                       DWORD errorCode, const CString& message, const CString& callerText, WORD type)
{
    CString lineText;
    lineText.Format(L"%d", line);
    CString codeText;
    codeText.Format(L"%u", static_cast<unsigned>(errorCode));
    ReportEventLogEntry(category, eventId, {file, lineText, function, codeText, SystemMessage(errorCode), message,
                                            callerText},
                        type);
}
