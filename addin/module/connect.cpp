#include "addin/module/connect.h"

#include "platform/com/com_error.h"

namespace Addin {

using AddInDesignerObjects::_IDTExtensibility2;

HRESULT CConnect::FinalConstruct()
{
    // Without the host's library the object still works through its vtable;
    // IDispatch then reports no type information.
    LoadTypeInfo(PowerPoint::LIBID_PowerPoint, 1, 0);
    return S_OK;
}

HRESULT CConnect::OnConnection(IDispatch* app, LONG, IDispatch* addIn, SAFEARRAY**)
{
    return Com::ExceptionBoundary([&] {
        application.Release();
        addInInstance.Release();
        if (app)
            app->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&application));
        if (addIn)
            addIn->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&addInInstance));
        return S_OK;
    });
}

HRESULT CConnect::OnDisconnection(LONG, SAFEARRAY**)
{
    return Com::ExceptionBoundary([&] {
        application.Release();
        return S_OK;
    });
}

HRESULT CConnect::OnAddInsUpdate(SAFEARRAY**) { return S_OK; }

HRESULT CConnect::OnStartupComplete(SAFEARRAY**) { return S_OK; }

HRESULT CConnect::OnBeginShutdown(SAFEARRAY**) { return S_OK; }

void* CConnect::FindInterface(REFIID iid)
{
    static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(CConnect, _IDTExtensibility2),
                                                    COM_INTERFACE_ENTRY_IID(IID_IDispatch, CConnect, _IDTExtensibility2),
                                                    {}};
    return Com::FindInTable(this, table, iid);
}

} // namespace Addin
