/*
 * Implements owner-drawn push buttons, with and without an icon. On attachment or creation the
 * button takes a copy of the parent's font, remembers its original style, turns that style into
 * DrawText flags and switches itself to BS_OWNERDRAW. Drawing passes one DRAWITEMSTRUCT through
 * background, frame, face and caption, and the steps shrink its rectangle as they go, so their
 * order matters. Whether focus and accelerator cues are hidden is asked of the parent and then
 * kept up to date by UI state messages.
 */
#include "foundation/controls/buttons.h"

#include "platform/ui/controls/control_constants.h"

namespace QVXCtrl {

namespace {

constexpr UINT kFormatBits = 0x2F;   // horizontal, vertical and line flags

// GetKeyState sets the high bit while a key is down, which makes the returned short negative.
bool KeyHeld(int key) { return ::GetKeyState(key) < 0; }

bool ArrowHeld() { return KeyHeld(VK_LEFT) || KeyHeld(VK_RIGHT) || KeyHeld(VK_UP) || KeyHeld(VK_DOWN); }

} // namespace

IMPLEMENT_DYNCREATE(QVXButton, CButton)

BEGIN_MESSAGE_MAP(QVXButton, CButton)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_WM_ERASEBKGND()
    ON_WM_KILLFOCUS()
    ON_WM_SYSKEYDOWN()
    ON_WM_GETDLGCODE()
    ON_MESSAGE(BM_SETSTYLE, &QVXButton::OnSetStyle)
    ON_MESSAGE(WM_CHANGEUISTATE, &QVXButton::OnUIStateMessage)
    ON_MESSAGE(WM_UPDATEUISTATE, &QVXButton::OnUIStateMessage)
END_MESSAGE_MAP()

void QVXButton::PreSubclassWindow()
{
    CButton::PreSubclassWindow();
    InitializeButton();
}

int QVXButton::OnCreate(LPCREATESTRUCT cs)
{
    const int result = CButton::OnCreate(cs);
    InitializeButton();
    return result;
}

void QVXButton::OnDestroy() { CButton::OnDestroy(); }

// The style is read before ModifyStyle puts BS_OWNERDRAW over the type bits, because the text
// alignment depends on the type. QueryUIState comes last, since it adds its flag to a textFormat
// that was cleared just before.
void QVXButton::InitializeButton()
{
    if (CWnd* parent = GetParent()) {
        if (HFONT parentFont = reinterpret_cast<HFONT>(parent->SendMessage(WM_GETFONT)))
            CopyParentFont(parentFont);
    }
    initialStyle = GetStyle();
    initialExStyle = GetExStyle();
    if (initialStyle & BS_DEFPUSHBUTTON)
        isDefault = true;
    textFormat = 0;
    UpdateTextFormat(false);
    ModifyStyle(0x1F, BS_OWNERDRAW);
    QueryUIState();
}

// Copies the font by its description, so the button owns its font and does not depend on the
// lifetime of the parent's. If the description cannot be read, the current font stays.
void QVXButton::CopyParentFont(HFONT parentFont)
{
    LOGFONT logFont{};
    if (!::GetObjectW(parentFont, sizeof logFont, &logFont))
        return;
    font.DeleteObject();
    font.CreateFontIndirect(&logFont);
    Invalidate();
}

// Translates the BS_ alignment bits into DT_ flags. BS_LEFT alone and BS_TOP alone add nothing,
// because DT_LEFT and DT_TOP are 0. With reset false, DT_HIDEPREFIX from the UI state survives.
void QVXButton::UpdateTextFormat(bool reset)
{
    if (reset)
        textFormat = 0;
    else
        textFormat &= ~kFormatBits;
    const DWORD style = initialStyle;
    const DWORD horizontal = style & (BS_LEFT | BS_RIGHT);
    if (horizontal == (BS_LEFT | BS_RIGHT))
        textFormat |= DT_CENTER;
    else if (horizontal == BS_RIGHT)
        textFormat |= DT_RIGHT;
    else if (horizontal == 0) {
        const DWORD type = style & 0xF;
        // With no alignment bits, push buttons are centred and check or radio types stay
        // left-aligned. Type 3 (BS_AUTOCHECKBOX) matches on bit 2, type 9 (BS_AUTORADIOBUTTON) on
        // bits 1 and 8 together; types 0 and 1 match neither test.
        const bool checkOrRadio = (type & 0x2) || (type & 0x4) || ((type & 0x1) && (type & 0x8));
        if (!checkOrRadio)
            textFormat |= DT_CENTER;
    }
    const DWORD vertical = style & (BS_TOP | BS_BOTTOM);
    if (vertical == (BS_TOP | BS_BOTTOM) || vertical == 0)
        textFormat |= DT_VCENTER;
    else if (vertical == BS_BOTTOM)
        textFormat |= DT_BOTTOM;
    textFormat |= (style & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE;
    if (initialExStyle & WS_EX_RTLREADING)
        textFormat |= DT_RTLREADING;
    if (GetSafeHwnd())
        Invalidate();
}

// Starts from visible cues, so a button without a parent shows both the focus rectangle and the
// accelerator underline.
void QVXButton::QueryUIState()
{
    textFormat &= ~DT_HIDEPREFIX;
    hideFocusCues = false;
    CWnd* parent = GetParent();
    if (!parent)
        return;
    const LRESULT state = parent->SendMessage(WM_QUERYUISTATE);
    if (state & UISF_HIDEFOCUS)
        hideFocusCues = true;
    if (state & UISF_HIDEACCEL)
        textFormat |= DT_HIDEPREFIX;
}

// Handles both the change and the update message by adjusting the button's own copy of the state,
// without calling the base class. The low word holds the action and the high word the cues
// concerned: UIS_CLEAR with UISF_HIDEFOCUS makes the focus rectangle visible again and leaves the
// accelerators as they were.
LRESULT QVXButton::OnUIStateMessage(WPARAM wParam, LPARAM)
{
    const UINT action = LOWORD(wParam);
    const UINT elements = HIWORD(wParam);
    if (action == UIS_INITIALIZE) {
        QueryUIState();
    } else if (action == UIS_CLEAR || action == UIS_SET) {
        const bool set = action == UIS_SET;
        if (elements & UISF_HIDEFOCUS)
            hideFocusCues = set;
        if (elements & UISF_HIDEACCEL) {
            if (set)
                textFormat |= DT_HIDEPREFIX;
            else
                textFormat &= ~DT_HIDEPREFIX;
        }
    }
    Invalidate();
    return 0;
}

void QVXButton::OnKillFocus(CWnd* newWnd)
{
    CButton::OnKillFocus(newWnd);
    Invalidate();
    RestoreFocusCues();
}

// A Tab or arrow key still down while focus leaves means that the user is moving by keyboard. The
// parent is then told to show focus cues, which the next control needs as well.
void QVXButton::RestoreFocusCues()
{
    CWnd* parent = GetParent();
    if (!parent)
        return;
    if (KeyHeld(VK_TAB))
        parent->SendMessage(WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS));
    if (ArrowHeld())
        parent->SendMessage(WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS));
}

