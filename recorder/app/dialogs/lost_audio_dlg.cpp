/*
 * Shows one template for two warnings, silence or a lost microphone, chosen by deviceLost, which
 * must be set before DoModal. Opening adjusts the text, font and reminder box and brings the
 * window to the front; OK stores the box in dontShowAgain.
 */
#include "recorder/app/dialogs/lost_audio_dlg.h"

#include "recorder/app/dialogs/frame_dialogs_resources.h"

#include "platform/ui/pictures.h"


CLostAudioUIDlg::CLostAudioUIDlg(CWnd* parent) : CDialog(IDD_LOST_AUDIO_UI, parent)
{
    RegisterFrameDialogsResources();
}

void CLostAudioUIDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Check(dx, IDC_LOST_AUDIO_DONT_SHOW, dontShowAgain);
}

BOOL CLostAudioUIDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // LR_SHARED leaves the icon with the system, so it must not be destroyed here.
    if (const HICON icon = static_cast<HICON>(
            ::LoadImage(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_LOST_AUDIO), IMAGE_ICON, 32, 32, LR_SHARED)))
        SendDlgItemMessage(IDC_LOST_AUDIO_ICON, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    if (CWnd* message = GetDlgItem(IDC_LOST_AUDIO_MESSAGE)) {
        LOGFONT font{};
        if (CFont* current = message->GetFont())
            current->GetLogFont(&font);
        font.lfWeight = FW_BOLD;
        // Frees any earlier font before creating anew. The control doesn't own its font, so
        // boldFont has to outlive it.
        boldFont.DeleteObject();
        if (boldFont.CreateFontIndirect(&font))
            message->SetFont(&boldFont);
        if (deviceLost)
            message->SetWindowText(LoadFrameDialogsString(IDS_LOST_AUDIO_DEVICE_LOST));
    }
    if (deviceLost)
        if (CWnd* check = GetDlgItem(IDC_LOST_AUDIO_DONT_SHOW))
            check->ShowWindow(SW_HIDE);

    // To the front, past another program's foreground window.
    const HWND foreground = ::GetForegroundWindow();
    if (foreground && foreground != m_hWnd) {
        const DWORD theirs = ::GetWindowThreadProcessId(foreground, nullptr);
        const DWORD ours = ::GetCurrentThreadId();
        // Sharing the foreground thread's input state lets SetForegroundWindow succeed. A thread
        // can't attach to itself.
        const bool attached = theirs != ours && ::AttachThreadInput(ours, theirs, TRUE);
        ::SetForegroundWindow(m_hWnd);
        if (attached)
            ::AttachThreadInput(ours, theirs, FALSE);
    } else {
        ::SetForegroundWindow(m_hWnd);
    }
    ::BringWindowToTop(m_hWnd);
    return TRUE;
}
