/*
 * Keeps a modal dialog open until the uploader has reached a server or the user gives up. Each
 * attempt queues a question to the communicator thread and starts a timer. A positive answer comes
 * back through a static callback that posts a message to the dialog, which then ends with IDOK. If
 * the timer fires first, the question is cancelled and the failure text appears with the buttons
 * to try again or exit. Whether those buttons are visible also decides what Enter and Escape may
 * do.
 */
#include "recorder/app/dialogs/first_time_connection_dlg.h"

#include "recorder/app/dialogs/frame_dialogs_resources.h"
#include "recorder/app/shared/main_frame_interface.h"
#include "recorder/upload/upload_communicator_thread.h"

#include "foundation/controls/bitmap_dc.h"
#include "foundation/util/fit_size.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr FirstTimeConnectionDlgLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CFirstTimeConnectionDlg");
    return logger;
}

constexpr COLORREF kPanelColor = RGB(242, 242, 242);
constexpr COLORREF kBackgroundColor = RGB(65, 64, 66);

} // namespace

BEGIN_MESSAGE_MAP(CFirstTimeConnectionDlg, CDialog)
    ON_BN_CLICKED(IDC_FIRST_TIME_TRY_AGAIN, &CFirstTimeConnectionDlg::OnTryAgain)
    ON_BN_CLICKED(IDC_FIRST_TIME_EXIT, &CFirstTimeConnectionDlg::OnExit)
    ON_WM_LBUTTONDOWN()
    ON_MESSAGE(WM_FIRST_TIME_CHANGE_SERVER, &CFirstTimeConnectionDlg::OnChangeServer)
    ON_MESSAGE(WM_FIRST_TIME_CONNECTED, &CFirstTimeConnectionDlg::OnConnected)
    ON_WM_ERASEBKGND()
    ON_WM_TIMER()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CFirstTimeConnectionDlg::CFirstTimeConnectionDlg(IMainFrame* frame, CWnd* parent)
    : CDialog(IDD_FIRST_TIME_CONNECTION, parent), mainFrame(frame)
{
    // Runs after the base class has been given its template id but before DoModal needs the
    // template, which is early enough.
    RegisterFrameDialogsResources();
    logo.LoadPng(IDP_FIRST_TIME_LOGO);
    tryAgainButton.normalColor = RGB(195, 61, 57);
    tryAgainButton.pressedColor = RGB(175, 41, 37);
    tryAgainButton.backgroundColor = kPanelColor;
    exitButton.normalColor = RGB(87, 87, 87);
    exitButton.pressedColor = RGB(67, 67, 67);
    exitButton.backgroundColor = kPanelColor;
}

void CFirstTimeConnectionDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_FIRST_TIME_SPINNER, spinner);
    DDX_Control(dx, IDC_FIRST_TIME_CONNECTING, connectingPlaceholder);
    DDX_Control(dx, IDC_FIRST_TIME_FAILED, failedPlaceholder);
    DDX_Control(dx, IDC_FIRST_TIME_TRY_AGAIN, tryAgainButton);
    DDX_Control(dx, IDC_FIRST_TIME_EXIT, exitButton);
}

void CFirstTimeConnectionDlg::SetRichText(CNewRichEditControl& control, UINT stringId)
{
    // The message carries only a pointer to the text, so the string has to live until SendMessage
    // returns.
    const std::string rtf = Win32::ToUtf8(LoadFrameDialogsString(stringId));
    SETTEXTEX how{ST_DEFAULT, 1200};
    control.SendMessage(EM_SETTEXTEX, reinterpret_cast<WPARAM>(&how), reinterpret_cast<LPARAM>(rtf.c_str()));
    control.SendMessage(EM_SETBKGNDCOLOR, 0, kPanelColor);
}

BOOL CFirstTimeConnectionDlg::OnInitDialog()
{
    // The base call runs DoDataExchange, which attaches the two placeholders. The rich edit
    // controls are made from them, so this has to come first.
    CDialog::OnInitDialog();
    if (connectingText.CreateFromPlaceholder(&connectingPlaceholder))
        SetRichText(connectingText, IDS_FIRST_TIME_CONNECTING);
    if (failedText.CreateFromPlaceholder(&failedPlaceholder))
        SetRichText(failedText, IDS_FIRST_TIME_FAILED);
    StartAttempt();
    GotoDlgCtrl(&tryAgainButton);
    // FALSE tells Windows that the focus has been set here; TRUE would let it move the focus to
    // its default control.
    return FALSE;
}

void CFirstTimeConnectionDlg::AskCommunicator()
{
    IUploaderCommunicatorThread* thread = mainFrame ? mainFrame->GetUploadCommunicatorThread() : nullptr;
    if (!thread) {
        LOG4CXX_WARN(FirstTimeConnectionDlgLog(), "AskCommunicator(): No communicator thread to ask");
        return;
    }
    // Passes the window handle rather than this, so the callback touches no dialog object that may
    // be gone when the answer arrives.
    thread->QueueHasContactedServerBefore(&CFirstTimeConnectionDlg::OnContactedServerBefore, m_hWnd);
}

void CFirstTimeConnectionDlg::CancelQuestion()
{
    if (IUploaderCommunicatorThread* thread = mainFrame ? mainFrame->GetUploadCommunicatorThread() : nullptr)
        thread->CancelHasContactedServerBefore();
}

