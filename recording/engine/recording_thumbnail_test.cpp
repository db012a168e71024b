// The recording's thumbnail: its size for every shape of frame, the camera
// badge's place on a reviewed picture, and which recordings make one from
// which frame.

#include "recording/engine/recording_thumbnail.h"

#include "foundation/settings/app_locations.h"
#include "platform/gdi/bitmaps.h"
#include "platform/ui/test_api.h"
#include "platform/win32/text.h"
#include "recording/engine/engine_test_support.h"
#include "recording/png_encoder.h"
#include "testing/golden.h"
#include "testing/temp_root.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace EngineTesting {
namespace {

namespace fs = std::filesystem;

// Keeps GDI+ running for as long as the object lives. Declare it before any Gdiplus::Image in the
// same scope, so that the images are destroyed before the shutdown.
class GdiplusStarted {
public:
    GdiplusStarted()
    {
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&m_token, &input, nullptr);
    }
    ~GdiplusStarted() { Gdiplus::GdiplusShutdown(m_token); }

private:
    ULONG_PTR m_token = 0;
};

// A top-down 32-bit DIB: a blue to orange gradient, a white diagonal band
// and a dark block in the bottom-right corner.
HBITMAP MakeFrame(int width, int height)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height puts row 0 at the top, so y below counts downwards as in the picture.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits)
        return nullptr;
    // Rows of 32-bit pixels need no padding, which is why y * width + x finds a pixel.
    auto* pixels = static_cast<std::uint32_t*>(bits);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // For 1920 x 1080 red runs from 40 to 239 and blue from 220 to 41 across the width,
            // and green from 60 to 139 down the height. Each pixel's colour thus depends on its
            // place, and a flipped or shifted picture would differ.
            const int r = 40 + 200 * x / width, g = 60 + 80 * y / height, b = 220 - 180 * x / width;
            std::uint32_t colour = static_cast<std::uint32_t>(r << 16 | g << 8 | b);
            // x is scaled to the height first, so the band follows the diagonal for any shape. At
            // a height of 1080 it reaches 53 rows to either side.
            if (std::abs(x * height / width - y) < height / 20)
                colour = 0xF0F0F0;
            // Tested after the band, so the block covers the band's lower end.
            if (x > width * 2 / 3 && y > height * 2 / 3)
                colour = 0x202830;
            pixels[static_cast<std::size_t>(y) * width + x] = colour;
        }
    return bitmap;
}

// The picture as saved to a PNG file and read back.
Ui::Test::Image Saved(Gdiplus::Image& image, const fs::path& file)
{
    CLSID png{};
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(GetPngEncoderClsid(&png));
    EXPECT_EQ(image.Save(Wide(file).c_str(), &png, nullptr), Gdiplus::Ok);
    return Ui::Test::LoadPng(file.string());
}

TEST(RecordingThumbnail, FitsA130By98BoxKeepingTheFramesShape)
{
    const struct {
        UINT width, height;
        LONG cx, cy;
    } cases[] = {
        {1920, 1080, 130, 73}, {1080, 1920, 55, 98}, {98, 98, 98, 98},   {320, 240, 130, 97},
        {4000, 10, 130, 1},    {10, 4000, 1, 98},    {1, 1, 98, 98},     {131, 130, 130, 129},
    };
    for (const auto& c : cases) {
        const SIZE size = ThumbnailSize(c.width, c.height);
        EXPECT_EQ(size.cx, c.cx) << c.width << " x " << c.height;
        EXPECT_EQ(size.cy, c.cy) << c.width << " x " << c.height;
    }
}

TEST(RecordingThumbnail, TheCameraBadgeSits2PixelsFromTheCorner)
{
    GdiplusStarted gdiplus;
    HBITMAP frame = MakeFrame(1920, 1080);
    ASSERT_NE(frame, nullptr);
    // Two thumbnails of the same frame, only one of which gets the badge, so any difference
    // between the saved pictures comes from the badge.
    std::unique_ptr<Gdiplus::Image> plain(CreateThumbnailImage(frame, nullptr));
    std::unique_ptr<Gdiplus::Image> badged(CreateThumbnailImage(frame, nullptr));
    // The frame can go already, since the thumbnails are made from a copy of it.
    DeleteObject(frame);
    ASSERT_TRUE(plain && badged);
    EXPECT_EQ(badged->GetWidth(), 130u);
    EXPECT_EQ(badged->GetHeight(), 73u);
    ASSERT_TRUE(DrawCameraBadge(*badged));

    const fs::path root = Vorlane::Testing::CurrentRoot();
    const Ui::Test::Image without = Saved(*plain, root / "plain.png");
    const Ui::Test::Image with = Saved(*badged, root / "badged.png");
    ASSERT_EQ(with.width, 130);
    ASSERT_EQ(with.height, 73);
    // The badge covers (90, 44) to (127, 70) and nothing else.
    int changedInside = 0;
    for (int y = 0; y < with.height; ++y)
        for (int x = 0; x < with.width; ++x) {
            // The left edge is 130 - 2 - 38 = 90 and the top edge 73 - 2 - 27 = 44; the limits 128
            // and 71 are exclusive.
            const bool inside = x >= 90 && x < 128 && y >= 44 && y < 71;
            const bool changed = with.At(x, y) != without.At(x, y);
            if (inside)
                changedInside += changed;
            else
                EXPECT_FALSE(changed) << x << ", " << y;
        }
    // More than 923 of the badge's 1026 pixels must differ. Not all of them are required to, as a
    // badge pixel may be transparent or match the picture below it.
    EXPECT_GT(changedInside, 38 * 27 * 9 / 10);
    // This point is (15, 14) within the badge. Its exact colour would be lost if the badge were
    // scaled or blended there.
    EXPECT_EQ(with.At(105, 58), RGB(90, 150, 220)) << "the lens, opaque at its own size";
    Vorlane::Testing::ExpectMatchesGoldenFile(
        with, std::string(VORLANE_ENGINE_GOLDEN_DIR) + "/thumbnail_with_camera_badge.png", 16, 0.01);
}

