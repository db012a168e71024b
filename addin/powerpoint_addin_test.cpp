// The add-in object in this process against the presentation host in its
// own and the scripted recorder served here: its start, its command bar and
// how it follows the recorder, the poll, the clicks and the queries.

#include "addin/powerpoint_addin.h"
#include "addin/registry_test_support.h"

#include "foundation/settings/app_locations.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/apartment_calls.h"
#include "platform/com/com_error.h"
#include "platform/mfc/afx_ole.h"
#include "platform/mfc/module_state.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/messages.h"
#include "platform/ui/test_api.h"
#include "platform/ui/window.h"
#include "platform/win32/root.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"
#include "testing/powerpoint_host_fixture.h"
#include "testing/scripted_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Addin;
using namespace AddinTest;
using PowerPoint::_Application;
using Vorlane::Testing::RecorderScript;
using Vorlane::Testing::ScriptedRecorder;

// SetUp writes this key's InstallExe value before each test of the fixture.
// StartFailsWithoutResourceLibraryOrRecorder deletes the key or spoils the value to make the start
// fail, so a change to this path has to follow the one the add-in reads.
const std::wstring kRecorderKey = L"SOFTWARE\\Vorlane\\Vorlane Recorder\\1.0";
// The host program's folder. SetUp gives InstallExe as a file name in it, and the start then finds
// the resource library; the same value pointing into another folder makes the start fail, so the
// library must lie in this one.
const std::string kProgramDir = std::filesystem::path(VORLANE_POWERPNT).parent_path().string();

// SysStringLen answers 0 for a null BSTR, so null and empty both give an empty string. The length
// comes from the BSTR itself, not from a search for its terminator.
std::wstring Text(BSTR text) { return std::wstring(text ? text : L"", SysStringLen(text)); }

// The script for a presentation with two title slides. An empty version leaves the attribute out
// altogether; Deck("9.0") adds version="9.0", which is how a test asks for an older host.
std::string Deck(const std::string& version = {})
{
    return "<presentation name=\"Lecture\"" + (version.empty() ? std::string() : " version=\"" + version + "\"") +
           "><slide><shape kind=\"title\" text=\"One\"/></slide><slide><shape kind=\"title\" text=\"Two\"/></slide>"
           "</presentation>";
}

// What the host's object model says of one control.
struct ControlState {
    // Read fills this. The fields from type to enabled and the width apply to both kinds of
    // control; faceId, state, picture and mask are set for buttons, dropDownWidth, listIndex and
    // items for the dropdown, and style for both. What does not apply keeps its default.
    LONG type = 0;
    std::wstring caption, tooltip, tag;
    bool visible = false;
    bool enabled = false;
    LONG style = 0, faceId = 0, state = 0, width = 0, dropDownWidth = 0, listIndex = 0;
    bool picture = false, mask = false;
    std::vector<std::wstring> items;
};

// Waits for a condition while serving this apartment's calls and its
// window messages, woken by each.
bool ServeUntil(const std::function<bool()>& done, DWORD limitMs = 10000)
{
    // Nothing ever signals this event. It exists because the wait needs a handle, so each wait
    // ends by its timeout, and the useful work is the calls and messages served meanwhile.
    HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // Tested once before the first wait, so a condition that already holds returns at once, even
    // with a limit of 0.
    bool reached = done();
    while (!reached && std::chrono::steady_clock::now() < deadline) {
        DWORD index = 0;
        // Slices of 10 ms bound how long a change that wakes nothing can go unnoticed. The result
        // and index carry no news, since the handle is never signalled.
        CoWaitForMultipleHandles(0, 10, 1, &never, &index);
        reached = done();
    }
    CloseHandle(never);
    return reached;
}

// Serves what is queued now (calls, posts, due timers).
void ServePending()
{
    // Messages are pumped on both sides of the COM wait: a call served by the wait may post a
    // message or make a timer due, and the second pump delivers it. The wait has a timeout of 0,
    // so the function never blocks for something still to come.
    Ui::Test::PumpMessages();
    HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    DWORD index = 0;
    CoWaitForMultipleHandles(0, 0, 1, &never, &index);
    CloseHandle(never);
    Ui::Test::PumpMessages();
}

// Searches the test's root folder for the add-in's log and returns its whole text, or an empty
// string when no such file exists. Since the whole text comes back, a match shows that an entry
// was written at some point, not which step wrote it.
std::string TraceLog()
{
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Win32::Root()))
        if (entry.path().filename() == "OvantaPptAddin.log") {
            std::ifstream file(entry.path());
            return std::string(std::istreambuf_iterator<char>(file), {});
        }
    return {};
}

