// Image lists: images of one size, each with its mask, drawn through the
// mask or blended by their alpha.

#include "platform/gdi/image_list.h"

#include "platform/gdi/dc.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/icon_object.h"
#include "platform/win32/errors.h"

#include <vector>

namespace {

// The object behind an HIMAGELIST. Images are stored at exactly width x height, and the strip and
// drawing code index their pixels on that basis.
struct ImageList : Gdi::Object {
    ImageList() : Gdi::Object(Gdi::kImageListObjectType) {}
    int width = 0;
    int height = 0;
    UINT flags = 0;
    // CLR_NONE means no background is filled, so the target shows through.
    COLORREF background = CLR_NONE;
    std::vector<Gdi::MaskedImage> images;
    // The strip bitmaps ImageList_GetImageInfo hands out, remade on each call.
    HBITMAP strip = nullptr;
    HBITMAP stripMask = nullptr;

    // The strip bitmaps belong to the list: handles a caller got from ImageList_GetImageInfo end
    // with it.
    ~ImageList() override
    {
        if (strip)
            DeleteObject(strip);
        if (stripMask)
            DeleteObject(stripMask);
    }
};

// Turns a handle into its list. The type is checked before the cast because image lists share the
// handle table with other GDI objects. The returned pointer shares ownership, so the list stays
// alive while the calling function uses it.
std::shared_ptr<ImageList> Find(HIMAGELIST handle)
{
    auto found = Gdi::LookupObject(reinterpret_cast<HGDIOBJ>(handle));
    if (!found || found->type != Gdi::kImageListObjectType) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<ImageList>(found);
}

bool Valid(const ImageList& list, int index) { return index >= 0 && index < static_cast<int>(list.images.size()); }

// Without ILC_MASK every pixel is drawn.
Gdi::MaskedImage Prepared(const ImageList& list, Gdi::MaskedImage image)
{
    // Scaling comes first, so that an image of another size fits the list before it is stored.
    image = image.Scaled(list.width, list.height);
    if (!(list.flags & ILC_MASK) && !image.hasAlpha)
        image.mask.assign(image.mask.size(), 0);
    return image;
}

} // namespace

// The last parameter, the growth step, is ignored, since the vector grows by itself. A new list is
// empty whatever the initial count is.
HIMAGELIST ImageList_Create(int width, int height, UINT flags, int initial, int)
{
    // The upper limit bounds an image to 4096 * 4096, about 16.8 million pixels.
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto list = std::make_shared<ImageList>();
    list->width = width;
    list->height = height;
    list->flags = flags;
    // Only a reservation hint: a value outside the range is ignored and does not make the call
    // fail.
    if (initial > 0 && initial < 4096)
        list->images.reserve(static_cast<size_t>(initial));
    return reinterpret_cast<HIMAGELIST>(Gdi::InsertObject(list));
}

BOOL ImageList_Destroy(HIMAGELIST handle)
{
    // Checks the type first, so a handle to another kind of object is not removed through this
    // function.
    if (!Find(handle))
        return FALSE;
    return Gdi::RemoveObject(reinterpret_cast<HGDIOBJ>(handle)) ? TRUE : FALSE;
}

int ImageList_GetImageCount(HIMAGELIST handle)
{
    auto list = Find(handle);
    return list ? static_cast<int>(list->images.size()) : 0;
}

// Shrinking drops images from the end; growing appends blank ones to be filled later, for instance
// by ImageList_ReplaceIcon with their index.
BOOL ImageList_SetImageCount(HIMAGELIST handle, UINT count)
{
    auto list = Find(handle);
    if (!list || count > 65535)
        return FALSE;
    Gdi::MaskedImage blank;
    blank.width = list->width;
    blank.height = list->height;
    blank.pixels.assign(static_cast<size_t>(list->width) * list->height, 0);
    // Mask 1 everywhere makes the blank image fully transparent.
    blank.mask.assign(blank.pixels.size(), 1);
    list->images.resize(count, blank);
    return TRUE;
}

BOOL ImageList_GetIconSize(HIMAGELIST handle, int* width, int* height)
{
    auto list = Find(handle);
    if (!list || !width || !height)
        return FALSE;
    *width = list->width;
    *height = list->height;
    return TRUE;
}

