// Pixel storage in the four formats and its Cairo surface.

#include "platform/gdi/gdiplus/gdiplus_internal.h"

#include "platform/gdi/codecs/image_decode.h"

#include <cstring>
#include <unordered_map>

namespace Gdiplus::Detail {

// The formats a caller may create, convert to or lock in whatever the image's own format is. All
// of them take whole bytes and need no palette.
bool SupportedFormat(PixelFormat format)
{
    return format == PixelFormat24bppRGB || format == PixelFormat32bppRGB || format == PixelFormat32bppARGB ||
           format == PixelFormat32bppPARGB;
}

// Adds the formats an image may hold in storage although other images cannot be converted to them
// through locks or rectangle clones.
bool StoredFormat(PixelFormat format)
{
    return SupportedFormat(format) || format == PixelFormat1bppIndexed || format == PixelFormat4bppIndexed ||
           format == PixelFormat8bppIndexed || format == PixelFormat16bppRGB555 || format == PixelFormat16bppRGB565;
}

// Returns the stored value without interpreting it: an index below 8 bits, a packed colour above.
std::uint32_t GetPacked(const std::uint8_t* row, int x, int bits)
{
    if (bits < 8) {
        const int perByte = 8 / bits;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 is in byte 1 with shift 8
        // - 4 * 2 = 0, the low half; at 1 bit, x = 0 has shift 7.
        const int shift = 8 - bits * (1 + x % perByte);
        return (row[x / perByte] >> shift) & ((1u << bits) - 1);
    }
    const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * (bits / 8);
    std::uint32_t v = 0;
    // The lowest byte comes first in memory, so the loop runs from the last byte down. A 24-bit
    // pixel stored as B, G, R comes out as 0xRRGGBB.
    for (int i = bits / 8 - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void SetPacked(std::uint8_t* row, int x, int bits, std::uint32_t value)
{
    if (bits < 8) {
        const int perByte = 8 / bits;
        const int shift = 8 - bits * (1 + x % perByte);
        // The mask protects the neighbours in the same byte and cuts off excess bits of value.
        // Writing 0xA at x = 0 with 4 bits turns 0x35 into 0xA5.
        const std::uint32_t mask = ((1u << bits) - 1) << shift;
        std::uint8_t& b = row[x / perByte];
        b = static_cast<std::uint8_t>((b & ~mask) | ((value << shift) & mask));
        return;
    }
    std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * (bits / 8);
    for (int i = 0; i < bits / 8; ++i, value >>= 8)
        p[i] = static_cast<std::uint8_t>(value);
}

namespace {

// A 5- or 6-bit channel to 8 bits and back, exactly inverse on the 8-bit values it gives.
std::uint32_t Widen(std::uint32_t v, std::uint32_t max) { return (v * 255 + max / 2) / max; }
// Rounds to the nearest level. Level 16 of 31 widens to (4080 + 15) / 31 = 132, and 132 narrows to
// (4092 + 127) / 255 = 16 again.
std::uint32_t Narrow(std::uint32_t c, std::uint32_t max) { return (c * max + 127) / 255; }

} // namespace

std::uint32_t Premultiply(std::uint32_t argb)
{
    const std::uint32_t a = argb >> 24;
    if (a == 255)
        return argb;
    if (a == 0)
        return 0;
    // Rounds to nearest: 0x80FF0000 has alpha 128, so red becomes (255 * 128 + 127) / 255 = 128
    // and the result is 0x80800000. With alpha 0 the colour is lost altogether.
    auto mul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    return (a << 24) | (mul((argb >> 16) & 0xFF) << 16) | (mul((argb >> 8) & 0xFF) << 8) | mul(argb & 0xFF);
}

std::uint32_t Unpremultiply(std::uint32_t pargb)
{
    const std::uint32_t a = pargb >> 24;
    if (a == 255)
        return pargb;
    if (a == 0)
        return 0;
    // The limit of 255 is for channels larger than their alpha, which would spill into the next
    // channel. Low alpha restores colour coarsely: at alpha 1 a channel can come back only as 0 or
    // 255.
    auto div = [a](std::uint32_t c) { return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a); };
    return (a << 24) | (div((pargb >> 16) & 0xFF) << 16) | (div((pargb >> 8) & 0xFF) << 8) | div(pargb & 0xFF);
}

// Turns one stored pixel into plain, not premultiplied ARGB. Formats without alpha come out
// opaque, whatever their spare bits hold. Indexed formats must not get here; ReadArgb handles
// them.
std::uint32_t ReadPixel(const std::uint8_t* p, PixelFormat format)
{
    if (format == PixelFormat16bppRGB555 || format == PixelFormat16bppRGB565) {
        const std::uint32_t v = static_cast<std::uint32_t>(p[0] | (p[1] << 8));
        if (format == PixelFormat16bppRGB555)
            return 0xFF000000u | (Widen((v >> 10) & 31, 31) << 16) | (Widen((v >> 5) & 31, 31) << 8) | Widen(v & 31, 31);
        return 0xFF000000u | (Widen(v >> 11, 31) << 16) | (Widen((v >> 5) & 63, 63) << 8) | Widen(v & 31, 31);
    }
    if (format == PixelFormat24bppRGB)
        return 0xFF000000u | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[0];
    std::uint32_t v;
    // Copied instead of cast, because borrowed bits and lock buffers need not be aligned to 4
    // bytes.
    std::memcpy(&v, p, 4);
    if (format == PixelFormat32bppRGB)
        return 0xFF000000u | (v & 0xFFFFFF);
    if (format == PixelFormat32bppPARGB)
        return Unpremultiply(v);
    return v;
}

// The reverse of ReadPixel. Formats without alpha simply drop it; the colour is not blended with
// anything.
void WritePixel(std::uint8_t* p, PixelFormat format, std::uint32_t argb)
{
    if (format == PixelFormat16bppRGB555 || format == PixelFormat16bppRGB565) {
        const std::uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
        const std::uint32_t v = format == PixelFormat16bppRGB555
                                    ? (Narrow(r, 31) << 10) | (Narrow(g, 31) << 5) | Narrow(b, 31)
                                    : (Narrow(r, 31) << 11) | (Narrow(g, 63) << 5) | Narrow(b, 31);
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        return;
    }
    if (format == PixelFormat24bppRGB) {
        p[0] = static_cast<std::uint8_t>(argb);
        p[1] = static_cast<std::uint8_t>(argb >> 8);
        p[2] = static_cast<std::uint8_t>(argb >> 16);
        return;
    }
    if (format == PixelFormat32bppRGB)
        argb |= 0xFF000000u;
    else if (format == PixelFormat32bppPARGB)
        argb = Premultiply(argb);
    std::memcpy(p, &argb, 4);
}

// Rounds a row up to whole 4-byte units: 33 pixels at 1 bit give (33 + 31) / 32 * 4 = 8 bytes, and
// 32 pixels give 4.
int MinimumStride(int width, PixelFormat format)
{
    const long long bits = static_cast<long long>(width) * GetPixelFormatSize(format);
    return static_cast<int>((bits + 31) / 32 * 4);
}

// Works on the stored bytes and does not look at the surface, as do SetRaw, ReadArgb and
// WriteArgb. Callers first use Pixels to read or PixelsForWriting to write.
std::uint32_t ImageData::GetRaw(int x, int y) const { return GetPacked(Row(y), x, BitsPerPixel()); }

void ImageData::SetRaw(int x, int y, std::uint32_t value) { SetPacked(Row(y), x, BitsPerPixel(), value); }

std::uint32_t ImageData::ReadArgb(int x, int y) const
{
    if (IsIndexedPixelFormat(format)) {
        const std::uint32_t index = GetRaw(x, y);
        // The palette may be shorter than the index range, so an index past its end reads as
        // opaque black.
        return index < palette.size() ? palette[index] : 0xFF000000u;
    }
    return ReadPixel(Row(y) + static_cast<std::ptrdiff_t>(x) * BytesPerPixel(), format);
}

void ImageData::WriteArgb(int x, int y, std::uint32_t argb)
{
    if (IsIndexedPixelFormat(format))
        SetRaw(x, y, NearestIndex(argb));
    else
        WritePixel(Row(y) + static_cast<std::ptrdiff_t>(x) * BytesPerPixel(), format, argb);
}

// Finds the entry with the smallest sum of squared differences over all four channels, alpha
// included. For 0xFF808080 black scores 3 * 128 * 128 = 49152 and white 3 * 127 * 127 = 48387, so
// white wins. On a tie the lower index stays, and an empty palette gives 0.
std::uint32_t ImageData::NearestIndex(std::uint32_t argb) const
{
    std::uint32_t best = 0;
    long long bestDistance = -1;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const std::uint32_t p = palette[i];
        long long d = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const long long c = static_cast<long long>((p >> shift) & 0xFF) - ((argb >> shift) & 0xFF);
            d += c * c;
        }
        if (bestDistance < 0 || d < bestDistance) {
            best = static_cast<std::uint32_t>(i);
            bestDistance = d;
            if (d == 0)
                break;
        }
    }
    return best;
}

