/*
 * Reads sub-key names, the sub-key count and text values through the key handle inherited from
 * CRegKey. Only the enumeration passes the registry's error code on. The count and the text turn a
 * failure into 0 or an empty string, which callers cannot tell from a key or value that really is
 * empty.
 */
#include "foundation/util/registry_utils.h"

#include <vector>

namespace QVXUtl {

namespace {
constexpr DWORD kMaxKeyNameChars = 0x3FFF;
} // namespace

LONG CRegistryKey::EnumSubKey(DWORD index, CString& name, FILETIME* lastWriteTime)
{
    std::vector<wchar_t> buffer(kMaxKeyNameChars + 1, L'\0');
    // On input the capacity in characters, on output the name's length without its NUL.
    DWORD chars = kMaxKeyNameChars;
    LONG rc = RegEnumKeyExW(m_hKey, index, buffer.data(), &chars, nullptr, nullptr, nullptr, lastWriteTime);
    if (rc != ERROR_SUCCESS) {
        name.Empty();
        return rc;
    }
    name = CString(buffer.data(), static_cast<int>(chars));
    return ERROR_SUCCESS;
}

DWORD CRegistryKey::GetSubKeyCount()
{
    DWORD subKeys = 0;
    if (RegQueryInfoKeyW(m_hKey, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return 0;
    return subKeys;
}

CString CRegistryKey::QueryStringValue(LPCTSTR valueName)
{
    DWORD type = 0;
    DWORD bytes = 0;
    // This call passes no buffer and only learns the type and size.
    if (RegQueryValueExW(m_hKey, valueName, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS)
        return CString();
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ)
        return CString();
    // One character more than the data, so the text always ends in NUL.
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = bytes;
    // The value may change between the two calls: one that has grown fails here, and one that
    // changed its type is caught by the second check.
    if (RegQueryValueExW(m_hKey, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size) !=
        ERROR_SUCCESS)
        return CString();
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ)
        return CString();
    return CString(buffer.data()); // up to the first NUL
}

} // namespace QVXUtl
