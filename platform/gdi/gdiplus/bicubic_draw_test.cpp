// The high-quality bicubic fast path of DrawImage: agreement with the general
// path, exact flat colours, the widened kernel, orientation, blending, threads.

#include "platform/gdi/gdiplus/gdiplus_test_support.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace Gdiplus;

namespace {

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class GdiplusBicubic : public GdiplusTest::Started {};

// Pixels in memory of w x h, 4 or 3 bytes each, rows padded to 4 bytes.
struct Buffer {
    // The stride rounds up to 4: one 3-byte pixel takes (3 + 3) & ~3 = 4 bytes. It must be
    // declared before data, whose size is computed from it, because members are initialised in
    // declaration order.
    int width, height, bytes, stride;
    std::vector<std::uint8_t> data;
    Buffer(int w, int h, int b) : width(w), height(h), bytes(b), stride((w * b + 3) & ~3), data(static_cast<std::size_t>(stride) * h) {}
    // Top row first in memory, or last (negative stride) when bottomUp.
    std::unique_ptr<Bitmap> Wrap(PixelFormat format, bool bottomUp = false)
    {
        // Bottom-up, the top row is the last one in memory and the negative stride walks back from
        // it. The Bitmap uses these bytes without copying them, so the Buffer has to outlive it.
        BYTE* top = bottomUp ? data.data() + static_cast<std::size_t>(height - 1) * stride : data.data();
        return std::make_unique<Bitmap>(width, height, bottomUp ? -stride : stride, format, top);
    }
    std::uint8_t* At(int x, int y, bool bottomUp = false)
    {
        // The same flip as in Wrap, so pass the same bottomUp to both; y then counts from the top
        // of the picture either way.
        const int row = bottomUp ? height - 1 - y : y;
        return data.data() + static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(x) * bytes;
    }
};

void Fill(Buffer& b, const std::function<std::uint32_t(int, int)>& bgra, bool bottomUp = false)
{
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            const std::uint32_t v = bgra(x, y);
            // On a little-endian machine 0xAARRGGBB lies in memory as B, G, R, A, so copying 3
            // bytes drops just the alpha.
            std::memcpy(b.At(x, y, bottomUp), &v, static_cast<std::size_t>(b.bytes));
        }
}

std::uint32_t Smooth(int x, int y)
{
    // Values stay between about 8 and 248, so the overshoot of the bicubic kernel is not cut off
    // at 0 or 255, and the slow waves keep neighbouring pixels within a few levels.
    const auto c = [](double v) { return static_cast<std::uint32_t>(std::lround(127.5 + 120 * std::sin(v))); };
    return 0xFF000000u | (c(x * 0.05) << 16) | (c(y * 0.07 + 1) << 8) | c((x + y) * 0.03 + 2);
}

// Draws src into a fresh w x h 32bppRGB buffer at rect; a full-size clip sends it down the general path.
Buffer Draw(Bitmap& src, int w, int h, const Rect& rect, bool general = false)
{
    // The buffer starts as zeros, which lets a caller recognise pixels that the drawing did not
    // touch.
    Buffer out(w, h, 4);
    auto target = out.Wrap(PixelFormat32bppRGB);
    Graphics g(target.get());
    g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
    g.SetSmoothingMode(SmoothingModeAntiAlias);
    if (general)
        g.SetClip(Rect(0, 0, w, h));
    // EXPECT and not ASSERT, because the fatal form needs a function that returns void.
    EXPECT_EQ(g.DrawImage(&src, rect), Ok);
    target.reset();
    return out;
}

int Channel(const std::uint8_t* p, int c) { return p[c]; }

} // namespace

TEST_F(GdiplusBicubic, AgreesWithTheGeneralPathOnSmoothContent)
{
    struct Case {
        int sw, sh, dw, dh;
    } cases[] = {{200, 150, 333, 97}, {200, 150, 80, 260}, {120, 90, 120, 90}, {64, 48, 256, 192}};
    // The sizes cover wider but lower, narrower but higher, unchanged, and four times larger.
    // Heights that grow and heights that do not take different orders of passes in the scaler, so
    // both are compared here.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh);
        Buffer in(c.sw, c.sh, 4);
        Fill(in, Smooth);
        auto src = in.Wrap(PixelFormat32bppRGB);
        const Buffer fast = Draw(*src, c.dw, c.dh, Rect(0, 0, c.dw, c.dh));
        const Buffer slow = Draw(*src, c.dw, c.dh, Rect(0, 0, c.dw, c.dh), true);
        int worst = 0;
        for (int y = 0; y < c.dh; ++y)
            for (int x = 0; x < c.dw; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    worst = std::max(worst, std::abs(Channel(fast.data.data() + y * fast.stride + x * 4, ch) -
                                                     Channel(slow.data.data() + y * slow.stride + x * 4, ch)));
        // The two paths may round differently, so a difference of two levels is allowed. Alpha is
        // left out of the comparison.
        EXPECT_LE(worst, 2);
    }
}