// The surface may use the memory of owned. This body runs before the members are destroyed, so the
// surface lets go first.
ImageData::~ImageData()
{
    if (surface_)
        cairo_surface_destroy(surface_);
}

void ImageData::Reset()
{
    // Comes first because the surface may still point into the pixels that are released below.
    DropSurface();
    failure = Ok;
    width = height = 0;
    format = PixelFormat32bppARGB;
    owned.clear();
    scan0 = nullptr;
    stride = 0;
    fromGif = false;
    frames.clear();
    activeFrame = 0;
    firstFrameFormat = 0;
    palette.clear();
    locked = false;
    lockBuffer.clear();
}

// Makes a copy with its own storage, even when this image borrows its pixels. A failure is passed
// on in the copy and not returned as null. An open lock is not copied.
std::unique_ptr<ImageData> ImageData::Copy()
{
    auto copy = std::make_unique<ImageData>();
    copy->failure = failure;
    if (failure != Ok || !scan0)
        return copy;
    Pixels();
    if (!copy->Allocate(width, height, format)) {
        copy->failure = OutOfMemory;
        return copy;
    }
    // Counts the bytes in use without padding. The two strides can differ, and a borrowed one can
    // be negative, so rows are copied one at a time.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * BitsPerPixel() + 7) / 8;
    for (int y = 0; y < height; ++y)
        std::memcpy(copy->Row(y), Row(y), rowBytes);
    copy->palette = palette;
    copy->firstFrameFormat = firstFrameFormat;
    copy->fromGif = fromGif;
    copy->frames = frames;
    copy->activeFrame = activeFrame;
    return copy;
}

