/*
 * Keeps an application's settings in the registry, one key per section and one value per entry.
 * Reads go through OpenSectionForRead, which creates nothing, while writes go through
 * GetSectionKey, which creates missing keys. Both build the path from the public name pointers, so
 * SetRegistryKey has to come first or the path functions return null. Section handles sit in a
 * KeyHolder, so an early return still closes them.
 */
#include "platform/win32/profile.h"

#include "platform/win32/text.h"

#include <cstring>
#include <cwchar>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// Takes the target of the /proc link without its directories; when the link can't be read the
// result is empty, and an empty name counts as not given.
std::wstring ExecutableName()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::wstring() : Win32::WideFromUtf8(exe.filename().string());
}

bool Given(LPCTSTR text) { return text && *text; }

// Closes a key when the scope ends.
struct KeyHolder {
    // May be null: the functions that supply it return null on failure, so the destructor has to
    // skip that case.
    HKEY key = nullptr;
    ~KeyHolder()
    {
        if (key)
            RegCloseKey(key);
    }
};

// A value read whole; false when missing or not of the type.
bool ReadValue(HKEY key, LPCTSTR entry, DWORD wantedType, std::vector<BYTE>& data)
{
    // Asks for the size first, with no buffer, then reads into a buffer of that size. The type is
    // checked after the loop, so a value replaced by one of another type between the two calls is
    // still refused.
    DWORD type = REG_NONE;
    DWORD size = 0;
    LONG rc = RegQueryValueExW(key, entry, nullptr, &type, nullptr, &size);
    while (rc == ERROR_SUCCESS) {
        data.resize(size);
        DWORD got = size;
        rc = RegQueryValueExW(key, entry, nullptr, &type, data.data(), &got);
        if (rc == ERROR_MORE_DATA) { // grown by another process in between
            // The failed call left the size now needed in got, so the next round allocates that
            // much. rc must be reset or the loop condition would end the loop.
            size = got;
            rc = ERROR_SUCCESS;
            continue;
        }
        data.resize(got);
        break;
    }
    return rc == ERROR_SUCCESS && type == wantedType;
}

} // namespace

CWinAppProfile::CWinAppProfile(LPCTSTR appName)
    : m_appName(Given(appName) ? std::wstring(appName) : ExecutableName())
{
    // Set in the body, once m_appName holds its text. The pointer refers to this object's own
    // string, which a copied object would not own.
    m_pszAppName = m_appName.c_str();
}

void CWinAppProfile::SetRegistryKey(LPCTSTR company)
{
    if (!Given(company))
        return;
    // The texts are copied, so the caller's buffer may go away. A null or empty company returns
    // before this and leaves an earlier setting in force. The profile name is taken from
    // m_pszAppName as it stands at this call.
    m_registryKey = company;
    m_pszRegistryKey = m_registryKey.c_str();
    m_profileName = m_pszAppName ? m_pszAppName : L"";
    m_pszProfileName = m_profileName.c_str();
}

