#pragma once
// An owner-drawn static that paints a rounded group panel: a gradient title
// band with the control's text centred in it, a shadow band, a filled body
// and a thin border. It never paints over its sibling controls.

#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/mfc/button.h"

#include <memory>

class QVXTitledGroupArea {
public:
    explicit QVXTitledGroupArea(CWnd* owner);
    virtual ~QVXTitledGroupArea();
    QVXTitledGroupArea(const QVXTitledGroupArea&) = delete;
    QVXTitledGroupArea& operator=(const QVXTitledGroupArea&) = delete;

    void Paint(HDC dc, const RECT& item);

    void SetTitleGradientStart(Gdiplus::ARGB colour) { titleGradientStart = colour; }
    void SetTitleGradientEnd(Gdiplus::ARGB colour) { titleGradientEnd = colour; }
    void SetLowerTitleGradientStart(Gdiplus::ARGB colour) { lowerTitleGradientStart = colour; }
    void SetLowerTitleGradientEnd(Gdiplus::ARGB colour) { lowerTitleGradientEnd = colour; }
    void SetShadowGradientStart(Gdiplus::ARGB colour) { shadowGradientStart = colour; }
    void SetShadowGradientEnd(Gdiplus::ARGB colour) { shadowGradientEnd = colour; }
    void SetBorderColor(Gdiplus::ARGB colour) { borderColor = colour; }
    void SetCornerRadius(int radius) { cornerRadius = radius; }
    void SetSingleGradientTitle(bool single) { singleGradientTitle = single; }
    // Made opaque.
    void SetBodyColor(COLORREF colour);

    bool singleGradientTitle = true;
    CWnd* owner;
    Gdiplus::ARGB titleGradientStart = 0xFFFBFBFB;
    Gdiplus::ARGB titleGradientEnd = 0xFFE1E1E1;
    Gdiplus::ARGB lowerTitleGradientStart = 0;
    Gdiplus::ARGB lowerTitleGradientEnd = 0;
    Gdiplus::ARGB shadowGradientStart = 0xFFD4D4D4;
    Gdiplus::ARGB shadowGradientEnd = 0xFFF7F7F7;
    std::unique_ptr<Gdiplus::Font> titleFont;
    std::unique_ptr<Gdiplus::SolidBrush> disabledTextBrush;
    std::unique_ptr<Gdiplus::SolidBrush> textBrush;
    std::unique_ptr<Gdiplus::SolidBrush> bodyBrush;
    std::unique_ptr<Gdiplus::SolidBrush> backgroundBrush;
    Gdiplus::ARGB borderColor = 0xFFC2C2C2;
    int cornerRadius = 15;

    // The title band's height of the last paint (text height + 10).
    int lastTitleHeight = 0;
};

class QVXStaticGroupBox : public CStatic {
public:
    QVXStaticGroupBox() : area(this) {}

    void DrawItem(LPDRAWITEMSTRUCT item) override;

    QVXTitledGroupArea area;
};
