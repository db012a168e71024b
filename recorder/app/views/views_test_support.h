/*
 * Lets a page run without the real main frame, engine or hardware. PageTest::SetUp prepares the
 * devices, the monitors and the host; a test then adjusts frame, engine and gain, and MakeView
 * hands them to the page through MakePage. The page calls back through the interfaces, where a
 * call gets a fixed answer, a value the test has set, or is counted or stored for the test to
 * check. Whatever the page should see in its first update has to be set before MakeView.
 */
#pragma once
// What the pages' tests share: a scripted main frame and recording engine
// that keep what the pages ask of them, an application that counts its
// status notices, simulated microphones and monitors, and a host frame in
// which a page is made as the main frame makes it.

#include "recorder/app/pages/recorder_page_view_base.h"
#include "recorder/app/shared/main_frame_interface.h"
#include "recorder/app/shared/vorlane_recorder_app_interface.h"
#include "recorder/upload/uploader_communicator_interface.h"
#include "recording/engine/record_engine_types.h"

#include "foundation/presentation/presentation.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/frame_wnd.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/ui/test_api.h"
#include "platform/mfc/tooltip_ctrl.h"
#include "platform/mfc/win_app.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ViewsTest {

// One StartRecording call with its arguments; ScriptedFrame keeps them in the order of the calls.
struct StartCall {
    bool test = false;
    CString profile;
    bool byAutomation = false;
};

// The data members fall into two groups: first the state that the getters answer with, which a
// test sets, then the record of what the page asked for. The overrides with empty bodies or
// constant answers leave no trace.
class ScriptedFrame : public IMainFrame {
public:
    // Stores each request as a plain bool, so a test can check the order in which the page
    // switched the hotkeys; the second argument is not kept.
    BOOL EnableHotkeys(BOOL enable, BOOL) override
    {
        hotkeys.push_back(enable != FALSE);
        return TRUE;
    }
    bool IsTestRecording() override { return testRecording; }
    bool IsGuestPresenter() override { return false; }
    // Hands out a reference to the member, so a page that writes through it changes what later
    // calls return.
    CString& GetSelectedAudioDevice() override { return audioDeviceName; }
    CString& GetSelectedCameraName() override { return cameraName; }
    void GetUserSystemAudio(bool* enabled) override
    {
        if (enabled)
            *enabled = false;
    }
    // Only counts the call. The scripted engine goes on reporting a capture until the test clears
    // its capturing flag.
    BOOL StopRecording() override
    {
        ++stops;
        return TRUE;
    }
    void GrantUploaderAccessToFiles() override {}
    void CancelRecording() override {}
    // Does not touch the engine. A test that wants the pause to happen puts it into onToggle,
    // which runs after the count is raised and may be left empty.
    BOOL TogglePauseResume() override
    {
        ++toggles;
        if (onToggle)
            onToggle();
        return TRUE;
    }
    bool IsSignedIn() override { return false; }
    void ResetProfileSelection() override {}
    CArray<FolderCacheData>& GetFolderCache() override { return folders; }
    CArray<CProfileCacheData>& GetProfileCache() override { return profiles; }
    void ShowLoginDialog(CWnd*) override {}
    CString& GetSelectedProfileName() override { return profileName; }
    // Reports success without starting anything, so the page follows its path for a recording that
    // began.
    bool StartRecording(bool test, const CString& profile, bool byAutomation) override
    {
        starts.push_back({test, profile, byAutomation});
        return true;
    }
    void CloseRecorder() override {}
    BOOL ShowFrameWindow(int) override { return TRUE; }
    void ShowPage(int, bool, bool) override {}
    bool CheckClientVersion() override { return true; }
    void SelectProfile(const CString& name) override { profileName = name; }
    void SetEditingSavedPresentation(bool) override {}
    bool IsPausedForDiskSpace() override { return false; }
    int GetRecordingSpaceUsed() override { return spaceUsed; }
    int GetRecordingSpaceFree() override { return spaceFree; }
    int GetSelectedAudioDeviceIndex() override { return selectedDevice; }
    // Both records the choice and makes it current: after a call with 2, selections ends in 2 and
    // GetSelectedAudioDeviceIndex returns 2.
    void SelectAudioDeviceByIndex(int index) override
    {
        selections.push_back(index);
        selectedDevice = index;
    }
    // Records the request and shows no selector.
    bool ShowMonitorSelector(bool showSelectionBox) override
    {
        selectorCalls.push_back(showSelectionBox);
        return true;
    }
    // Points into this object, so the presentation belongs to the frame and callers must not
    // delete it.
    CPresentation* GetCurrentPresentation() override { return &current; }
    CPresentation* GetTestPresentation() override { return &testPresentation; }
    IUploaderCommunicator* GetUploaderCommunicator() override { return nullptr; }
    IUploaderCommunicatorThread* GetUploadCommunicatorThread() override { return nullptr; }
    bool SubmitPresentation(CPresentation*) override { return false; }
    bool ChooseUploadProfile(int*, bool, bool, bool) override { return false; }
    // The title is only recorded; current.title keeps its value, so a test looks for the page's
    // edit in titles.
    void SetPresentationTitle(CString title) override { titles.push_back(title); }
    void SetPresentationDescription(CString description) override { descriptions.push_back(description); }
    void Logout(CWnd*) override {}
    void ShowEndpointUrlDialog() override {}
    void ShowPortableUploadDialog() override {}
    bool IsBrowserLoginEnabled() override { return browserLogin; }
    int GetSelectedFolderIndex() override { return 0; }
    void SelectFolder(int) override {}
    int GetCaptioningOption() override { return 0; }
    void SetCaptioningOption(int) override {}

