/*
 * Paints owner-drawn shape buttons into a memory DC. DrawItem refreshes the colours, settles the
 * visual state, then runs background, shape, icon and text in that order, each drawing through the
 * swapped item->hDC. The state it stores steers GetFillColors, DrawBorder and the edge shading in
 * the round-rectangle class, which fill and outline paths that BuildShapePath must have laid out
 * before. The last class feeds the hover flag from mouse messages and asks for a repaint when it
 * changes, which leads back to DrawItem.
 */
#include "foundation/controls/shape_buttons.h"

#include "foundation/controls/mem_dc.h"
#include "foundation/controls/round_rect_path.h"
#include "platform/ui/controls/control_constants.h"

using namespace Gdiplus;

namespace QVXCtrl {

namespace {

using QVXGDIPlus::ColorRecord;

// The three values are black with a low alpha in the top byte: 0x14 is 20 of 255, about 8 percent,
// 0x05 about 2 and 0x4B about 29. They darken what lies below and so suit whatever fill colour is
// set.
constexpr ARGB kShadeStrong = 0x14000000;
constexpr ARGB kShadeWeak = 0x05000000;
constexpr ARGB kFocusOutline = 0x4B000000;

// A system-colour record whose index is no system colour: opaque black.
ColorRecord InvalidSystemColour(int index)
{
    ColorRecord record(ColorRecord::SystemColor{index});
    return record;
}

ColorRecord WithColour(ARGB colour)
{
    ColorRecord record;
    record.colour = colour;
    return record;
}

ARGB Lighter(ARGB c) { return QVXGDIPlus::OffsetColor(Color(c), 0, 20, 20, 20).GetValue(); }
ARGB Darker(ARGB c) { return QVXGDIPlus::OffsetColor(Color(c), 0, -20, -20, -20).GetValue(); }
// The weights are the usual luma shares of red, green and blue and add up to 1, so white stays
// white.
ARGB Grey(ARGB c) { return QVXGDIPlus::ToGrayColor(Color(c), 0.299f, 0.587f, 0.114f).GetValue(); }

// Fills the part of path inside band with a gradient.
void ShadeBand(Graphics& graphics, const GraphicsPath& path, const RectF& band, ARGB from, ARGB to,
               LinearGradientMode mode)
{
    // SetClip replaces the clip and IntersectClip narrows it to the band, so the order matters.
    // The rounded corners then cut the rectangle that is filled below.
    graphics.SetClip(&path);
    graphics.IntersectClip(band);
    RectF gradient = band;
    // The gradient is half a pixel larger than the band on each side. A linear brush repeats
    // beyond its rectangle, and without the margin the opposite end colour could show as a line at
    // the band's edge.
    gradient.Inflate(0.5f, 0.5f);
    LinearGradientBrush brush(gradient, Color(from), Color(to), mode);
    graphics.FillRectangle(&brush, band);
    // Removes the whole clip, including one the caller may have set before.
    graphics.ResetClip();
}

} // namespace

// --- QVXShapeButton --------------------------------------------------------

QVXShapeButton::QVXShapeButton()
    : outerPath(std::make_unique<GraphicsPath>()), innerPath(std::make_unique<GraphicsPath>()),
      borderColor(InvalidSystemColour(static_cast<int>(0xFF000000u))), normalColor(InvalidSystemColour(-1)),
      hoverColor(InvalidSystemColour(-1)), pressedColor(InvalidSystemColour(-1))
{
}

QVXShapeButton::~QVXShapeButton() = default;

// Margins may be set before the window exists; a repaint is asked for once there is a handle.
void QVXShapeButton::SetIconMargins(const RECT& margins)
{
    iconMargins = margins;
    if (GetSafeHwnd())
        Invalidate();
}

void QVXShapeButton::DrawItem(LPDRAWITEMSTRUCT item)
{
    if (!IsOwnItem(item))
        return;
    // The fill and border code reads the colour members directly, so they are refreshed before any
    // drawing.
    borderColor.Refresh();
    normalColor.Refresh();
    hoverColor.Refresh();
    pressedColor.Refresh();

    CDC* target = CDC::FromHandle(item->hDC);
    CMemDC memory(target);
    HDC screen = item->hDC;
    // From here to the end of the method the draw steps see the memory DC in place of the
    // screen's; the caller gets its own handle back in the last line.
    item->hDC = memory.GetSafeHdc();

    // The first match wins: disabled beats pressed, and pressed beats hover. A checked button
    // looks pressed even when the mouse is over it.
    if ((item->itemState & ODS_DISABLED) || !IsWindowEnabled())
        state = 4;
    else if ((item->itemState & ODS_SELECTED) || checked == 1)
        state = 3;
    else if (hover)
        state = 2;
    else
        state = 1;

    DrawBackground(item);
    DrawShape(item);
    if (imageList.GetSafeHandle() && imageList.GetImageCount() > 0)
        DrawIcon(item);
    if (drawText) {
        // Text in this placement starts behind the icon: with topLeft.x at 6, an icon 16 wide and
        // a right margin of 4, it begins at x = 26. In the other cases it gets 4 pixels of air on
        // both sides. rcItem itself is changed, which is why this comes after the icon.
        if ((iconPlacement & 0x300) == 0x100 && !(textFormat & DT_RIGHT)) {
            POINT topLeft{item->rcItem.left, item->rcItem.top};
            GetIconPosition(item->rcItem, topLeft);
            item->rcItem.left = topLeft.x + iconWidth + iconMargins.right;
        } else {
            item->rcItem.left += 4;
            item->rcItem.right -= 4;
        }
        DrawText(item, false);
    }
    item->hDC = screen;
}

void QVXShapeButton::DrawText(LPDRAWITEMSTRUCT item, bool calculateOnly)
{
    CString caption;
    GetWindowText(caption);
    // A disabled button ignores textColor and takes the system's shadow colour.
    if (item->itemState & ODS_DISABLED) {
        if (!caption.IsEmpty())
            DrawCaption(item, calculateOnly, ::GetSysColor(COLOR_BTNSHADOW), 0);
        return;
    }
    // 0xFFFFFFFF in textColor stands for no colour of its own and selects the system's button text
    // colour.
    DrawCaption(item, calculateOnly, textColor == 0xFFFFFFFFu ? ::GetSysColor(COLOR_BTNTEXT) : textColor, 0);
}

// --- QVXRoundRectButton ----------------------------------------------------

void QVXRoundRectButton::SetColors(const ColorRecord& border, const ColorRecord& normal, const ColorRecord& background)
{
    borderColor = border;
    normalColor = normal;
    const Color argb(background.colour);
    backgroundColor = ColorChoice(RGB(argb.GetR(), argb.GetG(), argb.GetB()));
    defaultBackground = false;
}

void QVXRoundRectButton::BuildShapePath(int left, int top, int right, int bottom, int cornerSize)
{
    // One less than the size, because a one-pixel outline also covers the pixel at its end
    // coordinate: from 0 to 100 the width is 99 and the last column drawn is 99. With an inset of
    // 2 the inner path runs from 2 to 97.
    const int width = right - left - 1;
    const int height = bottom - top - 1;
    QVXGDIPlus::AddRoundRectPath(*outerPath, left, top, width, height, cornerSize, cornerSize, cornerSize,
                                 cornerSize);
    QVXGDIPlus::AddRoundRectPath(*innerPath, left + borderInset, top + borderInset, width - 2 * borderInset,
                                 height - 2 * borderInset, cornerSize, cornerSize, cornerSize, cornerSize);
}

// start comes in as the normal colour and both records go out as the gradient's ends; end is not
// read. Equal ends tell DrawShape to fill with one solid colour.
void QVXRoundRectButton::GetFillColors(ColorRecord& start, ColorRecord& end)
{
    const ARGB normal = start.colour;
    ARGB from = normal;
    ARGB to = normal;
    switch (state) {
    case 2:
        // Hover gives a gradient in the flat style too, as style is not looked at here.
        from = autoHover ? Lighter(normal) : hoverColor.colour;
        to = Darker(from);
        break;
    case 3:
        from = autoPressed ? Darker(normal) : pressedColor.colour;
        to = from;
        break;
    case 4:
        // The flat style keeps its normal colour when disabled; the gradient style turns to one
        // grey.
        if (style == 0)
            from = Grey(Lighter(normal));
        to = from;
        break;
    default:
        to = style == 0 ? Darker(normal) : normal;
        break;
    }
    start = WithColour(from);
    end = WithColour(to);
}

void QVXRoundRectButton::DrawBorder(Graphics& graphics)
{
    ARGB colour = borderColor.colour;
    // A flat button shows its border just while hovered or pressed.
    if (style == 1 && state != 2 && state != 3)
        return;
    if (style == 0 && state == 4)
        colour = Grey(Lighter(colour));
    Pen pen(Color(colour), 1.0f);
    graphics.DrawPath(&pen, outerPath.get());
}

void QVXRoundRectButton::DrawShape(LPDRAWITEMSTRUCT item)
{
    Graphics graphics(item->hDC);
    // Smoothing needs intermediate colours, which a palette display of 8 bits or fewer can't offer
    // freely.
    graphics.SetSmoothingMode(::GetDeviceCaps(item->hDC, BITSPIXEL) > 8 ? SmoothingModeAntiAlias
                                                                        : SmoothingModeHighSpeed);
    ColorRecord start = normalColor;
    ColorRecord end = normalColor;
    GetFillColors(start, end);
    RECT client{};
    GetClientRect(&client);
    const RectF clientF(0.0f, 0.0f, static_cast<REAL>(client.right), static_cast<REAL>(client.bottom));
    if (start.colour == end.colour) {
        SolidBrush brush{Color(start.colour)};
        graphics.FillPath(&brush, outerPath.get());
    } else {
        // The gradient spans the client area, not the path's own bounds.
        LinearGradientBrush brush(clientF, Color(start.colour), Color(end.colour), LinearGradientModeVertical);
        brush.SetWrapMode(WrapModeTile);
        graphics.FillPath(&brush, outerPath.get());
    }
    const REAL w = clientF.Width;
    const REAL h = clientF.Height;
    // Hover shades the bottom and right 4 pixels, pressed the top and left ones, so the face seems
    // raised or sunken. At a height of 30 the bottom band covers y from 26 to 30.
    if (state == 2) {
        ShadeBand(graphics, *outerPath, RectF(0, h - 4, w, 4), kShadeStrong, kShadeWeak, LinearGradientModeVertical);
        ShadeBand(graphics, *outerPath, RectF(w - 4, 0, 4, h), kShadeWeak, kShadeStrong,
                  LinearGradientModeHorizontal);
    } else if (state == 3) {
        ShadeBand(graphics, *outerPath, RectF(0, 0, w, 4), kShadeStrong, kShadeWeak, LinearGradientModeVertical);
        ShadeBand(graphics, *outerPath, RectF(0, 0, 4, h), kShadeStrong, kShadeWeak, LinearGradientModeHorizontal);
    }
    // Comes after the shading so that the bands don't tint the outline.
    DrawBorder(graphics);
    if ((item->itemState & ODS_FOCUS) && !hideFocusCues) {
        Pen dotted(Color(kFocusOutline), 1.0f);
        dotted.SetDashStyle(DashStyleDot);
        graphics.DrawPath(&dotted, innerPath.get());
    }
}

void QVXRoundRectButton::DrawIcon(LPDRAWITEMSTRUCT item)
{
    if (style != 1) {
        QVXShapeButton::DrawIcon(item);
        return;
    }
    // The flat style places its icon without margins. They are put back because DrawItem reads
    // iconMargins.right afterwards to place the text.
    const RECT saved = iconMargins;
    iconMargins = RECT{0, 0, 0, 0};
    QVXShapeButton::DrawIcon(item);
    iconMargins = saved;
}

// --- COvantaRoundRectButton ------------------------------------------------

BEGIN_MESSAGE_MAP(COvantaRoundRectButton, QVXRoundRectButton)
    ON_WM_MOUSEMOVE()
    ON_MESSAGE(WM_MOUSELEAVE, &COvantaRoundRectButton::OnMouseLeaveMessage)
END_MESSAGE_MAP()

COvantaRoundRectButton::COvantaRoundRectButton() { cursor = ::LoadCursor(nullptr, IDC_HAND); }

void COvantaRoundRectButton::OnMouseMove(UINT flags, CPoint point)
{
    // Repaints on entry alone, not on each move within the button.
    if (!hover) {
        hover = true;
        Invalidate();
    }
    // A leave request is used up once WM_MOUSELEAVE has been posted, so it is made anew with each
    // move. Without it hover would stay set after the mouse has gone.
    TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, m_hWnd, HOVER_DEFAULT};
    ::TrackMouseEvent(&track);
    QVXRoundRectButton::OnMouseMove(flags, point);
}

LRESULT COvantaRoundRectButton::OnMouseLeaveMessage(WPARAM, LPARAM)
{
    if (hover) {
        hover = false;
        Invalidate();
    }
    return 1;
}

void COvantaRoundRectButton::DrawShape(LPDRAWITEMSTRUCT item)
{
    // The focus mark goes on last, or the fill would cover it.
    QVXRoundRectButton::DrawShape(item);
    DrawFocus(item);
}

} // namespace QVXCtrl
