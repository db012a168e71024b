// The toolbar control as its owner sees it: buttons and their rectangles,
// clicks and drop-downs, hot tracking and keys, custom drawing, tool tips.
#include "platform/ui/controls/toolbar.h"

#include "platform/ui/test_api.h"
#include "platform/ui/ui.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

// What an owner window heard.
struct Heard {
    std::vector<int> commands;
    std::vector<std::pair<int, RECT>> dropDowns;   // command, button rectangle
    // Copies, because the notification lives only during the call. The hdc in a copy can be
    // compared later but not drawn on.
    std::vector<NMCUSTOMDRAW> draws;
    std::vector<UINT_PTR> tipsAsked;
    LRESULT prePaintAnswer = CDRF_DODEFAULT;
    int paintRedCommand = 0;   // answered CDRF_SKIPDEFAULT after painting it red
};

// Records what arrives in the Heard stored in the window's user data. That pointer is null until
// Owner has set it, so messages sent during creation fall through to DefWindowProc.
LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* heard = reinterpret_cast<Heard*>(GetWindowLongPtr(window, GWLP_USERDATA));
    // The high word of wParam holds the notification code and the low word the command, so both
    // have to be split out before comparing.
    if (heard && message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        heard->commands.push_back(LOWORD(wParam));
        return 0;
    }
    if (heard && message == WM_NOTIFY) {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header->code == TBN_DROPDOWN) {
            auto* info = reinterpret_cast<NMTOOLBARW*>(lParam);
            heard->dropDowns.push_back({info->iItem, info->rcButton});
            return TBDDRET_DEFAULT;
        }
        if (header->code == NM_CUSTOMDRAW) {
            auto* draw = reinterpret_cast<NMCUSTOMDRAW*>(lParam);
            // Recorded before any answer is chosen, so the list shows each stage in the order it
            // came.
            heard->draws.push_back(*draw);
            if (draw->dwDrawStage == CDDS_PREPAINT)
                return heard->prePaintAnswer;
            if (draw->dwDrawStage == CDDS_ITEMPREPAINT && static_cast<int>(draw->dwItemSpec) == heard->paintRedCommand) {
                HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
                FillRect(draw->hdc, &draw->rc, red);
                DeleteObject(red);
                // Tells the control to leave out its own drawing of this button; otherwise it
                // could paint over the red.
                return CDRF_SKIPDEFAULT;
            }
            return CDRF_DODEFAULT;
        }
        if (header->code == TTN_NEEDTEXTW) {
            heard->tipsAsked.push_back(header->idFrom);
            // szText is a fixed array inside the structure, so nothing has to stay alive after the
            // return. Six letters and the terminator fit easily.
            wcscpy(reinterpret_cast<NMTTDISPINFOW*>(lParam)->szText, L"Record");
            return 0;
        }
    }
    return DefWindowProc(window, message, wParam, lParam);
}

// The text goes in as a bare pointer, so it must be alive at least while the button is being
// inserted; the tests pass literals. Without a text iString is -1.
TBBUTTON Button(int command, BYTE style = BTNS_BUTTON, const wchar_t* text = nullptr, BYTE state = TBSTATE_ENABLED)
{
    TBBUTTON b{};
    b.idCommand = command;
    b.fsStyle = style;
    b.fsState = state;
    b.iString = text ? reinterpret_cast<INT_PTR>(text) : -1;
    return b;
}

