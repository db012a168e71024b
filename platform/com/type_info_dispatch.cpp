/*
 * Finds the type information of one interface in a type library, taken either from the registry or
 * from a file. Both loaders clear the output first, load the library and leave the lookup to
 * TypeInfoOf.
 */
#include "platform/com/type_info_dispatch.h"

#include "platform/com/error_info.h"

namespace {

// Takes over the caller's reference to library and releases it whether or not iid is found.
HRESULT TypeInfoOf(ITypeLib* library, REFIID iid, ITypeInfo** info)
{
    const HRESULT hr = library->GetTypeInfoOfGuid(iid, info);
    library->Release();
    return hr;
}

} // namespace

namespace Com {

HRESULT CheckDispatchIid(REFIID iid)
{
    if (!IsEqualIID(iid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    // A call starts without the error information of an earlier one.
    SetErrorInfo(0, nullptr);
    return S_OK;
}

HRESULT LoadRegisteredTypeInfo(REFGUID libid, WORD major, WORD minor, REFIID iid, ITypeInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    ITypeLib* library = nullptr;
    if (const HRESULT hr = LoadRegTypeLib(libid, major, minor, 0, &library); FAILED(hr))
        return hr;
    return TypeInfoOf(library, iid, info);
}

HRESULT LoadFileTypeInfo(LPCOLESTR file, REFIID iid, ITypeInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    ITypeLib* library = nullptr;
    // REGKIND_NONE loads the library without registering it.
    if (const HRESULT hr = LoadTypeLibEx(file, REGKIND_NONE, &library); FAILED(hr))
        return hr;
    return TypeInfoOf(library, iid, info);
}

} // namespace Com
