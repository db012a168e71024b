/*
 * Builds and manages SAFEARRAYs: one block holds a header and the descriptor, a second block holds
 * the elements. Element access by index runs through Locate, which turns an index array into an
 * address, and the feature bits decide how CopyElement and ReleaseElement treat ownership. Locks
 * are a count in the descriptor: they stop SafeArrayDestroy but not reads or writes, so threads
 * sharing elements must coordinate themselves. Descriptors not made here can be read and copied,
 * but not destroyed.
 */
#include "platform/com/safearray.h"

#include "platform/com/memory.h"
#include "platform/com/variant_types.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Every array made here is a block: a header holding the element type,
// then the descriptor with its bounds.
struct alignas(16) Header {
    VARTYPE vt;
};
// The alignment rounds the small header up to 16 bytes, so the descriptor starts 16 bytes into the
// block and HeaderOf steps back by the same amount.
constexpr std::size_t kHeaderSize = sizeof(Header);

// SAFEARRAY already contains one bound, so three dimensions add two more. dims must be at least 1,
// or the subtraction wraps.
std::size_t DescriptorSize(UINT dims) { return sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND); }

// Valid only with FADF_HAVEVARTYPE set; other descriptors have no header in front of them.
Header* HeaderOf(SAFEARRAY* array) { return reinterpret_cast<Header*>(reinterpret_cast<char*>(array) - kHeaderSize); }

USHORT FeatureOf(VARTYPE vt)
{
    switch (vt) {
    case VT_BSTR: return FADF_BSTR;
    case VT_UNKNOWN: return FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_DISPATCH;
    case VT_VARIANT: return FADF_VARIANT;
    default: return 0;
    }
}

// False when the product does not fit. An extent of 0 skips the division and makes the product 0.
bool ElementCount(const SAFEARRAY* array, std::size_t& count)
{
    count = 1;
    for (USHORT i = 0; i < array->cDims; ++i) {
        const std::size_t elements = array->rgsabound[i].cElements;
        if (elements && count > std::numeric_limits<std::size_t>::max() / elements)
            return false;
        count *= elements;
    }
    return true;
}

// How elements are owned, from the features.
enum class Kind { Plain, Text, Object, Variant };

// Read from the features and not from the header's type, so it also works for descriptors without
// a header.
Kind KindOf(const SAFEARRAY* array)
{
    if (array->fFeatures & FADF_BSTR)
        return Kind::Text;
    if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH))
        return Kind::Object;
    if (array->fFeatures & FADF_VARIANT)
        return Kind::Variant;
    return Kind::Plain;
}

// Leaves the slot empty. Both callers rule out Kind::Plain first, since plain elements own
// nothing.
void ReleaseElement(Kind kind, void* element)
{
    switch (kind) {
    case Kind::Text: SysFreeString(*static_cast<BSTR*>(element)); break;
    case Kind::Object:
        if (IUnknown* object = *static_cast<IUnknown**>(element))
            object->Release();
        break;
    case Kind::Variant: VariantClear(static_cast<VARIANT*>(element)); break;
    case Kind::Plain: break;
    }
    std::memset(element, 0, kind == Kind::Variant ? sizeof(VARIANT) : sizeof(void*));
}

// Copies one element into an empty slot.
HRESULT CopyElement(Kind kind, std::size_t size, const void* from, void* to)
{
    switch (kind) {
    case Kind::Text: {
        BSTR text = *static_cast<const BSTR*>(from);
        // Copied by byte length, so embedded nulls and an odd number of bytes survive. A null
        // string stays null and is no failure.
        BSTR copy = text ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), SysStringByteLen(text)) : nullptr;
        if (text && !copy)
            return E_OUTOFMEMORY;
        *static_cast<BSTR*>(to) = copy;
        return S_OK;
    }
    case Kind::Object: {
        IUnknown* object = *static_cast<IUnknown* const*>(from);
        if (object)
            object->AddRef();
        *static_cast<IUnknown**>(to) = object;
        return S_OK;
    }
    case Kind::Variant:
        // VariantCopy clears its target first, so the target must already be a valid variant, and
        // a caller's may arrive uninitialised.
        VariantInit(static_cast<VARIANT*>(to));
        return VariantCopy(static_cast<VARIANT*>(to), static_cast<const VARIANT*>(from));
    case Kind::Plain: std::memcpy(to, from, size); return S_OK;
    }
    return E_UNEXPECTED;
}

