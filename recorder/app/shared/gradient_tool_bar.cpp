/*
 * Draws a toolbar's buttons itself through the custom-draw notification. The bar first paints its
 * gradient and asks for a notice per item; DrawButton then composes background, highlight, arrow,
 * picture and caption in a memory DC. Pictures live in images, where slot i belongs to button i,
 * so buttons must be added and removed through this class to keep the two in step.
 */
#include "recorder/app/shared/gradient_tool_bar.h"

#include "foundation/controls/mem_dc.h"
#include "foundation/controls/round_rect_path.h"
#include "foundation/controls/select_object.h"
#include "recorder/app/shared/resource_text.h"
#include "recorder/app/shared/toolbar_background.h"
#include "platform/mfc/dc.h"
#include "platform/ui/sys_colors.h"

#include <algorithm>

using namespace Gdiplus;

namespace {

// A COLORREF keeps red in its lowest byte, so the default checked border 0xC80000 comes out as a
// blue of 200, not as a red.
Color Opaque(COLORREF colour) { return Color(255, GetRValue(colour), GetGValue(colour), GetBValue(colour)); }

// Gives null for an empty slot, a missing bitmap or one that GDI+ reports as broken, so the caller
// needs one test only.
Bitmap* Loaded(const QVXCtrl::QVXGDIPlus::BitmapResource* image)
{
    return image && image->bitmap && image->bitmap->GetLastStatus() == Ok ? image->bitmap : nullptr;
}

std::unique_ptr<QVXCtrl::QVXGDIPlus::BitmapResource> LoadImage(UINT pngId)
{
    auto image = std::make_unique<QVXCtrl::QVXGDIPlus::BitmapResource>();
    image->LoadPng(pngId);   // a failure leaves the slot without picture
    return image;
}

} // namespace

BEGIN_MESSAGE_MAP(CGradientToolBar, CToolBar)
    ON_NOTIFY_REFLECT(NM_CUSTOMDRAW, &CGradientToolBar::OnCustomDraw)
    ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CGradientToolBar::CGradientToolBar() : backgroundColor(GetSysColor(COLOR_BTNFACE)) {}

CGradientToolBar::~CGradientToolBar() = default;

void CGradientToolBar::AddButton(BYTE style, BYTE state, UINT textId, UINT commandId, UINT pngId)
{
    CToolBarCtrl& control = GetToolBarCtrl();
    const int index = control.GetButtonCount();
    TBBUTTON button{};
    button.iBitmap = 0;
    button.idCommand = static_cast<int>(commandId);
    button.fsState = state;
    button.fsStyle = static_cast<BYTE>(style | BTNS_AUTOSIZE);
    // The button goes in without a string; SetButtonText adds the caption once the index exists.
    button.iString = -1;
    control.InsertButton(index, &button);
    SetButtonText(index, LoadResourceText(textId));
    // A slot is added even when the picture cannot be loaded, or the pictures of later buttons
    // would move to the wrong index.
    images.push_back(LoadImage(pngId));
}

void CGradientToolBar::RemoveAllButtons()
{
    CToolBarCtrl& control = GetToolBarCtrl();
    // The count is read once and button 0 is deleted that many times, so the loop ends even if a
    // deletion fails.
    for (int count = control.GetButtonCount(); count > 0; --count)
        control.DeleteButton(0);
    images.clear();
}

void CGradientToolBar::ReplaceFirstImage(UINT pngId)
{
    if (images.empty())
        return;
    images[0] = LoadImage(pngId);
    if (m_hWnd)
        Invalidate(TRUE);
}

CSize CGradientToolBar::CalcFixedLayout(BOOL stretch, BOOL horizontal)
{
    CSize size = CToolBar::CalcFixedLayout(stretch, horizontal);
    size.cy = std::max<LONG>(size.cy, minHeight);
    return size;
}

