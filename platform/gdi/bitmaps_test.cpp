/*
 * Checks the GDI layer pixel by pixel and byte by byte, from shapes, clipping and mapping modes to
 * blits, raw bitmap bits, DIB sections and scrolling. Drawing tests work on a small white canvas
 * that owns its DC and bitmap, then read the result back as a text picture or as single pixels.
 * The shape cases sit in a table and run on a new canvas one after another, so the clip or mapping
 * one case sets cannot reach the next. The bit tests compare raw bytes and returned counts
 * instead. Where rounding may differ by a step, colours are compared with a tolerance per channel.
 */
#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// A memory DC on a white 32-bpp bitmap.
struct Canvas {
    // The bitmap that SelectObject hands back is kept, because the destructor needs it to take
    // this one out of the DC. Picture counts on the white start: untouched pixels must read as
    // '.'.
    Canvas(int width, int height) : width(width), height(height)
    {
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateCompatibleBitmap(nullptr, width, height);
        old = SelectObject(dc, bitmap);
        PatBlt(dc, 0, 0, width, height, WHITENESS);
    }
    // The order matters: GDI does not delete a bitmap that is still selected into a DC, so the old
    // one goes back first and the bitmap is deleted last.
    ~Canvas()
    {
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    // Rows of '#' (colour c) and '.' (white) for a small area, to compare.
    std::string Picture(COLORREF c, RECT r) const
    {
        // A pixel that is neither c nor white becomes '?', so a wrong colour shows in the failure
        // text instead of passing for background. A position outside the bitmap gives CLR_INVALID
        // and so also '?'.
        std::string out;
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) {
                const COLORREF p = Gdi::BitmapPixel(bitmap, x, y);
                out += p == c ? '#' : p == RGB(255, 255, 255) ? '.' : '?';
            }
            out += '\n';
        }
        return out;
    }
    int width;
    int height;
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

