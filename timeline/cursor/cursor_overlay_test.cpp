/*
 * Checks the cursor overlay from files on disk to painted pixels. The fixture writes an icon and a
 * cursor data file and loads them into one overlay; the tests then draw on frames filled with a
 * byte pattern and compare them with the icon's coded pixels or with an untouched copy. Expected
 * places follow from the fixture's records: position less pan less hot spot.
 */
#include "timeline/cursor/cursor_data.h"

#include "timeline/cursor/cursor_test_files.h"

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/mmtypes/video_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

namespace {

using namespace CursorData;
using namespace CursorTest;

constexpr int kIconW = 5, kIconH = 4;

// Opaque pixels coded by position; the icon's top-right pixel is transparent.
std::uint32_t IconPixel(int x, int y)
{
    if (x == kIconW - 1 && y == 0)
        return 0;
    // Column sets red and row sets green, so a shifted or mirrored icon shows up. Pixel (2, 1) is
    // 0xFF122199.
    return 0xFF000000u | static_cast<std::uint32_t>(0x10 + x) << 16 | static_cast<std::uint32_t>(0x20 + y) << 8 | 0x99;
}

class CursorOverlayTest : public testing::Test {
protected:
    void SetUp() override
    {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&m_token, &input, nullptr), Gdiplus::Ok);
        const std::string folder = Root() + "/icons/";
        std::filesystem::create_directories(folder);
        WriteFile(folder + "cursor7.ico", IconFile(kIconW, kIconH, IconPixel));
        const std::string path = Root() + "/cursor.dat";
        // The pan is (40, 20). Icon 7 has its hot spot at (3, 2) until 3000 ms, when number 5
        // takes over, for which no file is written. Position (100, 50) thus puts the icon's corner
        // at (57, 28), (41, 21) at (-2, -1) and (200, 200) at (157, 178).
        WriteFile(path, CursorFile()
                            .Block(1, 1, Record(0, {40, 20, 0, 0}))
                            .Block(3, 2, Join({Record(0, {7, 3, 2}), Record(3000, {5, 0, 0})}))
                            .Block(200, 3, Join({Record(0, {100, 50}), Record(1000, {41, 21}), Record(2000, {200, 200})}))
                            .bytes);
        m_overlay = std::make_unique<CCursorOverlay>(Wide(path), Wide(folder));
    }
    void TearDown() override
    {
        m_overlay.reset();
        Gdiplus::GdiplusShutdown(m_token);
    }
    // Widens byte by byte, which suits ASCII paths.
    static CString Wide(const std::string& text) { return CString(std::wstring(text.begin(), text.end()).c_str()); }

    struct Frame {
        VIDEOINFOHEADER format{};
        std::vector<BYTE> bits;
        int stride = 0;
        // The bytes of picture pixel (x, y), y from the picture's top.
        BYTE* At(int x, int y)
        {
            const LONG h = format.bmiHeader.biHeight;
            // A positive height means bottom-up rows: with height 120, y 0 is row 119. With -120
            // it is row 0.
            const int row = h > 0 ? static_cast<int>(h) - 1 - y : y;
            return bits.data() + static_cast<std::size_t>(row) * stride + x * (format.bmiHeader.biBitCount / 8);
        }
    };
    static Frame MakeFrame(int w, int h, int bits)
    {
        Frame f;
        f.format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        f.format.bmiHeader.biWidth = w;
        f.format.bmiHeader.biHeight = h;
        f.format.bmiHeader.biPlanes = 1;
        f.format.bmiHeader.biBitCount = static_cast<WORD>(bits);
        // Rows are padded to a multiple of four bytes: 3 pixels of 24 bits take 9 bytes and get a
        // stride of 12.
        f.stride = ((w * bits + 31) / 32) * 4;
        f.bits.resize(static_cast<std::size_t>(f.stride) * std::abs(h));
        // Neighbouring bytes differ, so a stray or shifted write is noticed.
        for (std::size_t i = 0; i < f.bits.size(); ++i)
            f.bits[i] = static_cast<BYTE>(i * 7 + 3);
        return f;
    }

    ULONG_PTR m_token = 0;
    std::unique_ptr<CCursorOverlay> m_overlay;
};

