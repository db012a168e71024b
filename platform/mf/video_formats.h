#pragma once
// The table of uncompressed video subtypes: bits per pixel as stored, the
// first plane's bytes per pixel, RGB or YUV, and their strides and image sizes.

#include "platform/mf/mfobjects.h"

#include <optional>

namespace MediaFoundation {

struct VideoFormatInfo {
    GUID subtype;          // the Media Foundation subtype
    DWORD bitsPerPixel;    // storage bits per pixel over all planes (P010: 24)
    DWORD planeBits;       // bits per pixel of the first plane
    bool rgb;
    enum Layout { Packed, Planar420, Planar422, Planar410 } layout;
};

// The entry of an uncompressed subtype (Media Foundation or filter-graph RGB
// subtype, or a format code); null for any other.
const VideoFormatInfo* FindVideoFormat(REFGUID subtype);
const VideoFormatInfo* FindVideoFormatByCode(DWORD code);

// The Media Foundation subtype of a filter-graph RGB subtype, and back; other
// subtypes are returned as they are.
GUID MfSubtypeFromAm(REFGUID subtype);
GUID AmSubtypeFromMf(REFGUID subtype);

// The first plane's stride in bytes (RGB rows padded to 4 bytes); none when
// it does not fit 31 bits.
std::optional<LONG> FormatStride(const VideoFormatInfo& format, UINT32 width);
// Bytes of one frame; none when it does not fit 32 bits.
std::optional<UINT32> FormatImageSize(const VideoFormatInfo& format, UINT32 width, UINT32 height);

// Frame rate n/d to 100 ns per frame and back, with the customary values of
// the NTSC rates.
UINT64 FrameRateToTime(UINT32 numerator, UINT32 denominator);
void TimeToFrameRate(UINT64 time, UINT32* numerator, UINT32* denominator);

// a/b reduced.
void ReduceRatio(UINT64& a, UINT64& b);

} // namespace MediaFoundation