// Sets up zeroed storage with tightly padded rows. Palette and frames are left alone, which
// FromArgb relies on for indexed images.
bool ImageData::Allocate(int w, int h, PixelFormat f)
{
    DropSurface();
    if (w <= 0 || h <= 0 || !StoredFormat(f) || !Gdi::Codecs::SizeAllowed(w, h))
        return false;
    width = w;
    height = h;
    format = f;
    stride = MinimumStride(w, f);
    try {
        owned.assign(static_cast<std::size_t>(stride) * h, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    scan0 = owned.data();
    if (f == PixelFormat32bppRGB)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                Row(y)[x * 4 + 3] = 0xFF;
    side_ = Side::Both;
    return true;
}

// Uses the caller's memory without owning it, so it must outlive this object or the next Allocate.
// For bottom-up rows, s is negative and bits points at the top row, which is the last one in
// memory.
void ImageData::Borrow(int w, int h, int s, PixelFormat f, std::uint8_t* bits)
{
    DropSurface();
    owned.clear();
    width = w;
    height = h;
    format = f;
    stride = s;
    scan0 = bits;
    side_ = Side::Both;
}

// Tells whether Cairo can draw straight into the stored pixels: the layout must match one of its
// own, and rows must run downwards with stride and address on 4-byte boundaries. Otherwise the
// surface keeps a separate copy, and side_ records which of the two is newer.
bool ImageData::Direct() const
{
    return (format == PixelFormat32bppPARGB || format == PixelFormat32bppRGB) && stride > 0 && stride % 4 == 0 &&
           reinterpret_cast<std::uintptr_t>(scan0) % 4 == 0;
}

void ImageData::DropSurface()
{
    if (surface_)
        cairo_surface_destroy(surface_);
    surface_ = nullptr;
    side_ = Side::Both;
}

// Returns a surface that shows the current pixels. It is refreshed only if it is missing or the
// pixels were changed since.
cairo_surface_t* ImageData::Surface()
{
    if (surface_ && side_ != Side::PixelsNewer)
        return surface_;
    if (Direct()) {
        if (!surface_)
            surface_ = cairo_image_surface_create_for_data(
                scan0, format == PixelFormat32bppRGB ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, width, height, stride);
        else
            cairo_surface_mark_dirty(surface_);
        side_ = Side::Both;
        return surface_;
    }
    // Indexed images get an alpha channel too, as their palette entries may be transparent.
    const cairo_format_t cf =
        IsAlphaPixelFormat(format) || IsIndexedPixelFormat(format) ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
    if (!surface_)
        surface_ = cairo_image_surface_create(cf, width, height);
    // Cairo requires a flush before its memory is touched directly and a dirty mark afterwards;
    // without the mark it may go on using old contents.
    cairo_surface_flush(surface_);
    unsigned char* data = cairo_image_surface_get_data(surface_);
    const int s = cairo_image_surface_get_stride(surface_);
    for (int y = 0; y < height; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * s);
        const std::uint8_t* in = Row(y);
        for (int x = 0; x < width; ++x) {
            if (format == PixelFormat32bppARGB || format == PixelFormat32bppPARGB) {
                std::uint32_t v;
                std::memcpy(&v, in + x * 4, 4);
                out[x] = format == PixelFormat32bppARGB ? Premultiply(v) : v;
            } else {
                out[x] = Premultiply(ReadArgb(x, y));
            }
        }
    }
    cairo_surface_mark_dirty(surface_);
    side_ = Side::Both;
    return surface_;
}

cairo_surface_t* ImageData::SurfaceForDrawing()
{
    cairo_surface_t* s = Surface();
    // In the direct case drawing lands in the stored pixels themselves, so neither side gets
    // ahead. Otherwise the next call to Pixels has to copy the drawing back.
    if (!Direct())
        side_ = Side::SurfaceNewer;
    return s;
}

// Copies a separate surface into the stored pixels. For formats where the round trip may lose
// something, only pixels the drawing changed are written.
void ImageData::WriteBack()
{
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int s = cairo_image_surface_get_stride(surface_);
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * s);
        std::uint8_t* out = Row(y);
        for (int x = 0; x < width; ++x) {
            if (BitsPerPixel() < 24) {
                // Pixels the drawing left alone keep their stored value.
                if (Premultiply(ReadArgb(x, y)) != in[x])
                    WriteArgb(x, y, Unpremultiply(in[x]));
                continue;
            }
            std::uint8_t* p = out + x * BytesPerPixel();
            if (format == PixelFormat24bppRGB) {
                // The surface has no alpha for this format and three bytes are stored, so the
                // value can be written without comparing.
                WritePixel(p, format, in[x]);
                continue;
            }
            std::uint32_t old;
            std::memcpy(&old, p, 4);
            // Pixels the drawing left alone keep their exact bytes.
            if (format == PixelFormat32bppARGB) {
                // Without this test, faint pixels would lose their colour: 0x01123456
                // premultiplies to 0x01000000 and could not be restored from that.
                if (Premultiply(old) != in[x]) {
                    const std::uint32_t v = Unpremultiply(in[x]);
                    std::memcpy(p, &v, 4);
                }
            } else if (format == PixelFormat32bppPARGB) {
                std::memcpy(p, &in[x], 4);
            } else if ((old & 0xFFFFFF) != (in[x] & 0xFFFFFF)) {
                WritePixel(p, format, in[x]);
            }
        }
    }
}

