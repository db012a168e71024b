// Start-up and shut-down, object status, paths, regions and text.

#include "platform/gdi/gdiplus/gdiplus_test_support.h"

#include "platform/win32/root.h"
#include "testing/child_process.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace Gdiplus;
using GdiplusTest::Pixel;

// Walks the start-up count through none, two, one and zero live tokens. GDI+ is started by hand
// here instead of through the fixture, because the fixture would already hold a token and the
// not-started cases could not be reached.
TEST(GdiplusStartup, IsCountedAndNestable)
{
    GdiplusStartupInput input;
    ULONG_PTR outer = 0, inner = 0;
    {
        GraphicsPath early;   // made before start-up
        EXPECT_EQ(early.GetLastStatus(), GdiplusNotInitialized);
        EXPECT_EQ(early.AddLine(0, 0, 1, 1), GdiplusNotInitialized);
    }
    ASSERT_EQ(GdiplusStartup(&outer, &input, nullptr), Ok);
    ASSERT_EQ(GdiplusStartup(&inner, &input, nullptr), Ok);
    // Tokens must differ, since shutdown uses the token to tell a live start-up from one already
    // ended.
    EXPECT_NE(outer, inner);
    auto bitmap = std::make_unique<Bitmap>(4, 4, PixelFormat32bppARGB);
    auto path = std::make_unique<GraphicsPath>();
    GdiplusShutdown(inner);
    EXPECT_EQ(path->AddLine(0, 0, 1, 1), Ok) << "still started once";
    // If this repeated token were counted, the count would reach zero here and the next AddLine
    // would fail although outer is still live.
    GdiplusShutdown(inner);   // twice: ignored
    EXPECT_EQ(path->AddLine(0, 0, 1, 1), Ok);
    GdiplusShutdown(outer);
    // Objects that outlive the library fail, and are still deleted safely.
    EXPECT_EQ(path->AddLine(0, 0, 1, 1), GdiplusNotInitialized);
    // GetWidth returns a number and has no room for a status, so it gives 0 and the reason has to
    // be fetched from GetLastStatus afterwards.
    EXPECT_EQ(bitmap->GetWidth(), 0u);
    EXPECT_EQ(bitmap->GetLastStatus(), GdiplusNotInitialized);
    Graphics g(bitmap.get());
    EXPECT_EQ(g.Clear(Color(0)), GdiplusNotInitialized);
    SolidBrush brush{Color(0)};
    EXPECT_EQ(brush.GetLastStatus(), GdiplusNotInitialized);
    path.reset();
    bitmap.reset();

    // Both remaining start-ups are refused, so they leave no token behind that would need a
    // shutdown.
    EXPECT_EQ(GdiplusStartup(nullptr, &input, nullptr), InvalidParameter);
    GdiplusStartupInput wrong;
    wrong.GdiplusVersion = 9;
    EXPECT_EQ(GdiplusStartup(&outer, &wrong, nullptr), UnsupportedGdiplusVersion);
}

// Each test gets its own start-up and shutdown from Started. Objects local to a test body are
// destroyed before TearDown, so they never outlive the token.
class GdiplusObjects : public GdiplusTest::Started {};

TEST_F(GdiplusObjects, LastStatusKeepsTheLastFailureUntilRead)
{
    GraphicsPath path;
    // The cast gives the null pointer an element type, which selects the PointF overload.
    EXPECT_EQ(path.AddLines(static_cast<const PointF*>(nullptr), 2), InvalidParameter);
    EXPECT_EQ(path.AddLine(0, 0, 1, 1), Ok);
    // The successful AddLine in between must not hide the earlier failure. This first read returns
    // it and resets the status, so the second read gives Ok.
    EXPECT_EQ(path.GetLastStatus(), InvalidParameter);
    EXPECT_EQ(path.GetLastStatus(), Ok);
}

