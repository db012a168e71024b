// CMenu over the popup menus: its handle's lifetime, a tracked choice, menu
// resources, and a frame's update handlers run on a popup before it shows.
#include "platform/mfc/menu.h"

#include "platform/mfc/mfc_test_support.h"
#include "platform/ui/resources/menu_template.h"

#include <gtest/gtest.h>

namespace {

// Follows one handle through creation, tracking and transfer to a second CMenu, then checks that
// leaving the scope destroys it.
TEST(Menu, OwnsItsHandleAndReturnsTheChosenCommand)
{
    CWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, nullptr, L"Owner", WS_POPUP | WS_VISIBLE, CRect(0, 0, 200, 100), nullptr, 0));
    HMENU handle = nullptr;
    {
        // The inner scope ends the lives of both CMenu objects while the test still holds the raw
        // handle to ask about.
        CMenu menu;
        ASSERT_TRUE(menu.CreatePopupMenu());
        EXPECT_FALSE(menu.CreatePopupMenu()) << "one handle at a time";
        handle = menu.GetSafeHmenu();
        EXPECT_TRUE(menu.AppendMenu(MF_STRING, 7, L"&Copy"));
        EXPECT_TRUE(menu.AppendMenu(MF_STRING | MF_GRAYED, 8, L"Paste"));
        EXPECT_EQ(menu.GetMenuItemCount(), 2u);
        EXPECT_EQ(menu.GetMenuState(8, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
        // Queued ahead of time because TrackPopupMenu blocks in its own loop. Down highlights the
        // first item and Return chooses it, hence 7.
        Ui::Test::RunInNextModalLoop([](HWND) {
            Ui::Test::PressKey(VK_DOWN);
            Ui::Test::PressKey(VK_RETURN);
        });
        // With TPM_RETURNCMD the BOOL carries the command id, so it is compared with 7 rather than
        // with TRUE.
        EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD | TPM_RIGHTBUTTON, 20, 20, &owner), 7);
        CMenu other;
        // Detach leaves menu without a handle, so its destructor has nothing to destroy; other now
        // owns the handle and frees it at the closing brace.
        EXPECT_TRUE(other.Attach(menu.Detach()));
        EXPECT_EQ(menu.GetSafeHmenu(), nullptr);
        EXPECT_TRUE(IsMenu(handle));
    }
    EXPECT_FALSE(IsMenu(handle)) << "destroyed with its object";
    owner.DestroyWindow();
}

// The loaded menu has a single item, the Tray popup at position 0. The popup holds five items, as
// the separator takes a position too.
const Ui::MenuResource g_trayMenu(7401, MENU({POPUP(L"Tray", {MENUITEM(L"Show", 7411),
                                                              MENUITEM(L"Pause", 7412),
                                                              SEPARATOR(),
                                                              MENUITEM(L"Stop", 7413),
                                                              MENUITEM(L"Loud", 7414)})}));

// A frame whose update handlers say what the tray menu shows.
class CUpdatingFrame : public CFrameWnd {
public:
    // The test sets these two flags before each popup; the update handlers turn them into check
    // marks, text and grey state.
    bool paused = false;
    bool capturing = false;
    // Ids in the order their update handlers ran, which also shows which items had a handler.
    std::vector<UINT> updated;
    std::vector<UINT> commands;

protected:
    void OnShow() { commands.push_back(7411); }
    void OnPause() { commands.push_back(7412); }
    void OnUpdateShow(CCmdUI* ui)
    {
        updated.push_back(ui->m_nID);
        ui->SetCheck(capturing);
    }
    void OnUpdatePause(CCmdUI* ui)
    {
        updated.push_back(ui->m_nID);
        EXPECT_NE(ui->m_pMenu, nullptr);
        // Positions count from zero and the maximum is the number of items: 7412 is second of
        // five, so 1 and 5.
        EXPECT_EQ(ui->m_nIndex, 1u);
        EXPECT_EQ(ui->m_nIndexMax, 5u);
        ui->SetText(paused ? L"Resume" : L"Pause");
    }
    void OnUpdateStop(CCmdUI* ui)
    {
        updated.push_back(ui->m_nID);
        ui->Enable(capturing);
    }
    DECLARE_MESSAGE_MAP()
};

