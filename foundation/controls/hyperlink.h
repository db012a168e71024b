#pragma once
// A static text control turned into a web link: link colours, an underlined
// font, a hand cursor, a tooltip with the address, and opening the address
// on a click or the space bar.

#include "platform/mfc/button.h"
#include "platform/mfc/gdi_objects.h"
#include "platform/mfc/tooltip_ctrl.h"
#include "platform/win32/cstring.h"

namespace QVXCtrl {

class CHyperLink : public CStatic {
public:
    static constexpr int kUnderline = 0x01;
    static constexpr int kHoverColor = 0x02;
    static constexpr int kSizeToText = 0x04;
    static constexpr int kOpenOnButtonDown = 0x08;
    static constexpr int kFocusOnClick = 0x10;
    static constexpr int kNoActiveColor = 0x40;

    static constexpr COLORREF kLinkColor = RGB(0, 0, 255);
    static constexpr COLORREF kActiveColor = RGB(0, 128, 128);
    static constexpr COLORREF kVisitedColor = RGB(128, 0, 128);
    static constexpr COLORREF kHoverLinkColor = RGB(255, 0, 0);

    CHyperLink();
    ~CHyperLink() override;

    void SetURL(const CString& url, bool stripQuery = false);
    const CString& GetURL() const { return url; }

    // ShellExecute "open" of the address; when that fails, the command the
    // registry names for ".htm" files with the address as one argument.
    // A result above 32 is success.
    static INT_PTR OpenLink(const CString& address, int showCommand);

    BOOL PreTranslateMessage(MSG* msg) override;

    HCURSOR linkCursor = nullptr;
    bool active = false;
    bool hover = false;
    bool visited = false;
    int linkFlags = 0x55;

protected:
    void PreSubclassWindow() override;

    HBRUSH CtlColor(CDC* dc, UINT ctlColor);
    BOOL OnSetCursor(CWnd* window, UINT hitTest, UINT message);
    void OnMouseMove(UINT flags, CPoint point);
    void OnLButtonDown(UINT flags, CPoint point);
    void OnLButtonUp(UINT flags, CPoint point);
    void OnKeyDown(UINT ch, UINT repeat, UINT flags);
    void OnSetFocus(CWnd* oldWnd);
    void OnKillFocus(CWnd* newWnd);

    DECLARE_MESSAGE_MAP()

private:
    void SizeToText();
    void FollowLink();
    COLORREF TextColor() const;

    CString url;
    CFont font;
    CToolTipCtrl toolTip;
};

} // namespace QVXCtrl
