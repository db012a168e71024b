#pragma once
// The recorder's owner-drawn buttons: the rounded two-state mode button of
// the sign-in dialog, and the pill-shaped push button in two colours.

#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/mfc/button.h"

class CRoundButtonWithGradient : public CButton {
public:
    CRoundButtonWithGradient();

    void DrawItem(LPDRAWITEMSTRUCT item) override;
    // Stores the state, repaints and sets the button's check.
    virtual void SetChecked(int value);
    virtual int GetChecked() const { return checked; }

private:
    void DrawBody(CDC* dc, const CRect& rect, int radius, bool isChecked);

    Gdiplus::SolidBrush background;
    Gdiplus::Color borderColor;
    Gdiplus::Color checkedBorderColor;
    int checked = 0;
};

class CColoredButton : public CButton {
public:
    void DrawItem(LPDRAWITEMSTRUCT item) override;

    COLORREF pressedColor = 0;
    COLORREF normalColor = 0;
    COLORREF backgroundColor = 0;
};
