/*
 * Exercises the drawing layer by using it and reading the result back, from object lifetimes and
 * handle values through fills, clipping and block copies to fonts and text layout. The drawing
 * tests work on a Canvas, a white bitmap in memory, and then probe pixels with GetPixel or count a
 * colour over a rectangle. Tests that select a font put the old object back before deleting
 * theirs. Text sizes are compared with one another or with a small range, not with exact glyph
 * widths.
 */
#include "platform/gdi/gdi.h"
#include "platform/gdi/system_colors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>

namespace {

// A memory DC with a white bitmap of the given size.
struct Canvas {
    // The bitmap has to be selected before the fill, because a new memory DC starts with a
    // one-pixel bitmap and would limit the drawing to that.
    Canvas(int width, int height)
    {
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateCompatibleBitmap(nullptr, width, height);
        old = SelectObject(dc, bitmap);
        RECT all{0, 0, width, height};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    ~Canvas()
    {
        // The old bitmap goes back first: GDI does not delete a bitmap that is still selected into
        // a DC.
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    // Right and bottom are left out, so RECT{0, 10, 20, 11} is the single row 10. The match is
    // exact, so a smoothed shade of the colour does not count.
    int Count(COLORREF color, RECT r) const
    {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                if (GetPixel(dc, x, y) == color)
                    ++n;
        return n;
    }
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

HFONT Font(int height, const wchar_t* face, int weight = FW_NORMAL)
{
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    // Copies at most 31 characters; the zeroed structure supplies the terminator for a longer
    // name.
    std::wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    return CreateFontIndirect(&lf);
}

TEST(GdiObjectsTest, TheLiveCountFollowsCreationAndDeletion)
{
    // Other objects may already be alive in the process, so the later counts are relative to this
    // one.
    const int before = Gdi::LiveObjectCount();
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    HPEN pen = CreatePen(PS_SOLID, 2, RGB(4, 5, 6));
    HFONT font = Font(-12, L"Arial");
    EXPECT_EQ(Gdi::LiveObjectCount(), before + 3);
    EXPECT_EQ(GetObjectType(brush), static_cast<DWORD>(OBJ_BRUSH));
    LOGPEN lp{};
    EXPECT_EQ(GetObject(pen, sizeof lp, &lp), static_cast<int>(sizeof lp));
    EXPECT_EQ(lp.lopnWidth.x, 2);
    {
        // The pen is deleted while selected, so its handle dies at once but the object stays until
        // the DC lets go of it. The block ends the canvas before the last count for that reason.
        Canvas canvas(10, 10);
        SelectObject(canvas.dc, pen);
        EXPECT_TRUE(DeleteObject(pen));
        EXPECT_EQ(GetObjectType(pen), 0u) << "the handle is gone at once";
        EXPECT_TRUE(LineTo(canvas.dc, 5, 5)) << "the DC still draws with it";
    }
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_EQ(Gdi::LiveObjectCount(), before);
    EXPECT_FALSE(DeleteObject(brush)) << "a stale handle";
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(GetObjectType(GetStockObject(BLACK_BRUSH)), static_cast<DWORD>(OBJ_BRUSH));
}

// Typed handles are converted from HGDIOBJ with static_cast: every handle,
// a system colour brush's and a stock object's too, is an aligned value, and
// values no handle has are refused.
TEST(GdiObjectsTest, HandlesAreAlignedValuesAndOthersAreRefused)
{
    Canvas canvas(4, 4);
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    HRGN region = CreateRectRgn(0, 0, 2, 2);
    for (HGDIOBJ handle : {static_cast<HGDIOBJ>(canvas.dc), static_cast<HGDIOBJ>(canvas.bitmap),
                           static_cast<HGDIOBJ>(brush), static_cast<HGDIOBJ>(region),
                           static_cast<HGDIOBJ>(Gdi::SystemColorBrush(5 /* COLOR_WINDOW */)), GetStockObject(BLACK_PEN)})
        EXPECT_EQ(reinterpret_cast<ULONG_PTR>(handle) % alignof(HGDIOBJ__), 0u) << handle;
    // HGDIOBJ__ holds one int and so aligns to 4. Offsets 1, 2 and 3 are the misaligned values
    // just above a live handle, and the lookup must not round them down to the brush.
    for (const ULONG_PTR offset : {1u, 2u, 3u})
        EXPECT_EQ(GetObjectType(reinterpret_cast<HGDIOBJ>(reinterpret_cast<ULONG_PTR>(brush) + offset)), 0u);
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_TRUE(DeleteObject(region));
}

TEST(GdiDrawTest, FillsFramesAndLinesCoverWholePixels)
{
    Canvas canvas(20, 20);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    // 4 columns by 3 rows make 12 pixels. Right and bottom are outside, so (5, 4) is the last red
    // pixel and (6, 4) stays white.
    RECT r{2, 2, 6, 5};
    FillRect(canvas.dc, &r, red);
    EXPECT_EQ(canvas.Count(RGB(255, 0, 0), RECT{0, 0, 20, 20}), 12);
    EXPECT_EQ(GetPixel(canvas.dc, 5, 4), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(canvas.dc, 6, 4), RGB(255, 255, 255));
    MoveToEx(canvas.dc, 0, 10, nullptr);
    LineTo(canvas.dc, 10, 10);
    EXPECT_EQ(canvas.Count(RGB(0, 0, 0), RECT{0, 10, 20, 11}), 10) << "the last point is not drawn";
    // A system colour can stand in for a brush as its index plus one, which keeps index 0 apart
    // from a null handle.
    FillRect(canvas.dc, reinterpret_cast<const RECT*>(&r), reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(15 + 1)));
    EXPECT_EQ(GetPixel(canvas.dc, 3, 3), RGB(240, 240, 240)) << "(HBRUSH)(COLOR_BTNFACE + 1)";
    DeleteObject(red);
}

TEST(GdiDrawTest, ClippingLimitsDrawingAndSaveRestoreUndoesIt)
{
    Canvas canvas(20, 20);
    const int saved = SaveDC(canvas.dc);
    // The clip is 5 by 5 pixels; taking out (5, 5) leaves 24, and the region is no longer a single
    // rectangle.
    EXPECT_EQ(IntersectClipRect(canvas.dc, 5, 5, 10, 10), SIMPLEREGION);
    EXPECT_EQ(ExcludeClipRect(canvas.dc, 5, 5, 6, 6), COMPLEXREGION);
    RECT all{0, 0, 20, 20};
    FillRect(canvas.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(canvas.Count(RGB(0, 0, 0), all), 24);
    RECT box;
    // The box bounds the whole region, and column 5 still has rows 6 to 9 in it, so the left edge
    // stays at 5.
    GetClipBox(canvas.dc, &box);
    EXPECT_EQ(box.left, 5);
    RestoreDC(canvas.dc, saved);
    FillRect(canvas.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(canvas.Count(RGB(0, 0, 0), all), 400);
    // Logical (0, 0) now lands on device pixel (3, 4). The origin is set back before reading, or
    // GetPixel would be shifted as well.
    SetViewportOrgEx(canvas.dc, 3, 4, nullptr);
    SetPixel(canvas.dc, 0, 0, RGB(0, 255, 0));
    SetViewportOrgEx(canvas.dc, 0, 0, nullptr);
    EXPECT_EQ(GetPixel(canvas.dc, 3, 4), RGB(0, 255, 0));
}

TEST(GdiDrawTest, AFocusRectangleDrawnTwiceLeavesNoTrace)
{
    Canvas canvas(20, 20);
    RECT r{2, 2, 18, 12};
    // The outline is combined by XOR, so a second call restores the pixels. The border of this 16
    // by 10 rectangle has 48 pixels and is dotted, hence a lower bound instead of an exact count.
    DrawFocusRect(canvas.dc, &r);
    EXPECT_GT(canvas.Count(RGB(0, 0, 0), RECT{0, 0, 20, 20}), 10);
    DrawFocusRect(canvas.dc, &r);
    EXPECT_EQ(canvas.Count(RGB(255, 255, 255), RECT{0, 0, 20, 20}), 400);
}

TEST(GdiDrawTest, EdgesUseTheSystemColours)
{
    Canvas canvas(10, 10);
    RECT r{0, 0, 10, 10};
    // The sunken edge is two pixels wide, so BF_ADJUST moves left from 0 to 2. The probes below
    // cross row 5 from both sides to the middle.
    DrawEdge(canvas.dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST | BF_MIDDLE);
    EXPECT_EQ(r.left, 2);
    EXPECT_EQ(GetPixel(canvas.dc, 0, 5), RGB(160, 160, 160)) << "outer top-left: shadow";
    EXPECT_EQ(GetPixel(canvas.dc, 1, 5), RGB(105, 105, 105)) << "inner top-left: dark shadow";
    EXPECT_EQ(GetPixel(canvas.dc, 9, 5), RGB(255, 255, 255)) << "outer bottom-right: highlight";
    EXPECT_EQ(GetPixel(canvas.dc, 8, 5), RGB(227, 227, 227)) << "inner bottom-right: light";
    EXPECT_EQ(GetPixel(canvas.dc, 5, 5), RGB(240, 240, 240)) << "the middle";
    RECT box{0, 0, 13, 13};
    Canvas check(13, 13);
    DrawFrameControl(check.dc, &box, DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_CHECKED);
    // Only the inner 7 by 7 pixels are counted, so that the frame of the box cannot pass for the
    // mark.
    EXPECT_GT(check.Count(RGB(0, 0, 0), RECT{3, 3, 10, 10}), 10) << "a check mark";
}

TEST(GdiBlitTest, BitBltCopiesAndCombines)
{
    Canvas a(10, 10), b(10, 10);
    SetPixel(a.dc, 1, 1, RGB(10, 20, 30));
    // The source starts at (0, 0) and lands at (4, 4), so the marked pixel (1, 1) arrives at (5,
    // 5).
    ASSERT_TRUE(BitBlt(b.dc, 4, 4, 3, 3, a.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(b.dc, 5, 5), RGB(10, 20, 30));
    EXPECT_EQ(GetPixel(b.dc, 4, 4), RGB(255, 255, 255));
    // DSTINVERT reads the target alone, hence the null source. Each channel becomes 255 minus
    // itself: 10, 20, 30 turn into 245, 235, 225.
    ASSERT_TRUE(BitBlt(b.dc, 0, 0, 10, 10, nullptr, 0, 0, DSTINVERT));
    EXPECT_EQ(GetPixel(b.dc, 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(b.dc, 5, 5), RGB(245, 235, 225));
}

TEST(FontTest, FacesMapToTheInstalledFonts)
{
    const struct {
        const wchar_t* face;
        const wchar_t* mapped;
    } cases[] = {{L"MS Shell Dlg", L"Liberation Sans"}, {L"tahoma", L"Liberation Sans"},
                 {L"Segoe UI", L"Liberation Sans"},     {L"Arial", L"Liberation Sans"},
                 {L"Calibri", L"Carlito"},              {L"Courier New", L"DejaVu Sans"},
                 {L"", L"DejaVu Sans"}};
    for (const auto& c : cases)
        EXPECT_STREQ(Gdi::MappedFaceName(c.face), c.mapped) << c.face;
}

TEST(FontTest, MetricsFollowTheRequestedHeight)
{
    Canvas canvas(10, 10);
    // Minus 11 asks for the character height; the cell that tmHeight reports is a little taller,
    // hence the range from 12 to 14.
    HFONT small = Font(-11, L"MS Shell Dlg");
    HFONT cell = Font(20, L"Arial");
    HGDIOBJ old = SelectObject(canvas.dc, small);
    TEXTMETRIC tm{};
    ASSERT_TRUE(GetTextMetrics(canvas.dc, &tm));
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_GE(tm.tmHeight, 12);
    EXPECT_LE(tm.tmHeight, 14);
    EXPECT_GE(tm.tmAveCharWidth, 4);
    EXPECT_LE(tm.tmAveCharWidth, 7);
    SIZE one{}, two{};
    GetTextExtentPoint32(canvas.dc, L"W", 1, &one);
    GetTextExtentPoint32(canvas.dc, L"WW", 2, &two);
    EXPECT_EQ(two.cx, 2 * one.cx);
    EXPECT_EQ(one.cy, tm.tmHeight);
    SelectObject(canvas.dc, cell);
    GetTextMetrics(canvas.dc, &tm);
    EXPECT_NEAR(tm.tmHeight, 20, 1) << "a positive height is the cell height";
    SelectObject(canvas.dc, old);
    DeleteObject(small);
    DeleteObject(cell);
}

TEST(DrawTextTest, CalcRectWrapsAndMeasures)
{
    Canvas canvas(10, 10);
    HFONT font = Font(-11, L"Segoe UI");
    HGDIOBJ old = SelectObject(canvas.dc, font);
    TEXTMETRIC tm{};
    GetTextMetrics(canvas.dc, &tm);
    SIZE word{};
    GetTextExtentPoint32(canvas.dc, L"word word", 9, &word);

    // DT_CALCRECT draws nothing: it fits the rectangle to the text, here shrinking right from
    // 1000, and returns the height.
    RECT single{0, 0, 1000, 0};
    EXPECT_EQ(DrawText(canvas.dc, L"word word", -1, &single, DT_CALCRECT | DT_SINGLELINE), tm.tmHeight);
    EXPECT_EQ(single.right, word.cx);

    // One pixel too narrow for two words, so the three words take a line each.
    RECT narrow{0, 0, word.cx - 1, 0};
    EXPECT_EQ(DrawText(canvas.dc, L"word word word", -1, &narrow, DT_CALCRECT | DT_WORDBREAK), 3 * tm.tmHeight);
    // A carriage return with its line feed is one break, so this makes three lines, not four.
    RECT lines{0, 0, 1000, 0};
    EXPECT_EQ(DrawText(canvas.dc, L"one\ntwo\r\nthree", -1, &lines, DT_CALCRECT), 3 * tm.tmHeight);

    SIZE plain{};
    GetTextExtentPoint32(canvas.dc, L"Save", 4, &plain);
    RECT prefixed{0, 0, 1000, 0};
    // GetTextExtentPoint32 measures ampersands like other characters while DrawText interprets
    // them, so the expected widths come from the text as it appears.
    DrawText(canvas.dc, L"&Save", -1, &prefixed, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_EQ(prefixed.right, plain.cx) << "the prefix takes no room";
    SIZE amp{};
    GetTextExtentPoint32(canvas.dc, L"A&B", 3, &amp);
    RECT doubled{0, 0, 1000, 0};
    DrawText(canvas.dc, L"A&&B", -1, &doubled, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_EQ(doubled.right, amp.cx);
    SelectObject(canvas.dc, old);
    DeleteObject(font);
}

TEST(DrawTextTest, TextIsDrawnInsideItsRectangleAndAligned)
{
    Canvas canvas(200, 40);
    HFONT font = Font(-16, L"Arial", FW_BOLD);
    HGDIOBJ old = SelectObject(canvas.dc, font);
    SetBkMode(canvas.dc, TRANSPARENT);
    RECT r{0, 0, 200, 40};
    DrawText(canvas.dc, L"Hi", -1, &r, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    // Counts pixels with a red value under 100, so solid strokes count and the faint edges of
    // smoothed glyphs do not.
    auto dark = [&](RECT area) {
        int n = 0;
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x)
                if (GetRValue(GetPixel(canvas.dc, x, y)) < 100)
                    ++n;
        return n;
    };
    EXPECT_EQ(dark(RECT{0, 0, 150, 40}), 0);
    EXPECT_GT(dark(RECT{150, 0, 200, 40}), 20);
    // Eight wide letters need far more than 10 columns. The check stops at column 150 because Hi
    // is already drawn beyond it.
    RECT clip{0, 0, 10, 40};
    DrawText(canvas.dc, L"WWWWWWWW", -1, &clip, DT_LEFT | DT_SINGLELINE);
    EXPECT_EQ(dark(RECT{10, 0, 150, 40}), 0) << "clipped to the rectangle";
    RECT ellipsis{0, 0, 60, 40};
    // A copy is measured because DT_CALCRECT writes into the rectangle. The ellipsis shortens the
    // title, so the width may not pass the 60 given.
    RECT measured = ellipsis;
    DrawText(canvas.dc, L"A rather long title", -1, &measured, DT_CALCRECT | DT_SINGLELINE | DT_END_ELLIPSIS);
    EXPECT_LE(measured.right, 60);
    SelectObject(canvas.dc, old);
    DeleteObject(font);
}
} // namespace
