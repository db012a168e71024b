// The batch list and the portable list handing their items to the real
// uploader (Portavo in debug mode) against the Ovanta test server: what
// arrives there, byte for byte, and what each list keeps when one item of
// two fails.

#include "recorder/upload/batch_upload_processing_thread.h"
#include "recorder/upload/test_main_frame.h"
#include "recorder/upload/upload_test_support.h"
#include "recorder/upload/uploader_communicator.h"
#include "recorder/upload/usb_upload_list.h"

#include "foundation/presentation/media_file_info.h"
#include "foundation/settings/app_locations.h"
#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/messages.h"
#include "platform/ui/test_api.h"
#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/portavo_fixture.h"
#include "testing/temp_root.h"
#include "timeline/mediainfo/media_file_info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

namespace {

// Submits recordings end to end: ffmpeg makes small media files, a list hands them to the frame,
// the communicator writes the jobs, and the uploader sends them to a local server whose files and
// titles are then compared. The fixture brings up server, uploader, login and profile in that
// order, because each step needs the one before. A submission returns before the transfer is done,
// so arrival is polled for. Both tests have one of two items refused and then submit again, to
// show that nothing is handed over twice.
CString W(const fs::path& path) { return Win32::FromUtf8(path.string()); }
std::string U(const CString& text) { return Win32::ToUtf8(text); }

// The main frame as far as the lists need it: one signed-in presenter and
// profile; a submission writes the job through the real communicator and
// has the uploader start on it.
class SignedInFrame : public RecorderUploadTest::TestMainFrame {
public:
    // The communicator is borrowed and must outlive the frame, while the presenter is copied, so
    // it has to be complete, auth code included, before the frame is built.
    SignedInFrame(CUploaderCommunicator* communicator, const CCachedLogin& presenter, int profileId)
        : TestMainFrame(communicator), m_communicator(communicator), m_presenter(presenter), m_profileId(profileId)
    {
    }
    bool IsSignedIn() override { return true; }
    // Answers at once with the fixed profile and ignores the three flags. The counter shows how
    // often a submission asked.
    bool ChooseUploadProfile(int* profileId, bool, bool, bool) override
    {
        ++profileRequests;
        *profileId = m_profileId;
        return true;
    }
    bool SubmitPresentation(CPresentation* presentation) override
    {
        // Any result but 0 is a refusal: the item is reported as failed, no job is counted and the
        // uploader is not started.
        if (m_communicator->SubmitPresentationAs(*presentation, m_presenter) != 0)
            return false;
        ++jobsWritten;
        // Comes after the job is written, so that the uploader finds it when it starts on its
        // work.
        m_communicator->RestartUploads();
        return true;
    }
    int profileRequests = 0;
    // Counts accepted jobs only, whereas profileRequests also grows when every item is then
    // refused.
    int jobsWritten = 0;

private:
    CUploaderCommunicator* m_communicator;
    CCachedLogin m_presenter;
    int m_profileId;
};

class ListsThroughPortavo : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        // The provider is shared by the whole process, so the previous one is kept and put back in
        // TearDown.
        previousProvider = SetMediaFileInfoProvider(&GetMediaFileInfo);
        server = std::make_unique<Vorlane::Testing::OvantaServerInstance>();
        ASSERT_TRUE(server->Started());
        portavo = std::make_unique<Vorlane::Testing::DebugPortavo>(VORLANE_PORTAVO, server->Url());
        ASSERT_TRUE(portavo->Registered());
        ASSERT_TRUE(portavo->WaitUntilReady(communicator, server->Url()));
        CString email;
        int errorCode = 0;
        ASSERT_EQ(communicator.Authenticate(L"alice", L"secret", presenter.fullName, email, errorCode), 0);
        presenter.userName = L"alice";
        presenter.email = email;
        // Can only be read once Authenticate has succeeded, since the code belongs to that
        // session. Jobs are submitted with this presenter.
        presenter.authCode = communicator.GetSessionAuthCode();
        ASSERT_TRUE(communicator.GetUserProfilesRecordSettings());
        CArray<CProfileCacheData> profiles;
        CArray<FolderCacheData> folders;
        communicator.GetCachedUserProfilesRecordSettings(profiles, folders);
        // Guards the access to profiles[0] just below.
        ASSERT_GE(profiles.GetSize(), 1);
        frame = std::make_unique<SignedInFrame>(&communicator, presenter, profiles[0].id);
        fs::create_directories(U(GetQueuedPresentationsFolder()));
    }
    void TearDown() override
    {
        frame.reset();
        // TearDown also runs when an ASSERT ended SetUp early, and then there may be no uploader
        // yet. It is stopped before the server it talks to goes away.
        if (portavo)
            portavo->Stop();
        portavo.reset();
        server.reset();
        SetMediaFileInfoProvider(previousProvider);
        GdiplusTest::Started::TearDown();
    }

    // Waits until the server holds a complete file for every named local
    // file; then each must equal it byte for byte.
    ::testing::AssertionResult Arrived(const std::map<std::string, fs::path>& expected)
    {
        const auto end = std::chrono::steady_clock::now() + 60s;
        std::map<std::string, int64_t> found;
        while (found.size() < expected.size()) {
            // Each round starts afresh from the server's present files, so an id from an earlier
            // round is not carried over.
            found.clear();
            // A file counts only when its name matches and its size equals the local one, which
            // keeps a transfer still in progress from being compared too early.
            for (const auto& file : (*server)->Files())
                for (const auto& [name, local] : expected)
                    for (const auto& [key, value] : file.fields)
                        if (key == "fileName" && fs::path(value).filename() == name &&
                            file.size == fs::file_size(local))
                            found[name] = file.id;
            // Checked before the deadline, so a round that finds everything succeeds even if it
            // ends after the 60 seconds.
            if (found.size() == expected.size())
                break;
            if (std::chrono::steady_clock::now() >= end)
                return ::testing::AssertionFailure() << found.size() << " of " << expected.size() << " files arrived";
            std::this_thread::sleep_for(100ms);
        }
        // Equal size does not mean equal content, so each file is compared as well. The first
        // difference ends the check and names the file.
        for (const auto& [name, local] : expected)
            if (auto same = server->FileEquals(found[name], local); !same)
                return same << " (" << name << ")";
        return ::testing::AssertionSuccess();
    }

    // One entry for each presentationTitle parameter, in the order the server lists its
    // presentations; a test below relies on the newest being last.
    std::vector<std::string> ServerTitles()
    {
        std::vector<std::string> titles;
        for (const auto& presentation : (*server)->Presentations())
            for (const auto& [key, value] : presentation.parameters)
                if (key == "presentationTitle")
                    titles.push_back(value);
        return titles;
    }

    MediaFileInfoProvider previousProvider = nullptr;
    std::unique_ptr<Vorlane::Testing::OvantaServerInstance> server;
    std::unique_ptr<Vorlane::Testing::DebugPortavo> portavo;
    CUploaderCommunicator communicator;
    CCachedLogin presenter;
    std::unique_ptr<SignedInFrame> frame;
};