// 7413 has an update handler but no command handler, and 7414 has neither, so an update pass
// records exactly three ids.
BEGIN_MESSAGE_MAP(CUpdatingFrame, CFrameWnd)
    ON_COMMAND(7411, &CUpdatingFrame::OnShow)
    ON_COMMAND(7412, &CUpdatingFrame::OnPause)
    ON_UPDATE_COMMAND_UI(7411, &CUpdatingFrame::OnUpdateShow)
    ON_UPDATE_COMMAND_UI(7412, &CUpdatingFrame::OnUpdatePause)
    ON_UPDATE_COMMAND_UI(7413, &CUpdatingFrame::OnUpdateStop)
END_MESSAGE_MAP()

TEST(Menu, AFramesUpdateHandlersSetEachItemOfAPopupBeforeItShows)
{
    auto* frame = new CUpdatingFrame;   // deletes itself with its window
    ASSERT_TRUE(frame->Create(nullptr, L"Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE));
    CMenu bar;
    ASSERT_TRUE(bar.LoadMenu(7401));
    EXPECT_FALSE(bar.LoadMenu(7401)) << "one handle at a time";
    // Borrowed from bar, which owns the object: it must not be deleted, nor used once bar's menu
    // is destroyed.
    CMenu* tray = bar.GetSubMenu(0);
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(bar.GetSubMenu(0), tray) << "the same object for the same submenu";
    EXPECT_EQ(bar.GetSubMenu(1), nullptr);

    // Each row gives the frame's state and what the popup must show for it. The last row returns
    // from "Resume" to "Pause", which proves the text is set anew at each opening and not just
    // once.
    const struct {
        bool capturing, paused;
        const wchar_t* pauseText;
        UINT stopGrey, showCheck;
        BOOL chosen;   // Down, Down, Return: the second selectable item
    } cases[] = {
        {false, false, L"Pause", MF_GRAYED, 0u, 7412},
        {true, true, L"Resume", 0u, MF_CHECKED, 7412},
        {true, false, L"Pause", 0u, MF_CHECKED, 7412},
    };
    for (const auto& c : cases) {
        frame->capturing = c.capturing;
        frame->paused = c.paused;
        // Starts each case empty, since the ids of the previous popup would otherwise still be in
        // the list.
        frame->updated.clear();
        Ui::Test::RunInNextModalLoop([](HWND) {
            Ui::Test::PressKey(VK_DOWN);
            Ui::Test::PressKey(VK_DOWN);
            Ui::Test::PressKey(VK_RETURN);
        });
        EXPECT_EQ(tray->TrackPopupMenu(TPM_RETURNCMD, 10, 10, frame), c.chosen);
        EXPECT_EQ(frame->updated, (std::vector<UINT>{7411, 7412, 7413})) << "the separator and 7414 have none";
        CString text;
        // The popup has closed by now, but the handlers changed the menu itself, so text and state
        // can still be read from it.
        tray->GetMenuString(7412, text, MF_BYCOMMAND);
        EXPECT_EQ(text, CString(c.pauseText));
        EXPECT_EQ(tray->GetMenuState(7413, MF_BYCOMMAND) & MF_GRAYED, c.stopGrey);
        EXPECT_EQ(tray->GetMenuState(7411, MF_BYCOMMAND) & MF_CHECKED, c.showCheck);
        EXPECT_EQ(tray->GetMenuState(7412, MF_BYCOMMAND) & MF_GRAYED, 0u) << "SetText keeps the state";
    }

    // Without TPM_RETURNCMD the frame's command handler runs.
    Ui::Test::RunInNextModalLoop([](HWND) {
        Ui::Test::PressKey(VK_DOWN);
        Ui::Test::PressKey(VK_RETURN);
    });
    EXPECT_TRUE(tray->TrackPopupMenu(TPM_RIGHTBUTTON, 10, 10, frame));
    // The choice reaches the frame as a WM_COMMAND message, so the queue is emptied before
    // commands is checked.
    Ui::Test::PumpMessages();
    // One entry only: the three choices made with TPM_RETURNCMD were returned to the caller and
    // ran no command handler.
    EXPECT_EQ(frame->commands, (std::vector<UINT>{7411}));
    // Copied out first because DestroyMenu clears bar's submenu objects, and tray dangles from
    // then on.
    const HMENU trayHandle = tray->GetSafeHmenu();
    bar.DestroyMenu();
    EXPECT_FALSE(IsMenu(trayHandle)) << "the submenu went with its menu";
    // Destroying the window also deletes the frame, so nothing may touch it afterwards.
    frame->DestroyWindow();
}

} // namespace
