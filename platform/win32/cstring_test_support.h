#pragma once
// Lets GoogleTest print CString values in failure messages (as UTF-8).

#include "platform/win32/cstring.h"
#include "platform/win32/text.h"

#include <ostream>

inline void PrintTo(const CString& s, std::ostream* os) { *os << '"' << Win32::ToUtf8(s) << '"'; }
inline void PrintTo(const CStringA& s, std::ostream* os) { *os << '"' << s.GetString() << '"'; }
