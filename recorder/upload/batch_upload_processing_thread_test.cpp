// The batch worker over generated media, the media-information provider
// and the shell's thumbnails.

#include "recorder/upload/batch_upload_processing_thread.h"

#include "recorder/upload/presentation_helper.h"
#include "recorder/upload/test_main_frame.h"
#include "recorder/upload/upload_test_support.h"
#include "recorder/upload/uploader_communicator.h"

#include "foundation/presentation/media_file_info.h"
#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/ui/message_box.h"
#include "platform/ui/messages.h"
#include "platform/ui/test_api.h"
#include "platform/win32/file_api.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"
#include "timeline/mediainfo/media_file_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

namespace {

std::string U(const CString& text) { return Win32::ToUtf8(text); }
CString W(const fs::path& path) { return Win32::FromUtf8(path.string()); }

// Makes path with ffmpeg from a test pattern; extra: the encoder options.
void Generate(const fs::path& path, const std::string& extra)
{
    // The 160x120 picture at 10 frames a second is where the sizes in the checks below come from.
    // The path stands in single quotes for the shell, so it must hold none itself; -nostdin keeps
    // ffmpeg from reading the test's input and -y lets it overwrite an earlier file.
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=10 " +
                                extra + " '" + path.string() + "'";
    // A fatal failure here leaves only Generate, not the calling test, which then goes on without
    // the file.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A missing folder gives an empty set, so a check for an empty result also holds when the folder
// was never made.
std::set<std::string> FilesIn(const fs::path& folder)
{
    std::set<std::string> names;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
    return names;
}

// rfind with position 0 can match only at the start, which makes it a prefix test for the eight
// signature bytes; an empty file fails it.
bool IsPng(const std::string& path)
{
    return ReadFile(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0;
}

// Swaps in the real media-information provider for the length of a test and gives each test a
// folder for its source files, kept apart from the batch folder so that both can be checked on
// their own.
class BatchWorker : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        previous = SetMediaFileInfoProvider(&GetMediaFileInfo);
        sources = CurrentRoot() / "sources";
        fs::create_directories(sources);
    }
    void TearDown() override
    {
        // Lifted here as well as in the test, because a failed ASSERT returns before the test's
        // own reset and the limit would then reach the next test.
        Win32::Testing::SetDiskFullAfter(-1);
        SetMediaFileInfoProvider(previous);
        GdiplusTest::Started::TearDown();
    }

    MediaFileInfoProvider previous = nullptr;
    fs::path sources;
};

} // namespace

TEST(CopyInChunks, CopiesEveryLengthAroundTheChunkSize)
{
    const fs::path folder = CurrentRoot();
    // Covers no chunk at all, a single byte, one byte either side of 64 KiB, exactly one chunk,
    // and three full chunks with a rest of 7. The last source, 196615 bytes, stays on disk for the
    // checks after the loop.
    for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{3 * 65536 + 7}}) {
        std::string bytes(size, '\0');
        // Adding the size shifts the pattern between passes: the first byte is 0xFF for 65535 and
        // 0x00 for 65536, so bytes left from the pass before would show up.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 131 + size);
        WriteFile(folder / "source", bytes);
        EXPECT_EQ(CopyFileInChunks(W(folder / "source"), W(folder / "copy")), CopyResult::Copied) << size;
        EXPECT_EQ(ReadFile(folder / "copy"), bytes) << size;
    }
    EXPECT_EQ(CopyFileInChunks(W(folder / "missing"), W(folder / "copy2")), CopyResult::Failed);
    EXPECT_FALSE(fs::exists(folder / "copy2"));
    // The folder "no" does not exist, so here it is the target that cannot be opened, while above
    // it was the source.
    EXPECT_EQ(CopyFileInChunks(W(folder / "source"), W(folder / "no" / "copy")), CopyResult::Failed);

    // The flag is set before the copy begins, so even the earliest stop must give a failure and
    // leave no partial file.
    std::atomic<bool> stop{true};
    EXPECT_EQ(CopyFileInChunks(W(folder / "source"), W(folder / "stopped"), &stop), CopyResult::Failed);
    EXPECT_FALSE(fs::exists(folder / "stopped")) << "a stopped copy is removed";

    // The source has 196615 bytes, so the limit falls inside the second chunk: 65536 bytes fit,
    // 131072 do not. Part of the copy has therefore been written when the disk fills, and it must
    // be gone afterwards.
    Win32::Testing::SetDiskFullAfter(70000);
    EXPECT_EQ(CopyFileInChunks(W(folder / "source"), W(folder / "full")), CopyResult::DiskFull);
    Win32::Testing::SetDiskFullAfter(-1);
    EXPECT_FALSE(fs::exists(folder / "full"));
}

