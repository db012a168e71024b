// The finalize-progress dialog on its own thread over a scripted engine and
// manual ticks, and the presenter-and-title and profile-and-title dialogs.
#include "recorder/app/dialogs/finalize_dialogs_resources.h"
#include "recorder/app/dialogs/finalize_progress_dlg.h"
#include "recorder/app/dialogs/title_dlgs.h"

#include "recorder/app/pages/page_fields_helper.h"
#include "recorder/upload/test_main_frame.h"
#include "recorder/upload/upload_strings.h"
#include "recording/engine/record_engine_types.h"

#include "platform/mfc/mfc_test_support.h"
#include "platform/ui/test_api.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// An engine whose answers the test sets by hand. The progress dialog asks it only for
// AllSegmentsStopped, GetRenderingPercent and GetStopEvent, so the other overrides just return
// fixed values or do nothing.
class ScriptedEngine : public IRecordEngine {
public:
    // The event is manual-reset and starts unsignalled: once the dialog sets it, it stays set, so
    // the test can wait for it in a loop and then check it again.
    ScriptedEngine() : stopEvent(::CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}
    ~ScriptedEngine() override { ::CloseHandle(stopEvent); }

    void Init(bool) override {}
    void StopPowerPointThread() override {}
    void AddListener(IEngineListener*) override {}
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
    bool AllSegmentsStopped() override { return allStopped; }
    DWORD GetCaptureState() override { return kCaptureStopped; }
    bool IsPrepared() override { return false; }
    bool* GetPreparedFlag() override { return &prepared; }
    void DeleteRecordingFiles() override {}
    void SetCaptureMonitor(int) override {}
    void SetCameraDevice(const CString&) override {}
    void SetAudioCaptureDevice(int) override {}
    void SetProfileId(int) override {}
    void SetPresentationInfo(const RecordingPresentationInfo&) override {}
    RecordingPresentationInfo GetPresentationInfo() override { return {}; }
    DWORD GetRenderingPercent() override { return percent; }
    DWORD GetRecordingSize() override { return 0; }
    ULONGLONG GetTotalRecordingSize() override { return 0; }
    CString GetThumbnailPath() override { return CString(); }
    void SetLevelWindow(HWND) override {}
    bool IsSystemAudioAvailable() override { return false; }
    void SetSystemAudio(bool) override {}
    void NotifyEngineError(DWORD) override {}
    void AddRecoveredRecording(const CString&, const CString&, const CString&, const CString&) override {}
    void Rollover() override {}
    // Counts the requests, so the test can tell that later activations do not signal the engine
    // again.
    HANDLE GetStopEvent() override
    {
        ++stopEventAsked;
        return stopEvent;
    }
    void StopOnEvent() override {}
    HWND GetPptActivePresentationHwnd() override { return nullptr; }
    CString GetPresenterName() override { return L"presenter"; }
    DWORD GetCameraFileSize() override { return 0; }
    void SetCameraEnabled(bool) override {}
    void RolloverIfRecording() override {}

    // These are atomic because the test's thread and the dialog's thread use them at the same
    // time.
    std::atomic<bool> allStopped{false};
    std::atomic<DWORD> percent{0};
    std::atomic<int> stopEventAsked{0};
    HANDLE stopEvent;
    bool prepared = false;
};

// The frame: a window on the test's thread that answers the grant message,
// with the profiles the title dialog lists.
class FrameWindow : public CWnd, public RecorderUploadTest::TestMainFrame {
public:
    FrameWindow() : TestMainFrame(nullptr) {}
    CString& GetSelectedProfileName() override { return selectedProfile; }
    // Keeps the whole sequence of selections besides the current one, so a test can see that the
    // dialog really called the frame.
    void SelectProfile(const CString& name) override
    {
        selectedProfile = name;
        selections.push_back(name);
    }
    // Notes the calling thread, which the test compares with its own to show that the grant did
    // not run on the dialog's thread.
    void GrantUploaderAccessToFiles() override
    {
        ++grants;
        grantThread = ::GetCurrentThreadId();
    }

