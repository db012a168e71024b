// CWnd: windows made from dialog templates.
#include "platform/mfc/wnd.h"

#include "platform/mfc/dialog.h"
#include "platform/ui/controls/creation_hook.h"

namespace {

// The framework's dialog procedure: WM_INITDIALOG goes to CDialog::OnInitDialog.
INT_PTR AfxDlgProc(HWND dialog, UINT message, WPARAM /*wParam*/, LPARAM /*lParam*/)
{
    if (message != WM_INITDIALOG)
        return FALSE;
    if (auto* object = DYNAMIC_DOWNCAST(CDialog, CWnd::FromHandlePermanent(dialog)))
        return object->OnInitDialog();
    return TRUE;
}

} // namespace

BOOL CWnd::CreateDlgIndirect(LPCDLGTEMPLATE dialog, CWnd* parent, HINSTANCE instance)
{
    return CreateDlgIndirect(dialog, parent ? parent->m_hWnd : nullptr, instance);
}

BOOL CWnd::CreateDlgIndirect(LPCDLGTEMPLATE dialog, HWND parent, HINSTANCE instance)
{
    if (!dialog || m_hWnd)
        return FALSE;
    Ui::SetCreationHook([this](HWND window) { AttachForCreation(window); });
    HWND window = ::CreateDialogIndirectParam(instance, dialog, parent, &AfxDlgProc, 0);
    Ui::ClearCreationHook();
    if (!window)
        return FALSE;
    if (!m_hWnd)
        SubclassWindow(window);   // a dialog class that does not run the hook
    return m_hWnd == window;
}
