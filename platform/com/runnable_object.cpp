/*
 * Runs a COM object through IRunnableObject, if it has one.
 */
#include "platform/com/runnable_object.h"

#include "platform/com/comptr.h"

HRESULT OleRun(IUnknown* object)
{
    if (!object)
        return E_INVALIDARG;
    CComPtr<IRunnableObject> runnable;
    // Any QueryInterface failure, not just E_NOINTERFACE, counts as success.
    if (FAILED(object->QueryInterface(IID_IRunnableObject, reinterpret_cast<void**>(&runnable))) || !runnable)
        return S_OK;
    return runnable->Run(nullptr);
}
