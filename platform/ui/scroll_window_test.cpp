/*
 * Checks ScrollWindowEx against a client area painted so that a pixel's colour tells where it came
 * from. The tests scroll such a window, then compare the returned kind, the bounds, the update
 * region and the pixels with values worked out by hand. A Recorder creates the windows and logs
 * their messages, and messages are pumped only at chosen points, so that a repaint does not cover
 * the moved pixels before they are read.
 */
#include "platform/ui/scroll_window.h"

#include "platform/ui/ui_test_support.h"

#include <gtest/gtest.h>

#include <vector>

using UiTest::Recorder;

namespace {

constexpr int kWidth = 100, kHeight = 80;

// The form a class background takes for a system colour: the index plus one, which keeps index 0
// apart from a null brush.
HBRUSH Brush(int color) { return reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(color + 1)); }

// Gives each pixel of the 100 by 80 area its own colour, so a wrong move shows: x * 2 ends at 198
// and y * 3 at 237, both within a byte.
COLORREF Pattern(int x, int y) { return RGB(x * 2, y * 3, 7); }

// Right and bottom are excluded, as in GDI: {20, 10, 60, 50} holds x from 20 to 59.
bool Inside(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// A visible, painted top-level whose client area then holds Pattern.
HWND PatternedWindow(Recorder& recorder, DWORD extraStyle = 0)
{
    // A plain popup has no frame, so the client area is the whole 100 by 80.
    HWND w = recorder.Create(WS_POPUP | WS_VISIBLE | extraStyle, nullptr, RECT{0, 0, kWidth, kHeight});
    // Deals with the messages of creation first, so that a first paint can neither wipe the
    // pattern nor stay pending in the update region.
    Ui::Test::PumpMessages();
    HDC dc = GetDC(w);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            SetPixelV(dc, x, y, Pattern(x, y));
    ReleaseDC(w, dc);
    return w;
}

// One scroll and its outcome. scroll and clip go to the call as they are, null included; source
// and limit spell out the rectangles a null stands for, so the pixel check needs no defaults.
struct Case {
    const char* name;
    int dx, dy;
    const RECT* scroll;
    const RECT* clip;
    RECT source;                       // pixels that move
    RECT limit;                        // where they may land
    std::vector<RECT> uncovered;
    int kind;
};

// kWide holds kInner with room below: moved down by 12, rows 10 to 49 land on 22 to 61, all above
// its bottom edge at 70.
const RECT kInner{20, 10, 60, 50};
const RECT kWide{10, 0, 90, 70};

TEST(ScrollWindowExTest, MovesThePixelsAndReportsWhatTheyUncovered)
{
    // What is uncovered is the source less the place it landed on. A move by (15, -5) leaves the
    // bottom five rows and the left 15 columns, an L shape and so COMPLEXREGION; a move by 200 in
    // a height of 80 leaves everything.
    const Case cases[] = {
        {"whole client down", 0, 10, nullptr, nullptr, {0, 0, 100, 80}, {0, 0, 100, 80}, {{0, 0, 100, 10}},
         SIMPLEREGION},
        {"whole client up and right", 15, -5, nullptr, nullptr, {0, 0, 100, 80}, {0, 0, 100, 80},
         {{0, 75, 100, 80}, {0, 0, 15, 75}}, COMPLEXREGION},
        {"a part, kept inside itself", -8, 0, &kInner, nullptr, kInner, kInner, {{52, 10, 60, 50}}, SIMPLEREGION},
        {"a part, landing inside a wider clip", 0, 12, &kInner, &kWide, kInner, kWide, {{20, 10, 60, 22}},
         SIMPLEREGION},
        {"beyond the area", 0, 200, nullptr, nullptr, {0, 0, 100, 80}, {0, 0, 100, 80}, {{0, 0, 100, 80}},
         SIMPLEREGION},
        {"not at all", 0, 0, nullptr, nullptr, {0, 0, 100, 80}, {0, 0, 100, 80}, {}, NULLREGION},
    };
    // A new window for each case keeps one scroll's pixels and update region out of the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder(L"UiTestWindow", 0, Brush(COLOR_WINDOW));
        HWND w = PatternedWindow(recorder);
        HRGN update = CreateRectRgn(0, 0, 0, 0);
        // Starts with values that no case expects, so bounds left unwritten fail even where the
        // right answer is an empty rectangle.
        RECT bounds{-1, -1, -1, -1};
        EXPECT_EQ(ScrollWindowEx(w, c.dx, c.dy, c.scroll, c.clip, update, &bounds, SW_INVALIDATE), c.kind);

        // Joined into one region because EqualRgn compares the area, not how it was split into
        // rectangles.
        HRGN expected = CreateRectRgn(0, 0, 0, 0);
        for (const RECT& r : c.uncovered) {
            HRGN part = CreateRectRgn(r.left, r.top, r.right, r.bottom);
            CombineRgn(expected, expected, part, RGN_OR);
            DeleteObject(part);
        }
        EXPECT_TRUE(EqualRgn(update, expected));
        RECT expectedBounds;
        GetRgnBox(expected, &expectedBounds);
        EXPECT_TRUE(EqualRect(&bounds, &expectedBounds));
        HRGN invalid = CreateRectRgn(0, 0, 0, 0);
        // FALSE asks for no erase, which would paint over the pixels read below.
        GetUpdateRgn(w, invalid, FALSE);
        EXPECT_TRUE(EqualRgn(invalid, expected)) << "SW_INVALIDATE invalidates exactly that";

        // Nothing has painted yet: every pixel is moved or as it was.
        HDC dc = GetDC(w);
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                // A pixel has moved content when it lies in limit and its origin lies in source.
                // With dx -8 on kInner, x 51 comes from 59 and has moved; 52 would come from 60,
                // outside, and keeps its colour.
                const bool moved = Inside(c.limit, x, y) && Inside(c.source, x - c.dx, y - c.dy);
                const COLORREF want = moved ? Pattern(x - c.dx, y - c.dy) : Pattern(x, y);
                // Counts all wrong pixels but prints the first three, as a failed move could print
                // thousands.
                if (GetPixel(dc, x, y) != want && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y;
            }
        ReleaseDC(w, dc);
        EXPECT_EQ(wrong, 0);
        for (HRGN r : {update, expected, invalid})
            DeleteObject(r);
    }
}

