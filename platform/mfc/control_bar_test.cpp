// The toolbar as a control bar: creation with tool tips, texts, its fixed
// size, commands to its owner, and custom drawing reflected to the bar.
#include "platform/mfc/control_bar.h"

#include "platform/mfc/mfc_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A toolbar that draws its own items through the reflected custom draw.
class CDrawnToolBar : public CToolBar {
public:
    // The item of each draw notification in order; for a toolbar that is the button's command id.
    std::vector<DWORD_PTR> drawn;

protected:
    void OnCustomDraw(NMHDR* header, LRESULT* result)
    {
        auto* draw = reinterpret_cast<NMCUSTOMDRAW*>(header);
        // The first notification is for the whole control. Only this answer makes the toolbar send
        // one for each button; without it drawn would stay empty.
        if (draw->dwDrawStage == CDDS_PREPAINT) {
            *result = CDRF_NOTIFYITEMDRAW;
            return;
        }
        drawn.push_back(draw->dwItemSpec);
        *result = CDRF_SKIPDEFAULT;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDrawnToolBar, CToolBar)
    ON_NOTIFY_REFLECT(NM_CUSTOMDRAW, &CDrawnToolBar::OnCustomDraw)
END_MESSAGE_MAP()

// A window that takes the toolbar's commands and drop-downs.
class COwner : public CWnd {
public:
    std::vector<UINT> commands;
    std::vector<int> dropDowns;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        // BN_CLICKED is 0, which a menu command carries too; a non-zero lParam, the control's
        // handle, tells a button from a menu.
        if (HIWORD(wParam) == BN_CLICKED && lParam) {
            commands.push_back(LOWORD(wParam));
            return TRUE;
        }
        return CWnd::OnCommand(wParam, lParam);
    }
    void OnDropDown(NMHDR* header, LRESULT* result)
    {
        dropDowns.push_back(reinterpret_cast<NMTOOLBAR*>(header)->iItem);
        *result = TBDDRET_DEFAULT;
    }
    DECLARE_MESSAGE_MAP()
};

// The entry matches on the control id, so the bar has to be created with the default
// AFX_IDW_TOOLBAR.
BEGIN_MESSAGE_MAP(COwner, CWnd)
    ON_NOTIFY(TBN_DROPDOWN, AFX_IDW_TOOLBAR, &COwner::OnDropDown)
END_MESSAGE_MAP()

TBBUTTON Button(int command, BYTE style)
{
    TBBUTTON b{};
    b.idCommand = command;
    b.fsStyle = style;
    b.fsState = TBSTATE_ENABLED;
    // -1 means no text; 0 would refer to the first string in the toolbar's own list.
    b.iString = -1;
    return b;
}

// Gives each test two separate popups. Bars are created in holder, so whatever reaches owner got
// there through SetOwner and not because owner is the parent. The two lie one above the other
// without overlapping.
class ToolBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(owner.CreateEx(0, nullptr, L"Owner", WS_POPUP | WS_VISIBLE, CRect(0, 0, 400, 100), nullptr, 0));
        ASSERT_TRUE(holder.CreateEx(0, nullptr, L"Holder", WS_POPUP | WS_VISIBLE, CRect(0, 120, 400, 220), nullptr, 0));
    }
    void TearDown() override
    {
        holder.DestroyWindow();
        owner.DestroyWindow();
    }
    void Click(CWnd& bar, int x, int y)
    {
        // x and y are relative to the bar, while the mouse helpers are given screen positions.
        POINT p{x, y};
        bar.ClientToScreen(&p);
        Ui::Test::MoveMouse(p.x, p.y);
        Ui::Test::MouseButton(VK_LBUTTON, true, p.x, p.y);
        Ui::Test::MouseButton(VK_LBUTTON, false, p.x, p.y);
        MfcTest::Pump();
    }

    CWinApp app{L"Tool Bar Test"};
    COwner owner;
    CWnd holder;
};

TEST_F(ToolBarTest, ABarWithTextsTipsAndItsFixedSize)
{
    CToolBar bar;
    ASSERT_TRUE(bar.CreateEx(&holder, TBSTYLE_FLAT | TBSTYLE_TRANSPARENT,
                             WS_CHILD | WS_VISIBLE | CBRS_ALIGN_TOP | CBRS_TOOLTIPS));
    EXPECT_EQ(bar.GetBarStyle() & CBRS_TOOLTIPS, static_cast<DWORD>(CBRS_TOOLTIPS));
    EXPECT_NE(bar.GetToolBarCtrl().GetToolTipsHandle(), nullptr) << "a tool per button";
    EXPECT_EQ(bar.GetDlgCtrlID(), static_cast<int>(AFX_IDW_TOOLBAR));
    CToolBarCtrl& control = bar.GetToolBarCtrl();
    EXPECT_EQ(bar.CalcFixedLayout(FALSE, TRUE).cx, 0) << "no buttons";
    control.SetButtonSize(CSize(50, 40));
    // Inserting at the current count appends, so ids 1, 2, 3 land at indexes 0, 1, 2.
    for (int id : {1, 2, 3}) {
        const TBBUTTON b = Button(id, BTNS_AUTOSIZE);
        ASSERT_TRUE(control.InsertButton(control.GetButtonCount(), &b));
    }
    // Index 1 is the second button, whose command id is 2.
    EXPECT_TRUE(bar.SetButtonText(1, L"Record"));
    EXPECT_EQ(bar.GetButtonText(1), CString(L"Record"));
    EXPECT_EQ(bar.CommandToIndex(3), 2);
    CRect last;
    bar.GetItemRect(2, &last);
    const CSize fixed = bar.CalcFixedLayout(FALSE, TRUE);
    // The buttons lie in one row, so the last one's right edge is the width of them all.
    EXPECT_EQ(fixed.cx, last.right);
    EXPECT_EQ(fixed.cy, 40);
    EXPECT_EQ(bar.CalcFixedLayout(TRUE, TRUE).cx, 400) << "stretched over its parent";
}

TEST_F(ToolBarTest, CommandsGoToTheOwnerAndCustomDrawIsReflected)
{
    CDrawnToolBar bar;
    ASSERT_TRUE(bar.CreateEx(&holder, TBSTYLE_FLAT));
    CToolBarCtrl& control = bar.GetToolBarCtrl();
    control.SetExtendedStyle(TBSTYLE_EX_DRAWDDARROWS);
    control.SetButtonSize(CSize(40, 30));
    const TBBUTTON buttons[] = {Button(11, BTNS_BUTTON), Button(12, BTNS_WHOLEDROPDOWN)};
    ASSERT_TRUE(control.AddButtons(2, buttons));
    control.SetOwner(&owner);
    // Buttons are 40 wide: x = 10 hits the first, x = 50 the second. The second is a whole
    // drop-down button, so it sends TBN_DROPDOWN and no command.
    Click(bar, 10, 10);
    Click(bar, 50, 10);
    EXPECT_EQ(owner.commands, (std::vector<UINT>{11}));
    EXPECT_EQ(owner.dropDowns, (std::vector<int>{12}));

    // The owner is a framework window: custom drawing comes back to the bar.
    MfcTest::Pump();
    // Drops what earlier paints recorded, so that just the one rendering below is compared.
    bar.drawn.clear();
    bar.Invalidate();
    Ui::Test::RenderWindow(bar.m_hWnd);
    EXPECT_EQ(bar.drawn, (std::vector<DWORD_PTR>{11, 12}));
}

} // namespace
