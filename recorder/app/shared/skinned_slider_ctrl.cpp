/*
 * Paints a trackbar and handles its keys, while the base class keeps the position and the mixer
 * binding. PreTranslateMessage offers key presses to HandleKey, which moves the thumb and sends
 * the parent the scroll notices a trackbar would. The mouse and focus handlers only update state
 * and invalidate; Paint then derives the look from thumbHot, the enabled state, the focus and the
 * trackbar's own rectangles.
 */
#include "recorder/app/shared/skinned_slider_ctrl.h"

#include "foundation/controls/mem_dc.h"
#include "recorder/app/shared/parent_click.h"
#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/ui/input.h"
#include "platform/ui/sys_colors.h"

#include <algorithm>

namespace {

// The first colour fills the thumb's left half, the second its right. An alpha of C8 lets the
// wedge shine through; only the hot pair is opaque.
struct ThumbColours {
    Gdiplus::ARGB first;
    Gdiplus::ARGB second;
};

constexpr ThumbColours kHot{0xFF2DB5FF, 0xFF307FFF};
constexpr ThumbColours kNormal{0xC838EBFF, 0xC86BC1FF};
constexpr ThumbColours kDisabled{0xC8BEBEBE, 0xC8969696};

void Tick(Gdiplus::Graphics& g, const Gdiplus::Pen& pen, int x, const RECT& channel, int height)
{
    g.DrawLine(&pen, x, channel.bottom - 1, x, channel.bottom - height);
}

} // namespace

BEGIN_MESSAGE_MAP(CSkinnedSliderCtrl, QVXAudioMixerSlider)
    ON_WM_ERASEBKGND()
    ON_WM_SETFOCUS()
    ON_WM_KILLFOCUS()
    ON_WM_MOUSEMOVE()
    ON_WM_MOUSELEAVE()
    ON_WM_LBUTTONUP()
    ON_WM_PAINT()
END_MESSAGE_MAP()

CSkinnedSliderCtrl::CSkinnedSliderCtrl() : backgroundColor(GetSysColor(COLOR_BTNFACE)) {}

CSkinnedSliderCtrl::~CSkinnedSliderCtrl()
{
    // The mixer binding goes before the window does.
    OnRelease();
    Close();
}

void CSkinnedSliderCtrl::PreSubclassWindow()
{
    QVXAudioMixerSlider::PreSubclassWindow();
    // Applies to every window that gets attached, so an owner wanting another range must set it
    // afterwards.
    SetRange(0, 100, TRUE);
}

BOOL CSkinnedSliderCtrl::PreTranslateMessage(MSG* msg)
{
    // TRUE keeps a handled key from being dispatched; otherwise the trackbar would move a second
    // time and send its own notices.
    if (msg && msg->message == WM_KEYDOWN && msg->hwnd == m_hWnd && HandleKey(static_cast<UINT>(msg->wParam)))
        return TRUE;
    return QVXAudioMixerSlider::PreTranslateMessage(msg);
}

