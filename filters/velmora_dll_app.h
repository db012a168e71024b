#pragma once
// The module's application object: at load it prepares the filter base
// (the module entry for process attach with the module's instance).

#include "platform/mfc/module_state.h"
#include "platform/mfc/win_app.h"

class CVelmoraDLLApp : public CWinApp {
public:
    CVelmoraDLLApp() = default;
    BOOL InitInstance() override;
};
