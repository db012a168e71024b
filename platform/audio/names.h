#pragma once
// Names into the fixed character arrays of the sound structures.

#include "platform/win32/types.h"

#include <algorithm>
#include <cwchar>
#include <string>

namespace Audio::Detail {

// Copies name, cut to N - 1 characters, with its terminator.
template <std::size_t N>
void CopyName(const std::wstring& name, WCHAR (&out)[N])
{
    const std::size_t n = std::min(name.size(), N - 1);
    std::wmemcpy(out, name.data(), n);
    out[n] = 0;
}

} // namespace Audio::Detail
