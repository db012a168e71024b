#include "filters/source_property.h"

#include "platform/com/com_errors.h"

#include <cwchar>

namespace Velmora {

STDMETHODIMP CSourceProperty::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

STDMETHODIMP CSourceProperty::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info)
        *info = nullptr;
    return E_INVALIDARG;
}

STDMETHODIMP CSourceProperty::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (!IsEqualIID(iid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (count == 0)
        return S_OK;
    if (!names || !ids)
        return E_POINTER;
    // The first name is the member; any further ones would be argument
    // names, and the property has none.
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
        const bool known = i == 0 && names[i] && std::wcscmp(names[i], m_name) == 0;
        ids[i] = known ? kPropertyId : DISPID_UNKNOWN;
        if (!known)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

STDMETHODIMP CSourceProperty::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*)
{
    // Named arguments are not looked at: a property put names its value
    // DISPID_PROPERTYPUT, or not, depending on the caller.
    if (id == kPropertyId && (flags & DISPATCH_PROPERTYPUT) && params && params->cArgs == 1 && params->rgvarg)
        PutProperty(params->rgvarg[0]);
    return S_OK;
}

} // namespace Velmora
