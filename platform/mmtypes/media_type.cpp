/*
 * Builds, copies and frees media types so that each copy owns its own format block and one
 * reference on its pUnk. CreateMediaType allocates the structure and fills it through
 * CopyMediaType; DeleteMediaType undoes both, while FreeMediaType suits a structure the caller
 * holds itself.
 */
#include "platform/mmtypes/media_type.h"

#include "platform/com/memory.h"

#include <cstring>

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source)
{
    auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!type)
        return nullptr;
    std::memset(type, 0, sizeof(*type));
    if (source && FAILED(CopyMediaType(type, source))) {
        CoTaskMemFree(type);
        return nullptr;
    }
    return type;
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source)
{
    if (!target)
        return E_INVALIDARG;
    // Cleared before the source is checked, so a refused source still leaves target empty; source
    // and target must be different structures.
    std::memset(target, 0, sizeof(*target));
    if (!source || (source->cbFormat > 0 && !source->pbFormat))
        return E_INVALIDARG;
    // Built in a local, so a failed allocation never leaves target holding the source's pointers.
    AM_MEDIA_TYPE copy = *source;
    copy.pbFormat = nullptr;
    copy.cbFormat = 0;
    if (source->cbFormat > 0) {
        copy.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
        if (!copy.pbFormat)
            return E_OUTOFMEMORY;
        std::memcpy(copy.pbFormat, source->pbFormat, source->cbFormat);
        copy.cbFormat = source->cbFormat;
    }
    if (copy.pUnk)
        copy.pUnk->AddRef();
    *target = copy;
    return S_OK;
}

void FreeMediaType(AM_MEDIA_TYPE& type)
{
    if (type.pbFormat)
        CoTaskMemFree(type.pbFormat);
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    if (IUnknown* unknown = type.pUnk) {
        // Cleared before Release, so code run by that call no longer finds the pointer here.
        type.pUnk = nullptr;
        unknown->Release();
    }
}

void DeleteMediaType(AM_MEDIA_TYPE* type)
{
    if (!type)
        return;
    FreeMediaType(*type);
    CoTaskMemFree(type);
}
