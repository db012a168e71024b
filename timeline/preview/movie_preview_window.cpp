// The preview's window side: placing the picture (fitted, or at natural size
// with scroll bars), scrolling and drag-scrolling, the gradient background,
// the keys, and the messages that hand the pump its token.

#include "timeline/preview/movie_preview.h"

#include "timeline/wait/wait_with_message_pump.h"

#include <algorithm>

namespace {

// Places the video window inside the preview window and turns size, scroll and mouse input into
// requests for a new placement. The scroll handlers only move the bars and set m_layoutRequest;
// UpdateLayout then reads the bar positions and the native size, and moves the picture. The scroll
// bars themselves hold the scroll state. The placed rectangle is shared through m_rectLock, so
// that painting can leave the picture out. The pump token is given when the window is attached and
// taken for good in OnDestroy.
constexpr UINT kIdleUpdateCommandUi = 0x363;

// The position within [0, maximum - page].
int ClampPosition(int position, const SCROLLINFO& info)
{
    // A page larger than the range would make the last position negative, and std::clamp needs its
    // low bound not to exceed the high one. With nMax 1000 and a page of 300, position 900 becomes
    // 700.
    const int last = std::max(0, info.nMax - static_cast<int>(info.nPage));
    return std::clamp(position, 0, last);
}

TRIVERTEX Vertex(LONG x, LONG y, COLORREF colour)
{
    TRIVERTEX vertex{};
    vertex.x = x;
    vertex.y = y;
    // GradientFill takes 16-bit channels, so the 8-bit value goes into the high byte: 0x80 becomes
    // 0x8000.
    vertex.Red = static_cast<COLOR16>(GetRValue(colour) << 8);
    vertex.Green = static_cast<COLOR16>(GetGValue(colour) << 8);
    vertex.Blue = static_cast<COLOR16>(GetBValue(colour) << 8);
    vertex.Alpha = 0xFF00;
    return vertex;
}

} // namespace

BEGIN_MESSAGE_MAP(CMoviePreview, CWnd)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_WM_ERASEBKGND()
    ON_WM_SHOWWINDOW()
    ON_WM_SIZE()
    ON_WM_HSCROLL()
    ON_WM_VSCROLL()
    ON_WM_MOUSEMOVE()
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONUP()
    ON_WM_MBUTTONDOWN()
    ON_WM_MBUTTONUP()
END_MESSAGE_MAP()

RECT CMoviePreview::VideoRect()
{
    // The rectangle is copied under the lock, so a caller can't see edges from two different
    // layouts.
    CSingleLock lock(&m_rectLock, TRUE);
    return m_videoRect;
}

// --- layout ---

BOOL CMoviePreview::IsBarShown(int bar) const
{
    // The window style tells whether a bar is shown, so no separate flag has to be kept in step
    // with ShowScrollBar.
    const DWORD style = static_cast<DWORD>(::GetWindowLong(m_hWnd, GWL_STYLE));
    return (style & (bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL)) != 0;
}

SCROLLINFO CMoviePreview::BarInfo(int bar)
{
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    // A window without scroll data makes GetScrollInfo fail. The zeroed result then makes
    // ClampPosition return 0.
    if (!m_hWnd || !::GetScrollInfo(m_hWnd, bar, &info))
        info = SCROLLINFO{sizeof info, 0, 0, 0, 0, 0, 0};
    return info;
}

void CMoviePreview::SetBarPosition(int bar, int position)
{
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    // Only the position is written; the range and page set by UpdateLayout stay as they are.
    info.fMask = SIF_POS;
    info.nPos = position;
    ::SetScrollInfo(m_hWnd, bar, &info, TRUE);
}

