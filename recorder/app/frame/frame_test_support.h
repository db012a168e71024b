#pragma once
// Test peers of the main frame: a scripted recording engine, a scripted
// uploader communicator (its pipe calls can be made to hang), an
// application object with the two flags, test pages with the fields'
// control ids, and the frame made and destroyed as the program does.

#include "recorder/app/frame/main_frame.h"
#include "recorder/app/pages/page_factory.h"
#include "recorder/app/pages/page_fields_helper.h"
#include "recorder/app/shared/vorlane_recorder_app_interface.h"
#include "recorder/upload/pipe_cancel.h"
#include "foundation/presentation/presentation.h"

#include "platform/mfc/mfc.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/mfc/win_thread.h"
#include "platform/ui/resources/dialog_statements.h"
#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/ui/test_api.h"
#include "platform/win32/sync.h"
#include "platform/win32/time.h"
#include "platform/outside/tallybird/tallybird.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace FrameTest {

// An engine that stays idle: Prepare and Start refuse, and the state queries agree on stopped.
// Tests read the public lists to see what the frame passed in.
class ScriptedEngine : public IRecordEngine {
public:
    void Init(bool flag) override { inits.push_back(flag); }
    void StopPowerPointThread() override {}
    void AddListener(IEngineListener* listener) override { listeners.push_back(listener); }
    // Leaves the list alone, so listeners shows who was ever added. An entry may outlive its
    // object; compare or count entries once the frame is gone, do not call through them.
    void RemoveListener(IEngineListener*) override {}
    bool Prepare(RecordingType, bool) override { return false; }
    bool Start(RecordingType) override { return false; }
    void Stop(StopReason) override {}
    void Pause() override {}
    void Resume() override {}
    bool IsCapturing() override { return false; }
    bool IsCapturingOrPaused() override { return false; }
    bool IsPaused() override { return false; }
    bool IsStopped() override { return true; }
    bool AllSegmentsStopped() override { return true; }
    DWORD GetCaptureState() override { return kCaptureStopped; }
    bool IsPrepared() override { return false; }
    // Hands out the address of the member, so a caller can change prepared directly. IsPrepared
    // does not look at it and stays false.
    bool* GetPreparedFlag() override { return &prepared; }
    void DeleteRecordingFiles() override {}
    void SetCaptureMonitor(int) override {}
    void SetCameraDevice(const CString&) override {}
    void SetAudioCaptureDevice(int) override {}
    void SetProfileId(int id) override { profileIds.push_back(id); }
    void SetPresentationInfo(const RecordingPresentationInfo& value) override { info = value; }
    RecordingPresentationInfo GetPresentationInfo() override { return info; }
    DWORD GetRenderingPercent() override { return 0; }
    DWORD GetRecordingSize() override { return 0; }
    ULONGLONG GetTotalRecordingSize() override { return 0; }
    CString GetThumbnailPath() override { return CString(); }
    void SetLevelWindow(HWND) override {}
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
    void RolloverIfRecording() override {}

    std::vector<bool> inits;
    std::vector<IEngineListener*> listeners;
    std::vector<int> profileIds;
    RecordingPresentationInfo info;
    bool prepared = false;
};

// Answers from memory; IsUploaderAlive, the connection monitor's call, can
// hang until the pipe's cancel event or a time-out.
class ScriptedCommunicator : public IUploaderCommunicator {
public:
    // The event is manual-reset: it stays set after the first monitor call, so a test that starts
    // waiting late still gets through.
    ScriptedCommunicator() : m_entered(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}
    ~ScriptedCommunicator() override
    {
        // No thread may still be waiting on these handles. The fixture meets this by destroying
        // the frame in TearDown, before its members go.
        CloseHandle(m_entered);
        CloseHandle(m_never);
    }

