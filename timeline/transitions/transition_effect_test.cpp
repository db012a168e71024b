// Transitions made by name, the GDI+ kinds' pictures, and the advanced
// transition over the renderer.
#include "timeline/transitions/transition_effect.h"
#include "timeline/transitions/advanced_transition.h"
#include "timeline/transitions/transition_test_frames.h"

#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/ui/test_api.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using TransitionTest::Pictures;

// --- creation by name ---------------------------------------------------------

// The names that are listed as they are compared, in order.
const char* const kListed[] = {"BarnDoor", "Blinds", "CheckerBoard", "CubeRotate", "FadeThruBlack", "Flip",
                               "Glow", "GradientWipe", "Iris", "PageTurn", "Inset", "Peel", "Pixelate",
                               "RadialWipe", "RandomBars", "RandomDissolve", "Roll", "SlideLeft", "SlideRight",
                               "Spiral", "Stretch", "Strips", "Wheel", "ZigZag"};
constexpr std::size_t kListedCount = sizeof(kListed) / sizeof(kListed[0]);

// Narrows each wide character to a char so that lists compare and print as plain strings; this
// suits the ASCII names used here.
std::vector<std::string> Names(const CStringArray& list)
{
    std::vector<std::string> names;
    for (INT_PTR i = 0; i < list.GetSize(); ++i) {
        const CString& name = list[i];
        names.emplace_back(name.GetString(), name.GetString() + name.GetLength());
    }
    return names;
}

// The first count entries of kListed; count must not exceed kListedCount.
std::vector<std::string> FirstListed(std::size_t count)
{
    return std::vector<std::string>(kListed, kListed + count);
}

// Walks the whole name table and checks class, renderer name, times, mark and list for each entry.
// A "BS" name adds nothing to the list, so it shares the count of the plain names before it:
// "BSBarnDoor" still expects 1, and "BSFade" and "Snap" at the end both expect 24.
TEST(TransitionByName, EachRowGivesItsKindAndListsThePlainNamesTestedUpToIt)
{
    struct Case {
        const wchar_t* name;
        // A reference, because type_info objects cannot be copied.
        const std::type_info& kind;
        const wchar_t* advanced; // for CAdvancedTransition
        std::size_t listed;      // how many of kListed were tested, the match included
    };
    const Case cases[] = {
        {L"BarnDoor", typeid(CBarnDoorEffect), nullptr, 1},
        {L"BSBarnDoor", typeid(CAdvancedTransition), L"Barn", 1},
        {L"Blinds", typeid(CBlindsEffect), nullptr, 2},
        {L"BSBlinds", typeid(CAdvancedTransition), L"Blinds", 2},
        {L"CheckerBoard", typeid(CCheckerBoard), nullptr, 3},
        {L"BSCheckerBoard", typeid(CAdvancedTransition), L"CheckerBoard", 3},
        {L"CubeRotate", typeid(CAdvancedTransition), L"CubeRotate", 4},
        {L"FadeThruBlack", typeid(CFadeThruBlack), nullptr, 5},
        {L"BSFadeThruBlack", typeid(CAdvancedTransition), L"FadeThruBlack", 5},
        {L"Flip", typeid(CAdvancedTransition), L"Flip", 6},
        {L"Glow", typeid(CAdvancedTransition), L"Glow", 7},
        {L"GradientWipe", typeid(CAdvancedTransition), L"GradientWipe", 8},
        {L"Iris", typeid(CAdvancedTransition), L"Iris", 9},
        {L"PageTurn", typeid(CAdvancedTransition), L"PageTurn", 10},
        {L"Inset", typeid(CInset), nullptr, 11},
        {L"Peel", typeid(CAdvancedTransition), L"SimpleFold", 12},
        {L"Pixelate", typeid(CAdvancedTransition), L"Pixelate", 13},
        {L"RadialWipe", typeid(CAdvancedTransition), L"RadialWipe", 14},
        {L"RandomBars", typeid(CAdvancedTransition), L"RandomBars", 15},
        {L"RandomDissolve", typeid(CAdvancedTransition), L"RandomDissolve", 16},
        {L"Roll", typeid(CAdvancedTransition), L"PageRoll", 17},
        {L"SlideLeft", typeid(CSlideLeft), nullptr, 18},
        {L"BSSlideLeft", typeid(CAdvancedTransition), L"Slide", 18},
        {L"SlideRight", typeid(CSlideRight), nullptr, 19},
        {L"BSSlideRight", typeid(CAdvancedTransition), L"DxtJpeg Class", 19},
        {L"Spiral", typeid(CAdvancedTransition), L"Spiral", 20},
        {L"Stretch", typeid(CStretchEffect), nullptr, 21},
        {L"BSStretch", typeid(CAdvancedTransition), L"Stretch", 21},
        {L"Strips", typeid(CAdvancedTransition), L"Strips", 22},
        {L"Wheel", typeid(CAdvancedTransition), L"Wheel", 23},
        {L"ZigZag", typeid(CAdvancedTransition), L"ZigZag", 24},
        {L"BSFade", typeid(CAdvancedTransition), L"Fade", 24},
        {L"Snap", typeid(CSnapEffect), nullptr, 24},
        // ASCII letters compare without case.
        {L"barndoor", typeid(CBarnDoorEffect), nullptr, 1},
        {L"BARNDOOR", typeid(CBarnDoorEffect), nullptr, 1},
        {L"bSbLiNdS", typeid(CAdvancedTransition), L"Blinds", 2},
        {L"peel", typeid(CAdvancedTransition), L"SimpleFold", 12},
        {L"ROLL", typeid(CAdvancedTransition), L"PageRoll", 17},
        {L"snap", typeid(CSnapEffect), nullptr, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "name " << std::string(c.name, c.name + std::wcslen(c.name)));
        CStringArray list;
        // Mark, start and end are three different numbers, so a mix-up between them would show in
        // the checks below.
        std::unique_ptr<CTransitionEffect> made(CreateTransitionByName(7, &list, c.name, 1000, 5000));
        // Has to stop the test here, since typeid and the member reads below dereference the
        // pointer.
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(typeid(*made), c.kind);
        EXPECT_EQ(made->start, 1000);
        EXPECT_EQ(made->end, 5000);
        EXPECT_EQ(made->inFlag, 7);
        if (c.advanced != nullptr) {
            // The downcast relies on the table giving a renderer name only to rows whose kind is
            // CAdvancedTransition.
            EXPECT_EQ(static_cast<CAdvancedTransition*>(made.get())->name, CString(c.advanced));
        }
        EXPECT_EQ(Names(list), FirstListed(c.listed));
    }
}