HRESULT CMoviePreview::UpdateLayout()
{
    // Cleared before the work starts, so a request made while this layout runs stays set for the
    // next one.
    m_layoutRequest = 0;
    CComPtr<IGraphBuilder> graph;
    if (FAILED(GetGraph(&graph)) || !graph || !m_hWnd)
        return E_FAIL;
    CComQIPtr<IVideoWindow> window(graph.p);
    if (!window)
        return E_NOINTERFACE;
    OAHWND owner = 0;
    // The video window is adopted only when another window owns it. As a WS_CHILD its position
    // counts from this window's client area, which the SetWindowPosition call at the end relies
    // on.
    if (FAILED(window->get_Owner(&owner)) || reinterpret_cast<HWND>(owner) != m_hWnd) {
        HRESULT hr = window->put_Owner(reinterpret_cast<OAHWND>(m_hWnd));
        if (SUCCEEDED(hr))
            hr = window->put_WindowStyle(static_cast<LONG>(WS_CHILD | WS_CLIPSIBLINGS));
        if (FAILED(hr))
            return hr;
    }
    if (const HRESULT hr = ReadNativeVideoSize(graph); FAILED(hr))
        return hr;
    const int nativeWidth = m_nativeWidth;
    const int nativeHeight = m_nativeHeight;

    bool needH = false;
    bool needV = false;
    const int barWidth = ::GetSystemMetrics(SM_CXVSCROLL);
    const int barHeight = ::GetSystemMetrics(SM_CYHSCROLL);
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    if (!m_fitToWindow) {
        // The client area leaves out the bars now shown. Adding them back makes the decision start
        // from the bare size, whatever the present state of the bars.
        int width = client.right + (IsBarShown(SB_VERT) ? barWidth : 0);
        int height = client.bottom + (IsBarShown(SB_HORZ) ? barHeight : 0);
        needH = width < nativeWidth;
        needV = height < nativeHeight;
        // One bar takes room from the other direction, so each need is checked again. With 640 x
        // 480 of room, bars of 17 and a picture of 700 x 470, the width needs a bar; that leaves
        // 463 of height, less than 470, so both are shown.
        if (needH)
            needV = height - barHeight < nativeHeight;
        if (needV)
            needH = width - barWidth < nativeWidth;
        width -= needV ? barWidth : 0;
        height -= needH ? barHeight : 0;
        const struct {
            int bar;
            bool needed;
            int native;
            int page;
        } bars[] = {{SB_HORZ, needH, nativeWidth, std::max(0, width)}, {SB_VERT, needV, nativeHeight, std::max(0, height)}};
        for (const auto& each : bars) {
            if (!each.needed)
                continue;
            SCROLLINFO info = BarInfo(each.bar);
            info.cbSize = sizeof info;
            // With SIF_DISABLENOSCROLL a bar whose page covers the range is disabled rather than
            // removed, which leaves showing and hiding to ShowScrollBar below.
            info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
            info.nMin = 0;
            info.nMax = each.native;
            info.nPage = static_cast<UINT>(each.page);
            // The new range and page must already be in info, since ClampPosition reads them. With
            // a range of 1000 and a page grown from 300 to 500, position 700 moves back to 500.
            info.nPos = ClampPosition(info.nPos, info);
            ::SetScrollInfo(m_hWnd, each.bar, &info, TRUE);
        }
    }
    // The bars are touched only when their state differs. A change alters the client area and
    // brings a WM_SIZE, whose handler requests another layout.
    bool changed = false;
    if (static_cast<bool>(IsBarShown(SB_HORZ)) != needH) {
        ::ShowScrollBar(m_hWnd, SB_HORZ, needH);
        changed = true;
    }
    if (static_cast<bool>(IsBarShown(SB_VERT)) != needV) {
        ::ShowScrollBar(m_hWnd, SB_VERT, needV);
        changed = true;
    }
    // The frame and the area the bars gave up or took.
    if (changed)
        ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);

    ::GetClientRect(m_hWnd, &client);
    // These come from the second GetClientRect, because showing or hiding a bar has changed the
    // client area.
    const int clientWidth = client.right;
    const int clientHeight = client.bottom;
    RECT place{};
    if (m_fitToWindow) {
        // A native size of 0 or 1 counts as 1.0, which keeps the divisions below from dividing by
        // zero.
        const double w = nativeWidth < 2 ? 1.0 : nativeWidth;
        const double h = nativeHeight < 2 ? 1.0 : nativeHeight;
        // The 1.0 keeps a small picture from being enlarged. A 1920 x 1080 picture in a 960 x 600
        // client gets scale 0.5, so it is 960 x 540 with its top at 30.
        const double scale = std::min({clientWidth / w, clientHeight / h, 1.0});
        const int width = static_cast<int>(nativeWidth * scale);
        const int height = static_cast<int>(nativeHeight * scale);
        place.left = (clientWidth - width) / 2;
        place.top = (clientHeight - height) / 2;
        place.right = place.left + width;
        place.bottom = place.top + height;
    } else {
        // Scrolling moves the picture the opposite way: position 120 puts its left edge at -120. A
        // direction in which the whole picture fits is centred instead.
        place.left = needH ? -BarInfo(SB_HORZ).nPos : 0;
        place.top = needV ? -BarInfo(SB_VERT).nPos : 0;
        if (clientWidth >= nativeWidth)
            place.left = (clientWidth - nativeWidth) / 2;
        if (clientHeight >= nativeHeight)
            place.top = (clientHeight - nativeHeight) / 2;
        place.right = place.left + nativeWidth;
        place.bottom = place.top + nativeHeight;
    }
    {
        // The new place is stored before the video window moves, so an erase caused by the move
        // already leaves out the new rectangle. The lock is released first and doesn't span that
        // call.
        CSingleLock lock(&m_rectLock, TRUE);
        m_videoRect = place;
    }
    return window->SetWindowPosition(place.left, place.top, place.right - place.left, place.bottom - place.top);
}

