// The desktop image: where the miniature and the camera go, what the
// miniature shows of the screen, its reflection, its cache between refreshes;
// and the two overlays of the monitor selector.
#include "recorder/app/dialogs/desktop_image.h"
#include "recorder/app/dialogs/selection_overlays.h"

#include "recorder/app/dialogs/camera_preview.h"
#include "recorder/app/dialogs/dialogs_test_support.h"

#include "platform/gdi/gdi.h"
#include "platform/ui/controls/control_constants.h"
#include "platform/ui/window_shape.h"
#include "platform/win32/time.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using DialogsTest::PumpUntil;

// Compares channel by channel, so a large error in one colour is not hidden by a good match in the
// others.
bool Near(COLORREF a, COLORREF b, int tolerance)
{
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

void ExpectRect(const RECT& actual, const RECT& expected)
{
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.top, expected.top);
    EXPECT_EQ(actual.right, expected.right);
    EXPECT_EQ(actual.bottom, expected.bottom);
}

TEST(DesktopImagePlacement, TheMiniatureKeepsTheDisplaysShapeCentredBelowTheTop)
{
    struct Case {
        const char* what;
        RECT display, client, expected;
    };
    // The offset client is 400 x 400, so its limits are 280 x 340 and s = 1920 / 340 = 5.65. That
    // gives a width of 191, halved to 95, on both sides of x 210, and y from 20 + 20 = 40 to 380.
    // The second monitor must match the portrait case exactly, since the display's origin plays no
    // part.
    const Case cases[] = {
        // s = max(1920 / 280, 1080 / 255) = 6.857: 280 x 157 from y 15.
        {"landscape", {0, 0, 1920, 1080}, {0, 0, 400, 300}, {60, 15, 340, 172}},
        {"portrait", {0, 0, 1080, 1920}, {0, 0, 400, 300}, {129, 15, 271, 270}},
        {"a second monitor", {1920, 0, 3000, 1920}, {0, 0, 400, 300}, {129, 15, 271, 270}},
        {"a negative origin", {-1280, -200, 0, 824}, {0, 0, 400, 300}, {60, 15, 340, 239}},
        {"an offset client", {0, 0, 1080, 1920}, {10, 20, 410, 420}, {115, 40, 305, 380}},
        {"a display of no width", {0, 0, 0, 1080}, {0, 0, 400, 300}, {0, 0, 0, 0}},
        {"a client of no size", {0, 0, 1920, 1080}, {5, 5, 5, 5}, {5, 5, 5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRect(CDesktopImage::ImageRect(c.display, c.client), c.expected);
    }
}

TEST(DesktopImagePlacement, TheCameraTakesAThirdOfTheFrameInItsCornerWithItsAspect)
{
    struct Case {
        const char* what;
        double aspect;
        RECT expected;
    };
    const RECT frame{60, 15, 340, 172};
    // For 16:9 the height limits again: 150 * 16 / 9 = 266.7, a third of which is 88.9, so 88
    // wide. The height comes out a hair under 50 in floating point and is cut to 49, hence 116 and
    // not 115.
    const Case cases[] = {
        {"4:3", 4.0 / 3.0, {269, 115, 335, 165}},
        {"16:9", 16.0 / 9.0, {247, 116, 335, 165}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RECT r = CDesktopImage::CameraRectIn(frame, c.aspect);
        ExpectRect(r, c.expected);
        // The tolerance covers the truncation of both sides to whole pixels: 66 / 50 is 1.32 and
        // 88 / 49 is 1.80.
        EXPECT_NEAR(double(r.right - r.left) / (r.bottom - r.top), c.aspect, 0.05);
        // 2 % from the right, 5 % from the bottom.
        EXPECT_EQ(frame.right - r.right, 5);
        // Margins are truncated as well: 157 * 0.05 = 7.85 becomes 7, and 280 * 0.02 = 5.6 becomes
        // 5.
        EXPECT_EQ(frame.bottom - r.bottom, 7);
    }
}

// A top-level window filled with one colour.
class Filled : public CWnd {
public:
    explicit Filled(COLORREF colour) : colour(colour) {}
    COLORREF colour;

protected:
    void OnPaint()
    {
        // CPaintDC validates the update region; without it Windows would keep sending WM_PAINT.
        CPaintDC dc(this);
        CRect client;
        GetClientRect(&client);
        dc.FillSolidRect(&client, colour);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Filled, CWnd)
    ON_WM_PAINT()
END_MESSAGE_MAP()

class DesktopImageTest : public DialogsTest::MachineFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first because its host window is the parent of the control made
        // below.
        DialogsTest::MachineFixture::SetUp();
        // A single monitor of known size makes the pixel positions in the tests fixed numbers.
        Ui::Test::SetMonitors({{RECT{0, 0, 1920, 1080}, RECT{}, 96, true}});
        // BS_OWNERDRAW is what makes the button ask for DrawItem. The child has no border, so its
        // client is the full 400 x 300 used throughout.
        const HWND window = ::CreateWindowEx(0, WC_BUTTON, L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 0, 0, 400, 300,
                                             host.m_hWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(50)), nullptr,
                                             nullptr);
        ASSERT_TRUE(image.SubclassWindow(window));
    }
    void TearDown() override
    {
        // One test destroys the control itself, so the handle may already be gone. Both windows
        // are destroyed before the base fixture tears down.
        if (image.GetSafeHwnd())
            image.DestroyWindow();
        pattern.DestroyWindow();
        DialogsTest::MachineFixture::TearDown();
    }
    void ShowPattern(const RECT& place, COLORREF colour)
    {
        // Set before the window is created or invalidated, so its next paint already uses the new
        // colour.
        pattern.colour = colour;
        // The window is created on the first call and reused later, which lets a test change the
        // colour in place. It is topmost so that ordinary windows do not cover it in the capture.
        if (!pattern.GetSafeHwnd()) {
            ASSERT_TRUE(pattern.CreateEx(WS_EX_TOPMOST, nullptr, L"Pattern", WS_POPUP | WS_VISIBLE, place.left,
                                         place.top, place.right - place.left, place.bottom - place.top, nullptr,
                                         nullptr));
        }
        pattern.MoveWindow(&place);
        pattern.Invalidate();
        // The pattern must really be on the screen before the control captures it.
        Ui::Test::PumpMessages();
    }
    Ui::Test::Image Paint()
    {
        // Invalidating causes a repaint but leaves needsCompose alone, so this helper also shows
        // whether the cache is used.
        image.Invalidate(TRUE);
        Ui::Test::PumpMessages();
        return Ui::Test::RenderWindow(image.m_hWnd);
    }
    // The frame alone, as the control draws it around a miniature at r.
    static Ui::Test::Image FrameAround(const RECT& r)
    {
        Gdiplus::Bitmap bitmap(400, 300, Gdiplus::PixelFormat32bppARGB);
        {
            Gdiplus::Graphics graphics(&bitmap);
            CDesktopImage::DrawFrame(graphics, RECT{0, 0, 400, 300}, r);
        }
        Ui::Test::Image out;
        out.width = 400;
        out.height = 300;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x) {
                Gdiplus::Color c;
                bitmap.GetPixel(x, y, &c);
                // GetValue returns ARGB; the mask drops the alpha. Pixels are appended row by row,
                // so (x, y) is at index y * 400 + x.
                out.pixels.push_back(c.GetValue() & 0xFFFFFF);
            }
        return out;
    }

    CDesktopImage image;
    Filled pattern{RGB(255, 0, 0)};
};

