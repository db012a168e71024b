// The standard controls as a parent window sees them: messages, notifications
// and keys.
#include "platform/ui/controls/control_constants.h"
#include "platform/ui/controls/standard_classes.h"
#include "platform/ui/test_api.h"
#include "platform/ui/ui.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

// A parent that records WM_COMMAND codes and scroll codes of its children.
struct Notices {
    std::vector<std::pair<int, int>> commands;   // id, code
    std::vector<int> scrolls;                    // TB_* codes
};
// ParentProc is a plain function and cannot reach the fixture, so it records through this pointer.
// Null outside a running test, which turns recording off.
Notices* g_notices = nullptr;

// Records and then still passes the message to DefWindowProc; only the tooltip's text request is
// answered here and goes no further.
LRESULT ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY) {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header->code == TTN_GETDISPINFOW) {
            auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
            wcscpy(info->szText, L"Asked for");
            return 0;
        }
    }
    // The low word holds the control's id and the high word its notification code.
    if (g_notices && message == WM_COMMAND)
        g_notices->commands.push_back({LOWORD(wParam), HIWORD(wParam)});
    if (g_notices && (message == WM_HSCROLL || message == WM_VSCROLL))
        g_notices->scrolls.push_back(LOWORD(wParam));
    return DefWindowProc(window, message, wParam, lParam);
}

class Controls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the parent is created, so that nothing its children send is missed.
        g_notices = &notices;
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &ParentProc;
        wc.lpszClassName = L"ControlsTestParent";
        // The class stays registered after the first test, so later calls fail and the result is
        // ignored; the check on the created parent covers both cases.
        RegisterClassEx(&wc);
        parent = CreateWindowEx(0, L"ControlsTestParent", L"Parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 400,
                                300, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent, nullptr);
        // Injected keys and clicks are meant for the children of this window, so it has to be in
        // front.
        SetForegroundWindow(parent);
    }
    void TearDown() override
    {
        // Destroyed while g_notices still points at the live record, since children may notify the
        // parent as they go.
        DestroyWindow(parent);
        g_notices = nullptr;
    }
    // Every child lands at the same place, 10,10. A test that clicks one of several children has
    // to place the others itself.
    HWND Make(const wchar_t* windowClass, DWORD style, int id, int width = 150, int height = 24,
              const wchar_t* text = L"")
    {
        return CreateWindowEx(0, windowClass, text, WS_CHILD | WS_VISIBLE | style, 10, 10, width, height, parent,
                              reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
    }
    int Count(int id, int code) const
    {
        int n = 0;
        // Each match adds true as 1; both the id and the code have to agree.
        for (const auto& c : notices.commands)
            n += c.first == id && c.second == code;
        return n;
    }
    std::wstring Text(HWND window)
    {
        wchar_t buffer[256] = {};
        GetWindowText(window, buffer, 256);
        return buffer;
    }

    Notices notices;
    HWND parent = nullptr;
};

TEST_F(Controls, EditLimitsTypingButNotTheProgramAndReportsItsChanges)
{
    HWND edit = Make(WC_EDIT, ES_AUTOHSCROLL, 10);
    ASSERT_NE(edit, nullptr);
    // With a limit of 4, six typed letters give four EN_CHANGE for "abcd" and two EN_MAXTEXT for
    // the refused "e" and "f".
    SendMessage(edit, EM_LIMITTEXT, 4, 0);
    SetFocus(edit);
    Ui::Test::TypeText(L"abcdef");
    Ui::Test::PumpMessages();
    EXPECT_EQ(Text(edit), L"abcd");
    EXPECT_EQ(Count(10, EN_CHANGE), 4);
    EXPECT_EQ(Count(10, EN_MAXTEXT), 2);
    EXPECT_EQ(Count(10, EN_SETFOCUS), 1);
    SetWindowText(edit, L"longer than four");
    EXPECT_EQ(Text(edit), L"longer than four");
    EXPECT_EQ(Count(10, EN_CHANGE), 5);   // a single-line edit reports WM_SETTEXT too
    // Ctrl+A is the program's business; the edit ignores it.
    SendMessage(edit, EM_SETSEL, 3, 3);
    // The caret was set to 3 with nothing selected, so a select-all would show up as 0 to 16
    // instead of 3 to 3.
    Ui::Test::PressKey('A', MOD_CONTROL);
    Ui::Test::PumpMessages();
    DWORD start = 0, end = 0;
    SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 3u);
    EXPECT_EQ(end, 3u);
    EXPECT_EQ(Text(edit), L"longer than four");
}

