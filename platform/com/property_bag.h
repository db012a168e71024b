#pragma once
// Property bags: named VARIANT values an object reads its settings from
// (device monikers hand one out for "FriendlyName", "DevicePath", ...), the
// error log a reader may pass, and a bag held in memory.

#include "platform/com/dispatch.h"
#include "platform/com/variant.h"

struct IErrorLog : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddError(LPCOLESTR propertyName, EXCEPINFO* error) = 0;

protected:
    ~IErrorLog() = default;
};

struct IPropertyBag : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Read(LPCOLESTR propertyName, VARIANT* value, IErrorLog* errorLog) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(LPCOLESTR propertyName, VARIANT* value) = 0;

protected:
    ~IPropertyBag() = default;
};
using LPPROPERTYBAG = IPropertyBag*;
using LPERRORLOG = IErrorLog*;

COM_DECLARE_IID(IErrorLog, "{3127CA40-446E-11CE-8135-00AA004BB851}")
COM_DECLARE_IID(IPropertyBag, "{55272A00-42CB-11CE-8135-00AA004BB851}")
inline constexpr IID IID_IErrorLog = Com::IidOf<IErrorLog>();
inline constexpr IID IID_IPropertyBag = Com::IidOf<IPropertyBag>();

namespace Com {

// A new empty bag in memory, safe to use from any thread. Names compare
// ignoring case. Read with a VT_EMPTY value gives the stored value as it is;
// with another type, the stored value converted by VariantChangeType (its
// failure, value untouched); an unknown name or a null argument gives
// E_INVALIDARG and leaves value untouched. Write stores a copy, replacing
// an earlier value of the name.
HRESULT CreatePropertyBag(IPropertyBag** bag);

} // namespace Com
