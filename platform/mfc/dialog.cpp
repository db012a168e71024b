/*
 * Runs dialogs from templates, modal or modeless. DoModal finds the template, disables the owner,
 * creates the window and pumps messages until EndDialog sets m_ended or the window is gone; Create
 * and CreateIndirect return once the window exists. Fields are loaded by UpdateData in
 * OnInitDialog and read back in OnOK, before EndDialog stores the result.
 */
#include "platform/mfc/dialog.h"

#include "platform/mfc/win_app.h"
#include "platform/ui/resources/raw_resources.h"
#include "platform/win32/resources.h"
#include "platform/win32/thread.h"

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, &CDialog::OnOK)
    ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
    ON_MESSAGE(WM_INITDIALOG, &CDialog::HandleInitDialog)
END_MESSAGE_MAP()

namespace {

// A null module means the program itself. Resource memory needs no freeing, so the pointer can be
// handed out as it is.
LPCDLGTEMPLATE LoadTemplate(HINSTANCE module, LPCTSTR name)
{
    HRSRC found = FindResource(module, name, RT_DIALOG);
    if (!found)
        return nullptr;
    return static_cast<LPCDLGTEMPLATE>(LockResource(LoadResource(module, found)));
}

} // namespace

CDialog::CDialog() = default;

CDialog::CDialog(UINT templateId, CWnd* parent)
    : m_nIDHelp(templateId), m_lpszTemplateName(MAKEINTRESOURCE(templateId)), m_pParentWnd(parent)
{
}

CDialog::CDialog(LPCTSTR templateName, CWnd* parent) : m_lpszTemplateName(templateName), m_pParentWnd(parent) {}

// A template set by InitModalIndirect wins over a resource name.
LPCDLGTEMPLATE CDialog::FindTemplate() const
{
    if (m_lpDialogTemplate)
        return m_lpDialogTemplate;
    if (!m_lpszTemplateName)
        return nullptr;
    // The resource module first, then the program.
    HINSTANCE resources = AfxGetResourceHandle();
    LPCDLGTEMPLATE found = LoadTemplate(resources, m_lpszTemplateName);
    // With a null resource module the first search already covered the program, so it is not
    // repeated.
    if (!found && resources)
        found = LoadTemplate(nullptr, m_lpszTemplateName);
    return found;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) { return Create(MAKEINTRESOURCE(templateId), parent); }

BOOL CDialog::Create(LPCTSTR templateName, CWnd* parent)
{
    m_lpszTemplateName = templateName;
    if (IS_INTRESOURCE(templateName) && !m_nIDHelp)
        m_nIDHelp = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(templateName));
    return CreateIndirect(FindTemplate(), parent);
}

BOOL CDialog::CreateIndirect(LPCDLGTEMPLATE dialog, CWnd* parent)
{
    if (!dialog)
        return FALSE;
    m_modal = false;
    m_pParentWnd = parent;
    HWND owner = parent ? parent->m_hWnd : GetSafeOwner_(nullptr);
    return CreateDlgIndirect(dialog, owner, AfxGetInstanceHandle());
}

// Only stores the template for a later DoModal, so its memory must last until then.
BOOL CDialog::InitModalIndirect(LPCDLGTEMPLATE dialog, CWnd* parent)
{
    m_lpDialogTemplate = dialog;
    m_pParentWnd = parent;
    return dialog != nullptr;
}

INT_PTR CDialog::DoModal()
{
    LPCDLGTEMPLATE dialog = FindTemplate();
    // An object that already has a window cannot run a second one.
    if (!dialog || m_hWnd)
        return -1;
    // Uses the top-level window, since disabling a mere child would leave the rest of its frame
    // usable.
    HWND parent = m_pParentWnd && m_pParentWnd->m_hWnd ? Ui::TopLevelOf(m_pParentWnd->m_hWnd) : GetSafeOwner_(nullptr);
    // The parent may live on another thread; enabling it then runs there.
    bool enableParent = false;
    if (parent && ::IsWindowEnabled(parent)) {
        ::EnableWindow(parent, FALSE);
        enableParent = true;
    }
    // Reset before creation, because OnInitDialog may already call EndDialog; resetting later
    // would lose its result.
    m_modal = true;
    m_ended = false;
    m_nModalResult = -1;
    if (CreateDlgIndirect(dialog, parent, AfxGetInstanceHandle()) && !m_ended) {
        if (!IsWindowVisible())
            ShowWindow(SW_SHOWNORMAL);
        // Kept in a local so the loop can still test the window after m_hWnd changes.
        const HWND self = m_hWnd;
        Ui::RunModalLoop(nullptr, self, [this, self] { return m_ended || !::IsWindow(self); },
                         [](MSG& msg) { return AfxPreTranslateMessage(&msg) != FALSE; });
    }
    if (m_hWnd)
        SetWindowPos(nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
    // The parent is enabled before the dialog is destroyed; otherwise Windows would pass
    // activation to some other window. One that was already disabled stays so.
    if (enableParent)
        ::EnableWindow(parent, TRUE);
    if (parent && GetWindowThreadProcessId(parent, nullptr) == GetCurrentThreadId())
        ::SetActiveWindow(parent);
    DestroyWindow();
    m_modal = false;
    // Still -1 if creation failed or the window went away without EndDialog.
    return m_nModalResult;
}

void CDialog::EndDialog(int result)
{
    m_ended = true;
    m_nModalResult = result;
    if (m_hWnd)
        ::EndDialog(m_hWnd, result);
}

// Compares the window's place before and after OnInitDialog, so a dialog that moved or resized
// itself is not centred.
LRESULT CDialog::HandleInitDialog(WPARAM /*wParam*/, LPARAM /*lParam*/)
{
    RECT before{};
    GetWindowRect(&before);
    const LRESULT result = Default();   // runs OnInitDialog through the dialog procedure
    // The handler may have destroyed the window.
    if (!m_hWnd)
        return result;
    RECT after{};
    GetWindowRect(&after);
    const DWORD style = GetStyle();
    // A dialog that placed itself keeps its place; others are centred.
    if (!(style & WS_CHILD) && !(style & (DS_CENTER | DS_CENTERMOUSE | DS_ABSALIGN)) && EqualRect(&before, &after))
        CenterWindow();
    return result;
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    // TRUE lets the dialog manager set the first focus; an override that sets focus itself returns
    // FALSE.
    return TRUE;
}

void CDialog::OnOK()
{
    // A failed check keeps the dialog open for correction.
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::NextDlgCtrl() const { SendMessage(WM_NEXTDLGCTL, 0, 0); }
void CDialog::PrevDlgCtrl() const { SendMessage(WM_NEXTDLGCTL, 1, 0); }
void CDialog::GotoDlgCtrl(CWnd* control)
{
    // The final 1 marks wParam as a window handle rather than a direction.
    if (control)
        SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control->m_hWnd), 1);
}
void CDialog::SetDefID(UINT id) { SendMessage(DM_SETDEFID, id, 0); }
DWORD CDialog::GetDefID() const { return static_cast<DWORD>(SendMessage(DM_GETDEFID, 0, 0)); }
void CDialog::MapDialogRect(LPRECT rect) const { ::MapDialogRect(m_hWnd, rect); }

BOOL CDialog::PreTranslateMessage(MSG* msg)
{
    // The dialog manager's keys; mouse messages go their usual way.
    if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST && m_hWnd)
        return ::IsDialogMessage(m_hWnd, msg);
    return FALSE;
}
