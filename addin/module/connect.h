#pragma once
// The connect object the presentation program creates by ProgID and drives
// through _IDTExtensibility2 and that forwards to the host's add-in;
// IDispatch answers by that interface's type information in the host's
// registered library.

#include "addin/office_application.h"

#include "platform/com/object.h"
#include "platform/com/type_info_dispatch.h"
#include "platform/outside/powerpoint/powerpoint.h"

namespace Addin {

inline constexpr CLSID CLSID_Connect = Win32::MakeGuid("{85804426-4EF2-4fd0-A32A-9F77371C1D62}");
inline constexpr CLSID CLSID_PPTEvents = Win32::MakeGuid("{818D7C17-1D51-4269-8A4B-9C1FDEAB0C91}");
inline constexpr GUID LIBID_OvantaAddinLib = Win32::MakeGuid("{858096FC-8EBC-4645-9CA1-8B050291B880}");

class CConnect : public Com::UnknownImpl, public Com::TypeInfoDispatch<AddInDesignerObjects::_IDTExtensibility2> {
public:
    explicit CConnect(IUnknown* outer) : UnknownImpl(outer) {}
    ~CConnect() override;

    HRESULT FinalConstruct() override;

    HRESULT STDMETHODCALLTYPE OnConnection(IDispatch* application, LONG connectMode, IDispatch* addInInst,
                                           SAFEARRAY** custom) override;
    HRESULT STDMETHODCALLTYPE OnDisconnection(LONG removeMode, SAFEARRAY** custom) override;
    HRESULT STDMETHODCALLTYPE OnAddInsUpdate(SAFEARRAY** custom) override;
    HRESULT STDMETHODCALLTYPE OnStartupComplete(SAFEARRAY** custom) override;
    HRESULT STDMETHODCALLTYPE OnBeginShutdown(SAFEARRAY** custom) override;

protected:
    void* FindInterface(REFIID iid) override;

private:
    CComPtr<IDispatch> application;
    CComPtr<IDispatch> addInInstance;
    COfficeApplication* officeApplication = nullptr; // owned
};

} // namespace Addin