TEST_F(GdiplusBicubic, FlatColoursStayExactToTheEdges)
{
    struct Case {
        PixelFormat format;
        int bytes, sw, sh, dw, dh;
    } cases[] = {{PixelFormat32bppRGB, 4, 1920, 1080, 640, 360}, {PixelFormat24bppRGB, 3, 1024, 768, 960, 720},
                 {PixelFormat32bppRGB, 4, 320, 240, 640, 480},   {PixelFormat32bppPARGB, 4, 7, 5, 3, 2},
                 {PixelFormat24bppRGB, 3, 1, 1, 50, 30}};
    // The small pictures matter most: at 7 by 5 the kernel hangs over the edges, and at 1 by 1
    // every weight folds onto the single pixel. Weights that did not add up to exactly one would
    // shift the colour.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh);
        Buffer in(c.sw, c.sh, c.bytes);
        Fill(in, [](int, int) { return 0xFF3A7FC1u; });
        auto src = in.Wrap(c.format);
        // The target is 4 wider and 2 higher than the picture, which is drawn at (2, 1). That
        // leaves a border of two columns and one row on each side that must remain 0.
        const Buffer out = Draw(*src, c.dw + 4, c.dh + 2, Rect(2, 1, c.dw, c.dh));
        for (int y = 0; y < c.dh + 2; ++y)
            for (int x = 0; x < c.dw + 4; ++x) {
                std::uint32_t v;
                std::memcpy(&v, out.data.data() + y * out.stride + x * 4, 4);
                const bool inside = x >= 2 && x < c.dw + 2 && y >= 1 && y < c.dh + 1;
                ASSERT_EQ(v, inside ? 0xFF3A7FC1u : 0u) << x << "," << y;
            }
    }
}

TEST_F(GdiplusBicubic, ShrinkingAveragesAwayAOnePixelCheckerboard)
{
    Buffer in(300, 240, 4);
    Fill(in, [](int x, int y) { return (x + y) % 2 ? 0xFFFFFFFFu : 0xFF000000u; });
    auto src = in.Wrap(PixelFormat32bppRGB);
    // Shrinking by 3 widens the kernel to 6 source pixels on each side, where black and white
    // weigh about the same and give mid grey. A kernel that stayed narrow would leave a pattern.
    const Buffer out = Draw(*src, 100, 80, Rect(0, 0, 100, 80));
    // Away from the clamped edges, whose repeated pixel tips the balance.
    for (int y = 1; y < 79; ++y)
        for (int x = 1; x < 99; ++x)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_NEAR(Channel(out.data.data() + y * out.stride + x * 4, ch), 128, 2) << x << "," << y;
}

TEST_F(GdiplusBicubic, KeepsTheTopOfEitherOrientationOnTop)
{
    for (const bool sourceUp : {false, true})
        for (const bool targetUp : {false, true}) {
            SCOPED_TRACE(testing::Message() << sourceUp << targetUp);
            Buffer in(40, 30, 3);
            // Red fills the upper 15 of 30 rows as seen, whatever the memory order. A flip lost on
            // either side would put blue on top.
            Fill(in, [](int, int y) { return y < 15 ? 0xFFFF0000u : 0xFF0000FFu; }, sourceUp);
            auto src = in.Wrap(PixelFormat24bppRGB, sourceUp);
            Buffer out(80, 60, 4);
            auto target = out.Wrap(PixelFormat32bppRGB, targetUp);
            {
                Graphics g(target.get());
                g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
                ASSERT_EQ(g.DrawImage(src.get(), Rect(0, 0, 80, 60)), Ok);
            }
            target.reset();
            EXPECT_EQ(out.At(5, 0, targetUp)[2], 0xFF);   // red on top
            EXPECT_EQ(out.At(5, 59, targetUp)[0], 0xFF);  // blue below
            EXPECT_EQ(out.At(5, 59, targetUp)[2], 0x00);
        }
}

