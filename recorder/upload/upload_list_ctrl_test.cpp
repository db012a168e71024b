// The upload list in a dialog over an in-memory list: button hit tests per
// state, clicks, keys, the default pictures and rows as reviewed.

#include "recorder/upload/upload_list_ctrl.h"

#include "recorder/upload/edit_presentation_dlg.h"
#include "recorder/upload/upload_test_support.h"
#include "testing/golden.h"

#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/data_exchange.h"
#include "platform/mfc/dialog.h"
#include "platform/mfc/win_app.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources/dialog_statements.h"
#include "platform/ui/test_api.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs the upload list control inside a real modal dialog, with the items in an in-memory list and
// the callbacks recorded by an owner object. WithList opens the dialog, lets a test body work on
// the live control and then posts the cancel that makes DoModal return. Assertions inside a body
// therefore see the window, and those after WithList see what remains in the list and the owner.
// The dialog keeps plain pointers to both, so they must outlive it. Checks range from hit testing
// through mouse and keyboard input to pixels of the rendered window.
constexpr UINT kDialog = 7301;
constexpr int kListId = 1201;

// The control is created here as an ordinary list view. CListDlg attaches the tested class to it
// by kListId, so the id in the template and in SubclassDlgItem must stay the same.
const Ui::DialogResource g_dialog(kDialog, DIALOGEX(0, 0, 320, 240)
                                               .STYLE(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU)
                                               .CAPTION(L"Uploads")
                                               .FONT(8, L"MS Shell Dlg")
                                               .Controls({
                                                   CONTROL(L"", kListId, WC_LISTVIEW,
                                                           LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS |
                                                               LVS_NOCOLUMNHEADER | WS_TABSTOP,
                                                           0, 0, 320, 240),
                                               }));

class MemoryList : public IUploadList {
public:
    std::vector<UploadListItem> items;
    // Counts SetPresentation calls only. Removals do not add to it, so a test can tell one edit
    // from the removals around it.
    int saves = 0;
    void GetPresentations(std::vector<UploadListItem>& out) override { out = items; }
    bool GetPresentation(int index, UploadListItem& out) override
    {
        if (index < 0 || index >= static_cast<int>(items.size()))
            return false;
        out = items[static_cast<size_t>(index)];
        return true;
    }
    // Unlike its neighbours this has no result to report a bad index with, so at() throws. A
    // negative index becomes a huge size_t in the cast and throws as well.
    void SetPresentation(int index, CPresentation presentation, CString fullName) override
    {
        items.at(static_cast<size_t>(index)).presentation = presentation;
        items.at(static_cast<size_t>(index)).presenter.fullName = fullName;
        ++saves;
    }
    bool RemovePresentation(int index) override
    {
        if (index < 0 || index >= static_cast<int>(items.size()))
            return false;
        items.erase(items.begin() + index);
        return true;
    }
};

// Only records the calls. An upload click leaves the row in the list, because nothing here removes
// it.
class Owner : public IUploadListCtrl {
public:
    std::vector<int> uploads;
    int changes = 0;
    void OnUploadPresentation(int index) override { uploads.push_back(index); }
    void OnListChanged() override { ++changes; }
};

class CListDlg : public CDialog {
public:
    CListDlg(IUploadList* list, IUploadListCtrl* owner, bool sameTeam)
        : CDialog(kDialog), control(list, owner, sameTeam)
    {
    }
    CUploadListCtrl control;
    std::function<void()> onOpen;

protected:
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        // Init works on an existing window, so the control must be attached first. The base class
        // call comes before both.
        control.SubclassDlgItem(kListId, this);
        control.Init();
        return TRUE;
    }
};

UploadListItem Item(int state, const char* source = "/media/lecture.mp4")
{
    CPresentation presentation;
    presentation.title = L"Lecture";
    presentation.batchSourceFile = source;
    presentation.duration = 61000;
    return UploadListItem(presentation, CCachedLogin(), state);
}

