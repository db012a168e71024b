/*
 * Tests of painting that drive real windows through the public calls and check two things: which
 * messages reached a window, and which pixels ended up in a rendered image. A typical test creates
 * windows through a recorder, hooks WM_PAINT or WM_NCHITTEST where it needs its own answer,
 * changes some state, and then pumps or renders. Order matters: pending paints are drained and the
 * recorder cleared before the step under test, so that the counts cover that step alone. Expected
 * pixels follow from the window rectangles, whose right and bottom edges are exclusive.
 */
#include "platform/ui/ui_test_support.h"

#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

using UiTest::Recorder;

namespace {

// A class background may be a system colour index plus one in place of a brush handle; the one
// keeps index 0 from reading as a null brush.
HBRUSH Brush(int color) { return reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(color + 1)); }

TEST(PaintTest, InvalidationGivesOneErasingPaintWithTheUpdateRectangle)
{
    Recorder recorder(L"UiTestWindow", 0, Brush(COLOR_BTNFACE));
    HWND w = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{0, 0, 200, 100});
    // Drains the paint owed since creation, which would otherwise widen the update rectangle to
    // the whole client area.
    Ui::Test::PumpMessages();
    RECT painted{};
    bool erased = false;
    // Returning true ends handling with *r as the result; false lets the message go on, which is
    // how WM_ERASEBKGND still reaches the class brush.
    recorder.OnMessage([&](HWND h, UINT m, WPARAM, LPARAM, LRESULT* r) {
        if (m != WM_PAINT)
            return false;
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        painted = ps.rcPaint;
        // BeginPaint leaves fErase set only when the background still needs erasing, so zero means
        // WM_ERASEBKGND did the work.
        erased = !ps.fErase;   // the class brush erased it
        EndPaint(h, &ps);
        *r = 0;
        return true;
    });
    recorder.Clear();
    RECT a{10, 10, 20, 20}, b{30, 10, 40, 30};
    InvalidateRect(w, &a, TRUE);
    // FALSE here does not cancel the erase asked for with the first rectangle. The bounds become
    // left min(10, 30) = 10, right max(20, 40) = 40 and bottom max(20, 30) = 30.
    InvalidateRect(w, &b, FALSE);
    RECT update;
    ASSERT_TRUE(GetUpdateRect(w, &update, FALSE));
    EXPECT_EQ(update.left, 10);
    EXPECT_EQ(update.bottom, 30);
    Ui::Test::PumpMessages();
    EXPECT_EQ(recorder.Count(w, WM_PAINT), 1);
    EXPECT_EQ(recorder.Count(w, WM_ERASEBKGND), 1);
    EXPECT_TRUE(erased);
    EXPECT_EQ(painted.left, 10);
    EXPECT_EQ(painted.right, 40);
    // With a null rectangle the call only tells whether anything is left to update; BeginPaint has
    // validated the region.
    EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));
}

TEST(PaintTest, ChildrenPaintOverTheirParentAndTheRenderShowsBoth)
{
    Recorder recorder(L"UiTestWindow", 0, Brush(COLOR_WINDOW));
    HWND top = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{100, 100, 300, 200});
    // Child rectangles are in the parent's client coordinates: this one covers x 20 to 69 and y 20
    // to 59, so (69, 59) is its last red pixel and (70, 60) is the parent's again.
    HWND child = recorder.Create(WS_CHILD | WS_VISIBLE, top, RECT{20, 20, 70, 60});
    recorder.OnMessage([&](HWND h, UINT m, WPARAM, LPARAM, LRESULT* r) {
        if (m != WM_PAINT || h != child)
            return false;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT client;
        GetClientRect(h, &client);
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(dc, &client, red);
        DeleteObject(red);
        EndPaint(h, &ps);
        *r = 0;
        return true;
    });
    // Counted before the first paint, so a brush the handler failed to delete would show as a
    // difference.
    const int live = Gdi::LiveObjectCount();
    const Ui::Test::Image image = Ui::Test::RenderWindow(top);
    ASSERT_EQ(image.width, 200);
    ASSERT_EQ(image.height, 100);
    EXPECT_EQ(image.At(5, 5), RGB(255, 255, 255));
    EXPECT_EQ(image.At(20, 20), RGB(255, 0, 0));
    EXPECT_EQ(image.At(69, 59), RGB(255, 0, 0));
    EXPECT_EQ(image.At(70, 60), RGB(255, 255, 255));
    EXPECT_EQ(Gdi::LiveObjectCount(), live) << "painting leaks no drawing objects";

    // Hiding the child repaints what it covered.
    ShowWindow(child, SW_HIDE);
    EXPECT_EQ(Ui::Test::RenderWindow(top).At(30, 30), RGB(255, 255, 255));
    const Ui::Test::Image screen = Ui::Test::RenderScreen();
    EXPECT_EQ(screen.width, 1920);
    // Screen (150, 150) is (50, 50) in the window at (100, 100), a point the hidden child used to
    // cover; (50, 50) on the screen lies outside the window.
    EXPECT_EQ(screen.At(150, 150), RGB(255, 255, 255));
    EXPECT_EQ(screen.At(50, 50), GetSysColor(COLOR_DESKTOP));
}