BOOL CGradientToolBar::PreTranslateMessage(MSG* msg)
{
    if (msg && msg->message == WM_KEYDOWN) {
        // Returning FALSE here skips the base class, so these keys are dispatched unchanged. Enter
        // is instead rewritten in the message itself and still goes through the base class.
        if (msg->wParam == VK_TAB || msg->wParam == VK_ESCAPE)
            return FALSE;
        if (msg->wParam == VK_RETURN)
            msg->wParam = VK_SPACE;
    }
    return CToolBar::PreTranslateMessage(msg);
}

void CGradientToolBar::DrawToolBarBackground(const RECT& rect, Graphics& graphics)
{
    DrawGradientToolBarBackground(rect, graphics);
}

void CGradientToolBar::OnCustomDraw(NMHDR* header, LRESULT* result)
{
    auto* draw = reinterpret_cast<NMTBCUSTOMDRAW*>(header);
    *result = 0;
    // Item notices arrive only because this stage answers CDRF_NOTIFYITEMDRAW. The item stage
    // answers CDRF_SKIPDEFAULT, or the control would draw its own button over ours; other stages
    // keep the result 0, the default handling.
    if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
        CRect client;
        GetClientRect(&client);
        Graphics graphics(draw->nmcd.hdc);
        DrawToolBarBackground(client, graphics);
        *result = CDRF_NOTIFYITEMDRAW;
    } else if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        DrawButton(CDC::FromHandle(draw->nmcd.hdc), draw);
        *result = CDRF_SKIPDEFAULT;
    }
}