// Gives each test a toolbar whose parent window (holder) differs from the window named by
// TB_SETPARENT (owner). Each has its own Heard, so a test can tell which of the two was notified.
class Toolbar : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &OwnerProc;
        wc.lpszClassName = L"ToolbarTestOwner";
        // SetUp runs before each test, so from the second one on the class already exists. The
        // result is left unchecked for that reason; the ASSERT on the windows below catches a real
        // failure.
        RegisterClassEx(&wc);
        // The windows are 100 high, so they cover y 40 to 140 and 500 to 600 and don't overlap;
        // mouse input for the toolbar can't land on the owner.
        holder = Owner(L"Holder", holderHeard, 40);
        owner = Owner(L"Owner", ownerHeard, 500);
        ASSERT_TRUE(holder && owner);
        toolbar = CreateWindowEx(0, TOOLBARCLASSNAME, nullptr,
                                 WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TRANSPARENT | TBSTYLE_TOOLTIPS, 0, 0,
                                 380, 40, holder, reinterpret_cast<HMENU>(static_cast<INT_PTR>(900)), nullptr,
                                 nullptr);
        ASSERT_NE(toolbar, nullptr);
        // Sent before the first button, since it tells the control which TBBUTTON layout the
        // caller uses.
        SendMessage(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
        // Width in the low word, height in the high word: the 40 by 36 on which the coordinates in
        // the tests below rest.
        SendMessage(toolbar, TB_SETBUTTONSIZE, 0, MAKELPARAM(40, 36));
        SendMessage(toolbar, TB_SETPARENT, reinterpret_cast<WPARAM>(owner), 0);
        // Key input goes to the foreground window's thread, which the keyboard test depends on.
        SetForegroundWindow(holder);
    }
    void TearDown() override
    {
        // Takes the toolbar with it, because a child window is destroyed with its parent. Both
        // windows go before the Heard members they point to.
        DestroyWindow(holder);
        DestroyWindow(owner);
    }
    // The window keeps the address of heard, so heard must outlive it.
    HWND Owner(const wchar_t* title, Heard& heard, int y)
    {
        HWND w = CreateWindowEx(0, L"ToolbarTestOwner", title, WS_POPUP | WS_VISIBLE, 40, y, 400, 100, nullptr,
                                nullptr, nullptr, nullptr);
        SetWindowLongPtr(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&heard));
        return w;
    }
    // Appends by inserting at the current count. A failed ASSERT here leaves only this helper, not
    // the test that called it.
    void Add(const TBBUTTON& b)
    {
        const LRESULT count = SendMessage(toolbar, TB_BUTTONCOUNT, 0, 0);
        ASSERT_TRUE(SendMessage(toolbar, TB_INSERTBUTTON, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(&b)));
    }
    // If the message fails, the rectangle stays all zero.
    RECT ItemRect(int index)
    {
        RECT r{};
        SendMessage(toolbar, TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
        return r;
    }
    // A click at (x, y) of the toolbar's client area.
    void Click(int x, int y)
    {
        // Input is given in screen coordinates. The move comes first so that the control sees the
        // mouse over the button before it is pressed, and the pump delivers what was queued.
        POINT p{x, y};
        ClientToScreen(toolbar, &p);
        Ui::Test::MoveMouse(p.x, p.y);
        Ui::Test::MouseButton(VK_LBUTTON, true, p.x, p.y);
        Ui::Test::MouseButton(VK_LBUTTON, false, p.x, p.y);
        Ui::Test::PumpMessages();
    }

    Heard holderHeard, ownerHeard;
    HWND holder = nullptr, owner = nullptr, toolbar = nullptr;
};

