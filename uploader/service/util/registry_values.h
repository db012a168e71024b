#pragma once
// Value enumeration, value counts and multi-string values of an open
// registry key (the key's own handle; these never open or close it).
// Results are the registry's error codes.

#include "foundation/util/registry_utils.h"
#include "platform/win32/collections.h"
#include "platform/win32/cstring.h"
#include "platform/win32/regkey.h"

namespace QVXUtl {

// The name of value index (a buffer of 16383 characters), cut at its first
// NUL; emptied on failure. ERROR_NO_MORE_ITEMS past the last value.
LONG EnumValueName(CRegKey& key, DWORD index, CString& name);
// The number of values; 0 when the key cannot be queried.
DWORD GetValueCount(CRegKey& key);
// true when the key has neither sub-keys nor values.
bool IsKeyEmpty(CRegistryKey& key);
// A REG_SZ, REG_EXPAND_SZ (unexpanded) or REG_MULTI_SZ (first string) value
// up to its first NUL into value; another type gives 0 and leaves value
// alone; -1 when value is null.
LONG ReadStringValue(CRegKey& key, LPCWSTR valueName, CString* value);
// The strings of a REG_MULTI_SZ value in order; ERROR_BADKEY for another
// type; an empty value gives an empty array and 0.
LONG QueryMultiStringValue(CRegKey& key, LPCWSTR valueName, CStringArray& values);
// Writes the non-empty strings as REG_MULTI_SZ (an empty array writes one NUL).
LONG SetMultiStringValue(CRegKey& key, LPCWSTR valueName, const CStringArray& values);

} // namespace QVXUtl