TEST_F(Controls, PasswordAndReadOnlyEditsKeepTheirTextToThemselves)
{
    HWND password = Make(WC_EDIT, ES_PASSWORD, 11);
    HWND readOnly = Make(WC_EDIT, ES_READONLY, 12, 150, 24, L"fixed");
    SetFocus(password);
    Ui::Test::TypeText(L"pw");
    Ui::Test::PumpMessages();
    // The program still reads the real text; the mask concerns the display and the clipboard.
    EXPECT_EQ(Text(password), L"pw");
    EXPECT_EQ(SendMessage(password, EM_GETPASSWORDCHAR, 0, 0), L'*');
    // Copying a password gives nothing; a read-only edit copies but does not take text.
    OpenClipboard(parent);
    // Emptied first, so that any text found later can only come from the WM_COPY under test.
    EmptyClipboard();
    CloseClipboard();
    SendMessage(password, EM_SETSEL, 0, -1);
    SendMessage(password, WM_COPY, 0, 0);
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    SendMessage(readOnly, EM_SETSEL, 0, -1);
    SendMessage(readOnly, WM_COPY, 0, 0);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    SetFocus(readOnly);
    Ui::Test::TypeText(L"x");
    SendMessage(readOnly, WM_PASTE, 0, 0);
    Ui::Test::PumpMessages();
    EXPECT_EQ(Text(readOnly), L"fixed");
    // The copied text pastes into another edit (a single line of it).
    SendMessage(password, EM_SETSEL, 0, -1);
    // The whole "pw" is selected, so the paste replaces it instead of adding to it.
    SendMessage(password, WM_PASTE, 0, 0);
    EXPECT_EQ(Text(password), L"fixed");
}

