/*
 * Paints an owner-drawn button that shows a scaled copy of a screen area, or a placeholder with a
 * prompt, with a camera picture blended over it. DrawItem drives each paint through a memory DC:
 * background first, then the camera, then the focus outline. The background is kept in composed
 * and reused until needsCompose is set, which the refresh timer does. The static rectangle
 * functions hold the geometry, so painting and camera placement agree on where the miniature lies.
 * The owner sets hasDisplay and displayRect directly, and SetCamera should follow the creation of
 * the window, whose handle it passes on.
 */
#include "recorder/app/dialogs/desktop_image.h"

#include "recorder/app/dialogs/camera_preview.h"
#include "recorder/app/dialogs/dialogs_resources.h"

#include "foundation/controls/mem_dc.h"
#include "foundation/controls/round_rect_path.h"
#include "platform/gdi/gdi.h"
#include "platform/mfc/dc.h"
#include "platform/mfc/message_map.h"
#include "platform/ui/input.h"
#include "platform/ui/ui.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cmath>

namespace {

log4cxx::LoggerPtr DesktopImageLog()
{
    // A function-local static is created on first use, so it does not depend on the initialisation
    // order of other source files.
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CDesktopImage");
    return logger;
}

// Gives null for a picture that is missing or that GDI+ could not load, so callers have one test
// to make.
Gdiplus::Bitmap* Loaded(const QVXCtrl::QVXGDIPlus::BitmapResource& image)
{
    return image.bitmap && image.bitmap->GetLastStatus() == Gdiplus::Ok ? image.bitmap : nullptr;
}

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

} // namespace

// Messages not listed here go on to CButton. DrawItem needs no entry because it is a virtual
// override.
BEGIN_MESSAGE_MAP(CDesktopImage, CButton)
    ON_WM_ERASEBKGND()
    ON_WM_SETCURSOR()
    ON_WM_KILLFOCUS()
    ON_WM_TIMER()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CDesktopImage::CDesktopImage() : cursor(::LoadCursor(nullptr, IDC_HAND))
{
    RegisterDialogsResources();
    placeholderImage.LoadPng(IDB_DESKTOP_PLACEHOLDER_PNG);
}

// Covers a control whose window was not destroyed first. After OnDestroy the pointer is already
// null and this does nothing.
CDesktopImage::~CDesktopImage() { StopCamera(); }

void CDesktopImage::StopCamera()
{
    // Stop receives the address of the member so that it can clear it. The null test lets
    // OnDestroy, SetCamera and the destructor call this in any order.
    if (cameraPreview)
        cameraPreview->Stop(&cameraPreview);
}

void CDesktopImage::SetCamera(const CString& devicePath)
{
    // The old preview is stopped before the pointer is overwritten, so there is at most one
    // preview per control.
    StopCamera();
    if (devicePath.IsEmpty())
        return;
    cameraPreview = new CCameraPreview(devicePath, m_hWnd);
    cameraPreview->Start();
}

RECT CDesktopImage::ImageRect(const RECT& display, const RECT& client)
{
    const int a = display.left, b = display.top, c = display.right, d = display.bottom;
    const int e = client.left, f = client.top, g = client.right, h = client.bottom;
    // Display pixels per miniature pixel; the larger ratio wins, so both limits hold. A 1080 x
    // 1920 display in a 400 x 300 client gives max(1080 / 280, 1920 / 255) = 7.53, hence 143 x
    // 255.
    const double s = std::max((c - a) / ((g - e) * 0.7), (d - b) / ((h - f) * 0.85));
    // Written as !(s > 0) so that NaN is caught too. A client without area divides by zero and
    // gives infinity or NaN, while a display with one empty side can still give a usable s and
    // needs its own tests.
    if (!(s > 0) || !std::isfinite(s) || c - a <= 0 || d - b <= 0)
        return RECT{e, f, e, f};
    // Halving first keeps the miniature centred. In a client 401 wide with half 140 it runs from
    // 60 to 341, leaving 60 pixels on either side.
    const int half = static_cast<int>((c - a) / s) / 2;
    RECT r;
    r.left = (g - e) / 2 + e - half;
    r.right = half + g - (g - e) / 2;
    r.top = f + static_cast<int>((h - f) * 0.05);
    r.bottom = r.top + static_cast<int>((d - b) / s);
    return r;
}