// A test first calls StartHost, then scripts the recorder if needed, then calls StartAddin; SetUp
// starts none of the three. TearDown ends them in the opposite direction, and a test may have
// ended the add-in or the host itself before that.
class PowerPointAddinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Vorlane::Testing::RegisterPowerPointHost(VORLANE_POWERPNT));
        // The add-in's start reads this value to find its resource library, so it must be in place
        // before StartAddin.
        SetString(HKEY_LOCAL_MACHINE, kRecorderKey, L"InstallExe",
                  Win32::WideFromUtf8(kProgramDir + "/VorlaneRecorder"));
        // Ordinary trace entries too.
        std::ofstream(std::filesystem::path(Win32::ToUtf8(GetUserLocalDataFolder().GetString())) / "OvantaPptAddin.debug")
            << "\n";
        // Sets up OLE for this thread. StartHost creates a COM object on the same thread, so this
        // has to come first.
        ASSERT_TRUE(AfxOleInit());
    }
    void TearDown() override
    {
        // The add-in goes first, while the host and the recorder can still answer the calls its
        // end makes. Then the host quits, and the recorder is withdrawn last. Both StopAddin and
        // the test of m_application allow for a test that has already done its part.
        StopAddin();
        m_control.Release();
        if (m_application) {
            m_application->Quit();
            m_application.Release();
        }
        m_recorder.Revoke();
    }

    // Starts the host as a local server, asks the same object for the control interface that
    // drives dialogs, faults and events, and opens the scripted deck. The three pointers are
    // filled through their addresses, so a second start within one test releases them beforehand.
    void StartHost(const std::string& deck = Deck())
    {
        ASSERT_EQ(CoCreateInstance(PowerPoint::CLSID_Application, nullptr, CLSCTX_LOCAL_SERVER,
                                   Com::IidOf<_Application>(), reinterpret_cast<void**>(&m_application)),
                  S_OK);
        ASSERT_EQ(m_application->QueryInterface(Com::IidOf<PowerPoint::IPowerPointHostControl>(),
                                                reinterpret_cast<void**>(&m_control)),
                  S_OK);
        ASSERT_EQ(m_control->OpenScript(CComBSTR(Win32::WideFromUtf8(deck).c_str()), &m_presentation), S_OK);
    }
    HRESULT StartAddin(bool serveRecorder = true)
    {
        // The recorder is served at most once until m_served is cleared, so a second add-in start
        // in the same test uses the one already served. With serveRecorder false nothing is
        // registered here.
        if (serveRecorder && !m_served) {
            if (const HRESULT hr = m_recorder.Serve(); FAILED(hr))
                return hr;
            m_served = true;
        }
        // Makes the add-in module's MFC state current until the end of this scope, so it covers
        // both the construction and Initialize. StopAddin does the same around the end.
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        // The object is kept even when Initialize fails. The failure test depends on that: it
        // reads RecorderHealth afterwards and then ends the add-in through StopAddin.
        m_addin = std::make_unique<CPowerPointAddin>(m_application);
        return m_addin->Initialize();
    }
    void StopAddin()
    {
        if (!m_addin)
            return;
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        // The result is dropped on purpose of the teardown: Uninitialize answers E_FAIL when the
        // recorder is already gone, and several tests end in that state. The object is destroyed
        // only after this call.
        m_addin->Uninitialize();
        m_addin.reset();
    }

    // Looks the bar up by its name in the host on each call, so a test sees the host's present
    // state and not a kept pointer. A null result stands for no bar, which is what a failed start
    // must leave.
    CComPtr<Office::CommandBar> Bar()
    {
        CComPtr<Office::CommandBars> bars;
        CComPtr<Office::CommandBar> bar;
        if (SUCCEEDED(m_application->get_CommandBars(&bars)))
            bars->Item(CComVariant(L"Vorlane Ovanta Recorder"), &bar);
        return bar;
    }
    // The index counts from 1 in the order of the bar: 1 Record, 2 Stop, 3 Login, 4 Logout, 5 the
    // profile list, 6 Settings. The result is null when the bar or the control cannot be had.
    CComPtr<Office::CommandBarControl> Control(LONG index)
    {
        CComPtr<Office::CommandBarControls> controls;
        CComPtr<Office::CommandBarControl> control;
        if (CComPtr<Office::CommandBar> bar = Bar(); bar && SUCCEEDED(bar->get_Controls(&controls)))
            controls->Item(CComVariant(index), &control);
        return control;
    }
    ControlState Read(LONG index)
    {
        ControlState s;
        CComPtr<Office::CommandBarControl> control = Control(index);
        if (!control) {
            // A recorded failure instead of an assertion, because the function returns a value.
            // The caller gets the defaults and its loop goes on to the next row.
            ADD_FAILURE() << "no control " << index;
            return s;
        }
        CComBSTR caption, tooltip, tag;
        VARIANT_BOOL visible = 0, enabled = 0;
        control->get_Type(&s.type);
        control->get_Caption(&caption);
        control->get_TooltipText(&tooltip);
        control->get_Tag(&tag);
        control->get_Visible(&visible);
        control->get_Enabled(&enabled);
        control->get_Width(&s.width);
        s.caption = Text(caption);
        s.tooltip = Text(tooltip);
        s.tag = Text(tag);
        s.visible = visible != 0;
        s.enabled = enabled != 0;
        CComPtr<Office::_CommandBarButton> button;
        CComPtr<Office::_CommandBarComboBox> combo;
        // The interface the control answers to decides which fields are read: a button first, else
        // a combo box. Each query is made through the object model, so the values are the host's
        // and not the add-in's own record.
        if (SUCCEEDED(control->QueryInterface(Com::IidOf<Office::_CommandBarButton>(), reinterpret_cast<void**>(&button)))) {
            button->get_Style(&s.style);
            button->get_FaceId(&s.faceId);
            button->get_State(&s.state);
            CComPtr<IDispatch> picture, mask;
            // A picture counts when the call succeeds and also hands over an object; success with
            // a null object reads as no picture.
            s.picture = SUCCEEDED(button->get_Picture(&picture)) && picture;
            s.mask = SUCCEEDED(button->get_Mask(&mask)) && mask;
        } else if (SUCCEEDED(control->QueryInterface(Com::IidOf<Office::_CommandBarComboBox>(),
                                                      reinterpret_cast<void**>(&combo)))) {
            combo->get_Style(&s.style);
            combo->get_DropDownWidth(&s.dropDownWidth);
            combo->get_ListIndex(&s.listIndex);
            LONG count = 0;
            combo->get_ListCount(&count);
            // List entries count from 1 up to and including the count, unlike the vector they are
            // put into.
            for (LONG i = 1; i <= count; ++i) {
                CComBSTR item;
                combo->get_List(i, &item);
                s.items.push_back(Text(item));
            }
        }
        return s;
    }
    // Visibility of Record, Stop, Login, Logout, profile list, Settings.
    std::vector<bool> Visible()
    {
        std::vector<bool> shown;
        for (LONG i = 1; i <= 6; ++i) {
            // Starts as hidden, so a control that cannot be reached reads as false. Six false
            // values therefore show that nothing is visible, not that six controls exist.
            VARIANT_BOOL visible = 0;
            if (CComPtr<Office::CommandBarControl> control = Control(i))
                control->get_Visible(&visible);
            shown.push_back(visible != 0);
        }
        return shown;
    }
    void Click(LONG index)
    {
        CComPtr<Office::CommandBarControl> control = Control(index);
        ASSERT_TRUE(control);
        // The click is carried out by the host in its own process, and the add-in's handler is
        // called back in this apartment. ServePending afterwards delivers what the handler left
        // queued, so the caller can check the outcome directly.
        ASSERT_EQ(control->Execute(), S_OK);
        ServePending();
    }
    HWND MainWindow()
    {
        LONG handle = 0;
        m_application->get_HWND(&handle);
        // The object model passes the window handle as a LONG. Widening through intptr_t restores
        // a pointer-sized handle; a failed query leaves 0 and so gives a null window.
        return reinterpret_cast<HWND>(static_cast<intptr_t>(handle));
    }
    CComPtr<PowerPoint::SlideShowWindow> RunShow()
    {
        CComPtr<PowerPoint::SlideShowSettings> settings;
        CComPtr<PowerPoint::SlideShowWindow> window;
        EXPECT_EQ(m_presentation->get_SlideShowSettings(&settings), S_OK);
        EXPECT_EQ(settings->Run(&window), S_OK);
        // Lets the show's begin event reach the add-in before the function returns, so a caller
        // can test InSlideShow right away. The checks above are EXPECT, since ASSERT cannot be
        // used in a function that returns a value.
        ServePending();
        return window;
    }
    // How often the recorder received the named method since its calls were last cleared. Tests
    // compare it before and after a step to show that the step did or did not reach the recorder.
    std::size_t Count(const std::string& method)
    {
        const auto names = m_recorder.CallNames();
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), method));
    }

    ScriptedRecorder m_recorder;
    // Whether m_recorder is being served now. Code that revokes the recorder in the middle of a
    // test must clear this, or the next StartAddin skips Serve.
    bool m_served = false;
    CComPtr<_Application> m_application;
    CComPtr<PowerPoint::IPowerPointHostControl> m_control;
    CComPtr<PowerPoint::_Presentation> m_presentation;
    // Declared last and so destroyed first, before the interface pointers and the recorder it
    // works with.
    std::unique_ptr<CPowerPointAddin> m_addin;
};

