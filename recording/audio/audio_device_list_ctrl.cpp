/*
 * Shows rows of equal height whose names and highlight are painted here, while each row's meter
 * and slider are separate windows obtained from the AudioController. Populate fills m_rows, then
 * UpdateScrollBar settles the scroll range and Layout moves the windows into place. Mouse and
 * arrow keys both end in SelectRow, which recolours the slider backgrounds and scrolls the row
 * into view. The scroll position is stored only in the window's own scroll bar, so painting,
 * layout and hit testing must all read it through GetScrollPosition to agree.
 */
#include "recording/audio/audio_device_list_ctrl.h"

#include "foundation/controls/bitmap_dc.h"
#include "foundation/controls/round_rect_path.h"
#include "platform/ui/sys_colors.h"
#include "recorder/app/shared/skinned_slider_ctrl.h"
#include "recording/audio/audio_controller.h"
#include "recording/audio/audio_messages.h"
#include "recording/audio/ovanta_audio_monitor.h"

#include <algorithm>

namespace {

// Read by the message map; numbered when the first object is made, under the root in use then.
UINT g_waveSoundError = 0;

// Row i uses 20142 + i for its slider and 20242 + i for its meter, so the two ranges stay apart
// for up to 100 rows.
constexpr UINT kFirstSliderId = 20142;
constexpr UINT kFirstMeterId = 20242;
// COLORREF keeps blue in the high byte and ARGB keeps red there, so 0xF9EBD2 and the 0xFFD2EBF9
// below are one colour. Change them together, or the slider stands out as a patch on the selected
// row.
constexpr COLORREF kSelectedSlider = 0xF9EBD2;
constexpr Gdiplus::ARGB kSelectionFill = 0xFFD2EBF9;
constexpr Gdiplus::ARGB kSelectionLine = 0xFF84ACDD;
constexpr Gdiplus::ARGB kNameColour = 0xFF444444;
constexpr COLORREF kFrame = RGB(128, 128, 128);

} // namespace

BEGIN_MESSAGE_MAP(CAudioDeviceListCtrl, CWnd)
    ON_REGISTERED_MESSAGE(g_waveSoundError, &CAudioDeviceListCtrl::OnWaveSoundError)
    ON_WM_LBUTTONDOWN()
    ON_WM_ERASEBKGND()
    ON_WM_SIZE()
    ON_WM_PAINT()
    ON_WM_VSCROLL()
    ON_WM_MOUSEWHEEL()
    ON_WM_NCPAINT()
    ON_WM_NCCALCSIZE()
    ON_MESSAGE(WM_NCHITTEST, &CAudioDeviceListCtrl::OnSystemNonClient)
    ON_MESSAGE(WM_NCLBUTTONDOWN, &CAudioDeviceListCtrl::OnSystemNonClient)
    ON_MESSAGE(WM_NCLBUTTONDBLCLK, &CAudioDeviceListCtrl::OnSystemNonClient)
END_MESSAGE_MAP()

CAudioDeviceListCtrl::CAudioDeviceListCtrl()
    : m_font(std::make_unique<Gdiplus::Font>(L"Segoe UI", 10.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint))
{
    // Registering the same string again returns the same number, so further objects write the
    // value that is already there.
    g_waveSoundError = WaveSoundErrorMessage();
}

CAudioDeviceListCtrl::~CAudioDeviceListCtrl() = default;

LRESULT CAudioDeviceListCtrl::OnWaveSoundError(WPARAM wParam, LPARAM lParam)
{
    // Posted rather than sent, so this handler has returned before the parent acts on the message.
    if (CWnd* parent = GetParent())
        parent->PostMessage(g_waveSoundError, wParam, lParam);
    return 0;
}

LRESULT CAudioDeviceListCtrl::OnSystemNonClient(WPARAM wParam, LPARAM lParam)
{
    // The system's own handling, not the static control's: the scroll bar takes its clicks.
    return ::DefWindowProcW(m_hWnd, GetCurrentMessage()->message, wParam, lParam);
}

int CAudioDeviceListCtrl::DialogUnits(int units) const
{
    // Only the bottom is converted, which makes this a vertical measure. Without a parent the
    // units come back unconverted.
    RECT rect{0, 0, 0, units};
    if (CWnd* parent = GetParent())
        ::MapDialogRect(parent->m_hWnd, &rect);
    return rect.bottom;
}

