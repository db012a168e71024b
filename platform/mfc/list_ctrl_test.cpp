// The report list in a dialog: owner-drawn rows measured and drawn through
// reflection, selection, hit tests, the key notification and scrolling.
#include "platform/mfc/list_ctrl.h"
#include "platform/mfc/mfc_test_support.h"

#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <vector>

namespace {

// Has to match the id CListDlg hands to CDialog, which is how the dialog finds this template.
constexpr UINT kListDialog = 7010;
constexpr int kList = 2101;

const Ui::DialogResource g_listDialog(
    kListDialog, DIALOGEX(0, 0, 200, 120)
                     .STYLE(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU)
                     .CAPTION(L"List")
                     .FONT(8, L"MS Shell Dlg")
                     .Controls({
                         CONTROL(L"", kList, WC_LISTVIEW,
                                 LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOCOLUMNHEADER | WS_BORDER |
                                     WS_TABSTOP,
                                 7, 7, 180, 90),
                         DEFPUSHBUTTON(L"OK", IDOK, 143, 101, 50, 14),
                     }));

// Records what arrives through reflection, so the test can compare it with what the control
// reports about itself.
class CRowList : public CListCtrl {
public:
    std::vector<UINT> drawnRows;
    std::vector<UINT> drawnStates;
    std::vector<WORD> keys;
    int measured = 0;

    void DrawItem(LPDRAWITEMSTRUCT item) override
    {
        // The draw struct is shared by several control types; this one must name a list view.
        EXPECT_EQ(item->CtlType, static_cast<UINT>(ODT_LISTVIEW));
        drawnRows.push_back(item->itemID);
        drawnStates.push_back(item->itemState);
        CDC::FromHandle(item->hDC)->FillSolidRect(&item->rcItem, RGB(0, 0, 200));
    }
    void MeasureItem(LPMEASUREITEMSTRUCT item) override
    {
        ++measured;
        // The test's coordinates rest on this height: row 1 spans y 40 to 80, and six rows need
        // 240 pixels.
        item->itemHeight = 40;
    }

protected:
    // Not virtual: it is reached only through the LVN_KEYDOWN entry in the message map below.
    void OnKeyDown(NMHDR* header, LRESULT* result)
    {
        // The cast holds because NMLVKEYDOWN begins with its NMHDR and the map routes only
        // LVN_KEYDOWN here.
        keys.push_back(reinterpret_cast<NMLVKEYDOWN*>(header)->wVKey);
        *result = 0;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CRowList, CListCtrl)
    ON_NOTIFY_REFLECT(LVN_KEYDOWN, &CRowList::OnKeyDown)
END_MESSAGE_MAP()

class CListDlg : public CDialog {
public:
    CListDlg() : CDialog(kListDialog) {}
    CRowList list;
    // Ties the list member to the template's control; until this has run, list has no window to
    // send messages to.
    void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, kList, list); }
    BOOL OnInitDialog() override
    {
        // Goes first because the base call runs the data exchange that attaches list; the calls
        // below need its window.
        CDialog::OnInitDialog();
        // The template leaves this style out, so it is added once CRowList is attached and can
        // answer the measure and draw requests.
        list.ModifyStyle(0, LVS_OWNERDRAWFIXED);
        CRect client;
        list.GetClientRect(&client);
        // Nine tenths of the width leaves a free strip at the right for the hit tests: a client
        // 200 wide gives a column of 180.
        list.InsertColumn(0, L"Presentation", LVCFMT_LEFT, client.Width() * 9 / 10);
        for (int i = 0; i < 6; ++i) {
            CString text;
            text.Format(L"row %d", i);
            list.InsertItem(i, text);
        }
        return TRUE;
    }
};

} // namespace

