// BMP files and the DIBs inside icons: 1, 4, 8, 16, 24 and 32 bpp, top-down or
// bottom-up, BI_RGB and BI_BITFIELDS. RLE and embedded JPEG/PNG are refused.

#include "platform/gdi/codecs/codec_internal.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>

namespace Gdi::Codecs {
namespace {

using Detail::Argb;
using Detail::ReadLe16;
using Detail::ReadLe32;

// The bits offset in a BMP file counts from the start of the file, while DecodeDib counts from the
// DIB header, so DecodeBmp subtracts these 14 bytes.
constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kOs2HeaderSize = 64;
// Only EncodeBmp needs this size. The decoder accepts any header of 40 bytes or more and decides
// by its size which masks lie inside it.
constexpr std::uint32_t kV4HeaderSize = 108;

enum Compression : std::uint32_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitfields = 3,
    kJpeg = 4,
    kPng = 5,
    kAlphaBitfields = 6,
};

// One colour channel of a packed pixel, scaled to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    explicit Channel(std::uint32_t m = 0) : mask(m)
    {
        // A zero mask must skip this: it has no lowest set bit, and a zero max would be a divisor
        // in Get.
        if (mask) {
            shift = std::countr_zero(mask);
            max = mask >> shift;
        }
    }
    // Scales the masked bits to 0..255, rounding to nearest, or returns absent when the picture
    // has no such channel. With the mask 0x07E0, shift is 5 and max is 63, so a stored 32 gives
    // (32 * 255 + 31) / 63 = 130.
    std::uint32_t Get(std::uint32_t value, std::uint32_t absent) const
    {
        if (!mask)
            return absent;
        // 64 bits wide because a mask may cover all 32 bits, and the multiplication by 255 would
        // then overflow.
        const std::uint64_t v = (value & mask) >> shift;
        return static_cast<std::uint32_t>((v * 255 + max / 2) / max);
    }
};

// What ReadLayout learns from the header and DecodeDib needs to find and read the palette and the
// rows. Offsets count from the first byte of the DIB.
struct DibLayout {
    std::int64_t width = 0;
    std::int64_t height = 0; // rows of colour, without an icon's mask
    // Stays false for icons, whatever the sign of their height.
    bool topDown = false;
    int bpp = 0;
    std::uint32_t compression = kRgb;
    // A zero mask means that the channel is absent. All four stay zero for indexed and 24 bpp
    // pictures.
    std::uint32_t masks[4] = {}; // red, green, blue, alpha
    std::uint64_t paletteOffset = 0;
    std::uint64_t paletteCount = 0;     // entries the picture may index
    std::uint64_t paletteStored = 0;    // entries the header says follow
    std::uint32_t paletteEntrySize = 4;
};