void CMoviePreview::EnsureVisible(int left, int top, int right, int bottom)
{
    if (!m_hWnd)
        return;
    const struct {
        int bar;
        int low, high;
    } sides[] = {{SB_HORZ, left, right}, {SB_VERT, top, bottom}};
    for (const auto& side : sides) {
        SCROLLINFO info = BarInfo(side.bar);
        const int page = static_cast<int>(info.nPage);
        // Moves by the smaller of two distances, so the low edge wins when the range is larger
        // than the page. From position 0 with page 300, the range 400 to 500 gives 200 and ends at
        // the page's far edge. From position 400, the range 100 to 200 gives -300 and scrolls back
        // to 100. A range already in view gives 0.
        const int beyond = std::max(0, side.high - (info.nPos + page));
        const int position = ClampPosition(info.nPos + std::min(side.low - info.nPos, beyond), info);
        SetBarPosition(side.bar, position);
    }
    m_layoutRequest = 1;
}

void CMoviePreview::Scroll(int bar, UINT code, UINT trackPosition)
{
    const SCROLLINFO info = BarInfo(bar);
    const int page = static_cast<int>(info.nPage);
    int position = info.nPos;
    switch (code) {
    // A line step is a twentieth of the page, so a page of 400 moves by 20.
    case SB_LINEUP:
        position -= page / 20;
        break;
    case SB_LINEDOWN:
        position += page / 20;
        break;
    case SB_PAGEUP:
        position -= page;
        break;
    case SB_PAGEDOWN:
        position += page;
        break;
    case SB_THUMBTRACK:
        position = static_cast<int>(trackPosition);
        break;
    case SB_TOP:
        position = 0;
        break;
    case SB_BOTTOM:
        position = info.nMax - page;
        break;
    // Other codes, such as SB_ENDSCROLL, keep the position read above, which thumb tracking has
    // already brought up to date.
    default:
        break;
    }
    SetBarPosition(bar, ClampPosition(position, info));
    m_layoutRequest = 1;
}

