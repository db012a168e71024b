#pragma once
// The host-specific add-in behind the connect object, and the factory that
// makes it for the presentation program only.

#include "platform/com/dispatch.h"

namespace Addin {

class COfficeApplication {
public:
    virtual ~COfficeApplication() = default;
    virtual HRESULT Initialize() = 0;
    virtual HRESULT Uninitialize() = 0;
    virtual HRESULT OnBeginShutdown() = 0;
    virtual HRESULT OnStartupComplete() { return S_OK; }
};

// The presentation program's add-in when application answers its
// _Application; null for E_NOINTERFACE. Any other failure of the query is
// thrown as _com_error.
COfficeApplication* CreateOfficeApplication(IDispatch* application);

} // namespace Addin