float CAudioDeviceListCtrl::MeasureFontHeight()
{
    // There is no device context to measure with before the window exists, so the last known
    // height is returned, 0 at first.
    if (!m_hWnd)
        return m_fontHeight;
    CClientDC dc(this);
    Gdiplus::Graphics g(dc.GetSafeHdc());
    // The font is sized in points, so its height in pixels depends on the device. The result is
    // kept because Layout and DrawRow read m_fontHeight directly.
    m_fontHeight = m_font->GetHeight(&g);
    return m_fontHeight;
}

int CAudioDeviceListCtrl::GetRowHeight()
{
    const float font = MeasureFontHeight();
    // Must agree with the offsets in Layout. With a font height of 18.6 and 12 and 15 units
    // mapping to 20 and 25 pixels, a row is 20 + 10 + 40 + 28 = 98. Layout then puts the meter at
    // 38 and the slider at 68 to 93, which leaves 5 pixels below it.
    return DialogUnits(12) + 10 + (DialogUnits(15) + 15) + static_cast<int>(font + 10);
}

int CAudioDeviceListCtrl::GetScrollPosition() const
{
    // Hiding the bar removes WS_VSCROLL, so a position left over from a longer list counts as 0.
    return m_hWnd && (GetStyle() & WS_VSCROLL) ? ::GetScrollPos(m_hWnd, SB_VERT) : 0;
}

CSkinnedSliderCtrl* CAudioDeviceListCtrl::SliderOf(int row) const
{
    // Any row number is accepted, so callers may pass m_selected or a HitTest result of -1 without
    // checking it.
    if (row < 0 || row >= GetRowCount() || !m_rows[static_cast<std::size_t>(row)].meter)
        return nullptr;
    return dynamic_cast<CSkinnedSliderCtrl*>(m_rows[static_cast<std::size_t>(row)].meter->slider);
}

void CAudioDeviceListCtrl::SetSliderBackground(int row, COLORREF colour)
{
    if (CSkinnedSliderCtrl* slider = SliderOf(row)) {
        // The colour is stored even when the slider has no window yet; only the repaint needs one.
        slider->backgroundColor = colour;
        if (slider->GetSafeHwnd())
            slider->Invalidate(TRUE);
    }
}

void CAudioDeviceListCtrl::Populate(AudioController* controller)
{
    // Rows are appended to those already present, so RemoveAllRows has to come first when the list
    // is filled again.
    if (!controller)
        return;
    // The windows start with an empty rectangle; Layout sizes them once all rows are known.
    const CRect none(0, 0, 0, 0);
    for (int i = 0; i < controller->GetDeviceCount(); ++i) {
        CSkinnedSliderCtrl* slider = controller->CreateSlider(i, kFirstSliderId + static_cast<UINT>(i), none);
        if (slider)
            slider->ignoreUpDownKeys = true;
        COvantaAudioMonitor* meter = controller->CreateAudioMonitor(
            i, kFirstMeterId + static_cast<UINT>(i), none, slider, GetSysColor(COLOR_BTNFACE), this);
        if (slider)
            slider->backgroundColor = GetSysColor(COLOR_WINDOW);
        m_rows.push_back({controller->GetDeviceName(i), meter});
    }
    // Showing or hiding the bar changes the client width and the scroll position, and Layout uses
    // both, so it has to come second.
    UpdateScrollBar();
    Layout();
    // A row chosen through SetSelectedRow before the rows existed is highlighted and scrolled to
    // here.
    if (m_selected >= 0 && m_selected < GetRowCount()) {
        EnsureVisible(m_selected);
        SetSliderBackground(m_selected, kSelectedSlider);
    }
}

bool CAudioDeviceListCtrl::SelectRow(int row)
{
    // Has to happen while m_selected still names the old row. The initial -1 falls through in
    // SliderOf.
    SetSliderBackground(m_selected, GetSysColor(COLOR_WINDOW));
    // A row out of range is stored as well; it matches no row in DrawRow, so nothing is
    // highlighted.
    m_selected = row;
    if (row >= 0 && row < GetRowCount()) {
        EnsureVisible(row);
        SetSliderBackground(row, kSelectedSlider);
    }
    if (m_hWnd)
        Invalidate(TRUE);
    return true;
}

