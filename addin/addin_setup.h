#pragma once
// What the add-in module tells and does for the setup program: the
// presentation program's product version, the Office resiliency list's entry
// that disabled the add-in, and the Office add-in key.

#include "platform/win32/registry.h"

#include <cstddef>
#include <string>

namespace Addin {

inline constexpr wchar_t kPowerPointAppPathsKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\PowerPnt.exe";
inline constexpr wchar_t kOfficeKey[] = L"SOFTWARE\\Microsoft\\Office";
inline constexpr wchar_t kDisabledItemsTail[] = L"\\PowerPoint\\Resiliency\\DisabledItems";
inline constexpr wchar_t kOfficeAddinKey[] = L"SOFTWARE\\Microsoft\\Office\\PowerPoint\\Addins\\OvantaPowerPointAddin.Connect";
// The names the resiliency list may give the module: the one written on
// Windows and this platform's file.
inline constexpr const wchar_t* kModuleFileNames[] = {L"OvantaPowerPointAddin.dll", L"OvantaPowerPointAddin.so"};

// The bounds of one resiliency value; a value over either ends its key's scan.
inline constexpr DWORD kDisabledItemNameChars = 255;
inline constexpr DWORD kDisabledItemDataBytes = 4096;

// The product major version of the file the App Paths entry names (quotes
// around it dropped). False when the entry is missing, neither REG_SZ nor
// REG_EXPAND_SZ, not terminated within 260 characters, or the file has no
// version information.
bool GetPowerPointProductMajorVersion(int& major);

// True when name appears as UTF-16LE text, without regard to case, at any
// byte offset (even or odd) of data where it fits whole.
bool DataNamesFile(const BYTE* data, std::size_t bytes, const std::wstring& name);
// A resiliency value's data as the scan compares it: REG_SZ, REG_EXPAND_SZ
// and REG_MULTI_SZ data (wide characters here) become UTF-16LE bytes, every
// other type is taken as it is.
std::basic_string<BYTE> DisabledItemBytes(DWORD type, const BYTE* data, std::size_t bytes);
// Whether a resiliency value names this module under either file name.
bool DisabledItemNamesModule(DWORD type, const BYTE* data, std::size_t bytes);

// The first resiliency value naming the module: HKEY_LOCAL_MACHINE before
// HKEY_CURRENT_USER, every version subkey of "SOFTWARE\Microsoft\Office" in
// the registry's order. On a match, *key is its DisabledItems key, open for
// reading and writing (the caller closes it), and *valueName the value.
bool FindDisabledAddinEntry(HKEY* key, std::wstring* valueName);

// Writes (install) the Office add-in key under HKEY_LOCAL_MACHINE from the
// registration script and clears the first resiliency value naming the
// module, returning the script's result; or removes the key under
// HKEY_LOCAL_MACHINE and then HKEY_CURRENT_USER, returning the first result
// that is not S_OK, else the second.
HRESULT InstallOfficeAddinKey(bool install, const std::wstring& script);

} // namespace Addin
