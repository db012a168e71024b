// Where the preview places the picture, fitted or at natural size with
// scroll bars; scrolling by code, by EnsureVisible and by dragging; Esc and
// full screen; sizes of nothing.

#include "timeline/preview/preview_test_support.h"

#include "timeline/errors/timeline_error_list.h"

#include "platform/com/apartment.h"
#include "platform/mmtypes/system_classes.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

namespace PreviewTesting {
namespace {

// RECT has no equality operator or printer for gtest, so rectangles are compared as text: {68, 51,
// 132, 99} becomes "68,51 132,99".
std::string Text(const RECT& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

class PreviewLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        barWidth = GetSystemMetrics(SM_CXVSCROLL);
        barHeight = GetSystemMetrics(SM_CYHSCROLL);
        // The placement table counts on a bar taking more than 10 pixels: in a client area 330
        // wide, a vertical bar must leave less than the picture's 320 for the horizontal bar to
        // follow.
        ASSERT_GT(barWidth, 10);
        ASSERT_GT(barHeight, 10);
    }
    // Make calls this too, the first time before there is a graph, hence the null check. The graph
    // stops while its window still exists, and the host goes before the preview it refers to.
    void TearDown() override
    {
        if (plain.graph)
            CComQIPtr<IMediaControl>(plain.graph.p)->Stop();
        host.reset();
        preview.reset();
    }

    // A preview of a width x height picture in a client area of the size.
    void Make(int width, int height, int clientWidth, int clientHeight, BOOL fit)
    {
        // Table tests call Make once for each row, so whatever the row before built is torn down
        // first.
        TearDown();
        plain = MakePlainGraph(width, height, 30, CLSID_VideoMixingRenderer9);
        ASSERT_EQ(plain.error, "");
        preview = std::make_unique<RecordingPreview>(&errors);
        preview->SetDuration(plain.duration);
        host = std::make_unique<PreviewHost>(*preview, clientWidth, clientHeight);
        preview->SetFitToWindow(fit);
        preview->SetGraph(plain.graph);
        // The tests read bars and rectangles straight after Make, so the layout is brought up to
        // date once window, fit mode and graph are all in place.
        ASSERT_EQ(preview->UpdateLayout(), S_OK);
    }
    bool Bar(int bar)
    {
        // A bar counts as present when its bit is in the window style; range and position play no
        // part.
        const DWORD style = static_cast<DWORD>(GetWindowLong(host->Window(), GWL_STYLE));
        return (style & (bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL)) != 0;
    }
    int Position(int bar) { return GetScrollPos(host->Window(), bar); }
    void SetPosition(int bar, int position)
    {
        // SIF_POS alone leaves range and page as the layout set them. No scroll message is sent,
        // so this only prepares a starting position.
        SCROLLINFO info{sizeof info, SIF_POS, 0, 0, 0, position, 0};
        SetScrollInfo(host->Window(), bar, &info, TRUE);
    }
    int Page(int bar)
    {
        SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
        GetScrollInfo(host->Window(), bar, &info);
        return static_cast<int>(info.nPage);
    }
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam = 0)
    {
        return SendMessage(host->Window(), message, wParam, lParam);
    }

    // Members are destroyed in reverse order: the preview holds a pointer to the error list and
    // the host refers to the preview, so each is declared after what it uses.
    Vorlane::Testing::TempRoot root;
    CTimelineErrorList errors;
    PlainGraph plain;
    std::unique_ptr<RecordingPreview> preview;
    std::unique_ptr<PreviewHost> host;
    int barWidth = 0, barHeight = 0;
};

