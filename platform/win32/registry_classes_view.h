#pragma once
// HKEY_CLASSES_ROOT, as on Windows: reads see HKCU\Software\Classes where the
// key exists there, else HKLM\Software\Classes; sub-key lists are the union of
// both; every change goes to HKLM\Software\Classes.

#include "platform/win32/registry.h"

#include <string>
#include <vector>

namespace Win32::Registry::ClassesView {

// "Software\Classes\<path>" in either hive.
std::wstring HivePath(const std::vector<std::wstring>& path);
// The key at path in one hive, opened for reading; null when it is absent.
HKEY OpenIn(HKEY hive, const std::vector<std::wstring>& path);
// The key whose values the view shows: the user's, else the machine's.
HKEY OpenForReading(const std::vector<std::wstring>& path);
bool Exists(const std::vector<std::wstring>& path);
// Sub-key names of the user's key, then those of the machine's not already seen.
std::vector<std::wstring> SubKeyNames(const std::vector<std::wstring>& path);

// Runs body on the key that shows the view's values, for a handle of access.
// A vanished key is ERROR_KEY_DELETED; the root without either hive's key
// shows nothing.
template <class Body> LONG WithReadKey(const std::vector<std::wstring>& path, REGSAM access, REGSAM right, Body body)
{
    if (!(access & right))
        return ERROR_ACCESS_DENIED;
    HKEY key = OpenForReading(path);
    if (!key)
        return path.empty() ? body(nullptr) : ERROR_KEY_DELETED;
    const LONG rc = body(key);
    RegCloseKey(key);
    return rc;
}

// Runs body on the machine's key at path, created when missing.
template <class Body> LONG WithWriteKey(const std::vector<std::wstring>& path, REGSAM access, REGSAM right, Body body)
{
    if (!(access & right))
        return ERROR_ACCESS_DENIED;
    if (!path.empty() && !Exists(path))
        return ERROR_KEY_DELETED;
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, HivePath(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    rc = body(key);
    RegCloseKey(key);
    return rc;
}

} // namespace Win32::Registry::ClassesView
