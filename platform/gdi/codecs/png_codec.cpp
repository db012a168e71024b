// PNG through libpng. Every colour type and depth decodes to 8-bit BGRA; gamma
// and colour profiles are ignored. libpng reports errors by longjmp, so the
// functions that call setjmp hold no C++ objects of their own: what must be
// freed lives in the caller's state.

#include "platform/gdi/codecs/codec_internal.h"

#include <png.h>

#include <csetjmp>
#include <new>

namespace Gdi::Codecs {
namespace {

using Detail::Argb;
using Detail::CheckSize;

constexpr std::uint64_t kMaxDeflateRatio = 1032;

// State shared by ReadPng and its read callback. DecodePng owns it, so it outlives a longjmp out
// of ReadPng and the vector is still freed. The position never passes bytes.size().
struct PngReader {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
    bool truncated = false;
    bool outOfMemory = false;
    std::vector<png_bytep> rows;
};

void ReadBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    // Compares with what is left instead of adding to the position, so a huge length cannot wrap
    // round.
    if (length > reader->bytes.size() - reader->position) {
        // Must be set before png_error, which does not return; ReadPng reads it to tell Truncated
        // from Corrupt.
        reader->truncated = true;
        png_error(png, "unexpected end of data");
    }
    std::memcpy(data, reader->bytes.data() + reader->position, length);
    reader->position += length;
}

void IgnoreWarning(png_structp, png_const_charp) {}

// Lands in the setjmp branch of ReadPng or WritePng. libpng does not allow an error handler to
// return.
void RaiseError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void ReadInfo(png_structp png, png_infop info, NativeInfo& native)
{
    png_read_info(png, info);
    const int colourType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    native.format = Format::Png;
    // Taken before ReadPng asks for any conversion, so it is the stored size: 16-bit RGBA gives
    // 64, a 4-bit palette gives 4.
    native.bitsPerPixel = depth * png_get_channels(png, info);
    native.grey = (colourType & PNG_COLOR_MASK_COLOR) == 0;
    native.indexed = colourType == PNG_COLOR_TYPE_PALETTE;
    native.hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    native.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
}

// A palette PNG's colours, with the alpha of its tRNS chunk.
void ReadPalette(png_structp png, png_infop info, Frame& frame)
{
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE || !png_get_PLTE(png, info, &colours, &count) ||
        count <= 0)
        return;
    png_bytep alpha = nullptr;
    int alphas = 0;
    // The chunk may be absent or shorter than the palette, and colours past its end are opaque.
    // With 4 colours and 2 alphas, entries 2 and 3 get 0xFF.
    if (!png_get_tRNS(png, info, &alpha, &alphas, nullptr))
        alphas = 0;
    frame.palette.resize(static_cast<std::size_t>(std::min(count, 256)));
    for (std::size_t i = 0; i < frame.palette.size(); ++i)
        frame.palette[i] = Argb(alpha && static_cast<int>(i) < alphas ? alpha[i] : 0xFF, colours[i].red,
                                colours[i].green, colours[i].blue);
}

