/*
 * Feeds small pieces of XML text to the colour, video, audio and style readers and compares the
 * resulting fields with literal values. The table tests build a new default struct for each row,
 * so an expected value equal to the default means that the attribute was absent, ignored or
 * limited to it. The tests that read two elements into one struct check the other half of the
 * contract: attributes that an element leaves out keep what was there before.
 */
#include "timeline/model/timeline_properties.h"

#include <gtest/gtest.h>

#include <cwchar>

namespace {

TEST(ParseColorValue, ReadsTheLastSixHexDigitsAsRedGreenBlue)
{
    struct Case {
        const wchar_t* text;
        COLORREF expected;
    };
    // COLORREF keeps red in its lowest byte, so the expected values read in reverse. "abc" is
    // 0x000ABC, that is red 00, green 0A and blue BC, which gives 0x00BC0A00. In "x#1#2" the first
    // "#" starts the number and the second counts as a digit 0, so the digits are 102: green 01,
    // blue 02.
    const Case cases[] = {
        {L"#FF8000", 0x000080FF},
        {L"ff", 0x00FF0000},
        {L"80FF0000", 0x000000FF},
        {L"#0000FF", 0x00FF0000},
        {L"abc", 0x00BC0A00},
        {L"x#1#2", 0x00020100},
        {L"", 0},
        {L"#", 0},
        {L"zz", 0},                  // non-hex characters count 0
        {L"1234567", 0x00674523},     // a seventh digit is dropped
        {L"ABCDEF1234", 0x0012EFCD}, // only the first eight characters count
        {L"  #00ff00 ", 0x0000F00F},  // the trailing blank is a seventh digit 0
    };
    for (const Case& c : cases) {
        // EXPECT_EQ carries on after a failure, so the trace is what tells which row failed.
        SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
        EXPECT_EQ(ParseColorValue(c.text), c.expected);
    }
}

TEST(ReadVideoProperties, AppliesEachAttributeWithItsLimit)
{
    struct Case {
        const wchar_t* element;
        CVideoProperties expected;
    };
    // Builds an expected value from the defaults plus the named change. As all eight fields are
    // compared below, a row also proves that the fields it does not mention stayed untouched.
    auto with = [](auto change) {
        CVideoProperties p;
        change(p);
        return p;
    };
    // The frame rate is limited to 1..50, so 0 gives 1 and 60 gives 50, while maxframesize keeps a
    // negative value such as -7. Numbers may have a leading blank, a sign or trailing text: "
    // 480px" is 480. Text without digits gives 0, not the -1 of an absent attribute. Of two equal
    // attributes the later wins, names match in any case, and a quote that is never closed yields
    // nothing.
    const Case cases[] = {
        {L"<videoproperties maxframesize=\"9000000\"/>", with([](auto& p) { p.maxframesize = 9000000; })},
        {L"<videoproperties framespersecond=\"0\"/>", with([](auto& p) { p.framespersecond = 1; })},
        {L"<videoproperties framespersecond=\"60\"/>", with([](auto& p) { p.framespersecond = 50; })},
        {L"<videoproperties framespersecond=\"30\"/>", with([](auto& p) { p.framespersecond = 30; })},
        {L"<videoproperties framespersecond=\"99999999999\"/>", with([](auto& p) { p.framespersecond = 50; })},
        {L"<videoproperties framespersecond=\"-99999999999\"/>", with([](auto& p) { p.framespersecond = 1; })},
        {L"<videoproperties width=\"-5\" height=\" 480px\"/>", with([](auto& p) { p.width = -1; p.height = 480; })},
        {L"<videoproperties maxwidth=\"+800\" maxheight=\"x\" maxscale=\"-0\"/>",
         with([](auto& p) { p.maxwidth = 800; p.maxheight = 0; p.maxscale = 0; })},
        {L"<VideoProperties BackgroundColor=\"#102030\" Width=640/>",
         with([](auto& p) { p.backgroundcolor = 0x00302010; p.width = 640; })},
        {L"<videoproperties maxframesize=\"-7\" unknown=\"3\"/>", with([](auto& p) { p.maxframesize = -7; })},
        {L"<videoproperties width=\"1\" width=\"2\"/>", with([](auto& p) { p.width = 2; })},
        {L"<videoproperties>width=\"5\"</videoproperties>", CVideoProperties{}},
        {L"", CVideoProperties{}},
        {L"<videoproperties width=\"5/>", CVideoProperties{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.element << '"');
        CVideoProperties p;
        ReadVideoProperties(c.element, p);
        EXPECT_EQ(p.framespersecond, c.expected.framespersecond);
        EXPECT_EQ(p.width, c.expected.width);
        EXPECT_EQ(p.height, c.expected.height);
        EXPECT_EQ(p.maxwidth, c.expected.maxwidth);
        EXPECT_EQ(p.maxheight, c.expected.maxheight);
        EXPECT_EQ(p.maxscale, c.expected.maxscale);
        EXPECT_EQ(p.backgroundcolor, c.expected.backgroundcolor);
        EXPECT_EQ(p.maxframesize, c.expected.maxframesize);
    }
}

// The second element has no width, so 640 must survive it; a missing attribute does not go back to
// -1. Height is in both, and 720 replaces 480.
TEST(ReadVideoProperties, ASecondElementAppliesOverTheFirst)
{
    CVideoProperties p;
    ReadVideoProperties(L"<videoproperties width=\"640\" height=\"480\"/>", p);
    ReadVideoProperties(L"<videoproperties height=\"720\" framespersecond=\"25\"/>", p);
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(p.height, 720);
    EXPECT_EQ(p.framespersecond, 25);
}

TEST(ReadAudioProperties, ReadsFiltersAndTheNoiseFilterChildren)
{
    // Aggression comes before suppression here, although the elements below mostly write them the
    // other way round: a row ending in 0, 5 means aggression 0 and suppression 5.
    struct Case {
        const wchar_t* element;
        BOOL compression, autoAdd, tessvar;
        int aggression, suppression;
    };
    // The two numbers have different lower limits: suppression 2 rises to 5, aggression -1 rises
    // to 0, and both stop at 100. Two tessvarformat children add up, 30 from one and 40 from the
    // other, while the 20 on a differently named child is ignored. An unknown filter sets neither
    // flag, "no" does not switch autoaddvideoaudio off as "FALSE" does, and a child that is cut
    // off changes nothing.
    const Case cases[] = {
        {L"<audioproperties/>", FALSE, TRUE, FALSE, 80, 50},
        {L"<audioproperties filter=\"DynamicRangeCompression\"/>", TRUE, TRUE, FALSE, 80, 50},
        {L"<audioproperties filter=\"Tessvar ANR-AGC\"/>", FALSE, TRUE, TRUE, 80, 50},
        {L"<audioproperties filter=\"echo\" autoaddvideoaudio=\"FALSE\"/>", FALSE, FALSE, FALSE, 80, 50},
        {L"<audioproperties autoaddvideoaudio=\"no\"/>", FALSE, TRUE, FALSE, 80, 50},
        {L"<audioproperties><tessvarformat suppression=\"2\" aggression=\"-1\"/></audioproperties>",
         FALSE, TRUE, FALSE, 0, 5},
        {L"<audioproperties><TessvarFormat suppression=\"200\" aggression=\"101\"/></audioproperties>",
         FALSE, TRUE, FALSE, 100, 100},
        {L"<audioproperties><other suppression=\"20\"/><tessvarformat aggression=\"30\"/>"
         L"<tessvarformat suppression=\"40\"/></audioproperties>",
         FALSE, TRUE, FALSE, 30, 40},
        {L"<audioproperties><tessvarformat suppression=\"20\"", FALSE, TRUE, FALSE, 80, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.element << '"');
        CAudioProperties p;
        ReadAudioProperties(c.element, p);
        EXPECT_EQ(p.dynamicRangeCompression, c.compression);
        EXPECT_EQ(p.autoaddvideoaudio, c.autoAdd);
        EXPECT_EQ(p.tessvarAnrAgc, c.tessvar);
        EXPECT_EQ(p.aggression, c.aggression);
        EXPECT_EQ(p.suppression, c.suppression);
    }
}

// One filter attribute names one filter, so having both takes two elements, and reading the second
// must not clear the flag set by the first.
TEST(ReadAudioProperties, BothFiltersCanBeSetByTwoElements)
{
    CAudioProperties p;
    ReadAudioProperties(L"<audioproperties filter=\"dynamicrangecompression\"/>", p);
    ReadAudioProperties(L"<audioproperties filter=\"tessvar anr-agc\"/>", p);
    EXPECT_EQ(p.dynamicRangeCompression, TRUE);
    EXPECT_EQ(p.tessvarAnrAgc, TRUE);
}

TEST(ReadObjectStyle, StartsWithTheDefaults)
{
    CObjectStyle style;
    EXPECT_STREQ(style.font.lfFaceName, L"Arial");
    EXPECT_EQ(style.font.lfHeight, 0);
    EXPECT_EQ(style.font.lfWeight, 0);
    EXPECT_EQ(style.fillcolor, 0xFFFFFFu);
    EXPECT_EQ(style.borderwidth, 1);
    EXPECT_EQ(style.vertalign, 1);
    EXPECT_EQ(style.align, 1);
    EXPECT_EQ(style.hasTransparentColor, FALSE);
}

TEST(ReadObjectStyle, AppliesEveryAttribute)
{
    CObjectStyle style;
    // Starts with a wrong text, so the check below proves that the reader replaced it.
    CString name = L"stale";
    const BOOL named = ReadObjectStyle(
        L"<objectstyle name=\"Title\" font=\"Courier New\" fontsize=\"24\" fontweight=\"700\" color=\"#FF0000\" "
        L"fillcolor=\"#00FF00\" bordercolor=\"#0000FF\" transparentcolor=\"#010203\" borderwidth=\"3\" "
        L"rotation=\"-90\" vertalign=\"Bottom\" align=\"RIGHT\"/>",
        style, name);
    EXPECT_EQ(named, TRUE);
    EXPECT_EQ(name, L"Title");
    EXPECT_STREQ(style.font.lfFaceName, L"Courier New");
    EXPECT_EQ(style.font.lfHeight, 24);
    EXPECT_EQ(style.font.lfWeight, 700);
    // Red, green and blue are used for three different fields, so a swapped byte order or a value
    // stored in the wrong field shows up.
    EXPECT_EQ(style.color, 0x000000FFu);
    EXPECT_EQ(style.fillcolor, 0x0000FF00u);
    EXPECT_EQ(style.bordercolor, 0x00FF0000u);
    EXPECT_EQ(style.transparentcolor, 0x00030201u);
    // The flag is needed because the colour alone cannot tell a chosen black from none: both are
    // 0.
    EXPECT_EQ(style.hasTransparentColor, TRUE);
    EXPECT_EQ(style.borderwidth, 3);
    EXPECT_EQ(style.rotation, -90);
    EXPECT_EQ(style.vertalign, 2);
    EXPECT_EQ(style.align, 2);
}

TEST(ReadObjectStyle, AlignmentWordsAndNames)
{
    struct Case {
        const wchar_t* element;
        BOOL named;
        int vertalign, align;
    };
    // Alignment is given by word: the digit in vertalign="2" is not taken as bottom and leaves 1,
    // and so does the unknown word "justify". An empty name counts as no name. The result is then
    // FALSE, yet the other attributes are still applied, as vertalign="bottom" in the third row
    // shows.
    const Case cases[] = {
        {L"<objectstyle name=\"a\" vertalign=\"middle\" align=\"RIGHT\"/>", TRUE, 1, 2},
        {L"<objectstyle name=\"a\" vertalign=\"TOP\" align=\"Left\"/>", TRUE, 0, 0},
        {L"<objectstyle vertalign=\"bottom\" align=\"justify\"/>", FALSE, 2, 1},
        {L"<objectstyle name=\"\" vertalign=\"2\"/>", FALSE, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.element << '"');
        CObjectStyle style;
        CString name = L"stale";
        EXPECT_EQ(ReadObjectStyle(c.element, style, name), c.named);
        EXPECT_EQ(style.vertalign, c.vertalign);
        EXPECT_EQ(style.align, c.align);
    }
}

// lfFaceName has room for 32 characters including the terminator, so 31 remain: the 26 capitals
// and "abcde".
TEST(ReadObjectStyle, ALongFontNameKeepsItsFirst31Characters)
{
    const wchar_t* forty = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
    // Stops the test if the literal is not 40 long, since the truncation check relies on that
    // length.
    ASSERT_EQ(std::wcslen(forty), 40u);
    CObjectStyle style;
    CString name;
    ReadObjectStyle(CString(L"<objectstyle font=\"") + forty + L"\"/>", style, name);
    EXPECT_STREQ(style.font.lfFaceName, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcde");

    // The style still holds the long name, so this proves that an empty font attribute clears the
    // face instead of keeping it or returning to "Arial".
    ReadObjectStyle(L"<objectstyle font=\"\"/>", style, name);
    EXPECT_STREQ(style.font.lfFaceName, L"");
}

} // namespace