// Near misses must not match: a prefix, an extra letter, a blank before or after, a "BS" form that
// has no row, a letter outside ASCII. "Barn" is what the renderer calls "BSBarnDoor", not an
// effect name, so it falls to the cross-fade as well.
TEST(TransitionByName, AnyOtherNameIsTheCrossFadeAfterEveryPlainName)
{
    // With no match the loop runs through every row, and "Fade" is added only after it.
    std::vector<std::string> all = FirstListed(kListedCount);
    all.push_back("Fade");
    const wchar_t* names[] = {L"Fade", L"fade", L"", nullptr, L"Barn", L"BarnDoor ", L" BarnDoor", L"BarnDoors",
                              L"BS", L"BSSnap", L"\u0131ris" /* a dotless i is no ASCII letter */, L"Zig\u00a0Zag"};
    for (const wchar_t* name : names) {
        // The index is traced instead of the text because one of the names is null. It can be
        // worked out from the address since name is a reference into the array.
        SCOPED_TRACE(testing::Message() << "name #" << (&name - names));
        CStringArray list;
        std::unique_ptr<CTransitionEffect> made(CreateTransitionByName(-3, &list, name, -20, 40));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(typeid(*made), typeid(CFadeEffect));
        EXPECT_EQ(made->start, -20);
        EXPECT_EQ(made->end, 40);
        EXPECT_EQ(made->inFlag, -3);
        EXPECT_EQ(Names(list), all);
    }
    // Without a list, and appending to one already filled.
    std::unique_ptr<CTransitionEffect> quiet(CreateTransitionByName(0, nullptr, L"Wheel", 0, 1));
    // A null list only turns off the recording; the lookup itself goes on as usual.
    ASSERT_NE(quiet, nullptr);
    EXPECT_EQ(typeid(*quiet), typeid(CAdvancedTransition));
    CStringArray list;
    list.Add(L"earlier");
    std::unique_ptr<CTransitionEffect> second(CreateTransitionByName(0, &list, L"Blinds", 0, 1));
    // The list is appended to and never cleared, and the "BSBarnDoor" row compared between the two
    // plain names leaves no entry.
    EXPECT_EQ(Names(list), (std::vector<std::string>{"earlier", "BarnDoor", "Blinds"}));
}

