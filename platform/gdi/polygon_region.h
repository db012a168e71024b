#pragma once
// Polygon regions: a polygon scan-converted into the rectangle set of a region.

#include "platform/gdi/gdi_types.h"

// Polygon fill modes.
#ifndef ALTERNATE
#define ALTERNATE 1
#define WINDING 2
#endif

// Pixel (x, y) belongs to the region when the point (x, y) lies inside the
// polygon under the fill mode; a point on a left or top edge is inside, on a
// right or bottom edge outside, so an axis-aligned rectangle's corners give
// exactly CreateRectRgn of them. Null for fewer than three points, an unknown mode or
// coordinates beyond 27 bits; a polygon without area gives an empty region.
HRGN CreatePolygonRgn(const POINT* points, int count, int mode);
