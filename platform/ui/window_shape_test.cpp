/*
 * Checks layered alpha, window regions, activation and key repeat by composing real windows and
 * reading back pixels or recorded messages. The fixture's recorder answers WM_ERASEBKGND by
 * filling each window with the colour in its user data, so a pixel's colour tells which window was
 * drawn there. Tests create windows, shape them, pump messages so that painting and input are
 * handled, and then compare. Input tests clear the recorder first, so that the counts cover only
 * their own clicks and keys.
 */
#include "platform/ui/window_shape.h"

#include "platform/ui/ui_test_support.h"
#include "platform/win32/errors.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using UiTest::Recorder;

// Windows filled with the colour in their user data.
class ShapeTest : public ::testing::Test {
protected:
    // Installs the erase handler for the windows this recorder creates; other messages return
    // false and are left to the recorder's usual handling.
    ShapeTest()
    {
        recorder.OnMessage([](HWND w, UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
            if (message != WM_ERASEBKGND)
                return false;
            // The colour is read at each erase, so a change of user data shows at the next
            // repaint. The brush lives only for this fill.
            RECT client;
            GetClientRect(w, &client);
            HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtr(w, GWLP_USERDATA)));
            FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
            DeleteObject(brush);
            *result = 1;
            return true;
        });
    }

    // Creates and shows a popup in one colour. The colour is stored before ShowWindow because the
    // first erase already reads it; UpdateWindow then paints without waiting for the message loop.
    HWND Filled(RECT r, COLORREF colour, DWORD exStyle = 0)
    {
        HWND w = recorder.Create(WS_POPUP, nullptr, r, exStyle);
        SetWindowLongPtr(w, GWLP_USERDATA, static_cast<LONG_PTR>(colour));
        ShowWindow(w, SW_SHOW);
        UpdateWindow(w);
        return w;
    }

    Recorder recorder;
};

// The two colours share no channel, so in a blended pixel red measures what shows through and blue
// what lies on top.
constexpr COLORREF kBelow = RGB(200, 0, 0);
constexpr COLORREF kOver = RGB(0, 0, 200);

// A ring 10 pixels wide for a 200 x 200 window, leaving a hole from 10 to 190 on both axes. The
// caller owns the handle until SetWindowRgn takes it.
HRGN FourStripFrame()
{
    HRGN frame = CreateRectRgn(0, 0, 200, 10);
    // The first rectangle is the top strip; these add the bottom, left and right ones. CombineRgn
    // copies the result into frame, so each strip can be deleted at once.
    for (RECT r : {RECT{0, 190, 200, 200}, RECT{0, 10, 10, 190}, RECT{190, 10, 200, 190}}) {
        HRGN strip = CreateRectRgnIndirect(&r);
        CombineRgn(frame, frame, strip, RGN_OR);
        DeleteObject(strip);
    }
    return frame;
}

