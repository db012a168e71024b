/*
 * Compares the production XML with complete expected texts and checks that escaped path values
 * read back. Each case in ExactTexts fills an empty presentation, may add or delete files on disk,
 * and then states the expected text through the Screen, Camera and Sound helpers. The cases share
 * the paths of the fixture's recording, and a new TwoSegmentRecording before each case writes
 * those files again.
 */
#include "foundation/presentation/production_xml.h"

#include "foundation/presentation/presentation.h"
#include "foundation/presentation/presentation_test_support.h"
#include "testing/temp_root.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

using PresentationTesting::TwoSegmentRecording;
using Vorlane::Testing::WriteFile;

// Spelled out again rather than shared with the writer, so a changed attribute there fails these
// tests.
const std::string kTrackSize = "<videotracksize track=\"1\" left=\"68\" top=\"65\" bottom=\"95\" right=\"98\" "
                               "Opacity=\"85\" Usepercents=\"true\" keepaspectratio=\"true\" />";
const std::string kProperties = "<videoproperties maxframesize=\"9000000\"/>";

// The helpers insert paths as given, so a case that expects entities must pass the path already
// escaped. With an empty toc the tocfile attribute is absent, not empty.
std::string Screen(const std::string& path, const std::string& toc = "")
{
    return "<video src=\"" + path + (toc.empty() ? "" : "\" tocfile=\"" + toc) + "\" />";
}
std::string Camera(const std::string& path)
{
    return "<video src=\"" + path + "\" track=\"1\" />" + kTrackSize;
}
std::string Sound(const std::string& path)
{
    return "<audio src=\"" + path + "\" />";
}

class ProductionXml : public ::testing::Test {
protected:
    // Must stay ahead of the two references, since members are initialized in declaration order
    // and both bind into it.
    TwoSegmentRecording recording;
    const RecordingFiles& first = recording.first;
    const RecordingFiles& second = recording.second;
};

