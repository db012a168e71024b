#pragma once
// VARIANT: a tagged value of the automation types, with the functions that
// initialise, clear, copy and convert it, and the CComVariant holder.
//
// Conversions (VariantChangeType) cover the integer types, VT_R4, VT_R8,
// VT_BOOL and VT_BSTR among each other, VT_EMPTY to any of them, VT_UNKNOWN
// and VT_DISPATCH between each other (QueryInterface) and from VT_DISPATCH to
// a value through its DISPID_VALUE property. Numbers are read and written in
// the "C" form whatever the locale; LCIDs are ignored. VT_DATE converts to and
// from the numbers and from and to texts (platform/com/variant_date.h). Other
// types (VT_ERROR, arrays) convert only to their own type.

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

#include <cstdint>

struct IDispatch;
struct SAFEARRAY;

using VARTYPE = unsigned short;
using VARIANT_BOOL = short;
using SCODE = LONG;
using DATE = double;
using LCID = DWORD;
using FLOAT = float;
using DOUBLE = double;

#define VARIANT_TRUE static_cast<VARIANT_BOOL>(-1)
#define VARIANT_FALSE static_cast<VARIANT_BOOL>(0)

#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define LOCALE_USER_DEFAULT 0x0400u

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_CLSID = 72,
    VT_VECTOR = 0x1000,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

// VariantChangeType flags.
#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02
#define VARIANT_NOUSEROVERRIDE 0x04
#define VARIANT_LOCALBOOL 0x10

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        PVOID byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
    };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;
using LPVARIANTARG = VARIANT*;

#define V_VT(v) ((v)->vt)
#define V_ISBYREF(v) (((v)->vt & VT_BYREF) != 0)
#define V_ISARRAY(v) (((v)->vt & VT_ARRAY) != 0)
#define V_I4(v) ((v)->lVal)
#define V_R8(v) ((v)->dblVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_BSTR(v) ((v)->bstrVal)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_ARRAY(v) ((v)->parray)
#define V_VARIANTREF(v) ((v)->pvarVal)

// Makes v VT_EMPTY without freeing anything.
void VariantInit(VARIANTARG* v);
// Frees what v owns (BSTR, interface reference, array) and makes it VT_EMPTY.
// A by-reference variant owns nothing. DISP_E_BADVARTYPE for an unknown type,
// DISP_E_ARRAYISLOCKED (v unchanged) for a locked array.
HRESULT VariantClear(VARIANTARG* v);
// Clears dest, then copies src: BSTRs and arrays deeply, interfaces with a
// reference; a by-reference src is copied as the same reference.
HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src);
// As VariantCopy, but a by-reference src is copied as the value it refers to.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* src);
// Converts src (by-reference: the value it refers to) to type vt in dest;
// dest may be src. On failure dest is left as it was. DISP_E_TYPEMISMATCH,
// DISP_E_OVERFLOW, DISP_E_BADVARTYPE, E_NOINTERFACE.
HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID lcid, USHORT flags, VARTYPE vt);

// An owned VARIANT.
class CComVariant : public VARIANT {
public:
    CComVariant() noexcept { VariantInit(this); }
    CComVariant(const VARIANT& other);
    CComVariant(const CComVariant& other);
    CComVariant(CComVariant&& other) noexcept;
    CComVariant(const OLECHAR* text);
    CComVariant(const CComBSTR& text);
    CComVariant(const char*) = delete; // would otherwise become a bool
    CComVariant(bool value) noexcept;
    CComVariant(BYTE value) noexcept;
    CComVariant(SHORT value) noexcept;
    CComVariant(int value) noexcept;
    CComVariant(UINT value) noexcept;
    CComVariant(LONGLONG value) noexcept;
    CComVariant(ULONGLONG value) noexcept;
    CComVariant(float value) noexcept;
    CComVariant(double value) noexcept;
    // Takes a reference.
    CComVariant(IUnknown* object) noexcept;
    CComVariant(IDispatch* object) noexcept;
    ~CComVariant() { VariantClear(this); }

    CComVariant& operator=(const CComVariant& other);
    CComVariant& operator=(CComVariant&& other) noexcept;
    CComVariant& operator=(const VARIANT& other);

    // Same type and equal value (texts by content, interfaces by pointer).
    bool operator==(const VARIANT& other) const noexcept;
    bool operator!=(const VARIANT& other) const noexcept { return !(*this == other); }

    HRESULT Clear() { return VariantClear(this); }
    HRESULT Copy(const VARIANT* src) { return VariantCopy(this, src); }
    // Converts src (this variant when null) to vt into this variant.
    HRESULT ChangeType(VARTYPE vt, const VARIANT* src = nullptr);
    // Takes over src's value; src becomes VT_EMPTY.
    HRESULT Attach(VARIANT* src);
    // Hands this value to dest (cleared first); this becomes VT_EMPTY.
    HRESULT Detach(VARIANT* dest);
};
