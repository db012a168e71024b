#pragma once
// Com::TypeInfoDispatch<Interface>: IDispatch for an object's dual interface
// over that interface's type information. Names resolve through
// ITypeInfo::GetIDsOfNames and calls go through ITypeInfo::Invoke to the
// object's own virtual table, so late-bound callers and the vtable see the
// same methods.
//
//   class Thing : public Com::UnknownImpl, public Com::TypeInfoDispatch<IThing> {
//       HRESULT FinalConstruct() override { return LoadTypeInfo(LIBID_ThingLib, 1, 0); }
//       ...IThing's own methods...
//   };
//
// Without type information GetTypeInfoCount gives 0 and the other three
// methods E_NOTIMPL.

#include "platform/com/comptr.h"
#include "platform/com/typelib.h"

#include <type_traits>

namespace Com {

// IID_NULL gives S_OK, any other DISP_E_UNKNOWNINTERFACE.
HRESULT CheckDispatchIid(REFIID iid);
// The type information of iid from the registered library libid.
HRESULT LoadRegisteredTypeInfo(REFGUID libid, WORD major, WORD minor, REFIID iid, ITypeInfo** info);
// The type information of iid from the library embedded in file.
HRESULT LoadFileTypeInfo(LPCOLESTR file, REFIID iid, ITypeInfo** info);

template <class Interface>
class TypeInfoDispatch : public Interface {
    static_assert(std::is_base_of_v<IDispatch, Interface>, "a dual interface derives from IDispatch");

public:
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = m_typeInfo ? 1 : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override
    {
        if (!info)
            return E_POINTER;
        *info = nullptr;
        if (!m_typeInfo)
            return E_NOTIMPL;
        if (index != 0)
            return DISP_E_BADINDEX;
        *info = m_typeInfo;
        (*info)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        if (const HRESULT hr = CheckDispatchIid(iid); FAILED(hr))
            return hr;
        return m_typeInfo ? m_typeInfo->GetIDsOfNames(names, count, ids) : E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, UINT* argError) override
    {
        if (const HRESULT hr = CheckDispatchIid(iid); FAILED(hr))
            return hr;
        if (!m_typeInfo)
            return E_NOTIMPL;
        return m_typeInfo->Invoke(static_cast<Interface*>(this), id, flags, params, result, exception, argError);
    }

protected:
    HRESULT LoadTypeInfo(REFGUID libid, WORD major, WORD minor)
    {
        m_typeInfo.Release();
        return LoadRegisteredTypeInfo(libid, major, minor, IidOf<Interface>(), &m_typeInfo);
    }
    HRESULT LoadTypeInfoFromFile(LPCOLESTR file)
    {
        m_typeInfo.Release();
        return LoadFileTypeInfo(file, IidOf<Interface>(), &m_typeInfo);
    }
    void SetTypeInfo(ITypeInfo* info) { m_typeInfo = info; }
    ITypeInfo* TypeInfo() const { return m_typeInfo; }

private:
    CComPtr<ITypeInfo> m_typeInfo;
};

} // namespace Com
