#pragma once
// PROPVARIANT: the tagged value of property stores and media attributes.
// Supported types: VT_EMPTY, VT_I4, VT_UI4, VT_I8, VT_UI8, VT_R8, VT_CLSID,
// VT_LPWSTR, VT_VECTOR | VT_UI1, VT_UNKNOWN (and VT_BSTR). Texts, GUIDs and
// byte vectors live in task-allocator blocks the value owns.

#include "platform/com/variant.h"
#include "platform/win32/file_api.h"

using UCHAR = unsigned char;

struct CAUB {
    ULONG cElems;
    UCHAR* pElems;
};

struct PROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        CHAR cVal;
        UCHAR bVal;
        SHORT iVal;
        USHORT uiVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        LARGE_INTEGER hVal;
        ULARGE_INTEGER uhVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CLSID* puuid;
        LPSTR pszVal;
        LPWSTR pwszVal;
        BSTR bstrVal;
        IUnknown* punkVal;
        CAUB caub;
    };
};
using LPPROPVARIANT = PROPVARIANT*;
using REFPROPVARIANT = const PROPVARIANT&;

// Makes value VT_EMPTY without freeing anything.
void PropVariantInit(PROPVARIANT* value);
// Frees what value owns and makes it VT_EMPTY. DISP_E_BADVARTYPE for a type
// outside the list above (value still becomes VT_EMPTY, nothing is freed).
HRESULT PropVariantClear(PROPVARIANT* value);
// Copies source into target (taken as empty) deeply; interfaces with a
// reference. DISP_E_BADVARTYPE for an unknown type, E_INVALIDARG for a byte
// vector with a count and no bytes, E_OUTOFMEMORY; target is VT_EMPTY on
// any failure.
HRESULT PropVariantCopy(PROPVARIANT* target, const PROPVARIANT* source);
