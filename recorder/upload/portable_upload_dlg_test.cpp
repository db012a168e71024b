// The portable upload dialog over a drive folder: the free-space reports and
// the drive coming and going, Submit All and one row's upload, the team
// check, Return on a row, and where its parts lie as it is sized.

#include "recorder/upload/portable_upload_dlg.h"

#include "recorder/upload/edit_presentation_dlg.h"
#include "recorder/upload/portable_test_support.h"
#include "recorder/upload/upload_test_support.h"
#include "testing/golden.h"
#include "recorder/upload/uploader_communicator.h"
#include "recorder/upload/usb_upload_list.h"

#include "platform/mfc/win_app.h"
#include "platform/ui/messages.h"
#include "platform/ui/test_api.h"

#include <gtest/gtest.h>

#include <functional>

namespace fs = std::filesystem;

namespace {

std::string U(const CString& text) { return Win32::ToUtf8(text); }

class PortableUploadDialog : public RecorderUploadTest::PortableDrive {
protected:
    void SetUp() override
    {
        PortableDrive::SetUp();
        // The fake gives the same "Alive" reply whatever the request, so these tests say nothing
        // about what the uploader does with a submission.
        pipe = std::make_unique<RecorderUploadTest::FakeUploaderPipe>([](const RecorderUploadTest::ReceivedRequest&) {
            return RecorderUploadTest::FakeUploaderPipe::Reply(L"Alive");
        });
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the pipe goes while the drive folders it was started after are
        // still there.
        pipe.reset();
        PortableDrive::TearDown();
    }

    // Two saved recordings, the second refused by the frame when refuseSecond.
    void SaveRecordings(bool refuseSecond = false)
    {
        // This list lives only for this call. The tests build a second list from the same three
        // paths, so they see what was stored and not objects left in memory.
        CUsbUploadList list(W(listFile), W(drive), W(local));
        list.AddPresentation(Recording("first"), Presenter());
        list.AddPresentation(Recording(refuseSecond ? "refuse me" : "second"), Presenter());
    }

    // Runs the dialog and calls body inside it.
    INT_PTR WithDialog(CUsbUploadList& list, bool sameTeam,
                       const std::function<void(CPortableUploadDlg&, HWND)>& body, CWnd* parent = nullptr)
    {
        // DoModal blocks until the dialog closes, so body has to be queued before the call and
        // runs from inside the modal loop. The IDCANCEL posted after body ends that loop. A body
        // that closes the dialog in another way first changes the result, which the Return test
        // relies on.
        CPortableUploadDlg dialog(&frame, &communicator, sameTeam, parent, &list);
        Ui::Test::RunInNextModalLoop([&](HWND window) {
            // Lets messages still waiting from the dialog's start be handled, so body sees a
            // settled window.
            Ui::Test::PumpMessages();
            body(dialog, window);
            ::PostMessage(window, WM_COMMAND, IDCANCEL, 0);
        });
        return dialog.DoModal();
    }

    static CString FreeSpaceText(HWND window)
    {
        wchar_t text[100] = {};
        ::GetDlgItemTextW(window, IDC_PORTABLE_FREE_SPACE, text, 100);
        return text;
    }
    static bool SubmitAllEnabled(HWND window)
    {
        return ::IsWindowEnabled(::GetDlgItem(window, IDC_PORTABLE_SUBMIT_ALL));
    }
    static CRect RectIn(HWND window, int id)
    {
        // GetWindowRect gives screen coordinates. Mapping from the null window to the dialog, with
        // the RECT taken as two points, turns them into the dialog's client coordinates, which can
        // be compared with its client rectangle.
        RECT rect {};
        ::GetWindowRect(::GetDlgItem(window, id), &rect);
        ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
        return rect;
    }

    std::unique_ptr<RecorderUploadTest::FakeUploaderPipe> pipe;
    // Must stay declared before frame, which is given its address: members are built in this order
    // and destroyed in reverse.
    CUploaderCommunicator communicator;
    RecorderUploadTest::PortableFrame frame{&communicator};
};

} // namespace

