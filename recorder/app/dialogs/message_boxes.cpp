/*
 * Lays out three small modal dialogs as they open: an endpoint prompt and two message boxes with
 * texts given by the caller. OnInitDialog first lets CDialog set up the controls, then fills in
 * texts, measures them in pixels and moves the controls to fit. The prompt exchanges its fields
 * with the controls through DDX, while the message boxes push theirs in by hand. If a control that
 * the layout depends on is missing, OnInitDialog returns early and the template's positions stay.
 */
#include "recorder/app/dialogs/message_boxes.h"

#include "recorder/app/dialogs/small_dialogs_resources.h"

namespace {

// The control's rectangle in the dialog's client coordinates.
CRect ChildRect(const CWnd& dialog, const CWnd& control)
{
    CRect rect;
    control.GetWindowRect(&rect);
    // GetWindowRect gives screen coordinates, but SetWindowPos places a child in its parent's
    // client coordinates, so callers need this conversion before they move a control.
    dialog.ScreenToClient(&rect);
    return rect;
}

// The text's width in the dialog's font.
int TextWidth(CWnd& dialog, const CString& text)
{
    CClientDC dc(&dialog);
    // A new client DC starts with the system font, so without this the measured width would not
    // match labels drawn in the dialog's font.
    CFont* old = dc.SelectObject(dialog.GetFont());
    const int width = dc.GetTextExtent(text).cx;
    dc.SelectObject(old);
    return width;
}

int ClientWidth(const CWnd& control)
{
    CRect client;
    control.GetClientRect(&client);
    return client.Width();
}

} // namespace

// The comma expression runs RegisterSmallDialogsResources() before the CDialog base is
// constructed, which a call in the body could not do. Its result is dropped and CDialog receives
// the template id. The other two constructors use the same form.
CEndpointUrlDlg::CEndpointUrlDlg(CWnd* parent)
    : CDialog((RegisterSmallDialogsResources(), IDD_ENDPOINT_URL_DLG), parent)
{
}

// Runs in both directions: CDialog::OnInitDialog copies the fields into the controls, and OK
// copies them back. Cancel leaves the fields as they were.
void CEndpointUrlDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, IDC_ENDPOINT_URL, endpointUrl);
    DDX_Check(dx, IDC_IGNORE_SSL_ERRORS, ignoreSslErrors);
    DDX_Control(dx, IDC_ENDPOINT_WARNING_ICON, m_warningIcon);
}

BOOL CEndpointUrlDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    if (!hasUploadingPresentations)
        return TRUE;
    // DDX_Control attaches the icon during CDialog::OnInitDialog, so the handle can be tested only
    // after that call.
    CStatic* icon = m_warningIcon.m_hWnd ? &m_warningIcon : nullptr;
    CWnd* warning = GetDlgItem(IDC_ENDPOINT_WARNING_TEXT);
    if (!icon || !warning)
        return TRUE;
    icon->SetIcon(::LoadIcon(nullptr, IDI_WARNING));
    icon->ShowWindow(SW_SHOW);
    warning->ShowWindow(SW_SHOW);
    // Measured after SetIcon, because a static icon control can take its icon's size. An icon 32
    // pixels high gives 48 extra pixels.
    const int grow = ChildRect(*this, *icon).Height() * 3 / 2;
    CRect window;
    GetWindowRect(&window);
    SetWindowPos(nullptr, 0, 0, window.Width(), window.Height() + grow, SWP_NOMOVE | SWP_NOZORDER);
    // The window has grown at the bottom, so these controls move down by the same amount to free
    // the space for the warning.
    for (const int id : {IDC_ENDPOINT_URL, IDC_IGNORE_SSL_ERRORS, IDOK, IDCANCEL}) {
        if (CWnd* control = GetDlgItem(id)) {
            const CRect rect = ChildRect(*this, *control);
            control->SetWindowPos(nullptr, rect.left, rect.top + grow, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        }
    }
    return TRUE;
}

CTwoButtonMessageBox::CTwoButtonMessageBox(const CString& caption, const CString& text, const CString& okText,
                                           const CString& cancelText, CWnd* parent)
    : CDialog((RegisterSmallDialogsResources(), IDD_TWO_BUTTON_MESSAGE_BOX), parent),
      caption(caption),
      text(text),
      okText(okText),
      cancelText(cancelText)
{
}

