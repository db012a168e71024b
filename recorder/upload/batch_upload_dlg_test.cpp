// The batch upload dialog over a real batch worker, the media-information
// provider and a scripted uploader: importing, the Upload All button, Return
// on a row, the fixed width and the layout, the link, and submissions.

#include "recorder/upload/batch_upload_dlg.h"

#include "recorder/upload/batch_test_support.h"
#include "recorder/upload/batch_upload_processing_thread.h"
#include "recorder/upload/results_dlg.h"
#include "recorder/upload/test_main_frame.h"
#include "recorder/upload/upload_test_support.h"
#include "recorder/upload/uploader_communicator.h"
#include "recorder/upload/edit_presentation_dlg.h"

#include "platform/mfc/mfc_test_support.h"
#include "platform/shell/file_dialog.h"
#include "platform/shell/launch.h"
#include "platform/ui/messages.h"
#include "platform/ui/test_api.h"
#include "platform/win32/text.h"
#include "recorder/app/shared/help_topic_url.h"
#include "testing/temp_root.h"
#include "testing/xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

namespace fs = std::filesystem;
using RecorderUploadTest::FakeUploaderPipe;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::WriteFile;

namespace {

std::string U(const CString& text) { return Win32::ToUtf8(text); }
std::wstring P(const fs::path& path) { return Win32::WideFromUtf8(path.string()); }

// A frame with profiles that takes or refuses each submission.
class BatchFrame : public RecorderUploadTest::TestMainFrame {
public:
    using TestMainFrame::TestMainFrame;

    CArray<CProfileCacheData>& GetProfileCache() override { return profiles; }
    // A fixed id, independent of the profile list, lets tests submit without adding any profile.
    bool ChooseUploadProfile(int* profileId, bool, bool, bool) override
    {
        *profileId = 7;
        return true;
    }
    bool SubmitPresentation(CPresentation* presentation) override
    {
        // Noted before the refusal is looked up, so the list holds attempts and not just
        // successes.
        submitted.push_back(U(presentation->title));
        return refused.count(U(presentation->title)) == 0;
    }

    CArray<CProfileCacheData> profiles;
    std::vector<std::string> submitted;
    std::set<std::string> refused;
};

void AddProfile(BatchFrame& frame, const wchar_t* title, bool images)
{
    CProfileCacheData profile;
    profile.title = title;
    // Ids follow the order of adding: the first profile gets 1, the second 2.
    profile.id = static_cast<int>(frame.profiles.GetSize()) + 1;
    profile.supportsVideoUploads = true;
    profile.supportsImageUploads = images;
    frame.profiles.Add(profile);
}

// Gives the same answer whatever the request, so the uploader counts as alive for as long as the
// pipe object exists.
RecorderUploadTest::FakeAnswer AliveUploader(const RecorderUploadTest::ReceivedRequest&)
{
    return FakeUploaderPipe::Reply(L"Alive");
}

// Adds an application object, a visible parent window and helpers for driving the dialog to the
// shared media fixture. Each test makes its own worker, so it decides whether items are prepared
// or stay queued.
class BatchDialog : public RecorderUploadTest::BatchMediaTest {
protected:
    void SetUp() override
    {
        BatchMediaTest::SetUp();
        // The dialog derives its limits from this window: 600 x 480 leads to the 630 and 432 that
        // the layout test expects.
        ASSERT_TRUE(parent.CreateEx(0, nullptr, L"Start page", WS_POPUP | WS_VISIBLE, CRect(0, 0, 600, 480), nullptr,
                                    0));
    }
    void TearDown() override
    {
        // The window goes before the base fixture shuts down what it started.
        parent.DestroyWindow();
        BatchMediaTest::TearDown();
    }

    // With start false, added files stay listed and unprepared, which gives tests a state that
    // cannot change under them.
    std::unique_ptr<CBatchUploadProcessingThread> MakeWorker(bool start)
    {
        auto worker = std::make_unique<CBatchUploadProcessingThread>(P(CurrentRoot() / "BatchUploadList.xml"),
                                                                     P(CurrentRoot() / "BatchUploads"));
        if (start)
            worker->Start();
        return worker;
    }

    // A one-frame PNG made by ffmpeg.
    std::filesystem::path Picture(const std::string& name) { return Generate(name, "-frames:v 1"); }

