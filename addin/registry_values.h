#pragma once
// Registry reads of the add-in through buffers sized by RegQueryInfoKeyW,
// sized again when the key changed in between (ERROR_MORE_DATA).

#include "platform/win32/registry.h"

#include <string>
#include <vector>

namespace RegistryValues {

struct Value {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

DWORD SubKeyCount(HKEY key); // 0 when the key cannot be queried
bool ValueCount(HKEY key, DWORD& count);
// The name of sub-key or value index; false when the index yields none.
bool SubKeyName(HKEY key, DWORD index, std::wstring& name);
bool ValueName(HKEY key, DWORD index, std::wstring& name, DWORD* dataSize = nullptr);
// A value's type and bytes; the Windows error code.
LONG Read(HKEY key, const wchar_t* name, Value& value);
LONG Write(HKEY key, const wchar_t* name, const Value& value);
bool Exists(HKEY key, const wchar_t* name);

// A REG_DWORD of exactly four bytes; false (value untouched) for anything else.
bool ReadDword(HKEY key, const wchar_t* name, DWORD& value);
LONG WriteDword(HKEY key, const wchar_t* name, DWORD value);

// Every value (type and bytes) and sub-key of source, at every level, is
// also under destination.
bool IsContainedIn(HKEY source, HKEY destination);

} // namespace RegistryValues
