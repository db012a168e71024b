/*
 * Exercises the in-memory side of a presentation record: adding, replacing and finding files, the
 * totals derived from them, title and creation date, the existence check and deletion. Simple
 * cases use made-up paths, since adding a file does not need it on disk; the table-of-contents and
 * deletion tests write real files first. Text handling is driven by tables of input and expected
 * result. The date tests change the process's time zone and a settable clock, so their fixture
 * puts both back. Tests of deletions that end in a reset copy the file list beforehand, because it
 * is empty afterwards.
 */
#include "foundation/presentation/presentation.h"

#include "foundation/presentation/presentation_test_support.h"
#include "foundation/presentation/presentation_validator.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>

namespace {

using PresentationTesting::TocText;
using PresentationTesting::TwoSegmentRecording;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::WriteFile;
namespace fs = std::filesystem;

std::string Utf8(const CString& text)
{
    return Win32::ToUtf8(text);
}

TEST(Presentation, NewRecordHasItsInitialValuesAndAnIdentifierOfItsOwn)
{
    CPresentation a(L"/home/me/Recordings");
    CPresentation b;
    EXPECT_EQ(a.folder, "/home/me/Recordings");
    EXPECT_EQ(b.folder, "");
    EXPECT_EQ(a.profileId, -1);
    EXPECT_EQ(a.transcriptionOption, 1);
    EXPECT_EQ(a.nextOrder, 0);
    EXPECT_EQ(a.maxresolution, std::make_pair(0, 0));
    EXPECT_TRUE(a.files.empty());
    EXPECT_TRUE(std::regex_match(Utf8(a.uniqueId), std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")))
        << Utf8(a.uniqueId);
    EXPECT_NE(a.uniqueId, b.uniqueId);
}

// The fields are moved off their initial values first, so a field that Reset forgot would show;
// duration, trimend and maxresolution are moved by AddFile.
TEST(Presentation, ResetKeepsManifestPathAndFolderAndMakesANewIdentifier)
{
    CPresentation presentation(L"/rec");
    presentation.manifestPath = "/rec/p.xml";
    ASSERT_TRUE(presentation.AddFile(kFileTypeScreen, 800, 600, 1000, "/rec/a.mp4", 0));
    presentation.title = L"T";
    presentation.profileId = 3;
    presentation.transcriptionOption = 2;
    presentation.nextOrder = 4;
    const CString before = presentation.uniqueId;

    presentation.Reset();
    EXPECT_EQ(presentation.manifestPath, "/rec/p.xml");
    EXPECT_EQ(presentation.folder, "/rec");
    EXPECT_TRUE(presentation.files.empty());
    EXPECT_TRUE(presentation.title.IsEmpty());
    EXPECT_EQ(presentation.profileId, -1);
    EXPECT_EQ(presentation.transcriptionOption, 1);
    EXPECT_EQ(presentation.nextOrder, 0);
    EXPECT_EQ(presentation.duration, 0);
    EXPECT_EQ(presentation.trimend, 0);
    EXPECT_EQ(presentation.maxresolution, std::make_pair(0, 0));
    EXPECT_NE(presentation.uniqueId, before);
}

TEST(Presentation, AddFileRefusesEmptyAndListedPathsAndSumsScreenDurations)
{
    CPresentation presentation;
    EXPECT_FALSE(presentation.AddFile(kFileTypeScreen, 1, 1, 10, "", 0));
    ASSERT_TRUE(presentation.AddFile(kFileTypeScreen, 1280, 720, 93000, "/r/a.mp4", 0));
    EXPECT_EQ(presentation.duration, 93000);
    EXPECT_EQ(presentation.trimend, 93000);
    // Byte for byte: another spelling is another path.
    EXPECT_FALSE(presentation.AddFile(kFileTypeScreen, 4000, 4000, 5, "/r/a.mp4", 1));
    EXPECT_TRUE(presentation.AddFile(kFileTypeCamera, 640, 1080, 92000, "/r/A.mp4", 0));
    EXPECT_EQ(presentation.duration, 93000) << "only screen files count";
    ASSERT_TRUE(presentation.AddFile(kFileTypeScreen, 800, 600, 7000, "/r/b.mp4", 1));
    EXPECT_EQ(presentation.duration, 100000);
    EXPECT_EQ(presentation.trimend, 100000);
    // Width and height are maximised apart: 1280 from the first screen, 1080 from the camera,
    // though no file is 1280 by 1080.
    EXPECT_EQ(presentation.maxresolution, std::make_pair(1280, 1080));
    ASSERT_EQ(presentation.files.size(), 3u);

    const PresentationFile& camera = presentation.files[1];
    EXPECT_EQ(camera.path, "/r/A.mp4");
    EXPECT_EQ(camera.sourcePath, "");
    EXPECT_EQ(camera.type, kFileTypeCamera);
    EXPECT_EQ(camera.order, 0);
    EXPECT_EQ(camera.fileDuration, 92000);
    EXPECT_EQ(camera.fileWidth, 640);
    EXPECT_EQ(camera.fileHeight, 1080);
    EXPECT_EQ(camera.fileId, -1);
    EXPECT_TRUE(presentation.IsFileListed("/r/A.mp4"));
    EXPECT_FALSE(presentation.IsFileListed("/r/a.MP4"));
}

TEST(Presentation, AddRecordingFilesNumbersEachRecording)
{
    CPresentation presentation;
    RecordingFiles first;
    first.screenPath = "/r/0.mp4";
    first.tocPath = "/r/0_ppt.xml";
    first.audioPath = "/r/0.wav";
    first.screenDuration = 1000;
    first.audioDuration = 1001;
    // cameraPath is empty, so three files are added and not four.
    presentation.AddRecordingFiles(first);
    ASSERT_EQ(presentation.files.size(), 3u);
    EXPECT_EQ(presentation.files[0].type, kFileTypeScreen);
    EXPECT_EQ(presentation.files[1].type, kFileTypeToc);
    EXPECT_EQ(presentation.files[2].type, kFileTypeSound);
    EXPECT_EQ(presentation.files[2].fileDuration, 1001);
    for (const PresentationFile& file : presentation.files)
        EXPECT_EQ(file.order, 0);
    EXPECT_EQ(presentation.nextOrder, 1);

    // A recording whose screen file is listed already adds nothing.
    RecordingFiles again = first;
    // A new sound path, to show that a listed screen path turns the whole recording away and the
    // files are not judged one by one.
    again.audioPath = "/r/other.wav";
    presentation.AddRecordingFiles(again);
    EXPECT_EQ(presentation.files.size(), 3u);
    EXPECT_EQ(presentation.nextOrder, 1);

    // A refused file (no TOC) leaves the others in place.
    RecordingFiles second;
    // tocPath stays empty and AddFile refuses it, so screen, sound and camera take indexes 3, 4
    // and 5.
    second.screenPath = "/r/1.mp4";
    second.audioPath = "/r/1.wav";
    second.cameraPath = "/r/1_cam.mp4";
    second.cameraWidth = 640;
    second.cameraHeight = 480;
    presentation.AddRecordingFiles(second);
    ASSERT_EQ(presentation.files.size(), 6u);
    EXPECT_EQ(presentation.files[4].type, kFileTypeSound);
    EXPECT_EQ(presentation.files[5].type, kFileTypeCamera);
    EXPECT_EQ(presentation.files[5].order, 1);
    EXPECT_EQ(presentation.nextOrder, 2);
    // The camera is the only file with a size, so it decides alone.
    EXPECT_EQ(presentation.maxresolution, std::make_pair(640, 480));
}

TEST(Presentation, FindSetAndPathLookups)
{
    CPresentation presentation;
    ASSERT_TRUE(presentation.AddFile(kFileTypeScreen, 1920, 1080, 5, "/r/0.mp4", 0));
    ASSERT_TRUE(presentation.AddFile(kFileTypeToc, 0, 0, 0, "/r/0.xml", 0));
    ASSERT_TRUE(presentation.AddFile(kFileTypeThumbnail, 0, 0, 0, "/r/t1.png", 0));
    ASSERT_TRUE(presentation.AddFile(kFileTypeThumbnail, 0, 0, 0, "/r/t2.png", 1));
    EXPECT_EQ(presentation.GetTocPath(), "/r/0.xml");
    // Two thumbnails are listed; the first in the list is returned.
    EXPECT_EQ(presentation.GetThumbnailPath(), "/r/t1.png");

    PresentationFile found;
    EXPECT_TRUE(presentation.FindFile(1, kFileTypeThumbnail, found));
    EXPECT_EQ(found.path, "/r/t2.png");
    EXPECT_FALSE(presentation.FindFile(1, kFileTypeScreen, found));
    EXPECT_EQ(found.path, "/r/t2.png") << "a miss leaves the out entry";

    PresentationFile replacement{"/copy/0.mp4", "/r/0.mp4", kFileTypeScreen, 3, 9, 800, 600, 77};
    // Four files are listed, so 4 is the first index past the end.
    EXPECT_FALSE(presentation.SetFile(4, replacement));
    EXPECT_FALSE(presentation.SetFile(-1, replacement));
    EXPECT_EQ(presentation.maxresolution, std::make_pair(1920, 1080));
    ASSERT_TRUE(presentation.SetFile(0, replacement));
    const PresentationFile& set = presentation.files[0];
    EXPECT_EQ(set.path, "/copy/0.mp4");
    EXPECT_EQ(set.sourcePath, "/r/0.mp4");
    EXPECT_EQ(set.order, 3);
    EXPECT_EQ(set.fileDuration, 9);
    EXPECT_EQ(set.fileId, 77);
    // The resolution is worked out anew from all files, so it can shrink: the 1920 by 1080 entry
    // is gone and the others have size 0.
    EXPECT_EQ(presentation.maxresolution, std::make_pair(800, 600));
    EXPECT_EQ(presentation.duration, 5) << "SetFile leaves the duration";

    CPresentation empty;
    EXPECT_EQ(empty.GetTocPath(), "");
    EXPECT_EQ(empty.GetThumbnailPath(), "");
    // A stale value, to prove that the maximum starts from 0 and not from what was stored.
    empty.maxresolution = {5, 5};
    empty.UpdateMaxResolution();
    EXPECT_EQ(empty.maxresolution, std::make_pair(0, 0));
}

TEST(Presentation, CopiesCarryEveryFieldAndEntry)
{
    TwoSegmentRecording recording;
    CPresentation original = recording.Build();
    // sourcePath and nextOrder are not part of the XML, so comparing ToXml cannot cover them; they
    // are set and checked by themselves.
    original.files[1].sourcePath = "/elsewhere/toc.xml";
    original.nextOrder = 5;
    CPresentation copy(original);
    EXPECT_EQ(copy.uniqueId, original.uniqueId);
    EXPECT_EQ(copy.ToXml(true), original.ToXml(true));
    EXPECT_EQ(copy.files[1].sourcePath, "/elsewhere/toc.xml");
    EXPECT_EQ(copy.nextOrder, 5);
    CPresentation assigned;
    assigned = original;
    EXPECT_EQ(assigned.uniqueId, original.uniqueId);
    EXPECT_EQ(assigned.files.size(), original.files.size());
}

TEST(Presentation, StripControlCharsRemovesLowBytesAndDelete)
{
    struct Case {
        std::string in, out;
        // Index of the last removal in the text as shortened so far. In a, tab, b, line feed, c
        // the tab goes at 1, which moves the line feed from 3 to 2, so 2 is returned.
        int last;
    };
    // Bytes from 128 up stay, or UTF-8 letters would break: the two bytes of the umlaut survive,
    // and the carriage return after six bytes gives 6. Three removals in a row all happen at index
    // 0.
    const Case cases[] = {
        {"plain", "plain", -1},
        {"", "", -1},
        {"a\tb\nc", "abc", 2},
        {"\x01\x1f\x7f", "", 0},
        {"W\xC3\xA4rme\r", "W\xC3\xA4rme", 6},
        {" blank ", " blank ", -1},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        EXPECT_EQ(StripControlChars(text), c.last) << c.in;
        EXPECT_EQ(text, c.out);
    }
}

TEST(Presentation, EnsureTitleTakesTheFirstTocTitleOnlyWhenEmpty)
{
    const fs::path toc = CurrentRoot() / "toc.xml";
    WriteFile(toc, TocText("Kinetic\ttheory&#xA;of gases &amp; more"));
    CPresentation presentation;
    presentation.AddFile(kFileTypeScreen, 0, 0, 0, (CurrentRoot() / "a.mp4").string(), 0);
    presentation.AddFile(kFileTypeToc, 0, 0, 0, toc.string(), 0);
    // The parser condenses the raw tab to a blank; the line feed, a character
    // reference, survives parsing and is stripped.
    EXPECT_EQ(ReadTocTitle(toc.string()), "Kinetic theoryof gases & more");
    presentation.EnsureTitle();
    EXPECT_EQ(Utf8(presentation.title), "Kinetic theoryof gases & more");

    presentation.title = L"Mine";
    presentation.EnsureTitle();
    EXPECT_EQ(Utf8(presentation.title), "Mine");

    // A TOC of a crashed recording lacks its closing tag and gives no title.
    WriteFile(toc, TocText("Lost", true));
    EXPECT_EQ(ReadTocTitle(toc.string()), "");
    EXPECT_EQ(ReadTocTitle((CurrentRoot() / "missing.xml").string()), "");
    presentation.title.Empty();
    presentation.EnsureTitle();
    EXPECT_TRUE(presentation.title.IsEmpty());
}

TEST(Presentation, EnsureTitleCutsTo197Utf16UnitsNeverInsideACharacter)
{
    // One character in the CString but a surrogate pair in UTF-16, so the two counts in the table
    // differ.
    const CString astral(L"\U0001D11E"); // two UTF-16 units
    struct Case {
        CString title;
        size_t units;
        int characters;
    };
    const Case cases[] = {
        {CString(L'x', 250), 197, 197},
        {CString(L'x', 197), 197, 197},
        {CString(L'x', 196) + astral, 196, 196},  // the pair would end at unit 198
        {CString(L'x', 195) + astral + L"yz", 197, 196},  // the pair fits exactly
        {CString(L'\u00E4', 200), 197, 197},
    };
    for (const Case& c : cases) {
        CPresentation presentation;
        presentation.title = c.title;
        presentation.EnsureTitle();
        // Units and characters are checked apart: 195 letters and the pair make 197 units but 196
        // characters.
        EXPECT_EQ(Win32::Utf16Length(presentation.title), c.units);
        EXPECT_EQ(presentation.title.GetLength(), c.characters);
        // The result has to be a plain prefix of the input, with nothing replaced or appended,
        // such as an ellipsis.
        EXPECT_EQ(presentation.title, c.title.Left(c.characters));
    }
}

// The local time and its zone, with the settable clock.
class CreationDate : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* tz = std::getenv("TZ")) {
            m_hadZone = true;
            // The pointer from getenv may be invalid after the first setenv, so the text is
            // copied.
            m_zone = tz;
        }
    }
    // Runs even when an assertion ended the test early, so zone and clock do not leak into other
    // tests.
    void TearDown() override
    {
        if (m_hadZone)
            ::setenv("TZ", m_zone.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
        Win32::ResetClock();
    }

private:
    // Tells an unset TZ from an empty one, which TearDown has to restore differently.
    bool m_hadZone = false;
    std::string m_zone;
};

TEST_F(CreationDate, EndsWithTheZoneOffsetOfTheMoment)
{
    using namespace std::chrono;
    struct Case {
        const char* zone;
        sys_days day;
        const char* expected;
    };
    // Two dates for the same zone show that the offset is that of the moment: Berlin is one hour
    // ahead in January and two in July.
    const sys_days winter = 2024y / January / 15;
    const sys_days summer = 2024y / July / 15;
    // Each moment is noon UTC. Kolkata checks an offset with minutes, 12:00 becoming 17:30 with
    // +0530; New York checks the negative sign; UTC itself is written as -0000.
    const Case cases[] = {
        {"UTC", winter, "2024-01-15 12:00:00 -0000"},
        {"Europe/Berlin", winter, "2024-01-15 13:00:00 +0100"},
        {"Europe/Berlin", summer, "2024-07-15 14:00:00 +0200"},
        {"America/New_York", winter, "2024-01-15 07:00:00 -0500"},
        {"Asia/Kolkata", winter, "2024-01-15 17:30:00 +0530"},
    };
    for (const Case& c : cases) {
        // Without the zone file the C library would quietly take UTC, and the failure would look
        // like a wrong offset.
        ASSERT_TRUE(fs::exists(fs::path("/usr/share/zoneinfo") / c.zone)) << "tzdata is needed for " << c.zone;
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        // Half a second into the minute, so the seconds read 00.
        const auto when = c.day + 12h + 500ms;
        // The shift is worked out from the real time, so the one left by the previous case has to
        // go first.
        Win32::ResetClock();
        Win32::AdvanceClock(duration_cast<milliseconds>(when - system_clock::now()));
        CPresentation presentation;
        presentation.SetCreationDateNow();
        EXPECT_EQ(presentation.creationdate, c.expected) << c.zone;
    }
}

TEST(PresentationValidator, EveryListedFileMustExist)
{
    const fs::path folder = CurrentRoot() / "rec";
    WriteFile(folder / "a.mp4", "a");
    CPresentation presentation;
    COvantaCommonFileUtl fileUtl;
    // Built once, before any file is added; it refers to the record, so later calls see the
    // growing list.
    CPresentationValidator validator(presentation, fileUtl);
    // This is why reading a manifest tests for an empty list by itself.
    EXPECT_TRUE(validator.Validate()) << "no files, nothing missing";
    presentation.AddFile(kFileTypeScreen, 0, 0, 0, (folder / "a.mp4").string(), 0);
    EXPECT_TRUE(validator.Validate());
    presentation.AddFile(kFileTypeToc, 0, 0, 0, folder.string(), 0);
    EXPECT_TRUE(validator.Validate()) << "a folder counts as existing";
    presentation.AddFile(kFileTypeSound, 0, 0, 0, (folder / "b.wav").string(), 0);
    EXPECT_FALSE(validator.Validate());

    // Entries whose bare name could not be joined have an empty path, and it is this answer that
    // makes their manifest invalid.
    EXPECT_FALSE(fileUtl.FileExists(CString()));
    EXPECT_TRUE(fileUtl.FileExists(CString((folder / "a.mp4").c_str())));
}

TEST(PresentationValidator, StopsAtTheFirstMissingFile)
{
    class CountingUtl : public IOvantaCommonFileUtl {
    public:
        bool FileExists(const CString& path) override
        {
            ++calls;
            return path != L"/missing";
        }
        int calls = 0;
    } fileUtl;
    CPresentation presentation;
    for (const char* path : {"/a", "/missing", "/b", "/c"})
        presentation.AddFile(kFileTypeScreen, 0, 0, 0, path, 0);
    EXPECT_FALSE(CPresentationValidator(presentation, fileUtl).Validate());
    // /a and /missing are asked about; /b and /c are not.
    EXPECT_EQ(fileUtl.calls, 2);
}

class Deletion : public ::testing::Test {
protected:
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // there.
    bool Exists(const std::string& path) const { return fs::exists(fs::symlink_status(path)); }
    TwoSegmentRecording recording;
};

TEST_F(Deletion, DeleteFilesRemovesEveryListedFileThenResets)
{
    CPresentation presentation = recording.Build();
    presentation.manifestPath = recording.Path("presentation.xml");
    WriteFile(presentation.manifestPath, "<presentation/>");
    // A listed link goes, its target stays; a listed folder stays.
    const fs::path target = CurrentRoot() / "target.mp4";
    WriteFile(target, "keep");
    const std::string link = recording.Path("link.mp4");
    fs::create_symlink(target, link);
    const std::string subfolder = recording.Path("sub");
    fs::create_directory(subfolder);
    ASSERT_TRUE(presentation.AddFile(kFileTypePicture, 0, 0, 0, link, 0));
    ASSERT_TRUE(presentation.AddFile(kFileTypePicture, 0, 0, 0, subfolder, 0));
    // A path with no file behind it, to show that a failed deletion is tolerated.
    ASSERT_TRUE(presentation.AddFile(kFileTypePicture, 0, 0, 0, recording.Path("never-there.png"), 0));
    // DeleteFiles ends by emptying the list, so the entries are copied for the checks.
    const std::vector<PresentationFile> listed = presentation.files;

    presentation.DeleteFiles();
    for (const PresentationFile& file : listed) {
        if (file.path != subfolder) {
            EXPECT_FALSE(Exists(file.path)) << file.path;
        }
    }
    EXPECT_TRUE(fs::is_directory(subfolder));
    EXPECT_TRUE(Exists(target.string()));
    EXPECT_TRUE(Exists(presentation.manifestPath)) << "the manifest is not listed";
    EXPECT_TRUE(presentation.files.empty());
    // The built record has 7 here; -1 shows that the reset took place.
    EXPECT_EQ(presentation.profileId, -1);
    EXPECT_EQ(presentation.manifestPath, recording.Path("presentation.xml"));
}

TEST_F(Deletion, DeleteSourceFilesRemovesOnlyTheSources)
{
    CPresentation presentation = recording.Build();
    const std::string source = (CurrentRoot() / "portable" / "Recording_0.mp4").string();
    WriteFile(source, "original");
    // SetFile replaces a whole entry, so the listed one is copied and only its sourcePath changed.
    PresentationFile copied = presentation.files[0];
    copied.sourcePath = source;
    ASSERT_TRUE(presentation.SetFile(0, copied));
    const std::vector<PresentationFile> listed = presentation.files;

    presentation.DeleteSourceFiles();
    EXPECT_FALSE(Exists(source));
    // The copies in the recording folder have to survive the deletion of their source.
    for (const PresentationFile& file : listed)
        EXPECT_TRUE(Exists(file.path)) << file.path;
    EXPECT_TRUE(presentation.files.empty());
}

TEST_F(Deletion, DeleteThumbnailFilesRemovesThumbnailsAndTheirEntries)
{
    CPresentation presentation = recording.Build();
    const std::string second = recording.Path("thumbnail_2.png");
    WriteFile(second, "png");
    // A thumbnail in the middle of the list.
    presentation.files.insert(presentation.files.begin() + 2, PresentationFile{second, "", kFileTypeThumbnail, 0});
    // Paths of the entries that have to survive, in list order; comparing by index below shows
    // that removing the thumbnails, one of them in the middle, does not reorder the rest.
    std::vector<std::string> others;
    for (const PresentationFile& file : presentation.files)
        if (file.type != kFileTypeThumbnail)
            others.push_back(file.path);
    const CString id = presentation.uniqueId;

    presentation.DeleteThumbnailFiles();
    EXPECT_FALSE(Exists(recording.thumbnail));
    EXPECT_FALSE(Exists(second));
    ASSERT_EQ(presentation.files.size(), others.size());
    for (size_t i = 0; i < others.size(); ++i) {
        EXPECT_EQ(presentation.files[i].path, others[i]);
        EXPECT_TRUE(Exists(others[i]));
    }
    EXPECT_EQ(presentation.uniqueId, id) << "no Reset";
    EXPECT_EQ(presentation.profileId, 7);
}

} // namespace