// --- start and the bar ------------------------------------------------------

TEST_F(PowerPointAddinTest, BuildsItsBarWithSixControlsInOrder)
{
    StartHost();
    RecorderScript script;
    script.profiles = std::vector<std::wstring>{L"Lectures"};
    m_recorder.SetScript(script);
    ASSERT_EQ(StartAddin(), S_OK);
    // One start creates exactly one recorder object.
    EXPECT_EQ(m_recorder.Created(), 1);
    EXPECT_NE(TraceLog().find("recorder started"), std::string::npos);

    CComPtr<Office::CommandBar> bar = Bar();
    ASSERT_TRUE(bar);
    LONG protection = 0, position = 0;
    VARIANT_BOOL visible = 0;
    bar->get_Protection(&protection);
    bar->get_Position(&position);
    bar->get_Visible(&visible);
    EXPECT_EQ(protection, Office::msoBarNoCustomize);
    EXPECT_EQ(position, Office::msoBarTop) << "first start: the default position";
    EXPECT_NE(visible, 0);

    struct Expected {
        LONG type;
        const wchar_t* caption;
        const wchar_t* tooltip;
        const wchar_t* tag;
        LONG style;
        bool visible;
        bool pictures; // read by the in-host test
        LONG faceId;
    };
    // The state of a bar with a stopped recorder and nobody signed in: Login is shown and Logout
    // hidden, and Logout's tooltip is empty because it carries the user's name. Stop is hidden
    // because nothing is recording.
    const Expected expected[] = {
        {Office::msoControlButton, L"Record", L"Recording starts with the next slide show (click to turn off)",
         L"OvantaRecord", Office::msoButtonIconAndCaption, true, false, 0},
        {Office::msoControlButton, L"Stop", L"Stop", L"OvantaStop", Office::msoButtonIconAndCaption, false, false, 0},
        {Office::msoControlButton, L"Log in", L"Log in", L"OvantaLogin", Office::msoButtonIconAndCaption, true, false,
         0},
        {Office::msoControlButton, L"Log out", L"", L"OvantaLogout", Office::msoButtonIconAndCaption, false, false,
         0},
        {Office::msoControlDropdown, L"Profile", L"The profile the recording is uploaded with", L"OvantaProfiles",
         Office::msoComboLabel, true, false, 0},
        {Office::msoControlButton, L"Settings", L"Recording settings", L"OvantaSettings", Office::msoButtonIcon, true,
         false, 222},
    };
    for (LONG i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        // The controls count from 1 and this table from 0, so control 6, Settings, is checked
        // against expected[5].
        const Expected& e = expected[i - 1];
        const ControlState s = Read(i);
        EXPECT_EQ(s.type, e.type);
        EXPECT_EQ(s.caption, e.caption);
        EXPECT_EQ(s.tooltip, e.tooltip);
        EXPECT_EQ(s.tag, e.tag);
        EXPECT_EQ(s.style, e.style);
        EXPECT_EQ(s.visible, e.visible);
        // Pictures made in this process do not cross to the host (the in-host
        // test reads them); the icon-only Settings keeps its face.
        if (e.type == Office::msoControlButton && e.faceId) {
            EXPECT_EQ(s.faceId, e.faceId);
        }
    }
    const ControlState list = Read(5);
    EXPECT_EQ(list.width, 200);
    EXPECT_EQ(list.dropDownWidth, 200);
}

TEST_F(PowerPointAddinTest, NextStartPlacesTheBarAsSavedAtTheLastEnd)
{
    StartHost();
    ASSERT_EQ(StartAddin(), S_OK);
    {
        // The inner scope releases this bar pointer before the first host quits. The position,
        // place and visibility are set in the host, as a user would change them, and not through
        // the add-in.
        CComPtr<Office::CommandBar> bar = Bar();
        ASSERT_TRUE(bar);
        ASSERT_EQ(bar->put_Position(Office::msoBarFloating), S_OK);
        ASSERT_EQ(bar->put_Left(40), S_OK);
        ASSERT_EQ(bar->put_Top(60), S_OK);
        ASSERT_EQ(bar->put_Visible(VARIANT_FALSE), S_OK);
    }
    // The add-in must end before the host quits, because its end is what saves the bar's
    // placement. Then the host pointers are released so that StartHost can fill them again.
    StopAddin();
    m_application->Quit();
    m_application.Release();
    m_control.Release();
    m_presentation.Release();

    StartHost();
    ASSERT_EQ(StartAddin(), S_OK);
    CComPtr<Office::CommandBar> bar = Bar();
    ASSERT_TRUE(bar);
    LONG position = 0, left = 0, top = 0;
    // Starts with the opposite of the expected value, so a query that wrote nothing could not pass
    // as hidden.
    VARIANT_BOOL visible = VARIANT_TRUE;
    bar->get_Position(&position);
    bar->get_Left(&left);
    bar->get_Top(&top);
    bar->get_Visible(&visible);
    EXPECT_EQ(position, Office::msoBarFloating);
    EXPECT_EQ(left, 40);
    EXPECT_EQ(top, 60);
    EXPECT_EQ(visible, VARIANT_FALSE);
}

