#pragma once
// The owner-drawn heading strip of the upload dialogs: a picture on the
// left, a title and a line of text, and the common artwork on the right.

#include "foundation/controls/bitmap_resource.h"
#include "platform/mfc/button.h"
#include "platform/mfc/gdi_objects.h"

#define IDB_UPLOAD_BANNER_RIGHT 26288

class CImageAndTextBanner : public CStatic {
public:
    static constexpr COLORREF kBackground = RGB(247, 247, 247);

    CImageAndTextBanner(UINT titleId, UINT textId, UINT imageId);
    ~CImageAndTextBanner() override;

    // Where the parts lie for a client area of the given size.
    struct Layout {
        CRect leftImage;
        CRect rightImage;
        CRect title;
        CRect text;
    };
    Layout LayoutFor(CDC& dc, const CSize& client);

    void DrawItem(LPDRAWITEMSTRUCT item) override;

private:
    void CreateFonts();

    UINT titleId;
    UINT textId;
    QVXCtrl::QVXGDIPlus::BitmapResource image;
    QVXCtrl::QVXGDIPlus::BitmapResource rightImage;
    CFont titleFont;
    CFont textFont;
};