BOOL CTwoButtonMessageBox::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetWindowText(caption);
    SetDlgItemText(IDC_MESSAGE_BOX_TEXT, text);
    CWnd* ok = GetDlgItem(IDOK);
    CWnd* cancel = GetDlgItem(IDCANCEL);
    if (!ok || !cancel)
        return TRUE;
    ok->SetWindowText(okText);
    cancel->SetWindowText(cancelText);
    for (CWnd* button : {ok, cancel}) {
        CString label;
        button->GetWindowText(label);
        const int textWidth = TextWidth(*this, label);
        const int buttonWidth = ClientWidth(*button);
        if (textWidth <= buttonWidth)
            continue;
        const int half = (textWidth - buttonWidth) / 2;
        const CRect rect = ChildRect(*this, *button);
        button->SetWindowPos(nullptr, rect.left - half, rect.top, textWidth + half, rect.Height(), SWP_NOZORDER);
    }
    // Read only after the loop, since widening may have changed both rectangles.
    const CRect okRect = ChildRect(*this, *ok);
    const CRect cancelRect = ChildRect(*this, *cancel);
    // Cancel stays put and OK is set 8 pixels to its left, on the same top. With Cancel at 200 and
    // OK 90 wide, OK runs from 102 to 192.
    ok->SetWindowPos(nullptr, cancelRect.left - 8 - okRect.Width(), cancelRect.top, okRect.Width(), okRect.Height(),
                     SWP_NOZORDER);
    return TRUE;
}

// CDialog already handles IDOK and IDCANCEL, so only the third button needs an entry.
BEGIN_MESSAGE_MAP(CThreeButtonMessageBox, CDialog)
    ON_BN_CLICKED(IDC_THIRD_BUTTON, &CThreeButtonMessageBox::OnButton4)
END_MESSAGE_MAP()

CThreeButtonMessageBox::CThreeButtonMessageBox(const CString& caption, const CString& text, const CString& button1Text,
                                               const CString& button4Text, const CString& button2Text, CWnd* parent)
    : CDialog((RegisterSmallDialogsResources(), IDD_THREE_BUTTON_MESSAGE_BOX), parent),
      caption(caption),
      text(text),
      button1Text(button1Text),
      button4Text(button4Text),
      button2Text(button2Text)
{
}

BOOL CThreeButtonMessageBox::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetWindowText(caption);
    SetDlgItemText(IDC_MESSAGE_BOX_TEXT, text);
    CWnd* one = GetDlgItem(IDOK);
    CWnd* four = GetDlgItem(IDC_THIRD_BUTTON);
    CWnd* two = GetDlgItem(IDCANCEL);
    if (!one || !four || !two)
        return TRUE;
    const std::pair<CWnd*, const CString*> buttons[] = {{one, &button1Text}, {four, &button4Text}, {two, &button2Text}};
    for (const auto& [button, label] : buttons) {
        button->SetWindowText(*label);
        const int textWidth = TextWidth(*this, *label);
        // Buttons only grow here; one whose label already fits keeps the template's width.
        if (ClientWidth(*button) < textWidth) {
            const CRect rect = ChildRect(*this, *button);
            button->SetWindowPos(nullptr, rect.left, rect.top, textWidth, rect.Height(), SWP_NOZORDER);
        }
    }
    // Right to left, 8 pixels apart, from the dialog window's right edge.
    CRect window;
    GetWindowRect(&window);
    ScreenToClient(&window);
    // With the edge at 400, right starts at 392. A button 80 wide goes to 312, and the next one
    // must then end at 304.
    int right = window.right - 8;
    for (CWnd* button : {two, four, one}) {
        const CRect rect = ChildRect(*this, *button);
        button->SetWindowPos(nullptr, right - rect.Width(), rect.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        right -= rect.Width() + 8;
    }
    // The flags are applied once, so they must be set before DoModal.
    one->EnableWindow(button1Enabled);
    four->EnableWindow(button4Enabled);
    two->EnableWindow(button2Enabled);
    return TRUE;
}

// Makes DoModal return the button's own id, without the data exchange that OK performs.
void CThreeButtonMessageBox::OnButton4() { EndDialog(IDC_THIRD_BUTTON); }
