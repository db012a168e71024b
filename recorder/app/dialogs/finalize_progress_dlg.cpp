/*
 * Shows a modal progress dialog on its own thread while a recording is finalized. The thread's
 * InitInstance builds the dialog from fields set before it was resumed, and the first activation
 * signals the engine's stop event and starts a timer. That timer drives the rest: it shows the
 * engine's percentage until the segments have stopped, then moves slowly on until the timeline
 * event is set. It then ends the dialog and posts the grant message to the frame.
 */
#include "recorder/app/dialogs/finalize_progress_dlg.h"

#include "recorder/app/dialogs/finalize_dialogs_resources.h"
#include "recorder/app/shared/main_frame_interface.h"
#include "recording/engine/record_engine_types.h"

#include "platform/win32/sync.h"

#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr FinalizeProgressDlgLog() { return log4cxx::Logger::getLogger("recorder.app.dialogs.CFinalizeRecordingProgressDlg"); }

constexpr UINT_PTR kProgressTimer = 999;
constexpr UINT kProgressTimerMs = 500;
constexpr int kBarEnd = 1000;

} // namespace

BEGIN_MESSAGE_MAP(CFinalizeRecordingProgressDlg, CDialog)
    ON_WM_ACTIVATE()
    ON_WM_TIMER()
END_MESSAGE_MAP()

CFinalizeRecordingProgressDlg::CFinalizeRecordingProgressDlg(CWnd* parent, IRecordEngine* recordEngine,
                                                             IMainFrame* mainFrame, HANDLE timelineReadyEvent)
    : CDialog((RegisterFinalizeDialogsResources(), IDD_FINALIZE_PROGRESS), parent),
      m_parent(parent),
      m_recordEngine(recordEngine),
      m_mainFrame(mainFrame),
      m_timelineReadyEvent(timelineReadyEvent)
{
}

BOOL CFinalizeRecordingProgressDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_FINALIZE_PROGRESS_TEXT, LoadFinalizeDialogsString(IDS_FINALIZING_RECORDING));
    if (CWnd* bar = GetDlgItem(IDC_FINALIZE_PROGRESS_BAR)) {
        m_progress.SubclassWindow(bar->m_hWnd);
        m_progress.SetRange32(1, kBarEnd);
        m_progress.SetPos(0);
    }
    return TRUE;
}

void CFinalizeRecordingProgressDlg::OnActivate(UINT state, CWnd* other, BOOL minimized)
{
    CDialog::OnActivate(state, other, minimized);
    // WM_ACTIVATE comes again whenever the user switches windows; only the first activation may
    // signal the engine.
    if (state == WA_INACTIVE || !m_firstActivation)
        return;
    m_firstActivation = false;
    // The engine waits for this before it finalizes.
    if (m_recordEngine) {
        if (HANDLE stop = m_recordEngine->GetStopEvent())
            ::SetEvent(stop);
    }
    SetTimer(kProgressTimer, kProgressTimerMs, nullptr);
}

void CFinalizeRecordingProgressDlg::OnTimer(UINT_PTR id)
{
    if (id != kProgressTimer) {
        KillTimer(kProgressTimer);
        EndDialog(1);
        return;
    }
    // The percentage covers positions up to 500: 50 * 1000 / 200 is 250, and 100 gives 500.
    if (m_recordEngine && !m_recordEngine->AllSegmentsStopped()) {
        // Finishing the segments fills the first half of the bar.
        m_progress.SetPos(static_cast<int>(m_recordEngine->GetRenderingPercent() * kBarEnd / 200));
        return;
    }
    // A wait of 0 only polls, so the dialog keeps painting. A null handle becomes WAIT_FAILED,
    // which ends the dialog below instead of waiting forever.
    const DWORD ready = m_timelineReadyEvent ? ::WaitForSingleObject(m_timelineReadyEvent, 0) : WAIT_FAILED;
    if (ready != WAIT_TIMEOUT) {
        m_progress.SetPos(kBarEnd);
        KillTimer(kProgressTimer);
        EndDialog(1);
        // EndDialog only marks the modal loop to stop, so the dialog's members are still valid
        // here.
        GrantUploaderAccess();
        return;
    }
    const int position = m_progress.GetPos();
    const int remaining = kBarEnd - position;
    m_progress.SetPos(position + (remaining < 20 ? remaining / 4 : 4));
}

void CFinalizeRecordingProgressDlg::GrantUploaderAccess()
{
    // The grant reads the frame's presentation: it runs on the frame's
    // thread, never on this one.
    CWnd* frame = dynamic_cast<CWnd*>(m_mainFrame);
    // Falls back to the application's main window when the interface is not a CWnd or its window
    // does not exist.
    if (!frame || !frame->GetSafeHwnd()) {
        CWinApp* app = AfxGetApp();
        frame = app ? app->m_pMainWnd : nullptr;
    }
    if (!frame || !frame->GetSafeHwnd() ||
        !::PostMessage(frame->GetSafeHwnd(), WM_FINALIZE_GRANT_UPLOADER_ACCESS, 0, 0))
        LOG4CXX_ERROR(FinalizeProgressDlgLog(), "GrantUploaderAccess(): the frame's window is gone; the uploader gets no access");
}

IMPLEMENT_DYNCREATE(CFinalizeRecordingProgressThread, CWinThread)

BOOL CFinalizeRecordingProgressThread::InitInstance()
{
    CFinalizeRecordingProgressDlg dialog(parentWindow, recordEngine, mainFrame, timelineReadyEvent);
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
    // FALSE keeps the thread from entering a message loop of its own; DoModal has already run the
    // only one it needs.
    return FALSE;
}
