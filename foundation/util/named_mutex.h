#pragma once
// A named mutex that tells whether another process created it first.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

namespace QVXUtl {

class CNamedMutex {
public:
    explicit CNamedMutex(LPCWSTR name);
    ~CNamedMutex();
    CNamedMutex(const CNamedMutex&) = delete;
    CNamedMutex& operator=(const CNamedMutex&) = delete;

    // True when the mutex existed before (ERROR_ALREADY_EXISTS), or when it
    // exists but this process may not open it (no handle, ERROR_ACCESS_DENIED).
    bool AlreadyExists() const;

    DWORD GetCreationError() const { return m_lastError; }
    HANDLE GetHandle() const { return m_handle; }
    const CString& GetName() const { return m_name; }

private:
    DWORD m_lastError = 0;
    HANDLE m_handle = nullptr;
    CString m_name;
};

} // namespace QVXUtl