void CAudioDeviceListCtrl::EnsureVisible(int row)
{
    if (!m_hWnd || row < 0 || row >= GetRowCount())
        return;
    CRect client;
    GetClientRect(&client);
    const int height = GetRowHeight();
    const int position = GetScrollPosition();
    // Top and bottom are client coordinates, negative when the row begins above the visible part.
    const int top = row * height - position;
    const int bottom = top + height;
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    const int page = (GetStyle() & WS_VSCROLL) && ::GetScrollInfo(m_hWnd, SB_VERT, &info) ? static_cast<int>(info.nPage)
                                                                                          : client.Height();
    // With rows of 98 in a client height of 250 at position 0, row 3 spans 294 to 392. ScrollTo(0
    // - 250 + 392) moves to 142, which puts its lower edge at 250. A row cut off above, with top
    // -48, moves the position back by 48.
    if (bottom > client.Height())
        ScrollTo(position - page + bottom);
    else if (top < 0)
        ScrollTo(position + top);
}

void CAudioDeviceListCtrl::ScrollTo(int position)
{
    // Without a scroll bar the rows fit, and there is nowhere to scroll to.
    if (!m_hWnd || !(GetStyle() & WS_VSCROLL))
        return;
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    if (!::GetScrollInfo(m_hWnd, SB_VERT, &info))
        return;
    // The last position shows the final row at the bottom edge: a total of 392 with a page of 250
    // allows 0 to 142. Callers rely on this clamp and pass targets beyond either end.
    position = std::clamp(position, 0, std::max(info.nMax - static_cast<int>(info.nPage), 0));
    if (position == info.nPos)
        return;
    CRect client;
    GetClientRect(&client);
    {
        // Shifts the pixels already on screen by old minus new position: going from 0 to 142 moves
        // them by -142, that is, up.
        CClientDC dc(this);
        ::ScrollDC(dc.GetSafeHdc(), 0, info.nPos - position, &client, &client, nullptr, nullptr);
    }
    ::SetScrollPos(m_hWnd, SB_VERT, position, TRUE);
    // Reads the position back from the scroll bar, so it must follow SetScrollPos.
    Layout();
    Invalidate(TRUE);
}

void CAudioDeviceListCtrl::UpdateScrollBar()
{
    if (!m_hWnd)
        return;
    CRect client;
    GetClientRect(&client);
    const int total = GetRowCount() * GetRowHeight();
    // Rows that fill the client height exactly still need no bar.
    if (total > client.Height()) {
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_ALL;
        info.nMin = 0;
        // With this maximum the bar itself can reach one position past total minus page; the clamp
        // in ScrollTo takes that back.
        info.nMax = total;
        info.nPage = static_cast<UINT>(client.Height());
        // Keeps the position where possible. At 142 with a total of 392, growing the window from
        // 250 to 300 pulls it back to 92, so no gap opens below the last row.
        info.nPos = std::min(GetScrollPosition(), std::max(total - client.Height(), 0));
        ::SetScrollInfo(m_hWnd, SB_VERT, &info, TRUE);
        ::EnableScrollBar(m_hWnd, SB_VERT, ESB_ENABLE_BOTH);
        ::ShowScrollBar(m_hWnd, SB_VERT, TRUE);
    } else {
        ::ShowScrollBar(m_hWnd, SB_VERT, FALSE);
    }
}

void CAudioDeviceListCtrl::Layout()
{
    if (!m_hWnd)
        return;
    CRect client;
    GetClientRect(&client);
    // Called before m_fontHeight is used below, because it measures the font again.
    const int height = GetRowHeight();
    const int h12 = DialogUnits(12);
    const int h15 = DialogUnits(15);
    const int position = GetScrollPosition();
    for (int i = 0; i < GetRowCount(); ++i) {
        const int top = i * height - position;
        // The name starts 10 pixels down the row, and the other 10 separate it from the meter.
        const int meterTop = top + static_cast<int>(m_fontHeight + 20);
        // The meter ends 10 pixels before the right edge, the slider 2.
        if (COvantaAudioMonitor* meter = m_rows[static_cast<std::size_t>(i)].meter; meter && meter->GetSafeHwnd())
            meter->MoveWindow(13, meterTop, client.Width() - 23, h12, TRUE);
        if (CSkinnedSliderCtrl* slider = SliderOf(i); slider && slider->GetSafeHwnd())
            slider->MoveWindow(3, meterTop + h12 + 10, client.Width() - 5, h15, TRUE);
    }
}

