// The GDI objects GDI+ draws on and converts: DCs, bitmaps and fonts.

#include "platform/gdi/gdiplus/gdiplus_internal.h"

#include "platform/gdi/dc.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_objects.h"

namespace Gdiplus::Detail {

// Connects GDI handles to the drawing code. GetDcTarget describes the bitmap behind a DC, and
// DcSurface and DcChanged then work on that description, so they need one it filled successfully.
// The remaining functions convert bitmaps and fonts through ordinary GDI calls and report failure
// by their result.
bool GetDcTarget(HDC dc, DcTarget& target)
{
    auto context = Gdi::LookupDC(dc);
    if (!context || !context->target || !context->target->Valid())
        return false;
    target.bitmap = context->target;
    target.width = context->target->width;
    target.height = context->target->height;
    // The device position of logical (0, 0): a window origin of (10, 10) gives (-10, -10).
    target.offset = context->ToDevice(0, 0);
    target.clip = context->Clip().Rects();
    target.bitsPerPixel = context->target->bitsPerPixel;
    return true;
}

cairo_surface_t* DcSurface(const DcTarget& target)
{
    return static_cast<Gdi::Bitmap*>(target.bitmap.get())->Surface();
}

void DcChanged(const DcTarget& target) { static_cast<Gdi::Bitmap*>(target.bitmap.get())->Changed(); }

bool ReadGdiBitmap(HBITMAP bitmap, int& width, int& height, int& bitsPerPixel, std::vector<std::uint8_t>& bgra)
{
    BITMAP info{};
    if (!bitmap || GetObject(bitmap, sizeof info, &info) == 0 || info.bmWidth <= 0 || info.bmHeight <= 0)
        return false;
    width = info.bmWidth;
    height = info.bmHeight;
    // This is the bitmap's own depth; the pixels returned are 32-bit regardless.
    bitsPerPixel = info.bmBitsPixel;
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header.bmiHeader.biWidth = width;
    // A negative height asks for the top row first.
    header.bmiHeader.biHeight = -height;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    // Widening before multiplying keeps large sizes from overflowing int.
    bgra.assign(static_cast<std::size_t>(width) * height * 4, 0);
    HDC dc = CreateCompatibleDC(nullptr);
    const int lines = GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), bgra.data(), &header, DIB_RGB_COLORS);
    DeleteDC(dc);
    // A partial read counts as failure, though the outputs are already written.
    return lines == height;
}

HBITMAP MakeGdiBitmap(int width, int height, const std::vector<std::uint8_t>& bgra)
{
    // The buffer must hold width * height * 4 bytes, top row first.
    return CreateBitmap(width, height, 1, 32, bgra.data());
}

bool LogFontOf(HFONT font, LOGFONTW& logFont)
{
    return font && GetObject(font, sizeof logFont, &logFont) == static_cast<int>(sizeof logFont);
}

bool SelectedLogFont(HDC dc, LOGFONTW& logFont)
{
    return LogFontOf(static_cast<HFONT>(GetCurrentObject(dc, OBJ_FONT)), logFont);
}

} // namespace Gdiplus::Detail
