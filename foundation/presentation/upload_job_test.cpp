/*
 * Takes an upload job from memory to XML text, to a file and back, and reads the older flat layout
 * from literal XML. The UploadJob fixture fills one job from a two-segment recording; writer tests
 * compare its output with golden texts, and reader tests load that output into a fresh CUploadJob
 * and write it again for comparison. The nested route needs the recording's files on disk while it
 * reads. The flat route does not, so its tests can list paths that do not exist.
 */
#include "foundation/presentation/upload_job.h"

#include "foundation/presentation/presentation_test_support.h"
#include "foundation/xml/xml_parser.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

namespace {

using PresentationTesting::Golden;
using PresentationTesting::TwoSegmentRecording;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;

// Each test gets its own recording and job, so a test may change a field or delete a recorded file
// without touching the others.
class UploadJob : public ::testing::Test {
protected:
    UploadJob()
    {
        CPresentation presentation = recording.Build();
        // The manifest's own form does not matter: the job carries full paths.
        presentation.folder = recording.folder.string();
        // Assigns just the base part, so the version and presentationId set by the CUploadJob
        // constructor stay as they are.
        static_cast<CPresentation&>(job) = presentation;
        job.authCode = "A1B2-secret";
        job.userName = "jdoe";
        job.userEmail = "jdoe@example.org";
        job.presenterName = "Jane Doe";
        job.date = "Wed Jan 31 14:05:09 2024";
    }
    std::string Folder() const { return recording.folder.string(); }

    TwoSegmentRecording recording;
    CUploadJob job;
};

TEST(UploadJobFields, ConstructorGivesVersionAndNoPresentationId)
{
    CUploadJob job;
    EXPECT_EQ(job.version, "3.0");
    EXPECT_EQ(job.presentationId, -1);
    EXPECT_EQ(job.folder, "");
    EXPECT_EQ(job.profileId, -1);
    // 36 characters are 32 hex digits and 4 dashes, a GUID's text form without braces.
    EXPECT_EQ(job.uniqueId.GetLength(), 36);
    for (const std::string* text : {&job.authCode, &job.userName, &job.userEmail, &job.date, &job.presenterName,
                                    &job.endpoint, &job.presentationUrl})
        EXPECT_TRUE(text->empty());
}

TEST_F(UploadJob, ToXmlGivesTheGoldenText)
{
    EXPECT_EQ(job.ToXml(), Golden("job.txt", Folder()));
}

TEST_F(UploadJob, TheHandOffWritesTheGoldenFile)
{
    XmlParsing::CXmlParser parser;
    ASSERT_TRUE(parser.LoadXml(CString(job.ToXml().c_str())));
    const std::string path = (CurrentRoot() / "queue" / "0_1706706309.xml").string();
    std::filesystem::create_directories(CurrentRoot() / "queue");
    ASSERT_TRUE(parser.SaveFileUtf8(path));
    EXPECT_EQ(ReadFile(path), Golden("job_file.xml", Folder()));
}

TEST_F(UploadJob, TheUploaderReadsTheSameRecordBackWithFullPaths)
{
    XmlParsing::CXmlParser parser;
    ASSERT_TRUE(parser.ParseUtf8(job.ToXml()));
    std::string nested;
    // Cuts the presentation out of the job as a document of its own, which CPresentation can load
    // without knowing the job around it.
    parser.GetNodeXml(L"/uploaderMsg/uploadJob/presentation", nested);
    ASSERT_FALSE(nested.empty());

    CPresentation read;
    ASSERT_TRUE(read.LoadFromXmlText(nested));
    // CUploadJob's own ToXml hides the base overload that takes a flag, so the cast is needed to
    // reach it.
    EXPECT_EQ(read.ToXml(true), static_cast<const CPresentation&>(job).ToXml(true));
    ASSERT_EQ(read.files.size(), job.files.size());
    for (size_t i = 0; i < read.files.size(); ++i)
        EXPECT_EQ(read.files[i].path, job.files[i].path);
    // The title holds a two-byte UTF-8 letter as well as &, < and >, so it matches only if
    // encoding and XML escaping are both undone exactly once.
    EXPECT_EQ(Win32::ToUtf8(read.title), "Thermodynamik & W\xC3\xA4rme <Teil 1>");
}

TEST(UploadJobWithoutFiles, StillHasThePresentationWithoutFiles)
{
    CUploadJob job;
    job.uniqueId = L"11111111-2222-3333-4444-555555555555";
    const std::string text = job.ToXml();
    EXPECT_NE(text.find("<uploadJob date=\"\">\n        <presentation Version=\"1.0\">"), std::string::npos) << text;
    EXPECT_EQ(text.find("<files"), std::string::npos);
    // An unset id is written out as -1 rather than left out of the text.
    EXPECT_NE(text.find("<presentationId>-1</presentationId>"), std::string::npos);
}

} // namespace

