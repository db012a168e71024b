#include "platform/win32/wide_integers.h"

#include <climits>
#include <cwctype>
#include <limits>

namespace {

// Reads into a 64-bit value clamped to [low, high]; the digits beyond the
// point of saturation are still consumed so the result stays at the limit.
std::int64_t ReadSaturated(const wchar_t* text, std::int64_t low, std::int64_t high)
{
    if (text == nullptr)
        return 0;
    while (*text != L'\0' && std::iswspace(static_cast<wint_t>(*text)))
        ++text;
    bool negative = false;
    if (*text == L'+' || *text == L'-') {
        negative = *text == L'-';
        ++text;
    }
    // Accumulate toward the sign's limit so that the most negative value fits.
    std::int64_t value = 0;
    for (; *text >= L'0' && *text <= L'9'; ++text) {
        const int digit = static_cast<int>(*text - L'0');
        if (negative) {
            if (value < (low + digit) / 10)
                value = low;
            else
                value = value * 10 - digit;
        } else {
            if (value > (high - digit) / 10)
                value = high;
            else
                value = value * 10 + digit;
        }
    }
    return value;
}

} // namespace

int _wtoi(const wchar_t* text)
{
    return static_cast<int>(ReadSaturated(text, INT_MIN, INT_MAX));
}

std::int64_t _wtoi64(const wchar_t* text)
{
    return ReadSaturated(text, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}
