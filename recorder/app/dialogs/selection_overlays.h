#pragma once
// Two overlays of the monitor selector: the red click-through frame around a
// whole monitor while its button is highlighted, and the "Selected display"
// box that fades out by itself after a choice.

#include "platform/mfc/dialog.h"
#include "platform/mfc/gdi_objects.h"
#include "platform/win32/cstring.h"

// Constant alpha of the red frame, and the frame's width.
inline constexpr BYTE kMonitorFrameAlpha = 191;
inline constexpr int kMonitorFrameWidth = 10;
// The fade's timer and step.
inline constexpr UINT_PTR kMiniBoxFadeTimer = 999;
inline constexpr UINT kMiniBoxFadeMs = 100;

class OverlayLayeredSelectedWindow : public CDialog {
public:
    // screenRect in desktop coordinates.
    OverlayLayeredSelectedWindow(const CString& title, const RECT& screenRect);
    // Without parent, from its template.
    BOOL Create();

    CString title;
    RECT screenRect;

protected:
    BOOL OnInitDialog() override;
    void OnPaint();

    DECLARE_MESSAGE_MAP()
};

class CSelectedMiniBoxOverlay : public CDialog {
public:
    explicit CSelectedMiniBoxOverlay(const RECT& screenRect);
    ~CSelectedMiniBoxOverlay() override;
    // Without parent, from its template, and shown; the object deletes itself
    // once faded out.
    BOOL Create();
    // How many boxes live now.
    static int LiveCount();

    int opacity = 70;
    CFont textFont;
    HBRUSH ctlBrush = nullptr;
    COLORREF backColor = RGB(0x30, 0x30, 0x30);
    COLORREF textColor = RGB(0xF0, 0xF0, 0xF0);
    RECT screenRect;
    UINT_PTR fadeTimer = 0;

protected:
    BOOL OnInitDialog() override;
    void OnPaint();
    HBRUSH OnCtlColor(CDC* dc, CWnd* window, UINT ctlColor);
    void OnTimer(UINT_PTR id);
    void PostNcDestroy() override;

    DECLARE_MESSAGE_MAP()

private:
    BYTE Alpha() const;
};
