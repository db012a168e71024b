// The frame's data, creation, destruction and message map.
#include "recorder/app/frame/main_frame.h"

#include "recorder/app/frame/frame_strings.h"
#include "recorder/app/frame/ovanta_tool_bar.h"
#include "recorder/app/pages/page_factory.h"
#include "recorder/app/shared/vorlane_recorder_app_interface.h"
#include "recording/audio/audio_controller.h"
#include "recording/engine/disaster_recovery_checker.h"
#include "recording/engine/recording_space_monitor.h"
#include "foundation/settings/app_locations.h"
#include "foundation/settings/display_information.h"
#include "foundation/settings/ovanta_file_utl.h"
#include "foundation/settings/ovanta_folder_utl.h"
#include "foundation/settings/usb_config.h"
#include "foundation/settings/user_info.h"
#include "foundation/util/usage_data.h"
#include "foundation/xml/xml_parser.h"
#include "foundation/presentation/presentation.h"
#include "recorder/upload/portable_upload_dlg.h"

#include "platform/win32/named_objects.h"

#include "platform/mfc/win_app.h"
#include "platform/mfc/win_thread.h"
#include "platform/ui/accelerators.h"
#include "platform/ui/session_notifications.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

namespace {

// Builds the recorder's main window, routes its messages to handlers and tears it down again. The
// constructor fills the members that need no window; OnCreate then makes the toolbar, audio
// controller, start page and both monitors in numbered steps, where later steps read what earlier
// ones set. OnDestroy ends the monitors while the window handle still exists, and the destructor
// frees the rest. Several members are references into monitorRun, the shared object through which
// the connection monitor's thread sees the frame's state, so writing such a member also changes
// what that thread reads.
log4cxx::LoggerPtr MainFrameLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CMainFrame");
    return logger;
}

// The address of the usage service; the deployment's setting.
constexpr const wchar_t* kUsageServiceAddress = L"https://usage.vorlane.invalid";
constexpr const wchar_t* kUsageProductId = L"5091736042";

// Alt with the letters of the frame's commands, and the framework's editing keys.
const Ui::AcceleratorResource g_accelerators(IDR_MAINFRAME, {
    {FVIRTKEY | FALT, 'A', ID_RECORDER_AUDIO_DEVICE},
    {FVIRTKEY | FALT, 'C', ID_RECORDER_CAMERA},
    {FVIRTKEY | FALT, 'D', ID_RECORDER_UPLOAD_MEDIA},
    {FVIRTKEY | FALT, 'H', ID_RECORDER_HELP},
    {FVIRTKEY | FALT, 'K', ID_RECORDER_HOTKEYS},
    {FVIRTKEY | FALT, 'L', ID_RECORDER_LOGIN},
    {FVIRTKEY | FALT, 'S', ID_RECORDER_REFRESH_SERVER_KEY},
    {FVIRTKEY | FALT, 'S', ID_RECORDER_REFRESH_SERVER},
    {FVIRTKEY | FALT, 'P', ID_RECORDER_UPDATE},
    {FVIRTKEY | FALT, 'U', ID_RECORDER_PORTABLE_UPLOAD},
    {FVIRTKEY | FCONTROL, VK_INSERT, 0xE122},   // copy
    {FVIRTKEY | FSHIFT, VK_DELETE, 0xE123},     // cut
    {FVIRTKEY | FSHIFT, VK_INSERT, 0xE125},     // paste
    {FVIRTKEY | FALT, VK_BACK, 0xE12B},         // undo
    {FVIRTKEY, VK_F6, 0xE150},                  // next pane
    {FVIRTKEY | FSHIFT, VK_F6, 0xE151},         // previous pane
});

// The application object as the frame sees it; none in tests.
IVorlaneRecorderApp* RecorderApp() { return dynamic_cast<IVorlaneRecorderApp*>(AfxGetApp()); }

// In portable mode the switch comes from the USB configuration, otherwise from the user's
// settings.
LostAudioMonitorSetting LoadLostAudio()
{
    LostAudioMonitorSetting setting;
    if (IsPortableMode())
        setting.enabled = CUsbConfig().GetFlag(L"/usbconfig/monitorLostAudio/text()");
    else
        setting.enabled = CUserInfo::GetMonitorLostAudio();
    // The prompt starts armed exactly when monitoring is on, so the pair begins as true/true or
    // false/false.
    setting.promptArmed = setting.enabled;
    return setting;
}

} // namespace

