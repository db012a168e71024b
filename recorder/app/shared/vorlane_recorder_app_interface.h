#pragma once
// What the recorder's application object offers its main frame: the
// automation clients' notice and the two flags that decide whether closing
// the frame hides the recorder or ends it.

#include "platform/win32/types.h"

class IVorlaneRecorderApp {
public:
    virtual ~IVorlaneRecorderApp() = default;
    virtual HRESULT FireRecorderStatusChanged() = 0;
    virtual void SetStillRunningAsGui(BOOL running) = 0;
    virtual BOOL IsStillRunningAsGui() = 0;
    virtual BOOL IsStillRunningAsCom() = 0;
};
