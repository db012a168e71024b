#pragma once
// Internal: how automation values are passed to and taken from a virtual
// table slot by libffi.

#include "platform/com/variant.h"

#include <ffi.h>

namespace Com::TypeLib {

// A VARIANT as two eight-byte words, as the calling convention passes it.
ffi_type* VariantType();
// The type a parameter of type vt is passed as (by-reference and arrays: a pointer).
ffi_type* NativeType(VARTYPE vt);

} // namespace Com::TypeLib