// Runs the dialog with the list and calls body inside it.
void WithList(MemoryList& list, Owner& owner, bool sameTeam, const std::function<void(CUploadListCtrl&)>& body)
{
    CListDlg dialog(&list, &owner, sameTeam);
    // Registered before DoModal, because DoModal does not return until the dialog closes. The body
    // runs from inside that modal loop.
    Ui::Test::RunInNextModalLoop([&](HWND window) {
        Ui::Test::PumpMessages();
        // An ASSERT that fails in the body returns from the body only, so the cancel below is
        // still posted and the test cannot hang in the dialog. Posting rather than sending lets
        // this callback finish before the dialog closes.
        body(dialog.control);
        ::PostMessage(window, WM_COMMAND, IDCANCEL, 0);
    });
    dialog.DoModal();
}

CPoint Center(const CRect& rect) { return rect.CenterPoint(); }

class UploadListControl : public GdiplusTest::Started {};

} // namespace

TEST_F(UploadListControl, ButtonsActOnlyWhereTheStateShowsThem)
{
    CWinApp app(L"Upload List Test");
    using B = CUploadListCtrl::Button;
    struct Case {
        int state;
        bool sameTeam;
        B edit, upload, remove;
    };
    // Edit needs state 0 or 4, and upload needs the same team on top of that; remove works in each
    // state listed. State 4 with sameTeam false, for example, expects Edit, None, Remove.
    const Case cases[] = {
        {0, true, B::Edit, B::Upload, B::Remove},  {4, true, B::Edit, B::Upload, B::Remove},
        {4, false, B::Edit, B::None, B::Remove},   {1, true, B::None, B::None, B::Remove},
        {2, true, B::None, B::None, B::Remove},    {3, true, B::None, B::None, B::Remove},
    };
    for (const Case& c : cases) {
        MemoryList list;
        list.items = {Item(c.state)};
        Owner owner;
        WithList(list, owner, c.sameTeam, [&](CUploadListCtrl& control) {
            CRect row;
            ASSERT_TRUE(control.GetItemRect(0, &row, LVIR_BOUNDS));
            EXPECT_EQ(row.Height(), CUploadListCtrl::RowHeight());
            const auto layout = control.LayoutOf(row);
            // A rectangle's right edge is exclusive, so the strict comparison asks for at least
            // one free pixel between neighbouring buttons.
            EXPECT_LT(layout.edit.right, layout.upload.left);
            EXPECT_LT(layout.upload.right, layout.remove.left);
            // Starts at -1 so that a 0 proves ButtonAt wrote it. The row is expected even where
            // the button is None, as for edit in states 1 to 3.
            int index = -1;
            EXPECT_EQ(control.ButtonAt(Center(layout.edit), &index), c.edit) << c.state << c.sameTeam;
            EXPECT_EQ(index, 0);
            EXPECT_EQ(control.ButtonAt(Center(layout.upload)), c.upload) << c.state << c.sameTeam;
            EXPECT_EQ(control.ButtonAt(Center(layout.remove)), c.remove) << c.state << c.sameTeam;
            EXPECT_EQ(control.ButtonAt(Center(layout.thumbnail)), B::None);
            // Depends on the state alone: state 4 with sameTeam false still counts as submittable
            // although its upload button does not act.
            EXPECT_EQ(control.HasSubmittableItems(), c.state == 0 || c.state == 4);
        });
    }
}

