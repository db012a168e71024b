/*
 * Lays a borderless row of picture buttons over a translucent, rounded panel that is a window of
 * its own. The dialog fits itself to its parent's monitor, creates the panel behind it and cuts
 * its own window down to the buttons, so the panel shows between them. The two windows are tied by
 * the panel's owner pointer, set after the panel's creation and cleared before its destruction.
 * Clicks arrive as commands whose identifiers are turned into button indexes. Scales for the items
 * come from their total width and greatest height against the window.
 */
#include "recorder/app/dialogs/selection_dlg.h"

#include "recorder/app/dialogs/dialogs_resources.h"

#include "foundation/controls/mem_dc.h"
#include "foundation/controls/round_rect_path.h"
#include "platform/gdi/gdi.h"
#include "platform/mfc/dc.h"
#include "platform/mfc/message_map.h"
#include "platform/ui/controls/control_constants.h"
#include "platform/ui/input.h"
#include "platform/ui/monitors.h"
#include "platform/ui/ui.h"
#include "platform/ui/window_shape.h"

#include <algorithm>

// --- CSelectorBackground ---------------------------------------------------------

BEGIN_MESSAGE_MAP(CSelectorBackground, CDialog)
    ON_WM_PAINT()
    ON_WM_ACTIVATE()
END_MESSAGE_MAP()

CSelectorBackground::CSelectorBackground() : CDialog(IDD_SELECTOR_BACKGROUND, nullptr) { RegisterDialogsResources(); }

BOOL CSelectorBackground::Create() { return CDialog::Create(IDD_SELECTOR_BACKGROUND, nullptr); }

// Takes screen coordinates and needs an existing window. The system owns the region once it is
// set, so it is not deleted here. The style is reduced to a bare popup that keeps its current
// visibility.
void CSelectorBackground::PlaceOver(const RECT& rect)
{
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    ::MoveWindow(m_hWnd, rect.left, rect.top, width, height, TRUE);
    ::SetWindowRgn(m_hWnd, ::CreateRoundRectRgn(0, 0, width, height, 8, 8), TRUE);
    ::SetWindowLong(m_hWnd, GWL_STYLE, static_cast<LONG>(WS_POPUP | (GetStyle() & WS_VISIBLE)));
    // The layered style has to be on before the alpha is set, because that call fails for a window
    // without it.
    ModifyStyleEx(0, WS_EX_LAYERED);
    ::SetLayeredWindowAttributes(m_hWnd, 0, kSelectorBackgroundAlpha, LWA_ALPHA);
}

