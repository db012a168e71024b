#pragma once
// CRegKey: an open registry key that closes itself, with typed value helpers.
// Every member returns the registry's LONG error code.

#include "platform/win32/cstring.h"
#include "platform/win32/registry.h"

class CRegKey {
public:
    CRegKey() noexcept = default;
    explicit CRegKey(HKEY hKey) noexcept : m_hKey(hKey) {}
    // Takes over the other key's handle.
    CRegKey(CRegKey& key) noexcept : m_hKey(key.Detach()) {}
    CRegKey& operator=(CRegKey& key) noexcept;
    ~CRegKey() noexcept { Close(); }

    operator HKEY() const noexcept { return m_hKey; }

    // Both close the key held before, and only on success.
    LONG Create(HKEY hKeyParent, LPCTSTR lpszKeyName, LPTSTR lpszClass = nullptr,
                DWORD dwOptions = REG_OPTION_NON_VOLATILE, REGSAM samDesired = KEY_READ | KEY_WRITE,
                LPSECURITY_ATTRIBUTES lpSecAttr = nullptr, LPDWORD lpdwDisposition = nullptr) noexcept;
    LONG Open(HKEY hKeyParent, LPCTSTR lpszKeyName, REGSAM samDesired = KEY_READ | KEY_WRITE) noexcept;
    LONG Close() noexcept;
    void Attach(HKEY hKey) noexcept;
    HKEY Detach() noexcept;

    // Raw values; sizes in bytes.
    LONG QueryValue(LPCTSTR pszValueName, DWORD* pdwType, void* pData, ULONG* pnBytes) noexcept;
    LONG SetValue(LPCTSTR pszValueName, DWORD dwType, const void* pValue, ULONG nBytes) noexcept;

    // Typed values; a value of another type gives ERROR_INVALID_DATA.
    LONG QueryDWORDValue(LPCTSTR pszValueName, DWORD& dwValue) noexcept;
    LONG SetDWORDValue(LPCTSTR pszValueName, DWORD dwValue) noexcept;
    LONG QueryQWORDValue(LPCTSTR pszValueName, ULONGLONG& qwValue) noexcept;
    LONG SetQWORDValue(LPCTSTR pszValueName, ULONGLONG qwValue) noexcept;
    LONG QueryBinaryValue(LPCTSTR pszValueName, void* pValue, ULONG* pnBytes) noexcept;
    LONG SetBinaryValue(LPCTSTR pszValueName, const void* pValue, ULONG nBytes) noexcept;

    // REG_SZ or REG_EXPAND_SZ. *pnChars: in, the buffer size in characters; out,
    // the characters the value takes including its NUL (also with pszValue null
    // and on ERROR_MORE_DATA). The text returned is always NUL-terminated.
    LONG QueryStringValue(LPCTSTR pszValueName, LPTSTR pszValue, ULONG* pnChars) noexcept;
    LONG QueryStringValue(LPCTSTR pszValueName, CString& value);
    LONG SetStringValue(LPCTSTR pszValueName, LPCTSTR pszValue, DWORD dwType = REG_SZ) noexcept;
    // REG_MULTI_SZ: strings each ending in NUL, then one more NUL.
    LONG QueryMultiStringValue(LPCTSTR pszValueName, LPTSTR pszValue, ULONG* pnChars) noexcept;
    LONG SetMultiStringValue(LPCTSTR pszValueName, LPCTSTR pszValue) noexcept;

    LONG DeleteValue(LPCTSTR lpszValue) noexcept;
    // Fails on a sub-key that has sub-keys of its own.
    LONG DeleteSubKey(LPCTSTR lpszSubKey) noexcept;
    // Deletes the sub-key with everything below it.
    LONG RecurseDeleteKey(LPCTSTR lpszKey) noexcept;
    // *pnNameLength: in, the buffer size in characters; out, the name's length.
    LONG EnumKey(DWORD iIndex, LPTSTR pszName, LPDWORD pnNameLength, FILETIME* pftLastWriteTime = nullptr) noexcept;

    HKEY m_hKey = nullptr;
    REGSAM m_samWOW64 = 0;
};
