// The rebar as its parent sees it: bands left to right at their minimum
// sizes, the bar as high as its tallest band, the parent asked to paint, and
// a toolbar in a band still reporting to the window that made it.
#include "platform/ui/controls/rebar.h"

#include "platform/ui/controls/toolbar.h"
#include "platform/ui/test_api.h"
#include "platform/ui/ui.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Tests the bar from outside, through messages and the resulting window positions. The fixture
// creates a parent whose window procedure writes the commands and custom-draw notices it receives
// into a RebarHeard, found through the window's user data. Tests add bands with Insert, then
// compare child rectangles, bar height and recorded notices with worked-out values. The last test
// gives a second window its own RebarHeard, which shows which of the two windows a toolbar click
// reached.
struct RebarHeard {
    std::vector<int> commands;
    std::vector<DWORD> drawStages;
    std::vector<HWND> drawFrom;
};

LRESULT CALLBACK RebarParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The user data is null until the creator sets it, so messages sent during creation take the
    // default path.
    auto* heard = reinterpret_cast<RebarHeard*>(GetWindowLongPtr(window, GWLP_USERDATA));
    if (heard && message == WM_COMMAND) {
        // The low word of wParam is the identifier of the control or button that sent the command.
        heard->commands.push_back(LOWORD(wParam));
        return 0;
    }
    if (heard && message == WM_NOTIFY) {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header->code == NM_CUSTOMDRAW) {
            auto* draw = reinterpret_cast<NMCUSTOMDRAW*>(lParam);
            heard->drawStages.push_back(draw->dwDrawStage);
            heard->drawFrom.push_back(header->hwndFrom);
            // CDRF_DODEFAULT asks for ordinary drawing, so recording the notice changes nothing on
            // screen. Other notifications fall through to DefWindowProc.
            return CDRF_DODEFAULT;
        }
    }
    return DefWindowProc(window, message, wParam, lParam);
}

// Gives each test a fresh parent of 500 by 200 pixels and an empty bar with band borders, so
// neighbouring bands stand 2 pixels apart in the expected numbers.
class Rebar : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &RebarParentProc;
        wc.lpszClassName = L"RebarTestParent";
        // The result is not checked: SetUp runs before each test, so the class name may already be
        // registered.
        RegisterClassEx(&wc);
        parent = CreateWindowEx(0, L"RebarTestParent", L"Parent", WS_POPUP | WS_VISIBLE, 10, 10, 500, 200, nullptr,
                                nullptr, nullptr, nullptr);
        ASSERT_NE(parent, nullptr);
        // Attached before the bar is created, so whatever the bar sends from its first moment is
        // recorded.
        SetWindowLongPtr(parent, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&heard));
        // The starting height of 10 is replaced by the first layout that finds another height; the
        // width of 500 stays.
        rebar = CreateWindowEx(0, REBARCLASSNAME, nullptr, WS_CHILD | WS_VISIBLE | RBS_BANDBORDERS, 0, 0, 500, 10,
                               parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(0xE804)), nullptr, nullptr);
        ASSERT_NE(rebar, nullptr);
    }
    // Destroying the parent also destroys the bar and the children in its bands, as they are its
    // descendants.
    void TearDown() override { DestroyWindow(parent); }

    // Makes the child hidden and under the parent rather than the bar, so a child later found
    // visible inside the bar was shown and moved there by the insert.
    HWND Child(int width, int height)
    {
        return CreateWindowEx(0, L"Static", nullptr, WS_CHILD, 0, 0, width, height, parent, nullptr, nullptr, nullptr);
    }
    // The default position of -1 appends. RBBIM_SIZE is not named, so the band's width comes from
    // cx as the child's minimum alone.
    bool Insert(HWND child, UINT cx, UINT cy, UINT style = RBBS_FIXEDSIZE | RBBS_NOGRIPPER, int at = -1)
    {
        REBARBANDINFOW band{};
        band.cbSize = sizeof band;
        band.fMask = RBBIM_STYLE | RBBIM_CHILD | RBBIM_CHILDSIZE;
        band.fStyle = style;
        band.hwndChild = child;
        band.cxMinChild = cx;
        band.cyMinChild = cy;
        return SendMessage(rebar, RB_INSERTBAND, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&band)) != 0;
    }
    // MapWindowPoints treats the rectangle as two points and turns screen into parent coordinates.
    // The bar sits at the parent's origin, so these equal positions within the bar.
    RECT InParent(HWND window)
    {
        RECT r{};
        GetWindowRect(window, &r);
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }

    RebarHeard heard;
    HWND parent = nullptr;
    HWND rebar = nullptr;
};