TEST_F(Toolbar, ButtonsStandInARowWithTheirSizesStatesAndTexts)
{
    Add(Button(10));
    Add(Button(0, BTNS_SEP));
    Add(Button(11, BTNS_AUTOSIZE, L"Record a long stretch"));
    Add(Button(12, BTNS_AUTOSIZE, L"A"));
    Add(Button(13, BTNS_DROPDOWN));
    EXPECT_EQ(SendMessage(toolbar, TB_BUTTONCOUNT, 0, 0), 5);
    EXPECT_EQ(SendMessage(toolbar, TB_COMMANDTOINDEX, 12, 0), 3);
    // A command that no button has gives -1, which can't be mistaken for the first position, 0.
    EXPECT_EQ(SendMessage(toolbar, TB_COMMANDTOINDEX, 99, 0), -1);

    const RECT first = ItemRect(0), separator = ItemRect(1), longer = ItemRect(2), shorter = ItemRect(3);
    EXPECT_EQ(first.left, 0);
    EXPECT_EQ(first.right - first.left, 40);
    EXPECT_EQ(first.bottom - first.top, 36);
    EXPECT_EQ(separator.left, first.right);
    EXPECT_EQ(separator.right - separator.left, 8);
    EXPECT_GT(longer.right - longer.left, 2 * (shorter.right - shorter.left)) << "the width follows the caption";
    // The caption "A" is narrower than the 16 wide bitmap, so the bitmap sets the width: 16 + 7 =
    // 23.
    EXPECT_EQ(shorter.right - shorter.left, 16 + 7) << "no narrower than the bitmap";
    EXPECT_EQ(ItemRect(4).right - ItemRect(4).left, 40) << "no arrow part without TBSTYLE_EX_DRAWDDARROWS";
    SendMessage(toolbar, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_DRAWDDARROWS);
    EXPECT_EQ(SendMessage(toolbar, TB_GETEXTENDEDSTYLE, 0, 0), static_cast<LRESULT>(TBSTYLE_EX_DRAWDDARROWS));
    // The arrow part is added to the button's own width: 40 + 15 = 55.
    EXPECT_EQ(ItemRect(4).right - ItemRect(4).left, 40 + 15);

    wchar_t text[64] = {};
    // The answer is the length without the terminator: "Record a long stretch" has 21 characters.
    EXPECT_EQ(SendMessage(toolbar, TB_GETBUTTONTEXTW, 11, reinterpret_cast<LPARAM>(text)), 21);
    EXPECT_STREQ(text, L"Record a long stretch");
    TBBUTTONINFOW info{};
    info.cbSize = sizeof info;
    info.dwMask = TBIF_TEXT;
    // pszText isn't const because the same structure also receives texts; setting one only reads
    // it.
    info.pszText = const_cast<wchar_t*>(L"B");
    // The mask lacks TBIF_BYINDEX, so 11 is the command, found at position 2.
    EXPECT_TRUE(SendMessage(toolbar, TB_SETBUTTONINFOW, 11, reinterpret_cast<LPARAM>(&info)));
    EXPECT_EQ(ItemRect(2).right - ItemRect(2).left, shorter.right - shorter.left) << "a new caption resizes it";

    // States; a hidden button takes no room.
    const struct {
        BYTE state;
    } states[] = {{TBSTATE_ENABLED | TBSTATE_CHECKED}, {TBSTATE_PRESSED}, {TBSTATE_ENABLED}};
    for (const auto& s : states) {
        // The state is replaced as a whole: TBSTATE_PRESSED alone also takes away TBSTATE_ENABLED,
        // and the exact comparison below proves it.
        EXPECT_TRUE(SendMessage(toolbar, TB_SETSTATE, 10, MAKELONG(s.state, 0)));
        EXPECT_EQ(SendMessage(toolbar, TB_GETSTATE, 10, 0), s.state);
    }
    EXPECT_EQ(SendMessage(toolbar, TB_GETSTATE, 99, 0), -1);
    SendMessage(toolbar, TB_SETSTATE, 10, MAKELONG(TBSTATE_HIDDEN, 0));
    // The separator moves from 40 to 0, as the hidden button before it no longer takes its 40.
    EXPECT_EQ(ItemRect(1).left, 0);
    TBBUTTON got{};
    // This message takes a position, not a command: position 3 holds command 12, and position 9
    // lies past the five buttons.
    EXPECT_TRUE(SendMessage(toolbar, TB_GETBUTTON, 3, reinterpret_cast<LPARAM>(&got)));
    EXPECT_EQ(got.idCommand, 12);
    EXPECT_FALSE(SendMessage(toolbar, TB_GETBUTTON, 9, reinterpret_cast<LPARAM>(&got)));

    // Position 0 is deleted each time because the remaining buttons move up. The delete after the
    // loop must fail on the empty toolbar.
    while (SendMessage(toolbar, TB_BUTTONCOUNT, 0, 0) > 0)
        EXPECT_TRUE(SendMessage(toolbar, TB_DELETEBUTTON, 0, 0));
    EXPECT_FALSE(SendMessage(toolbar, TB_DELETEBUTTON, 0, 0));
    // Without buttons it still paints.
    EXPECT_FALSE(Ui::Test::RenderWindow(toolbar).Empty());
}