namespace {

class JobReader : public UploadJob {};

TEST_F(JobReader, ReadsTheWrittenJobBack)
{
    job.presentationId = 4711;
    job.presentationUrl = "https://ovanta.example/p/4711";
    job.endpoint = "https://ovanta.example/api";
    CUploadJob read;
    ASSERT_TRUE(read.LoadFromText(job.ToXml()));
    // Comparing the rewritten text covers the written fields in one go; the checks after it name
    // single fields to make a failure easier to place.
    EXPECT_EQ(read.ToXml(), job.ToXml());
    EXPECT_EQ(read.authCode, "A1B2-secret");
    EXPECT_EQ(read.presentationId, 4711);
    EXPECT_EQ(read.endpoint, job.endpoint);
}

TEST_F(JobReader, SaveToFileRoundTripsWithOwnerOnlyAccessAndLeavesNoTemporaryFile)
{
    const std::filesystem::path folder = CurrentRoot() / "queue";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "0_1.xml").string();
    // Old content at the target shows that an existing job is replaced whole, neither kept nor
    // appended to.
    Vorlane::Testing::WriteFile(path, "stale");
    ASSERT_TRUE(job.SaveToFile(path));
    EXPECT_EQ(ReadFile(path), Golden("job_file.xml", Folder()));
    // The mask drops bits outside rwx for owner, group and others; what remains must be exactly
    // 0600.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The job itself is the one entry expected; a temporary file left behind would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);

    CUploadJob read;
    ASSERT_TRUE(read.LoadFromFile(path));
    EXPECT_EQ(read.ToXml(), job.ToXml());
    EXPECT_FALSE(job.SaveToFile((folder / "missing" / "1_1.xml").string()));
}

TEST_F(JobReader, RefusesUnparsableTextsAndNestedPresentationsWithMissingFiles)
{
    CUploadJob read;
    EXPECT_FALSE(read.LoadFromText("<uploaderMsg><uploadJob>"));
    EXPECT_FALSE(read.LoadFromFile((CurrentRoot() / "none.xml").string()));

    job.presentationId = 12;
    // The text is taken while the file still exists, so the removal below affects the reading side
    // alone.
    const std::string xml = job.ToXml();
    std::filesystem::remove(job.files.at(1).path);
    CUploadJob missing;
    EXPECT_FALSE(missing.LoadFromText(xml));
    // The identifiers are read only after the presentation.
    EXPECT_EQ(missing.presentationId, -1);
}

TEST_F(JobReader, NestedFormWinsOverFlatFields)
{
    XmlParsing::CXmlParser parser;
    ASSERT_TRUE(parser.ParseUtf8(job.ToXml()));
    // Puts a flat title and a flat file entry next to the nested presentation, so that the text
    // offers both layouts and the reader has to choose.
    parser.SetElementTextUtf8("/uploaderMsg/uploadJob/presentationTitle", "flat title");
    parser.SetChildAttribute(nullptr, L"/uploaderMsg/uploadJob/files/filename", L"fileType", L"ScreenRecordingFile");
    std::string xml;
    parser.GetXmlText(xml, true);
    CUploadJob read;
    ASSERT_TRUE(read.LoadFromText(xml));
    EXPECT_EQ(read.title, job.title);
    EXPECT_EQ(read.files.size(), job.files.size());
}