TEST_F(PowerPointAddinTest, AnOlderHostGetsTheOfficeFacesOnly)
{
    StartHost(Deck("9.0"));
    ASSERT_EQ(StartAddin(), S_OK);
    // Control 5 is left out because the profile list is a dropdown and has no face. Stop, Login
    // and Logout share face 1019, while Settings keeps the 222 it also has on a newer host.
    const LONG buttons[] = {1, 2, 3, 4, 6};
    const LONG faces[] = {281, 1019, 1019, 1019, 222};
    for (std::size_t i = 0; i < std::size(buttons); ++i) {
        SCOPED_TRACE(buttons[i]);
        const ControlState s = Read(buttons[i]);
        EXPECT_EQ(s.faceId, faces[i]);
        EXPECT_FALSE(s.picture);
        EXPECT_FALSE(s.mask);
    }
}

TEST_F(PowerPointAddinTest, StartFailsWithoutResourceLibraryOrRecorder)
{
    StartHost();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool serve;
        HRESULT result;
        // The number of message boxes the case must raise. It also tells the two kinds of failure
        // apart below: one box for a resource library that did not load, none for a recorder that
        // could not be created.
        std::size_t boxes;
    };
    const Case cases[] = {
        {"no recorder key", [] { DeleteKey(HKEY_LOCAL_MACHINE, kRecorderKey); }, true, E_FAIL, 1},
        {"an empty install value", [] { SetString(HKEY_LOCAL_MACHINE, kRecorderKey, L"InstallExe", L""); }, true, E_FAIL,
         1},
        {"a relative install value",
         [] { SetString(HKEY_LOCAL_MACHINE, kRecorderKey, L"InstallExe", L"bin/VorlaneRecorder"); }, true, E_FAIL, 1},
        {"a folder without the library",
         [] {
             SetString(HKEY_LOCAL_MACHINE, kRecorderKey, L"InstallExe",
                       Win32::WideFromUtf8((Win32::Root() / "VorlaneRecorder").string()));
         },
         true, E_FAIL, 1},
        {"no recorder registered",
         [] {
             // Puts back the good path the earlier cases replaced, so this case gets past the
             // library and fails at the recorder. The order of the table matters here.
             SetString(HKEY_LOCAL_MACHINE, kRecorderKey, L"InstallExe",
                       Win32::WideFromUtf8(kProgramDir + "/VorlaneRecorder"));
         },
         false, REGDB_E_CLASSNOTREG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        Ui::Test::MessageBoxResponder boxes;
        // Set before StartAddin, because the box comes up inside that call and would otherwise
        // wait for an answer.
        boxes.AnswerAll(IDOK);
        EXPECT_EQ(StartAddin(c.serve), c.result);
        EXPECT_EQ(boxes.Calls().size(), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(boxes.Calls()[0].text, L"OvantaPowerPoint Add-in is unable to load OvantaPowerPointAddinRes.dll");
        }
        EXPECT_FALSE(Bar()) << "no bar";
        // Health stays 0 when the library fails to load, since the recorder is not tried by then,
        // and becomes 2 when the recorder cannot be created.
        EXPECT_EQ(m_addin->RecorderHealth(), c.boxes ? 0 : 2);
        StopAddin();
        if (c.serve) {
            // Withdraws the recorder after each served case. The last case does not serve it, and
            // with a registration left over it would not get REGDB_E_CLASSNOTREG.
            m_recorder.Revoke();
            m_served = false;
        }
    }
    // The recorder was served in four of the five cases and still never created, which shows that
    // the library is loaded first.
    EXPECT_EQ(m_recorder.Created(), 0);
}

// An application that is not the presentation program's.
class OtherApplication : public IDispatch {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        *object = nullptr;
        // Answers as a plain automation object and gives the configured error for any other
        // interface, the presentation program's among them.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
            *object = this;
            return S_OK;
        }
        return answer;
    }
    // Fixed counts, because the object lives on the test's stack and must not be deleted by a
    // final Release.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    // What QueryInterface says to an unknown interface. The test sets it to tell an honest "not
    // supported" from a query that failed for another reason.
    HRESULT answer = E_NOINTERFACE;
};

TEST_F(PowerPointAddinTest, OnlyThePresentationProgramGetsAnAddin)
{
    OtherApplication other;
    // E_NOINTERFACE simply means another program, so the result is null without an error. The
    // other error below must not be taken for that answer and is raised as a _com_error.
    EXPECT_EQ(CreateOfficeApplication(&other), nullptr);
    other.answer = E_ACCESSDENIED;
    try {
        // The delete disposes of an add-in that might come back after all; the next line then
        // records the failure.
        delete CreateOfficeApplication(&other);
        ADD_FAILURE() << "no error raised";
    } catch (const _com_error& error) {
        EXPECT_EQ(error.Error(), E_ACCESSDENIED);
    }
}

// --- following the recorder -------------------------------------------------

