/*
 * Gets the presentation program's application object in three steps: create it, bring it into the
 * running state, and ask it for the wanted interface. Each step runs only if the one before
 * succeeded.
 */
#include "recording/powerpoint/powerpoint_application.h"

#include "platform/com/activation.h"
#include "platform/com/runnable_object.h"

HRESULT BindPowerPointApplication(CComPtr<PowerPoint::_Application>& application)
{
    // Drops what the caller still held, so that no old object survives a failure.
    application.Release();
    CComPtr<IUnknown> unknown;
    HRESULT hr = CoCreateInstance(PowerPoint::CLSID_Application, nullptr,
                                  CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                                      CLSCTX_REMOTE_SERVER,
                                  IID_IUnknown, reinterpret_cast<void**>(&unknown));
    if (SUCCEEDED(hr) && !unknown)
        hr = E_NOINTERFACE;
    if (SUCCEEDED(hr))
        hr = OleRun(unknown);
    if (SUCCEEDED(hr))
        hr = unknown->QueryInterface(Com::IidOf<PowerPoint::_Application>(), reinterpret_cast<void**>(&application));
    // Success with a null pointer becomes a failure, so callers need to check only the result.
    if (SUCCEEDED(hr) && !application)
        hr = E_NOINTERFACE;
    if (FAILED(hr))
        application.Release();
    return hr;
}
