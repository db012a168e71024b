#pragma once
// Colour arithmetic on GDI+ colours (0xAARRGGBB), and colours that can
// follow a system colour.

#include "platform/gdi/gdiplus/gdiplus.h"

namespace QVXCtrl::QVXGDIPlus {

// Red, green and blue each get their delta, clamped to 0..255. The result is
// opaque whatever the colour's alpha and alphaDelta.
Gdiplus::Color OffsetColor(const Gdiplus::Color& colour, int alphaDelta, int redDelta, int greenDelta,
                           int blueDelta);
// The opaque grey of the weighted sum of red, green and blue (single
// precision, truncated, low 8 bits). Buttons use 0.299, 0.587 and 0.114.
Gdiplus::Color ToGrayColor(const Gdiplus::Color& colour, Gdiplus::REAL redWeight, Gdiplus::REAL greenWeight,
                           Gdiplus::REAL blueWeight);

// A fixed colour, or one that follows a system colour at every Refresh.
struct ColorRecord {
    // Names a system colour index for the constructor.
    struct SystemColor {
        int index;
    };

    // Opaque black, fixed.
    ColorRecord();
    // The colour made opaque, fixed.
    explicit ColorRecord(COLORREF fixed);
    // GetSysColor(index) made opaque; an index outside the table gives opaque black.
    explicit ColorRecord(SystemColor system);

    // Re-reads a system colour; a fixed colour stays.
    void Refresh();

    Gdiplus::ARGB colour;
    int kind;               // 0 fixed, 1 system colour
    int systemColorIndex;
};

} // namespace QVXCtrl::QVXGDIPlus