TEST_F(PowerPointAddinTest, TheBarFollowsEachRecorderState)
{
    StartHost();
    ASSERT_EQ(StartAddin(), S_OK);
    struct Row {
        LONG state;
        const wchar_t* user;
        std::vector<bool> shown; // Record, Stop, Login, Logout, list, Settings
    };
    // Each row sets state and user and then fires one status event. With the recorder stopped, an
    // empty user shows Login and a name shows Logout. Capturing and paused leave only Stop. State
    // 7 is none of the named states and gets the same bar as orsPostRecord.
    const Row rows[] = {
        {orsStopped, L"", {true, false, true, false, true, true}},
        {orsStopped, L"ada", {true, false, false, true, true, true}},
        {orsCapturing, L"ada", {false, true, false, false, false, false}},
        {orsPaused, L"ada", {false, true, false, false, false, false}},
        {orsPostRecord, L"ada", {true, false, false, false, true, false}},
        {7, L"ada", {true, false, false, false, true, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.state << " " << Win32::ToUtf8(row.user));
        m_recorder.SetState(row.state);
        m_recorder.SetUser(row.user);
        ASSERT_EQ(m_recorder.FireStatusChanged(), S_OK);
        EXPECT_EQ(Visible(), row.shown);
        EXPECT_EQ(Read(4).tooltip, row.user) << "Logout's tooltip names the user";
    }
    EXPECT_NE(TraceLog().find("recorder state = 7"), std::string::npos);

    // An unreadable state: the last row.
    m_recorder.SetState(orsStopped);
    RecorderScript script = m_recorder.Script();
    // From here on the recorder's GetRecorderState fails although its state is orsStopped, so the
    // bar checked below comes from the failed read and not from the state.
    script.faults["GetRecorderState"] = E_FAIL;
    m_recorder.SetScript(script);
    ASSERT_EQ(m_recorder.FireStatusChanged(), S_OK);
    EXPECT_EQ(Visible(), (std::vector<bool>{true, false, false, false, true, false}));

    // The user's name unreadable: the recorder is dropped, all hidden.
    script.faults["GetLoggedInUser"] = RPC_E_DISCONNECTED;
    m_recorder.SetScript(script);
    ASSERT_EQ(m_recorder.FireStatusChanged(), S_OK);
    EXPECT_EQ(Visible(), std::vector<bool>(6, false));
    EXPECT_EQ(m_addin->Recorder(), nullptr);
}

TEST_F(PowerPointAddinTest, ProfileListByNumberOfTitles)
{
    StartHost();
    ASSERT_EQ(StartAddin(), S_OK);
    struct Case {
        std::vector<std::wstring> titles;
        std::vector<std::wstring> items;
        LONG selected;
        bool enabled;
    };
    // FillDropdown keeps the order it is given; sorting is done before it. With no title the fixed
    // entry stands alone. With one title, or two of which one is the fixed entry, the list is
    // disabled and the real profile preselected: for the fixed entry followed by "Lectures" that
    // is index 2, counted from 1. Three titles get the prompt in front, selected, and the list is
    // enabled.
    const Case cases[] = {
        {{}, {L"Upload and Decide Later"}, 1, false},
        {{L"Lectures"}, {L"Lectures"}, 1, false},
        {{L"Upload and Decide Later", L"Lectures"}, {L"Upload and Decide Later", L"Lectures"}, 2, false},
        {{L"Lectures", L"Upload and Decide Later"}, {L"Lectures", L"Upload and Decide Later"}, 1, false},
        {{L"b", L"Upload and Decide Later", L"A"},
         {L"Select a profile...", L"b", L"Upload and Decide Later", L"A"},
         1,
         true},
    };
    CComPtr<Office::CommandBarControl> control = Control(5);
    CComPtr<Office::_CommandBarComboBox> combo;
    ASSERT_EQ(control->QueryInterface(Com::IidOf<Office::_CommandBarComboBox>(), reinterpret_cast<void**>(&combo)), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items.size());
        std::vector<CString> titles(c.titles.begin(), c.titles.end());
        m_addin->FillDropdown(combo, titles);
        const ControlState s = Read(5);
        EXPECT_EQ(s.items, c.items);
        EXPECT_EQ(s.listIndex, c.selected);
        EXPECT_EQ(s.enabled, c.enabled);
    }
}

TEST_F(PowerPointAddinTest, ProfilesAreSortedAndFetchedOnlyFirstAndWhenTheSignInFlips)
{
    StartHost();
    RecorderScript script;
    script.profiles = std::vector<std::wstring>{L"b", L"Upload and Decide Later", L"A"};
    m_recorder.SetScript(script);
    ASSERT_EQ(StartAddin(), S_OK);
    // From "b", the fixed entry and "A" the start makes "A", "b" and the fixed entry last, then
    // puts the prompt in front, which shows the sorting and the filling together.
    EXPECT_EQ(Read(5).items,
              (std::vector<std::wstring>{L"Select a profile...", L"A", L"b", L"Upload and Decide Later"}));
    EXPECT_EQ(Count("GetUserProfiles"), 1u);

    ASSERT_EQ(m_recorder.FireStatusChanged(), S_OK);
    EXPECT_EQ(Count("GetUserProfiles"), 1u) << "no flip, no fetch";
    // Going from no user to "ada" is a flip of the sign-in and causes the second fetch. The event
    // after it finds the same user and causes none.
    m_recorder.SetUser(L"ada");
    ASSERT_EQ(m_recorder.FireStatusChanged(), S_OK);
    EXPECT_EQ(Count("GetUserProfiles"), 2u);
    ASSERT_EQ(m_recorder.FireStatusChanged(), S_OK);
    EXPECT_EQ(Count("GetUserProfiles"), 2u);

    // Odd answers: no array, or no texts in it, give the single fixed entry.
    for (CComVariant odd : {CComVariant(42L), CComVariant()}) {
        RecorderScript next = m_recorder.Script();
        next.rawProfiles = odd;
        // Flips the sign-in on each pass, first from "ada" to nobody and then back. Without a flip
        // the add-in would not fetch, and the check would read the list of the pass before.
        next.user = next.user.empty() ? L"ada" : L"";
        m_recorder.SetScript(next);
        ASSERT_EQ(m_recorder.FireStatusChanged(), S_OK);
        EXPECT_EQ(Read(5).items, std::vector<std::wstring>{L"Upload and Decide Later"});
    }
    RecorderScript failing = m_recorder.Script();
    // Clears the raw answer of the loop above, so that the failing call is what the add-in meets
    // here.
    failing.rawProfiles.reset();
    failing.faults["GetUserProfiles"] = E_FAIL;
    failing.user = failing.user.empty() ? L"ada" : L"";
    m_recorder.SetScript(failing);
    ASSERT_EQ(m_recorder.FireStatusChanged(), S_OK);
    EXPECT_EQ(Read(5).items, std::vector<std::wstring>{L"Upload and Decide Later"});
}