TEST_F(DesktopImageTest, AWindowOnTheScreenShowsWhereTheMiniatureMapsItWithAQuarterReflection)
{
    // A quarter of the display, in its lower right middle.
    ShowPattern(RECT{960, 540, 1440, 810}, RGB(0xF0, 0x10, 0x20));
    // The fields are set directly, and the first paint composes because needsCompose starts out
    // true.
    image.hasDisplay = true;
    image.displayRect = RECT{0, 0, 1920, 1080};
    const Ui::Test::Image shown = Paint();
    ASSERT_EQ(shown.width, 400);
    EXPECT_FALSE(image.needsCompose);
    EXPECT_EQ(image.captures, 1);
    const RECT r = CDesktopImage::ImageRect(image.displayRect, RECT{0, 0, 400, 300});
    // The pattern maps to x 200..270, y 93..133 of the miniature.
    const POINT inside{235, 113}, outside{120, 60};
    EXPECT_TRUE(Near(shown.At(inside.x, inside.y), RGB(0xF0, 0x10, 0x20), 8)) << std::hex << shown.At(235, 113);
    EXPECT_FALSE(Near(shown.At(outside.x, outside.y), RGB(0xF0, 0x10, 0x20), 60));

    // Mirrored about the miniature's bottom edge at a quarter of its opacity.
    const Ui::Test::Image frame = FrameAround(r);
    // 2 * 172 - 113 = 231, a row below the miniature where the bare frame would otherwise show.
    const int mirrored = 2 * r.bottom - inside.y;
    const COLORREF ground = frame.At(inside.x, mirrored), seen = shown.At(inside.x, mirrored);
    // One part pattern to three parts frame. A red of 240 over a frame value of 80 gives (240 +
    // 240) / 4 = 120.
    auto blend = [](int over, int under) { return (over + 3 * under) / 4; };
    const COLORREF expected = RGB(blend(0xF0, GetRValue(ground)), blend(0x10, GetGValue(ground)),
                                  blend(0x20, GetBValue(ground)));
    EXPECT_TRUE(Near(seen, expected, 6)) << std::hex << seen << " for " << expected;
    // Around the miniature the frame shows.
    EXPECT_TRUE(Near(shown.At(20, 100), frame.At(20, 100), 2));
}

