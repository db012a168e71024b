/*
 * Seeds registry keys for tests and turns a registry tree into lines of text that can be compared.
 * The setters all create the key and write raw bytes through one function, while both listings
 * share one recursive walk. Expected lines are built from the same byte and hex helpers as the
 * listed ones, so a change of format has to be made in the walk and in the line builder together.
 */
#include "addin/registry_test_support.h"

#include "addin/registry_values.h"

#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace AddinTest {

namespace {

// RegCreateKeyExW also makes missing parent keys, so a deep path can be seeded in one call. A
// failure is recorded by the test but does not stop it; the caller closes the handle.
HKEY Create(HKEY root, const std::wstring& key)
{
    HKEY handle = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &handle, nullptr),
              ERROR_SUCCESS)
        << Win32::ToUtf8(key);
    return handle;
}

std::string Hex(const std::vector<BYTE>& bytes)
{
    std::string text;
    // Two digits and the closing NUL.
    char digits[3];
    for (BYTE b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        text += digits;
    }
    return text;
}

// Either list may be null: without values the value loop is skipped, without keys the names are
// not recorded, but the walk still goes down.
void Walk(HKEY key, const std::string& path, std::vector<std::string>* values, std::vector<std::string>* keys)
{
    DWORD count = 0;
    RegistryValues::ValueCount(key, count);
    for (DWORD i = 0; values && i < count; ++i) {
        std::wstring name;
        RegistryValues::Value value;
        if (!RegistryValues::ValueName(key, i, name) || RegistryValues::Read(key, name.c_str(), value) != 0)
            continue;
        values->push_back(path + "|" + Win32::ToUtf8(name) + "|" + std::to_string(value.type) + "|" +
                          Hex(value.data));
    }
    const DWORD subKeys = RegistryValues::SubKeyCount(key);
    for (DWORD i = 0; i < subKeys; ++i) {
        std::wstring name;
        HKEY sub = nullptr;
        if (!RegistryValues::SubKeyName(key, i, name) || RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, &sub) != 0)
            continue;
        // The "." of the starting key is not carried into the paths below it, giving "Sub1" and
        // then "Sub1\Deep".
        const std::string subPath = (path == "." ? "" : path + "\\") + Win32::ToUtf8(name);
        if (keys)
            keys->push_back(subPath);
        Walk(sub, subPath, values, keys);
        RegCloseKey(sub);
    }
}

} // namespace

void SetBytes(HKEY root, const std::wstring& key, const std::wstring& name, DWORD type, const std::string& bytes)
{
    HKEY handle = Create(root, key);
    EXPECT_EQ(RegSetValueExW(handle, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(handle);
}

void SetDword(HKEY root, const std::wstring& key, const std::wstring& name, DWORD value)
{
    SetBytes(root, key, name, REG_DWORD, DwordBytes(value));
}

void SetString(HKEY root, const std::wstring& key, const std::wstring& name, const std::wstring& value)
{
    SetBytes(root, key, name, REG_SZ, StringBytes(value));
}

void MakeKey(HKEY root, const std::wstring& key)
{
    RegCloseKey(Create(root, key));
}

bool KeyExists(HKEY root, const std::wstring& key)
{
    HKEY handle = nullptr;
    // Any failure to open counts as absent, not just a missing key.
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    RegCloseKey(handle);
    return true;
}

void DeleteKey(HKEY root, const std::wstring& key)
{
    // The result is ignored, so clearing a key that is not there is no error.
    RegDeleteTreeW(root, key.c_str());
}

std::vector<std::string> Listing(HKEY root, const std::wstring& key, bool sorted)
{
    std::vector<std::string> values;
    HKEY handle = nullptr;
    // A key that cannot be opened gives the same empty list as one without values; KeyExists tells
    // them apart.
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return values;
    Walk(handle, ".", &values, nullptr);
    RegCloseKey(handle);
    if (sorted)
        std::sort(values.begin(), values.end());
    return values;
}

std::vector<std::string> KeyListing(HKEY root, const std::wstring& key)
{
    std::vector<std::string> keys;
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return keys;
    Walk(handle, ".", nullptr, &keys);
    RegCloseKey(handle);
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::string DwordBytes(DWORD value)
{
    // The bytes stand in memory order: on a little-endian machine 99 gives 63 00 00 00.
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string StringBytes(const std::wstring& text)
{
    const std::wstring withNul = text + L'\0';
    return std::string(reinterpret_cast<const char*>(withNul.data()), withNul.size() * sizeof(wchar_t));
}

// Must match the format built in Walk. On a little-endian machine DwordLine(".", "A", 99) gives
// ".|A|4|63000000", where 4 is REG_DWORD.
std::string Line(const std::string& path, const std::string& name, DWORD type, const std::string& bytes)
{
    return path + "|" + name + "|" + std::to_string(type) + "|" + Hex(std::vector<BYTE>(bytes.begin(), bytes.end()));
}

std::string DwordLine(const std::string& path, const std::string& name, DWORD value)
{
    return Line(path, name, REG_DWORD, DwordBytes(value));
}

std::string StringLine(const std::string& path, const std::string& name, const std::wstring& text)
{
    return Line(path, name, REG_SZ, StringBytes(text));
}

} // namespace AddinTest
