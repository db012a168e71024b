/*
 * Turns a failed HRESULT into a dispatch code or a readable text, and throws it as a _com_error.
 * The text is looked up at the first request and kept in the exception.
 */
#include "platform/com/com_error.h"

#include "platform/win32/format.h"

WORD _com_error::WCode() const noexcept
{
    // Dispatch errors of the interface facility carry their code from 0x200 on.
    const DWORD code = HRESULT_CODE(m_hr);
    return HRESULT_FACILITY(m_hr) == FACILITY_ITF && code >= 0x200 ? static_cast<WORD>(code - 0x200) : 0;
}

LPCTSTR _com_error::ErrorMessage() const
{
    // The returned pointer refers to m_message, so it must not outlive the exception.
    if (m_message.IsEmpty()) {
        LPWSTR text = nullptr;
        const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                                FORMAT_MESSAGE_IGNORE_INSERTS,
                                            nullptr, static_cast<DWORD>(m_hr), 0, reinterpret_cast<LPWSTR>(&text), 0,
                                            nullptr);
        // The system allocated this buffer, so it is copied and then given back with LocalFree.
        if (length && text) {
            CString message(text);
            LocalFree(text);
            message.TrimRight(L"\r\n");
            m_message = message;
        } else {
            m_message.Format(L"Unknown error 0x%08X", static_cast<unsigned>(m_hr));
        }
    }
    return m_message.GetString();
}

void _com_issue_error(HRESULT hr) { throw _com_error(hr); }

void _com_issue_errorex(HRESULT hr, IUnknown*, REFIID iid) { throw _com_error(hr, iid); }