TEST(ScrollWindowExTest, FlagsDecideWhetherTheUncoveredPartIsInvalidatedAndErased)
{
    struct FlagCase {
        UINT flags;
        bool invalidated;
        bool erased;
    } cases[] = {{0, false, false}, {SW_INVALIDATE, true, false}, {SW_INVALIDATE | SW_ERASE, true, true}};
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.flags);
        Recorder recorder(L"UiTestWindow", 0, Brush(COLOR_WINDOW));
        HWND w = PatternedWindow(recorder);
        RECT painted{};
        // BeginPaint sends the erase if one is due and validates the area, so a single WM_PAINT
        // follows; rcPaint keeps what was to be painted.
        recorder.OnMessage([&](HWND h, UINT m, WPARAM, LPARAM, LRESULT* r) {
            if (m != WM_PAINT)
                return false;
            PAINTSTRUCT ps;
            BeginPaint(h, &ps);
            painted = ps.rcPaint;
            EndPaint(h, &ps);
            *r = 0;
            return true;
        });
        recorder.Clear();
        RECT bounds{};
        EXPECT_EQ(ScrollWindowEx(w, 0, -20, nullptr, nullptr, nullptr, &bounds, c.flags), SIMPLEREGION);
        const RECT bottom{0, 60, 100, 80};
        EXPECT_TRUE(EqualRect(&bounds, &bottom));
        // Must be asked before the pump, because painting empties the update region.
        EXPECT_EQ(GetUpdateRect(w, nullptr, FALSE) != FALSE, c.invalidated);
        Ui::Test::PumpMessages();
        EXPECT_EQ(recorder.Count(w, WM_PAINT), c.invalidated ? 1 : 0);
        EXPECT_EQ(recorder.Count(w, WM_ERASEBKGND), c.erased ? 1 : 0);
        if (c.invalidated) {
            EXPECT_TRUE(EqualRect(&painted, &bounds));
        }
        if (c.erased) {
            HDC dc = GetDC(w);
            EXPECT_EQ(GetPixel(dc, 50, 70), GetSysColor(COLOR_WINDOW)) << "the class brush erased it";
            // Row 30 took its pixels from row 50 and lies above the repainted band, so the moved
            // pattern is still there.
            EXPECT_EQ(GetPixel(dc, 50, 30), Pattern(50, 50));
            ReleaseDC(w, dc);
        }
    }
}