// Sums each index's distance from its lower bound times the stride of the dimensions before it.
// With stored bounds {3, 10} and {2, -1}, indices {12, 0} give 2 * 1 + 1 * 3 = 5, so a four-byte
// element lies 20 bytes in.
HRESULT Locate(SAFEARRAY* array, const LONG* indices, char*& element)
{
    if (!array || !indices)
        return E_INVALIDARG;
    std::size_t offset = 0;
    std::size_t stride = 1;
    for (USHORT k = 0; k < array->cDims; ++k) {
        const SAFEARRAYBOUND& bound = array->rgsabound[k];
        // Taken in 64 bits because the difference of two LONGs can overflow, as 2147483647 - (-1)
        // would.
        const std::int64_t relative = std::int64_t{indices[k]} - bound.lLbound;
        if (relative < 0 || relative >= std::int64_t{bound.cElements})
            return DISP_E_BADINDEX;
        offset += static_cast<std::size_t>(relative) * stride;
        stride *= bound.cElements;
    }
    element = static_cast<char*>(array->pvData) + offset * array->cbElements;
    return S_OK;
}

} // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds)
{
    const std::size_t elementSize = Com::Detail::ValueSize(vt);
    // cDims is 16 bits wide, and an element size of 0 marks a type that arrays cannot hold.
    if (!bounds || dims == 0 || dims > 0xFFFF || elementSize == 0)
        return nullptr;
    const std::size_t descriptor = DescriptorSize(dims);
    auto* block = static_cast<char*>(CoTaskMemAlloc(kHeaderSize + descriptor));
    if (!block)
        return nullptr;
    std::memset(block, 0, kHeaderSize + descriptor);
    reinterpret_cast<Header*>(block)->vt = vt;
    auto* array = reinterpret_cast<SAFEARRAY*>(block + kHeaderSize);
    array->cDims = static_cast<USHORT>(dims);
    array->fFeatures = FADF_HAVEVARTYPE | FeatureOf(vt);
    array->cbElements = static_cast<ULONG>(elementSize);
    // Stored in reverse: of three dimensions, bounds[0] goes to rgsabound[2].
    for (UINT i = 0; i < dims; ++i)
        array->rgsabound[dims - 1 - i] = bounds[i];
    std::size_t count = 0;
    // The element count and the byte size must both fit, or the allocation would be smaller than
    // the bounds promise.
    if (!ElementCount(array, count) || count > std::numeric_limits<std::size_t>::max() / elementSize) {
        CoTaskMemFree(block);
        return nullptr;
    }
    array->pvData = CoTaskMemAlloc(count * elementSize);
    if (!array->pvData) {
        CoTaskMemFree(block);
        return nullptr;
    }
    // Zero bytes are null pointers and VT_EMPTY variants, so ReleaseElement can take a slot that
    // was never written.
    std::memset(array->pvData, 0, count * elementSize);
    return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements)
{
    const SAFEARRAYBOUND bound{elements, lowerBound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array)
{
    if (!array)
        return S_OK;
    if (!(array->fFeatures & FADF_HAVEVARTYPE))
        return E_INVALIDARG; // not made here
    // Refused before anything is freed, so a locked array stays whole and can be destroyed after
    // the last unlock.
    if (array->cLocks)
        return DISP_E_ARRAYISLOCKED;
    const Kind kind = KindOf(array);
    std::size_t count = 0;
    ElementCount(array, count);
    if (kind != Kind::Plain)
        for (std::size_t i = 0; i < count; ++i)
            ReleaseElement(kind, static_cast<char*>(array->pvData) + i * array->cbElements);
    // The descriptor sits inside the header's block, so pvData has to be read before that block
    // goes.
    CoTaskMemFree(array->pvData);
    CoTaskMemFree(HeaderOf(array));
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt)
{
    if (!array || !vt)
        return E_INVALIDARG;
    // Without a header the features still identify the owning types. A plain array then gives
    // E_INVALIDARG, on which SafeArrayCopy falls back to the element size.
    if (array->fFeatures & FADF_HAVEVARTYPE)
        *vt = HeaderOf(array)->vt;
    else if (array->fFeatures & FADF_BSTR)
        *vt = VT_BSTR;
    else if (array->fFeatures & FADF_UNKNOWN)
        *vt = VT_UNKNOWN;
    else if (array->fFeatures & FADF_DISPATCH)
        *vt = VT_DISPATCH;
    else if (array->fFeatures & FADF_VARIANT)
        *vt = VT_VARIANT;
    else
        return E_INVALIDARG;
    return S_OK;
}

namespace {

HRESULT Bound(SAFEARRAY* array, UINT dim, LONG* bound, bool upper)
{
    if (!array || !bound)
        return E_INVALIDARG;
    if (dim < 1 || dim > array->cDims)
        return DISP_E_BADINDEX;
    // Dimension 1 is the last stored bound. The upper bound is worked out in 64 bits; an empty
    // dimension starting at 5 gives 5 + 0 - 1 = 4, one below its lower bound.
    const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - dim];
    *bound = upper ? static_cast<LONG>(std::int64_t{b.lLbound} + b.cElements - 1) : b.lLbound;
    return S_OK;
}

} // namespace

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) { return Bound(array, dim, bound, false); }

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) { return Bound(array, dim, bound, true); }

