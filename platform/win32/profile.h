#pragma once
// The application's profile: settings kept in the registry under
// HKEY_CURRENT_USER\Software\<registry key>\<profile name>\<section>.
// Integers are REG_DWORD, strings REG_SZ, binary data REG_BINARY.
// Until SetRegistryKey is called there is no profile: reads give the default
// and writes fail.

#include "platform/win32/cstring.h"
#include "platform/win32/registry.h"

#include <string>

class CWinAppProfile {
public:
    // appName null: the executable's file name.
    explicit CWinAppProfile(LPCTSTR appName = nullptr);
    virtual ~CWinAppProfile() = default;
    CWinAppProfile(const CWinAppProfile&) = delete;
    CWinAppProfile& operator=(const CWinAppProfile&) = delete;

    // Keeps the profile under Software\<company>; the profile name becomes the
    // application's name.
    void SetRegistryKey(LPCTSTR company);

    UINT GetProfileInt(LPCTSTR section, LPCTSTR entry, int defaultValue);
    CString GetProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR defaultValue = nullptr);
    // On success *ppData is allocated with new[] (the caller delete[]s it).
    BOOL GetProfileBinary(LPCTSTR section, LPCTSTR entry, LPBYTE* ppData, UINT* pBytes);

    BOOL WriteProfileInt(LPCTSTR section, LPCTSTR entry, int value);
    // value null deletes the entry; entry null deletes the section (which must
    // have no sub-keys).
    BOOL WriteProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR value);
    BOOL WriteProfileBinary(LPCTSTR section, LPCTSTR entry, LPBYTE pData, UINT nBytes);

    // Opened, created if need be; the caller closes them. Null without a
    // registry key or on failure.
    HKEY GetAppRegistryKey();
    HKEY GetSectionKey(LPCTSTR section);

    // The names in use. Each may be pointed at other text that outlives the object.
    LPCTSTR m_pszRegistryKey = nullptr;
    LPCTSTR m_pszProfileName = nullptr;
    LPCTSTR m_pszAppName = nullptr;

private:
    // The section key opened for reading, or null when it does not exist.
    HKEY OpenSectionForRead(LPCTSTR section);

    std::wstring m_registryKey;
    std::wstring m_profileName;
    std::wstring m_appName;
};