std::uint8_t* ImageData::Pixels()
{
    if (surface_) {
        // The surface shares the memory here, so finishing pending drawing is enough and nothing
        // has to be copied.
        if (Direct())
            cairo_surface_flush(surface_);
        else if (side_ == Side::SurfaceNewer)
            WriteBack();
        if (side_ == Side::SurfaceNewer)
            side_ = Side::Both;
    }
    return scan0;
}

std::uint8_t* ImageData::PixelsForWriting()
{
    // Drawing must be fetched before the mark is set. The other way round, side_ would no longer
    // say that the surface is newer, and the drawing would be lost.
    std::uint8_t* p = Pixels();
    // Without a surface there is nothing to mark; the first call to Surface builds one from the
    // pixels as they are then.
    if (surface_)
        side_ = Side::PixelsNewer;
    return p;
}

std::uint32_t ImageData::GetArgb(int x, int y)
{
    Pixels();
    return ReadArgb(x, y);
}

void ImageData::SetArgb(int x, int y, std::uint32_t argb)
{
    PixelsForWriting();
    WriteArgb(x, y, argb);
}

// Gives width * height colours, row by row without padding, the layout that frames are stored in
// and FromArgb expects.
std::vector<std::uint32_t> ImageData::ToArgb()
{
    std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * height);
    Pixels();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out[static_cast<std::size_t>(y) * width + x] = ReadArgb(x, y);
    return out;
}

// Replaces size, format and pixels by a packed ARGB array of at least w * h values. An indexed
// format needs its palette set beforehand.
void ImageData::FromArgb(int w, int h, const std::vector<std::uint32_t>& argb, PixelFormat f)
{
    if (!Allocate(w, h, f))
        return;
    if (IsIndexedPixelFormat(f)) {
        // Each colour is looked up once.
        std::unordered_map<std::uint32_t, std::uint32_t> indices;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint32_t c = argb[static_cast<std::size_t>(y) * w + x];
                auto it = indices.find(c);
                if (it == indices.end())
                    it = indices.emplace(c, NearestIndex(c)).first;
                SetRaw(x, y, it->second);
            }
        return;
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            WritePixel(Row(y) + x * BytesPerPixel(), format, argb[static_cast<std::size_t>(y) * w + x]);
}

} // namespace Gdiplus::Detail
