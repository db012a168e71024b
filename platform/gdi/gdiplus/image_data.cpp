// Pixel storage in the four formats and its Cairo surface.

#include "platform/gdi/gdiplus/gdiplus_internal.h"

#include "platform/gdi/codecs/image_decode.h"

#include <cstring>

namespace Gdiplus::Detail {

bool SupportedFormat(PixelFormat format)
{
    return format == PixelFormat24bppRGB || format == PixelFormat32bppRGB || format == PixelFormat32bppARGB ||
           format == PixelFormat32bppPARGB;
}

std::uint32_t Premultiply(std::uint32_t argb)
{
    const std::uint32_t a = argb >> 24;
    if (a == 255)
        return argb;
    if (a == 0)
        return 0;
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
    auto div = [a](std::uint32_t c) { return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a); };
    return (a << 24) | (div((pargb >> 16) & 0xFF) << 16) | (div((pargb >> 8) & 0xFF) << 8) | div(pargb & 0xFF);
}

std::uint32_t ReadPixel(const std::uint8_t* p, PixelFormat format)
{
    if (format == PixelFormat24bppRGB)
        return 0xFF000000u | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[0];
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if (format == PixelFormat32bppRGB)
        return 0xFF000000u | (v & 0xFFFFFF);
    if (format == PixelFormat32bppPARGB)
        return Unpremultiply(v);
    return v;
}

void WritePixel(std::uint8_t* p, PixelFormat format, std::uint32_t argb)
{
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

int MinimumStride(int width, PixelFormat format)
{
    const int bytes = format == PixelFormat24bppRGB ? 3 : 4;
    return (width * bytes + 3) & ~3;
}

ImageData::~ImageData()
{
    if (surface_)
        cairo_surface_destroy(surface_);
}

void ImageData::Reset()
{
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
    locked = false;
    lockBuffer.clear();
}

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
    const int rowBytes = width * BytesPerPixel();
    for (int y = 0; y < height; ++y)
        std::memcpy(copy->Row(y), Row(y), rowBytes);
    copy->fromGif = fromGif;
    copy->frames = frames;
    copy->activeFrame = activeFrame;
    return copy;
}

bool ImageData::Allocate(int w, int h, PixelFormat f)
{
    DropSurface();
    if (w <= 0 || h <= 0 || !SupportedFormat(f) || !Gdi::Codecs::SizeAllowed(w, h))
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
    const cairo_format_t cf = IsAlphaPixelFormat(format) ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
    if (!surface_)
        surface_ = cairo_image_surface_create(cf, width, height);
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
                out[x] = ReadPixel(in + x * BytesPerPixel(), format);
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
    if (!Direct())
        side_ = Side::SurfaceNewer;
    return s;
}

void ImageData::WriteBack()
{
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int s = cairo_image_surface_get_stride(surface_);
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * s);
        std::uint8_t* out = Row(y);
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = out + x * BytesPerPixel();
            if (format == PixelFormat24bppRGB) {
                WritePixel(p, format, in[x]);
                continue;
            }
            std::uint32_t old;
            std::memcpy(&old, p, 4);
            // Pixels the drawing left alone keep their exact bytes.
            if (format == PixelFormat32bppARGB) {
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
    std::uint8_t* p = Pixels();
    if (surface_)
        side_ = Side::PixelsNewer;
    return p;
}

std::uint32_t ImageData::GetArgb(int x, int y) { return ReadPixel(Pixels() + static_cast<std::ptrdiff_t>(y) * stride + x * BytesPerPixel(), format); }

void ImageData::SetArgb(int x, int y, std::uint32_t argb)
{
    WritePixel(PixelsForWriting() + static_cast<std::ptrdiff_t>(y) * stride + x * BytesPerPixel(), format, argb);
}

std::vector<std::uint32_t> ImageData::ToArgb()
{
    std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * height);
    Pixels();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out[static_cast<std::size_t>(y) * width + x] = ReadPixel(Row(y) + x * BytesPerPixel(), format);
    return out;
}

void ImageData::FromArgb(int w, int h, const std::vector<std::uint32_t>& argb, PixelFormat f)
{
    if (!Allocate(w, h, f))
        return;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            WritePixel(Row(y) + x * BytesPerPixel(), format, argb[static_cast<std::size_t>(y) * w + x]);
}

} // namespace Gdiplus::Detail