void CMoviePreview::OnHScroll(UINT code, UINT pos, CScrollBar*)
{
    Default();
    Scroll(SB_HORZ, code, pos);
}

void CMoviePreview::OnVScroll(UINT code, UINT pos, CScrollBar*)
{
    Default();
    Scroll(SB_VERT, code, pos);
}

// --- drag-scrolling ---

void CMoviePreview::OnMouseMove(UINT flags, CPoint point)
{
    const bool button = (flags & (MK_LBUTTON | MK_MBUTTON)) != 0;
    // A drag scrolls only at natural size, and needs either a drag begun with the middle button or
    // Ctrl held with a button.
    if (button && !m_fitToWindow && (m_middleDrag || (flags & MK_CONTROL))) {
        RECT client{};
        ::GetClientRect(m_hWnd, &client);
        const struct {
            int bar;
            UINT message;
            LONG moved;
            int size;
        } sides[] = {{SB_HORZ, WM_HSCROLL, point.x - m_lastMouse.x, static_cast<int>(client.right)},
                     {SB_VERT, WM_VSCROLL, point.y - m_lastMouse.y, static_cast<int>(client.bottom)}};
        for (const auto& side : sides) {
            if (!IsBarShown(side.bar) || side.moved == 0)
                continue;
            const SCROLLINFO info = BarInfo(side.bar);
            // The picture follows the mouse, so moving right by 30 takes position 100 to 70. The
            // wider type keeps the subtraction from overflowing.
            const long long wanted = static_cast<long long>(info.nPos) - side.moved;
            if (wanted + side.size < info.nMax) {
                const int position = static_cast<int>(std::max<long long>(0, wanted));
                SetBarPosition(side.bar, position);
                // Sent as a thumb message, so the drag runs through OnHScroll or OnVScroll and
                // Scroll sets the layout request.
                SendMessage(side.message, MAKEWPARAM(SB_THUMBTRACK, position), 0);
            }
        }
    }
    // Kept on every move, dragging or not, so the next distance is counted from the last message.
    m_lastMouse = point;
    Default();
}

void CMoviePreview::OnLButtonDown(UINT flags, CPoint point)
{
    m_lastMouse = point;
    // Capture keeps the moves coming when the pointer leaves the window during a drag.
    if ((m_middleDrag || (flags & MK_CONTROL)) && !m_fitToWindow)
        SetCapture();
    Default();
}

void CMoviePreview::OnLButtonUp(UINT, CPoint)
{
    ::ReleaseCapture();
    Default();
}

void CMoviePreview::OnMButtonDown(UINT, CPoint point)
{
    m_lastMouse = point;
    if (!m_fitToWindow) {
        m_middleDrag = 1;
        UpdateCursor();
        SetCapture();
    }
    Default();
}

void CMoviePreview::OnMButtonUp(UINT, CPoint)
{
    // Cleared without asking for the mode, so a drag also ends when the view was switched to
    // fitted meanwhile.
    m_middleDrag = 0;
    ::ReleaseCapture();
    Default();
}

// --- messages ---