    // Runs the dialog modally and body inside it, then closes it.
    void WithDialog(CBatchUploadDlg& dialog, const std::function<void(HWND)>& body)
    {
        // The callback is set up first because DoModal blocks. Pumping before the body lets the
        // messages from opening the dialog settle.
        Ui::Test::RunInNextModalLoop([&](HWND window) {
            MfcTest::Pump();
            body(window);
            // The body may have closed the dialog already. The command is posted rather than sent,
            // so the modal loop handles it after this callback has returned.
            if (::IsWindow(window))
                ::PostMessage(window, WM_COMMAND, IDCANCEL, 0);
        });
        dialog.DoModal();
    }

    // Sends the command straight to the dialog, so the handler has run when this returns. It would
    // also run for a disabled button, which is why a test that relies on the button being enabled
    // checks that separately.
    static void Click(HWND dialog, int id)
    {
        ::SendMessage(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                      reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
        MfcTest::Pump();
    }

    static bool UploadAllEnabled(HWND dialog)
    {
        return ::IsWindowEnabled(::GetDlgItem(dialog, IDC_BATCH_UPLOAD_ALL)) != FALSE;
    }

    // Declared before the window, so it is constructed first and destroyed last.
    CWinApp app{L"Batch Upload Test"};
    CWnd parent;
};

// Bare file names in the worker's order, which is also the order of the row indices the tests
// pass.
std::vector<std::string> Sources(CBatchUploadProcessingThread& worker)
{
    std::vector<UploadListItem> items;
    worker.GetPresentations(items);
    std::vector<std::string> names;
    for (const auto& item : items)
        names.push_back(fs::path(item.presentation.batchSourceFile).filename().string());
    return names;
}

} // namespace

TEST_F(BatchDialog, AddMediaOffersTheProfilesFilterAndQueuesEachChosenFileOnce)
{
    struct Case {
        bool imageProfile;
        std::wstring filter;
    };
    // The expected texts end without the resource's closing "||", since those bars only mark the
    // end of the list.
    const Case cases[] = {
        {false, L"Videos (*.mp4)|*.mp4"},
        {true, L"All Media Files (*.mp4;*.png;*.jpeg;*.jpg;*.gif)|*.mp4;*.png;*.jpeg;*.jpg;*.gif|Videos (*.mp4)|*.mp4|"
               L"Images (*.png;*.jpeg;*.jpg;*.gif)|*.png;*.jpeg;*.jpg;*.gif"},
    };
    for (const Case& c : cases) {
        // Both cases run in one test, so the first one's import counts must not show up in the
        // second's.
        Tallybird::Reset();
        // The chosen files are never created on disk. The worker is not started and merely lists
        // their paths, so nothing becomes ready.
        auto worker = MakeWorker(false);
        CUploaderCommunicator communicator;
        BatchFrame frame(&communicator);
        AddProfile(frame, L"Lectures", false);
        if (c.imageProfile)
            AddProfile(frame, L"Pictures", true);
        Ui::Test::FileDialogResponder files;
        // Three answers for the three clicks: three new files, then one already listed with one
        // new, then Cancel. That makes 3 + 1 = 4 rows but counts of 3 and 2, and Cancel adds no
        // count.
        files.AnswerMany({P(sources / "a.mp4"), P(sources / "b c.png"), P(sources / "d.gif")})
            .AnswerMany({P(sources / "a.mp4"), P(sources / "e.mp4")})
            .Cancel();
        CBatchUploadDlg dialog(&frame, true, &parent, worker.get());
        WithDialog(dialog, [&](HWND window) {
            for (int i = 0; i < 3; ++i)
                Click(window, IDC_BATCH_ADD_MEDIA);
            EXPECT_EQ(dialog.GetListCtrl().GetItemCount(), 4);
            EXPECT_FALSE(UploadAllEnabled(window)) << "nothing is prepared yet";
        });
        EXPECT_EQ(Sources(*worker), (std::vector<std::string>{"a.mp4", "b c.png", "d.gif", "e.mp4"}));
        EXPECT_EQ(ImportCounts(), (std::vector<std::string>{"3", "2"})) << "a file chosen again still counts";
        const auto calls = files.Calls();
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].filter, c.filter);
        // The dialog fills in no owner for the file dialog.
        EXPECT_EQ(calls[0].owner, nullptr);
        EXPECT_EQ(calls[0].flags & (OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT),
                  OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
        EXPECT_TRUE(fs::is_directory(CurrentRoot() / "BatchUploads"));
    }
}

