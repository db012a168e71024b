/*
 * Translates between DirectShow video media types and the plane pointers and strides that FFmpeg's
 * pixel routines work on. LayoutOf validates a media type and reduces it to a VideoLayout, whose
 * Planes then slices a sample buffer of that shape. MakeRgbType goes the other way and builds a
 * complete RGB media type from a target. RGB rows are padded to four bytes throughout, as Windows
 * bitmaps require.
 */
#include "platform/outside/sorvanti/video_format.h"

#include "platform/av/formats.h"
#include "platform/gdi/bitmaps.h"
#include "platform/mmtypes/dshow_guids.h"

#include <cstdlib>
#include <cstring>

namespace Sorvanti {
namespace {

// Also keeps the size arithmetic in range: 8192 x 8192 at 32 bits is 268435456 bytes, which fits
// an int.
constexpr int kMaxSide = 8192;

const RgbTarget kTargets[] = {
    {&MEDIASUBTYPE_RGB32, AV_PIX_FMT_BGR0, 32},     {&MEDIASUBTYPE_RGB24, AV_PIX_FMT_BGR24, 24},
    {&MEDIASUBTYPE_ARGB32, AV_PIX_FMT_BGRA, 32},    {&MEDIASUBTYPE_RGB555, AV_PIX_FMT_RGB555LE, 16},
    {&MEDIASUBTYPE_RGB565, AV_PIX_FMT_RGB565LE, 16}, {&MEDIASUBTYPE_RGB8, AV_PIX_FMT_RGB8, 8},
};

} // namespace

const RgbTarget* FindRgbTarget(REFGUID subtype)
{
    // The result points into the static table, so callers may keep it and must not free it.
    for (const RgbTarget& target : kTargets)
        if (IsEqualGUID(*target.subtype, subtype))
            return &target;
    return nullptr;
}

std::optional<VideoLayout> LayoutOf(const CMediaType& type)
{
    if (!IsEqualGUID(*type.Type(), MEDIATYPE_Video))
        return std::nullopt;
    const VIDEOINFOHEADER* info = type.VideoInfo();
    if (!info)
        return std::nullopt;
    VideoLayout layout;
    layout.format = Av::PixelFormatOfSubtype(*type.Subtype());
    if (layout.format == AV_PIX_FMT_NONE || layout.format == AV_PIX_FMT_PAL8)
        return std::nullopt;
    const LONG width = info->bmiHeader.biWidth, height = info->bmiHeader.biHeight;
    layout.rgb = FindRgbTarget(*type.Subtype()) != nullptr;
    // A negative height marks a top-down bitmap, which is accepted for RGB only.
    if (width < 2 || width > kMaxSide || height == 0 || std::abs(height) > kMaxSide || (!layout.rgb && height < 0))
        return std::nullopt;
    layout.width = static_cast<int>(width);
    layout.height = static_cast<int>(std::abs(height));
    // RGB height 480 gives bottomUp true; -480 gives false, with 480 stored either way.
    layout.bottomUp = layout.rgb && height > 0;
    // Even sides let subsampled chroma planes divide without a remainder.
    if (!layout.rgb && (layout.width % 2 || layout.height % 2))
        return std::nullopt;
    // For RGB this only proves the format and size are usable, because it counts unpadded rows:
    // three RGB24 pixels take 9 bytes here but 12 in a bitmap.
    const int size = av_image_get_buffer_size(layout.format, layout.width, layout.height, 1);
    if (size <= 0)
        return std::nullopt;
    if (layout.rgb) {
        const WORD bits = FindRgbTarget(*type.Subtype())->bits;
        layout.imageBytes = WIDTHBYTES(static_cast<DWORD>(layout.width) * bits) * static_cast<DWORD>(layout.height);
    } else {
        layout.imageBytes = static_cast<DWORD>(size);
    }
    return layout;
}

void VideoLayout::Planes(BYTE* buffer, std::uint8_t* planes[4], int strides[4]) const
{
    if (rgb) {
        const RgbTarget* target = nullptr;
        for (const RgbTarget& t : kTargets)
            if (t.format == format)
                target = &t;
        const int stride = static_cast<int>(WIDTHBYTES(static_cast<DWORD>(width) * (target ? target->bits : 32)));
        // A bottom-up image starts at its last stored row and walks backwards. For 640x480 at 32
        // bits, the stride is 2560, so plane 0 begins at byte 1226240 with stride -2560.
        planes[0] = bottomUp ? buffer + static_cast<std::size_t>(stride) * (height - 1) : buffer;
        strides[0] = bottomUp ? -stride : stride;
        planes[1] = planes[2] = planes[3] = nullptr;
        strides[1] = strides[2] = strides[3] = 0;
        return;
    }
    // Strides come first because the pointer call reads them to place each plane.
    av_image_fill_linesizes(strides, format, width);
    av_image_fill_pointers(planes, format, height, buffer, strides);
}

// Expects a positive height, which describes a bottom-up image and is cast to unsigned for the
// image size. If allocation fails, the type is left with its GUIDs already set.
HRESULT MakeRgbType(const RgbTarget& target, int width, int height, REFERENCE_TIME frameTime, CMediaType* type)
{
    const bool palette = target.bits == 8, masks = IsEqualGUID(*target.subtype, MEDIASUBTYPE_RGB565);
    // The palette or the three colour masks sit directly after the header in the same block, so
    // the length must include them.
    const ULONG length = sizeof(VIDEOINFOHEADER) + (palette ? 256 * sizeof(RGBQUAD) : masks ? 3 * sizeof(DWORD) : 0);
    type->InitMediaType();
    type->SetType(&MEDIATYPE_Video);
    type->SetSubtype(target.subtype);
    type->SetFormatType(&FORMAT_VideoInfo);
    BYTE* block = type->AllocFormatBuffer(length);
    if (!block)
        return E_OUTOFMEMORY;
    std::memset(block, 0, length);
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(block);
    info->AvgTimePerFrame = frameTime;
    BITMAPINFOHEADER& header = info->bmiHeader;
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = target.bits;
    header.biCompression = masks ? BI_BITFIELDS : BI_RGB;
    header.biSizeImage = WIDTHBYTES(static_cast<DWORD>(width) * target.bits) * static_cast<DWORD>(height);
    if (palette) {
        header.biClrUsed = 256;
        auto* colors = reinterpret_cast<RGBQUAD*>(block + sizeof(VIDEOINFOHEADER));
        for (int i = 0; i < 256; ++i) { // index bits RRRGGGBB
            // Scales each field to 0-255. Index 73 is 01001001, so red 2 and green 2 become 72 and
            // blue 1 becomes 85.
            colors[i].rgbRed = static_cast<BYTE>(((i >> 5) & 7) * 255 / 7);
            colors[i].rgbGreen = static_cast<BYTE>(((i >> 2) & 7) * 255 / 7);
            colors[i].rgbBlue = static_cast<BYTE>((i & 3) * 255 / 3);
        }
    } else if (masks) {
        // BI_BITFIELDS requires these masks, in red, green, blue order; without them 16-bit pixels
        // would be read as 5-5-5.
        auto* bits = reinterpret_cast<DWORD*>(block + sizeof(VIDEOINFOHEADER));
        bits[0] = 0xF800;
        bits[1] = 0x07E0;
        bits[2] = 0x001F;
    }
    type->SetSampleSize(header.biSizeImage);
    type->SetTemporalCompression(FALSE);
    return S_OK;
}

} // namespace Sorvanti
