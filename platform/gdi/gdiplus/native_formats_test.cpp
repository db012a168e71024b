// Decoded files in their own pixel formats: indices and palettes, 16-bit
// words, user-buffer locks in the native and the direct formats, properties.

#include "platform/gdi/gdiplus/gdiplus_test_support.h"

#include "platform/gdi/codecs/codec_fixtures.h"
#include "testing/temp_root.h"

#include <png.h>

#include <cstring>
#include <memory>
#include <string>

using namespace Gdiplus;
namespace Fx = Gdi::Codecs::Fixtures;

namespace {

// Checks that decoded files keep their own pixel format and that locks, palettes and frame
// selection agree with the stored values. Each test builds file bytes with the fixture writers,
// and Load puts them on disk and opens them through Bitmap::FromFile, so the whole file path is
// exercised. Small formulas such as IndexAt and Word555 serve both to write a picture and to
// predict what a lock returns; changing one changes both sides. The large first test runs the
// table from Cases, and the later ones cover single behaviours.
class GdiplusNativeFormats : public GdiplusTest::Started {
protected:
    // Calls with the same name write to the same path, so a test that keeps one bitmap while
    // loading another passes a different name. A bad status is reported with EXPECT, so the bitmap
    // is returned even then, and the caller owns it.
    std::unique_ptr<Bitmap> Load(const Fx::Bytes& bytes, const std::string& name = "picture")
    {
        const auto path = Vorlane::Testing::CurrentRoot() / name;
        Vorlane::Testing::WriteFile(path, std::string(bytes.begin(), bytes.end()));
        std::unique_ptr<Bitmap> bitmap(Bitmap::FromFile(path.wstring().c_str()));
        EXPECT_EQ(bitmap->GetLastStatus(), Ok) << name;
        return bitmap;
    }
};

// The 16 colours are all different, so a pixel's colour identifies one index. Black and white come
// first because the 1-bit picture takes just the first two entries.
const std::vector<Fx::Rgb> kColours = {{0, 0, 0},     {255, 255, 255}, {200, 10, 30},  {10, 220, 40},
                                       {30, 40, 250}, {128, 128, 0},   {0, 128, 128},  {250, 200, 100},
                                       {1, 2, 3},     {90, 80, 70},    {33, 66, 99},   {240, 15, 150},
                                       {15, 240, 150}, {150, 15, 240}, {70, 70, 70},   {180, 180, 181}};

Fx::BmpLayout BmpOf(int width, int height, int bpp)
{
    Fx::BmpLayout layout;
    layout.width = width, layout.height = height, layout.bpp = bpp;
    return layout;
}

// A width of 13 is no multiple of 8, so rows of less than 8 bits per pixel end inside a byte: 13
// pixels take 13 bits at depth 1 and 26 bits at depth 2.
Fx::PngLayout PngOf(int colourType, int depth)
{
    Fx::PngLayout layout;
    layout.width = 13, layout.height = 5, layout.colourType = colourType, layout.depth = depth;
    return layout;
}

Fx::GifFrameLayout GifOf(int width, int height, int delay, int transparent)
{
    Fx::GifFrameLayout frame;
    frame.width = width, frame.height = height, frame.delay = delay, frame.transparent = transparent;
    return frame;
}

// Packs the colour with alpha 0xFF: {200, 10, 30} becomes 0xFFC80A1E.
std::uint32_t Opaque(const Fx::Rgb& c) { return 0xFF000000u | (c.r << 16) | (c.g << 8) | c.b; }

// The index a test picture holds at (x, y) for a palette of `count` entries.
std::uint32_t IndexAt(int x, int y, int count) { return static_cast<std::uint32_t>((x * 3 + y * 5) % count); }

// One row of the table behind the first test. A case with paletteEntries above 0 must also set
// raw, because the test calls raw to find the expected palette entry of each pixel.
struct NativeCase {
    const char* name;
    std::function<Fx::Bytes()> file;
    PixelFormat format;
    // The Count that GetPalette should report; 0 for the direct formats.
    int paletteEntries;
    // The stored value at (x, y) as the native lock gives it; null: not checked.
    std::function<std::uint32_t(int x, int y)> raw;
};

Fx::Bytes IndexedBmp(int bpp)
{
    // At 8 bits count is 256, but kColours has 16 entries, so both the palette and the indices are
    // limited to 16. At 1 bit both use 2.
    const int count = 1 << bpp;
    Fx::BmpLayout layout = BmpOf(13, 5, bpp);
    layout.palette.assign(kColours.begin(), kColours.begin() + std::min(count, 16));
    return Fx::WriteBmp(layout, [count](int x, int y) { return IndexAt(x, y, std::min(count, 16)); });
}

// The factors keep each channel inside its bits over 13x5 pixels: at (12, 4) red is 24, green 12
// and blue 16, each below 32. At (5, 2) the word is 10 << 10 | 6 << 5 | 7, or 0x28C7.
std::uint32_t Word555(int x, int y) { return static_cast<std::uint32_t>(((x * 2) << 10) | ((y * 3) << 5) | (x + y)); }
// Green has 6 bits here, so its larger factor still fits: at most 7 * 4 = 28, below 64.
std::uint32_t Word565(int x, int y) { return static_cast<std::uint32_t>(((x * 2) << 11) | ((y * 7) << 5) | (x + y)); }

std::vector<NativeCase> Cases()
{
    std::vector<NativeCase> cases;
    for (int bpp : {1, 4, 8}) {
        // Gives 2, 16 and 16 entries, the same limit that IndexedBmp applies, so the expected
        // indices match the written ones.
        const int count = std::min(1 << bpp, 16);
        cases.push_back({bpp == 1 ? "Bmp1" : bpp == 4 ? "Bmp4" : "Bmp8", [bpp] { return IndexedBmp(bpp); },
                         bpp == 1 ? PixelFormat1bppIndexed : bpp == 4 ? PixelFormat4bppIndexed : PixelFormat8bppIndexed,
                         count, [count](int x, int y) { return IndexAt(x, y, count); }});
    }
    // No masks are set in this layout; the decoder is expected to treat it as 5-5-5.
    cases.push_back({"Bmp555",
                     [] { return Fx::WriteBmp(BmpOf(13, 5, 16), Word555); },
                     PixelFormat16bppRGB555, 0, Word555});
    // These masks are what separates this case from the previous one, as NativeFormat picks
    // between the 16-bit formats by comparing them.
    cases.push_back({"Bmp565",
                     [] {
                         Fx::BmpLayout l = BmpOf(13, 5, 16);
                         l.compression = 3;
                         l.masks[0] = 0xF800, l.masks[1] = 0x07E0, l.masks[2] = 0x001F;
                         return Fx::WriteBmp(l, Word565);
                     },
                     PixelFormat16bppRGB565, 0, Word565});
    // The largest pixel value, at (12, 4), is 0x182028, so the top byte is 0 throughout. The file
    // must still count as having no alpha and read back opaque.
    cases.push_back({"Bmp32WithoutAlpha",
                     [] {
                         return Fx::WriteBmp(BmpOf(13, 5, 32),
                                             [](int x, int y) { return static_cast<std::uint32_t>(x * 0x10203 + y * 0x30201); });
                     },
                     PixelFormat32bppRGB, 0, nullptr});
    cases.push_back({"Bmp24",
                     [] {
                         return Fx::WriteBmp(BmpOf(13, 5, 24),
                                             [](int x, int y) { return static_cast<std::uint32_t>(x * 0x10203 + y * 0x30201); });
                     },
                     PixelFormat24bppRGB, 0, nullptr});
    // Covers two rules at once. Two bits per pixel have no format of their own and widen to 4.
    // Entry 1 has alpha 0 and entry 2 alpha 128, so indices are recovered through the transparent
    // entry as well as by exact colour; entry 3 has no alpha given and is opaque under the PNG
    // rules.
    cases.push_back({"PalettePng2BitTransparent",
                     [] {
                         Fx::PngLayout l = PngOf(PNG_COLOR_TYPE_PALETTE, 2);
                         l.palette.assign(kColours.begin(), kColours.begin() + 4);
                         l.paletteAlpha = {255, 0, 128};
                         return Fx::WritePng(l, [](int x, int y, int) { return IndexAt(x, y, 4); });
                     },
                     PixelFormat4bppIndexed, 4, [](int x, int y) { return IndexAt(x, y, 4); }});
    cases.push_back({"PalettePng8Bit",
                     [] {
                         Fx::PngLayout l = PngOf(PNG_COLOR_TYPE_PALETTE, 8);
                         l.palette = kColours;
                         return Fx::WritePng(l, [](int x, int y, int) { return IndexAt(x, y, 16); });
                     },
                     PixelFormat8bppIndexed, 16, [](int x, int y) { return IndexAt(x, y, 16); }});
    cases.push_back({"RgbaPng",
                     [] {
                         Fx::PngLayout l = PngOf(PNG_COLOR_TYPE_RGBA, 8);
                         // The third argument is the channel, so pixel (0, 0) holds 0, 50, 100,
                         // 150 and is partly transparent. The mask is needed because the sum
                         // reaches 382 at (12, 4), more than a byte holds.
                         return Fx::WritePng(l, [](int x, int y, int c) { return static_cast<std::uint32_t>(x * 9 + y * 31 + c * 50) & 0xFF; });
                     },
                     PixelFormat32bppARGB, 0, nullptr});
    cases.push_back({"Jpeg", [] { return Fx::WriteJpeg(Fx::GradientFrame(13, 5), Fx::JpegKind::Baseline); },
                     PixelFormat24bppRGB, 0, nullptr});
    // A GIF's indexed format is 8 bits per pixel even though 16 colours would fit in 4. Index 3 is
    // the transparent one and must come back as 3.
    cases.push_back({"GifTransparentIndex",
                     [] {
                         Fx::GifFrameLayout f = GifOf(13, 5, 0, 3);
                         for (int y = 0; y < 5; ++y)
                             for (int x = 0; x < 13; ++x)
                                 f.indices.push_back(static_cast<std::uint8_t>(IndexAt(x, y, 16)));
                         return Fx::WriteGif(13, 5, kColours, {f});
                     },
                     PixelFormat8bppIndexed, 16, [](int x, int y) { return IndexAt(x, y, 16); }});
    return cases;
}

// The image's pixels through a user-buffer lock in format, with a padded negative stride.
std::vector<std::uint32_t> LockedArgb(Bitmap& bitmap, PixelFormat format)
{
    const int w = static_cast<int>(bitmap.GetWidth()), h = static_cast<int>(bitmap.GetHeight());
    // Eight spare bytes follow each row and keep the fill value 0xCD, so a write past the row
    // shows up.
    const int stride = w * 4 + 8;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(stride) * h, 0xCD);
    BitmapData data{};
    data.Stride = -stride;
    // With a negative stride Scan0 must point at the buffer's last row, which receives image row
    // 0. For 13x5 the stride is 60 and Scan0 starts at byte 240; image row 4 lands at byte 0.
    data.Scan0 = buffer.data() + static_cast<std::size_t>(h - 1) * stride;
    const Rect all(0, 0, w, h);
    EXPECT_EQ(bitmap.LockBits(&all, ImageLockModeRead | ImageLockModeUserInputBuf, format, &data), Ok);
    EXPECT_EQ(bitmap.UnlockBits(&data), Ok);
    std::vector<std::uint32_t> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t v;
            // The row is flipped back here, so out is in top-down order. memcpy reads the four
            // bytes without an alignment or aliasing problem.
            std::memcpy(&v, buffer.data() + static_cast<std::size_t>(h - 1 - y) * stride + x * 4, 4);
            EXPECT_EQ(buffer[static_cast<std::size_t>(h - 1 - y) * stride + w * 4], 0xCD) << "past the row";
            out.push_back(v);
        }
    return out;
}