bool CSkinnedSliderCtrl::HandleKey(UINT virtualKey)
{
    int position = GetPos();
    UINT code = TB_LINEUP;
    switch (virtualKey) {
    case VK_END:
        position = GetRangeMax();
        code = TB_BOTTOM;
        break;
    case VK_HOME:
        position = 0;
        code = TB_TOP;
        break;
    case VK_UP:
        if (ignoreUpDownKeys)
            return false;
        ++position;
        // The code names the key, not the direction: Up and Right both add one, yet send TB_LINEUP
        // and TB_LINEDOWN. A parent should read the position instead.
        code = TB_LINEUP;
        break;
    case VK_RIGHT:
        ++position;
        code = TB_LINEDOWN;
        break;
    case VK_DOWN:
        if (ignoreUpDownKeys)
            return false;
        --position;
        code = TB_LINEDOWN;
        break;
    case VK_LEFT:
        --position;
        code = TB_LINEUP;
        break;
    default:
        return false;
    }
    // No range check is needed: Left at 0 asks for -1 and the trackbar stays at 0. TBM_SETPOS
    // notifies nobody, hence the notices below, which go out even if nothing moved.
    SendMessage(TBM_SETPOS, TRUE, position);
    // As a trackbar does for its keys, so that a bound mixer follows the move.
    if (const HWND parent = ::GetParent(m_hWnd)) {
        const UINT message = (GetStyle() & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
        const LPARAM self = reinterpret_cast<LPARAM>(m_hWnd);
        ::SendMessage(parent, message, MAKEWPARAM(code, 0), self);
        ::SendMessage(parent, message, MAKEWPARAM(TB_ENDTRACK, 0), self);
    }
    return true;
}

BOOL CSkinnedSliderCtrl::OnEraseBkgnd(CDC*)
{
    // Reports the background as erased, so nothing is wiped on screen before Paint runs.
    return TRUE;
}

void CSkinnedSliderCtrl::OnSetFocus(CWnd* oldWnd)
{
    QVXAudioMixerSlider::OnSetFocus(oldWnd);
    // The dotted focus frame is part of Paint, so a change of focus needs a redraw.
    Invalidate(TRUE);
}

void CSkinnedSliderCtrl::OnKillFocus(CWnd* newWnd)
{
    QVXAudioMixerSlider::OnKillFocus(newWnd);
    Invalidate(TRUE);
}

void CSkinnedSliderCtrl::OnMouseMove(UINT flags, CPoint point)
{
    RECT thumb{};
    GetThumbRect(&thumb);
    // With the left button held the thumb stays lit wherever the pointer is. The comparison is
    // exact: with Shift or Ctrl down as well, only the rectangle counts.
    thumbHot = PtInRect(&thumb, point) || flags == MK_LBUTTON;
    // Windows sends one WM_MOUSELEAVE per request. The flag avoids asking on each move,
    // OnMouseLeave clears it for the next entry, and a failed request is retried on the next move.
    if (!m_trackingLeave) {
        TRACKMOUSEEVENT track{};
        track.cbSize = sizeof track;
        track.dwFlags = TME_LEAVE;
        track.hwndTrack = m_hWnd;
        m_trackingLeave = TrackMouseEvent(&track) != FALSE;
    }
    Invalidate(TRUE);
    QVXAudioMixerSlider::OnMouseMove(flags, point);
}

void CSkinnedSliderCtrl::OnMouseLeave()
{
    m_trackingLeave = false;
    if (thumbHot) {
        thumbHot = false;
        Invalidate(TRUE);
    }
    QVXAudioMixerSlider::OnMouseLeave();
}

void CSkinnedSliderCtrl::OnLButtonUp(UINT flags, CPoint point)
{
    PostClickToParent(*this);
    QVXAudioMixerSlider::OnLButtonUp(flags, point);
}

void CSkinnedSliderCtrl::OnPaint()
{
    CPaintDC paint(this);
    CRect client;
    GetClientRect(&client);
    // Declared after paint and so destroyed before it, while the window's DC is still valid.
    QVXCtrl::CMemDC memory(&paint, &client);
    Paint(&memory);
}

void CSkinnedSliderCtrl::Paint(CDC* dc)
{
    CRect client;
    GetClientRect(&client);
    RECT channel{};
    RECT thumb{};
    GetChannelRect(&channel);
    GetThumbRect(&thumb);
    Gdiplus::Graphics g(dc->GetSafeHdc());
    const Gdiplus::SmoothingMode previous = g.GetSmoothingMode();
    const bool horizontal = !(GetStyle() & TBS_VERT);
    if (horizontal) {
        // Whole pixels: the fill's edges are not blended with what lay below.
        Gdiplus::Color background;
        background.SetFromCOLORREF(backgroundColor);
        Gdiplus::SolidBrush fill(background);
        g.SetSmoothingMode(Gdiplus::SmoothingModeNone);
        g.FillRectangle(&fill, client.left, client.top, client.Width(), client.Height());
    }
    g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);

    if (horizontal) {
        // The thumb's centre cannot reach the channel's ends, so the scale is inset by half a
        // thumb: a channel from 8 to 192 and a thumb 10 wide give 13 and 186.
        const int half = (thumb.right - thumb.left) / 2;
        const int start = channel.left + half;
        const int end = channel.right - half - 1;
        const int height = client.Height();
        Gdiplus::Pen tick(Gdiplus::Color(0xFFBFBFBF), 1.0f);
        // Drawn before the wedge, which covers its lower part; the end ticks come last and stay on
        // top.
        Tick(g, tick, (start + end) / 2, channel, height);
        // A gradient brush needs an area with some width, so a very narrow slider still gets 1.
        const Gdiplus::Rect gradientArea(start, channel.top - 7, std::max(end - start, 1),
                                         channel.bottom - channel.top + 7);
        Gdiplus::LinearGradientBrush wedgeBrush(gradientArea, Gdiplus::Color(0xFF618CB5), Gdiplus::Color(0xFFAEC4D1),
                                                Gdiplus::LinearGradientModeHorizontal);
        const Gdiplus::Point wedge[] = {{start, channel.bottom - 3}, {end, channel.bottom - 3}, {end, 3}};
        g.FillPolygon(&wedgeBrush, wedge, 3);
        Gdiplus::Pen base(Gdiplus::Color(0xFF888888), 2.0f);
        g.DrawLine(&base, start, channel.bottom - 1, end, channel.bottom - 1);
        Tick(g, tick, start, channel, height);
        Tick(g, tick, end, channel, height);
    }

    // The arrow has a fixed size, 8 wide and 14 high, and takes only its centre and top from the
    // thumb's rectangle.
    const int cx = (thumb.left + thumb.right) / 2;
    const int t = thumb.top;
    // Disabled wins over hot, so a leftover thumbHot does not light a disabled slider.
    const ThumbColours colours = !IsWindowEnabled() ? kDisabled : thumbHot ? kHot : kNormal;
    const Gdiplus::Point left[] = {{cx - 4, t + 15}, {cx, t + 15}, {cx, t + 1}, {cx - 4, t + 5}};
    const Gdiplus::Point right[] = {{cx, t + 15}, {cx + 4, t + 15}, {cx + 4, t + 5}, {cx, t + 1}};
    Gdiplus::SolidBrush firstBrush{Gdiplus::Color(colours.first)};
    Gdiplus::SolidBrush secondBrush{Gdiplus::Color(colours.second)};
    g.FillPolygon(&firstBrush, left, 4);
    g.FillPolygon(&secondBrush, right, 4);
    // DrawLines does not close a figure, so the first point is repeated at the end.
    const Gdiplus::Point outline[] = {{cx - 4, t + 15}, {cx, t + 15},     {cx + 4, t + 15}, {cx + 4, t + 5},
                                      {cx, t + 1},      {cx - 4, t + 5}, {cx - 4, t + 15}};
    Gdiplus::Pen outlinePen(Gdiplus::Color(0xFF323232), 1.0f);
    g.DrawLines(&outlinePen, outline, 7);

    if (::GetFocus() == m_hWnd) {
        // Without smoothing the one-pixel dots stay crisp.
        g.SetSmoothingMode(Gdiplus::SmoothingModeNone);
        Gdiplus::Pen dots(Gdiplus::Color(0xFF000000), 1.0f);
        dots.SetDashStyle(Gdiplus::DashStyleDot);
        g.DrawRectangle(&dots, client.left + 5, client.top, client.Width() - 10, client.Height() - 3);
    }
    g.SetSmoothingMode(previous);
}