TEST_F(DesktopImageTest, TheCachedPictureIsDrawnBetweenRefreshesAndTheTimerRecomposes)
{
    // With manual ticks the timer fires when the test advances the time, so a slow run cannot
    // cause an extra capture.
    Ui::Test::SetManualTicks(true);
    // The test starts the timer itself; the control just reacts to its id.
    image.SetTimer(kDesktopImageRefreshTimer, 2000, nullptr);
    ShowPattern(RECT{960, 540, 1440, 810}, RGB(0xF0, 0x10, 0x20));
    image.hasDisplay = true;
    image.displayRect = RECT{0, 0, 1920, 1080};
    Paint();
    EXPECT_EQ(image.captures, 1);

    // The screen changes; paints before the tick show the old picture.
    ShowPattern(RECT{960, 540, 1440, 810}, RGB(0x10, 0xE0, 0x30));
    // This paint is forced by Invalidate, so the old colour proves the cached picture was drawn
    // and not that painting was skipped.
    Ui::Test::Image shown = Paint();
    EXPECT_EQ(image.captures, 1) << "no capture between ticks";
    EXPECT_TRUE(Near(shown.At(235, 113), RGB(0xF0, 0x10, 0x20), 8));

    Ui::Test::AdvanceTicks(2000);
    // One round of pumping delivers the timer message, which invalidates the control, and then the
    // paint that follows from it.
    Ui::Test::PumpMessages();
    EXPECT_EQ(image.captures, 2) << "the tick recomposed";
    // Renders without the Paint helper, so the new picture can be due to the tick alone.
    shown = Ui::Test::RenderWindow(image.m_hWnd);
    EXPECT_TRUE(Near(shown.At(235, 113), RGB(0x10, 0xE0, 0x30), 8)) << std::hex << shown.At(235, 113);
    // Returns the ticks to normal for the tests that come after.
    Ui::Test::SetManualTicks(false);
}

TEST_F(DesktopImageTest, AFailedCaptureLeavesTheControlToComposeAgain)
{
    image.hasDisplay = true;
    image.displayRect = RECT{100, 100, 100, 900};   // no width: nothing to capture
    // ImageRect is empty for this display, so CaptureDisplay returns before it counts an attempt,
    // and captures stays at 0.
    Paint();
    EXPECT_TRUE(image.needsCompose);
    EXPECT_EQ(image.captures, 0);
    // needsCompose is not set by hand here; the failed paint must have left it set.
    image.displayRect = RECT{0, 0, 1920, 1080};
    Paint();
    EXPECT_FALSE(image.needsCompose) << "the next paint tried again";
    EXPECT_EQ(image.captures, 1);
}

