/*
 * Declares the doubles that the application's tests share and the fixture that puts them together.
 * A test sets the frame's public fields, calls a method of the application, and then compares the
 * HRESULT, the noted calls and the sink's counters. The application reaches the frame through its
 * m_pMainWnd and a sink through a connection point, so both have to be in place before the call
 * under test. Frames delete themselves with their windows, while sinks and pages belong to the
 * test.
 */
#pragma once
// Test peers of the application object: a main frame whose every call is
// scripted and recorded, event sinks, and the application made over the
// frame tests' scripted engine and communicator.

#include "recorder/app/frame/frame_test_support.h"
#include "recorder/app/pages/page_interfaces.h"
#include "recorder/app/program/vorlane_recorder_app.h"
#include "recorder/app/shared/automation_frame_interface.h"
#include "recorder/app/shared/main_frame_interface.h"

#include "platform/mfc/frame_wnd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace RecorderAppTest {

// Answers from its fields and notes each call as "Name(arguments)".
class ScriptedFrame : public CFrameWnd, public IMainFrame, public IAutomationFrame {
public:
    // Starts with two profiles and two audio devices, in the order in which the list tests expect
    // them back.
    ScriptedFrame();

    // --- IMainFrame ---
    BOOL EnableHotkeys(BOOL enable, BOOL showErrors) override;
    // Queries like this one answer without a note. A list of expected calls therefore holds
    // commands alone.
    bool IsTestRecording() override { return false; }
    bool IsGuestPresenter() override { return guest; }
    CString& GetSelectedAudioDevice() override { return selectedAudioDevice; }
    CString& GetSelectedCameraName() override { return camera; }
    // Writes through the pointer unchecked, so it must not be null.
    void GetUserSystemAudio(bool* enabled) override { *enabled = false; }
    BOOL StopRecording() override;
    void GrantUploaderAccessToFiles() override {}
    void CancelRecording() override {}
    BOOL TogglePauseResume() override;
    bool IsSignedIn() override { return signedIn; }
    void ResetProfileSelection() override {}
    CArray<FolderCacheData>& GetFolderCache() override { return folders; }
    CArray<CProfileCacheData>& GetProfileCache() override { return profiles; }
    void ShowLoginDialog(CWnd* parent) override;
    CString& GetSelectedProfileName() override { return profileName; }
    bool StartRecording(bool test, const CString& profileName, bool startedByAutomation) override;
    // Noted but without effect: the window stays until DestroyFrame.
    void CloseRecorder() override { Note(L"CloseRecorder()"); }
    BOOL ShowFrameWindow(int) override { return TRUE; }
    void ShowPage(int, bool, bool) override {}
    bool CheckClientVersion() override { return true; }
    void SelectProfile(const CString& name) override;
    void SetEditingSavedPresentation(bool) override {}
    bool IsPausedForDiskSpace() override { return false; }
    int GetRecordingSpaceUsed() override { return 0; }
    int GetRecordingSpaceFree() override { return 0; }
    int GetSelectedAudioDeviceIndex() override { return 0; }
    void SelectAudioDeviceByIndex(int) override {}
    bool ShowMonitorSelector(bool) override { return false; }
    // This frame has no presentation, so code that needs one cannot be tested through it.
    CPresentation* GetCurrentPresentation() override { return nullptr; }
    CPresentation* GetTestPresentation() override { return nullptr; }
    // The frame offers no communicator. The application under test uses the one passed to its
    // constructor.
    IUploaderCommunicator* GetUploaderCommunicator() override { return nullptr; }
    IUploaderCommunicatorThread* GetUploadCommunicatorThread() override { return nullptr; }
    bool SubmitPresentation(CPresentation*) override { return false; }
    bool ChooseUploadProfile(int*, bool, bool, bool) override { return false; }
    void SetPresentationTitle(CString) override {}
    void SetPresentationDescription(CString) override {}
    void Logout(CWnd* parent) override;
    void ShowEndpointUrlDialog() override {}
    void ShowPortableUploadDialog() override {}
    bool IsBrowserLoginEnabled() override { return false; }
    int GetSelectedFolderIndex() override { return 0; }
    void SelectFolder(int) override {}
    int GetCaptioningOption() override { return 0; }
    void SetCaptioningOption(int) override {}

