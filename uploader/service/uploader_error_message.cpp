// The uploader's report of a failed system call.

#include "uploader/service/uploader.h"

#include "platform/win32/format.h"
#include "uploader/api/ovanta_client.h"
#include "uploader/service/event_log.h"

// Turns the calling thread's last error into an event-log report under the uploader's default
// endpoint; line is the caller's line number.
void Uploader::ProcessErrorMessage(int line)
{
    // Read first, because the calls below may overwrite the last error.
    const DWORD code = GetLastError();
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function stores the address of its own buffer here,
    // so it must be released with LocalFree.
    LPWSTR system = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<LPWSTR>(&system), 0, nullptr);
    CString systemText;
    if (length && system)
        systemText = CString(system, static_cast<int>(length));
    if (system)
        LocalFree(system);
    // System messages end in a line break; if nothing else remains, only the number is reported,
    // as in "failed with error 5".
    systemText.TrimRight(L"\r\n");
    CString text;
    if (systemText.IsEmpty())
        text.Format(L"failed with error %u", static_cast<unsigned>(code));
    else
        text.Format(L"failed with error %u: %s", static_cast<unsigned>(code), systemText.GetString());
    const ClientException report(1, EVT_CLIENT_EXCEPTION, L"UploadService", line, L"Uploader::ProcessErrorMessage",
                                 static_cast<int>(code), text);
    ReportClientException(GetDefaultEndpoint(), report, EVENTLOG_ERROR_TYPE);
}
