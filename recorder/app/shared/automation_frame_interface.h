#pragma once
// What the automation server asks of the main frame beyond IMainFrame.

#include "platform/win32/collections.h"
#include "platform/win32/cstring.h"

class AudioController;
class CView;

class IAutomationFrame {
public:
    virtual ~IAutomationFrame() = default;
    // Brings the frame forward.
    virtual void ShowUI() = 0;
    virtual void GetAudioDeviceNames(CStringArray& names) = 0;
    virtual bool SelectAudioDevice(const CString& name) = 0;
    // A recovery or an orphaned recording still waits for the presenter.
    virtual bool HasUnfinishedBusiness() = 0;
    virtual bool IsAutomaticGainControlEnabled() = 0;
    virtual void SetAutomaticGainControlEnabled(bool enabled) = 0;
    virtual bool IsAutomaticGainControlAvailable() = 0;
    // 0 start, 1 recording, 2 post-recording page.
    virtual int GetCurrentPage() = 0;
    // The page shown now, null when none exists.
    virtual CView* GetCurrentPageView() = 0;
    virtual AudioController* GetAudioController() = 0;
    virtual CStringArray& GetAudioDeviceNameList() = 0;
};
