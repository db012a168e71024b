#pragma once
// Round-rectangle buttons with a PNG icon above their caption, or beside it
// as one centred group.

#include "foundation/controls/bitmap_resource.h"
#include "foundation/controls/shape_buttons.h"

class CRoundButtonWithIcon : public QVXCtrl::COvantaRoundRectButton {
public:
    // -1: no icon of its own, and the base draws as usual.
    CRoundButtonWithIcon(int iconId = -1, int disabledIconId = -1);

    // hover is the fill (the hover look is derived from it unless autoHover
    // is cleared), pressed the pressed fill when autoPressed is cleared, own
    // the gradient's second colour and border the outline; COLORREFs.
    virtual void SetColors(COLORREF hover, COLORREF pressed, COLORREF own, COLORREF border);
    virtual void SetIcon(int id);
    virtual void SetDisabledIcon(int id);

    void GetFillColors(QVXCtrl::QVXGDIPlus::ColorRecord& start, QVXCtrl::QVXGDIPlus::ColorRecord& end) override;
    void DrawIcon(LPDRAWITEMSTRUCT item) override;
    void DrawText(LPDRAWITEMSTRUCT item, bool calculateOnly) override;

    int iconId;
    int disabledIconId;
    QVXCtrl::QVXGDIPlus::BitmapResource icon;
    QVXCtrl::QVXGDIPlus::BitmapResource disabledIcon;
    QVXCtrl::QVXGDIPlus::ColorRecord ownColor;

protected:
    // Makes the base draw through DrawIcon and DrawText with an icon; a
    // button made with -1 stays exactly its base until it gets an icon.
    void BecomeIconButton();
    // The caption's width as the base measures it.
    int CaptionWidth(LPDRAWITEMSTRUCT item);
    // Selects the button's font, transparent mode and colour around DrawText.
    void DrawCaptionIn(LPDRAWITEMSTRUCT item, RECT rect, UINT format, COLORREF colour);
};

class CRoundButtonWithIconSideBySide : public CRoundButtonWithIcon {
public:
    using CRoundButtonWithIcon::CRoundButtonWithIcon;

    void DrawIcon(LPDRAWITEMSTRUCT item) override;
    void DrawText(LPDRAWITEMSTRUCT item, bool calculateOnly) override;
};
