// What the start and recording pages show, against reviewed pictures, and on
// an X display the screen shows exactly what the windows render. Built twice:
// the pictures headless, and (VORLANE_VIEWS_ON_X) each picture on Xvfb.
#include "recorder/app/views/persistent_recorder_resources.h"
#include "recorder/app/views/persistent_recorder_view.h"
#include "recorder/app/views/prerecorder_resources.h"
#include "recorder/app/views/prerecorder_view.h"
#include "recorder/app/views/views_test_support.h"

#include "recorder/app/dialogs/camera_preview.h"

#include "foundation/settings/app_locations.h"
#include "media/manager/media_source_manager.h"
#include "platform/com/apartment.h"
#include "platform/dshow/capture/capture.h"
#include "platform/dshow/graph/filter_registry.h"
#include "platform/mf/mfapi.h"
#include "foundation/settings/user_info.h"
#include "foundation/util/window_utils.h"
#include "testing/golden.h"
#include "testing/temp_root.h"
#include "testing/xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace ViewsTest;

// Check uses the same limits for the headless pictures and for those taken from a display.
constexpr Vorlane::Testing::GoldenLimits kLimits{24, 0.01};

// A case puts its state into the fixture, makes a page through StartPage or RecordingPage, and
// ends with Check, which compares the host window with the picture of the given name.
class PagesLook : public PageTest {
protected:
    // The picture of the display shows what lies on it: the host stands
    // beside the one monitor, so that headless and on X it shows an empty
    // display.
    void SetUp() override
    {
        // The base goes first: it creates the host that is moved below, and it sets a monitor list
        // of its own, which the next line replaces.
        PageTest::SetUp();
        Ui::Test::SetMonitors({{kOnlyMonitor, RECT{}, 96, true}});
        // The left edge lands at 1200 + 10 = 1210, just past the monitor's right edge. SWP_NOSIZE
        // makes the two zero sizes ignored, so the host keeps the size it was created with.
        host->SetWindowPos(nullptr, kOnlyMonitor.right + 10, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    static constexpr RECT kOnlyMonitor{0, 0, 1200, 700};

    void Check(const std::string& name)
    {
        // The whole host is marked for repainting and the messages are pumped, so that changes a
        // case made just before are painted when the comparison starts.
        host->Invalidate(TRUE);
        MfcTest::Pump();
        WaitUntilTheScreenShowsTheHost();
#ifdef VORLANE_VIEWS_ON_X
        Vorlane::Testing::ExpectDisplayShows(host->m_hWnd, GoldenFolder(), name, kLimits);
#else
        Vorlane::Testing::ExpectMatchesGolden(host->m_hWnd, GoldenFolder(), name, kLimits);
#endif
    }
    // Takes screenshots of the host's rectangle until no pixel differs from what the window
    // renders by itself, since the X server may show a painted window a little later. The result
    // of the wait is not tested here: the verdict is left to the comparison that follows in Check.
    // In the headless build the body is empty.
    void WaitUntilTheScreenShowsTheHost()
    {
#ifdef VORLANE_VIEWS_ON_X
        Vorlane::Testing::XClient x(std::getenv("DISPLAY"));
        RECT rect{};
        ::GetWindowRect(host->m_hWnd, &rect);
        Vorlane::Testing::PumpUntil([&] {
            return Ui::Test::CountDifferentPixels(x.Screenshot(rect), Ui::Test::RenderWindow(host->m_hWnd)) == 0;
        });
#endif
    }
    // The gain, the disk space, the titles and the profiles are set first, because MakeView also
    // runs the page's initial update. The ASSERT inside needs a void function, so a case that
    // wants the page gets it from the host's active view.
    void StartPage(bool gainOffered, bool gainOn)
    {
        // The members take the flags in the opposite order to the parameters: StartPage(true,
        // false) stores {false, true}, a gain that is offered but switched off.
        gain = {gainOn, gainOffered};
        frame.spaceFree = 5000;
        frame.current.title = L"Week 3: Proofs by induction";
        frame.current.description = L"Strong induction and the well-ordering principle.";
        frame.profiles.Add(CProfileCacheData{L"Lectures", 1, true, true});
        frame.profiles.Add(CProfileCacheData{L"Seminars", 2, true, true});
        frame.profiles.Add(CProfileCacheData{L"Upload and Decide Later", -1, true, true});
        ASSERT_TRUE(MakeView<PrerecorderView>());
    }
    // Returns null when the page could not be made, so callers assert on the result before they
    // use it.
    PersistentRecorderView* RecordingPage(bool test)
    {
        // Two flags have to agree: the fixture's one reaches the page through MakePage, and the
        // frame's one is what IsTestRecording answers when the page asks.
        testRecording = test;
        frame.testRecording = test;
        // Used and free add up to 4096, so three quarters of the space count as used.
        frame.spaceUsed = 3072;
        frame.spaceFree = 1024;
        PersistentRecorderView* page = MakeView<PersistentRecorderView>();
        if (page) {
            page->EnterRecordingState();
            // A fixed time keeps the picture the same in each run.
            page->SetElapsedTime(L"00:12:34");
        }
        return page;
    }
};

// A case runs headless and, in the X build, on a display of its own.
#ifdef VORLANE_VIEWS_ON_X
class PagesOnDisplay : public PagesLook {};
// The DISABLED_ prefix keeps an ordinary run of the X build from running the case without its
// display; the ON_X test of the same name starts it.
#define LOOK(name) TEST_F(PagesOnDisplay, DISABLED_##name)
// The name is joined to the fixture's as text: ON_X(RecordingPagePaused) asks for
// "PagesOnDisplay.DISABLED_RecordingPagePaused". A case therefore needs the same name in LOOK and
// in ON_X.
#define ON_X(name)                                                                \
    TEST(PagesOnX, name)                                                          \
    {                                                                             \
        Vorlane::Testing::ExpectPassesOnX("PagesOnDisplay.DISABLED_" #name);      \
    }
#else
#define LOOK(name) TEST_F(PagesLook, name)
// Expands to nothing, because the headless LOOK case already runs by itself.
#define ON_X(name)
#endif

LOOK(StartPageOnOneMonitor)
{
    StartPage(false, false);
    Check("start_one_monitor");
}
ON_X(StartPageOnOneMonitor)

LOOK(StartPageOnTwoMonitorsWithTheSecondSelected)
{
    Ui::Test::SetMonitors({{kLeft, RECT{}, 96, true}, {kRight, RECT{}, 96, false}});
    // The host is 700 wide and now lies wholly on the left monitor, which ends at 1280, so the
    // right one stays empty.
    host->SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // Index 1 is kRight in the list above. It is set before StartPage, so that the page finds the
    // choice when it is made.
    CUserInfo::SetPreferredDesktop(1);
    StartPage(false, false);
    Check("start_two_monitors");
}
ON_X(StartPageOnTwoMonitorsWithTheSecondSelected)

LOOK(StartPageWithAutomaticGainOn)
{
    StartPage(true, true);
    Check("start_gain_on");
}
ON_X(StartPageWithAutomaticGainOn)

LOOK(StartPageWithAutomaticGainOff)
{
    StartPage(true, false);
    Check("start_gain_off");
}
ON_X(StartPageWithAutomaticGainOff)

LOOK(RecordingPageWhileRecording)
{
    ASSERT_TRUE(RecordingPage(false));
    Check("recording_recording");
}
ON_X(RecordingPageWhileRecording)

LOOK(RecordingPagePaused)
{
    PersistentRecorderView* page = RecordingPage(false);
    ASSERT_TRUE(page);
    // Only the view is told of the pause; this case leaves the scripted engine's paused flag
    // alone.
    page->SetRecordingState(2);
    page->SetPauseButtonState(0);
    Check("recording_paused");
}
ON_X(RecordingPagePaused)

LOOK(RecordingPageOfATestRecording)
{
    ASSERT_TRUE(RecordingPage(true));
    Check("recording_test");
}
ON_X(RecordingPageOfATestRecording)

// The camera's picture over the selected display.
class PagesWithACamera : public PagesLook {
protected:
    // PageTest::SetUp calls this when it chooses the device model, so the camera exists before
    // anything lists devices.
    const char* Machine() const override { return kMicrophonesAndACamera; }
    // COM, the filter classes and Media Foundation are made ready before the base creates the
    // host, so that they are there for any page that opens the camera.
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        DShow::RegisterGraphClasses();
        DShow::RegisterCaptureFilters();
        ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
        PagesLook::SetUp();
    }
    // Undoes SetUp in reverse: the host and its page go first, while Media Foundation and COM are
    // still running.
    void TearDown() override
    {
        PagesLook::TearDown();
        MFShutdown();
        CoUninitialize();
    }
    // Gives the device path of the first usable camera, or an empty string when the list has none,
    // which the case checks before it goes on.
    static CString CameraPath()
    {
        CMediaSourceManager manager;
        DunveyDsUtils::DeviceArray videos;
        manager.GetVideoDeviceLists(videos, kDeviceListUsable);
        return videos.GetSize() > 0 ? videos[0].m_strDevicePath : CString();
    }
};

#ifdef VORLANE_VIEWS_ON_X
// LOOK and ON_X are tied to PagesLook, which has no camera, so this case spells out both of its
// forms around one shared body.
class CameraOnDisplay : public PagesWithACamera {};
TEST_F(CameraOnDisplay, DISABLED_StartPageOnTwoMonitorsWithACamera)
#else
TEST_F(PagesWithACamera, StartPageOnTwoMonitorsWithACamera)
#endif
{
    Ui::Test::SetMonitors({{kLeft, RECT{}, 96, true}, {kRight, RECT{}, 96, false}});
    host->SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    CUserInfo::SetPreferredDesktop(1);
    StartPage(false, false);
    auto* page = dynamic_cast<PrerecorderView*>(host->GetActiveView());
    ASSERT_NE(page, nullptr);
    const CString path = CameraPath();
    ASSERT_FALSE(path.IsEmpty());
    page->SetCameraPath(path);
    ASSERT_NE(page->desktopImage.cameraPreview, nullptr);
    // Waits for the first sample, since without one there would be no camera picture to compare.
    ASSERT_TRUE(PumpUntil([&] { return page->desktopImage.cameraPreview->GetPreviewedSampleCount() > 0; }));
    // Redraws the display's picture now that the camera has delivered a sample.
    page->desktopImage.Invalidate(TRUE);
    MfcTest::Pump();
    Check("start_two_monitors_camera");
    page->StopCameraPreview();
    EXPECT_EQ(page->desktopImage.cameraPreview, nullptr);
}
#ifdef VORLANE_VIEWS_ON_X
TEST(PagesOnX, StartPageOnTwoMonitorsWithACamera)
{
    Vorlane::Testing::ExpectPassesOnX("CameraOnDisplay.DISABLED_StartPageOnTwoMonitorsWithACamera");
}
#endif

#ifndef VORLANE_VIEWS_ON_X
// A portable copy is this program with "USBConfig.xml" one folder above it.
TEST_F(PagesLook, ThePortableEdition)
{
    // The case runs in two processes. The first builds the folder, copies itself into it, starts
    // the copy and judges only its exit code; the copy sees the variable, skips this block and
    // makes the real checks below.
    if (!std::getenv("VORLANE_PORTABLE_COPY")) {
        const std::filesystem::path stick = Vorlane::Testing::CurrentRoot() / "Stick";
        std::filesystem::create_directories(stick / "App");
        std::ofstream(stick / "USBConfig.xml") << "<?xml version=\"1.0\"?><usbconfig/>\n";
        const std::filesystem::path copy = stick / "App" / "views";
        std::filesystem::copy_file("/proc/self/exe", copy);
        // The variable keeps the copy from making another copy, and the filter limits it to this
        // case. Its output goes to out.txt, which is shown if it fails.
        const std::string command = "VORLANE_PORTABLE_COPY=1 '" + copy.string() +
                                    "' --gtest_filter=PagesLook.ThePortableEdition >'" +
                                    (stick / "out.txt").string() + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << Vorlane::Testing::ReadFile(stick / "out.txt");
        return;
    }
    ASSERT_TRUE(IsPortableMode());
    StartPage(false, false);
    auto* page = dynamic_cast<PrerecorderView*>(host->GetActiveView());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->backgroundColour, 0x333333u);
    EXPECT_TRUE(page->presenterEdit.IsWindowVisible());
    // No batch upload in the portable edition.
    bool opened = false;
    // Should a dialog open after all, it is cancelled at once, so the case fails on the flag
    // instead of waiting for an answer.
    Ui::Test::RunInNextModalLoop([&opened](HWND modal) {
        opened = true;
        ::PostMessage(modal, WM_COMMAND, IDCANCEL, 0);
    });
    page->SendMessage(WM_COMMAND, ID_UPLOAD_MEDIA, 0);
    EXPECT_FALSE(opened);
    Check("start_portable");

    // The recording page shows the removable drive, the gauge beside it.
    DestroyPage(page);
    PersistentRecorderView* recording = RecordingPage(false);
    ASSERT_NE(recording, nullptr);
    EXPECT_TRUE(recording->isPortable);
    EXPECT_FALSE(recording->GetDlgItem(IDC_DRIVE_PICTURE)->IsWindowVisible());
    EXPECT_TRUE(recording->GetDlgItem(IDC_REMOVABLE_DRIVE_PICTURE)->IsWindowVisible());
    const RECT drive = GetChildWindowRect(recording->m_hWnd, recording->GetDlgItem(IDC_REMOVABLE_DRIVE_PICTURE)->m_hWnd);
    const RECT gauge = GetChildWindowRect(recording->m_hWnd, recording->freeSpaceGauge.m_hWnd);
    // Both rectangles are taken relative to the page, so they can be compared: the gauge has to
    // begin 3 pixels to the right of the drive's picture.
    EXPECT_EQ(gauge.left, drive.right + 3);
}
#endif

} // namespace
