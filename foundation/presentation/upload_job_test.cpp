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

class UploadJob : public ::testing::Test {
protected:
    UploadJob()
    {
        CPresentation presentation = recording.Build();
        // The manifest's own form does not matter: the job carries full paths.
        presentation.folder = recording.folder.string();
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
    parser.GetNodeXml(L"/uploaderMsg/uploadJob/presentation", nested);
    ASSERT_FALSE(nested.empty());

    CPresentation read;
    ASSERT_TRUE(read.LoadFromXmlText(nested));
    EXPECT_EQ(read.ToXml(true), static_cast<const CPresentation&>(job).ToXml(true));
    ASSERT_EQ(read.files.size(), job.files.size());
    for (size_t i = 0; i < read.files.size(); ++i)
        EXPECT_EQ(read.files[i].path, job.files[i].path);
    EXPECT_EQ(Win32::ToUtf8(read.title), "Thermodynamik & W\xC3\xA4rme <Teil 1>");
}

TEST(UploadJobWithoutFiles, StillHasThePresentationWithoutFiles)
{
    CUploadJob job;
    job.uniqueId = L"11111111-2222-3333-4444-555555555555";
    const std::string text = job.ToXml();
    EXPECT_NE(text.find("<uploadJob date=\"\">\n        <presentation Version=\"1.0\">"), std::string::npos) << text;
    EXPECT_EQ(text.find("<files"), std::string::npos);
    EXPECT_NE(text.find("<presentationId>-1</presentationId>"), std::string::npos);
}

} // namespace