// The full 64-bit range is included because end - start would overflow there as integers. In
// doubles the length is 2^64, and t = 0 lies 2^63 after the start, which gives 0.5.
TEST(TransitionProgress, RunsFromZeroAtTheStartToOneAtTheEnd)
{
    struct Case {
        std::int64_t start, end, t;
        double p;
    };
    const Case cases[] = {
        {1000, 5000, 1000, 0.0},
        {1000, 5000, 2000, 0.25},
        {1000, 5000, 4999, 3999.0 / 4000},
        {1000, 5000, 5000, 1.0},
        {1000, 5000, 9000, 1.0},   // capped
        {1000, 5000, 0, 0.0},      // before the start
        {3000, 3000, 3000, 1.0},   // no length: complete
        {5000, 1000, 3000, 1.0},
        {INT64_MIN, INT64_MAX, 0, 0.5},
        {INT64_MIN, INT64_MAX, INT64_MAX, 1.0},
        {0, INT64_MAX, INT64_MIN, 0.0},
    };
    for (const Case& c : cases) {
        // Progress is not virtual and uses only the two times, so one kind stands for them all.
        CFadeEffect fade;
        fade.start = c.start;
        fade.end = c.end;
        EXPECT_DOUBLE_EQ(fade.Progress(c.t), c.p) << c.start << " " << c.end << " " << c.t;
    }
}

// --- the GDI+ kinds -----------------------------------------------------------

constexpr std::array<BYTE, 4> kA{0x10, 0x20, 0x30, 0xFF};
constexpr std::array<BYTE, 4> kB{0xE0, 0xC0, 0xA0, 0xFF};
// Differs from A, B and black in its colour bytes, so that Rows can tell a pixel left alone from
// one that was drawn.
constexpr std::array<BYTE, 4> kOut{0x55, 0x66, 0x77, 0xFF}; // what the output held

// Keeps GDI+ running around each test. Bitmaps may exist only between startup and shutdown, so
// tests hold them in locals that are gone before TearDown runs.
class GdiplusTransitions : public testing::Test {
protected:
    void SetUp() override
    {
        Gdiplus::GdiplusStartupInput input;
        // The token is needed again for the shutdown. The output argument may be null because the
        // default input leaves GDI+ its own background thread.
        ASSERT_EQ(Gdiplus::GdiplusStartup(&m_token, &input, nullptr), Gdiplus::Ok);
    }
    void TearDown() override { Gdiplus::GdiplusShutdown(m_token); }

    // The output of the named transition at t of 0..1000, drawn over kOut
    // into bottom-up frames; Draw's result in drew.
    static std::vector<BYTE> DrawAt(const wchar_t* name, const Pictures& pictures, std::int64_t t, BOOL& drew)
    {
        // Copies, because the bitmaps take writable memory and the caller's pictures are const.
        std::vector<BYTE> a = pictures.a, b = pictures.b, out(pictures.Bytes());
        for (std::size_t k = 0; k < out.size(); k += 4)
            std::memcpy(&out[k], kOut.data(), 4);
        BITMAPINFO info{};
        info.bmiHeader = pictures.header;
        // The bitmaps work directly on these vectors, which is why the drawn pixels can be
        // returned in out. They are declared after the vectors and so destroyed before them; keep
        // that order.
        Gdiplus::Bitmap bitmapA(&info, a.data()), bitmapB(&info, b.data()), bitmapOut(&info, out.data());
        // Times of 0 and 1000 make t the progress in thousandths: 500 is 0.5.
        std::unique_ptr<CTransitionEffect> transition(CreateTransitionByName(0, nullptr, name, 0, 1000));
        drew = transition->Draw(t, &bitmapA, &bitmapB, &bitmapOut);
        return out;
    }
    // For tests that expect drawing to succeed. "Snap" goes through here too, so its Draw must
    // report TRUE although the output stays as it was.
    static std::vector<BYTE> DrawAt(const wchar_t* name, const Pictures& pictures, std::int64_t t)
    {
        BOOL drew = FALSE;
        std::vector<BYTE> out = DrawAt(name, pictures, t, drew);
        // An EXPECT, since the ASSERT forms return without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(drew);
        return out;
    }

