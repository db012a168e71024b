#pragma once
// The recorder's one top-level window and the controller of its user
// interface: it hosts one page at a time under the toolbar, drives the
// recording engine and listens to it, the start countdown and the capture
// devices, and owns the connection monitor, the upload communicator's
// worker, the recording-space monitor and the presenter's selections.
//
// Each group of operations lives in a file of its own: creation, data and
// message map (main_frame.cpp), the recording workflow
// (main_frame_workflow.cpp), the connection monitor and sign-in state
// (main_frame_connection.cpp), recovery (main_frame_recovery.cpp), tray,
// commands and closing (main_frame_tray.cpp), the update offer
// (main_frame_update.cpp) and the About box (main_frame_about.cpp).

#include "recorder/app/pages/page_interfaces.h"
#include "recorder/app/pages/recorder_page_view_base.h"
#include "recorder/app/shared/automation_frame_interface.h"
#include "recorder/app/shared/camera_preview_registry.h"
#include "recorder/app/shared/main_frame_interface.h"
#include "recorder/app/shared/start_recording_display_listener.h"
#include "recorder/upload/upload_communicator_thread.h"
#include "recorder/upload/uploader_communicator_interface.h"
#include "recording/engine/disaster_recovery_checker.h"
#include "recording/engine/record_engine_types.h"
#include "media/manager/media_source_manager.h"
#include "foundation/util/dpi_scale.h"

#include "platform/mfc/frame_wnd.h"
#include "platform/mfc/menu.h"
#include "platform/ui/desktop/notify_icon.h"
#include "platform/win32/collections.h"
#include "platform/win32/module.h"
#include "platform/win32/sync.h"

#include <atomic>
#include <memory>

class AudioController;
class CCachedLogin;
class COvantaDisplayInformation;
class COvantaFolderUtl;
class COvantaToolBar;
class CPortableUploadDlg;
class CPresentation;
class CProgressDialog;
class CRecordingSpaceMonitor;
class CStartRecordingDisplayManager;
class CWinThread;

// Private messages of the frame.
#define WM_CONNECTION_STATE_CHANGED (WM_USER + 0x90)
#define WM_NEW_CLIENT_AVAILABLE (WM_USER + 0x91)
#define WM_LOST_AUDIO (WM_USER + 0x92)
#define WM_CAMERA_PREVIEW_MESSAGE (WM_USER + 0x93)
#define WM_START_PAGE_CAMERA_PATH (WM_USER + 0x94)
#define WM_PAGE_INITIALISED (WM_USER + 0x95)
#define WM_GRANT_UPLOADER_ACCESS (WM_USER + 0x96)
#define WM_RECOVERY_FINISHED (WM_APP + 6)
// Sent by the recovery thread: lParam is the rebuilt set to add; 1 when added.
#define WM_RECOVERED_SET (WM_APP + 7)
#define WM_RECORDING_SPACE_INFO (WM_APP + 201)
#define WM_RECORDING_SPACE_LOW (WM_APP + 203)
#define WM_RECORDING_SPACE_CRITICAL (WM_APP + 204)
#define WM_RECORDING_SPACE_OK (WM_APP + 205)
#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

// Commands of the frame.
#define ID_RECORDER_LOGIN 32775
#define ID_RECORDER_AUDIO_DEVICE 32780
#define ID_RECORDER_CAMERA 32899
#define ID_RECORDER_PORTABLE_UPLOAD 32777
#define ID_RECORDER_HOTKEYS 32781
#define ID_RECORDER_HELP 32888
#define ID_RECORDER_HELP_TOPICS 32889
#define ID_HELP_FINDER_COMMAND 57670
#define ID_RECORDER_UPDATE 32902
#define ID_RECORDER_REFRESH_SERVER 32903
#define ID_RECORDER_REFRESH_SERVER_KEY 32904
#define ID_RECORDER_CHECK_UPDATES 32901
#define ID_RECORDER_ABOUT 32892
#define ID_RECORDER_UPLOAD_MEDIA 32893
#define ID_RECORDER_AUDIO_DEVICE_FIRST 4001
#define ID_RECORDER_AUDIO_DEVICE_LAST 4040
#define ID_TRAY_SHOW_RECORDER 32778
#define ID_TRAY_STOP 32774
#define ID_TRAY_PAUSE 32776

