#pragma once
// SAFEARRAY: a counted, bounded, lockable array of automation values.
//
// Bounds passed to SafeArrayCreate are leftmost dimension first; the
// descriptor keeps them in reverse, as on Windows, so rgsabound[0] is the
// rightmost dimension. Index arrays (rgIndices) give the rightmost dimension
// first: rgIndices[0] goes with rgsabound[0]. Dimension numbers (nDim) count
// from 1 at the leftmost. The rightmost dimension varies fastest in memory.
//
// Element copies: BSTRs are duplicated, interfaces counted, VARIANTs copied
// with VariantCopy, both into and out of the array.

#include "platform/com/variant.h"

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};
using LPSAFEARRAYBOUND = SAFEARRAYBOUND*;

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    PVOID pvData;
    SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

#define FADF_AUTO 0x0001
#define FADF_STATIC 0x0002
#define FADF_EMBEDDED 0x0004
#define FADF_FIXEDSIZE 0x0010
#define FADF_RECORD 0x0020
#define FADF_HAVEIID 0x0040
#define FADF_HAVEVARTYPE 0x0080
#define FADF_BSTR 0x0100
#define FADF_UNKNOWN 0x0200
#define FADF_DISPATCH 0x0400
#define FADF_VARIANT 0x0800

// A zeroed array of element type vt (integers, VT_R4, VT_R8, VT_BOOL,
// VT_ERROR, VT_DATE, VT_BSTR, VT_UNKNOWN, VT_DISPATCH, VT_VARIANT); null for
// no dimensions, another type or too large a size.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
// Frees the elements and the array; DISP_E_ARRAYISLOCKED while locked.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
// DISP_E_BADINDEX for a dimension outside 1..cDims.
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
// E_UNEXPECTED when unlocking an unlocked array (or past 65535 locks).
HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);
// Lock plus the data pointer; UnaccessData unlocks.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
// The element's address; DISP_E_BADINDEX outside the bounds.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, LONG* indices, void** element);
// Copies the element out: into *static_cast<BSTR*>(out) for BSTRs, a
// VARIANT* (initialised here) for variants, else the element's bytes.
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* out);
// Copies value in, replacing the element: a BSTR or interface pointer itself
// for those types, a VARIANT* for variants, else a pointer to the bytes.
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value);
// A deep copy; a null array copies to null.
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);
