/*
 * Merges two registry hives into one view by calling the ordinary key functions on each. OpenIn
 * opens a path in one hive, OpenForReading tries the user's hive and then the machine's, and
 * SubKeyNames walks both in that order. No state is kept between calls, and a key returned by
 * either opening function is the caller's to close.
 */
#include "platform/win32/registry_classes_view.h"

#include "platform/win32/registry_store.h"

namespace Win32::Registry::ClassesView {

std::wstring HivePath(const std::vector<std::wstring>& path)
{
    // An empty path yields Software\Classes itself; {".txt", "shell"} yields
    // Software\Classes\.txt\shell.
    std::wstring text = L"Software\\Classes";
    for (const std::wstring& name : path)
        text += L'\\' + name;
    return text;
}

HKEY OpenIn(HKEY hive, const std::vector<std::wstring>& path)
{
    HKEY key = nullptr;
    // Every failure becomes null, not just a missing key, so OpenForReading then falls through to
    // the machine's hive.
    if (RegOpenKeyExW(hive, HivePath(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

HKEY OpenForReading(const std::vector<std::wstring>& path)
{
    if (HKEY key = OpenIn(HKEY_CURRENT_USER, path))
        return key;
    return OpenIn(HKEY_LOCAL_MACHINE, path);
}

bool Exists(const std::vector<std::wstring>& path)
{
    HKEY key = OpenForReading(path);
    if (!key)
        return false;
    RegCloseKey(key);
    return true;
}

std::vector<std::wstring> SubKeyNames(const std::vector<std::wstring>& path)
{
    std::vector<std::wstring> names;
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        HKEY key = OpenIn(hive, path);
        if (!key)
            continue;
        std::vector<wchar_t> buffer(256);
        for (DWORD index = 0;;) {
            DWORD chars = static_cast<DWORD>(buffer.size());
            const LONG rc = RegEnumKeyExW(key, index, buffer.data(), &chars, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_MORE_DATA) {
                // The size reported here includes the NUL, so the same index is retried with a
                // buffer that fits and no name is skipped.
                buffer.resize(chars);
                continue;
            }
            if (rc != ERROR_SUCCESS)
                break;
            const std::wstring name(buffer.data(), chars);
            bool seen = false;
            // The user's hive comes first, so its spelling of a shared name is the one kept.
            for (const std::wstring& known : names)
                seen = seen || Win32::Registry::NamesEqual(known, name);
            if (!seen)
                names.push_back(name);
            ++index;
        }
        RegCloseKey(key);
    }
    return names;
}

} // namespace Win32::Registry::ClassesView