    CString selectedProfile;
    std::vector<CString> selections;
    int grants = 0;
    DWORD grantThread = 0;

protected:
    // Reached through the message map, so it runs on the thread that created the window and pumps
    // its messages.
    LRESULT OnGrant(WPARAM, LPARAM)
    {
        GrantUploaderAccessToFiles();
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(FrameWindow, CWnd)
    ON_MESSAGE(WM_FINALIZE_GRANT_UPLOADER_ACCESS, &FrameWindow::OnGrant)
END_MESSAGE_MAP()

class FinalizeDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(frame.CreateEx(0, nullptr, L"Recorder", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr));
        // The frame has to be the application's main window, because that is where the progress
        // dialog turns when it cannot use its IMainFrame as a window.
        app.m_pMainWnd = &frame;
        ASSERT_TRUE(page.CreateEx(0, nullptr, L"Page", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr));
    }
    void TearDown() override
    {
        // Turned off here as well as on in the test, so a test that stops at a failed assertion
        // does not leave the next one with a frozen clock.
        Ui::Test::SetManualTicks(false);
        page.DestroyWindow();
        // Cleared before the frame is destroyed, so the application does not keep pointing at a
        // window that is gone.
        app.m_pMainWnd = nullptr;
        frame.DestroyWindow();
        // Handles what is still queued, so that no message is left over for the next test.
        MfcTest::Pump();
    }
    // Numbers the profiles from 1 in the order given. Numbering starts again with each call, so a
    // second list needs the cache emptied first.
    void AddProfiles(std::initializer_list<const wchar_t*> titles)
    {
        int id = 1;
        for (const wchar_t* title : titles)
            frame.GetProfileCache().Add(CProfileCacheData{title, id++, false, false});
    }

    CWinApp app{L"Finalize Dialogs Test"};
    FrameWindow frame;
    CWnd page;
};

// --- finalize progress ------------------------------------------------------