// Runs each depth with both row orders, as a mix-up of rows would only show in one of them.
TEST_F(CursorOverlayTest, PaintsTheIconAtPositionMinusPanMinusHotspot)
{
    const struct {
        int height, bits;
    } layouts[] = {{120, 32}, {-120, 32}, {120, 24}, {-120, 24}, {120, 16}, {-120, 16}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(testing::Message() << layout.bits << " bpp, height " << layout.height);
        Frame frame = MakeFrame(160, layout.height, layout.bits);
        Frame before = frame;
        m_overlay->Draw(frame.bits.data(), &frame.format, 0);
        const int bytes = layout.bits / 8;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) {
                // 57 is 100 - 40 - 3 and 28 is 50 - 20 - 2, from the records at time 0.
                const int ix = x - 57, iy = y - 28;
                const bool inside = ix >= 0 && ix < kIconW && iy >= 0 && iy < kIconH;
                if (!inside || IconPixel(ix, iy) == 0) {
                    // Inside the icon's area a 16-bit pixel goes through 32-bit RGB and back even
                    // where the icon is transparent, so its top bit may change. Pixels outside
                    // that area must match in full.
                    if (layout.bits == 16 && inside) {
                        // RGB555 has no use for the top bit.
                        const auto word = [](const BYTE* p) { return (p[0] | p[1] << 8) & 0x7FFF; };
                        ASSERT_EQ(word(frame.At(x, y)), word(before.At(x, y))) << x << "," << y;
                        continue;
                    }
                    ASSERT_EQ(std::memcmp(frame.At(x, y), before.At(x, y), static_cast<std::size_t>(bytes)), 0)
                        << x << "," << y;
                    continue;
                }
                const std::uint32_t c = IconPixel(ix, iy);
                if (layout.bits == 16) {
                    // RGB555, five bits a channel.
                    const unsigned word = frame.At(x, y)[0] | frame.At(x, y)[1] << 8;
                    // The low three bits of each channel are dropped. Icon pixel (0, 0),
                    // 0xFF102099, gives 2, 4 and 19, which pack to 0x0893.
                    EXPECT_EQ(word, ((c >> 19) & 0x1F) << 10 | ((c >> 11) & 0x1F) << 5 | ((c >> 3) & 0x1F))
                        << x << "," << y;
                    continue;
                }
                EXPECT_EQ(frame.At(x, y)[0], c & 0xFF) << x << "," << y;
                EXPECT_EQ(frame.At(x, y)[1], (c >> 8) & 0xFF) << x << "," << y;
                EXPECT_EQ(frame.At(x, y)[2], (c >> 16) & 0xFF) << x << "," << y;
            }
    }
}

TEST_F(CursorOverlayTest, LeavesOtherFramesAndTimesWithoutAnIconAlone)
{
    Frame eight = MakeFrame(160, 120, 8);
    const std::vector<BYTE> original = eight.bits;
    m_overlay->Draw(eight.bits.data(), &eight.format, 0);
    EXPECT_EQ(eight.bits, original);

    Frame compressed = MakeFrame(160, 120, 32);
    // A value other than BI_RGB has to be refused even though the depth of 32 is accepted.
    compressed.format.bmiHeader.biCompression = 3;
    const std::vector<BYTE> same = compressed.bits;
    m_overlay->Draw(compressed.bits.data(), &compressed.format, 0);
    EXPECT_EQ(compressed.bits, same);

    // From 3 s on the icon record's number 5 has no icon.
    Frame late = MakeFrame(160, 120, 32);
    const std::vector<BYTE> unchanged = late.bits;
    // 40000000 is 4 s, past the record at 3000 ms.
    m_overlay->Draw(late.bits.data(), &late.format, 40000000);
    EXPECT_EQ(late.bits, unchanged);
    // Null bits or a null format must simply return; there is nothing to compare, only a crash to
    // rule out.
    m_overlay->Draw(nullptr, &late.format, 0);
    m_overlay->Draw(late.bits.data(), nullptr, 0);
}

TEST_F(CursorOverlayTest, ClipsTheIconAtTheFrameEdges)
{
    // At 1 s the position (41, 21) less the pan and hot spot is (-2, -1).
    Frame frame = MakeFrame(3, 2, 32);
    m_overlay->Draw(frame.bits.data(), &frame.format, 10000000);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            // Frame pixel (0, 0) shows icon pixel (2, 1). The frame covers icon columns 2 to 4 and
            // rows 1 to 2, so the transparent pixel (4, 0) is not among them.
            const std::uint32_t c = IconPixel(x + 2, y + 1);
            EXPECT_EQ(frame.At(x, y)[0], c & 0xFF);
            EXPECT_EQ(frame.At(x, y)[2], (c >> 16) & 0xFF);
        }
    // At 2 s the icon lies wholly outside a small frame.
    Frame outside = MakeFrame(20, 20, 32);
    const std::vector<BYTE> unchanged = outside.bits;
    // The corner (157, 178) is beyond 20 x 20, so the clipped area is empty and the frame is not
    // even locked.
    m_overlay->Draw(outside.bits.data(), &outside.format, 20000000);
    EXPECT_EQ(outside.bits, unchanged);
}

TEST_F(CursorOverlayTest, DrawingLeavesNoDrawingObjectsBehind)
{
    Frame frame = MakeFrame(160, 120, 32);
    // One draw before counting, so that objects created once and kept are not taken for a leak.
    m_overlay->Draw(frame.bits.data(), &frame.format, 0);
    const int before = Gdi::LiveObjectCount();
    for (int i = 0; i < 1000; ++i)
        m_overlay->Draw(frame.bits.data(), &frame.format, 0);
    EXPECT_EQ(Gdi::LiveObjectCount(), before);
}

// The threads share only the overlay; each has its own frame. Painting the same icon 50 times
// gives the same bytes as once, because its pixels are either opaque or fully transparent, so one
// single-threaded draw serves as the expected result.
TEST_F(CursorOverlayTest, TwoThreadsDrawFromOneOverlay)
{
    Frame expected = MakeFrame(160, 120, 32);
    m_overlay->Draw(expected.bits.data(), &expected.format, 0);
    Frame frames[2] = {MakeFrame(160, 120, 32), MakeFrame(160, 120, 32)};
    auto draw = [&](Frame& f) {
        for (int i = 0; i < 50; ++i)
            m_overlay->Draw(f.bits.data(), &f.format, 0);
    };
    // std::thread copies its arguments, so std::ref is needed for the lambda to paint the frame
    // that is compared later.
    std::thread first(draw, std::ref(frames[0]));
    std::thread second(draw, std::ref(frames[1]));
    first.join();
    second.join();
    EXPECT_EQ(frames[0].bits, expected.bits);
    EXPECT_EQ(frames[1].bits, expected.bits);
}

} // namespace
