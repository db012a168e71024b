/*
 * Creates or opens the mutex without taking ownership and keeps the error code for AlreadyExists.
 */
#include "foundation/util/named_mutex.h"

#include "platform/win32/errors.h"
#include "platform/win32/handle.h"
#include "platform/win32/named_objects.h"

namespace QVXUtl {

CNamedMutex::CNamedMutex(LPCWSTR name) : m_name(name)
{
    m_handle = CreateMutex(nullptr, FALSE, name);
    // Read at once, before another call replaces it; it matters even when a handle came back.
    m_lastError = GetLastError();
}

CNamedMutex::~CNamedMutex()
{
    if (m_handle)
        CloseHandle(m_handle);
}

bool CNamedMutex::AlreadyExists() const
{
    if (m_handle)
        return m_lastError == ERROR_ALREADY_EXISTS;
    return m_lastError == ERROR_ACCESS_DENIED;
}

} // namespace QVXUtl