TEST_F(FinalizeDialogs, TheProgressDialogRunsOnItsThreadFollowsTheEngineAndGrantsOnceOnTheFramesThread)
{
    struct Case {
        const char* name;
        bool withEvent;   // without one the test of the event fails: the dialog ends at once
    };
    for (const Case& c : {Case{"timeline event", true}, Case{"no event to test", false}}) {
        SCOPED_TRACE(c.name);
        // Timers now move only when AdvanceTicks is called, which makes the bar's position after
        // each period exact.
        Ui::Test::SetManualTicks(true);
        ScriptedEngine engine;
        engine.percent = 50;
        frame.grants = 0;
        // Null in the second case: waiting on it fails instead of timing out, and the dialog takes
        // that as a reason to end.
        HANDLE timelineReady = c.withEvent ? ::CreateEvent(nullptr, TRUE, FALSE, nullptr) : nullptr;
        // Created suspended because InitInstance reads the four fields below as soon as the thread
        // runs.
        auto* thread = static_cast<CFinalizeRecordingProgressThread*>(
            AfxBeginThread(RUNTIME_CLASS(CFinalizeRecordingProgressThread), THREAD_PRIORITY_NORMAL, 0,
                           CREATE_SUSPENDED));
        ASSERT_NE(thread, nullptr);
        // Without this the thread object would delete itself on exit, and the waits on m_hThread
        // below would read freed memory. The test deletes it instead.
        thread->m_bAutoDelete = FALSE;
        thread->parentWindow = &page;
        thread->recordEngine = &engine;
        thread->mainFrame = &frame;
        thread->timelineReadyEvent = timelineReady;
        thread->ResumeThread();

        // The first activation signals the engine's event.
        for (;;) {
            // The dialog's parent page belongs to this thread, so its messages have to be served
            // here while the other thread creates and activates the dialog.
            MfcTest::Pump();
            // Returns WAIT_OBJECT_0 only for the event itself; waiting input gives the next value,
            // and the loop pumps again.
            if (::MsgWaitForMultipleObjectsEx(1, &engine.stopEvent, 20000, QS_ALLINPUT, MWMO_INPUTAVAILABLE) ==
                WAIT_OBJECT_0)
                break;
        }
        ASSERT_EQ(::WaitForSingleObject(engine.stopEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        // InitInstance points m_pMainWnd at the dialog on its stack. That holds as long as the
        // modal loop runs, which here is until the test lets the dialog finish.
        const HWND dialog = thread->m_pMainWnd ? thread->m_pMainWnd->GetSafeHwnd() : nullptr;
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(::GetWindowThreadProcessId(dialog, nullptr), thread->m_nThreadID);
        EXPECT_EQ(::GetParent(dialog), page.m_hWnd);
        const HWND bar = ::GetDlgItem(dialog, IDC_FINALIZE_PROGRESS_BAR);
        wchar_t text[64] = {};
        ::GetDlgItemText(dialog, IDC_FINALIZE_PROGRESS_TEXT, text, 64);
        EXPECT_STREQ(text, L"Finalizing the recording.");
        // A SendMessage to another thread's window returns only after that thread has handled it,
        // so the value read is a settled one.
        const auto position = [&] { return static_cast<int>(::SendMessage(bar, PBM_GETPOS, 0, 0)); };
        // One timer period; the bar is read once the dialog's thread has
        // served it (this thread serves the page meanwhile).
        const auto tick = [&](int expected) {
            // Matches the period of the dialog's timer, so one call makes one WM_TIMER due.
            Ui::Test::AdvanceTicks(500);
            // Polls up to 2000 times, waiting at most 10 ms each time. If the bar never gets there
            // the loop gives up and the real position is returned, so the failed check shows it.
            for (int i = 0; i < 2000 && position() != expected; ++i) {
                MfcTest::Pump();
                ::MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            }
            return position();
        };
        // The dialog sets position 0, but the bar's range starts at 1, so the control holds it at
        // 1.
        EXPECT_EQ(position(), 1);   // 0 on a bar from 1
        EXPECT_EQ(tick(250), 250);
        // With rendering at 100 percent the bar stands at its middle, 500 of 1000; the rest
        // belongs to the wait for the timeline.
        engine.percent = 100;
        EXPECT_EQ(tick(500), 500);

        // From the next tick on, the dialog stops asking for the percentage and polls the timeline
        // event instead.
        engine.allStopped = true;
        if (c.withEvent) {
            int expected = 500;
            // 200 ticks are enough to see the bar stall. It gains 4 a tick from 500 to 980 in 120
            // ticks, then goes through 984, 988, 991, 993, 994, 995 and 996 to 997, where 3 / 4
            // rounds down to 0. It stays there for the remaining ticks and does not reach 1000 by
            // itself.
            for (int i = 0; i < 200; ++i) {
                const int remaining = 1000 - expected;
                expected += remaining < 20 ? remaining / 4 : 4;
                ASSERT_EQ(tick(expected), expected) << "tick " << i;
            }
            // However long the wait for the timeline lasts, nothing may be granted before its
            // event is set.
            EXPECT_EQ(frame.grants, 0);
            ::SetEvent(timelineReady);
        }
        // This tick ends the dialog in both cases: the event is set by now, or there is none and
        // the wait on it fails.
        Ui::Test::AdvanceTicks(500);
        // Keeps pumping while the thread winds down, since closing the dialog can involve the
        // parent page, which this thread owns.
        for (int i = 0; i < 2000 && ::WaitForSingleObject(thread->m_hThread, 0) == WAIT_TIMEOUT; ++i) {
            MfcTest::Pump();
            ::MsgWaitForMultipleObjectsEx(1, &thread->m_hThread, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        }
        ASSERT_EQ(::WaitForSingleObject(thread->m_hThread, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
        // The grant arrives as a message on this thread, once.
        for (int i = 0; i < 100 && frame.grants == 0; ++i) {
            // The grant is posted, so it may still be in the queue after the dialog's thread has
            // ended.
            MfcTest::Pump();
            ::MsgWaitForMultipleObjectsEx(0, nullptr, 100, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        }
        // One more round, so that a second grant, if one had been posted, would be counted as
        // well.
        MfcTest::Pump();
        EXPECT_EQ(frame.grants, 1);
        EXPECT_EQ(frame.grantThread, ::GetCurrentThreadId());
        EXPECT_EQ(engine.stopEventAsked.load(), 1);
        // The modal dialog disables its parent while it is up; the page must be usable again
        // afterwards.
        EXPECT_TRUE(page.IsWindowEnabled());
        // Allowed only now that the thread has ended, and needed because automatic deletion was
        // switched off.
        delete thread;
        if (timelineReady)
            ::CloseHandle(timelineReady);
    }
}

// --- title dialogs ----------------------------------------------------------

TEST_F(FinalizeDialogs, ThePresenterAndTitleDialogRefusesTheTitleFirstThenThePresenter)
{
    struct Case {
        const wchar_t* title;
        const wchar_t* presenter;
        const wchar_t* message;   // empty: accepted
        int focus;
    };
    // In the first row both fields are blank and only the title is reported, which fixes the order
    // of the checks. The third shows that a tab counts as blank too. The last is accepted although
    // its title has spaces around it.
    const Case cases[] = {
        {L"   ", L"", L"Please enter a title.", kIdTitleEdit},
        {L"  ", L"Ada", L"Please enter a title.", kIdTitleEdit},
        {L"Lecture 1", L" \t ", L"Please enter a presenter.", kIdPresenterEdit},
        {L" Lecture 1 ", L"Ada", L"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Win32::ToUtf8(std::wstring(c.title) + L"|" + c.presenter));
        Ui::Test::MessageBoxResponder boxes;
        // Answers the refusal's message box at once; otherwise the box would wait for a user and
        // block the test.
        boxes.AnswerAll(IDOK);
        CSetPresenterAndTitleDlg dialog(&frame, c.title, c.presenter, &frame);
        int focus = 0;
        UINT titleLimit = 0, presenterLimit = 0;
        // Runs inside DoModal, once the dialog's window exists. The results go into locals
        // captured by reference, which are checked after the dialog has closed.
        Ui::Test::RunInNextModalLoop([&](HWND modal) {
            titleLimit = static_cast<UINT>(::SendDlgItemMessage(modal, kIdTitleEdit, EM_GETLIMITTEXT, 0, 0));
            presenterLimit = static_cast<UINT>(::SendDlgItemMessage(modal, kIdPresenterEdit, EM_GETLIMITTEXT, 0, 0));
            ::SendMessage(modal, WM_COMMAND, IDOK, 0);
            // The OK command was sent, not posted, so a refusal has already shown its box and
            // moved the focus by now. The cancel that follows closes a refused dialog; an accepted
            // one has already ended with IDOK.
            focus = MfcTest::FocusId();
            ::PostMessage(modal, WM_COMMAND, IDCANCEL, 0);
        });
        const INT_PTR result = dialog.DoModal();
        EXPECT_EQ(titleLimit, 197u);
        EXPECT_EQ(presenterLimit, 50u);
        const auto calls = boxes.Calls();
        // A refused dialog is closed by the posted cancel, so IDCANCEL here means that OK did not
        // end it.
        if (*c.message) {
            EXPECT_EQ(result, IDCANCEL);
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].text, c.message);
            EXPECT_EQ(focus, c.focus);
        } else {
            EXPECT_EQ(result, IDOK);
            EXPECT_TRUE(calls.empty());
            // The title comes back exactly as typed: the spaces around " Lecture 1 " count for the
            // check but are not trimmed.
            EXPECT_EQ(dialog.title, c.title);
            EXPECT_EQ(dialog.presenter, c.presenter);
        }
    }
}

TEST_F(FinalizeDialogs, TheProfileDialogAsksForAProfileAmongThreeAndHidesTheRowForTwo)
{
    // What the dialog looks like before the test acts on it. The rectangles are kept so that the
    // layouts with three and with two profiles can be compared later.
    struct Seen {
        std::wstring caption, prompt, shown;
        BOOL listVisible = FALSE;
        int focus = 0;
        CRect window, title;
    };
    // Opens the dialog, records its state, lets act work on it and then posts a cancel, so the
    // dialog closes even when act is refused. The result is IDOK only if act got it accepted.
    const auto open = [&](const wchar_t* title, std::function<void(HWND)> act, Seen& seen,
                          Ui::Test::MessageBoxResponder& boxes, CString* profile = nullptr) {
        boxes.AnswerAll(IDOK);
        CSetProfileAndTitleDlg dialog(&frame, title, &frame);
        Ui::Test::RunInNextModalLoop([&](HWND modal) {
            wchar_t text[128] = {};
            ::GetWindowText(modal, text, 128);
            seen.caption = text;
            ::GetDlgItemText(modal, IDC_TITLE_DIALOG_PROMPT, text, 128);
            seen.prompt = text;
            ::GetDlgItemText(modal, kIdProfileCombo, text, 128);
            seen.shown = text;
            seen.listVisible = ::IsWindowVisible(::GetDlgItem(modal, kIdProfileCombo));
            // Read before act runs, so this is the focus the dialog opens with, not the one a
            // refusal sets.
            seen.focus = MfcTest::FocusId();
            ::GetWindowRect(modal, &seen.window);
            ::GetWindowRect(::GetDlgItem(modal, kIdTitleEdit), &seen.title);
            act(modal);
            ::PostMessage(modal, WM_COMMAND, IDCANCEL, 0);
        });
        const INT_PTR result = dialog.DoModal();
        // The chosen name is copied out because the dialog is local to this lambda and gone when
        // it returns.
        if (profile)
            *profile = dialog.profileName;
        return result;
    };
    const auto ok = [](HWND modal) { ::SendMessage(modal, WM_COMMAND, IDOK, 0); };

    // Three profiles: the prompt is shown and must be replaced.
    AddProfiles({L"Biology", L"Chemistry", L"Upload and Decide Later"});
    Seen three;
    {
        Ui::Test::MessageBoxResponder boxes;
        // OK is pressed with the prompt still in the list. It counts as no choice, so the dialog
        // refuses and ends by the cancel.
        EXPECT_EQ(open(L"Lecture", ok, three, boxes), IDCANCEL);
        const auto calls = boxes.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text, L"You must choose a profile.");
        EXPECT_EQ(calls[0].caption, L"Profile Required");
    }
    EXPECT_EQ(three.shown, L"Select a profile...");
    EXPECT_TRUE(three.listVisible);
    EXPECT_EQ(three.focus, kIdProfileCombo);
    EXPECT_EQ(three.caption, L"Select Profile and Enter Title");

    // A title of spaces is refused before the profile is looked at.
    {
        Seen seen;
        Ui::Test::MessageBoxResponder boxes;
        // The title and the profile are both unacceptable here, yet only one box appears, the one
        // about the title.
        EXPECT_EQ(open(L"   ", ok, seen, boxes), IDCANCEL);
        const auto calls = boxes.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text, L"Please enter a title.");
    }

    // Choosing a profile removes the prompt, tells the frame and is accepted.
    {
        // Clears the frame's selection, so the name checked below can only come from this dialog.
        frame.selectedProfile.Empty();
        Seen seen;
        Ui::Test::MessageBoxResponder boxes;
        CString chosen;
        // CB_SETCURSEL does not notify the parent, so the test sends CBN_SELCHANGE itself, as a
        // user's choice would. Without it the dialog would not learn of the change.
        const auto choose = [](HWND modal) {
            const HWND list = ::GetDlgItem(modal, kIdProfileCombo);
            // The start index -1 searches the whole list, and the exact match keeps a longer name
            // with the same beginning from being taken.
            const int index = static_cast<int>(::SendMessage(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                             reinterpret_cast<LPARAM>(L"Chemistry")));
            ::SendMessage(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
            ::SendMessage(modal, WM_COMMAND, MAKEWPARAM(kIdProfileCombo, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
            ::SendMessage(modal, WM_COMMAND, IDOK, 0);
        };
        EXPECT_EQ(open(L"Lecture", choose, seen, boxes, &chosen), IDOK);
        EXPECT_TRUE(boxes.Calls().empty());
        EXPECT_EQ(chosen, L"Chemistry");
        ASSERT_FALSE(frame.selections.empty());
        EXPECT_EQ(frame.selections.back(), L"Chemistry");
    }

    // Two entries: the row hides and the dialog is 35 pixels lower.
    frame.GetProfileCache().RemoveAll();
    // The earlier choice of Chemistry is still stored in the frame and is not in the new list.
    frame.selectedProfile.Empty();
    AddProfiles({L"Biology", L"Upload and Decide Later"});
    Seen two;
    {
        Ui::Test::MessageBoxResponder boxes;
        // With the row hidden there is no profile to ask for, so a title alone is enough.
        EXPECT_EQ(open(L"Lecture", ok, two, boxes), IDOK);
        EXPECT_TRUE(boxes.Calls().empty());
    }
    EXPECT_FALSE(two.listVisible);
    EXPECT_EQ(two.caption, L"Enter Title");
    EXPECT_EQ(two.prompt, L"Enter a title for this presentation.");
    EXPECT_EQ(two.focus, kIdTitleEdit);
    // Height and title position both shrink by 35, so the controls below the hidden row move up
    // with the edge and leave no gap.
    EXPECT_EQ(two.window.Height(), three.window.Height() - 35);
    // The title is measured from the top of its own window, so it does not matter where on the
    // screen the two dialogs opened.
    EXPECT_EQ(two.title.top - two.window.top, three.title.top - three.window.top - 35);
}

} // namespace
