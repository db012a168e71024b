#pragma once
// Internal: the high-quality bicubic resampler behind DrawImage's fast path.
// Separable and fixed-point, on premultiplied pixels, with the cubic
// convolution kernel (a = -0.5) widened by the scale factor when shrinking,
// and edges clamped. It keeps no state between calls.

#include "platform/gdi/gdiplus/gdiplus_types.h"

#include <cstdint>

namespace Gdiplus::Detail {

struct PixelPlane {
    std::uint8_t* scan0 = nullptr;  // the top row
    int stride = 0;                 // bytes, either sign
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat32bppRGB;
};

// Sources of 24bppRGB, 32bppRGB (fourth byte ignored), 32bppARGB and
// 32bppPARGB; targets of 32bppRGB (fourth byte 0xFF), 32bppARGB and 32bppPARGB.
bool BicubicFormats(PixelFormat source, PixelFormat target);

// Scales the whole source into dest (target pixels), cut to the target.
// Source-over, or replacing the target with sourceCopy.
void BicubicScale(const PixelPlane& source, const PixelPlane& target, const Rect& dest, bool sourceCopy);

} // namespace Gdiplus::Detail
