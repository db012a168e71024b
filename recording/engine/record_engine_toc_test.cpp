// The table of contents from the presentation host's slide show, on the
// test machine's manual clock: one entry per new slide between the header
// and the footer, none while paused, a file per segment, and the portable
// copy's thumbnail taken again after the first entry.

#include "recording/engine/engine_test_support.h"

#include "foundation/settings/app_locations.h"
#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/mfc/afx_ole.h"
#include "platform/win32/text.h"
#include "recording/engine/toc_test_support.h"
#include "recording/powerpoint/powerpoint_host_test_support.h"

#include <fstream>
#include <iterator>

namespace EngineTesting {
namespace {

namespace fs = std::filesystem;
using namespace PowerPoint;

// Runs slide shows in a presentation host beside a recording and reads the resulting TOC files
// back. The fixture opens the lecture; a test then starts the show with RunShow and the recording
// with StartRecording, and alternates GotoSlide with Advance, which moves the clock so that frames
// arrive. The order of the two starts matters: a show already running gives an entry at the
// recording's start, a later one gives its first entry when it begins. The lecture's texts carry
// markup and control characters to exercise the escaping.
const char kLecture[] = R"(<presentation name="Lecture" width="720" height="540">
  <slide background="#203040"><shape kind="title" text="Gas &amp; &lt;liquid&gt;"/>
    <shape text="Pressure\u000Bvolume \u0001"/><notes><shape text="Say it\u000Aslowly"/></notes></slide>
  <slide background="#602010"><shape kind="title" text="Two"/><shape text="B"/></slide>
  <slide background="#106020"><shape kind="title" text="Three"/></slide>
</presentation>)";

// The host and the interface pointers into it last for one test, and TearDown ends them in a fixed
// order.
class EngineToc : public EngineTest {
protected:
    void SetUp() override
    {
        // OLE has to be up before the host is used, since its objects are reached through COM
        // pointers.
        ASSERT_TRUE(AfxOleInit());
        EngineTest::SetUp();
        // A fatal failure inside the base SetUp returns only from that function, so it has to be
        // asked for here before the host is started.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(host.Start());
        m_presentation = host.Open(kLecture);
    }
    void TearDown() override
    {
        // The base fixture goes down while the host and its show still exist. The interface
        // pointers are released before the host ends and OLE shuts down, since a later Release
        // would call into a closed COM.
        EngineTest::TearDown();
        view.Release();
        m_presentation.Release();
        host.End();
        AfxOleTerm();
    }
    void RunShow() { view = host.Show(m_presentation); }
    // The TOC files the presentation lists, in order.
    std::vector<fs::path> TocFiles() const
    {
        std::vector<fs::path> files;
        for (const PresentationFile& file : presentation.files)
            if (file.type == kFileTypeToc)
                files.push_back(file.path);
        return files;
    }
    // Every entry at least one frame after the one before.
    static void ExpectSpacedByAFrame(const TocFileContents& toc)
    {
        // Starting at 1 lets a file with fewer than two entries pass. The 1e-9 absorbs rounding in
        // the subtraction: 0.366 - 0.3 need not come out as exactly 0.066.
        for (std::size_t i = 1; i < toc.entries.size(); ++i)
            EXPECT_GE(toc.entries[i].time - toc.entries[i - 1].time, 0.066 - 1e-9) << i;
    }

    PowerPointTesting::HostSession host;
    CComPtr<_Presentation> m_presentation;
    CComPtr<SlideShowView> view;
};

TEST_F(EngineToc, EachNewSlideGivesOneEntryAndAChangeWhilePausedNone)
{
    RunShow();
    StartRecording();
    Advance(1000);
    ASSERT_EQ(view->GotoSlide(2, msoFalse), S_OK);
    Advance(1000);
    // OnSlideChanged returns when the position equals m_lastSlide, so slide 2 keeps its single
    // entry.
    ASSERT_EQ(view->GotoSlide(2, msoFalse), S_OK) << "the same slide again";
    Advance(500);
    engine->Pause();
    // OnSlideChanged leaves before it stores the position, so m_lastSlide stays 2 and slide 3
    // still counts as new after the resume.
    ASSERT_EQ(view->GotoSlide(3, msoFalse), S_OK) << "while paused";
    engine->Resume();
    ASSERT_EQ(view->GotoSlide(2, msoFalse), S_OK) << "the last slide is still the second";
    Advance(500);
    ASSERT_EQ(view->GotoSlide(3, msoFalse), S_OK);
    // No time is advanced after the last change, so its entry is still pending and is written as
    // the segment ends.
    engine->StopOnEvent();

    const std::vector<fs::path> files = TocFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string(), PathOf(engine->GetScreenFile()).stem().string() + "_ppt.xml");
    const TocFileContents toc = ReadTocFile(files[0]);
    EXPECT_TRUE(toc.header) << toc.text;
    EXPECT_TRUE(toc.footer) << toc.text;
    ASSERT_EQ(toc.entries.size(), 3u) << toc.text;
    EXPECT_EQ(toc.entries[0].title, "Gas &amp; &lt;liquid&gt;");
    // Equal positions mean that the first time in the file is the 0.3 s one, not merely that such
    // a time occurs somewhere.
    EXPECT_EQ(toc.text.find("<TOCTime>0.300000</TOCTime>"), toc.text.find("<TOCTime>")) << "the first entry at 0";
    // The vertical tab has become a space and the character with code 1 has gone, while the markup
    // characters stay escaped.
    EXPECT_EQ(toc.entries[0].body, " Gas &amp; &lt;liquid&gt;  Pressure volume  ") << "no control character";
    EXPECT_EQ(toc.entries[0].notes, " Say it slowly");
    EXPECT_EQ(toc.entries[1].title, "Two");
    EXPECT_EQ(toc.entries[1].body, " Two  B ");
    EXPECT_LT(toc.entries[1].time, 2.1) << "written from the frames after the change";
    EXPECT_EQ(toc.entries[2].title, "Three");
    ExpectSpacedByAFrame(toc);
    EXPECT_EQ(XmllintComplaint(files[0]), "");

