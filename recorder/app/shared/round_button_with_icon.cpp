/*
 * Draws a rounded button with a picture, either above the caption or, in the side-by-side class,
 * to its left with the pair centred. The base classes run the painting and call back for fill
 * colours, icon and text. An icon id of -1 hands icon and text back to the base drawing; any other
 * id makes this an icon button, so that the icon callback takes place. Icon and caption are placed
 * separately but from the same measured caption width, so a change to one formula needs the same
 * change in the other.
 */
#include "recorder/app/shared/round_button_with_icon.h"

#include "foundation/controls/colors.h"
#include "platform/gdi/image_list.h"
#include "platform/mfc/dc.h"
#include "platform/ui/sys_colors.h"

using QVXCtrl::QVXGDIPlus::ColorRecord;

namespace {

constexpr UINT kProgramIcon = 128;
constexpr int kGroupGap = 5;

ColorRecord Fixed(Gdiplus::ARGB colour)
{
    // The value is ARGB already, so it is set directly and not through the constructor that
    // SetColors feeds with COLORREF values.
    ColorRecord record;
    record.colour = colour;
    return record;
}

Gdiplus::ARGB Offset(Gdiplus::ARGB colour, int delta)
{
    return QVXCtrl::QVXGDIPlus::OffsetColor(Gdiplus::Color(colour), 0, delta, delta, delta).GetValue();
}

Gdiplus::ARGB Grey(Gdiplus::ARGB colour)
{
    // The usual luminance weights of red, green and blue. They add up to 1, so white stays white.
    return QVXCtrl::QVXGDIPlus::ToGrayColor(Gdiplus::Color(colour), 0.299f, 0.587f, 0.114f).GetValue();
}

Gdiplus::Bitmap* Loaded(const QVXCtrl::QVXGDIPlus::BitmapResource& image)
{
    // GDI+ reports a failed load in the object's status and not by a null pointer, so both are
    // checked. Callers draw nothing on null.
    return image.bitmap && image.bitmap->GetLastStatus() == Gdiplus::Ok ? image.bitmap : nullptr;
}

// -1 leaves the image empty.
void LoadPngOrNone(QVXCtrl::QVXGDIPlus::BitmapResource& image, int id)
{
    if (id != -1) {
        image.LoadPng(static_cast<UINT>(id));
        return;
    }
    // The pointer is cleared after the delete, so that Loaded finds no image and nothing deletes
    // the bitmap twice.
    delete image.bitmap;
    image.bitmap = nullptr;
}

} // namespace

CRoundButtonWithIcon::CRoundButtonWithIcon(int iconId_, int disabledIconId_)
    : iconId(iconId_), disabledIconId(disabledIconId_)
{
    LoadPngOrNone(icon, iconId);
    LoadPngOrNone(disabledIcon, disabledIconId);
    if (iconId != -1)
        BecomeIconButton();
}

void CRoundButtonWithIcon::BecomeIconButton()
{
    // An image already in the list is enough, so repeated SetIcon calls do no further work here.
    if (imageList.GetSafeHandle() && imageList.GetImageCount() > 0)
        return;
    // An icon button, so that the base calls the icon drawing.
    QVXCtrl::QVXIconButton::SetIcon(kProgramIcon, 16, 16, 0xD00, true, true);
    // ImageList_Add copies the bitmap, which is why the blank one can be deleted straight away.
    if (imageList.GetSafeHandle() && imageList.GetImageCount() == 0) {
        // Without the program's icon an empty one holds its place.
        const HBITMAP blank = ::CreateBitmap(16, 16, 1, 32, nullptr);
        ::ImageList_Add(imageList.GetSafeHandle(), blank, nullptr);
        ::DeleteObject(blank);
    }
}

