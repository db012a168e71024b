// Framework threads: a second user-interface thread runs a modal dialog whose
// parent lives on the main thread; which main window each thread sees.
#include "platform/mfc/mfc_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

constexpr UINT kProgressDialog = 7003;
constexpr int kBar = 1099;
constexpr int kText = 1100;

// The control ids kBar and kText tie this template to CProgressDlg: kBar is bound to m_bar, kText
// receives the text set in OnInitDialog.
const Ui::DialogResource g_progress(kProgressDialog,
                                    DIALOGEX(0, 0, 200, 60)
                                        .STYLE(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION)
                                        .CAPTION(L"Finalizing Presentation")
                                        .FONT(8, L"MS Shell Dlg")
                                        .Controls({
                                            CONTROL(L"", kBar, PROGRESS_CLASS, 0, 7, 7, 186, 12),
                                            LTEXT(L"", kText, 7, 25, 186, 8),
                                        }));

class CProgressDlg : public CDialog {
public:
    explicit CProgressDlg(CWnd* parent) : CDialog(kProgressDialog, parent) {}
    CProgressCtrl m_bar;

    BOOL OnInitDialog() override
    {
        // The base call runs the data exchange, and DoDataExchange binds m_bar to the bar control
        // there. The range and position calls below need that binding, so they come after it.
        CDialog::OnInitDialog();
        SetDlgItemText(kText, L"Finalizing the recording.");
        m_bar.SetRange32(1, 1000);
        // Position 0 lies below the range set above, so the bar holds 1 instead; the first test
        // reads that value back with PBM_GETPOS.
        m_bar.SetPos(0);
        return TRUE;
    }
    void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, kBar, m_bar); }
};

// What the progress thread saw.
struct Seen {
    // A plain pointer is enough here: SetUp writes it before the progress thread is created, and
    // that thread only reads it.
    CWnd* parent = nullptr;
    std::atomic<bool> mainWasDialog{false};
    std::atomic<INT_PTR> result{0};
};
Seen g_seen;

class CProgressThread : public CWinThread {
    DECLARE_DYNCREATE(CProgressThread)
public:
    BOOL InitInstance() override
    {
        // The dialog is a local of this function, so m_pMainWnd may point at it only until DoModal
        // returns and is cleared before the dialog goes out of scope.
        CProgressDlg dlg(g_seen.parent);
        m_pMainWnd = &dlg;
        g_seen.mainWasDialog = AfxGetMainWnd() == &dlg;
        g_seen.result = dlg.DoModal();
        m_pMainWnd = nullptr;
        return FALSE;   // the thread ends with its dialog
    }
};
IMPLEMENT_DYNCREATE(CProgressThread, CWinThread)

// Waits for a handle while serving the calling thread's messages.
bool WaitPumping(HANDLE handle)
{
    for (;;) {
        // With one handle, WAIT_OBJECT_0 means the thread has ended and WAIT_OBJECT_0 + 1 that
        // messages are waiting. Anything else, such as ten seconds without either, counts as
        // failure. The ten seconds start afresh after each pump.
        const DWORD result = MsgWaitForMultipleObjects(1, &handle, FALSE, 10000, QS_ALLINPUT);
        if (result == WAIT_OBJECT_0)
            return true;
        if (result != WAIT_OBJECT_0 + 1)
            return false;
        // Messages that another thread sends to a window of this thread are handled only while
        // this thread serves its queue. A plain wait could leave both threads waiting for each
        // other, since the dialog's parent lives here.
        MfcTest::Pump();
    }
}

class UiThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(parent.CreateEx(0, nullptr, L"Page", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 500, 400, nullptr,
                                    nullptr));
        app.m_pMainWnd = &parent;
        g_seen.parent = &parent;
    }
    void TearDown() override
    {
        // Cleared before the window is destroyed: CWnd::OnNcDestroy posts a quit message when the
        // current framework thread's main window goes, and that message would be left in the queue
        // for the next test.
        app.m_pMainWnd = nullptr;
        parent.DestroyWindow();
    }

    CWinApp app{L"Thread Test"};
    CWnd parent;
};

