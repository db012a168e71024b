/*
 * Checks that a presentation record survives being written as XML and read back, and what happens
 * when the document, a listed file or the disk lets it down. The fixture builds a two-segment
 * recording on disk and a record describing it; its tests write that record and compare the text,
 * or a second record read from it. The tests without the fixture feed hand-written XML to probe
 * missing fields, bare names and unreadable text. Loading asks whether the listed files exist, so
 * a load succeeds only with the files on disk or with an injected checker.
 */
#include "foundation/presentation/presentation.h"

#include "foundation/presentation/presentation_test_support.h"
#include "foundation/presentation/presentation_validator.h"
#include "foundation/xml/xml_parser.h"
#include "platform/win32/text.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <limits>
#include <set>

#include <sys/resource.h>

namespace {

using PresentationTesting::Golden;
using PresentationTesting::TwoSegmentRecording;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;
namespace fs = std::filesystem;

std::string Utf8(const CString& text)
{
    return Win32::ToUtf8(text);
}

// The size check leaves only this helper on a mismatch, which keeps the loop from indexing past
// the shorter list; the caller goes on. An empty sourcePath is demanded whatever was expected,
// since the manifest does not carry it.
void ExpectSameFiles(const std::vector<PresentationFile>& actual, const std::vector<PresentationFile>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].path, expected[i].path);
        EXPECT_EQ(actual[i].sourcePath, "");
        EXPECT_EQ(actual[i].type, expected[i].type);
        EXPECT_EQ(actual[i].order, expected[i].order);
        EXPECT_EQ(actual[i].fileDuration, expected[i].fileDuration);
        EXPECT_EQ(actual[i].fileWidth, expected[i].fileWidth);
        EXPECT_EQ(actual[i].fileHeight, expected[i].fileHeight);
        EXPECT_EQ(actual[i].fileId, expected[i].fileId);
    }
}

// Gives the files the ids 500, 501 and so on, so that each entry is distinct and a lost or swapped
// id shows up.
class Manifest : public ::testing::Test {
protected:
    Manifest() : presentation(recording.Build())
    {
        presentation.manifestPath = recording.Path("presentation.xml");
        for (size_t i = 0; i < presentation.files.size(); ++i)
            presentation.files[i].fileId = 500 + static_cast<int>(i);
    }
    std::string Folder() const { return recording.folder.string(); }

    // Has to be declared before presentation: members are built in this order, and presentation is
    // made from recording.Build().
    TwoSegmentRecording recording;
    CPresentation presentation;
};

TEST_F(Manifest, SaveWritesTheGoldenFile)
{
    ASSERT_TRUE(presentation.Save());
    EXPECT_EQ(ReadFile(presentation.manifestPath), Golden("manifest_saved.xml", Folder()));
}

TEST_F(Manifest, ToXmlWithoutFullPathsWritesBareNames)
{
    EXPECT_EQ(presentation.ToXml(false), Golden("manifest_names.xml", Folder()));
    const std::string full = presentation.ToXml(true);
    // rfind at position 0 tests that the text starts this way.
    EXPECT_EQ(full.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><presentation Version=\"1.0\">\n", 0), 0u);
    EXPECT_NE(full.find(">" + recording.first.screenPath + "</file>"), std::string::npos);
}