// Feeds the dialog a series of used and free figures and checks text, gauge, rows and button after
// each one. The order of the series matters, since it also covers going from gone to gone, from
// gone to present and back.
TEST_F(PortableUploadDialog, FreeSpaceReportsFollowTheDrive)
{
    CWinApp app(L"Portable Upload Test");
    SaveRecordings();
    CUsbUploadList list(W(listFile), W(drive), W(local));
    // One report and the state expected after it. The level is the used share in percent: 512 used
    // and 1536 free is 512 of 2048, so 25. The text is the free MiB divided by 1024: 1536 gives
    // 1.50.
    struct Report {
        int used, free;
        const char* text;
        int level;
        int rows;
        bool available;
    };
    // The edges are here on purpose. 2047 used of 2048 is 99.95 percent and must show as 100,
    // while its 1 MiB free shows as 0.00 GB. The last entry has no free space but is not 0/0, so
    // the drive counts as present and both rows come back.
    const Report reports[] = {
        {0, 0, "Mobile storage device unavailable", 100, 0, false},
        {0, 0, "Mobile storage device unavailable", 100, 0, false},
        {512, 1536, "1.50 GB free", 25, 2, true},
        {0, 2048, "2.00 GB free", 0, 2, true},
        {2047, 1, "0.00 GB free", 100, 2, true},
        {0, 0, "Mobile storage device unavailable", 100, 0, false},
        {1, 0, "0.00 GB free", 100, 2, true},
    };
    WithDialog(list, true, [&](CPortableUploadDlg& dialog, HWND window) {
        // At start: the frame's figures (1024 used, 3072 free).
        EXPECT_EQ(U(FreeSpaceText(window)), "3.00 GB free");
        // 1024 used of 1024 + 3072 is 25 percent.
        EXPECT_EQ(dialog.GetGauge().GetLevel(), 25);
        EXPECT_EQ(dialog.GetListControl().GetItemCount(), 2);
        EXPECT_TRUE(SubmitAllEnabled(window));
        // The template's place control only marks where the gauge goes. It is hidden and the gauge
        // window itself is shown.
        EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(window, IDC_PORTABLE_GAUGE_PLACE)));
        EXPECT_TRUE(::IsWindowVisible(dialog.GetGauge().m_hWnd));
        for (const Report& report : reports) {
            dialog.UpdateFreeSpace(report.used, report.free);
            Ui::Test::PumpMessages();
            EXPECT_EQ(U(FreeSpaceText(window)), report.text) << report.used << "/" << report.free;
            EXPECT_EQ(dialog.GetGauge().GetLevel(), report.level) << report.used << "/" << report.free;
            EXPECT_EQ(dialog.GetListControl().GetItemCount(), report.rows) << report.used << "/" << report.free;
            EXPECT_EQ(dialog.IsDeviceAvailable(), report.available);
            EXPECT_EQ(SubmitAllEnabled(window), report.available) << report.used << "/" << report.free;
        }
        // A removal while the drive is gone does not bring Submit All back.
        dialog.UpdateFreeSpace(0, 0);
        // OnListChanged works out the button's state again, and the missing drive must still win
        // there.
        dialog.OnListChanged();
        EXPECT_FALSE(SubmitAllEnabled(window));
    });
    // Asked of the list after the dialog has closed: the rows vanished from the control only, and
    // both recordings are still stored.
    std::vector<UploadListItem> items;
    list.GetPresentations(items);
    EXPECT_EQ(items.size(), 2u) << "a missing drive deletes nothing";
}

// Covers a run where the frame accepts both recordings and one where it refuses the second. The
// accepted ones leave the list and the drive, and the refused one stays in both.
TEST_F(PortableUploadDialog, SubmitAllSubmitsEveryRowAndKeepsOnlyTheRefused)
{
    CWinApp app(L"Portable Upload Test");
    // The button's state follows the rows left: with none there is nothing to submit, with one it
    // can be tried again.
    struct Case {
        bool refuseSecond;
        int rowsLeft;
        bool enabledAfter;
    };
    for (const Case& c : {Case{false, 0, false}, Case{true, 1, true}}) {
        // The drive folder is emptied before each case, so a file left by the case before cannot
        // satisfy or upset the checks on fs::exists below.
        fs::remove_all(drive);
        fs::create_directories(drive);
        SaveRecordings(c.refuseSecond);
        CUsbUploadList list(W(listFile), W(drive), W(local));
        frame.taken.clear();
        Ui::Test::MessageBoxResponder boxes;
        if (c.refuseSecond)
            boxes.Expect(IDOK, L"Unable to copy all");
        // The two cases end in different windows: a full success opens a modal results dialog, a
        // refusal brings a message box. Whatever answers them has to be in place before the
        // command is sent, because SendMessage does not return until the window has been closed.
        WithDialog(list, true, [&](CPortableUploadDlg& dialog, HWND window) {
            if (!c.refuseSecond)
                Ui::Test::RunInNextModalLoop([](HWND results) { ::PostMessage(results, WM_COMMAND, IDCANCEL, 0); });
            ::SendMessage(window, WM_COMMAND, IDC_PORTABLE_SUBMIT_ALL, 0);
            Ui::Test::PumpMessages();
            EXPECT_EQ(dialog.GetListControl().GetItemCount(), c.rowsLeft);
            EXPECT_EQ(SubmitAllEnabled(window), c.enabledAfter);
        });
        EXPECT_EQ(boxes.Pending(), 0u);
        // Two in both cases: the refused recording was offered to the frame as well, so a refusal
        // is not the same as skipping the row.
        EXPECT_EQ(frame.taken.size(), 2u);
        EXPECT_FALSE(fs::exists(drive / "first.mp4"));
        EXPECT_EQ(fs::exists(drive / "refuse me.mp4"), c.refuseSecond);
    }
}