TEST_F(Toolbar, ClicksAndDropDownsReachTheOwnerNotTheHolder)
{
    SendMessage(toolbar, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_DRAWDDARROWS);
    Add(Button(20));
    Add(Button(21, BTNS_DROPDOWN));
    Add(Button(22, BTNS_WHOLEDROPDOWN));
    Add(Button(23, BTNS_CHECK));
    Add(Button(24, BTNS_BUTTON, nullptr, 0));   // disabled
    // The split button follows one of 40 and is 55 wide, so it covers 40 to 95; the clicks below
    // at 50 and 90 fall in its button part and its arrow part.
    const RECT split = ItemRect(1), whole = ItemRect(2);
    Click(20, 18);
    Click(split.left + 10, 18);           // the button part
    Click(split.right - 5, 18);           // the arrow part
    Click(whole.left + 5, 18);            // anywhere
    Click(ItemRect(3).left + 10, 18);
    Click(ItemRect(4).left + 10, 18);
    // 22 is missing because a whole drop-down sends only TBN_DROPDOWN, and 24 because it is
    // disabled.
    EXPECT_EQ(ownerHeard.commands, (std::vector<int>{20, 21, 23}));
    ASSERT_EQ(ownerHeard.dropDowns.size(), 2u);
    EXPECT_EQ(ownerHeard.dropDowns[0].first, 21);
    // The notification carries the rectangle of the whole button, not just of the arrow that was
    // clicked.
    EXPECT_EQ(ownerHeard.dropDowns[0].second.left, split.left);
    EXPECT_EQ(ownerHeard.dropDowns[0].second.right, split.right);
    EXPECT_EQ(ownerHeard.dropDowns[1].first, 22);
    EXPECT_TRUE(holderHeard.commands.empty());
    EXPECT_TRUE(holderHeard.dropDowns.empty());
    EXPECT_EQ(SendMessage(toolbar, TB_GETSTATE, 23, 0) & TBSTATE_CHECKED, TBSTATE_CHECKED) << "a check button toggles";

    // Released elsewhere: no command.
    POINT down{20, 18}, up{200, 18};
    // The press lands on button 20 and the release at x 200, well outside its 0 to 40.
    ClientToScreen(toolbar, &down);
    ClientToScreen(toolbar, &up);
    Ui::Test::MouseButton(VK_LBUTTON, true, down.x, down.y);
    Ui::Test::MoveMouse(up.x, up.y);
    Ui::Test::MouseButton(VK_LBUTTON, false, up.x, up.y);
    Ui::Test::PumpMessages();
    // Still the three commands from the clicks above.
    EXPECT_EQ(ownerHeard.commands.size(), 3u);
    // Releasing elsewhere must also lift the pressed look, or the button would stay down.
    EXPECT_EQ(SendMessage(toolbar, TB_GETSTATE, 20, 0) & TBSTATE_PRESSED, 0);
}

TEST_F(Toolbar, TheMouseLightsButtonsAndSpacePressesTheHotOne)
{
    Add(Button(30));
    Add(Button(31));
    // x 50 lies in the second button, 40 to 80; the later move to 50 - 45 = 5 lies in the first.
    POINT p{50, 18};
    ClientToScreen(toolbar, &p);
    Ui::Test::MoveMouse(p.x, p.y);
    Ui::Test::PumpMessages();
    EXPECT_EQ(SendMessage(toolbar, TB_GETHOTITEM, 0, 0), 1);
    Ui::Test::MoveMouse(p.x - 45, p.y);
    Ui::Test::PumpMessages();
    EXPECT_EQ(SendMessage(toolbar, TB_GETHOTITEM, 0, 0), 0);

    // Keys go to the window with the focus. The first button is hot at this point, so Right moves
    // to the second and Space sends its command, 31.
    SetFocus(toolbar);
    Ui::Test::PressKey(VK_RIGHT);
    Ui::Test::PumpMessages();
    Ui::Test::PressKey(VK_SPACE);
    Ui::Test::PumpMessages();
    EXPECT_EQ(ownerHeard.commands, (std::vector<int>{31}));
}