    bool testRecording = false;
    bool browserLogin = true;
    CString audioDeviceName;
    CString cameraName;
    // The same name as the first profile that the look tests add to the cache.
    CString profileName = L"Lectures";
    CArray<FolderCacheData> folders;
    CArray<CProfileCacheData> profiles;
    int spaceUsed = 0;
    int spaceFree = 0;
    int selectedDevice = 0;
    CPresentation current;
    CPresentation testPresentation;
    std::function<void()> onToggle;

    std::vector<bool> hotkeys;
    std::vector<StartCall> starts;
    std::vector<int> selections;
    std::vector<bool> selectorCalls;
    std::vector<CString> titles;
    std::vector<CString> descriptions;
    int stops = 0;
    int toggles = 0;
};

// The whole capture state is the two flags capturing and paused, and a new engine is already
// capturing. Start and Stop leave the flags alone; Pause and Resume change only paused, and a test
// sets capturing directly.
class ScriptedEngine : public IRecordEngine {
public:
    void Init(bool) override {}
    void StopPowerPointThread() override {}
    void AddListener(IEngineListener*) override {}
    void RemoveListener(IEngineListener*) override {}
    bool Prepare(RecordingType, bool) override { return true; }
    bool Start(RecordingType) override { return true; }
    void Stop(StopReason) override {}
    void Pause() override { paused = true; }
    void Resume() override { paused = false; }
    // After Pause on a capturing engine this is false, while IsCapturingOrPaused and IsPaused are
    // true and GetCaptureState gives kCapturePaused.
    bool IsCapturing() override { return capturing && !paused; }
    bool IsCapturingOrPaused() override { return capturing; }
    bool IsPaused() override { return paused; }
    bool IsStopped() override { return !capturing; }
    bool AllSegmentsStopped() override { return !capturing; }
    // paused is looked at first, so it decides the state even when capturing is false.
    DWORD GetCaptureState() override { return paused ? kCapturePaused : capturing ? kCaptureCapturing : kCaptureStopped; }
    bool IsPrepared() override { return true; }
    // The pointer leads to the member, so it is valid only as long as the engine, and a test can
    // change the flag behind it at any time.
    bool* GetPreparedFlag() override { return &prepared; }
    void DeleteRecordingFiles() override {}
    void SetCaptureMonitor(int) override {}
    void SetCameraDevice(const CString&) override {}
    void SetAudioCaptureDevice(int) override {}
    void SetProfileId(int) override {}
    void SetPresentationInfo(const RecordingPresentationInfo&) override {}
    RecordingPresentationInfo GetPresentationInfo() override { return {}; }
    DWORD GetRenderingPercent() override { return 0; }
    DWORD GetRecordingSize() override { return 0; }
    ULONGLONG GetTotalRecordingSize() override { return 0; }
    CString GetThumbnailPath() override { return {}; }
    // Keeps each window handle as it was given, in order, so a test can follow which window was
    // set last.
    void SetLevelWindow(HWND window) override { levelWindows.push_back(window); }
    bool IsSystemAudioAvailable() override { return false; }
    void SetSystemAudio(bool) override {}
    void NotifyEngineError(DWORD) override {}
    void AddRecoveredRecording(const CString&, const CString&, const CString&, const CString&) override {}
    void Rollover() override {}
    HANDLE GetStopEvent() override { return nullptr; }
    void StopOnEvent() override {}
    HWND GetPptActivePresentationHwnd() override { return nullptr; }
    CString GetPresenterName() override { return L"presenter"; }
    DWORD GetCameraFileSize() override { return 0; }
    void SetCameraEnabled(bool) override {}
    void RolloverIfRecording() override { ++rolloversIfRecording; }

    bool capturing = true;
    bool paused = false;
    bool prepared = true;
    int rolloversIfRecording = 0;
    std::vector<HWND> levelWindows;
};

// Counts the status notices the pages fire.
class CountingApp : public CWinApp, public IVorlaneRecorderApp {
public:
    CountingApp() : CWinApp(L"ViewsTest") {}
    HRESULT FireRecorderStatusChanged() override
    {
        ++statusNotices;
        return S_OK;
    }
    // The request is dropped, so IsStillRunningAsGui goes on answering TRUE.
    void SetStillRunningAsGui(BOOL) override {}
    BOOL IsStillRunningAsGui() override { return TRUE; }
    BOOL IsStillRunningAsCom() override { return FALSE; }
    int statusNotices = 0;
};

