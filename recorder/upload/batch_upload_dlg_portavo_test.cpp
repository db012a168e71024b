// The batch upload dialog against the real uploader (Portavo) and the test
// server: imported media are prepared, submitted with Upload All and
// uploaded byte for byte.

#include "recorder/upload/batch_upload_dlg.h"

#include "recorder/upload/batch_test_support.h"
#include "recorder/upload/batch_upload_processing_thread.h"
#include "recorder/upload/cached_login.h"
#include "recorder/upload/test_main_frame.h"
#include "recorder/upload/uploader_communicator.h"

#include "foundation/settings/app_locations.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/shell/file_dialog.h"
#include "platform/ui/test_api.h"
#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/portavo_fixture.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

namespace {

std::string U(const CString& text) { return Win32::ToUtf8(text); }
std::wstring P(const fs::path& path) { return Win32::WideFromUtf8(path.string()); }

// The frame as the recorder's answers it once signed in: the first profile,
// and each hand-off through the communicator, refused by title on request.
class SignedInFrame : public RecorderUploadTest::TestMainFrame {
public:
    SignedInFrame(CUploaderCommunicator* communicator, CCachedLogin presenter)
        : TestMainFrame(communicator), communicator(communicator), presenter(std::move(presenter))
    {
    }

    bool IsSignedIn() override { return true; }
    CArray<CProfileCacheData>& GetProfileCache() override { return profiles; }
    // Answers without asking the user. With no profile it returns false and leaves the caller's id
    // as it was.
    bool ChooseUploadProfile(int* profileId, bool, bool, bool) override
    {
        if (profiles.GetSize() == 0)
            return false;
        *profileId = profiles[0].id;
        return true;
    }
    bool SubmitPresentation(CPresentation* presentation) override
    {
        // Decided before the communicator is involved, so a refused item leaves nothing behind
        // that Portavo could upload.
        if (refusedTitle == U(presentation->title))
            return false;
        // The communicator answers -1 when it could not take the presentation; any other value
        // counts as accepted.
        return communicator->SubmitPresentationAs(*presentation, presenter) != -1;
    }

    CUploaderCommunicator* communicator;
    CCachedLogin presenter;
    CArray<CProfileCacheData> profiles;
    std::string refusedTitle;
};

std::string FieldValue(const Vorlane::OvantaServer::Fields& fields, const std::string& name)
{
    // The first field of that name wins. A field that is not there gives an empty string, which
    // matches none of the copies the test looks up.
    for (const auto& [key, value] : fields)
        if (key == name)
            return value;
    return {};
}

// Searching backwards from position 0 can match only at the very start, so this tests the PNG
// signature as a prefix.
bool IsPng(const std::string& path) { return ReadFile(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

class BatchUploadEndToEnd : public RecorderUploadTest::BatchMediaTest {};

} // namespace

TEST_F(BatchUploadEndToEnd, ImportedMediaArePreparedSubmittedAndUploadedByteForByte)
{
    CWinApp app(L"Batch Upload End To End");
    Vorlane::Testing::OvantaServerInstance server;
    ASSERT_TRUE(server.Started());
    // The server has to run first, because Portavo is started with its address.
    Vorlane::Testing::DebugPortavo portavo(VORLANE_PORTAVO, server.Url());
    ASSERT_TRUE(portavo.Registered());
    CUploaderCommunicator communicator;
    ASSERT_TRUE(portavo.WaitUntilReady(communicator, server.Url()));
    CString displayName, email;
    int errorCode = 0;
    ASSERT_EQ(communicator.Authenticate(L"alice", L"secret", displayName, email, errorCode), 0);
    ASSERT_TRUE(communicator.GetUserProfilesRecordSettings());
    fs::create_directories(Win32::ToUtf8(GetQueuedPresentationsFolder()));

    CCachedLogin presenter;
    presenter.authCode = communicator.GetSessionAuthCode();
    presenter.userName = L"alice";
    presenter.fullName = displayName;
    presenter.email = email;
    SignedInFrame frame(&communicator, presenter);
    CArray<FolderCacheData> folders;
    // Fills the frame's own profile array, from which ChooseUploadProfile and the dialog's filter
    // choice then read. The folders are required by the call but not used here.
    communicator.GetCachedUserProfilesRecordSettings(frame.profiles, folders);
    ASSERT_GT(frame.profiles.GetSize(), 0);
    // Prepared items take the file name without its extension as their title, so this refuses
    // animation.gif.
    frame.refusedTitle = "animation";

    // The sources cover each outcome: an H.264 video that becomes ready, an MPEG-4 Part 2 video
    // that is turned down, two pictures, a project file and an .mp4 that holds no media.
    Generate("h264.mp4", "-t 1 -c:v libx264 -pix_fmt yuv420p");
    Generate("part2.mp4", "-t 1 -c:v mpeg4");
    Generate("picture.png", "-frames:v 1");
    Generate("animation.gif", "-t 0.3 -f gif");
    WriteFile(sources / "project.qvxproj", "<project/>");
    WriteFile(sources / "unreadable.mp4", "no media at all");
    // Taken before the import and keyed by full path. It later gives the size to expect on the
    // server and shows whether a source was altered.
    std::map<std::string, std::string> sourceBytes;
    for (const auto& entry : fs::directory_iterator(sources))
        sourceBytes[entry.path().string()] = ReadFile(entry.path());

    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, L"Start page", WS_POPUP | WS_VISIBLE, CRect(0, 0, 600, 480), nullptr, 0));
    CBatchUploadProcessingThread worker; // BatchUploadList.xml and BatchUploads of the root
    worker.Start();
    // The folder's name ends in a slash, and parent_path removes that empty last part. The result
    // can then be compared with the parent_path of a copy.
    const fs::path batch = fs::path(Win32::ToUtf8(worker.GetBatchFolder())).lexically_normal().parent_path();