RECT CDesktopImage::CameraRectIn(const RECT& frame, double aspect)
{
    const int x0 = frame.left, y0 = frame.top, x1 = frame.right, y1 = frame.bottom;
    // An aspect that is zero, negative, infinite or NaN becomes 4:3, which also protects the
    // division by aspect below.
    if (!(aspect > 0) || !std::isfinite(aspect))
        aspect = 4.0 / 3.0;
    const int mx = static_cast<int>((x1 - x0) * 0.02), my = static_cast<int>((y1 - y0) * 0.05);
    // A third of the widest picture that fits inside the margins. For a 280 x 157 frame and 4:3
    // the margins are 5 and 7, so min(150 * 4 / 3, 275) / 3 = 66.7, drawn 66 x 50. The outer max
    // turns a frame smaller than its margins into an empty rectangle instead of an inverted one.
    const double w = std::max(0.0, std::min((y1 - y0 - my) * aspect, double(x1 - x0 - mx)) / 3);
    return RECT{x1 - static_cast<int>(w) - mx, y1 - static_cast<int>(w / aspect) - my, x1 - mx, y1 - my};
}

RECT CDesktopImage::PlaceholderRect(const RECT& client) const
{
    Gdiplus::Bitmap* image = Loaded(placeholderImage);
    // Without a picture the size is 0 x 0 and the result is an empty rectangle at the client's
    // centre.
    const int iw = image ? static_cast<int>(image->GetWidth()) : 0;
    const int ih = image ? static_cast<int>(image->GetHeight()) : 0;
    const int x = client.left + (Width(client) - iw) / 2, y = client.top + (Height(client) - ih) / 2;
    return RECT{x, y, x + iw, y + ih};
}

RECT CDesktopImage::CameraRect(const RECT& client) const
{
    RECT frame;
    if (hasDisplay) {
        frame = ImageRect(displayRect, client);
    } else {
        // The camera goes inside the placeholder picture, 8 pixels in from the left, top and right
        // and 34 from the bottom. If the picture is missing the frame turns negative, and
        // CameraRectIn returns an empty place for it.
        frame = PlaceholderRect(client);
        frame.left += 8;
        frame.top += 8;
        frame.right -= 8;
        frame.bottom -= 34;
    }
    double aspect = 4.0 / 3.0;
    if (cameraPreview) {
        const SIZE size = cameraPreview->GetPreviewSize();
        // Until the preview reports a real size the 4:3 default stands, which also avoids dividing
        // by zero.
        if (size.cx > 0 && size.cy > 0)
            aspect = double(size.cx) / size.cy;
    }
    return CameraRectIn(frame, aspect);
}

void CDesktopImage::DrawFrame(Gdiplus::Graphics& graphics, const RECT& client, const RECT& excluded)
{
    // Saved and put back at the end, because callers go on drawing with the same Graphics.
    const Gdiplus::SmoothingMode smoothing = graphics.GetSmoothingMode();
    const int width = Width(client), top = client.top, bottom = client.bottom;
    graphics.SetClip(Gdiplus::Rect(client.left, client.top, width, Height(client)));
    // An empty excluded rectangle means the whole client is painted, as DrawPlaceholder wants. For
    // a miniature its area is left untouched.
    if (Width(excluded) > 0 && Height(excluded) > 0)
        graphics.ExcludeClip(Gdiplus::Rect(excluded.left, excluded.top, Width(excluded), Height(excluded)));
    Gdiplus::SolidBrush ground(Gdiplus::Color(0xFFBEBEBE));
    graphics.FillRectangle(&ground, client.left, client.top, width, Height(client));
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);

    // The upper band takes about 60 % of the height. For a client 300 high at y 0 split is 179:
    // the upper band ends at y 178 and the lower starts at 177, so no ground colour shows between
    // them.
    const int split = static_cast<int>(Height(client) * 0.6 - 1.0);
    // A gradient needs two distinct points, so a very low client gets no upper band.
    if (split > 0) {
        Gdiplus::LinearGradientBrush upper(Gdiplus::Point(0, top - 1), Gdiplus::Point(0, top - 1 + split),
                                           Gdiplus::Color(0xFF6F6F6F), Gdiplus::Color(0xFF343434));
        graphics.FillRectangle(&upper, client.left, top - 1, width, split);
    }
    const int lowerTop = top + split - 2, lowerHeight = bottom - split + 1;
    if (lowerHeight > 0 && width > 0) {
        Gdiplus::GraphicsPath path;
        QVXCtrl::QVXGDIPlus::AddRoundRectPath(path, client.left, lowerTop, width, lowerHeight, 0, 0, 5, 5);
        Gdiplus::LinearGradientBrush lower(Gdiplus::Point(0, top + split - 3), Gdiplus::Point(0, top + bottom - 2),
                                           Gdiplus::Color(0xFF4E4E4E), Gdiplus::Color(0xFF9A9A9A));
        graphics.FillPath(&lower, &path);
    }
    // This removes the clip altogether and does not bring back an earlier one, so a caller that
    // needs a clip has to set it after this call.
    graphics.ResetClip();
    graphics.SetSmoothingMode(smoothing);
}

