/*
 * Pins down the colour arithmetic with exact ARGB values and checks how colour records are built
 * and refreshed. Tables pair an input with its full expected result, so a wrong alpha fails as
 * surely as a wrong channel. The refresh test changes a real system colour and compares a
 * following record with a fixed one.
 */
#include "foundation/controls/colors.h"

#include "platform/ui/sys_colors.h"

#include <gtest/gtest.h>

namespace {

using QVXCtrl::QVXGDIPlus::ColorRecord;
using QVXCtrl::QVXGDIPlus::OffsetColor;
using QVXCtrl::QVXGDIPlus::ToGrayColor;

// In the second row 0x10 is 16, so taking off 20 stops at 0, while 0x20 and 0x30 fall to 0x0C and
// 0x1C.
TEST(ColorArithmeticTest, OffsetColorClampsEachChannelAndIsOpaque)
{
    struct Case {
        Gdiplus::ARGB colour;
        int a, r, g, b;
        Gdiplus::ARGB expected;
    } cases[] = {
        {0xFF102030u, 0, 20, 20, 20, 0xFF243444u},
        {0xFF102030u, 0, -20, -20, -20, 0xFF000C1Cu},
        {0x80F0F0F0u, 0, 20, 20, 20, 0xFFFFFFFFu},     // half-transparent in, opaque out
        {0x00050505u, -100, -20, 0, 300, 0xFF0005FFu},
        {0x7F808080u, 50, 0, 0, 0, 0xFF808080u},       // the alpha delta does not count
    };
    for (const Case& c : cases)
        EXPECT_EQ(OffsetColor(Gdiplus::Color(c.colour), c.a, c.r, c.g, c.b).GetValue(), c.expected)
            << std::hex << c.colour;
}

// Truncation makes white the delicate case: a sum even slightly below 255 would come out as 254.
// Pure red gives 76.245, which is cut to 76, or 0x4C.
TEST(ColorArithmeticTest, ToGrayColorIsTheOpaqueTruncatedWeightedSum)
{
    struct Case {
        Gdiplus::ARGB colour;
        Gdiplus::ARGB expected;
    } cases[] = {
        {0xFFFFFFFFu, 0xFFFFFFFFu},   // the weights sum to one: white stays white
        {0x40808080u, 0xFF808080u},
        {0xFFFF0000u, 0xFF4C4C4Cu},   // 76.245
        {0xFF00FF00u, 0xFF959595u},   // 149.685
        {0xFF0000FFu, 0xFF1D1D1Du},   // 29.07
        {0x00000000u, 0xFF000000u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToGrayColor(Gdiplus::Color(c.colour), 0.299f, 0.587f, 0.114f).GetValue(), c.expected)
            << std::hex << c.colour;
    // Only the low 8 bits of a larger sum are kept; a sum out of range gives 0.
    EXPECT_EQ(ToGrayColor(Gdiplus::Color(0xFF646464u), 3.0f, 0.0f, 0.0f).GetValue(), 0xFF2C2C2Cu);   // 300
    // The sum is far beyond int, so the conversion yields INT_MIN, whose low byte is 0.
    EXPECT_EQ(ToGrayColor(Gdiplus::Color(0xFFFFFFFFu), 1e30f, 0.0f, 0.0f).GetValue(), 0xFF000000u);
}

TEST(ColorRecordTest, ConstructorsGiveOpaqueColours)
{
    const ColorRecord fallback;
    EXPECT_EQ(fallback.colour, 0xFF000000u);
    EXPECT_EQ(fallback.kind, 0);
    EXPECT_EQ(fallback.systemColorIndex, 0);

    const ColorRecord fixed(RGB(0x12, 0x34, 0x56));
    EXPECT_EQ(fixed.colour, 0xFF123456u);
    EXPECT_EQ(fixed.kind, 0);
    EXPECT_EQ(fixed.systemColorIndex, 0);

    const ColorRecord face(ColorRecord::SystemColor{COLOR_BTNFACE});
    const COLORREF system = GetSysColor(COLOR_BTNFACE);
    EXPECT_EQ(face.colour, Gdiplus::Color(255, GetRValue(system), GetGValue(system), GetBValue(system)).GetValue());
    EXPECT_EQ(face.kind, 1);
    EXPECT_EQ(face.systemColorIndex, COLOR_BTNFACE);

    // GetSysColor returns 0 for an index it does not know, which becomes opaque black. The record
    // still keeps the bad index and its system kind, so a Refresh would ask again.
    for (int bad : {-1, 31, static_cast<int>(0xFF000000u)}) {
        const ColorRecord outside(ColorRecord::SystemColor{bad});
        EXPECT_EQ(outside.colour, 0xFF000000u) << bad;
        EXPECT_EQ(outside.kind, 1);
        EXPECT_EQ(outside.systemColorIndex, bad);
    }
}

TEST(ColorRecordTest, RefreshFollowsSetSysColorsOnlyForASystemColour)
{
    ColorRecord face(ColorRecord::SystemColor{COLOR_BTNFACE});
    ColorRecord fixed(RGB(1, 2, 3));
    const INT element = COLOR_BTNFACE;
    const COLORREF changed = RGB(0x20, 0x40, 0x60);
    ASSERT_TRUE(SetSysColors(1, &element, &changed));
    // The change alone must not reach the record; its stored colour moves only with the Refresh
    // below.
    EXPECT_NE(face.colour, 0xFF204060u) << "read at construction";
    face.Refresh();
    fixed.Refresh();
    EXPECT_EQ(face.colour, 0xFF204060u);
    EXPECT_EQ(fixed.colour, 0xFF010203u);
}

} // namespace
