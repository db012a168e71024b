// The add-in loaded by the presentation host, with the scripted recorder
// served by this process: what a slide show begins and ends with, by the
// Record toggle, the recorder's state, the presenter's answers and the
// settings, and what happens between.

#include "addin/format_message_text.h"
#include "addin/registry_test_support.h"
#include "addin/resources/addin_resource_ids.h"

#include "foundation/settings/app_locations.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/outside/powerpoint/powerpoint.h"
#include "platform/ui/messages.h"
#include "platform/ui/window.h"
#include "platform/win32/module.h"
#include "platform/win32/resources.h"
#include "platform/win32/root.h"
#include "platform/win32/text.h"
#include "testing/addin_host.h"
#include "testing/scripted_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace Addin;
using namespace AddinTest;
using Vorlane::Testing::AddinHost;
using Vorlane::Testing::AddinHostOptions;
using Vorlane::Testing::RecorderScript;
using Vorlane::Testing::ScriptedRecorder;

// WriteSettings fills this key before the host starts, and ReadSetting looks at it after the host
// has quit.
constexpr wchar_t kSettingsKey[] = L"Software\\Vorlane\\Vorlane Recorder\\1.0\\Addins\\PowerPoint";
// Its default value names the program whose version the add-in finds. Only the version 9 case sets
// it; the others delete the key so that no earlier case leaks through.
constexpr wchar_t kAppPaths[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\PowerPnt.exe";
constexpr char kProfile[] = "Lectures";

const std::string kProgramDir = std::filesystem::path(VORLANE_POWERPNT).parent_path().string();

// The titles are pasted into the XML unescaped, so they must not contain markup characters or
// quotes.
std::string Deck()
{
    std::string deck = "<presentation name=\"Lecture\">";
    for (const char* title : {"Welcome", "Method", "Results"})
        deck += std::string("<slide><shape kind=\"title\" text=\"") + title + "\"/></slide>";
    return deck + "</presentation>";
}

std::wstring AddinString(UINT id)
{
    // Loaded once and kept for the life of the process, since every expected text comes from the
    // add-in's own resources and not from copies in the test.
    static HMODULE resources = LoadLibraryW(Win32::WideFromUtf8(VORLANE_ADDIN_RESOURCES).c_str());
    wchar_t text[1024] = {};
    // The buffer starts zeroed, so an unknown id yields an empty string; longer texts are cut at
    // 1023 characters.
    LoadStringW(resources, id, text, 1024);
    return text;
}

std::optional<DWORD> ReadSetting(const wchar_t* name)
{
    DWORD value = 0, size = sizeof value, type = 0;
    // The type filter makes a value of another type fail like a missing one, so nullopt stays
    // distinct from a stored 0.
    if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_DWORD, &type, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// What happens between the show's begin and its end.
enum class During { Nothing, PressStop, ClosePresentation, KillRecorder };

// One show from begin to end. The defaults describe a confirmed recording, but stops is 0 although
// stopAtEnd is 2, so a case that expects the stop must say so.
struct ShowCase {
    const char* name = "";
    bool toggleDown = true;
    LONG recorderState = orsStopped;
    DWORD stopAtEnd = 2;
    DWORD startPaused = 0;
    // The confirmation's clicks; none: no confirmation is expected.
    std::optional<std::vector<LONG>> confirm = std::vector<LONG>{IDC_CONFIRM_RECORD};
    // The continue question's clicks; none: no question is expected; an
    // empty list leaves it open until the recorder reaches its post-record
    // state.
    std::optional<std::vector<LONG>> question;
    During during = During::Nothing;
    // Keyed by recorder method name, with the result that method is to return.
    std::map<std::string, HRESULT> faults;
    // A fault of the host's object model (member, result).
    std::optional<std::pair<const wchar_t*, HRESULT>> hostFault;
    bool windowedShowOnVersion9 = false;
    std::vector<std::wstring> profiles{L"Lectures"};

    // Expected.
    // The profile text StartRecording gets; empty: the only profile.
    std::wstring startedProfile;
    // Means that the start calls reach the recorder, not that they succeed: the refusing
    // recorder's case keeps it true.
    bool starts = true;
    std::size_t stops = 0;
    std::optional<DWORD> stopAtEndAfterQuit;
    LONG toggleAfter = Office::msoButtonDown;
    // Compared as a whole, so an empty list asserts that no message box appeared, whereas trace
    // below holds fragments that need only occur somewhere.
    std::vector<std::wstring> boxes;
    std::vector<std::string> trace;
};

// The host object and the scripted recorder are set up once per test and shared by all the cases
// in it, so Run measures traces, dialogs and created recorders against counts taken at its start.
class SlideShowControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The second monitor begins where the first ends, at x 1280, and is the one the show is
        // put on. The temporary stream closes at the end of the statement, so the file is complete
        // before the host starts.
        std::ofstream(Win32::Root() / "devices.xml")
            << "<devices version=\"1\">\n"
               "  <monitor id=\"m1\" rect=\"0 0 1280 720\" primary=\"1\" dpi=\"96\" adapter=\"0\" picture=\"grid\"/>\n"
               "  <monitor id=\"m2\" rect=\"1280 0 2080 600\" dpi=\"96\" adapter=\"0\" picture=\"grid\"/>\n"
               "</devices>\n";
        // In the multithreaded apartment, calls into the served recorder arrive without this
        // thread pumping messages, so the test can block on waits. The flag below keeps TearDown
        // from uninitializing COM that was never initialized.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        m_initialized = true;
        AddinHostOptions options;
        options.host = VORLANE_POWERPNT;
        options.addinModule = VORLANE_ADDIN_MODULE;
        options.recorderExe = kProgramDir + "/VorlaneRecorder";
        options.traceFolder = Win32::ToUtf8(GetUserLocalDataFolder().GetString());
        m_host = std::make_unique<AddinHost>(options);
        ASSERT_TRUE(m_host->Register()) << m_host->Error();
        // Served before any case starts the host, so that the recorder is already available when
        // the add-in asks for one.
        ASSERT_EQ(m_recorder.Serve(), S_OK);
    }
    void TearDown() override
    {
        // The host goes first, while the recorder is still served and COM is still up, so that its
        // interface pointers are released in time.
        m_host.reset();
        m_recorder.Revoke();
        if (m_initialized)
            CoUninitialize();
    }

    static void WriteSettings(const ShowCase& c)
    {
        SetDword(HKEY_CURRENT_USER, kSettingsKey, L"AutoRecordEachTimePptStarts", c.toggleDown ? 1 : 0);
        // Both automatic start values follow the one toggle, so a case can't begin with the two in
        // disagreement.
        SetDword(HKEY_CURRENT_USER, kSettingsKey, L"AutoRecordOnSlideShowStart", c.toggleDown ? 1 : 0);
        SetDword(HKEY_CURRENT_USER, kSettingsKey, L"StopRecordingAtEndOfShow", c.stopAtEnd);
        SetDword(HKEY_CURRENT_USER, kSettingsKey, L"StartRecordingPaused", c.startPaused);
        if (c.windowedShowOnVersion9)
            SetString(HKEY_LOCAL_MACHINE, kAppPaths, L"", Win32::WideFromUtf8(VORLANE_VERSIONED_9_0));
        else
            DeleteKey(HKEY_LOCAL_MACHINE, kAppPaths);
    }

    // Runs the show from another thread: its begin may show a modal dialog
    // inside the host's Run.
    std::future<HRESULT> RunShow(PowerPoint::_Presentation* presentation)
    {
        // The copy gives the worker its own reference. Both threads are in the multithreaded
        // apartment, so the pointer may be used there without marshaling.
        CComPtr<PowerPoint::_Presentation> held(presentation);
        return std::async(std::launch::async, [held]() mutable {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            CComPtr<PowerPoint::SlideShowSettings> settings;
            CComPtr<PowerPoint::SlideShowWindow> window;
            HRESULT hr = held->get_SlideShowSettings(&settings);
            if (SUCCEEDED(hr))
                hr = settings->Run(&window);
            // Released by hand because the destructors would run only after CoUninitialize, when
            // the pointers may no longer be used.
            window.Release();
            settings.Release();
            held.Release();
            CoUninitialize();
            return hr;
        });
    }

    // A missing window or view leaves the result successful without ending anything; Run would
    // notice when the end entry never shows up in the trace.
    HRESULT ExitShow(PowerPoint::_Presentation* presentation)
    {
        CComPtr<PowerPoint::SlideShowWindow> window;
        CComPtr<PowerPoint::SlideShowView> view;
        HRESULT hr = presentation->get_SlideShowWindow(&window);
        if (SUCCEEDED(hr) && window)
            hr = window->get_View(&view);
        if (SUCCEEDED(hr) && view)
            hr = view->Exit();
        return hr;
    }

    // Plays one case: settings and script first, then host, show, the event in between, the show's
    // end and the host's exit. Dialog answers are queued before the step that opens the dialog,
    // because that step can block on it.
    void Run(const ShowCase& c)
    {
        SCOPED_TRACE(c.name);
        WriteSettings(c);
        RecorderScript script;
        script.state = c.recorderState;
        script.profiles = c.profiles;
        script.faults = c.faults;
        script.stateFollowsCalls = true;
        m_recorder.SetScript(script);
        m_recorder.ClearCalls();
        // The trace and the dialog list go on growing from case to case, so these are baselines;
        // the recorder's calls are cleared instead.
        const std::size_t tracedEnds = Ends();
        const int created = m_recorder.Created();
        const std::size_t shown = m_host->Dialogs().Dialogs().size();

        ASSERT_TRUE(m_host->Start()) << m_host->Error();
        PowerPoint::IPowerPointHostControl* control = m_host->Control();
        CComPtr<PowerPoint::_Presentation> presentation = m_host->Open(Deck());
        ASSERT_TRUE(presentation);
        ASSERT_EQ(control->SelectShowMonitor(1), S_OK);
        if (c.windowedShowOnVersion9) {
            CComPtr<PowerPoint::SlideShowSettings> settings;
            ASSERT_EQ(presentation->get_SlideShowSettings(&settings), S_OK);
            ASSERT_EQ(settings->put_ShowType(PowerPoint::ppShowTypeWindow), S_OK);
        }
        if (c.hostFault) {
            // Injected only after the presentation is open and the monitor chosen, so the fault
            // strikes the add-in's queries during the show's begin.
            ASSERT_EQ(control->InjectFault(CComBSTR(c.hostFault->first), c.hostFault->second, 0), S_OK);
        }
        // An unexpected dialog is declined, and counted.
        ASSERT_EQ(m_host->AnswerNextDialog(c.confirm ? *c.confirm : std::vector<LONG>{IDCANCEL}), S_OK);

        std::future<HRESULT> run = RunShow(presentation);
        ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready) << m_host->Trace();
        ASSERT_EQ(run.get(), S_OK);
        const std::size_t confirmations = m_host->Dialogs().Dialogs().size() - shown;
        EXPECT_EQ(confirmations, c.confirm ? 1u : 0u);
        if (confirmations == 1) {
            const auto dialog = m_host->Dialogs().Dialogs().back();
            EXPECT_EQ(dialog.caption, AddinString(IDS_DIALOG_CAPTION));
            EXPECT_TRUE(dialog.exStyle & WS_EX_TOPMOST) << "the confirmation stays above the show";
        }
        if (c.starts) {
            // Only the two start calls are kept, each with its argument, and compared in order:
            // the monitor has to be chosen before the recording starts.
            const auto calls = m_recorder.Calls();
            std::vector<std::string> starting;
            for (const auto& call : calls)
                if (call.method == "SelectMonitor" || call.method == "StartRecording")
                    starting.push_back(call.method + " " +
                                       (call.method == "SelectMonitor" ? std::to_string(call.number)
                                                                       : Win32::ToUtf8(call.text)));
            // An empty startedProfile stands for the default single profile, so the expected call
            // is then "StartRecording Lectures".
            const std::string profile = c.startedProfile.empty() ? kProfile : Win32::ToUtf8(c.startedProfile);
            EXPECT_EQ(starting, (std::vector<std::string>{"SelectMonitor 1", "StartRecording " + profile}));
        }
        if (!c.starts) {
            EXPECT_EQ(m_recorder.CallCount("StartRecording"), 0u);
            EXPECT_EQ(m_recorder.CallCount("SelectMonitor"), 0u);
        }
        if (c.hostFault) {
            ASSERT_EQ(control->ClearFaults(), S_OK);
        }
        // The recorder tells of its new state, as the real one does.
        ASSERT_EQ(m_recorder.FireStatusChanged(), S_OK);
        // The toggle shows the automatic start setting, not whether this show is recorded: it
        // stays down when the presenter declines but keeps the automatic start.
        EXPECT_EQ(m_host->RecordToggleState(), c.toggleAfter);

        switch (c.during) {
        case During::Nothing:
            break;
        case During::PressStop:
            ASSERT_TRUE(m_host->BarControl(2));
            ASSERT_EQ(m_host->BarControl(2)->Execute(), S_OK);
            break;
        case During::ClosePresentation:
            // Only the event is fired. The presentation itself stays open, so ExitShow can still
            // end its show afterwards.
            ASSERT_EQ(control->FireEvent(PowerPoint::kPresentationClose, CComVariant(), CComVariant()), S_OK);
            break;
        case During::KillRecorder:
            m_recorder.Kill();
            // The add-in must have noticed the loss before the recorder returns. The state is set
            // to stopped first, so that the revived recorder doesn't appear to be still capturing.
            EXPECT_TRUE(m_host->WaitForTrace("will try to restart Recorder at slide show end"));
            m_recorder.SetState(orsStopped);
            ASSERT_EQ(m_recorder.Revive(), S_OK);
            break;
        }

        // Taken after the confirmation, so the difference checked later counts the continue
        // question alone.
        const std::size_t before = m_host->Dialogs().Dialogs().size();
        ASSERT_EQ(m_host->AnswerNextDialog(c.question ? *c.question : std::vector<LONG>{IDCANCEL}), S_OK);
        // The Stop button ends the show by itself, so a second exit here would be one too many.
        if (c.during != During::PressStop) {
            ASSERT_EQ(ExitShow(presentation), S_OK);
        }
        if (c.question && c.question->empty()) {
            // The recorder finishes on its own while the question is open.
            ASSERT_TRUE(m_host->Dialogs().WaitForDialogs(before + 1));
            m_recorder.SetState(orsPostRecord);
            ASSERT_EQ(m_recorder.FireStatusChanged(), S_OK);
        }
        // One more than the baseline, because entries of earlier cases are still in the trace. The
        // checks below depend on the end having been handled completely.
        ASSERT_TRUE(m_host->WaitForTrace("slide show end handled", tracedEnds + 1)) << m_host->Trace();
        EXPECT_EQ(m_host->Dialogs().Dialogs().size(), before + (c.question ? 1u : 0u));
        EXPECT_EQ(m_recorder.CallCount("StopRecording"), c.stops);
        EXPECT_EQ(m_recorder.CallCount("PauseRecording"), 0u);
        if (c.during == During::KillRecorder) {
            // One recorder is created when the add-in loads and one by the restart at the show's
            // end, hence the baseline plus 2.
            EXPECT_EQ(m_recorder.Created(), created + 2) << "a new recorder at the show's end";
            EXPECT_TRUE(m_host->BarControlVisible(1)) << "Record is back";
        }
        EXPECT_EQ(m_host->MessageBoxTexts(), c.boxes);
        const std::string trace = m_host->Trace();
        for (const std::string& entry : c.trace)
            EXPECT_NE(trace.find(entry), std::string::npos) << entry;

        // A remembered answer is changed in the add-in's settings first, so the registry is read
        // only after the host has quit.
        EXPECT_EQ(m_host->Quit(), 0);
        if (c.stopAtEndAfterQuit) {
            EXPECT_EQ(ReadSetting(L"StopRecordingAtEndOfShow"), c.stopAtEndAfterQuit);
        }
    }

    std::size_t Ends() const
    {
        const std::string trace = m_host->Trace();
        std::size_t seen = 0;
        const std::string entry = "slide show end handled";
        // Each search resumes behind the last match, so the count is of separate entries.
        for (std::size_t at = trace.find(entry); at != std::string::npos; at = trace.find(entry, at + entry.size()))
            ++seen;
        return seen;
    }

    bool m_initialized = false;
    ScriptedRecorder m_recorder;
    std::unique_ptr<AddinHost> m_host;
};

