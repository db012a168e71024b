// What the small dialogs show, against reviewed pictures: rendered, and on
// an X display, where the screen shows exactly what they render.
#include "recorder/app/dialogs/about_dlg.h"
#include "recorder/app/dialogs/finalize_progress_dlg.h"
#include "recorder/app/dialogs/hotkey_dlg.h"
#include "recorder/app/dialogs/message_boxes.h"
#include "recorder/app/dialogs/ovanta_support.h"
#include "recorder/app/dialogs/progress_dialog.h"
#include "recorder/app/dialogs/title_dlgs.h"

#include "recorder/upload/test_main_frame.h"

#include "foundation/settings/connection_status.h"
#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/ui/test_api.h"
#include "testing/golden.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// Shared by both runs, so the rendered and the displayed dialogs are held to the same limits.
constexpr Vorlane::Testing::GoldenLimits kLimits{24, 0.01};

// Gives each test an application and a visible main window that owns the dialogs. The base is set
// up first and torn down last, so what it starts outlives the windows.
class SmallDialogsLook : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        ASSERT_TRUE(owner.CreateEx(0, nullptr, L"Recorder", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr));
        app.m_pMainWnd = &owner;
    }
    void TearDown() override
    {
        // Cleared before the window goes, so the application does not point at a destroyed window.
        app.m_pMainWnd = nullptr;
        owner.DestroyWindow();
        MfcTest::Pump();
        GdiplusTest::Started::TearDown();
    }
    CWinApp app{L"Small Dialogs Look Test"};
    CWnd owner;
};

// A main frame whose selected profile is a plain string: the getter returns a reference to the
// same field that SelectProfile writes.
class Profiles : public RecorderUploadTest::TestMainFrame {
public:
    Profiles() : TestMainFrame(nullptr) {}
    CString& GetSelectedProfileName() override { return selected; }
    void SelectProfile(const CString& name) override { selected = name; }
    CString selected;
};

// The diagnostics report's system part differs between machines; the
// picture shows a fixed one.
constexpr const wchar_t* kFixedSystemText =
    L"System Information:\r\n"
    L"Operating system: Linux 6.1.0 x86_64\r\n"
    L"Processor: 2 cores\r\n"
    L"Memory: 4096 MB\r\n"
    L"Displays: 1280x720, 32 bit\r\n";

// Keeps the report up to its system heading and puts the fixed text in place of the rest. Without
// the heading, find returns npos, substr keeps the whole text and the fixed part is appended to
// it.
void FixSystemText(HWND modal)
{
    wchar_t shown[8192] = {};
    ::GetDlgItemText(modal, IDC_SUPPORT_REPORT, shown, 8192);
    std::wstring text(shown);
    text = text.substr(0, text.find(L"System Information:")) + kFixedSystemText;
    ::SetDlgItemText(modal, IDC_SUPPORT_REPORT, text.c_str());
}