TEST_F(Manifest, LoadIntoARecordWithAFolderRestoresEverything)
{
    // Bare names, a title with a leading blank, and one file without fileId.
    presentation.title = L" Thermodynamik & Wärme <Teil 1>";
    std::string text = presentation.ToXml(false);
    // Id 502 belongs to files[2], as ids count from 500; without the attribute that entry has to
    // read back as -1.
    const std::string attribute = " fileId=\"502\"";
    ASSERT_NE(text.find(attribute), std::string::npos);
    text.erase(text.find(attribute), attribute.size());
    // The manifest lies outside the recording folder, so the bare names can be found only through
    // the record's own folder.
    const std::string path = (CurrentRoot() / "elsewhere" / "manifest.xml").string();
    WriteFile(path, text);

    CPresentation loaded(CString(Folder().c_str()));
    ASSERT_TRUE(loaded.Load(path));
    EXPECT_EQ(loaded.manifestPath, path);
    EXPECT_EQ(loaded.profileId, 7);
    EXPECT_EQ(Utf8(loaded.title), "Thermodynamik & W\xC3\xA4rme <Teil 1>");
    EXPECT_EQ(Utf8(loaded.description), "Line one\nLine two");
    EXPECT_EQ(loaded.creationdate, presentation.creationdate);
    EXPECT_EQ(loaded.duration, 105000);
    EXPECT_EQ(loaded.maxresolution, std::make_pair(1920, 1200));
    EXPECT_EQ(loaded.diagnostics, "cpu=4");
    EXPECT_EQ(loaded.batchSourceFile, "");
    EXPECT_EQ(loaded.trimstart, 1500);
    EXPECT_EQ(loaded.trimend, 105000) << "written as the duration";
    EXPECT_EQ(loaded.isVideoUploadedByUser, 0);
    EXPECT_EQ(loaded.uniqueId, presentation.uniqueId);
    EXPECT_EQ(loaded.folderHash, presentation.folderHash);
    EXPECT_EQ(loaded.transcriptionOption, 2);
    // Highest order 1, plus one.
    EXPECT_EQ(loaded.nextOrder, 2);

    std::vector<PresentationFile> expected = presentation.files;
    expected[2].fileId = -1;
    ExpectSameFiles(loaded.files, expected);
}

TEST_F(Manifest, FullPathsStayAndLoadAppendsToAFilledRecord)
{
    const std::string text = presentation.ToXml(true);
    // A folder that must not be used, because the stored paths already have a parent.
    CPresentation loaded(L"/somewhere/else");
    ASSERT_TRUE(loaded.LoadFromXmlText(text));
    ExpectSameFiles(loaded.files, presentation.files);

    // A second read appends and numbers on after the highest order.
    EXPECT_TRUE(loaded.LoadFromXmlText(text));
    EXPECT_EQ(loaded.files.size(), 2 * presentation.files.size());
    // The counter starts this read at 2; orders 0 and 1 do not raise it, and one is added at the
    // end.
    EXPECT_EQ(loaded.nextOrder, 3);
}

TEST_F(Manifest, AFileOrderedLastOfAllLeavesTheNextOrderThere)
{
    // Adding one to this order would overflow a signed int.
    presentation.files.back().order = std::numeric_limits<int>::max();
    CPresentation loaded(CString(Folder().c_str()));
    ASSERT_TRUE(loaded.LoadFromXmlText(presentation.ToXml(true)));
    EXPECT_EQ(loaded.nextOrder, std::numeric_limits<int>::max());
}

TEST_F(Manifest, AManifestWithoutTitleTakesTheTocTitle)
{
    presentation.title.Empty();
    ASSERT_TRUE(presentation.Save());
    CPresentation loaded;
    ASSERT_TRUE(loaded.Load(presentation.manifestPath));
    // The first segment's TOC; its leading tab is gone.
    EXPECT_EQ(Utf8(loaded.title), "Kinetic theory of gases");
}

TEST_F(Manifest, ALoadWithAListedFileMissingKeepsTheFieldsRead)
{
    ASSERT_TRUE(presentation.Save());
    // Existence is checked last, after the fields and files have been read, so they are there
    // despite the false result.
    fs::remove(recording.second.audioPath);
    CPresentation loaded;
    EXPECT_FALSE(loaded.Load(presentation.manifestPath));
    EXPECT_EQ(loaded.profileId, 7);
    EXPECT_EQ(loaded.uniqueId, presentation.uniqueId);
    EXPECT_EQ(loaded.files.size(), presentation.files.size());
}

TEST_F(Manifest, TheFileCheckCanBeInjected)
{
    // Answers yes to everything and notes each path; as a set ignores repeats, equal sizes mean
    // that as many different paths were asked about as files are listed.
    class Recorder : public IOvantaCommonFileUtl {
    public:
        bool FileExists(const CString& path) override
        {
            asked.insert(Utf8(path));
            return true;
        }
        std::set<std::string> asked;
    } fileUtl;
    CPresentation loaded;
    ASSERT_TRUE(loaded.LoadFromXmlText(presentation.ToXml(true), &fileUtl));
    EXPECT_EQ(fileUtl.asked.size(), presentation.files.size());
    EXPECT_TRUE(fileUtl.asked.count(recording.thumbnail));
}

