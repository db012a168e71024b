/*
 * Receives the host's add-in events and passes them on to one COfficeApplication, which
 * OnConnection creates and initializes and OnDisconnection uninitializes and deletes. Startup and
 * shutdown events are forwarded while that object exists and otherwise answer S_OK without effect.
 * The event methods switch to the module's own MFC state before any other work.
 */
#include "addin/module/connect.h"

#include "addin/addin_com_error.h"

#include "platform/com/com_error.h"
#include "platform/mfc/module_state.h"

namespace Addin {

using AddInDesignerObjects::_IDTExtensibility2;

CConnect::~CConnect()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // Covers a release without a disconnection; after OnDisconnection the pointer is null and the
    // delete does nothing.
    delete officeApplication;
}

HRESULT CConnect::FinalConstruct()
{
    // Without the host's library the object still works through its vtable;
    // IDispatch then reports no type information.
    LoadTypeInfo(PowerPoint::LIBID_PowerPoint, 1, 0);
    return S_OK;
}

HRESULT CConnect::OnConnection(IDispatch* app, LONG, IDispatch* addIn, SAFEARRAY**)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return Com::ExceptionBoundary([&] {
        // Both pointers are emptied before QueryInterface writes into them, so a repeated
        // connection drops the old references and a null argument leaves its pointer empty.
        application.Release();
        addInInstance.Release();
        if (app)
            app->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&application));
        if (addIn)
            addIn->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&addInInstance));
        // A repeated connection keeps the application object it already has.
        if (officeApplication)
            return S_OK;
        try {
            officeApplication = CreateOfficeApplication(application);
        } catch (const _com_error& error) {
            ADDIN_TRACE_COM_ERROR(error);
            return error.Error();
        }
        return officeApplication ? officeApplication->Initialize() : S_OK;
    });
}

HRESULT CConnect::OnDisconnection(LONG, SAFEARRAY**)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return Com::ExceptionBoundary([&] {
        // addInInstance is not released here; it is held until the next connection or the end of
        // this object.
        application.Release();
        if (officeApplication) {
            officeApplication->Uninitialize();
            delete officeApplication;
            officeApplication = nullptr;
        }
        return S_OK;
    });
}

HRESULT CConnect::OnAddInsUpdate(SAFEARRAY**)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return S_OK;
}

HRESULT CConnect::OnStartupComplete(SAFEARRAY**)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return Com::ExceptionBoundary([&] {
        if (officeApplication)
            officeApplication->OnStartupComplete();
        return S_OK;
    });
}

HRESULT CConnect::OnBeginShutdown(SAFEARRAY**)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return Com::ExceptionBoundary([&] {
        if (officeApplication)
            officeApplication->OnBeginShutdown();
        return S_OK;
    });
}

void* CConnect::FindInterface(REFIID iid)
{
    // _IDTExtensibility2 derives from IDispatch, so one base pointer serves both IIDs.
    static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(CConnect, _IDTExtensibility2),
                                                    COM_INTERFACE_ENTRY_IID(IID_IDispatch, CConnect, _IDTExtensibility2),
                                                    {}};
    return Com::FindInTable(this, table, iid);
}

} // namespace Addin