BOOL CMoviePreview::OnEraseBkgnd(CDC* dc)
{
    HDC hdc = dc ? dc->GetSafeHdc() : nullptr;
    if (!hdc)
        return TRUE;
    // The picture's area is clipped out, so erasing doesn't paint over the video and make it
    // flicker.
    const RECT video = VideoRect();
    if (m_videoShown && !::IsRectEmpty(&video))
        ::ExcludeClipRect(hdc, video.left, video.top, video.right, video.bottom);
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    // A colour of 0 counts as unset, and one unset colour of the four is enough for the plain
    // black fill.
    if (m_background[0] && m_background[1] && m_background[2] && m_background[3]) {
        // The two gradients meet at this height: with 400 of client height and m_split 0.25, the
        // upper one runs from 0 to 100 and the lower one from 100 to 400.
        const LONG split = static_cast<LONG>(client.bottom * m_split);
        TRIVERTEX vertices[4] = {Vertex(0, 0, m_background[0]), Vertex(client.right, split, m_background[1]),
                                 Vertex(0, split, m_background[2]),
                                 Vertex(client.right, client.bottom, m_background[3])};
        GRADIENT_RECT rects[2] = {{0, 1}, {2, 3}};
        ::GradientFill(hdc, vertices, 4, rects, 2, GRADIENT_FILL_RECT_V);
    } else {
        ::FillRect(hdc, &client, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
    }
    return TRUE;
}

// Hiding queues a pause only while the preview runs, so a preview that isn't running keeps its
// state.
void CMoviePreview::OnShowWindow(BOOL show, UINT)
{
    Default();
    if (show && (GetStyle() & WS_VISIBLE))
        Refresh();
    else if (!show && IsRunning())
        QueueCommand(PreviewCmdPause);
}

void CMoviePreview::OnSize(UINT, int, int)
{
    Default();
    // The request is set before the command is queued, so it is already there when the command is
    // carried out.
    m_layoutRequest = 1;
    QueueCommand(PreviewCmdShowVideo);
}

int CMoviePreview::OnCreate(LPCREATESTRUCT)
{
    const int result = static_cast<int>(Default());
    // A result of -1 means that the window is not created, so the pump gets no token for it.
    if (result != -1)
        SetEvent(m_pumpToken);
    return result;
}

bool CMoviePreview::TakePumpToken()
{
    while (m_windowMade && !m_windowGoing) {
        // The wait is cut into 50 ms pieces so that the loop notices m_windowGoing even when the
        // token never comes. A caller must give the token back only after a true result.
        if (WaitForSingleObject(m_pumpToken, 50) == WAIT_OBJECT_0) {
            // OnDestroy may have set the flag while this wait ended. Giving the token back lets
            // its own wait finish.
            if (!m_windowGoing)
                return true;
            SetEvent(m_pumpToken);
            return false;
        }
    }
    return false;
}

void CMoviePreview::PreSubclassWindow()
{
    CWnd::PreSubclassWindow();
    // SubclassWindow attaches to an existing window, which gets no WM_CREATE any more, so the
    // token is given here. The flag comes first because TakePumpToken gives up while it is false.
    m_windowMade = true;
    SetEvent(m_pumpToken);
}

void CMoviePreview::OnDestroy()
{
    // The pump never runs again on this window.
    m_windowGoing = true;
    // Messages are handled during the wait, since the token's holder may be in a call that needs
    // this thread to answer. The token is not given back.
    WaitWithMessagePump(m_pumpToken);
    m_state = kStopped;
    m_position = 0;
    m_reseekRequest = 0;
    Default();
}

LRESULT CMoviePreview::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A renderer expects its owner window to pass messages on through NotifyOwnerMessage. This
    // happens before the window's own handling; without a video window the message simply goes on.
    if (message != kIdleUpdateCommandUi) {
        if (CComQIPtr<IVideoWindow> window = GraphInterface<IVideoWindow>())
            window->NotifyOwnerMessage(reinterpret_cast<OAHWND>(m_hWnd), static_cast<LONG>(message),
                                       static_cast<LONG_PTR>(wParam), static_cast<LONG_PTR>(lParam));
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

BOOL CMoviePreview::PreTranslateMessage(MSG* msg)
{
    if (msg && msg->message == WM_KEYDOWN) {
        if (msg->wParam == VK_ESCAPE) {
            if (IsFullScreen())
                SetFullScreen(FALSE);
            // Escape is used up even outside full screen, so neither PreviewKeyHook nor the base
            // class sees it.
            return TRUE;
        }
        if (PreviewKeyHook(msg))
            return TRUE;
    }
    return CWnd::PreTranslateMessage(msg);
}
