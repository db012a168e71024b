#pragma once
// The arguments of an incoming IDispatch::Invoke read as the types a handler
// declares, for the framework's dispatch and sink maps. Each reader answers
// false for an argument that is not of its type (the call then fails with
// DISP_E_TYPEMISMATCH); none calls into an object the argument holds except
// to ask it for IDispatch.

#include "platform/com/comptr.h"
#include "platform/com/dispatch.h"

namespace Com {

// VT_DISPATCH (by value or by reference), VT_UNKNOWN (asked for IDispatch;
// null stays null) or a reference to a variant holding one of them; VT_EMPTY
// and VT_NULL give null.
bool ReadDispatchArgument(const VARIANT& argument, CComPtr<IDispatch>& value);
// Any value VariantChangeType turns into VT_BOOL (by reference: the value
// referred to), objects excepted: their value property is not asked.
bool ReadBoolArgument(const VARIANT& argument, VARIANT_BOOL& value);
// A non-null VT_BOOL | VT_BYREF: the caller's own pointer.
bool ReadBoolReferenceArgument(const VARIANT& argument, VARIANT_BOOL*& value);

} // namespace Com
