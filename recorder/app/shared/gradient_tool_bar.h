#pragma once
// The main toolbar's bars: buttons with a PNG image above their caption,
// drawn by the program over a two-band grey gradient, with rounded
// highlight, pressed and checked looks and a drop-down arrow.

#include "foundation/controls/bitmap_resource.h"
#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/mfc/control_bar.h"

#include <memory>
#include <vector>

class CGradientToolBar : public CToolBar {
public:
    CGradientToolBar();
    ~CGradientToolBar() override;

    // Appends a button (style plus BTNS_AUTOSIZE) with the caption of string
    // textId and the "PNG" resource pngId as its image.
    void AddButton(BYTE style, BYTE state, UINT textId, UINT commandId, UINT pngId);
    // Deletes every button and every image.
    void RemoveAllButtons();
    // The first button's image becomes the PNG pngId (when there is one).
    void ReplaceFirstImage(UINT pngId);
    // Never lower than minHeight.
    CSize CalcFixedLayout(BOOL stretch, BOOL horizontal) override;
    // Tab and Escape pass; Enter presses the focused button as Space does.
    BOOL PreTranslateMessage(MSG* msg) override;
    // The background of the toolbar's client rectangle, for it and its owner.
    void DrawToolBarBackground(const RECT& rect, Gdiplus::Graphics& graphics);
    virtual void DrawButton(CDC* dc, NMTBCUSTOMDRAW* item);

    std::vector<std::unique_ptr<QVXCtrl::QVXGDIPlus::BitmapResource>> images;
    COLORREF checkedBorderColor = 0xC80000;
    COLORREF checkedFillColor = 0xFFE4E4;
    COLORREF pressedBorderColor = 0xC88C8C;
    COLORREF pressedFillColor = 0xE4E4E4;
    COLORREF backgroundColor;
    int minHeight = 0;

protected:
    void OnCustomDraw(NMHDR* header, LRESULT* result);
    BOOL OnEraseBkgnd(CDC* dc);

    DECLARE_MESSAGE_MAP()
};
