#pragma once
// The gradient toolbar's background: a white to light grey upper half, a
// grey lower half, and a black line on the last row of the rectangle.

#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/ui/ui_types.h"

void DrawGradientToolBarBackground(const RECT& rect, Gdiplus::Graphics& graphics);