TEST_F(GdiplusObjects, FigureSegmentsAreJoinedAndClosingReturnsToTheStart)
{
    GraphicsPath path;
    path.AddLine(0, 0, 10, 0);
    path.AddLine(10, 5, 10, 10);   // joined by a line from (10, 0)
    path.CloseFigure();
    path.AddLine(20, 20, 30, 20);  // a new figure
    // Four points for the first figure, (0,0) (10,0) (10,5) (10,10), and two for the second. The
    // joining line adds no point of its own: (10,5) is simply stored as a line point instead of a
    // new start.
    ASSERT_EQ(path.GetPointCount(), 6);
    std::vector<PointF> points(6);
    std::vector<BYTE> types(6);
    path.GetPathPoints(points.data(), 6);
    path.GetPathTypes(types.data(), 6);
    // Closing adds no point either. It sets a flag on the type of the figure's last point, so that
    // byte is a line type combined with the close bit.
    const BYTE expected[] = {PathPointTypeStart, PathPointTypeLine, PathPointTypeLine,
                             PathPointTypeLine | PathPointTypeCloseSubpath, PathPointTypeStart, PathPointTypeLine};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(types[i], expected[i]) << i;
    EXPECT_TRUE(points[2].Equals(PointF(10, 5)));
    // The closed figure is filled as the polygon (0,0) (10,0) (10,10).
    EXPECT_TRUE(path.IsVisible(9.0f, 2.0f));
    // The closing edge runs along y = x. Both probes lie in the bounding box, but (9,2) is on the
    // filled side of that edge and (2,9) is beyond it, so filling the whole box would fail here.
    EXPECT_FALSE(path.IsVisible(2.0f, 9.0f));

    // An arc of a quarter circle ends where it should.
    GraphicsPath arc;
    // Angles run clockwise from the positive x axis because y points down. The circle has centre
    // (10,10) and radius 10, so the arc starts at the top, (10,0), and sweeps 90 degrees to
    // (20,10).
    arc.AddArc(0.0f, 0.0f, 20.0f, 20.0f, 270.0f, 90.0f);
    PointF last;
    arc.GetLastPoint(&last);
    EXPECT_NEAR(last.X, 20, 1e-4);
    EXPECT_NEAR(last.Y, 10, 1e-4);
}

TEST_F(GdiplusObjects, RegionsCombineAndAnswerPoints)
{
    struct Case {
        const char* what;
        std::function<void(Region&)> build;
        // Expected answers at x = 5, 15 and 25. The base covers x 0 to 20 and the operand 10 to
        // 30, so the probes fall in the base only, in both, and in the operand only, which tells
        // the operations apart.
        bool at5, at15, at25;
    };
    const Case cases[] = {
        {"union", [](Region& r) { r.Union(Rect(10, 0, 20, 10)); }, true, true, true},
        {"intersect", [](Region& r) { r.Intersect(Rect(10, 0, 20, 10)); }, false, true, false},
        {"xor", [](Region& r) { r.Xor(Rect(10, 0, 20, 10)); }, true, false, true},
        {"exclude", [](Region& r) { r.Exclude(Rect(10, 0, 20, 10)); }, true, false, false},
        {"complement", [](Region& r) { r.Complement(Rect(10, 0, 20, 10)); }, false, false, true},
        {"translate", [](Region& r) { r.Translate(10, 0); }, false, true, true},
    };
    for (const Case& c : cases) {
        Region r(Rect(0, 0, 20, 10));
        c.build(r);
        // IsVisible returns a BOOL, so it is compared with FALSE to get a true bool before
        // matching the table.
        EXPECT_EQ(r.IsVisible(5, 5) != FALSE, c.at5) << c.what;
        EXPECT_EQ(r.IsVisible(15, 5) != FALSE, c.at15) << c.what;
        EXPECT_EQ(r.IsVisible(25, 5) != FALSE, c.at25) << c.what;
    }
    Region r(Rect(0, 0, 20, 10));
    r.Intersect(Rect(30, 0, 5, 5));
    EXPECT_TRUE(r.IsEmpty(nullptr));
    Region infinite;
    EXPECT_TRUE(infinite.IsInfinite(nullptr));
    RectF bounds;
    Region two(Rect(0, 0, 5, 5));
    two.Union(Rect(10, 10, 5, 5));
    // The bounds span the gap between the squares: 0 to 5 and 10 to 15 give one box of 15 by 15.
    two.GetBounds(&bounds, nullptr);
    EXPECT_TRUE(bounds.Equals(RectF(0, 0, 15, 15)));
}

