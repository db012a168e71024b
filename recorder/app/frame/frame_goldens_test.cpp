// The frame as a presenter sees it, against reviewed pictures: the start
// page signed out and signed in, the review page, the status button in each
// connection state, and the portable edition (a copy of this program laid
// out on a portable drive).
#include "recorder/app/frame/frame_test_support.h"
#include "recorder/app/frame/ovanta_tool_bar.h"

#include "foundation/settings/app_locations.h"
#include "platform/mfc/mfc_test_support.h"
#include "testing/golden.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace FrameTest;

constexpr Vorlane::Testing::GoldenLimits kLimits{24, 0.01};

class FrameGoldens : public FrameFixture {
protected:
    // The frame on a page with the toolbar as the frame builds it there.
    void Show(int page, bool signedIn, int state)
    {
        if (!frame) {
            Make();
            SettleMonitor();
        }
        frame->ShowPage(page, false, false);
        frame->GetToolBar()->Rebuild(L"alice", signedIn, true, page, false);
        frame->GetToolBar()->ShowConnectionState(state);
        frame->RecalcLayout();
        frame->Invalidate(TRUE);
        MfcTest::Pump();
        // Controls hidden while a paint of theirs was pending still paint in
        // the window layer: the page paints over them once more.
        if (CTestPage* shown = Page())
            shown->Invalidate(TRUE);
        MfcTest::Pump();
    }
};

TEST_F(FrameGoldens, TheStartPageSignedOutAndSignedIn)
{
    Show(0, false, 1);
    Vorlane::Testing::ExpectMatchesGolden(frame->m_hWnd, VORLANE_FRAME_GOLDEN_DIR, "frame_start_signed_out", kLimits);
    Show(0, true, 1);
    Vorlane::Testing::ExpectMatchesGolden(frame->m_hWnd, VORLANE_FRAME_GOLDEN_DIR, "frame_start_signed_in", kLimits);
}

TEST_F(FrameGoldens, TheReviewPage)
{
    Show(2, true, 1);
    Vorlane::Testing::ExpectMatchesGolden(frame->m_hWnd, VORLANE_FRAME_GOLDEN_DIR, "frame_review", kLimits);
}

TEST_F(FrameGoldens, TheStatusButtonInEachConnectionState)
{
    for (int state : {0, 1, 2, 3}) {
        Show(0, false, state);
        Vorlane::Testing::ExpectMatchesGolden(frame->GetToolBar()->statusBand.m_hWnd, VORLANE_FRAME_GOLDEN_DIR,
                                              "status_" + std::to_string(state), kLimits);
    }
}

// A portable copy is this program with "USBConfig.xml" one folder above it.
TEST_F(FrameGoldens, ThePortableEditionsStartPageAndUsageEdition)
{
    if (!std::getenv("VORLANE_PORTABLE_COPY")) {
        const std::filesystem::path stick = Vorlane::Testing::CurrentRoot() / "Stick";
        std::filesystem::create_directories(stick / "App");
        std::ofstream(stick / "USBConfig.xml") << "<?xml version=\"1.0\"?><usbconfig/>\n";
        const std::filesystem::path copy = stick / "App" / "recorder";
        std::filesystem::copy_file("/proc/self/exe", copy);
        const std::string command = "VORLANE_PORTABLE_COPY=1 '" + copy.string() +
                                    "' --gtest_filter=FrameGoldens.ThePortableEditionsStartPageAndUsageEdition"
                                    " >'" + (stick / "out.txt").string() + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << Vorlane::Testing::ReadFile(stick / "out.txt");
        return;
    }
    ASSERT_TRUE(IsPortableMode());
    Show(0, false, 1);
    EXPECT_EQ(Page()->backgroundColour, 0x333333u);
    for (int id : {kIdProfileCombo, kIdFolderCombo, kIdCaptioningCombo})
        EXPECT_FALSE(Page()->GetDlgItem(id)->IsWindowVisible()) << id << " has no place in the portable edition";
    Vorlane::Testing::ExpectMatchesGolden(frame->m_hWnd, VORLANE_FRAME_GOLDEN_DIR, "frame_start_portable", kLimits);
    bool portableEdition = false;
    for (const Tallybird::Call& call : Tallybird::Calls())
        if (call.function == "tbSetProductEdition" && call.Line().find("\"Portable\"") != std::string::npos)
            portableEdition = true;
    EXPECT_TRUE(portableEdition);
}

// Usage data off in the machine-wide defaults beside the program: no usage
// folder and no usage service.
TEST_F(FrameGoldens, UsageDataSwitchedOffMakesNoFolderAndStartsNothing)
{
    if (!std::getenv("VORLANE_USAGE_OFF_COPY")) {
        const std::filesystem::path folder = Vorlane::Testing::CurrentRoot() / "Program";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "Config.xml")
            << "<?xml version=\"1.0\"?><vorlaneRecorder><sendUsageData>false</sendUsageData></vorlaneRecorder>\n";
        const std::filesystem::path copy = folder / "recorder";
        std::filesystem::copy_file("/proc/self/exe", copy);
        const std::string command = "VORLANE_USAGE_OFF_COPY=1 '" + copy.string() +
                                    "' --gtest_filter=FrameGoldens.UsageDataSwitchedOffMakesNoFolderAndStartsNothing"
                                    " >'" + (folder / "out.txt").string() + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << Vorlane::Testing::ReadFile(folder / "out.txt");
        return;
    }
    Make();
    ASSERT_NE(frame->m_hWnd, nullptr);
    EXPECT_FALSE(std::filesystem::exists(
        Win32::ToUtf8(CombineFolderAndName(GetRecorderFilesDirectory(), L"UsageData"))));
    for (const Tallybird::Call& call : Tallybird::Calls())
        EXPECT_NE(call.function, "tbStart") << call.Line();
}

} // namespace
