// The command bar's Settings button in this process, against the
// presentation host and the scripted recorder: what the options dialog
// hands back to the add-in's settings, and an exception while it is shown.

#include "addin/powerpoint_addin.h"
#include "addin/registry_test_support.h"

#include "foundation/settings/app_locations.h"
#include "platform/com/activation.h"
#include "platform/mfc/afx_ole.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/mfc/module_state.h"
#include "platform/ui/test_api.h"
#include "platform/win32/text.h"
#include "testing/powerpoint_host_fixture.h"
#include "testing/scripted_recorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace Addin;
using namespace AddinTest;

const std::wstring kRecorderKey = L"SOFTWARE\\Vorlane\\Vorlane Recorder\\1.0";
const std::wstring kSettingsKey = L"Software\\Vorlane\\Vorlane Recorder\\1.0\\Addins\\PowerPoint";
// The folder of the host executable, where SetUp also places the recorder's path.
const std::string kProgramDir = std::filesystem::path(VORLANE_POWERPNT).parent_path().string();

class SettingsButton : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Vorlane::Testing::RegisterPowerPointHost(VORLANE_POWERPNT));
        SetString(HKEY_LOCAL_MACHINE, kRecorderKey, L"InstallExe",
                  Win32::WideFromUtf8(kProgramDir + "/VorlaneRecorder"));
        SetDword(HKEY_CURRENT_USER, kSettingsKey, L"LegacySettingsMigrated", 1);
        ASSERT_TRUE(AfxOleInit());
    }
    // Takes things down in reverse order of use: the add-in, then the host application it was
    // given, then the recorder. Each test case may call this before Start and the framework calls
    // it once more at the end, so it has to work when nothing was started and when it runs twice.
    void TearDown() override
    {
        if (addin) {
            // The add-in's MFC code needs its own module state; the macro switches to it and
            // restores the former one at the end of the block.
            AFX_MANAGE_STATE(AfxGetStaticModuleState());
            addin->Uninitialize();
            addin.reset();
        }
        if (application) {
            application->Quit();
            application.Release();
        }
        recorder.Revoke();
    }
    // The add-in started over the host with these two settings stored.
    void Start(DWORD stopAtEnd, DWORD autoRecordEachTime)
    {
        // Stored before the add-in is created, so that Initialize finds them.
        SetDword(HKEY_CURRENT_USER, kSettingsKey, L"StopRecordingAtEndOfShow", stopAtEnd);
        SetDword(HKEY_CURRENT_USER, kSettingsKey, L"AutoRecordEachTimePptStarts", autoRecordEachTime);
        ASSERT_EQ(recorder.Serve(), S_OK);
        ASSERT_EQ(CoCreateInstance(PowerPoint::CLSID_Application, nullptr, CLSCTX_LOCAL_SERVER,
                                   Com::IidOf<PowerPoint::_Application>(), reinterpret_cast<void**>(&application)),
                  S_OK);
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        addin = std::make_unique<CPowerPointAddin>(application);
        ASSERT_EQ(addin->Initialize(), S_OK);
    }
    void ClickSettings()
    {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        addin->OnClickSettingsButton(nullptr, nullptr);
    }
    static std::string TraceLog()
    {
        // If the log cannot be opened, the result is an empty string and not an error.
        std::ifstream in(std::filesystem::path(Win32::ToUtf8(GetUserLocalDataFolder())) / "OvantaPptAddin.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Members are destroyed in reverse order, so even without TearDown the add-in would go before
    // the application and the recorder.
    Vorlane::Testing::ScriptedRecorder recorder;
    CComPtr<PowerPoint::_Application> application;
    std::unique_ptr<CPowerPointAddin> addin;
};

// One row: the two stored values, the clicks made in the dialog, and the two settings expected
// afterwards.
struct ClickCase {
    const char* name;
    DWORD storedStop;
    DWORD storedAuto;
    int radio;       // clicked before closing; 0 none
    bool tickAuto;   // the toggle memory's box clicked
    int close;       // IDOK or IDCANCEL
    int stop;
    int autoRecordEachTime;
};

TEST_F(SettingsButton, TheOptionsChosenReachTheSettingsOnlyWhenTheDialogIsNotCancelled)
{
    // The box toggles, so a stored 0 becomes 1 in the first row and a stored 1 becomes 0 in the
    // second. The cancelled row makes the same clicks as the first but must keep 1 and 0.
    const ClickCase cases[] = {
        {"stop chosen", 1, 0, IDC_END_STOP, true, IDOK, 2, 1},
        {"keep recording chosen", 2, 1, IDC_END_KEEP, true, IDOK, 0, 0},
        {"cancelled", 1, 0, IDC_END_STOP, true, IDCANCEL, 1, 0},
        // A stored value outside the three stays when no choice is made.
        {"no choice", 9, 1, 0, false, IDOK, 9, 1},
    };
    for (const ClickCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        Start(c.storedStop, c.storedAuto);
        // An ASSERT inside Start only leaves Start, so the test has to stop here itself before it
        // uses an add-in that may not exist.
        if (::testing::Test::HasFatalFailure())
            return;
        bool shown = false;
        // Queued before the click, because ClickSettings does not return until the dialog has
        // closed.
        Ui::Test::RunInNextModalLoop([&](HWND modal) {
            // Of the add-in's three dialogs only the options have this control, so finding it
            // identifies the window.
            shown = ::GetDlgItem(modal, IDC_RECORD_KEY) != nullptr;
            auto click = [&](int id) {
                const POINT centre = MfcTest::CenterOf(::GetDlgItem(modal, id));
                Ui::Test::Click(centre.x, centre.y);
                // Lets the dialog handle this click before the next one is sent.
                MfcTest::Pump();
            };
            if (c.radio)
                click(c.radio);
            if (c.tickAuto)
                click(IDC_SETTINGS_AUTO_RECORD);
            click(c.close);
        });
        ClickSettings();
        // Without this check the cancelled row would also pass if no dialog had come up, since its
        // settings are expected to stay the same.
        EXPECT_TRUE(shown);
        EXPECT_EQ(addin->Settings().stopRecordingAtEndOfShow, c.stop);
        EXPECT_EQ(addin->Settings().autoRecordEachTimePptStarts, c.autoRecordEachTime);
    }
}

TEST_F(SettingsButton, AnExceptionWhileTheDialogIsShownIsTracedAndReported)
{
    Start(1, 0);
    Ui::Test::MessageBoxResponder boxes;
    // Registered in advance, since the message box appears while ClickSettings is still running.
    boxes.Expect(IDOK, L"Unable to display Vorlane Ovanta Recorder PowerPoint Add-In options.");
    // Thrown inside the dialog's modal loop, so it has to travel out through the dialog code.
    // ClickSettings must still return normally, or the test would fail on the exception.
    Ui::Test::RunInNextModalLoop([](HWND) { throw std::runtime_error("while the options are shown"); });
    ClickSettings();
    // Nothing pending means that the expected message box was really shown and answered.
    EXPECT_EQ(boxes.Pending(), 0u);
    EXPECT_NE(TraceLog().find("Unknown exception caught while attempting to display CSettingsDlg"), std::string::npos)
        << TraceLog();
    // The failed dialog must leave the stored choice of 1 as it was.
    EXPECT_EQ(addin->Settings().stopRecordingAtEndOfShow, 1);
}

} // namespace
