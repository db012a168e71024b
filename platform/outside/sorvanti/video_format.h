#pragma once
// Uncompressed video as the filter graph carries it: VIDEOINFOHEADER
// formats, their FFmpeg pixel formats and plane layout (RGB rows bottom-up
// for a positive height, as bitmaps are).

#include "platform/av/convert.h"
#include "platform/dshow/media_type.h"

#include <optional>

namespace Sorvanti {

struct VideoLayout {
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    bool rgb = false;
    bool bottomUp = false; // RGB with a positive height
    DWORD imageBytes = 0;
    // Plane pointers and strides (negative for bottom-up) over a buffer.
    void Planes(BYTE* buffer, std::uint8_t* planes[4], int strides[4]) const;
};

// None for a type that is not uncompressed video with a whole, in-range
// VIDEOINFOHEADER (sizes 2..8192, even for YUV).
std::optional<VideoLayout> LayoutOf(const CMediaType& type);

// The bits per pixel and compression of an RGB subtype of the graph.
struct RgbTarget {
    const GUID* subtype;
    AVPixelFormat format;
    WORD bits;
};
const RgbTarget* FindRgbTarget(REFGUID subtype);

// A VIDEOINFOHEADER type of subtype at width x height, bottom-up RGB, with
// the frame time given (RGB8: a 3-3-2 palette; RGB565: its bit masks).
HRESULT MakeRgbType(const RgbTarget& target, int width, int height, REFERENCE_TIME frameTime, CMediaType* type);

} // namespace Sorvanti
