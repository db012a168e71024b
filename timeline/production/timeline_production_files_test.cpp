// A recording made of real files (a screen-codec AVI with sound, a camera
// clip, a sound file and a contents file) goes through the production text
// the foundation writes, the reader and the preparation, with the real
// media-information service.
#include "timeline/production/production_test_support.h"
#include "timeline/production/timeline_preparation.h"
#include "timeline/production/timeline_xml_reader.h"

#include "timeline/mediainfo/media_file_info.h"
#include "timeline/mediainfo/media_info_test_files.h"

#include "foundation/presentation/presentation.h"
#include "foundation/presentation/production_xml.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again: "a" to "aa" in "ba" gives "baa", and the next search starts at 3, past the
// end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(ProductionFiles, ARecordingBecomesTheReviewedModel)
{
    // The provider is global to the process, so the previous one is kept and put back once the
    // model has been prepared.
    const MediaFileInfoProvider previous = SetMediaFileInfoProvider(&GetMediaFileInfo);
    namespace fs = std::filesystem;
    const fs::path folder = MediaInfoTesting::Folder();
    RecordingFiles files;
    files.screenPath = MediaInfoTesting::Fixture("screen.avi").string();
    files.cameraPath = MediaInfoTesting::Fixture("clip.mp4").string();
    files.audioPath = MediaInfoTesting::Fixture("tone.wav").string();
    files.tocPath = (folder / "screen_ppt.xml").string();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // contents file before the later steps can look at it.
    std::ofstream(files.tocPath) << "<toc/>\n";
    CPresentation presentation;
    presentation.AddRecordingFiles(files);
    const std::string text = BuildProductionXml(presentation);
    ASSERT_FALSE(text.empty());

    CTimelineModel model;
    CTimelineXmlReader(model).ReadTimelineXml(Win32::FromUtf8(text), 0, 1);
    // The first dump has to be taken here because the preparation changes the same model in place;
    // the golden text holds both states, so a difference shows whether reading or preparing caused
    // it.
    const std::string read = ProductionTest::DumpModel(model);
    CTimelineErrorList errors;
    PrepareTimelineModel(model, TimelineErrorSink{&errors, nullptr, nullptr});
    // The folder depends on the machine and the run; with a fixed marker in its place the dump can
    // be compared with a stored file.
    const std::string dump = ReplaceAll("read\n" + read + "prepared\n" + ProductionTest::DumpModel(model),
                                        folder.string(), "@FOLDER@");
    SetMediaFileInfoProvider(previous);

    // A value that starts with '1' rewrites the golden file from this run. The test then reports
    // itself as skipped, since it has compared nothing.
    if (const char* update = std::getenv("VORLANE_UPDATE_GOLDEN"); update && *update == '1') {
        std::ofstream(VORLANE_PRODUCTION_GOLDEN) << dump;
        GTEST_SKIP() << "golden dump rewritten";
    }
    std::ifstream golden(VORLANE_PRODUCTION_GOLDEN);
    // Stopping here names the golden file that could not be opened, instead of reporting a long
    // difference against empty text.
    ASSERT_TRUE(golden) << VORLANE_PRODUCTION_GOLDEN;
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(dump, expected.str());
}

// A folder name with '"', '<', '>' and '&' reaches the model as it is on
// disk: the screen clip, its contents file and its sound.
TEST(ProductionFiles, PathsWithMarkupCharactersKeepTheirClips)
{
    const MediaFileInfoProvider previous = SetMediaFileInfoProvider(&GetMediaFileInfo);
    namespace fs = std::filesystem;
    // The last part of the name already looks like escaped text. If the path were decoded once too
    // often, it would come back as "<c>" and the searches below would fail.
    const fs::path folder = MediaInfoTesting::Folder() / "take \"1\" <a> & b &lt;c&gt;";
    fs::create_directories(folder);
    RecordingFiles files;
    files.screenPath = (folder / "screen.avi").string();
    files.audioPath = (folder / "tone.wav").string();
    files.tocPath = (folder / "screen_ppt.xml").string();
    // Overwriting lets the test run again in a folder that still holds the copies of an earlier
    // run.
    fs::copy_file(MediaInfoTesting::Fixture("screen.avi"), files.screenPath, fs::copy_options::overwrite_existing);
    fs::copy_file(MediaInfoTesting::Fixture("tone.wav"), files.audioPath, fs::copy_options::overwrite_existing);
    std::ofstream(files.tocPath) << "<toc/>\n";
    CPresentation presentation;
    presentation.AddRecordingFiles(files);

    CTimelineModel model;
    CTimelineXmlReader(model).ReadTimelineXml(Win32::FromUtf8(BuildProductionXml(presentation)), 0, 1);
    SetMediaFileInfoProvider(previous);
    const std::string read = ProductionTest::DumpModel(model);
    // The space after the path pins its end, so a longer path that merely begins with the expected
    // one does not match.
    EXPECT_NE(read.find("src=" + files.screenPath + " "), std::string::npos) << read;
    EXPECT_NE(read.find("toc=" + files.tocPath), std::string::npos) << read;
    EXPECT_NE(read.find("src=" + files.audioPath + " "), std::string::npos) << read;
}

} // namespace
