/*
 * Paints the recorded mouse cursor onto an uncompressed video frame in memory. Draw refuses frame
 * layouts it cannot paint, looks up position, icon and pan for the given time in the loaded cursor
 * data, wraps the caller's bits in a GDI+ bitmap and hands it to DrawCursorIcon. That function
 * clips the icon to the frame, copies the covered pixels into a 32-bit GDI section, lets GDI blend
 * the icon there and copies the result back, so pixels outside the clipped area are not written.
 */
#include "timeline/cursor/cursor_data.h"

#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/mmtypes/video_info.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstring>

namespace CursorData {

namespace {

log4cxx::LoggerPtr CursorOverlayLog()
{
    // A local static is initialised once even when several threads arrive together, so concurrent
    // Draw calls can share the logger.
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CursorOverlay");
    return logger;
}

// The colour bitmap's size, or the mask's width and half its height.
bool IconSize(HICON icon, int& width, int& height)
{
    ICONINFO info{};
    // GetIconInfo creates new bitmaps that belong to the caller, which is why both are deleted
    // below even when neither yields a size.
    if (!GetIconInfo(icon, &info))
        return false;
    BITMAP bitmap{};
    bool found = false;
    if (info.hbmColor != nullptr && GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap) != 0) {
        width = bitmap.bmWidth;
        height = bitmap.bmHeight;
        found = true;
    } else if (info.hbmMask != nullptr && GetObjectW(info.hbmMask, sizeof(bitmap), &bitmap) != 0) {
        width = bitmap.bmWidth;
        // An icon without a colour bitmap stacks its AND and XOR masks in one bitmap, so a 32 x 32
        // icon reports a height of 64.
        height = bitmap.bmHeight / 2;
        found = true;
    }
    if (info.hbmColor != nullptr)
        DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr)
        DeleteObject(info.hbmMask);
    return found;
}

} // namespace

void DrawCursorIcon(Gdiplus::Bitmap& frame, HICON icon, int hotspotX, int hotspotY, int x, int y)
{
    int iconWidth = 0, iconHeight = 0;
    if (icon == nullptr || !IconSize(icon, iconWidth, iconHeight))
        return;
    // 64-bit arithmetic keeps extreme positions from overflowing. With x 1, y 1, hot spot (3, 2)
    // and a 5 x 4 icon, left is -2 and top is -1; on a 3 x 2 frame the area becomes 0..3 by 0..2.
    const std::int64_t left = static_cast<std::int64_t>(x) - hotspotX;
    const std::int64_t top = static_cast<std::int64_t>(y) - hotspotY;
    const std::int64_t frameWidth = frame.GetWidth(), frameHeight = frame.GetHeight();
    const std::int64_t areaLeft = std::max<std::int64_t>(left, 0);
    const std::int64_t areaTop = std::max<std::int64_t>(top, 0);
    const std::int64_t areaRight = std::min<std::int64_t>(left + iconWidth, frameWidth);
    const std::int64_t areaBottom = std::min<std::int64_t>(top + iconHeight, frameHeight);
    if (areaRight <= areaLeft || areaBottom <= areaTop)
        return;
    const int width = static_cast<int>(areaRight - areaLeft), height = static_cast<int>(areaBottom - areaTop);

    // The frame's own bytes of the drawing area.
    const Gdiplus::Rect area(static_cast<INT>(areaLeft), static_cast<INT>(areaTop), width, height);
    Gdiplus::BitmapData locked{};
    // 24 and 32-bit pixels are copied as they are; others (16-bit) are
    // locked as 32-bit RGB, which the unlock writes back in their own form.
    const Gdiplus::PixelFormat format = frame.GetPixelFormat();
    const Gdiplus::PixelFormat lockFormat =
        format == Gdiplus::PixelFormat24bppRGB || Gdiplus::GetPixelFormatSize(format) == 32 ? format
                                                                                            : Gdiplus::PixelFormat32bppRGB;
    // Read as well as write: the icon is blended over the existing pixels, and those it leaves
    // clear are written back unchanged.
    if (frame.LockBits(&area, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite, lockFormat, &locked) !=
        Gdiplus::Ok) {
        LOG4CXX_WARN(CursorOverlayLog(), "DrawCursorIcon(): the frame cannot be locked");
        return;
    }
    const int bytesPerPixel = lockFormat == Gdiplus::PixelFormat24bppRGB ? 3 : 4;

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height makes the section top-down, so its row r matches row r of the locked area.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a row is exactly width * 4 bytes with no padding, which the row offsets below
    // rely on.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP section = dc != nullptr ? CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (section == nullptr || bits == nullptr) {
        LOG4CXX_WARN(CursorOverlayLog(), "DrawCursorIcon(): no drawing surface of " << width << "x" << height);
        if (dc != nullptr)
            DeleteDC(dc);
        frame.UnlockBits(&locked);
        return;
    }
    SelectObject(dc, section);
    auto* pixels = static_cast<BYTE*>(bits);
    // Stride is signed and can be negative for a bottom-up bitmap, hence the signed offset from
    // Scan0.
    auto row = [&](int r) { return static_cast<BYTE*>(locked.Scan0) + static_cast<std::ptrdiff_t>(r) * locked.Stride; };
    for (int r = 0; r < height; ++r) {
        BYTE* to = pixels + static_cast<std::size_t>(r) * width * 4;
        const BYTE* from = row(r);
        for (int c = 0; c < width; ++c) {
            to[c * 4 + 0] = from[c * bytesPerPixel + 0];
            to[c * 4 + 1] = from[c * bytesPerPixel + 1];
            to[c * 4 + 2] = from[c * bytesPerPixel + 2];
            // 24-bit pixels have no fourth byte; the 0 put here is dropped again when only three
            // bytes are copied back.
            to[c * 4 + 3] = bytesPerPixel == 4 ? from[c * 4 + 3] : 0;
        }
    }
    // The offsets are zero or negative: an icon starting at -2 is drawn at -2, and its first two
    // columns fall outside the section. Zero sizes without DI_DEFAULTSIZE keep the icon's own
    // size.
    DrawIconEx(dc, static_cast<int>(left - areaLeft), static_cast<int>(top - areaTop), icon, 0, 0, 0, nullptr,
               DI_NORMAL | DI_COMPAT);
    // GDI may batch its calls, so the drawing has to be finished before the section's memory is
    // read directly.
    GdiFlush();
    for (int r = 0; r < height; ++r) {
        const BYTE* from = pixels + static_cast<std::size_t>(r) * width * 4;
        BYTE* to = row(r);
        for (int c = 0; c < width; ++c)
            std::memcpy(to + c * bytesPerPixel, from + c * 4, static_cast<std::size_t>(bytesPerPixel));
    }
    // Deleting the DC releases the section; the stock bitmap it held first is
    // not selected back, as it is shared by every thread's memory DCs.
    DeleteDC(dc);
    DeleteObject(section);
    frame.UnlockBits(&locked);
}

