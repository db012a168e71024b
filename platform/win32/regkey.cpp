/*
 * Owns one open registry key per object and adds value readers that check the stored type before
 * they report success. Open and Create get the new handle first and only then close the old one,
 * while assignment, Attach and Detach move a handle between owners. Typed setters all end in
 * SetValue. Text readers fetch the data through ReadWhole, turn it into characters with Units and
 * mend missing terminators; fixed-size readers go straight into a typed local instead.
 */
#include "platform/win32/regkey.h"

#include <cstring>
#include <cwchar>
#include <vector>

namespace {

// A value's data read whole, with its type.
LONG ReadWhole(HKEY key, LPCTSTR name, DWORD& type, std::vector<BYTE>& data)
{
    DWORD size = 0;
    LONG rc = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    // Each pass reads with the size last reported. If the value grew from 10 to 14 bytes since the
    // first query, got comes back as 14 and the next pass allocates that much.
    while (rc == ERROR_SUCCESS) {
        data.resize(size);
        DWORD got = size;
        rc = RegQueryValueExW(key, name, nullptr, &type, data.data(), &got);
        if (rc == ERROR_MORE_DATA) { // changed by another process in between
            size = got;
            rc = ERROR_SUCCESS;
            continue;
        }
        // The value may also have shrunk; without this cut, the zero bytes left from the first
        // resize would pass for data.
        data.resize(got);
        break;
    }
    return rc;
}

std::wstring Units(const std::vector<BYTE>& data)
{
    // The division drops a trailing partial character: with a 4-byte wchar_t, 10 bytes give 2
    // units.
    std::wstring units(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(units.data(), data.data(), units.size() * sizeof(wchar_t));
    return units;
}

// Copies units (with their NUL) to a buffer of *chars characters.
LONG CopyUnits(const std::wstring& units, LPTSTR out, ULONG* chars)
{
    const auto needed = static_cast<ULONG>(units.size());
    if (!out) {
        *chars = needed;
        return ERROR_SUCCESS;
    }
    // *chars carries the capacity in and the needed count out, so it must be read before it is
    // overwritten.
    const ULONG capacity = *chars;
    *chars = needed;
    if (capacity < needed)
        return ERROR_MORE_DATA;
    std::memcpy(out, units.data(), units.size() * sizeof(wchar_t));
    return ERROR_SUCCESS;
}

} // namespace

CRegKey& CRegKey::operator=(CRegKey& key) noexcept
{
    // Assigning a key to itself would close the handle and then detach null from the same object,
    // losing the key.
    if (this != &key) {
        Close();
        m_hKey = key.Detach();
        m_samWOW64 = key.m_samWOW64;
    }
    return *this;
}

LONG CRegKey::Create(HKEY hKeyParent, LPCTSTR lpszKeyName, LPTSTR lpszClass, DWORD dwOptions, REGSAM samDesired,
                     LPSECURITY_ATTRIBUTES lpSecAttr, LPDWORD lpdwDisposition) noexcept
{
    HKEY key = nullptr;
    // The result goes to a local so that a failed call leaves the held key open. hKeyParent may
    // also be this object's own handle, which has to stay open until the call returns.
    const LONG rc = RegCreateKeyExW(hKeyParent, lpszKeyName, 0, lpszClass, dwOptions, samDesired | m_samWOW64,
                                    lpSecAttr, &key, lpdwDisposition);
    if (rc == ERROR_SUCCESS) {
        Close();
        m_hKey = key;
    }
    return rc;
}

LONG CRegKey::Open(HKEY hKeyParent, LPCTSTR lpszKeyName, REGSAM samDesired) noexcept
{
    HKEY key = nullptr;
    const LONG rc = RegOpenKeyExW(hKeyParent, lpszKeyName, 0, samDesired | m_samWOW64, &key);
    if (rc == ERROR_SUCCESS) {
        Close();
        m_hKey = key;
    }
    return rc;
}

LONG CRegKey::Close() noexcept
{
    LONG rc = ERROR_SUCCESS;
    if (m_hKey) {
        rc = RegCloseKey(m_hKey);
        // A second Close, or the destructor after an explicit Close, finds null here and returns
        // ERROR_SUCCESS.
        m_hKey = nullptr;
    }
    m_samWOW64 = 0;
    return rc;
}

void CRegKey::Attach(HKEY hKey) noexcept
{
    // The held handle is closed first, so hKey must not be that same handle: it would be stored
    // already closed.
    Close();
    m_hKey = hKey;
}

// The caller becomes responsible for closing the returned handle, since the destructor now finds
// null.
HKEY CRegKey::Detach() noexcept
{
    HKEY key = m_hKey;
    m_hKey = nullptr;
    m_samWOW64 = 0;
    return key;
}

// No type check happens here: the caller must look at *pdwType, and text read this way may lack
// its NUL.
LONG CRegKey::QueryValue(LPCTSTR pszValueName, DWORD* pdwType, void* pData, ULONG* pnBytes) noexcept
{
    return RegQueryValueExW(m_hKey, pszValueName, nullptr, pdwType, static_cast<LPBYTE>(pData), pnBytes);
}

LONG CRegKey::SetValue(LPCTSTR pszValueName, DWORD dwType, const void* pValue, ULONG nBytes) noexcept
{
    return RegSetValueExW(m_hKey, pszValueName, 0, dwType, static_cast<const BYTE*>(pValue), nBytes);
}

namespace {

// Reads a value of one fixed-size type; another type or size is invalid data.
template <class T>
LONG QueryFixedValue(HKEY key, LPCTSTR name, DWORD wantedType, T& out) noexcept
{
    DWORD type = REG_NONE;
    T value{};
    DWORD size = sizeof value;
    const LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    // Data larger than T arrives as ERROR_MORE_DATA, which here means a wrong size rather than a
    // reason to retry. out is assigned only after the checks, so it keeps its old value on
    // failure.
    if (rc == ERROR_MORE_DATA || (rc == ERROR_SUCCESS && (type != wantedType || size != sizeof value)))
        return ERROR_INVALID_DATA;
    if (rc == ERROR_SUCCESS)
        out = value;
    return rc;
}

} // namespace

LONG CRegKey::QueryDWORDValue(LPCTSTR pszValueName, DWORD& dwValue) noexcept
{
    return QueryFixedValue(m_hKey, pszValueName, REG_DWORD, dwValue);
}

LONG CRegKey::SetDWORDValue(LPCTSTR pszValueName, DWORD dwValue) noexcept
{
    return SetValue(pszValueName, REG_DWORD, &dwValue, sizeof dwValue);
}

LONG CRegKey::QueryQWORDValue(LPCTSTR pszValueName, ULONGLONG& qwValue) noexcept
{
    return QueryFixedValue(m_hKey, pszValueName, REG_QWORD, qwValue);
}

LONG CRegKey::SetQWORDValue(LPCTSTR pszValueName, ULONGLONG qwValue) noexcept
{
    return SetValue(pszValueName, REG_QWORD, &qwValue, sizeof qwValue);
}

LONG CRegKey::QueryBinaryValue(LPCTSTR pszValueName, void* pValue, ULONG* pnBytes) noexcept
{
    if (!pnBytes)
        return ERROR_INVALID_PARAMETER;
    DWORD type = REG_NONE;
    const LONG rc = RegQueryValueExW(m_hKey, pszValueName, nullptr, &type, static_cast<LPBYTE>(pValue), pnBytes);
    // The type is checked on ERROR_MORE_DATA too, so a short buffer over a text value reports the
    // wrong type instead of a size to retry with. A null pValue asks for the size and gets the
    // same check.
    if ((rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) && type != REG_BINARY)
        return ERROR_INVALID_DATA;
    return rc;
}

LONG CRegKey::SetBinaryValue(LPCTSTR pszValueName, const void* pValue, ULONG nBytes) noexcept
{
    return SetValue(pszValueName, REG_BINARY, pValue, nBytes);
}

LONG CRegKey::QueryStringValue(LPCTSTR pszValueName, LPTSTR pszValue, ULONG* pnChars) noexcept
{
    if (!pnChars)
        return ERROR_INVALID_PARAMETER;
    // Building the vector and strings can throw, and an exception leaving a noexcept function
    // would end the program, so it becomes an error code.
    try {
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
        if (const LONG rc = ReadWhole(m_hKey, pszValueName, type, data); rc != ERROR_SUCCESS)
            return rc;
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            return ERROR_INVALID_DATA;
        std::wstring units = Units(data);
        // Stored text may lack its NUL or continue past one. Cutting at the first NUL and adding
        // exactly one makes both "ab" and "ab\0cd\0" count as 3 characters.
        units.resize(std::wcslen(units.c_str()));
        units += L'\0';
        return CopyUnits(units, pszValue, pnChars);
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
}

LONG CRegKey::QueryStringValue(LPCTSTR pszValueName, CString& value)
{
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    if (const LONG rc = ReadWhole(m_hKey, pszValueName, type, data); rc != ERROR_SUCCESS)
        return rc;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_INVALID_DATA;
    const std::wstring units = Units(data);
    value = units.c_str(); // up to the first NUL
    return ERROR_SUCCESS;
}

LONG CRegKey::SetStringValue(LPCTSTR pszValueName, LPCTSTR pszValue, DWORD dwType) noexcept
{
    if (!pszValue || (dwType != REG_SZ && dwType != REG_EXPAND_SZ))
        return ERROR_INVALID_PARAMETER;
    // The size is in bytes and includes the NUL: "hello" takes 6 * sizeof(wchar_t).
    const auto bytes = static_cast<ULONG>((std::wcslen(pszValue) + 1) * sizeof(wchar_t));
    return SetValue(pszValueName, dwType, pszValue, bytes);
}

LONG CRegKey::QueryMultiStringValue(LPCTSTR pszValueName, LPTSTR pszValue, ULONG* pnChars) noexcept
{
    if (!pnChars)
        return ERROR_INVALID_PARAMETER;
    try {
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
        if (const LONG rc = ReadWhole(m_hKey, pszValueName, type, data); rc != ERROR_SUCCESS)
            return rc;
        if (type != REG_MULTI_SZ)
            return ERROR_INVALID_DATA;
        std::wstring units = Units(data);
        // These two checks ensure that the list ends in two NULs. Data holding just "a" gains
        // both, "a\0" gains one, and empty data becomes two NULs.
        if (units.empty() || units.back() != L'\0')
            units += L'\0';
        if (units.size() < 2 || units[units.size() - 2] != L'\0')
            units += L'\0';
        return CopyUnits(units, pszValue, pnChars);
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
}

LONG CRegKey::SetMultiStringValue(LPCTSTR pszValueName, LPCTSTR pszValue) noexcept
{
    if (!pszValue)
        return ERROR_INVALID_PARAMETER;
    // Each string with its NUL, then the closing NUL.
    std::size_t units = 0;
    // Hops from string to string until one is empty. For "one\0two\0" units goes 0, 4, 8, and the
    // closing NUL makes 9; an empty list gives 1. The caller's buffer must contain that closing
    // NUL, or the scan runs on.
    while (pszValue[units])
        units += std::wcslen(pszValue + units) + 1;
    ++units;
    return SetValue(pszValueName, REG_MULTI_SZ, pszValue, static_cast<ULONG>(units * sizeof(wchar_t)));
}

LONG CRegKey::DeleteValue(LPCTSTR lpszValue) noexcept { return RegDeleteValueW(m_hKey, lpszValue); }

LONG CRegKey::DeleteSubKey(LPCTSTR lpszSubKey) noexcept { return RegDeleteKeyW(m_hKey, lpszSubKey); }

LONG CRegKey::RecurseDeleteKey(LPCTSTR lpszKey) noexcept
{
    // A null sub-key makes RegDeleteTreeW clear the contents of m_hKey itself, so a missing name
    // is refused before it gets there.
    if (!lpszKey || !*lpszKey)
        return ERROR_INVALID_PARAMETER;
    return RegDeleteTreeW(m_hKey, lpszKey);
}

// *pnNameLength is overwritten with the name's length, so a loop must set it back to the buffer
// size before each call.
LONG CRegKey::EnumKey(DWORD iIndex, LPTSTR pszName, LPDWORD pnNameLength, FILETIME* pftLastWriteTime) noexcept
{
    FILETIME ignored{};
    return RegEnumKeyExW(m_hKey, iIndex, pszName, pnNameLength, nullptr, nullptr, nullptr,
                         pftLastWriteTime ? pftLastWriteTime : &ignored);
}