    Ui::Test::FileDialogResponder files;
    // The first file comes again at the end, so seven paths should lead to six items.
    files.AnswerMany({P(sources / "h264.mp4"), P(sources / "part2.mp4"), P(sources / "picture.png"),
                      P(sources / "animation.gif"), P(sources / "project.qvxproj"), P(sources / "unreadable.mp4"),
                      P(sources / "h264.mp4")});
    Ui::Test::MessageBoxResponder boxes;
    // One box is allowed for, and the check for pending boxes after the dialog closes shows that
    // it really appeared.
    boxes.Expect(IDOK);   // the refused item's failure
    // The server reports the name of the copy, not of the source, so this map leads back from one
    // to the other.
    std::map<std::string, std::string> copyToSource;   // file name of each copy to its source
    int readyItems = 0;

    CBatchUploadDlg dialog(&frame, true, &parent, &worker);
    // Registered before DoModal, which does not return until this body has posted IDCANCEL.
    Ui::Test::RunInNextModalLoop([&](HWND window) {
        MfcTest::Pump();
        const HWND uploadAll = ::GetDlgItem(window, IDC_BATCH_UPLOAD_ALL);
        EXPECT_FALSE(::IsWindowEnabled(uploadAll)) << "an empty list";
        ::SendMessage(window, WM_COMMAND, MAKEWPARAM(IDC_BATCH_ADD_MEDIA, BN_CLICKED),
                      reinterpret_cast<LPARAM>(::GetDlgItem(window, IDC_BATCH_ADD_MEDIA)));
        {
            std::vector<UploadListItem> items;
            worker.GetPresentations(items);
            bool anyReady = false;
            for (const auto& item : items)
                anyReady = anyReady || item.state == kUploadStateReady;
            // The worker is already running, so an item may be ready by now. The button is checked
            // only if the snapshot holds none; no messages are pumped in between, so a notice
            // cannot have enabled it.
            if (!anyReady) {
                EXPECT_FALSE(::IsWindowEnabled(uploadAll)) << "nothing prepared yet";
            }
        }
        // This wait does not dispatch the worker's notices, so the Pump after it is what lets the
        // dialog enable its button.
        ASSERT_TRUE(worker.WaitUntilProcessed(60000));
        MfcTest::Pump();
        EXPECT_TRUE(::IsWindowEnabled(uploadAll)) << "ready items and Portavo alive";

        std::vector<UploadListItem> items;
        worker.GetPresentations(items);
        ASSERT_EQ(items.size(), 6u) << "the first file again adds nothing";
        EXPECT_EQ(dialog.GetListCtrl().GetItemCount(), 6);
        struct Expected {
            int state;
            const char* statusText;
            int mainType;
            bool thumbnail;
        };
        // In the order of choosing. State 4 is the ready state and state 2 a failed item; "mp4v"
        // is the code of the video format that was turned down, while the unreadable file has no
        // text. The project file is ready without a thumbnail.
        const Expected expected[] = {
            {4, "", kFileTypeScreen, true},  {2, "mp4v", kFileTypeScreen, false}, {4, "", kFileTypePicture, true},
            {4, "", kFileTypePicture, true}, {4, "", kFileTypeProject, false},    {2, "", kFileTypeScreen, false},
        };
        for (size_t i = 0; i < items.size(); ++i) {
            const UploadListItem& item = items[i];
            SCOPED_TRACE(item.presentation.batchSourceFile);
            EXPECT_EQ(item.state, expected[i].state);
            EXPECT_EQ(U(item.statusText), expected[i].statusText);
            ASSERT_FALSE(item.presentation.files.empty());
            const PresentationFile& copy = item.presentation.files[0];
            EXPECT_EQ(copy.type, expected[i].mainType);
            EXPECT_EQ(fs::path(copy.path).parent_path(), batch) << "the entry names the copy";
            PresentationFile thumbnail;
            EXPECT_EQ(item.presentation.FindFile(0, kFileTypeThumbnail, thumbnail), expected[i].thumbnail);
            if (expected[i].thumbnail) {
                EXPECT_TRUE(IsPng(thumbnail.path));
                EXPECT_EQ(fs::path(thumbnail.path).parent_path(), batch);
            }
            // The refused item is left out because its files never reach the server. Thumbnails
            // are left out because the server's list of files is compared with the size of this
            // map.
            if (item.state == kUploadStateReady && U(item.presentation.title) != frame.refusedTitle) {
                ++readyItems;
                for (const auto& file : item.presentation.files)
                    if (file.type != kFileTypeThumbnail)
                        copyToSource[fs::path(file.path).filename().string()] = item.presentation.batchSourceFile;
            }
        }
        EXPECT_EQ(items[2].presentation.files[0].fileWidth, 160) << "the picture's size";
        EXPECT_EQ(items[2].presentation.files[0].fileHeight, 120);

        // Upload All: the results dialog of the batch, then only the refused
        // and the failed items stay.
        Ui::Test::RunInNextModalLoop([](HWND results) { ::PostMessage(results, WM_CLOSE, 0, 0); });
        ::SendMessage(window, WM_COMMAND, MAKEWPARAM(IDC_BATCH_UPLOAD_ALL, BN_CLICKED),
                      reinterpret_cast<LPARAM>(uploadAll));
        MfcTest::Pump();
        std::vector<std::string> left;
        worker.GetPresentations(items);
        for (const auto& item : items)
            left.push_back(fs::path(item.presentation.batchSourceFile).filename().string());
        // What was not taken keeps its order: the unsupported video, the refused picture and the
        // unreadable file.
        EXPECT_EQ(left, (std::vector<std::string>{"part2.mp4", "animation.gif", "unreadable.mp4"}));
        EXPECT_EQ(dialog.GetListCtrl().GetItemCount(), 3);
        ::PostMessage(window, WM_COMMAND, IDCANCEL, 0);
    });
    dialog.DoModal();
    EXPECT_EQ(boxes.Pending(), 0u) << "the refused item was reported";
    // Four items were ready, and the refused animation is not counted: the H.264 video, the
    // picture and the project file remain.
    ASSERT_EQ(readyItems, 3);

