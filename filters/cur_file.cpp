/*
 * Implements the file-name query shared by the sources: the name and media type are copied for the
 * caller, who then owns both.
 */
#include "filters/cur_file.h"

#include "platform/com/memory.h"
#include "platform/mmtypes/media_type.h"

#include <cstring>
#include <cwchar>

namespace Velmora {

HRESULT CopyCurFile(const wchar_t* name, const AM_MEDIA_TYPE& loaded, LPWSTR* fileName, AM_MEDIA_TYPE* type)
{
    if (!fileName)
        return E_POINTER;
    *fileName = nullptr;
    if (name && *name) {
        const size_t bytes = (std::wcslen(name) + 1) * sizeof(wchar_t);
        *fileName = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        if (!*fileName)
            return E_OUTOFMEMORY;
        std::memcpy(*fileName, name, bytes);
    }
    if (type) {
        const HRESULT hr = CopyMediaType(type, &loaded);
        if (FAILED(hr)) {
            // A failure hands out nothing: the name already copied is freed and nulled, so the
            // caller has nothing to release.
            CoTaskMemFree(*fileName);
            *fileName = nullptr;
            return hr;
        }
    }
    return S_OK;
}

} // namespace Velmora