// Every small dialog, each run with compare(modal, name) once it is up.
void EveryDialog(CWnd& owner, const std::function<void(HWND, const std::string&)>& compare)
{
    // Runs the dialog, compares it once it is up, and cancels it.
    auto expect = [&](CDialog& dialog, const std::string& name, std::function<void(HWND)> prepare = {}) {
        // Queued before DoModal, which does not return until the dialog has ended.
        Ui::Test::RunInNextModalLoop([&](HWND modal) {
            if (prepare)
                prepare(modal);
            // Lets the changes made by prepare be handled before the picture is compared.
            MfcTest::Pump();
            // The cancel after this is posted, not sent, so the dialog is still up for the whole
            // comparison.
            compare(modal, name);
            ::PostMessage(modal, WM_COMMAND, IDCANCEL, 0);
        });
        dialog.DoModal();
    };

    // One record has a key and the other has none, so a single picture covers both states of a
    // hotkey group.
    HotkeySetting recPause(true, true, false, 27, kHotkeyIdRecPause);
    HotkeySetting stop(true, true, false, kHotkeyNoKey, kHotkeyIdStop);
    CHotkeyDlg hotkeys(recPause, stop, &owner);
    expect(hotkeys, "hotkey_dlg");

    CEndpointUrlDlg endpoint(&owner);
    endpoint.endpointUrl = L"https://ovanta.example.com";
    // Brings up the warning icon and text, which the template hides.
    endpoint.hasUploadingPresentations = true;
    expect(endpoint, "endpoint_url_dlg_uploading");

    // The first label is too long for the template's button, so the picture includes a widened
    // one.
    CTwoButtonMessageBox two(L"Upload", L"Upload the waiting recordings now?", L"Upload every recording now",
                             L"Later", &owner);
    expect(two, "two_button_message_box");

    CThreeButtonMessageBox three(L"Recover", L"A recording was interrupted. Recover it?", L"Recover",
                                 L"Keep it for later", L"Delete", &owner);
    expect(three, "three_button_message_box");

    // Gets no thread, range or step, so the picture shows the bar before any progress.
    CProgressDialog progress(&owner);
    expect(progress, "progress_dialog");

    CFinalizeRecordingProgressDlg finalize(&owner, nullptr, nullptr, nullptr);
    expect(finalize, "finalize_progress_dlg");

    // Declared here because the presenter, profile and support dialogs take its address and it has
    // to outlive them.
    Profiles frame;
    CSetPresenterAndTitleDlg presenter(&frame, L"Lecture 1", L"Ada Lovelace", &owner);
    expect(presenter, "set_presenter_and_title_dlg");

    // Filled after the presenter dialog has run, so these entries are there for the profile dialog
    // below.
    frame.GetProfileCache().Add(CProfileCacheData{L"Biology", 1, false, false});
    frame.GetProfileCache().Add(CProfileCacheData{L"Chemistry", 2, false, false});
    frame.GetProfileCache().Add(CProfileCacheData{L"Upload and Decide Later", -1, false, false});
    CSetProfileAndTitleDlg profile(&frame, L"Lecture 1", &owner);
    expect(profile, "set_profile_and_title_dlg");

    CAboutDlg about(nullptr, &owner);
    // The build date changes with each build.
    expect(about, "about_dlg", [](HWND modal) { ::SetDlgItemText(modal, IDC_ABOUT_BUILD_DATE, L"Mar  6 2020"); });

    // Set on a shared instance, so the endpoint stays in force after this function returns.
    CConnectionStatus::Instance().SetEndpoint(L"https://ovanta.example.com");
    frame.selected = L"Biology";
    COvantaSupport support(&frame, &owner);
    expect(support, "ovanta_support_dlg", FixSystemText);
}

TEST_F(SmallDialogsLook, EveryDialogAsReviewed)
{
    // The name passed by EveryDialog picks the picture, and the display run below uses the same
    // directory and names.
    EveryDialog(owner, [](HWND modal, const std::string& name) {
        Vorlane::Testing::ExpectMatchesGolden(modal, VORLANE_SMALL_DIALOGS_GOLDEN_DIR, name, kLimits);
    });
}

// Run by SmallDialogsOnX in a child process on an Xvfb display.
TEST_F(SmallDialogsLook, DISABLED_EveryDialogShownOnTheDisplay)
{
    EveryDialog(owner, [](HWND modal, const std::string& name) {
        Vorlane::Testing::ExpectDisplayShows(modal, VORLANE_SMALL_DIALOGS_GOLDEN_DIR, name, kLimits);
    });
}

// Runs the disabled test above by its full name, so renaming that test means changing this string
// too. The DISABLED_ prefix keeps it out of ordinary runs, which may have no display.
TEST(SmallDialogsOnX, TheDisplayShowsTheReviewedPictures)
{
    Vorlane::Testing::ExpectPassesOnX("SmallDialogsLook.DISABLED_EveryDialogShownOnTheDisplay");
}

} // namespace