// Each case shapes a window at (100, 100) over a larger one and samples the composed screen, so a
// window point is the screen point minus 100.
TEST_F(ShapeTest, TheScreenComposesLayeredAlphaAndWindowRegions)
{
    struct Case {
        const char* name;
        std::function<void(HWND)> shape;
        std::vector<std::pair<POINT, COLORREF>> expected;   // screen points
    };
    // 216 of blue over 39 of red, rounded.
    const COLORREF blend = RGB((200 * 39 + 127) / 255, 0, (200 * 216 + 127) / 255);
    // The blend comes to red 7927 / 255 = 31 and blue 43327 / 255 = 169. In the frame case screen
    // point (111, 111) is window point (11, 11), just inside the hole, while (105, 105) is (5, 5),
    // on the strip.
    const std::vector<Case> cases = {
        {"opaque", [](HWND) {}, {{{200, 200}, kOver}, {{50, 50}, kBelow}}},
        {"alpha 216",
         [](HWND w) {
             // The layered style has to be there first, or SetLayeredWindowAttributes fails.
             SetWindowLongPtr(w, GWL_EXSTYLE, GetWindowLongPtr(w, GWL_EXSTYLE) | WS_EX_LAYERED);
             SetLayeredWindowAttributes(w, 0, 216, LWA_ALPHA);
         },
         {{{200, 200}, blend}, {{100, 100}, blend}, {{50, 50}, kBelow}}},
        {"4 x 4 round rectangle",
         [](HWND w) { SetWindowRgn(w, CreateRoundRectRgn(0, 0, 200, 200, 4, 4), TRUE); },
         {{{100, 100}, kBelow}, {{299, 299}, kBelow}, {{101, 100}, kOver}, {{100, 101}, kOver}, {{200, 200}, kOver}}},
        {"four-strip frame",
         [](HWND w) { SetWindowRgn(w, FourStripFrame(), TRUE); },
         {{{200, 200}, kBelow}, {{111, 111}, kBelow}, {{105, 105}, kOver}, {{295, 200}, kOver}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND below = Filled(RECT{0, 0, 400, 400}, kBelow);
        HWND over = Filled(RECT{100, 100, 300, 300}, kOver);
        c.shape(over);
        // Lets pending repaints finish before the screen is composed.
        Ui::Test::PumpMessages();
        const Ui::Test::Image screen = Ui::Test::RenderScreen();
        for (const auto& [p, colour] : c.expected)
            EXPECT_EQ(screen.At(p.x, p.y), colour) << p.x << "," << p.y;
        // Both windows go before the next case, so that no shape or alpha carries over.
        DestroyWindow(over);
        DestroyWindow(below);
    }
}

// Covers both ways a click can miss the upper window: the layered and transparent styles together,
// and a region with a hole.
TEST_F(ShapeTest, ClicksPassThroughClickThroughWindowsAndOutsideRegions)
{
    HWND below = Filled(RECT{0, 0, 400, 400}, kBelow);
    HWND through = Filled(RECT{100, 100, 300, 300}, kOver, WS_EX_TOPMOST | WS_EX_LAYERED | WS_EX_TRANSPARENT);
    SetLayeredWindowAttributes(through, 0, 216, LWA_ALPHA);
    recorder.Clear();
    Ui::Test::Click(200, 200);
    Ui::Test::PumpMessages();
    EXPECT_EQ(recorder.Count(below, WM_LBUTTONDOWN), 1);
    EXPECT_EQ(recorder.Count(through, WM_LBUTTONDOWN), 0);
    // Removed so that the second half tests the region alone.
    DestroyWindow(through);

    HWND framed = Filled(RECT{100, 100, 300, 300}, kOver);
    // No redraw is asked for: hit testing depends on the stored region, not on what has been
    // painted.
    SetWindowRgn(framed, FourStripFrame(), FALSE);
    recorder.Clear();
    // The strip is clicked first. After the click in the hole the lower window would cover the
    // strip too and take both clicks.
    Ui::Test::Click(105, 105);   // the frame's strip
    Ui::Test::Click(200, 200);   // its hole (the window below comes to the top)
    Ui::Test::PumpMessages();
    EXPECT_EQ(recorder.Count(below, WM_LBUTTONDOWN), 1);
    EXPECT_EQ(recorder.Count(framed, WM_LBUTTONDOWN), 1);
}

// Follows a region from the caller to the window and back out as a copy, then removes it with a
// null handle.
TEST_F(ShapeTest, TheWindowOwnsItsRegion)
{
    HWND w = Filled(RECT{0, 0, 200, 200}, kOver);
    // An empty region that serves as the destination; GetWindowRgn needs an existing region object
    // to write into.
    HRGN copy = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetWindowRgn(w, copy), RGN_ERROR) << "no region yet";
    HRGN region = CreateRoundRectRgn(0, 0, 200, 200, 20, 20);
    ASSERT_NE(SetWindowRgn(w, region, TRUE), 0);
    EXPECT_FALSE(DeleteObject(region)) << "the window's now, not the caller's";
    // The first handle no longer resolves, so an equal shape is built anew for the comparison.
    HRGN same = CreateRoundRectRgn(0, 0, 200, 200, 20, 20);
    EXPECT_EQ(GetWindowRgn(w, copy), COMPLEXREGION);
    EXPECT_TRUE(EqualRgn(copy, same));
    EXPECT_NE(SetWindowRgn(w, nullptr, TRUE), 0);
    EXPECT_EQ(GetWindowRgn(w, copy), RGN_ERROR);
    DeleteObject(copy);
    DeleteObject(same);
}

TEST_F(ShapeTest, LayeredAttributesNeedTheLayeredStyleAndOnlyAlpha)
{
    HWND plain = Filled(RECT{0, 0, 100, 100}, kOver);
    EXPECT_FALSE(SetLayeredWindowAttributes(plain, 0, 100, LWA_ALPHA));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    HWND layered = Filled(RECT{0, 0, 100, 100}, kOver, WS_EX_LAYERED);
    // Start values that differ from the expected 255 and 0, so a call that wrote nothing would be
    // noticed.
    BYTE alpha = 0;
    DWORD flags = 99;
    ASSERT_TRUE(GetLayeredWindowAttributes(layered, nullptr, &alpha, &flags));
    EXPECT_EQ(alpha, 255);
    EXPECT_EQ(flags, 0u);
    EXPECT_FALSE(SetLayeredWindowAttributes(layered, RGB(1, 2, 3), 0, LWA_COLORKEY));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    ASSERT_TRUE(SetLayeredWindowAttributes(layered, 0, 216, LWA_ALPHA));
    ASSERT_TRUE(GetLayeredWindowAttributes(layered, nullptr, &alpha, &flags));
    EXPECT_EQ(alpha, 216);
    EXPECT_EQ(flags, LWA_ALPHA);

    // A child window keeps its attributes too.
    HWND child = recorder.Create(WS_CHILD | WS_VISIBLE, layered, RECT{0, 0, 10, 10}, WS_EX_LAYERED);
    ASSERT_TRUE(SetLayeredWindowAttributes(child, 0, 77, LWA_ALPHA));
    ASSERT_TRUE(GetLayeredWindowAttributes(child, nullptr, &alpha, nullptr));
    EXPECT_EQ(alpha, 77);
}

// Blending must start from the parent's own pixels each time. Blending again over the first result
// (31, 0, 169) would give about (5, 0, 195), which the second step would catch.
TEST_F(ShapeTest, ATranslucentChildBlendsOverItsParentAndRepaintsDoNotCompound)
{
    HWND parent = recorder.Create(WS_POPUP | WS_CLIPCHILDREN, nullptr, RECT{0, 0, 200, 200});
    SetWindowLongPtr(parent, GWLP_USERDATA, static_cast<LONG_PTR>(kBelow));
    HWND child = recorder.Create(WS_CHILD | WS_VISIBLE, parent, RECT{50, 50, 150, 150}, WS_EX_LAYERED);
    SetWindowLongPtr(child, GWLP_USERDATA, static_cast<LONG_PTR>(kOver));
    ASSERT_TRUE(SetLayeredWindowAttributes(child, 0, 216, LWA_ALPHA));
    // Shown last, so the very first paint already has the colours and the alpha in place.
    ShowWindow(parent, SW_SHOW);
    const COLORREF blend = RGB((200 * 39 + 127) / 255, 0, (200 * 216 + 127) / 255);
    struct Step {
        const char* name;
        std::function<void()> run;
    };
    // With WS_CLIPCHILDREN the parent does not paint under the child, so repainting either one
    // alone tests a different path.
    const std::vector<Step> steps = {
        {"first paint", [] {}},
        {"the child alone again", [&] { InvalidateRect(child, nullptr, TRUE); }},
        {"the clipping parent alone again", [&] { InvalidateRect(parent, nullptr, TRUE); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        Ui::Test::PumpMessages();
        const Ui::Test::Image image = Ui::Test::RenderWindow(parent);
        EXPECT_EQ(image.At(100, 100), blend);
        EXPECT_EQ(image.At(20, 20), kBelow);
    }
}

// Neither showing a WS_EX_NOACTIVATE window nor clicking it takes activation from the main window,
// yet the click still arrives.
TEST_F(ShapeTest, NoActivateWindowsNeverActivate)
{
    HWND main = Filled(RECT{0, 0, 200, 200}, kBelow);
    ASSERT_EQ(GetActiveWindow(), main);
    HWND tip = Filled(RECT{300, 300, 400, 400}, kOver, WS_EX_NOACTIVATE | WS_EX_TOPMOST);
    EXPECT_EQ(GetActiveWindow(), main);
    Ui::Test::Click(350, 350);
    Ui::Test::PumpMessages();
    EXPECT_EQ(GetActiveWindow(), main);
    EXPECT_EQ(recorder.Count(tip, WM_LBUTTONDOWN), 1);
}

// Bit 30 of a key message's lParam says whether the key was already down: clear for the first
// press, set for the second, which comes with no release between.
TEST_F(ShapeTest, AHeldKeyRepeatsWithThePreviousStateBit)
{
    HWND w = Filled(RECT{0, 0, 200, 200}, kBelow);
    SetFocus(w);
    recorder.Clear();
    Ui::Test::KeyDown('A');
    Ui::Test::KeyDown('A');
    Ui::Test::KeyUp('A');
    Ui::Test::PumpMessages();
    std::vector<LPARAM> downs;
    for (const auto& r : recorder.Records())
        if (r.window == w && r.message == WM_KEYDOWN)
            downs.push_back(r.lParam);
    ASSERT_EQ(downs.size(), 2u);
    EXPECT_EQ(downs[0] & (1 << 30), 0);
    EXPECT_NE(downs[1] & (1 << 30), 0);
}

} // namespace