TEST_F(UiThread, AModalDialogOnASecondThreadDisablesItsParentOnTheMainThread)
{
    std::atomic<bool> parentDisabled{false};
    std::atomic<HWND> owner{nullptr};
    std::atomic<int> position{-1};
    std::atomic<DWORD> dialogThread{0};
    // The probe stores its findings in atomics and sends IDOK last, because that ends the dialog
    // it is looking at. The checks run on the main thread after the progress thread has ended.
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        parentDisabled = !::IsWindowEnabled(parent.m_hWnd);
        owner = ::GetWindow(modal, GW_OWNER);
        position = static_cast<int>(::SendDlgItemMessage(modal, kBar, PBM_GETPOS, 0, 0));
        dialogThread = GetWindowThreadProcessId(modal, nullptr);
        ::SendMessage(modal, WM_COMMAND, IDOK, 0);
    });
    // Started suspended so that m_bAutoDelete can be cleared before ThreadMain reads it. Otherwise
    // the thread could delete the object while the test still needs its handle and id.
    CWinThread* thread = AfxBeginThread(RUNTIME_CLASS(CProgressThread), THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    thread->m_bAutoDelete = FALSE;
    thread->ResumeThread();
    ASSERT_TRUE(WaitPumping(thread->m_hThread));
    // The id is copied out first because the object is deleted on the next line, ahead of the
    // comparisons.
    const DWORD threadId = thread->m_nThreadID;
    delete thread;

    EXPECT_TRUE(parentDisabled);
    EXPECT_TRUE(parent.IsWindowEnabled());
    EXPECT_EQ(owner.load(), parent.m_hWnd);
    EXPECT_EQ(position.load(), 1);   // position 0 is held inside the range 1..1000
    EXPECT_EQ(dialogThread.load(), threadId);
    EXPECT_NE(threadId, GetCurrentThreadId());
    EXPECT_TRUE(g_seen.mainWasDialog);
    EXPECT_EQ(g_seen.result.load(), IDOK);
    EXPECT_EQ(AfxGetMainWnd(), &parent);
}

UINT WorkerSeesMainWindow(LPVOID parameter)
{
    *static_cast<CWnd**>(parameter) = AfxGetMainWnd();
    // ThreadMain returns this value as the thread's exit code, which the test reads with
    // GetExitCodeThread.
    return 7;
}

TEST_F(UiThread, AWorkerSeesTheApplicationsMainWindowAndAForeignThreadNone)
{
    CWnd* seenByWorker = nullptr;
    CWinThread* worker = AfxBeginThread(&WorkerSeesMainWindow, &seenByWorker, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(worker, nullptr);
    worker->m_bAutoDelete = FALSE;
    worker->ResumeThread();
    ASSERT_TRUE(WaitPumping(worker->m_hThread));
    DWORD code = 0;
    GetExitCodeThread(worker->m_hThread, &code);
    delete worker;
    // The worker has neither an active nor a main window of its own, so GetMainWnd falls back to
    // the application's.
    EXPECT_EQ(seenByWorker, &parent);
    EXPECT_EQ(code, 7u);

    // Both variables start out non-null, so finding null afterwards proves that the foreign thread
    // really stored its results.
    CWnd* seenByForeign = &parent;
    CWinThread* foreignThread = reinterpret_cast<CWinThread*>(1);
    std::thread foreign([&] {
        seenByForeign = AfxGetMainWnd();
        foreignThread = AfxGetThread();
    });
    foreign.join();
    EXPECT_EQ(seenByForeign, nullptr);
    EXPECT_EQ(foreignThread, nullptr);
}

TEST_F(UiThread, DestroyingTheMainWindowEndsTheThreadsLoop)
{
    struct CLoopThread : CWinThread {
        CWnd window;
        BOOL InitInstance() override
        {
            if (!window.CreateEx(0, nullptr, L"Loop", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr))
                return FALSE;
            m_pMainWnd = &window;
            // The message waits in the queue until Run starts. Its default handling destroys the
            // window, OnNcDestroy then posts the quit message, and the loop ends through
            // ExitInstance.
            window.PostMessage(WM_CLOSE);
            return TRUE;
        }
    };
    auto* thread = new CLoopThread;
    // Cleared before CreateThread, so this thread need not be started suspended.
    thread->m_bAutoDelete = FALSE;
    ASSERT_TRUE(thread->CreateThread());
    ASSERT_TRUE(WaitPumping(thread->m_hThread));
    // OnNcDestroy cleared the thread's main window and Detach the window handle; the object itself
    // is still there because automatic deletion is off.
    EXPECT_EQ(thread->m_pMainWnd, nullptr);
    EXPECT_EQ(thread->window.m_hWnd, nullptr);
    delete thread;
}

} // namespace
