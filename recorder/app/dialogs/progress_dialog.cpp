/*
 * Shows the progress of work done on another thread, which reports through posted messages so that
 * the controls are touched only by the dialog's own thread. Title and text set before the window
 * exists are kept and applied during initialization. An optional suspended thread is started as
 * the last step there.
 */
#include "recorder/app/dialogs/progress_dialog.h"

#include "recorder/app/dialogs/small_dialogs_resources.h"

#include <algorithm>

BEGIN_MESSAGE_MAP(CProgressDialog, CDialog)
    ON_MESSAGE(WM_PROGRESS_STEP, &CProgressDialog::OnStep)
    ON_MESSAGE(WM_PROGRESS_END, &CProgressDialog::OnEnd)
    ON_MESSAGE(WM_PROGRESS_TEXT, &CProgressDialog::OnTextMessage)
    ON_MESSAGE(WM_PROGRESS_RANGE, &CProgressDialog::OnRange)
END_MESSAGE_MAP()

CProgressDialog::CProgressDialog(CWnd* parent) : CDialog((RegisterSmallDialogsResources(), IDD_PROGRESS_DIALOG), parent) {}

BOOL CProgressDialog::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Without the bar controlsReady stays false, and the step and range handlers then do nothing.
    if (CWnd* bar = GetDlgItem(IDC_PROGRESS_BAR))
        controlsReady = progress.SubclassWindow(bar->m_hWnd) != FALSE;
    // Sets the default text first, so that a pending text can replace it.
    OnTextMessage(0, 0);
    if (!pendingTitle.IsEmpty())
        SetWindowText(pendingTitle);
    if (!pendingText.IsEmpty())
        SetDlgItemText(IDC_PROGRESS_TEXT, pendingText);
    if (controlsReady) {
        progress.SetRange(0, 100);
        progress.SetStep(1);
    }
    // Last on purpose: the worker may post at once, and the range set above must not overwrite one
    // it sends.
    if (thread)
        thread->ResumeThread();
    return FALSE;
}

void CProgressDialog::SetTitle(const CString& title)
{
    if (GetSafeHwnd())
        SetWindowText(title);
    else
        pendingTitle = title;
}

void CProgressDialog::SetText(const CString& text)
{
    if (GetSafeHwnd() && GetDlgItem(IDC_PROGRESS_TEXT))
        SetDlgItemText(IDC_PROGRESS_TEXT, text);
    else
        pendingText = text;
}

// Moves relative to the current position: at 30, a step of 5 gives 35.
LRESULT CProgressDialog::OnStep(WPARAM, LPARAM lParam)
{
    if (controlsReady)
        progress.SetPos(progress.GetPos() + static_cast<int>(lParam));
    return 0;
}

LRESULT CProgressDialog::OnEnd(WPARAM wParam, LPARAM)
{
    EndDialog(static_cast<int>(wParam));
    return 0;
}

LRESULT CProgressDialog::OnTextMessage(WPARAM wParam, LPARAM)
{
    SetDlgItemText(IDC_PROGRESS_TEXT, LoadSmallDialogsString(wParam == 1 ? IDS_RECOVERING_RECORDING
                                                                         : IDS_PREPARING_TO_RECOVER));
    return 0;
}

LRESULT CProgressDialog::OnRange(WPARAM, LPARAM lParam)
{
    // The bar's range is 16 bits wide: a larger count stops at its top
    // instead of wrapping to a small one.
    const LPARAM top = std::clamp<LPARAM>(lParam, 0, 65535);
    // The cast keeps the 16 bits unchanged: 65535 becomes -1 as a short, and the control reads the
    // same bits as 65535 again.
    if (controlsReady)
        progress.SetRange(0, static_cast<short>(static_cast<WORD>(top)));
    return 0;
}