TEST_F(BatchDialog, SelectedPathsReadOneFileOrAFolderAndItsNames)
{
    using namespace std::string_literals;
    // The s suffix keeps the embedded NULs; a plain literal would end at the first one. The cases
    // are a single path, a folder with two names, the root folder whose slash must not be doubled,
    // and an empty answer.
    const std::pair<std::wstring, std::vector<std::string>> cases[] = {
        {L"/in/a.mp4\0\0"s, {"/in/a.mp4"}},
        {L"/in\0a.mp4\0b.png\0\0"s, {"/in/a.mp4", "/in/b.png"}},
        {L"/\0a.mp4\0b.png\0\0"s, {"/a.mp4", "/b.png"}},
        {L"\0"s, {}},
    };
    for (const auto& [buffer, expected] : cases) {
        // The structure wants a writable buffer, so each case works on a copy. Its size is passed
        // as the limit and leaves out the string's own terminator.
        std::wstring storage = buffer;
        OPENFILENAMEW ofn{};
        ofn.lpstrFile = storage.data();
        ofn.nMaxFile = static_cast<DWORD>(storage.size());
        std::vector<std::string> paths;
        for (const CString& path : CBatchUploadDlg::SelectedPaths(ofn))
            paths.push_back(U(path));
        EXPECT_EQ(paths, expected);
    }
    // A buffer without its closing NULs is read no further than its end.
    std::wstring cut = L"/in\0a.mp4\0b.p"s;
    // The 13 characters hold "/in", "a.mp4" and "b.p". The scan stops at the thirteenth, so the
    // cut name still counts and two paths result.
    OPENFILENAMEW ofn{};
    ofn.lpstrFile = cut.data();
    ofn.nMaxFile = static_cast<DWORD>(cut.size());
    EXPECT_EQ(CBatchUploadDlg::SelectedPaths(ofn).size(), 2u);
}

TEST_F(BatchDialog, UploadAllNeedsAReadyItemALiveUploaderAndTheSameTeam)
{
    const fs::path picture = Picture("picture.png");
    // The extension passes as a picture but the content does not, which gives an item that is
    // processed and fails.
    WriteFile(sources / "broken.png", "not a picture");
    struct Case {
        const char* label;
        std::vector<fs::path> files;
        bool sameTeam;
        bool uploader;
        bool enabled;
    };
    // Each row that expects a disabled button breaks just one condition, so a check dropped from
    // UpdateUploadAll makes its own row fail.
    const Case cases[] = {
        {"only a failed item", {sources / "broken.png"}, true, true, false},
        {"a failed and a ready item", {sources / "broken.png", picture}, true, true, true},
        {"another team", {picture}, false, true, false},
        {"no uploader", {picture}, true, false, false},
    };
    for (const Case& c : cases) {
        // Clears the copies made for the previous row, so each case starts without them.
        fs::remove_all(CurrentRoot() / "BatchUploads");
        auto worker = MakeWorker(true);
        // Declared outside the condition so that the pipe lasts until the case ends. Without it
        // nobody answers and the uploader counts as not alive.
        std::unique_ptr<FakeUploaderPipe> pipe;
        if (c.uploader)
            pipe = std::make_unique<FakeUploaderPipe>(AliveUploader);
        CUploaderCommunicator communicator;
        // No profile is added, so the dialog offers videos only; the scripted answer is not held
        // to the filter and can still name pictures.
        BatchFrame frame(&communicator);
        Ui::Test::FileDialogResponder files;
        std::vector<std::wstring> answer;
        for (const auto& file : c.files)
            answer.push_back(P(file));
        files.AnswerMany(answer);
        CBatchUploadDlg dialog(&frame, c.sameTeam, &parent, worker.get());
        WithDialog(dialog, [&](HWND window) {
            Click(window, IDC_BATCH_ADD_MEDIA);
            ASSERT_TRUE(worker->WaitUntilProcessed(30000)) << c.label;
            // The worker's notice of each processed item updates the button.
            MfcTest::Pump();
            EXPECT_EQ(UploadAllEnabled(window), c.enabled) << c.label;
        });
    }
}