// Resources of the frame.
#define IDR_MAINFRAME 128
#define IDR_TRAY_MENU 197
#define IDR_HELP_MENU 377
#define IDS_NO_CAMERA_SELECTED 139
#define kRecordingClockTimer 4
// The frame's style at LoadFrame.
constexpr DWORD kMainFrameStyle = 0x00CF8000;
inline constexpr const wchar_t* kMainFrameClassName = L"OvantaRecorderFrameWnd";

// The registered messages of the frame, registered when the program loads
// and again by each frame (the numbers belong to the root the frame runs in).
extern UINT WM_TRAY_ICON_NOTIFY;
extern UINT WM_TASKBAR_CREATED;
extern UINT WM_RECORDER_LAUNCHED_AS_GUI;
extern UINT WM_FINISHED_UPDATING_PROFILES;

// The process's first activation of a frame does the first-activation
// duties once; pending until then.
bool IsFirstActivationPending();
void SetFirstActivationPending(bool pending);

// What the recovery thread shares with the frame. The thread holds it, so a
// frame that goes while the thread runs leaves it nothing freed to read.
struct RecoveryRun {
    HWND frameWindow = nullptr;
    // Shown until the thread ends it; the thread reads its window once.
    CProgressDialog* progressDialog = nullptr;
    // The set being sent to the frame now.
    std::atomic<const CDisasterRecoveryChecker::CTempRecordingSet*> handedOver{nullptr};
};

// What the connection monitor's thread shares with the frame. The thread
// holds it, so a thread that the frame gave up waiting for reads nothing
// freed; once the stop event is set it makes no further call of the
// communicator. A frame given a share of the communicator keeps it here, so
// that a call under way when the application let go still returns into it.
struct ConnectionMonitorRun {
    ConnectionMonitorRun();
    ~ConnectionMonitorRun();
    ConnectionMonitorRun(const ConnectionMonitorRun&) = delete;
    ConnectionMonitorRun& operator=(const ConnectionMonitorRun&) = delete;

    // The wait handles, in index order: stop, wake, refresh.
    HANDLE stopEvent = nullptr;
    HANDLE wakeEvent = nullptr;
    HANDLE refreshEvent = nullptr;
    HWND frameWindow = nullptr;
    IUploaderCommunicator* uploader = nullptr;
    std::shared_ptr<IUploaderCommunicator> uploaderShare; // empty when the caller keeps it
    bool portableTeamMatches = true;
    std::atomic<int> page{kStartPage};
    // The login type, written by the thread under loginTypeLock.
    bool browserLoginEnabled = false;
    CString loginPageUrl;
    CString landingPageUrl;
    CRITICAL_SECTION loginTypeLock;
    // Written together under updateLock by the thread and the user-interface
    // thread; the flag alone is also read without the lock (the toolbar).
    CCriticalSection updateLock;
    CString updateDownloadUrl;
    std::atomic<bool> updateAvailable{false};
    // Set while the thread waits between rounds (reset as a round begins);
    // nextRoundTick is the tick count at which that wait times out.
    CEvent idleEvent{FALSE, TRUE};
    std::atomic<ULONGLONG> nextRoundTick{0};
    // Who deletes the thread's framework object: the frame once the thread
    // has ended, or the thread itself when the frame gave up waiting.
    enum Ending { kRunning, kEnded, kAbandoned };
    std::atomic<int> ending{kRunning};
};

struct LostAudioMonitorSetting {
    bool enabled = false;       // lost-audio monitoring is on
    bool promptArmed = false;   // the lost-audio dialog may be shown
};

