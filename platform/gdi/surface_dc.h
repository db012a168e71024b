#pragma once
// DCs over surfaces the window layer owns (one per top-level window and the
// screen), and pixel access for rendering them.

#include "platform/gdi/gdi_objects.h"
#include "platform/gdi/region.h"

#include <functional>
#include <memory>

namespace Gdi {

// A surface of width x height pixels, not in the handle table.
std::shared_ptr<Bitmap> CreateSurface(int width, int height);
// A DC drawing on surface with logical (0, 0) at origin, limited to clip
// (device coordinates). Free it with DeleteSurfaceDC.
HDC CreateSurfaceDC(const std::shared_ptr<Bitmap>& surface, POINT origin, const Region& clip, void* owner);
void DeleteSurfaceDC(HDC dc);
// The owner given to CreateSurfaceDC; null for other DCs.
void* SurfaceDCOwner(HDC dc);
// Copies source's rectangle onto target at (x, y).
void CopySurface(Bitmap& source, const RECT& from, Bitmap& target, int x, int y);
// Fills a rectangle of a surface.
void FillSurface(Bitmap& surface, const RECT& rect, COLORREF color);
// Marks dc as the screen's: before its pixels are read (BitBlt, StretchBlt,
// GetPixel and the like from it), the refresh brings the source rectangle
// (device coordinates, clipped to the surface) up to date.
void MarkScreenDC(HDC dc);
using ScreenRefresh = std::function<void(Bitmap& surface, const RECT& deviceRect)>;
void SetScreenRefresh(ScreenRefresh refresh);
// Writes 0x00RRGGBB words (stride in words) into the surface's rect, opaque;
// the part outside the surface is left out.
void WriteSurfacePixels(Bitmap& surface, const RECT& rect, const std::uint32_t* pixels, int stride);
// Pixel (x, y) as 0x00RRGGBB.
std::uint32_t SurfacePixel(const Bitmap& surface, int x, int y);

} // namespace Gdi