int CAudioDeviceListCtrl::HitTest(CPoint point)
{
    CRect client;
    GetClientRect(&client);
    if (!client.PtInRect(point))
        return -1;
    const int height = GetRowHeight();
    if (height <= 0)
        return -1;
    // At position 142 with rows of 98, a click at y = 60 gives 202 / 98 = row 2. Space below the
    // last row yields a number past the end and so -1.
    const int row = (point.y + GetScrollPosition()) / height;
    return row >= 0 && row < GetRowCount() ? row : -1;
}

BOOL CAudioDeviceListCtrl::PreTranslateMessage(MSG* msg)
{
    // MFC offers a message to the parents of its target window as well, so arrow keys pressed in a
    // child window can be handled here.
    if (!msg || msg->message != WM_KEYDOWN)
        return CWnd::PreTranslateMessage(msg);
    switch (msg->wParam) {
    case VK_LEFT:
    case VK_RIGHT:
        // The key press is used up by moving the focus, also when the selected row has no slider.
        if (CSkinnedSliderCtrl* slider = SliderOf(m_selected))
            slider->SetFocus();
        return TRUE;
    case VK_UP:
        SetFocus();
        // With nothing selected, -1 - 1 is raised to 0, so the first press of either vertical
        // arrow picks the first row.
        if (GetRowCount() > 0)
            SelectRow(std::max(m_selected - 1, 0));
        return TRUE;
    case VK_DOWN:
        SetFocus();
        if (GetRowCount() > 0)
            SelectRow(std::min(m_selected + 1, GetRowCount() - 1));
        return TRUE;
    default:
        return CWnd::PreTranslateMessage(msg);
    }
}

void CAudioDeviceListCtrl::OnLButtonDown(UINT flags, CPoint point)
{
    const int row = HitTest(point);
    // A click beside the rows keeps the selection.
    if (row >= 0)
        SelectRow(row);
    CSkinnedSliderCtrl* slider = SliderOf(row);
    // The focus stays on the slider of the clicked row if it is already there; otherwise the list
    // takes it.
    if (!slider || ::GetFocus() != slider->m_hWnd)
        SetFocus();
    CWnd::OnLButtonDown(flags, point);
}

BOOL CAudioDeviceListCtrl::OnEraseBkgnd(CDC* dc)
{
    CRect client;
    GetClientRect(&client);
    // OnPaint covers the client area anyway, so the fill is limited to rows ending above the
    // bottom edge, such as two rows of 98 in 250 pixels. Skipping it otherwise reduces flicker
    // while scrolling.
    if (GetRowCount() * GetRowHeight() - GetScrollPosition() < client.Height())
        dc->FillSolidRect(&client, GetSysColor(COLOR_WINDOW));
    return TRUE;
}

void CAudioDeviceListCtrl::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    UpdateScrollBar();
    Layout();
}

void CAudioDeviceListCtrl::OnVScroll(UINT code, UINT position, CScrollBar*)
{
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    if (!::GetScrollInfo(m_hWnd, SB_VERT, &info))
        return;
    // Targets may run past either end, since ScrollTo clamps them.
    int target = info.nPos;
    switch (code) {
    case SB_LINEUP: target -= GetRowHeight(); break;
    case SB_LINEDOWN: target += GetRowHeight(); break;
    case SB_PAGEUP: target -= static_cast<int>(info.nPage); break;
    case SB_PAGEDOWN: target += static_cast<int>(info.nPage); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: target = static_cast<int>(position); break;
    case SB_TOP: target = 0; break;
    case SB_BOTTOM: target = info.nMax - static_cast<int>(info.nPage); break;
    // SB_ENDSCROLL arrives here when the button is released; the position is already set by then.
    default: return;
    }
    ScrollTo(target);
}

BOOL CAudioDeviceListCtrl::OnMouseWheel(UINT, short delta, CPoint)
{
    // One wheel notch is 120, so it scrolls 120 pixels. Turning away from the user gives a
    // positive delta and moves towards the top.
    ScrollTo(GetScrollPosition() - delta);
    return TRUE;
}

void CAudioDeviceListCtrl::OnNcCalcSize(BOOL calcValidRects, NCCALCSIZE_PARAMS* params)
{
    // One pixel of frame on every side, outside the scroll bar.
    if (params)
        ::InflateRect(&params->rgrc[0], -1, -1);
    CWnd::OnNcCalcSize(calcValidRects, params);
}

