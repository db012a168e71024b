#pragma once
// IRunnableObject and OleRun: putting an object into its running state.

#include "platform/com/unknown.h"

struct IBindCtx;

struct IRunnableObject : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetRunningClass(LPCLSID clsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE Run(IBindCtx* context) = 0;
    virtual BOOL STDMETHODCALLTYPE IsRunning() = 0;
    virtual HRESULT STDMETHODCALLTYPE LockRunning(BOOL lock, BOOL lastUnlockCloses) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL contained) = 0;

protected:
    ~IRunnableObject() = default;
};
using LPRUNNABLEOBJECT = IRunnableObject*;

COM_DECLARE_IID(IRunnableObject, "{00000126-0000-0000-C000-000000000046}")
inline constexpr IID IID_IRunnableObject = Com::IidOf<IRunnableObject>();

// IRunnableObject::Run(null) when the object answers it, else S_OK.
// E_INVALIDARG for a null object.
HRESULT OleRun(IUnknown* object);