// The rows start with states 4, 2, 4. The click reports row 0, Delete takes out row 1, Return
// renames row 0, and the last click removes the new row 1, which leaves the renamed item alone.
TEST_F(UploadListControl, ClicksUploadAndRemoveAndKeysActOnTheSelectedRow)
{
    CWinApp app(L"Upload List Test");
    MemoryList list;
    list.items = {Item(4), Item(2), Item(4)};
    Owner owner;
    bool editOpened = false;
    WithList(list, owner, true, [&](CUploadListCtrl& control) {
        CRect row;
        control.GetItemRect(0, &row, LVIR_BOUNDS);
        CPoint at = Center(control.LayoutOf(row).upload);
        // LayoutOf gives client coordinates while the simulated click takes screen coordinates.
        control.ClientToScreen(&at);
        Ui::Test::Click(at.x, at.y);
        Ui::Test::PumpMessages();
        EXPECT_EQ(owner.uploads, std::vector<int>{0});

        // Return on a failed row does nothing; Delete removes it.
        control.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        // Simulated keys go to the window with the keyboard focus, so selecting the row is not
        // enough.
        control.SetFocus();
        Ui::Test::PressKey(VK_RETURN);
        Ui::Test::PumpMessages();
        EXPECT_EQ(list.items.size(), 3u);
        Ui::Test::PressKey(VK_DELETE);
        Ui::Test::PumpMessages();
        EXPECT_EQ(list.items.size(), 2u);
        // The upload click before this added nothing; only the removal counts as a change.
        EXPECT_EQ(owner.changes, 1);
        EXPECT_EQ(control.GetItemCount(), 2);

        // Return on a ready row opens the edit dialog.
        control.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        // Must be set up before the key press, since the edit dialog runs its own modal loop while
        // the key is being handled. The result goes into a variable outside the body and is
        // checked after the list dialog has closed.
        Ui::Test::RunInNextModalLoop([&](HWND edit) {
            editOpened = ::GetDlgItem(edit, IDC_EDIT_TITLE) != nullptr;
            ::SetDlgItemTextW(edit, IDC_EDIT_TITLE, L"Renamed");
            ::SendMessage(edit, WM_COMMAND, IDOK, 0);
        });
        Ui::Test::PressKey(VK_RETURN);
        Ui::Test::PumpMessages();

        // Rectangles are read again because the rows have moved: index 1 is now the item that
        // began as the third.
        control.GetItemRect(1, &row, LVIR_BOUNDS);
        at = Center(control.LayoutOf(row).remove);
        control.ClientToScreen(&at);
        Ui::Test::Click(at.x, at.y);
        Ui::Test::PumpMessages();
    });
    EXPECT_TRUE(editOpened);
    EXPECT_EQ(list.saves, 1);
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(Win32::ToUtf8(list.items[0].presentation.title), "Renamed");
    // One change came from Delete, so the edit and the click on remove together add exactly one.
    EXPECT_EQ(owner.changes, 2);
}

TEST_F(UploadListControl, RowsWithoutAThumbnailShowTheDefaultPictureByExtension)
{
    CWinApp app(L"Upload List Test");
    struct Case {
        const char* source;
        bool thumbnailDeleted;
        COLORREF expected; // the picture's background
    };
    // The upper-case .MOV shows that the extension is compared without regard to case. The third
    // case lists a thumbnail whose file was never written, and must end up with the same picture
    // as having none.
    const Case cases[] = {
        {"/media/Talk.MOV", false, RGB(90, 50, 120)},
        {"/media/talk.mp4", false, RGB(60, 64, 72)},
        {"/media/talk.mp4", true, RGB(60, 64, 72)},
    };
    for (const Case& c : cases) {
        MemoryList list;
        list.items = {Item(4, c.source)};
        if (c.thumbnailDeleted)
            list.items[0].presentation.AddFile(kFileTypeThumbnail, 0, 0, 0,
                                               (Vorlane::Testing::CurrentRoot() / "gone_thumb.png").string(), 0);
        Owner owner;
        WithList(list, owner, true, [&](CUploadListCtrl& control) {
            control.RedrawWindow();
            Ui::Test::PumpMessages();
            const Ui::Test::Image image = Ui::Test::RenderWindow(control.m_hWnd);
            CRect row;
            control.GetItemRect(0, &row, LVIR_BOUNDS);
            const CRect thumbnail = control.LayoutOf(row).thumbnail;
            CRect window, client;
            control.GetWindowRect(&window);
            CPoint origin(0, 0);
            control.ClientToScreen(&origin);
            // The rendered picture includes the window's border, so the client origin's offset in
            // the window is added. A tenth of the width in from the left, the sample hits the
            // picture's plain background. With a border of 2, a thumbnail at 5 and a width of 100,
            // x is 2 + 5 + 10 = 17.
            const int x = origin.x - window.left + thumbnail.left + thumbnail.Width() / 10;
            const int y = origin.y - window.top + thumbnail.CenterPoint().y;
            const COLORREF pixel = image.At(x, y);
            EXPECT_EQ(pixel, c.expected) << c.source << " at " << x << "," << y;
        });
    }
}

namespace {

// The part of a window's picture inside rect (window coordinates).
Ui::Test::Image Crop(const Ui::Test::Image& image, const CRect& rect)
{
    Ui::Test::Image part;
    part.width = rect.Width();
    part.height = rect.Height();
    // Right and bottom are exclusive, so exactly width times height pixels are copied. They lie
    // row by row: in a picture 320 wide, x 5 of row 2 is index 2 * 320 + 5 = 645.
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x)
            part.pixels.push_back(image.pixels.at(static_cast<size_t>(y) * image.width + x));
    return part;
}