// The five file entries differ on purpose: the first two are complete, the third has its type in
// lower case and no numbers, the fourth repeats the first path, and the fifth gives a size but no
// sequence or id.
const char* const kFlatJob = R"(<?xml version="1.0" encoding="UTF-8"?>
<uploaderMsg Version="2.0">
  <authenticate><userName>guest</userName></authenticate>
  <uploadJob date="Mon Jan 1 10:00:00 2024">
    <presenterName>Old Style</presenterName>
    <presentationTitle>Flat</presentationTitle>
    <profileId>7</profileId>
    <presentationStartTime>2024-01-01 10:00:00</presentationStartTime>
    <diagnostics>d</diagnostics>
    <files>
      <filename fileType="ScreenRecordingFile" fileSequence="3" fileWidth="1280" fileHeight="720" fileDuration="5000" fileId="44">/nowhere/a.mp4</filename>
      <filename fileType="SystemAudioFile" fileSequence="4" fileDuration="5000">/nowhere/a.wav</filename>
      <filename fileType="screenrecordingfile">/nowhere/b.mp4</filename>
      <filename fileType="TableOfContentsFile" fileSequence="9" fileId="99">/nowhere/a.mp4</filename>
      <filename fileType="CameraRecordingFile" fileWidth="640" fileHeight="1080">/nowhere/c.mp4</filename>
    </files>
    <presentationId>321</presentationId>
    <endpoint>https://e.example/api</endpoint>
  </uploadJob>
</uploaderMsg>
)";

TEST(FlatJobReader, ReadsTheOlderLayoutWithoutLookingAtTheDisk)
{
    CUploadJob read;
    ASSERT_TRUE(read.LoadFromText(kFlatJob));
    // The version comes from the root's attribute and replaces the constructor's 3.0.
    EXPECT_EQ(read.version, "2.0");
    EXPECT_EQ(read.userName, "guest");
    EXPECT_EQ(read.authCode, "");
    EXPECT_EQ(read.presenterName, "Old Style");
    EXPECT_EQ(Win32::ToUtf8(read.title), "Flat");
    EXPECT_EQ(read.profileId, 7);
    EXPECT_EQ(read.creationdate, "2024-01-01 10:00:00");
    // The text has no trim points: the start keeps -1, while the end is filled in from a file.
    EXPECT_EQ(read.trimstart, -1);
    EXPECT_EQ(read.trimend, 5000); // the screen file's duration
    EXPECT_EQ(read.duration, 5000);
    // Width and height are maximised separately: 1280 comes from the screen file and 1080 from the
    // 640x1080 camera file, though no file has that size.
    EXPECT_EQ(read.maxresolution, std::make_pair(1280, 1080));
    EXPECT_EQ(read.presentationId, 321);
    EXPECT_EQ(read.endpoint, "https://e.example/api");
    EXPECT_EQ(read.presentationUrl, "");

    // In type, -1 stands for a name that was not recognised, as with the lower-case one; in order
    // and fileId it stands for an absent attribute.
    struct Expected {
        const char* path;
        int type, order, fileId;
    };
    // The duplicate path adds nothing; its sequence and id are dropped.
    const Expected expected[] = {{"/nowhere/a.mp4", 0, 3, 44},
                                 {"/nowhere/a.wav", 14, 4, -1},
                                 {"/nowhere/b.mp4", -1, -1, -1},
                                 {"/nowhere/c.mp4", 13, -1, -1}};
    ASSERT_EQ(read.files.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(read.files[i].path, expected[i].path);
        EXPECT_EQ(read.files[i].type, expected[i].type);
        EXPECT_EQ(read.files[i].order, expected[i].order);
        EXPECT_EQ(read.files[i].fileId, expected[i].fileId);
    }
}

TEST(FlatJobReader, ReadsFileElementsSpelledWithCapitalN)
{
    CUploadJob read;
    ASSERT_TRUE(read.LoadFromText("<uploaderMsg><uploadJob><files>"
                                  "<fileName fileType=\"SystemAudioFile\" fileSequence=\"2\">/x/a.wav</fileName>"
                                  "<fileName fileType=\"TableOfContentsFile\">/x/t.xml</fileName>"
                                  "</files></uploadJob></uploaderMsg>"));
    // Stops before the indexing below if the spelling was not accepted and the list is short.
    ASSERT_EQ(read.files.size(), 2u);
    EXPECT_EQ(read.files[0].type, 14);
    EXPECT_EQ(read.files[0].order, 2);
    EXPECT_EQ(read.files[1].path, "/x/t.xml");
    EXPECT_EQ(read.files[1].type, 1);
}

TEST(FlatJobReader, AFlatJobWithoutFilesIsRead)
{
    CUploadJob read;
    // An empty file list is no failure in the flat layout, and the ids keep their -1.
    ASSERT_TRUE(read.LoadFromText("<uploaderMsg><uploadJob><presentationTitle>x</presentationTitle></uploadJob></uploaderMsg>"));
    EXPECT_TRUE(read.files.empty());
    EXPECT_EQ(read.presentationId, -1);
    EXPECT_EQ(read.profileId, -1);
}

} // namespace