namespace {
constexpr const wchar_t* kTrayIconNotify = L"UWM_TRAY_ICON_NOTIFY_D02CAA12-8065-4814-91E0-1EAFF8CC794F";
// The shell defines this text and broadcasts the message to top-level windows when it creates the
// taskbar, for instance after Explorer restarts, so the string must stay exactly as it is.
constexpr const wchar_t* kTaskbarCreated = L"TaskbarCreated";
constexpr const wchar_t* kRecorderLaunchedAsGui = L"RecorderLaunchedAsGui";
constexpr const wchar_t* kFinishedUpdatingProfiles =
    L"FinishedUpdatingProfiles_D02CAA12-8065-4814-91E094FDovrelantiWasHere";

// Registering the same text again in one session yields the same number. The message map's entries
// for registered messages refer to these variables rather than to copied numbers, so a value
// assigned here is the one the map compares with.
void RegisterFrameMessages()
{
    WM_TRAY_ICON_NOTIFY = RegisterWindowMessage(kTrayIconNotify);
    WM_TASKBAR_CREATED = RegisterWindowMessage(kTaskbarCreated);
    WM_RECORDER_LAUNCHED_AS_GUI = RegisterWindowMessage(kRecorderLaunchedAsGui);
    WM_FINISHED_UPDATING_PROFILES = RegisterWindowMessage(kFinishedUpdatingProfiles);
}
} // namespace

UINT WM_TRAY_ICON_NOTIFY = RegisterWindowMessage(kTrayIconNotify);
UINT WM_TASKBAR_CREATED = RegisterWindowMessage(kTaskbarCreated);
UINT WM_RECORDER_LAUNCHED_AS_GUI = RegisterWindowMessage(kRecorderLaunchedAsGui);
UINT WM_FINISHED_UPDATING_PROFILES = RegisterWindowMessage(kFinishedUpdatingProfiles);