HRESULT SafeArrayLock(SAFEARRAY* array)
{
    if (!array)
        return E_INVALIDARG;
    std::atomic_ref<ULONG> locks(array->cLocks);
    ULONG current = locks.load();
    // A failed exchange reloads current, so the limit is tested again against the newest count.
    do {
        if (current >= 0xFFFF)
            return E_UNEXPECTED;
    } while (!locks.compare_exchange_weak(current, current + 1));
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array)
{
    if (!array)
        return E_INVALIDARG;
    std::atomic_ref<ULONG> locks(array->cLocks);
    ULONG current = locks.load();
    // The count is unsigned: going below 0 would wrap it to a huge number, and SafeArrayDestroy
    // would refuse from then on.
    do {
        if (current == 0)
            return E_UNEXPECTED;
    } while (!locks.compare_exchange_weak(current, current - 1));
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data)
{
    if (!array || !data)
        return E_INVALIDARG;
    if (const HRESULT hr = SafeArrayLock(array); FAILED(hr))
        return hr;
    *data = array->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, LONG* indices, void** element)
{
    if (!element)
        return E_INVALIDARG;
    // The address points into the array and no lock is taken, so it lasts only as long as the
    // array does.
    char* at = nullptr;
    const HRESULT hr = Locate(array, indices, at);
    *element = SUCCEEDED(hr) ? at : nullptr;
    return hr;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* out)
{
    if (!out)
        return E_INVALIDARG;
    char* element = nullptr;
    if (const HRESULT hr = Locate(array, indices, element); FAILED(hr))
        return hr;
    // Locked over the copy because AddRef and VariantCopy can run an object's own code, and the
    // lock makes a SafeArrayDestroy from there fail.
    SafeArrayLock(array);
    const HRESULT hr = CopyElement(KindOf(array), array->cbElements, element, out);
    SafeArrayUnlock(array);
    return hr;
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value)
{
    char* element = nullptr;
    if (const HRESULT hr = Locate(array, indices, element); FAILED(hr))
        return hr;
    const Kind kind = KindOf(array);
    // A null BSTR or interface pointer is itself a value to store; the other kinds read through
    // the pointer.
    if (!value && (kind == Kind::Plain || kind == Kind::Variant))
        return E_INVALIDARG;
    SafeArrayLock(array);
    HRESULT hr = S_OK;
    switch (kind) {
    case Kind::Variant: hr = VariantCopy(reinterpret_cast<VARIANT*>(element), static_cast<VARIANT*>(value)); break;
    case Kind::Text:
    case Kind::Object: {
        // The BSTR or interface pointer is the value itself.
        void* fresh = nullptr;
        // value is the pointer to store, so its own address serves as the source slot. The copy
        // comes before the release: a failure keeps the old element, and storing an object over
        // itself cannot drop its last reference.
        hr = CopyElement(kind, array->cbElements, &value, &fresh);
        if (SUCCEEDED(hr)) {
            ReleaseElement(kind, element);
            std::memcpy(element, &fresh, sizeof fresh);
        }
        break;
    }
    case Kind::Plain: std::memcpy(element, value, array->cbElements); break;
    }
    SafeArrayUnlock(array);
    return hr;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy)
{
    if (!copy)
        return E_INVALIDARG;
    *copy = nullptr;
    if (!array)
        return S_OK;
    VARTYPE vt = VT_EMPTY;
    if (const HRESULT hr = SafeArrayGetVartype(array, &vt); FAILED(hr)) {
        // A descriptor made elsewhere: plain elements of its size.
        switch (array->cbElements) {
        case 1: vt = VT_UI1; break;
        case 2: vt = VT_UI2; break;
        case 4: vt = VT_UI4; break;
        case 8: vt = VT_UI8; break;
        default: return E_INVALIDARG;
        }
    }
    // Turned back to leftmost first, because SafeArrayCreate reverses them again.
    std::vector<SAFEARRAYBOUND> bounds(array->cDims);
    for (USHORT i = 0; i < array->cDims; ++i)
        bounds[i] = array->rgsabound[array->cDims - 1 - i];
    SAFEARRAY* made = SafeArrayCreate(vt, array->cDims, bounds.data());
    if (!made)
        return E_OUTOFMEMORY;
    const Kind kind = KindOf(made);
    std::size_t count = 0;
    ElementCount(array, count);
    // Equal bounds mean equal layout, so elements are copied in memory order. made starts zeroed:
    // after a failure SafeArrayDestroy releases the elements copied so far and finds the later
    // ones empty.
    for (std::size_t i = 0; i < count; ++i) {
        const HRESULT hr = CopyElement(kind, array->cbElements, static_cast<char*>(array->pvData) + i * array->cbElements,
                                       static_cast<char*>(made->pvData) + i * made->cbElements);
        if (FAILED(hr)) {
            SafeArrayDestroy(made);
            return hr;
        }
    }
    *copy = made;
    return S_OK;
}
