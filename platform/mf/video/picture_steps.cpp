/*
 * Implements the two whole-picture operations of the video processor: a wrapper around a
 * libswscale context for format and size changes, and a pixel copy that turns and mirrors. A
 * converter is fixed to one pair of sizes and formats when created and can then serve many frames.
 * RotateFlip keeps no state and works on 32-bit pixels only.
 */
#include "platform/mf/video/picture_steps.h"

#include "platform/mf/video/mftransform.h"

#include <algorithm>

namespace MediaFoundation::Detail {

std::unique_ptr<FormatConverter> FormatConverter::Create(int width, int height, AVPixelFormat from, int toWidth,
                                                         int toHeight, AVPixelFormat to)
{
    if (width <= 0 || height <= 0 || toWidth <= 0 || toHeight <= 0 || !sws_isSupportedInput(from) ||
        !sws_isSupportedOutput(to))
        return nullptr;
    SwsContext* context = sws_getContext(width, height, from, toWidth, toHeight, to,
                                         SWS_BILINEAR | SWS_BITEXACT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                         nullptr, nullptr);
    if (!context)
        return nullptr;
    // The constructor is private, so std::make_unique could not call it. The converter owns the
    // context from here on.
    return std::unique_ptr<FormatConverter>(new FormatConverter(context, height, toHeight));
}

FormatConverter::~FormatConverter() { sws_freeContext(m_context); }

bool FormatConverter::Convert(const std::uint8_t* const from[4], const int fromStride[4], std::uint8_t* const to[4],
                              const int toStride[4])
{
    // The whole picture goes in as one slice starting at row 0. sws_scale returns the number of
    // rows written, so anything but the full target height is a failure.
    return sws_scale(m_context, from, fromStride, 0, m_height, to, toStride) == m_toHeight;
}

void RotateFlip(const std::uint32_t* from, std::uint32_t w, std::uint32_t h, std::uint32_t rotation,
                std::uint32_t mirror, std::uint32_t* to, std::ptrdiff_t toStride)
{
    const bool turned = rotation == 90 || rotation == 270;
    const std::int64_t tw = turned ? h : w, th = turned ? w : h;
    const std::int64_t sw = w, sh = h;
    // The source offset of target pixel (x, y); affine in x and y.
    auto offset = [&](std::int64_t x, std::int64_t y) {
        const std::int64_t mx = (mirror & MIRROR_HORIZONTAL) ? tw - 1 - x : x;
        const std::int64_t my = (mirror & MIRROR_VERTICAL) ? th - 1 - y : y;
        std::int64_t sx = mx, sy = my;
        switch (rotation) {
        case 90: sx = my; sy = sh - 1 - mx; break;
        case 180: sx = sw - 1 - mx; sy = sh - 1 - my; break;
        case 270: sx = sw - 1 - my; sy = mx; break;
        default: break;
        }
        return sy * sw + sx;
    };
    // Three samples fix the whole mapping. For a 3 x 2 source turned by 90, offset(0, 0) is 3,
    // stepX is -3 and stepY is 1, so the first target row reads pixels 3 and 0.
    const std::int64_t origin = offset(0, 0);
    const std::ptrdiff_t stepX = static_cast<std::ptrdiff_t>(offset(1, 0) - origin);
    const std::ptrdiff_t stepY = static_cast<std::ptrdiff_t>(offset(0, 1) - origin);
    // Target rows are then source runs in order, as with no turn and no horizontal mirror, or a
    // half turn with one.
    if (stepX == 1) {
        for (std::int64_t y = 0; y < th; ++y)
            std::copy_n(from + origin + y * stepY, tw, to + y * toStride);
        return;
    }
    // In tiles, so that both the rows read and the rows written stay in cache.
    constexpr std::int64_t kTile = 64;
    for (std::int64_t ty = 0; ty < th; ty += kTile) {
        const std::int64_t yEnd = std::min(ty + kTile, th);
        for (std::int64_t tx = 0; tx < tw; tx += kTile) {
            const std::int64_t xEnd = std::min(tx + kTile, tw);
            for (std::int64_t y = ty; y < yEnd; ++y) {
                const std::uint32_t* source = from + origin + y * stepY;
                std::uint32_t* row = to + y * toStride;
                for (std::int64_t x = tx; x < xEnd; ++x)
                    row[x] = source[x * stepX];
            }
        }
    }
}

} // namespace MediaFoundation::Detail