TEST_F(BatchWorker, ClassifiesEachKindOfMediaAndCopiesItIntoTheBatchFolder)
{
    Generate(sources / "h264.mp4", "-t 1 -c:v libx264 -pix_fmt yuv420p");
    // The same container as h264.mp4 with another codec: the worker has to look into the file, as
    // the extension alone cannot tell the two apart.
    Generate(sources / "part2.mp4", "-t 1 -c:v mpeg4");
    Generate(sources / "picture.png", "-frames:v 1");
    // The upper-case extension checks that the choice of media kind ignores case.
    Generate(sources / "animation.GIF", "-t 0.3 -f gif");
    WriteFile(sources / "project.qvxproj", "<project/>");
    WriteFile(sources / "broken.png", "not a picture");
    WriteFile(sources / "noextension", "neither a video");

    CBatchUploadProcessingThread worker(W(CurrentRoot() / "BatchUploadList.xml"), W(CurrentRoot() / "BatchUploads"));
    worker.Start();
    const fs::path batch = CurrentRoot() / "BatchUploads";
    for (const char* name :
         {"h264.mp4", "part2.mp4", "picture.png", "animation.GIF", "project.qvxproj", "broken.png", "noextension"})
        worker.AddFile(W(sources / name));
    // Queued a second time while the first entry is still listed, whatever state that one has
    // reached; the count of 7 below depends on it being ignored.
    worker.AddFile(W(sources / "h264.mp4"));
    ASSERT_TRUE(worker.WaitUntilProcessed(60000));

    std::vector<UploadListItem> items;
    worker.GetPresentations(items);
    ASSERT_EQ(items.size(), 7u) << "the first file again adds nothing";

    struct Expected {
        int state;
        const char* statusText;
        int mainType;     // type of the copy's entry; -1: no entry
        int width, height;
        bool thumbnail;
    };
    // Rows follow the order of the AddFile calls. part2.mp4 fails with its codec as the status
    // text but is still measured, while broken.png and noextension fail unmeasured, with an empty
    // text and a size of 0 x 0. A file without an extension counts as the screen type.
    const Expected expected[] = {
        {4, "", kFileTypeScreen, 160, 120, true},  {2, "mp4v", kFileTypeScreen, 160, 120, false},
        {4, "", kFileTypePicture, 160, 120, true}, {4, "", kFileTypePicture, 160, 120, true},
        {4, "", kFileTypeProject, 0, 0, false},    {2, "", kFileTypePicture, 0, 0, false},
        {2, "", kFileTypeScreen, 0, 0, false},
    };
    for (size_t i = 0; i < items.size(); ++i) {
        const UploadListItem& item = items[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(item.presentation.batchSourceFile);
        EXPECT_EQ(item.state, e.state);
        EXPECT_EQ(U(item.statusText), e.statusText);
        EXPECT_EQ(item.presentation.isVideoUploadedByUser, 1);
        // Failed items must have an entry too: classification comes after the copy, so their copy
        // exists and is listed. The ASSERT guards the access to the first element.
        ASSERT_FALSE(item.presentation.files.empty());
        const PresentationFile& copy = item.presentation.files[0];
        EXPECT_EQ(copy.type, e.mainType);
        EXPECT_EQ(copy.fileWidth, e.width);
        EXPECT_EQ(copy.fileHeight, e.height);
        EXPECT_EQ(fs::path(copy.path).parent_path(), batch) << "the entry names the copy";
        EXPECT_EQ(fs::path(copy.path).filename().string().rfind("BatchUpload_", 0), 0u);
        EXPECT_EQ(ReadFile(copy.path), ReadFile(item.presentation.batchSourceFile)) << "byte for byte";
        EXPECT_EQ(CPresentationHelper::HasFileOfType(item.presentation, kFileTypeThumbnail), e.thumbnail);
        PresentationFile thumbnail;
        if (e.thumbnail) {
            ASSERT_TRUE(item.presentation.FindFile(0, kFileTypeThumbnail, thumbnail));
            EXPECT_TRUE(IsPng(thumbnail.path)) << thumbnail.path;
            EXPECT_EQ(fs::path(thumbnail.path).parent_path(), batch);
        }
    }
    EXPECT_EQ(U(items[0].presentation.title), "h264");
    // The clip lasts one second and durations are in milliseconds; 900 leaves room for the
    // container's rounding.
    EXPECT_GE(items[0].presentation.duration, 900);
    // A fresh item is untrimmed, so its trim end is the whole duration.
    EXPECT_EQ(items[0].presentation.trimend, items[0].presentation.duration);
    EXPECT_EQ(items[0].presentation.maxresolution, std::make_pair(160, 120));

    // Every file in the batch folder belongs to an item.
    size_t listed = 0;
    // By the table above these are seven copies and three thumbnails, 10 in all. A larger count on
    // disk would mean a file that no item would ever delete, a smaller one an entry without its
    // file.
    for (const UploadListItem& item : items)
        listed += item.presentation.files.size();
    EXPECT_EQ(FilesIn(batch).size(), listed);
    EXPECT_TRUE(fs::exists(sources / "h264.mp4"));

    // The saved list holds the results.
    CPresentationList saved(true, 4);
    // The worker is still running, so the results must have reached the disk by the time the wait
    // returned and not only through Stop.
    ASSERT_TRUE(saved.Load(W(CurrentRoot() / "BatchUploadList.xml")));
    EXPECT_EQ(saved.Size(), 7u);

    worker.Stop();
    EXPECT_TRUE(FilesIn(batch).empty()) << "stopping discards the copies";
    EXPECT_TRUE(fs::exists(sources / "project.qvxproj"));
    // Loaded anew, because Stop has to write the emptied list as well as clear the one in memory.
    ASSERT_TRUE(saved.Load(W(CurrentRoot() / "BatchUploadList.xml")));
    EXPECT_EQ(saved.Size(), 0u);
}

// With 300000 bytes to copy and room for 100000, the second chunk fails. Unlike a file that cannot
// be classified, such an item keeps no entry, since its partial copy is deleted.
TEST_F(BatchWorker, AFullDiskGivesItsOwnStateAndNoCopy)
{
    WriteFile(sources / "big.mp4", std::string(300000, 'v'));
    Win32::Testing::SetDiskFullAfter(100000);
    CBatchUploadProcessingThread worker(W(CurrentRoot() / "list.xml"), W(CurrentRoot() / "BatchUploads"));
    worker.Start();
    worker.AddFile(W(sources / "big.mp4"));
    ASSERT_TRUE(worker.WaitUntilProcessed(20000));
    Win32::Testing::SetDiskFullAfter(-1);
    UploadListItem item;
    ASSERT_TRUE(worker.GetPresentation(0, item));
    EXPECT_EQ(item.state, kUploadStateDiskFull);
    EXPECT_TRUE(item.presentation.files.empty());
    EXPECT_TRUE(FilesIn(CurrentRoot() / "BatchUploads").empty());
}

TEST_F(BatchWorker, ARemovedItemsResultIsDroppedWithItsCopy)
{
    // Large enough that the removal usually comes during the copy.
    {
        std::FILE* file = std::fopen((sources / "long.mp4").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // 64 pieces of 1 MiB make 64 MiB, which is 1024 chunks for the worker to copy.
        std::string chunk(1 << 20, 'x');
        for (int i = 0; i < 64; ++i)
            std::fwrite(chunk.data(), 1, chunk.size(), file);
        std::fclose(file);
    }
    CBatchUploadProcessingThread worker(W(CurrentRoot() / "list.xml"), W(CurrentRoot() / "BatchUploads"));
    worker.Start();
    worker.AddFile(W(sources / "long.mp4"));
    // Follows AddFile without a wait. The checks at the end must hold whether the removal comes
    // before, during or after the copy; the second call finds the list empty.
    EXPECT_TRUE(worker.RemovePresentation(0));
    EXPECT_FALSE(worker.RemovePresentation(0));
    WriteFile(sources / "next.qvxproj", "p");
    // With the long file removed, no item would be waiting and the wait could return while its
    // copy was still being written. One thread handles the items in turn, so once this project is
    // done the dropped result has been dealt with too.
    worker.AddFile(W(sources / "next.qvxproj"));
    ASSERT_TRUE(worker.WaitUntilProcessed(60000));
    std::vector<UploadListItem> items;
    worker.GetPresentations(items);
    ASSERT_EQ(items.size(), 1u) << "the removed item stays removed";
    EXPECT_EQ(items[0].state, kUploadStateReady);
    EXPECT_EQ(FilesIn(CurrentRoot() / "BatchUploads").size(), 1u) << "only the project's copy is left";
}

// Builds by hand what an earlier run would leave, a saved list and its files, and then starts a
// worker on it.
TEST_F(BatchWorker, AStartDiscardsTheCopiesOfTheLastRunButNothingOutside)
{
    const fs::path batch = CurrentRoot() / "BatchUploads";
    fs::create_directories(batch);
    WriteFile(batch / "BatchUpload_1.mp4", "copy");
    WriteFile(batch / "BatchUpload_2._thumb", "thumb");
    WriteFile(CurrentRoot() / "users.mp4", "keep");
    CPresentation presentation;
    presentation.AddFile(kFileTypeScreen, 1, 1, 1, (batch / "BatchUpload_1.mp4").string(), 0);
    presentation.AddFile(kFileTypeThumbnail, 0, 0, 0, (batch / "BatchUpload_2._thumb").string(), 0);
    // As text this path begins with the batch folder, but the ".." leads out of it. A plain prefix
    // comparison would delete the user's file.
    presentation.AddFile(kFileTypeProject, 0, 0, 0, (batch / ".." / "users.mp4").string(), 0);
    CPresentationList list(true, 4);
    // The result is ignored because no list exists yet. The call still has to come first: Save
    // takes no path of its own.
    list.Load(W(CurrentRoot() / "BatchUploadList.xml"));
    list.Append(UploadListItem(presentation, CCachedLogin(), 4));
    ASSERT_TRUE(list.Save());

    CBatchUploadProcessingThread worker(W(CurrentRoot() / "BatchUploadList.xml"), W(batch));
    // Nothing is waited for afterwards, so Start must have finished the discarding before it
    // returns.
    worker.Start();
    std::vector<UploadListItem> items;
    worker.GetPresentations(items);
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(FilesIn(batch).empty());
    EXPECT_EQ(ReadFile(CurrentRoot() / "users.mp4"), "keep");
    CPresentationList saved(true, 4);
    ASSERT_TRUE(saved.Load(W(CurrentRoot() / "BatchUploadList.xml")));
    EXPECT_EQ(saved.Size(), 0u);
}

namespace {

// Stands in for the main frame: it answers the profile question with 7 and refuses just the
// presentation titled "refused".
class TakingFrame : public RecorderUploadTest::TestMainFrame {
public:
    using TestMainFrame::TestMainFrame;
    bool ChooseUploadProfile(int* profileId, bool, bool, bool) override
    {
        *profileId = 7;
        return true;
    }
    bool SubmitPresentation(CPresentation* presentation) override
    {
        // Recorded before the decision, so taken counts the attempts, refused ones included, and
        // holds each presentation as it was when handed over.
        taken.push_back(*presentation);
        return presentation->title != L"refused";
    }
    std::vector<CPresentation> taken;
};

} // namespace

TEST_F(BatchWorker, SubmittingRemovesWhatTheFrameTookAndKeepsTheRest)
{
    RecorderUploadTest::FakeUploaderPipe pipe(
        [](const RecorderUploadTest::ReceivedRequest&) { return RecorderUploadTest::FakeUploaderPipe::Reply(L"Alive"); });
    CUploaderCommunicator communicator;
    TakingFrame frame(&communicator);
    for (const char* name : {"first.png", "refused.png", "last.png"})
        Generate(sources / name, "-frames:v 1");
    WriteFile(sources / "broken.mp4", "x");
    CBatchUploadProcessingThread worker(W(CurrentRoot() / "list.xml"), W(CurrentRoot() / "BatchUploads"));
    worker.Start();
    // broken.mp4 goes first, so index 0 is an item that is not ready and the pictures follow at 1
    // to 3.
    for (const char* name : {"broken.mp4", "first.png", "refused.png", "last.png"})
        worker.AddFile(W(sources / name));
    ASSERT_TRUE(worker.WaitUntilProcessed(30000));

    EXPECT_FALSE(worker.SubmitItem(&frame, 0)) << "state 2";
    // Index 9 lies past the four items and must be refused without reaching the frame.
    EXPECT_FALSE(worker.SubmitItem(&frame, 9));
    EXPECT_TRUE(frame.taken.empty());

    Ui::Test::MessageBoxResponder boxes;
    // The one refusal makes SubmitAll report that not everything went; the responder answers that
    // box with OK.
    boxes.Expect(IDOK, L"Unable to copy all");
    EXPECT_FALSE(worker.SubmitAll(&frame));
    // broken.mp4 is passed over, and last.png is still handed over after refused.png failed.
    ASSERT_EQ(frame.taken.size(), 3u);
    for (const CPresentation& taken : frame.taken) {
        EXPECT_FALSE(CPresentationHelper::HasFileOfType(taken, kFileTypeThumbnail)) << "thumbnails go before";
        EXPECT_EQ(taken.profileId, 7);
    }
    std::vector<UploadListItem> items;
    worker.GetPresentations(items);
    // What stays keeps its order: the broken item at 0 and the refused one, which moved from index
    // 2 to 1 when first.png left.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].state, kUploadStateFailed);
    EXPECT_EQ(U(items[1].presentation.title), "refused");

    frame.taken.clear();
    EXPECT_FALSE(worker.SubmitItem(&frame, 1)) << "refused again";
    EXPECT_EQ(frame.taken.size(), 1u) << "a second try hands over only what is left";
}

namespace {

// Its profile question stands for the modal dialogs of a submission: while
// it is open, another file is added and must be processed.
class AskingFrame : public TakingFrame {
public:
    AskingFrame(IUploaderCommunicator* communicator, std::function<void()> whileAsking)
        : TakingFrame(communicator), m_whileAsking(std::move(whileAsking))
    {
    }
    bool ChooseUploadProfile(int* profileId, bool forceSignIn, bool hasVideo, bool hasImage) override
    {
        // Runs inside SubmitItem on the test's own thread, at the point where a real frame would
        // show its dialog.
        m_whileAsking();
        return TakingFrame::ChooseUploadProfile(profileId, forceSignIn, hasVideo, hasImage);
    }

private:
    std::function<void()> m_whileAsking;
};

} // namespace

TEST_F(BatchWorker, ProcessingGoesOnWhileASubmissionShowsItsDialogs)
{
    RecorderUploadTest::FakeUploaderPipe pipe(
        [](const RecorderUploadTest::ReceivedRequest&) { return RecorderUploadTest::FakeUploaderPipe::Reply(L"Alive"); });
    CUploaderCommunicator communicator;
    for (const char* name : {"first.png", "second.png"})
        Generate(sources / name, "-frames:v 1");
    CBatchUploadProcessingThread worker(W(CurrentRoot() / "list.xml"), W(CurrentRoot() / "BatchUploads"));
    worker.Start();
    worker.AddFile(W(sources / "first.png"));
    ASSERT_TRUE(worker.WaitUntilProcessed(30000));

    bool processedMeanwhile = false;
    AskingFrame frame(&communicator, [&] {
        worker.AddFile(W(sources / "second.png"));
        // The result of the wait is what proves the point. m_lock is recursive, so AddFile on this
        // thread would succeed even if SubmitItem held it, but the worker's thread would be shut
        // out and the wait would time out.
        processedMeanwhile = worker.WaitUntilProcessed(30000);
    });
    EXPECT_TRUE(worker.SubmitItem(&frame, 0));
    EXPECT_TRUE(processedMeanwhile) << "the worker waited for the dialog";
    ASSERT_EQ(frame.taken.size(), 1u);
    EXPECT_EQ(U(frame.taken[0].title), "first");
    std::vector<UploadListItem> items;
    worker.GetPresentations(items);
    // The list grew while the submission was open, and it must be the submitted item that goes,
    // not the one added meanwhile.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(U(items[0].presentation.title), "second");
    EXPECT_EQ(items[0].state, kUploadStateReady);
}

TEST(PresentationHelper, FormatsApproximateDurations)
{
    struct Case {
        long long seconds;
        const char* text;
    };
    // Seconds are cut off, not rounded: 90 gives 1 minute. Hours do not turn into days: 3 * 86400
    // + 61 seconds is 72 hours and 61 seconds, so "72 hours 1 minute". Just the value 1 takes the
    // singular.
    for (const Case& c : {Case{0, "Under a minute"}, Case{59, "Under a minute"}, Case{60, "1 minute"},
                          Case{90, "1 minute"}, Case{120, "2 minutes"}, Case{3600, "1 hour 0 minutes"},
                          Case{3660, "1 hour 1 minute"}, Case{7200, "2 hours 0 minutes"},
                          Case{90000, "25 hours 0 minutes"}, Case{86400 * 3 + 61, "72 hours 1 minute"}})
        EXPECT_EQ(U(CPresentationHelper::FormatApproximateDuration(c.seconds)), c.text) << c.seconds;
}

TEST(PresentationHelper, SizesCountTheSourceOrTheListedFiles)
{
    WriteFile(CurrentRoot() / "a", std::string(10, 'a'));
    WriteFile(CurrentRoot() / "b", std::string(32, 'b'));
    CPresentation presentation;
    presentation.AddFile(0, 0, 0, 0, (CurrentRoot() / "a").string(), 0);
    presentation.AddFile(1, 0, 0, 0, (CurrentRoot() / "missing").string(), 0);
    presentation.AddFile(2, 0, 0, 0, (CurrentRoot() / "b").string(), 0);
    RecorderUploadTest::LogCapture log;
    // 10 + 32 bytes; the missing file counts as 0 and is logged without ending the sum.
    EXPECT_EQ(CPresentationHelper::GetPresentationSize(presentation), 42);
    EXPECT_TRUE(log.Contains("SizeOfAllFilesInNonBatchPresentation(): Failed to get the file size for file "));
    // Once a batch source is set it alone is measured: 32 and not 42, although the three entries
    // are still listed.
    presentation.batchSourceFile = (CurrentRoot() / "b").string();
    EXPECT_EQ(CPresentationHelper::GetPresentationSize(presentation), 32);
    presentation.batchSourceFile = (CurrentRoot() / "gone").string();
    EXPECT_EQ(CPresentationHelper::GetPresentationSize(presentation), 0);
}