    ULONG_PTR m_token = 0;
};

// Gives A and B one flat colour each, so a result shows which picture a pixel came from but not
// which place in it. Tests of movement need PositionCoded instead.
Pictures Uniform(int w, int h)
{
    Pictures p;
    p.w = w;
    p.h = h;
    p.header = TransitionTest::Header(w, h);
    p.a.resize(p.Bytes());
    p.b.resize(p.Bytes());
    for (std::size_t k = 0; k < p.Bytes(); k += 4) {
        std::memcpy(&p.a[k], kA.data(), 4);
        std::memcpy(&p.b[k], kB.data(), 4);
    }
    return p;
}

// Picture rows from the top: 'A', 'B', 'o' (the output as it was), 'K'
// (black) or '?' per pixel, by the three colour bytes.
std::vector<std::string> Rows(const Pictures& p, const std::vector<BYTE>& out)
{
    std::vector<std::string> rows;
    for (int y = 0; y < p.h; ++y) {
        std::string row;
        // Frames are stored bottom-up, so the row index is flipped: with 4 rows, the top one is
        // read from memory row 3.
        const std::size_t memoryRow = static_cast<std::size_t>(p.h - 1 - y);
        for (int x = 0; x < p.w; ++x) {
            const BYTE* px = &out[(memoryRow * p.w + x) * 4];
            // The fourth byte is left out of the comparison, so a drawing that changes only alpha
            // still counts as A, B or 'o'.
            row += std::memcmp(px, kA.data(), 3) == 0     ? 'A'
                   : std::memcmp(px, kB.data(), 3) == 0   ? 'B'
                   : std::memcmp(px, kOut.data(), 3) == 0 ? 'o'
                   : px[0] == 0 && px[1] == 0 && px[2] == 0 ? 'K'
                                                            : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// Rows of a picture made of columns: pattern(x, y) gives the letter.
template <class Pattern>
std::vector<std::string> Expected(int w, int h, Pattern pattern)
{
    std::vector<std::string> rows;
    for (int y = 0; y < h; ++y) {
        std::string row;
        for (int x = 0; x < w; ++x)
            row += pattern(x, y);
        rows.push_back(row);
    }
    return rows;
}

// Ignores the coordinates: the same letter for every pixel.
std::vector<std::string> All(int w, int h, char letter)
{
    return Expected(w, h, [&](int, int) { return letter; });
}

// Checks which picture owns each pixel, with sizes chosen so that the edges fall on whole pixels
// at the middle. BarnDoor on 12 columns shows B in 6 of them, 3 to 8; Blinds on 40 rows makes ten
// bands of 4, with B in the upper 2 of each.
TEST_F(GdiplusTransitions, DrawTheirShapesAtTheStartTheMiddleAndTheEnd)
{
    struct Case {
        const wchar_t* name;
        int w, h;
        std::int64_t t; // of 0..1000
        std::vector<std::string> rows;
    };
    // For shapes that are the same in every row: isB decides by the column alone.
    const auto columns = [](int w, int h, auto isB) {
        return Expected(w, h, [&](int x, int) { return isB(x) ? 'B' : 'A'; });
    };
    // Odd widths and early times pin down the rounding. Stretch on 64 columns at t = 20 would
    // cover 1.28 of them and still shows one, column 31; at t = 500 it covers 32, from 16 to 47.
    const std::vector<Case> cases = {
        // A and B open from the middle: an odd width keeps one column of B at the start.
        {L"BarnDoor", 12, 4, 0, All(12, 4, 'A')},
        {L"BarnDoor", 13, 4, 0, columns(13, 4, [](int x) { return x == 6; })},
        {L"BarnDoor", 12, 4, 500, columns(12, 4, [](int x) { return x >= 3 && x < 9; })},
        {L"BarnDoor", 13, 4, 1000, All(13, 4, 'B')},
        // Ten blinds: A keeps the bottom of each band.
        {L"Blinds", 6, 40, 0, All(6, 40, 'A')},
        {L"Blinds", 6, 40, 500, Expected(6, 40, [](int, int y) { return y % 4 < 2 ? 'B' : 'A'; })},
        {L"Blinds", 6, 40, 1000, All(6, 40, 'B')},
        // Cells of 10 x 4, every other row shifted by half a cell.
        {L"CheckerBoard", 60, 40, 0, All(60, 40, 'A')},
        {L"CheckerBoard", 60, 40, 500,
         Expected(60, 40, [](int x, int y) { return ((x % 10 < 5) == ((y / 4) % 2 == 0)) ? 'A' : 'B'; })},
        {L"CheckerBoard", 60, 40, 1000, All(60, 40, 'B')},
        {L"Fade", 8, 4, 0, All(8, 4, 'A')},
        {L"Fade", 8, 4, 1000, All(8, 4, 'B')},
        // Through black: A alone, black at the middle, B alone.
        {L"FadeThruBlack", 8, 4, 0, All(8, 4, 'A')},
        {L"FadeThruBlack", 8, 4, 500, All(8, 4, 'K')},
        {L"FadeThruBlack", 8, 4, 1000, All(8, 4, 'B')},
        // B grows from the top-left corner.
        {L"Inset", 60, 40, 0, All(60, 40, 'A')},
        {L"Inset", 60, 40, 500, Expected(60, 40, [](int x, int y) { return x < 30 && y < 20 ? 'B' : 'A'; })},
        {L"Inset", 60, 40, 1000, All(60, 40, 'B')},
        {L"SlideLeft", 64, 4, 0, All(64, 4, 'A')},
        {L"SlideLeft", 64, 4, 500, columns(64, 4, [](int x) { return x >= 32; })},
        {L"SlideLeft", 64, 4, 1000, All(64, 4, 'B')},
        {L"SlideRight", 64, 4, 0, All(64, 4, 'A')},
        {L"SlideRight", 64, 4, 500, columns(64, 4, [](int x) { return x < 32; })},
        {L"SlideRight", 64, 4, 1000, All(64, 4, 'B')},
        // B widens from one centred column.
        {L"Stretch", 64, 4, 0, columns(64, 4, [](int x) { return x == 31; })},
        {L"Stretch", 64, 4, 20, columns(64, 4, [](int x) { return x == 31; })},
        {L"Stretch", 64, 4, 500, columns(64, 4, [](int x) { return x >= 16 && x < 48; })},
        {L"Stretch", 64, 4, 1000, All(64, 4, 'B')},
        // Snap leaves the output as it was.
        {L"Snap", 8, 4, 0, All(8, 4, 'o')},
        {L"Snap", 8, 4, 500, All(8, 4, 'o')},
        {L"Snap", 8, 4, 1000, All(8, 4, 'o')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + std::wcslen(c.name)) << " " << c.w << "x"
                                        << c.h << " at " << c.t);
        const Pictures pictures = Uniform(c.w, c.h);
        // Rows are compared as text, so a failure prints both pictures as letters.
        EXPECT_EQ(Rows(pictures, DrawAt(c.name, pictures, c.t)), c.rows);
    }
}

// Flat colours make the expected blend simple: the first byte is 0x10 in A and 0xE0 in B, so (16 +
// 224) / 2 = 120. The tolerance of 1.5 leaves room for rounding by one step, and alpha is not
// checked.
TEST_F(GdiplusTransitions, FadeAtTheMiddleIsHalfOfEach)
{
    const Pictures pictures = Uniform(8, 4);
    const std::vector<BYTE> out = DrawAt(L"Fade", pictures, 500);
    for (std::size_t k = 0; k < out.size(); k += 4)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(out[k + c], (kA[c] + kB[c]) / 2.0, 1.5) << k << " " << c;
}

// Only A moves; B stays where it is and is uncovered. Flat pictures could not tell a moved A from
// one that is merely cut off, hence the position-coded ones.
TEST_F(GdiplusTransitions, SlidesMoveAByHalfItsWidthAtTheMiddle)
{
    const Pictures pictures = TransitionTest::PositionCoded(64, 6);
    const std::vector<BYTE> left = DrawAt(L"SlideLeft", pictures, 500);
    const std::vector<BYTE> right = DrawAt(L"SlideRight", pictures, 500);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 64; ++x) {
            // y counts rows in memory here. Input and output share the same row order, so no flip
            // is needed.
            const std::size_t k = (static_cast<std::size_t>(y) * 64 + x) * 4;
            // Half the width away, wrapping round: x = 0 takes column 32 and x = 40 takes column
            // 8. One index therefore serves both directions.
            const std::size_t shiftedIn = (static_cast<std::size_t>(y) * 64 + (x + 32) % 64) * 4;
            // Left: A's right half now on the left; right: A's left half on the right.
            const BYTE* wantLeft = x < 32 ? &pictures.a[shiftedIn] : &pictures.b[k];
            // B is read at k itself, not at the shifted place, because it does not move.
            const BYTE* wantRight = x >= 32 ? &pictures.a[shiftedIn] : &pictures.b[k];
            EXPECT_EQ(std::memcmp(&left[k], wantLeft, 3), 0) << x << "," << y;
            EXPECT_EQ(std::memcmp(&right[k], wantRight, 3), 0) << x << "," << y;
        }
}

// Passes null for one bitmap at a time, so that each of the three has to be checked by itself. The
// time is the middle of the run, which rules out the progress as the reason for not drawing.
TEST_F(GdiplusTransitions, MissingBitmapsAreNotDrawn)
{
    const Pictures pictures = Uniform(4, 4);
    std::vector<BYTE> a = pictures.a;
    BITMAPINFO info{};
    info.bmiHeader = pictures.header;
    // The same bitmap serves as A, B and output, and it lies over the vector a. Any drawing would
    // therefore show up in the final comparison with the untouched picture.
    Gdiplus::Bitmap bitmap(&info, a.data());
    for (const wchar_t* name : {L"BarnDoor", L"Blinds", L"CheckerBoard", L"Fade", L"FadeThruBlack", L"Inset",
                                L"SlideLeft", L"SlideRight", L"Stretch"}) {
        std::unique_ptr<CTransitionEffect> transition(CreateTransitionByName(0, nullptr, name, 0, 10));
        EXPECT_FALSE(transition->Draw(5, nullptr, &bitmap, &bitmap));
        EXPECT_FALSE(transition->Draw(5, &bitmap, nullptr, &bitmap));
        EXPECT_FALSE(transition->Draw(5, &bitmap, &bitmap, nullptr));
    }
    EXPECT_EQ(a, pictures.a);
}

// The picture top row first, as a reviewer sees it.
Ui::Test::Image Picture(const Pictures& pictures, const std::vector<BYTE>& frame)
{
    Ui::Test::Image image;
    image.width = pictures.w;
    image.height = pictures.h;
    for (int row = 0; row < pictures.h; ++row) {
        // The image wants its top row first while the frame starts at the bottom, so for 48 rows
        // the first one pushed is memory row 47.
        const int y = pictures.h - 1 - row;
        for (int x = 0; x < pictures.w; ++x) {
            const BYTE* p = &frame[(static_cast<std::size_t>(y) * pictures.w + x) * 4];
            // Bytes lie in memory as blue, green, red and are packed as 0xRRGGBB: 0x10, 0x20, 0x30
            // becomes 0x302010. Alpha is dropped.
            image.pixels.push_back(static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0]);
        }
    }
    return image;
}