void CRoundButtonWithIcon::SetColors(COLORREF hover, COLORREF pressed, COLORREF own, COLORREF border)
{
    // The base gets the hover colour, while the fields below keep what GetFillColors needs.
    const ColorRecord hoverRecord(hover);
    QVXCtrl::QVXRoundRectButton::SetColors(ColorRecord(border), hoverRecord, hoverRecord);
    hoverColor = hoverRecord;
    pressedColor = ColorRecord(pressed);
    ownColor = ColorRecord(own);
    if (GetSafeHwnd())
        Invalidate(TRUE);
}

void CRoundButtonWithIcon::SetIcon(int id)
{
    iconId = id;
    LoadPngOrNone(icon, id);
    // With -1 the image list stays as it is; the drawing goes by iconId and falls back to the
    // base.
    if (id != -1)
        BecomeIconButton();
    if (GetSafeHwnd())
        Invalidate(TRUE);
}

void CRoundButtonWithIcon::SetDisabledIcon(int id)
{
    disabledIconId = id;
    LoadPngOrNone(disabledIcon, id);
    if (GetSafeHwnd())
        Invalidate(TRUE);
}

void CRoundButtonWithIcon::GetFillColors(ColorRecord& start, ColorRecord& end)
{
    // On entry start holds the normal fill. What end held is ignored: the second colour begins as
    // the button's own.
    Gdiplus::ARGB fill = start.colour;
    Gdiplus::ARGB second = ownColor.colour;
    switch (state) {
    case 2:   // hover
        if (autoHover) {
            fill = Offset(fill, 20);
            second = Offset(second, 20);
        } else {
            // Just the first colour changes here; the second stays the button's own, so the fill
            // remains a gradient.
            fill = hoverColor.colour;
        }
        break;
    case 3:   // pressed or checked
        fill = autoPressed ? Offset(fill, -20) : pressedColor.colour;
        // Both ends are alike, which makes the pressed button flat.
        second = fill;
        break;
    case 4:   // disabled
        // Lightened first and then turned grey, for both ends.
        fill = Grey(Offset(fill, 20));
        second = Grey(Offset(second, 20));
        break;
    default:
        break;
    }
    start = Fixed(fill);
    end = Fixed(second);
}

void CRoundButtonWithIcon::DrawIcon(LPDRAWITEMSTRUCT item)
{
    if (iconId == -1) {
        COvantaRoundRectButton::DrawIcon(item);
        return;
    }
    // The normal icon in every state, at three quarters of its width.
    Gdiplus::Bitmap* image = Loaded(icon);
    if (!image)
        return;
    const RECT& r = item->rcItem;
    // The width comes from the picture and the height from the button: a 64 pixel wide picture on
    // a 200 x 80 button is drawn 48 x 60 at x = (200 - 48) / 2 = 76.
    const int width = static_cast<int>(image->GetWidth() * 0.75);
    const int height = static_cast<int>((r.bottom - r.top) * 0.75);
    Gdiplus::Graphics g(item->hDC);
    g.DrawImage(image, r.left + ((r.right - r.left) - width) / 2, r.top, width, height);
}

int CRoundButtonWithIcon::CaptionWidth(LPDRAWITEMSTRUCT item)
{
    // Measuring writes the result into the item's rectangle, so it is done on a copy and the
    // caller's item stays intact.
    DRAWITEMSTRUCT measured = *item;
    GetClientRect(&measured.rcItem);
    COvantaRoundRectButton::DrawText(&measured, true);
    return measured.rcItem.right - measured.rcItem.left;
}

void CRoundButtonWithIcon::DrawCaptionIn(LPDRAWITEMSTRUCT item, RECT rect, UINT format, COLORREF colour)
{
    CString caption;
    GetWindowText(caption);
    const HDC dc = item->hDC;
    // Without a font of its own the caption uses the one already selected. Font, mode and colour
    // are put back at the end, as the device context belongs to the caller.
    const HGDIOBJ oldFont = font.GetSafeHandle() ? ::SelectObject(dc, font.GetSafeHandle()) : nullptr;
    const int oldMode = ::SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColour = ::SetTextColor(dc, colour);
    ::DrawTextW(dc, caption, -1, &rect, format);
    ::SetTextColor(dc, oldColour);
    ::SetBkMode(dc, oldMode);
    if (oldFont)
        ::SelectObject(dc, oldFont);
}

