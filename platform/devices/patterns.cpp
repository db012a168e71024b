// Pictures of the simulated devices and the stamp.

#include "platform/devices/patterns.h"

#include "platform/av/convert.h"
#include "platform/gdi/codecs/image_decode.h"
#include "platform/win32/root.h"

#include <algorithm>
#include <cstring>
#include <log4cxx/logger.h>

namespace Devices {
namespace {

// Paints simulated pictures into a BGRA buffer and draws a 32-bit number on top as black and white
// cells. The caller sizes the buffer with Resize first, because RenderPicture fills whatever size
// it finds. Image files pass through the decoder and a scaler, and a failure reported on that path
// ends in a black picture. A stamp has to be drawn after the picture, since painting covers the
// whole buffer.
log4cxx::LoggerPtr PatternsLog() { return log4cxx::Logger::getLogger("platform.devices.patterns"); }

void Fill(Bgra& out, std::uint32_t rgb)
{
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.Set(x, y, rgb);
}

// The image file scaled to out's size; false (out untouched) when it cannot be had.
bool ScaledImage(const std::filesystem::path& file, Bgra& out)
{
    Gdi::Codecs::Image image;
    const auto status = Gdi::Codecs::DecodeFile(file.string(), image);
    if (status != Gdi::Codecs::DecodeStatus::Ok || image.frames.empty()) {
        LOG4CXX_ERROR(PatternsLog(), "RenderPicture(): the image " << file.string() << " cannot be read (status "
                                                           << static_cast<int>(status) << ")");
        return false;
    }
    // Further frames of an animated file are ignored.
    const Gdi::Codecs::Frame& frame = image.frames.front();
    // 0xAARRGGBB words are B, G, R, A in memory.
    std::unique_ptr<Av::Scaler> scaler;
    if (FAILED(Av::Scaler::Create({frame.width, frame.height, AV_PIX_FMT_BGRA},
                                  {out.width, out.height, AV_PIX_FMT_BGRA}, scaler))) {
        LOG4CXX_ERROR(PatternsLog(), "RenderPicture(): the image " << file.string() << " cannot be scaled");
        return false;
    }
    const std::uint8_t* source[4] = {reinterpret_cast<const std::uint8_t*>(frame.pixels.data()), nullptr, nullptr,
                                     nullptr};
    const int sourceStride[4] = {frame.width * 4, 0, 0, 0};
    std::uint8_t* target[4] = {out.bytes.data(), nullptr, nullptr, nullptr};
    const int targetStride[4] = {out.width * 4, 0, 0, 0};
    if (FAILED(scaler->Convert(source, sourceStride, target, targetStride)))
        return false;
    // Alpha is the fourth byte of a pixel; forcing it to 255 drops the file's transparency without
    // blending.
    for (std::size_t i = 3; i < out.bytes.size(); i += 4)
        out.bytes[i] = 255;
    return true;
}

} // namespace

void Bgra::Resize(int w, int h)
{
    // Negative sizes become 0, which leaves an empty buffer. The new bytes are all 0, alpha
    // included, until something is painted.
    width = std::max(0, w);
    height = std::max(0, h);
    bytes.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
}

void Bgra::Set(int x, int y, std::uint32_t rgb)
{
    // There is no bounds check here, so callers clip first. 0x112233 is stored as 33 22 11 FF.
    std::uint8_t* p = Pixel(x, y);
    p[0] = static_cast<std::uint8_t>(rgb);
    p[1] = static_cast<std::uint8_t>(rgb >> 8);
    p[2] = static_cast<std::uint8_t>(rgb >> 16);
    p[3] = 255;
}

void DrawStamp(Bgra& picture, int x, int y, std::uint32_t value)
{
    for (int bit = 0; bit < 32; ++bit) {
        // Bit 31 comes first, at the top left; a value of 1 lights just the last cell, at x + 28,
        // y + 12.
        const std::uint32_t rgb = (value >> (31 - bit)) & 1 ? 0xFFFFFFu : 0u;
        const int left = x + (bit % kStampColumns) * kStampCell;
        const int top = y + (bit / kStampColumns) * kStampCell;
        // Clipped per pixel: a cell whose left is -2 still shows its last two columns.
        for (int py = std::max(0, top); py < std::min(picture.height, top + kStampCell); ++py)
            for (int px = std::max(0, left); px < std::min(picture.width, left + kStampCell); ++px)
                picture.Set(px, py, rgb);
    }
}

void RenderPicture(const Picture& picture, const std::filesystem::path& folder, int originX, int originY,
                   std::uint32_t desktop, Bgra& out)
{
    switch (picture.type) {
    case Picture::Type::Grid:
        // With origin (1920, 0) the first pixel is GridColor(1920, 0) = 0x800007, so adjoining
        // pictures continue one grid.
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                out.Set(x, y, GridColor(originX + x, originY + y));
        return;
    case Picture::Type::Solid:
        Fill(out, picture.rgb);
        return;
    case Picture::Type::Desktop:
        Fill(out, desktop);
        return;
    case Picture::Type::Image: {
        const std::filesystem::path file(picture.file);
        if (!ScaledImage(file.is_absolute() ? file : folder / file, out))
            Fill(out, 0);
        return;
    }
    case Picture::Type::X11:
        Fill(out, 0);   // the X screen's pixels come from the grabber
        return;
    case Picture::Type::V4l2:
        Fill(out, 0);   // a capture node's pixels come from its stream
        return;
    }
}

std::filesystem::path MachineFolder()
{
    try {
        return Win32::Root();
    } catch (...) {
        // With an empty folder, folder / file is just the relative name, which then resolves
        // against the current directory.
        return {};
    }
}

} // namespace Devices
