// The "Static" control: text, rectangles and frames, owner-drawn statics and
// SS_NOTIFY clicks. Pictures (SS_ICON, SS_BITMAP) keep their image for the
// picture statics' drawing.
#include "platform/ui/controls/control_common.h"

namespace Ui::Controls {
namespace {

// Per-window data. Both handles stay the property of whoever set them: destroying the window
// deletes only this struct.
struct StaticState {
    HFONT font = nullptr;
    HANDLE image = nullptr;
};

// Translates the style bits to DrawText flags: first the type, then the modifiers that can
// override it.
UINT TextFormat(HWND window, DWORD style)
{
    UINT format = DT_EXPANDTABS;
    switch (style & SS_TYPEMASK) {
    case SS_CENTER:
        format |= DT_CENTER | DT_WORDBREAK;
        break;
    case SS_RIGHT:
        format |= DT_RIGHT | DT_WORDBREAK;
        break;
    case SS_SIMPLE:
        // Assigned, not added, so a simple static does not expand tabs either.
        format = DT_SINGLELINE;
        break;
    case SS_LEFTNOWORDWRAP:
        break;
    default:
        format |= DT_WORDBREAK;
        break;
    }
    if (style & SS_NOPREFIX)
        format |= DT_NOPREFIX;
    // DrawText centres vertically only for a single line, so word breaking has to go.
    if (style & SS_CENTERIMAGE)
        format = (format & ~DT_WORDBREAK) | DT_VCENTER | DT_SINGLELINE;
    switch (style & SS_ELLIPSISMASK) {
    case SS_ENDELLIPSIS:
        format |= DT_END_ELLIPSIS;
        break;
    case SS_PATHELLIPSIS:
        format |= DT_PATH_ELLIPSIS;
        break;
    case SS_WORDELLIPSIS:
        format |= DT_WORD_ELLIPSIS;
        break;
    default:
        break;
    }
    // Keeps the "&" out of the text but leaves its underline undrawn while the cues are hidden.
    if (AcceleratorCuesHidden(window))
        format |= DT_HIDEPREFIX;
    return format;
}

// Lets the parent draw the whole control through WM_DRAWITEM; without a parent nothing is drawn.
void PaintOwner(HWND window, HDC dc)
{
    HWND parent = GetParent(window);
    if (!parent)
        return;
    ControlColor(window, dc, WM_CTLCOLORSTATIC);
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_STATIC;
    item.CtlID = static_cast<UINT>(ControlId(window));
    item.itemAction = ODA_DRAWENTIRE;
    item.itemState = IsEnabled(window) ? 0u : ODS_DISABLED;
    item.hwndItem = window;
    item.hDC = dc;
    GetClientRect(window, &item.rcItem);
    // Whatever the parent selects into the DC or changes there is undone afterwards.
    const int saved = SaveDC(dc);
    SendMessage(parent, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
    RestoreDC(dc, saved);
}

// The picture at the top-left corner, or centred with SS_CENTERIMAGE.
void PaintPicture(HDC dc, HANDLE image, DWORD type, DWORD style, const RECT& client)
{
    if (!image)
        return;
    SIZE size{};
    BITMAP bm{};
    // An icon gives its own size; otherwise only SS_BITMAP with a readable bitmap goes on. Any
    // other type, such as SS_ENHMETAFILE, draws nothing.
    const bool icon = type == SS_ICON && Gdi::GetIconSize(static_cast<HICON>(image), &size);
    if (!icon && (type != SS_BITMAP || !GetObject(static_cast<HGDIOBJ>(image), sizeof bm, &bm)))
        return;
    if (!icon)
        size = SIZE{bm.bmWidth, bm.bmHeight};
    int x = client.left, y = client.top;
    if (style & SS_CENTERIMAGE) {
        // A 32 wide picture in a 100 wide client starts at 34. One 120 wide starts at -10 and
        // loses both sides evenly.
        x = client.left + (client.right - client.left - size.cx) / 2;
        y = client.top + (client.bottom - client.top - size.cy) / 2;
    }
    if (icon) {
        DrawIconEx(dc, x, y, static_cast<HICON>(image), 0, 0, 0, nullptr, DI_NORMAL);
        return;
    }
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, static_cast<HGDIOBJ>(image));
    // Selecting fails with null if the handle cannot go into this DC, and then there is nothing to
    // copy.
    if (old)
        BitBlt(dc, x, y, size.cx, size.cy, memory, 0, 0, SRCCOPY);
    // The bitmap must leave the memory DC before the DC is deleted, as it belongs to the caller.
    SelectObject(memory, old);
    DeleteDC(memory);
}

// Draws by type. Each branch covers the whole client area or leaves it to the parent, since
// WM_ERASEBKGND paints nothing.
void Paint(HWND window, const StaticState& state, HDC dc)
{
    const DWORD style = StyleOf(window);
    const DWORD type = style & SS_TYPEMASK;
    RECT client{};
    GetClientRect(window, &client);
    switch (type) {
    case SS_OWNERDRAW:
        PaintOwner(window, dc);
        return;
    case SS_BLACKRECT:
    case SS_GRAYRECT:
    case SS_WHITERECT: {
        const int color = type == SS_BLACKRECT ? COLOR_3DDKSHADOW : type == SS_GRAYRECT ? COLOR_3DSHADOW : COLOR_3DHILIGHT;
        FillRect(dc, &client, GetSysColorBrush(color));
        return;
    }
    case SS_BLACKFRAME:
    case SS_GRAYFRAME:
    case SS_WHITEFRAME: {
        const int color =
            type == SS_BLACKFRAME ? COLOR_3DDKSHADOW : type == SS_GRAYFRAME ? COLOR_3DSHADOW : COLOR_3DHILIGHT;
        // The background goes first because FrameRect draws only the border.
        FillRect(dc, &client, ControlColor(window, dc, WM_CTLCOLORSTATIC));
        FrameRect(dc, &client, GetSysColorBrush(color));
        return;
    }
    case SS_ETCHEDHORZ:
    case SS_ETCHEDVERT:
    case SS_ETCHEDFRAME: {
        FillRect(dc, &client, ControlColor(window, dc, WM_CTLCOLORSTATIC));
        RECT edge = client;
        // The lines use a single side of the rectangle, at the top or left; only the frame uses
        // all four.
        const UINT sides = type == SS_ETCHEDHORZ ? BF_TOP : type == SS_ETCHEDVERT ? BF_LEFT : BF_RECT;
        DrawEdge(dc, &edge, EDGE_ETCHED, sides);
        return;
    }
    case SS_ICON:
    case SS_BITMAP:
    case SS_ENHMETAFILE:
        FillRect(dc, &client, ControlColor(window, dc, WM_CTLCOLORSTATIC));
        PaintPicture(dc, state.image, type, style, client);
        return;
    default:
        break;
    }
    FillRect(dc, &client, ControlColor(window, dc, WM_CTLCOLORSTATIC));
    RECT text = client;
    if (style & SS_SUNKEN) {
        // BF_ADJUST shrinks the rectangle by the border, so the text stays inside it.
        DrawEdge(dc, &text, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    }
    DrawControlText(dc, state.font, WindowText(window), text, TextFormat(window, style), IsEnabled(window));
}

// Handles the control's messages with the state that Enter supplies; without one the default
// procedure answers.
LRESULT CALLBACK StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    StaticState* state = Enter<StaticState>(window, message);
    if (!state)
        return DefWindowProc(window, message, wParam, lParam);
    const DWORD style = StyleOf(window);
    switch (message) {
    case WM_NCDESTROY:
        // Deleted on the last message a window gets, and the pointer is cleared so the default
        // call below cannot find it.
        delete state;
        SetStateOf(window, nullptr);
        return DefWindowProc(window, message, wParam, lParam);
    case WM_NCHITTEST:
        // HTTRANSPARENT passes the mouse to the window beneath, so only a static with SS_NOTIFY
        // receives clicks.
        return (style & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case WM_ERASEBKGND:
        // Reports the background as erased; painting fills it, which avoids flicker.
        return 1;
    case WM_PAINT:
        return PaintControl(window, [&](HDC dc) { Paint(window, *state, dc); });
    case WM_SETTEXT: {
        // The new text has to be stored before the repaint that shows it.
        const LRESULT result = DefWindowProc(window, message, wParam, lParam);
        InvalidateRect(window, nullptr, TRUE);
        return result;
    }
    case WM_ENABLE:
        InvalidateRect(window, nullptr, TRUE);
        if (style & SS_NOTIFY)
            NotifyParent(window, wParam ? STN_ENABLE : STN_DISABLE);
        return 0;
    case WM_UPDATEUISTATE: {
        // The default procedure updates the cue state first, then the repaint shows or hides the
        // underlines.
        const LRESULT result = DefWindowProc(window, message, wParam, lParam);
        InvalidateRect(window, nullptr, FALSE);
        return result;
    }
    case WM_SETFONT:
        state->font = reinterpret_cast<HFONT>(wParam);
        // The low word of lParam is the caller's wish for a redraw.
        if (LOWORD(lParam))
            InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(state->font);
    case WM_LBUTTONDOWN:
        if (style & SS_NOTIFY)
            NotifyParent(window, STN_CLICKED);
        return 0;
    case WM_LBUTTONDBLCLK:
        if (style & SS_NOTIFY)
            NotifyParent(window, STN_DBLCLK);
        return 0;
    case STM_GETIMAGE:
    case STM_GETICON:
        return reinterpret_cast<LRESULT>(state->image);
    case STM_SETIMAGE:
    case STM_SETICON: {
        HANDLE old = state->image;
        // STM_SETICON carries the handle in wParam, STM_SETIMAGE in lParam. The old handle is
        // returned so that the caller can free it.
        state->image = reinterpret_cast<HANDLE>(message == STM_SETICON ? wParam : static_cast<WPARAM>(lParam));
        InvalidateRect(window, nullptr, TRUE);
        return reinterpret_cast<LRESULT>(old);
    }
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

} // namespace

ATOM RegisterStaticClass()
{
    // CS_DBLCLKS is needed for WM_LBUTTONDBLCLK to arrive at all. The redraw styles repaint
    // everything on a resize, as centred content moves.
    return RegisterControlClass(WC_STATIC, &StaticProc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, IDC_ARROW);
}

} // namespace Ui::Controls