TEST_F(GdiplusObjects, FillRegionIsAliased)
{
    Bitmap b(20, 20, PixelFormat32bppARGB);
    Graphics g(&b);
    // Anti-aliasing is switched on and the region has half-pixel edges, so blended edge pixels
    // would appear if FillRegion honoured the mode.
    g.SetSmoothingMode(SmoothingModeAntiAlias);
    Region r(RectF(2.5f, 2.5f, 10, 10));
    r.Exclude(Rect(5, 5, 3, 3));
    SolidBrush blue{Color(0xFF0000FFu)};
    ASSERT_EQ(g.FillRegion(&blue, &r), Ok);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const ARGB v = Pixel(b, x, y);
            EXPECT_TRUE(v == 0 || v == 0xFF0000FFu) << x << "," << y;
        }
    // (6,6) lies in the excluded square, which covers 5 to 7, while (10,10) lies in what remains
    // of the region.
    EXPECT_EQ(Pixel(b, 6, 6), 0u);
    EXPECT_EQ(Pixel(b, 10, 10), 0xFF0000FFu);
}

TEST_F(GdiplusObjects, FontsByFamilyOrFromALogFont)
{
    struct Case {
        const wchar_t* family;
        Status status;
    };
    // The lower-case entry checks that family names match regardless of case. The DejaVu and
    // Liberation entries need those fonts installed on the machine that runs the test.
    for (const Case c : {Case{L"Arial", Ok}, Case{L"Segoe UI", Ok}, Case{L"Tahoma", Ok}, Case{L"Calibri", Ok},
                         Case{L"DejaVu Sans", Ok}, Case{L"Liberation Serif", Ok}, Case{L"liberation mono", Ok},
                         Case{L"No Such Family", FontFamilyNotFound}}) {
        Font font(c.family, 10);
        EXPECT_EQ(font.GetLastStatus(), c.status) << c.family;
        EXPECT_EQ(font.IsAvailable() != FALSE, c.status == Ok) << c.family;
    }
    FontFamily missing(L"Nope");
    EXPECT_EQ(missing.GetLastStatus(), FontFamilyNotFound);

    LOGFONTW lf{};
    // A negative lfHeight gives the em height rather than the cell height, so -15 becomes a size
    // of 15 pixels.
    lf.lfHeight = -15;
    lf.lfWeight = FW_BOLD;
    wcscpy(lf.lfFaceName, L"Segoe UI");
    HDC dc = CreateCompatibleDC(nullptr);
    Font fromLogFont(dc, &lf);
    ASSERT_EQ(fromLogFont.GetLastStatus(), Ok);
    EXPECT_EQ(fromLogFont.GetUnit(), UnitPixel);
    EXPECT_FLOAT_EQ(fromLogFont.GetSize(), 15.0f);
    EXPECT_EQ(fromLogFont.GetStyle() & FontStyleBold, FontStyleBold);
    DeleteDC(dc);

    // 9 points at 96 DPI are 9 * 96 / 72 = 12 pixels, so both fonts must have the same line
    // height.
    Font points(L"Arial", 9, FontStyleRegular, UnitPoint);
    Font pixels(L"Arial", 12, FontStyleRegular, UnitPixel);
    EXPECT_FLOAT_EQ(points.GetHeight(96.0f), pixels.GetHeight(96.0f));
}

TEST_F(GdiplusObjects, StringFormatsWrapClipAndTrim)
{
    Bitmap b(10, 10, PixelFormat32bppARGB);
    Graphics g(&b);
    Font font(L"Arial", 12, FontStyleRegular, UnitPixel);
    const wchar_t* text = L"one two three four five six";
    RectF line, wrapped, noWrap, ellipsis, right;
    // Measured without a layout rectangle, this is the one-line height that the later cases
    // compare with. The length -1 means the text ends at its NUL.
    ASSERT_EQ(g.MeasureString(text, -1, &font, PointF(0, 0), &line), Ok);

    StringFormat wrap;
    g.MeasureString(text, -1, &font, RectF(0, 0, 60, 200), &wrap, &wrapped);
    EXPECT_LE(wrapped.Width, 60);
    EXPECT_GT(wrapped.Height, line.Height * 2);

    StringFormat single(StringFormatFlagsNoWrap);
    // Trimming is turned off because the default trims by character, which could cut the line to
    // the rectangle and hide the overflow.
    single.SetTrimming(StringTrimmingNone);
    g.MeasureString(text, -1, &font, RectF(0, 0, 60, 200), &single, &noWrap);
    EXPECT_FLOAT_EQ(noWrap.Height, line.Height);
    EXPECT_GT(noWrap.Width, 60);

    StringFormat trimmed(StringFormatFlagsNoWrap);
    trimmed.SetTrimming(StringTrimmingEllipsisCharacter);
    g.MeasureString(text, -1, &font, RectF(0, 0, 60, 200), &trimmed, &ellipsis);
    EXPECT_LE(ellipsis.Width, 60);
    EXPECT_FLOAT_EQ(ellipsis.Height, line.Height);

    StringFormat far;
    far.SetAlignment(StringAlignmentFar);
    g.MeasureString(L"abc", -1, &font, RectF(0, 0, 100, 50), &far, &right);
    EXPECT_NEAR(right.GetRight(), 100, 0.5);

    RectF limited;
    g.MeasureString(text, -1, &font, RectF(0, 0, 60, 20), &wrap, &limited);
    EXPECT_LE(limited.Height, 20);

    Font missing(L"No Such Family", 12);
    SolidBrush black{Color(0xFF000000u)};
    // The family error stays on the font object; drawing with such a font reports a bad argument
    // instead.
    EXPECT_EQ(g.DrawString(L"x", -1, &missing, PointF(0, 0), &black), InvalidParameter);
}