TEST_F(BatchDialog, ReturnOnASelectedRowEditsItAndTheDialogStaysOpen)
{
    const fs::path picture = Picture("lecture.png");
    auto worker = MakeWorker(true);
    // Added and prepared before the dialog exists, so the row is there from the list's first fill.
    worker->AddFile(P(picture));
    ASSERT_TRUE(worker->WaitUntilProcessed(30000));
    CUploaderCommunicator communicator;
    BatchFrame frame(&communicator);
    CBatchUploadDlg dialog(&frame, true, &parent, worker.get());
    bool editOpened = false;
    bool stayedOpen = false;
    WithDialog(dialog, [&](HWND window) {
        CUploadListCtrl& list = dialog.GetListCtrl();
        ASSERT_EQ(list.GetItemCount(), 1);
        // PreTranslateMessage looks for a selected row and for the focus on the list. Without
        // either one, Return would go to the dialog's default handling.
        list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        list.SetFocus();
        // Set up before the key is pressed, because the edit dialog runs its own modal loop inside
        // the handling of that key.
        Ui::Test::RunInNextModalLoop([&](HWND edit) {
            // Finding the title field shows that the window is the edit dialog and not some other
            // one.
            editOpened = ::GetDlgItem(edit, IDC_EDIT_TITLE) != nullptr;
            ::SetDlgItemTextW(edit, IDC_EDIT_TITLE, L"Renamed lecture");
            ::SendMessage(edit, WM_COMMAND, IDOK, 0);
        });
        MfcTest::Key(VK_RETURN);
        // Read at this point because WithDialog closes the dialog itself once the body is done.
        stayedOpen = ::IsWindow(window) != FALSE;
    });
    EXPECT_TRUE(editOpened) << "Return reaches the list";
    EXPECT_TRUE(stayedOpen) << "Return does not close the dialog";
    UploadListItem item;
    // Asks the worker rather than the list, so the new title must have been stored and not merely
    // shown.
    ASSERT_TRUE(worker->GetPresentation(0, item));
    EXPECT_EQ(U(item.presentation.title), "Renamed lecture");
}