    // --- IAutomationFrame ---
    void ShowUI() override { Note(L"ShowUI()"); }
    void GetAudioDeviceNames(CStringArray& names) override;
    bool SelectAudioDevice(const CString& name) override;
    bool HasUnfinishedBusiness() override { return unfinishedBusiness; }
    bool IsAutomaticGainControlEnabled() override { return gainEnabled; }
    void SetAutomaticGainControlEnabled(bool enabled) override;
    bool IsAutomaticGainControlAvailable() override { return gainAvailable; }
    int GetCurrentPage() override { return page; }
    // May be null, in which case the application finds no start page to redraw.
    CView* GetCurrentPageView() override { return pageView; }
    AudioController* GetAudioController() override { return nullptr; }
    CStringArray& GetAudioDeviceNameList() override { return audioDevices; }

    void Note(const std::wstring& call) { calls.push_back(call); }

    // In the order of the calls, so comparing the whole list also checks that SelectProfile came
    // before StartRecording.
    std::vector<std::wstring> calls;
    // Not owned. Set it to null before a call to tell a missing call from one with a parent.
    CWnd* lastParent = nullptr;
    bool guest = false;
    bool signedIn = false;
    // The answers start out as success, so a test sets just the one that it wants refused.
    bool started = true;
    BOOL stopped = TRUE;
    BOOL toggled = TRUE;
    bool audioSelected = true;
    bool unfinishedBusiness = false;
    bool gainEnabled = false;
    bool gainAvailable = true;
    int page = kStartPage;
    CView* pageView = nullptr;
    // Independent of audioDevices, and SelectAudioDevice does not change it.
    CString selectedAudioDevice = L"Line In";
    CString camera;
    CString profileName;
    CStringArray audioDevices;
    CArray<FolderCacheData> folders;
    CArray<CProfileCacheData> profiles;
};

// A start page that counts its gain button's redraws.
class GainPage : public CView, public IStartPage {
public:
    // CView leaves OnDraw pure virtual, so the page needs a body for it to be made at all.
    void OnDraw(CDC*) override {}
    void ShowAudioDevice(int) override {}
    void ShowSelectedDisplay() override {}
    // Reached by a cast from the frame's CView pointer to IStartPage, which is why the page
    // derives from both.
    void UpdateGainButton() override { ++gainRedraws; }
    void SetCameraPath(const CString&) override {}
    void StopCameraPreview() override {}
    void StopFirstMeter() override {}
    int gainRedraws = 0;
};

// An event sink: answers _IRecorderEvents (unless dispatchOnly) and IDispatch,
// and counts RecorderStatusChanged; result is what its Invoke answers.
class EventSink : public IDispatch {
public:
    // With dispatchOnly the sink refuses the events' own IID and can be reached as plain
    // IDispatch. A failing result lets a test play a client whose handler fails.
    explicit EventSink(bool dispatchOnly = false, HRESULT result = S_OK)
        : m_dispatchOnly(dispatchOnly), m_result(result)
    {
    }
    virtual ~EventSink() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    // Only counts and never deletes, so a sink can live on the test's stack. It must be unadvised
    // before it goes out of scope.
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT*,
                                     EXCEPINFO*, UINT*) override;

    // Starts at one for the test's own reference. A test can see from the count whether the
    // application gave back what it took.
    std::atomic<ULONG> references{1};
    int heard = 0;
    bool wellFormed = true;   // every call was DISPID 1, IID_NULL, 0x400, a method without arguments

private:
    bool m_dispatchOnly;
    HRESULT m_result;
};

// The application over a scripted engine and communicator.
class AppFixture : public GdiplusTest::Started {
protected:
    void SetUp() override;
    void TearDown() override;
    // The frame as the application's main window.
    ScriptedFrame& MakeFrame();
    // Does no harm without a frame, so a test may call it before TearDown calls it again.
    void DestroyFrame();

    // The engine and the communicator stand before app because members are destroyed in reverse
    // order, and the application holds pointers to both.
    FrameTest::ScriptedEngine engine;
    FrameTest::ScriptedCommunicator communicator;
    std::unique_ptr<VorlaneRecorderApp> app;
    // A raw pointer, since the frame deletes itself when its window is destroyed.
    ScriptedFrame* frame = nullptr;
};

} // namespace RecorderAppTest
