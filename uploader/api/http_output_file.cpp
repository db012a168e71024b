/*
 * Writes a response to a file through one handle, where a null m_file means that nothing is open.
 * Initialize opens the file, Output appends blocks to it and Uninitialize closes it. The debug
 * variant builds a numbered path before handing over to the base class, and while disabled answers
 * 0 to these calls so that the request carries on.
 */
#include "uploader/api/http_output_file.h"

#include "platform/win32/file_api.h"
#include "platform/win32/handle.h"

#include <algorithm>

CHttpOutputFile::~CHttpOutputFile()
{
    // Covers a response that was never finished with Uninitialize.
    if (m_file)
        CloseHandle(m_file);
}

DWORD CHttpOutputFile::SetFile(LPCTSTR path, DWORD creationDisposition, DWORD attributes)
{
    m_path = path;
    m_creationDisposition = creationDisposition;
    m_attributes = attributes;
    return 0;
}

DWORD CHttpOutputFile::Initialize(DWORD, DWORD)
{
    if (m_file)
        Uninitialize();
    const HANDLE file = CreateFileW(m_path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, m_creationDisposition,
                                    m_attributes, nullptr);
    // The failure value is not null, so it is returned as an error here and never stored in
    // m_file.
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    m_file = file;
    return 0;
}

DWORD CHttpOutputFile::Output(const BYTE* data, DWORD length)
{
    if (!m_file)
        return ERROR_INVALID_HANDLE;
    DWORD written = 0;
    return WriteFile(m_file, data, length, &written, nullptr) ? 0 : GetLastError();
}

DWORD CHttpOutputFile::Uninitialize()
{
    if (!m_file)
        return 0;
    const HANDLE file = m_file;
    // Cleared before closing, so a failed close is not tried again by the destructor.
    m_file = nullptr;
    return CloseHandle(file) ? 0 : GetLastError();
}

DWORD CHttpOutputDebugFile::SetFile(LPCTSTR name, DWORD creationDisposition, DWORD attributes)
{
    m_baseName = name;
    return CHttpOutputFile::SetFile(name, creationDisposition, attributes);
}

DWORD CHttpOutputDebugFile::Initialize(DWORD statusCode, DWORD contentLength)
{
    if (!m_enabled)
        return 0;
    CString number;
    number.Format(L"_%04u", m_counter);
    // The number goes before the extension of the file name, not of a folder.
    const int dot = m_baseName.ReverseFind(L'.');
    const int slash = std::max(m_baseName.ReverseFind(L'/'), m_baseName.ReverseFind(L'\\'));
    // Starting from the base name each time keeps numbers from piling up: "reply.txt" with counter
    // 3 becomes "reply_0003.txt".
    m_path = m_baseName;
    if (dot > slash)
        m_path.Insert(dot, number);
    else
        m_path += number;
    return CHttpOutputFile::Initialize(statusCode, contentLength);
}

DWORD CHttpOutputDebugFile::Output(const BYTE* data, DWORD length)
{
    return m_enabled ? CHttpOutputFile::Output(data, length) : 0;
}

DWORD CHttpOutputDebugFile::Uninitialize()
{
    if (!m_enabled)
        return 0;
    // Advances whatever the close returns, so the next response gets a new name.
    ++m_counter;
    return CHttpOutputFile::Uninitialize();
}