// Reviewed pictures of each kind at the middle of its run; VORLANE_REWRITE_GOLDENS=1 writes them.
TEST_F(GdiplusTransitions, MiddleFramesEqualTheReviewedPictures)
{
    const char* rewrite = std::getenv("VORLANE_REWRITE_GOLDENS");
    // Only the exact value "1" rewrites the pictures; unset or set to something else, the test
    // compares.
    const bool rewriting = rewrite != nullptr && std::strcmp(rewrite, "1") == 0;
    const Pictures pictures = TransitionTest::PositionCoded(64, 48);
    // Each name is also the file name of its picture, so a name added here needs a picture written
    // before the test can pass.
    for (const char* name : {"BarnDoor", "Blinds", "CheckerBoard", "Fade", "FadeThruBlack", "Inset", "SlideLeft",
                             "SlideRight", "Stretch", "Snap"}) {
        const std::string path = std::string(VORLANE_TRANSITIONS_TESTDATA) + "/gdiplus_middle/" + name + ".png";
        const Ui::Test::Image drawn =
            Picture(pictures, DrawAt(TransitionTest::Wide(name).c_str(), pictures, 500));
        // Nothing is compared in this mode: a run that saves its files says nothing about the
        // drawing, and the new pictures have to be looked at.
        if (rewriting) {
            ASSERT_TRUE(Ui::Test::SavePng(drawn, path)) << path;
            continue;
        }
        const Ui::Test::Image reviewed = Ui::Test::LoadPng(path);
        // Stops at an empty picture, so that a failed load is reported with its path and not as a
        // count of differing pixels.
        ASSERT_FALSE(reviewed.Empty()) << path;
        // Blends may differ by a step where the drawing library rounds otherwise.
        EXPECT_EQ(Ui::Test::CountDifferentPixels(drawn, reviewed, 2), 0) << name;
    }
}

