/*
 * Initialises, frees and deep-copies PROPVARIANT values, with vt deciding which union member owns
 * something. IsSupported, PropVariantClear and PropVariantCopy each switch over vt, so a new
 * owning type needs a case in all three. Copy allocates with the allocators whose blocks Clear
 * frees.
 */
#include "platform/com/propvariant.h"

#include "platform/com/memory.h"

#include <cstring>
#include <cwchar>

namespace {

// The union has members for more types than are accepted: VT_I2 could use iVal, yet it is refused.
bool IsSupported(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY:
    case VT_I4:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CLSID:
    case VT_LPWSTR:
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_VECTOR | VT_UI1:
        return true;
    default:
        return false;
    }
}

} // namespace

void PropVariantInit(PROPVARIANT* value)
{
    // VT_EMPTY is 0, so zeroing the struct sets the type and also nulls the pointers.
    if (value)
        std::memset(value, 0, sizeof(*value));
}

HRESULT PropVariantClear(PROPVARIANT* value)
{
    if (!value)
        return S_OK;
    HRESULT hr = S_OK;
    switch (value->vt) {
    case VT_CLSID:
        CoTaskMemFree(value->puuid);
        break;
    case VT_LPWSTR:
        CoTaskMemFree(value->pwszVal);
        break;
    case VT_BSTR:
        SysFreeString(value->bstrVal);
        break;
    case VT_UNKNOWN:
        if (value->punkVal)
            value->punkVal->Release();
        break;
    case VT_VECTOR | VT_UI1:
        CoTaskMemFree(value->caub.pElems);
        break;
    default:
        // Supported numbers and VT_EMPTY also come here, but own nothing and keep S_OK.
        if (!IsSupported(value->vt))
            hr = DISP_E_BADVARTYPE;
        break;
    }
    // Runs for each type, so a second clear finds VT_EMPTY and frees nothing twice.
    PropVariantInit(value);
    return hr;
}

HRESULT PropVariantCopy(PROPVARIANT* target, const PROPVARIANT* source)
{
    if (!target || !source)
        return E_INVALIDARG;
    // Comes before the checks so that later failures leave target empty. It frees nothing, so the
    // caller clears an owned value first, and target must not be source.
    PropVariantInit(target);
    if (!IsSupported(source->vt))
        return DISP_E_BADVARTYPE;
    // Takes numbers and null pointers over as they are; the switch then replaces owning pointers.
    // target is assigned only after every allocation has succeeded.
    PROPVARIANT copy = *source;
    switch (source->vt) {
    case VT_CLSID:
        if (source->puuid) {
            copy.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
            if (!copy.puuid)
                return E_OUTOFMEMORY;
            *copy.puuid = *source->puuid;
        }
        break;
    case VT_LPWSTR:
        if (source->pwszVal) {
            // Includes the terminator: "abc" needs 4 wchar_t.
            const std::size_t bytes = (std::wcslen(source->pwszVal) + 1) * sizeof(wchar_t);
            copy.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
            if (!copy.pwszVal)
                return E_OUTOFMEMORY;
            std::memcpy(copy.pwszVal, source->pwszVal, bytes);
        }
        break;
    case VT_BSTR:
        if (source->bstrVal) {
            // The stored length, unlike wcslen, keeps text after an embedded null.
            copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
            if (!copy.bstrVal)
                return E_OUTOFMEMORY;
        }
        break;
    case VT_UNKNOWN:
        if (copy.punkVal)
            copy.punkVal->AddRef();
        break;
    case VT_VECTOR | VT_UI1:
        // A vector of count 0 gets a null pointer, whatever the source held.
        copy.caub.pElems = nullptr;
        if (source->caub.cElems > 0) {
            if (!source->caub.pElems)
                return E_INVALIDARG;
            copy.caub.pElems = static_cast<UCHAR*>(CoTaskMemAlloc(source->caub.cElems));
            if (!copy.caub.pElems)
                return E_OUTOFMEMORY;
            std::memcpy(copy.caub.pElems, source->caub.pElems, source->caub.cElems);
        }
        break;
    default:
        break;
    }
    *target = copy;
    return S_OK;
}
