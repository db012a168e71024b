// The "Button" control's drawing in the classic look.
#include "platform/ui/controls/button_state.h"

namespace Ui::Controls {
namespace {

// Both in pixels. With the box on the left at 0 to 13, the text starts at 17; with BS_LEFTTEXT in
// a client area 100 wide, the box spans 87 to 100 and the text ends at 83.
constexpr int kBoxSize = 13;
constexpr int kBoxGap = 4;

// Turns button styles into DrawText flags. BS_CENTER is BS_LEFT and BS_RIGHT together, and
// BS_VCENTER is BS_TOP and BS_BOTTOM together, so each also serves as the mask for its direction.
// With no horizontal style a push button centres and the others align left; with no vertical style
// the text is centred.
UINT TextFormat(HWND window, DWORD style, bool push)
{
    UINT format = 0;
    const DWORD horizontal = style & BS_CENTER;
    if (horizontal == BS_CENTER || (!horizontal && push))
        format |= DT_CENTER;
    else if (horizontal == BS_RIGHT)
        format |= DT_RIGHT;
    const DWORD vertical = style & BS_VCENTER;
    if (vertical == BS_BOTTOM)
        format |= DT_BOTTOM;
    else if (vertical != BS_TOP)
        format |= DT_VCENTER;
    format |= (style & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE;
    if (AcceleratorCuesHidden(window))
        format |= DT_HIDEPREFIX;
    return format;
}

// Gives disabled text its engraved look: a highlight copy one pixel down and right, then the
// shadow copy over it. The order matters, as the second covers the first where they overlap. Font,
// background mode and text colour are put back for the caller.
void DrawEmbossed(HDC dc, HFONT font, const std::wstring& text, RECT rect, UINT format)
{
    HGDIOBJ old = SelectObject(dc, FontOrDefault(font));
    const int mode = SetBkMode(dc, TRANSPARENT);
    const COLORREF color = GetTextColor(dc);
    RECT shifted = rect;
    OffsetRect(&shifted, 1, 1);
    SetTextColor(dc, GetSysColor(COLOR_3DHILIGHT));
    DrawText(dc, text.c_str(), static_cast<int>(text.size()), &shifted, format);
    SetTextColor(dc, GetSysColor(COLOR_3DSHADOW));
    DrawText(dc, text.c_str(), static_cast<int>(text.size()), &rect, format);
    SetTextColor(dc, color);
    SetBkMode(dc, mode);
    SelectObject(dc, old);
}

void PaintPush(HWND window, const ButtonState& state, HDC dc, bool checked)
{
    RECT rect{};
    GetClientRect(window, &rect);
    FillRect(dc, &rect, ControlColor(window, dc, WM_CTLCOLORBTN));
    const DWORD style = StyleOf(window);
    const DWORD type = ButtonType(style);
    if (type == BS_DEFPUSHBUTTON || type == BS_DEFSPLITBUTTON || type == BS_DEFCOMMANDLINK) {
        FrameRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        // The black default frame takes one pixel, and all that follows is measured from what
        // remains. For a 75 by 23 default button, the face spans 1,1 to 74,22, the text 3,3 to
        // 72,20 and the focus rectangle 4,4 to 71,19.
        InflateRect(&rect, -1, -1);
    }
    RECT face = rect;
    DrawFrameControl(dc, &face, DFC_BUTTON,
                     DFCS_BUTTONPUSH | (state.pushed ? DFCS_PUSHED : 0u) | (checked ? DFCS_CHECKED : 0u));
    RECT text = rect;
    InflateRect(&text, -2, -2);
    // Moves the caption with the sunken face.
    if (state.pushed || checked)
        OffsetRect(&text, 1, 1);
    const std::wstring caption = WindowText(window);
    const UINT format = TextFormat(window, style, true);
    if (!IsEnabled(window)) {
        DrawEmbossed(dc, state.font, caption, text, format);
    } else {
        // Set after ControlColor, so it replaces any text colour left in the device context by
        // then.
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        DrawControlText(dc, state.font, caption, text, format, true);
    }
    if (state.focused && !FocusCuesHidden(window)) {
        RECT focus = rect;
        InflateRect(&focus, -3, -3);
        DrawFocusRect(dc, &focus);
    }
}

void PaintCheck(HWND window, const ButtonState& state, HDC dc)
{
    RECT client{};
    GetClientRect(window, &client);
    FillRect(dc, &client, ControlColor(window, dc, WM_CTLCOLORSTATIC));
    const DWORD style = StyleOf(window);
    const DWORD type = ButtonType(style);
    const bool leftText = (style & BS_LEFTTEXT) != 0;
    RECT box{};
    box.left = leftText ? client.right - kBoxSize : client.left;
    box.right = box.left + kBoxSize;
    // Centred unless the style says top or bottom: in a client area 20 high, (20 - 13) / 2 = 3, so
    // the box spans 3 to 16.
    box.top = client.top + (client.bottom - client.top - kBoxSize) / 2;
    if ((style & BS_VCENTER) == BS_TOP)
        box.top = client.top;
    else if ((style & BS_VCENTER) == BS_BOTTOM)
        box.top = client.bottom - kBoxSize;
    box.bottom = box.top + kBoxSize;
    // Indeterminate needs both DFCS_BUTTON3STATE and DFCS_CHECKED; pushed and disabled are added
    // on top of any check.
    UINT flags = IsRadioType(type) ? DFCS_BUTTONRADIO : DFCS_BUTTONCHECK;
    if (state.check == BST_CHECKED)
        flags |= DFCS_CHECKED;
    else if (state.check == BST_INDETERMINATE)
        flags |= DFCS_BUTTON3STATE | DFCS_CHECKED;
    if (state.pushed)
        flags |= DFCS_PUSHED;
    if (!IsEnabled(window))
        flags |= DFCS_INACTIVE;
    DrawFrameControl(dc, &box, DFC_BUTTON, flags);

    RECT text = client;
    if (leftText)
        text.right = box.left - kBoxGap;
    else
        text.left = box.right + kBoxGap;
    const std::wstring caption = WindowText(window);
    const UINT format = TextFormat(window, style, false);
    DrawControlText(dc, state.font, caption, text, format, IsEnabled(window));
    if (state.focused && !FocusCuesHidden(window) && !caption.empty()) {
        RECT bounds = text;
        // Measuring needs the font the caption was drawn with, or the focus rectangle would not
        // fit it.
        HGDIOBJ old = SelectObject(dc, FontOrDefault(state.font));
        DrawText(dc, caption.c_str(), static_cast<int>(caption.size()), &bounds, format | DT_CALCRECT);
        SelectObject(dc, old);
        // DT_CALCRECT keeps the top: place the bounds as the text was drawn.
        const int height = bounds.bottom - bounds.top;
        if (format & DT_VCENTER) {
            // With the text area 0 to 20 high and a caption of 13, the bounds move to 3 to 16.
            bounds.top = text.top + (text.bottom - text.top - height) / 2;
            bounds.bottom = bounds.top + height;
        }
        RECT focus{bounds.left - 1, bounds.top - 1, bounds.right + 1, bounds.bottom + 1};
        // The one-pixel margin may reach past the client area, so it is cut back.
        IntersectRect(&focus, &focus, &client);
        DrawFocusRect(dc, &focus);
    }
}

void PaintGroup(HWND window, const ButtonState& state, HDC dc)
{
    RECT client{};
    GetClientRect(window, &client);
    HBRUSH brush = ControlColor(window, dc, WM_CTLCOLORSTATIC);
    FillRect(dc, &client, brush);
    const std::wstring caption = WindowText(window);
    // An empty caption is measured as a space, so that the frame still starts half a text line
    // down.
    const SIZE extent = TextExtent(dc, state.font, caption.empty() ? L" " : caption);
    RECT frame = client;
    // The top edge runs through the middle of the caption: with text 16 high it lies at 8.
    frame.top += extent.cy / 2;
    DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    if (caption.empty())
        return;
    // Leaves two pixels free on both sides of the caption: with a width of 40 the strip spans 8 to
    // 52 and the text starts at 10. A long caption is cut two pixels before the right edge.
    RECT text{client.left + 8, client.top, client.left + 8 + extent.cx + 4, client.top + extent.cy};
    if (text.right > client.right - 2)
        text.right = client.right - 2;
    // Must follow DrawEdge, as it wipes out the piece of the top edge behind the caption.
    FillRect(dc, &text, brush);
    text.left += 2;
    DrawControlText(dc, state.font, caption, text, DT_LEFT | DT_SINGLELINE | (AcceleratorCuesHidden(window) ? DT_HIDEPREFIX : 0u),
                    IsEnabled(window));
}

} // namespace

// Has the parent draw the button through WM_DRAWITEM; without a parent nothing is drawn.
// PaintButton calls it for a full repaint, Redraw for a change of push or focus.
void DrawOwnerButton(HWND window, const ButtonState& state, HDC dc, UINT action)
{
    HWND parent = GetParent(window);
    if (!parent)
        return;
    // Called for its effect on the device context; the brush it returns is not used.
    ControlColor(window, dc, WM_CTLCOLORBTN);
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_BUTTON;
    item.CtlID = static_cast<UINT>(ControlId(window));
    item.itemAction = action;
    // The flags combine: pushed and focused on an enabled button, with cues shown, gives
    // ODS_SELECTED | ODS_FOCUS.
    item.itemState = (state.pushed ? ODS_SELECTED : 0u) | (state.focused ? ODS_FOCUS : 0u) |
                     (IsEnabled(window) ? 0u : ODS_DISABLED) |
                     (FocusCuesHidden(window) ? ODS_NOFOCUSRECT : 0u) |
                     (AcceleratorCuesHidden(window) ? ODS_NOACCEL : 0u);
    item.hwndItem = window;
    item.hDC = dc;
    GetClientRect(window, &item.rcItem);
    // Undoes whatever the parent selects or sets in the device context while drawing.
    const int saved = SaveDC(dc);
    SendMessage(parent, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
    RestoreDC(dc, saved);
}

void PaintButton(HWND window, const ButtonState& state, HDC dc)
{
    const DWORD style = StyleOf(window);
    const DWORD type = ButtonType(style);
    if (type == BS_OWNERDRAW)
        DrawOwnerButton(window, state, dc, ODA_DRAWENTIRE);
    else if (type == BS_GROUPBOX)
        PaintGroup(window, state, dc);
    else if ((IsCheckType(type) || IsRadioType(type)) && (style & BS_PUSHLIKE))
        PaintPush(window, state, dc, state.check != BST_UNCHECKED);
    else if (IsCheckType(type) || IsRadioType(type))
        PaintCheck(window, state, dc);
    else
        PaintPush(window, state, dc, false);
}

} // namespace Ui::Controls
