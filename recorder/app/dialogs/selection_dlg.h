#pragma once
// What the monitor and camera selectors share: a modal dialog cut down to a
// row of large owner-drawn buttons, over a separate translucent rounded panel
// with the title line, and the hot-tracking button with its red highlight.

#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/mfc/button.h"
#include "platform/mfc/dialog.h"
#include "platform/win32/cstring.h"

#include <vector>

class CSelectionDlg;

// Control id of the first button; button i has kFirstSelectionButtonId + i.
inline constexpr UINT kFirstSelectionButtonId = 4096;
// Constant alpha of the panel behind a selector.
inline constexpr BYTE kSelectorBackgroundAlpha = 216;

class CSelectorBackground : public CDialog {
public:
    CSelectorBackground();
    // Modeless, without parent.
    BOOL Create();
    // Moves over rect (repainting) as a rounded layered window.
    void PlaceOver(const RECT& rect);

    CSelectionDlg* owner = nullptr;
    CString title;

protected:
    void OnPaint();
    void OnActivate(UINT state, CWnd* other, BOOL minimized);

    DECLARE_MESSAGE_MAP()
};

class CSelectionButton : public CButton {
public:
    CSelectionButton();
    ~CSelectionButton() override;

    virtual void ResizeToContent() = 0;
    // The red frame along the edges of rect, 5 pixels of it inside.
    static void DrawHighlightFrame(Gdiplus::Graphics& graphics, const RECT& rect);

    RECT itemRect{};
    double dpiScale = 1.0;
    bool highlighted = false;
    int lastMouseX = -1;
    int lastMouseY = -1;
    HCURSOR cursor = nullptr;

protected:
    void OnMouseMove(UINT flags, CPoint point);
    void OnSetFocus(CWnd* oldWnd);
    void OnKillFocus(CWnd* newWnd);
    BOOL OnSetCursor(CWnd* window, UINT hitTest, UINT message);

    DECLARE_MESSAGE_MAP()
};

class CSelectionDlg : public CDialog {
public:
    explicit CSelectionDlg(CWnd* parent);
    ~CSelectionDlg() override;

    // Source pixels per dialog pixel of the window rectangle (its size).
    void ComputeScale(const RECT& windowRect);
    // The window region becomes the buttons' rectangles, and below each button
    // the band from captionTop down when captionTop is not negative.
    void ApplyButtonRegion(int captionTop = -1);
    // The index of the button with the keyboard focus, -1 for none.
    int FocusedButton() const;

    std::vector<CSelectionButton*> buttons;
    std::vector<RECT> itemRects;
    CSelectorBackground background;
    int selectedIndex = 0;
    double verticalScale = 0;
    double horizontalScale = 0;

protected:
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    // A click on button index (every button of the row counts).
    virtual void OnButtonClicked(int index) = 0;
    int OnCreate(LPCREATESTRUCT cs);
    // A dialog wider than the monitor holding the parent's top-left corner
    // takes that monitor's width at its left edge.
    void FitToParentMonitor();
    void OnDestroy();
    // Hides, destroys and deletes every button.
    void DeleteButtons();

    DECLARE_MESSAGE_MAP()
};
