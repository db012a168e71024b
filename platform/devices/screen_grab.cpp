// Grabs of the desktop for the capture engine.

#include "platform/devices/screen_grab.h"

#include "platform/devices/x11/x11_grabber.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/backend.h"
#include "platform/ui/ui.h"

#include <cstring>
#include <log4cxx/logger.h>

namespace Devices {
namespace {

log4cxx::LoggerPtr ScreenGrabLog() { return log4cxx::Logger::getLogger("platform.devices.screen_grab"); }

// Longest side accepted, in pixels; a larger grab is refused before anything is allocated.
constexpr int kMaxSide = 32767;

// The X screen can be read as it is when the display also shows our windows.
bool DirectFromX11()
{
    // A display that does not show our windows needs the screen DC instead, or they would be
    // absent from the grab.
    Ui::Backend* backend = Ui::CurrentBackend();
    return X11::ScreenIsX11() && backend && backend->ShowsWindows();
}

} // namespace

// A top-down 32-bit DIB section and a memory DC over it, kept while the size stays.
struct ScreenGrabber::Dib {
    int width = 0, height = 0;
    HBITMAP bitmap = nullptr;
    HDC dc = nullptr;
    HGDIOBJ old = nullptr;
    // Memory owned by the bitmap: it goes away with it and is not freed on its own.
    std::uint8_t* bits = nullptr;

    Dib(int w, int h) : width(w), height(h)
    {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w;
        // Negative height makes the section top-down, so the first byte belongs to the top row and
        // the view needs no flipping.
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void* data = nullptr;
        bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &data, nullptr, 0);
        bits = static_cast<std::uint8_t*>(data);
        dc = CreateCompatibleDC(nullptr);
        // If either creation failed, old stays null and Valid() reports it; the destructor then
        // releases whatever was made.
        if (bitmap && dc)
            old = SelectObject(dc, bitmap);
    }
    ~Dib()
    {
        if (dc) {
            // The bitmap has to leave the DC before it is deleted, because GDI does not delete a
            // selected bitmap.
            if (old)
                SelectObject(dc, old);
            DeleteDC(dc);
        }
        if (bitmap)
            DeleteObject(bitmap);
    }
    bool Valid() const { return bitmap && dc && bits; }
};

ScreenGrabber::ScreenGrabber() = default;
ScreenGrabber::~ScreenGrabber() = default;

HRESULT ScreenGrabber::Grab(const RECT& rect, ScreenView& view)
{
    // Cleared first, so every return other than S_OK leaves an empty view.
    view = ScreenView{};
    // Widened before subtracting: a rectangle from -2000000000 to 2000000000 is 4000000000 wide,
    // which a 32-bit LONG cannot hold.
    const long long width = static_cast<long long>(rect.right) - rect.left;
    const long long height = static_cast<long long>(rect.bottom) - rect.top;
    if (width <= 0 || height <= 0)
        return S_FALSE;
    if (width > kMaxSide || height > kMaxSide) {
        LOG4CXX_ERROR(ScreenGrabLog(), "Grab(): a grab of " << width << " x " << height << " is refused");
        return E_INVALIDARG;
    }
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    if (DirectFromX11()) {
        // The view is the server's own copy of the pixels: no pass over them here.
        if (!m_frame)
            m_frame = std::make_unique<X11::Frame>();
        // The X root begins at (0, 0), so the virtual screen's origin is taken off. With the
        // origin at x = -320, a rectangle starting at -320 reads from root column 0.
        m_frame->Grab(rect.left - GetSystemMetrics(SM_XVIRTUALSCREEN), rect.top - GetSystemMetrics(SM_YVIRTUALSCREEN),
                      w, h);
        view = ScreenView{m_frame->Pixels(), w, h, m_frame->Stride()};
        return S_OK;
    }
    if (!m_dib || m_dib->width != w || m_dib->height != h) {
        // The old section is released before the new one is made, so the two do not take up memory
        // together.
        m_dib.reset();
        m_dib = std::make_unique<Dib>(w, h);
    }
    if (!m_dib->Valid()) {
        // Dropped so that the next call tries again instead of finding a broken section of the
        // right size.
        m_dib.reset();
        LOG4CXX_ERROR(ScreenGrabLog(), "Grab(): no memory for a grab of " << w << " x " << h);
        return E_OUTOFMEMORY;
    }
    HDC screen = GetDC(nullptr);
    // The screen DC takes virtual-screen coordinates, negative ones included, so no origin is
    // subtracted here. CAPTUREBLT brings layered windows into the copy.
    const BOOL copied = BitBlt(m_dib->dc, 0, 0, w, h, screen, rect.left, rect.top, SRCCOPY | CAPTUREBLT);
    ReleaseDC(nullptr, screen);
    if (!copied)
        return E_FAIL;
    // Sets the fourth byte of each pixel to 255. The product is computed in size_t because 32767 x
    // 32767 x 4 does not fit an int.
    for (std::size_t i = 3; i < static_cast<std::size_t>(w) * h * 4; i += 4)
        m_dib->bits[i] = 255;
    view = ScreenView{m_dib->bits, w, h, w * 4};
    return S_OK;
}

} // namespace Devices