IMPLEMENT_DYNAMIC(CMainFrame, CFrameWnd)

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
    ON_WM_CREATE()
    ON_WM_SETFOCUS()
    ON_WM_DESTROY()
    ON_WM_TIMER()
    ON_WM_CLOSE()
    ON_WM_QUERYENDSESSION()
    ON_WM_ACTIVATE()
    ON_WM_ENDSESSION()
    ON_WM_GETMINMAXINFO()
    ON_WM_HOTKEY()
    ON_MESSAGE(WM_RECORDING_SPACE_INFO, &CMainFrame::OnRecordingSpaceInfoMessage)
    ON_MESSAGE(WM_RECORDING_SPACE_CRITICAL, &CMainFrame::OnRecordingSpaceCritical)
    ON_MESSAGE(WM_RECORDING_SPACE_LOW, &CMainFrame::OnRecordingSpaceLow)
    ON_MESSAGE(WM_RECORDING_SPACE_OK, &CMainFrame::OnRecordingSpaceOk)
    ON_MESSAGE(WM_CONNECTION_STATE_CHANGED, &CMainFrame::OnConnectionStateChanged)
    ON_MESSAGE(WM_NEW_CLIENT_AVAILABLE, &CMainFrame::OnNewClientAvailable)
    ON_MESSAGE(WM_RECOVERY_FINISHED, &CMainFrame::OnRecoveryFinished)
    ON_MESSAGE(WM_RECOVERED_SET, &CMainFrame::OnRecoveredSet)
    ON_MESSAGE(WM_LOST_AUDIO, &CMainFrame::OnLostAudio)
    ON_MESSAGE(WM_CAMERA_PREVIEW_MESSAGE, &CMainFrame::OnCameraPreviewMessage)
    ON_MESSAGE(WM_START_PAGE_CAMERA_PATH, &CMainFrame::OnStartPageCameraPath)
    ON_MESSAGE(WM_PAGE_INITIALISED, &CMainFrame::OnPageInitialised)
    ON_MESSAGE(WM_GRANT_UPLOADER_ACCESS, &CMainFrame::OnGrantUploaderAccess)
    ON_WM_POWERBROADCAST()
    ON_MESSAGE(WM_DPICHANGED, &CMainFrame::OnDpiChanged)
    ON_REGISTERED_MESSAGE(WM_TASKBAR_CREATED, &CMainFrame::OnTaskbarCreated)
    ON_REGISTERED_MESSAGE(WM_RECORDER_LAUNCHED_AS_GUI, &CMainFrame::OnRecorderLaunchedAsGui)
    ON_REGISTERED_MESSAGE(WM_FINISHED_UPDATING_PROFILES, &CMainFrame::OnFinishedUpdatingProfiles)
    ON_COMMAND(ID_RECORDER_LOGIN, &CMainFrame::OnRecorderLogin)
    ON_COMMAND(ID_RECORDER_AUDIO_DEVICE, &CMainFrame::OnRecorderAudioDevice)
    ON_COMMAND(ID_RECORDER_CAMERA, &CMainFrame::OnRecorderCamera)
    ON_COMMAND(ID_RECORDER_PORTABLE_UPLOAD, &CMainFrame::OnRecorderPortableUpload)
    ON_COMMAND(ID_RECORDER_HOTKEYS, &CMainFrame::OnRecorderHotkeys)
    ON_COMMAND(ID_RECORDER_HELP, &CMainFrame::OnRecorderHelp)
    ON_COMMAND(ID_HELP_FINDER_COMMAND, &CMainFrame::OnRecorderHelp)
    ON_COMMAND(ID_RECORDER_HELP_TOPICS, &CMainFrame::OnRecorderHelp)
    ON_COMMAND(ID_RECORDER_UPDATE, &CMainFrame::OnUpdate)
    ON_COMMAND(ID_RECORDER_REFRESH_SERVER, &CMainFrame::OnRecorderRefreshServer)
    ON_COMMAND(ID_RECORDER_REFRESH_SERVER_KEY, &CMainFrame::OnRecorderRefreshServer)
    ON_NOTIFY(TBN_DROPDOWN, AFX_IDW_TOOLBAR, &CMainFrame::OnToolBarDropDown)
    ON_NOTIFY_EX_RANGE(TTN_NEEDTEXTW, 0, 0xFFFF, &CMainFrame::OnToolTipText)
    ON_NOTIFY_EX_RANGE(TTN_NEEDTEXTA, 0, 0xFFFF, &CMainFrame::OnToolTipText)
    ON_COMMAND(ID_RECORDER_CHECK_UPDATES, &CMainFrame::OnCheckForUpdates)
    ON_COMMAND(ID_RECORDER_ABOUT, &CMainFrame::OnRecorderAbout)
    ON_COMMAND_RANGE(ID_RECORDER_AUDIO_DEVICE_FIRST, ID_RECORDER_AUDIO_DEVICE_LAST, &CMainFrame::OnAudioDeviceCommand)
    ON_REGISTERED_MESSAGE(WM_TRAY_ICON_NOTIFY, &CMainFrame::OnTrayIconNotify)
    ON_COMMAND(ID_TRAY_SHOW_RECORDER, &CMainFrame::OnTrayShowRecorder)
    ON_UPDATE_COMMAND_UI(ID_TRAY_SHOW_RECORDER, &CMainFrame::OnUpdateTrayShowRecorder)
    ON_COMMAND(ID_TRAY_STOP, &CMainFrame::OnTrayStop)
    ON_UPDATE_COMMAND_UI(ID_TRAY_STOP, &CMainFrame::OnUpdateTrayStop)
    ON_COMMAND(ID_TRAY_PAUSE, &CMainFrame::OnTrayPause)
    ON_UPDATE_COMMAND_UI(ID_TRAY_PAUSE, &CMainFrame::OnUpdateTrayPause)
    ON_WM_WTSSESSION_CHANGE()
END_MESSAGE_MAP()

CMainFrame::CMainFrame(IRecordEngine* engine, std::shared_ptr<IUploaderCommunicator> communicator,
                       CPresentation* current, CPresentation* test)
    : CMainFrame(engine, communicator.get(), current, test)
{
    // The delegated constructor has already stored the raw pointer, also in monitorRun->uploader;
    // moving the share in here keeps that same object alive for as long as the run exists.
    monitorRun->uploaderShare = std::move(communicator);
}