TEST_F(BatchDialog, TheWidthIsFixedAndTheButtonsFollowTheBottomEdge)
{
    auto worker = MakeWorker(false);
    CUploaderCommunicator communicator;
    BatchFrame frame(&communicator);
    CBatchUploadDlg dialog(&frame, true, &parent, worker.get());
    WithDialog(dialog, [&](HWND window) {
        MINMAXINFO info{};
        // A recognisable start value: the dialog must overwrite x and leave y as it is.
        info.ptMaxTrackSize = POINT{5000, 5000};
        ::SendMessage(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
        // 1.05 times the parent's width of 600.
        EXPECT_EQ(info.ptMinTrackSize.x, 630);
        EXPECT_EQ(info.ptMaxTrackSize.x, 630);
        // 0.9 times the parent's height of 480.
        EXPECT_EQ(info.ptMinTrackSize.y, 432);
        EXPECT_EQ(info.ptMaxTrackSize.y, 5000) << "no maximum height";
        CRect frameRect;
        ::GetWindowRect(window, &frameRect);
        EXPECT_EQ(frameRect.Width(), 630) << "created at the fixed width";

        // Both heights lie above the least height of 432. The second is lower than the first, so
        // the row must follow the bottom edge up as well as down.
        for (int height : {700, 520}) {
            ::MoveWindow(window, frameRect.left, frameRect.top, 630, height, TRUE);
            MfcTest::Pump();
            CRect client;
            ::GetClientRect(window, &client);
            // Converts to the dialog's client coordinates, the ones in which OnSize places the
            // controls.
            auto rectOf = [&](int id) {
                CRect rect;
                ::GetWindowRect(::GetDlgItem(window, id), &rect);
                ::MapWindowPoints(nullptr, window, reinterpret_cast<LPPOINT>(&rect), 2);
                return rect;
            };
            const CRect banner = rectOf(IDC_BATCH_BANNER), list = rectOf(IDC_BATCH_LIST);
            const CRect add = rectOf(IDC_BATCH_ADD_MEDIA), link = rectOf(IDC_BATCH_MEDIA_REQUIREMENTS);
            const CRect upload = rectOf(IDC_BATCH_UPLOAD_ALL), close = rectOf(IDCANCEL);
            // Measured rather than fixed, since the template's units become pixels according to
            // the font. The check that it is above zero keeps the spacing comparisons below from
            // passing with no gaps at all.
            const int g = add.left;
            EXPECT_GT(g, 0);
            EXPECT_EQ(banner.Width(), client.Width());
            EXPECT_EQ(list.top, banner.bottom);
            EXPECT_EQ(list.Width(), client.Width());
            EXPECT_EQ(list.bottom, client.bottom - add.Height() - 2 * g) << height;
            EXPECT_EQ(add.top, list.bottom + g);
            EXPECT_EQ(link.top, add.top + 5);
            EXPECT_EQ(close.right, client.right - g);
            EXPECT_EQ(close.top, add.top);
            EXPECT_EQ(upload.right, close.left - g);
            EXPECT_EQ(upload.top, add.top);
        }
    });
}

TEST_F(BatchDialog, TheLinkOpensTheMediaRequirements)
{
    auto worker = MakeWorker(false);
    CUploaderCommunicator communicator;
    BatchFrame frame(&communicator);
    CBatchUploadDlg dialog(&frame, true, &parent, worker.get());
    // In place before the dialog runs, so the click's launch is recorded for the checks below.
    Win32::LaunchRecorder launches;
    WithDialog(dialog, [&](HWND window) {
        // The anchor covers the link's whole text, so its centre is a spot that reacts to a click.
        const POINT at = MfcTest::CenterOf(::GetDlgItem(window, IDC_BATCH_MEDIA_REQUIREMENTS));
        Ui::Test::Click(at.x, at.y);
        MfcTest::Pump();
    });
    const auto launched = launches.Launches();
    ASSERT_EQ(launched.size(), 1u);
    const CString expected = GetHelpTopicUrl(L"batch_upload_supported_formats");
    // The expected address comes from the same function the dialog uses, so this looks for the
    // topic's name in it; comparing the two alone would not notice a wrong topic.
    EXPECT_NE(expected.Find(L"target=batch_upload_supported_formats&"), -1);
    EXPECT_EQ(U(CString(launched[0].arguments.at(0).c_str())), U(expected));
}

TEST_F(BatchDialog, SubmittingARowOrAllRemovesWhatTheFrameTook)
{
    Picture("first.png");
    Picture("second.png");
    Picture("third.png");
    FakeUploaderPipe pipe(AliveUploader);
    CUploaderCommunicator communicator;
    BatchFrame frame(&communicator);
    // Matches second.png, because an item's title is its file name without the extension.
    frame.refused = {"second"};
    auto worker = MakeWorker(true);
    for (const char* name : {"first.png", "second.png", "third.png"})
        worker->AddFile(P(sources / name));
    ASSERT_TRUE(worker->WaitUntilProcessed(30000));

    Ui::Test::MessageBoxResponder boxes;
    // Each refusal may bring up a message box. They are answered here so that none holds up the
    // test.
    boxes.AnswerAll(IDOK);
    std::vector<int> shownStates;
    // Arms a single modal loop, so it has to be called before the action that is expected to show
    // results.
    auto noteResults = [&] {
        Ui::Test::RunInNextModalLoop([&](HWND results) {
            // The state is noted only when the window belongs to a results dialog; a different
            // dialog adds nothing and the comparison of states then fails. The window is closed in
            // either case.
            if (auto* shown = dynamic_cast<CResultsDlg*>(CWnd::FromHandlePermanent(results)))
                shownStates.push_back(shown->GetState());
            ::PostMessage(results, WM_CLOSE, 0, 0);
        });
    };
    CBatchUploadDlg dialog(&frame, true, &parent, worker.get());
    WithDialog(dialog, [&](HWND window) {
        // Rows a third of the list high, as the control measures them.
        CRect listClient, row;
        dialog.GetListCtrl().GetClientRect(&listClient);
        ASSERT_TRUE(dialog.GetListCtrl().GetItemRect(0, &row, LVIR_BOUNDS));
        EXPECT_EQ(row.Height(), listClient.Height() / 3);

        // One row: the frame takes it, the batch result shows, the row goes.
        noteResults();
        dialog.OnUploadPresentation(0);
        // With the first item gone, index 0 now means second.png, which is why the next submission
        // uses the same index and meets the refusal.
        EXPECT_EQ(Sources(*worker), (std::vector<std::string>{"second.png", "third.png"}));
        EXPECT_EQ(shownStates, std::vector<int>{ResultsSubmittedBatch});

        // A refused row shows nothing more and stays.
        dialog.OnUploadPresentation(0);
        // Still the one entry from the first row: a refused submission opens no results dialog.
        EXPECT_EQ(shownStates.size(), 1u);
        EXPECT_EQ(dialog.GetListCtrl().GetItemCount(), 2);

        // Upload All: the refused item alone stays listed.
        ASSERT_TRUE(UploadAllEnabled(window));
        Click(window, IDC_BATCH_UPLOAD_ALL);
        EXPECT_EQ(Sources(*worker), std::vector<std::string>{"second.png"});
        EXPECT_EQ(dialog.GetListCtrl().GetItemCount(), 1);
        EXPECT_TRUE(UploadAllEnabled(window)) << "the refused item can be tried again";
    });
    // The first two entries come from the single rows. Upload All then tries "second" again and,
    // despite its refusal, goes on to "third".
    EXPECT_EQ(frame.submitted, (std::vector<std::string>{"first", "second", "second", "third"}));
}

TEST_F(BatchDialog, ClosingWhilePreparingLeavesTheWorkToTheWorker)
{
    Picture("first.png");
    Picture("second.png");
    FakeUploaderPipe pipe(AliveUploader);
    CUploaderCommunicator communicator;
    BatchFrame frame(&communicator);
    auto worker = MakeWorker(true);
    Ui::Test::FileDialogResponder files;
    files.AnswerMany({P(sources / "first.png"), P(sources / "second.png")});
    {
        // The block destroys the dialog while the worker may still be preparing items, so its
        // destructor must have detached the window before the wait below.
        CBatchUploadDlg dialog(&frame, true, &parent, worker.get());
        WithDialog(dialog, [&](HWND window) { Click(window, IDC_BATCH_ADD_MEDIA); });
    }
    // The worker goes on without a window to tell.
    ASSERT_TRUE(worker->WaitUntilProcessed(30000));
    // Handles whatever is still queued from the closed dialog before a new one opens.
    MfcTest::Pump();
    // Everything was processed before this dialog existed, so no notice will come. The rows and
    // the enabled button must result from OnInitDialog alone.
    CBatchUploadDlg reopened(&frame, true, &parent, worker.get());
    WithDialog(reopened, [&](HWND window) {
        EXPECT_EQ(reopened.GetListCtrl().GetItemCount(), 2);
        EXPECT_TRUE(UploadAllEnabled(window)) << "the prepared items are there when the dialog opens again";
    });
}

// Run by BatchDialogOnX in a child process on an Xvfb display.
TEST_F(BatchDialog, DISABLED_ShownOnTheDisplay)
{
    const char* display = std::getenv("DISPLAY");
    const char* backend = std::getenv("VORLANE_DISPLAY");
    // Fails instead of skipping when run by hand elsewhere, so the comparison cannot seem to have
    // passed. Both variables are tested for null before the string is built.
    ASSERT_TRUE(display && backend && std::string(backend) == "x11") << "runs on an X display only";
    // One item that becomes ready and one that fails, so the comparison covers both kinds of row.
    Picture("first.png");
    WriteFile(sources / "broken.png", "not a picture");
    auto worker = MakeWorker(true);
    worker->AddFile(P(sources / "first.png"));
    worker->AddFile(P(sources / "broken.png"));
    ASSERT_TRUE(worker->WaitUntilProcessed(30000));
    CUploaderCommunicator communicator;
    BatchFrame frame(&communicator);
    CBatchUploadDlg dialog(&frame, true, &parent, worker.get());
    // A separate connection to the same display, which reads the pixels the server really holds.
    Vorlane::Testing::XClient x(display);
    ASSERT_TRUE(x.Connected());
    WithDialog(dialog, [&](HWND window) {
        RECT rect;
        ::GetWindowRect(window, &rect);
        // Kept outside the condition so that the failure message can give the last count.
        long differing = 0;
        // Drawing reaches the X server with some delay, so the comparison is repeated for up to 10
        // seconds while messages are pumped, and it ends at the first exact match.
        const bool same = Vorlane::Testing::PumpUntil(
            [&] {
                differing = Ui::Test::CountDifferentPixels(x.Screenshot(rect), Ui::Test::RenderWindow(window));
                return differing == 0;
            },
            10000, window);
        EXPECT_TRUE(same) << differing << " pixels differ between the display and the render";
    });
}

TEST(BatchDialogOnX, TheDisplayShowsWhatTheDialogRenders)
{
    Vorlane::Testing::XvfbServer server;
    ASSERT_TRUE(server.Running()) << "no Xvfb: " << server.Error();
    // The test needs a process whose display is the new server, hence the child. It is named in
    // full with its DISABLED_ prefix, which keeps it out of ordinary runs.
    const auto run = Vorlane::Testing::RunTestInChild("BatchDialog.DISABLED_ShownOnTheDisplay", server.Display());
    EXPECT_EQ(run.exitCode, 0) << "child output:\n" << run.output;
    // GoogleTest also exits with 0 when a filter matches no test. The summary line shows that the
    // one test really ran, for instance after a rename.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << "the child ran:\n" << run.output;
}