void CFirstTimeConnectionDlg::StartAttempt()
{
    spinner.ShowWindow(SW_SHOW);
    spinner.SetTimer(IDT_WAIT_SPINNER, WAIT_SPINNER_INTERVAL_MS, nullptr);
    // The rich edit controls may have failed to be created; the dialog then works without their
    // text.
    if (connectingText.m_hWnd)
        connectingText.ShowWindow(SW_SHOW);
    if (failedText.m_hWnd)
        failedText.ShowWindow(SW_HIDE);
    tryAgainButton.ShowWindow(SW_HIDE);
    exitButton.ShowWindow(SW_HIDE);
    // Setting a timer under an id that is already running restarts it, so a new attempt has its
    // full ten seconds.
    SetTimer(IDT_FIRST_TIME_ATTEMPT, kFirstTimeAttemptMs, nullptr);
    AskCommunicator();
}

void CFirstTimeConnectionDlg::OnContactedServerBefore(void* context, bool contacted)
{
    // A negative answer is dropped. The attempt then simply runs until its timer fires, and the
    // user sees the same failure as with no answer.
    if (contacted)
        ::PostMessage(static_cast<HWND>(context), WM_FIRST_TIME_CONNECTED, 0, 0);
}

LRESULT CFirstTimeConnectionDlg::OnConnected(WPARAM, LPARAM)
{
    EndDialog(IDOK);
    return 0;
}

void CFirstTimeConnectionDlg::OnTimer(UINT_PTR id)
{
    if (id != IDT_FIRST_TIME_ATTEMPT) {
        CDialog::OnTimer(id);
        return;
    }
    // Windows timers repeat, so this one is stopped to report the failure once per attempt.
    KillTimer(IDT_FIRST_TIME_ATTEMPT);
    LOG4CXX_INFO(FirstTimeConnectionDlgLog(), "OnTimer(): No server reached within the attempt");
    spinner.ShowWindow(SW_HIDE);
    spinner.KillTimer(IDT_WAIT_SPINNER);
    spinner.Invalidate();
    if (connectingText.m_hWnd)
        connectingText.ShowWindow(SW_HIDE);
    if (failedText.m_hWnd)
        failedText.ShowWindow(SW_SHOW);
    tryAgainButton.ShowWindow(SW_SHOW);
    exitButton.ShowWindow(SW_SHOW);
    // The attempt is over, so its question is withdrawn before "Try again" can queue a new one.
    CancelQuestion();
}

void CFirstTimeConnectionDlg::OnTryAgain() { StartAttempt(); }

void CFirstTimeConnectionDlg::OnExit() { EndDialog(IDCLOSE); }

void CFirstTimeConnectionDlg::OnOK()
{
    // Enter arrives here. While an attempt runs the button is hidden, so Enter cannot start a
    // second one on top of it.
    if (tryAgainButton.IsWindowVisible())
        StartAttempt();
}

void CFirstTimeConnectionDlg::OnCancel()
{
    // Escape and the close box arrive here. During an attempt the Exit button is hidden and they
    // are ignored, so the dialog can be left this way only after a failure.
    if (exitButton.IsWindowVisible())
        EndDialog(IDCLOSE);
}

void CFirstTimeConnectionDlg::OnLButtonDown(UINT flags, CPoint point)
{
    // A negative result means the key is down. The server dialog is opened through a posted
    // message, so this click is fully handled before that dialog appears.
    if (::GetKeyState(VK_SHIFT) < 0)
        PostMessage(WM_FIRST_TIME_CHANGE_SERVER, 0, 0);
    CDialog::OnLButtonDown(flags, point);
}

LRESULT CFirstTimeConnectionDlg::OnChangeServer(WPARAM, LPARAM)
{
    // The old question and timer are stopped first, so the attempt cannot time out while the user
    // is still typing the address. Afterwards the question is asked again with a full period.
    CancelQuestion();
    KillTimer(IDT_FIRST_TIME_ATTEMPT);
    if (mainFrame)
        mainFrame->ShowEndpointUrlDialog();
    AskCommunicator();
    SetTimer(IDT_FIRST_TIME_ATTEMPT, kFirstTimeAttemptMs, nullptr);
    return 0;
}

BOOL CFirstTimeConnectionDlg::OnEraseBkgnd(CDC* dc)
{
    CRect client;
    GetClientRect(&client);
    // Background and logo are drawn into a memory bitmap and copied over in one step, so the empty
    // background does not flash up before the logo.
    QVXCtrl::QVXGDI::BitmapDC memory(dc, client.Width(), client.Height());
    memory.FillSolidRect(0, 0, client.Width(), client.Height(), kBackgroundColor);
    if (logo.bitmap && logo.bitmap->GetWidth() && logo.bitmap->GetHeight()) {
        SIZE size{static_cast<LONG>(logo.bitmap->GetWidth()), static_cast<LONG>(logo.bitmap->GetHeight())};
        FitSizeIntoRect(static_cast<RECT>(client), size, true);
        Gdiplus::Graphics g(memory.GetSafeHdc());
        g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
        // Half of the space left over goes on each side: a logo 400 wide in a client area of 600
        // starts at 100.
        g.DrawImage(logo.bitmap, static_cast<int>((client.Width() - size.cx) / 2),
                    static_cast<int>((client.Height() - size.cy) / 2), static_cast<int>(size.cx),
                    static_cast<int>(size.cy));
    }
    dc->BitBlt(0, 0, client.Width(), client.Height(), &memory, 0, 0, SRCCOPY);
    // Tells Windows that the background has been painted, so it is not erased again.
    return TRUE;
}

void CFirstTimeConnectionDlg::OnDestroy()
{
    // Withdraws an open question while the window handle given to it as context still exists.
    CancelQuestion();
    CDialog::OnDestroy();
}