// The frame the pages live in, and what it is posted.
class HostFrame : public CFrameWnd {
public:
    // The two parameters of each page-initialised message, as received. Posted messages get here
    // only when the queue is pumped, which MakeView does before it returns.
    std::vector<std::pair<WPARAM, LPARAM>> initialised;
    std::vector<LPARAM> lostAudio;

protected:
    LRESULT OnPageInitialised(WPARAM wParam, LPARAM lParam)
    {
        initialised.emplace_back(wParam, lParam);
        return 0;
    }
    LRESULT OnLostAudio(WPARAM, LPARAM lParam)
    {
        lostAudio.push_back(lParam);
        return 0;
    }
    // A camera preview asks the main window to attach its camera.
    LRESULT OnAttachCamera(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()
};

// Three microphones, each the input of a card of its own.
extern const char* const kThreeMicrophones;
// One microphone.
extern const char* const kOneMicrophone;
// The three microphones and a camera showing a solid picture.
extern const char* const kMicrophonesAndACamera;

// Makes page in host as the main frame does (services first, then the
// window, then the initial update); false when the window was not made.
bool MakePage(RecorderPageViewBase* page, HostFrame& host, ScriptedFrame& frame, ScriptedEngine& engine,
              AutomaticGainSetting* gain, bool test = false);

// Pumps this thread's messages until done holds (false after 20 s).
bool PumpUntil(const std::function<bool()>& done);

// The tooltip text of control in tip.
std::wstring TipText(CToolTipCtrl& tip, CWnd& control);

std::string GoldenFolder();

// The monitors stand side by side: kRight begins at 1280, where kLeft ends, and both are 1280 by
// 720.
inline const RECT kLeft{0, 0, 1280, 720};
inline const RECT kRight{1280, 0, 2560, 720};

// Three microphones and one monitor; a visible host frame that is the
// application's main window.
class PageTest : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        // The device model is chosen once, before anything uses it.
        ASSERT_EQ(Devices::Test::UseMachine(Machine()), "");
        Devices::Test::UseManualClock();
        Ui::Test::SetMonitors({{kLeft, RECT{}, 96, true}});
        host = new HostFrame;   // deletes itself with its window
        ASSERT_TRUE(host->Create(nullptr, L"Host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 700, 500)));
        // Set once the window exists, so that code asking the application for its main window gets
        // the host.
        app.m_pMainWnd = host;
    }
    void TearDown() override
    {
        // host is still null when SetUp stopped at an earlier assertion, since TearDown runs even
        // then.
        if (host && ::IsWindow(host->m_hWnd))
            host->DestroyWindow();
        // The host has deleted itself with its window, so the application must not keep the
        // pointer.
        app.m_pMainWnd = nullptr;
        // Messages still in the queue are handled before the monitors and GDI+ are taken away.
        Ui::Test::PumpMessages();
        Ui::Test::SetMonitors({});
        GdiplusTest::Started::TearDown();
    }
    // A fixture overrides this to choose other devices. Changing the answer later has no effect,
    // because SetUp asks only once.
    virtual const char* Machine() const { return kThreeMicrophones; }
    // A page made as the frame makes it, after the microphones unplugged go.
    template <class View>
    View* MakeView(const std::vector<const char*>& unplugged = {})
    {
        // The devices go before the page exists, so it never lists them. An unplugging that fails
        // is reported with its id, and the page is still made.
        for (const char* id : unplugged)
            EXPECT_EQ(Devices::Test::Unplug(id), S_OK) << id;
        // Nothing in the fixture deletes the view: like other MFC views it goes with its window,
        // so a test must not delete it or use it after DestroyPage.
        View* view = new View;
        // testRecording is read here, so a test has to set it before calling MakeView.
        if (!MakePage(view, *host, frame, engine, &gain, testRecording)) {
            // The failure is recorded but does not end the test, so callers have to check for
            // null.
            ADD_FAILURE() << "the page's window";
            return nullptr;
        }
        // Delivers what the page posted while it was being made, so the test can look at the
        // host's records right away.
        MfcTest::Pump();
        return view;
    }
    // The frame forgets the page first, as the main frame does.
    void DestroyPage(CWnd* page)
    {
        host->SetActiveView(nullptr, FALSE);
        page->DestroyWindow();
        MfcTest::Pump();
    }
    // Sends the page the command that a pressed button would send: the control's id in the low
    // word, BN_CLICKED in the high word and the button's handle. No mouse input is involved, so
    // the button's being disabled or hidden does not stop it.
    static void Click(CWnd* page, CWnd& button)
    {
        page->SendMessage(WM_COMMAND, MAKEWPARAM(button.GetDlgCtrlID(), BN_CLICKED),
                          reinterpret_cast<LPARAM>(button.m_hWnd));
    }

    CountingApp app;
    HostFrame* host = nullptr;
    // The page keeps pointers to frame, engine and gain. They outlive it, because TearDown
    // destroys the host and its page before the fixture's members go.
    ScriptedFrame frame;
    ScriptedEngine engine;
    AutomaticGainSetting gain;
    bool testRecording = false;
};

} // namespace ViewsTest
