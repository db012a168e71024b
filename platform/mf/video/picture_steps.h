#pragma once
// The video processor's steps over whole pictures (internal): conversion
// and scaling, and turning and mirroring BGRA pixels.

#include "platform/av/ffmpeg.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace MediaFoundation::Detail {

// Converts a picture to another pixel format and size. Filters are bilinear
// (a bicubic one rings across sharp colour edges) with exact rounding, so
// flat colours survive a trip through YUV within 2 levels.
class FormatConverter {
public:
    // Null for a size or format libswscale does not take.
    static std::unique_ptr<FormatConverter> Create(int width, int height, AVPixelFormat from, int toWidth,
                                                   int toHeight, AVPixelFormat to);
    ~FormatConverter();
    FormatConverter(const FormatConverter&) = delete;
    FormatConverter& operator=(const FormatConverter&) = delete;

    // Planes and strides as libswscale takes them (negative: bottom-up).
    bool Convert(const std::uint8_t* const from[4], const int fromStride[4], std::uint8_t* const to[4],
                 const int toStride[4]);

private:
    FormatConverter(SwsContext* context, int height, int toHeight)
        : m_context(context), m_height(height), m_toHeight(toHeight)
    {
    }
    SwsContext* m_context;
    int m_height, m_toHeight;
};

// Writes w x h BGRA pixels turned clockwise by rotation (0, 90, 180 or 270)
// and then mirrored (MIRROR_HORIZONTAL, MIRROR_VERTICAL) to `to`, whose rows
// are toStride pixels apart (negative: bottom-up); the result is h x w for a
// quarter turn.
void RotateFlip(const std::uint32_t* from, std::uint32_t w, std::uint32_t h, std::uint32_t rotation,
                std::uint32_t mirror, std::uint32_t* to, std::ptrdiff_t toStride);

} // namespace MediaFoundation::Detail
