#pragma once
// The recorder's string lists (automation arrays) as the framework's string
// arrays.

#include "platform/com/variant.h"
#include "platform/win32/collections.h"

// Appends the texts of a one-dimensional VT_ARRAY | VT_VARIANT or
// VT_ARRAY | VT_BSTR, one per index, to out; any other value appends
// nothing. A VARIANT element that is no text appends its text conversion,
// or an empty text when it has none, so that indexes stay the array's.
// A failing element copy raises _com_error with its HRESULT; the array is
// unlocked on every path and stays owned by value.
void SafeArrayToStringArray(const VARIANT* value, CStringArray& out);