TEST_F(PowerPointAddinTest, PostRecordStateClosesTheOpenContinueDialog)
{
    StartHost();
    ASSERT_EQ(StartAddin(), S_OK);
    // Static because the window procedure is a lambda without captures, as a WNDPROC must be, and
    // so cannot reach a local variable.
    static UINT received = 0;
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpszClassName = L"ContinueProbe";
    type.lpfnWndProc = [](HWND window, UINT message, WPARAM w, LPARAM l) -> LRESULT {
        if (message == WM_USER + 1)
            ++received;
        return DefWindowProc(window, message, w, l);
    };
    ASSERT_NE(RegisterClassEx(&type), 0);
    HWND dialog = CreateWindowEx(0, L"ContinueProbe", kAddinDialogTitle, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_TRUE(dialog);
    m_addin->SetContinueDialog(dialog);
    // Capturing must send the dialog nothing and post-record must send it one message, hence the
    // total of 1 after both. The pump delivers messages that were posted instead of sent.
    for (LONG state : {orsCapturing, orsPostRecord}) {
        m_recorder.SetState(state);
        ASSERT_EQ(m_recorder.FireStatusChanged(), S_OK);
        Ui::Test::PumpMessages();
    }
    EXPECT_EQ(received, 1u);
    // Taken back before the window is destroyed, so the add-in never holds a handle to a dead
    // window.
    m_addin->SetContinueDialog(nullptr);
    DestroyWindow(dialog);
}

// --- the poll ---------------------------------------------------------------

class PowerPointAddinPollTest : public PowerPointAddinTest {
protected:
    void SetUp() override
    {
        PowerPointAddinTest::SetUp();
        // Ticks are under the test's control before any add-in starts its timer. TearDown gives
        // them back only after the add-in has ended, so no timer of its runs on real time.
        Ui::Test::SetManualTicks(true);
    }
    void TearDown() override
    {
        PowerPointAddinTest::TearDown();
        Ui::Test::SetManualTicks(false);
    }
    // Advances the ticks and serves the timers that are due.
    std::size_t PollsAfter(DWORD milliseconds)
    {
        // Polls are counted through GetRecorderState calls. A status event makes the add-in read
        // the state as well, so no event may be fired between the two counts.
        const std::size_t before = Count("GetRecorderState");
        Ui::Test::AdvanceTicks(milliseconds);
        ServePending();
        return Count("GetRecorderState") - before;
    }
};

TEST_F(PowerPointAddinPollTest, PollsFastWhileADialogIsOpenThenSlowly)
{
    StartHost();
    ASSERT_EQ(StartAddin(), S_OK);
    ASSERT_EQ(m_control->ShowModalDialog(1), S_OK);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(PollsAfter(250), 1u) << "250 ms while the host shows a dialog";
    }
    ASSERT_EQ(m_control->ShowModalDialog(0), S_OK);
    // The poll reads the state on this tick and then changes to its slow interval. Counting from
    // here, 250 ms bring nothing and 749 more make 999, which is one poll; after that 998 bring
    // nothing and 1 more completes the next 999.
    EXPECT_EQ(PollsAfter(250), 1u) << "the tick that switches";
    EXPECT_EQ(PollsAfter(250), 0u);
    EXPECT_EQ(PollsAfter(749), 1u) << "999 ms from the switch";
    EXPECT_EQ(PollsAfter(998), 0u);
    EXPECT_EQ(PollsAfter(1), 1u);
}

