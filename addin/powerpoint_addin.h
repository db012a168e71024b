#pragma once
// The add-in inside the presentation program: its start and end, the
// recorder it drives through automation, its command bar and the
// application events it receives.

#include "addin/addin_config.h"
#include "addin/events_timer.h"
#include "addin/office_application.h"
#include "addin/powerpoint_events.h"
#include "addin/resources/addin_resource_ids.h"

#include "platform/com/comptr.h"
#include "platform/com/sink_map.h"
#include "platform/outside/powerpoint/powerpoint.h"
#include "platform/ui/ui_types.h"
#include "platform/win32/cstring.h"
#include "recorder/app/automation/ovanta_recorder_automation.h"

#include <vector>

namespace Addin {

// Sink ids of the command-bar controls and of the recorder's events.
enum AddinSinkId : UINT {
    kRecordSinkId = 7580,
    kSettingsSinkId = 7581,
    kStopSinkId = 7582,
    kProfileListSinkId = 7583,
    kLoginSinkId = 7584,
    kLogoutSinkId = 7585,
    kRecorderSinkId = 1,
};

inline constexpr _ATL_FUNC_INFO kButtonClickInfo = {CC_STDCALL, VT_EMPTY, 2, {VT_DISPATCH, VT_BOOL | VT_BYREF}};
inline constexpr _ATL_FUNC_INFO kRecorderStatusInfo = {CC_STDCALL, VT_EMPTY, 0, {}};

struct ButtonDescription {
    UINT captionId;
    UINT tooltipId;
    UINT tagId;
    UINT pictureId;
    UINT maskId;
    LONG faceId;
    bool iconOnly;
};

// True when a sorts before b: "Upload and Decide Later" last, else by
// case-insensitive order.
bool CompareProfileTitles(const CString& a, const CString& b);
// The trace name of a recorder state; other values as their number.
CString RecorderStateName(LONG state);
// The leading digits of a version text ("16.0" gives 16); 0 without any.
int LeadingVersionNumber(const wchar_t* version);

class CPowerPointAddin;
using RecordClickSink = IDispEventSimpleImpl<kRecordSinkId, CPowerPointAddin, &Office::DIID__CommandBarButtonEvents>;
using SettingsClickSink = IDispEventSimpleImpl<kSettingsSinkId, CPowerPointAddin, &Office::DIID__CommandBarButtonEvents>;
using StopClickSink = IDispEventSimpleImpl<kStopSinkId, CPowerPointAddin, &Office::DIID__CommandBarButtonEvents>;
using ProfileListSink = IDispEventSimpleImpl<kProfileListSinkId, CPowerPointAddin, &Office::DIID__CommandBarButtonEvents>;
using LoginClickSink = IDispEventSimpleImpl<kLoginSinkId, CPowerPointAddin, &Office::DIID__CommandBarButtonEvents>;
using LogoutClickSink = IDispEventSimpleImpl<kLogoutSinkId, CPowerPointAddin, &Office::DIID__CommandBarButtonEvents>;
using RecorderEventsSink = IDispEventSimpleImpl<kRecorderSinkId, CPowerPointAddin, &DIID__IRecorderEvents>;

class CPowerPointAddin : public IPowerPointEvent,
                         public COfficeApplication,
                         public RecordClickSink,
                         public SettingsClickSink,
                         public StopClickSink,
                         public ProfileListSink,
                         public LoginClickSink,
                         public LogoutClickSink,
                         public RecorderEventsSink {
public:
    explicit CPowerPointAddin(PowerPoint::_Application* application);
    ~CPowerPointAddin() override;

    // COfficeApplication
    HRESULT Initialize() override;
    HRESULT Uninitialize() override;
    HRESULT OnBeginShutdown() override;

    // IPowerPointEvent
    void OnPowerPointEventPresentationClose() override;
    void OnPowerPointEventSlideShowBegin() override;
    void OnPowerPointEventSlideShowEnd() override;

    // The recorder.
    HRESULT StartRecorderComServer();
    void OnOvantaRecorderStateChange();
    void UpdateStatus();
    bool RecorderIsPausedOrCapturing();
    bool RecorderIsStopped();
    // The poll's timer callback.
    static void RecorderChecker(HWND window, UINT message, UINT_PTR timerId, DWORD time);

    // The command bar.
    bool CreatePowerPointToolbar();
    CComPtr<Office::_CommandBarButton> AddButton(Office::CommandBar* bar, const ButtonDescription& description);
    CComPtr<Office::_CommandBarComboBox> AddDropdown(Office::CommandBar* bar, UINT captionId, UINT tooltipId,
                                                     UINT tagId);
    bool SetButtonImage(Office::_CommandBarButton* button, UINT pictureId, UINT maskId);
    void FillDropdown(Office::_CommandBarComboBox* combo, const std::vector<CString>& titles);
    void SetRecordToggle(bool on);
    void ToggleRecord();

    void OnClickRecordButton(IDispatch* control, VARIANT_BOOL* cancel);
    void OnClickSettingsButton(IDispatch* control, VARIANT_BOOL* cancel);
    void OnClickStopButton(IDispatch* control, VARIANT_BOOL* cancel);
    void OnClickLoginButton(IDispatch* control, VARIANT_BOOL* cancel);
    void OnClickLogoutButton(IDispatch* control, VARIANT_BOOL* cancel);

    // The events.
    HRESULT AttachEvents();
    void DetachPowerPointEvents();

    // The show.
    bool StopSlideShow();
    void StartRecording();
    void StopRecording();
    HWND GetSlideShowWindow();
    bool GetPowerPointWindowRect(RECT& rect);
    bool GetShowType(LONG& showType);
    int GetSlideShowMonitor();
    HWND GetPowerPointMainWindow();
    HWND GetPowerPointActiveWindow();

    const CPowerPointConfig& Settings() const { return settings; }
    int RecorderHealth() const { return recorderHealth; }
    IOvantaRecorder* Recorder() const { return recorder; }
    // The open continue-recording dialog's window, null when none is open.
    void SetContinueDialog(HWND dialog) { continueDialog = dialog; }
    bool InSlideShow() const { return inSlideShow; }
    bool Closing() const { return closing; }

    BEGIN_SINK_MAP(CPowerPointAddin)
        SINK_ENTRY_INFO(kRecordSinkId, Office::DIID__CommandBarButtonEvents, Office::kClick, OnClickRecordButton,
                        &kButtonClickInfo)
        SINK_ENTRY_INFO(kSettingsSinkId, Office::DIID__CommandBarButtonEvents, Office::kClick, OnClickSettingsButton,
                        &kButtonClickInfo)
        SINK_ENTRY_INFO(kStopSinkId, Office::DIID__CommandBarButtonEvents, Office::kClick, OnClickStopButton,
                        &kButtonClickInfo)
        SINK_ENTRY_INFO(kLoginSinkId, Office::DIID__CommandBarButtonEvents, Office::kClick, OnClickLoginButton,
                        &kButtonClickInfo)
        SINK_ENTRY_INFO(kLogoutSinkId, Office::DIID__CommandBarButtonEvents, Office::kClick, OnClickLogoutButton,
                        &kButtonClickInfo)
        SINK_ENTRY_INFO(kRecorderSinkId, DIID__IRecorderEvents, DISPID_RecorderStatusChanged,
                        OnOvantaRecorderStateChange, &kRecorderStatusInfo)
    END_SINK_MAP()

private:
    bool LoadResourceDll();
    void DetachRecorderComConnection();
    void HideAllControls();
    void SetControlVisible(Office::CommandBarControl* control, bool visible);
    void NotifyOpenDialog();
    void HandleSlideShowEnd();
    CString LoadAddinString(UINT id) const;

    CComPtr<PowerPoint::_Application> powerPoint;
    CPowerPointConfig settings;
    CComPtr<IOvantaRecorder> recorder;
    int recorderHealth = 0;
    bool inSlideShow = false;
    bool startedThisShow = false;
    bool closing = false;
    bool stopRequested = false;
    bool confirmBeforeRecording = true;
    HWND continueDialog = nullptr;
    CComPtr<Office::_CommandBarButton> recordButton, settingsButton, stopButton, loginButton, logoutButton;
    CComPtr<Office::_CommandBarComboBox> profileList;
    CComPtr<IConnectionPoint> powerPointEvents;
    DWORD powerPointEventsCookie = 0;
    CPowerPointEventsHandler* powerPointEventsHandler = nullptr; // counted while advised
    CEventsTimer focusTimer;
    HINSTANCE previousResourceHandle = nullptr;
    bool previousResourceHandleKept = false;
    ULONG_PTR gdiplusToken = 0;
    bool gdiplusStarted = false;
};

// Makes addin the poll's target and starts its 250 ms timer; null stops
// the timer and clears the target.
void StartRecorderPoll(CPowerPointAddin* addin);
void StopRecorderPoll();
// The add-in the recorder poll reaches; null when none.
CPowerPointAddin* RecorderPollTarget();
// The poll's timer id, 0 when none runs.
UINT_PTR RecorderPollTimer();
// The resource library's handle for the add-in's string loads; null until loaded.
HINSTANCE AddinResourceModule();

} // namespace Addin