// --- the advanced transition ----------------------------------------------------

TEST(AdvancedTransitionEffect, CopiesBAndRendersOverItEvenWithoutAnImageSize)
{
    std::size_t count = 0;
    // Runs over the renderer's own registry, so an entry added there is covered without a change
    // here.
    const AdvancedTransitions::Entry* entries = AdvancedTransitions::Registry(count);
    // The sign of the height gives the row direction, not the size; both must copy and render 48
    // rows.
    for (const int height : {48, -48}) {
        Pictures pictures = TransitionTest::PositionCoded(64, height);
        // Makes sure the case in the test's name is really met: a size of 0 in the header must not
        // shorten the copy of B.
        ASSERT_EQ(pictures.header.biSizeImage, 0u);
        for (std::size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(testing::Message() << entries[i].name << " height " << height);
            CAdvancedTransition transition;
            transition.name = TransitionTest::Wide(entries[i].name).c_str();
            transition.start = 1000;
            transition.end = 2000;
            // Pairs a time with the progress it must lead to: (1370 - 1000) / 1000 = 0.37, while
            // 2500 lies past the end and is capped at 1.
            for (const auto& [t, p] : {std::pair<std::int64_t, double>{1370, 0.37}, {2500, 1.0}, {1000, 0.0}}) {
                // Filled anew for every time with a byte that is neither A nor B by design, so
                // pixels that were never written stand out in the comparison.
                std::vector<BYTE> out(pictures.Bytes(), 0x5A);
                transition.DrawRaw(t, &pictures.header, pictures.a.data(), pictures.b.data(), out.data());
                EXPECT_EQ(out, TransitionTest::Render(pictures, entries[i].name, p)) << t;
            }
        }
    }
}