void CAudioDeviceListCtrl::OnNcPaint()
{
    // The default handling draws the scroll bar; the frame is then added around it.
    CWnd::OnNcPaint();
    CWindowDC dc(this);
    CRect window;
    GetWindowRect(&window);
    // A window DC has its origin at the window's top left corner, while GetWindowRect answers in
    // screen coordinates.
    window.OffsetRect(-window.left, -window.top);
    CBrush frame(kFrame);
    dc.FrameRect(&window, &frame);
}

void CAudioDeviceListCtrl::OnPaint()
{
    CPaintDC paint(this);
    CRect client;
    GetClientRect(&client);
    // The rows are composed off screen and copied in one go, so the background fill is never
    // visible.
    QVXCtrl::QVXGDI::BitmapDC memory(&paint, client.Width(), client.Height());
    memory.FillSolidRect(&client, GetSysColor(COLOR_WINDOW));
    {
        // The inner scope ends the GDI+ object before BitBlt reads the same bitmap through GDI.
        Gdiplus::Graphics g(memory.GetSafeHdc());
        const int height = GetRowHeight();
        const int position = GetScrollPosition();
        for (int i = 0; i < GetRowCount(); ++i)
            DrawRow(g, i, CRect(0, i * height - position, client.Width(), (i + 1) * height - position));
    }
    // The meters and sliders paint themselves.
    for (int i = 0; i < GetRowCount(); ++i) {
        CRect rect;
        if (COvantaAudioMonitor* meter = m_rows[static_cast<std::size_t>(i)].meter; meter && meter->GetSafeHwnd()) {
            meter->GetWindowRect(&rect);
            ScreenToClient(&rect);
            // Clips the screen DC, not the bitmap, so it has to precede the BitBlt, which would
            // otherwise paint over the meter.
            paint.ExcludeClipRect(&rect);
        }
        if (CSkinnedSliderCtrl* slider = SliderOf(i); slider && slider->GetSafeHwnd()) {
            slider->GetWindowRect(&rect);
            ScreenToClient(&rect);
            paint.ExcludeClipRect(&rect);
        }
    }
    paint.BitBlt(0, 0, client.Width(), client.Height(), &memory, 0, 0, SRCCOPY);
}

void CAudioDeviceListCtrl::DrawRow(Gdiplus::Graphics& g, int row, const CRect& rect)
{
    Gdiplus::Color window;
    window.SetFromCOLORREF(GetSysColor(COLOR_WINDOW));
    Gdiplus::SolidBrush background(window);
    g.SetSmoothingMode(Gdiplus::SmoothingModeNone);
    g.FillRectangle(&background, rect.left, rect.top, rect.Width(), rect.Height());
    if (row == m_selected) {
        g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
        Gdiplus::GraphicsPath path;
        CRect inner = rect;
        // The inset keeps the outline off the neighbouring rows.
        inner.DeflateRect(2, 2);
        QVXCtrl::QVXGDIPlus::AddRoundRectPath(path, inner.left, inner.top, inner.Width(), inner.Height(), 5, 5, 5, 5);
        Gdiplus::SolidBrush fill{Gdiplus::Color(kSelectionFill)};
        Gdiplus::Pen outline(Gdiplus::Color(kSelectionLine), 1.0f);
        g.FillPath(&fill, &path);
        g.DrawPath(&outline, &path);
    }
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentNear);
    format.SetLineAlignment(Gdiplus::StringAlignmentNear);
    format.SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
    // Together with the trimming, this keeps a long name on one line ending in an ellipsis.
    format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
    Gdiplus::SolidBrush ink{Gdiplus::Color(kNameColour)};
    const CString& name = m_rows[static_cast<std::size_t>(row)].name;
    // In a client width of 300 the name gets 300 - 9 - 11 = 280 pixels. The 10 above it is part of
    // the 20 that Layout adds to the font height.
    const Gdiplus::RectF layout(static_cast<Gdiplus::REAL>(rect.left + 11), static_cast<Gdiplus::REAL>(rect.top + 10),
                                static_cast<Gdiplus::REAL>(std::max(rect.right - 9 - (rect.left + 11), 0)),
                                m_fontHeight + 2);
    g.DrawString(name.GetString(), name.GetLength(), m_font.get(), layout, &format, &ink);
}