TEST_F(ProductionXml, ExactTexts)
{
    // Both steps are functions so that they run inside the loop, after the files have been
    // restored; building the table itself touches no file.
    struct Case {
        const char* name;
        std::function<void(CPresentation&)> build;
        std::function<std::string()> expected;
    };
    // These two files are not part of the recording; the case that uses them creates them.
    const std::string quoted = recording.Path("Recording_0 \"final\".mp4");
    const std::string ampersand = recording.Path("Q&A_camera.mp4");
    const Case cases[] = {
        {"one segment with TOC, camera and sound",
         [&](CPresentation& p) { p.AddRecordingFiles(first); },
         [&] {
             return Screen(first.screenPath, first.tocPath) + Camera(first.cameraPath) + Sound(first.audioPath) +
                    kProperties;
         }},
        {"two segments, each with a camera",
         [&](CPresentation& p) {
             // The recording's second segment has no camera and is const here, so a copy gets one,
             // along with a real file.
             RecordingFiles withCamera = second;
             withCamera.cameraPath = recording.Path("Recording_1_camera.mp4");
             WriteFile(withCamera.cameraPath, "media");
             p.AddRecordingFiles(first);
             p.AddRecordingFiles(withCamera);
         },
         [&] {
             return Screen(first.screenPath, first.tocPath) + Camera(first.cameraPath) + Sound(first.audioPath) +
                    Screen(second.screenPath, second.tocPath) + Camera(recording.Path("Recording_1_camera.mp4")) +
                    Sound(second.audioPath) + kProperties;
         }},
        {"a TOC listed but missing",
         [&](CPresentation& p) {
             // Removed only after being listed, so the lookup finds the entry and the missing file
             // alone keeps tocfile out.
             p.AddRecordingFiles(second);
             std::filesystem::remove(second.tocPath);
         },
         [&] { return Screen(second.screenPath) + Sound(second.audioPath) + kProperties; }},
        {"a camera under another order",
         [&](CPresentation& p) {
             p.AddRecordingFiles(second);
             // The camera file exists, so only its order, 5, keeps it away from the screen.
             p.AddFile(kFileTypeCamera, 640, 480, 1, first.cameraPath, 5);
         },
         [&] { return Screen(second.screenPath, second.tocPath) + Sound(second.audioPath) + kProperties; }},
        {"no screen file listed",
         [&](CPresentation& p) {
             // Both files exist, but without a screen nothing refers to them, and not even the
             // properties are written.
             p.AddFile(kFileTypeToc, 0, 0, 0, first.tocPath, 0);
             p.AddFile(kFileTypeCamera, 0, 0, 0, first.cameraPath, 0);
         },
         [] { return std::string(); }},
        {"every screen file missing",
         [&](CPresentation& p) {
             // Only one segment is listed, so removing its screen leaves none. Its remaining TOC,
             // camera and sound must not produce tags.
             p.AddRecordingFiles(first);
             std::filesystem::remove(first.screenPath);
         },
         [] { return std::string(); }},
        {"the first screen missing, the second kept",
         [&](CPresentation& p) {
             // The first segment disappears as a whole, while the second keeps its own companions
             // and the properties still follow.
             p.AddRecordingFiles(first);
             p.AddRecordingFiles(second);
             std::filesystem::remove(first.screenPath);
         },
         [&] { return Screen(second.screenPath, second.tocPath) + Sound(second.audioPath) + kProperties; }},
        {"a camera path holding a double quote is escaped, '&' is kept",
         [&](CPresentation& p) {
             WriteFile(quoted, "media");
             WriteFile(ampersand, "media");
             // Sizes and durations are 0 because the production XML carries none of them. No TOC
             // or sound is listed, so just the screen and camera tags are expected.
             p.AddFile(kFileTypeScreen, 0, 0, 0, first.screenPath, 0);
             p.AddFile(kFileTypeCamera, 0, 0, 0, quoted, 0);
             p.AddFile(kFileTypeScreen, 0, 0, 0, second.screenPath, 1);
             p.AddFile(kFileTypeCamera, 0, 0, 0, ampersand, 1);
         },
         [&] {
             return Screen(first.screenPath) + Camera(recording.Path("Recording_0 &quot;final&quot;.mp4")) +
                    Screen(second.screenPath) + Camera(ampersand) + kProperties;
         }},
        {"screen paths holding '\"', '<', '>' or an entity's text keep them as entities",
         [&](CPresentation& p) {
             int order = 0;
             // The last two names show both sides of the '&' rule: "&lt;" is one of the four
             // entities and gets its '&' escaped, while "&b;" only looks like one and stays. Each
             // name has its own order, so five separate screens result.
             for (const char* name : {"a\"b.mp4", "a<b.mp4", "a>b.mp4", "a&lt;b.mp4", "a&b;.mp4"}) {
                 WriteFile(recording.Path(name), "media");
                 p.AddFile(kFileTypeScreen, 0, 0, 0, recording.Path(name), order++);
             }
         },
         [&] {
             return Screen(recording.Path("a&quot;b.mp4")) + Screen(recording.Path("a&lt;b.mp4")) +
                    Screen(recording.Path("a&gt;b.mp4")) + Screen(recording.Path("a&amp;lt;b.mp4")) +
                    Screen(recording.Path("a&b;.mp4")) + kProperties;
         }},
        {"a screen path that is not UTF-8",
         [&](CPresentation& p) {
             // The byte 0xFF never occurs in UTF-8. The file is created, so the encoding and not a
             // missing file is what excludes it. The '.' also ends the hex escape; a hex digit
             // there would be taken into it.
             const std::string path = recording.Path("bad\xFF.mp4");
             WriteFile(path, "media");
             p.AddFile(kFileTypeScreen, 0, 0, 0, path, 0);
         },
         [] { return std::string(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoSegmentRecording fresh; // every case starts with all files present
        CPresentation presentation;
        c.build(presentation);
        // Taken after build, so a difference below can only come from BuildProductionXml.
        const std::string before = presentation.ToXml(true);
        EXPECT_EQ(BuildProductionXml(presentation), c.expected());
        EXPECT_EQ(presentation.ToXml(true), before) << "the presentation is not changed";
    }
}

TEST(ProductionXmlValue, ReadsBackEveryPathItsWriterEscaped)
{
    // The written column is the escaped value and the read column the path expected from it. The
    // last row has two entities side by side, which shows that scanning resumes exactly behind the
    // first one.
    const struct {
        const wchar_t* written;
        const wchar_t* read;
    } cases[] = {
        {L"/r/a&quot;b&lt;c&gt;d.mp4", L"/r/a\"b<c>d.mp4"},
        {L"/r/Q&A.mp4", L"/r/Q&A.mp4"},
        {L"/r/a&amp;lt;b.mp4", L"/r/a&lt;b.mp4"},   // one pass: not read on as "<"
        {L"/r/a&apos;b&#34;c&", L"/r/a&apos;b&#34;c&"}, // not written, so not read
        {L"&amp;&quot;", L"&\""},
    };
    // The written text is added to the failure message because the loop sets no trace for its
    // rows.
    for (const auto& c : cases)
        EXPECT_STREQ(UnescapeProductionXmlValue(c.written).GetString(), c.read) << Win32::ToUtf8(c.written);
}

} // namespace
