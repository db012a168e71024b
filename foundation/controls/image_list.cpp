/*
 * Loads icon resources into an image list and makes grey copies of icons. AddIcon loads one icon,
 * swaps it for the result of MakeGrayIcon when asked, and adds it to the list. MakeGrayIcon takes
 * an icon apart into bitmaps, has GreyBits or GreyPixels fill a new colour bitmap of the same
 * format, and builds an icon from that and the old mask. The caller owns the icon MakeGrayIcon
 * returns; AddIcon destroys its own icons.
 */
#include "foundation/controls/image_list.h"

#include "platform/ui/pictures.h"
#include "platform/win32/resources.h"

#include <cstdint>
#include <vector>

namespace QVXCtrl {

IMPLEMENT_DYNAMIC(QVXImageList, CImageList)

namespace {

// Computed in double and narrowed to single precision before truncation.
int GreyLevel(double red, double green, double blue, int r, int g, int b)
{
    // A double sum a hair below a whole number rounds to that number as a float, so truncation
    // does not lose a level.
    const float level = static_cast<float>(red * r + green * g + blue * b);
    return static_cast<int>(level);
}

// 32 bpp: grey from the luminance weights and a third of the alpha.
bool GreyBits(HBITMAP colour, HBITMAP grey, int width, int height)
{
    const LONG bytes = static_cast<LONG>(width) * height * 4;
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(bytes));
    // A short read counts as failure, so a partly filled buffer is never written out.
    if (::GetBitmapBits(colour, bytes, bits.data()) != bytes)
        return false;
    // Rows at 32 bpp have no padding, so the buffer is one run of pixels.
    for (std::size_t i = 0; i < bits.size(); i += 4) {   // B, G, R, A
        const auto level = static_cast<std::uint8_t>(GreyLevel(0.299, 0.587, 0.114, bits[i + 2], bits[i + 1], bits[i]));
        bits[i] = bits[i + 1] = bits[i + 2] = level;
        bits[i + 3] = static_cast<std::uint8_t>(bits[i + 3] / 3);
    }
    return ::SetBitmapBits(grey, static_cast<DWORD>(bytes), bits.data()) == bytes;
}

// Other depths, pixel by pixel: black stays black, anything else a light grey.
bool GreyPixels(HBITMAP colour, HBITMAP grey, int width, int height)
{
    HDC source = ::CreateCompatibleDC(nullptr);
    HDC target = ::CreateCompatibleDC(nullptr);
    bool done = false;
    if (source && target) {
        // The old bitmaps are selected back below: the caller deletes both bitmaps, and GDI does
        // not delete one that is still selected into a DC.
        HGDIOBJ oldSource = ::SelectObject(source, colour);
        HGDIOBJ oldTarget = ::SelectObject(target, grey);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const COLORREF c = ::GetPixel(source, x, y);
                const int level = GreyLevel(0.0997, 0.1957, 0.038, GetRValue(c), GetGValue(c), GetBValue(c));
                // The weights add up to 0.3334, so white gives level 85 and ends at 239; level 1
                // ends at 155.
                const auto value = static_cast<BYTE>(level == 0 ? 0 : level + 154);
                ::SetPixelV(target, x, y, RGB(value, value, value));
            }
        ::SelectObject(source, oldSource);
        ::SelectObject(target, oldTarget);
        done = true;
    }
    if (source)
        ::DeleteDC(source);
    if (target)
        ::DeleteDC(target);
    return done;
}

} // namespace

int QVXImageList::AddIcon(UINT id, int width, int height, BOOL grey)
{
    auto icon = static_cast<HICON>(
        ::LoadImage(AfxGetResourceHandle(), MAKEINTRESOURCE(id), IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
    if (!icon)
        return -1;
    if (grey) {
        // The loaded icon is destroyed before the null check, so a failed conversion leaks
        // nothing.
        HICON greyIcon = MakeGrayIcon(icon);
        ::DestroyIcon(icon);
        icon = greyIcon;
        if (!icon)
            return -1;
    }
    // Index -1 appends. The list keeps its own copy of the image, so the icon can be destroyed
    // next.
    const int index = ::ImageList_ReplaceIcon(m_hImageList, -1, icon);
    ::DestroyIcon(icon);
    return index;
}

HICON QVXImageList::MakeGrayIcon(HICON icon)
{
    ICONINFO info{};
    // GetIconInfo hands out new bitmaps that belong to this method, hence the deletes at the end
    // on success and failure alike.
    if (!::GetIconInfo(icon, &info))
        return nullptr;
    HICON result = nullptr;
    BITMAP colour{};
    // A black and white icon has no colour bitmap, and the result stays null.
    if (info.hbmColor && ::GetObject(info.hbmColor, sizeof(colour), &colour) == sizeof(colour)) {
        // The colour bitmap's own size: the hot spot need not be the centre.
        const int width = colour.bmWidth;
        const int height = colour.bmHeight;
        HBITMAP grey = ::CreateBitmap(width, height, colour.bmPlanes, colour.bmBitsPixel, nullptr);
        if (grey) {
            const bool greyed = colour.bmBitsPixel == 32 ? GreyBits(info.hbmColor, grey, width, height)
                                                          : GreyPixels(info.hbmColor, grey, width, height);
            if (greyed) {
                ICONINFO made{TRUE, info.xHotspot, info.yHotspot, info.hbmMask, grey};
                // The new icon gets copies of both bitmaps, so grey and the mask can be deleted
                // afterwards.
                result = ::CreateIconIndirect(&made);
            }
            ::DeleteObject(grey);
        }
    }
    if (info.hbmColor)
        ::DeleteObject(info.hbmColor);
    if (info.hbmMask)
        ::DeleteObject(info.hbmMask);
    return result;
}

} // namespace QVXCtrl
