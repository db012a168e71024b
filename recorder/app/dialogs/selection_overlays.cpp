/*
 * Shows two borderless translucent windows over a screen rectangle: a topmost red frame, and a
 * centred rounded box that fades out and destroys itself. Both store the rectangle at construction
 * and place and shape themselves in OnInitDialog, so creating the window is enough to position it.
 * FillClient paints a plain rectangle; the outline comes from the window region and the
 * translucency from the layered-window alpha. The box's timer lowers its opacity until the window
 * is destroyed, and PostNcDestroy then deletes the object.
 */
#include "recorder/app/dialogs/selection_overlays.h"

#include "recorder/app/dialogs/dialogs_resources.h"

#include "foundation/controls/mem_dc.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/mfc/dc.h"
#include "platform/mfc/message_map.h"
#include "platform/ui/ui.h"
#include "platform/ui/window_shape.h"

#include <algorithm>
#include <atomic>

namespace {

// Counts constructed objects, not visible windows: the constructor raises it and the destructor
// lowers it.
std::atomic<int> g_liveMiniBoxes{0};

// Draws into a memory DC first. Locals die in reverse order, so the GDI+ objects go before the
// buffer they draw into, and the buffer before the paint DC ends painting.
void FillClient(CWnd& window, Gdiplus::ARGB colour)
{
    CPaintDC paint(&window);
    CRect client;
    window.GetClientRect(&client);
    QVXCtrl::CMemDC memory(&paint, &client);
    Gdiplus::Graphics graphics(memory.GetSafeHdc());
    Gdiplus::SolidBrush brush{Gdiplus::Color(colour)};
    graphics.FillRectangle(&brush, client.left, client.top, client.Width(), client.Height());
}

} // namespace

// --- OverlayLayeredSelectedWindow ------------------------------------------------

BEGIN_MESSAGE_MAP(OverlayLayeredSelectedWindow, CDialog)
    ON_WM_PAINT()
END_MESSAGE_MAP()

OverlayLayeredSelectedWindow::OverlayLayeredSelectedWindow(const CString& title, const RECT& screenRect)
    : CDialog(IDD_OVERLAY_SELECTED, nullptr), title(title), screenRect(screenRect)
{
    RegisterDialogsResources();
}

BOOL OverlayLayeredSelectedWindow::Create() { return CDialog::Create(IDD_OVERLAY_SELECTED, nullptr); }

BOOL OverlayLayeredSelectedWindow::OnInitDialog()
{
    const BOOL result = CDialog::OnInitDialog();
    SetWindowText(title);
    ::SetWindowLong(m_hWnd, GWL_STYLE, static_cast<LONG>(WS_POPUP | (GetStyle() & WS_VISIBLE)));
    // The layered style has to be on before the alpha is set below; the transparent style lets
    // mouse clicks through to the windows underneath.
    ModifyStyleEx(0, WS_EX_LAYERED | WS_EX_TRANSPARENT);
    ::SetLayeredWindowAttributes(m_hWnd, 0, kMonitorFrameAlpha, LWA_ALPHA);
    // An inverted rectangle gives size 0 instead of a negative one.
    const int width = std::max<LONG>(0, screenRect.right - screenRect.left);
    const int height = std::max<LONG>(0, screenRect.bottom - screenRect.top);
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, screenRect.left, screenRect.top, width, height, SWP_SHOWWINDOW);
    // Only four strips along the edges are the window.
    CRect client;
    GetClientRect(&client);
    const int w = kMonitorFrameWidth;
    // For a 1920 by 1080 client the strips are y 0 to 10, x 0 to 10, x 1910 to 1920 and y 1070 to
    // 1080. The min and max keep them inside a client smaller than 10 pixels.
    HRGN region = ::CreateRectRgn(0, 0, client.Width(), std::min(w, client.Height()));
    const RECT strips[] = {
        {0, 0, std::min(w, client.Width()), client.Height()},
        {std::max(0, client.Width() - w), 0, client.Width(), client.Height()},
        {0, std::max(0, client.Height() - w), client.Width(), client.Height()},
    };
    for (const RECT& strip : strips) {
        // Combining copies the strip, so it is deleted at once. The combined region is not:
        // SetWindowRgn hands it to the system.
        HRGN part = ::CreateRectRgnIndirect(&strip);
        ::CombineRgn(region, region, part, RGN_OR);
        ::DeleteObject(part);
    }
    ::SetWindowRgn(m_hWnd, region, TRUE);
    return result;
}

