/*
 * Builds the DISPPARAMS of late-bound calls for clients and reads them back for servers. The
 * property and method helpers all end in the pointer-and-count Com::Invoke, which reverses the
 * caller's arguments, and DispGetParam undoes that order on the receiving side.
 */
#include "platform/com/dispatch.h"

#include <cstring>
#include <vector>

HRESULT DispGetParam(DISPPARAMS* params, UINT position, VARTYPE vt, VARIANT* result, UINT* argError)
{
    if (!params || !result)
        return E_INVALIDARG;
    // This overwrites result without freeing what it held, so the caller must not pass a variant
    // that still owns a value. Later failures then leave it empty.
    VariantInit(result);
    if (params->cArgs && !params->rgvarg)
        return E_INVALIDARG;
    if (params->cNamedArgs > params->cArgs || (params->cNamedArgs && !params->rgdispidNamedArgs))
        return E_INVALIDARG;
    // Named arguments come first in rgvarg; positional ones follow, last first.
    UINT index = params->cArgs;
    // An index equal to cArgs means not found. The loop does not stop at a match, so the last of
    // several equal identifiers wins.
    for (UINT i = 0; i < params->cNamedArgs; ++i)
        if (params->rgdispidNamedArgs[i] == static_cast<DISPID>(position))
            index = i;
    const UINT positional = params->cArgs - params->cNamedArgs;
    // With cArgs 3 and one named argument, positional is 2: position 0 reads rgvarg[2], position 1
    // reads rgvarg[1], and position 2 is not found unless it is named.
    if (index == params->cArgs && position < positional)
        index = params->cArgs - 1 - position;
    if (index == params->cArgs)
        return DISP_E_PARAMNOTFOUND;
    const HRESULT hr = VariantChangeType(result, &params->rgvarg[index], 0, vt);
    if (FAILED(hr) && argError)
        *argError = index;
    return hr;
}

void ClearExceptionInfo(EXCEPINFO* info)
{
    if (!info)
        return;
    SysFreeString(info->bstrSource);
    SysFreeString(info->bstrDescription);
    SysFreeString(info->bstrHelpFile);
    std::memset(info, 0, sizeof *info);
}

namespace Com {

HRESULT Invoke(IDispatch* object, DISPID id, WORD flags, const VARIANT* args, UINT count, VARIANT* result,
               EXCEPINFO* exception, UINT* argError)
{
    if (!object)
        return E_POINTER;
    if (count && !args)
        return E_INVALIDARG;
    // Shallow copies, last first: the callee only reads them.
    std::vector<VARIANT> reversed(count);
    for (UINT i = 0; i < count; ++i)
        reversed[i] = args[count - 1 - i];
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), nullptr, count, 0};
    // After the reversal the value is in rgvarg[0], where named arguments belong. A put of (index,
    // value) travels as {value, index} with cNamedArgs 1.
    if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && count > 0) {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    if (result) {
        if (const HRESULT hr = VariantClear(result); FAILED(hr))
            return hr;
    }
    // Texts from an earlier call are not freed here, so a reused structure needs
    // ClearExceptionInfo first.
    if (exception)
        std::memset(exception, 0, sizeof *exception);
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, exception, argError);
}

HRESULT Invoke(IDispatch* object, DISPID id, WORD flags, std::initializer_list<CComVariant> args, VARIANT* result)
{
    // The list is indexed as an array of VARIANT, which works only while CComVariant adds no data
    // to its base.
    return Invoke(object, id, flags, args.begin(), static_cast<UINT>(args.size()), result);
}

HRESULT GetProperty(IDispatch* object, DISPID id, VARIANT* value)
{
    if (!value)
        return E_POINTER;
    return Invoke(object, id, DISPATCH_PROPERTYGET, nullptr, 0, value);
}

HRESULT PutProperty(IDispatch* object, DISPID id, const VARIANT& value)
{
    return Invoke(object, id, DISPATCH_PROPERTYPUT, &value, 1, nullptr);
}

HRESULT CallMethod(IDispatch* object, DISPID id, std::initializer_list<CComVariant> args, VARIANT* result)
{
    return Invoke(object, id, DISPATCH_METHOD, args.begin(), static_cast<UINT>(args.size()), result);
}

HRESULT GetDispatchId(IDispatch* object, LPCOLESTR name, DISPID* id)
{
    if (!object || !name || !id)
        return E_POINTER;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    return object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
}

} // namespace Com