TEST(PaintTest, AControlHiddenWithAPaintPendingNeverPaintsOverItsParent)
{
    struct Case {
        const char* name;
        bool hideThePanel;   // else the control itself
    };
    for (const Case& c : {Case{"the control hidden", false}, Case{"its panel hidden", true}}) {
        SCOPED_TRACE(c.name);
        Recorder recorder(L"UiTestWindow", 0, Brush(COLOR_WINDOW));
        HWND top = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{100, 100, 300, 200});
        HWND panel = recorder.Create(WS_CHILD | WS_VISIBLE, top, RECT{10, 10, 110, 90});
        // Offsets add up through the panel: 10 + 10 puts the control at (20, 20) in the top-level
        // window, so the probe at (30, 30) falls inside both.
        HWND control = recorder.Create(WS_CHILD | WS_VISIBLE, panel, RECT{10, 10, 60, 50});
        recorder.OnMessage([&](HWND h, UINT m, WPARAM, LPARAM, LRESULT* r) {
            if (m != WM_PAINT || h != control)
                return false;
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            RECT client;
            GetClientRect(h, &client);
            HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
            FillRect(dc, &client, red);
            DeleteObject(red);
            EndPaint(h, &ps);
            *r = 0;
            return true;
        });
        // Red must be there first, or the white expected after hiding would prove nothing.
        ASSERT_EQ(Ui::Test::RenderWindow(top).At(30, 30), RGB(255, 0, 0));

        // The paint has to be pending before the hide; both the pump and the two forced updates
        // below must then pass over it.
        InvalidateRect(control, nullptr, TRUE);
        ShowWindow(c.hideThePanel ? panel : control, SW_HIDE);
        recorder.Clear();
        Ui::Test::PumpMessages();
        UpdateWindow(control);
        RedrawWindow(control, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        EXPECT_EQ(recorder.Count(control, WM_PAINT), 0) << "the hidden control was painted";
        EXPECT_EQ(Ui::Test::RenderWindow(top).At(30, 30), RGB(255, 255, 255));
        // Hiding must also take the control out of the queue's paint state, not just suppress the
        // message.
        EXPECT_EQ(GetQueueStatus(QS_PAINT) & QS_PAINT, 0u) << "a paint is still owed";

        // Nor does a DC taken of it draw.
        HDC dc = GetDC(control);
        RECT all{0, 0, 50, 40};
        HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
        FillRect(dc, &all, blue);
        DeleteObject(blue);
        ReleaseDC(control, dc);
        EXPECT_EQ(Ui::Test::RenderWindow(top).At(30, 30), RGB(255, 255, 255));

        // Shown again, it paints.
        ShowWindow(c.hideThePanel ? panel : control, SW_SHOW);
        // In the panel case the control was not itself hidden, so showing the panel is enough to
        // bring it back.
        EXPECT_EQ(Ui::Test::RenderWindow(top).At(30, 30), RGB(255, 0, 0));
    }
}

TEST(PaintTest, TheDefaultFrameHasACaptionWithTheTitle)
{
    Recorder recorder(L"UiTestWindow", 0, Brush(COLOR_BTNFACE));
    HWND w = recorder.Create(WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, RECT{0, 0, 300, 200}, 0, L"Title");
    const Ui::Test::Image image = Ui::Test::RenderWindow(w);
    ASSERT_EQ(image.width, 300);
    // Inside the caption, left of the buttons, some pixels are text.
    int dark = 0;
    // Scans the caption's left part, 23 rows of 52 pixels, and asks for more than 10 dark ones, so
    // the test does not depend on exact glyph shapes.
    for (int y = 8; y < 31; ++y)
        for (int x = 8; x < 60; ++x)
            if (GetRValue(image.At(x, y)) < 128)
                ++dark;
    EXPECT_GT(dark, 10);
    EXPECT_EQ(image.At(150, 100), GetSysColor(COLOR_BTNFACE)) << "client area";
    EXPECT_EQ(image.At(150, 15), GetSysColor(COLOR_WINDOW)) << "caption background";
}

