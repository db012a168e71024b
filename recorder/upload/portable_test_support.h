/*
 * Provides the surroundings in which the portable dialogs and their list are tested without a real
 * device or uploader. SetUp makes the folders below the current test root, Recording() writes
 * files there and describes them, and a test passes the result to a list built over the same
 * paths. The frame then counts what it is asked and keeps copies of what it is given, for the test
 * to compare.
 */
#pragma once
// Test helpers of the portable list: a drive and a local recordings folder
// in the test's root, saved recordings on the drive, and a frame that takes
// every submission unless the title says "refuse".

#include "recorder/upload/cached_login.h"
#include "recorder/upload/test_main_frame.h"

#include "foundation/presentation/presentation.h"
#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <filesystem>
#include <string>
#include <vector>

namespace RecorderUploadTest {

class PortableFrame : public TestMainFrame {
public:
    using TestMainFrame::TestMainFrame;
    // Answers at once with a fixed profile instead of asking, and counts how often it was needed.
    bool ChooseUploadProfile(int* profileId, bool, bool, bool) override
    {
        ++profileRequests;
        *profileId = 3;
        return true;
    }
    bool SubmitPresentation(CPresentation* presentation) override
    {
        // Stored before the title is judged, so a refused recording is in taken as well.
        taken.push_back(*presentation);
        return Win32::ToUtf8(presentation->title).find("refuse") == std::string::npos;
    }
    void ShowPortableUploadDialog() override { ++listShown; }
    int GetRecordingSpaceUsed() override { return spaceUsed; }
    int GetRecordingSpaceFree() override { return spaceFree; }

    std::vector<CPresentation> taken;
    int profileRequests = 0;
    int listShown = 0;
    // Not both zero, which CPortableUploadDlg reads as a missing drive. These values give a gauge
    // level of 25 and 3.00 GB free.
    int spaceUsed = 1024;
    int spaceFree = 3072;
};

class PortableDrive : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        drive = Vorlane::Testing::CurrentRoot() / "drive" / "Recordings";
        local = Vorlane::Testing::CurrentRoot() / "local" / "Recordings";
        std::filesystem::create_directories(drive);
        std::filesystem::create_directories(local);
        // Only the path is set; no list file is written here.
        listFile = drive / "recordings.xml";
    }

    static CString W(const std::filesystem::path& path) { return Win32::FromUtf8(path.string()); }

    // A saved recording of two files and a thumbnail on the drive.
    CPresentation Recording(const std::string& name)
    {
        // The name serves as title and as file name, so it must be valid for both: "talk" gives
        // talk.mp4, talk.xml and talk_thumb.png. The files are written before their paths are
        // added.
        CPresentation presentation;
        presentation.title = Win32::FromUtf8(name);
        for (const char* suffix : {".mp4", ".xml"})
            Vorlane::Testing::WriteFile(drive / (name + suffix), name + suffix + " bytes");
        Vorlane::Testing::WriteFile(drive / (name + "_thumb.png"), "thumb");
        presentation.AddFile(kFileTypeScreen, 640, 480, 1000, (drive / (name + ".mp4")).string(), 0);
        presentation.AddFile(kFileTypeToc, 0, 0, 0, (drive / (name + ".xml")).string(), 0);
        presentation.AddFile(kFileTypeThumbnail, 0, 0, 0, (drive / (name + "_thumb.png")).string(), 0);
        return presentation;
    }

    CCachedLogin Presenter()
    {
        CCachedLogin presenter;
        presenter.fullName = L"Ann Example";
        presenter.userName = L"ann";
        return presenter;
    }

    std::filesystem::path drive, local, listFile;
};

} // namespace RecorderUploadTest