TEST_F(PreviewLayout, ThePictureIsPlacedFittedOrAtNaturalSizeWithTheBarsItNeeds)
{
    const int bw = GetSystemMetrics(SM_CXVSCROLL);
    const int bh = GetSystemMetrics(SM_CYHSCROLL);
    // Centring halves the spare room: a 64 x 48 picture in 200 x 150 starts at (200 - 64) / 2 = 68
    // and (150 - 48) / 2 = 51. Fitting 320 x 240 into 160 x 100 is limited by the height: the
    // width becomes 320 * 100 / 240 = 133, and the left edge (160 - 133) / 2 = 13. At natural size
    // a bar takes room from the other direction, so one bar can bring on the second.
    const struct {
        const char* what;
        int width, height, clientWidth, clientHeight;
        BOOL fit;
        bool horizontal, vertical;
        RECT place;
    } cases[] = {
        {"fitted, smaller: native size, centred", 64, 48, 200, 150, TRUE, false, false, {68, 51, 132, 99}},
        {"fitted, larger: scaled down in its aspect", 320, 240, 160, 100, TRUE, false, false, {13, 0, 146, 100}},
        {"fitted, exactly the size", 320, 240, 320, 240, TRUE, false, false, {0, 0, 320, 240}},
        {"natural, room to spare: centred", 320, 240, 400, 300, FALSE, false, false, {40, 30, 360, 270}},
        {"natural, too narrow only", 320, 240, 200, 300, FALSE, true, false,
         {0, (300 - bh - 240) / 2, 320, (300 - bh - 240) / 2 + 240}},
        {"natural, just fits", 320, 240, 330, 250, FALSE, false, false, {5, 5, 325, 245}},
        {"natural, too low: the vertical bar makes it too narrow", 320, 240, 330, 230, FALSE, true, true,
         {0, 0, 320, 240}},
        {"natural, too narrow: the horizontal bar makes it too low", 320, 240, 310, 250, FALSE, true, true,
         {0, 0, 320, 240}},
        {"natural, a client area of nothing", 320, 240, 0, 0, FALSE, true, true, {0, 0, 320, 240}},
        {"fitted, a client area of nothing", 320, 240, 0, 0, TRUE, false, false, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Make(c.width, c.height, c.clientWidth, c.clientHeight, c.fit);
        EXPECT_EQ(Bar(SB_HORZ), c.horizontal);
        EXPECT_EQ(Bar(SB_VERT), c.vertical);
        EXPECT_EQ(Text(preview->VideoRect()), Text(c.place));
        LONG left = -1, top = -1, width = -1, height = -1;
        CComQIPtr<IVideoWindow>(plain.graph.p)->GetWindowPosition(&left, &top, &width, &height);
        // The graph's own video window must agree with what the preview reports; it gives a width
        // and height, from which the right and bottom edges are rebuilt.
        EXPECT_EQ(Text(RECT{left, top, left + width, top + height}), Text(c.place));
        EXPECT_EQ(preview->GetVideoWidth(), c.width);
        // A page is the client width less the vertical bar, which has no meaning for a client area
        // of nothing.
        if (c.horizontal && c.clientWidth > 0) {
            EXPECT_EQ(Page(SB_HORZ), c.clientWidth - (c.vertical ? bw : 0));
        }
    }
}

TEST_F(PreviewLayout, ScrollCodesMoveWithinTheRangeAndTheLayoutFollows)
{
    Make(320, 240, 200, 150, FALSE);
    ASSERT_TRUE(Bar(SB_HORZ));
    ASSERT_TRUE(Bar(SB_VERT));
    const int page = Page(SB_HORZ);
    // The last position shows the picture's right edge at the right of the page. With a 17 pixel
    // bar the page is 200 - 17 = 183 and the last position 320 - 183 = 137.
    const int last = 320 - page;
    // A line is a twentieth of the page, so with a page of 183 a line up from 50 gives 41, and
    // from 2 it stops at 0. The track position 60000 must be read as unsigned: as a signed 16-bit
    // value it would be negative and end at 0 instead of the last position.
    const struct {
        UINT code;
        UINT track;
        int from;
        int to;
    } cases[] = {
        {SB_LINEUP, 0, 50, 50 - page / 20},      {SB_LINEUP, 0, 2, 0},
        {SB_LINEDOWN, 0, 50, 50 + page / 20},    {SB_LINEDOWN, 0, last, last},
        {SB_PAGEUP, 0, 50, 0},                   {SB_PAGEDOWN, 0, 10, std::min(last, 10 + page)},
        {SB_PAGEDOWN, 0, 100, last},             {SB_THUMBTRACK, 70, 50, 70},
        {SB_THUMBTRACK, 60000, 50, last},        {SB_TOP, 0, 50, 0},
        {SB_BOTTOM, 0, 50, last},                {SB_ENDSCROLL, 0, 50, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " from " << c.from);
        SetPosition(SB_HORZ, c.from);
        Send(WM_HSCROLL, MAKEWPARAM(c.code, c.track));
        EXPECT_EQ(Position(SB_HORZ), c.to);
        preview->UpdateLayout();
        // Scrolling right moves the picture left, so position 70 puts its left edge at -70.
        EXPECT_EQ(preview->VideoRect().left, -c.to);
    }
    // The vertical bar alike.
    SetPosition(SB_VERT, 0);
    Send(WM_VSCROLL, MAKEWPARAM(SB_BOTTOM, 0));
    EXPECT_EQ(Position(SB_VERT), 240 - Page(SB_VERT));
}

TEST_F(PreviewLayout, EnsureVisibleBringsTheFarEdgesIntoViewKeepingTheNearOnes)
{
    Make(320, 240, 200, 150, FALSE);
    const int page = Page(SB_HORZ);
    // With a page of 183, bringing 310 into view needs position 127. That suits a left edge at
    // 250, but would hide one at 100, so the second row stops at 100.
    const struct {
        int from;
        RECT r;
        int to;
    } cases[] = {
        {0, {250, 0, 310, 10}, 310 - page},   // the right edge comes into view
        {0, {100, 0, 310, 10}, 100},          // ... but not at the cost of the left one
        {100, {20, 0, 60, 10}, 20},           // a rectangle to the left
        {50, {60, 0, 70, 10}, 50},            // already visible
        {0, {400, 0, 900, 10}, 320 - page},   // beyond the picture: at most the last position
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Text(c.r));
        SetPosition(SB_HORZ, c.from);
        preview->EnsureVisible(c.r.left, c.r.top, c.r.right, c.r.bottom);
        EXPECT_EQ(Position(SB_HORZ), c.to);
        // Every rectangle spans 0 to 10 vertically, which is in view already, so the vertical bar
        // must stay put.
        EXPECT_EQ(Position(SB_VERT), 0);
    }
}