// Checks the header and fills the layout, reading no palette or pixel data. Each read comes after
// a check that the bytes are there, so the order of the steps matters.
DecodeStatus ReadLayout(std::span<const std::uint8_t> dib, bool iconMask, DibLayout& layout)
{
    if (dib.size() < 4)
        return DecodeStatus::Truncated;
    const std::uint32_t headerSize = ReadLe32(dib.data());
    // 12 is the one size below 40 that is accepted. The fields read below end at byte 12 or byte
    // 36, so they lie inside the header once its whole size is known to be present.
    if (headerSize != kCoreHeaderSize && headerSize < kInfoHeaderSize)
        return DecodeStatus::Corrupt;
    if (dib.size() < headerSize)
        return DecodeStatus::Truncated;
    const std::uint8_t* h = dib.data();

    std::int64_t rawHeight = 0;
    std::uint32_t used = 0;
    // The 12-byte header has unsigned 16-bit sizes, no compression field and three-byte palette
    // entries. Its pictures are therefore always bottom-up and kRgb.
    if (headerSize == kCoreHeaderSize) {
        layout.width = ReadLe16(h + 4);
        rawHeight = ReadLe16(h + 6);
        layout.bpp = ReadLe16(h + 10);
        layout.paletteEntrySize = 3;
    } else {
        layout.width = static_cast<std::int32_t>(ReadLe32(h + 4));
        rawHeight = static_cast<std::int32_t>(ReadLe32(h + 8));
        layout.bpp = ReadLe16(h + 14);
        layout.compression = ReadLe32(h + 16);
        used = ReadLe32(h + 32);
    }

    switch (layout.compression) {
    case kRgb:
    case kBitfields:
    case kAlphaBitfields:
        break;
    case kRle8:
    case kRle4:
    case kJpeg:
    case kPng:
        return DecodeStatus::Unsupported;
    default:
        return DecodeStatus::Corrupt;
    }
    // OS/2 2.x headers number their compressions differently.
    if (headerSize == kOs2HeaderSize && layout.compression != kRgb)
        return DecodeStatus::Unsupported;

    switch (layout.bpp) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return DecodeStatus::Corrupt;
    }

    // An icon's height counts the colour rows and the mask rows together, so a stored 64 means 32
    // rows of colour.
    if (iconMask) {
        rawHeight = std::abs(rawHeight) / 2;
    } else if (rawHeight < 0) {
        layout.topDown = true;
        // rawHeight is 64 bits wide, so even the lowest 32-bit height can be negated.
        rawHeight = -rawHeight;
    }
    layout.height = rawHeight;
    // A negative width is passed on as zero, since a plain cast to unsigned would turn it into a
    // huge number.
    if (const DecodeStatus size = Detail::CheckSize(layout.width > 0 ? std::uint64_t(layout.width) : 0,
                                                    std::uint64_t(layout.height));
        size != DecodeStatus::Ok)
        return size;

    std::uint64_t masksAfterHeader = 0;
    if (layout.compression == kBitfields || layout.compression == kAlphaBitfields) {
        if (layout.bpp != 16 && layout.bpp != 32)
            return DecodeStatus::Corrupt;
        const std::size_t count = layout.compression == kAlphaBitfields ? 4 : 3;
        const std::uint8_t* at = h + kInfoHeaderSize;
        // Three masks need a header of 52 bytes and four need 56. With a 40-byte header the masks
        // come directly after it and push the palette back by 12 or 16 bytes.
        if (headerSize < kInfoHeaderSize + 4 * count) {
            // The masks follow a header too short to hold them.
            masksAfterHeader = 4 * count;
            if (dib.size() < headerSize + masksAfterHeader)
                return DecodeStatus::Truncated;
            at = h + headerSize;
        }
        for (std::size_t i = 0; i < count; ++i)
            layout.masks[i] = ReadLe32(at + 4 * i);
        // Headers of 56 bytes or more have an alpha mask at byte 52, even when the compression
        // names only three masks.
        if (count == 3 && headerSize >= kInfoHeaderSize + 16)
            layout.masks[3] = ReadLe32(h + kInfoHeaderSize + 12);
    } else if (layout.bpp == 16) {
        // Without masks in the file, 16 bpp means five bits per channel, with the top bit unused.
        layout.masks[0] = 0x7C00;
        layout.masks[1] = 0x03E0;
        layout.masks[2] = 0x001F;
    } else if (layout.bpp == 32) {
        layout.masks[0] = 0x00FF0000;
        layout.masks[1] = 0x0000FF00;
        layout.masks[2] = 0x000000FF;
        // Only icons give meaning to the fourth byte of BI_RGB pixels.
        if (iconMask)
            layout.masks[3] = 0xFF000000;
    }

    layout.paletteOffset = headerSize + masksAfterHeader;
    // Zero colours used stands for a full table, 16 entries at 4 bpp. Larger numbers are cut to
    // what an index can reach, which also keeps the count within the 256 places of Palette.
    if (layout.bpp <= 8) {
        const std::uint64_t full = std::uint64_t{1} << layout.bpp;
        layout.paletteCount = used == 0 ? full : std::min<std::uint64_t>(used, full);
        layout.paletteStored = layout.paletteCount;
    } else {
        layout.paletteStored = used; // an optional table nothing indexes
    }
    return DecodeStatus::Ok;
}