TEST_F(Controls, ButtonsNotifyClicksAndAutoButtonsChangeTheirState)
{
    HWND check = Make(WC_BUTTON, BS_AUTOCHECKBOX, 20, 100, 20, L"Check");
    HWND push = Make(WC_BUTTON, BS_PUSHBUTTON, 21, 100, 24, L"Push");
    // BM_CLICK acts as a user's click: the automatic check box toggles by itself and notifies each
    // time, on and then off again.
    SendMessage(check, BM_CLICK, 0, 0);
    EXPECT_EQ(SendMessage(check, BM_GETCHECK, 0, 0), BST_CHECKED);
    SendMessage(check, BM_CLICK, 0, 0);
    EXPECT_EQ(SendMessage(check, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(Count(20, BN_CLICKED), 2);
    // Space presses a push button; the default look comes and goes with BM_SETSTYLE.
    SetFocus(push);
    Ui::Test::PressKey(VK_SPACE);
    Ui::Test::PumpMessages();
    EXPECT_EQ(Count(21, BN_CLICKED), 1);
    // The dialog manager reads this code to tell the default button from the others, so it has to
    // follow the style.
    EXPECT_EQ(SendMessage(push, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
    SendMessage(push, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    EXPECT_EQ(SendMessage(push, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_DEFPUSHBUTTON);
    // A disabled button is not clicked.
    EnableWindow(push, FALSE);
    SendMessage(push, BM_CLICK, 0, 0);
    // Still the one click made by the space key; BM_CLICK on the disabled button added none.
    EXPECT_EQ(Count(21, BN_CLICKED), 1);
}

TEST_F(Controls, StaticsAreClickableOnlyWithSsNotify)
{
    HWND plain = Make(WC_STATIC, SS_LEFT, 30, 100, 20, L"Plain");
    // Created without Make, at y 60, so that it does not cover the plain static and each click
    // below reaches one of them only.
    HWND notify = CreateWindowEx(0, WC_STATIC, L"Notify", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 10, 60, 100, 20, parent,
                                 reinterpret_cast<HMENU>(31), nullptr, nullptr);
    // HTTRANSPARENT hands the mouse to the window beneath, which is why the click on this static
    // yields no STN_CLICKED below.
    EXPECT_EQ(SendMessage(plain, WM_NCHITTEST, 0, 0), HTTRANSPARENT);
    RECT rect{};
    GetWindowRect(notify, &rect);
    Ui::Test::Click(rect.left + 5, rect.top + 5);
    Ui::Test::PumpMessages();
    EXPECT_EQ(Count(31, STN_CLICKED), 1);
    GetWindowRect(plain, &rect);
    Ui::Test::Click(rect.left + 5, rect.top + 5);
    Ui::Test::PumpMessages();
    EXPECT_EQ(Count(30, STN_CLICKED), 0);
}

TEST_F(Controls, ComboBoxesSortFindAndSelect)
{
    HWND list = Make(WC_COMBOBOX, CBS_DROPDOWNLIST | CBS_SORT, 40, 150, 120);
    // Added out of order; CBS_SORT ignores case and gives Apple 0, banana 1, pear 2, the indexes
    // used below.
    for (const wchar_t* item : {L"pear", L"Apple", L"banana"})
        SendMessage(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    wchar_t text[32] = {};
    SendMessage(list, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, L"Apple");
    // A start of -1 searches from the first item. CB_FINDSTRING takes a prefix in any case, so
    // "BAN" finds banana.
    EXPECT_EQ(SendMessage(list, CB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"BAN")), 1);
    // The exact search needs the whole item, and "ban" is only the start of one.
    EXPECT_EQ(SendMessage(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"ban")), CB_ERR);
    EXPECT_EQ(SendMessage(list, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"p")), 2);
    EXPECT_EQ(Text(list), L"pear");
    EXPECT_EQ(Count(40, CBN_SELCHANGE), 0);   // selections by the program are not reported
    // The window is as high as its selection field, not as the template's drop height.
    RECT rect{};
    GetWindowRect(list, &rect);
    EXPECT_LT(rect.bottom - rect.top, 40);
    SetFocus(list);
    // Moves the selection from pear at 2 to banana at 1. Unlike CB_SELECTSTRING this is the user's
    // doing, so it is reported.
    Ui::Test::PressKey(VK_UP);
    Ui::Test::PumpMessages();
    EXPECT_EQ(SendMessage(list, CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(Count(40, CBN_SELCHANGE), 1);
    // F4 opens the list, Escape closes it without a choice.
    Ui::Test::PressKey(VK_F4);
    Ui::Test::PumpMessages();
    EXPECT_TRUE(SendMessage(list, CB_GETDROPPEDSTATE, 0, 0));
    Ui::Test::PressKey(VK_ESCAPE);
    Ui::Test::PumpMessages();
    EXPECT_FALSE(SendMessage(list, CB_GETDROPPEDSTATE, 0, 0));
    // Escape reports both the abandoned choice and the closing of the list.
    EXPECT_EQ(Count(40, CBN_SELENDCANCEL), 1);
    EXPECT_EQ(Count(40, CBN_CLOSEUP), 1);
}

TEST_F(Controls, ADropDownComboBoxEditsInAChildEdit)
{
    HWND combo = Make(WC_COMBOBOX, CBS_DROPDOWN, 41, 150, 120);
    // 1001 is the value of kComboEditId, the child edit's id.
    HWND edit = GetDlgItem(combo, 1001);
    ASSERT_NE(edit, nullptr);
    wchar_t name[16] = {};
    GetClassName(edit, name, 16);
    EXPECT_STREQ(name, L"Edit");
    SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Keynote"));
    SetFocus(combo);
    // The combo box does not keep the focus itself but hands it on to its edit, so the typed
    // letters arrive there.
    EXPECT_EQ(GetFocus(), edit);
    Ui::Test::TypeText(L"Talk");
    Ui::Test::PumpMessages();
    EXPECT_EQ(Text(combo), L"Talk");
    EXPECT_EQ(Count(41, CBN_EDITCHANGE), 4);
    // Nothing is selected yet, so Down takes the first item and writes it into the edit. A
    // single-line edit reports such a change to its parent, but the combo box must not pass it on:
    // CBN_EDITCHANGE stays at the four typed letters.
    Ui::Test::PressKey(VK_DOWN);
    Ui::Test::PumpMessages();
    EXPECT_EQ(Text(combo), L"Keynote");
    EXPECT_EQ(Count(41, CBN_SELCHANGE), 1);
    EXPECT_EQ(Count(41, CBN_EDITCHANGE), 4);
}

TEST_F(Controls, TrackbarNotifiesUserMovesButNotTbmSetpos)
{
    HWND bar = Make(TRACKBAR_CLASS, TBS_BOTH | TBS_NOTICKS, 50, 200, 30);
    SendMessage(bar, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
    SendMessage(bar, TBM_SETPOS, TRUE, 40);
    EXPECT_TRUE(notices.scrolls.empty());
    EXPECT_EQ(SendMessage(bar, TBM_GETPOS, 0, 0), 40);
    // Beyond the range of 0 to 100, so the position ends at 100.
    SendMessage(bar, TBM_SETPOS, TRUE, 500);
    EXPECT_EQ(SendMessage(bar, TBM_GETPOS, 0, 0), 100);
    SendMessage(bar, TBM_SETPOS, TRUE, 40);
    SetFocus(bar);
    Ui::Test::PressKey(VK_RIGHT);
    Ui::Test::PressKey(VK_NEXT);
    Ui::Test::PumpMessages();
    // From 40, Right adds a line of 1 and Page Down a page of 20, a fifth of the range: 61.
    EXPECT_EQ(SendMessage(bar, TBM_GETPOS, 0, 0), 61);
    // Each key gives its own move code and then TB_ENDTRACK when it is released.
    const std::vector<int> keys = {TB_LINEDOWN, TB_ENDTRACK, TB_PAGEDOWN, TB_ENDTRACK};
    EXPECT_EQ(notices.scrolls, keys);

    // The channel runs 8 px in from each end, centred across; the thumb is 11 wide on it.
    RECT channel{}, thumb{};
    SendMessage(bar, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
    SendMessage(bar, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    EXPECT_EQ(channel.left, 8);
    // The bar is 200 wide, less the 8 px at the right end.
    EXPECT_EQ(channel.right, 192);
    EXPECT_EQ(channel.bottom - channel.top, 4);
    EXPECT_EQ(thumb.right - thumb.left, 11);
    EXPECT_EQ((thumb.top + thumb.bottom) / 2, (channel.top + channel.bottom) / 2);
    SendMessage(bar, TBM_SETPOS, TRUE, 0);
    SendMessage(bar, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    // At the lowest position the middle of the thumb, not its edge, stands on the channel's start.
    EXPECT_EQ((thumb.left + thumb.right) / 2, channel.left);
    // A click beside the thumb pages towards it.
    notices.scrolls.clear();
    RECT window{};
    GetWindowRect(bar, &window);
    // The thumb is still at position 0, so x 150 lies to its right, and y 15 is the middle of the
    // 30 px bar. One page forward gives 20.
    Ui::Test::Click(window.left + 150, window.top + 15);
    Ui::Test::PumpMessages();
    EXPECT_EQ(SendMessage(bar, TBM_GETPOS, 0, 0), 20);
    const std::vector<int> click = {TB_PAGEDOWN, TB_ENDTRACK};
    EXPECT_EQ(notices.scrolls, click);
}

TEST_F(Controls, ProgressBarKeepsItsPositionInTheRange)
{
    HWND bar = Make(PROGRESS_CLASS, 0, 60, 200, 20);
    // The answer is the previous range, here the default 0 to 100, packed into two words.
    EXPECT_EQ(SendMessage(bar, PBM_SETRANGE32, 1, 1000), MAKELRESULT(0, 100));
    // PBM_SETPOS answers the position it replaces. The new range already raised 0 to 1, and the 0
    // asked for here is raised to 1 as well.
    EXPECT_EQ(SendMessage(bar, PBM_SETPOS, 0, 0), 1);   // the old position, clamped into the new range
    EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), 1);
    SendMessage(bar, PBM_SETPOS, 2000, 0);
    EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), 1000);
    SendMessage(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SendMessage(bar, PBM_SETPOS, 95, 0);
    SendMessage(bar, PBM_SETSTEP, 10, 0);
    SendMessage(bar, PBM_STEPIT, 0, 0);   // past the end: starts again
    // 95 plus 10 is 105, which runs 5 past the end of 100 and continues from the low end.
    EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), 5);
    PBRANGE range{};
    // With FALSE the answer is the high limit; the structure receives both.
    EXPECT_EQ(SendMessage(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range)), 100);
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 100);
}

TEST_F(Controls, TooltipAsksForCallbackTextOfARectangleToolWhenItsTimeComes)
{
    // Time moves only through AdvanceTicks from here on, so the delay can be checked to the tick.
    // Switched back at the end for the tests that follow.
    Ui::Test::SetManualTicks(true);
    HWND tip = CreateWindowEx(WS_EX_TOPMOST, TOOLTIPS_CLASS, nullptr, WS_POPUP, 0, 0, 0, 0, parent, nullptr, nullptr,
                              nullptr);
    ASSERT_NE(tip, nullptr);
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.hwnd = parent;
    tool.uId = 77;
    tool.rect = RECT{0, 0, 100, 50};
    // Instead of a text the tool holds a request to ask: the tip sends TTN_GETDISPINFOW to
    // tool.hwnd, and ParentProc answers it.
    tool.lpszText = LPSTR_TEXTCALLBACK;
    ASSERT_TRUE(SendMessage(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool)));
    SendMessage(tip, TTM_SETDELAYTIME, TTDT_INITIAL, 100);
    POINT inside{20, 20};
    ClientToScreen(parent, &inside);
    Ui::Test::MoveMouse(inside.x, inside.y);
    // lParam carries client coordinates, matching the tool's rectangle, while the last member is
    // the screen position.
    MSG move{parent, WM_MOUSEMOVE, 0, MAKELPARAM(20, 20), 0, inside};
    SendMessage(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&move));
    // One tick short of the initial delay of 100, so the tip must still be hidden; the single tick
    // after it makes the difference.
    Ui::Test::AdvanceTicks(99);
    Ui::Test::PumpMessages();
    EXPECT_FALSE(IsWindowVisible(tip));
    Ui::Test::AdvanceTicks(1);
    Ui::Test::PumpMessages();
    EXPECT_TRUE(IsWindowVisible(tip));
    wchar_t text[80] = {};
    // TTM_GETTEXTW writes through lpszText, so the callback marker has to give way to a real
    // buffer of the 80 characters announced.
    tool.lpszText = text;
    SendMessage(tip, TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&tool));
    EXPECT_STREQ(text, L"Asked for");
    // Leaving the rectangle hides it at once.
    MSG away{parent, WM_MOUSEMOVE, 0, MAKELPARAM(200, 200), 0, inside};
    SendMessage(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&away));
    // Checked without pumping messages: the tip has to hide within TTM_RELAYEVENT itself.
    EXPECT_FALSE(IsWindowVisible(tip));
    Ui::Test::SetManualTicks(false);
}

TEST_F(Controls, CommonControlsAreRegisteredWithoutInitialisation)
{
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    EXPECT_TRUE(InitCommonControlsEx(&init));
    for (const wchar_t* name : {WC_BUTTON, WC_STATIC, WC_EDIT, WC_COMBOBOX, TRACKBAR_CLASS, PROGRESS_CLASS,
                                TOOLTIPS_CLASS, WC_DIALOG_CLASS}) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        // A null instance asks for the classes of the system, not for those of a module.
        EXPECT_TRUE(GetClassInfoEx(nullptr, name, &wc));
    }
}

} // namespace