TEST(ManifestReading, MissingFieldsReadZeroOrEmptyAndNoFilesIsFalse)
{
    CPresentation loaded;
    EXPECT_FALSE(loaded.LoadFromXmlText("<presentation Version=\"1.0\"><title>Only a title</title></presentation>"));
    EXPECT_EQ(Utf8(loaded.title), "Only a title");
    // Missing elements overwrite the initial -1 and 1 with 0.
    EXPECT_EQ(loaded.profileId, 0);
    EXPECT_EQ(loaded.transcriptionOption, 0);
    EXPECT_EQ(loaded.nextOrder, 0);

    // A record without files writes no "files" element and reads back false.
    CPresentation empty;
    empty.title = L"Empty";
    const std::string text = empty.ToXml(true);
    EXPECT_EQ(text.find("<files"), std::string::npos);
    CPresentation back;
    EXPECT_FALSE(back.LoadFromXmlText(text));
    EXPECT_EQ(Utf8(back.title), "Empty");
    // Here the elements are present, so the initial values come back.
    EXPECT_EQ(back.profileId, -1);
    EXPECT_EQ(back.transcriptionOption, 1);

    for (const char* bad : {"", "<presentation>", "not xml"}) {
        CPresentation p;
        EXPECT_FALSE(p.LoadFromXmlText(bad)) << bad;
    }
    CPresentation p;
    EXPECT_FALSE(p.Load((CurrentRoot() / "nothing.xml").string()));
}

TEST(ManifestReading, BareNamesResolveWithinMaxPath)
{
    const fs::path folder = CurrentRoot() / "rec";
    WriteFile(folder / "a.mp4", "a");
    // With the folder in front this passes MAX_PATH.
    const std::string longName(300, 'n');
    const std::string text = "<presentation><files>"
                             "<file type=\"0\" order=\"0\">a.mp4</file>"
                             "<file type=\"1\">/abs/b.xml</file>"
                             "<file type=\"2\">" + longName + "</file>"
                             "<file></file>"
                             "</files></presentation>";
    CPresentation loaded(CString(folder.c_str()));
    // False because the entries left with an empty path cannot exist.
    EXPECT_FALSE(loaded.LoadFromXmlText(text));
    ASSERT_EQ(loaded.files.size(), 4u);
    EXPECT_EQ(loaded.files[0].path, (folder / "a.mp4").string());
    EXPECT_EQ(loaded.files[1].path, "/abs/b.xml");
    EXPECT_EQ(loaded.files[1].order, -1);
    EXPECT_EQ(loaded.files[2].path, "") << "too long to join";
    EXPECT_EQ(loaded.files[3].path, "") << "no name, not the folder";
    EXPECT_EQ(loaded.files[3].type, -1);
    // Orders are 0 and three times -1, so the highest is 0 and the next 1.
    EXPECT_EQ(loaded.nextOrder, 1);

    // Without a folder a bare name stays bare.
    CPresentation bare;
    bare.LoadFromXmlText(text);
    EXPECT_EQ(bare.files[0].path, "a.mp4");
}

TEST_F(Manifest, AFailedSaveKeepsTheOldManifest)
{
    ASSERT_TRUE(presentation.Save());
    const std::string before = ReadFile(presentation.manifestPath);
    // Long enough to push the new manifest far over the limit set below.
    presentation.description = CString(L'x', 20000);
    // A file-size limit makes every write past 1 KiB fail, as a full disk does.
    const int result = Vorlane::Testing::RunInChild([&] {
        // The default action of SIGXFSZ ends the process; ignored, the write fails with an error
        // that Save can report. The signal setting and the limit stay in the child, so other tests
        // are not affected.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
        return presentation.Save() ? 1 : 0;
    });
    // 0 means Save returned false; 1 would mean it succeeded, 2 that the limit could not be set.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFile(presentation.manifestPath), before);

    CPresentation nowhere;
    EXPECT_FALSE(nowhere.Save()) << "no manifest path";
}

TEST_F(Manifest, WriteReplacesWhateverTheParserHeld)
{
    XmlParsing::CXmlParser parser;
    ASSERT_TRUE(parser.ParseUtf8("<other><x>1</x></other>"));
    presentation.WritePresentationManifest(parser, true);
    std::string text;
    parser.GetXmlText(text, true);
    // ToXml starts from a new parser, so equal text proves that nothing of the old document is
    // left.
    EXPECT_EQ(text, presentation.ToXml(true));
}

} // namespace
