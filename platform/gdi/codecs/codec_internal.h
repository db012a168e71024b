#pragma once
// Per-format entry points behind Decode and the helpers they share.

#include "platform/gdi/codecs/image_decode.h"

#include <bit>
#include <cstring>

namespace Gdi::Codecs::Detail {

static_assert(std::endian::native == std::endian::little,
              "pixels are read and written as little-endian B, G, R, A bytes");

DecodeStatus DecodePng(std::span<const std::uint8_t> bytes, Image& out);
DecodeStatus DecodeJpeg(std::span<const std::uint8_t> bytes, Image& out);
DecodeStatus DecodeGif(std::span<const std::uint8_t> bytes, Image& out);
DecodeStatus DecodeBmp(std::span<const std::uint8_t> bytes, Image& out);
DecodeStatus DecodeIco(std::span<const std::uint8_t> bytes, Image& out);

// A device-independent bitmap: header, optional masks and palette, then bits.
// `bitsOffset` is where the pixel rows start within `dib`; 0 means right after
// the palette. With `iconMask`, the header's height counts the colour rows and
// the 1-bpp AND mask below them, and the mask gives the transparency.
DecodeStatus DecodeDib(std::span<const std::uint8_t> dib, std::size_t bitsOffset, bool iconMask,
                       Frame& frame, NativeInfo& info);

// The width and height a PNG's header declares; false when the bytes are too
// short or do not start with a PNG header.
bool PeekPngSize(std::span<const std::uint8_t> bytes, std::uint32_t& width, std::uint32_t& height);

// Ok, or TooLarge / Corrupt for a size no decoder accepts.
inline DecodeStatus CheckSize(std::uint64_t width, std::uint64_t height)
{
    if (width == 0 || height == 0)
        return DecodeStatus::Corrupt;
    return SizeAllowed(width, height) ? DecodeStatus::Ok : DecodeStatus::TooLarge;
}

// Sizes `frame` for width x height pixels, all `fill`. False when out of memory.
bool AllocateFrame(Frame& frame, int width, int height, std::uint32_t fill = 0);

constexpr std::uint32_t Argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return (a << 24) | (r << 16) | (g << 8) | b;
}

inline std::uint16_t ReadLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t ReadLe32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
inline void PutLe16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    PutLe16(out, v & 0xFFFF);
    PutLe16(out, v >> 16);
}

// A frame an encoder can take: sized within the limits, pixels matching.
inline bool EncodableFrame(const Frame& frame)
{
    return frame.width > 0 && frame.height > 0 && SizeAllowed(frame.width, frame.height) &&
           frame.pixels.size() == static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
}

} // namespace Gdi::Codecs::Detail
