#pragma once
// The recorder's picture button: four PNG images (normal, hover, pressed,
// disabled) stretched over the item, over a background colour, with a hand
// cursor and a focus rectangle inside the item.

#include "foundation/controls/bitmap_resource.h"
#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/mfc/button.h"

class COvantaButton : public CButton {
public:
    COvantaButton();
    ~COvantaButton() override;

    // Loads the four "PNG" resources; the result of the last load.
    bool SetImages(UINT normal, UINT hovered, UINT pressed, UINT disabled);
    // The window takes the normal image's size times dpiScale.
    void SizeToImage();
    // The window takes the largest size of the normal image's shape that fits
    // the current client area.
    void ScaleToFit();
    void DrawItem(LPDRAWITEMSTRUCT item) override;

    QVXCtrl::QVXGDIPlus::BitmapResource normalImage;
    QVXCtrl::QVXGDIPlus::BitmapResource hoverImage;
    QVXCtrl::QVXGDIPlus::BitmapResource pressedImage;
    QVXCtrl::QVXGDIPlus::BitmapResource disabledImage;
    bool fullFocusRect = false;
    Gdiplus::SolidBrush background;
    UINT normalId = 0;
    UINT hoverId = 0;
    UINT pressedId = 0;
    UINT disabledId = 0;
    bool hover = false;
    HCURSOR cursor = nullptr;
    double dpiScale = 1.0;
    int focusInsetLeft = 4;
    int focusInsetTop = 4;
    int focusInsetRight = 4;
    int focusInsetBottom = 4;

protected:
    BOOL OnEraseBkgnd(CDC* dc);
    void OnMouseMove(UINT flags, CPoint point);
    LRESULT OnMouseLeaveMessage(WPARAM wParam, LPARAM lParam);
    BOOL OnSetCursor(CWnd* window, UINT hitTest, UINT message);

    DECLARE_MESSAGE_MAP()

private:
    // Resizes without moving, reordering or activating.
    void Resize(double width, double height);
};