    // The presentation's reader takes the first title.
    presentation.title.Empty();
    // The title was emptied beforehand, so the text compared below cannot be one left from
    // earlier.
    presentation.EnsureTitle();
    EXPECT_EQ(Win32::ToUtf8(presentation.title), "Gas & <liquid>");
}

TEST_F(EngineToc, ARolloverEndsTheSegmentsFileAndTheNextSegmentOpensItsOwn)
{
    RunShow();
    StartRecording();
    Advance(1000);
    ASSERT_EQ(view->GotoSlide(2, msoFalse), S_OK);
    // No time passes between the change and the rollover, so the entry for slide 2 has to be
    // finished into the first file.
    engine->Rollover();
    Advance(1000);
    ASSERT_EQ(view->GotoSlide(3, msoFalse), S_OK);
    Advance(1000);
    engine->StopOnEvent();

    const std::vector<fs::path> files = TocFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(files[0], files[1]);
    const TocFileContents first = ReadTocFile(files[0]), second = ReadTocFile(files[1]);
    EXPECT_TRUE(first.header && first.footer) << first.text;
    ASSERT_EQ(first.entries.size(), 2u) << first.text;
    EXPECT_EQ(first.entries[1].title, "Two") << "the pending entry is written at the rollover";
    EXPECT_TRUE(second.header && second.footer) << second.text;
    // Slide 2, still on show when the second segment opened, is not listed again.
    ASSERT_EQ(second.entries.size(), 1u) << second.text;
    EXPECT_EQ(second.entries[0].title, "Three");
    for (const fs::path& file : files)
        EXPECT_EQ(XmllintComplaint(file), "") << file;
}

TEST_F(EngineToc, WithoutAShowTheFileHasNoEntryAndATestRecordingHasNoFile)
{
    StartRecording();
    Advance(1000);
    engine->StopOnEvent();
    const std::vector<fs::path> files = TocFiles();
    ASSERT_EQ(files.size(), 1u);
    const TocFileContents toc = ReadTocFile(files[0]);
    EXPECT_EQ(toc.text, std::string(kTocHeader) + kTocFooter);

    RunShow();
    StartRecording(kRecordingTest);
    // With m_test set, OnSlideChanged returns before it asks the program anything.
    ASSERT_EQ(view->GotoSlide(2, msoFalse), S_OK);
    Advance(1000);
    engine->StopOnEvent();
    EXPECT_EQ(TocFiles().size(), 1u);
    for (const PresentationFile& file : testPresentation.files)
        EXPECT_NE(file.type, kFileTypeToc);
}

TEST_F(EngineToc, APortableRecordingsThumbnailIsTakenAgainAfterTheFirstEntryOnly)
{
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
    // The fixture's engine gives way to one constructed with false, because OnVideoCallback makes
    // no thumbnail while m_installed is set. The listener is taken off the old engine before that
    // one is destroyed.
    engine->RemoveListener(&frame);
    engine = std::make_unique<CRecordEngine>(false, &presentation, &testPresentation);
    frame.SetEngine(engine.get());
    engine->AddListener(&frame);
    engine->Init(true);
    const fs::path thumbnail = PathOf(GetThumbnailFile());
    // Reads the file anew at each call. A missing file gives an empty string, which the assertion
    // on fifth catches.
    const auto bytes = [&] {
        std::ifstream in(thumbnail, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };

    StartRecording();
    Advance(1000);
    const std::string fifth = bytes();
    ASSERT_FALSE(fifth.empty());
    RunShow(); // the show's beginning is the first slide change
    Advance(1000);
    const std::string afterEntry = bytes();
    EXPECT_NE(afterEntry, fifth) << "the frame after the first entry";
    // The first entry has already set m_contentsThumbnailTaken, so this second one requests no
    // picture.
    ASSERT_EQ(view->GotoSlide(2, msoFalse), S_OK);
    Advance(1000);
    EXPECT_EQ(bytes(), afterEntry) << "once per recording";
    engine->StopOnEvent();
    // GDI+ stays up until the recording has stopped, as the video callback draws and saves with
    // it.
    Gdiplus::GdiplusShutdown(token);
}

} // namespace
} // namespace EngineTesting