    bool SetEndpoint(CString, bool) override { return true; }
    bool SetIgnoreSslErrors(bool) override { return true; }
    bool RestartUploads() override { return true; }
    void RefreshEndpoints() override {}
    bool ShouldIgnoreSslErrors() override { return false; }
    // Leaves the output arguments untouched, so the caller keeps whatever it put there.
    int Authenticate(const CString&, const CString&, CString&, CString&, int&) override { return -1; }
    void SetSession(const CString& user, const CString&, const CString&, const CString& code) override
    {
        // Guards the two strings against a getter copying one on another thread while it is being
        // assigned. The other two arguments are not kept.
        std::lock_guard lock(m_lock);
        sessionUser = user;
        authCode = code;
    }
    int SubmitPresentationAs(const CPresentation&, const CCachedLogin&) override { return -1; }
    int SubmitPresentation(const CPresentation&, const CCachedLogin&) override { return -1; }
    bool GetPresentationUrl(CString, CString&, bool&) override { return false; }
    void ClearPresentationUrls() override {}
    CString GetSessionUserName() override
    {
        std::lock_guard lock(m_lock);
        return sessionUser;
    }
    bool GetLoginType(bool& enabled, CString& loginPage, CString& landingPage) override
    {
        // Only the flag follows browserLogin; both page addresses are filled in either way.
        enabled = browserLogin;
        loginPage = L"https://server.test/login";
        landingPage = L"https://server.test/landing";
        return true;
    }
    bool IsManagerAlive() override { return true; }
    bool IsEndpointAvailable() override { return true; }
    bool IsUploaderAlive() override
    {
        // The count and the event come before the wait, so WaitForMonitorCall returns while the
        // call is still hanging and the test can act on the frame during the hang.
        ++aliveCalls;
        SetEvent(m_entered);
        // Read once per call: a change made during a hang takes effect with the next call. Zero
        // means no hang.
        const DWORD hang = hangMs.load();
        if (hang) {
            // Without honourCancel, or when there is no cancel event, the wait falls to m_never,
            // which EndHang sets. With hangMs at 5000 and a cancel after 200 ms, hungMs ends near
            // 200; with neither cancel nor EndHang it ends near 5000.
            HANDLE cancel = honourCancel ? GetUploaderPipeCancelEvent() : nullptr;
            const ULONGLONG start = GetTickCount64();
            if (cancel)
                WaitForSingleObject(cancel, hang);
            else
                WaitForSingleObject(m_never, hang);
            hungMs = static_cast<long>(GetTickCount64() - start);
        }
        // Stored after the wait, so a lower callsDone means a call is still inside. During a
        // hanging second call aliveCalls is 2 and callsDone is 1.
        callsDone = aliveCalls.load();
        return true;
    }
    // Keeps the stored user and code, so HasSession goes on answering as before until SetSession
    // brings an empty code.
    void ClearSession() override {}
    CString GetLastEndpoint() override { return L"https://server.test"; }
    CString GetTeamId() override { return L"team"; }
    CString GetSessionAuthCode() override
    {
        std::lock_guard lock(m_lock);
        return authCode;
    }
    bool HasValidAuthCode() override { return true; }
    CString GetUploaderVersion() override { return L"1.0"; }
    CString GetManagerVersion() override { return L"1.0"; }
    bool HasSession() override
    {
        std::lock_guard lock(m_lock);
        // The code alone decides; a user name without a code is no session.
        return !authCode.IsEmpty();
    }
    bool IsDefaultEndpointSslCertificateValid() override { return true; }
    bool GetUpdateActionForClient(bool& recommended, CString& url) override
    {
        recommended = false;
        url.Empty();
        return true;
    }
    CString GetAvailableClientVersion() override { return L"1.0.0"; }
    bool HasContactedServerBefore() override { return contactedBefore; }
    bool HasUploadingPresentations() override { return false; }
    void DelUploadingAndProcessingPresentations() override {}
    bool GetUserProfilesRecordSettings() override { return true; }
    void GetCachedUserProfilesRecordSettings(CArray<CProfileCacheData>& outProfiles,
                                             CArray<FolderCacheData>& outFolders) override
    {
        // Copy replaces what the caller's arrays held, and the caller gets elements of its own.
        outProfiles.Copy(profiles);
        outFolders.Copy(folders);
    }

