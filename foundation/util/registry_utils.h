#pragma once
// Registry key with sub-key enumeration and string reading.

#include "platform/win32/cstring.h"
#include "platform/win32/regkey.h"

namespace QVXUtl {

// A CRegKey (opened and closed with its own operations) with three additions.
class CRegistryKey : public CRegKey {
public:
    using CRegKey::QueryStringValue;

    // The name of sub-key index (buffer of 16383 characters); the name is
    // emptied on any error. ERROR_NO_MORE_ITEMS past the last sub-key.
    LONG EnumSubKey(DWORD index, CString& name, FILETIME* lastWriteTime = nullptr);

    // The number of sub-keys; 0 when the key cannot be queried.
    DWORD GetSubKeyCount();

    // A REG_SZ, REG_EXPAND_SZ (unexpanded) or REG_MULTI_SZ value (its first
    // string) up to its first NUL; empty for other types, a missing value or a
    // failed read.
    CString QueryStringValue(LPCTSTR valueName);
};

} // namespace QVXUtl
