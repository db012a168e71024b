/*
 * Makes the pictures and encoded files that the codec tests feed to the decoders. Frames come from
 * simple formulas; PNG, JPEG and GIF files are written by libpng, libjpeg and giflib into memory,
 * while BMP and ICO files are put together byte by byte. The writers take a layout and mostly a
 * function giving the value at a position, so a test can work out what it should read back. A
 * library error surfaces as a std::runtime_error. The patching functions at the end change bytes
 * of a finished file in place.
 */
#include "platform/gdi/codecs/codec_fixtures.h"

#include <png.h>
#include <cstdio>
#include <jpeglib.h>
#include <gif_lib.h>

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <stdexcept>

namespace Gdi::Codecs::Fixtures {

// Each component wraps at 256, which gives sharp jumps between neighbours. Pixel 1,1 with alpha
// has red 48, green 134, blue 8 and alpha 20, so it is 0x14308608.
std::uint32_t PatternPixel(int x, int y, bool alpha)
{
    const std::uint32_t r = (x * 37 + y * 11) & 0xFF;
    const std::uint32_t g = (x * 5 + y * 29 + 100) & 0xFF;
    const std::uint32_t b = (x * y + 7) & 0xFF;
    const std::uint32_t a = alpha ? ((x * 17 + y * 3) & 0xFF) : 0xFF;
    return (a << 24) | (r << 16) | (g << 8) | b;
}

Frame PatternFrame(int width, int height, bool alpha)
{
    Frame frame;
    frame.width = width;
    frame.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.pixels.push_back(PatternPixel(x, y, alpha));
    return frame;
}

// A smooth, opaque picture. Red stays within 40 to 199, green within 51 to 200 and blue within 60
// to 159, so no component spills into its neighbour when packed. At width 100, x = 50 gives red 40
// + 80 = 120.
Frame GradientFrame(int width, int height)
{
    Frame frame;
    frame.width = width;
    frame.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t r = 40 + x * 160 / width;
            const std::uint32_t g = 200 - y * 150 / height;
            const std::uint32_t b = 60 + (x + y) * 100 / (width + height);
            frame.pixels.push_back(0xFF000000 | (r << 16) | (g << 8) | b);
        }
    }
    return frame;
}

// ---- PNG ----

namespace {

// The pointer that libpng hands back is the Bytes given to png_set_write_fn in WritePng.
void AppendPng(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// There is nothing to flush in a vector, but a null callback would make libpng fall back to its
// own flush for stdio files.
void FlushNothing(png_structp) {}

// Kept apart from WritePng because libpng reports errors with longjmp, which must not skip
// destructors. The vectors therefore belong to the caller, and this function holds nothing that
// needs cleaning up.
bool RunPngWrite(png_structp png, png_infop info, const PngLayout& layout, std::vector<png_color>& palette,
                 std::vector<png_bytep>& rows)
{
    // Comes back here with a nonzero value when one of the libpng calls below fails.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, layout.width, layout.height, layout.depth, layout.colourType,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_color_16 colour{};
    if (!layout.paletteAlpha.empty()) {
        png_set_tRNS(png, info, layout.paletteAlpha.data(), static_cast<int>(layout.paletteAlpha.size()), nullptr);
    } else if (layout.transparentColour) {
        // One sample serves as grey or as red; which of the fields counts depends on the colour
        // type of the image.
        colour.gray = layout.transparent[0];
        colour.red = layout.transparent[0];
        colour.green = layout.transparent[1];
        colour.blue = layout.transparent[2];
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    png_write_info(png, info);
    // Also runs the seven passes of an interlaced image, so the rows are given once in plain
    // order.
    png_write_image(png, rows.data());
    png_write_end(png, info);
    return true;
}

} // namespace

// Packs the samples into rows as PNG stores them and lets libpng write them. The sample function
// is asked once per channel and must return a value that fits the depth, as extra bits would run
// into neighbouring samples.
Bytes WritePng(const PngLayout& layout, const std::function<std::uint32_t(int x, int y, int channel)>& sample)
{
    int channels = 1;
    switch (layout.colourType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    case PNG_COLOR_TYPE_RGB: channels = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    default: break;
    }
    // Rounded up to whole bytes: 5 pixels of 2 bits are 10 bits and take 2 bytes.
    const std::size_t rowBytes = (static_cast<std::size_t>(layout.width) * channels * layout.depth + 7) / 8;
    std::vector<Bytes> storage(layout.height, Bytes(rowBytes, 0));
    for (int y = 0; y < layout.height; ++y) {
        for (int x = 0; x < layout.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const std::uint32_t v = sample(x, y, c);
                const std::size_t bit = (static_cast<std::size_t>(x) * channels + c) * layout.depth;
                // PNG stores 16-bit samples with the high byte first.
                if (layout.depth == 16) {
                    storage[y][bit / 8] = static_cast<std::uint8_t>(v >> 8);
                    storage[y][bit / 8 + 1] = static_cast<std::uint8_t>(v);
                } else {
                    // Samples fill a byte from the top. At depth 2 the second pixel starts at bit
                    // 2 and is shifted by 8 - 2 - 2 = 4.
                    storage[y][bit / 8] |= static_cast<std::uint8_t>(v << (8 - layout.depth - bit % 8));
                }
            }
        }
    }
    // These point into storage, which must not be resized until the image is written.
    std::vector<png_bytep> rows;
    for (Bytes& row : storage)
        rows.push_back(row.data());
    std::vector<png_color> palette;
    for (const Rgb& c : layout.palette)
        palette.push_back(png_color{c.r, c.g, c.b});

    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, AppendPng, FlushNothing);
    const bool ok = RunPngWrite(png, info, layout, palette, rows);
    // Freed before the result is tested, so the throw below leaks nothing.
    png_destroy_write_struct(&png, &info);
    if (!ok)
        throw std::runtime_error("libpng could not write the fixture");
    return out;
}

