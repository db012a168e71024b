/*
 * Resizes a page's frame by the difference between the pane it has and the size its template
 * needs, and converts window colours for GDI+.
 */
#include "recorder/app/views/page_view_sizing.h"

#include "platform/ui/dialogs/dialog.h"
#include "platform/ui/ui.h"

void FitParentFrameToPage(CFormView* page, int widthDlu, int heightDlu)
{
    if (!page || !page->m_hWnd)
        return;
    CFrameWnd* frame = page->GetParentFrame();
    if (!frame || !frame->m_hWnd)
        return;
    // The pane is measured below, so the bars must have their places first.
    frame->RecalcLayout();
    RECT wanted{0, 0, widthDlu, heightDlu};
    ::MapDialogRect(page->m_hWnd, &wanted);
    CRect pane, client, window;
    page->GetWindowRect(&pane);
    frame->GetClientRect(&client);
    frame->GetWindowRect(&window);
    // The bars keep their share of the client area; the page gets the rest.
    const int width = window.Width() - pane.Width() + (wanted.right - wanted.left);
    // With a window 300 high, a pane 220 high and 205 wanted, the frame becomes 300 - 220 + 205 =
    // 285 high.
    const int height = window.Height() - pane.Height() + (wanted.bottom - wanted.top);
    frame->SetWindowPos(nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    frame->RecalcLayout();
}

Gdiplus::Color OpaqueColor(COLORREF colour)
{
    return Gdiplus::Color(255, GetRValue(colour), GetGValue(colour), GetBValue(colour));
}