void CSelectorBackground::OnPaint()
{
    CPaintDC paint(this);
    CRect client;
    GetClientRect(&client);
    QVXCtrl::CMemDC memory(&paint, &client);
    Gdiplus::Graphics graphics(memory.GetSafeHdc());
    const Gdiplus::SmoothingMode smoothing = graphics.GetSmoothingMode();
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    const int width = client.Width(), height = client.Height();
    // The upper gradient covers about 60 percent. With a height of 200 the split is 119: the upper
    // band fills rows 0 to 118 and the lower one 80 rows from 119.
    const int split = static_cast<int>(height * 0.6 - 1.0);
    // In a very low window a band can have no height; its gradient would then start and end at the
    // same point, so the band is skipped.
    if (split > 0) {
        Gdiplus::LinearGradientBrush upper(Gdiplus::Point(0, 0), Gdiplus::Point(0, split), Gdiplus::Color(0xFFA0A0A0),
                                           Gdiplus::Color(0xFF585858));
        graphics.FillRectangle(&upper, 0, 0, width, split);
    }
    if (height - split - 1 > 0) {
        Gdiplus::LinearGradientBrush lower(Gdiplus::Point(0, split), Gdiplus::Point(0, height - 1),
                                           Gdiplus::Color(0xFF3C3C3C), Gdiplus::Color(0xFF585858));
        graphics.FillRectangle(&lower, 0, split, width, height - split - 1);
    }
    Gdiplus::GraphicsPath outline;
    QVXCtrl::QVXGDIPlus::AddRoundRectPath(outline, 0, 0, width - 2, height - 2, 8, 8, 8, 8);
    Gdiplus::Pen black(Gdiplus::Color(0xFF000000), 1.0f);
    graphics.DrawPath(&black, &outline);
    if (!title.IsEmpty()) {
        Gdiplus::Font font(L"Segoe UI", 12.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
        Gdiplus::StringFormat format;
        format.SetAlignment(Gdiplus::StringAlignmentCenter);
        format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
        Gdiplus::SolidBrush white(Gdiplus::Color(0xFFFFFFFF));
        // The title is centred in the top 40 units, whatever the height of the panel.
        graphics.DrawString(title.GetString(), title.GetLength(), &font,
                            Gdiplus::RectF(0, 0, Gdiplus::REAL(width), 40), &format, &white);
    }
    graphics.SetSmoothingMode(smoothing);
}

void CSelectorBackground::OnActivate(UINT state, CWnd* other, BOOL minimized)
{
    CDialog::OnActivate(state, other, minimized);
    // The owner is null while the panel is being created or destroyed, so activation at those
    // times leaves the window order alone. Otherwise the panel is placed first and the dialog
    // second, which puts the dialog on top.
    if (!owner || !owner->GetSafeHwnd())
        return;
    // The dialog stays just above its panel.
    ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ::SetWindowPos(owner->GetSafeHwnd(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// --- CSelectionButton ------------------------------------------------------------

BEGIN_MESSAGE_MAP(CSelectionButton, CButton)
    ON_WM_MOUSEMOVE()
    ON_WM_SETFOCUS()
    ON_WM_KILLFOCUS()
    ON_WM_SETCURSOR()
END_MESSAGE_MAP()

CSelectionButton::CSelectionButton() : cursor(::LoadCursor(nullptr, IDC_HAND)) {}

CSelectionButton::~CSelectionButton() = default;

// The pen is centred on the edges of the rectangle: of its width of 10, half falls inside and half
// outside, where the target may clip it.
void CSelectionButton::DrawHighlightFrame(Gdiplus::Graphics& graphics, const RECT& rect)
{
    Gdiplus::Pen red(Gdiplus::Color(0xFFF00000), 10.0f);
    const int l = rect.left, t = rect.top, r = rect.right, b = rect.bottom;
    graphics.DrawLine(&red, l, t, r, t);
    graphics.DrawLine(&red, r, t, r, b);
    graphics.DrawLine(&red, r, b, l, b);
    graphics.DrawLine(&red, l, b, l, t);
}

void CSelectionButton::OnMouseMove(UINT flags, CPoint point)
{
    // Windows also sends mouse moves when the pointer has not moved, for instance after a window
    // appears beneath it. Comparing with the last position keeps those from lighting up the
    // button.
    if (!highlighted && (point.x != lastMouseX || point.y != lastMouseY)) {
        highlighted = true;
        Invalidate(TRUE);
    }
    lastMouseX = point.x;
    lastMouseY = point.y;
    // A leave request is used up once its message has been delivered, so it is renewed with every
    // move.
    TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, m_hWnd, HOVER_DEFAULT};
    ::TrackMouseEvent(&track);
    CButton::OnMouseMove(flags, point);
}

void CSelectionButton::OnSetFocus(CWnd* oldWnd)
{
    CButton::OnSetFocus(oldWnd);
    // Keyboard focus and the mouse share this flag, so a button reached with the Tab key looks the
    // same as one under the pointer.
    highlighted = true;
    Invalidate(FALSE);
}

void CSelectionButton::OnKillFocus(CWnd* newWnd)
{
    CButton::OnKillFocus(newWnd);
    highlighted = false;
    Invalidate(FALSE);
}

BOOL CSelectionButton::OnSetCursor(CWnd* window, UINT hitTest, UINT message)
{
    if (cursor) {
        ::SetCursor(cursor);
        // TRUE ends the processing here; otherwise the default handling could set another cursor.
        return TRUE;
    }
    return CButton::OnSetCursor(window, hitTest, message);
}

// --- CSelectionDlg ---------------------------------------------------------------

BEGIN_MESSAGE_MAP(CSelectionDlg, CDialog)
    ON_WM_CREATE()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CSelectionDlg::CSelectionDlg(CWnd* parent) : CDialog(IDD_SELECTION_DLG, parent) { RegisterDialogsResources(); }

// Also covers a dialog whose OnDestroy() never ran; both steps do nothing when there is nothing
// left to release.
CSelectionDlg::~CSelectionDlg()
{
    DeleteButtons();
    if (background.GetSafeHwnd())
        background.DestroyWindow();
}

// The list owns its buttons. Each window is destroyed while its C++ object is still whole, and the
// list is emptied at the end so that a second call finds no stale pointers.
void CSelectionDlg::DeleteButtons()
{
    for (CSelectionButton* button : buttons) {
        if (button->GetSafeHwnd()) {
            button->ShowWindow(SW_HIDE);
            button->DestroyWindow();
        }
        delete button;
    }
    buttons.clear();
}

int CSelectionDlg::OnCreate(LPCREATESTRUCT cs)
{
    if (CDialog::OnCreate(cs) == -1)
        return -1;
    FitToParentMonitor();
    return 0;
}

// Narrows the dialog to the monitor or moves it to the left edge, but never widens it; top and
// height stay. On a monitor 1920 wide starting at 0, a dialog of 2000 becomes 1920 at 0, one of
// 1920 at 40 moves to 0, and one of 1200 is left as it is.
void CSelectionDlg::FitToParentMonitor()
{
    CWnd* parent = m_pParentWnd ? m_pParentWnd : GetParent();
    if (!parent || !parent->GetSafeHwnd())
        return;
    RECT parentRect{};
    parent->GetWindowRect(&parentRect);
    MONITORINFO info{};
    // GetMonitorInfo() fails unless the size is filled in first.
    info.cbSize = sizeof info;
    // The parent's top left corner decides; if it lies off every screen, the nearest monitor is
    // taken.
    const HMONITOR monitor = ::MonitorFromPoint(POINT{parentRect.left, parentRect.top}, MONITOR_DEFAULTTONEAREST);
    if (!monitor || !::GetMonitorInfo(monitor, &info))
        return;
    RECT mine{};
    GetWindowRect(&mine);
    const int monitorWidth = info.rcMonitor.right - info.rcMonitor.left;
    // As wide as the monitor already (narrowed before centring): back to its left edge.
    if (monitorWidth <= mine.right - mine.left && mine.left != info.rcMonitor.left)
        ::SetWindowPos(m_hWnd, nullptr, info.rcMonitor.left, mine.top, monitorWidth, mine.bottom - mine.top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
    else if (monitorWidth < mine.right - mine.left)
        ::SetWindowPos(m_hWnd, nullptr, info.rcMonitor.left, mine.top, monitorWidth, mine.bottom - mine.top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CSelectionDlg::OnInitDialog()
{
    const BOOL result = CDialog::OnInitDialog();
    // Centring came after creation: the dialog is fitted again. It keeps its
    // centring bit, which tells the framework it has its place.
    FitToParentMonitor();
    ::SetWindowLong(m_hWnd, GWL_STYLE, static_cast<LONG>(WS_POPUP | (GetStyle() & (WS_VISIBLE | DS_CENTER))));
    if (!background.GetSafeHwnd() && background.Create()) {
        // Set before the panel is shown, because showing may activate it and its handler uses the
        // owner to restore the order.
        background.owner = this;
        RECT mine{};
        GetWindowRect(&mine);
        background.PlaceOver(mine);
        background.ShowWindow(SW_SHOW);
    }
    return result;
}

void CSelectionDlg::OnDestroy()
{
    CDialog::OnDestroy();
    if (background.GetSafeHwnd()) {
        // Cleared first, so that an activation during the destruction no longer reaches this
        // dialog.
        background.owner = nullptr;
        background.DestroyWindow();
    }
}

// Computes how much of the free space the items need; above 1 they are larger than it. Three items
// of 200 by 100 in a window of 700 by 290 give 100 / 200 = 0.5 vertically and 600 / 600 = 1
// horizontally.
void CSelectionDlg::ComputeScale(const RECT& windowRect)
{
    const int width = windowRect.right - windowRect.left, height = windowRect.bottom - windowRect.top;
    const int n = static_cast<int>(itemRects.size());
    long tallest = 0, widths = 0;
    for (const RECT& r : itemRects) {
        tallest = std::max<long>(tallest, r.bottom - r.top);
        widths += r.right - r.left;
    }
    // A dialog too small for its row, or items without size, scale by 1.
    verticalScale = double(tallest) / std::max(1, height - 90);
    // Each item takes 20 of the width for spacing, and the row another 40. A divisor of at least 1
    // rules out division by zero and a negative scale.
    horizontalScale = double(widths) / std::max(1, width - 20 * n - 40);
    if (!(verticalScale > 0))
        verticalScale = 1;
    if (!(horizontalScale > 0))
        horizontalScale = 1;
}

// Limits the window to its buttons and, if captionTop is not negative, to a band below each of
// them down to the bottom edge. A button from 20 to 120 with captionTop 200 and a client height of
// 240 adds the area 20, 200 to 120, 240. Client coordinates can serve as window coordinates
// because the popup style has no border.
void CSelectionDlg::ApplyButtonRegion(int captionTop)
{
    // Starts empty and collects the parts. It passes to the system in SetWindowRgn() and must not
    // be deleted here, unlike the temporary parts.
    HRGN region = ::CreateRectRgn(0, 0, 0, 0);
    RECT client{};
    GetClientRect(&client);
    for (CSelectionButton* button : buttons) {
        if (!button->GetSafeHwnd())
            continue;
        RECT r{};
        button->GetWindowRect(&r);
        ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
        HRGN part = ::CreateRectRgnIndirect(&r);
        ::CombineRgn(region, region, part, RGN_OR);
        ::DeleteObject(part);
        if (captionTop >= 0 && captionTop < client.bottom) {
            HRGN band = ::CreateRectRgn(r.left, captionTop, r.right, client.bottom);
            ::CombineRgn(region, region, band, RGN_OR);
            ::DeleteObject(band);
        }
    }
    ::SetWindowRgn(m_hWnd, region, TRUE);
}

// Returns -1 if no button has the focus. The null check matters: a button without a window has a
// null handle too, and would otherwise match when nothing is focused.
int CSelectionDlg::FocusedButton() const
{
    const HWND focus = ::GetFocus();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (focus && buttons[i]->GetSafeHwnd() == focus)
            return static_cast<int>(i);
    return -1;
}

BOOL CSelectionDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT id = LOWORD(wParam);
    // Relies on the buttons having consecutive identifiers in list order: the first identifier
    // plus 2 calls OnButtonClicked(2). Other commands, such as OK and Cancel, go to the base
    // class.
    if (HIWORD(wParam) == BN_CLICKED && id >= kFirstSelectionButtonId &&
        id < kFirstSelectionButtonId + buttons.size()) {
        OnButtonClicked(static_cast<int>(id - kFirstSelectionButtonId));
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}