// The extra options decide the kind of file: at 10 frames a second "-t 2" gives 20 frames, and
// "-frames:v 1" a single picture. The path stands in single quotes for the shell, so it must not
// contain one itself.
void Generate(const fs::path& path, const std::string& extra)
{
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=10 " +
                                extra + " '" + path.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Closes the results dialog that a fully successful submission shows.
void CloseNextResults()
{
    // To be called before the submission, which blocks in the dialog until something closes it.
    Ui::Test::RunInNextModalLoop([](HWND results) { ::PostMessage(results, WM_COMMAND, IDCANCEL, 0); });
}

} // namespace

TEST_F(ListsThroughPortavo, ABatchItemArrivesWholeAndAFailedSecondStaysListed)
{
    const fs::path sources = CurrentRoot() / "sources";
    fs::create_directories(sources);
    Generate(sources / "lecture.mp4", "-t 2 -c:v libx264 -pix_fmt yuv420p");
    Generate(sources / "slide.png", "-frames:v 1");
    // Read before the submission, to show at the end that the source file was not changed.
    const std::string lectureBytes = ReadFile(sources / "lecture.mp4");

    CBatchUploadProcessingThread worker(W(CurrentRoot() / "BatchUploadList.xml"), W(CurrentRoot() / "BatchUploads"));
    worker.Start();
    worker.AddFile(W(sources / "lecture.mp4"));
    worker.AddFile(W(sources / "slide.png"));
    // Files are processed on the worker's thread, and items are submitted only once they are
    // ready, so both must be finished before the states are checked.
    ASSERT_TRUE(worker.WaitUntilProcessed(60000));
    std::vector<UploadListItem> items;
    worker.GetPresentations(items);
    ASSERT_EQ(items.size(), 2u);
    ASSERT_EQ(items[0].state, kUploadStateReady) << U(items[0].statusText);
    ASSERT_EQ(items[1].state, kUploadStateReady) << U(items[1].statusText);
    // The server names a file as the job does: by the copy in the batch folder.
    std::string lectureCopy;
    // The thumbnail is skipped because the name wanted is that of the media copy, under which the
    // file will appear on the server.
    for (const PresentationFile& file : items[0].presentation.files)
        if (file.type != kFileTypeThumbnail)
            lectureCopy = fs::path(file.path).filename().string();
    ASSERT_NE(lectureCopy.find("BatchUpload_"), std::string::npos) << lectureCopy;
    // The picture's copy vanishes from the batch folder: its hand-off is refused.
    for (const PresentationFile& file : items[1].presentation.files)
        if (file.type != kFileTypeThumbnail)
            fs::remove(file.path);

    Ui::Test::MessageBoxResponder boxes;
    // Has to be in place before SubmitAll, which waits for an answer to the box. Pending() at 0
    // afterwards proves that the box did appear.
    boxes.Expect(IDOK, L"Unable to copy all");
    // False means that some item failed, not that none went: the lecture has been handed over all
    // the same.
    EXPECT_FALSE(worker.SubmitAll(frame.get()));
    EXPECT_EQ(boxes.Pending(), 0u);
    worker.GetPresentations(items);
    ASSERT_EQ(items.size(), 1u) << "the item the uploader took leaves the list";
    EXPECT_EQ(fs::path(items[0].presentation.batchSourceFile).filename(), "slide.png");
    // A second list object reads the file from disk, so this checks what was saved and not what
    // the worker holds in memory.
    CPresentationList saved(true, kUploadStateReady);
    ASSERT_TRUE(saved.Load(W(CurrentRoot() / "BatchUploadList.xml")));
    EXPECT_EQ(saved.Size(), 1u) << "the list file follows";

    EXPECT_TRUE(Arrived({{lectureCopy, sources / "lecture.mp4"}})) << "byte for byte the source";
    // One title only: the refused item left no presentation on the server.
    EXPECT_EQ(ServerTitles().size(), 1u);
    EXPECT_EQ(ReadFile(sources / "lecture.mp4"), lectureBytes) << "the source is left alone";
    EXPECT_TRUE(fs::exists(sources / "slide.png"));

    // A second Submit All hands over nothing twice: the failed item fails alone.
    Ui::Test::MessageBoxResponder again;
    again.Expect(IDOK, L"Unable to copy all");
    EXPECT_FALSE(worker.SubmitAll(frame.get()));
    // Still 1 after two submissions, so the lecture was not sent again. The profile was asked for
    // in both, once per SubmitAll and not once per item.
    EXPECT_EQ(frame->jobsWritten, 1);
    EXPECT_EQ(frame->profileRequests, 2);
    worker.GetPresentations(items);
    EXPECT_EQ(items.size(), 1u);
    worker.Stop();
}