// Each header breaks one condition only: 24 bits per pixel, width 0, a negative width, height 0.
// The pixel pointers are valid throughout, so it must be the header that stops the drawing.
TEST(AdvancedTransitionEffect, DrawsNothingForAHeaderWithoutAPicture)
{
    Pictures pictures = TransitionTest::PositionCoded(8, 8);
    CAdvancedTransition transition;
    transition.name = L"Iris";
    // With start left at 0, t = 5 is halfway through, a moment at which a valid header would be
    // drawn.
    transition.end = 10;
    for (auto header : {TransitionTest::Header(8, 8, 24), TransitionTest::Header(0, 8), TransitionTest::Header(-8, 8),
                        TransitionTest::Header(8, 0)}) {
        std::vector<BYTE> out(pictures.Bytes(), 0x5A);
        transition.DrawRaw(5, &header, pictures.a.data(), pictures.b.data(), out.data());
        EXPECT_EQ(out, std::vector<BYTE>(pictures.Bytes(), 0x5A));
    }
    std::vector<BYTE> out(pictures.Bytes(), 0x5A);
    // Now the header is good and one pointer at a time is null; the output must keep its fill
    // through all four calls.
    transition.DrawRaw(5, nullptr, pictures.a.data(), pictures.b.data(), out.data());
    transition.DrawRaw(5, &pictures.header, nullptr, pictures.b.data(), out.data());
    transition.DrawRaw(5, &pictures.header, pictures.a.data(), nullptr, out.data());
    transition.DrawRaw(5, &pictures.header, pictures.a.data(), pictures.b.data(), nullptr);
    EXPECT_EQ(out, std::vector<BYTE>(pictures.Bytes(), 0x5A));
    // The GDI+ entry point is the base's.
    EXPECT_FALSE(transition.Draw(5, nullptr, nullptr, nullptr));
}

} // namespace
