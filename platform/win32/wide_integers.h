#pragma once
// The C runtime's wide-text integer readers: leading white space, an optional
// sign, decimal digits up to the first other character; 0 without digits.
// Values beyond the type saturate at its limits.

#include <cstdint>

int _wtoi(const wchar_t* text);
std::int64_t _wtoi64(const wchar_t* text);
