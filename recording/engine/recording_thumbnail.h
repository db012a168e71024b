#pragma once
// The recording's thumbnail: a captured frame scaled into a box 130 wide and
// 98 high, keeping its shape, with the camera badge (the program's PNG
// resource 1, 38 x 27) 2 pixels from its right and bottom edges when the
// camera records. GDI+ must have been started.

#include "platform/gdi/gdiplus/gdiplus.h"

inline constexpr UINT kThumbnailWidth = 130;
inline constexpr UINT kThumbnailHeight = 98;
inline constexpr UINT kCameraBadgeResource = 1;

// The thumbnail's size for a frame of width x height; no side below 1.
SIZE ThumbnailSize(UINT width, UINT height);
// The thumbnail of the bitmap (copied first); null when it cannot be made.
Gdiplus::Image* CreateThumbnailImage(HBITMAP bitmap, HPALETTE palette);
// Draws the badge at its own size; false when it cannot be loaded or drawn.
bool DrawCameraBadge(Gdiplus::Image& thumbnail);
