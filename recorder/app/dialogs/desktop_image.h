#pragma once
// The start page's picture of what will be recorded: a live miniature of the
// chosen display in a dark monitor frame with a faint reflection below it,
// the selected camera's picture in its lower right corner, or without a
// display a placeholder picture and "Select a display to record".

#include "foundation/controls/bitmap_resource.h"
#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/mfc/button.h"
#include "platform/win32/cstring.h"

#include <memory>

class CCameraPreview;

// The start page's refresh timer on the control.
inline constexpr UINT_PTR kDesktopImageRefreshTimer = 998;

class CDesktopImage : public CButton {
public:
    CDesktopImage();
    ~CDesktopImage() override;

    // Stops the current camera picture; a non-empty path starts a new one.
    void SetCamera(const CString& devicePath);
    void DrawItem(LPDRAWITEMSTRUCT item) override;

    // The miniature of display within client: centred, the display's shape,
    // within 70 % of the width and 85 % of the height, 5 % below the top.
    // Empty for a display or client without area.
    static RECT ImageRect(const RECT& display, const RECT& client);
    // One third of frame in its lower right corner with the camera's aspect
    // (width / height).
    static RECT CameraRectIn(const RECT& frame, double aspect);
    // The camera's place over the miniature, or over the placeholder picture.
    RECT CameraRect(const RECT& client) const;
    // The dark monitor frame over client, leaving excluded out.
    static void DrawFrame(Gdiplus::Graphics& graphics, const RECT& client, const RECT& excluded);

    bool hasDisplay = false;
    bool showPlaceholder = true;
    RECT displayRect{};
    std::unique_ptr<Gdiplus::Bitmap> composed;
    bool needsCompose = true;
    UINT_PTR refreshTimer = 0;
    QVXCtrl::QVXGDIPlus::BitmapResource placeholderImage;
    HCURSOR cursor = nullptr;
    CCameraPreview* cameraPreview = nullptr;

    // Screen captures made so far (each recomposition takes one).
    int captures = 0;

protected:
    BOOL OnEraseBkgnd(CDC* dc);
    BOOL OnSetCursor(CWnd* window, UINT hitTest, UINT message);
    void OnKillFocus(CWnd* newWnd);
    void OnTimer(UINT_PTR id);
    void OnDestroy();

    DECLARE_MESSAGE_MAP()

private:
    void DrawDisplay(Gdiplus::Graphics& target, const RECT& client);
    void DrawPlaceholder(Gdiplus::Graphics& target, const RECT& client);
    void DrawCamera(HDC dc, const RECT& client);
    // A 32-bit DIB of the display scaled into the rectangle's size; null
    // without a display or when the screen cannot be read.
    HBITMAP CaptureDisplay(int left, int top, int right, int bottom);
    RECT PlaceholderRect(const RECT& client) const;
    void StopCamera();
};
