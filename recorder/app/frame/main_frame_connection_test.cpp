// The frame's connection monitor over a communicator that records its calls,
// on the manual tick count: what each round asks on which page, the
// uploader's service started when it is silent, the reconnecting polls, the
// endpoint and state messages, the one version check, the portable team
// block and the login type; a stop during a pipe call that never answers;
// and the update commands.
#include "recorder/app/frame/frame_test_support.h"
#include "recorder/app/frame/ovanta_tool_bar.h"

#include "recorder/app/dialogs/update_dlg.h"
#include "recorder/upload/upload_test_support.h"
#include "recorder/upload/uploader_communicator.h"
#include "foundation/settings/app_locations.h"
#include "foundation/settings/connection_status.h"
#include "foundation/settings/usb_config.h"
#include "foundation/util/portavo_service.h"
#include "platform/shell/launch.h"
#include "platform/ui/test_api.h"
#include "platform/wininet/test_download_server.h"
#include "platform/win32/folders.h"
#include "platform/win32/service_manager.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "testing/service_fixture.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace FrameTest;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// Scripted answers of the calls the monitor and the update commands make;
// each call is recorded with whether the monitor's thread made it.
class RecordingCommunicator : public ScriptedCommunicator {
public:
    // Scripted reply to GetLoginType. With answered false the other three values are not handed
    // out at all, so a case may fill them with anything to show that they don't arrive.
    struct LoginType {
        bool answered = true;
        bool enabled = true;
        CString loginPage = L"https://server.test/login";
        CString landingPage = L"https://server.test/landing";
    };
    // Scripted reply to GetUpdateActionForClient. By default the call succeeds and recommends
    // nothing, so a frame that is merely made announces no update.
    struct UpdateAction {
        bool answered = true;
        bool recommended = false;
        CString url;
    };

    CString GetLastEndpoint() override
    {
        std::lock_guard lock(m_lock);
        Record("GetLastEndpoint");
        return m_endpoint;
    }
    bool IsUploaderAlive() override
    {
        std::lock_guard lock(m_lock);
        Record("IsUploaderAlive");
        // An atomic rather than a locked field, so a test can flip it by plain assignment while
        // the monitor's thread reads it here.
        return uploaderAlive;
    }
    bool IsManagerAlive() override
    {
        std::lock_guard lock(m_lock);
        Record("IsManagerAlive");
        return managerAlive;
    }
    void RefreshEndpoints() override
    {
        std::lock_guard lock(m_lock);
        Record("RefreshEndpoints");
    }
    bool GetLoginType(bool& enabled, CString& loginPage, CString& landingPage) override
    {
        std::lock_guard lock(m_lock);
        Record("GetLoginType");
        // The caller's three variables stay untouched on a failed call, which lets a test see
        // whether the frame holds on to the values it had.
        if (!m_loginType.answered)
            return false;
        enabled = m_loginType.enabled;
        loginPage = m_loginType.loginPage;
        landingPage = m_loginType.landingPage;
        return true;
    }
    bool GetUpdateActionForClient(bool& recommended, CString& url) override
    {
        std::lock_guard lock(m_lock);
        Record("GetUpdateActionForClient");
        // As the pipe client does: the flag is cleared before the call.
        recommended = false;
        if (!m_update.answered)
            return false;
        // In alternating mode the calls numbered 0, 2, 4 recommend and 1, 3, 5 do not, whichever
        // thread makes them. The address is filled in either way, so dropping it when nothing is
        // recommended is left to the frame.
        recommended = m_alternate ? (m_updateCalls++ % 2 == 0) : m_update.recommended;
        url = m_update.url;
        return true;
    }
    CString GetAvailableClientVersion() override
    {
        std::lock_guard lock(m_lock);
        Record("GetAvailableClientVersion");
        return m_version;
    }

    void SetEndpoint(const CString& endpoint)
    {
        std::lock_guard lock(m_lock);
        m_endpoint = endpoint;
    }
    void SetLoginType(const LoginType& answer)
    {
        std::lock_guard lock(m_lock);
        m_loginType = answer;
    }
    void SetUpdateAction(const UpdateAction& answer, bool alternate = false)
    {
        std::lock_guard lock(m_lock);
        m_update = answer;
        m_alternate = alternate;
    }
    void SetAvailableVersion(const CString& version)
    {
        std::lock_guard lock(m_lock);
        m_version = version;
    }
    // The calls of the monitor's thread since the last look, oldest first.
    Names TakeMonitorCalls()
    {
        std::lock_guard lock(m_lock);
        Names taken;
        // Swapping with an empty list hands over the log and clears it in one step under the lock.
        // A test calls this after a round is over, so that the list holds whole rounds.
        taken.swap(m_monitorCalls);
        return taken;
    }
    // How often the test's own thread made the call.
    int OwnCalls(const std::string& name)
    {
        std::lock_guard lock(m_lock);
        int count = 0;
        for (const std::string& call : m_ownCalls)
            count += call == name;
        return count;
    }

    std::atomic<bool> uploaderAlive{true};
    std::atomic<bool> managerAlive{true};

private:
    // The caller must already hold m_lock: the mutex is not recursive, so locking again here would
    // hang. A call from a thread other than the one that built the communicator counts as the
    // monitor's, including calls of a helper thread that a test starts itself.
    void Record(const char* name)
    {
        (std::this_thread::get_id() == m_testThread ? m_ownCalls : m_monitorCalls).push_back(name);
    }