TEST_F(DesktopImageTest, TheCameraSitsInTheMiniaturesCornerUntilTheControlGoes)
{
    image.hasDisplay = true;
    image.displayRect = RECT{0, 0, 1920, 1080};
    image.SetCamera(PathOf(L"Wide Camera"));
    ASSERT_NE(image.cameraPreview, nullptr);
    // The camera's size is needed for its aspect, so the test waits for the running preview before
    // it paints.
    ASSERT_TRUE(PumpUntil([&] { return image.cameraPreview->IsRunning(); }));
    Paint();
    EXPECT_EQ(image.cameraPreview->GetPreviewSize().cx, 320);
    EXPECT_EQ(image.cameraPreview->GetPreviewSize().cy, 180);
    const RECT expected = image.CameraRect(RECT{0, 0, 400, 300});
    // A 16:9 camera in the 280 x 157 miniature at (60, 15).
    ExpectRect(expected, CDesktopImage::CameraRectIn(RECT{60, 15, 340, 172}, 320.0 / 180.0));
    // Takes the preview window's real position, converted from screen to control coordinates, so
    // the test covers the placement done while painting and not just the calculation.
    RECT at{};
    ::GetWindowRect(image.cameraPreview->GetPreviewWindow(), &at);
    ::MapWindowPoints(nullptr, image.m_hWnd, reinterpret_cast<POINT*>(&at), 2);
    ExpectRect(at, expected);

    // Without a display the camera sits over the placeholder picture.
    image.hasDisplay = false;
    Paint();
    Gdiplus::Bitmap* placeholder = image.placeholderImage.bitmap;
    ASSERT_NE(placeholder, nullptr);
    // Repeats the centring of the placeholder picture from its real size, so the test holds if the
    // picture's dimensions change.
    const int px = (400 - int(placeholder->GetWidth())) / 2, py = (300 - int(placeholder->GetHeight())) / 2;
    ExpectRect(image.CameraRect(RECT{0, 0, 400, 300}),
               CDesktopImage::CameraRectIn(RECT{px + 8, py + 8, px + int(placeholder->GetWidth()) - 8,
                                                py + int(placeholder->GetHeight()) - 34},
                                           320.0 / 180.0));

    // An empty path stops the camera and starts no other.
    image.SetCamera(L"");
    EXPECT_EQ(image.cameraPreview, nullptr);
    image.SetCamera(PathOf(L"Desk Camera"));
    ASSERT_NE(image.cameraPreview, nullptr);
    // The window goes while the C++ object lives on, so the cleared pointer shows that OnDestroy
    // stopped the camera and not the destructor.
    image.DestroyWindow();
    EXPECT_EQ(image.cameraPreview, nullptr) << "destroying the control stops the camera";
}

// --- the overlays ----------------------------------------------------------------

// A window that counts the clicks it gets.
class Clicked : public Filled {
public:
    Clicked() : Filled(RGB(0x20, 0x80, 0x20)) {}
    int clicks = 0;

protected:
    void OnLButtonDown(UINT, CPoint) { ++clicks; }
    DECLARE_MESSAGE_MAP()
};

// Names Filled as the base map, so the window still paints its colour through the inherited
// handler.
BEGIN_MESSAGE_MAP(Clicked, Filled)
    ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

