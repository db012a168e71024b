#pragma once
// Registry data handed to a caller's buffer.

#include "platform/win32/types.h"

#include <vector>

namespace Win32::Registry {

// Copies data to a caller's buffer by the usual rules of size queries.
LONG CopyData(const std::vector<BYTE>& data, LPBYTE out, LPDWORD outBytes);

} // namespace Win32::Registry
