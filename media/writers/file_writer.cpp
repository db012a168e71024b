/*
 * Copies the attributes of an info's media type into a newly created type, and sets the caller's
 * pointer only when every step has succeeded.
 */
#include "media/writers/file_writer.h"

#include "platform/com/comptr.h"
#include "platform/mf/mfapi.h"

HRESULT CopyWriterType(IQvxMediaTypeInfo* info, IMFMediaType** copy)
{
    if (!info || !copy)
        return E_POINTER;
    CComPtr<IMFMediaType> given, made;
    HRESULT hr = info->GetMFMediaType(&given);
    if (SUCCEEDED(hr))
        hr = MFCreateMediaType(&made);
    if (SUCCEEDED(hr))
        hr = given->CopyAllItems(made);
    if (SUCCEEDED(hr))
        *copy = made.Detach();
    return hr;
}
