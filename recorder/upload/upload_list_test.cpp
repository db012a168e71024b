// The list file and the submission of ready items over a scripted uploader.

#include "recorder/upload/upload_list.h"

#include "recorder/upload/results_dlg.h"
#include "recorder/upload/test_main_frame.h"
#include "recorder/upload/upload_test_support.h"
#include "recorder/upload/uploader_communicator.h"

#include "foundation/util/usage_data.h"
#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/wnd.h"
#include "platform/outside/tallybird/tallybird.h"
#include "platform/ui/message_box.h"
#include "platform/ui/messages.h"
#include "platform/ui/test_api.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;
using RecorderUploadTest::FakeUploaderPipe;
using RecorderUploadTest::MakePresentation;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::WriteFile;

namespace {

// Gives UTF-8, so expectations can compare with plain literals and failures print readable text.
std::string U(const CString& text) { return Win32::ToUtf8(text); }

// Derives every field from name, so a test can tell presenters apart by any of them. The full name
// carries "&", "<" and ">", which the list file must escape and give back unchanged.
CCachedLogin Presenter(const wchar_t* name)
{
    CCachedLogin presenter;
    presenter.authCode = CString(L"auth-") + name;
    presenter.userName = name;
    presenter.fullName = CString(name) + L" Example & <Co>";
    presenter.email = CString(name) + L"@example.org";
    return presenter;
}

std::string ReadText(const fs::path& path)
{
    // Binary mode keeps line ends as they are on disk. A file that can't be opened reads as an
    // empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// The items get states 1, 2 and 4 while both lists are built with 4, so the last loop shows that a
// state does not survive the file.
TEST(PresentationListFile, RoundTripsItemsWithFullPaths)
{
    CPresentationList list(true, 4);
    CPresentation first = MakePresentation(2);
    first.title = L"Caf\u00e9 <one>";
    first.batchSourceFile = "/src/a.mp4";
    const fs::path file = CurrentRoot() / "list.xml";
    // Nothing exists at this path yet. The call is made for its side effect of setting the path
    // that Save() writes to, so its result is ignored.
    list.Load(Win32::FromUtf8(file.string()));
    // The vector is spelled out as a named type so that the loop runs over real UploadListItem
    // objects. Two of the three belong to "ann", which is what makes the count of presenter
    // elements below meaningful.
    for (const UploadListItem& item : std::vector<UploadListItem>{
             UploadListItem(first, Presenter(L"ann"), 1), UploadListItem(MakePresentation(1), Presenter(L"ann"), 2),
             UploadListItem(MakePresentation(1), Presenter(L"bob"), 4)})
        list.Append(item);
    ASSERT_TRUE(list.Save());

    const std::string text = ReadText(file);
    size_t presenters = 0;
    // The blank after the name keeps the search to opening tags with attributes. Searching on from
    // at + 1 steps past the last hit; otherwise the loop would find the same one for ever.
    for (size_t at = text.find("<presenter "); at != std::string::npos; at = text.find("<presenter ", at + 1))
        ++presenters;
    EXPECT_EQ(presenters, 3u) << "one element per item, also for one presenter";
    EXPECT_NE(text.find("<ovanta Version="), std::string::npos) << text;

    CPresentationList read(true, 4);
    ASSERT_TRUE(read.Load(Win32::FromUtf8(file.string())));
    ASSERT_EQ(read.Size(), 3u);
    EXPECT_EQ(U(read.At(0).presentation.title), "Caf\u00e9 <one>");
    EXPECT_EQ(read.At(0).presentation.batchSourceFile, "/src/a.mp4");
    EXPECT_EQ(read.At(0).presentation.files.size(), 2u);
    // The list was built with true, so the file holds the whole path and needs no base folder to
    // find it again.
    EXPECT_EQ(read.At(0).presentation.files[1].path, first.files[1].path);
    EXPECT_EQ(U(read.At(0).presenter.fullName), "ann Example & <Co>");
    EXPECT_EQ(U(read.At(0).presenter.authCode), "auth-ann");
    EXPECT_EQ(U(read.At(2).presenter.email), "bob@example.org");
    for (size_t i = 0; i < read.Size(); ++i)
        EXPECT_EQ(read.At(i).state, 4) << "items read take the list's state";
}

TEST(PresentationListFile, ReadsEachPresentationOfEachPresenterAndDropsEmptyOnes)
{
    // Three presentations stand under the first presenter and the middle one has no files; the
    // second presenter has none at all. Two items therefore remain, both of "ann", in file order.
    const CPresentation one = MakePresentation(1), two = MakePresentation(1);
    // ToXml() output is cut at its presentation element, so that whatever stands before it does
    // not end up in the middle of the document.
    const std::string text = "<?xml version=\"1.0\"?><ovanta Version=\"1\">"
                             "<presenter authCode=\"a\" fullname=\"Ann\" username=\"ann\" email=\"e\"><presentations>" +
                             one.ToXml(true).substr(one.ToXml(true).find("<presentation")) +
                             "<presentation Version=\"1.0\"><title>no files</title></presentation>" +
                             two.ToXml(true).substr(two.ToXml(true).find("<presentation")) +
                             "</presentations></presenter>"
                             "<presenter authCode=\"b\" username=\"bob\"><presentations/></presenter></ovanta>";
    CPresentationList list(false, 0);
    ASSERT_TRUE(list.ReadXml(text));
    ASSERT_EQ(list.Size(), 2u);
    EXPECT_EQ(list.At(0).presentation.files[0].path, one.files[0].path);
    EXPECT_EQ(list.At(1).presentation.files[0].path, two.files[0].path);
    EXPECT_EQ(U(list.At(1).presenter.userName), "ann");
    EXPECT_EQ(list.At(1).state, 0);
}

// Each case is a different way for Load() to find no usable items. The list must come out empty
// yet still know where to save, so that a damaged or absent file can be replaced.
TEST(PresentationListFile, BadFilesGiveAnEmptyListAndKeepThePath)
{
    struct Case {
        const char* name;
        const char* bytes; // null: no file
    };
    for (const Case& c : {Case{"missing", nullptr}, Case{"empty", ""}, Case{"malformed", "<ovanta><presenter"},
                          Case{"other root", "<other><presenter/></other>"}, Case{"binary", "\x01\xff\xfe\x00"}}) {
        const fs::path file = CurrentRoot() / (std::string(c.name) + ".xml");
        if (c.bytes)
            WriteFile(file, c.bytes);
        CPresentationList list(true, 4);
        // The list starts with one item, so a size of 0 afterwards proves that Load() drops old
        // content even when it reads nothing.
        list.Append(UploadListItem(MakePresentation(1), Presenter(L"ann"), 4));
        list.Load(Win32::FromUtf8(file.string()));
        EXPECT_EQ(list.Size(), 0u) << c.name;
        EXPECT_EQ(U(list.GetPath()), file.string()) << c.name;
        EXPECT_TRUE(list.Save()) << c.name << ": the first save writes the file";
        // An empty list must itself be a valid file: loading it succeeds, unlike a load that fails
        // and merely leaves no items.
        CPresentationList again(true, 4);
        EXPECT_TRUE(again.Load(Win32::FromUtf8(file.string()))) << c.name;
        EXPECT_EQ(again.Size(), 0u);
    }
}

// Both folders hold files of the same names. The list is written from driveA and read with driveB
// as its base, so a path into driveA in the result would mean that a folder had travelled with the
// XML.
TEST(PresentationListFile, NamesOnlyResolveUnderTheReadersRecordingsFolder)
{
    const fs::path driveA = CurrentRoot() / "driveA" / "Recordings";
    const fs::path driveB = CurrentRoot() / "driveB" / "Recordings";
    fs::create_directories(driveA);
    fs::create_directories(driveB);
    CPresentation presentation;
    for (const char* name : {"screen.mp4", "toc.xml"}) {
        WriteFile(driveA / name, "a");
        WriteFile(driveB / name, "b");
    }
    presentation.AddFile(kFileTypeScreen, 640, 480, 1000, (driveA / "screen.mp4").string(), 0);
    presentation.AddFile(kFileTypeToc, 0, 0, 0, (driveA / "toc.xml").string(), 0);
    // The source path is a second place where a folder could slip into the text, so it gets one
    // that is easy to search for.
    presentation.files[0].sourcePath = "/elsewhere/screen.mp4";
    CPresentationList list(false, 0);
    list.Append(UploadListItem(presentation, Presenter(L"ann"), 0));
    const std::string text = list.WriteXml();
    EXPECT_EQ(text.find(driveA.string()), std::string::npos) << "names only: " << text;
    EXPECT_EQ(text.find("/elsewhere"), std::string::npos);

    CPresentationList read(false, 0);
    // The base folder is given before reading, because the XML has only names and the reader needs
    // a folder to put in front of them.
    read.SetBaseFolder(Win32::FromUtf8(driveB.string()));
    ASSERT_TRUE(read.ReadXml(text));
    ASSERT_EQ(read.Size(), 1u);
    EXPECT_EQ(fs::path(read.At(0).presentation.files[0].path), driveB / "screen.mp4");
    EXPECT_EQ(fs::path(read.At(0).presentation.files[1].path), driveB / "toc.xml");
}

TEST(PresentationListFile, ClearDeletesOnlySourcesInsideTheOwnedFolder)
{
    const fs::path owned = CurrentRoot() / "Recordings";
    fs::create_directories(owned);
    WriteFile(owned / "inside.mp4", "x");
    WriteFile(CurrentRoot() / "outside.mp4", "y");
    CPresentation presentation = MakePresentation(2);
    presentation.files[0].sourcePath = (owned / "inside.mp4").string();
    // This path begins with the owned folder as text but leads out of it through "..". A plain
    // prefix comparison would delete outside.mp4; the check has to resolve the path first.
    presentation.files[1].sourcePath = (owned / ".." / "outside.mp4").string();
    CPresentationList list(false, 0);
    list.SetOwnedFolder(Win32::FromUtf8(owned.string()));
    list.Append(UploadListItem(presentation, Presenter(L"ann"), 0));
    // Clear() removes the items and the source files together, so the path of each file is checked
    // on the test's own copy of the presentation.
    list.Clear();
    EXPECT_EQ(list.Size(), 0u);
    EXPECT_FALSE(fs::exists(owned / "inside.mp4"));
    EXPECT_TRUE(fs::exists(CurrentRoot() / "outside.mp4"));
    EXPECT_TRUE(fs::exists(presentation.files[0].path)) << "only the second paths go";
}

namespace {

// A frame on the real communicator: counts profile requests and takes the
// presentations the script accepts.
class SubmitFrame : public RecorderUploadTest::TestMainFrame {
public:
    using TestMainFrame::TestMainFrame;

    // The id is written even when chooseProfile is false, so a caller must go by the return value
    // and not by the id. The two needs are kept from the latest call only, while profileRequests
    // adds up.
    bool ChooseUploadProfile(int* profileId, bool, bool needVideo, bool needImages) override
    {
        ++profileRequests;
        askedVideo = needVideo;
        askedImages = needImages;
        *profileId = 4711;
        return chooseProfile;
    }
    // Stores a copy before answering, so refused presentations count as submitted too, and a test
    // sees the profile id as it was at the moment of the hand-over.
    bool SubmitPresentation(CPresentation* presentation) override
    {
        submitted.push_back(*presentation);
        return refuse.count(U(presentation->title)) == 0;
    }

    int profileRequests = 0;
    bool askedVideo = false;
    bool askedImages = false;
    bool chooseProfile = true;
    // UTF-8 titles for which SubmitPresentation() answers false; empty means that it accepts
    // everything.
    std::set<std::string> refuse;
    std::vector<CPresentation> submitted;
};

class RecordingHelper : public CUploadHelper {
public:
    // The title is noted before the verdict, so prepared also lists the one that fails. With
    // failTitle empty, each preparation succeeds.
    bool PrepareForUpload(CPresentation& presentation, CCachedLogin&) override
    {
        prepared.push_back(U(presentation.title));
        return failTitle.empty() || U(presentation.title) != failTitle;
    }
    std::vector<std::string> prepared;
    std::string failTitle;
};

// The single file's type decides whether the item asks for video, images or neither. Trimming is
// left unset with a duration of 1000, so the item logs no trim event.
UploadListItem Item(const wchar_t* title, int state, int fileType = kFileTypeScreen)
{
    CPresentation presentation = MakePresentation(1);
    presentation.files[0].type = fileType;
    presentation.title = title;
    presentation.duration = 1000;
    return UploadListItem(presentation, Presenter(L"ann"), state);
}

class Submission : public GdiplusTest::Started {
protected:
    // GDI+ comes up first, as the results dialog needs it. Recorded calls are cleared before usage
    // data is configured and started, so a test finds only what its own run tracked.
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        Tallybird::Reset();
        OvantaUsageData::GetInstance().SetEnabled(true);
        auto usage = OvantaUsageData::GetInstance().GetImpl();
        usage->CreateConfig(L"https://analytics.test/", L"Recorder", L"1", L"1");
        usage->Start();
    }
    // Undoes SetUp() in reverse: usage data goes off before the recorded calls are cleared, and
    // GDI+ goes last.
    void TearDown() override
    {
        OvantaUsageData::GetInstance().SetEnabled(false);
        Tallybird::Reset();
        GdiplusTest::Started::TearDown();
    }

    // Closes the next modal dialog, noting the results state it showed.
    void CloseResults()
    {
        // Has to be called before the code that opens the dialog, since that code does not return
        // until the dialog is closed. The reset to -1 keeps a state from an earlier dialog from
        // passing as a new one.
        shownState = -1;
        Ui::Test::RunInNextModalLoop([this](HWND dialog) {
            if (auto* results = dynamic_cast<CResultsDlg*>(CWnd::FromHandlePermanent(dialog)))
                shownState = results->GetState();
            ::PostMessage(dialog, WM_CLOSE, 0, 0);
        });
    }

    // rfind() from position 0 is a prefix test: it keeps the event calls and leaves out set-up and
    // other calls, so tests can count lines by item.
    std::vector<std::string> EventLines() const
    {
        std::vector<std::string> lines;
        for (const Tallybird::Call& call : Tallybird::Calls())
            if (call.function.rfind("tbEventTrack", 0) == 0)
                lines.push_back(call.Line());
        return lines;
    }

    // -1 until a results dialog has been seen.
    int shownState = -1;
};

// Alive, with a reachable server, so the results dialog's poll keeps the list state.
RecorderUploadTest::FakeAnswer AliveUploader(const RecorderUploadTest::ReceivedRequest& request)
{
    // The two server questions need real answers; any other task gets "Alive".
    if (request.taskName == L"GetLastEndpoint")
        return FakeUploaderPipe::Reply(L"https://srv.test/api/rest.ashx");
    if (request.taskName == L"IsEndpointAvailable")
        return FakeUploaderPipe::Reply(L"True");
    return FakeUploaderPipe::Reply(L"Alive");
}

} // namespace

// States 0 and 4 are handed over and state 2 is passed by, without preparation and without a
// message. One profile request covers the whole batch.
TEST_F(Submission, HandsOverReadyItemsUnderOneProfileAndShowsTheManyState)
{
    FakeUploaderPipe pipe(AliveUploader);
    CUploaderCommunicator communicator;
    SubmitFrame frame(&communicator);
    RecordingHelper helper;
    // The screen file makes the request ask for video and the picture for images, so both flags
    // are set only if the needs of all ready items are joined.
    std::vector<UploadListItem> items{Item(L"first", 0), Item(L"failed", 2), Item(L"last", 4, kFileTypePicture)};
    std::vector<size_t> handedOver;
    // Installed first, because the dialog opens inside SubmitPresentations().
    CloseResults();
    EXPECT_TRUE(SubmitPresentations(helper, &frame, items, false, true, &handedOver));
    EXPECT_EQ(frame.profileRequests, 1);
    EXPECT_TRUE(frame.askedVideo);
    EXPECT_TRUE(frame.askedImages);
    EXPECT_EQ(helper.prepared, (std::vector<std::string>{"first", "last"}));
    ASSERT_EQ(frame.submitted.size(), 2u);
    EXPECT_EQ(frame.submitted[0].profileId, 4711);
    EXPECT_EQ(U(frame.submitted[1].title), "last");
    // The indexes count in items, not among the ready ones: the last item is 2 although it was the
    // second to be submitted.
    EXPECT_EQ(handedOver, (std::vector<size_t>{0, 2}));
    EXPECT_EQ(shownState, ResultsListSubmittedMany);
    const std::vector<std::string> events = EventLines();
    // Two items at three events each give 6. The first three belong to "first", whose title has 5
    // characters, as events[1] reports.
    ASSERT_EQ(events.size(), 6u) << "three events per item, none trimmed";
    EXPECT_NE(events[0].find("\"Batch Upload\", \"Submitted batch\", \"Batch submit\""), std::string::npos) << events[0];
    EXPECT_NE(events[1].find("\"Title length\", 5,"), std::string::npos) << events[1];
}

// "b" fails in the middle, once in the helper and once in the frame. Either way "c" must still go
// out, index 1 stays out of handedOver, and a single warning covers the batch.
TEST_F(Submission, AFailedItemIsReportedAfterTheOthersWereHandedOver)
{
    struct Case {
        const char* name;
        std::string failPrepare;
        std::set<std::string> refuse;
    };
    for (const Case& c : {Case{"preparation fails", "b", {}}, Case{"frame refuses", "", {"b"}}}) {
        FakeUploaderPipe pipe(AliveUploader);
        CUploaderCommunicator communicator;
        SubmitFrame frame(&communicator);
        frame.refuse = c.refuse;
        RecordingHelper helper;
        helper.failTitle = c.failPrepare;
        std::vector<UploadListItem> items{Item(L"a", 4), Item(L"b", 4), Item(L"c", 4)};
        std::vector<size_t> handedOver;
        Ui::Test::MessageBoxResponder boxes;
        // Expected boxes are queued before the call that shows them; Pending() at 0 then proves
        // that the box did appear.
        boxes.Expect(IDOK, L"Unable to copy all of the required files");
        EXPECT_FALSE(SubmitPresentations(helper, &frame, items, false, false, &handedOver)) << c.name;
        EXPECT_EQ(handedOver, (std::vector<size_t>{0, 2})) << c.name;
        EXPECT_EQ(boxes.Pending(), 0u) << c.name;
        ASSERT_EQ(boxes.Calls().size(), 1u) << c.name;
        EXPECT_EQ(boxes.Calls()[0].type & MB_ICONMASK, MB_ICONWARNING);
    }
}

// Both entry points must stop at the missing uploader before they ask for a profile or prepare
// files. Each shows its own box, hence two expectations.
TEST_F(Submission, WithoutAnUploaderNoProfileIsAsked)
{
    CUploaderCommunicator communicator; // nobody serves the pipe
    SubmitFrame frame(&communicator);
    RecordingHelper helper;
    std::vector<UploadListItem> items{Item(L"a", 4)};
    Ui::Test::MessageBoxResponder boxes;
    boxes.Expect(IDOK, L"Cannot upload. No uploader present.").Expect(IDOK, L"Cannot upload. No uploader present.");
    EXPECT_FALSE(SubmitPresentations(helper, &frame, items, false, true));
    EXPECT_FALSE(SubmitUploadListItem(helper, &frame, items[0], false));
    EXPECT_EQ(frame.profileRequests, 0);
    EXPECT_TRUE(helper.prepared.empty());
    EXPECT_EQ(boxes.Pending(), 0u);
    EXPECT_EQ(boxes.Calls().at(0).type & MB_ICONMASK, MB_ICONINFORMATION);
}

// Accepted gives true after one submission. Refused gives false, also after one. Without a chosen
// profile the frame is never reached, so the result is false with none.
TEST_F(Submission, OneItemReturnsWhatTheFrameAnswered)
{
    struct Case {
        bool chooseProfile;
        bool refuse;
        bool expected;
        size_t submissions;
    };
    for (const Case& c : {Case{true, false, true, 1}, Case{true, true, false, 1}, Case{false, false, false, 0}}) {
        FakeUploaderPipe pipe(AliveUploader);
        CUploaderCommunicator communicator;
        SubmitFrame frame(&communicator);
        frame.chooseProfile = c.chooseProfile;
        if (c.refuse)
            frame.refuse = {"one"};
        RecordingHelper helper;
        // A project file counts neither as video nor as images, so both needs stay false.
        UploadListItem item = Item(L"one", 4, kFileTypeProject);
        EXPECT_EQ(SubmitUploadListItem(helper, &frame, item, true), c.expected);
        EXPECT_EQ(frame.submitted.size(), c.submissions);
        EXPECT_FALSE(frame.askedVideo);
        EXPECT_FALSE(frame.askedImages);
        // The chosen id is written into the caller's item itself, not just into a copy. Without a
        // submission there is no id to check.
        if (c.submissions) {
            EXPECT_EQ(item.presentation.profileId, 4711);
        }
    }
}

// With a duration of 1000, an end of 0 means not set and an end of 1000 is the natural one, so
// neither counts. A start of 1 or an end of 999 does, and adds a fourth event.
TEST_F(Submission, TrimmedMeansAnotherStartOrEnd)
{
    struct Case {
        int trimstart, trimend;
        bool trimmed;
    };
    for (const Case& c : {Case{0, 0, false}, Case{0, 1000, false}, Case{1, 0, true}, Case{0, 999, true}}) {
        // Cleared for each case, since EventLines() returns everything recorded since the last
        // reset and the counts would add up. Usage data is then set up anew as in SetUp().
        Tallybird::Reset();
        OvantaUsageData::GetInstance().SetEnabled(true);
        auto usage = OvantaUsageData::GetInstance().GetImpl();
        usage->CreateConfig(L"https://analytics.test/", L"Recorder", L"1", L"1");
        usage->Start();
        CPresentation presentation;
        presentation.duration = 1000;
        presentation.trimstart = c.trimstart;
        presentation.trimend = c.trimend;
        presentation.description = L"abc";
        LogSubmitUsage(presentation);
        const std::vector<std::string> events = EventLines();
        ASSERT_EQ(events.size(), c.trimmed ? 4u : 3u) << c.trimstart << "/" << c.trimend;
        // "abc" has 3 characters. The trim event comes after the three fixed ones, so their
        // positions hold for trimmed and untrimmed presentations alike.
        EXPECT_NE(events[2].find("\"Description length\", 3,"), std::string::npos) << events[2];
        if (c.trimmed) {
            EXPECT_NE(events[3].find("\"Recording\", \"Trimmed\""), std::string::npos);
        }
    }
}
