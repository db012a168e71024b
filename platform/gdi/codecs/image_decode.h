#pragma once
// Image files to pixels and back: PNG, JPEG, GIF, BMP and ICO. Every decoder
// is bounds-checked; pictures over 32767 pixels on a side or 2^28 pixels in
// all are refused before anything is allocated.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Gdi::Codecs {

enum class Format { Unknown, Png, Jpeg, Gif, Bmp, Ico };

enum class DecodeStatus {
    Ok,
    Unsupported,  // not a format we read
    Truncated,
    Corrupt,
    TooLarge,     // over the size limits
    OutOfMemory,
    FileError,    // DecodeFile: the file could not be opened or read
};

// One picture as straight (not premultiplied) 0xAARRGGBB pixels, top row first.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // width * height
    int delayCentiseconds = 0;         // GIF frames
    // The colour table of an indexed picture (straight ARGB; a GIF's
    // transparent index has alpha 0): a BMP of 8 bpp or less, a palette PNG,
    // a GIF's first frame. Every pixel is one of its entries.
    std::vector<std::uint32_t> palette;
};

// What the file said about itself.
struct NativeInfo {
    Format format = Format::Unknown;
    int bitsPerPixel = 0;   // as stored: 1, 8, 24, 32, 48, 64 ...
    bool hasAlpha = false;  // an alpha channel or a transparent colour
    bool grey = false;
    bool indexed = false;
    bool interlaced = false;  // PNG Adam7, progressive JPEG, interlaced GIF
    std::uint32_t masks[4] = {}; // BMP of 16 or 32 bpp: red, green, blue, alpha
};

struct Image {
    NativeInfo info;
    // One frame, or every GIF frame composited onto the full canvas (disposal
    // and transparency applied; the background is transparent), each the
    // canvas size. The frames of a GIF together obey the pixel limit.
    std::vector<Frame> frames;
    // ICO: one entry per stored size, in file order (largest first is not
    // implied); empty otherwise. `frames` then holds a copy of the largest.
    std::vector<Frame> iconEntries;
};

// The format the bytes' signature names; Unknown for anything else.
Format Sniff(std::span<const std::uint8_t> bytes);

// Decodes a whole file held in memory. Gamma and colour profiles are ignored.
// PNG: every colour type and depth, Adam7 included. JPEG: baseline,
// progressive and grey (CMYK and YCCK are Unsupported). GIF: every frame; a
// file cut right after a frame gives the frames before the cut, as many GIFs
// lack their trailer. BMP: 1, 4, 8, 16, 24 and 32 bpp, BI_RGB and
// BI_BITFIELDS (RLE is Unsupported); the fourth byte of a 32-bpp BI_RGB pixel
// is ignored, and an alpha channel that is zero everywhere means opaque. ICO:
// PNG and DIB entries; entries that fail are skipped.
// On failure `out` is left empty. `out` keeps no reference to `bytes`.
DecodeStatus Decode(std::span<const std::uint8_t> bytes, Image& out);
// Decode of a file's bytes; FileError when it cannot be opened or read.
DecodeStatus DecodeFile(const std::string& path, Image& out);

// Encoders; false (and `out` empty) when the frame is empty, its pixels do not
// match its size, it is over the size limits, or the library failed.
// PNG: 8-bit RGB when every pixel is opaque, else RGBA; lossless.
bool EncodePng(const Frame& frame, std::vector<std::uint8_t>& out);
// JPEG: baseline 4:2:0 YCbCr, quality 0-100; alpha is dropped.
bool EncodeJpeg(const Frame& frame, int quality, std::vector<std::uint8_t>& out);
// GIF: frames of one size, each covering the canvas with its own delay and
// looping forever. A frame's exact colours when they fit in 256, else a
// 6 x 7 x 6 colour cube; pixels under half alpha are transparent.
bool EncodeGif(std::span<const Frame> frames, std::vector<std::uint8_t>& out);
// BMP: bottom-up 24 bpp when every pixel is opaque, else 32 bpp with an alpha
// mask (BITMAPV4HEADER, BI_BITFIELDS); lossless.
bool EncodeBmp(const Frame& frame, std::vector<std::uint8_t>& out);

// The size limits every decoder applies.
constexpr int kMaxSide = 32767;
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;
bool SizeAllowed(std::uint64_t width, std::uint64_t height);

} // namespace Gdi::Codecs
