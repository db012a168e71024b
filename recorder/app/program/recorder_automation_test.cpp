// The automation methods' rules against a scripted frame: what each asks of
// the frame and what it answers.

#include "recorder/app/program/recorder_app_test_support.h"

#include "foundation/settings/display_information.h"
#include "foundation/settings/hotkey_setting.h"
#include "foundation/settings/user_info.h"

#include "platform/com/bstr.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "platform/mfc/afx_ole.h"
#include "platform/ui/window.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <log4cxx/fileappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include <fstream>
#include <functional>
#include <iterator>

using namespace RecorderAppTest;

namespace {

using Calls = std::vector<std::wstring>;

// Turns a list answered by the application back into texts and checks its form on the way. A
// VARIANT of another type gives an empty list, so its parray is never read as an array.
std::vector<std::wstring> Texts(const VARIANT& list)
{
    std::vector<std::wstring> texts;
    EXPECT_EQ(list.vt, VT_ARRAY | VT_VARIANT);
    if (list.vt != (VT_ARRAY | VT_VARIANT))
        return texts;
    LONG low = -1, high = -1;
    SafeArrayGetLBound(list.parray, 1, &low);
    SafeArrayGetUBound(list.parray, 1, &high);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(SafeArrayGetDim(list.parray), 1u);
    // The upper bound is inclusive: two texts have the bounds 0 and 1. Each element is a copy,
    // which item frees at the end of the pass.
    for (LONG i = low; i <= high; ++i) {
        CComVariant item;
        SafeArrayGetElement(list.parray, &i, &item);
        EXPECT_EQ(item.vt, VT_BSTR);
        texts.emplace_back(item.vt == VT_BSTR && item.bstrVal ? item.bstrVal : L"");
    }
    return texts;
}

// The lines the application's logger writes while it lives.
class LogCapture {
public:
    LogCapture() : m_path(Vorlane::Testing::CurrentRoot() / "app.log")
    {
        // Writes the bare message without time or level, so Count can look for the exact text.
        auto layout = std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%m%n"));
        m_appender = std::make_shared<log4cxx::FileAppender>(layout, m_path.string(), false);
        Logger()->addAppender(m_appender);
        // The old level is saved before debug is switched on, because the state lines are logged
        // at debug level. It is null when the logger inherits its level, and putting null back
        // restores that.
        m_level = Logger()->getLevel();
        Logger()->setLevel(log4cxx::Level::getDebug());
    }
    ~LogCapture()
    {
        // The logger outlives the test, so the appender and the level have to be taken back or
        // later tests would write to this file.
        Logger()->removeAppender(m_appender);
        Logger()->setLevel(m_level);
    }
    // Counts the places where the text occurs, not lines, so a part of a message such as its
    // reason is enough. The file is read again on each call.
    int Count(const std::string& line) const
    {
        std::ifstream in(m_path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        int count = 0;
        for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++count;
        return count;
    }

private:
    // The same name as in RecorderApp::Log, and so the same logger object.
    static log4cxx::LoggerPtr Logger() { return log4cxx::Logger::getLogger("VorlaneRecorderApp"); }
    std::filesystem::path m_path;
    std::shared_ptr<log4cxx::FileAppender> m_appender;
    log4cxx::LevelPtr m_level;
};

class RecorderAutomation : public AppFixture {};

// Calls the methods on an application without a main window. Arguments are valid throughout, so
// E_FAIL can only come from the missing frame.
TEST_F(RecorderAutomation, MethodsThatNeedTheFrameFailWithoutIt)
{
    CComBSTR text;
    CComVariant list;
    LONG number = 0;
    OvantaRecorderState state = orsStopped;
    const std::vector<std::pair<const char*, std::function<HRESULT()>>> calls = {
        {"GetRecorderState", [&] { return app->GetRecorderState(&state); }},
        {"StartRecording", [&] { return app->StartRecording(CComBSTR(L"Lectures")); }},
        {"StopRecording", [&] { return app->StopRecording(); }},
        {"PauseRecording", [&] { return app->PauseRecording(); }},
        {"ResumeRecording", [&] { return app->ResumeRecording(); }},
        {"GetLoggedInUser", [&] { return app->GetLoggedInUser(&text); }},
        {"Login", [&] { return app->Login(0); }},
        {"Logout", [&] { return app->Logout(0); }},
        {"GetUserProfiles", [&] { return app->GetUserProfiles(&list); }},
        {"RegisterHotkey", [&] { return app->RegisterHotkey(hkStop, 0, 0, 0, 3); }},
        {"GetAudioDevices", [&] { return app->GetAudioDevices(&list); }},
        {"GetSelectedAudioDevice", [&] { return app->GetSelectedAudioDevice(&text); }},
        {"SelectAudioDevice", [&] { return app->SelectAudioDevice(CComBSTR(L"Line In")); }},
        {"GetAutomaticGainControlEnabled", [&] { return app->GetAutomaticGainControlEnabled(&number); }},
        {"SetAutomaticGainControlEnabled", [&] { return app->SetAutomaticGainControlEnabled(1); }},
        {"GetAutomaticGainControlFeatureAvailable",
         [&] { return app->GetAutomaticGainControlFeatureAvailable(&number); }},
        {"SelectMonitor", [&] { return app->SelectMonitor(0); }},
        {"SetSystemAudioEnabled", [&] { return app->SetSystemAudioEnabled(1); }},
    };
    for (const auto& [name, call] : calls)
        EXPECT_EQ(call(), E_FAIL) << name;
    // A frame whose window is gone counts as none.
    MakeFrame();
    // Destroying the window deletes the frame, so the fixture's pointer is set to null to keep
    // TearDown away from it.
    frame->DestroyWindow();
    frame = nullptr;
    EXPECT_EQ(app->StopRecording(), E_FAIL);
    // What needs no frame still answers.
    EXPECT_EQ(app->CheckOutOfDate(0), S_FALSE);
    // One variable can take these outputs because only the HRESULT is checked.
    EXPECT_EQ(app->GetSystemAudioEnabled(&number), S_OK);
    EXPECT_EQ(app->IsSystemAudioSupported(&number), S_OK);
    EXPECT_EQ(app->GetHotkey(hkStop, &number, &number, &number, &number), S_OK);
}

TEST_F(RecorderAutomation, EachMethodCallsTheFrameAndAnswersWhatItSays)
{
    // One row is a single call: script prepares the frame, call runs the method, and calls and
    // result are what must follow. A null script leaves the frame at its defaults, which answer
    // success. An empty list of calls means that the method must leave the frame without a
    // command, as Login does for a user who is signed in.
    struct Case {
        const char* name;
        std::function<void(ScriptedFrame&)> script;
        std::function<HRESULT(VorlaneRecorderApp&)> call;
        Calls calls;
        HRESULT result;
    } const cases[] = {
        {"StartRecording", nullptr, [](auto& a) { return a.StartRecording(CComBSTR(L"  Lectures\t")); },
         {L"SelectProfile(Lectures)", L"StartRecording(false,Lectures,true)"}, S_OK},
        {"StartRecording refused", [](auto& f) { f.started = false; },
         [](auto& a) { return a.StartRecording(CComBSTR(L"Lectures")); },
         {L"SelectProfile(Lectures)", L"StartRecording(false,Lectures,true)"}, E_FAIL},
        {"StartRecording of spaces", nullptr, [](auto& a) { return a.StartRecording(CComBSTR(L"  ")); },
         {L"SelectProfile(Select a profile...)", L"StartRecording(false,Select a profile...,true)"}, S_OK},
        {"StartRecording of null", nullptr, [](auto& a) { return a.StartRecording(nullptr); },
         {L"SelectProfile(Select a profile...)", L"StartRecording(false,Select a profile...,true)"}, S_OK},
        {"StopRecording", nullptr, [](auto& a) { return a.StopRecording(); }, {L"StopRecording()"}, S_OK},
        {"StopRecording refused", [](auto& f) { f.stopped = FALSE; }, [](auto& a) { return a.StopRecording(); },
         {L"StopRecording()"}, E_FAIL},
        {"PauseRecording", nullptr, [](auto& a) { return a.PauseRecording(); }, {L"TogglePauseResume()"}, S_OK},
        {"ResumeRecording while stopped", [](auto& f) { f.toggled = FALSE; },
         [](auto& a) { return a.ResumeRecording(); }, {L"TogglePauseResume()"}, E_FAIL},
        {"Login", nullptr, [](auto& a) { return a.Login(0); }, {L"ShowLoginDialog()"}, S_OK},
        {"Login signed in", [](auto& f) { f.signedIn = true; }, [](auto& a) { return a.Login(0); }, {}, S_OK},
        {"Logout", [](auto& f) { f.signedIn = true; }, [](auto& a) { return a.Logout(0); }, {L"Logout()"}, S_OK},
        {"Logout signed out", nullptr, [](auto& a) { return a.Logout(0); }, {}, S_OK},
        {"SelectAudioDevice", nullptr, [](auto& a) { return a.SelectAudioDevice(CComBSTR(L"USB Microphone")); },
         {L"SelectAudioDevice(USB Microphone)"}, S_OK},
        {"SelectAudioDevice unknown", [](auto& f) { f.audioSelected = false; },
         [](auto& a) { return a.SelectAudioDevice(nullptr); }, {L"SelectAudioDevice()"}, E_FAIL},
        {"SetAutomaticGainControlEnabled", nullptr, [](auto& a) { return a.SetAutomaticGainControlEnabled(7); },
         {L"SetAutomaticGainControlEnabled(true)"}, S_OK},
        {"SetAutomaticGainControlEnabled unchanged", [](auto& f) { f.gainEnabled = true; },
         [](auto& a) { return a.SetAutomaticGainControlEnabled(1); }, {}, S_OK},
        {"CheckOutOfDate", nullptr, [](auto& a) { return a.CheckOutOfDate(0); }, {}, S_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new frame for each row, so neither notes nor changed fields reach the next one.
        ScriptedFrame& scripted = MakeFrame();
        // Calling an empty std::function throws, so rows without a script are skipped here.
        if (c.script)
            c.script(scripted);
        EXPECT_EQ(c.call(*app), c.result);
        // Compares the whole list, so an additional call or another order fails too. Setting the
        // gain to 7, for example, must arrive as true, exactly once.
        EXPECT_EQ(scripted.calls, c.calls);
        DestroyFrame();
    }
}

TEST_F(RecorderAutomation, AnswersComeFromTheFrameTheEngineAndTheSession)
{
    ScriptedFrame& scripted = MakeFrame();
    RecordingPresentationInfo info;
    // The engine's user, the guest's name and the session's user differ, so each answer shows
    // which source it came from.
    info.userName = L"alice";
    info.fullName = L"Guest Speaker";
    engine.SetPresentationInfo(info);
    communicator.SetSession(L"alice@example.org", L"", L"", L"code");

    CComBSTR user;
    ASSERT_EQ(app->GetLoggedInUser(&user), S_OK);
    EXPECT_STREQ(user, L"") << "neither guest nor signed in";
    scripted.signedIn = true;
    // CComBSTR hands out its address only for an empty string, so the earlier one is freed before
    // the next call.
    user.Empty();
    ASSERT_EQ(app->GetLoggedInUser(&user), S_OK);
    EXPECT_STREQ(user, L"alice@example.org");
    // signedIn is still true, which makes this the case where both sources could answer.
    scripted.guest = true;
    user.Empty();
    ASSERT_EQ(app->GetLoggedInUser(&user), S_OK);
    EXPECT_STREQ(user, L"Guest Speaker") << "a guest's name comes first";

    CComBSTR device;
    ASSERT_EQ(app->GetSelectedAudioDevice(&device), S_OK);
    EXPECT_STREQ(device, L"Line In");

    // Starts at -1, a value the methods do not write, so a 0 proves that the output was set.
    LONG enabled = -1, available = -1;
    ASSERT_EQ(app->GetAutomaticGainControlEnabled(&enabled), S_OK);
    ASSERT_EQ(app->GetAutomaticGainControlFeatureAvailable(&available), S_OK);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(available, 1);
    // The gain methods and GetUserProfiles answer E_FAIL for a null pointer, where the other
    // methods below answer E_POINTER. Clients can see the difference, so it is fixed here.
    EXPECT_EQ(app->GetAutomaticGainControlEnabled(nullptr), E_FAIL);
    EXPECT_EQ(app->GetAutomaticGainControlFeatureAvailable(nullptr), E_FAIL);

    // Out-pointers the methods were given null.
    EXPECT_EQ(app->GetLoggedInUser(nullptr), E_POINTER);
    EXPECT_EQ(app->GetSelectedAudioDevice(nullptr), E_POINTER);
    EXPECT_EQ(app->GetRecorderState(nullptr), E_POINTER);
    EXPECT_EQ(app->GetSystemAudioEnabled(nullptr), E_POINTER);
    EXPECT_EQ(app->IsSystemAudioSupported(nullptr), E_POINTER);
    EXPECT_EQ(app->GetUserProfiles(nullptr), E_FAIL);
}

TEST_F(RecorderAutomation, ListsAreVariantArraysOfTextsFromIndexZero)
{
    ScriptedFrame& scripted = MakeFrame();
    CComVariant profiles;
    ASSERT_EQ(app->GetUserProfiles(&profiles), S_OK);
    EXPECT_EQ(Texts(profiles), (std::vector<std::wstring>{L"Lectures", L"Seminars"}));
    CComVariant devices;
    ASSERT_EQ(app->GetAudioDevices(&devices), S_OK);
    EXPECT_EQ(Texts(devices), (std::vector<std::wstring>{L"Line In", L"USB Microphone"}));

    // No inputs: the one entry "(none)"; no profiles: a failure.
    scripted.audioDevices.RemoveAll();
    CComVariant none;
    ASSERT_EQ(app->GetAudioDevices(&none), S_OK);
    EXPECT_EQ(Texts(none), std::vector<std::wstring>{L"(none)"});
    // Profiles get no substitute entry as the devices do, so the empty list reaches
    // TextsAsVariantArray and fails there.
    scripted.profiles.RemoveAll();
    CComVariant empty;
    EXPECT_EQ(app->GetUserProfiles(&empty), E_FAIL);
    // A failed call leaves the caller's VARIANT untouched.
    EXPECT_EQ(empty.vt, VT_EMPTY);
}

TEST_F(RecorderAutomation, RecorderStateFollowsItsLadderAndLogsOnlyChanges)
{
    // Lets the test set the two engine answers that the ladder asks for.
    struct Engine : FrameTest::ScriptedEngine {
        bool paused = false;
        bool stopped = true;
        bool IsPaused() override { return paused; }
        bool IsStopped() override { return stopped; }
    };
    Engine states;
    // The application takes its engine when it is made, so the fixture's one is replaced. The old
    // one is gone before the new one is made, so two never exist together.
    app.reset();
    app = std::make_unique<VorlaneRecorderApp>(&states, &communicator);
    ScriptedFrame& framed = MakeFrame();
    LogCapture log;

    // Some rows make several conditions true at once to prove which comes first. The row with the
    // post-recording page also has unfinished business and a paused engine, and its page must win.
    // The two capturing rows reach the same reason by different ways: a running engine, and a
    // stopped one away from the start page.
    struct Case {
        bool popup;
        int page;
        bool unfinished;
        bool paused;
        bool stopped;
        OvantaRecorderState state;
        const char* reason;
    } const cases[] = {
        {false, kStartPage, false, false, true, orsStopped, "orsStopped (record engine stopped)"},
        {false, kStartPage, false, false, false, orsCapturing, "orsCapturing (default -> capturing)"},
        {false, kRecordingPage, false, false, true, orsCapturing, "orsCapturing (default -> capturing)"},
        {false, kRecordingPage, false, true, false, orsPaused, "orsPaused (record engine paused)"},
        {false, kStartPage, true, true, false, orsPostRecord, "orsPostRecord (unfinished business pending)"},
        {false, kPostRecordingPage, true, true, false, orsPostRecord, "orsPostRecord (PostRecorder)"},
        {true, kStartPage, false, false, true, orsPostRecord, "orsPostRecord (modal dialog present)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        framed.page = c.page;
        framed.unfinishedBusiness = c.unfinished;
        states.paused = c.paused;
        states.stopped = c.stopped;
        HWND popup = nullptr;
        if (c.popup) {
            // The frame's window is passed as the owner, since GetLastActivePopup looks only at
            // popups that a window owns.
            popup = ::CreateWindowEx(0, L"STATIC", L"Settings", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, framed.m_hWnd,
                                     nullptr, nullptr, nullptr);
            ASSERT_TRUE(popup);
            ::SetActiveWindow(popup);
            // Checks the setup itself: if the popup did not become the active one, the row would
            // prove nothing.
            ASSERT_EQ(::GetLastActivePopup(framed.m_hWnd), popup);
        }
        // The second question finds the same reason and must not add a line to the log.
        for (int twice = 0; twice < 2; ++twice) {
            OvantaRecorderState state = orsStopped;
            ASSERT_EQ(app->GetRecorderState(&state), S_OK);
            EXPECT_EQ(state, c.state);
        }
        // The frame is shared by the rows, so a popup left open would turn later answers into
        // orsPostRecord.
        if (popup)
            ::DestroyWindow(popup);
    }
    // Each reason once for each time it became the answer.
    EXPECT_EQ(log.Count("GetRecorderState(): OvantaRecorderState = orsCapturing (default -> capturing)"), 1);
    // The two capturing rows follow each other, so four questions with one reason made the single
    // line counted above.
    EXPECT_EQ(log.Count("GetRecorderState(): OvantaRecorderState = orsStopped (record engine stopped)"), 1);
    EXPECT_EQ(log.Count("(record engine paused)"), 1);
    EXPECT_EQ(log.Count("(modal dialog present)"), 1);
    // The method logs its answer but, unlike most of the others, not the fact that it was called.
    EXPECT_EQ(log.Count("GetRecorderState(): GetRecorderState called"), 0);
    DestroyFrame();
    // The engine is a local of this test and is gone before TearDown runs, so the application
    // cannot be left to it. The later reset there finds nothing to do.
    app.reset(); // before the engine it holds
}

// Runs requests against two stored combinations and reads the setting back after each one. The
// rows build on each other: stop goes from 28 to 47 and then to 12, while record/pause keeps 25
// until vk 99 takes its key away.
TEST_F(RecorderAutomation, HotkeysAreCheckedAgainstEachOtherAndStoredForTheEnginesUser)
{
    MakeFrame();
    RecordingPresentationInfo info;
    info.userName = L"hotkeys-user";
    engine.SetPresentationInfo(info);
    // The same name as the engine's user, so this object sees the settings that the application
    // reads and writes.
    CUserInfo user(L"hotkeys-user");
    user.SetHotkey(kHotkeyRecPause, HotkeySetting(true, false, true, 25, kHotkeyIdRecPause)); // Ctrl+Alt+P
    user.SetHotkey(kHotkeyStop, HotkeySetting(true, false, true, 28, kHotkeyIdStop));         // Ctrl+Alt+S

    LONG ctrl = -1, shift = -1, alt = -1, vk = -1;
    struct Case {
        const char* name;
        OvantaRecorderHotkey key;
        LONG ctrl, shift, alt, vk;
        HRESULT result;
        int storedKey; // of that hotkey afterwards; -1 when unchanged
    } const cases[] = {
        {"key 0", static_cast<OvantaRecorderHotkey>(0), 1, 0, 0, 3, E_INVALIDARG, -1},
        {"key 3", static_cast<OvantaRecorderHotkey>(3), 1, 0, 0, 3, E_INVALIDARG, -1},
        {"the other hotkey's combination", hkStop, 1, 0, 1, 25, E_INVALIDARG, -1},
        {"that combination without a key", hkStop, 1, 0, 1, 47, S_OK, 47},
        {"a free combination", hkStop, 0, 1, 0, 12, S_OK, 12},
        {"vk 99 is no key", hkRecordPause, 1, 0, 1, 99, S_OK, 47},
        {"a negative vk is no key", hkRecordPause, 0, 0, 1, -4, S_OK, 47},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read before the call, so that a refused request can be shown to have left the stored key
        // alone.
        HotkeySetting before;
        if (c.key == hkRecordPause || c.key == hkStop)
            user.GetHotkey(c.key == hkRecordPause ? kHotkeyRecPause : kHotkeyStop, before);
        EXPECT_EQ(app->RegisterHotkey(c.key, c.ctrl, c.shift, c.alt, c.vk), c.result);
        // There is no setting to compare for an unknown key, so it is enough that reading refuses
        // it like registering does.
        if (c.key != hkRecordPause && c.key != hkStop) {
            EXPECT_EQ(app->GetHotkey(c.key, &ctrl, &shift, &alt, &vk), E_INVALIDARG);
            continue;
        }
        ASSERT_EQ(app->GetHotkey(c.key, &ctrl, &shift, &alt, &vk), S_OK);
        if (c.storedKey < 0) {
            EXPECT_EQ(vk, before.keyIndex);
            continue;
        }
        EXPECT_EQ(vk, c.storedKey);
        // The outputs are exactly 0 or 1.
        EXPECT_EQ(ctrl, c.ctrl ? 1 : 0);
        EXPECT_EQ(shift, c.shift ? 1 : 0);
        EXPECT_EQ(alt, c.alt ? 1 : 0);
    }
    // Each stored hotkey enabled the frame's hotkeys again.
    EXPECT_EQ(std::count(frame->calls.begin(), frame->calls.end(), L"EnableHotkeys(true,true)"), 4);
    // One null pointer among the four is enough for a refusal.
    EXPECT_EQ(app->GetHotkey(hkStop, nullptr, &shift, &alt, &vk), E_POINTER);
}

TEST_F(RecorderAutomation, SelectMonitorStoresTheIndexAndSaysWhetherAMonitorHasIt)
{
    MakeFrame();
    auto monitors = [](int count) {
        // Replaces the source of display information, so the result does not depend on the
        // monitors of the machine that runs the test.
        SetDisplayInformationFactory([count] {
            std::vector<RECT> rects;
            // Places the monitors side by side: two of them span 0 to 1920 and 1920 to 3840.
            for (int i = 0; i < count; ++i)
                rects.push_back(RECT{i * 1920, 0, (i + 1) * 1920, 1080});
            return std::make_unique<CFixedDisplayInformation>(rects);
        });
    };
    monitors(2);
    EXPECT_EQ(app->SelectMonitor(1), S_OK);
    EXPECT_EQ(CUserInfo::GetPreferredDesktop(), 1);
    EXPECT_EQ(app->SelectMonitor(5), E_FAIL);
    EXPECT_EQ(app->SelectMonitor(-1), E_FAIL);
    // Asked again because the -1 before it was stored too, and the check below expects 5 to be the
    // last stored index.
    EXPECT_EQ(app->SelectMonitor(5), E_FAIL);
    // With six monitors index 5 exists, so it is read back as an index that a monitor has.
    monitors(6);
    EXPECT_EQ(CUserInfo::GetPreferredDesktop(), 5) << "the refused index was stored all the same";
    // The factory is not part of the fixture, so it is reset here to keep these monitors out of
    // later tests.
    SetDisplayInformationFactory({});
}

TEST_F(RecorderAutomation, GainChangesRedrawTheStartPageAndTellTheSinks)
{
    ScriptedFrame& scripted = MakeFrame();
    GainPage page;
    // The frame only keeps the pointer, so the page stays a local of the test.
    scripted.pageView = &page;
    EventSink sink;
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(app->FindConnectionPoint(DIID__IRecorderEvents, &point), S_OK);
    DWORD cookie = 0;
    // The cookie identifies this connection and is needed to end it below.
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);

    // The gain starts off, so this is a change on the start page: one redraw and one event.
    ASSERT_EQ(app->SetAutomaticGainControlEnabled(1), S_OK);
    EXPECT_EQ(page.gainRedraws, 1);
    EXPECT_EQ(sink.heard, 1);
    ASSERT_EQ(app->SetAutomaticGainControlEnabled(1), S_OK);
    EXPECT_EQ(sink.heard, 1) << "no change, no event";
    // Off the start page a change still sends the event but redraws nothing, though pageView still
    // points to the same page.
    scripted.page = kRecordingPage;
    ASSERT_EQ(app->SetAutomaticGainControlEnabled(0), S_OK);
    EXPECT_EQ(page.gainRedraws, 1) << "only the start page has the button";
    EXPECT_EQ(sink.heard, 2);
    EXPECT_TRUE(sink.wellFormed);
    // The sink is a local that ignores its reference count, so the connection has to end before
    // the test does.
    ASSERT_EQ(point->Unadvise(cookie), S_OK);
}

TEST_F(RecorderAutomation, AClientsWindowParentsTheDialogOnlyWhenItIsALiveWindow)
{
    ScriptedFrame& scripted = MakeFrame();
    // Made with new because a frame window deletes itself when it is destroyed at the end.
    CFrameWnd* other = new CFrameWnd();
    ASSERT_TRUE(other->Create(nullptr, L"Client window"));
    // Window handles have 32 significant bits in 64-bit Windows as well, so one passes through the
    // interface's LONG without loss.
    const LONG live = static_cast<LONG>(reinterpret_cast<LONG_PTR>(other->m_hWnd));
    // Values that name no live window must fall back to the application's own frame, so the dialog
    // always has a parent here.
    struct Case {
        const char* name;
        LONG window;
        CWnd* parent;
    } const cases[] = {
        {"none", 0, &scripted},
        {"garbage", 0x7ee1, &scripted},
        {"negative", -5, &scripted},
        {"a live window", live, other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Login shows its dialog only to a user who is signed out, and Logout acts only for one
        // who is signed in, so the flag changes between the two calls.
        scripted.signedIn = false;
        scripted.lastParent = nullptr;
        ASSERT_EQ(app->Login(c.window), S_OK);
        // Compares window handles and not CWnd pointers, so it does not matter which object stands
        // for the window. A null handle on the left would mean that the dialog was never asked
        // for.
        EXPECT_EQ(scripted.lastParent ? scripted.lastParent->m_hWnd : nullptr, c.parent->m_hWnd);
        scripted.signedIn = true;
        scripted.lastParent = nullptr;
        ASSERT_EQ(app->Logout(c.window), S_OK);
        EXPECT_EQ(scripted.lastParent ? scripted.lastParent->m_hWnd : nullptr, c.parent->m_hWnd);
    }
    other->DestroyWindow();
}

TEST_F(RecorderAutomation, SystemAudioGoesToTheEngineAndTheEnginesUser)
{
    MakeFrame();
    // Records what the engine is told, and answers availability from a field of its own. The two
    // are separate, so switching the audio does not change what GetSystemAudioEnabled reports.
    struct Engine : FrameTest::ScriptedEngine {
        std::vector<bool> set;
        bool available = false;
        void SetSystemAudio(bool on) override { set.push_back(on); }
        bool IsSystemAudioAvailable() override { return available; }
    };
    Engine audio;
    RecordingPresentationInfo info;
    info.userName = L"audio-user";
    audio.SetPresentationInfo(info);
    DestroyFrame();
    app.reset();
    // Made again because an application keeps the engine it was constructed with. The new one
    // needs its own frame, since SetSystemAudioEnabled fails without one.
    app = std::make_unique<VorlaneRecorderApp>(&audio, &communicator);
    MakeFrame();

    ASSERT_EQ(app->SetSystemAudioEnabled(5), S_OK);
    ASSERT_EQ(app->SetSystemAudioEnabled(0), S_OK);
    // 5 reaches the engine as true and 0 as false, in the order of the calls.
    EXPECT_EQ(audio.set, (std::vector<bool>{true, false}));
    // Starts as true, so the false below must have come from the stored setting. That setting is
    // the second one, which replaced the first.
    bool stored = true;
    CUserInfo(L"audio-user").GetSystemAudioEnabled(stored);
    EXPECT_FALSE(stored);
    LONG enabled = -1;
    ASSERT_EQ(app->GetSystemAudioEnabled(&enabled), S_OK);
    EXPECT_EQ(enabled, 0);
    // Only the engine's answer changes here, and the method follows it from 0 to 1 without another
    // set.
    audio.available = true;
    ASSERT_EQ(app->GetSystemAudioEnabled(&enabled), S_OK);
    EXPECT_EQ(enabled, 1);
    DestroyFrame();
    app.reset(); // before the engine it holds
}

} // namespace