// ---- JPEG ----

namespace {

// The manager must stay the first member: JumpOut gets a pointer to it and casts that to the whole
// structure.
struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Replaces libjpeg's own handler, which would end the process. An error_exit handler must not
// return, hence the jump.
void JumpOut(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}

// Holds no object with a destructor across the libjpeg calls, as an error jumps out of them. The
// buffer stays with the caller, who frees it in either case. At least one row is needed, because
// the width is taken from the first.
bool RunJpegWrite(jpeg_compress_struct& info, JpegFailure& failure, unsigned char** buffer, unsigned long* size,
                  std::vector<Bytes>& rows, JpegKind kind, int components, int quality)
{
    // Set before the first libjpeg call, so an error in any of the calls below lands here.
    if (setjmp(failure.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = static_cast<JDIMENSION>(rows[0].size() / components);
    info.image_height = static_cast<JDIMENSION>(rows.size());
    info.input_components = components;
    info.in_color_space = kind == JpegKind::Grey ? JCS_GRAYSCALE : kind == JpegKind::Cmyk ? JCS_CMYK : JCS_RGB;
    // Reads the colour space and the component count, so both are set first. It also resets the
    // other parameters, so quality and progression must follow it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (kind == JpegKind::Progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    for (Bytes& row : rows) {
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

// Grey files take the green component alone. CMYK files store red, green and blue unchanged as the
// first three inks with a fourth of zero, so a test must expect these raw values and not a colour
// conversion.
Bytes WriteJpeg(const Frame& frame, JpegKind kind, int quality)
{
    const int components = kind == JpegKind::Grey ? 1 : kind == JpegKind::Cmyk ? 4 : 3;
    std::vector<Bytes> rows(frame.height);
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const std::uint32_t p = frame.pixels[static_cast<std::size_t>(y) * frame.width + x];
            const std::uint8_t r = p >> 16, g = p >> 8, b = p;
            if (components == 1) {
                rows[y].push_back(g);
            } else {
                rows[y].insert(rows[y].end(), {r, g, b});
                if (components == 4)
                    rows[y].push_back(0);
            }
        }
    }
    jpeg_compress_struct info{};
    JpegFailure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = JumpOut;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = RunJpegWrite(info, failure, &buffer, &size, rows, kind, components, quality);
    Bytes out;
    if (ok)
        out.assign(buffer, buffer + size);
    // libjpeg allocates this buffer with malloc, so it is released with free, also after a
    // failure.
    std::free(buffer);
    if (!ok)
        throw std::runtime_error("libjpeg could not write the fixture");
    return out;
}

// ---- GIF ----

namespace {

// giflib compares the returned count with the length it asked for and treats a difference as a
// write error.
int AppendGif(GifFileType* gif, const GifByteType* data, int length)
{
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// giflib accepts only colour maps whose size is a power of two. Five colours give a map of 8, with
// the last three black. The caller frees the map.
ColorMapObject* MakeMap(const std::vector<Rgb>& palette)
{
    int size = 2;
    while (size < static_cast<int>(palette.size()))
        size *= 2;
    std::vector<GifColorType> colours(size, GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < palette.size(); ++i)
        colours[i] = GifColorType{palette[i].r, palette[i].g, palette[i].b};
    return GifMakeMapObject(size, colours.data());
}

void Check(bool ok)
{
    if (!ok)
        throw std::runtime_error("giflib could not write the fixture");
}

} // namespace

// Writes the frames in order, each with its own control block and perhaps its own palette. The
// indices of a frame are in plain top-to-bottom order even when it is interlaced, and must cover
// width times height.
Bytes WriteGif(int width, int height, const std::vector<Rgb>& globalPalette, const std::vector<GifFrameLayout>& frames)
{
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, AppendGif, &error);
    Check(gif != nullptr);
    // Selects GIF89a, the version that has the graphics control extensions written below.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = globalPalette.empty() ? nullptr : MakeMap(globalPalette);
    Check(EGifPutScreenDesc(gif, width, height, 8, 0, global) != GIF_ERROR);
    // giflib keeps its own copy of the map, so this one can go at once.
    GifFreeMapObject(global);
    for (const GifFrameLayout& frame : frames) {
        GraphicsControlBlock control{frame.disposal, false, frame.delay, frame.transparent};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        // Has to precede the image descriptor, because a control block applies to the image that
        // follows it.
        Check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_ERROR);
        ColorMapObject* local = frame.localPalette.empty() ? nullptr : MakeMap(frame.localPalette);
        if (!local) {
            // giflib drops the last frame's copy of its map without freeing it.
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
        Check(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced, local) !=
              GIF_ERROR);
        GifFreeMapObject(local);
        std::vector<int> order;
        // giflib only sets the interlace flag and writes lines as they come, so the four passes
        // are laid out here. A height of 10 gives 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
        if (frame.interlaced) {
            for (int y = 0; y < frame.height; y += 8) order.push_back(y);
            for (int y = 4; y < frame.height; y += 8) order.push_back(y);
            for (int y = 2; y < frame.height; y += 4) order.push_back(y);
            for (int y = 1; y < frame.height; y += 2) order.push_back(y);
        } else {
            for (int y = 0; y < frame.height; ++y) order.push_back(y);
        }
        for (const int y : order) {
            // A copy, since EGifPutLine takes a pointer it may write through and the layout is
            // const.
            Bytes line(frame.indices.begin() + static_cast<std::ptrdiff_t>(y) * frame.width,
                       frame.indices.begin() + static_cast<std::ptrdiff_t>(y + 1) * frame.width);
            Check(EGifPutLine(gif, line.data(), frame.width) != GIF_ERROR);
        }
    }
    // Closing writes the trailer, so out is a complete file only after this.
    Check(EGifCloseFile(gif, &error) != GIF_ERROR);
    return out;
}

// ---- BMP and ICO ----

namespace {

void Le16(Bytes& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Le32(Bytes& out, std::uint32_t v)
{
    Le16(out, v & 0xFFFF);
    Le16(out, v >> 16);
}

// Header, masks and palette of a DIB whose header says `storedHeight`.
Bytes DibHeader(const BmpLayout& layout, std::int32_t storedHeight)
{
    Bytes out;
    Le32(out, layout.headerSize);
    // The 12-byte header has no room for a compression, masks or a colour count, and its height is
    // cut to 16 bits.
    if (layout.headerSize == 12) {
        Le16(out, layout.width);
        Le16(out, static_cast<std::uint32_t>(storedHeight));
        Le16(out, 1);
        Le16(out, layout.bpp);
    } else {
        Le32(out, layout.width);
        Le32(out, static_cast<std::uint32_t>(storedHeight));
        Le16(out, 1);
        Le16(out, layout.bpp);
        Le32(out, layout.compression);
        Le32(out, 0);
        Le32(out, 2835);
        Le32(out, 2835);
        Le32(out, static_cast<std::uint32_t>(layout.palette.size()));
        Le32(out, 0);
        // Longer headers hold all four masks inside, so headerSize must be at least 56 here or the
        // resize would cut them off. For 108 it adds 52 zeros.
        if (layout.headerSize > 40) {
            for (const std::uint32_t mask : layout.masks)
                Le32(out, mask);
            // Counts from the start of out, which works because the header is the first thing in
            // it.
            out.resize(layout.headerSize, 0);
        } else if (layout.compression == 3) {
            for (int i = 0; i < 3; ++i)
                Le32(out, layout.masks[i]);
        }
    }
    for (const Rgb& c : layout.palette) {
        // Entries are blue, green, red, with a fourth zero byte except after the 12-byte header.
        out.insert(out.end(), {c.b, c.g, c.r});
        if (layout.headerSize != 12)
            out.push_back(0);
    }
    return out;
}

// Appends padded rows of bpp bits per pixel. Orientation and depth are parameters of their own,
// not read from the layout, so WriteIconDib can use it for its 1 bpp mask too.
void AppendRows(Bytes& out, const BmpLayout& layout, bool topDown, int bpp,
                const std::function<std::uint32_t(int x, int y)>& value)
{
    const std::size_t stride = (static_cast<std::size_t>(layout.width) * bpp + 31) / 32 * 4;
    for (int r = 0; r < layout.height; ++r) {
        const int y = topDown ? r : layout.height - 1 - r;
        Bytes row(stride, 0);
        for (int x = 0; x < layout.width; ++x) {
            const std::uint32_t v = value(x, y);
            const std::size_t bit = static_cast<std::size_t>(x) * bpp;
            // Below 8 bpp the first pixel takes the highest bits, so at 4 bpp x = 1 is shifted by
            // 0. From 8 bpp on, the value is stored with its lowest byte first.
            if (bpp < 8)
                row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - bpp - bit % 8));
            else
                for (int i = 0; i < bpp / 8; ++i)
                    row[bit / 8 + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
}

} // namespace

Bytes WriteBmp(const BmpLayout& layout, const std::function<std::uint32_t(int x, int y)>& value)
{
    const Bytes dib = DibHeader(layout, layout.topDown ? -layout.height : layout.height);
    Bytes out{'B', 'M'};
    Le32(out, 0); // size, filled below
    Le32(out, 0);
    // The rows start right after the palette: 14 + 40 + 80 = 134 for a 40-byte header with 20
    // colours.
    Le32(out, static_cast<std::uint32_t>(14 + dib.size()));
    out.insert(out.end(), dib.begin(), dib.end());
    AppendRows(out, layout, layout.topDown, layout.bpp, value);
    // This is the overload that overwrites at a position; the size is known only once the rows are
    // there.
    PutLe32(out, 2, static_cast<std::uint32_t>(out.size()));
    return out;
}

// The header states twice the height, for the colour rows and the mask rows together. Both are
// written bottom-up, whatever the layout's topDown says.
Bytes WriteIconDib(const BmpLayout& layout, const std::function<std::uint32_t(int x, int y)>& value,
                   const std::function<bool(int x, int y)>& masked)
{
    Bytes out = DibHeader(layout, layout.height * 2);
    AppendRows(out, layout, false, layout.bpp, value);
    AppendRows(out, layout, false, 1, [&](int x, int y) { return masked(x, y) ? 1u : 0u; });
    return out;
}

Bytes WriteIco(const std::vector<IcoEntry>& entries)
{
    Bytes out;
    Le16(out, 0);
    Le16(out, 1);
    Le16(out, static_cast<std::uint32_t>(entries.size()));
    // Data begins after the 6-byte header and 16 bytes per entry, at 38 for two entries. The
    // offsets hold only if the data is appended in the same order as the entries.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (const IcoEntry& e : entries) {
        // The size fields are single bytes, and 256 is stored as 0.
        out.push_back(static_cast<std::uint8_t>(e.width >= 256 ? 0 : e.width));
        out.push_back(static_cast<std::uint8_t>(e.height >= 256 ? 0 : e.height));
        out.push_back(0);
        out.push_back(0);
        Le16(out, 1);
        Le16(out, e.bpp);
        Le32(out, static_cast<std::uint32_t>(e.data.size()));
        Le32(out, offset);
        offset += static_cast<std::uint32_t>(e.data.size());
    }
    for (const IcoEntry& e : entries)
        out.insert(out.end(), e.data.begin(), e.data.end());
    return out;
}

// ---- byte patching ----

void PutBe32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    // The at calls throw when the position is outside the file, so a wrong offset in a test fails
    // instead of writing past the end.
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

void PutLe16(Bytes& bytes, std::size_t at, std::uint16_t value)
{
    bytes.at(at) = static_cast<std::uint8_t>(value);
    bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

void PutLe32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    PutLe16(bytes, at, static_cast<std::uint16_t>(value));
    PutLe16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

// Recomputes the checksum of a chunk after its bytes were patched; at is the position of the
// chunk's length field. For a 13-byte IHDR at 8, bytes 12 to 28 are covered and the result goes to
// 29.
void FixPngCrc(Bytes& png, std::size_t at)
{
    const std::uint32_t length = (std::uint32_t{png.at(at)} << 24) | (png.at(at + 1) << 16) | (png.at(at + 2) << 8) |
                                 png.at(at + 3);
    std::uint32_t crc = 0xFFFFFFFF;
    // The checksum covers the type and the data but not the length.
    for (std::size_t i = at + 4; i < at + 8 + length; ++i) {
        crc ^= png.at(i);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    PutBe32(png, at + 8 + length, crc ^ 0xFFFFFFFF);
}

std::string Hex(std::uint32_t pixel)
{
    // Ten characters and the terminator fit in this.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", pixel);
    return text;
}

} // namespace Gdi::Codecs::Fixtures