class CMainFrame : public CFrameWnd,
                   public IEngineListener,
                   public IMainFrame,
                   public IStartRecordingDisplayListener,
                   public IMediaSrcMgrListener,
                   public IAutomationFrame {
    DECLARE_DYNAMIC(CMainFrame)
public:
    // The four objects belong to the application and outlive the frame.
    CMainFrame(IRecordEngine* recordEngine, IUploaderCommunicator* uploaderCommunicator,
               CPresentation* currentPresentation, CPresentation* testPresentation);
    // The same with a share of the communicator, which the connection
    // monitor's thread holds until it ends.
    CMainFrame(IRecordEngine* recordEngine, std::shared_ptr<IUploaderCommunicator> uploaderCommunicator,
               CPresentation* currentPresentation, CPresentation* testPresentation);
    ~CMainFrame() override;

    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;

    // --- IMainFrame ------------------------------------------------------
    BOOL EnableHotkeys(BOOL enable, BOOL showErrors) override;
    bool IsTestRecording() override { return isTestRecording; }
    bool IsGuestPresenter() override { return isGuestPresenter; }
    CString& GetSelectedAudioDevice() override { return selectedAudioDeviceName; }
    CString& GetSelectedCameraName() override { return selectedCameraName; }
    void GetUserSystemAudio(bool* enabled) override;
    BOOL StopRecording() override;
    void GrantUploaderAccessToFiles() override;
    void CancelRecording() override;
    BOOL TogglePauseResume() override;
    bool IsSignedIn() override;
    void ResetProfileSelection() override;
    CArray<FolderCacheData>& GetFolderCache() override { return folderCache; }
    CArray<CProfileCacheData>& GetProfileCache() override { return profileCache; }
    void ShowLoginDialog(CWnd* parent) override;
    CString& GetSelectedProfileName() override { return selectedProfileName; }
    bool StartRecording(bool test, const CString& profileName, bool startedByAutomation) override;
    void CloseRecorder() override;
    BOOL ShowFrameWindow(int showCommand) override;
    void ShowPage(int page, bool duringCreation, bool reopened) override;
    bool CheckClientVersion() override;
    void SelectProfile(const CString& name) override;
    void SetEditingSavedPresentation(bool editing) override { editingSavedPresentation = editing; }
    bool IsPausedForDiskSpace() override { return pausedForDiskSpace; }
    int GetRecordingSpaceUsed() override { return recordingSpaceUsedMiB; }
    int GetRecordingSpaceFree() override { return recordingSpaceFreeMiB; }
    int GetSelectedAudioDeviceIndex() override { return selectedAudioDeviceIndex; }
    void SelectAudioDeviceByIndex(int index) override;
    bool ShowMonitorSelector(bool showSelectionBox) override;
    CPresentation* GetCurrentPresentation() override { return currentPresentation; }
    CPresentation* GetTestPresentation() override { return testPresentation; }
    IUploaderCommunicator* GetUploaderCommunicator() override { return uploaderCommunicator; }
    IUploaderCommunicatorThread* GetUploadCommunicatorThread() override { return &uploadCommunicatorThread; }
    bool SubmitPresentation(CPresentation* presentation) override;
    bool ChooseUploadProfile(int* profileId, bool forceSignIn, bool needVideo, bool needImages) override;
    void SetPresentationTitle(CString title) override;
    void SetPresentationDescription(CString description) override;
    void Logout(CWnd* parent) override;
    void ShowEndpointUrlDialog() override;
    void ShowPortableUploadDialog() override;
    bool IsBrowserLoginEnabled() override { return browserLoginEnabled; }
    int GetSelectedFolderIndex() override { return selectedFolderIndex; }
    void SelectFolder(int index) override;
    int GetCaptioningOption() override { return captioningOption; }
    void SetCaptioningOption(int option) override;

    // --- IEngineListener -------------------------------------------------
    void OnRecordingStarted() override;
    void OnRecordingStopping() override;
    void OnRecordingStopped() override;
    void OnRecordingPaused() override;
    void OnRecordingError(DWORD code) override;
    void OnRecordingCancelRequested() override;

    // --- IStartRecordingDisplayListener ----------------------------------
    void OnStartRecordingDisplayReady() override;
    void OnStartRecordingCountdownElapsed() override;

    // --- IMediaSrcMgrListener --------------------------------------------
    void OnMediaSourceArrived(const DunveyDsUtils::CSystemDevice& record, int kind) override;
    void OnMediaSourceRemoved(const DunveyDsUtils::CSystemDevice& record, int kind) override;
    void OnRecordingSourceChanged(const DunveyDsUtils::CSystemDevice& record, bool lost) override;

    // --- the application and the automation server -------------------------
    void ShowUI() override;
    void GetAudioDeviceNames(CStringArray& names) override;
    bool SelectAudioDevice(const CString& name) override;
    bool HasUnfinishedBusiness() override;
    bool IsAutomaticGainControlEnabled() override { return automaticGainControlEnabled; }
    void SetAutomaticGainControlEnabled(bool enabled) override { automaticGainControlEnabled = enabled; }
    bool IsAutomaticGainControlAvailable() override { return automaticGainControlAvailable; }
    int GetCurrentPage() override { return currentPage; }
    CView* GetCurrentPageView() override { return CurrentPageView(); }
    AudioController* GetAudioController() override { return audioController; }
    CStringArray& GetAudioDeviceNameList() override { return audioDeviceNames; }

    // --- the recording workflow --------------------------------------------
    // The lost-audio prompt, modal over the frame; true when it ended with OK.
    virtual bool RunLostAudioDialog(bool deviceLost, bool* doNotRemind);
    void SelectCamera(const CString& path);
    void ApplySystemAudio(bool enabled, const wchar_t* userName);
    void RestoreUserSystemAudio();

    // --- connection monitor and sign-in state ------------------------------
    // The parameter is a new std::shared_ptr<ConnectionMonitorRun>, deleted by the thread.
    static UINT RunConnectionMonitor(LPVOID run);
    void StopConnectionMonitor();
    void RefreshEndpointAndWakeMonitor(bool refresh);
    void ApplySignedInPresenter(CCachedLogin& login);
    void RefreshFrameUi();
    bool QueryUpdateAction();
    static void OnProfilesUpdated(void* frame, bool ok);
    // The profile chooser of an upload; true with the chosen title on OK.
    bool RunProfileChooser(CString& chosenName);

    // --- recovery ----------------------------------------------------------
    void OfferRecovery();
    // The parameter is a new std::shared_ptr<RecoveryRun>, deleted by the thread.
    static UINT RunRecoveryThread(LPVOID run);
    // Rebuilds and hands over the listed sets in order up to the first that
    // fails; added counts the sets added.
    static bool RecoverFailedRecordings(RecoveryRun& run, HWND progressWindow, int* added = nullptr);
    static bool RecoverFailedRecording(const CDisasterRecoveryChecker::CTempRecordingSet& set, HWND progressWindow);
    void OfferOrphanedRecording();
    void DiscardUnfinishedRecordings();
    void ResumeRecoveredRecording();
    void ShowPresentationTextOnStartPage();
    bool HasSavedPortablePresentations();
    void DeleteDownloadedUpdater();

    // --- tray, title, toolbar, placement -----------------------------------
    void AddTrayIcon();
    void SetTrayIcon(UINT iconId);
    void SetTrayTip(UINT stringId);
    void RemoveTrayIcon();
    CString BuildWindowTitle();
    void SetFrameTitle();
    void RebuildToolBar(int page);
    void KeepWindowOnScreen();
    void RestoreSavedWindowPosition();
    bool LoadShutdownBlockFunctions();

    // --- update offer ------------------------------------------------------
    // 1 update now, 2 later, 4 later and do not offer this version again.
    int RunUpdateDialog();

    // The page shown now, null when none exists.
    RecorderPageViewBase* CurrentPageView() const;
    COvantaToolBar* GetToolBar() const { return toolBar; }
    CDpiScale& GetMonitorDpi() { return monitorDpi; }

    // --- members, in their fixed order --------------------------------------
    // Holds the monitor's events and what its thread writes; the members
    // below that refer into it name the same objects.
    const std::shared_ptr<ConnectionMonitorRun> monitorRun = std::make_shared<ConnectionMonitorRun>();
    const HANDLE monitorStopEvent = monitorRun->stopEvent;
    const HANDLE monitorWakeEvent = monitorRun->wakeEvent;
    const HANDLE monitorRefreshEvent = monitorRun->refreshEvent;
    CWinThread* connectionMonitorThread = nullptr;
    CMediaSourceManager mediaSourceManager;
    RecorderPageViewBase* startPage = nullptr;
    RecorderPageViewBase* recordingPage = nullptr;
    RecorderPageViewBase* postRecordingPage = nullptr;
    CString selectedAudioDeviceName;
    CString selectedCameraName;
    CString selectedCameraPath;
    bool isTestRecording = false;
    bool startedByAutomation = false;
    bool cancelling = false;
    bool stopping = false;
    int pageSwitches = 0;        // ShowPage calls under way
    bool closeDeferred = false;  // a close came during a page switch
    void RunDeferredClose();     // posts that close again once no switch is under way
    bool defaultSystemAudio = true;
    LostAudioMonitorSetting lostAudio;
    std::atomic<int>& currentPage = monitorRun->page;   // read by the connection monitor too
    HMODULE user32Module = nullptr;
    FARPROC shutdownBlockReasonCreate = nullptr;
    FARPROC shutdownBlockReasonDestroy = nullptr;
    CRecordingSpaceMonitor* recordingSpaceMonitor = nullptr;
    CProgressDialog* recoveryProgressDialog = nullptr;
    std::shared_ptr<RecoveryRun> recoveryRun;
    CPresentation* currentPresentation;
    CPresentation* testPresentation;
    CStringArray audioDeviceNames;
    AudioController* audioController = nullptr;
    COvantaToolBar* toolBar = nullptr;
    CPortableUploadDlg* portableUploadDialog = nullptr;
    bool isGuestPresenter = false;
    CArray<FolderCacheData> folderCache;
    CArray<CProfileCacheData> profileCache;
    int selectedProfileId = -1;
    CString selectedProfileName;
    int selectedFolderIndex = 0;
    int captioningOption = 0;
    bool needToAskAboutOrphanedRecordings = false;
    bool needToAskAboutUnrecoveredRecordings = false;
    IRecordEngine* recordEngine;
    IUploaderCommunicator* uploaderCommunicator;
    bool editingSavedPresentation = false;
    bool pausedForDiskSpace = false;
    bool& portableTeamMatches = monitorRun->portableTeamMatches;
    bool advancedAudioSelection = true;
    // The pair the pages and the level meter read.
    AutomaticGainSetting automaticGain;
    bool& automaticGainControlEnabled = automaticGain.enabled;
    bool& automaticGainControlAvailable = automaticGain.available;
    int recordingSpaceUsedMiB = 0;
    int recordingSpaceFreeMiB = 0;
    int selectedAudioDeviceIndex = -1;
    CRect savedWindowRect;
    HANDLE recordingMutex = nullptr;
    COvantaFolderUtl* folderUtil = nullptr;
    DWORD recordingStartTick = 0;
    DWORD recordedMilliseconds = 0;
    CString& updateDownloadUrl = monitorRun->updateDownloadUrl;
    std::atomic<bool>& updateAvailable = monitorRun->updateAvailable;
    bool hasContactedServerBefore = false;
    bool& browserLoginEnabled = monitorRun->browserLoginEnabled;
    CString& loginPageUrl = monitorRun->loginPageUrl;
    CString& landingPageUrl = monitorRun->landingPageUrl;
    CRITICAL_SECTION& loginTypeLock = monitorRun->loginTypeLock;
    CUploadCommunicatorThread uploadCommunicatorThread;
    CDpiScale monitorDpi;
    CStartRecordingDisplayManager* countdownManager = nullptr;
    COvantaDisplayInformation* displayInformation = nullptr;
    bool trayIconAdded = false;
    NOTIFYICONDATAW trayIconData{};
    CMenu trayMenu;
    // While the upload's profile chooser runs, profileCache lacks an entry:
    // a profile refresh waits until it is back.
    bool profileChooserOpen = false;
    bool profileRefreshPending = false;

    // --- connection monitor: the update pair's lock and the thread's wait --
    CCriticalSection& updateLock = monitorRun->updateLock;
    CEvent& monitorIdleEvent = monitorRun->idleEvent;
    std::atomic<ULONGLONG>& monitorNextRoundTick = monitorRun->nextRoundTick;

protected:
    int OnCreate(LPCREATESTRUCT cs);
    void OnDestroy();
    void OnTimer(UINT_PTR id);
    void OnClose();
    BOOL OnQueryEndSession();
    void OnActivate(UINT state, CWnd* other, BOOL minimised);
    void OnEndSession(BOOL ending);
    void OnGetMinMaxInfo(MINMAXINFO* info);
    void OnHotKey(UINT id, UINT modifiers, UINT key);
    LRESULT OnRecordingSpaceInfoMessage(WPARAM usedMiB, LPARAM freeMiB);
    LRESULT OnRecordingSpaceCritical(WPARAM wParam, LPARAM lParam);
    LRESULT OnRecordingSpaceLow(WPARAM wParam, LPARAM lParam);
    LRESULT OnRecordingSpaceOk(WPARAM wParam, LPARAM lParam);
    LRESULT OnConnectionStateChanged(WPARAM wParam, LPARAM lParam);
    LRESULT OnNewClientAvailable(WPARAM wParam, LPARAM lParam);
    LRESULT OnRecoveryFinished(WPARAM wParam, LPARAM lParam);
    LRESULT OnRecoveredSet(WPARAM wParam, LPARAM lParam);
    LRESULT OnLostAudio(WPARAM wParam, LPARAM lParam);
    LRESULT OnCameraPreviewMessage(WPARAM preview, LPARAM lParam);
    LRESULT OnStartPageCameraPath(WPARAM wParam, LPARAM lParam);
    LRESULT OnPageInitialised(WPARAM view, LPARAM lParam);
    LRESULT OnGrantUploaderAccess(WPARAM wParam, LPARAM lParam);
    UINT OnPowerBroadcast(UINT event, LPARAM data);
    LRESULT OnDpiChanged(WPARAM wParam, LPARAM lParam);
    LRESULT OnTaskbarCreated(WPARAM wParam, LPARAM lParam);
    LRESULT OnRecorderLaunchedAsGui(WPARAM wParam, LPARAM lParam);
    LRESULT OnFinishedUpdatingProfiles(WPARAM wParam, LPARAM lParam);
    void OnRecorderLogin();
    void OnRecorderAudioDevice();
    void OnRecorderCamera();
    void OnRecorderPortableUpload();
    void OnRecorderHotkeys();
    void OnRecorderHelp();
    void OnUpdate();
    void OnRecorderRefreshServer();
    void OnToolBarDropDown(NMHDR* header, LRESULT* result);
    BOOL OnToolTipText(UINT id, NMHDR* header, LRESULT* result);
    void OnCheckForUpdates();
    void OnRecorderAbout();
    void OnAudioDeviceCommand(UINT command);
    LRESULT OnTrayIconNotify(WPARAM id, LPARAM mouseMessage);
    void OnTrayShowRecorder();
    void OnUpdateTrayShowRecorder(CCmdUI* cmdUI);
    void OnTrayStop();
    void OnUpdateTrayStop(CCmdUI* cmdUI);
    void OnTrayPause();
    void OnUpdateTrayPause(CCmdUI* cmdUI);
    void OnSessionChange(UINT event, UINT session);

    // Step 14 of the creation: the usage data switch and its service.
    void StartUsageData();
    // The application's flags; a GUI start without an application object.
    bool StillRunningAsGui() const;
    bool StillRunningAsCom() const;
    void DeleteCountdownManager();

    DECLARE_MESSAGE_MAP()
};