// The communicator is called in the body and must not be null. The engine is first used in
// OnCreate, and current may be null, which OnCreate checks.
CMainFrame::CMainFrame(IRecordEngine* engine, IUploaderCommunicator* communicator, CPresentation* current,
                       CPresentation* test)
    : currentPresentation(current),
      testPresentation(test),
      recordEngine(engine),
      uploaderCommunicator(communicator),
      uploadCommunicatorThread(communicator)
{
    RegisterFrameStrings();
    RegisterFrameMessages();
    selectedCameraName = LoadFrameString(IDS_NO_CAMERA_SELECTED);
    lostAudio = LoadLostAudio();
    // monitorDpi loaded "Shcore.dll" and its function as it was built.
    displayInformation = new COvantaDisplayInformation;
    hasContactedServerBefore = uploaderCommunicator->HasContactedServerBefore();
    // The three arguments are references into monitorRun, so this fills what the monitor's thread
    // will read. That thread starts only in OnCreate, which is why loginTypeLock is not taken
    // here.
    uploaderCommunicator->GetLoginType(browserLoginEnabled, loginPageUrl, landingPageUrl);
    monitorRun->uploader = uploaderCommunicator;

    trayIconData.cbSize = sizeof(NOTIFYICONDATAW);
    trayIconData.uID = WM_TRAY_ICON_NOTIFY;
    trayIconData.uCallbackMessage = WM_TRAY_ICON_NOTIFY;
    // Only the callback message is marked valid so far. The shell ignores an icon or a tip until
    // NIF_ICON or NIF_TIP is set as well, and the window handle is left out because no window
    // exists yet.
    trayIconData.uFlags = NIF_MESSAGE;

    // Outside portable mode the team counts as matching and the USB configuration is not read.
    portableTeamMatches = IsPortableMode() ? CUsbConfig().IsTeamId(uploaderCommunicator->GetTeamId()) : true;
    advancedAudioSelection = !GetUseBasicAudioSelection();
    automaticGainControlAvailable = GetShowAutomaticGainControl();
    // Both halves of the pair come from one setting, so gain control starts switched on wherever
    // it is offered.
    automaticGainControlEnabled = GetShowAutomaticGainControl();
    // Paired with RemoveListener in the destructor; without that call the manager would keep a
    // pointer to a frame being destroyed.
    mediaSourceManager.AddListener(this);
}

// Frees what the frame owns; the engine, the communicator and the presentations are left alone.
// Deleting a null pointer does nothing, so members that OnCreate never filled need no check. The
// space monitor and folderUtil are deleted in OnDestroy instead.
CMainFrame::~CMainFrame()
{
    LOG4CXX_INFO(MainFrameLog(), "~CMainFrame(): Destructing CMainFrame");
    RemoveTrayIcon();
    if (user32Module)
        FreeLibrary(user32Module);
    // The window goes while the dialog object is still whole, so overrides in the derived class
    // can still handle its last messages; the object itself is deleted further down.
    if (portableUploadDialog && portableUploadDialog->m_hWnd)
        portableUploadDialog->DestroyWindow();
    // The monitor's events go with monitorRun, which a monitor thread that
    // did not stop in time still holds.
    if (recordingMutex) {
        CloseHandle(recordingMutex);
        recordingMutex = nullptr;
    }
    mediaSourceManager.RemoveListener(this);
    trayMenu.DestroyMenu();
    delete displayInformation;
    DeleteCountdownManager();
    monitorDpi.Release();
    delete portableUploadDialog;
    delete toolBar;
    delete audioController;
}

BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs)
{
    // The frame is created without this menu. Clearing the field would lose the last handle to it,
    // so the menu is destroyed first.
    if (cs.hMenu) {
        ::DestroyMenu(cs.hMenu);
        cs.hMenu = nullptr;
    }
    if (!CFrameWnd::PreCreateWindow(cs))
        return FALSE;
    // These changes have to follow the base call, because CFrameWnd adds WS_EX_CLIENTEDGE there
    // and would put the sunken edge back.
    cs.dwExStyle &= ~static_cast<DWORD>(WS_EX_CLIENTEDGE);
    // Takes away maximising and resizing by the border. From kMainFrameStyle, 0x00CF8000, this
    // leaves 0x00CA8000: the caption, the system menu and the minimise box stay.
    cs.style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX | WS_THICKFRAME);
    cs.lpszClass = kMainFrameClassName;
    return TRUE;
}

bool CMainFrame::StillRunningAsGui() const
{
    IVorlaneRecorderApp* app = RecorderApp();
    return app ? app->IsStillRunningAsGui() != FALSE : true;
}