    std::mutex m_lock;
    // Taken when the fixture is constructed, which googletest does on the same thread that runs
    // the test body.
    const std::thread::id m_testThread = std::this_thread::get_id();
    Names m_monitorCalls;
    Names m_ownCalls;
    CString m_endpoint = L"https://server.test";
    LoginType m_loginType;
    UpdateAction m_update;
    bool m_alternate = false;
    int m_updateCalls = 0;
    CString m_version = L"2.5.0";
};

// The frame with its two update commands in reach (the test pages take the
// frame's command numbers first).
class UpdatingFrame : public CMainFrame {
public:
    using CMainFrame::CMainFrame;
    using CMainFrame::OnCheckForUpdates;
    using CMainFrame::OnUpdate;
    // Notes the requested value before passing the call on, so the log shows what was asked even
    // if registering the hotkeys fails.
    BOOL EnableHotkeys(BOOL enable, BOOL showErrors) override
    {
        hotkeyCalls.push_back(enable != FALSE);
        return CMainFrame::EnableHotkeys(enable, showErrors);
    }

    std::vector<bool> hotkeyCalls;
};

// The expected rounds are compared as whole vectors, so the order of the calls counts as well as
// their presence.
const Names kPlainRound = {"GetLastEndpoint", "IsUploaderAlive", "IsManagerAlive", "GetLoginType"};
const Names kRefreshingRound = {"GetLastEndpoint", "IsUploaderAlive", "RefreshEndpoints", "IsManagerAlive",
                                "GetLoginType"};
// Without an answer from the uploader the server is not asked about, yet the login type still is.
const Names kSilentUploaderRound = {"GetLastEndpoint", "IsUploaderAlive", "GetLoginType"};

// The status object is shared by the whole process, so the state one frame leaves behind is what
// the next frame starts from.
int State() { return CConnectionStatus::Instance().GetState(); }

// Builds a frame around the scripted communicator and steps its monitor thread one round at a
// time. A test calls Make, then WaitRoundOver for the round that starts by itself, then Tick, Wake
// or Round for further ones, and reads calls, state and posted messages in between, while the
// monitor rests.
class FrameConnection : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the frame lives entirely inside
        // it. The manual clock is switched on here, before a test makes its frame, so the
        // monitor's first interval is already measured on it.
        GdiplusTest::Started::SetUp();
        RegisterFrameClass();
        Tallybird::Reset();
        communicator.profiles.Add(CProfileCacheData{L"Upload and Decide Later", -1, true, true});
        if (manualTicks)
            Win32::SetManualTicks(true);
    }
    void TearDown() override
    {
        // The frame goes before the clock is reset, so its monitor does not see the tick count
        // jump from manual to real time. Services stop after that, when no monitor is left to
        // start one.
        Destroy();
        Win32::ResetClock();
        Vorlane::Testing::StopAllServices();
        GdiplusTest::Started::TearDown();
    }

    // Creates and shows the frame, with the recording communicator unless the test passes its own.
    // A communicator passed in must outlive the frame. LoadFrame failing is reported but does not
    // end the test, hence the check of the window handle before it is used.
    UpdatingFrame* Make(IUploaderCommunicator* uploader = nullptr)
    {
        frame = new UpdatingFrame(&engine, uploader ? uploader : &communicator, &current, &test);
        EXPECT_TRUE(frame->LoadFrame(IDR_MAINFRAME, kMainFrameStyle)) << "the frame's window";
        if (frame->m_hWnd) {
            frame->MoveWindow(0, 0, 600, 500);
            frame->ShowWindow(SW_SHOW);
        }
        return frame;
    }
    void Destroy()
    {
        // Can be called twice: many tests destroy the frame themselves and TearDown calls this
        // again, finding a null pointer. There is no delete, because an MFC frame window by
        // default deletes itself once its window is destroyed.
        if (frame && ::IsWindow(frame->m_hWnd))
            frame->DestroyWindow();
        frame = nullptr;
    }

    // Waits until the round under way is over or the thread has ended.
    void WaitRoundOver()
    {
        // The pointer is null once the monitor has been stopped, so this helper can't be used
        // after StopConnectionMonitor.
        ASSERT_NE(frame->connectionMonitorThread, nullptr);
        // The thread's handle is waited on too, so a monitor that ends instead of going idle
        // releases the test at once rather than after 30 seconds.
        const HANDLE ends[2] = {frame->monitorIdleEvent, frame->connectionMonitorThread->m_hThread};
        // One comparison covers success and failure: the two handles give 0 or 1, while a timeout
        // gives 258 and a failed wait the largest DWORD. The assertion leaves this helper, not the
        // calling test.
        ASSERT_LT(WaitForMultipleObjects(2, ends, FALSE, 30000), WAIT_OBJECT_0 + 2) << "the monitor's round";
    }
    // One more round, begun by trigger ending the monitor's wait.
    void Round(const std::function<void()>& trigger)
    {
        // The order matters. The first wait makes sure the monitor is resting, the reset removes
        // the signal of the finished round, and then the trigger starts the new one. Without the
        // reset the last wait would return at once on the old signal; a reset after the trigger
        // could wipe out the new one. As tests also wait before calling this, waiting must not use
        // up the signal.
        WaitRoundOver();
        frame->monitorIdleEvent.ResetEvent();
        trigger();
        WaitRoundOver();
    }
    // The round after the monitor's interval has passed on the tick count.
    void Tick()
    {
        // The interval is read inside the trigger, after the round before has set the next due
        // time. So one Tick moves the clock by 60000 ms when online and by 2000 ms while
        // reconnecting.
        Round([this] { Win32::AdvanceTicks(std::chrono::milliseconds(Interval())); });
    }
    void Wake()
    {
        // Starts a round without moving the clock, so it exercises the wake event and not the
        // interval.
        Round([this] { ::SetEvent(frame->monitorWakeEvent); });
    }
    // The time the monitor waits before its next round (the ticks stand still).
    ULONGLONG Interval() const { return frame->monitorNextRoundTick.load() - GetTickCount64(); }
    // The state and new-client messages posted to the frame since the last look.
    std::vector<UINT> TakePosted()
    {
        std::vector<UINT> posted;
        MSG msg{};
        // The filter is a range of message numbers, so it depends on the state message not being
        // numbered above the new-client one. Messages are removed without being dispatched: the
        // frame's own handlers don't run for them, and the list keeps the order of posting.
        while (::PeekMessage(&msg, frame->m_hWnd, WM_CONNECTION_STATE_CHANGED, WM_NEW_CLIENT_AVAILABLE, PM_REMOVE))
            posted.push_back(msg.message);
        return posted;
    }

    // Read in SetUp, so a derived fixture that wants real time clears it in its constructor.
    bool manualTicks = true;
    // The frame holds pointers to the engine, the communicator and the two presentations. TearDown
    // destroys the frame before these members go.
    ScriptedEngine engine;
    RecordingCommunicator communicator;
    CPresentation current;
    CPresentation test;
    TestPages pages;
    UpdatingFrame* frame = nullptr;
};

