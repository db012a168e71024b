/*
 * Works out the places of two pictures and two lines of text from the strip's height and the
 * measured texts, then paints them. DrawItem asks LayoutFor for the rectangles with the same
 * device context it paints into, so measuring and drawing agree. LayoutFor also creates the fonts
 * on first use, which is why it has to run before DrawItem selects them. A missing picture leaves
 * its rectangle empty and is skipped.
 */
#include "recorder/upload/image_and_text_banner.h"

#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/mfc/dc.h"
#include "recorder/app/shared/resource_text.h"

#include <algorithm>

namespace {

// DT_NOPREFIX shows an ampersand in a text as it is instead of underlining the next letter.
constexpr UINT kTextFormat = DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX;
constexpr int kTitleToTextGap = 5;

CSize ImageSize(Gdiplus::Image* image)
{
    if (!image)
        return CSize(0, 0);
    return CSize(static_cast<int>(image->GetWidth()), static_cast<int>(image->GetHeight()));
}

} // namespace

CImageAndTextBanner::CImageAndTextBanner(UINT titleId, UINT textId, UINT imageId) : titleId(titleId), textId(textId)
{
    image.LoadPng(imageId);
    rightImage.LoadPng(IDB_UPLOAD_BANNER_RIGHT);
}

CImageAndTextBanner::~CImageAndTextBanner() = default;

// Sizes are in tenths of a point, so 160 is 16 points. The handle checks let every layout call
// this without creating a font twice.
void CImageAndTextBanner::CreateFonts()
{
    if (!titleFont.GetSafeHandle())
        titleFont.CreatePointFont(160, L"Tahoma");
    if (!textFont.GetSafeHandle())
        textFont.CreatePointFont(80, L"Tahoma");
}

CImageAndTextBanner::Layout CImageAndTextBanner::LayoutFor(CDC& dc, const CSize& client)
{
    CreateFonts();
    Layout layout;
    const int h = client.cy;

    // The left picture fits a box 0.8 h wide and h high, less h/20 around.
    const int inset = h / 20;
    // For h = 70 the inset is 3 and the box runs from 3 to 53 across and 3 to 67 down, 50 x 64.
    const CRect box(inset, inset, h * 8 / 10 - inset, h - inset);
    const CSize picture = ImageSize(image.bitmap);
    int drawnWidth = 0;
    if (picture.cx > 0 && picture.cy > 0 && box.Width() > 0 && box.Height() > 0) {
        // The smaller ratio keeps the proportions and fits both ways: 48 x 48 in 50 x 64 becomes
        // 50 x 50, with its top at 3 + (64 - 50) / 2 = 10.
        const double scale = std::min(static_cast<double>(box.Width()) / picture.cx,
                                      static_cast<double>(box.Height()) / picture.cy);
        drawnWidth = static_cast<int>(picture.cx * scale);
        const int drawnHeight = static_cast<int>(picture.cy * scale);
        const int top = box.top + (box.Height() - drawnHeight) / 2;
        layout.leftImage = CRect(h / 12, top, h / 12 + drawnWidth, top + drawnHeight);
    }
    // For h = 70 this is 50 + 2 * 5 = 60, or 10 without a picture.
    const int textStart = drawnWidth + 2 * (h / 12);

    const CSize right = ImageSize(rightImage.bitmap);
    if (right.cx > 0 && right.cy > 0) {
        const int width = static_cast<int>(static_cast<long long>(right.cx) * h / right.cy);
        layout.rightImage = CRect(client.cx - width, 0, client.cx, h);
    }

    // Text is measured in the selected font. The old one goes back afterwards because the context
    // belongs to the caller.
    CFont* oldFont = dc.SelectObject(&titleFont);
    const CSize titleSize = dc.GetTextExtent(LoadResourceText(titleId));
    dc.SelectObject(&textFont);
    const CSize textSize = dc.GetTextExtent(LoadResourceText(textId));
    dc.SelectObject(oldFont);
    const int blockTop = (h - (titleSize.cy + kTitleToTextGap + textSize.cy)) / 2;
    const int textRight = client.cx - textStart;
    layout.title = CRect(textStart, blockTop, textRight, blockTop + titleSize.cy);
    const int textTop = layout.title.bottom + kTitleToTextGap;
    layout.text = CRect(textStart, textTop, textRight, textTop + textSize.cy);
    return layout;
}

void CImageAndTextBanner::DrawItem(LPDRAWITEMSTRUCT item)
{
    CDC* dc = CDC::FromHandle(item->hDC);
    CRect client;
    GetClientRect(&client);
    dc->FillSolidRect(&client, kBackground);
    const Layout layout = LayoutFor(*dc, client.Size());

    {
        // The inner block ends the Graphics object before GDI draws text on the same context; the
        // two must not be mixed while it lives.
        Gdiplus::Graphics graphics(dc->GetSafeHdc());
        auto draw = [&](Gdiplus::Image* picture, const CRect& place) {
            if (picture && !place.IsRectEmpty())
                graphics.DrawImage(picture, static_cast<INT>(place.left), static_cast<INT>(place.top),
                                   static_cast<INT>(place.Width()), static_cast<INT>(place.Height()));
        };
        draw(image.bitmap, layout.leftImage);
        draw(rightImage.bitmap, layout.rightImage);
    }

    CFont* oldFont = dc->SelectObject(&titleFont);
    const int oldMode = dc->SetBkMode(OPAQUE);
    const COLORREF oldBack = dc->SetBkColor(kBackground);
    const COLORREF oldColor = dc->SetTextColor(GetSysColor(COLOR_BTNTEXT));
    CRect title = layout.title;
    dc->DrawText(LoadResourceText(titleId), &title, kTextFormat);
    dc->SelectObject(&textFont);
    CRect text = layout.text;
    dc->DrawText(LoadResourceText(textId), &text, kTextFormat);
    dc->SetTextColor(oldColor);
    dc->SetBkColor(oldBack);
    dc->SetBkMode(oldMode);
    dc->SelectObject(oldFont);
}