// Adding 127 before the division rounds to the nearest value: 201 at alpha 128 gives (25728 + 127)
// / 255 = 101, where plain truncation would give 100. The lock must use the same rounding for the
// exact comparison to hold.
std::uint32_t Premultiplied(std::uint32_t argb)
{
    const std::uint32_t a = argb >> 24;
    auto mul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    return (a << 24) | (mul((argb >> 16) & 0xFF) << 16) | (mul((argb >> 8) & 0xFF) << 8) | mul(argb & 0xFF);
}

} // namespace

TEST_F(GdiplusNativeFormats, FilesReportTheirOwnFormatAndLockIntoCallerBuffers)
{
    for (const NativeCase& c : Cases()) {
        // Names the case in failure messages. The ASSERT checks end the whole test, so cases after
        // a failing one do not run.
        SCOPED_TRACE(c.name);
        auto bitmap = Load(c.file(), c.name);
        ASSERT_EQ(bitmap->GetPixelFormat(), c.format);
        const int w = static_cast<int>(bitmap->GetWidth()), h = static_cast<int>(bitmap->GetHeight());

        // Direct formats go through this too: the call must succeed and report a Count of 0.
        std::vector<std::uint8_t> paletteBytes(static_cast<std::size_t>(bitmap->GetPaletteSize()));
        auto* palette = reinterpret_cast<ColorPalette*>(paletteBytes.data());
        ASSERT_EQ(bitmap->GetPalette(palette, static_cast<INT>(paletteBytes.size())), Ok);
        EXPECT_EQ(static_cast<int>(palette->Count), c.paletteEntries);

        // The native bytes, into a user buffer whose rows start off any boundary.
        if (c.raw) {
            const int bits = static_cast<int>(GetPixelFormatSize(c.format));
            // The pixel bits are rounded up to whole bytes, then 3 bytes are added, so rows are
            // not 4-byte aligned: 13 pixels give 5 bytes at 1 bit, 10 at 4 bits, 16 at 8 bits and
            // 29 at 16 bits.
            const int stride = (w * bits + 7) / 8 + 3;
            // The extra byte makes room for starting Scan0 at offset 1.
            std::vector<std::uint8_t> buffer(static_cast<std::size_t>(stride) * h + 1, 0);
            BitmapData data{};
            data.Stride = stride;
            data.Scan0 = buffer.data() + 1;
            ASSERT_EQ(bitmap->LockBits(nullptr, ImageLockModeRead | ImageLockModeUserInputBuf, c.format, &data), Ok);
            ASSERT_EQ(bitmap->UnlockBits(&data), Ok);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    std::uint32_t v = 0;
                    const std::uint8_t* row = buffer.data() + 1 + static_cast<std::size_t>(y) * stride;
                    // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit
                    // 12: byte 1, shift 8 - 4 - 4 = 0, the low half. At 1 bit, x = 10 is byte 1,
                    // shift 5.
                    if (bits < 8) {
                        v = (row[x * bits / 8] >> (8 - bits - (x * bits) % 8)) & ((1u << bits) - 1);
                    } else {
                        // 16-bit words are assembled from bytes, low byte first, because their
                        // addresses may be odd.
                        v = row[x * bits / 8] | (bits == 16 ? row[x * 2 + 1] << 8 : 0);
                    }
                    ASSERT_EQ(v, c.raw(x, y)) << x << "," << y;
                }
        }

        // Every format converts to the direct ones, in agreement with GetPixel.
        const std::vector<std::uint32_t> pixels = GdiplusTest::Pixels(*bitmap);
        const std::vector<std::uint32_t> argb = LockedArgb(*bitmap, PixelFormat32bppARGB);
        const std::vector<std::uint32_t> pargb = LockedArgb(*bitmap, PixelFormat32bppPARGB);
        const std::vector<std::uint32_t> rgb = LockedArgb(*bitmap, PixelFormat32bppRGB);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            ASSERT_EQ(argb[i], pixels[i]) << i;
            ASSERT_EQ(pargb[i], Premultiplied(pixels[i])) << i;
            // The top byte is left out, as 32bppRGB carries no alpha in it.
            ASSERT_EQ(rgb[i] & 0xFFFFFF, pixels[i] & 0xFFFFFF) << i;
        }
        if (c.paletteEntries) {
            for (int i = 0; i < w * h; ++i)
                ASSERT_EQ(pixels[static_cast<std::size_t>(i)], palette->Entries[c.raw(i % w, i / w)]) << i;
        }
    }
}