TEST_F(SlideShowControlTest, TheToggleTheRecorderAndThePresenterDecideWhatAShowRecords)
{
    // Built with the same resource and the same number as in StartRecording, so the two places
    // have to change together.
    const std::wstring noWindow = FormatMessageText(AddinString(IDS_NO_SHOW_WINDOW).c_str(), 34177).GetString();
    std::vector<ShowCase> cases;
    {
        ShowCase c;
        c.name = "toggle up: no dialog, no call";
        c.toggleDown = false;
        c.confirm.reset();
        c.starts = false;
        c.toggleAfter = Office::msoButtonUp;
        cases.push_back(c);
    }
    {
        ShowCase c;
        c.name = "recorded and stopped at the end (setting 2)";
        c.stops = 1;
        cases.push_back(c);
    }
    {
        ShowCase c;
        c.name = "recorded and left running (setting 0)";
        c.stopAtEnd = 0;
        cases.push_back(c);
    }
    {
        ShowCase c;
        c.name = "do not record, automatic start cleared";
        // The first click clears the check box and the second declines. The toggle must come up
        // even so, which proves that the check box counts without a recording.
        c.confirm = std::vector<LONG>{IDC_CONFIRM_AUTO_RECORD, IDC_CONFIRM_DO_NOT_RECORD};
        c.starts = false;
        c.toggleAfter = Office::msoButtonUp;
        cases.push_back(c);
    }
    {
        ShowCase c;
        c.name = "do not record, automatic start kept";
        c.confirm = std::vector<LONG>{IDC_CONFIRM_DO_NOT_RECORD};
        c.starts = false;
        cases.push_back(c);
    }
    {
        ShowCase c;
        c.name = "the recorder records already: nothing at begin or end";
        // The stop setting is still 2, yet no stop is expected, because the add-in did not start
        // this recording.
        c.recorderState = orsCapturing;
        c.confirm.reset();
        c.starts = false;
        cases.push_back(c);
    }
    {
        ShowCase c;
        c.name = "asked at the end: stop, remembered";
        c.stopAtEnd = 1;
        // The check box is clicked before the button, since the button closes the dialog. Stopping
        // is remembered as 2.
        c.question = std::vector<LONG>{IDC_CONTINUE_REMEMBER, IDCANCEL};
        c.stops = 1;
        c.stopAtEndAfterQuit = 2;
        cases.push_back(c);
    }
    {
        ShowCase c;
        c.name = "asked at the end: keep recording, remembered";
        c.stopAtEnd = 1;
        // The same order with the other button: keeping the recording is remembered as 0, and no
        // stop is expected.
        c.question = std::vector<LONG>{IDC_CONTINUE_REMEMBER, IDOK};
        c.stopAtEndAfterQuit = 0;
        cases.push_back(c);
    }
    {
        ShowCase c;
        c.name = "asked at the end: stop, not remembered";
        c.stopAtEnd = 1;
        c.question = std::vector<LONG>{IDCANCEL};
        c.stops = 1;
        // The setting stays 1, so the next show would ask again.
        c.stopAtEndAfterQuit = 1;
        cases.push_back(c);
    }
    {
        ShowCase c;
        c.name = "asked at the end: the recorder finishes while the question is open";
        c.stopAtEnd = 1;
        // No click at all: the add-in closes the question itself, which counts as neither answer,
        // so nothing is stopped and the setting remains 1.
        c.question = std::vector<LONG>{};
        c.stopAtEndAfterQuit = 1;
        cases.push_back(c);
    }
    {
        ShowCase c;
        c.name = "Stop pressed during the show: one stop, no question";
        c.stopAtEnd = 1;
        c.during = During::PressStop;
        // This one stop comes from the button. The show's end finds the request and neither asks
        // nor stops again.
        c.stops = 1;
        cases.push_back(c);
    }
    {
        ShowCase c;
        c.name = "presentation closed during the show: the recording runs on";
        c.during = During::ClosePresentation;
        // Setting 2 would normally stop the recording; the closing check returns before the
        // setting is looked at.
        c.trace = {"because closing presentation or ignore show end"};
        cases.push_back(c);
    }
    {
        ShowCase c;
        c.name = "the recorder refuses to start: message, nothing at the end";
        c.faults = {{"StartRecording", E_FAIL}};
        // The refused call is still recorded as made, but the add-in doesn't count the show as its
        // own, so no stop follows.
        c.starts = true;
        c.boxes = {AddinString(IDS_RECORDER_REFUSED)};
        cases.push_back(c);
    }
    {
        ShowCase c;
        c.name = "no slide-show window: message, nothing starts";
        // Failing the handle query makes the window lookup return null, so the traced rectangle is
        // all zeros and the recorder is never called.
        c.hostFault = std::make_pair(L"SlideShowWindow.HWND", static_cast<HRESULT>(E_FAIL));
        c.starts = false;
        c.boxes = {noWindow};
        c.trace = {"GetPowerPointWindowRect(l=0,t=0,r=0,b=0) failed"};
        cases.push_back(c);
    }
    {
        ShowCase c;
        c.name = "the recorder dies during the show: a new one at the end";
        // With the stop setting at 2 there is still no stop, because the recorder's health is no
        // longer 0 when the show ends; only the restart happens.
        c.during = During::KillRecorder;
        cases.push_back(c);
    }
    {
        ShowCase c;
        c.name = "three profiles, the prompt left selected: the prompt's text is the profile";
        c.profiles = {L"Seminars", L"Lectures", L"Upload and Decide Later"};
        // The add-in passes on whatever text the list shows, so with no profile picked the
        // recorder receives the prompt's wording.
        c.startedProfile = AddinString(IDS_PROFILE_PROMPT);
        c.stops = 1;
        cases.push_back(c);
    }
    {
        ShowCase c;
        c.name = "start paused: nothing starts";
        // The confirmation is still expected by default, since the add-in looks at this setting
        // only after the presenter has agreed.
        c.startPaused = 1;
        c.starts = false;
        cases.push_back(c);
    }
    {
        ShowCase c;
        c.name = "version 9 with a show in a window: nothing starts";
        c.windowedShowOnVersion9 = true;
        c.starts = false;
        cases.push_back(c);
    }
    for (const ShowCase& c : cases) {
        Run(c);
        // A failed ASSERT leaves only Run, not this loop. Going on would run the next case against
        // a host in an unknown state.
        if (HasFatalFailure())
            return;
    }
}

} // namespace