TEST(PaintTest, TransparentHitTestsPassThePointToWhatLiesBeneath)
{
    Recorder recorder;
    HWND top = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{0, 0, 200, 200});
    HWND below = recorder.Create(WS_CHILD | WS_VISIBLE, top, RECT{10, 10, 100, 100});
    HWND above = recorder.Create(WS_CHILD | WS_VISIBLE, top, RECT{10, 10, 100, 100});
    // Both children share one rectangle, so only the z-order decides the hit; the flags make the
    // zero position and size ignored.
    SetWindowPos(above, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(WindowFromPoint(POINT{50, 50}), above);
    recorder.OnMessage([&](HWND h, UINT m, WPARAM, LPARAM, LRESULT* r) {
        if (m != WM_NCHITTEST || h != above)
            return false;
        *r = HTTRANSPARENT;
        return true;
    });
    EXPECT_EQ(WindowFromPoint(POINT{50, 50}), below);
    // The upper child still answers HTTRANSPARENT, so with the lower one disabled no child is left
    // to take the point.
    EnableWindow(below, FALSE);
    EXPECT_EQ(WindowFromPoint(POINT{50, 50}), top) << "a disabled child leaves the point to its parent";
}

TEST(PaintTest, WindowDcsAreClippedToTheirWindow)
{
    Recorder recorder(L"UiTestWindow", 0, Brush(COLOR_WINDOW));
    HWND top = recorder.Create(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, nullptr, RECT{0, 0, 100, 100});
    HWND child = recorder.Create(WS_CHILD | WS_VISIBLE, top, RECT{50, 50, 100, 100});
    // Paints everything first: a paint still pending would erase the black fill when the window is
    // rendered.
    Ui::Test::PumpMessages();
    HDC dc = GetDC(top);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(WindowFromDC(dc), top);
    RECT all{0, 0, 100, 100};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ReleaseDC(top, dc);
    const Ui::Test::Image image = Ui::Test::RenderWindow(top);
    EXPECT_EQ(image.At(10, 10), RGB(0, 0, 0));
    EXPECT_EQ(image.At(75, 75), RGB(255, 255, 255)) << "WS_CLIPCHILDREN keeps the child";
    EXPECT_EQ(Ui::Test::RenderWindow(child).width, 50);
}

TEST(PaintTest, ALockedWindowAndItsChildrenPaintOnlyAfterTheUnlock)
{
    Recorder recorder(L"UiTestWindow", 0, Brush(COLOR_WINDOW));
    HWND top = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{0, 0, 100, 100});
    HWND child = recorder.Create(WS_CHILD | WS_VISIBLE, top, RECT{50, 50, 100, 100});
    HWND other = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{200, 0, 300, 100});
    Ui::Test::PumpMessages();
    // A paint already pending when the lock comes is held back too.
    InvalidateRect(child, nullptr, TRUE);
    recorder.Clear();
    ASSERT_TRUE(LockWindowUpdate(top));
    EXPECT_FALSE(LockWindowUpdate(other)) << "one window at a time";
    InvalidateRect(top, nullptr, TRUE);
    // The unlocked window is the control case: its paint shows that the pump delivers paints while
    // the lock is held.
    InvalidateRect(other, nullptr, TRUE);
    UpdateWindow(top);
    // A DC is still handed out under the lock, but the fill through it must leave the surface
    // white.
    HDC dc = GetDC(top);
    RECT all{0, 0, 100, 100};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ReleaseDC(top, dc);
    Ui::Test::PumpMessages();
    EXPECT_EQ(recorder.Count(top, WM_PAINT), 0);
    EXPECT_EQ(recorder.Count(child, WM_PAINT), 0);
    EXPECT_EQ(recorder.Count(other, WM_PAINT), 1) << "other windows paint as ever";
    EXPECT_EQ(Ui::Test::RenderWindow(top).At(10, 10), RGB(255, 255, 255)) << "the locked window's DC drew nothing";

    ASSERT_TRUE(LockWindowUpdate(nullptr));
    Ui::Test::PumpMessages();
    // Requests held back during the lock merge with the unlock's full repaint into one WM_PAINT
    // per window.
    EXPECT_EQ(recorder.Count(top, WM_PAINT), 1);
    EXPECT_EQ(recorder.Count(child, WM_PAINT), 1);
    EXPECT_TRUE(LockWindowUpdate(other)) << "the lock is free again";
    // The lock is process-wide, so leaving it held would make later tests fail to take it.
    EXPECT_TRUE(LockWindowUpdate(nullptr));
}

TEST(PaintTest, AWindowThatGoesReleasesItsUpdateLock)
{
    Recorder recorder;
    HWND top = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{0, 0, 100, 100});
    HWND other = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{200, 0, 300, 100});
    // A handle that names no window is refused and must not occupy the lock, or the next call
    // would fail.
    EXPECT_FALSE(LockWindowUpdate(reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x7FFF1234))));
    ASSERT_TRUE(LockWindowUpdate(top));
    // Destroyed without an unlock, so the lock can be free for the other window only if
    // destruction released it.
    DestroyWindow(top);
    EXPECT_TRUE(LockWindowUpdate(other));
    EXPECT_TRUE(LockWindowUpdate(nullptr));
}
} // namespace
