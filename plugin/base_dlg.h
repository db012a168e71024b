#pragma once
// The base of the plug-in's dialogs: a light grey background, opening where
// the last dialog was moved, and registration with the controller as the
// window that receives call results. The header-image variant paints
// "Ovanta_Logo.png" from the module's folder across its top.

#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/mfc/button.h"
#include "platform/mfc/dialog.h"
#include "platform/mfc/gdi_objects.h"

#include <memory>

class Controller;

inline constexpr COLORREF kDialogBackground = RGB(247, 247, 247);

class CBaseDlg : public CDialog {
public:
    CBaseDlg(UINT templateId, Controller* controller, CWnd* parent);

    BOOL OnInitDialog() override;

protected:
    // The registration and the position restore that every dialog does.
    void RegisterAndRestorePosition();
    // Fills the clip box with the background brush. TRUE.
    BOOL OnEraseBkgnd(CDC* dc);
    // Records where the dialog now stands, then passes the message on.
    void OnWindowPosChanged(WINDOWPOS* position);

    CBrush m_backgroundBrush;
    Controller* m_controller; // not owned
};

class CBaseDlgWithHeaderImg : public CBaseDlg {
public:
    // Loads the header image; a missing or broken file leaves it empty.
    CBaseDlgWithHeaderImg(UINT templateId, Controller* controller, CWnd* parent);
    ~CBaseDlgWithHeaderImg() override;

    BOOL OnInitDialog() override;

    // Where the header image goes in a client area clientWidth wide: centred
    // at its own size when the widths differ by 4 pixels at most, else
    // stretched across with its aspect kept.
    static RECT HeaderRect(int clientWidth, int clientHeight, int imageWidth, int imageHeight);
    // The image's file: "Ovanta_Logo.png" in the folder of the module holding
    // this code; empty when the module path is longer than 260 characters.
    static CString HeaderImagePath();

    Gdiplus::Bitmap* HeaderImage() const { return m_headerImage.get(); }

protected:
    void OnPaint();

    CStatic m_headerPlaceholder;
    std::unique_ptr<Gdiplus::Bitmap> m_headerImage;

private:
    ULONG_PTR m_gdiplusToken = 0;

    DECLARE_MESSAGE_MAP()
};
