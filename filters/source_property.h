#pragma once
// The one automation property of a push source: IDispatch with one name of
// dispatch identifier 1 and no type information. Invoke acts only for a
// property put of that identifier with one argument, and returns S_OK
// whatever it is given.

#include "platform/com/dispatch.h"
#include "platform/dshow/dshow_base.h"

namespace Velmora {

class CSourceProperty : public IDispatch {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argError) override;

protected:
    explicit CSourceProperty(const wchar_t* name) : m_name(name) {}
    ~CSourceProperty() = default;
    // The value of a property put.
    virtual void PutProperty(const VARIANT& value) = 0;

private:
    const wchar_t* m_name;
};

inline constexpr DISPID kPropertyId = 1;

} // namespace Velmora
