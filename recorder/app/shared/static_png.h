#pragma once
// An owner-drawn static control that shows one PNG resource of the program,
// centred at its own size over a background colour.

#include "platform/mfc/button.h"

class CStaticPng : public CStatic {
public:
    CStaticPng();

    // Shows the image with that resource id (0: none) from the next paint on.
    void SetImage(UINT id);
    UINT GetImage() const { return imageId; }
    void DrawItem(LPDRAWITEMSTRUCT item) override;

    COLORREF backgroundColor;

protected:
    UINT imageId = 0;
};