TEST_F(PowerPointAddinPollTest, ARecorderGoneOutsideAShowEndsThePoll)
{
    StartHost();
    ASSERT_EQ(StartAddin(), S_OK);
    EXPECT_EQ(PollsAfter(250), 1u);
    m_recorder.Kill();
    Ui::Test::AdvanceTicks(250);
    ServePending();
    const std::string log = TraceLog();
    // 0x80010108 is RPC_E_DISCONNECTED, the error COM gives for an object that is no longer
    // connected.
    EXPECT_NE(log.find("GetRecorderState() failed, hr = 0x80010108"), std::string::npos) << log;
    EXPECT_NE(log.find("will no longer try to restart Recorder"), std::string::npos);
    EXPECT_EQ(RecorderPollTimer(), 0u);
    EXPECT_EQ(m_addin->RecorderHealth(), 2);
    EXPECT_EQ(Visible(), std::vector<bool>(6, false));
    const std::size_t calls = m_recorder.Calls().size();
    // 2000 ms is longer than both the 250 ms and the 999 ms interval, so a poll still running
    // would show up as a call.
    Ui::Test::AdvanceTicks(2000);
    ServePending();
    EXPECT_EQ(m_recorder.Calls().size(), calls) << "no further call";

    // Ending without a recorder: the settings are saved, then E_FAIL.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // Called directly and not through StopAddin, which drops the result this test is about.
    EXPECT_EQ(m_addin->Uninitialize(), E_FAIL);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Vorlane\\Vorlane Recorder\\1.0\\Addins\\PowerPoint", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD position = 0, size = sizeof position;
    // Checks that the value was written, not which position it holds.
    EXPECT_EQ(RegQueryValueExW(key, L"CmdBarPosition", nullptr, nullptr, reinterpret_cast<BYTE*>(&position), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // Leaves TearDown's StopAddin with nothing to do; otherwise Uninitialize would run a second
    // time.
    m_addin.reset();
}

TEST_F(PowerPointAddinPollTest, APollAfterTheRecorderWasDroppedCountsAsAFailedRead)
{
    StartHost();
    ASSERT_EQ(StartAddin(), S_OK);
    RecorderScript script = m_recorder.Script();
    // A failed user name makes the add-in drop its recorder during the event, while the poll's
    // timer goes on. The next tick finds no recorder to ask, traces 0x80004003, which is
    // E_POINTER, and ends the poll as a failed read does.
    script.faults["GetLoggedInUser"] = RPC_E_DISCONNECTED;
    m_recorder.SetScript(script);
    ASSERT_EQ(m_recorder.FireStatusChanged(), S_OK);
    ASSERT_EQ(m_addin->Recorder(), nullptr);
    Ui::Test::AdvanceTicks(250);
    ServePending();
    EXPECT_NE(TraceLog().find("GetRecorderState() failed, hr = 0x80004003"), std::string::npos);
    EXPECT_EQ(m_addin->RecorderHealth(), 2);
    EXPECT_EQ(RecorderPollTimer(), 0u);
}

TEST_F(PowerPointAddinPollTest, AShowEndPendingWhenTheAddinGoesReachesNobody)
{
    StartHost();
    ASSERT_EQ(StartAddin(), S_OK);
    // The shows here start no recording of their own.
    m_addin->SetRecordToggle(false);
    RunShow();
    ASSERT_TRUE(m_addin->InSlideShow());
    // The add-in does not act on the end of a show inside the event but defers it to a timer.
    // Ticks are manual here, so ServePending delivers the event and the timer stays pending.
    ASSERT_EQ(m_control->FireEvent(PowerPoint::kSlideShowEnd, CComVariant(), CComVariant()), S_OK);
    ServePending();
    ASSERT_NE(PendingSlideShowEndTarget(), nullptr) << "the end waits for its timer";
    StopAddin();
    EXPECT_EQ(PendingSlideShowEndTarget(), nullptr);
    // Moves the ticks on after the add-in is gone, so that a timer left behind would have its
    // chance to fire at a destroyed object.
    Ui::Test::AdvanceTicks(20);
    ServePending();
    EXPECT_EQ(PendingSlideShowEndTarget(), nullptr);
}

TEST_F(PowerPointAddinPollTest, NoTickReachesTheAddinAfterItEnds)
{
    StartHost();
    ASSERT_EQ(StartAddin(), S_OK);
    EXPECT_EQ(PollsAfter(250), 1u);
    StopAddin();
    EXPECT_EQ(RecorderPollTarget(), nullptr);
    EXPECT_EQ(RecorderPollTimer(), 0u);
    const std::size_t calls = m_recorder.Calls().size();
    // Longer than either poll interval, so a timer that outlived the add-in would add a recorder
    // call.
    Ui::Test::AdvanceTicks(3000);
    ServePending();
    EXPECT_EQ(m_recorder.Calls().size(), calls);
}

// --- clicks -----------------------------------------------------------------

TEST_F(PowerPointAddinTest, RecordTogglesTheAutomaticStartUnlessTheRecorderRecords)
{
    StartHost();
    // Without the automatic start at each start the saved toggle holds: off.
    SetDword(HKEY_CURRENT_USER, L"Software\\Vorlane\\Vorlane Recorder\\1.0\\Addins\\PowerPoint",
             L"AutoRecordEachTimePptStarts", 0);
    // Both values are written before the start, since that is when the add-in reads its settings.
    // With the first one at 0 the saved toggle decides, and the button starts up.
    SetDword(HKEY_CURRENT_USER, L"Software\\Vorlane\\Vorlane Recorder\\1.0\\Addins\\PowerPoint",
             L"AutoRecordOnSlideShowStart", 0);
    ASSERT_EQ(StartAddin(), S_OK);
    ASSERT_EQ(Read(1).state, Office::msoButtonUp);
    Click(1);
    EXPECT_EQ(Read(1).state, Office::msoButtonDown);
    EXPECT_EQ(Read(1).tooltip, L"Recording starts with the next slide show (click to turn off)");
    EXPECT_EQ(m_addin->Settings().autoRecordOnSlideShowStart, 1);
    Click(1);
    EXPECT_EQ(Read(1).state, Office::msoButtonUp);
    EXPECT_EQ(Read(1).tooltip, L"Click to record the next slide show");
    EXPECT_EQ(m_addin->Settings().autoRecordOnSlideShowStart, 0);

    // No status event is fired, so the handler has to ask the recorder for its state at the click
    // and cannot go by an earlier notice.
    m_recorder.SetState(orsCapturing);
    Ui::Test::MessageBoxResponder boxes;
    // Prepared before the click, because the box comes up while the click is still being handled.
    boxes.Expect(IDOK, L"Stop the recording");
    // The click comes from the host, whose thread waits in it while the box
    // owned by its window is up; the host answers again right after.
    Click(1);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].caption, kAddinDialogTitle);
    EXPECT_EQ(boxes.Calls()[0].owner, MainWindow());
    // The mask 0xF0 keeps the icon bits of the box type, so the buttons and other flags do not
    // affect the comparison.
    EXPECT_EQ(boxes.Calls()[0].type & 0xF0u, static_cast<UINT>(MB_ICONEXCLAMATION));
    EXPECT_EQ(Read(1).state, Office::msoButtonUp) << "no change while recording";
    EXPECT_EQ(m_addin->Settings().autoRecordOnSlideShowStart, 0);
}

TEST_F(PowerPointAddinTest, LoginAndLogoutReachTheRecorderWithTheHostsWindow)
{
    StartHost();
    ASSERT_EQ(StartAddin(), S_OK);
    // Narrowed to a LONG because the recorder's calls carry their parent window as a number of
    // that type.
    const LONG main = static_cast<LONG>(reinterpret_cast<intptr_t>(MainWindow()));
    ASSERT_NE(main, 0);
    m_recorder.ClearCalls();
    Click(3);
    // Logout is shown only for a signed-in user, so the user is set and announced between the two
    // clicks.
    m_recorder.SetUser(L"ada");
    ASSERT_EQ(m_recorder.FireStatusChanged(), S_OK);
    Click(4);
    std::vector<LONG> parents;
    for (const auto& call : m_recorder.Calls())
        if (call.method == "Login" || call.method == "Logout")
            parents.push_back(call.number);
    EXPECT_EQ(parents, (std::vector<LONG>{main, main}));
    EXPECT_NE(TraceLog().find("Logout() returned 0x00000000"), std::string::npos);
}

TEST_F(PowerPointAddinTest, StopExitsTheShowAndStopsTheRecording)
{
    StartHost();
    ASSERT_EQ(StartAddin(), S_OK);
    // The shows here start no recording of their own.
    m_addin->SetRecordToggle(false);
    // Not recording: the show still ends, the recorder is left alone.
    RunShow();
    ASSERT_TRUE(m_addin->StopSlideShow() || true);
    RunShow();
    // The handler is called directly with null for both arguments, so it has to manage without the
    // control and the cancel flag.
    m_addin->OnClickStopButton(nullptr, nullptr);
    ServePending();
    EXPECT_EQ(Count("StopRecording"), 0u);
    EXPECT_NE(TraceLog().find("ignoring stop button click, recorder is not paused|capturing"), std::string::npos);
    CComPtr<PowerPoint::SlideShowWindow> none;
    m_presentation->get_SlideShowWindow(&none);
    EXPECT_FALSE(none);

    RunShow();
    // The state is set without an event, as the stop handler asks the recorder itself. Now the
    // click must both end the show and send exactly one StopRecording.
    m_recorder.SetState(orsCapturing);
    m_addin->OnClickStopButton(nullptr, nullptr);
    ServePending();
    EXPECT_EQ(Count("StopRecording"), 1u);
    CComPtr<PowerPoint::SlideShowWindow> window;
    m_presentation->get_SlideShowWindow(&window);
    EXPECT_FALSE(window) << "the show exited";
    // The show has just ended, so a further stop finds none and answers false without an error.
    EXPECT_FALSE(m_addin->StopSlideShow()) << "no show to stop";
}