TEST_F(Rebar, BandsStandLeftToRightAndTheBarIsAsHighAsTheTallest)
{
    struct Case {
        UINT cx, cy;
        LONG left, right;
    };
    // With the 2-pixel gap the edges follow as 0 + 120 = 120, then 122 + 60 = 182, then 184 + 30 =
    // 214. The tallest of 40, 54 and 20 sets the height to 54.
    const Case cases[] = {{120, 40, 0, 120}, {60, 54, 122, 182}, {30, 20, 184, 214}};
    std::vector<HWND> children;
    for (const Case& c : cases) {
        // The child's own 10 by 10 size must not show up in the results; only the band's minimum
        // sizes count.
        children.push_back(Child(10, 10));
        ASSERT_TRUE(Insert(children.back(), c.cx, c.cy));
    }
    EXPECT_EQ(SendMessage(rebar, RB_GETBANDCOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessage(rebar, RB_GETBARHEIGHT, 0, 0), 54);
    RECT bar{};
    GetWindowRect(rebar, &bar);
    EXPECT_EQ(bar.bottom - bar.top, 54) << "the bar sets its own height";
    EXPECT_EQ(bar.right - bar.left, 500) << "and keeps its width";
    for (std::size_t i = 0; i < children.size(); ++i) {
        const RECT r = InParent(children[i]);
        EXPECT_EQ(GetParent(children[i]), rebar) << i;
        EXPECT_TRUE(IsWindowVisible(children[i])) << i;
        EXPECT_EQ(r.left, cases[i].left) << i;
        EXPECT_EQ(r.right, cases[i].right) << i;
        EXPECT_EQ(r.top, 0) << i;
        EXPECT_EQ(r.bottom, 54) << i << ": every child fills the bar's height";
        RECT band{};
        // The rectangle the bar reports has to agree with where the child window really stands.
        ASSERT_TRUE(SendMessage(rebar, RB_GETRECT, i, reinterpret_cast<LPARAM>(&band)));
        EXPECT_EQ(band.left, cases[i].left) << i;
    }
}

TEST_F(Rebar, InsertingAtAnIndexDeletingAndHidingMoveTheOtherBands)
{
    const HWND a = Child(10, 10), b = Child(10, 10), c = Child(10, 10);
    ASSERT_TRUE(Insert(a, 100, 30));
    ASSERT_TRUE(Insert(b, 50, 30));
    ASSERT_TRUE(Insert(c, 20, 60, RBBS_FIXEDSIZE, 0));   // first
    EXPECT_EQ(InParent(c).left, 0);
    // The band put at index 0 is 20 wide, so the next begins at 20 + 2 = 22, ends at 122, and the
    // third begins at 124.
    EXPECT_EQ(InParent(a).left, 22);
    EXPECT_EQ(InParent(b).left, 124);
    EXPECT_EQ(SendMessage(rebar, RB_GETBARHEIGHT, 0, 0), 60);

    // Index 0 is now the band inserted last, the only one 60 high.
    ASSERT_TRUE(SendMessage(rebar, RB_DELETEBAND, 0, 0));
    EXPECT_FALSE(IsWindowVisible(c));
    EXPECT_EQ(InParent(a).left, 0);
    EXPECT_EQ(SendMessage(rebar, RB_GETBARHEIGHT, 0, 0), 30) << "the tallest band went";
    // Two bands remain, so index 5 is refused.
    EXPECT_FALSE(SendMessage(rebar, RB_DELETEBAND, 5, 0));

    REBARBANDINFOW hide{};
    hide.cbSize = sizeof hide;
    // Naming only the style leaves the band's child and sizes alone. The given style replaces the
    // old one as a whole.
    hide.fMask = RBBIM_STYLE;
    hide.fStyle = RBBS_HIDDEN;
    ASSERT_TRUE(SendMessage(rebar, RB_SETBANDINFO, 0, reinterpret_cast<LPARAM>(&hide)));
    EXPECT_FALSE(IsWindowVisible(a));
    // The hidden band gives up its 100 pixels and its gap as well, so the other band starts at 0.
    EXPECT_EQ(InParent(b).left, 0);

    REBARBANDINFOW read{};
    read.cbSize = sizeof read;
    read.fMask = RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_STYLE;
    // Hiding does not renumber: the visible band is still at index 1, and its style is the one it
    // was inserted with.
    ASSERT_TRUE(SendMessage(rebar, RB_GETBANDINFO, 1, reinterpret_cast<LPARAM>(&read)));
    EXPECT_EQ(read.hwndChild, b);
    EXPECT_EQ(read.cxMinChild, 50u);
    EXPECT_EQ(read.fStyle, RBBS_FIXEDSIZE | RBBS_NOGRIPPER);
}

TEST_F(Rebar, RefusesABandWithoutItsSize)
{
    REBARBANDINFOW band{};
    // Four bytes cover cbSize itself and stop far short of cxHeader, the least the bar accepts.
    band.cbSize = 4;
    band.fMask = RBBIM_CHILDSIZE;
    EXPECT_FALSE(SendMessage(rebar, RB_INSERTBAND, 0, reinterpret_cast<LPARAM>(&band)));
    EXPECT_FALSE(SendMessage(rebar, RB_INSERTBAND, 0, 0));
    // Neither refused call may leave a band behind.
    EXPECT_EQ(SendMessage(rebar, RB_GETBANDCOUNT, 0, 0), 0);
}

TEST_F(Rebar, PaintingAsksTheParentFirst)
{
    ASSERT_TRUE(Insert(Child(10, 10), 50, 30));
    // Inserting the band may already have caused painting, so earlier records are dropped to leave
    // only the paint forced below.
    heard.drawStages.clear();
    InvalidateRect(rebar, nullptr, TRUE);
    // UpdateWindow sends WM_PAINT directly instead of waiting for the message loop, so the notice
    // is recorded when it returns.
    UpdateWindow(rebar);
    ASSERT_FALSE(heard.drawStages.empty());
    EXPECT_EQ(heard.drawStages.front(), CDDS_PREPAINT);
    EXPECT_EQ(heard.drawFrom.front(), rebar);
}

// A toolbar made by one window and put in a band reports its clicks there,
// even when the bar's parent is another window.
TEST_F(Rebar, AToolbarInABandKeepsItsOwner)
{
    RebarHeard ownerHeard;
    const HWND owner = CreateWindowEx(0, L"RebarTestParent", L"Owner", WS_POPUP | WS_VISIBLE, 10, 300, 300, 100,
                                      nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtr(owner, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&ownerHeard));
    const HWND toolbar = CreateWindowEx(0, TOOLBARCLASSNAME, nullptr, WS_CHILD | TBSTYLE_FLAT, 0, 0, 100, 40, owner,
                                        nullptr, nullptr, nullptr);
    SendMessage(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    // Buttons of 40 by 36 pixels put the click at 20, 18 in the middle of the only button.
    SendMessage(toolbar, TB_SETBUTTONSIZE, 0, MAKELPARAM(40, 36));
    TBBUTTON button{};
    button.idCommand = 77;
    button.fsState = TBSTATE_ENABLED;
    button.iString = -1;
    SendMessage(toolbar, TB_ADDBUTTONS, 1, reinterpret_cast<LPARAM>(&button));
    ASSERT_TRUE(Insert(toolbar, 40, 36));
    // The toolbar now belongs to the bar as a window, so the result below cannot come from
    // GetParent still naming the owner.
    EXPECT_EQ(GetParent(toolbar), rebar);

    SetForegroundWindow(parent);
    POINT p{20, 18};
    ClientToScreen(toolbar, &p);
    Ui::Test::MoveMouse(p.x, p.y);
    Ui::Test::MouseButton(VK_LBUTTON, true, p.x, p.y);
    Ui::Test::MouseButton(VK_LBUTTON, false, p.x, p.y);
    // The queued mouse messages must be handled before the recorded commands are looked at.
    Ui::Test::PumpMessages();
    EXPECT_EQ(ownerHeard.commands, std::vector<int>{77});
    // The bar forwards commands from its children to its own parent, so a toolbar reporting to its
    // new parent would have left 77 here.
    EXPECT_TRUE(heard.commands.empty());
    DestroyWindow(owner);
}

} // namespace