// --- The engine's thumbnails -------------------------------------------------

class EngineThumbnail : public EngineTest {
protected:
    // The engine as the portable copy makes it.
    void UsePortableEngine()
    {
        // The frame is detached first because the assignment below destroys the old engine. The
        // new one gets the frame as its listener before Init runs.
        engine->RemoveListener(&frame);
        engine = std::make_unique<CRecordEngine>(false, &presentation, &testPresentation);
        frame.SetEngine(engine.get());
        engine->AddListener(&frame);
        engine->Init(true);
    }
    static fs::path ThumbnailFile() { return PathOf(GetThumbnailFile()); }
    static std::string Bytes(const fs::path& file)
    {
        // A file that cannot be opened gives an empty string, so a comparison means something only
        // once the file is known to exist.
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    GdiplusStarted gdiplus;
};

TEST_F(EngineThumbnail, APortableRecordingTakesItsFifthFrame)
{
    UsePortableEngine();
    StartRecording();
    Advance(200);
    // Confirms the premise: fewer than five frames at 200 ms, so the missing thumbnail is due to
    // the count. The same check at 300 ms shows that the fifth has arrived.
    ASSERT_LT(BrsoGetFrameCount(LastCapture()), 5u);
    EXPECT_TRUE(engine->GetThumbnailPath().IsEmpty());
    EXPECT_FALSE(fs::exists(ThumbnailFile()));
    Advance(100);
    ASSERT_GE(BrsoGetFrameCount(LastCapture()), 5u);
    ASSERT_EQ(PathOf(engine->GetThumbnailPath()), ThumbnailFile());
    const Ui::Test::Image first = Ui::Test::LoadPng(ThumbnailFile().string());
    EXPECT_EQ(first.width, 130);
    EXPECT_EQ(first.height, 97);
    // Kept as bytes so that a picture written again later, even one of the same size, would be
    // noticed if its content differed.
    const std::string fifth = Bytes(ThumbnailFile());
    Advance(2000);
    engine->StopOnEvent();
    EXPECT_EQ(Bytes(ThumbnailFile()), fifth) << "without an entry there is no second picture";

    // The next recording starts over, unless it keeps the picture.
    ASSERT_TRUE(engine->Prepare(kRecordingNormal, true));
    EXPECT_EQ(PathOf(engine->GetThumbnailPath()), ThumbnailFile());
    engine->Stop(kStopCancel);
    ASSERT_TRUE(engine->Prepare(kRecordingNormal, false));
    EXPECT_TRUE(engine->GetThumbnailPath().IsEmpty());
    EXPECT_FALSE(fs::exists(ThumbnailFile()));
    engine->Stop(kStopCancel);
}

TEST_F(EngineThumbnail, WithTheCameraTheThumbnailCarriesTheBadge)
{
    UsePortableEngine();
    engine->SetCameraDevice(CameraPath());
    engine->SetCameraEnabled(true);
    StartRecording();
    Advance(500);
    engine->StopOnEvent();
    const Ui::Test::Image picture = Ui::Test::LoadPng(ThumbnailFile().string());
    ASSERT_EQ(picture.width, 130);
    ASSERT_EQ(picture.height, 97);
    // This thumbnail is 97 high, so the badge's top edge is 97 - 2 - 27 = 68 and not 44 as for a
    // 1920 x 1080 frame.
    EXPECT_EQ(picture.At(90 + 15, 68 + 14), RGB(90, 150, 220)) << "the lens at (90, 68) + (15, 14)";
}

TEST_F(EngineThumbnail, InstalledAndTestRecordingsWriteNoThumbnail)
{
    StartRecording();
    // Well past the 300 ms by which the portable engine has its fifth frame, so a thumbnail would
    // have been written if this engine made one.
    Advance(1000);
    engine->StopOnEvent();
    EXPECT_TRUE(engine->GetThumbnailPath().IsEmpty());
    EXPECT_FALSE(fs::exists(ThumbnailFile()));

    // The engine that does write thumbnails, so here it is the recording type alone that prevents
    // one.
    UsePortableEngine();
    StartRecording(kRecordingTest);
    Advance(1000);
    engine->StopOnEvent();
    EXPECT_TRUE(engine->GetThumbnailPath().IsEmpty());
    EXPECT_FALSE(fs::exists(ThumbnailFile()));
}

} // namespace
} // namespace EngineTesting