const std::vector<UINT> kNothing;
const std::vector<UINT> kStateChanged = {WM_CONNECTION_STATE_CHANGED};

// --- the monitor ----------------------------------------------------------------

TEST_F(FrameConnection, EachRoundAsksTheUploaderOffTheRecordingPageOnlyAndARefreshWakeRefreshesItsEndpoints)
{
    Make();
    WaitRoundOver();
    // The process's first round refreshes the endpoints and, being online, asks for an update once.
    EXPECT_EQ(communicator.TakeMonitorCalls(), (Names{"GetLastEndpoint", "IsUploaderAlive", "RefreshEndpoints",
                                                      "IsManagerAlive", "GetUpdateActionForClient", "GetLoginType"}));
    EXPECT_EQ(State(), kConnectionOnline);
    EXPECT_EQ(Interval(), 60000u);

    // The cases build on each other: the page a case switches to stays for the ones below it. On
    // the recording page a round still takes place and ends, but with an empty list of calls. The
    // lambdas read frame when they run, so each uses the current frame and interval.
    const struct {
        const char* what;
        std::function<void()> trigger;
        Names calls;
    } cases[] = {
        {"the interval on the start page", [this] { Win32::AdvanceTicks(std::chrono::milliseconds(Interval())); },
         kPlainRound},
        {"a wake", [this] { ::SetEvent(frame->monitorWakeEvent); }, kPlainRound},
        {"a refresh", [this] { ::SetEvent(frame->monitorRefreshEvent); }, kRefreshingRound},
        {"the switch to the recording page", [this] { frame->ShowPage(kRecordingPage, false, false); }, {}},
        {"the interval on the recording page", [this] { Win32::AdvanceTicks(std::chrono::milliseconds(Interval())); },
         {}},
        {"a refresh on the recording page", [this] { ::SetEvent(frame->monitorRefreshEvent); }, {}},
        {"the switch to the review page", [this] { frame->ShowPage(kPostRecordingPage, false, false); },
         kRefreshingRound},
        {"the interval on the review page", [this] { Win32::AdvanceTicks(std::chrono::milliseconds(Interval())); },
         kPlainRound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Round also proves that the trigger ended the wait: a page switch that did not wake the
        // monitor would time out here, as the clock stands still.
        Round(c.trigger);
        EXPECT_EQ(communicator.TakeMonitorCalls(), c.calls);
        // The interval stays at 60000 ms even for the rounds that ask nothing, so the monitor
        // keeps ticking during a recording.
        EXPECT_EQ(Interval(), 60000u);
    }
}

// The uploader's service entry, served by the service manager's test program.
void InstallUploaderServiceStandIn()
{
    // Creating an entry needs a service manager handle with sufficient rights. A failing assertion
    // leaves this helper, and the test then goes on without the service.
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    // The program's path is quoted because a service command line is split at blanks; the word
    // after it is the argument that the test program gets.
    const std::wstring command = L"\"" + Win32::WideFromUtf8(VORLANE_TEST_SERVICE) + L"\" run";
    // Demand start leaves the service stopped after it is created, so a later running state can be
    // put down to the monitor.
    const SC_HANDLE service =
        CreateServiceW(manager, kPortavoServiceName, kPortavoServiceName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                       SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, command.c_str(), nullptr, nullptr, nullptr, nullptr,
                       nullptr);
    ASSERT_NE(service, nullptr);
    // Closing the handles doesn't remove the service; its entry stays registered under the name
    // the monitor uses.
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

TEST_F(FrameConnection, ASilentUploaderIsStartedAndPolledEveryTwoSecondsUntilFourFailuresMakeItOffline)
{
    InstallUploaderServiceStandIn();
    Make();
    WaitRoundOver();
    communicator.TakeMonitorCalls();
    TakePosted();
    ASSERT_EQ(State(), kConnectionOnline);
    // The first round found the uploader answering, so it must have left the service alone.
    EXPECT_EQ(Vorlane::Testing::QueryService(kPortavoServiceName).dwCurrentState, SERVICE_STOPPED);

    communicator.uploaderAlive = false;
    // The state changes on the first and fourth failure, and just those two post a message. Traced
    // on the clock: the first Tick moves 60000 ms, the next three 2000 ms each, so the uploader
    // counts as offline 66000 ms after the last good round. After that the slow interval returns.
    const struct {
        int state;
        ULONGLONG interval;
        std::vector<UINT> posted;
    } failures[] = {
        {kConnectionReconnecting, 2000, kStateChanged},
        {kConnectionReconnecting, 2000, kNothing},
        {kConnectionReconnecting, 2000, kNothing},
        {kConnectionOffline, 60000, kStateChanged},
    };
    int failure = 0;
    for (const auto& f : failures) {
        SCOPED_TRACE("failure " + std::to_string(++failure));
        Tick();
        EXPECT_EQ(communicator.TakeMonitorCalls(), kSilentUploaderRound);
        EXPECT_EQ(State(), f.state);
        EXPECT_EQ(Interval(), f.interval);
        EXPECT_EQ(TakePosted(), f.posted);
        // The service starts on its own process's time, not on the manual ticks, so this waits up
        // to 20 real seconds for it. One silent round is enough to trigger the start.
        if (failure == 1) {
            EXPECT_TRUE(Vorlane::Testing::WaitForServiceState(kPortavoServiceName, SERVICE_RUNNING, 20s))
                << "the monitor started the uploader's service";
        }
    }

    // A single good answer leads from offline straight back to online, with no reconnecting step
    // between.
    communicator.uploaderAlive = true;
    Tick();
    EXPECT_EQ(communicator.TakeMonitorCalls(), kPlainRound);
    EXPECT_EQ(State(), kConnectionOnline);
    EXPECT_EQ(Interval(), 60000u);
    EXPECT_EQ(TakePosted(), kStateChanged);
}

TEST_F(FrameConnection, OnlyARealEndpointChangeOrAStateChangePostsTheStateMessage)
{
    communicator.SetEndpoint(L"https://server.test/rest.ashx");
    Make();
    WaitRoundOver();
    TakePosted();
    // Endpoint and state are reported separately, so a round can post two messages. Going from an
    // address to none changes the endpoint and also the state, from online to no state: two
    // messages. The server going away changes the state alone: one. Each case is compared with the
    // one before it, so their order matters.
    const struct {
        const char* what;
        const wchar_t* endpoint;
        bool managerAlive;
        int state;
        std::vector<UINT> posted;
    } cases[] = {
        {"the same address", L"https://server.test/rest.ashx", true, kConnectionOnline, kNothing},
        {"the address in other letters' case", L"HTTPS://Server.TEST/Rest.ashx", true, kConnectionOnline, kNothing},
        {"another address", L"https://other.test/rest.ashx", true, kConnectionOnline, kStateChanged},
        {"the server away", L"https://other.test/rest.ashx", false, kConnectionReconnecting, kStateChanged},
        {"the server back", L"https://other.test/rest.ashx", true, kConnectionOnline, kStateChanged},
        {"no address", L"", true, kConnectionNoState, {WM_CONNECTION_STATE_CHANGED, WM_CONNECTION_STATE_CHANGED}},
        {"an address again", L"https://other.test/rest.ashx", true, kConnectionOnline,
         {WM_CONNECTION_STATE_CHANGED, WM_CONNECTION_STATE_CHANGED}},
        {"garbage", L"\x01<rsp>\u00ff not an address", true, kConnectionOnline, kStateChanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        communicator.SetEndpoint(c.endpoint);
        communicator.managerAlive = c.managerAlive;
        Wake();
        EXPECT_EQ(State(), c.state);
        EXPECT_EQ(TakePosted(), c.posted);
        // CString's comparison is case-sensitive. The second case therefore shows that an address
        // differing in case alone is stored in its new spelling, although no message is posted for
        // it.
        EXPECT_EQ(CConnectionStatus::Instance().GetEndpoint(), CString(c.endpoint)) << "the uploader's text is kept";
    }
}

TEST_F(FrameConnection, TheVersionIsAskedOnceAtTheFirstOnlineRoundAndOnlyARecommendedUpdateIsAnnounced)
{
    const CString installer = L"https://downloads.test/Setup.exe";
    // The last case scripts a failed call while the frame already holds an offer. The old flag and
    // address survive, and the frame announces that offer, not the installer in the script.
    const struct {
        const char* what;
        RecordingCommunicator::UpdateAction answer;
        std::vector<UINT> posted;
        bool available;
        CString url;
    } cases[] = {
        {"recommended", {true, true, installer}, {WM_CONNECTION_STATE_CHANGED, WM_NEW_CLIENT_AVAILABLE}, true,
         installer},
        {"not recommended", {true, false, installer}, kStateChanged, false, L""},
        {"no answer keeps the offer known before", {false, false, installer},
         {WM_CONNECTION_STATE_CHANGED, WM_NEW_CLIENT_AVAILABLE}, true, L"https://old.test/Setup.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        communicator.SetUpdateAction(c.answer);
        // A silent first round delays the version check, which gives the test time to plant an
        // earlier offer in the frame before the first online round.
        communicator.uploaderAlive = false;
        Make();
        WaitRoundOver();
        {
            // The flag and the address belong together under updateLock. The block ends the lock
            // before the next round, in which the monitor writes them.
            CAutoLock lock(frame->updateLock);
            frame->updateAvailable = true;
            frame->updateDownloadUrl = L"https://old.test/Setup.exe";
        }
        EXPECT_EQ(communicator.TakeMonitorCalls(), kSilentUploaderRound) << "not asked while offline";
        // What the silent round posted depends on the state the previous case left in the process,
        // so it is thrown away unchecked.
        TakePosted();

        communicator.uploaderAlive = true;
        Tick();
        // (The process's first round the uploader answers also refreshes its endpoints.)
        Names calls = communicator.TakeMonitorCalls();
        // Whether this call appears depends on what ran earlier in the same process, so it is
        // taken out before the exact comparison.
        calls.erase(std::remove(calls.begin(), calls.end(), "RefreshEndpoints"), calls.end());
        EXPECT_EQ(calls, (Names{"GetLastEndpoint", "IsUploaderAlive", "IsManagerAlive", "GetUpdateActionForClient",
                                "GetLoginType"}));
        EXPECT_EQ(TakePosted(), c.posted);
        {
            CAutoLock lock(frame->updateLock);
            EXPECT_EQ(frame->updateAvailable.load(), c.available);
            EXPECT_EQ(frame->updateDownloadUrl, c.url);
        }
        for (const char* again : {"interval", "refresh"}) {
            SCOPED_TRACE(again);
            // Comparing through std::string compares the text; two plain character pointers would
            // compare addresses.
            if (again == std::string("interval"))
                Tick();
            else
                Round([this] { ::SetEvent(frame->monitorRefreshEvent); });
            const Names calls = communicator.TakeMonitorCalls();
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "GetUpdateActionForClient"), 0) << "asked once";
            EXPECT_EQ(TakePosted(), kNothing);
        }
        // The check is made once per frame, not once per process, so the next case needs a new
        // frame to see it again.
        Destroy();
    }
}

TEST_F(FrameConnection, TheUpdateButtonComesOnTheStartPageOnlyAndOnlyOnce)
{
    Make();
    WaitRoundOver();
    // Handles what the first round posted before buttons are counted, so that a late message can't
    // change the count.
    MfcTest::Pump();
    const auto updateButtons = [this] {
        int count = 0;
        CToolBarCtrl& control = frame->GetToolBar()->mainBand.GetToolBarCtrl();
        for (int i = 0, n = control.GetButtonCount(); i < n; ++i) {
            TBBUTTON button{};
            // A failed GetButton ends the condition early and counts as zero, so the unfilled
            // structure is not looked at.
            count += control.GetButton(i, &button) && button.idCommand == ID_RECORDER_UPDATE;
        }
        return count;
    };
    // The last two cases stay on the same page: the second message finds the button already there
    // and must leave the count at 1. On the review page the message adds nothing.
    const struct {
        const char* what;
        int page;
        int buttons;
    } cases[] = {
        {"the review page", kPostRecordingPage, 0},
        {"the start page", kStartPage, 1},
        {"the start page again", kStartPage, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (frame->GetCurrentPage() != c.page)
            frame->ShowPage(c.page, false, false);
        // Sent, not posted as the monitor does, so the handler has finished when the count is
        // taken.
        frame->SendMessage(WM_NEW_CLIENT_AVAILABLE);
        ASSERT_NE(frame->GetToolBar(), nullptr);
        EXPECT_EQ(updateButtons(), c.buttons);
    }
    EXPECT_EQ(frame->GetToolBar()->GetTipText(ID_RECORDER_UPDATE),
              L"A new version of the Vorlane Ovanta Recorder is available for download.");
    frame->ShowPage(kRecordingPage, false, false);
    EXPECT_EQ(frame->SendMessage(WM_NEW_CLIENT_AVAILABLE), 0) << "nothing to add to during a recording";
}

TEST_F(FrameConnection, AFailingLoginTypeKeepsTheValuesKnownBefore)
{
    Make();
    WaitRoundOver();
    // A failed call must show the values of the case before it. The fourth case scripts a b.test
    // address, but the frame still holds the empty values of the self-hosted case.
    const struct {
        const char* what;
        RecordingCommunicator::LoginType answer;
        bool enabled;
        const wchar_t* loginPage;
        const wchar_t* landingPage;
    } cases[] = {
        {"browser sign-in", {true, true, L"https://a.test/login", L"https://a.test/landing"}, true,
         L"https://a.test/login", L"https://a.test/landing"},
        {"no answer", {false, false, L"", L""}, true, L"https://a.test/login", L"https://a.test/landing"},
        {"self-hosted", {true, false, L"", L""}, false, L"", L""},
        {"no answer again", {false, true, L"https://b.test/login", L""}, false, L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        communicator.SetLoginType(c.answer);
        Wake();
        // The monitor's thread writes these three fields under this lock. The checks inside are
        // EXPECT and not ASSERT, since an ASSERT would return with the lock still held.
        EnterCriticalSection(&frame->loginTypeLock);
        EXPECT_EQ(frame->browserLoginEnabled, c.enabled);
        EXPECT_EQ(frame->loginPageUrl, CString(c.loginPage));
        EXPECT_EQ(frame->landingPageUrl, CString(c.landingPage));
        LeaveCriticalSection(&frame->loginTypeLock);
    }
}

TEST_F(FrameConnection, TheFrameRefreshShowsTheSignInOnTitleAndToolbarAndTakesTheHotkeysBack)
{
    Make();
    WaitRoundOver();
    const struct {
        const char* what;
        const wchar_t* user;
        const wchar_t* authCode;
        const wchar_t* title;
        const wchar_t* loginButton;
    } cases[] = {
        {"signed in", L"ada", L"CODE", L"Vorlane Ovanta Recorder \u2014 ada", L"&Log Out"},
        {"signed out", L"", L"", L"Vorlane Ovanta Recorder \u2014 Not Logged In", L"&Log In"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        communicator.SetSession(c.user, L"", L"", c.authCode);
        // Creating the frame may already have switched hotkeys, so the log is emptied to catch
        // just the refresh. Exactly one call, with true, is expected from it.
        frame->hotkeyCalls.clear();
        frame->RefreshFrameUi();
        CString title;
        frame->GetWindowText(title);
        EXPECT_EQ(title, CString(c.title));
        ASSERT_NE(frame->GetToolBar(), nullptr);
        EXPECT_EQ(frame->GetToolBar()->GetTipText(ID_RECORDER_LOGIN), CString(c.loginButton));
        EXPECT_EQ(frame->hotkeyCalls, std::vector<bool>{true});
    }
}

// A portable copy is this program with "USBConfig.xml" one folder above it.
TEST_F(FrameConnection, APortableCopyOfAnotherTeamBlocksTheConnectionAndEndsTheMonitor)
{
    // The test runs twice. The first pass has no such variable: it lays out a portable folder,
    // runs a copy of itself with the variable set, and takes over its exit code. The second pass,
    // inside the copy, does the real checks.
    if (!std::getenv("VORLANE_PORTABLE_COPY")) {
        const std::filesystem::path stick = Vorlane::Testing::CurrentRoot() / "Stick";
        std::filesystem::create_directories(stick / "App");
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the copy starts.
        std::ofstream(stick / "USBConfig.xml") << "<?xml version=\"1.0\"?><usbconfig/>\n";
        const std::filesystem::path copy = stick / "App" / "recorder";
        // On Linux this link names the running program, and copy_file follows it, so a real
        // executable is written rather than a link.
        std::filesystem::copy_file("/proc/self/exe", copy);
        // The filter limits the copy to this one test. Its output goes to a file, which is shown
        // in the failure message if the exit code is not 0.
        const std::string command =
            "VORLANE_PORTABLE_COPY=1 '" + copy.string() +
            "' --gtest_filter=FrameConnection.APortableCopyOfAnotherTeamBlocksTheConnectionAndEndsTheMonitor >'" +
            (stick / "out.txt").string() + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << Vorlane::Testing::ReadFile(stick / "out.txt");
        return;
    }
    ASSERT_TRUE(IsPortableMode());
    const auto useTeam = [](const char* team) {
        std::ofstream(Win32::ToUtf8(GetUsbConfigPath()))
            << "<?xml version=\"1.0\"?><usbconfig><teamid>" << team << "</teamid></usbconfig>\n";
    };
    // The communicator's team is "team"; the check ignores case. Blocking is
    // for the rest of the process, so the matching copy comes first.
    useTeam("TEAM");
    Make();
    WaitRoundOver();
    // A wait of 0 ms merely looks: a timeout means that the thread has not ended.
    EXPECT_EQ(WaitForSingleObject(frame->connectionMonitorThread->m_hThread, 0), WAIT_TIMEOUT) << "still running";
    EXPECT_EQ(State(), kConnectionOnline);
    Destroy();

    useTeam("another team");
    communicator.TakeMonitorCalls();
    Make();
    // The thread itself is awaited here, since WaitRoundOver would also be satisfied by a monitor
    // that is idle but still running.
    ASSERT_EQ(WaitForSingleObject(frame->connectionMonitorThread->m_hThread, 30000), WAIT_OBJECT_0)
        << "the monitor ended";
    EXPECT_EQ(State(), kConnectionNoState);
    EXPECT_EQ(TakePosted(), kStateChanged);
    EXPECT_EQ(communicator.TakeMonitorCalls(), Names{}) << "the uploader is not asked";
    // Nothing brings the state back: not a refresh, not a success.
    frame->RefreshEndpointAndWakeMonitor(true);
    // A successful check normally leads back to online, as other tests show; here the state must
    // stay as it is.
    CConnectionStatus::Instance().AddCheckResult(true);
    EXPECT_EQ(State(), kConnectionNoState);
    Destroy();
}

// A stop while the uploader never answers the monitor's call: the pipe's
// cancel event ends the call, the thread asks nothing more and ends.
TEST_F(FrameConnection, AStopDuringAPipeCallThatNeverAnswersReturnsAtOnce)
{
    // A manual-reset event, so it stays set once the call has arrived, even if the test starts
    // waiting later. The inner block makes the pipe server, whose script sets this event, go away
    // before the handle is closed.
    HANDLE entered = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    {
        RecorderUploadTest::FakeUploaderPipe uploader([entered](const RecorderUploadTest::ReceivedRequest& request) {
            if (request.taskName == L"IsUploaderAlive") {
                SetEvent(entered);
                return RecorderUploadTest::FakeAnswer{RecorderUploadTest::FakeAnswer::Kind::Silent, CString()};
            }
            if (request.taskName == L"GetLastEndpoint")
                return RecorderUploadTest::FakeUploaderPipe::Reply(L"https://server.test");
            if (request.taskName == L"HasContactedServerBefore")
                return RecorderUploadTest::FakeUploaderPipe::Reply(L"true");
            return RecorderUploadTest::FakeUploaderPipe::Reply(L"");
        });
        // The real pipe client replaces the recording one. It lives in this block, so the frame
        // that points to it is destroyed inside the block as well.
        CUploaderCommunicator pipeClient;
        Make(&pipeClient);
        ASSERT_EQ(WaitForSingleObject(entered, 30000), WAIT_OBJECT_0) << "the monitor's call reached the uploader";
        // The unanswered call is listed once its script returned: it is left out.
        const auto answered = [&uploader] {
            std::vector<std::wstring> tasks;
            for (const auto& request : uploader.Requests())
                if (request.taskName != L"IsUploaderAlive")
                    tasks.emplace_back(request.taskName.GetString());
            return tasks;
        };
        const std::vector<std::wstring> before = answered();
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(before.back(), L"GetLastEndpoint") << "the round's first call";

        // Measured in real time, as the tick count stands still in this fixture.
        const auto started = std::chrono::steady_clock::now();
        frame->StopConnectionMonitor();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, 200ms);
        EXPECT_EQ(frame->connectionMonitorThread, nullptr);
        Destroy();
        // The same list as before the stop shows that the round was given up after the interrupted
        // call, without its later questions such as the login type.
        EXPECT_EQ(answered(), before) << "nothing asked after the stop, no service started";
    }
    CloseHandle(entered);
}

// --- the update commands -----------------------------------------------------------

CString TempFolder()
{
    // GetTempPathW returns the folder with a closing backslash, so a file name can be appended
    // directly. The buffer starts zeroed, which gives an empty string if the call fails.
    wchar_t folder[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, folder);
    return folder;
}

std::wstring LastDownloadedUpdater()
{
    CString path;
    // No recorded updater becomes an empty string, so tests can compare one value instead of a
    // result and a path.
    return GetLastDownloadedUpdater(path) ? std::wstring(static_cast<LPCWSTR>(path)) : std::wstring();
}

// Answers the update dialog: command IDOK (update now) or IDCANCEL (later),
// with "do not remind me" checked or not.
void AnswerUpdateDialog(int command, bool skip, bool* shown = nullptr)
{
    // The dialog opens with the box as last stored.
    SetDontShowReminderUpdate(false);
    // Must be called before the command that opens the dialog, because that command blocks until
    // the dialog is closed. The lambda runs after this function has returned, hence the captures
    // by value; shown must still point to a living variable then.
    Ui::Test::RunInNextModalLoop([command, skip, shown](HWND modal) {
        wchar_t title[256] = {};
        ::GetDlgItemTextW(modal, IDC_UPDATE_TITLE, title, 256);
        if (shown)
            *shown = std::wstring(title) == L"A new version of the Vorlane Ovanta Recorder is available!";
        // The box is set before the closing command is posted, as the dialog's answer includes it.
        // Posting lets this callback return before the dialog handles the command.
        if (skip)
            ::CheckDlgButton(modal, IDC_UPDATE_DONT_SHOW, BST_CHECKED);
        ::PostMessage(modal, WM_COMMAND, static_cast<WPARAM>(command), 0);
    });
}

class UpdateCommands : public FrameConnection {
protected:
    // The download's progress dialog runs on the machine's ticks.
    UpdateCommands() { manualTicks = false; }
};

TEST_F(UpdateCommands, UpdateNowDownloadsTheInstallerOrOpensTheDownloadPageAndLaterRemembersTheChoice)
{
    Vorlane::Testing::DownloadServer server;
    ASSERT_TRUE(server.Listening());
    server.Serve("Setup.exe", std::vector<std::uint8_t>(4000, 0x5A));
    const CString installer = Win32::FromUtf8(server.Url("/file/Setup.exe"));
    Make();
    WaitRoundOver();
    // The skipped version starts as 1.9.0. Updating leaves it alone, answering later without the
    // box empties it, and later with the box stores 2.5.0, the version the communicator offers.
    const struct {
        const char* what;
        int command;
        bool skip;
        CString url;           // the uploader's installer address; empty: none
        bool downloads;
        bool opensPage;
        const wchar_t* skipped;   // "1.9.0" before
    } cases[] = {
        {"update now, with an installer", IDOK, false, installer, true, false, L"1.9.0"},
        {"update now, without one", IDOK, false, L"", false, true, L"1.9.0"},
        {"later", IDCANCEL, false, installer, false, false, L""},
        {"later, and not this version", IDCANCEL, true, installer, false, false, L"2.5.0"},
    };
    const CString temp = TempFolder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Deletes the temp folder with everything in it and makes it anew, so no file downloaded
        // by an earlier case is left for this one.
        std::filesystem::remove_all(Win32::ToUtf8(temp));
        std::filesystem::create_directories(Win32::ToUtf8(temp));
        SetLastSkippedVersion(L"1.9.0");
        SetLastDownloadedUpdater(L"");
        communicator.SetUpdateAction({true, true, c.url});
        // Asks on the test's own thread, which puts this case's flag and address into the frame
        // before the dialog opens.
        ASSERT_TRUE(frame->QueryUpdateAction());
        // The server counts over all cases, so each case looks at the difference.
        const int requests = server.RequestCount();
        Win32::LaunchRecorder launches;
        Ui::Test::MessageBoxResponder boxes;
        // Not signed by the publisher: downloaded and recorded, never started.
        if (c.downloads)
            boxes.Expect(IDOK, L"Please check your internet connection and try again.");
        bool shown = false;
        AnswerUpdateDialog(c.command, c.skip, &shown);

        frame->OnUpdate();
        EXPECT_TRUE(shown) << "the update dialog";
        // Zero pending boxes means that the expected message really appeared, not just that no
        // other one did.
        EXPECT_EQ(boxes.Pending(), 0u);
        EXPECT_EQ(server.RequestCount() - requests, c.downloads ? 1 : 0);
        EXPECT_EQ(LastDownloadedUpdater(), c.downloads ? std::wstring(static_cast<LPCWSTR>(temp + L"Setup.exe"))
                                                        : std::wstring());
        const auto opened = launches.Launches();
        // An ASSERT, because the next lines read the first entry.
        ASSERT_EQ(opened.size(), c.opensPage ? 1u : 0u);
        if (c.opensPage) {
            const std::wstring page = opened[0].arguments.back();
            // Searching backwards from position 0 can match only at the start, so this checks that
            // the page begins with the server's address.
            EXPECT_EQ(page.rfind(L"https://server.test", 0), 0u) << Win32::ToUtf8(page);
            // The expected ending is 20 characters long; changing the text means changing the
            // number too.
            EXPECT_EQ(page.substr(page.size() - 20), L"/ClientDownload.aspx");
        }
        EXPECT_EQ(GetLastSkippedVersion(), CString(c.skipped));
    }
}

class CheckForUpdates : public FrameConnection {};

TEST_F(CheckForUpdates, ASkippedVersionIsClearedFirstSoItIsOfferedAgain)
{
    Make();
    WaitRoundOver();
    enum Shown { kOfflineBox, kUpdateDialog, kUpToDateBox };
    // The offline case ends with an empty skipped version as well, so the clearing comes before
    // the connection is looked at. A command of 0 stands in the rows where no update dialog
    // appears.
    const struct {
        const char* what;
        bool online;
        bool recommended;
        int command;   // the update dialog's answer
        bool skip;
        Shown shown;
        const wchar_t* skippedAfter;
    } cases[] = {
        {"offline", false, true, 0, false, kOfflineBox, L""},
        {"the skipped version, answered later", true, true, IDCANCEL, false, kUpdateDialog, L""},
        {"the skipped version, skipped again", true, true, IDCANCEL, true, kUpdateDialog, L"2.5.0"},
        {"up to date", true, false, 0, false, kUpToDateBox, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The monitor stands still on the manual ticks: the state is the test's.
        CConnectionStatus& status = CConnectionStatus::Instance();
        // Four rounds are what it takes to reach offline: three failures after online still count
        // as reconnecting. For online the first success would do.
        for (int i = 0; i < 4; ++i)
            status.AddCheckResult(c.online);
        // The skipped and the available version are the same here, so without the clearing the
        // check would return early and offer nothing.
        SetLastSkippedVersion(L"2.5.0");
        communicator.SetAvailableVersion(L"2.5.0");
        communicator.SetUpdateAction({true, c.recommended, L""});
        Ui::Test::MessageBoxResponder boxes;
        if (c.shown == kOfflineBox)
            boxes.Expect(IDOK, L"Unable to check for update.");
        else if (c.shown == kUpToDateBox)
            boxes.Expect(IDOK, L"is up to date!");
        bool dialog = false;
        if (c.shown == kUpdateDialog)
            AnswerUpdateDialog(c.command, c.skip, &dialog);

        frame->OnCheckForUpdates();
        EXPECT_EQ(boxes.Pending(), 0u);
        // Counts all boxes, so a message shown in addition to the update dialog would fail the
        // case too.
        EXPECT_EQ(boxes.Calls().size(), c.shown == kUpdateDialog ? 0u : 1u);
        EXPECT_EQ(dialog, c.shown == kUpdateDialog);
        EXPECT_EQ(GetLastSkippedVersion(), CString(c.skippedAfter));
    }
}

TEST_F(CheckForUpdates, TheClientVersionIsCheckedOnlyWhenItIsNotTheSkippedOne)
{
    Make();
    WaitRoundOver();
    // The versions are compared as text: 2.5 and 2.5.0 differ, so the uploader is asked. Two empty
    // strings are equal, so an unknown version with nothing skipped asks nothing. The last case
    // relies on the third, which left the flag false for the failed call to keep.
    const struct {
        const char* what;
        const wchar_t* available;
        const wchar_t* skipped;
        RecordingCommunicator::UpdateAction answer;
        bool result;
        bool asked;
    } cases[] = {
        {"the skipped version", L"2.5.0", L"2.5.0", {true, true, L""}, false, false},
        {"another version", L"2.5.0", L"2.5", {true, true, L""}, true, true},
        {"nothing skipped, not recommended", L"2.5.0", L"", {true, false, L""}, false, true},
        {"no version known, nothing skipped", L"", L"", {true, true, L""}, false, false},
        {"no answer keeps the last", L"2.6.0", L"", {false, false, L""}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastSkippedVersion(c.skipped);
        communicator.SetAvailableVersion(c.available);
        communicator.SetUpdateAction(c.answer);
        // Counts the test thread's calls alone, so the question the monitor asked in its first
        // round doesn't disturb the difference.
        const int before = communicator.OwnCalls("GetUpdateActionForClient");
        EXPECT_EQ(frame->CheckClientVersion(), c.result);
        EXPECT_EQ(communicator.OwnCalls("GetUpdateActionForClient") - before, c.asked ? 1 : 0);
    }
}

// Two threads asking at once never leave the flag without its address or
// an address without the flag.
TEST_F(CheckForUpdates, TheUpdateFlagAndItsAddressChangeTogether)
{
    Make();
    WaitRoundOver();
    // Alternating answers make the flag and the address change on nearly every call, which gives a
    // mix-up between the two threads a chance to show.
    communicator.SetUpdateAction({true, true, L"https://downloads.test/Setup.exe"}, true);
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (int i = 0; i < 2000; ++i)
            frame->QueryUpdateAction();
        done = true;
    });
    int torn = 0;
    // Runs at least 2000 times and goes on until the other thread is finished, so both compete for
    // that thread's whole run.
    for (int i = 0; i < 2000 || !done; ++i) {
        frame->QueryUpdateAction();
        CAutoLock lock(frame->updateLock);
        // A matching pair is true with an address or false without one. In both the two sides
        // differ, which adds 0; true with an empty address, or false with one, makes them equal
        // and adds 1.
        torn += frame->updateAvailable.load() == frame->updateDownloadUrl.IsEmpty();
    }
    // Joined before the function ends, since the thread uses done and the fixture's frame by
    // reference.
    other.join();
    EXPECT_EQ(torn, 0);
}

} // namespace