    // Ends a hanging IsUploaderAlive that does not honour the cancel, now and later.
    void EndHang() { SetEvent(m_never); }
    // Waits until the monitor made its first call (since the last Forget).
    bool WaitForMonitorCall(DWORD ms = 20000) { return WaitForSingleObject(m_entered, ms) == WAIT_OBJECT_0; }
    // Call it while no monitor call is starting. A call that slips in after the reset would set
    // the event again and then have its count wiped, leaving m_entered set with aliveCalls at 0.
    void ForgetMonitorCalls()
    {
        ResetEvent(m_entered);
        aliveCalls = 0;
        callsDone = 0;
        hungMs = 0;
    }

    // These lists and the two flags below have no lock, so set them before the frame and its
    // monitor exist, as SetUp does with the first profile.
    CArray<CProfileCacheData> profiles;
    CArray<FolderCacheData> folders;
    bool browserLogin = true;
    bool contactedBefore = true;
    // A test may change the hang settings and read the counters while the monitor's thread is
    // inside IsUploaderAlive.
    std::atomic<DWORD> hangMs{0};
    std::atomic<bool> honourCancel{true};
    std::atomic<int> aliveCalls{0};
    std::atomic<int> callsDone{0};
    std::atomic<long> hungMs{0};

private:
    // Guards sessionUser and authCode, nothing else.
    std::mutex m_lock;
    CString sessionUser;
    CString authCode;
    HANDLE m_entered;
    // Manual-reset, and ForgetMonitorCalls does not reset it: after EndHang, later waits on it
    // return at once for the rest of the object's life.
    HANDLE m_never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
};

// The application object with the two flags.
class TestRecorderApp : public CWinApp, public IVorlaneRecorderApp {
public:
    TestRecorderApp(BOOL gui, BOOL com) : CWinApp(L"FrameTest"), stillRunningAsGui(gui), stillRunningAsCom(com) {}
    HRESULT FireRecorderStatusChanged() override
    {
        ++statusChanges;
        return S_OK;
    }
    void SetStillRunningAsGui(BOOL running) override { stillRunningAsGui = running; }
    BOOL IsStillRunningAsGui() override { return stillRunningAsGui; }
    BOOL IsStillRunningAsCom() override { return stillRunningAsCom; }
    // The interface can change this flag through SetStillRunningAsGui, while the COM flag has no
    // setter and keeps the constructor's value unless a test writes to it.
    std::atomic<BOOL> stillRunningAsGui;
    BOOL stillRunningAsCom;
    std::atomic<int> statusChanges{0};
};

// A page with the details fields, which counts what the frame tells it.
constexpr UINT kTestPageTemplate = 7901;
// The page handles 4003 (also the frame's) and records the frame's
// commands 32770-32910.
constexpr UINT kPageAndFrameCommand = 4003;

// Stands in for all three pages; the number passed to the constructor tells them apart. It notes
// the frame's calls and commands instead of acting on them, and has the field controls that
// PageFieldsHelper works on.
class CTestPage : public RecorderPageViewBase, public IStartPage {
    DECLARE_DYNAMIC(CTestPage)
public:
    explicit CTestPage(int number) : RecorderPageViewBase(kTestPageTemplate), page(number) {}
    void LeavePage() override { ++leaves; }
    void OnRecordingSpaceInfo(int usedMiB, int freeMiB) override { spaces.emplace_back(usedMiB, freeMiB); }
    void OnInitialUpdate() override
    {
        // The base call comes first because the fields are refreshed on a form that is already set
        // up. A page without a frame skips the refresh.
        CFormView::OnInitialUpdate();
        if (mainFrame)
            PageFieldsHelper(this, mainFrame).RefreshFields();
    }
    void ShowAudioDevice(int) override {}
    void ShowSelectedDisplay() override {}
    void UpdateGainButton() override {}
    void SetCameraPath(const CString& path) override { cameraPaths.push_back(path); }
    void StopCameraPreview() override {}
    void StopFirstMeter() override {}
    HBRUSH OnCtlColor(CDC* dc, CWnd*, UINT);