TEST_F(PreviewLayout, DragsScrollWithTheMiddleButtonOrCtrlAndStopBeforeTheFarEnd)
{
    // A move that would pass the far end is dropped, not cut short, so the huge move leaves 10.
    // The way back then gives 0 rather than 10, because each move is measured from the one before,
    // even a dropped one.
    const struct {
        const char* what;
        BOOL fit;
        UINT down;
        WPARAM downFlags;
        WPARAM moveFlags;
        int afterSmallMove;   // moved 10 pixels left
        int afterHugeMove;    // then 30000 pixels further left
        int afterMoveBack;    // then 30000 pixels right: never below 0
    } cases[] = {
        {"middle button", FALSE, WM_MBUTTONDOWN, MK_MBUTTON, MK_MBUTTON, 10, 10, 0},
        {"left button with Ctrl", FALSE, WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, MK_LBUTTON | MK_CONTROL, 10, 10, 0},
        {"left button alone", FALSE, WM_LBUTTONDOWN, MK_LBUTTON, MK_LBUTTON, 0, 0, 0},
        {"middle button, fitted", TRUE, WM_MBUTTONDOWN, MK_MBUTTON, MK_MBUTTON, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Make(320, 240, 200, 150, c.fit);
        if (c.fit) {
            // Fitted: no bars to move; the drag must not make any.
            EXPECT_FALSE(Bar(SB_HORZ));
        }
        // The pointer is brought to the press point first, so the first drag move is exactly 10
        // pixels from both messages before it.
        Send(WM_MOUSEMOVE, 0, MAKELPARAM(100, 60));
        Send(c.down, c.downFlags, MAKELPARAM(100, 60));
        Send(WM_MOUSEMOVE, c.moveFlags, MAKELPARAM(90, 60));
        EXPECT_EQ(Position(SB_HORZ), c.afterSmallMove);
        // Mouse coordinates are signed 16-bit values: -29910 still fits, and goes through short
        // and WORD to be packed unchanged.
        Send(WM_MOUSEMOVE, c.moveFlags, MAKELPARAM(static_cast<WORD>(static_cast<short>(90 - 30000)), 60));
        EXPECT_EQ(Position(SB_HORZ), c.afterHugeMove) << "the far end is never reached by dragging";
        Send(WM_MOUSEMOVE, c.moveFlags, MAKELPARAM(90, 60));
        EXPECT_EQ(Position(SB_HORZ), c.afterMoveBack);
        Send(c.down == WM_MBUTTONDOWN ? WM_MBUTTONUP : WM_LBUTTONUP, 0, MAKELPARAM(90, 60));
        // Releasing the button must give up the mouse capture, also in the rows where no drag took
        // place.
        EXPECT_EQ(GetCapture(), nullptr);
        EXPECT_EQ(Position(SB_VERT), 0);
    }
}

TEST_F(PreviewLayout, EscLeavesFullScreenAndIsSwallowedWhenNotFullScreen)
{
    Make(320, 240, 200, 150, TRUE);
    // The messages are handed straight to PreTranslateMessage, whose TRUE means swallowed. The
    // letter key shows that it lets other keys through.
    MSG escape{host->Window(), WM_KEYDOWN, VK_ESCAPE, 0, 0, {}};
    MSG other{host->Window(), WM_KEYDOWN, 'A', 0, 0, {}};
    EXPECT_FALSE(preview->IsFullScreen());
    EXPECT_TRUE(preview->PreTranslateMessage(&escape));
    EXPECT_FALSE(preview->PreTranslateMessage(&other));
    // Asserted, since the Esc below proves nothing unless full screen was really entered.
    ASSERT_TRUE(preview->SetFullScreen(TRUE));
    EXPECT_TRUE(preview->IsFullScreen());
    EXPECT_TRUE(preview->PreTranslateMessage(&escape));
    EXPECT_FALSE(preview->IsFullScreen());

    // Without a graph: nothing to switch, keys still handled.
    preview->SetLoading(TRUE);
    EXPECT_FALSE(preview->SetFullScreen(TRUE));
    EXPECT_FALSE(preview->IsFullScreen());
    EXPECT_TRUE(preview->PreTranslateMessage(&escape));
    preview->SetLoading(FALSE);
}

} // namespace
} // namespace PreviewTesting