struct Palette {
    std::uint32_t colours[256] = {};
    std::uint64_t count = 0;
    // Pixels may hold an index past the stored entries, so a lookup beyond count gives opaque
    // black.
    std::uint32_t At(std::uint32_t index) const { return index < count ? colours[index] : Argb(0xFF, 0, 0, 0); }
};

// Turns one stored row into ARGB pixels. The caller must have checked that src holds a full row
// and that dst has room for the layout's width.
void DecodeRow(const std::uint8_t* src, const DibLayout& layout, const Palette& palette, const Channel (&channels)[4],
               std::uint32_t* dst)
{
    const std::int64_t width = layout.width;
    switch (layout.bpp) {
    case 1:
    case 4:
    case 8: {
        const int bpp = layout.bpp;
        const int perByte = 8 / bpp;
        const std::uint32_t mask = (1u << bpp) - 1;
        for (std::int64_t x = 0; x < width; ++x) {
            // The leftmost pixel sits in the highest bits. At 4 bpp, x = 0 gives shift 4 and x = 1
            // gives shift 0; at 1 bpp the shifts run from 7 down to 0.
            const int shift = 8 - bpp * (1 + static_cast<int>(x % perByte));
            dst[x] = palette.At((src[x / perByte] >> shift) & mask);
        }
        break;
    }
    case 24:
        for (std::int64_t x = 0; x < width; ++x, src += 3)
            dst[x] = Argb(0xFF, src[2], src[1], src[0]);
        break;
    case 16:
    case 32: {
        const int step = layout.bpp / 8;
        for (std::int64_t x = 0; x < width; ++x, src += step) {
            const std::uint32_t v = step == 2 ? ReadLe16(src) : ReadLe32(src);
            // A missing alpha channel reads as opaque, a missing colour channel as zero.
            dst[x] = Argb(channels[3].Get(v, 0xFF), channels[0].Get(v, 0), channels[1].Get(v, 0), channels[2].Get(v, 0));
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

namespace Detail {

// Decodes the DIB into the frame and describes it in info, which is filled only on success. A
// bitsOffset of zero means that the rows follow directly after the header, masks and palette. With
// iconMask set, a 1 bpp mask is expected after the colour rows.
DecodeStatus DecodeDib(std::span<const std::uint8_t> dib, std::size_t bitsOffset, bool iconMask, Frame& frame,
                       NativeInfo& info)
{
    DibLayout layout;
    if (const DecodeStatus status = ReadLayout(dib, iconMask, layout); status != DecodeStatus::Ok)
        return status;

    // The palette ends where the bits start; entries missing from it read as black.
    const std::uint64_t entrySize = layout.paletteEntrySize;
    std::uint64_t bitsAt = bitsOffset;
    if (bitsAt == 0)
        bitsAt = layout.paletteOffset + layout.paletteStored * entrySize;
    // This must come before the subtraction below, which is unsigned and would wrap.
    if (bitsAt < layout.paletteOffset)
        return DecodeStatus::Corrupt;
    Palette palette;
    // With a 40-byte header and bits at 120 there is room for (120 - 40) / 4 = 20 entries, even if
    // the header promises 256.
    palette.count = std::min<std::uint64_t>(layout.paletteCount, (bitsAt - layout.paletteOffset) / entrySize);
    if (layout.paletteOffset + palette.count * entrySize > dib.size())
        return DecodeStatus::Truncated;
    for (std::uint64_t i = 0; i < palette.count; ++i) {
        const std::uint8_t* p = dib.data() + layout.paletteOffset + i * entrySize;
        palette.colours[i] = Argb(0xFF, p[2], p[1], p[0]);
    }

    // Rows are padded to a multiple of four bytes: 13 pixels at 24 bpp are 312 bits, and (312 +
    // 31) / 32 * 4 = 40 bytes.
    const std::uint64_t stride = (static_cast<std::uint64_t>(layout.width) * layout.bpp + 31) / 32 * 4;
    const std::uint64_t height = static_cast<std::uint64_t>(layout.height);
    // Testing bitsAt first keeps the subtraction from wrapping. Once this has passed, maskAt is
    // within the data too, so the mask's size can be tested the same way.
    if (bitsAt > dib.size() || dib.size() - bitsAt < stride * height)
        return DecodeStatus::Truncated;
    const std::uint64_t maskStride = (static_cast<std::uint64_t>(layout.width) + 31) / 32 * 4;
    const std::uint64_t maskAt = bitsAt + stride * height;
    const bool haveMask = iconMask && dib.size() - maskAt >= maskStride * height;
    // Only a 32 bpp icon may come without a mask, because its fourth byte can carry the
    // transparency.
    if (iconMask && !haveMask && layout.bpp != 32)
        return DecodeStatus::Truncated;

    // Allocated only now, so a short file that claims a large picture is refused before any memory
    // is taken for it.
    if (!AllocateFrame(frame, static_cast<int>(layout.width), static_cast<int>(layout.height)))
        return DecodeStatus::OutOfMemory;
    const Channel channels[4] = {Channel(layout.masks[0]), Channel(layout.masks[1]), Channel(layout.masks[2]),
                                 Channel(layout.masks[3])};
    // Maps a stored row to its row in the frame. Of 7 bottom-up rows, stored row 0 becomes row 6.
    // The mask rows below use the same mapping.
    auto rowOf = [&](std::uint64_t stored) { return layout.topDown ? stored : height - 1 - stored; };
    for (std::uint64_t r = 0; r < height; ++r)
        DecodeRow(dib.data() + bitsAt + r * stride, layout, palette, channels,
                  frame.pixels.data() + rowOf(r) * static_cast<std::uint64_t>(frame.width));

    // A written alpha channel that is zero everywhere was left empty: the
    // picture is opaque, or for icons, transparent where the mask says.
    bool alpha = layout.masks[3] != 0 &&
                 std::any_of(frame.pixels.begin(), frame.pixels.end(), [](std::uint32_t p) { return (p >> 24) != 0; });
    // Each alpha byte is zero here, so setting the bits is enough to make the pixels opaque.
    if (layout.masks[3] != 0 && !alpha) {
        for (std::uint32_t& p : frame.pixels)
            p |= 0xFF000000;
    }
    // The mask counts only when the pixels have no alpha of their own. A set bit makes the pixel
    // fully transparent; for x = 10 that is bit 0x20 of byte 1.
    if (iconMask && !alpha && haveMask) {
        for (std::uint64_t r = 0; r < height; ++r) {
            const std::uint8_t* bits = dib.data() + maskAt + r * maskStride;
            std::uint32_t* dst = frame.pixels.data() + rowOf(r) * static_cast<std::uint64_t>(frame.width);
            for (std::int64_t x = 0; x < layout.width; ++x) {
                if (bits[x / 8] & (0x80 >> (x % 8)))
                    dst[x] = 0;
            }
        }
        alpha = true;
    }

    if (layout.bpp <= 8 && !iconMask)
        frame.palette.assign(palette.colours, palette.colours + palette.count);
    std::copy(std::begin(layout.masks), std::end(layout.masks), std::begin(info.masks));
    info.format = Format::Bmp;
    info.bitsPerPixel = layout.bpp;
    info.indexed = layout.bpp <= 8;
    info.hasAlpha = alpha;
    info.grey = false;
    info.interlaced = false;
    return DecodeStatus::Ok;
}

DecodeStatus DecodeBmp(std::span<const std::uint8_t> bytes, Image& out)
{
    // 18 bytes reach to the end of the DIB's size field, the last thing read here.
    if (bytes.size() < kFileHeaderSize + 4)
        return DecodeStatus::Truncated;
    const std::uint32_t bitsOffset = ReadLe32(bytes.data() + 10);
    const std::uint32_t headerSize = ReadLe32(bytes.data() + kFileHeaderSize);
    // The sum is taken in 64 bits so that a huge header size cannot wrap and pass. It also
    // guarantees that the subtraction below stays at zero or above.
    if (bitsOffset < kFileHeaderSize + std::uint64_t{headerSize})
        return DecodeStatus::Corrupt;
    out.frames.resize(1);
    return DecodeDib(bytes.subspan(kFileHeaderSize), bitsOffset - kFileHeaderSize, false, out.frames.front(),
                     out.info);
}

} // namespace Detail

// Writes 24 bpp with a 40-byte header when each pixel is opaque, otherwise 32 bpp with a V4 header
// that names an alpha mask. The out vector is empty whenever the result is false.
bool EncodeBmp(const Frame& frame, std::vector<std::uint8_t>& out)
{
    using Detail::PutLe16;
    using Detail::PutLe32;
    out.clear();
    if (!Detail::EncodableFrame(frame))
        return false;
    const bool alpha =
        std::any_of(frame.pixels.begin(), frame.pixels.end(), [](std::uint32_t p) { return (p >> 24) != 0xFF; });
    const int bpp = alpha ? 32 : 24;
    const std::uint32_t headerSize = alpha ? kV4HeaderSize : kInfoHeaderSize;
    const std::uint64_t stride = (static_cast<std::uint64_t>(frame.width) * bpp + 31) / 32 * 4;
    const std::uint64_t imageSize = stride * static_cast<std::uint64_t>(frame.height);
    const std::uint64_t fileSize = kFileHeaderSize + headerSize + imageSize;
    // The file size is stored in a 32-bit field.
    if (fileSize > 0xFFFFFFFFu)
        return false;
    try {
        out.reserve(static_cast<std::size_t>(fileSize));
        out.push_back('B');
        out.push_back('M');
        PutLe32(out, static_cast<std::uint32_t>(fileSize));
        PutLe32(out, 0);
        PutLe32(out, kFileHeaderSize + headerSize);

        PutLe32(out, headerSize);
        PutLe32(out, static_cast<std::uint32_t>(frame.width));
        PutLe32(out, static_cast<std::uint32_t>(frame.height)); // bottom-up
        PutLe16(out, 1);
        PutLe16(out, static_cast<std::uint32_t>(bpp));
        PutLe32(out, alpha ? kBitfields : kRgb);
        PutLe32(out, static_cast<std::uint32_t>(imageSize));
        PutLe32(out, 2835); // 72 dpi
        PutLe32(out, 2835);
        PutLe32(out, 0);
        PutLe32(out, 0);
        if (alpha) {
            PutLe32(out, 0x00FF0000);
            PutLe32(out, 0x0000FF00);
            PutLe32(out, 0x000000FF);
            PutLe32(out, 0xFF000000);
            PutLe32(out, 0x73524742); // 'sRGB'
            // The fields so far take 40 + 16 + 4 = 60 bytes, so 48 zeros complete the header. The
            // offset written above relies on this exact size.
            out.insert(out.end(), kV4HeaderSize - 60, 0); // endpoints and gamma
        }
        for (int y = frame.height - 1; y >= 0; --y) {
            const std::uint32_t* row = frame.pixels.data() + static_cast<std::size_t>(y) * frame.width;
            const std::size_t start = out.size();
            for (int x = 0; x < frame.width; ++x) {
                const std::uint32_t p = row[x];
                // Lowest byte first gives blue, green, red and then alpha, the order the masks
                // above describe.
                out.push_back(static_cast<std::uint8_t>(p));
                out.push_back(static_cast<std::uint8_t>(p >> 8));
                out.push_back(static_cast<std::uint8_t>(p >> 16));
                if (alpha)
                    out.push_back(static_cast<std::uint8_t>(p >> 24));
            }
            // Pads the row with zeros up to the stride: 19 pixels at 24 bpp are 57 bytes and grow
            // to 60.
            out.resize(start + static_cast<std::size_t>(stride), 0);
        }
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
    return true;
}

} // namespace Gdi::Codecs
