/*
 * Initialises, copies, compares and frees VARIANTs, with CComVariant as the owning class over the
 * same functions. The vt tag steers it all: it tells which union member is live and whether
 * clearing must free a string, destroy an array or release an object. Copies are built aside by
 * CopyInto and the destination is cleared only once they exist, so a failed copy leaves it as it
 * was. VT_BYREF values are borrowed, copied as bare pointers and not freed. VariantInit overwrites
 * without freeing, so it is for raw storage or for content that has moved to another owner.
 */
#include "platform/com/variant.h"

#include "platform/com/dispatch.h"
#include "platform/com/safearray.h"
#include "platform/com/variant_types.h"

#include <cstring>
#include <cwchar>

namespace Com::Detail {

// Zero means that the type cannot be stored as an element or behind a reference; IsVariantType
// relies on this.
std::size_t ValueSize(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN: return sizeof(IUnknown*);
    case VT_DISPATCH: return sizeof(IDispatch*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
    }
}

// Accepts a tag only if the other functions know how to own it. VT_VARIANT alone is refused, as a
// variant cannot directly hold another, but VT_BYREF | VT_VARIANT passes; VT_ARRAY | VT_EMPTY
// fails because an empty value has no size.
bool IsVariantType(VARTYPE vt)
{
    const VARTYPE base = vt & VT_TYPEMASK;
    const VARTYPE modifiers = vt & ~VT_TYPEMASK;
    if (modifiers & ~(VT_ARRAY | VT_BYREF))
        return false;
    if (modifiers == 0)
        return base == VT_EMPTY || base == VT_NULL || (base != VT_VARIANT && ValueSize(base) != 0);
    // Arrays and references need a stored type; a reference may point to a VARIANT.
    if (ValueSize(base) == 0)
        return false;
    return base != VT_VARIANT || modifiers != 0;
}

// Gives a shallow view of what a reference points to. The result shares strings, arrays and
// objects with the target, so the caller must neither clear it nor keep it without a deep copy.
bool Dereference(const VARIANT& byRef, VARIANT& value)
{
    VariantInit(&value);
    if (!byRef.byref)
        return false;
    // The array test comes first because an array of any element type is reached through pparray.
    // A referenced VARIANT replaces the whole value, tag included, so it may itself be a
    // reference.
    value.vt = byRef.vt & ~VT_BYREF;
    if (value.vt & VT_ARRAY)
        value.parray = *byRef.pparray;
    else if (value.vt == VT_VARIANT)
        value = *byRef.pvarVal;
    else
        std::memcpy(&value.llVal, byRef.byref, ValueSize(value.vt));
    return true;
}

} // namespace Com::Detail

using Com::Detail::IsVariantType;

void VariantInit(VARIANTARG* v)
{
    if (!v)
        return;
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* v)
{
    if (!v)
        return E_INVALIDARG;
    if (!IsVariantType(v->vt))
        return DISP_E_BADVARTYPE;
    if (!(v->vt & VT_BYREF)) {
        if (v->vt & VT_ARRAY) {
            // If the array cannot be destroyed, for instance while it is locked, the variant keeps
            // its tag and pointer and still owns it.
            if (const HRESULT hr = SafeArrayDestroy(v->parray); FAILED(hr))
                return hr;
        } else if (v->vt == VT_BSTR) {
            SysFreeString(v->bstrVal);
        } else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal) {
            if (v->vt == VT_UNKNOWN)
                v->punkVal->Release();
            else
                v->pdispVal->Release();
        }
    }
    VariantInit(v);
    return S_OK;
}

