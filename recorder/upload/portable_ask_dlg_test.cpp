// The question about saved recordings: each button closes it first, then
// opens the list or submits everything; another team cannot submit.

#include "recorder/upload/portable_ask_dlg.h"

#include "recorder/upload/portable_test_support.h"
#include "recorder/upload/upload_test_support.h"
#include "testing/golden.h"
#include "recorder/upload/uploader_communicator.h"
#include "recorder/upload/usb_upload_list.h"

#include "platform/mfc/win_app.h"
#include "platform/ui/messages.h"
#include "platform/ui/test_api.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class PortableAsk : public RecorderUploadTest::PortableDrive {};

// Notes whether the question was still open when the frame was asked.
class WatchingFrame : public RecorderUploadTest::PortableFrame {
public:
    using PortableFrame::PortableFrame;
    // The base still counts the call; this adds whether the question's window existed at that
    // moment. DoModal must have destroyed it before it turns to the frame.
    void ShowPortableUploadDialog() override
    {
        PortableFrame::ShowPortableUploadDialog();
        askOpenWhenShown = ::IsWindow(ask);
    }
    // Filled in from inside the modal loop, since the window does not exist before DoModal.
    HWND ask = nullptr;
    bool askOpenWhenShown = false;
};

} // namespace

TEST_F(PortableAsk, EachButtonClosesTheQuestionThenActs)
{
    CWinApp app(L"Portable Ask Test");
    // Answers each request with "Alive", so the communicator finds an uploader. Declared before
    // the communicator, so it also outlives it.
    RecorderUploadTest::FakeUploaderPipe pipe(
        [](const RecorderUploadTest::ReceivedRequest&) { return RecorderUploadTest::FakeUploaderPipe::Reply(L"Alive"); });
    CUploaderCommunicator communicator;
    struct Case {
        bool sameTeam;
        int pressed;
        INT_PTR result;
        bool listShown;
        bool submitted;
    };
    // The result differs from the pressed button only where the press is refused; there the test's
    // own Cancel closes the question.
    const Case cases[] = {
        {true, IDC_VIEW_SAVED_PRESENTATIONS, IDC_VIEW_SAVED_PRESENTATIONS, true, false},
        {true, IDC_ASK_SUBMIT_ALL, IDC_ASK_SUBMIT_ALL, false, true},
        {true, IDCANCEL, IDCANCEL, false, false},
        // Another team: Submit All is disabled, and a command sent anyway does nothing.
        {false, IDC_ASK_SUBMIT_ALL, IDCANCEL, false, false},
        {false, IDC_VIEW_SAVED_PRESENTATIONS, IDC_VIEW_SAVED_PRESENTATIONS, true, false},
    };
    for (const Case& c : cases) {
        // Each case starts with one recording on an empty drive, because a submission in an
        // earlier case takes its files away.
        fs::remove_all(drive);
        fs::create_directories(drive);
        CUsbUploadList list(W(listFile), W(drive), W(local));
        list.AddPresentation(Recording("talk"), Presenter());
        WatchingFrame frame(&communicator);
        CPortableAskToSubmitDlg ask(&frame, nullptr, &list);
        ask.sameTeam = c.sameTeam;
        bool submitEnabled = false;
        bool stillOpen = false;
        // Has to be set up before DoModal, which blocks until the question closes. The captured
        // locals are still alive then, as the callback runs inside that call.
        Ui::Test::RunInNextModalLoop([&](HWND window) {
            frame.ask = window;
            submitEnabled = ::IsWindowEnabled(::GetDlgItem(window, IDC_ASK_SUBMIT_ALL));
            // Submitting everything opens a results window after the question has closed. Its
            // Cancel is arranged before the press, or DoModal would wait there forever.
            if (c.submitted)
                Ui::Test::RunInNextModalLoop([](HWND results) { ::PostMessage(results, WM_COMMAND, IDCANCEL, 0); });
            ::SendMessage(window, WM_COMMAND, static_cast<WPARAM>(c.pressed), 0);
            // Gives a wrongly accepted command the chance to take effect before the window is
            // examined.
            Ui::Test::PumpMessages();
            // Visibility counts too, since an ended dialog may be hidden before its window is
            // destroyed.
            stillOpen = ::IsWindow(window) && ::IsWindowVisible(window);
            // A refused press leaves the modal loop running, so it is ended here. Posting lets
            // this callback return first.
            if (c.result != c.pressed)
                ::PostMessage(window, WM_COMMAND, IDCANCEL, 0);
        });
        EXPECT_EQ(ask.DoModal(), c.result) << c.pressed;
        EXPECT_EQ(submitEnabled, c.sameTeam);
        if (c.result != c.pressed) {
            EXPECT_TRUE(stillOpen) << "the command was refused";
        }
        EXPECT_EQ(frame.listShown, c.listShown ? 1 : 0) << c.pressed;
        // Also holds where the list is not shown, as the flag starts out false.
        EXPECT_FALSE(frame.askOpenWhenShown) << "the question closes first";
        EXPECT_EQ(frame.taken.size(), c.submitted ? 1u : 0u) << c.pressed;
        std::vector<UploadListItem> items;
        list.GetPresentations(items);
        // A submitted recording has to leave both the list and the drive; one that was not
        // submitted stays in both.
        EXPECT_EQ(items.empty(), c.submitted);
        EXPECT_EQ(fs::exists(drive / "talk.mp4"), !c.submitted);
    }
}

// Compares the open dialog with the stored picture, then cancels it. The frame needs no
// communicator, because nothing is submitted.
TEST_F(PortableAsk, LooksAsReviewed)
{
    CWinApp app(L"Portable Ask Test");
    CUsbUploadList list(W(listFile), W(drive), W(local));
    RecorderUploadTest::PortableFrame frame(nullptr);
    CPortableAskToSubmitDlg ask(&frame, nullptr, &list);
    Ui::Test::RunInNextModalLoop([&](HWND window) {
        Vorlane::Testing::ExpectMatchesGolden(window, RecorderUploadTest::GoldenFolder(), "portable_ask");
        ::PostMessage(window, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(ask.DoModal(), IDCANCEL);
}