// A 160 x 120 picture of a colour ramp as a thumbnail file.
std::string WriteThumbnail(const std::string& name)
{
    Ui::Test::Image picture;
    picture.width = 160;
    picture.height = 120;
    // Red runs from 40 to 199 across and green from 60 to 179 down, so no channel overflows its
    // byte and no two pixels are alike. A shifted, flipped or badly scaled thumbnail therefore
    // changes the golden picture.
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            picture.pixels.push_back(0xFF000000u | static_cast<uint32_t>(40 + x) << 16 |
                                     static_cast<uint32_t>(60 + y) << 8 | 150u);
    const std::string path = (Vorlane::Testing::CurrentRoot() / name).string();
    // EXPECT rather than ASSERT, since ASSERT can only be used in a function returning void.
    EXPECT_TRUE(Ui::Test::SavePng(picture, path));
    return path;
}

} // namespace

TEST_F(UploadListControl, RowsLookAsReviewedInEachState)
{
    CWinApp app(L"Upload List Test");
    struct Case {
        const char* golden;
        int state;
        bool selected;
        bool withUserName;
    };
    const Case cases[] = {
        {"upload_row_ready", 4, false, true},
        {"upload_row_ready_selected", 4, true, true},
        {"upload_row_processing", 1, false, true},
        {"upload_row_failed", 2, false, true},
        {"upload_row_saved", 0, false, false},
    };
    const std::string thumbnail = WriteThumbnail("lecture_thumb.png");
    for (const Case& c : cases) {
        UploadListItem item = Item(c.state, c.state == 0 ? "" : "/media/Week 3 lecture.mp4");
        item.presentation.title = L"Week 3: Fourier series and their uses";
        item.presentation.description = L"Periodic signals, the coefficients and where the series converges.";
        item.presentation.duration = 3723000;
        item.presentation.creationdate = "2024-03-04T10:15:00.0000000-05:00";
        item.presentation.AddFile(kFileTypeThumbnail, 0, 0, 0, thumbnail, 0);
        item.presenter.fullName = L"Ann Example";
        if (c.withUserName)
            item.presenter.userName = L"ann";
        if (c.state == 2)
            item.statusText = L"hevc";
        MemoryList list;
        // Only the first row is compared; the second is there as its neighbour.
        list.items = {item, Item(4)};
        Owner owner;
        WithList(list, owner, true, [&](CUploadListCtrl& control) {
            // The spinner's wheel stands still at its first picture.
            const HWND spinner = ::GetDlgItem(control.m_hWnd, IDC_UPLOAD_LIST_SPINNER);
            ASSERT_NE(spinner, nullptr);
            ::KillTimer(spinner, IDT_WAIT_SPINNER);
            // The timer is stopped before the frame is reset, otherwise a tick in between could
            // move the wheel on. The permanent lookup returns the object attached to the window
            // rather than a temporary wrapper, which is what makes the cast valid.
            static_cast<CWaitSpinner*>(CWnd::FromHandlePermanent(spinner))->frame = 0;
            // Both branches set the focus explicitly, so the look of a row does not depend on
            // where the dialog put it on opening.
            if (c.selected) {
                control.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
                control.SetFocus();
            } else {
                ::SetFocus(::GetParent(control.m_hWnd));
            }
            control.RedrawWindow();
            Ui::Test::PumpMessages();
            CRect row;
            ASSERT_TRUE(control.GetItemRect(0, &row, LVIR_BOUNDS));
            CRect window;
            control.GetWindowRect(&window);
            CPoint origin(0, 0);
            control.ClientToScreen(&origin);
            CRect client;
            control.GetClientRect(&client);
            // The row's bounds follow the column width, so the right edge is set to that of the
            // client area. The offset then turns client into window coordinates, which Crop
            // expects.
            row.right = client.right;
            row.OffsetRect(origin.x - window.left, origin.y - window.top);
            Vorlane::Testing::ExpectMatchesGolden(Crop(Ui::Test::RenderWindow(control.m_hWnd), row),
                                                  RecorderUploadTest::GoldenFolder(), c.golden);
        });
    }
}