namespace {

// A deep copy of src into out (whose content is overwritten, not freed).
HRESULT CopyInto(VARIANT& out, const VARIANT& src)
{
    // The bitwise copy is already right for numbers, null pointers and references; only owned
    // content is then duplicated or gets another reference.
    VARIANT copy = src;
    if (!(src.vt & VT_BYREF)) {
        if (src.vt & VT_ARRAY) {
            if (const HRESULT hr = SafeArrayCopy(src.parray, &copy.parray); FAILED(hr))
                return hr;
        } else if (src.vt == VT_BSTR && src.bstrVal) {
            // Copied by byte length, so embedded null characters and an odd trailing byte survive.
            copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src.bstrVal), SysStringByteLen(src.bstrVal));
            if (!copy.bstrVal)
                return E_OUTOFMEMORY;
        } else if (src.vt == VT_UNKNOWN && src.punkVal) {
            src.punkVal->AddRef();
        } else if (src.vt == VT_DISPATCH && src.pdispVal) {
            src.pdispVal->AddRef();
        }
    }
    out = copy;
    return S_OK;
}

} // namespace

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src)
{
    if (!dest || !src)
        return E_INVALIDARG;
    if (dest == src)
        return S_OK;
    if (!IsVariantType(src->vt))
        return DISP_E_BADVARTYPE;
    VARIANT copy;
    // Duplicating before clearing matters when src lies inside something dest owns, such as an
    // element of its array, which the clear would free.
    if (const HRESULT hr = CopyInto(copy, *src); FAILED(hr))
        return hr;
    if (const HRESULT hr = VariantClear(dest); FAILED(hr)) {
        // The new copy has no owner yet and would leak if dest cannot be cleared.
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* src)
{
    if (!dest || !src)
        return E_INVALIDARG;
    if (!IsVariantType(src->vt))
        return DISP_E_BADVARTYPE;
    if (!(src->vt & VT_BYREF))
        return VariantCopy(dest, src);
    VARIANT value;
    if (!Com::Detail::Dereference(*src, value))
        return E_INVALIDARG;
    if (value.vt & VT_BYREF) // a reference to a variant that is a reference again
        return E_INVALIDARG;
    VARIANT copy;
    // The view is deep-copied before dest is cleared. This also covers a reference to dest itself,
    // whose string would otherwise be freed before it was read.
    if (const HRESULT hr = CopyInto(copy, value); FAILED(hr))
        return hr;
    if (const HRESULT hr = VariantClear(dest); FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

// CComVariant

static_assert(sizeof(CComVariant) == sizeof(VARIANT), "CComVariant arrays must pass as VARIANT arrays");

CComVariant::CComVariant(const VARIANT& other)
{
    // VariantCopy clears its destination by tag, so the raw storage needs a valid one first. If
    // the copy fails, the object stays empty.
    VariantInit(this);
    VariantCopy(this, &other);
}

CComVariant::CComVariant(const CComVariant& other) : CComVariant(static_cast<const VARIANT&>(other)) {}

// Takes the bits over and then empties the source, so that the content has a single owner.
CComVariant::CComVariant(CComVariant&& other) noexcept : VARIANT(other) { VariantInit(&other); }

CComVariant::CComVariant(const OLECHAR* text)
{
    VariantInit(this);
    vt = VT_BSTR;
    // A null text becomes an empty string, not a null BSTR.
    bstrVal = SysAllocString(text ? text : L"");
}

CComVariant::CComVariant(const CComBSTR& text)
{
    VariantInit(this);
    vt = VT_BSTR;
    bstrVal = text.m_str ? text.Copy() : SysAllocString(L"");
}

CComVariant::CComVariant(bool value) noexcept
{
    VariantInit(this);
    vt = VT_BOOL;
    // VARIANT_TRUE is -1, all bits set, so a C++ true must not be stored as 1.
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

#define COM_SCALAR_CONSTRUCTOR(Type, tag, member) \
    CComVariant::CComVariant(Type value) noexcept  \
    {                                              \
        VariantInit(this);                         \
        vt = tag;                                  \
        member = value;                            \
    }
// The argument's C++ type alone picks the tag: 5 gives VT_I4, 5u VT_UI4 and 5.0 VT_R8.
COM_SCALAR_CONSTRUCTOR(BYTE, VT_UI1, bVal)
COM_SCALAR_CONSTRUCTOR(SHORT, VT_I2, iVal)
COM_SCALAR_CONSTRUCTOR(int, VT_I4, lVal)
COM_SCALAR_CONSTRUCTOR(UINT, VT_UI4, ulVal)
COM_SCALAR_CONSTRUCTOR(LONGLONG, VT_I8, llVal)
COM_SCALAR_CONSTRUCTOR(ULONGLONG, VT_UI8, ullVal)
COM_SCALAR_CONSTRUCTOR(float, VT_R4, fltVal)
COM_SCALAR_CONSTRUCTOR(double, VT_R8, dblVal)
#undef COM_SCALAR_CONSTRUCTOR

CComVariant::CComVariant(IUnknown* object) noexcept
{
    VariantInit(this);
    vt = VT_UNKNOWN;
    punkVal = object;
    // The variant holds its own reference, given back by VariantClear. A null object keeps the
    // VT_UNKNOWN tag.
    if (object)
        object->AddRef();
}

CComVariant::CComVariant(IDispatch* object) noexcept
{
    VariantInit(this);
    vt = VT_DISPATCH;
    pdispVal = object;
    if (object)
        object->AddRef();
}

CComVariant& CComVariant::operator=(const CComVariant& other)
{
    VariantCopy(this, &other);
    return *this;
}

CComVariant& CComVariant::operator=(CComVariant&& other) noexcept
{
    if (this != &other) {
        // The old content is freed before the bits are overwritten; the check for self-assignment
        // keeps this from destroying the value being moved.
        VariantClear(this);
        static_cast<VARIANT&>(*this) = other;
        VariantInit(&other);
    }
    return *this;
}

CComVariant& CComVariant::operator=(const VARIANT& other)
{
    VariantCopy(this, &other);
    return *this;
}

bool CComVariant::operator==(const VARIANT& other) const noexcept
{
    if (vt != other.vt)
        return false;
    // References and arrays are equal only if they are the same pointer; contents are not
    // compared.
    if (vt & (VT_BYREF | VT_ARRAY))
        return byref == other.byref;
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_BSTR:
        // Equal byte lengths are checked first, so the comparison stays within both strings. A
        // null BSTR has length 0 and equals an empty one.
        return SysStringByteLen(bstrVal) == SysStringByteLen(other.bstrVal) &&
               std::wmemcmp(bstrVal ? bstrVal : L"", other.bstrVal ? other.bstrVal : L"", SysStringLen(bstrVal)) == 0;
    case VT_R4: return fltVal == other.fltVal;
    case VT_R8:
    case VT_DATE: return dblVal == other.dblVal;
    default: {
        // Only the bytes the type uses are compared, four for VT_I4, so leftovers in the rest of
        // the union do not matter.
        const std::size_t size = Com::Detail::ValueSize(vt);
        return std::memcmp(&llVal, &other.llVal, size) == 0;
    }
    }
}

HRESULT CComVariant::ChangeType(VARTYPE type, const VARIANT* src)
{
    // Without a source the value is converted in place.
    return VariantChangeType(this, src ? src : this, 0, type);
}

HRESULT CComVariant::Attach(VARIANT* src)
{
    if (!src)
        return E_INVALIDARG;
    if (src == this)
        return S_OK;
    if (const HRESULT hr = VariantClear(this); FAILED(hr))
        return hr;
    // Ownership moves with the bits: nothing is duplicated, and src is emptied so that it no
    // longer frees the content.
    static_cast<VARIANT&>(*this) = *src;
    VariantInit(src);
    return S_OK;
}

HRESULT CComVariant::Detach(VARIANT* dest)
{
    if (!dest)
        return E_POINTER;
    if (dest == this)
        return S_OK;
    // The destination's old content is freed, so it must be an initialised variant, not raw
    // storage.
    if (const HRESULT hr = VariantClear(dest); FAILED(hr))
        return hr;
    *dest = *this;
    VariantInit(this);
    return S_OK;
}