HKEY CWinAppProfile::GetAppRegistryKey()
{
    const LPCTSTR profile = Given(m_pszProfileName) ? m_pszProfileName : m_pszAppName;
    if (!Given(m_pszRegistryKey) || !Given(profile))
        return nullptr;
    // For example, registry key "Maker" and profile "Recorder" give Software\Maker\Recorder.
    const std::wstring path = std::wstring(L"Software\\") + m_pszRegistryKey + L"\\" + profile;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

HKEY CWinAppProfile::GetSectionKey(LPCTSTR section)
{
    if (!Given(section))
        return nullptr;
    // The application key is needed only to reach the section and is closed on return; the section
    // handle stays usable without it.
    KeyHolder app{GetAppRegistryKey()};
    if (!app.key)
        return nullptr;
    HKEY key = nullptr;
    if (RegCreateKeyExW(app.key, section, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

HKEY CWinAppProfile::OpenSectionForRead(LPCTSTR section)
{
    const LPCTSTR profile = Given(m_pszProfileName) ? m_pszProfileName : m_pszAppName;
    if (!Given(m_pszRegistryKey) || !Given(profile) || !Given(section))
        return nullptr;
    const std::wstring path = std::wstring(L"Software\\") + m_pszRegistryKey + L"\\" + profile + L"\\" + section;
    HKEY key = nullptr;
    // Opens rather than creates, so that asking for a setting leaves no empty section behind.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

UINT CWinAppProfile::GetProfileInt(LPCTSTR section, LPCTSTR entry, int defaultValue)
{
    KeyHolder key{OpenSectionForRead(section)};
    if (!key.key)
        return static_cast<UINT>(defaultValue);
    DWORD type = REG_NONE;
    DWORD value = 0;
    DWORD size = sizeof value;
    // A value longer than four bytes fails with ERROR_MORE_DATA; a shorter one would fill value
    // only partly, which the size check turns into the default.
    if (RegQueryValueExW(key.key, entry, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return static_cast<UINT>(defaultValue);
    return value;
}

CString CWinAppProfile::GetProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR defaultValue)
{
    KeyHolder key{OpenSectionForRead(section)};
    std::vector<BYTE> data;
    if (!key.key || !ReadValue(key.key, entry, REG_SZ, data))
        return CString(defaultValue);
    // The division drops a trailing partial character, and wstring adds its own NUL, so stored
    // data without a terminator still ends properly.
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    return CString(text.c_str()); // up to the first NUL
}

BOOL CWinAppProfile::GetProfileBinary(LPCTSTR section, LPCTSTR entry, LPBYTE* ppData, UINT* pBytes)
{
    if (!ppData || !pBytes)
        return FALSE;
    *ppData = nullptr;
    *pBytes = 0;
    // The outputs are already null and 0 here, so a failure below leaves nothing to free. An empty
    // value succeeds with *pBytes 0 and an array that still needs delete[].
    KeyHolder key{OpenSectionForRead(section)};
    std::vector<BYTE> data;
    if (!key.key || !ReadValue(key.key, entry, REG_BINARY, data))
        return FALSE;
    *ppData = new BYTE[data.empty() ? 1 : data.size()];
    if (!data.empty())
        std::memcpy(*ppData, data.data(), data.size());
    *pBytes = static_cast<UINT>(data.size());
    return TRUE;
}

BOOL CWinAppProfile::WriteProfileInt(LPCTSTR section, LPCTSTR entry, int value)
{
    KeyHolder key{GetSectionKey(section)};
    if (!key.key)
        return FALSE;
    const auto dword = static_cast<DWORD>(value);
    return RegSetValueExW(key.key, entry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), sizeof dword) ==
           ERROR_SUCCESS;
}

BOOL CWinAppProfile::WriteProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR value)
{
    // Tested before the section is opened: going through GetSectionKey would create the very key
    // that is to be deleted.
    if (!entry) {
        if (!Given(section))
            return FALSE;
        KeyHolder app{GetAppRegistryKey()};
        return app.key && RegDeleteKeyW(app.key, section) == ERROR_SUCCESS;
    }
    KeyHolder key{GetSectionKey(section)};
    if (!key.key)
        return FALSE;
    if (!value)
        return RegDeleteValueW(key.key, entry) == ERROR_SUCCESS;
    // The length is in bytes and includes the NUL: "/a" counts as 3 characters, 12 bytes where
    // wchar_t has four.
    const auto bytes = static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t));
    return RegSetValueExW(key.key, entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes) == ERROR_SUCCESS;
}

BOOL CWinAppProfile::WriteProfileBinary(LPCTSTR section, LPCTSTR entry, LPBYTE pData, UINT nBytes)
{
    // Null data is accepted with a length of 0 and stores an empty value.
    if (!pData && nBytes)
        return FALSE;
    KeyHolder key{GetSectionKey(section)};
    if (!key.key)
        return FALSE;
    return RegSetValueExW(key.key, entry, 0, REG_BINARY, pData, nBytes) == ERROR_SUCCESS;
}
