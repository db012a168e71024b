// The monitor selector over simulated monitors: the row's order, the
// preferred display's highlight with its red frame, confirming by Enter or
// click, monitors coming and going, narrowing to the parent's monitor and the
// live thumbnails.
#include "recorder/app/dialogs/monitor_selector_dlg.h"
#include "recorder/app/dialogs/selection_overlays.h"

#include "recorder/app/dialogs/dialogs_test_support.h"

#include "platform/ui/controls/control_constants.h"
#include "platform/ui/input.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Keeps the given order, which plays the part of the system's order; only the first entry gets
// true in its last field.
std::vector<Ui::Test::MonitorLayout> Layout(std::initializer_list<RECT> rects)
{
    std::vector<Ui::Test::MonitorLayout> out;
    bool first = true;
    for (const RECT& r : rects) {
        out.push_back({r, RECT{}, 96, first});
        first = false;
    }
    return out;
}

// A window of one flat colour. A test changes colour and then invalidates the window to alter what
// is on the screen.
class Painted : public CWnd {
public:
    COLORREF colour = RGB(255, 0, 0);

protected:
    void OnPaint()
    {
        CPaintDC dc(this);
        CRect client;
        GetClientRect(&client);
        dc.FillSolidRect(&client, colour);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Painted, CWnd)
    ON_WM_PAINT()
END_MESSAGE_MAP()

class MonitorSelectorTest : public DialogsTest::MachineFixture {
protected:
    // The simulated monitors outlast a single dialog, so they are reset here to keep one test's
    // layout from reaching the next.
    void TearDown() override
    {
        Ui::Test::SetMonitors({});
        DialogsTest::MachineFixture::TearDown();
    }
    // DoModal, with inside run in the modal loop once it is idle.
    INT_PTR Run(CMonitorSelectorDlg& dialog, std::function<void(CMonitorSelectorDlg&)> inside)
    {
        // Has to be queued first, because DoModal does not return until the dialog ends. For the
        // same reason inside must bring about that end, by a key, a click or a change of monitors.
        Ui::Test::RunInNextModalLoop([&dialog, inside](HWND) { inside(dialog); });
        return dialog.DoModal();
    }
    static CMonitorSelectionButton& Button(CMonitorSelectorDlg& dialog, std::size_t i)
    {
        // The cast holds because CMonitorSelectorDlg::CreateButtons makes only
        // CMonitorSelectionButton objects; at() throws on an index beyond the row.
        return *static_cast<CMonitorSelectionButton*>(dialog.buttons.at(i));
    }
};

TEST_F(MonitorSelectorTest, TheRowRunsByLeftEdgeThenTopEdge)
{
    struct Case {
        const char* what;
        std::vector<RECT> monitors;   // in the system's order
        std::vector<RECT> row;        // from the virtual screen's origin
    };
    // The last case shows the shift as well as the sort. The leftmost edge is -1280, so 1280 is
    // added to each left and right: -1280 to 0 becomes 0 to 1280, and 0 to 1920 becomes 1280 to
    // 3200. The tops stay, as the highest is already 0.
    const Case cases[] = {
        {"side by side", {{1920, 0, 3200, 1024}, {0, 0, 1920, 1080}}, {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}}},
        {"the same left edge", {{0, 1080, 1920, 2160}, {0, 0, 1920, 1080}},
         {{0, 0, 1920, 1080}, {0, 1080, 1920, 2160}}},
        {"a negative origin", {{0, 0, 1920, 1080}, {-1280, 100, 0, 1124}},
         {{0, 100, 1280, 1124}, {1280, 0, 3200, 1080}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Ui::Test::MonitorLayout> layout;
        for (const RECT& r : c.monitors)
            layout.push_back({r, RECT{}, 96, layout.empty()});
        Ui::Test::SetMonitors(layout);
        CMonitorSelectorDlg dialog(&host, false, 0);
        std::vector<RECT> row;
        std::vector<RECT> desktop;
        Run(dialog, [&](CMonitorSelectorDlg& d) {
            row = d.itemRects;
            for (CSelectionButton* b : d.buttons)
                desktop.push_back(b->itemRect);
            Ui::Test::PressKey(VK_ESCAPE);
        });
        // The sizes are asserted first because the loop below indexes all three vectors with the
        // same i.
        ASSERT_EQ(row.size(), c.row.size());
        ASSERT_EQ(desktop.size(), c.row.size());
        for (std::size_t i = 0; i < row.size(); ++i) {
            EXPECT_TRUE(SameRect(row[i], c.row[i])) << i << ": " << row[i].left << "," << row[i].top;
            // Each button knows its monitor in desktop coordinates.
            bool listed = false;
            // The row is sorted, so a button's rectangle is looked up in the whole list instead of
            // being compared at the same index.
            for (const RECT& m : c.monitors)
                listed = listed || SameRect(m, desktop[i]);
            EXPECT_TRUE(listed) << i;
        }
    }
}

TEST_F(MonitorSelectorTest, EnterConfirmsThePreferredDisplayAndShowsTheBoxEvenWhenNotAsked)
{
    // The preferred display is the first in the system's order, the second in the row.
    Ui::Test::SetMonitors(Layout({{1920, 0, 3200, 1024}, {0, 0, 1920, 1080}}));
    CMonitorSelectorDlg dialog(&host, false, 0);
    bool highlighted = false, focused = false, framed = false;
    CString title;
    const INT_PTR result = Run(dialog, [&](CMonitorSelectorDlg& d) {
        // Button 1 is the monitor at 1920, which is first in the system's order but second from
        // the left. Its frame and focus come from DrawItem, so they can be checked only once the
        // dialog has painted.
        CMonitorSelectionButton& preferred = Button(d, 1);
        highlighted = preferred.highlighted && !Button(d, 0).highlighted;
        focused = ::GetFocus() == preferred.m_hWnd;
        if (preferred.monitorFrame && preferred.monitorFrame->GetSafeHwnd()) {
            RECT at{};
            preferred.monitorFrame->GetWindowRect(&at);
            framed = preferred.monitorFrame->IsWindowVisible() && SameRect(at, RECT{1920, 0, 3200, 1024});
        }
        d.GetWindowText(title);
        Ui::Test::PressKey(VK_RETURN);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(highlighted);
    EXPECT_TRUE(focused);
    EXPECT_TRUE(framed) << "the red frame lies around the preferred monitor";
    EXPECT_EQ(title, L"MonitorSelectorDialog");
    // The two indexes differ by design: 1 is the place in the row, 0 the place in the system's
    // order.
    EXPECT_EQ(dialog.selectedIndex, 1);
    EXPECT_EQ(dialog.GetSelectedDisplayIndex(), 0);
    // Counted after DoModal has returned, which shows that the box outlives its dialog. The dialog
    // was built with showSelectionBox false.
    EXPECT_EQ(CSelectedMiniBoxOverlay::LiveCount(), 1) << "Enter shows the box";
}

TEST_F(MonitorSelectorTest, APreferredIndexOutOfRangeHighlightsTheFirstItem)
{
    Ui::Test::SetMonitors(Layout({{1920, 0, 3200, 1024}, {0, 0, 1920, 1080}}));
    // 5 lies past the two monitors and -1 before them. Both fall back to selectedIndex, still 0,
    // which is a place in the row: the left monitor, although the system lists it second.
    for (int preferred : {5, -1}) {
        SCOPED_TRACE(preferred);
        CMonitorSelectorDlg dialog(&host, false, preferred);
        bool first = false;
        Run(dialog, [&](CMonitorSelectorDlg& d) {
            first = Button(d, 0).highlighted && !Button(d, 1).highlighted && ::GetFocus() == Button(d, 0).m_hWnd;
            Ui::Test::PressKey(VK_ESCAPE);
        });
        EXPECT_TRUE(first);
    }
}

TEST_F(MonitorSelectorTest, AClickChoosesItsMonitorAndShowsTheBoxOnlyWhenAsked)
{
    // Already ordered from left to right, so here a row index and a system index are the same
    // number.
    Ui::Test::SetMonitors(Layout({{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}, {3840, 0, 5120, 1024}}));
    struct Case {
        bool showSelectionBox;
        int boxes;
    };
    for (const Case& c : {Case{false, 0}, Case{true, 1}}) {
        SCOPED_TRACE(c.showSelectionBox);
        // Boxes from earlier dialogs may still be alive, so only the difference is checked.
        const int before = CSelectedMiniBoxOverlay::LiveCount();
        CMonitorSelectorDlg dialog(&host, c.showSelectionBox, 0);
        std::size_t buttons = 0;
        const INT_PTR result = Run(dialog, [&](CMonitorSelectorDlg& d) {
            buttons = d.buttons.size();
            // The click ends the dialog through OnButtonClicked, which respects the flag, unlike
            // the path taken by Enter.
            Ui::Test::ClickClient(Button(d, 2).m_hWnd, 10, 10);
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(buttons, 3u);
        EXPECT_EQ(dialog.selectedIndex, 2);
        EXPECT_EQ(dialog.GetSelectedDisplayIndex(), 2);
        EXPECT_EQ(CSelectedMiniBoxOverlay::LiveCount() - before, c.boxes);
    }
}

TEST_F(MonitorSelectorTest, MonitorsComingAndGoingRebuildTheRowOrEndTheDialog)
{
    Ui::Test::SetMonitors(Layout({{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}, {3840, 0, 5120, 1024}}));
    {
        CMonitorSelectorDlg dialog(&host, false, 0);
        std::size_t rebuilt = 0;
        const INT_PTR result = Run(dialog, [&](CMonitorSelectorDlg& d) {
            Ui::Test::SetMonitors(Layout({{0, 0, 1920, 1080}, {3840, 0, 5120, 1024}}));
            // The display change has to be handled before the row is counted.
            Ui::Test::PumpMessages();
            rebuilt = d.buttons.size();
            // The button is fetched after the rebuild, since CreateButtons has made new ones and
            // any earlier reference would be stale.
            Ui::Test::ClickClient(Button(d, 1).m_hWnd, 5, 5);
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(rebuilt, 2u) << "one of three gone";
        EXPECT_EQ(dialog.GetSelectedDisplayIndex(), 1);
        // The dialog has closed, but its itemRects still hold the chosen monitor at 3840 to 5120.
        // No monitor in the new layout has that rectangle, so the lookup gives -1 even though
        // index 1 exists.
        Ui::Test::SetMonitors(Layout({{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}}));
        EXPECT_EQ(dialog.GetSelectedDisplayIndex(), -1) << "the chosen monitor went away";
    }
    {
        Ui::Test::SetMonitors(Layout({{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}}));
        CMonitorSelectorDlg dialog(&host, false, 0);
        std::size_t grown = 0;
        const INT_PTR result = Run(dialog, [&](CMonitorSelectorDlg& d) {
            // The new monitor lies left of the origin, so it becomes the first in the row and the
            // others shift by 1024.
            Ui::Test::SetMonitors(Layout({{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}, {-1024, 0, 0, 768}}));
            Ui::Test::PumpMessages();
            grown = d.buttons.size();
            Ui::Test::PressKey(VK_ESCAPE);
        });
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_EQ(grown, 3u) << "a monitor plugged in joins the row";
    }
    {
        // Starts with the three monitors that the block above left in place.
        CMonitorSelectorDlg dialog(&host, false, 0);
        const INT_PTR result = Run(dialog, [&](CMonitorSelectorDlg&) {
            // No key or click follows: the change to a single monitor must itself end the dialog,
            // or DoModal would not return.
            Ui::Test::SetMonitors(Layout({{0, 0, 1920, 1080}}));
        });
        EXPECT_EQ(result, IDOK) << "down to one monitor";
        // selectedIndex was never changed from 0, and the remaining monitor is at index 0 of both
        // the row and the system's list.
        EXPECT_EQ(dialog.GetSelectedDisplayIndex(), 0);
    }
    {
        Ui::Test::SetMonitors(Layout({{0, 0, 1920, 1080}}));
        CMonitorSelectorDlg dialog(&host, false, 0);
        // Called directly, without Run, because OnInitDialog already ends the dialog and nothing
        // has to act inside it.
        EXPECT_EQ(dialog.DoModal(), IDOK) << "one monitor: nothing to choose";
    }
}

TEST_F(MonitorSelectorTest, ADialogWiderThanTheParentsMonitorIsNarrowedToIt)
{
    Ui::Test::SetMonitors(Layout({{0, 0, 800, 600}, {800, 0, 1600, 600}}));
    // Puts the parent wholly on the second monitor, which spans 800 to 1600, so the dialog is
    // expected to take exactly that width and not the first monitor's.
    host.MoveWindow(850, 50, 300, 200);
    CMonitorSelectorDlg dialog(&host, false, 0);
    RECT at{}, panel{};
    Run(dialog, [&](CMonitorSelectorDlg& d) {
        d.GetWindowRect(&at);
        d.background.GetWindowRect(&panel);
        Ui::Test::PressKey(VK_ESCAPE);
    });
    EXPECT_EQ(at.left, 800);
    EXPECT_EQ(at.right, 1600);
    EXPECT_TRUE(SameRect(panel, at)) << "the panel lies under the dialog";
}

TEST_F(MonitorSelectorTest, EachRefreshTickShowsTheScreensNewContent)
{
    // With manual ticks the refresh timer moves only when the test advances it, so the state
    // before a refresh can be checked without a race.
    Ui::Test::SetManualTicks(true);
    Ui::Test::SetMonitors(Layout({{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}}));
    Painted pattern;
    // Covers 2880 to 3840, the right half of the second monitor, and leaves the left half as it
    // was.
    ASSERT_TRUE(pattern.CreateEx(WS_EX_TOPMOST, nullptr, L"Pattern", WS_POPUP | WS_VISIBLE, 1920 + 960, 0, 960, 1080,
                                 nullptr, nullptr));
    Ui::Test::PumpMessages();
    CMonitorSelectorDlg dialog(&host, false, 0);
    COLORREF before = 0, after = 0, untouched = 0;
    Run(dialog, [&](CMonitorSelectorDlg& d) {
        CMonitorSelectionButton& second = Button(d, 1);
        RECT client{};
        second.GetClientRect(&client);
        // The picture maps the button's width onto 1920 to 3840. Three quarters across is
        // therefore 3360, inside the pattern, and one quarter is 2400, outside it.
        const POINT right{client.right * 3 / 4, client.bottom / 2}, left{client.right / 4, client.bottom / 2};
        before = Ui::Test::RenderWindow(second.m_hWnd).At(right.x, right.y);
        pattern.colour = RGB(0x10, 0x30, 0xE0);
        pattern.Invalidate();
        // Lets the pattern repaint on the screen while the thumbnail still holds the old capture.
        Ui::Test::PumpMessages();
        untouched = Ui::Test::RenderWindow(second.m_hWnd).At(right.x, right.y);
        // Equals kMonitorRefreshMs, so the timer comes due.
        Ui::Test::AdvanceTicks(2000);
        Ui::Test::PumpMessages();
        after = Ui::Test::RenderWindow(second.m_hWnd).At(right.x, right.y);
        // Guards against a refresh that fills the whole picture with the new colour.
        EXPECT_NE(Ui::Test::RenderWindow(second.m_hWnd).At(left.x, left.y), after) << "only the pattern changed";
        Ui::Test::PressKey(VK_ESCAPE);
    });
    EXPECT_EQ(before, RGB(255, 0, 0));
    EXPECT_EQ(untouched, RGB(255, 0, 0)) << "no new picture before the tick";
    EXPECT_EQ(after, RGB(0x10, 0x30, 0xE0));
    pattern.DestroyWindow();
    // Switched back because the setting would otherwise carry over into later tests.
    Ui::Test::SetManualTicks(false);
}

TEST(SelectionScale, ARowTooBigForItsDialogOrItemsWithoutSizeNeverDivideByZero)
{
    struct Case {
        const char* what;
        RECT window;
        std::vector<RECT> items;
        double vertical, horizontal;
    };
    // In the first case 390 less 90 leaves 300 for a height of 1080, and 1000 less 40 and 20 for
    // each of two items leaves 920 for a total width of 3840. Where the margins use up all the
    // space or more, the expected divisor is 1, which gives 1080 and 3840. Items without size, or
    // none, must give 1 and not 0, as CaptureThumbnails divides by the scale.
    const Case cases[] = {
        {"fits", {0, 0, 1000, 390}, {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}, 1080.0 / 300, 3840.0 / 920},
        {"too small", {0, 0, 60, 50}, {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}, 1080.0, 3840.0},
        {"exactly the margins", {0, 0, 80, 90}, {{0, 0, 100, 100}, {0, 0, 100, 100}}, 100.0, 200.0},
        {"items of no size", {0, 0, 1000, 390}, {{0, 0, 0, 0}}, 1.0, 1.0},
        {"no items", {0, 0, 1000, 390}, {}, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The dialog is never opened; ComputeScale gets its window rectangle as an argument and
        // its items from itemRects, so no parent or simulated monitors are needed.
        CMonitorSelectorDlg dialog(nullptr, false, 0);
        dialog.itemRects = c.items;
        dialog.ComputeScale(c.window);
        EXPECT_DOUBLE_EQ(dialog.verticalScale, c.vertical);
        EXPECT_DOUBLE_EQ(dialog.horizontalScale, c.horizontal);
    }
}

} // namespace
