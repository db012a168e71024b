#pragma once
// Internal: facts about automation types shared by the VARIANT and SAFEARRAY code.

#include "platform/com/variant.h"

#include <cstddef>

namespace Com::Detail {

// Bytes of a value of base type vt; 0 for a type without storage here
// (VT_EMPTY, VT_NULL, VT_CY, VT_DECIMAL and unknown types).
std::size_t ValueSize(VARTYPE vt);

// Whether vt may be a VARIANT's type: base types, VT_ARRAY of an element
// type, VT_BYREF of either (VT_BYREF|VT_VARIANT too).
bool IsVariantType(VARTYPE vt);

// The value a by-reference variant refers to, as a variant that owns nothing.
// false when the reference is null.
bool Dereference(const VARIANT& byRef, VARIANT& value);

} // namespace Com::Detail
