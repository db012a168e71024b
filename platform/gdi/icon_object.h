#pragma once
// The object behind an HICON, for the icon and image list code.

#include "platform/gdi/gdi_objects.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Gdi {

// Not an OBJ_ type: GetObjectType answers it for no public kind.
constexpr DWORD kIconObjectType = 0x1001;
constexpr DWORD kImageListObjectType = 0x1002;

// A picture with a mask, as icons and image lists keep them.
struct MaskedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;   // straight 0xAARRGGBB, top row first
    std::vector<unsigned char> mask;     // 1 = transparent, one byte per pixel
    bool hasAlpha = false;               // some alpha is not 0: blended, else masked

    // Scaled copy (nearest pixel when enlarging, area average when shrinking).
    MaskedImage Scaled(int width, int height) const;
    // Draws through clip of dc at device rectangle target (its size is the image's).
    void Draw(const struct DeviceContext& dc, const RECT& target, UINT flags) const;
};

struct Icon : Object {
    Icon() : Object(kIconObjectType) {}
    MaskedImage image;
    POINT hotspot{0, 0};
    bool isIcon = true;
    bool shared = false;
};

std::shared_ptr<Icon> LookupIcon(HICON icon);
HICON InsertIcon(MaskedImage image, bool shared, bool isIcon = true, POINT hotspot = POINT{-1, -1});
// The pixels and mask of bitmaps (a colour one may be null: then mask is
// twice as high, AND over XOR).
bool ImageFromBitmaps(HBITMAP color, HBITMAP mask, MaskedImage& image);

} // namespace Gdi
