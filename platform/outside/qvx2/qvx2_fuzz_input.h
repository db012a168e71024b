#pragma once
// The picture format at the head of a qvx2_decompress_fuzz input: width - 1
// (mod 64), height - 1 (low 6 bits; bit 7 for top-down), bit 0 of the third
// byte for 32 bits (else 24). Frames follow, each a 2-byte little-endian
// length and its bytes.

#include "platform/vfw/avi_format.h"

namespace Qvx2 {

inline constexpr std::size_t kFuzzHeadSize = 3;

inline BITMAPINFOHEADER FuzzPictureFormat(const std::uint8_t* head)
{
    return Vfw::RgbFormat(1 + head[0] % 64, (1 + (head[1] & 0x3F)) * ((head[1] & 0x80) ? -1 : 1),
                          (head[2] & 1) ? 32 : 24);
}

} // namespace Qvx2
