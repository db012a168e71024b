// A frame with a text box, a rectangle outline and an image, as reviewed.
#include "timeline/effects/effects_test_graph.h"

#include "timeline/cursor/cursor_test_files.h"

#include "platform/ui/test_api.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace EffectsTest;

// The picture top row first.
Ui::Test::Image Picture(const std::vector<BYTE>& frame)
{
    Ui::Test::Image image;
    image.width = kWidth;
    image.height = kHeight;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const BYTE* p = At(frame, x, y);
            // Packs the blue, green and red bytes as 0xRRGGBB: 10 20 40 in memory becomes
            // 0x402010. The fourth byte, where the source puts the frame number, is left out.
            image.pixels.push_back(static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0]);
        }
    return image;
}

// A 16 x 16 picture of four coloured quarters.
std::string WriteQuarters()
{
    // Four different colours make the turn visible: after 90 degrees clockwise the top-left red
    // quarter is at the top right and the blue one at the top left.
    Ui::Test::Image image;
    image.width = image.height = 16;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            image.pixels.push_back(y < 8 ? (x < 8 ? 0xE04030u : 0x30C050u) : (x < 8 ? 0x3050E0u : 0xF0E040u));
    const std::string path = CursorTest::Root() + "/quarters.png";
    EXPECT_TRUE(Ui::Test::SavePng(image, path));
    return path;
}

// VORLANE_UPDATE_GOLDEN=1 writes the picture instead (then review it).
TEST(EffectsGolden, TextRectangleAndImageOverTheVideo)
{
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
    {
        // The inner block destroys the graph, with the filter and its effects, before
        // GdiplusShutdown, since GDI+ objects must not outlive it. One frame is enough: it starts
        // at 0, within the effects' time from 0 to kSecond.
        EffectsGraph graph(1);
        CArray<CVideoEffect*> effects;
        int track = 0;
        effects.Add(CreateVideoEffect(L"textbox",
                                      L"<textbox left=20 top=16 right=300 bottom=76 style=Title>Vorlane lecture</textbox>",
                                      track, 0, kSecond));
        effects.Add(CreateVideoEffect(L"rectangle", L"<rectangle left=24 top=100 right=176 bottom=210 style=\"Frame\"/>",
                                      track, 0, kSecond));
        // The rectangle is 96 x 96, so the 16 x 16 picture is enlarged six times.
        const CString image = Win32::FromUtf8("<imageoverlay src=\"" + WriteQuarters() +
                                              "\" left=200 top=100 right=296 bottom=196 style=\"Turn\"/>");
        effects.Add(CreateVideoEffect(L"imageoverlay", image, track, 0, kSecond));
        for (INT_PTR i = 0; i < effects.GetSize(); ++i)
            ASSERT_NE(effects[i], nullptr) << i;

        // The keys have to match the style names in the effects' markup above.
        CObjectStyleMap styles;
        CObjectStyle& title = styles[L"Title"];
        title.font.lfHeight = 32;
        title.font.lfWeight = 700;
        title.color = RGB(255, 255, 255);
        title.align = 0;
        CObjectStyle& frame = styles[L"Frame"];
        frame.bordercolor = RGB(255, 32, 32);
        frame.borderwidth = 4;
        styles[L"Turn"].rotation = 90;
        graph.filter->SetStyles(styles);
        graph.filter->SetEffects(effects);
        // Deleted before the graph plays, so the filter has to draw from copies of its own.
        for (INT_PTR i = 0; i < effects.GetSize(); ++i)
            delete effects[i];

        const std::vector<FrameRecorder::Frame> frames = graph.Play();
        ASSERT_EQ(frames.size(), 1u);
        const Ui::Test::Image drawn = Picture(frames[0].bytes);
        const std::string path = std::string(VORLANE_EFFECTS_GOLDEN_DIR) + "/text_rectangle_image.png";
        // Only a value starting with 1 replaces the picture; such a run compares nothing.
        if (const char* update = std::getenv("VORLANE_UPDATE_GOLDEN"); update && *update == '1') {
            ASSERT_TRUE(Ui::Test::SavePng(drawn, path)) << path;
        } else {
            const Ui::Test::Image golden = Ui::Test::LoadPng(path);
            ASSERT_FALSE(golden.Empty()) << "no reviewed picture " << path;
            // Text edges may differ a little between font builds: at most 2 % of the pixels.
            const long differing = Ui::Test::CountDifferentPixels(drawn, golden, 32);
            // Has to come before the cast below, which would turn a negative result into a huge
            // count.
            ASSERT_GE(differing, 0) << "the sizes differ";
            // 320 x 240 is 76800 pixels, so up to 1536 may differ.
            EXPECT_LE(static_cast<std::size_t>(differing), drawn.pixels.size() / 50) << differing << " differ";
        }
    }
    Gdiplus::GdiplusShutdown(token);
}

} // namespace