TEST_F(DesktopImageTest, TheMonitorFrameIsATopmostClickThroughRedBorder)
{
    const RECT monitor{600, 300, 1400, 900};
    Clicked below;
    // The window reaches 50 pixels beyond the monitor rectangle on each side, so points outside
    // the frame also lie over it.
    ASSERT_TRUE(below.CreateEx(0, nullptr, L"Below", WS_POPUP | WS_VISIBLE, 550, 250, 900, 700, nullptr, nullptr));
    // The test deletes this object itself, after destroying its window. The mini box in the next
    // test deletes itself instead.
    auto* frame = new OverlayLayeredSelectedWindow(L"OverlayLayeredWindow", monitor);
    ASSERT_TRUE(frame->Create());
    Ui::Test::PumpMessages();
    CString text;
    frame->GetWindowText(text);
    EXPECT_EQ(text, L"OverlayLayeredWindow");
    EXPECT_TRUE(frame->GetExStyle() & WS_EX_TOPMOST);
    EXPECT_TRUE(frame->IsWindowVisible());
    BYTE alpha = 0;
    DWORD flags = 0;
    ASSERT_TRUE(::GetLayeredWindowAttributes(frame->m_hWnd, nullptr, &alpha, &flags));
    EXPECT_EQ(alpha, kMonitorFrameAlpha);
    RECT at{};
    frame->GetWindowRect(&at);
    ExpectRect(at, monitor);

    // Clicks in the middle and on a strip reach the window below.
    for (POINT p : {POINT{1000, 600}, POINT{605, 600}, POINT{1000, 895}}) {
        const int before = below.clicks;
        Ui::Test::Click(p.x, p.y);
        Ui::Test::PumpMessages();
        EXPECT_EQ(below.clicks, before + 1) << p.x << "," << p.y;
    }

    // Only the 10-pixel strips show, red over what lies below.
    const Ui::Test::Image screen = Ui::Test::RenderScreen();
    const COLORREF green = RGB(0x20, 0x80, 0x20);
    // Blends at 191 of 255, about 75 %. The red channel gives (255 * 191 + 32 * 64) / 255 = 199,
    // the green one 128 * 64 / 255 = 32.
    auto over = [&](int red, int under) { return (red * 191 + under * 64) / 255; };
    const COLORREF strip = RGB(over(255, 0x20), over(0, 0x80), over(0, 0x20));
    for (POINT p : {POINT{604, 600}, POINT{1395, 600}, POINT{1000, 304}, POINT{1000, 895}})
        EXPECT_TRUE(Near(screen.At(p.x, p.y), strip, 4)) << p.x << "," << p.y << " " << std::hex << screen.At(p.x, p.y);
    // The first three points are inside the frame, two of them a pixel or so past the strips; the
    // last one is outside it.
    for (POINT p : {POINT{611, 600}, POINT{1000, 600}, POINT{1388, 311}, POINT{590, 600}})
        EXPECT_TRUE(Near(screen.At(p.x, p.y), green, 2)) << p.x << "," << p.y << " " << std::hex << screen.At(p.x, p.y);
    frame->DestroyWindow();
    delete frame;
    below.DestroyWindow();
}

TEST_F(DesktopImageTest, TheSelectedBoxFadesFromSeventyPercentAndDeletesItselfAfterEighteenTicks)
{
    Ui::Test::SetManualTicks(true);
    // The monitor does not start at x 0, so centring on the screen instead of on this rectangle
    // would miss the expected 1520.
    const RECT monitor{1920 - 800, 0, 1920, 600};
    auto* box = new CSelectedMiniBoxOverlay(monitor);
    ASSERT_TRUE(box->Create());
    // The handle is kept because the object deletes itself later; box must not be used after that.
    const HWND window = box->m_hWnd;
    EXPECT_EQ(CSelectedMiniBoxOverlay::LiveCount(), 1);
    EXPECT_TRUE(::IsWindowVisible(window));
    EXPECT_TRUE(::GetWindowLong(window, GWL_EXSTYLE) & WS_EX_TOPMOST);
    RECT at{};
    ::GetWindowRect(window, &at);
    // The tolerance of 1 allows for a box with an odd width or height.
    EXPECT_NEAR((at.left + at.right) / 2.0, 1520, 1);
    EXPECT_NEAR((at.top + at.bottom) / 2.0, 300, 1);
    wchar_t text[64] = {};
    ::GetDlgItemText(window, 20103, text, 64);
    EXPECT_STREQ(text, L"Selected display");

    BYTE alpha = 0;
    ASSERT_TRUE(::GetLayeredWindowAttributes(window, nullptr, &alpha, nullptr));
    // 70 % of 255 is 178.5, cut to 178.
    EXPECT_EQ(alpha, 178);
    for (int tick = 1; tick <= 17; ++tick) {
        Ui::Test::AdvanceTicks(100);
        Ui::Test::PumpMessages();
        ASSERT_TRUE(::IsWindow(window)) << tick;
        ASSERT_TRUE(::GetLayeredWindowAttributes(window, nullptr, &alpha, nullptr));
        // The opacity drops four points a tick: tick 1 gives 66 * 255 / 100 = 168 and tick 17
        // gives 2 * 255 / 100 = 5. An eighteenth step would go below zero, and there the box ends.
        EXPECT_EQ(alpha, (70 - 4 * tick) * 255 / 100) << tick;
    }
    Ui::Test::AdvanceTicks(100);
    Ui::Test::PumpMessages();
    // IsWindow takes the saved handle, so this check does not touch the deleted object.
    EXPECT_FALSE(::IsWindow(window)) << "gone at the eighteenth tick";
    EXPECT_EQ(CSelectedMiniBoxOverlay::LiveCount(), 0) << "and deleted";
    Ui::Test::SetManualTicks(false);
}

} // namespace