// The rectangle supplies just the size of the result; what is copied comes from displayRect. The
// caller owns the returned bitmap and must delete it.
HBITMAP CDesktopImage::CaptureDisplay(int left, int top, int right, int bottom)
{
    const int width = right - left, height = bottom - top;
    if (!hasDisplay || width <= 0 || height <= 0)
        return nullptr;
    HDC screen = ::GetDC(nullptr);
    if (!screen)
        return nullptr;
    HDC memory = ::CreateCompatibleDC(screen);
    if (!memory) {
        ::ReleaseDC(nullptr, screen);
        return nullptr;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib) {
        // The previous object is selected back before the DC is deleted, which frees the bitmap
        // for GDI+ to use.
        HGDIOBJ old = ::SelectObject(memory, dib);
        ::SetStretchBltMode(memory, HALFTONE);
        ++captures;
        // CAPTUREBLT brings layered windows into the copy, which a plain SRCCOPY may leave out.
        if (!::StretchBlt(memory, 0, 0, width, height, screen, displayRect.left, displayRect.top, Width(displayRect),
                          Height(displayRect), SRCCOPY | CAPTUREBLT)) {
            LOG4CXX_WARN(DesktopImageLog(), "CaptureDisplay(): The screen could not be read");
        }
        ::SelectObject(memory, old);
    }
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return dib;
}

void CDesktopImage::DrawDisplay(Gdiplus::Graphics& target, const RECT& client)
{
    // The cache is not compared with the client size or displayRect, so code that changes either
    // must set needsCompose as well.
    if (!needsCompose && composed) {
        target.DrawImage(composed.get(), 0, 0);
        return;
    }
    composed = std::make_unique<Gdiplus::Bitmap>(Width(client), Height(client), Gdiplus::PixelFormat32bppARGB);
    const RECT r = ImageRect(displayRect, client);
    HBITMAP capture = CaptureDisplay(r.left, r.top, r.right, r.bottom);
    if (!capture) {
        // composed already holds a new, blank bitmap here. The flag keeps the next paint from
        // taking it for a finished picture.
        needsCompose = true;
        return;
    }
    {
        // The block ends these GDI+ objects before composed is drawn and the capture deleted, as a
        // Bitmap made from an HBITMAP must not outlive it.
        Gdiplus::Graphics graphics(composed.get());
        DrawFrame(graphics, client, r);
        Gdiplus::Bitmap picture(capture, nullptr);
        const Gdiplus::Rect place(r.left, r.top, Width(r), Height(r));
        graphics.DrawImage(&picture, place);
        // A quarter-opaque mirror image below the miniature.
        graphics.TranslateTransform(0, Gdiplus::REAL(2 * r.bottom));
        // Together with the translation this maps y to 2 * bottom - y. With the bottom at 172, row
        // 113 lands on 231, and rows that fall past the client's end are cut off.
        graphics.ScaleTransform(1, -1);
        Gdiplus::ColorMatrix matrix{};
        // Starts from the identity so that colours pass unchanged; entry [3][3] then scales the
        // alpha.
        for (int i = 0; i < 5; ++i)
            matrix.m[i][i] = 1.0f;
        matrix.m[3][3] = 0.25f;
        Gdiplus::ImageAttributes attributes;
        attributes.SetColorMatrix(&matrix);
        graphics.DrawImage(&picture, place, 0, 0, INT(picture.GetWidth()), INT(picture.GetHeight()),
                           Gdiplus::UnitPixel, &attributes);
        graphics.ResetTransform();
    }
    target.DrawImage(composed.get(), 0, 0);
    needsCompose = false;
    ::DeleteObject(capture);
}

