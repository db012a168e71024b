#pragma once
// The recording page's elapsed time: light text on a dark rounded panel with
// a faint mirror image below it.

#include "platform/mfc/button.h"

class CReflectedTextCtrl : public CStatic {
public:
    void DrawItem(LPDRAWITEMSTRUCT item) override;
    // Shows text (null keeps the text shown) and repaints; the window's own
    // text stays as it is. TRUE.
    virtual BOOL SetText(WPARAM unused, LPCTSTR newText);

    CString text;
    // Never painted: what lay there stays.
    RECT excludedRect{};
    int fontSize = 45;   // points

protected:
    LRESULT OnSetText(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()
};
