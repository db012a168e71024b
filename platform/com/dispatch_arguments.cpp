/*
 * Turns the variants of an incoming call into the object, boolean or boolean pointer that a
 * handler expects. The object and boolean readers first pass the argument through ReadThrough,
 * which removes one level of reference, and then decide by the type that is left. The copy it
 * makes is shallow and owns nothing, so it must not be cleared.
 */
#include "platform/com/dispatch_arguments.h"

namespace Com {

namespace {

// A by-reference argument as the value it refers to; false for a null
// reference or a reference to another reference.
bool ReadThrough(const VARIANT& argument, VARIANT& value)
{
    value = argument;
    if (!(argument.vt & VT_BYREF))
        return true;
    if (!argument.byref)
        return false;
    switch (argument.vt & ~VT_BYREF) {
    case VT_VARIANT:
        value = *argument.pvarVal;
        // Only one level is followed, so a referenced variant that is itself a reference is
        // refused.
        return !(value.vt & VT_BYREF);
    case VT_DISPATCH:
        value.vt = VT_DISPATCH;
        value.pdispVal = *argument.ppdispVal;
        return true;
    case VT_UNKNOWN:
        value.vt = VT_UNKNOWN;
        value.punkVal = *argument.ppunkVal;
        return true;
    case VT_BOOL:
        value.vt = VT_BOOL;
        value.boolVal = *argument.pboolVal;
        return true;
    default:
        // Other types are left to the conversion, which reads them itself.
        return true;
    }
}

} // namespace

bool ReadDispatchArgument(const VARIANT& argument, CComPtr<IDispatch>& value)
{
    value.Release();
    VARIANT read;
    if (!ReadThrough(argument, read))
        return false;
    switch (read.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return true;
    case VT_DISPATCH:
        value = read.pdispVal;
        return true;
    case VT_UNKNOWN:
        if (!read.punkVal)
            return true;
        // QueryInterface writes its counted reference straight into value, which is empty because
        // of the Release at the top.
        return SUCCEEDED(read.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&value))) && value;
    default:
        return false;
    }
}

bool ReadBoolArgument(const VARIANT& argument, VARIANT_BOOL& value)
{
    VARIANT read;
    if (!ReadThrough(argument, read))
        return false;
    if (read.vt == VT_BOOL) {
        value = read.boolVal;
        return true;
    }
    const VARTYPE base = read.vt & ~VT_BYREF;
    // Objects are refused before the conversion, which could otherwise be asked to make a boolean
    // out of them.
    if (base == VT_DISPATCH || base == VT_UNKNOWN)
        return false;
    CComVariant converted;
    if (FAILED(VariantChangeType(&converted, &read, VARIANT_NOVALUEPROP, VT_BOOL)))
        return false;
    value = converted.boolVal;
    return true;
}

bool ReadBoolReferenceArgument(const VARIANT& argument, VARIANT_BOOL*& value)
{
    // The type must match exactly because the handler gets the caller's own storage, not a
    // converted copy.
    if (argument.vt != (VT_BYREF | VT_BOOL) || !argument.pboolVal)
        return false;
    value = argument.pboolVal;
    return true;
}

} // namespace Com
