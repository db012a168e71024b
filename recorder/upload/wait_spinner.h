#pragma once
// The small animated wait control: a wheel drawn from a strip of 38 pictures
// with an optional caption below it. Its owner shows it and drives it with
// timer 100 on the control's own window.

#include "foundation/controls/bitmap_resource.h"
#include "platform/mfc/button.h"

#define IDB_WAIT_SPINNER_STRIP 21002
#define IDT_WAIT_SPINNER 100
#define WAIT_SPINNER_INTERVAL_MS 30

class CWaitSpinner : public CStatic {
public:
    static constexpr int kFrames = 38;
    static constexpr int kFrameWidth = 36;

    // Loads the sprite strip (PNG 21002).
    CWaitSpinner();

    // The current picture and the caption into any DC and rectangle.
    void DrawFrame(CDC* dc, CRect rect);

    int frame = 0;
    CString caption;
    CString fontFamily = L"Arial";
    int fontStyle = 0;
    int fontSize = 12;
    COLORREF background = 0xF2F2F2;

protected:
    void OnTimer(UINT_PTR id);
    BOOL OnEraseBkgnd(CDC* dc);
    void OnPaint();

    DECLARE_MESSAGE_MAP()

private:
    void DrawCaption(Gdiplus::Graphics& graphics, const CRect& rect, int pictureBottom);

    QVXCtrl::QVXGDIPlus::BitmapResource strip;
};
