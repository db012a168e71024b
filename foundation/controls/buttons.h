/*
 * Splits the painting of a push button into virtual steps around DrawItem, so a derived class can
 * replace one part and keep the rest. The state that drawing depends on sits in plain public
 * fields such as checked, hover and textFormat. Assigning one of them requests no repaint, so code
 * that changes a field directly must also invalidate the window.
 */
#pragma once
// Owner-drawn push buttons. QVXButton draws the classic look and keeps its
// own default-button flag; QVXIconButton adds an icon from an image list.

#include "foundation/controls/image_list.h"
#include "platform/mfc/button.h"
#include "platform/mfc/gdi_objects.h"

namespace QVXCtrl {

// A background colour that may follow a system colour.
struct ColorChoice {
    ColorChoice() = default;
    ColorChoice(COLORREF c) : colour(c) {}
    // Asks the system at each call, so a changed system colour shows up without any refresh step.
    COLORREF Resolve() const { return systemColorIndex != -1 ? ::GetSysColor(systemColorIndex) : colour; }

    COLORREF colour = 0;
    // Minus one marks a fixed colour, because 0 is itself a valid system colour index.
    int systemColorIndex = -1;
};

class QVXButton : public CButton {
    DECLARE_DYNCREATE(QVXButton)
public:
    QVXButton() = default;
    ~QVXButton() override = default;

    void DrawItem(LPDRAWITEMSTRUCT item) override;

    virtual void RestoreFocusCues();
    virtual UINT GetDialogCode();
    virtual void InitializeButton();
    virtual void DrawBackground(LPDRAWITEMSTRUCT item);
    virtual void DrawDefaultFrame(LPDRAWITEMSTRUCT item);
    virtual void DrawFace(LPDRAWITEMSTRUCT item);
    virtual void DrawText(LPDRAWITEMSTRUCT item, bool calculateOnly);
    virtual void DrawFocus(LPDRAWITEMSTRUCT item);

    void UpdateTextFormat(bool reset);
    void QueryUIState();
    void CopyParentFont(HFONT parentFont);

    int checked = 0;
    bool defaultBackground = true;
    ColorChoice backgroundColor;
    UINT textFormat = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    bool hideFocusCues = false;
    // Kept apart from the window style: BS_OWNERDRAW and BS_DEFPUSHBUTTON are rival values of the
    // same type bits, so an owner-drawn button cannot record there that it is the default.
    bool isDefault = false;
    COLORREF textColor = 0xFFFFFFFFu;
    DWORD initialStyle = 0;
    DWORD initialExStyle = 0;
    bool hover = false;
    CFont font;

protected:
    void PreSubclassWindow() override;
    // Whether the item is this button's own draw request.
    bool IsOwnItem(LPDRAWITEMSTRUCT item) const;
    // Selects font and colour around a caption drawn in colour.
    void DrawCaption(LPDRAWITEMSTRUCT item, bool calculateOnly, COLORREF colour, int offset);

    // Runs only for windows created through the class; a subclassed control has had its WM_CREATE
    // already, and PreSubclassWindow covers both cases.
    int OnCreate(LPCREATESTRUCT cs);
    void OnDestroy();
    BOOL OnEraseBkgnd(CDC* dc);
    void OnKillFocus(CWnd* newWnd);
    void OnSysKeyDown(UINT ch, UINT repeat, UINT flags);
    UINT OnGetDlgCode();
    LRESULT OnSetStyle(WPARAM style, LPARAM redraw);
    LRESULT OnUIStateMessage(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()
};

class QVXIconButton : public QVXButton {
public:
    QVXIconButton() = default;
    ~QVXIconButton() override;

    void DrawItem(LPDRAWITEMSTRUCT item) override;

    virtual void SetIconEx(UINT normalIconId, UINT disabledIconId, int width, int height, UINT placement,
                           bool withText, bool withFrame, bool greyDisabled);
    virtual void SetIcon(UINT iconId, int width, int height, UINT placement, bool withText, bool withFrame);
    virtual void DrawIcon(LPDRAWITEMSTRUCT item);
    virtual void GetIconPosition(const RECT& client, POINT& topLeft);
    virtual bool GetIconRect(RECT& rect, const RECT& client);

    QVXImageList imageList;
    int iconWidth = 0;
    int iconHeight = 0;
    bool drawFrame = true;
    bool drawText = true;
    RECT iconMargins{3, 3, 3, 3};
    // Uses the BS_ alignment bits: 0xD00 is left and vertically centred, 0xF00 centred both ways.
    UINT iconPlacement = 0xD00;
    HCURSOR cursor = nullptr;

protected:
    BOOL OnSetCursor(CWnd* window, UINT hitTest, UINT message);

    DECLARE_MESSAGE_MAP()
};

} // namespace QVXCtrl