void CDesktopImage::DrawPlaceholder(Gdiplus::Graphics& target, const RECT& client)
{
    DrawFrame(target, client, RECT{});
    if (Gdiplus::Bitmap* image = Loaded(placeholderImage)) {
        const RECT place = PlaceholderRect(client);
        target.DrawImage(image, place.left, place.top, Width(place), Height(place));
    }
    const RECT box{client.left + 90, client.top + 20, client.right - 90, client.bottom - 85};
    // A client up to 180 wide or 105 high has no room for the box, and the prompt is left out with
    // it. At 400 x 300 the box runs from (90, 20) to (310, 215).
    if (Width(box) <= 0 || Height(box) <= 0)
        return;
    const Gdiplus::SmoothingMode smoothing = target.GetSmoothingMode();
    target.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    Gdiplus::GraphicsPath path;
    QVXCtrl::QVXGDIPlus::AddRoundRectPath(path, box.left, box.top, Width(box), Height(box), 6, 6, 6, 6);
    Gdiplus::SolidBrush fill(Gdiplus::Color(0xA69C9C9C));
    target.FillPath(&fill, &path);
    Gdiplus::Pen outline(Gdiplus::Color(0xFF9C9C9C), 1.0f);
    target.DrawPath(&outline, &path);
    target.SetSmoothingMode(smoothing);

    const CString text = LoadDialogsString(IDS_SELECT_DISPLAY_TO_RECORD);
    Gdiplus::Font font(L"Segoe UI", 16.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentCenter);
    format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    Gdiplus::SolidBrush ink(Gdiplus::Color(0xFFF0F0F0));
    target.DrawString(text.GetString(), text.GetLength(), &font,
                      Gdiplus::RectF(Gdiplus::REAL(box.left), Gdiplus::REAL(box.top), Gdiplus::REAL(Width(box)),
                                     Gdiplus::REAL(Height(box))),
                      &format, &ink);
}

void CDesktopImage::DrawCamera(HDC dc, const RECT& client)
{
    HDC memory = ::CreateCompatibleDC(dc);
    if (!memory)
        return;
    HBITMAP bitmap = ::CreateCompatibleBitmap(dc, Width(client), Height(client));
    if (!bitmap) {
        ::DeleteDC(memory);
        return;
    }
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    // There is no null test here; DrawItem calls this function when a preview exists.
    cameraPreview->Draw(memory, CameraRect(client));
    // A constant alpha of 217 / 255, about 85 %, applies on top of the per-pixel alpha, so the
    // background shows faintly through the camera picture.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 217, AC_SRC_ALPHA};
    ::AlphaBlend(dc, 0, 0, Width(client), Height(client), memory, 0, 0, Width(client), Height(client), blend);
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
}

void CDesktopImage::DrawItem(LPDRAWITEMSTRUCT item)
{
    if (!item || item->CtlType != ODT_BUTTON || item->hwndItem != m_hWnd || !item->hDC)
        return;
    const CRect client(item->rcItem);
    if (client.Width() <= 0 || client.Height() <= 0)
        return;
    CDC* target = CDC::FromHandle(item->hDC);
    QVXCtrl::CMemDC memory(target, &client);
    {
        // This Graphics ends with the block, so its output is flushed before DrawCamera uses plain
        // GDI on the same DC.
        Gdiplus::Graphics graphics(memory.GetSafeHdc());
        if (hasDisplay)
            DrawDisplay(graphics, client);
        else if (showPlaceholder)
            DrawPlaceholder(graphics, client);
    }
    if (cameraPreview)
        DrawCamera(memory.GetSafeHdc(), client);
    // Drawn last so that neither background nor camera covers it. The 9 makes the margins equal:
    // in a client 400 wide the outline runs from 4 to 395, with four pixels free on both sides.
    if (::GetFocus() == m_hWnd) {
        Gdiplus::Graphics graphics(memory.GetSafeHdc());
        Gdiplus::Pen pen(Gdiplus::Color(0xFFFFFFFF), 1.0f);
        pen.SetDashStyle(Gdiplus::DashStyleDot);
        graphics.DrawRectangle(&pen, client.left + 4, client.top + 4, client.Width() - 9, client.Height() - 9);
    }
}

// Reports the background as erased without painting it, which avoids a flash before DrawItem
// covers the area.
BOOL CDesktopImage::OnEraseBkgnd(CDC*) { return TRUE; }

BOOL CDesktopImage::OnSetCursor(CWnd*, UINT, UINT)
{
    ::SetCursor(cursor);
    // TRUE ends the processing, so the default handling does not replace the hand cursor.
    return TRUE;
}

void CDesktopImage::OnKillFocus(CWnd* newWnd)
{
    CButton::OnKillFocus(newWnd);
    // The focus outline is part of the painted picture and goes away with a repaint. The cached
    // miniature is reused for it.
    Invalidate(TRUE);
}

void CDesktopImage::OnTimer(UINT_PTR id)
{
    if (id == kDesktopImageRefreshTimer) {
        // Invalidating alone would draw the cached picture again; the flag makes the next paint
        // capture the screen.
        needsCompose = true;
        Invalidate(TRUE);
    }
    CButton::OnTimer(id);
}

void CDesktopImage::OnDestroy()
{
    CButton::OnDestroy();
    // The preview was given this window's handle, so it is stopped while the window goes and not
    // left to the destructor, which may run much later.
    StopCamera();
}
