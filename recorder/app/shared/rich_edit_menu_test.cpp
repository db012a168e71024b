// The rich text's Copy menu, its clicks and its links.
#include "recorder/app/shared/new_rich_edit_control.h"

#include "platform/mfc/mfc_test_support.h"
#include "platform/shell/launch.h"
#include "platform/ui/caret.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/menus.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A parent that notes the clicks that reach it.
class CClicks : public CWnd {
public:
    std::vector<LPARAM> clicks;

protected:
    // Packs the point back into the form of the message parameter, so a test can compare it with
    // MAKELPARAM.
    void OnLButtonDown(UINT, CPoint point) { clicks.push_back(MAKELPARAM(point.x, point.y)); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CClicks, CWnd)
    ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

std::wstring ClipboardText()
{
    // Stays empty when the clipboard cannot be opened or holds no Unicode text. The characters are
    // copied before CloseClipboard, as the data belongs to the clipboard.
    std::wstring text;
    if (OpenClipboard(nullptr)) {
        if (HANDLE data = GetClipboardData(CF_UNICODETEXT))
            text = static_cast<const wchar_t*>(GlobalLock(data));
        CloseClipboard();
    }
    return text;
}

// Hosts a read-only rich edit in a parent that notes clicks. Tests address the text by position:
// "Copy me" is 0 to 7, "not" 9 to 12, and the web address 22 to 40.
class RichEditMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(parent.CreateEx(0, nullptr, L"Parent", WS_POPUP | WS_VISIBLE, CRect(50, 50, 450, 250), nullptr, 0));
        // Keyboard input goes to the foreground window, and the menu test presses keys.
        SetForegroundWindow(parent.m_hWnd);
        ASSERT_TRUE(edit.Create(WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY, CRect(10, 10, 390, 190), &parent,
                                0xE900));
        edit.SetWindowText(L"Copy me, not the rest https://srv.test/p file:///bin/sh");
    }
    void TearDown() override { parent.DestroyWindow(); }
    // A link event for the characters from..to, as a click's release.
    void ClickLink(LONG from, LONG to, UINT message = WM_LBUTTONUP)
    {
        // Builds the notification by hand and sends it to the parent, where a rich edit sends it,
        // so no test has to hit the link's pixels. The parent's message map has no entry for it.
        ENLINK link{};
        link.nmhdr.hwndFrom = edit.m_hWnd;
        link.nmhdr.idFrom = 0xE900;
        link.nmhdr.code = EN_LINK;
        link.msg = message;
        link.chrg = CHARRANGE{from, to};
        parent.SendMessage(WM_NOTIFY, 0xE900, reinterpret_cast<LPARAM>(&link));
    }

    // Declared before the windows, so it is constructed ahead of them and destroyed after them.
    CWinApp app{L"Rich Edit Menu Test"};
    CClicks parent;
    CNewRichEditControl edit;
};

TEST_F(RichEditMenu, ARightClickOffersOnlyCopyWhichCopiesTheSelection)
{
    edit.SendMessage(EM_SETSEL, 0, 7);
    std::wstring menuClass;
    int menuHeight = 0;
    // Registered before the click, because the menu runs a modal loop of its own and has to be
    // answered from inside it.
    Ui::Test::RunInNextModalLoop([&](HWND menu) {
        wchar_t name[16] = {};
        GetClassNameW(menu, name, 16);
        menuClass = name;
        RECT rect{};
        GetWindowRect(menu, &rect);
        menuHeight = rect.bottom - rect.top;
        // The first press selects the entry and the second comes round to it. Were there a second
        // entry, Return would choose that one and the clipboard check would fail.
        Ui::Test::PressKey(VK_DOWN);
        Ui::Test::PressKey(VK_DOWN);   // one entry: round to it again
        Ui::Test::PressKey(VK_RETURN);
    });
    Ui::Test::ClickClient(edit.m_hWnd, 40, 10, VK_RBUTTON);
    MfcTest::Pump();
    EXPECT_EQ(menuClass, POPUPMENU_CLASS);
    EXPECT_EQ(menuHeight, 2 + 22 + 2) << "a single entry";
    EXPECT_EQ(ClipboardText(), L"Copy me");

    // Left without a choice: nothing is copied.
    edit.SendMessage(EM_SETSEL, 9, 12);
    Ui::Test::RunInNextModalLoop([](HWND) { Ui::Test::PressKey(VK_ESCAPE); });
    Ui::Test::ClickClient(edit.m_hWnd, 40, 10, VK_RBUTTON);
    MfcTest::Pump();
    EXPECT_EQ(ClipboardText(), L"Copy me");
}

TEST_F(RichEditMenu, AClickHidesTheCaretAndReachesTheParent)
{
    ASSERT_TRUE(CreateCaret(edit.m_hWnd, nullptr, 1, 14));
    ASSERT_TRUE(ShowCaret(edit.m_hWnd));
    // Without this check, the caret being hidden after the click would prove nothing.
    ASSERT_TRUE(Ui::Test::CaretShown());
    Ui::Test::ClickClient(edit.m_hWnd, 30, 12);
    MfcTest::Pump();
    EXPECT_FALSE(Ui::Test::CaretShown());
    ASSERT_FALSE(parent.clicks.empty());
    // The control stands at (10, 10), so a point converted to the parent's coordinates would read
    // (40, 22).
    EXPECT_EQ(parent.clicks.front(), MAKELPARAM(30, 12)) << "the control's own parameters";
    DestroyCaret();
}

TEST_F(RichEditMenu, OnlyWebLinksOpen)
{
    const CString text(L"Copy me, not the rest https://srv.test/p file:///bin/sh");
    const LONG web = text.Find(L"https://"), file = text.Find(L"file:");
    // Has to exist before the first link event, so that launches are noted from the start.
    Win32::LaunchRecorder launches;
    ClickLink(file, text.GetLength());
    // The address is 18 characters long. This event differs from the one that opens it just in its
    // message.
    ClickLink(web, web + 18, WM_LBUTTONDOWN);   // only the release opens
    EXPECT_TRUE(launches.Launches().empty());
    ClickLink(web, web + 18);
    const auto launched = launches.Launches();
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(Win32::ToUtf8(CString(launched[0].arguments.at(0).c_str())), "https://srv.test/p");
}

} // namespace