// Uploads through the row's own callback instead of Submit All, and checks that the other row and
// its file are left alone.
TEST_F(PortableUploadDialog, OneRowUploadsAloneAndShowsItsResult)
{
    CWinApp app(L"Portable Upload Test");
    SaveRecordings();
    CUsbUploadList list(W(listFile), W(drive), W(local));
    bool resultsShown = false;
    WithDialog(list, true, [&](CPortableUploadDlg& dialog, HWND) {
        // Queued before the upload, which blocks in the results dialog until this closes it. The
        // flag proves that the dialog really opened, as an unused callback would otherwise go
        // unnoticed.
        Ui::Test::RunInNextModalLoop([&](HWND results) {
            resultsShown = true;
            ::PostMessage(results, WM_COMMAND, IDCANCEL, 0);
        });
        // The index counts from 0, so this is the second recording.
        dialog.OnUploadPresentation(1);
        EXPECT_EQ(dialog.GetListControl().GetItemCount(), 1);
    });
    EXPECT_TRUE(resultsShown);
    ASSERT_EQ(frame.taken.size(), 1u);
    EXPECT_EQ(U(frame.taken[0].title), "Ann Example - second");
    EXPECT_TRUE(fs::exists(drive / "first.mp4"));
    EXPECT_FALSE(fs::exists(drive / "second.mp4"));
}

// With sameTeam false neither way of submitting may reach the frame: the single row is answered
// with a message box, and Submit All is disabled from the start.
TEST_F(PortableUploadDialog, AnotherTeamCannotSubmit)
{
    CWinApp app(L"Portable Upload Test");
    SaveRecordings();
    CUsbUploadList list(W(listFile), W(drive), W(local));
    Ui::Test::MessageBoxResponder boxes;
    boxes.Expect(IDOK, L"Team Id Mismatch");
    WithDialog(list, false, [&](CPortableUploadDlg& dialog, HWND window) {
        EXPECT_FALSE(SubmitAllEnabled(window));
        // A report of a present drive updates the button too, and must not enable it for another
        // team.
        dialog.UpdateFreeSpace(100, 100);
        EXPECT_FALSE(SubmitAllEnabled(window));
        // Both ways are tried. The command after this call goes straight to the dialog, so it
        // arrives although the button is disabled. One box is expected for the two attempts
        // together.
        dialog.OnUploadPresentation(0);
        ::SendMessage(window, WM_COMMAND, IDC_PORTABLE_SUBMIT_ALL, 0);
    });
    EXPECT_EQ(boxes.Pending(), 0u);
    EXPECT_TRUE(frame.taken.empty());
    // The attempt ends before the frame is even asked for its profiles.
    EXPECT_EQ(frame.profileRequests, 0);
}

// Return normally presses a dialog's default button. With a row selected it must open that row's
// edit dialog and leave this dialog open.
TEST_F(PortableUploadDialog, ReturnOnASelectedRowEditsItInsteadOfPressingAButton)
{
    CWinApp app(L"Portable Upload Test");
    SaveRecordings();
    CUsbUploadList list(W(listFile), W(drive), W(local));
    for (bool selected : {true, false}) {
        bool editOpened = false;
        const INT_PTR result = WithDialog(list, true, [&](CPortableUploadDlg& dialog, HWND) {
            CUploadListCtrl& rows = dialog.GetListControl();
            if (selected)
                rows.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
            rows.SetFocus();
            Ui::Test::RunInNextModalLoop([&](HWND edit) {
                // The edit dialog is recognised by its title field, so another modal window
                // opening here would not count.
                editOpened = ::GetDlgItem(edit, IDC_EDIT_TITLE) != nullptr;
                ::PostMessage(edit, WM_COMMAND, IDCANCEL, 0);
            });
            // As the dialog's own loop would hand the key on.
            MSG key {};
            // The key is handed over by hand in the way a modal loop does it: PreTranslateMessage
            // sees it first, and it is dispatched only if that did not consume it.
            key.hwnd = rows.m_hWnd;
            key.message = WM_KEYDOWN;
            key.wParam = VK_RETURN;
            // The dialog's override is protected, so the call goes through CWnd, where the method
            // is public. Being virtual, it still reaches the override.
            if (!static_cast<CWnd&>(dialog).PreTranslateMessage(&key)) {
                ::TranslateMessage(&key);
                ::DispatchMessage(&key);
            }
            Ui::Test::PumpMessages();
        });
        EXPECT_EQ(editOpened, selected);
        // Without a selection the key closes the dialog with IDOK, before the IDCANCEL that
        // WithDialog posts can set the result.
        EXPECT_EQ(result, selected ? IDCANCEL : IDOK) << "without a selected row Return is the dialog's";
    }
    EXPECT_TRUE(frame.taken.empty());
}