TEST_F(GdiplusNativeFormats, SixteenBitWordsWidenToEightBitChannels)
{
    // Pixel 0 has red 31, green 16 and blue 0; pixel 1 is white. Widening repeats the high bits at
    // the bottom: 16 becomes 16 << 3 | 16 >> 2 = 0x84, and 31 becomes 0xFF, so full intensity
    // stays full.
    auto bitmap = Load(Fx::WriteBmp(BmpOf(2, 1, 16),
                                    [](int x, int) { return x ? 0x7FFFu : (31u << 10) | (16u << 5); }));
    EXPECT_EQ(GdiplusTest::Pixel(*bitmap, 0, 0), 0xFFFF8400u);
    EXPECT_EQ(GdiplusTest::Pixel(*bitmap, 1, 0), 0xFFFFFFFFu);
}

TEST_F(GdiplusNativeFormats, PaletteRoundTripsAndRecoloursWithoutTouchingIndices)
{
    auto bitmap = Load(IndexedBmp(4));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(bitmap->GetPaletteSize()));
    auto* palette = reinterpret_cast<ColorPalette*>(bytes.data());
    ASSERT_EQ(bitmap->GetPalette(palette, static_cast<INT>(bytes.size())), Ok);
    ASSERT_EQ(palette->Count, 16u);
    for (UINT i = 0; i < 16; ++i)
        EXPECT_EQ(palette->Entries[i], Opaque(kColours[i])) << i;
    EXPECT_EQ(palette->Flags & PaletteFlagsHasAlpha, 0u);
    // One byte less than GetPaletteSize reported must be refused.
    EXPECT_EQ(bitmap->GetPalette(palette, static_cast<INT>(bytes.size()) - 1), InvalidParameter);

    // Each new entry carries its own index in the low bits, so the colours read back below reveal
    // whether an index changed. Alpha 0x80 also makes the alpha flag appear.
    for (UINT i = 0; i < 16; ++i)
        palette->Entries[i] = 0x80000000u | i;
    ASSERT_EQ(bitmap->SetPalette(palette), Ok);
    ASSERT_EQ(bitmap->GetPalette(palette, static_cast<INT>(bytes.size())), Ok);
    EXPECT_NE(palette->Flags & PaletteFlagsHasAlpha, 0u);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x)
            ASSERT_EQ(GdiplusTest::Pixel(*bitmap, x, y), 0x80000000u | IndexAt(x, y, 16)) << x << "," << y;

    // A palette larger than the format can index is refused; drawing on an indexed image too.
    palette->Count = 17;
    // ColorPalette already contains one entry, so 16 more make room for the 17 that Count now
    // claims. Without this, SetPalette could read past the end of bytes.
    std::vector<std::uint8_t> big(sizeof(ColorPalette) + 16 * sizeof(ARGB));
    std::memcpy(big.data(), bytes.data(), bytes.size());
    EXPECT_EQ(bitmap->SetPalette(reinterpret_cast<ColorPalette*>(big.data())), InvalidParameter);
    Graphics g(bitmap.get());
    EXPECT_NE(g.GetLastStatus(), Ok);
}