bool CMainFrame::StillRunningAsCom() const
{
    IVorlaneRecorderApp* app = RecorderApp();
    return app ? app->IsStillRunningAsCom() != FALSE : false;
}

// Only a failing base class aborts the creation with -1. Failures of the toolbar, the audio
// controller, the monitor thread or the session notifications are logged, and the frame goes on
// without them.
int CMainFrame::OnCreate(LPCREATESTRUCT cs)
{
    char style[32];
    // The text takes ten characters and a terminator, so it fits the buffer; a null cs is logged
    // as 0x00000000.
    std::snprintf(style, sizeof style, "0x%08x", cs ? static_cast<unsigned>(cs->style) : 0u);
    LOG4CXX_INFO(MainFrameLog(), "OnCreate(): Called with arguments ( style: " << style << " )");
    // 1.
    if (CFrameWnd::OnCreate(cs) == -1)
        return -1;
    // 2. The DPI under the frame is asked for; the scale stays 100.
    CRect frameRect;
    GetWindowRect(&frameRect);
    UINT dpiX = 0, dpiY = 0;
    monitorDpi.GetDpiForRect(frameRect, &dpiX, &dpiY);
    // 3. A failing toolbar leaves the frame working without one.
    toolBar = new COvantaToolBar;
    // The object is kept when Create fails, so toolBar is not null from here on, whether or not it
    // has a window.
    if (!toolBar->Create(this, &monitorDpi))
        LOG4CXX_WARN(MainFrameLog(), "OnCreate(): the toolbar could not be created");
    // 4.
    LOG4CXX_INFO(MainFrameLog(), "OnCreate(): RecorderFilesDirectory = " << Win32::ToUtf8(GetRecorderFilesDirectory()));
    // 5.
    EnableDocking(CBRS_ALIGN_TOP);
    // 6. An empty list (a damaged cache) leaves no profile selected.
    uploaderCommunicator->GetCachedUserProfilesRecordSettings(profileCache, folderCache);
    // The first cached profile becomes the selection. With an empty cache the id is -1, and step 8
    // hands that -1 to the engine.
    if (profileCache.GetSize() > 0) {
        selectedProfileName = profileCache[0].title;
        selectedProfileId = profileCache[0].id;
    } else {
        LOG4CXX_WARN(MainFrameLog(), "OnCreate(): the profile cache holds no entry; no profile is selected");
        selectedProfileName.Empty();
        selectedProfileId = -1;
    }
    // 7.
    needToAskAboutOrphanedRecordings = currentPresentation && !currentPresentation->files.empty();
    // 8.
    recordEngine->SetProfileId(selectedProfileId);
    // 9.
    recordingMutex = CreateMutex(nullptr, FALSE, nullptr);
    // 10.
    delete audioController;
    audioController = new AudioController;
    // A failure does not end the step: the controller is queried just below and in step 11 all the
    // same.
    if (!audioController->Create(this, nullptr))
        LOG4CXX_WARN(MainFrameLog(), "OnCreate(): the audio controller could not be created");
    // Duplicate entries override the advanced selection that the constructor took from the
    // settings.
    if (audioController->HasDuplicateEntries())
        advancedAudioSelection = false;
    // 11.
    SelectAudioDeviceByIndex(audioController->FindAudioDeviceIndex(recordEngine->GetPresenterName()));
    // 12.
    ApplyDefaultMonitorLostAudio();
    // Read a second time because the constructor ran before the default was applied; otherwise the
    // frame would keep the earlier value.
    lostAudio = LoadLostAudio();
    // 13.
    {
        CDisasterRecoveryChecker checker(new XmlParsing::CXmlParser, new COvantaFileUtl, GetRecorderFilesDirectory());
        // Only the yes or no is kept. The checker itself ends with this block, before the engine
        // is initialised.
        needToAskAboutUnrecoveredRecordings = checker.sets.GetSize() > 0;
    }
    // While sets wait for recovery, this step leaves the system audio setting untouched.
    if (!needToAskAboutUnrecoveredRecordings)
        ApplySystemAudio(defaultSystemAudio, L"");
    // 14.
    StartUsageData();
    // 15.
    ShowPage(kStartPage, true, false);
    // 16.
    recordEngine->AddListener(this);
    // The frame listens before Init, so what the engine reports during it arrives here, with the
    // start page already shown. Without an application object StillRunningAsGui gives true, and
    // Init receives false.
    recordEngine->Init(!StillRunningAsGui());
    // 17.
    folderUtil = new COvantaFolderUtl;
    // The monitor is handed folderUtil and this window's handle, so it has to be gone before
    // either of them; OnDestroy keeps that order.
    recordingSpaceMonitor = new CRecordingSpaceMonitor(m_hWnd, folderUtil, recordEngine);
    recordingSpaceMonitor->Start();
    // 18.
    LOG4CXX_INFO(MainFrameLog(), "OnCreate(): needToAskAboutOrphanedRecordings = "
                               << needToAskAboutOrphanedRecordings
                               << ", needToAskAboutUnrecoveredRecordings = " << needToAskAboutUnrecoveredRecordings);
    // Placed after step 14, which has set the usage switch and, if it is on, started the service.
    if (needToAskAboutOrphanedRecordings || needToAskAboutUnrecoveredRecordings)
        OvantaUsageData::GetInstance().GetImpl()->EventTrack(L"Recording", L"DisasterRecovery");
    // 19.
    if (!connectionMonitorThread) {
        // The window handle and the state are written before the thread exists, so it cannot see
        // them half set.
        monitorRun->frameWindow = m_hWnd;
        monitorRun->ending = ConnectionMonitorRun::kRunning;
        // The thread receives a share of its own through this heap pointer, so the run stays alive
        // even if the frame goes first. Once started, the thread deletes the pointer.
        auto* held = new std::shared_ptr<ConnectionMonitorRun>(monitorRun);
        connectionMonitorThread =
            AfxBeginThread(&CMainFrame::RunConnectionMonitor, held, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
        if (connectionMonitorThread) {
            // The thread is created suspended so that this is set before it can run. With
            // automatic deletion a thread that ended early would free its own object, and
            // connectionMonitorThread would point at freed memory.
            connectionMonitorThread->m_bAutoDelete = FALSE;
            connectionMonitorThread->ResumeThread();
        } else {
            // No thread took over the share, so it is deleted here.
            delete held;
            LOG4CXX_ERROR(MainFrameLog(), "OnCreate(): the connection monitor could not be started");
        }
    }
    // 20.
    if (!WTSRegisterSessionNotification(m_hWnd, NOTIFY_FOR_THIS_SESSION))
        LOG4CXX_WARN(MainFrameLog(), "OnCreate(): no session notifications");
    return 0;
}

// Portable mode reads the switch from the USB configuration; otherwise the default is applied
// first and the user's setting read after it. When the switch is off, the method returns before
// making a folder or starting the service.
void CMainFrame::StartUsageData()
{
    bool send;
    if (IsPortableMode()) {
        send = CUsbConfig().GetFlag(L"/usbconfig/sendUsageData/text()");
    } else {
        ApplyDefaultSendUsageData();
        send = CUserInfo::GetSendUsageData();
    }
    OvantaUsageData& usage = OvantaUsageData::GetInstance();
    usage.SetEnabled(send);
    if (!send)
        return;
    const std::shared_ptr<IOvantaUsageData> impl = usage.GetImpl();
    const CString folder = CombineFolderAndName(GetRecorderFilesDirectory(), L"UsageData");
    if (!EnsureFolder(folder))
        LOG4CXX_WARN(MainFrameLog(), "StartUsageData(): the usage folder could not be made");
    // The path is set even if the folder could not be made; that failure is only logged.
    impl->SetFilePath(folder);
    impl->CreateConfig(kUsageServiceAddress, kUsageProductId, GetAppShortVersion(), GetAppBuildNumber());
    // Portable mode wins over the login type: a portable recorder with browser login still reports
    // "Portable". Without portable mode, browser login gives "Hosted" and anything else "Self
    // Hosted".
    impl->SetProductEdition(IsPortableMode() ? L"Portable" : browserLoginEnabled ? L"Hosted" : L"Self Hosted");
    impl->SetProductLanguage(L"English");
    // Started last, once the path, the configuration and the product details are in place.
    impl->Start();
}

void CMainFrame::OnDestroy()
{
    if (recordingSpaceMonitor) {
        // The monitor is stopped before it is deleted, and the pointer is then cleared so that
        // nothing uses it afterwards.
        recordingSpaceMonitor->Stop();
        delete recordingSpaceMonitor;
        recordingSpaceMonitor = nullptr;
    }
    // The connection monitor holds what it reads of the frame; it is given
    // a second to end.
    StopConnectionMonitor();
    delete folderUtil;
    folderUtil = nullptr;
    // Undoes the registration made in step 20. It needs a valid window handle, so it belongs here
    // and not in the destructor.
    WTSUnRegisterSessionNotification(m_hWnd);
    CFrameWnd::OnDestroy();
}

// CFrameWnd offers a command to the active view first, then to the frame and then to the
// application, so a page's own handler takes precedence over the frame's entry for the same
// command.
BOOL CMainFrame::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo)
{
    // The page first; a page not made yet is skipped.
    return CFrameWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

// Gives null when no view is active, when the view has no window yet, or when it is not a recorder
// page.
RecorderPageViewBase* CMainFrame::CurrentPageView() const
{
    CView* view = GetActiveView();
    return view && view->m_hWnd ? dynamic_cast<RecorderPageViewBase*>(view) : nullptr;
}

BOOL CMainFrame::ShowFrameWindow(int showCommand) { return ShowWindow(showCommand); }

void CMainFrame::OnGetMinMaxInfo(MINMAXINFO* info)
{
    CFrameWnd::OnGetMinMaxInfo(info);
    if (info && currentPage == kPostRecordingPage) {
        // On the post-recording page the smallest size is 494 by 428 after a test recording and
        // 494 by 599 otherwise; other pages keep the base class's limits.
        info->ptMinTrackSize.x = 494;
        info->ptMinTrackSize.y = isTestRecording ? 428 : 599;
    }
}

// Takes the message without acting on it: the rectangle Windows suggests in lParam is ignored, so
// the window keeps its size when the DPI changes.
LRESULT CMainFrame::OnDpiChanged(WPARAM, LPARAM) { return 0; }

LRESULT CMainFrame::OnCameraPreviewMessage(WPARAM preview, LPARAM)
{
    if (!preview)
        return 0;
    // The address is only looked up: nothing is read through a number that
    // no preview of this process registered.
    LRESULT result = 0;
    if (!RunCameraPreviewMessage(preview, &result))
        LOG4CXX_WARN(MainFrameLog(), "OnCameraPreviewMessage(): no camera preview of this process at that address");
    return result;
}

LRESULT CMainFrame::OnStartPageCameraPath(WPARAM, LPARAM)
{
    // Casting a null startPage gives null, so its window is checked only when there is a page
    // object.
    if (auto* page = dynamic_cast<IStartPage*>(startPage); page && startPage->m_hWnd)
        page->SetCameraPath(selectedCameraPath);
    return 0;
}

LRESULT CMainFrame::OnPageInitialised(WPARAM, LPARAM) { return 0; }

LRESULT CMainFrame::OnGrantUploaderAccess(WPARAM, LPARAM)
{
    GrantUploaderAccessToFiles();
    return 0;
}

LRESULT CMainFrame::OnRecorderLaunchedAsGui(WPARAM, LPARAM)
{
    if (IVorlaneRecorderApp* app = RecorderApp())
        app->SetStillRunningAsGui(1);
    return 0;
}

void CMainFrame::OnAudioDeviceCommand(UINT command)
{
    // Device commands are ignored on pages other than the start page. The list index is the
    // distance from the first id: 4001 selects index 0 and 4040, the last, index 39.
    if (currentPage == kStartPage)
        SelectAudioDeviceByIndex(static_cast<int>(command) - ID_RECORDER_AUDIO_DEVICE_FIRST);
}

void CMainFrame::OnMediaSourceArrived(const DunveyDsUtils::CSystemDevice&, int) {}

void CMainFrame::OnMediaSourceRemoved(const DunveyDsUtils::CSystemDevice& record, int)
{
    // Device paths are compared without regard to case. The empty check comes first so that, with
    // no camera selected, a removed device with an empty path does not count as a match.
    if (!selectedCameraPath.IsEmpty() && record.m_strDevicePath.CompareNoCase(selectedCameraPath) == 0)
        SelectCamera(L"");
}

void CMainFrame::OnRecordingSourceChanged(const DunveyDsUtils::CSystemDevice&, bool) {}