void OverlayLayeredSelectedWindow::OnPaint() { FillClient(*this, 0xFFFF0000); }

// --- CSelectedMiniBoxOverlay -----------------------------------------------------

BEGIN_MESSAGE_MAP(CSelectedMiniBoxOverlay, CDialog)
    ON_WM_PAINT()
    ON_WM_CTLCOLOR()
    ON_WM_TIMER()
END_MESSAGE_MAP()

CSelectedMiniBoxOverlay::CSelectedMiniBoxOverlay(const RECT& screenRect)
    : CDialog(IDD_SELECTED_MINI_BOX, nullptr),
      ctlBrush(static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH))),
      screenRect(screenRect)
{
    RegisterDialogsResources();
    textFont.CreatePointFont(160, L"Tahoma");
    ++g_liveMiniBoxes;
}

CSelectedMiniBoxOverlay::~CSelectedMiniBoxOverlay() { --g_liveMiniBoxes; }

int CSelectedMiniBoxOverlay::LiveCount() { return g_liveMiniBoxes.load(); }

BOOL CSelectedMiniBoxOverlay::Create()
{
    if (!CDialog::Create(IDD_SELECTED_MINI_BOX, nullptr))
        return FALSE;
    // It outlives the window that was active when it was made.
    ::SetWindowLongPtr(m_hWnd, GWLP_HWNDPARENT, 0);
    ShowWindow(SW_SHOW);
    return TRUE;
}

// Opacity is a percentage: 70 gives 70 * 255 / 100 = 178. The clamp keeps a value out of range
// from wrapping in the cast.
BYTE CSelectedMiniBoxOverlay::Alpha() const { return static_cast<BYTE>(std::clamp(opacity * 255 / 100, 0, 255)); }

BOOL CSelectedMiniBoxOverlay::OnInitDialog()
{
    const BOOL result = CDialog::OnInitDialog();
    CRect window;
    GetWindowRect(&window);
    const int x = (screenRect.right - screenRect.left) / 2 + screenRect.left - window.Width() / 2;
    const int y = screenRect.top + (screenRect.bottom - screenRect.top) / 2 - window.Height() / 2;
    ::MoveWindow(m_hWnd, x, y, window.Width(), window.Height(), TRUE);
    ::SetWindowRgn(m_hWnd, ::CreateRoundRectRgn(0, 0, window.Width() + 1, window.Height() + 1, 30, 30), TRUE);
    ::SetLayeredWindowAttributes(m_hWnd, 0, Alpha(), LWA_ALPHA);
    if (CWnd* text = GetDlgItem(IDC_SELECTED_MINI_BOX_TEXT))
        text->SetFont(&textFont);
    if (!fadeTimer)
        fadeTimer = SetTimer(kMiniBoxFadeTimer, kMiniBoxFadeMs, nullptr);
    return result;
}

// The same grey as backColor, so the opaque text background does not stand out.
void CSelectedMiniBoxOverlay::OnPaint() { FillClient(*this, 0xFF303030); }

HBRUSH CSelectedMiniBoxOverlay::OnCtlColor(CDC* dc, CWnd* window, UINT ctlColor)
{
    CDialog::OnCtlColor(dc, window, ctlColor);
    dc->SetBkMode(OPAQUE);
    dc->SetBkColor(backColor);
    dc->SelectObject(&textFont);
    dc->SetTextColor(textColor);
    return ctlBrush;
}

void CSelectedMiniBoxOverlay::OnTimer(UINT_PTR id)
{
    if (id != kMiniBoxFadeTimer) {
        CDialog::OnTimer(id);
        return;
    }
    // From 70, 17 ticks leave 2 and the 18th gives -2, so the box lasts about 1.8 seconds.
    opacity -= 4;
    if (opacity < 1) {
        KillTimer(kMiniBoxFadeTimer);
        fadeTimer = 0;
        // This ends in PostNcDestroy deleting the object, so no member may be touched afterwards.
        DestroyWindow();
        return;
    }
    ::SetLayeredWindowAttributes(m_hWnd, 0, Alpha(), LWA_ALPHA);
    CDialog::OnTimer(id);
}

// Requires the box to have been allocated with new.
void CSelectedMiniBoxOverlay::PostNcDestroy() { delete this; }