// A scene with shapes, a gradient and text, as PNG bytes.
std::vector<std::uint32_t> RenderScene()
{
    Bitmap b(160, 60, PixelFormat32bppARGB);
    Graphics g(&b);
    g.Clear(Color(0xFFF0F0F0u));
    g.SetSmoothingMode(SmoothingModeAntiAlias);
    g.SetTextRenderingHint(TextRenderingHintAntiAliasGridFit);
    GraphicsPath path;
    path.AddEllipse(5, 5, 50, 50);
    // The gradient rectangle contains the whole ellipse, which spans 5 to 55, so the fill never
    // reaches the point where the gradient would repeat.
    LinearGradientBrush gradient(Rect(0, 0, 60, 60), Color(0xFF2060C0u), Color(0xFFC02060u), LinearGradientModeVertical);
    g.FillPath(&gradient, &path);
    Pen pen(Color(0xFF000000u), 1.5f);
    pen.SetDashStyle(DashStyleDash);
    g.DrawPath(&pen, &path);
    Font font(L"Segoe UI", 11);
    SolidBrush text{Color(0xFF101010u)};
    g.DrawString(L"Stable text 123", -1, &font, RectF(60, 10, 100, 40), nullptr, &text);
    return GdiplusTest::Pixels(b);
}

// Renders the scene in a fresh process and writes its pixels to the file args[0].
int RenderSceneChild(const std::vector<std::string>& args)
{
    GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (args.size() != 1 || GdiplusStartup(&token, &input, nullptr) != Ok)
        return 2;
    const auto pixels = RenderScene();
    // The pixels are already copied into a plain vector, so GDI+ can be shut down before the file
    // is written.
    GdiplusShutdown(token);
    std::ofstream out(args[0], std::ios::binary);
    out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size() * sizeof(pixels[0])));
    return out ? 0 : 1;
}
// The registration is a namespace-scope object, so it is set up during static initialisation. The
// name must match the one passed to RunSpawnedChild below.
const Vorlane::Testing::ChildMainRegistration kRenderScene("gdiplus-render-scene", RenderSceneChild);

// Text rendering may leave a font-loading thread running, so the second
// process is a fresh one, not a fork of this one.
TEST_F(GdiplusObjects, RendersAreIdenticalAcrossRunsAndProcesses)
{
    const auto first = RenderScene();
    EXPECT_EQ(RenderScene(), first);
    const auto file = Win32::Root() / "scene.pixels";
    ASSERT_EQ(Vorlane::Testing::RunSpawnedChild("gdiplus-render-scene", {file.string()}), 0);
    std::ifstream in(file, std::ios::binary);
    // One element more than expected, so a file that is too long shows up as a size difference
    // instead of being cut to a match.
    std::vector<std::uint32_t> other(first.size() + 1);
    in.read(reinterpret_cast<char*>(other.data()), static_cast<std::streamsize>(other.size() * sizeof(other[0])));
    // A short read sets the stream's fail state but gcount still holds the bytes read. A complete
    // scene is 160 * 60 = 9600 pixels.
    other.resize(static_cast<std::size_t>(in.gcount()) / sizeof(other[0]));
    EXPECT_TRUE(other == first) << "the other process rendered " << other.size() << " pixels, this one " << first.size();
}

} // namespace