// Checks the layout by relations between the parts and not by fixed positions, then makes the
// window 80 pixels taller and compares with the rectangles taken before.
TEST_F(PortableUploadDialog, PartsKeepTheirPlacesAsTheDialogIsSized)
{
    CWinApp app(L"Portable Upload Test");
    SaveRecordings();
    CUsbUploadList list(W(listFile), W(drive), W(local));
    CWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, nullptr, L"Owner", WS_POPUP, CRect(0, 0, 600, 500), nullptr, 0));
    WithDialog(
        list, true,
        [&](CPortableUploadDlg&, HWND window) {
            RECT clientRect {};
            ::GetClientRect(window, &clientRect);
            const CRect client(clientRect);
            const CRect rows = RectIn(window, IDC_PORTABLE_LIST);
            const CRect close = RectIn(window, IDCANCEL);
            const CRect submit = RectIn(window, IDC_PORTABLE_SUBMIT_ALL);
            const CRect banner = RectIn(window, IDC_PORTABLE_BANNER);
            const CRect text = RectIn(window, IDC_PORTABLE_FREE_SPACE);
            const CRect gauge = RectIn(window, IDC_PORTABLE_GAUGE);
            // The Close button's height is the unit for the spacing. With a height of 24 the
            // button starts 36 above the client's bottom edge, which leaves 12 below it, and the
            // list ends 12 above the button.
            const int h = close.Height();
            EXPECT_EQ(rows.left, client.right - rows.right) << "equal margins";
            EXPECT_EQ(close.top, client.bottom - 3 * h / 2);
            EXPECT_EQ(submit.top, close.top);
            EXPECT_EQ(rows.bottom, close.top - h / 2);
            EXPECT_EQ(banner.right, client.right);
            EXPECT_EQ(text.top + text.Height() / 2, close.top + h / 2) << "centred in the button row";
            // One pixel of difference is allowed, as halving an odd height rounds.
            EXPECT_LE(std::abs(gauge.CenterPoint().y - close.CenterPoint().y), 1);

            // The frame's limits: the width is fixed, the height has a floor.
            MINMAXINFO info {};
            ::SendMessage(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
            EXPECT_EQ(info.ptMinTrackSize.x, 630);
            EXPECT_EQ(info.ptMaxTrackSize.x, 630);
            EXPECT_EQ(info.ptMinTrackSize.y, 450);

            // Taller: the list grows, the bottom row moves down with the edge.
            RECT frameRect {};
            ::GetWindowRect(window, &frameRect);
            ::SetWindowPos(window, nullptr, 0, 0, frameRect.right - frameRect.left,
                           frameRect.bottom - frameRect.top + 80, SWP_NOMOVE | SWP_NOZORDER);
            Ui::Test::PumpMessages();
            // The list takes the whole 80 pixels. The button row and gauge move by the same amount
            // and the banner keeps its height, so the gaps stay as they were.
            EXPECT_EQ(RectIn(window, IDC_PORTABLE_LIST).Height(), rows.Height() + 80);
            EXPECT_EQ(RectIn(window, IDCANCEL).top, close.top + 80);
            EXPECT_EQ(RectIn(window, IDC_PORTABLE_GAUGE).top, gauge.top + 80);
            EXPECT_EQ(RectIn(window, IDC_PORTABLE_BANNER).Height(), banner.Height());
        },
        &owner);
    owner.DestroyWindow();
}

TEST_F(PortableUploadDialog, LooksAsReviewed)
{
    CWinApp app(L"Portable Upload Test");
    SaveRecordings();
    CUsbUploadList list(W(listFile), W(drive), W(local));
    WithDialog(list, true, [&](CPortableUploadDlg& dialog, HWND window) {
        // The spinner's wheel and the rows' repaint stand still.
        dialog.GetListControl().KillTimer(1);
        // Repaints once after the timer has stopped, so the picture compared does not depend on
        // how far the animation had got.
        dialog.RedrawWindow();
        Ui::Test::PumpMessages();
        Vorlane::Testing::ExpectMatchesGolden(window, RecorderUploadTest::GoldenFolder(), "portable_upload");
    });
}