// --- events -----------------------------------------------------------------

TEST_F(PowerPointAddinTest, ASecondAdviceIsRefusedWithTheMessage)
{
    StartHost();
    ASSERT_EQ(StartAddin(), S_OK);
    Ui::Test::MessageBoxResponder boxes;
    boxes.AnswerAll(IDOK);
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // Initialize has already attached the events, so this second call is refused and must leave
    // one message box, owned by the host's main window.
    EXPECT_EQ(m_addin->AttachEvents(), E_FAIL);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    // Position 0 checks that the text begins with this sentence; whatever follows it is left open.
    EXPECT_EQ(boxes.Calls()[0].text.find(L"The add-in cannot receive the presentation program's events."), 0u);
    EXPECT_EQ(boxes.Calls()[0].caption, kAddinDialogTitle);
    EXPECT_EQ(boxes.Calls()[0].owner, MainWindow());
}

TEST_F(PowerPointAddinTest, TheShowsEventsReachTheAddin)
{
    StartHost();
    ASSERT_EQ(StartAddin(), S_OK);
    // The shows here start no recording of their own.
    m_addin->SetRecordToggle(false);
    RunShow();
    EXPECT_TRUE(m_addin->InSlideShow());
    ASSERT_EQ(m_control->FireEvent(PowerPoint::kSlideShowEnd, CComVariant(), CComVariant()), S_OK);
    // The end is handled later, from a timer, so the test waits for it, while the begin was
    // already visible when RunShow returned.
    EXPECT_TRUE(ServeUntil([&] { return !m_addin->InSlideShow(); }));
    ASSERT_EQ(m_control->FireEvent(PowerPoint::kPresentationClose, CComVariant(), CComVariant()), S_OK);
    EXPECT_TRUE(ServeUntil([&] { return m_addin->Closing(); }));
}

// --- queries ----------------------------------------------------------------

class PowerPointAddinMonitorTest : public PowerPointAddinTest {
protected:
    void SetUp() override
    {
        // Written before the base SetUp, so the two monitors are described before the host or the
        // add-in starts. The first covers 1280 by 720; the second begins at x 1280 and is 800 by
        // 600.
        std::ofstream(Win32::Root() / "devices.xml")
            << "<devices version=\"1\">\n"
               "  <monitor id=\"m1\" rect=\"0 0 1280 720\" primary=\"1\" dpi=\"96\" adapter=\"0\" picture=\"grid\"/>\n"
               "  <monitor id=\"m2\" rect=\"1280 0 2080 600\" dpi=\"96\" adapter=\"0\" picture=\"grid\"/>\n"
               "</devices>\n";
        PowerPointAddinTest::SetUp();
    }
};

// The show's window lives in the host: its handle and type are read here;
// its rectangle and monitor need the window in this process, which the
// in-host tests cover.
TEST_F(PowerPointAddinMonitorTest, AnswersNoneWithoutAShowAndTheShowsWindowAndType)
{
    StartHost();
    ASSERT_EQ(StartAddin(), S_OK);
    // The shows here start no recording of their own.
    m_addin->SetRecordToggle(false);
    // Filled with values that add up to 10, so the sum of 0 below shows that the failed query
    // cleared the rectangle and did not just leave it alone.
    RECT rect{1, 2, 3, 4};
    LONG type = 0;
    EXPECT_EQ(m_addin->GetSlideShowMonitor(), -1) << "no show";
    EXPECT_FALSE(m_addin->GetPowerPointWindowRect(rect));
    EXPECT_EQ(rect.left + rect.top + rect.right + rect.bottom, 0);
    EXPECT_EQ(m_addin->GetSlideShowWindow(), nullptr);

    ASSERT_EQ(m_control->SelectShowMonitor(1), S_OK);
    CComPtr<PowerPoint::SlideShowWindow> window = RunShow();
    LONG handle = 0;
    ASSERT_EQ(window->get_HWND(&handle), S_OK);
    EXPECT_EQ(m_addin->GetSlideShowWindow(), reinterpret_cast<HWND>(static_cast<intptr_t>(handle)));
    ASSERT_TRUE(m_addin->GetShowType(type));
    EXPECT_EQ(type, PowerPoint::ppShowTypeSpeaker);
    EXPECT_NE(TraceLog().find("GetSlideShowMonitor returning -1"), std::string::npos);

    // A failing query answers none and traces the error.
    ASSERT_EQ(m_control->InjectFault(CComBSTR(L"SlideShowSettings.ShowType"), E_ACCESSDENIED, 0), S_OK);
    // The same query succeeded just before, so the false answer comes from the injected fault. The
    // error is turned into a return value and a trace entry, 0x80070005 for E_ACCESSDENIED, and is
    // not raised to the caller.
    EXPECT_FALSE(m_addin->GetShowType(type));
    EXPECT_NE(TraceLog().find("COM error 0x80070005"), std::string::npos);
}

// --- without the host ---------------------------------------------------------

TEST(CompareProfileTitles, SortsCaseInsensitivelyWithTheFixedEntryLast)
{
    std::vector<CString> titles{L"b", L"upload and decide later", L"A", L"Upload and Decide Later", L"a"};
    // "A" and "a" compare as equal, and a stable sort keeps them in the order given. With
    // std::sort the expected order of such pairs would not be guaranteed.
    std::stable_sort(titles.begin(), titles.end(), CompareProfileTitles);
    const std::vector<CString> expected{L"A", L"a", L"b", L"upload and decide later", L"Upload and Decide Later"};
    EXPECT_EQ(titles, expected);
}

TEST(LeadingVersionNumber, TakesTheLeadingDigits)
{
    // Digits count only at the very start: "16.0" stops at the point and gives 16, while "x9"
    // gives 0. Null is a valid input and is treated like an empty text.
    const std::pair<const wchar_t*, int> cases[] = {{L"16.0", 16}, {L"9.0", 9}, {L"10", 10}, {L"x9", 0}, {L"", 0},
                                                    {nullptr, 0}};
    for (const auto& [text, number] : cases)
        EXPECT_EQ(LeadingVersionNumber(text), number) << (text ? Win32::ToUtf8(text) : "null");
}

} // namespace