int ImageList_ReplaceIcon(HIMAGELIST handle, int index, HICON iconHandle)
{
    auto list = Find(handle);
    auto icon = Gdi::LookupIcon(iconHandle);
    // Also replaces the invalid-handle error that Find may have set, so a bad list, icon or index
    // reports the same code.
    if (!list || !icon || (index != -1 && !Valid(*list, index))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // The list keeps its own scaled copy, so the caller may destroy the icon afterwards.
    Gdi::MaskedImage image = Prepared(*list, icon->image);
    if (index == -1) {
        list->images.push_back(std::move(image));
        return static_cast<int>(list->images.size()) - 1;
    }
    list->images[static_cast<size_t>(index)] = std::move(image);
    return index;
}

// Cuts a bitmap into images from left to right and returns the index of the first. A bitmap 70
// wide in a list of width 16 gives 4 images, and the last 6 columns are dropped. Rows beyond the
// list's height are ignored; if the bitmap is shorter, the remaining rows stay 0.
int ImageList_Add(HIMAGELIST handle, HBITMAP image, HBITMAP mask)
{
    auto list = Find(handle);
    auto bitmap = Gdi::LookupObjectAs<Gdi::Bitmap>(image);
    auto maskBitmap = mask ? Gdi::LookupObjectAs<Gdi::Bitmap>(mask) : nullptr;
    // A bitmap narrower than one image is refused, so count below is at least 1.
    if (!list || !bitmap || (mask && !maskBitmap) || bitmap->width < list->width) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const int first = static_cast<int>(list->images.size());
    const int count = bitmap->width / list->width;
    for (int i = 0; i < count; ++i) {
        Gdi::MaskedImage part;
        part.width = list->width;
        part.height = list->height;
        part.pixels.assign(static_cast<size_t>(list->width) * list->height, 0);
        part.mask.assign(part.pixels.size(), 0);
        for (int y = 0; y < list->height && y < bitmap->height; ++y)
            for (int x = 0; x < list->width; ++x) {
                const int sx = i * list->width + x;
                const size_t at = static_cast<size_t>(y) * list->width + x;
                std::uint32_t v = bitmap->Pixel(sx, y);
                // Only 32-bpp bitmaps carry alpha, in the fourth byte of a pixel. One non-zero
                // value makes the whole image an alpha image; if all are 0, the channel counts as
                // unused and the mask decides instead.
                if (bitmap->bitsPerPixel == 32) {
                    const unsigned a = bitmap->Row(y)[sx * 4 + 3];
                    v |= static_cast<std::uint32_t>(a) << 24;
                    part.hasAlpha = part.hasAlpha || a != 0;
                }
                part.pixels[at] = v;
                // White in the mask bitmap marks a transparent pixel.
                part.mask[at] = maskBitmap && maskBitmap->Pixel(sx, y) == 0xFFFFFF ? 1 : 0;
            }
        // In a list without ILC_MASK, an image without alpha is drawn solid even if a mask was
        // given.
        if (!part.hasAlpha && !(list->flags & ILC_MASK))
            part.mask.assign(part.mask.size(), 0);
        list->images.push_back(std::move(part));
    }
    return count > 0 ? first : -1;
}

// Adds the images without a mask, then builds their masks from the pixels that have the key
// colour.
int ImageList_AddMasked(HIMAGELIST handle, HBITMAP image, COLORREF key)
{
    const int first = ImageList_Add(handle, image, nullptr);
    auto list = Find(handle);
    if (first < 0 || !list)
        return first;
    // A COLORREF has red in its low byte, stored pixels have blue there, so the channels are
    // swapped: RGB(255, 128, 0) is 0x0080FF as a COLORREF and becomes 0xFF8000.
    const std::uint32_t rgb = (static_cast<std::uint32_t>(GetRValue(key)) << 16) |
                              (static_cast<std::uint32_t>(GetGValue(key)) << 8) | GetBValue(key);
    // Starts at the first new image, so images added earlier keep their pixels even where they
    // contain the key colour.
    for (size_t i = static_cast<size_t>(first); i < list->images.size(); ++i) {
        Gdi::MaskedImage& m = list->images[i];
        for (size_t p = 0; p < m.pixels.size(); ++p)
            if ((m.pixels[p] & 0xFFFFFF) == rgb) {
                m.mask[p] = 1;
                m.pixels[p] = 0;
            }
        // The mask must now decide: ImageList_DrawEx would blend an image flagged as alpha and not
        // look at its mask.
        m.hasAlpha = false;
    }
    return first;
}

// Index -1 empties the list. Removing a single image moves the later ones down by one, so indexes
// a caller has stored may then mean other images.
BOOL ImageList_Remove(HIMAGELIST handle, int index)
{
    auto list = Find(handle);
    if (!list || (index != -1 && !Valid(*list, index)))
        return FALSE;
    if (index == -1)
        list->images.clear();
    else
        list->images.erase(list->images.begin() + index);
    return TRUE;
}

// The style parameter is ignored: the icon gets the stored pixels and mask, without the list's
// background colour.
HICON ImageList_GetIcon(HIMAGELIST handle, int index, UINT)
{
    auto list = Find(handle);
    if (!list || !Valid(*list, index))
        return nullptr;
    return Gdi::InsertIcon(list->images[static_cast<size_t>(index)], false);
}

// Lays all images out in one colour strip and one mask strip, and gives the rectangle of the
// wanted image within them. The cost grows with the whole list, not with the one image.
BOOL ImageList_GetImageInfo(HIMAGELIST handle, int index, IMAGEINFO* info)
{
    auto list = Find(handle);
    if (!list || !info || !Valid(*list, index))
        return FALSE;
    // One strip of every image, side by side, and its mask.
    if (list->strip)
        DeleteObject(list->strip);
    // The handles from an earlier call end here, so a caller must not keep them across calls.
    if (list->stripMask)
        DeleteObject(list->stripMask);
    const int count = static_cast<int>(list->images.size());
    list->strip = CreateBitmap(list->width * count, list->height, 1, 32, nullptr);
    list->stripMask = CreateBitmap(list->width * count, list->height, 1, 1, nullptr);
    auto strip = Gdi::LookupObjectAs<Gdi::Bitmap>(list->strip);
    auto mask = Gdi::LookupObjectAs<Gdi::Bitmap>(list->stripMask);
    if (!strip || !mask)
        return FALSE;
    for (int i = 0; i < count; ++i) {
        const Gdi::MaskedImage& m = list->images[static_cast<size_t>(i)];
        for (int y = 0; y < list->height; ++y)
            for (int x = 0; x < list->width; ++x) {
                const size_t at = static_cast<size_t>(y) * list->width + x;
                // Bytes are written as blue, green, red, alpha, the order of a 32-bpp bitmap in
                // memory.
                unsigned char* p = strip->Row(y) + (i * list->width + x) * 4;
                const std::uint32_t v = m.pixels[at];
                p[0] = static_cast<unsigned char>(v);
                p[1] = static_cast<unsigned char>(v >> 8);
                p[2] = static_cast<unsigned char>(v >> 16);
                p[3] = static_cast<unsigned char>(v >> 24);
                // White stands for transparent, the same convention ImageList_Add reads.
                mask->SetPixel(i * list->width + x, y, m.mask[at] ? 0xFFFFFFu : 0u);
            }
    }
    strip->Surface();
    mask->Surface();
    info->hbmImage = list->strip;
    info->hbmMask = list->stripMask;
    info->Unused1 = info->Unused2 = 0;
    // In a 16 x 16 list, index 2 gives left 32, top 0, right 48, bottom 16.
    info->rcImage = RECT{index * list->width, 0, (index + 1) * list->width, list->height};
    return TRUE;
}

// Only stores the colour; it takes effect when a later draw passes CLR_DEFAULT. CLR_NONE comes
// back both for an invalid handle and for a list that had no background.
COLORREF ImageList_SetBkColor(HIMAGELIST handle, COLORREF color)
{
    auto list = Find(handle);
    if (!list)
        return CLR_NONE;
    const COLORREF previous = list->background;
    list->background = color;
    return previous;
}

COLORREF ImageList_GetBkColor(HIMAGELIST handle)
{
    auto list = Find(handle);
    return list ? list->background : CLR_NONE;
}

// Draws one image in three steps: crop or pad it to the target, fill the background if asked, then
// blend. The foreground colour is ignored.
BOOL ImageList_DrawEx(HIMAGELIST handle, int index, HDC dcHandle, int x, int y, int width, int height,
                      COLORREF background, COLORREF, UINT style)
{
    auto list = Find(handle);
    auto dc = Gdi::LookupDC(dcHandle);
    if (!list || !dc || !Valid(*list, index))
        return FALSE;
    const Gdi::MaskedImage& image = list->images[static_cast<size_t>(index)];
    const int w = width > 0 ? width : list->width;
    const int h = height > 0 ? height : list->height;
    // The comparison below uses device units, so a DC mapping that changes the size leads to
    // cropping or padding too.
    const RECT target = dc->ToDevice(RECT{x, y, x + w, y + h});
    const int tw = target.right - target.left, th = target.bottom - target.top;
    // Nothing to draw counts as success.
    if (tw <= 0 || th <= 0)
        return TRUE;
    // Works on a copy, because the steps below rewrite pixels and the stored image must stay as it
    // is.
    Gdi::MaskedImage shown = image;
    if (tw != list->width || th != list->height) {
        // A part of the image from its top-left corner, as the list draws it.
        shown = Gdi::MaskedImage{};
        shown.width = tw;
        shown.height = th;
        shown.hasAlpha = image.hasAlpha;
        shown.pixels.assign(static_cast<size_t>(tw) * th, 0);
        // Padding starts out transparent. For a 16-wide image, a target 8 wide shows its left 8
        // columns, and one 24 wide leaves columns 16 to 23 clear.
        shown.mask.assign(shown.pixels.size(), 1);
        for (int yy = 0; yy < th && yy < image.height; ++yy)
            for (int xx = 0; xx < tw && xx < image.width; ++xx) {
                shown.pixels[static_cast<size_t>(yy) * tw + xx] = image.pixels[static_cast<size_t>(yy) * image.width + xx];
                shown.mask[static_cast<size_t>(yy) * tw + xx] = image.mask[static_cast<size_t>(yy) * image.width + xx];
            }
    }
    // Shows the mask itself, white where transparent and black elsewhere. It returns before the
    // background step, so the background colour plays no part.
    if (style & ILD_MASK) {
        Gdi::MaskedImage maskOnly = shown;
        for (size_t i = 0; i < maskOnly.pixels.size(); ++i)
            maskOnly.pixels[i] = maskOnly.mask[i] ? 0xFFFFFFFFu : 0xFF000000u;
        maskOnly.hasAlpha = false;
        maskOnly.Draw(*dc, target, DI_IMAGE);
        return TRUE;
    }
    // CLR_DEFAULT takes the list's own colour, while another value, CLR_NONE included, overrides
    // it.
    const COLORREF back = background == CLR_DEFAULT ? list->background : background;
    // The fill covers the whole target before the image is drawn, so the colour shows through its
    // transparent pixels.
    if (!(style & ILD_TRANSPARENT) && back != CLR_NONE)
        Gdi::FillDeviceRect(*dc, target, back & 0xFFFFFF);
    // Here the alpha alone sets the coverage; the mask is not turned into alpha as it is below.
    if (shown.hasAlpha) {
        shown.Draw(*dc, target, DI_NORMAL);
        return TRUE;
    }
    // Masked: transparent pixels stay, the others are copied.
    for (size_t i = 0; i < shown.pixels.size(); ++i)
        shown.pixels[i] = shown.mask[i] ? 0 : (shown.pixels[i] | 0xFF000000u);
    // The loop left alpha 0 or 255 only: 0x00123456 becomes 0xFF123456 where drawn and 0 where
    // masked. Flagged as alpha, the blend then copies a pixel or skips it.
    shown.hasAlpha = true;
    shown.Draw(*dc, target, DI_NORMAL);
    return TRUE;
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style)
{
    // Width and height 0 select the list's image size, and CLR_DEFAULT its background colour.
    return ImageList_DrawEx(list, index, dc, x, y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, style);
}