TEST_F(GdiplusNativeFormats, SubByteWritesKeepTheNeighboursOfTheRectangle)
{
    auto bitmap = Load(IndexedBmp(1));
    const std::vector<std::uint32_t> before = GdiplusTest::Pixels(*bitmap);
    // Columns 3..7 of row 2: neither end on a byte boundary.
    const Rect area(3, 2, 5, 1);
    BitmapData data{};
    // Read is requested together with Write so that the buffer starts with the current bits, which
    // are then inverted instead of replaced.
    ASSERT_EQ(bitmap->LockBits(&area, ImageLockModeRead | ImageLockModeWrite, PixelFormat1bppIndexed, &data), Ok);
    auto* row = static_cast<std::uint8_t*>(data.Scan0);
    // The lock puts the rectangle's first column in the top bit, although column 3 is not at a
    // byte boundary in the image. Columns 3 to 7 of row 2 hold 1, 0, 1, 0, 1.
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ((row[0] >> (7 - x)) & 1, static_cast<int>(IndexAt(3 + x, 2, 2))) << x;
    // 0xF8 flips the five bits that belong to the rectangle, 10101 to 01010, and leaves the three
    // unused low bits as they were.
    row[0] = static_cast<std::uint8_t>(row[0] ^ 0xF8);
    ASSERT_EQ(bitmap->UnlockBits(&data), Ok);
    const std::vector<std::uint32_t> after = GdiplusTest::Pixels(*bitmap);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * 13 + x;
            const bool inside = y == 2 && x >= 3 && x < 8;
            // The two palette colours differ, so a flipped bit always changes the pixel's colour;
            // outside the rectangle nothing may change.
            EXPECT_EQ(after[i] != before[i], inside) << x << "," << y;
        }
}