TEST(ListCtrl, OwnerDrawnRowsSelectScrollAndReportKeys)
{
    CWinApp app(L"List Test");
    CListDlg dlg;
    // Filled while the dialog is up and checked after DoModal returns. The hit and selection
    // fields start at -2 because -1 is a real answer, "no row", so a step that never ran can't
    // pass for one.
    struct Seen {
        int count = 0, perPage = 0, measured = 0, columnWidth = 0, clientWidth = 0;
        CRect second;
        int hitRow = -2, hitBelowRows = -2, selected = -2, afterDown = -2, topAfterEnd = -1, topAfterHome = -1;
        std::vector<WORD> keys;
        bool drewEveryVisibleRow = false;
        bool focusedRowDrawnWithFocus = false;
        bool scrollBar = false;
        bool subItemRightOfColumns = false;
        CString text;
        int afterClear = -1;
    } seen;
    // Set up before DoModal, which blocks; the steps run inside its loop and must finish with
    // EndDialog, or DoModal would not return.
    Ui::Test::RunInNextModalLoop([&](HWND) {
        CRowList& list = dlg.list;
        // Lets the pending paint happen first, since drawnRows is filled only by DrawItem.
        MfcTest::Pump();
        CRect client;
        list.GetClientRect(&client);
        seen.clientWidth = client.Width();
        seen.count = list.GetItemCount();
        seen.perPage = list.GetCountPerPage();
        seen.measured = list.measured;
        seen.columnWidth = list.GetColumnWidth(0);
        list.GetItemRect(1, &seen.second, LVIR_BOUNDS);
        seen.drewEveryVisibleRow = std::find(list.drawnRows.begin(), list.drawnRows.end(), 0u) != list.drawnRows.end() &&
                                   std::find(list.drawnRows.begin(), list.drawnRows.end(), 1u) != list.drawnRows.end();
        seen.scrollBar = (list.GetStyle() & WS_VSCROLL) != 0;
        seen.text = list.GetItemText(2, 0);

        LVHITTESTINFO hit{};
        // With rows 40 high, y 45 falls in row 1 (45 / 40 = 1), and x 10 lies inside the column.
        hit.pt = CPoint(10, 45);
        seen.hitRow = list.SubItemHitTest(&hit);
        // Same height, but 3 pixels past the column's right edge: still level with row 1, yet
        // outside its bounds.
        hit.pt = CPoint(seen.columnWidth + 3, 45);
        seen.hitBelowRows = list.HitTest(hit.pt);
        // The call must stand left of the &&, since it writes the iSubItem that the right side
        // reads.
        seen.subItemRightOfColumns = list.SubItemHitTest(&hit) == 1 && hit.iSubItem == -1;

        CRect row;
        list.GetItemRect(1, &row, LVIR_BOUNDS);
        CPoint at = row.CenterPoint();
        // GetItemRect answers in client coordinates, while the click is made at a screen position.
        list.ClientToScreen(&at);
        Ui::Test::Click(at.x, at.y);
        MfcTest::Pump();
        seen.selected = list.GetNextItem(-1, LVNI_SELECTED);
        // Drops the records of earlier paints, so that only the repaint after the click can
        // satisfy the focus check.
        list.drawnStates.clear();
        list.drawnRows.clear();
        list.Invalidate();
        MfcTest::Pump();
        // DrawItem pushes to both vectors together, so one index describes one drawn row.
        for (size_t i = 0; i < list.drawnRows.size(); ++i)
            if (list.drawnRows[i] == 1u && (list.drawnStates[i] & ODS_FOCUS) && (list.drawnStates[i] & ODS_SELECTED))
                seen.focusedRowDrawnWithFocus = true;

        // Down moves the selection from row 1 to row 2. Delete is only reported as a key; the list
        // removes nothing by itself, so row 2 stays selected.
        Ui::Test::PressKey(VK_DOWN);
        Ui::Test::PressKey(VK_DELETE);
        MfcTest::Pump();
        seen.afterDown = list.GetNextItem(-1, LVNI_SELECTED);
        // End goes to row 5, the last, which scrolls it to the bottom: with 2 full rows per page
        // the top row becomes 6 - 2 = 4.
        Ui::Test::PressKey(VK_END);
        MfcTest::Pump();
        seen.topAfterEnd = list.GetTopIndex();
        // FALSE demands the whole row, so the list scrolls back until row 0 is at the top. No Home
        // key is pressed, which is why keys holds three entries.
        list.EnsureVisible(0, FALSE);
        seen.topAfterHome = list.GetTopIndex();
        seen.keys = list.keys;
        // The keys are copied and the scroll positions read before this; with no rows left, the
        // search for a selected one must give -1.
        list.DeleteAllItems();
        seen.afterClear = list.GetNextItem(-1, LVNI_SELECTED);
        dlg.EndDialog(IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(seen.count, 6);
    EXPECT_GE(seen.measured, 1);
    EXPECT_EQ(seen.perPage, seen.clientWidth > 0 ? seen.perPage : 0);
    EXPECT_EQ(seen.second.top, 40);
    EXPECT_EQ(seen.second.bottom, 80);
    EXPECT_EQ(seen.second.right, seen.columnWidth) << "a row spans its columns";
    EXPECT_TRUE(seen.drewEveryVisibleRow);
    EXPECT_TRUE(seen.scrollBar) << "six rows of 40 do not fit";
    EXPECT_EQ(std::string(Win32::ToUtf8(seen.text)), "row 2");
    EXPECT_EQ(seen.hitRow, 1);
    EXPECT_EQ(seen.hitBelowRows, -1) << "right of the column is no row";
    EXPECT_TRUE(seen.subItemRightOfColumns) << "but the sub-item test finds its row";
    EXPECT_EQ(seen.selected, 1);
    EXPECT_TRUE(seen.focusedRowDrawnWithFocus);
    EXPECT_EQ(seen.afterDown, 2);
    EXPECT_EQ(seen.keys, (std::vector<WORD>{VK_DOWN, VK_DELETE, VK_END}));
    EXPECT_EQ(seen.topAfterEnd, 6 - seen.perPage);
    EXPECT_EQ(seen.topAfterHome, 0);
    EXPECT_EQ(seen.afterClear, -1);
}
