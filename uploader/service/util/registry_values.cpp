/*
 * Reads and writes values through the handle of a key that the caller has opened. The string
 * readers first ask for type and size, then allocate and read, with spare room so that the text
 * ends in a NUL. QueryMultiStringValue and SetMultiStringValue convert between a string array and
 * the registry's block of NUL-terminated strings, which one more NUL closes.
 */
#include "uploader/service/util/registry_values.h"

#include "platform/win32/errors.h"
#include "platform/win32/registry.h"

#include <algorithm>
#include <cwchar>
#include <new>
#include <vector>

namespace QVXUtl {

LONG EnumValueName(CRegKey& key, DWORD index, CString& name)
{
    // The buffer has one element more than length admits; it stays NUL, so the conversion to
    // CString below finds an end.
    std::vector<wchar_t> buffer(0x3FFF + 1, L'\0');
    DWORD length = 0x3FFF;
    const LONG result = RegEnumValueW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (result != ERROR_SUCCESS) {
        name.Empty();
        return result;
    }
    name = CString(buffer.data());
    return result;
}

DWORD GetValueCount(CRegKey& key)
{
    DWORD values = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr)
        != ERROR_SUCCESS)
        return 0;
    return values;
}

bool IsKeyEmpty(CRegistryKey& key)
{
    return key.GetSubKeyCount() == 0 && GetValueCount(key) == 0;
}

LONG ReadStringValue(CRegKey& key, LPCWSTR valueName, CString* value)
{
    if (!value)
        return -1;
    DWORD type = 0;
    DWORD size = 0;
    // Without a data buffer the call reports only the type and the size in bytes.
    LONG result = RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size);
    if (result != ERROR_SUCCESS)
        return result;
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ)
        return ERROR_SUCCESS;
    // The spare element is not offered to the read and so remains NUL. With two-byte characters, a
    // 4-byte value stored without a terminator gets 3 elements, of which 2 can be written.
    std::vector<wchar_t> buffer(size / 2 + 1, L'\0');
    DWORD bytes = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
    result = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &bytes);
    if (result == ERROR_SUCCESS)
        *value = CString(buffer.data());
    return result;
}

LONG QueryMultiStringValue(CRegKey& key, LPCWSTR valueName, CStringArray& values)
{
    // Clearing first means that each failure below leaves an empty array, not old entries.
    values.RemoveAll();
    DWORD type = 0;
    DWORD size = 0;
    const LONG query = RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size);
    if (query != ERROR_SUCCESS)
        return query;
    if (type != REG_MULTI_SZ)
        return ERROR_BADKEY;
    if (size == 0)
        return ERROR_SUCCESS;
    std::vector<wchar_t> buffer;
    try {
        // Room for the terminators the read may add.
        buffer.assign(size / 2 + 3, L'\0');
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
    ULONG chars = static_cast<ULONG>(buffer.size());
    const LONG result = key.QueryMultiStringValue(valueName, buffer.data(), &chars);
    if (result != ERROR_SUCCESS)
        return result;
    const std::size_t n = std::min<std::size_t>(chars, buffer.size());
    std::size_t count = 0;
    // Each string ends in one NUL, so counting them counts the strings; a closing pair holds one
    // too many. The characters a, NUL, b, NUL, NUL have three NULs and give 2. A NUL at the start
    // means an empty list.
    if (n >= 2 && buffer[0] != L'\0') {
        for (std::size_t i = 0; i < n; ++i)
            count += buffer[i] == L'\0';
        if (buffer[n - 1] == L'\0' && buffer[n - 2] == L'\0')
            --count;
    }
    values.SetSize(static_cast<INT_PTR>(count));
    const wchar_t* p = buffer.data();
    for (std::size_t i = 0; i < count; ++i) {
        values[static_cast<INT_PTR>(i)] = CString(p);
        p += std::wcslen(p) + 1;
    }
    return result;
}

LONG SetMultiStringValue(CRegKey& key, LPCWSTR valueName, const CStringArray& values)
{
    std::vector<wchar_t> buffer;
    try {
        // The initial 1 is the NUL that closes the list. For "a", "" and "b" the length is 1 + 2 +
        // 2 = 5.
        std::size_t length = 1;
        for (INT_PTR i = 0; i < values.GetSize(); ++i)
            if (!values[i].IsEmpty())
                length += static_cast<std::size_t>(values[i].GetLength()) + 1;
        buffer.assign(length, L'\0');
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
    std::size_t at = 0;
    for (INT_PTR i = 0; i < values.GetSize(); ++i) {
        const CString& text = values[i];
        // An empty string would read as the end of the list. This loop must skip the same entries
        // as the sizing loop, or the copy would not fit the buffer.
        if (text.IsEmpty())
            continue;
        std::wmemcpy(buffer.data() + at, text.GetString(), static_cast<std::size_t>(text.GetLength()));
        // The step of one past the text leaves a NUL from the zero-filled buffer as its
        // terminator.
        at += static_cast<std::size_t>(text.GetLength()) + 1;
    }
    return RegSetValueExW(key, valueName, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(buffer.data()),
                          static_cast<DWORD>(buffer.size() * sizeof(wchar_t)));
}

} // namespace QVXUtl
