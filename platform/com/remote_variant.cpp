/*
 * Turns VARIANTs into bytes and back, and builds on that both ends of a remote IDispatch::Invoke.
 * The calling side uses WriteInvokeRequest and then ReadInvokeReply; the serving side runs
 * ServeInvoke in between, which decodes, calls the object and encodes. A value is written as its
 * type tag followed by its payload, with arrays and nested variants recursing through WriteVariant
 * and ReadVariant under a depth limit. Writing and reading functions have to change in step, since
 * the field order is held only in the code.
 */
#include "platform/com/remote_variant.h"

#include "platform/com/safearray.h"

#include <cstring>
#include <memory>
#include <vector>

using Com::Wire::Reader;
using Com::Wire::Writer;

namespace {

// The bytes a value of a scalar type takes; 0 for the others.
std::size_t ScalarSize(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
        return 8;
    default:
        return 0;
    }
}

// The size of the storage a by-reference argument of base type vt points at.
std::size_t StorageSize(VARTYPE vt)
{
    if (vt & VT_ARRAY)
        return sizeof(SAFEARRAY*);
    if (const std::size_t size = ScalarSize(vt))
        return size;
    switch (vt) {
    case VT_BSTR:
        return sizeof(BSTR);
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return sizeof(IUnknown*);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

void WriteScalar(Writer& writer, const void* data, std::size_t size)
{
    // Widens to 64 bits and sends the low byte first: the VT_I2 value 0x1234 goes out as 34 12.
    // Sizes above 8 would overrun value, which ScalarSize rules out.
    std::uint64_t value = 0;
    std::memcpy(&value, data, size); // little-endian host
    for (std::size_t i = 0; i < size; ++i)
        writer.U8(static_cast<std::uint8_t>(value >> (8 * i)));
}

void ReadScalar(Reader& reader, void* data, std::size_t size) { reader.Bytes(data, size); }

HRESULT WriteArray(Writer& writer, void* channel, SAFEARRAY* array, VARTYPE element, int depth)
{
    if (!array) {
        writer.U16(0);
        return S_OK;
    }
    const UINT dims = SafeArrayGetDim(array);
    writer.U16(static_cast<std::uint16_t>(dims));
    std::size_t total = 1;
    for (UINT i = 0; i < dims; ++i) {
        writer.U32(array->rgsabound[i].cElements);
        writer.U32(static_cast<std::uint32_t>(array->rgsabound[i].lLbound));
        total *= array->rgsabound[i].cElements;
    }
    const auto* data = static_cast<const char*>(array->pvData);
    for (std::size_t i = 0; i < total; ++i) {
        const char* item = data + i * array->cbElements;
        VARIANT value;
        VariantInit(&value);
        if (element == VT_VARIANT) {
            if (const HRESULT hr = Com::Remote::WriteVariant(writer, channel, *reinterpret_cast<const VARIANT*>(item), depth + 1);
                FAILED(hr))
                return hr;
            continue;
        }
        // A borrowed view of the element: strings and interface pointers still belong to the
        // array, so value must not be cleared.
        value.vt = element;
        std::memcpy(&value.llVal, item, array->cbElements);
        if (const HRESULT hr = Com::Remote::WriteVariant(writer, channel, value, depth + 1); FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT ReadArray(Reader& reader, void* channel, VARTYPE element, SAFEARRAY** out, int depth)
{
    *out = nullptr;
    const std::uint16_t dims = reader.U16();
    if (!reader.Ok())
        return RPC_E_SERVERFAULT;
    if (dims == 0)
        return S_OK;
    if (dims > 32)
        return RPC_E_SERVERFAULT;
    std::vector<SAFEARRAYBOUND> bounds(dims);
    // total counts an empty dimension as 1, elements as 0. Bounds of 0 and 5 give total 5 and
    // elements 0, so a zero cannot hide huge sizes next to it from the limit of 16777216. Testing
    // after each dimension also keeps 64-bit products from wrapping: at most 2^24 times a 32-bit
    // count stays below 2^56.
    std::size_t total = 1;
    std::size_t elements = 1;
    for (std::uint16_t i = 0; i < dims; ++i) {
        // On the wire rightmost first, as in the descriptor; SafeArrayCreate takes leftmost first.
        SAFEARRAYBOUND& bound = bounds[dims - 1 - i];
        bound.cElements = reader.U32();
        bound.lLbound = static_cast<LONG>(reader.U32());
        total *= bound.cElements ? bound.cElements : 1;
        elements *= bound.cElements;
        if (!reader.Ok() || total > (16u << 20))
            return RPC_E_SERVERFAULT;
    }
    // Each element takes at least its type on the wire: a count the message
    // cannot hold is refused before the array is made.
    if (elements > reader.Left() / sizeof(VARTYPE))
        return RPC_E_SERVERFAULT;
    SAFEARRAY* array = SafeArrayCreate(element, dims, bounds.data());
    if (!array)
        return DISP_E_BADVARTYPE;
    std::size_t count = 1;
    for (std::uint16_t i = 0; i < dims; ++i)
        count *= array->rgsabound[i].cElements;
    auto* data = static_cast<char*>(array->pvData);
    for (std::size_t i = 0; i < count; ++i) {
        VARIANT value;
        VariantInit(&value);
        HRESULT hr = Com::Remote::ReadVariant(reader, channel, value, depth + 1);
        // The payload is about to be copied as raw bytes, so an element tagged differently from
        // the array would be taken for the wrong type, for instance a number for a BSTR pointer.
        if (SUCCEEDED(hr) && element != VT_VARIANT && value.vt != element) {
            VariantClear(&value);
            hr = RPC_E_SERVERFAULT;
        }
        if (FAILED(hr)) {
            // SafeArrayCreate zeroes the data, so destroying a half-filled array frees the
            // elements stored so far and finds nothing in the rest.
            SafeArrayDestroy(array);
            return hr;
        }
        if (element == VT_VARIANT)
            std::memcpy(data + i * array->cbElements, &value, sizeof(VARIANT)); // ownership moves in
        else
            std::memcpy(data + i * array->cbElements, &value.llVal, array->cbElements);
    }
    *out = array;
    return S_OK;
}

} // namespace

namespace Com::Remote {

HRESULT WriteVariant(Writer& writer, void* channel, const VARIANT& value, int depth)
{
    // Also ends a by-reference VARIANT that points back at itself, which would otherwise recurse
    // for ever.
    if (depth > Wire::kMaxDepth)
        return DISP_E_BADVARTYPE;
    const VARTYPE vt = value.vt & ~VT_BYREF;
    const bool byRef = (value.vt & VT_BYREF) != 0;
    if (byRef && !value.byref)
        return E_INVALIDARG;
    // The referenced variant is written in place of the reference, with no VT_VARIANT tag, so only
    // the declared type sent by WriteInvokeRequest tells the server about it. Without VT_BYREF the
    // type is not valid for a VARIANT.
    if (vt == VT_VARIANT) {
        if (!byRef)
            return DISP_E_BADVARTYPE;
        return WriteVariant(writer, channel, *value.pvarVal, depth + 1);
    }
    // From here on a failure can leave a partial value in the writer, so callers have to drop what
    // was written; ServeInvoke encodes into a separate Writer for this.
    writer.U16(vt);
    if (vt & VT_ARRAY) {
        const VARTYPE element = vt & VT_TYPEMASK;
        if (element == VT_CY || element == VT_DECIMAL || (vt & ~(VT_ARRAY | VT_TYPEMASK)))
            return DISP_E_BADVARTYPE;
        return WriteArray(writer, channel, byRef ? *value.pparray : value.parray, element, depth);
    }
    if (const std::size_t size = ScalarSize(vt)) {
        WriteScalar(writer, byRef ? value.byref : &value.llVal, size);
        return S_OK;
    }
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        return byRef ? DISP_E_BADVARTYPE : S_OK;
    case VT_BSTR: {
        const BSTR text = byRef ? *value.pbstrVal : value.bstrVal;
        // The length comes from the BSTR and not from a terminator, so embedded nulls are counted
        // in. A null BSTR has length 0 and arrives as an allocated empty string.
        writer.Text(text, SysStringLen(text));
        return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH:
        WriteInterface(writer, channel, byRef ? *value.ppunkVal : value.punkVal);
        return S_OK;
    default:
        return DISP_E_BADVARTYPE;
    }
}

// The type is set only after the payload was read, so after a failure value is still the VT_EMPTY
// the caller set up and clearing it frees nothing. Tags with VT_BYREF are refused, as pointers
// have no meaning between processes.
HRESULT ReadVariant(Reader& reader, void* channel, VARIANT& value, int depth)
{
    if (depth > Wire::kMaxDepth)
        return RPC_E_SERVERFAULT;
    const VARTYPE vt = reader.U16();
    if (!reader.Ok())
        return RPC_E_SERVERFAULT;
    if (vt & VT_ARRAY) {
        const VARTYPE element = vt & VT_TYPEMASK;
        if (vt & ~(VT_ARRAY | VT_TYPEMASK))
            return RPC_E_SERVERFAULT;
        SAFEARRAY* array = nullptr;
        if (const HRESULT hr = ReadArray(reader, channel, element, &array, depth); FAILED(hr))
            return hr;
        value.vt = vt;
        value.parray = array;
        return S_OK;
    }
    if (const std::size_t size = ScalarSize(vt)) {
        value.llVal = 0;
        ReadScalar(reader, &value.llVal, size);
        if (!reader.Ok())
            return RPC_E_SERVERFAULT;
        value.vt = vt;
        return S_OK;
    }
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        value.vt = vt;
        return S_OK;
    case VT_BSTR: {
        const std::wstring text = reader.Text();
        if (!reader.Ok())
            return RPC_E_SERVERFAULT;
        value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        value.vt = VT_BSTR;
        return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        void* object = nullptr;
        const HRESULT hr = ReadInterface(reader, channel, vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &object);
        if (FAILED(hr))
            return hr;
        value.vt = vt;
        value.punkVal = static_cast<IUnknown*>(object);
        return S_OK;
    }
    default:
        return RPC_E_SERVERFAULT;
    }
}

HRESULT WriteInvokeRequest(Writer& writer, void* channel, DISPID id, LCID lcid, WORD flags, const DISPPARAMS* params,
                           bool wantResult)
{
    const UINT count = params ? params->cArgs : 0;
    const UINT named = params ? params->cNamedArgs : 0;
    // Null params count as no arguments. The checks run before the first write; named arguments
    // are the leading entries of rgvarg, so there cannot be more of them than arguments.
    if (count && !params->rgvarg)
        return E_INVALIDARG;
    if (named && (!params->rgdispidNamedArgs || named > count))
        return E_INVALIDARG;
    writer.U32(static_cast<std::uint32_t>(id));
    writer.U32(lcid);
    writer.U16(flags);
    writer.U8(wantResult ? 1 : 0);
    writer.U32(count);
    for (UINT i = 0; i < count; ++i) {
        const VARIANT& arg = params->rgvarg[i];
        // WriteVariant drops the flag: an argument of type VT_BYREF | VT_I4 is sent as 0x4003,
        // then the value's own tag 3, then 4 bytes.
        writer.U16(arg.vt); // the declared type, by-reference flag included
        if (arg.vt == (VT_BYREF | VT_VARIANT) && !arg.pvarVal)
            return E_INVALIDARG;
        if (const HRESULT hr = WriteVariant(writer, channel, arg); FAILED(hr))
            return hr;
    }
    writer.U32(named);
    for (UINT i = 0; i < named; ++i)
        writer.U32(static_cast<std::uint32_t>(params->rgdispidNamedArgs[i]));
    return S_OK;
}

void ServeInvoke(Reader& request, Writer& reply, void* channel, IDispatch* dispatch)
{
    const DISPID id = static_cast<DISPID>(request.U32());
    const LCID lcid = request.U32();
    const WORD flags = request.U16();
    const bool wantResult = request.U8() != 0;
    const std::uint32_t count = request.Count(4);
    // Values live in storage; a by-reference argument points into its slot.
    std::vector<VARIANT> storage(count);
    // storage owns the values and args only borrows them, by pointer or by shallow copy, which is
    // why the end of the method clears storage alone. Neither vector may be resized after the loop
    // starts, or the byref pointers would dangle.
    std::vector<VARIANT> args(count);
    std::vector<VARTYPE> declared(count, VT_EMPTY);
    HRESULT hr = request.Ok() ? S_OK : E_INVALIDARG;
    std::uint32_t read = 0; // value-initialised variants are VT_EMPTY
    for (; read < count && SUCCEEDED(hr); ++read) {
        declared[read] = request.U16();
        hr = ReadVariant(request, channel, storage[read]);
        if (FAILED(hr))
            break;
        if (declared[read] & VT_BYREF) {
            const VARTYPE base = declared[read] & ~VT_BYREF;
            // The object will write through byref as the declared type, so the slot has to hold
            // that very type. VT_BYREF | VT_I4 needs a stored VT_I4; VT_BYREF | VT_VARIANT takes
            // what came and lets the object change its type.
            if (base != VT_VARIANT && base != storage[read].vt) {
                hr = DISP_E_BADVARTYPE;
                break;
            }
            args[read].vt = declared[read];
            args[read].byref = base == VT_VARIANT ? static_cast<void*>(&storage[read]) : &storage[read].llVal;
        } else {
            args[read] = storage[read];
        }
    }
    const std::uint32_t named = SUCCEEDED(hr) ? request.Count(4) : 0;
    std::vector<DISPID> namedIds(named);
    for (std::uint32_t i = 0; i < named; ++i)
        namedIds[i] = static_cast<DISPID>(request.U32());
    if (SUCCEEDED(hr) && (!request.AtEnd() || named > count))
        hr = E_INVALIDARG;
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception{};
    UINT argError = 0;
    if (SUCCEEDED(hr)) {
        DISPPARAMS params{args.data(), namedIds.data(), count, named};
        hr = dispatch->Invoke(id, IID_NULL, lcid, flags, &params, wantResult ? &result : nullptr, &exception,
                              &argError);
    }
    reply.U32(static_cast<std::uint32_t>(hr));
    Writer values;
    HRESULT written = WriteVariant(values, channel, result);
    values.U32(count);
    for (std::uint32_t i = 0; i < count && SUCCEEDED(written); ++i) {
        // One flag byte for each argument keeps the positions aligned; only by-reference ones
        // carry a value, taken from storage, where the object wrote it.
        if (declared[i] & VT_BYREF) {
            values.U8(1);
            written = WriteVariant(values, channel, storage[i]);
        } else {
            values.U8(0);
        }
    }
    if (SUCCEEDED(written)) {
        reply.Data() += values.Data();
    } else {
        // Drops the status already written too: the encoding error replaces it, followed by an
        // empty result and a count of 0, which ReadInvokeReply accepts for any number of
        // arguments.
        reply.Data().resize(0);
        reply.U32(static_cast<std::uint32_t>(written));
        WriteVariant(reply, channel, VARIANT{});
        reply.U32(0);
    }
    // Runs here because the function pointer is valid only in this process, and before the strings
    // are sent because it may fill them in.
    if (exception.pfnDeferredFillIn)
        exception.pfnDeferredFillIn(&exception);
    reply.U16(exception.wCode);
    reply.U32(static_cast<std::uint32_t>(exception.scode));
    reply.Text(exception.bstrSource, SysStringLen(exception.bstrSource));
    reply.Text(exception.bstrDescription, SysStringLen(exception.bstrDescription));
    reply.Text(exception.bstrHelpFile, SysStringLen(exception.bstrHelpFile));
    reply.U32(exception.dwHelpContext);
    reply.U32(argError);
    ClearExceptionInfo(&exception);
    VariantClear(&result);
    for (VARIANT& value : storage)
        VariantClear(&value);
}

HRESULT ReadInvokeReply(Reader& reader, void* channel, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                        UINT* argError)
{
    HRESULT hr = static_cast<HRESULT>(reader.U32());
    if (!reader.Ok())
        return RPC_E_SERVERFAULT;
    // A bare status is what ReplyWith leaves when the call was refused. A success code without the
    // body that should follow is malformed.
    if (reader.AtEnd()) // refused before the call (disconnected, malformed)
        return FAILED(hr) ? hr : RPC_E_SERVERFAULT;
    VARIANT value;
    VariantInit(&value);
    if (FAILED(ReadVariant(reader, channel, value)))
        return RPC_E_SERVERFAULT;
    if (result) {
        VariantClear(result);
        *result = value;
    } else {
        VariantClear(&value);
    }
    const std::uint32_t count = reader.U32();
    const UINT expected = params ? params->cArgs : 0;
    // 0 is the reply of a failed encoding; any other count has to equal cArgs, which also keeps
    // the rgvarg index below in range.
    if (!reader.Ok() || (count != 0 && count != expected))
        return RPC_E_SERVERFAULT;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (reader.U8() == 0)
            continue;
        VARIANT& arg = params->rgvarg[i];
        VARIANT back;
        VariantInit(&back);
        if (!(arg.vt & VT_BYREF) || FAILED(ReadVariant(reader, channel, back)))
            return RPC_E_SERVERFAULT;
        const VARTYPE base = arg.vt & ~VT_BYREF;
        if (base == VT_VARIANT) {
            VariantClear(arg.pvarVal);
            *arg.pvarVal = back;
        } else if (back.vt == base) {
            // Wraps the caller's current value so that VariantClear frees a string, array or
            // interface before it is overwritten. StorageSize limits both copies to the caller's
            // variable: 2 bytes for VT_BYREF | VT_I2, a pointer for VT_BYREF | VT_BSTR.
            VARIANT old;
            VariantInit(&old);
            old.vt = base;
            std::memcpy(&old.llVal, arg.byref, StorageSize(base));
            VariantClear(&old);
            std::memcpy(arg.byref, &back.llVal, StorageSize(base));
        } else {
            VariantClear(&back);
            return RPC_E_SERVERFAULT;
        }
    }
    // Read in full whatever the status, since the argument error comes after it. pfnDeferredFillIn
    // stays null: the server has already run it.
    EXCEPINFO info{};
    info.wCode = reader.U16();
    info.scode = static_cast<SCODE>(reader.U32());
    const std::wstring source = reader.Text();
    const std::wstring description = reader.Text();
    const std::wstring helpFile = reader.Text();
    info.dwHelpContext = reader.U32();
    const UINT error = reader.U32();
    if (!reader.Ok())
        return RPC_E_SERVERFAULT;
    // The strings are newly allocated and belong to the caller; empty ones become null.
    if (exception && hr == DISP_E_EXCEPTION) {
        *exception = info;
        exception->bstrSource = source.empty() ? nullptr : SysAllocString(source.c_str());
        exception->bstrDescription = description.empty() ? nullptr : SysAllocString(description.c_str());
        exception->bstrHelpFile = helpFile.empty() ? nullptr : SysAllocString(helpFile.c_str());
    }
    if (argError && (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND))
        *argError = error;
    return hr;
}

} // namespace Com::Remote
