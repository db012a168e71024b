/*
 * Reads what the setup program asks for from the registry and the file system, and runs the
 * add-in's registration script. The version query goes from the App Paths value through its
 * unquoted path to the file's version block. The scan for a disabled entry takes raw registry
 * values, brings string data to UTF-16LE bytes and searches those bytes for the module's file
 * names. Installing runs the script first and then deletes the entry the scan hands back; removing
 * runs the script once for each hive. No state is kept between calls.
 */
#include "addin/addin_setup.h"

#include "platform/com/registrar.h"
#include "platform/win32/regkey.h"
#include "platform/win32/version_resource.h"

#include <cwctype>
#include <vector>

namespace Addin {

namespace {

constexpr DWORD kAppPathChars = 260;

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

wchar_t Lower(wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))); }

// The default value of the App Paths key as text, or false.
bool ReadAppPath(std::wstring& path)
{
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kPowerPointAppPathsKey, KEY_READ) != ERROR_SUCCESS)
        return false;
    wchar_t text[kAppPathChars];
    DWORD bytes = sizeof text;
    DWORD type = 0;
    // Data larger than the buffer makes the query fail, so an overlong path is refused rather than
    // cut short.
    if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    // The query has set bytes to the size of the stored data. Registry strings need not end in a
    // zero, so the search for one stops there; the longest path accepted is 259 characters and its
    // zero.
    const std::size_t units = bytes / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < units && text[length] != L'\0')
        ++length;
    if (length == units) // not terminated inside the buffer
        return false;
    path.assign(text, length);
    return true;
}

HRESULT RunOfficeAddinScript(const std::wstring& script, bool registering, const wchar_t* root)
{
    Com::Registrar registrar;
    // One script serves both hives: the root's name is put in for REGISTRYROOT before the script
    // runs.
    registrar.AddReplacement(L"REGISTRYROOT", root);
    return registering ? registrar.Register(script) : registrar.Unregister(script);
}

} // namespace

bool GetPowerPointProductMajorVersion(int& major)
{
    std::wstring path;
    if (!ReadAppPath(path))
        return false;
    // Each end is tested for emptiness by itself: a value of a single quote character is already
    // empty after pop_back, and front() must not be called on it.
    if (!path.empty() && path.back() == L'"')
        path.pop_back();
    if (!path.empty() && path.front() == L'"')
        path.erase(0, 1);
    if (path.empty())
        return false;
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0)
        return false;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(path.c_str(), handle, size, block.data()))
        return false;
    void* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", &fixed, &length) || !fixed || length < sizeof(VS_FIXEDFILEINFO))
        return false;
    // The major number is the high word, so 0x00100000 gives 16.
    major = static_cast<int>(static_cast<const VS_FIXEDFILEINFO*>(fixed)->dwProductVersionMS >> 16);
    return true;
}

bool DataNamesFile(const BYTE* data, std::size_t bytes, const std::wstring& name)
{
    const std::size_t need = name.size() * 2;
    if (!data || name.empty() || bytes < need)
        return false;
    // A 25-character name needs 50 bytes, so 54 bytes of data are tried at offsets 0 to 4. This
    // bound also keeps the high byte, read at offset + 2 * k + 1, inside data.
    for (std::size_t offset = 0; offset + need <= bytes; ++offset) {
        std::size_t k = 0;
        for (; k < name.size(); ++k) {
            const auto unit = static_cast<wchar_t>(data[offset + 2 * k] | (data[offset + 2 * k + 1] << 8));
            if (Lower(unit) != Lower(name[k]))
                break;
        }
        if (k == name.size())
            return true;
    }
    return false;
}

std::basic_string<BYTE> DisabledItemBytes(DWORD type, const BYTE* data, std::size_t bytes)
{
    if (!data)
        return {};
    if (!IsStringType(type))
        return std::basic_string<BYTE>(data, bytes);
    std::basic_string<BYTE> utf16;
    utf16.reserve(bytes);
    for (std::size_t at = 0; at + sizeof(wchar_t) <= bytes; at += sizeof(wchar_t)) {
        char32_t c = 0;
        for (std::size_t b = 0; b < sizeof(wchar_t); ++b)
            c |= static_cast<char32_t>(data[at + b]) << (8 * b);
        auto put = [&](char32_t unit) {
            utf16.push_back(static_cast<BYTE>(unit & 0xFF));
            utf16.push_back(static_cast<BYTE>((unit >> 8) & 0xFF));
        };
        // A character beyond 16 bits becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600,
        // whose upper bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
        if (c >= 0x10000 && c <= 0x10FFFF) {
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        } else {
            put(c > 0x10FFFF ? 0xFFFD : c);
        }
    }
    return utf16;
}

bool DisabledItemNamesModule(DWORD type, const BYTE* data, std::size_t bytes)
{
    const std::basic_string<BYTE> compared = DisabledItemBytes(type, data, bytes);
    for (const wchar_t* name : kModuleFileNames)
        if (DataNamesFile(compared.data(), compared.size(), name))
            return true;
    return false;
}

bool FindDisabledAddinEntry(HKEY* key, std::wstring* valueName)
{
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        CRegKey office;
        if (office.Open(root, kOfficeKey, KEY_READ) != ERROR_SUCCESS)
            continue;
        for (DWORD index = 0;; ++index) {
            wchar_t version[kDisabledItemNameChars];
            // The call replaces the capacity with the name's length, so it is set anew for each
            // subkey.
            DWORD versionChars = kDisabledItemNameChars;
            if (office.EnumKey(index, version, &versionChars) != ERROR_SUCCESS)
                break;
            const std::wstring path = std::wstring(kOfficeKey) + L"\\" + std::wstring(version, versionChars) +
                                      kDisabledItemsTail;
            CRegKey items;
            // A version without this key is passed over, and so is one whose key cannot be opened
            // for writing, because the caller deletes through the handle it gets.
            if (items.Open(root, path.c_str(), KEY_READ | KEY_WRITE) != ERROR_SUCCESS)
                continue;
            for (DWORD value = 0;; ++value) {
                wchar_t name[kDisabledItemNameChars];
                DWORD nameChars = kDisabledItemNameChars;
                BYTE data[kDisabledItemDataBytes];
                DWORD bytes = sizeof data;
                DWORD type = 0;
                if (RegEnumValueW(items, value, name, &nameChars, nullptr, &type, data, &bytes) != ERROR_SUCCESS)
                    break;
                if (!DisabledItemNamesModule(type, data, bytes))
                    continue;
                if (valueName)
                    valueName->assign(name, nameChars);
                // Detach gives up ownership; otherwise the destructor of items would close the
                // handle the caller is about to use.
                if (key)
                    *key = items.Detach();
                return true;
            }
        }
    }
    return false;
}

HRESULT InstallOfficeAddinKey(bool install, const std::wstring& script)
{
    if (install) {
        const HRESULT result = RunOfficeAddinScript(script, true, L"HKEY_LOCAL_MACHINE");
        // The entry is cleared even when the script failed, and the outcome of the deletion does
        // not change the returned result.
        HKEY key = nullptr;
        std::wstring name;
        if (FindDisabledAddinEntry(&key, &name)) {
            RegDeleteValueW(key, name.c_str());
            RegCloseKey(key);
        }
        return result;
    }
    // Both hives are processed even if the first fails.
    const HRESULT machine = RunOfficeAddinScript(script, false, L"HKEY_LOCAL_MACHINE");
    const HRESULT user = RunOfficeAddinScript(script, false, L"HKEY_CURRENT_USER");
    return machine != S_OK ? machine : user;
}

} // namespace Addin