TEST(ScrollWindowExTest, APendingUpdateMovesWithThePixels)
{
    Recorder recorder;
    HWND w = PatternedWindow(recorder);
    RECT pending{10, 10, 20, 20}, halfOut{30, 40, 40, 75};
    InvalidateRect(w, &pending, FALSE);
    InvalidateRect(w, &halfOut, FALSE);
    // The first rectangle moves; the second lies half outside the area: its
    // inside part moves, its outside part stays.
    const RECT scroll{0, 0, 50, 60};
    // The null clip means scroll itself, so rows 40 to 59 of halfOut move to 50 to 69 and are cut
    // at 60. With no flags the uncovered rows are not added.
    ScrollWindowEx(w, 0, 10, &scroll, nullptr, nullptr, nullptr, 0);
    HRGN expected = CreateRectRgn(10, 20, 20, 30);
    HRGN rest = CreateRectRgn(30, 60, 40, 75);
    CombineRgn(expected, expected, rest, RGN_OR);
    // (30,50)-(40,60) came from (30,40)-(40,50), which was pending: still invalid.
    HRGN carried = CreateRectRgn(30, 50, 40, 60);
    CombineRgn(expected, expected, carried, RGN_OR);
    HRGN invalid = CreateRectRgn(0, 0, 0, 0);
    GetUpdateRgn(w, invalid, FALSE);
    EXPECT_TRUE(EqualRgn(invalid, expected));
    for (HRGN r : {expected, rest, carried, invalid})
        DeleteObject(r);
}

TEST(ScrollWindowExTest, ScrollChildrenMovesTheChildrenUnderTheAreaAndRepaintsWhatTheyLeft)
{
    for (DWORD parentStyle : {DWORD{0}, DWORD{WS_CLIPCHILDREN}}) {
        SCOPED_TRACE(parentStyle);
        Recorder recorder(L"UiTestWindow", 0, Brush(COLOR_WINDOW));
        HWND top = recorder.Create(WS_POPUP | WS_VISIBLE | parentStyle, nullptr, RECT{0, 0, 200, 100});
        HWND under = recorder.Create(WS_CHILD | WS_VISIBLE, top, RECT{20, 20, 50, 40});
        HWND aside = recorder.Create(WS_CHILD | WS_VISIBLE, top, RECT{150, 20, 180, 40});
        recorder.OnMessage([&](HWND h, UINT m, WPARAM, LPARAM, LRESULT* r) {
            if (m != WM_PAINT || h == top)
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
        Ui::Test::PumpMessages();
        recorder.Clear();

        // under lies inside and goes from (20, 20) to (30, 50); aside starts at x 150, past the
        // right edge at 120.
        const RECT scroll{0, 0, 120, 100};
        ScrollWindowEx(top, 10, 30, &scroll, nullptr, nullptr, nullptr, SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
        RECT r;
        GetWindowRect(under, &r);
        EXPECT_EQ(r.left, 30);
        EXPECT_EQ(r.top, 50);
        GetWindowRect(aside, &r);
        EXPECT_EQ(r.left, 150) << "outside the area";
        bool movedTold = false;
        // WM_MOVE packs x in the low word and y in the high one; the last such message decides.
        for (const UiTest::Record& m : recorder.Records())
            if (m.window == under && m.message == WM_MOVE)
                movedTold = LOWORD(m.lParam) == 30 && HIWORD(m.lParam) == 50;
        EXPECT_TRUE(movedTold);
        EXPECT_EQ(recorder.Count(aside, WM_MOVE), 0);

        // The child now covers x 30 to 59 and y 50 to 69, so (59, 69) is its last pixel and (60,
        // 50) is just outside.
        const Ui::Test::Image image = Ui::Test::RenderWindow(top);
        EXPECT_EQ(image.At(30, 50), RGB(255, 0, 0));
        EXPECT_EQ(image.At(59, 69), RGB(255, 0, 0));
        EXPECT_EQ(image.At(25, 35), RGB(255, 255, 255)) << "where the child was";
        EXPECT_EQ(image.At(60, 50), RGB(255, 255, 255));
        EXPECT_EQ(image.At(150, 20), RGB(255, 0, 0));
    }
}

TEST(ScrollWindowExTest, BadHandlesFailWithoutScrolling)
{
    Recorder recorder;
    HWND w = PatternedWindow(recorder);
    EXPECT_EQ(ScrollWindowEx(nullptr, 0, 5, nullptr, nullptr, nullptr, nullptr, 0), RGN_ERROR);
    // A live GDI handle of the wrong type, so the object's kind has to be checked and not just its
    // existence.
    HBRUSH notRegion = CreateSolidBrush(RGB(1, 2, 3));
    EXPECT_EQ(ScrollWindowEx(w, 0, 5, nullptr, nullptr, reinterpret_cast<HRGN>(notRegion), nullptr, SW_INVALIDATE),
              RGN_ERROR);
    DeleteObject(notRegion);
    HDC dc = GetDC(w);
    // A scroll by 5 would have brought the colour of row 5 here.
    EXPECT_EQ(GetPixel(dc, 10, 10), Pattern(10, 10));
    ReleaseDC(w, dc);
    EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));
}

} // namespace