TEST_F(GdiplusNativeFormats, OnlyTheFirstGifFrameIsIndexed)
{
    std::vector<Fx::GifFrameLayout> frames;
    // Frame i is filled with index i + 1 and has delay 10 + i, so a pixel or a delay tells which
    // frame it came from. Pixel 0 uses index 0, the transparent one.
    for (int i = 0; i < 3; ++i) {
        Fx::GifFrameLayout f = GifOf(4, 4, 10 + i, 0);
        f.indices.assign(16, static_cast<std::uint8_t>(i + 1));
        f.indices[0] = 0;
        frames.push_back(f);
    }
    auto bitmap = Load(Fx::WriteGif(4, 4, kColours, frames), "three.gif");
    ASSERT_EQ(bitmap->GetPixelFormat(), PixelFormat8bppIndexed);
    EXPECT_EQ(GdiplusTest::Pixel(*bitmap, 0, 0) >> 24, 0u);
    EXPECT_EQ(GdiplusTest::Pixel(*bitmap, 1, 0), Opaque(kColours[1]));
    // Selects the third frame, whose fill is index 3. Returning to frame 0 afterwards must bring
    // back the indexed format as well as the pixels.
    ASSERT_EQ(bitmap->SelectActiveFrame(&FrameDimensionTime, 2), Ok);
    EXPECT_EQ(bitmap->GetPixelFormat(), PixelFormat32bppARGB);
    EXPECT_EQ(GdiplusTest::Pixel(*bitmap, 1, 0), Opaque(kColours[3]));
    ASSERT_EQ(bitmap->SelectActiveFrame(&FrameDimensionTime, 0), Ok);
    EXPECT_EQ(bitmap->GetPixelFormat(), PixelFormat8bppIndexed);
    EXPECT_EQ(GdiplusTest::Pixel(*bitmap, 1, 0), Opaque(kColours[1]));

    // The frame delays, as one enumerated property.
    UINT size = 0, count = 0;
    ASSERT_EQ(bitmap->GetPropertySize(&size, &count), Ok);
    ASSERT_EQ(count, 1u);
    // The item header and the three delays share one block, so the size is their sum.
    ASSERT_EQ(size, sizeof(PropertyItem) + 3 * sizeof(LONG));
    std::vector<std::uint8_t> items(size);
    auto* item = reinterpret_cast<PropertyItem*>(items.data());
    // The size and the count must match what GetPropertySize reported: one byte less or a count of
    // 2 is refused.
    EXPECT_EQ(bitmap->GetAllPropertyItems(size - 1, count, item), InvalidParameter);
    EXPECT_EQ(bitmap->GetAllPropertyItems(size, 2, item), InvalidParameter);
    ASSERT_EQ(bitmap->GetAllPropertyItems(size, count, item), Ok);
    EXPECT_EQ(item->id, PropertyTagFrameDelay);
    ASSERT_EQ(item->length, 3 * sizeof(LONG));
    const auto* delays = static_cast<const LONG*>(item->value);
    // The item's value must point inside the caller's buffer, which means that it is valid only as
    // long as items lives.
    EXPECT_GE(reinterpret_cast<const std::uint8_t*>(delays), items.data());
    EXPECT_LE(reinterpret_cast<const std::uint8_t*>(delays + 3), items.data() + items.size());
    EXPECT_EQ(delays[0], 10);
    EXPECT_EQ(delays[2], 12);

    // A bitmap without frame delays reports success with zero size and count, not an error.
    auto plain = Load(IndexedBmp(8));
    ASSERT_EQ(plain->GetPropertySize(&size, &count), Ok);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(plain->GetPropertySize(nullptr, &count), InvalidParameter);
}