// Compares channel by channel. The byte values are promoted to int before the subtraction, so a
// negative difference reaches abs intact.
bool Near(COLORREF a, COLORREF b, int tolerance = 1)
{
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

constexpr COLORREF kRed = RGB(255, 0, 0);

// One row of the shape table. The right and bottom of area are exclusive, and expected holds one
// line per pixel row, each ended by a newline, just as Picture builds it.
struct Figure {
    const char* name;
    std::function<void(HDC)> draw;
    RECT area;
    const char* expected;
};

TEST(GdiFiguresTest, KnownFiguresCoverExactlyTheirPixels)
{
    const Figure figures[] = {
        {"FillRect leaves out the right and bottom edges",
         [](HDC dc) {
             HBRUSH red = CreateSolidBrush(kRed);
             // Width is 4 - 1 = 3 and height 3 - 1 = 2, so columns 1 to 3 of rows 1 and 2 turn
             // red.
             RECT r{1, 1, 4, 3};
             FillRect(dc, &r, red);
             DeleteObject(red);
         },
         RECT{0, 0, 5, 4}, ".....\n.###.\n.###.\n.....\n"},
        {"FrameRect is one pixel inside the rectangle",
         [](HDC dc) {
             HBRUSH red = CreateSolidBrush(kRed);
             // The frame runs along columns 0 and 4 and rows 0 and 3. The area is one pixel larger
             // each way to show that nothing is drawn at the exclusive edges.
             RECT r{0, 0, 5, 4};
             FrameRect(dc, &r, red);
             DeleteObject(red);
         },
         RECT{0, 0, 6, 5}, "#####.\n#...#.\n#...#.\n#####.\n......\n"},
        {"Rectangle outlines with the pen and fills with the brush",
         [](HDC dc) {
             HPEN pen = CreatePen(PS_SOLID, 1, kRed);
             HGDIOBJ oldPen = SelectObject(dc, pen);
             // The null brush leaves the inside untouched, so the hole must stay white and only
             // the pen's outline is compared.
             HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
             Rectangle(dc, 1, 1, 5, 4);
             SelectObject(dc, oldBrush);
             SelectObject(dc, oldPen);
             DeleteObject(pen);
         },
         RECT{0, 0, 6, 5}, "......\n.####.\n.#..#.\n.####.\n......\n"},
        {"LineTo leaves out its last point",
         [](HDC dc) {
             HPEN pen = CreatePen(PS_SOLID, 1, kRed);
             HGDIOBJ oldPen = SelectObject(dc, pen);
             // From (0, 1) to (4, 1) sets columns 0 to 3. The diagonal from (0, 2) towards (3, 5)
             // sets (0, 2), (1, 3) and (2, 4).
             MoveToEx(dc, 0, 1, nullptr);
             LineTo(dc, 4, 1);
             MoveToEx(dc, 0, 2, nullptr);
             LineTo(dc, 3, 5);
             SelectObject(dc, oldPen);
             DeleteObject(pen);
         },
         RECT{0, 0, 5, 5}, ".....\n####.\n#....\n.#...\n..#..\n"},
        {"an anisotropic mapping scales about its origins",
         [](HDC dc) {
             // The mode comes first, since extents are ignored in the default text mode. Device x
             // is (x - 10) * 20 / 10 + 1, so 12 gives 5; device y is (y - 10) * 10 / 10 + 1, so 12
             // gives 3.
             SetMapMode(dc, MM_ANISOTROPIC);
             SetWindowExtEx(dc, 10, 10, nullptr);
             SetViewportExtEx(dc, 20, 10, nullptr);   // x doubled
             SetWindowOrgEx(dc, 10, 10, nullptr);
             SetViewportOrgEx(dc, 1, 1, nullptr);
             HBRUSH red = CreateSolidBrush(kRed);
             RECT r{10, 10, 12, 12};   // device (1, 1)-(5, 3)
             FillRect(dc, &r, red);
             DeleteObject(red);
         },
         RECT{0, 0, 6, 4}, "......\n.####.\n.####.\n......\n"},
        {"a clip region leaves the pixels outside it alone",
         [](HDC dc) {
             HRGN a = CreateRectRgn(0, 0, 2, 2);
             HRGN b = CreateRectRgn(3, 2, 5, 4);
             // The union of two squares that do not touch, so the fill has to be cut by a clip of
             // more than one rectangle. The destination may also be one of the operands.
             CombineRgn(a, a, b, RGN_OR);
             SelectClipRgn(dc, a);
             HBRUSH red = CreateSolidBrush(kRed);
             RECT r{0, 0, 5, 4};
             FillRect(dc, &r, red);
             DeleteObject(red);
             DeleteObject(a);
             DeleteObject(b);
         },
         RECT{0, 0, 5, 4}, "##...\n##...\n...##\n...##\n"},
        {"an exclusion clip keeps its hole",
         [](HDC dc) {
             // No clip was set before, so the exclusion is cut out of the whole surface. The hole
             // is columns 1 and 2 of rows 1 and 2.
             ExcludeClipRect(dc, 1, 1, 3, 3);
             HBRUSH red = CreateSolidBrush(kRed);
             RECT r{0, 0, 4, 4};
             FillRect(dc, &r, red);
             DeleteObject(red);
         },
         RECT{0, 0, 4, 4}, "####\n#..#\n#..#\n####\n"},
        {"FrameRgn frames each side of the region",
         [](HDC dc) {
             HRGN rgn = CreateRectRgn(0, 0, 4, 4);
             HBRUSH red = CreateSolidBrush(kRed);
             // A frame one pixel wide and high lies inside the region, which leaves a 2 x 2 hole
             // in the 4 x 4 square.
             FrameRgn(dc, rgn, red, 1, 1);
             DeleteObject(red);
             DeleteObject(rgn);
         },
         RECT{0, 0, 5, 5}, "####.\n#..#.\n#..#.\n####.\n.....\n"},
        {"a dashed pen leaves gaps",
         [](HDC dc) {
             // The dot pattern is three pixels on and three off. Over 8 pixels that is 0 to 2
             // drawn, 3 to 5 left white, 6 and 7 drawn.
             HPEN pen = CreatePen(PS_DOT, 1, kRed);
             HGDIOBJ oldPen = SelectObject(dc, pen);
             MoveToEx(dc, 0, 0, nullptr);
             LineTo(dc, 8, 0);
             SelectObject(dc, oldPen);
             DeleteObject(pen);
         },
         RECT{0, 0, 8, 1}, "###...##\n"},
    };
    // EXPECT rather than ASSERT lets the remaining figures run after a failure, and the name tells
    // which one differed.
    for (const Figure& f : figures) {
        Canvas canvas(8, 8);
        f.draw(canvas.dc);
        EXPECT_EQ(canvas.Picture(kRed, f.area), f.expected) << f.name;
    }
}

TEST(GdiFiguresTest, MappingConversionsRoundTripThroughTheOrigins)
{
    Canvas canvas(4, 4);
    SetMapMode(canvas.dc, MM_ANISOTROPIC);
    SetWindowExtEx(canvas.dc, 100, 100, nullptr);
    SetViewportExtEx(canvas.dc, 50, -50, nullptr);
    SetWindowOrgEx(canvas.dc, 20, 20, nullptr);
    SetViewportOrgEx(canvas.dc, 10, 90, nullptr);
    // The first point is the window origin and must land on the viewport origin (10, 90). The
    // second gives x = (120 - 20) * 50 / 100 + 10 = 60 and y = (60 - 20) * -50 / 100 + 90 = 70;
    // the negative extent turns the y axis round.
    POINT p[2] = {{20, 20}, {120, 60}};
    ASSERT_TRUE(LPtoDP(canvas.dc, p, 2));
    EXPECT_EQ(p[0].x, 10);
    EXPECT_EQ(p[0].y, 90);
    EXPECT_EQ(p[1].x, 60);
    EXPECT_EQ(p[1].y, 70);
    // Converts the array in place, so this starts from the device points just checked and must
    // give the logical ones back.
    ASSERT_TRUE(DPtoLP(canvas.dc, p, 2));
    EXPECT_EQ(p[1].x, 120);
    EXPECT_EQ(p[1].y, 60);
    // Isotropic: the viewport shrinks to keep both axes alike.
    SetMapMode(canvas.dc, MM_ISOTROPIC);
    // The window extent is set before the viewport extent because the viewport is fitted against
    // it. The scales would be 40 / 10 = 4 and 20 / 10 = 2; the smaller one wins, which gives 20 x
    // 20.
    SetWindowExtEx(canvas.dc, 10, 10, nullptr);
    SetViewportExtEx(canvas.dc, 40, 20, nullptr);
    SIZE ext{};
    GetViewportExtEx(canvas.dc, &ext);
    EXPECT_EQ(ext.cx, 20);
    EXPECT_EQ(ext.cy, 20);
    EXPECT_FALSE(SetWindowExtEx(canvas.dc, 0, 5, nullptr)) << "a zero extent is refused";
}

TEST(GdiBlitTest, BlitsStretchesAndBlendsWithinOneLevel)
{
    // Source: left half (0, 100, 200), right half (250, 50, 0), per-pixel alpha 128.
    HDC source = CreateCompatibleDC(nullptr);
    HBITMAP sourceBitmap = CreateBitmap(4, 2, 1, 32, nullptr);
    std::vector<std::uint8_t> bits(4 * 2 * 4);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            // Rows of 32-bpp bits have no padding, so a row is 4 * 4 = 16 bytes and a pixel's
            // offset follows from its index alone.
            std::uint8_t* p = &bits[(y * 4 + x) * 4];
            const bool left = x < 2;
            p[0] = left ? 200 : 0;     // blue
            p[1] = left ? 100 : 50;    // green
            p[2] = left ? 0 : 250;     // red
            p[3] = 128;
        }
    ASSERT_EQ(SetBitmapBits(sourceBitmap, static_cast<DWORD>(bits.size()), bits.data()), 32);
    HGDIOBJ oldSource = SelectObject(source, sourceBitmap);

    {
        Canvas canvas(8, 4);
        // The copy covers columns 1 to 4 and rows 1 and 2. The checks take its two opposite
        // corners, then (5, 1) and (0, 0) just outside it.
        ASSERT_TRUE(BitBlt(canvas.dc, 1, 1, 4, 2, source, 0, 0, SRCCOPY));
        EXPECT_EQ(GetPixel(canvas.dc, 1, 1), RGB(0, 100, 200));
        EXPECT_EQ(GetPixel(canvas.dc, 4, 2), RGB(250, 50, 0));
        EXPECT_EQ(GetPixel(canvas.dc, 5, 1), RGB(255, 255, 255));
        EXPECT_EQ(GetPixel(canvas.dc, 0, 0), RGB(255, 255, 255));
        std::uint8_t copied[8 * 4 * 4];
        GetBitmapBits(canvas.bitmap, sizeof copied, copied);
        // Pixel (1, 1) is number 9 in an 8-pixel row layout, so its alpha is byte 9 * 4 + 3 = 39.
        EXPECT_EQ(copied[(1 * 8 + 1) * 4 + 3], 128) << "SRCCOPY keeps the alpha byte";
        // The target already holds the same colour as the source here, and a value XORed with
        // itself is zero.
        ASSERT_TRUE(BitBlt(canvas.dc, 1, 1, 1, 1, source, 0, 0, SRCINVERT));
        EXPECT_EQ(GetPixel(canvas.dc, 1, 1), RGB(0, 0, 0));
    }
    {
        Canvas canvas(8, 4);
        // Doubling with the nearest pixel must keep a hard edge: target column 3 still reads
        // source column 1, and column 4 reads source column 2.
        ASSERT_TRUE(StretchBlt(canvas.dc, 0, 0, 8, 4, source, 0, 0, 4, 2, SRCCOPY));
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(GetPixel(canvas.dc, x, 3), x < 4 ? RGB(0, 100, 200) : RGB(250, 50, 0)) << x;
        SetStretchBltMode(canvas.dc, HALFTONE);
        // Columns 1 and 2 are one pixel of each half, so the average is (0 + 250) / 2 = 125, (100
        // + 50) / 2 = 75 and (200 + 0) / 2 = 100.
        ASSERT_TRUE(StretchBlt(canvas.dc, 0, 0, 1, 1, source, 1, 0, 2, 2, SRCCOPY));
        EXPECT_TRUE(Near(GetPixel(canvas.dc, 0, 0), RGB(125, 75, 100))) << std::hex << GetPixel(canvas.dc, 0, 0);
    }
    {
        Canvas canvas(8, 4);
        BLENDFUNCTION perPixel{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        ASSERT_TRUE(AlphaBlend(canvas.dc, 0, 0, 4, 2, source, 0, 0, 4, 2, perPixel));
        // 128/255 of the source over white.
        auto over = [](int s, int d, int a) { return (s * a + d * (255 - a) + 127) / 255; };
        // Over white at alpha 128 the left colour becomes (127, 177, 227).
        EXPECT_TRUE(Near(GetPixel(canvas.dc, 0, 0), RGB(over(0, 255, 128), over(100, 255, 128), over(200, 255, 128))));
        // AlphaFormat 0 means the 128 in each source pixel must be ignored. With 64 alone the
        // right colour over white is (254, 204, 191).
        BLENDFUNCTION constant{AC_SRC_OVER, 0, 64, 0};
        ASSERT_TRUE(AlphaBlend(canvas.dc, 4, 2, 4, 2, source, 0, 0, 4, 2, constant));
        EXPECT_TRUE(Near(GetPixel(canvas.dc, 7, 3), RGB(over(250, 255, 64), over(50, 255, 64), over(0, 255, 64))));
        // Columns 2 to 5 are asked for, but the source has only 0 to 3.
        EXPECT_FALSE(AlphaBlend(canvas.dc, 0, 0, 4, 2, source, 2, 0, 4, 2, constant))
            << "a source rectangle outside the bitmap";
    }
    SelectObject(source, oldSource);
    DeleteDC(source);
    DeleteObject(sourceBitmap);
}

TEST(GdiBlitTest, MonochromeBitmapsTakeTheTextAndBackgroundColours)
{
    HBITMAP zero = CreateCompatibleBitmap(nullptr, 0, 0);
    BITMAP bm{};
    ASSERT_EQ(GetObject(zero, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 1);
    EXPECT_EQ(bm.bmHeight, 1);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    DeleteObject(zero);

    // The leftmost pixel is the highest bit of a byte: 0xA0 starts with 1010 and 0x50 with 0101.
    const std::uint8_t rows[2 * 2] = {0xA0, 0, 0x50, 0};   // 1010 / 0101, rows padded to 2 bytes
    HBITMAP mono = CreateBitmap(4, 2, 1, 1, rows);
    HDC source = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(source, mono);
    Canvas canvas(4, 2);
    // The colours go on the target DC, because a monochrome source takes them from where it is
    // drawn to.
    SetTextColor(canvas.dc, RGB(10, 20, 30));
    SetBkColor(canvas.dc, RGB(200, 210, 220));
    BitBlt(canvas.dc, 0, 0, 4, 2, source, 0, 0, SRCCOPY);
    EXPECT_EQ(GetPixel(canvas.dc, 0, 0), RGB(200, 210, 220)) << "a 1 bit is the background colour";
    EXPECT_EQ(GetPixel(canvas.dc, 1, 0), RGB(10, 20, 30)) << "a 0 bit is the text colour";
    EXPECT_EQ(GetPixel(canvas.dc, 1, 1), RGB(200, 210, 220));
    // And back: the source background colour becomes white.
    SetBkColor(canvas.dc, RGB(200, 210, 220));
    // The bitmap is cleared first, so the 1 bits read back below can only come from the blit.
    PatBlt(source, 0, 0, 4, 2, BLACKNESS);
    BitBlt(source, 0, 0, 4, 2, canvas.dc, 0, 0, SRCCOPY);
    std::uint8_t back[4] = {};
    EXPECT_EQ(GetBitmapBits(mono, sizeof back, back), 4);
    // Each row takes two bytes, so the second row starts at back[2]; the odd bytes are padding.
    EXPECT_EQ(back[0], 0xA0);
    EXPECT_EQ(back[2], 0x50);
    SelectObject(source, old);
    DeleteDC(source);
    DeleteObject(mono);
}

TEST(GdiBitsTest, BitmapBitsCopyAtMostTheSmallerSizeAndSayHowMuch)
{
    HBITMAP bitmap = CreateBitmap(3, 2, 1, 32, nullptr);   // 24 bytes
    // Larger than the bitmap on purpose, so both calls must stop at 3 * 2 * 4 = 24 bytes.
    std::vector<std::uint8_t> big(100, 0x5A);
    EXPECT_EQ(SetBitmapBits(bitmap, static_cast<DWORD>(big.size()), big.data()), 24);
    std::vector<std::uint8_t> out(100, 0);
    EXPECT_EQ(GetBitmapBits(bitmap, static_cast<LONG>(out.size()), out.data()), 24);
    EXPECT_EQ(out[23], 0x5A);
    EXPECT_EQ(out[24], 0) << "nothing written past the bitmap";
    // Five bytes end inside the second pixel: the size counts bytes, not whole pixels or rows.
    std::uint8_t small[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(SetBitmapBits(bitmap, sizeof small, small), 5);
    std::uint8_t three[3] = {};
    EXPECT_EQ(GetBitmapBits(bitmap, sizeof three, three), 3);
    EXPECT_EQ(three[2], 3);
    EXPECT_EQ(GetBitmapBits(bitmap, 0, nullptr), 24) << "a null buffer asks the size";
    EXPECT_EQ(GetBitmapBits(nullptr, 4, three), 0);
    DeleteObject(bitmap);

    // 24 bpp rows are padded to 2 bytes and round-trip exactly.
    HBITMAP rgb = CreateBitmap(3, 2, 1, 24, nullptr);
    // Three pixels take 9 bytes, padded to 10 for each row.
    std::vector<std::uint8_t> in(10 * 2);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<std::uint8_t>(i * 7 + 1);
    EXPECT_EQ(SetBitmapBits(rgb, static_cast<DWORD>(in.size()), in.data()), 20);
    std::vector<std::uint8_t> again(20);
    GetBitmapBits(rgb, 20, again.data());
    // Only the 9 colour bytes of a row are compared; the tenth is padding and carries no pixel.
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(again[y * 10 + i], in[y * 10 + i]);
    // Bytes lie blue, green, red, so the red of the first pixel is in[2].
    EXPECT_EQ(Gdi::BitmapPixel(rgb, 0, 0), RGB(in[2], in[1], in[0]));
    DeleteObject(rgb);
}

TEST(GdiBitsTest, DibSectionsRunTopDownOrBottomUpAndRoundTripByteForByte)
{
    for (const bool topDown : {true, false}) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = 2;
        info.bmiHeader.biHeight = topDown ? -3 : 3;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* raw = nullptr;
        HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &raw, nullptr, 0);
        // An ASSERT, because the lines below write through raw.
        ASSERT_TRUE(dib && raw);
        auto* bits = static_cast<std::uint8_t*>(raw);
        EXPECT_EQ(bits[0] | bits[23], 0) << "starts zeroed";
        // The largest value is 23 * 10 = 230, so it fits a byte and no two bytes are alike; a
        // swapped row or channel would show.
        for (int i = 0; i < 24; ++i)
            bits[i] = static_cast<std::uint8_t>(i * 10);   // alpha bytes included
        // The first row in memory is the top one only for a top-down DIB.
        const int firstRowY = topDown ? 0 : 2;
        EXPECT_EQ(Gdi::BitmapPixel(dib, 0, firstRowY), RGB(20, 10, 0));
        DIBSECTION ds{};
        ASSERT_EQ(GetObject(dib, sizeof ds, &ds), static_cast<int>(sizeof ds));
        EXPECT_EQ(ds.dsBm.bmBits, raw);
        EXPECT_EQ(ds.dsBmih.biHeight, info.bmiHeader.biHeight);

        // Drawing through a DC lands in the caller's memory.
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, dib);
        SetPixelV(dc, 1, 0, RGB(1, 2, 3));
        GdiFlush();
        // The inverse of firstRowY: the memory row that holds y = 0. Bottom-up, the changed pixel
        // is at byte 2 * 8 + 4 = 20, blue first and red two bytes later.
        const int topRow = topDown ? 0 : 2;
        EXPECT_EQ(bits[topRow * 8 + 4], 3);
        EXPECT_EQ(bits[topRow * 8 + 6], 1);
        SelectObject(dc, old);
        DeleteDC(dc);

        // GetDIBits / SetDIBits in the other orientation still round-trip.
        BITMAPINFO other = info;
        // A negated height turns the row order round. The same header is used for reading and
        // writing, so the two reversals must cancel out.
        other.bmiHeader.biHeight = -info.bmiHeader.biHeight;
        std::vector<std::uint8_t> copy(24);
        EXPECT_EQ(GetDIBits(nullptr, dib, 0, 3, copy.data(), &other, DIB_RGB_COLORS), 3);
        HBITMAP target = CreateBitmap(2, 3, 1, 32, nullptr);
        EXPECT_EQ(SetDIBits(nullptr, target, 0, 3, copy.data(), &other, DIB_RGB_COLORS), 3);
        std::vector<std::uint8_t> a(24), b(24);
        // GetBitmapBits gives the top row first for either orientation, so the two buffers can be
        // compared directly, alpha included.
        GetBitmapBits(dib, 24, a.data());
        GetBitmapBits(target, 24, b.data());
        EXPECT_EQ(a, b) << (topDown ? "top-down" : "bottom-up");
        DeleteObject(target);
        DeleteObject(dib);
    }
}