// Key presses with Alt: navigation keys bring back the focus cue, and Alt itself the accelerator
// underlines too. The key goes on to the base class in either case.
void QVXButton::OnSysKeyDown(UINT ch, UINT repeat, UINT flags)
{
    if (CWnd* parent = GetParent()) {
        if (ch == VK_TAB || ch == VK_LEFT || ch == VK_RIGHT || ch == VK_UP || ch == VK_DOWN)
            parent->SendMessage(WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS));
        else if (ch == VK_MENU)
            parent->SendMessage(WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS | UISF_HIDEACCEL));
    }
    CButton::OnSysKeyDown(ch, repeat, flags);
}

// The dialog manager finds the default button through this code. The style cannot tell it, because
// BS_OWNERDRAW occupies the same type bits, so isDefault keeps the answer.
UINT QVXButton::GetDialogCode()
{
    return isDefault ? (DLGC_BUTTON | DLGC_DEFPUSHBUTTON) : (DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
}

UINT QVXButton::OnGetDlgCode() { return GetDialogCode(); }

LRESULT QVXButton::OnSetStyle(WPARAM style, LPARAM)
{
    const DWORD requested = static_cast<DWORD>(style);
    // BS_OWNERDRAW is 0xB, so its three bits must all be present. The dialog manager's
    // BS_PUSHBUTTON (0) and BS_DEFPUSHBUTTON (1) take the other branch; writing those into the
    // style would end owner drawing.
    if ((requested & BS_OWNERDRAW) == BS_OWNERDRAW) {
        const DWORD previous = initialStyle;
        ::SetWindowLongW(m_hWnd, GWL_STYLE, static_cast<LONG>((GetStyle() & 0xFFFF0000u) | (requested & 0xFFFFu)));
        // Only the low 16 bits, the button styles, were replaced; the high word with WS_CHILD,
        // WS_VISIBLE and the like was kept. The style is read back to see whether the change took
        // hold, and the previous button bits are restored if it did not.
        initialStyle = GetStyle();
        if ((initialStyle & 0xFFFFu) != (requested & 0xFFFFu))
            ::SetWindowLongW(m_hWnd, GWL_STYLE,
                             static_cast<LONG>((GetStyle() & 0xFFFF0000u) | (previous & 0xFFFFu)));
        UpdateTextFormat(false);
    } else {
        // The dialog manager moving the default button: only the flag changes.
        isDefault = (requested & BS_DEFPUSHBUTTON) != 0;
        Invalidate();
    }
    return 0;
}

// Without the default background, DrawBackground fills the whole item, so erasing first would only
// paint the area twice.
BOOL QVXButton::OnEraseBkgnd(CDC* dc)
{
    if (defaultBackground)
        return CButton::OnEraseBkgnd(dc);
    return FALSE;
}

// The drawing steps rely on this check: past it, item is not null and describes this very window.
bool QVXButton::IsOwnItem(LPDRAWITEMSTRUCT item) const
{
    return item && item->CtlType == ODT_BUTTON && item->hwndItem == m_hWnd;
}

void QVXButton::DrawItem(LPDRAWITEMSTRUCT item)
{
    if (!IsOwnItem(item))
        return;
    DrawBackground(item);
    DrawDefaultFrame(item);
    DrawFace(item);
    DrawText(item, false);
}

void QVXButton::DrawBackground(LPDRAWITEMSTRUCT item)
{
    if (!defaultBackground)
        CDC::FromHandle(item->hDC)->FillSolidRect(&item->rcItem, backgroundColor.Resolve());
}

// The black frame follows keyboard focus, not isDefault. It takes one pixel from the rectangle, so
// the face is drawn inside it.
void QVXButton::DrawDefaultFrame(LPDRAWITEMSTRUCT item)
{
    if (!(item->itemState & ODS_FOCUS))
        return;
    CDC* dc = CDC::FromHandle(item->hDC);
    CBrush black(RGB(0, 0, 0));
    dc->FrameRect(&item->rcItem, &black);
    ::InflateRect(&item->rcItem, -1, -1);
}

// The pressed look wins over the flat one, so a flat button also shows when it is held down.
// DrawFocus runs at the end, so the rectangle comes back smaller for the caption.
void QVXButton::DrawFace(LPDRAWITEMSTRUCT item)
{
    CDC* dc = CDC::FromHandle(item->hDC);
    RECT& rect = item->rcItem;
    if (item->itemState & ODS_SELECTED) {
        ::FillRect(item->hDC, &rect, ::GetSysColorBrush(COLOR_BTNFACE));
        ::FrameRect(item->hDC, &rect, ::GetSysColorBrush(COLOR_BTNSHADOW));
    } else if (initialStyle & BS_FLAT) {
        ::FillRect(item->hDC, &rect, ::GetSysColorBrush(COLOR_BTNFACE));
        CBrush black(RGB(0, 0, 0));
        dc->FrameRect(&rect, &black);
        RECT inner = rect;
        ::InflateRect(&inner, -1, -1);
        CBrush white(RGB(255, 255, 255));
        dc->FrameRect(&inner, &white);
    } else {
        dc->DrawFrameControl(&rect, DFC_BUTTON, DFCS_BUTTONPUSH);
    }
    DrawFocus(item);
}

// Shrinks the rectangle whether or not the focus is drawn, so the caption area does not depend on
// the cue setting. From (0, 0, 100, 30) the focus rectangle becomes (2, 2, 97, 27) and the caption
// area (3, 3, 96, 26). Flat buttons get no dotted rectangle.
void QVXButton::DrawFocus(LPDRAWITEMSTRUCT item)
{
    RECT& rect = item->rcItem;
    ::InflateRect(&rect, -3, -3);
    rect.left -= 1;
    rect.top -= 1;
    if ((item->itemState & ODS_FOCUS) && !(initialStyle & BS_FLAT) && !hideFocusCues)
        ::DrawFocusRect(item->hDC, &rect);
    ::InflateRect(&rect, -1, -1);
}

// When calculating, DT_CALCRECT writes the text's size into item->rcItem and the offset plays no
// part. When drawing, a shifted copy is used and the item's rectangle stays as it is.
void QVXButton::DrawCaption(LPDRAWITEMSTRUCT item, bool calculateOnly, COLORREF colour, int offset)
{
    CString caption;
    GetWindowText(caption);
    HDC dc = item->hDC;
    const int oldMode = ::SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColour = ::SetTextColor(dc, colour);
    // Without a font of its own the button draws in whatever font the DC holds, and there is
    // nothing to select back afterwards.
    HGDIOBJ oldFont = font.GetSafeHandle() ? ::SelectObject(dc, font.GetSafeHandle()) : nullptr;
    RECT rect = item->rcItem;
    ::OffsetRect(&rect, offset, offset);
    ::DrawTextW(dc, caption, -1, calculateOnly ? &item->rcItem : &rect, textFormat | (calculateOnly ? DT_CALCRECT : 0));
    if (oldFont)
        ::SelectObject(dc, oldFont);
    ::SetTextColor(dc, oldColour);
    ::SetBkMode(dc, oldMode);
}

void QVXButton::DrawText(LPDRAWITEMSTRUCT item, bool calculateOnly)
{
    CString caption;
    GetWindowText(caption);
    if ((item->itemState & ODS_DISABLED) && !caption.IsEmpty()) {
        // The highlight copy goes down first, one pixel right and down, and the shadow copy over
        // it. This order gives disabled text its engraved look.
        DrawCaption(item, calculateOnly, ::GetSysColor(COLOR_3DHILIGHT), 1);
        DrawCaption(item, calculateOnly, ::GetSysColor(COLOR_BTNSHADOW), 0);
        return;
    }
    // A textColor of 0xFFFFFFFF stands for no chosen colour; the system's button text colour is
    // then read at each drawing.
    DrawCaption(item, calculateOnly, textColor == 0xFFFFFFFFu ? ::GetSysColor(COLOR_BTNTEXT) : textColor, 0);
}

// --- QVXIconButton -------------------------------------------------------

BEGIN_MESSAGE_MAP(QVXIconButton, QVXButton)
    ON_WM_SETCURSOR()
END_MESSAGE_MAP()

QVXIconButton::~QVXIconButton()
{
    if (imageList.GetSafeHandle())
        imageList.DeleteImageList();
}

// Builds a list in which image 0 is the normal icon and image 1 the disabled one; DrawIcon counts
// on that order. A normal id of 0 leaves the button without an icon.
void QVXIconButton::SetIconEx(UINT normalIconId, UINT disabledIconId, int width, int height, UINT placement,
                              bool withText, bool withFrame, bool greyDisabled)
{
    drawText = withText;
    drawFrame = withFrame;
    iconWidth = width;
    iconHeight = height;
    if (imageList.GetSafeHandle())
        imageList.DeleteImageList();
    if (normalIconId != 0) {
        imageList.Create(width, height, ILC_COLOR32 | ILC_MASK, 2, 1);
        imageList.AddIcon(normalIconId, width, height, FALSE);
        // Without a disabled icon the normal one is added twice, the second time with the flag
        // that greyDisabled also sets.
        const UINT disabled = disabledIconId ? disabledIconId : normalIconId;
        imageList.AddIcon(disabled, width, height, disabledIconId == 0 || greyDisabled);
    }
    iconPlacement = placement;
    if (GetSafeHwnd())
        Invalidate();
}

void QVXIconButton::SetIcon(UINT iconId, int width, int height, UINT placement, bool withText, bool withFrame)
{
    SetIconEx(iconId, 0, width, height, placement, withText, withFrame, false);
}

// The placement bits work in pairs: 0x400 is top, 0x800 bottom and both the middle; 0x100 is left,
// 0x200 right and both the centre. A pair with no bit set leaves that coordinate as the caller
// passed it in, so topLeft must be initialised.
void QVXIconButton::GetIconPosition(const RECT& client, POINT& topLeft)
{
    const UINT vertical = iconPlacement & 0xC00;
    if (vertical == 0xC00)
        topLeft.y = client.top + (client.bottom - client.top) / 2 - iconHeight / 2;
    else if (vertical == 0x400)
        topLeft.y = client.top + iconMargins.top;
    else if (vertical == 0x800)
        topLeft.y = client.bottom - iconMargins.bottom - iconHeight;
    const UINT horizontal = iconPlacement & 0x300;
    if (horizontal == 0x300)
        topLeft.x = client.left + (client.right - client.left) / 2 - iconWidth / 2;
    else if (horizontal == 0x100)
        topLeft.x = client.left + iconMargins.left;
    else if (horizontal == 0x200)
        topLeft.x = client.right - iconMargins.right - iconWidth;
    // An icon larger than the area would start outside it: 32 pixels centred in 20 gives 10 - 16 =
    // -6, which becomes 0 here.
    if (topLeft.x < client.left)
        topLeft.x = client.left;
    if (topLeft.y < client.top)
        topLeft.y = client.top;
}

// The position follows the requested icon size, but the extent is read from the image list.
// Returns false and leaves rect untouched when there is no image.
bool QVXIconButton::GetIconRect(RECT& rect, const RECT& client)
{
    if (!imageList.GetSafeHandle() || imageList.GetImageCount() == 0)
        return false;
    POINT topLeft{client.left, client.top};
    GetIconPosition(client, topLeft);
    IMAGEINFO info{};
    ImageList_GetImageInfo(imageList.GetSafeHandle(), 0, &info);
    rect = RECT{topLeft.x, topLeft.y, topLeft.x + (info.rcImage.right - info.rcImage.left),
                topLeft.y + (info.rcImage.bottom - info.rcImage.top)};
    return true;
}

void QVXIconButton::DrawIcon(LPDRAWITEMSTRUCT item)
{
    if (!imageList.GetSafeHandle() || imageList.GetImageCount() == 0)
        return;
    // Placed by the window's client area, not by rcItem, so the shrinking done by frame and face
    // does not move the icon.
    RECT client{};
    GetClientRect(&client);
    RECT rect{};
    if (!GetIconRect(rect, client))
        return;
    const int image = (item->itemState & ODS_DISABLED) ? 1 : 0;
    ImageList_Draw(imageList.GetSafeHandle(), image, item->hDC, rect.left, rect.top, ILD_TRANSPARENT);
}

void QVXIconButton::DrawItem(LPDRAWITEMSTRUCT item)
{
    if (!IsOwnItem(item))
        return;
    // A checked button borrows the pressed state, so DrawFace gives it the pushed-in look without
    // a second drawing path.
    if (checked == 1)
        item->itemState |= ODS_SELECTED;
    DrawBackground(item);
    if (drawFrame) {
        DrawDefaultFrame(item);
        DrawFace(item);
    }
    DrawIcon(item);
    RECT iconRect{};
    if (GetIconRect(iconRect, item->rcItem)) {
        // Keeps the caption clear of a left or right icon. With an edge of 2 and an icon ending at
        // 20, the text starts at 24. A centred icon leaves the text area alone.
        const int edge = ::GetSystemMetrics(SM_CXEDGE);
        if ((iconPlacement & 0x300) == 0x100)
            item->rcItem.left = iconRect.right + 2 * edge;
        else if ((iconPlacement & 0x300) == 0x200)
            item->rcItem.right = iconRect.left - 2 * edge;
    }
    if (drawText)
        DrawText(item, false);
}

BOOL QVXIconButton::OnSetCursor(CWnd* window, UINT hitTest, UINT message)
{
    // Returning TRUE ends the handling; otherwise the default processing could set another cursor
    // over this one.
    if (cursor) {
        ::SetCursor(cursor);
        return TRUE;
    }
    return QVXButton::OnSetCursor(window, hitTest, message);
}

} // namespace QVXCtrl