// Turns a failed allocation of the row table into false, which ReadPng reports as OutOfMemory. The
// casts to int rely on CheckSize having accepted both sides.
bool AllocateRows(PngReader& reader, Frame& frame, png_uint_32 width, png_uint_32 height)
{
    if (!Detail::AllocateFrame(frame, static_cast<int>(width), static_cast<int>(height)))
        return false;
    try {
        reader.rows.resize(height);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Calls setjmp: no C++ objects with destructors here. `out` holds one frame.
DecodeStatus ReadPng(png_structp png, png_infop info, PngReader& reader, Image& out)
{
    // Zero on the first pass; an error in a later libpng call comes back here with 1. The reason
    // is read from the reader, because locals changed after setjmp would be indeterminate.
    if (setjmp(png_jmpbuf(png))) {
        if (reader.outOfMemory)
            return DecodeStatus::OutOfMemory;
        return reader.truncated ? DecodeStatus::Truncated : DecodeStatus::Corrupt;
    }

    // Our own limits apply after the header, so lift libpng's (1,000,000 a side).
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // Turns libpng's benign errors into warnings, which IgnoreWarning drops, so slightly damaged
    // files still load.
    png_set_benign_errors(png, 1);
#ifdef PNG_SKIP_sRGB_CHECK_PROFILE
    png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
#endif
    ReadInfo(png, info, out.info);
    // Before the expansion below makes the picture RGBA.
    ReadPalette(png, info, out.frames.front());

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (const DecodeStatus size = CheckSize(width, height); size != DecodeStatus::Ok)
        return size;
    // Deflate expands at most 1032 times: a file too short to hold the picture
    // is refused before its pixels are allocated.
    const std::uint64_t packedBytes = std::uint64_t{width} * height * out.info.bitsPerPixel / 8;
    // 1000 x 1000 at 32 bits is 4,000,000 bytes, and divided by 1032 that is 3875, so a file of
    // 3874 bytes is refused and one of 3875 goes on.
    if (packedBytes / kMaxDeflateRatio > reader.bytes.size()) {
        reader.truncated = true;
        png_error(png, "too little data");
    }

    png_set_expand(png);        // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    // Scales with rounding instead of cutting off the low byte: 0x00FF becomes 1, not 0.
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Blue first in memory makes a pixel read as the word 0xAARRGGBB on a little-endian machine.
    png_set_bgr(png);
    // The returned pass count is not needed, since png_read_image runs the passes itself.
    png_set_interlace_handling(png);
    // Makes the info describe the converted rows, which the check below depends on. From here on
    // it no longer describes the file, so ReadInfo and ReadPalette must come earlier.
    png_read_update_info(png, info);
    // The row pointers are spaced width words apart, so a longer row would overwrite the next one
    // and, at the end, run past the buffer.
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4)
        png_error(png, "unexpected row size");

    Frame& frame = out.frames.front();
    if (!AllocateRows(reader, frame, width, height)) {
        reader.outOfMemory = true;
        png_error(png, "out of memory");
    }
    for (png_uint_32 y = 0; y < height; ++y)
        reader.rows[y] = reinterpret_cast<png_bytep>(frame.pixels.data() + static_cast<std::size_t>(y) * width);
    png_read_image(png, reader.rows.data());
    // Reads on to the end chunk, so a file cut off after its last pixel is still reported as
    // truncated.
    png_read_end(png, nullptr);
    return DecodeStatus::Ok;
}

struct PngWriter {
    std::vector<std::uint8_t>* out = nullptr;
    bool outOfMemory = false;
};

// Appends to the vector given to EncodePng. A failed allocation takes libpng's error route, so
// WritePng returns false.
void WriteBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
    try {
        writer->out->insert(writer->out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        writer->outOfMemory = true;
        png_error(png, "out of memory");
    }
}

// A vector needs no flushing, but with a null callback libpng would use its default one, which
// expects a FILE.
void FlushBytes(png_structp) {}

// Calls setjmp: no C++ objects with destructors here.
bool WritePng(png_structp png, png_infop info, const Frame& frame, bool alpha)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(frame.width), static_cast<png_uint_32>(frame.height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Describes the order in memory; the header written above still says RGB.
    png_set_bgr(png);
    if (!alpha)
        png_set_filler(png, 0, PNG_FILLER_AFTER); // drops the fourth byte
    for (int y = 0; y < frame.height; ++y)
        png_write_row(png, reinterpret_cast<png_const_bytep>(frame.pixels.data() + static_cast<std::size_t>(y) * frame.width));
    png_write_end(png, info);
    return true;
}

} // namespace

namespace Detail {

// Reads the size at fixed offsets without starting libpng. The 24 bytes are 8 of signature, 4 of
// length, 4 of type and 4 for each side. On false, width and height are left untouched.
bool PeekPngSize(std::span<const std::uint8_t> bytes, std::uint32_t& width, std::uint32_t& height)
{
    // Signature, IHDR length and type, then width and height big-endian.
    if (bytes.size() < 24 || Sniff(bytes) != Format::Png || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
        return false;
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
               (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
    };
    width = be32(16);
    height = be32(20);
    return true;
}

// Owns the libpng structures and the reader around ReadPng, and destroys the structures on success
// and on error alike. After a failure `out` may already hold header information or part of a
// frame.
DecodeStatus DecodePng(std::span<const std::uint8_t> bytes, Image& out)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, RaiseError, IgnoreWarning);
    if (!png)
        return DecodeStatus::OutOfMemory;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return DecodeStatus::OutOfMemory;
    }
    PngReader reader;
    reader.bytes = bytes;
    png_set_read_fn(png, &reader, ReadBytes);
    DecodeStatus status = DecodeStatus::OutOfMemory;
    // ReadPng writes through frames.front(), so the frame has to exist before the call.
    try {
        out.frames.resize(1);
    } catch (const std::bad_alloc&) {
        png_destroy_read_struct(&png, &info, nullptr);
        return status;
    }
    status = ReadPng(png, info, reader, out);
    png_destroy_read_struct(&png, &info, nullptr);
    return status;
}

} // namespace Detail

bool EncodePng(const Frame& frame, std::vector<std::uint8_t>& out)
{
    out.clear();
    if (!Detail::EncodableFrame(frame))
        return false;
    // One pixel that is not fully opaque is enough to store RGBA; otherwise the file is 24-bit
    // RGB, which loses nothing because the dropped byte is 0xFF throughout.
    bool alpha = false;
    for (const std::uint32_t pixel : frame.pixels) {
        if ((pixel >> 24) != 0xFF) {
            alpha = true;
            break;
        }
    }

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, RaiseError, IgnoreWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    PngWriter writer;
    writer.out = &out;
    png_set_write_fn(png, &writer, WriteBytes, FlushBytes);
    const bool ok = WritePng(png, info, frame, alpha);
    png_destroy_write_struct(&png, &info);
    // An error may come after some chunks were written, so the partial file is thrown away.
    if (!ok)
        out.clear();
    return ok;
}

} // namespace Gdi::Codecs