TEST_F(Toolbar, TheOwnerDrawsThroughCustomDraw)
{
    Add(Button(40));
    Add(Button(41, BTNS_BUTTON, nullptr, TBSTATE_ENABLED | TBSTATE_CHECKED));
    // Makes the first button hot without the mouse, so exactly one of the two items should carry
    // CDIS_HOT.
    SendMessage(toolbar, TB_SETHOTITEM, 0, 0);
    ownerHeard.prePaintAnswer = CDRF_NOTIFYITEMDRAW;
    ownerHeard.paintRedCommand = 41;
    const Ui::Test::Image shown = Ui::Test::RenderWindow(toolbar);
    // One call for the toolbar as a whole and one for each of the two buttons.
    ASSERT_GE(ownerHeard.draws.size(), 3u);
    EXPECT_EQ(ownerHeard.draws[0].dwDrawStage, CDDS_PREPAINT);
    EXPECT_EQ(ownerHeard.draws[0].rc.right, 380);
    const NMCUSTOMDRAW& first = ownerHeard.draws[1];
    const NMCUSTOMDRAW& second = ownerHeard.draws[2];
    EXPECT_EQ(first.dwDrawStage, CDDS_ITEMPREPAINT);
    EXPECT_EQ(first.dwItemSpec, 40u);
    EXPECT_EQ(first.uItemState & CDIS_HOT, CDIS_HOT);
    EXPECT_EQ(second.dwItemSpec, 41u);
    // Masks both bits and expects only one, which proves that the second button is checked and
    // also that it isn't hot.
    EXPECT_EQ(second.uItemState & (CDIS_CHECKED | CDIS_HOT), CDIS_CHECKED);
    EXPECT_EQ(second.rc.left, 40);
    EXPECT_NE(second.hdc, nullptr);
    EXPECT_EQ(first.hdr.hwndFrom, toolbar);
    // The child id that SetUp passed in the menu argument of CreateWindowEx.
    EXPECT_EQ(first.hdr.idFrom, 900u);
    // (60, 18) is the middle of the second button, which covers 40 to 80 across and 0 to 36 down.
    EXPECT_EQ(shown.At(60, 18), RGB(255, 0, 0)) << "the owner's own drawing stays";

    // Without CDRF_NOTIFYITEMDRAW no item is asked.
    ownerHeard.draws.clear();
    // The earlier drawings are cleared first, so the count below covers this painting alone: the
    // single CDDS_PREPAINT.
    ownerHeard.prePaintAnswer = CDRF_DODEFAULT;
    InvalidateRect(toolbar, nullptr, TRUE);
    Ui::Test::RenderWindow(toolbar);
    EXPECT_EQ(ownerHeard.draws.size(), 1u);
}

TEST_F(Toolbar, ToolTipsAskTheOwnerForTheButtonsText)
{
    // Puts time under the test's control, so the tip's delay passes without real waiting. The last
    // line switches it back for the tests that follow.
    Ui::Test::SetManualTicks(true);
    Add(Button(50));
    Add(Button(51));
    const HWND tip = reinterpret_cast<HWND>(SendMessage(toolbar, TB_GETTOOLTIPS, 0, 0));
    ASSERT_NE(tip, nullptr);
    SendMessage(tip, TTM_SETDELAYTIME, TTDT_INITIAL, 100);
    POINT p{60, 18};
    ClientToScreen(toolbar, &p);
    Ui::Test::MoveMouse(p.x, p.y);
    // The move must be delivered before time advances, since it is what starts the tip's timer.
    // The 150 ms then exceed the 100 set above, and the second pump lets the timer message
    // through.
    Ui::Test::PumpMessages();
    Ui::Test::AdvanceTicks(150);
    Ui::Test::PumpMessages();
    EXPECT_TRUE(IsWindowVisible(tip));
    ASSERT_FALSE(ownerHeard.tipsAsked.empty());
    // The tool's id is the button's command. The last request is checked, as the text may be asked
    // for more than once.
    EXPECT_EQ(ownerHeard.tipsAsked.back(), 51u);
    Ui::Test::SetManualTicks(false);
}

} // namespace