void CRoundButtonWithIcon::DrawText(LPDRAWITEMSTRUCT item, bool calculateOnly)
{
    // Measuring goes to the base as well, so that the width does not depend on the placement
    // below.
    if (iconId == -1 || calculateOnly) {
        COvantaRoundRectButton::DrawText(item, calculateOnly);
        return;
    }
    textFormat |= DT_CENTER;
    RECT client{};
    GetClientRect(&client);
    const int width = CaptionWidth(item);
    const int left = client.left + ((client.right - client.left) - width) / 2;
    // The caption has the lower 40 percent: on a 200 x 80 button a 60 wide caption gets x from 70
    // to 130 and y from 48 to 80.
    const RECT rect{left, client.top + static_cast<int>((client.bottom - client.top) * 0.6), left + width,
                    client.bottom};
    // A textColor of 0xFFFFFFFF counts as not set and gives the system's button text colour.
    DrawCaptionIn(item, rect, textFormat, textColor == 0xFFFFFFFFu ? ::GetSysColor(COLOR_BTNTEXT) : textColor);
}

void CRoundButtonWithIconSideBySide::DrawIcon(LPDRAWITEMSTRUCT item)
{
    if (iconId == -1) {
        CRoundButtonWithIcon::DrawIcon(item);
        return;
    }
    const bool disabled = (item->itemState & ODS_DISABLED) != 0;
    // There is no fallback to the normal picture: a disabled button without a disabled image shows
    // the caption alone.
    Gdiplus::Bitmap* image = Loaded(disabled ? disabledIcon : icon);
    if (!image)
        return;
    RECT client{};
    GetClientRect(&client);
    const int width = static_cast<int>(image->GetWidth());
    const int height = static_cast<int>(image->GetHeight());
    // Centres picture, gap and caption as one group. With a client of 200 x 40, a 24 x 24 picture
    // and a 60 wide caption, x is (200 - 24 - 60 - 5) / 2 = 55 and y is 8.
    const int x = (client.right - width - CaptionWidth(item) - kGroupGap) / 2;
    const int y = (client.bottom - height) / 2;
    Gdiplus::Graphics g(item->hDC);
    g.DrawImage(image, x, y, width, height);
}

void CRoundButtonWithIconSideBySide::DrawText(LPDRAWITEMSTRUCT item, bool calculateOnly)
{
    if (iconId == -1 || calculateOnly) {
        CRoundButtonWithIcon::DrawText(item, calculateOnly);
        return;
    }
    // DrawText centres vertically only in combination with the single-line flag.
    textFormat |= DT_VCENTER | DT_SINGLELINE;
    RECT client{};
    GetClientRect(&client);
    // Measures the normal picture even when disabled, so the caption does not shift with the
    // state. The two pictures should have equal widths, or the gap beside the disabled one
    // changes.
    Gdiplus::Bitmap* image = Loaded(icon);
    const int iconWidth = image ? static_cast<int>(image->GetWidth()) : 0;
    const int width = CaptionWidth(item);
    // The counterpart of x in DrawIcon: with the same numbers 24 + 55 + 5 = 84, five pixels after
    // the picture's end at 79.
    const int left = iconWidth + (client.right - iconWidth - width - kGroupGap) / 2 + kGroupGap;
    const RECT rect{left, 0, left + width, client.bottom};
    const bool disabled = (item->itemState & ODS_DISABLED) != 0;
    // The disabled grey goes before a textColor that has been set.
    DrawCaptionIn(item, rect, textFormat,
                  disabled ? ::GetSysColor(COLOR_GRAYTEXT)
                           : textColor == 0xFFFFFFFFu ? ::GetSysColor(COLOR_BTNTEXT) : textColor);
}
