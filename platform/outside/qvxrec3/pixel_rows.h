#pragma once
// One grabbed row into the capture DIB, counting the pixels that changed.
#include <cstddef>
#include <cstdint>

namespace Qvxrec3 {

// Copies width pixels of B, G, R and a fourth byte into a DIB row of
// bytesPerPixel 3 (B, G, R) or 4 (B, G, R, 0); the number of pixels whose
// B, G or R differ from what the row held.
std::size_t CopyPixelRow(const std::uint8_t* bgrx, std::uint8_t* row, int width, unsigned bytesPerPixel);
// The same in plain C++, as on processors without the vector instructions.
std::size_t CopyPixelRowPlain(const std::uint8_t* bgrx, std::uint8_t* row, int width, unsigned bytesPerPixel);

} // namespace Qvxrec3
