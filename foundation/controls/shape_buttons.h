#pragma once
// Double-buffered shape buttons: a visual state (normal, hover, pressed,
// disabled) and a face drawn by DrawShape; the round-rectangle button with
// gradient or flat fills; the recorder's variant with a hand cursor, hover
// tracking and the classic focus rectangle.

#include "foundation/controls/buttons.h"
#include "foundation/controls/colors.h"
#include "platform/gdi/gdiplus/gdiplus.h"

#include <memory>

namespace QVXCtrl {

class QVXShapeButton : public QVXIconButton {
public:
    QVXShapeButton();
    ~QVXShapeButton() override;

    void DrawItem(LPDRAWITEMSTRUCT item) override;
    void DrawText(LPDRAWITEMSTRUCT item, bool calculateOnly) override;
    virtual void DrawShape(LPDRAWITEMSTRUCT item) = 0;

    void SetIconMargins(const RECT& margins);
    int GetCheckState() const { return checked; }

    std::unique_ptr<Gdiplus::GraphicsPath> outerPath;
    std::unique_ptr<Gdiplus::GraphicsPath> innerPath;
    int borderInset = 2;
    QVXGDIPlus::ColorRecord borderColor;
    QVXGDIPlus::ColorRecord normalColor;
    QVXGDIPlus::ColorRecord hoverColor;
    QVXGDIPlus::ColorRecord pressedColor;
    int state = 1;   // 1 normal, 2 hover, 3 pressed, 4 disabled
    bool autoHover = true;
    bool autoPressed = true;
    int style = 0;   // 0 gradient, 1 flat
};

class QVXRoundRectButton : public QVXShapeButton {
public:
    void DrawShape(LPDRAWITEMSTRUCT item) override;
    void DrawIcon(LPDRAWITEMSTRUCT item) override;
    virtual void GetFillColors(QVXGDIPlus::ColorRecord& start, QVXGDIPlus::ColorRecord& end);
    virtual void DrawBorder(Gdiplus::Graphics& graphics);

    // border and normal as given; the background's colour (alpha dropped)
    // fills behind the shape.
    void SetColors(const QVXGDIPlus::ColorRecord& border, const QVXGDIPlus::ColorRecord& normal,
                   const QVXGDIPlus::ColorRecord& background);
    // Callers pass the window rectangle moved to the origin.
    void BuildShapePath(int left, int top, int right, int bottom, int cornerSize);
};

class COvantaRoundRectButton : public QVXRoundRectButton {
public:
    COvantaRoundRectButton();

    void DrawShape(LPDRAWITEMSTRUCT item) override;

protected:
    void OnMouseMove(UINT flags, CPoint point);
    LRESULT OnMouseLeaveMessage(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()
};

} // namespace QVXCtrl