TEST(GdiBitsTest, BadBitmapRequestsFailCleanly)
{
    // One side of 40000 is over the limit of 32767, although the bitmap would hold few pixels.
    EXPECT_EQ(CreateBitmap(40000, 1, 1, 32, nullptr), nullptr);
    EXPECT_EQ(CreateBitmap(4, 4, 1, 16, nullptr), nullptr);
    EXPECT_EQ(CreateCompatibleBitmap(nullptr, -1, 4), nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    // Each side is within 32767, so it is the product of 400,000,000 that is over 2^28 =
    // 268,435,456.
    info.bmiHeader.biWidth = 20000;
    info.bmiHeader.biHeight = 20000;   // over 2^28 pixels
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    // A pointer that is not null to begin with, to show that a failed call overwrites it with
    // null.
    void* bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
}

TEST(GdiFiguresTest, GradientsRopsAndScrollingKeepTheirPixels)
{
    Canvas canvas(10, 10);
    // Colour channels are 16 bits wide and the high byte counts, so 0xFF00 is full intensity: red
    // at the top, blue at the bottom.
    TRIVERTEX v[2] = {{0, 0, 0xFF00, 0, 0, 0}, {10, 10, 0, 0, 0xFF00, 0}};
    GRADIENT_RECT mesh{0, 1};
    ASSERT_TRUE(GradientFill(canvas.dc, v, 2, &mesh, 1, GRADIENT_FILL_RECT_V));
    EXPECT_EQ(GetPixel(canvas.dc, 5, 0), RGB(255, 0, 0)) << "the first row is the first colour";
    // Row 9 of 10 has one tenth of the red, 25, and nine tenths of the blue, 229.
    EXPECT_TRUE(Near(GetPixel(canvas.dc, 5, 9), RGB(255 / 10, 0, 255 * 9 / 10)))
        << "the last row stops one step short of the second";

    // R2_NOT twice gives the picture back.
    std::vector<COLORREF> before;
    for (int x = 0; x < 10; ++x)
        before.push_back(GetPixel(canvas.dc, x, x));
    SetROP2(canvas.dc, R2_NOT);
    for (int pass = 0; pass < 2; ++pass) {
        // The end point (10, 10) is left out, so each pass inverts exactly the pixels (0, 0) to
        // (9, 9) sampled above.
        MoveToEx(canvas.dc, 0, 0, nullptr);
        LineTo(canvas.dc, 10, 10);
    }
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(GetPixel(canvas.dc, x, x), before[static_cast<size_t>(x)]);
    SetROP2(canvas.dc, R2_COPYPEN);

    // ScrollDC moves the pixels and reports what it uncovered.
    PatBlt(canvas.dc, 0, 0, 10, 10, WHITENESS);
    SetPixelV(canvas.dc, 2, 2, kRed);
    // ScrollDC fills an existing region, so the caller creates an empty one and deletes it
    // afterwards.
    HRGN update = CreateRectRgn(0, 0, 0, 0);
    RECT updateRect{};
    RECT all{0, 0, 10, 10};
    // Moving down by 3 takes the red pixel from (2, 2) to (2, 5) and uncovers rows 0 to 2 over the
    // full width.
    ASSERT_TRUE(ScrollDC(canvas.dc, 0, 3, &all, &all, update, &updateRect));
    EXPECT_EQ(GetPixel(canvas.dc, 2, 5), kRed);
    EXPECT_EQ(updateRect.top, 0);
    EXPECT_EQ(updateRect.bottom, 3);
    EXPECT_EQ(updateRect.right, 10);
    EXPECT_TRUE(PtInRegion(update, 4, 1));
    EXPECT_FALSE(PtInRegion(update, 4, 3));
    DeleteObject(update);
}

TEST(GdiDcTest, PrinterDcsAreMarkedAndMemoryDcsStartMonochrome)
{
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_FALSE(Gdi::IsPrintingDC(dc));
    EXPECT_TRUE(Gdi::SetPrinting(dc, TRUE));
    EXPECT_TRUE(Gdi::IsPrintingDC(dc));
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 1) << "the 1 x 1 monochrome bitmap of a new memory DC";
    // Made while the DC still has its first bitmap selected; the depth follows that bitmap, not
    // the screen.
    HBITMAP compatible = CreateCompatibleBitmap(dc, 4, 4);
    BITMAP bm{};
    GetObject(compatible, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 1) << "compatible with the selected monochrome bitmap";
    DeleteObject(compatible);
    DeleteDC(dc);
}

} // namespace