void CGradientToolBar::DrawButton(CDC* dc, NMTBCUSTOMDRAW* item)
{
    CToolBarCtrl& control = GetToolBarCtrl();
    // The notification names the item by its command id, while pictures and captions are kept by
    // index.
    const int index = control.CommandToIndex(static_cast<UINT>(item->nmcd.dwItemSpec));
    CRect rect;
    if (index < 0 || !control.GetItemRect(index, &rect) || rect.Width() <= 0 || rect.Height() <= 0)
        return;
    TBBUTTON button{};
    control.GetButton(index, &button);
    QVXCtrl::CMemDC memory(dc, &rect);
    memory.FillSolidRect(&rect, backgroundColor);

    Graphics g(memory.GetSafeHdc());
    const RectF shape(static_cast<REAL>(rect.left + 2), static_cast<REAL>(rect.top + 2),
                      static_cast<REAL>(rect.Width() - 4), static_cast<REAL>(rect.Height() - 4));
    GraphicsPath path;
    QVXCtrl::QVXGDIPlus::AddRoundRectPathXY(path, shape.X, shape.Y, shape.Width, shape.Height, 5.0f, 5.0f);
    g.SetSmoothingMode(::GetDeviceCaps(memory.GetSafeHdc(), BITSPIXEL) > 8 ? SmoothingModeAntiAlias
                                                                          : SmoothingModeHighSpeed);
    // The pen starts in the background colour, and a hot button keeps it for its border and
    // separator; the pressed and checked looks replace it.
    Pen pen(Opaque(backgroundColor), 1.0f);
    SolidBrush brush(Opaque(backgroundColor));
    CRect client;
    GetClientRect(&client);
    // The background is drawn for the whole client rectangle, not for the item alone, so the
    // gradient continues that of the bar without a step at the button's edges.
    DrawToolBarBackground(client, g);

    const UINT state = item->nmcd.uItemState;
    // The order decides which look wins: pressed over checked over hot. A checked button under the
    // mouse therefore keeps its checked fill.
    if (state & CDIS_SELECTED) {
        pen.SetColor(Opaque(pressedBorderColor));
        brush.SetColor(Opaque(pressedFillColor));
        g.FillPath(&brush, &path);
        g.DrawPath(&pen, &path);
    } else if (state & CDIS_CHECKED) {
        pen.SetColor(Opaque(checkedBorderColor));
        brush.SetColor(Opaque(checkedFillColor));
        g.FillPath(&brush, &path);
        g.DrawPath(&pen, &path);
    } else if (state & CDIS_HOT) {
        // The alpha of 0x78 is 120 of 255, about 47 %, so the bar's gradient shows through the
        // highlight.
        LinearGradientBrush hot(shape, Color(0x78B2D7F4), Color(0x7888A4BA), LinearGradientModeVertical);
        g.FillPath(&hot, &path);
        g.DrawPath(&pen, &path);
    }

    const bool dropDown = (button.fsStyle & BTNS_DROPDOWN) != 0;
    if (dropDown) {
        const REAL x = shape.X, y = shape.Y, w = shape.Width, h = shape.Height;
        // The offsets are cut to whole pixels. For a shape of 64 x 50 the corners lie at (54, 22)
        // and (60, 22) and the tip at (57, 26).
        const PointF arrow[] = {{x + static_cast<int>(0.85f * w), y + static_cast<int>(0.45f * h)},
                                {x + static_cast<int>(0.95f * w), y + static_cast<int>(0.45f * h)},
                                {x + static_cast<int>(0.9f * w), y + static_cast<int>(0.53f * h)}};
        SolidBrush black(Color(0xFF000000));
        g.FillPolygon(&black, arrow, 3);
        if (state & CDIS_HOT) {
            const REAL lineX = x + static_cast<int>(0.78f * w);
            g.DrawLine(&pen, lineX, y, lineX, y + h);
        }
    }

    const CString caption = GetButtonText(index);
    const HFONT font = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT));
    QVXCtrl::QVXGDI::SelectObject selected(memory.GetSafeHdc(), font);
    int textHeight = 0;
    if (!caption.IsEmpty()) {
        memory.SetBkMode(TRANSPARENT);
        textHeight = memory.GetTextExtent(caption).cy;
    }
    const int itemWidth = rect.Width();
    const int itemHeight = rect.Height();
    // The picture is a square of 80 % of the height the caption leaves. For an item of 64 x 54
    // with 16 px text, v is 38 * 0.8 = 30, the picture starts (54 - 30 - 16) / 2 = 4 below the top
    // and 17 from the left, and the caption follows at 34.
    const int v = static_cast<int>((itemHeight - textHeight) * 0.8);
    const int iconTop = rect.top + (itemHeight - v - textHeight) / 2;
    int iconLeft = rect.left + (itemWidth - v) / 2;
    CRect captionRect(rect.left, iconTop + v, rect.right, rect.bottom);
    if (dropDown) {
        // Centres the picture at 40 % of the width, the middle of the part left of the arrow. With
        // v = 30 and a width of 64 the left edge is 10, so the centre is 25. The caption gives up
        // the right fifth as well.
        iconLeft = rect.left - static_cast<int>(0.5 * v - 0.4 * itemWidth);
        captionRect.right -= static_cast<int>(0.2 * itemWidth);
    }

    g.SetSmoothingMode(SmoothingModeAntiAlias);
    g.SetCompositingQuality(CompositingQualityHighQuality);
    g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
    // When the caption is as high as the item or higher, v is not positive and there is no room
    // for a picture.
    if (index < static_cast<int>(images.size()) && v > 0)
        if (Bitmap* image = Loaded(images[static_cast<std::size_t>(index)].get()))
            g.DrawImage(image, iconLeft, iconTop, v, v);
    if (!caption.IsEmpty())
        memory.DrawText(caption, &captionRect, DT_CENTER);
}

BOOL CGradientToolBar::OnEraseBkgnd(CDC* dc)
{
    CToolBarCtrl& control = GetToolBarCtrl();
    for (int i = 0, count = control.GetButtonCount(); i < count; ++i) {
        TBBUTTON button{};
        CRect rect;
        // Fills just the items with command id 0; the ground of the other buttons is painted by
        // DrawButton.
        if (control.GetButton(i, &button) && button.idCommand == 0 && control.GetItemRect(i, &rect))
            dc->FillSolidRect(&rect, backgroundColor);
    }
    return FALSE;
}