// The drive's files are copied to the local folder and the job names those copies; the originals
// are deleted only when the item has been handed over.
TEST_F(ListsThroughPortavo, APortableItemArrivesWholeAndAFailedSecondKeepsItsDriveFiles)
{
    const fs::path drive = CurrentRoot() / "drive" / "Recordings";
    const fs::path local = CurrentRoot() / "local" / "Recordings";
    fs::create_directories(drive);
    fs::create_directories(local);
    Generate(drive / "talk.mp4", "-t 2 -c:v libx264 -pix_fmt yuv420p");
    Generate(drive / "talk_thumb.png", "-frames:v 1");
    Generate(drive / "second.mp4", "-t 1 -c:v libx264 -pix_fmt yuv420p");
    const std::string talkBytes = ReadFile(drive / "talk.mp4");
    // A file of another recording with the same name already lies in the local folder.
    WriteFile(local / "talk.mp4", "an earlier recording");

    // Builds an item without looking at the disk, which is how one can name a missing file.
    // "_thumb" in a name makes it a thumbnail, any other name a screen file. The seconds of the
    // date are the number of files, so two files give 10:15:02.
    auto recording = [&](const std::string& name, const std::vector<std::string>& files) {
        CPresentation presentation;
        presentation.title = Win32::FromUtf8(name);
        presentation.creationdate = "2024-03-04T10:15:0" + std::to_string(files.size()) + ".0000000-05:00";
        for (const std::string& file : files)
            presentation.AddFile(file.find("_thumb") != std::string::npos ? kFileTypeThumbnail : kFileTypeScreen,
                                 160, 120, 2000, (drive / file).string(), 0);
        return presentation;
    };
    const fs::path listFile = drive / "recordings.xml";
    {
        // This list goes out of scope before the next one is built from the same paths, so the
        // items submitted below have come through recordings.xml.
        CUsbUploadList list(W(listFile), W(drive), W(local));
        list.AddPresentation(recording("talk", {"talk.mp4", "talk_thumb.png"}), presenter);
        // Its second file is missing on the drive: the uploader refuses the job.
        list.AddPresentation(recording("second", {"second.mp4", "second_camera.mp4"}), presenter);
    }
    CUsbUploadList list(W(listFile), W(drive), W(local));

    Ui::Test::MessageBoxResponder boxes;
    boxes.Expect(IDOK, L"Unable to copy all");
    EXPECT_FALSE(list.SubmitAll(frame.get()));
    EXPECT_EQ(boxes.Pending(), 0u);

    std::vector<UploadListItem> items;
    list.GetPresentations(items);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(U(items[0].presentation.title), "second") << "the title of a failed item stays as it was";
    EXPECT_TRUE(fs::exists(drive / "second.mp4")) << "nothing of a refused item is deleted";
    EXPECT_FALSE(fs::exists(drive / "talk.mp4")) << "a handed-over item's drive files go";
    EXPECT_FALSE(fs::exists(drive / "talk_thumb.png"));
    EXPECT_EQ(ReadFile(local / "talk.mp4"), "an earlier recording");

    // The job names the copy in the local folder; the server gets its bytes.
    const fs::path copy = local / "talk (2).mp4";
    // The name talk.mp4 was taken by the earlier recording, so the copy gets a number instead of
    // overwriting it.
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(ReadFile(copy), talkBytes);
    EXPECT_TRUE(Arrived({{"talk (2).mp4", copy}}));
    // The presenter's name is put before the title on its way to the server. The list keeps the
    // bare title of a refused item, or a second attempt would add the prefix twice.
    EXPECT_EQ(ServerTitles(), std::vector<std::string>{U(presenter.fullName) + " - talk"});

    // Once the missing file is back, the item goes alone, once, with one prefix.
    Generate(drive / "second_camera.mp4", "-t 1 -c:v libx264 -pix_fmt yuv420p");
    // No box is expected this time: when all items succeed a results dialog opens, and SubmitAll
    // would wait in it.
    CloseNextResults();
    EXPECT_TRUE(list.SubmitAll(frame.get()));
    list.GetPresentations(items);
    EXPECT_TRUE(items.empty());
    // The copies have their plain names, so the refused attempt must not have left one behind that
    // pushes this to "second (2).mp4".
    EXPECT_TRUE(Arrived({{"second.mp4", local / "second.mp4"}, {"second_camera.mp4", local / "second_camera.mp4"}}));
    EXPECT_EQ(ServerTitles().size(), 2u);
    EXPECT_EQ(ServerTitles().back(), U(presenter.fullName) + " - second");
    EXPECT_FALSE(fs::exists(drive / "second.mp4"));

    // With the uploader gone nobody is asked for a profile and nothing is copied.
    Generate(drive / "third.mp4", "-t 1 -c:v libx264 -pix_fmt yuv420p");
    list.AddPresentation(recording("third", {"third.mp4"}), presenter);
    portavo->Stop();
    // Noted just before the call, so the comparison covers this submission alone. An unchanged
    // count shows that the uploader is looked for before a profile is requested.
    const int asked = frame->profileRequests;
    Ui::Test::MessageBoxResponder gone;
    gone.Expect(IDOK, L"No uploader present");
    EXPECT_FALSE(list.SubmitAll(frame.get()));
    EXPECT_EQ(gone.Pending(), 0u);
    EXPECT_EQ(frame->profileRequests, asked);
    EXPECT_FALSE(fs::exists(local / "third.mp4"));
    EXPECT_TRUE(fs::exists(drive / "third.mp4"));
}
