#pragma once
// The pictures simulated cameras and monitors show (the position-coded grid,
// a solid colour, an image file) as BGRA pixels, and the stamp of 32 cells
// that carries a frame's number or a monitor's clock.

#include "platform/devices/model.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Devices {

// B, G, R, A bytes a pixel, top row first, rows packed.
struct Bgra {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;

    void Resize(int w, int h);
    std::uint8_t* Pixel(int x, int y) { return bytes.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
    const std::uint8_t* Pixel(int x, int y) const
    {
        return bytes.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
    void Set(int x, int y, std::uint32_t rgb);
};

// The grid's colour (0x00RRGGBB) at grid position (x, y), both at least 0.
constexpr std::uint32_t GridColor(int x, int y)
{
    const std::uint32_t r = static_cast<std::uint32_t>(x) & 255;
    const std::uint32_t g = static_cast<std::uint32_t>(y) & 255;
    const std::uint32_t b = ((static_cast<std::uint32_t>(x) >> 8) & 15) | ((static_cast<std::uint32_t>(y) >> 8) << 4);
    return (r << 16) | (g << 8) | (b & 255);
}

// The stamp: 8 x 4 cells of 4 x 4 pixels at (8, 8), row by row, most
// significant bit first; white for 1, black for 0.
constexpr int kStampX = 8;
constexpr int kStampY = 8;
constexpr int kStampCell = 4;
constexpr int kStampColumns = 8;
constexpr int kStampRows = 4;
constexpr int kStampWidth = kStampCell * kStampColumns;
constexpr int kStampHeight = kStampCell * kStampRows;

// Draws value's stamp with its top-left corner at (x, y); cells outside the
// picture are left out.
void DrawStamp(Bgra& picture, int x, int y, std::uint32_t value);

// Reads a stamp at (8, 8) through a brightness sampler (0-255 at a pixel);
// false when the picture is too small for one.
template <typename Brightness>
bool ReadStampWith(int width, int height, Brightness brightness, std::uint32_t* value)
{
    if (width < kStampX + kStampWidth || height < kStampY + kStampHeight)
        return false;
    std::uint32_t v = 0;
    for (int bit = 0; bit < 32; ++bit) {
        const int cx = kStampX + (bit % kStampColumns) * kStampCell + kStampCell / 2;
        const int cy = kStampY + (bit / kStampColumns) * kStampCell + kStampCell / 2;
        v = (v << 1) | (brightness(cx, cy) >= 128 ? 1u : 0u);
    }
    *value = v;
    return true;
}

// Paints picture over out (out's size kept). origin is the grid position of
// out's top-left pixel; desktop the colour a Desktop picture takes. An image
// is read from folder/file (relative names), scaled to out's size; one that
// cannot be read leaves black and logs one ERROR.
void RenderPicture(const Picture& picture, const std::filesystem::path& folder, int originX, int originY,
                   std::uint32_t desktop, Bgra& out);

// The folder relative file names of devices.xml resolve against.
std::filesystem::path MachineFolder();

} // namespace Devices
