#pragma once
// Test fixtures: image files written straight through libpng, libjpeg and
// giflib, or byte by byte for BMP and ICO, so that the decoders are checked
// against files they did not write themselves.

#include "platform/gdi/codecs/image_decode.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Gdi::Codecs::Fixtures {

using Bytes = std::vector<std::uint8_t>;

// A deterministic picture: every channel varies across x and y.
std::uint32_t PatternPixel(int x, int y, bool alpha);
Frame PatternFrame(int width, int height, bool alpha);
// A smooth picture that JPEG keeps close.
Frame GradientFrame(int width, int height);

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

// PNG: `sample(x, y, channel)` gives each stored sample (0 .. 2^depth - 1) in
// the colour type's channel order; palette pictures give indices.
struct PngLayout {
    int width = 0;
    int height = 0;
    int colourType = 0; // PNG_COLOR_TYPE_*
    int depth = 8;
    bool interlaced = false;
    std::vector<Rgb> palette;
    std::vector<std::uint8_t> paletteAlpha; // tRNS for palette pictures
    bool transparentColour = false;         // tRNS for grey and RGB pictures
    std::uint16_t transparent[3] = {};      // grey, or red, green, blue
};
Bytes WritePng(const PngLayout& layout, const std::function<std::uint32_t(int x, int y, int channel)>& sample);

enum class JpegKind { Baseline, Progressive, Grey, Cmyk };
Bytes WriteJpeg(const Frame& frame, JpegKind kind, int quality = 95);

struct GifFrameLayout {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<std::uint8_t> indices; // width * height, top row first
    int disposal = 0;                  // DISPOSE_*
    int delay = 0;                     // hundredths of a second
    int transparent = -1;
    bool interlaced = false;
    std::vector<Rgb> localPalette;     // empty: the global one
};
Bytes WriteGif(int width, int height, const std::vector<Rgb>& globalPalette, const std::vector<GifFrameLayout>& frames);

// BMP: `value(x, y)` gives a palette index for 1-8 bpp, else the packed pixel
// as stored (16 or 32 bits little-endian, or 0xRRGGBB for 24 bpp).
struct BmpLayout {
    int width = 0;
    int height = 0;
    int bpp = 24;
    bool topDown = false;
    std::uint32_t headerSize = 40;  // 12, 40, 108 ...
    std::uint32_t compression = 0;  // BI_RGB, or 3 for BI_BITFIELDS
    std::uint32_t masks[4] = {};    // with BI_BITFIELDS: red, green, blue, alpha
    std::vector<Rgb> palette;
};
Bytes WriteBmp(const BmpLayout& layout, const std::function<std::uint32_t(int x, int y)>& value);
// The DIB of an icon entry: header with twice the height, colour rows, AND mask.
Bytes WriteIconDib(const BmpLayout& layout, const std::function<std::uint32_t(int x, int y)>& value,
                   const std::function<bool(int x, int y)>& masked);

struct IcoEntry {
    Bytes data;
    int width = 0, height = 0, bpp = 32;
};
Bytes WriteIco(const std::vector<IcoEntry>& entries);

// Recomputes the CRC of the PNG chunk whose length field starts at `at`.
void FixPngCrc(Bytes& png, std::size_t at);
void PutBe32(Bytes& bytes, std::size_t at, std::uint32_t value);
void PutLe16(Bytes& bytes, std::size_t at, std::uint16_t value);
void PutLe32(Bytes& bytes, std::size_t at, std::uint32_t value);

// "0xAARRGGBB" for failure messages.
std::string Hex(std::uint32_t pixel);

} // namespace Gdi::Codecs::Fixtures