    // Portavo uploads one presentation per submitted item.
    ASSERT_TRUE(communicator.RestartUploads());
    const auto end = std::chrono::steady_clock::now() + 90s;
    // Done when the server holds as many files as were submitted, each known by its copy's name
    // and as long as its source. Sizes are cheap to poll; the contents are compared once, after
    // the wait.
    auto complete = [&] {
        const auto uploaded = server->Files();
        if (uploaded.size() != copyToSource.size())
            return false;
        for (const auto& file : uploaded) {
            const auto found = copyToSource.find(fs::path(FieldValue(file.fields, "fileName")).filename().string());
            if (found == copyToSource.end() || server->StoredFileSize(file.id) != sourceBytes[found->second].size())
                return false;
        }
        return true;
    };
    while (!complete() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(200ms);
    // Asked once more, so an upload that finishes just as the time runs out still passes, and a
    // timeout reports how far it got.
    ASSERT_TRUE(complete()) << server->Files().size() << " of " << copyToSource.size() << " files uploaded";
    EXPECT_EQ(server->Presentations().size(), 3u);
    for (const auto& file : server->Files()) {
        const std::string& source = copyToSource[fs::path(FieldValue(file.fields, "fileName")).filename().string()];
        EXPECT_TRUE(server.FileEquals(file.id, source)) << source;
    }
    // The import works on copies, so the chosen files must have the same bytes as before.
    for (const auto& [path, bytes] : sourceBytes)
        EXPECT_EQ(ReadFile(path), bytes) << path << " is left as it was";
    EXPECT_EQ(ImportCounts(), std::vector<std::string>{"7"}) << "all seven chosen paths are counted";

    worker.Stop();
    parent.DestroyWindow();
    portavo.Stop();
}