    int page;
    int leaves = 0;
    int commands = 0;
    std::vector<std::pair<int, int>> spaces;
    std::vector<CString> cameraPaths;
    std::vector<UINT> recorded;

protected:
    // 4003 lies outside the recorded range, so it raises this count and never appears in recorded.
    void OnPageCommand() { ++commands; }
    void OnRecordedCommand(UINT id) { recorded.push_back(id); }
    BOOL OnEraseBkgnd(CDC* dc);
    DECLARE_MESSAGE_MAP()
};

// Installs test pages for the three numbers while it lives.
class TestPages {
public:
    TestPages();
    ~TestPages();
};

// Frames made in the frame's tests come after the process's first
// activation (SetFirstActivationPending(false) when the library loads); a
// test of the first activation makes it pending again.

// The frame's window class, as the program registers it.
void RegisterFrameClass();

class FrameFixture : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        // GDI+ has to be running before a frame is made and painted.
        GdiplusTest::Started::SetUp();
        RegisterFrameClass();
        // Clears the calls left by an earlier test, so that a search through Tallybird::Calls()
        // finds this test's calls alone.
        Tallybird::Reset();
        communicator.profiles.Add(CProfileCacheData{L"Upload and Decide Later", -1, true, true});
    }
    void TearDown() override
    {
        // The frame goes first: it may still use GDI+ while closing, and it points to members of
        // this fixture.
        Destroy();
        GdiplusTest::Started::TearDown();
    }

    CMainFrame* Make()
    {
        frame = new CMainFrame(&engine, &communicator, &current, &test);   // deletes itself with its window
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and this
        // function returns the frame.
        EXPECT_TRUE(frame->LoadFrame(IDR_MAINFRAME, kMainFrameStyle)) << "the frame's window";
        if (frame->m_hWnd) {
            // A fixed size keeps pictures of the window comparable from run to run.
            frame->MoveWindow(0, 0, 600, 500);
            frame->ShowWindow(SW_SHOW);
        }
        return frame;
    }
    void Destroy()
    {
        if (frame && ::IsWindow(frame->m_hWnd))
            frame->DestroyWindow();
        // The frame deleted itself with its window, so the pointer must not be kept. Clearing it
        // also lets a test call Destroy itself before TearDown does so again.
        frame = nullptr;
    }
    // Null when the frame has no current page or the page is not a CTestPage.
    CTestPage* Page() { return dynamic_cast<CTestPage*>(frame->CurrentPageView()); }
    // Waits until the connection monitor's current round is over (or the
    // thread ended) and the frame has handled what it posted, so that a
    // state a test shows on the toolbar stays shown.
    void SettleMonitor()
    {
        // A failed ASSERT here leaves this helper only; the test that called it carries on.
        ASSERT_NE(frame->connectionMonitorThread, nullptr);
        const HANDLE ends[2] = {frame->monitorIdleEvent, frame->connectionMonitorThread->m_hThread};
        // The wait returns 0 for a finished round and 1 for an ended thread, and both pass. A
        // time-out returns 258 and fails.
        ASSERT_LT(WaitForMultipleObjects(2, ends, FALSE, 20000), WAIT_OBJECT_0 + 2) << "the monitor's round";
        // Pumping comes after the wait, since only then have the round's messages been posted.
        MfcTest::Pump();
    }

    ScriptedEngine engine;
    ScriptedCommunicator communicator;
    CPresentation current;
    CPresentation test;
    // Being a member, it installs the creators before SetUp runs and removes them after TearDown,
    // so they are in place for the frame's whole life.
    TestPages pages;
    CMainFrame* frame = nullptr;
};


} // namespace FrameTest
