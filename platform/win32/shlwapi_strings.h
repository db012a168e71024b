#pragma once
// The string comparison of "Shlwapi.dll".

#include "platform/win32/types.h"

// Linguistic comparison: both texts are case-folded and compared character by
// character, where punctuation and other symbols come before digits and digits
// before letters; letters compare alphabetically. Texts that are equal without
// regard to case order lower case first at their first difference in case.
// A text that is a prefix of the other comes first; a null text counts as
// empty. Returns -1, 0 or 1.
int StrCmpW(LPCWSTR first, LPCWSTR second);
inline int StrCmp(LPCWSTR first, LPCWSTR second)
{
    return StrCmpW(first, second);
}