CCursorOverlay::CCursorOverlay(const CString& dataPath, const CString& iconFolder)
    : m_data(LoadCursorData(dataPath, iconFolder))
{
}

// Paints into the caller's buffer; time counts 100 ns units. Without a position or an icon for
// that time the frame stays as it was.
void CCursorOverlay::Draw(BYTE* bits, const VIDEOINFOHEADER* format, std::int64_t time) const
{
    if (bits == nullptr || format == nullptr)
        return;
    const BITMAPINFOHEADER& header = format->bmiHeader;
    if (header.biBitCount <= 8)
        return;
    if ((header.biBitCount != 16 && header.biBitCount != 24 && header.biBitCount != 32) ||
        header.biCompression != BI_RGB) {
        LOG4CXX_DEBUG(CursorOverlayLog(), "Draw(): frames of " << header.biBitCount << " bits, compression "
                                << header.biCompression << " are not painted");
        return;
    }
    const CursorPos* position = m_data->GetPosAt(time);
    if (position == nullptr)
        return;
    int hotspotX = 0, hotspotY = 0;
    // The icon is owned here from now on, so every path after the null check has to reach
    // DestroyIcon.
    HICON icon = m_data->GetIconAt(time, hotspotX, hotspotY);
    if (icon == nullptr)
        return;
    const CursorPan* pan = m_data->GetPanAt(time);
    const int left = pan != nullptr ? pan->left : 0;
    const int top = pan != nullptr ? pan->top : 0;
    // The bitmap works on the caller's bits, so what is drawn lands in the frame itself. It also
    // takes the row order from the sign of biHeight, which lets DrawCursorIcon count y from the
    // top.
    Gdiplus::Bitmap frame(reinterpret_cast<const BITMAPINFO*>(&header), bits);
    if (frame.GetLastStatus() == Gdiplus::Ok)
        DrawCursorIcon(frame, icon, hotspotX, hotspotY, position->x - left, position->y - top);
    else
        LOG4CXX_WARN(CursorOverlayLog(), "Draw(): the frame's header (" << header.biWidth << "x" << header.biHeight
                               << ") is not usable");
    DestroyIcon(icon);
}

} // namespace CursorData
