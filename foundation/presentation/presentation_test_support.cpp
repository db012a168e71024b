/*
 * Builds shared test data: a two-segment recording on disk, a CPresentation that lists it, TOC
 * text and golden text. Constructing TwoSegmentRecording writes the files, while Build only lists
 * them, so a test can delete a file and still have its entry. Golden texts carry a marker in place
 * of the folder, which is known only once the test runs.
 */
#include "foundation/presentation/presentation_test_support.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

namespace PresentationTesting {

using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

TwoSegmentRecording::TwoSegmentRecording() : folder(CurrentRoot() / "Recordings" / "Lecture 12")
{
    first.screenWidth = 1920;
    first.screenHeight = 1080;
    first.screenDuration = 60000;
    first.screenPath = Path("Recording_0.mp4");
    first.tocPath = Path("Recording_0_ppt.xml");
    first.audioPath = Path("Recording_0_sound.wav");
    first.cameraPath = Path("Recording_0_camera.mp4");
    first.cameraWidth = 640;
    first.cameraHeight = 480;
    first.cameraDuration = 59800;
    first.audioDuration = 60010;

    // No camera here: cameraPath stays empty, and the loop below skips it. Sizes and durations
    // differ from the first segment's, so swapped values show up.
    second.screenWidth = 1280;
    second.screenHeight = 1200;
    second.screenDuration = 45000;
    second.screenPath = Path("Recording_1.mp4");
    second.tocPath = Path("Recording_1_ppt.xml");
    second.audioPath = Path("Recording_1_sound.wav");
    second.audioDuration = 45020;

    thumbnail = Path("thumbnail.png");

    // The media files hold only a placeholder word. The TOC files are left out here and get real
    // XML below.
    for (const RecordingFiles* recording : {&first, &second})
        for (const std::string* path : {&recording->screenPath, &recording->audioPath, &recording->cameraPath})
            if (!path->empty())
                WriteFile(*path, "media");
    WriteFile(first.tocPath, TocText("\tKinetic theory of gases"));
    WriteFile(second.tocPath, TocText("Second part"));
    WriteFile(thumbnail, "png");
}

std::string TwoSegmentRecording::Path(const std::string& name) const
{
    return (folder / name).string();
}

CPresentation TwoSegmentRecording::Build() const
{
    CPresentation presentation;
    presentation.AddRecordingFiles(first);
    presentation.AddRecordingFiles(second);
    // A refused thumbnail is recorded as a failure, but the presentation is still completed and
    // returned.
    EXPECT_TRUE(presentation.AddFile(kFileTypeThumbnail, 320, 180, 0, thumbnail, 0));
    presentation.profileId = 7;
    // '&' and '<' cannot stand raw in XML text, and the umlaut takes more than one byte in UTF-8,
    // so the title exercises both escaping and encoding.
    presentation.title = L"Thermodynamik & Wärme <Teil 1>";
    presentation.description = L"Line one\nLine two";
    presentation.creationdate = "2024-01-31 14:05:09 +0100";
    presentation.diagnostics = "cpu=4";
    presentation.trimstart = 1500;
    presentation.trimend = 0;
    presentation.uniqueId = L"0F8E1C2A-6B3D-4E5F-9A7B-8C9D0E1F2A3B";
    presentation.folderHash = L"a1b2c3";
    presentation.transcriptionOption = 2;
    return presentation;
}

std::string TocText(const std::string& firstTitle, bool crashed)
{
    std::string text = "<?xml version='1.0' encoding='UTF-8' ?><TOCEntries>";
    // firstTitle goes in unescaped, so it must already be valid XML content. The "&#xA;" parses to
    // a line feed, giving a body of two lines.
    text += "<TOCEntry><TOCTitle>" + firstTitle + "</TOCTitle><TOCTime>0.300000</TOCTime>"
            "<Body>Pressure&#xA;Volume</Body><Notes></Notes></TOCEntry>";
    text += "<TOCEntry><TOCTitle>Later slide</TOCTitle><TOCTime>12.345000</TOCTime>"
            "<Body></Body><Notes></Notes></TOCEntry>";
    // Without the closing tag the text is not well-formed, although both entries are complete.
    if (!crashed)
        text += "</TOCEntries>";
    return text;
}

std::string Golden(const std::string& name, const std::string& folder)
{
    const std::filesystem::path path = std::filesystem::path(VORLANE_PRESENTATION_TESTDATA) / name;
    std::string text = ReadFile(path);
    EXPECT_FALSE(text.empty()) << path;
    // The marker is 8 characters long. The search resumes behind the inserted folder, so a folder
    // that itself holds the marker cannot cause an endless loop: a marker at 10 and a folder of 6
    // characters continue at 16.
    for (size_t at = text.find("@FOLDER@"); at != std::string::npos; at = text.find("@FOLDER@", at + folder.size()))
        text.replace(at, 8, folder);
    return text;
}

} // namespace PresentationTesting