TEST_F(GdiplusBicubic, TranslucentPicturesBlendOverTheTarget)
{
    Buffer in(8, 8, 4);
    // Premultiplied, red becomes 255 * 128 / 255 = 128. The blue target keeps (255 - 128) / 255 of
    // its 255, which is 127, and the 32bppRGB target stores alpha 0xFF.
    Fill(in, [](int, int) { return 0x80FF0000u; }); // straight half red
    auto src = in.Wrap(PixelFormat32bppARGB);
    Buffer out(16, 16, 4);
    Fill(out, [](int, int) { return 0xFF0000FFu; });
    auto target = out.Wrap(PixelFormat32bppRGB);
    {
        Graphics g(target.get());
        g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
        ASSERT_EQ(g.DrawImage(src.get(), Rect(0, 0, 16, 16)), Ok);
    }
    target.reset();
    const std::uint8_t* p = out.At(7, 7);
    EXPECT_NEAR(p[2], 128, 1);
    EXPECT_NEAR(p[0], 127, 1);
    EXPECT_EQ(p[3], 0xFF);
}

TEST_F(GdiplusBicubic, ScalersOnSeveralThreadsGiveTheSameFrames)
{
    Buffer in(640, 360, 4);
    Fill(in, Smooth);
    auto reference = in.Wrap(PixelFormat32bppRGB);
    const Buffer expected = Draw(*reference, 300, 170, Rect(0, 0, 300, 170));
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed. The results are read after the joins.
    std::vector<int> same(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread its own source over the same bytes, and its own target.
            auto src = in.Wrap(PixelFormat32bppRGB);
            int ok = 0;
            for (int n = 0; n < 5; ++n) {
                const Buffer out = Draw(*src, 300, 170, Rect(0, 0, 300, 170));
                // Compares whole buffers: the frames have to match byte for byte, not just
                // closely.
                ok += out.data == expected.data;
            }
            same[static_cast<std::size_t>(t)] = ok;
        });
    for (auto& t : threads)
        t.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(same[static_cast<std::size_t>(t)], 5) << t;
}

TEST_F(GdiplusBicubic, OpaqueFillsAroundAnExcludedRectangleCoverWholePixels)
{
    struct Case {
        PixelFormat format;
        int bytes;
        // The 3-byte format has no alpha, so its expected value lacks the 0xFF.
        std::uint32_t stored;   // the colour 0xFF112233 as stored
        SmoothingMode smoothing;
        PixelOffsetMode offset;
    } cases[] = {{PixelFormat32bppRGB, 4, 0xFF112233u, SmoothingModeAntiAlias, PixelOffsetModeHalf},
                 {PixelFormat32bppPARGB, 4, 0xFF112233u, SmoothingModeNone, PixelOffsetModeDefault},
                 {PixelFormat24bppRGB, 3, 0x112233u, SmoothingModeAntiAlias, PixelOffsetModeHighQuality}};
    for (const Case& c : cases) {
        Buffer out(30, 20, c.bytes);
        Fill(out, [](int, int) { return 0u; });
        auto target = out.Wrap(c.format, true);
        {
            Graphics g(target.get());
            g.SetSmoothingMode(c.smoothing);
            g.SetPixelOffsetMode(c.offset);
            // Takes out columns 5 to 14 and rows 4 to 9. With edges on whole pixels, neither the
            // smoothing nor the offset mode may leave a blended pixel along them.
            g.ExcludeClip(Rect(5, 4, 10, 6));
            SolidBrush brush(Color(255, 0x11, 0x22, 0x33));
            ASSERT_EQ(g.FillRectangle(&brush, 0, 0, 30, 20), Ok);
        }
        target.reset();
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x) {
                // Starts at 0 so that the fourth byte is defined when only 3 are copied.
                std::uint32_t v = 0;
                std::memcpy(&v, out.At(x, y, true), static_cast<std::size_t>(c.bytes));
                const bool hole = x >= 5 && x < 15 && y >= 4 && y < 10;
                ASSERT_EQ(v, hole ? 0u : c.stored) << x << "," << y;
            }
    }
}
