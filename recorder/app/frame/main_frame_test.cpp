// The main frame over a scripted engine and communicator with test pages:
// what its creation sets up, its destruction with a hanging pipe call, its
// message map and its IMainFrame slots.
#include "recorder/app/frame/frame_test_support.h"
#include "recorder/app/frame/ovanta_tool_bar.h"

#include "recorder/upload/upload_test_support.h"
#include "foundation/settings/app_locations.h"
#include "platform/outside/tallybird/tallybird.h"
#include "platform/ui/session_notifications.h"
#include "platform/ui/ui.h"
#include "platform/ui/window_process_fixture.h"
#include "platform/win32/handle.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "platform/mfc/mfc_test_support.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

namespace {

using namespace FrameTest;

// The fixture adds nothing; it gives these tests a group name of their own. The engine,
// communicator and presentations used below come from FrameFixture, as do Make(), Destroy() and
// Page().
class MainFrame : public FrameFixture {};

TEST_F(MainFrame, CreationInitialisesTheEngineForTheWayTheRecorderWasStarted)
{
    struct Case {
        bool withApp;
        BOOL gui, com;
        bool initFlag;
    };
    // The engine gets true in one row only: an application object is present, gui is FALSE and com
    // is TRUE. With both set the flag is false, so gui outweighs com.
    const Case cases[] = {
        {false, FALSE, FALSE, false},   // no application object: a start as a program
        {true, TRUE, FALSE, false},
        {true, FALSE, TRUE, true},
        {true, TRUE, TRUE, false},
    };
    for (const Case& c : cases) {
        // The engine outlives each round, so its records are emptied before Make(). Otherwise the
        // second round would compare two init flags with a list of one.
        engine.inits.clear();
        engine.listeners.clear();
        // Make() takes no application, so the object has to exist before the frame is created.
        // Declared inside the loop, it goes at the end of the round, after Destroy(), and the next
        // row starts without it.
        std::unique_ptr<TestRecorderApp> app;
        if (c.withApp)
            app = std::make_unique<TestRecorderApp>(c.gui, c.com);
        Make();
        ASSERT_NE(frame->m_hWnd, nullptr);
        // Comparing whole vectors checks the count as well as the value: a second initialisation
        // would fail even with the right flag.
        EXPECT_EQ(engine.inits, std::vector<bool>{c.initFlag}) << c.withApp << c.gui << c.com;
        ASSERT_EQ(engine.listeners.size(), 1u);
        EXPECT_EQ(engine.listeners[0], static_cast<IEngineListener*>(frame));
        Destroy();
    }
}

TEST_F(MainFrame, TheFirstCachedProfileReachesTheEngineAndAnEmptyCacheSelectsNone)
{
    struct Case {
        std::vector<std::pair<std::wstring, int>> profiles;
        std::wstring name;
        int id;
    };
    // The third row has two equal names of 10000 characters, so only the id, 7 rather than 8,
    // shows that the first was taken. The first row shares the id -1 with the empty cache, and
    // there the name tells them apart.
    const Case cases[] = {
        {{{L"Upload and Decide Later", -1}}, L"Upload and Decide Later", -1},
        {{{L"Physics 101", 12}, {L"Maths", 3}}, L"Physics 101", 12},
        {{{std::wstring(10000, L'x'), 7}, {std::wstring(10000, L'x'), 8}}, std::wstring(10000, L'x'), 7},
        {{}, L"", -1},   // a damaged cache
    };
    for (const Case& c : cases) {
        // The communicator is shared by the rounds, so the cache is rebuilt from nothing, and
        // before Make(), because the selection is made during creation.
        communicator.profiles.RemoveAll();
        for (const auto& [title, id] : c.profiles)
            communicator.profiles.Add(CProfileCacheData{title.c_str(), id, false, false});
        engine.profileIds.clear();
        Make();
        // The page's fields select the same profile again as they fill.
        ASSERT_FALSE(engine.profileIds.empty()) << c.name.size();
        // How often the profile is selected is left open, but no call may carry another id: in the
        // second row each must be 12. The messages print the length of the name, not its 10000
        // characters.
        for (const int id : engine.profileIds)
            EXPECT_EQ(id, c.id) << c.name.size();
        EXPECT_EQ(std::wstring(frame->GetSelectedProfileName().GetString()), c.name);
        EXPECT_EQ(frame->selectedProfileId, c.id);
        EXPECT_EQ(frame->GetProfileCache().GetSize(), static_cast<INT_PTR>(c.profiles.size()));
        Destroy();
    }
}

TEST_F(MainFrame, CreationStartsTheMonitorsAndRegistersForSessionNotices)
{
    Make();
    ASSERT_NE(frame->m_hWnd, nullptr);
    // The handle is copied because the frame cannot be asked for it after Destroy(), and the last
    // session check needs it.
    const HWND window = frame->m_hWnd;
    wchar_t className[64]{};
    ::GetClassNameW(window, className, 64);
    EXPECT_STREQ(className, L"OvantaRecorderFrameWnd");
    // The mask must come out as zero, so neither style may be present: the window can be neither
    // maximised nor resized by its border.
    EXPECT_EQ(frame->GetStyle() & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0u);
    EXPECT_EQ(frame->GetExStyle() & WS_EX_CLIENTEDGE, 0u);
    EXPECT_NE(frame->connectionMonitorThread, nullptr);
    // The monitor calls from its own thread, so the test waits for the call instead of expecting
    // it to have happened by the time Make() returns.
    EXPECT_TRUE(communicator.WaitForMonitorCall()) << "the monitor asks the uploader";
    EXPECT_NE(frame->folderUtil, nullptr);
    EXPECT_NE(frame->recordingSpaceMonitor, nullptr);
    EXPECT_NE(frame->recordingMutex, nullptr);
    EXPECT_NE(frame->audioController, nullptr);
    EXPECT_TRUE(Ui::Test::IsRegisteredForSessionNotification(window));
    EXPECT_EQ(frame->GetMonitorDpi().ScalePercent(), 100) << "no Shcore here";
    EXPECT_EQ(frame->GetCurrentPage(), 0);
    ASSERT_NE(Page(), nullptr);
    EXPECT_EQ(Page()->page, 0);
    // The cast matters: the interface may lie at another address within the frame than the frame
    // itself, and the page holds the interface pointer.
    EXPECT_EQ(Page()->mainFrame, static_cast<IMainFrame*>(frame));
    EXPECT_EQ(Page()->recordEngine, &engine);
    EXPECT_EQ(Page()->communicator, &communicator);
    EXPECT_EQ(Page()->gainSetting, &frame->automaticGain);
    EXPECT_FALSE(frame->HasUnfinishedBusiness());
    Destroy();
    EXPECT_FALSE(Ui::Test::IsRegisteredForSessionNotification(window));
    EXPECT_EQ(communicator.callsDone.load(), communicator.aliveCalls.load()) << "every monitor call ended first";
}

// Picks the recorded calls of one function and gives their text in the order they were made. The
// list is empty if the function was not called, so callers check the size first or use at(0),
// which throws instead of reading past the end.
std::vector<std::string> TallyCalls(const std::string& function)
{
    std::vector<std::string> found;
    for (const Tallybird::Call& call : Tallybird::Calls())
        if (call.function == function)
            found.push_back(call.Line());
    return found;
}

TEST_F(MainFrame, UsageDataNamesTheEditionAndGetsItsFolder)
{
    struct Case {
        bool browserLogin;
        const char* edition;
    };
    for (const Case& c : {Case{true, "\"Hosted\""}, Case{false, "\"Self Hosted\""}}) {
        // Recorded calls pile up until a reset. Without it the second round would find two edition
        // calls and fail the check for exactly one.
        Tallybird::Reset();
        communicator.browserLogin = c.browserLogin;
        Make();
        const auto editions = TallyCalls("tbSetProductEdition");
        ASSERT_EQ(editions.size(), 1u) << c.edition;
        // The quotation marks belong to the search text. Without them, Hosted would also be found
        // in "Self Hosted" and the first row could pass with the wrong edition.
        EXPECT_NE(editions[0].find(c.edition), std::string::npos) << editions[0];
        const auto languages = TallyCalls("tbSetProductLanguage");
        ASSERT_EQ(languages.size(), 1u);
        EXPECT_NE(languages[0].find("\"English\""), std::string::npos);
        EXPECT_EQ(TallyCalls("tbStart").size(), 1u);
        EXPECT_NE(TallyCalls("tbCreateConfig").at(0).find("\"5091736042\""), std::string::npos);
        EXPECT_TRUE(std::filesystem::is_directory(
            Win32::ToUtf8(CombineFolderAndName(GetRecorderFilesDirectory(), L"UsageData"))));
        EXPECT_TRUE(TallyCalls("tbEventTrack").empty()) << "nothing to recover";
        Destroy();
    }
}

TEST_F(MainFrame, AFileLeftInTheCurrentPresentationIsOfferedAndCounted)
{
    const std::string file = (Vorlane::Testing::CurrentRoot() / "left.mp4").string();
    Vorlane::Testing::WriteFile(file, "x");
    // The file is written and entered in the presentation before Make(), since the frame looks for
    // leftovers while it is being created.
    ASSERT_TRUE(current.AddFile(1, 640, 480, 1000, file, 0));
    Make();
    EXPECT_TRUE(frame->needToAskAboutOrphanedRecordings);
    EXPECT_TRUE(frame->HasUnfinishedBusiness());
    const auto events = TallyCalls("tbEventTrack");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("\"DisasterRecovery\""), std::string::npos) << events[0];
    EXPECT_NE(events[0].find("\"Recording\""), std::string::npos) << events[0];
}

// The monitor's pipe call hangs for 5 s. A call that honours the stop ends
// at once; one that does not is given a second, then the frame goes without
// it: the thread holds what it reads, ends once the call returns and asks
// nothing more.
TEST_F(MainFrame, DestructionGivesAMonitorStuckInAPipeCallOneSecondAndTheThreadEndsOnItsOwn)
{
    using namespace std::chrono_literals;
    // This has to match the logged line word for word, including the 1000 ms, so a change to the
    // limit or wording in the frame must be repeated here.
    const std::string gaveUp = "StopConnectionMonitor(): the connection monitor did not stop within 1000 ms; "
                               "it is left to end on its own";
    struct Case {
        bool honoursCancel;
        bool givenUp;
    };
    for (const Case& c : {Case{false, true}, Case{true, false}}) {
        // The hang is set up before Make(), which starts the monitor. The counters go back as
        // well, so the count of one call at the end holds for each round.
        communicator.hangMs = 5000;
        communicator.honourCancel = c.honoursCancel;
        communicator.ForgetMonitorCalls();
        Make();
        // Destruction must meet a call already under way. Without this wait the stop could arrive
        // before the thread had entered the call, and neither case would be tested.
        ASSERT_TRUE(communicator.WaitForMonitorCall());
        // The frame's thread object may be gone after Destroy(), and its handle with it. A
        // duplicate keeps the thread waitable and must be closed by the test.
        const HANDLE thread = Win32::DuplicateHandleInProcess(frame->connectionMonitorThread->m_hThread);
        ASSERT_NE(thread, nullptr);
        RecorderUploadTest::LogCapture log;
        const auto started = std::chrono::steady_clock::now();
        Destroy();
        const auto took = std::chrono::steady_clock::now() - started;
        // The limit lies between the two outcomes: well over the one second allowed before giving
        // up, and under the five seconds of the hanging call.
        EXPECT_LT(took, 3s) << "the frame did not wait out the call";
        EXPECT_EQ(log.Contains(gaveUp), c.givenUp) << log.Text();
        // The counters below are read only after this wait, when the thread can no longer change
        // them. A monitor that was given up still has about four seconds of its call to run here.
        EXPECT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0) << "the thread ended";
        CloseHandle(thread);
        EXPECT_EQ(communicator.callsDone.load(), 1);
        EXPECT_EQ(communicator.aliveCalls.load(), 1) << "no call after the stop";
        // The bound is 4900 rather than 5000 to allow for a timer that ends slightly early. The
        // same figure separates a call that ran its course from one cut short.
        if (c.givenUp)
            EXPECT_GE(communicator.hungMs.load(), 4900) << "the call ran its course after the frame had gone";
        else
            EXPECT_LT(communicator.hungMs.load(), 4900) << "the stop cancelled the call";
    }
}

// As at the program's exit: the frame gives up a monitor stuck in a call
// that ignores the stop, then the application lets go of the communicator
// it shares. The call returns into a live communicator, which goes once the
// thread has ended.
TEST_F(MainFrame, AGivenUpMonitorKeepsItsShareOfTheCommunicatorUntilItEnds)
{
    // This test needs a communicator whose lifetime is governed by shared ownership, so it makes
    // its own instead of using the fixture's.
    auto shared = std::make_shared<ScriptedCommunicator>();
    shared->profiles.Add(CProfileCacheData{L"Upload and Decide Later", -1, true, true});
    // The hang is longer than the 20 s wait further down, so a thread that ends within that wait
    // does so because of EndHang(), not because the time ran out.
    shared->hangMs = 60000;
    shared->honourCancel = false;
    // A weak pointer watches the object without adding an owner, which would hide an early
    // release.
    const std::weak_ptr<ScriptedCommunicator> communicatorLives = shared;
    // The frame is built by hand to pass in the shared pointer, but kept in the fixture's member
    // so that Destroy() works on it.
    frame = new CMainFrame(&engine, std::shared_ptr<IUploaderCommunicator>(shared), &current, &test);
    ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, kMainFrameStyle));
    ASSERT_TRUE(shared->WaitForMonitorCall());
    const HANDLE thread = Win32::DuplicateHandleInProcess(frame->connectionMonitorThread->m_hThread);
    ASSERT_NE(thread, nullptr);
    Destroy();
    // The reference is taken while the pointer is still there. After the reset it is valid only
    // through the thread's share, which is why the next check is an ASSERT that stops the test
    // before the reference is used.
    ScriptedCommunicator& stuck = *shared;
    shared.reset();
    ASSERT_FALSE(communicatorLives.expired()) << "freed under the thread's call";
    // A timeout of zero only asks for the state: the thread must still be running, or the
    // ownership check above would prove little.
    EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the call is still under way";
    stuck.EndHang();
    EXPECT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0) << "the thread ended";
    CloseHandle(thread);
    // The thread drops its share as it ends, so this can be checked only after the wait. From here
    // the reference must not be used.
    EXPECT_TRUE(communicatorLives.expired()) << "the thread let go of it as it ended";
}

TEST_F(MainFrame, SpaceNoticesReachTheCurrentPage)
{
    Make();
    ASSERT_NE(Page(), nullptr);
    // Creation may already have delivered a notice; clearing the list leaves just the one sent
    // here.
    Page()->spaces.clear();
    // The used space travels in WPARAM and the free space in LPARAM; the page receives them as a
    // pair in that order.
    frame->SendMessage(WM_RECORDING_SPACE_INFO, 1234, 56789);
    EXPECT_EQ(Page()->spaces, (std::vector<std::pair<int, int>>{{1234, 56789}}));
    EXPECT_EQ(frame->GetRecordingSpaceUsed(), 1234);
    EXPECT_EQ(frame->GetRecordingSpaceFree(), 56789);

    // Without a page the notice is only kept.
    SetRecorderPageCreator(2, nullptr);
    // With no creator for page 2 the frame ends up without a current view, so its message handlers
    // have to cope with a null page.
    frame->ShowPage(2, false, false);
    EXPECT_EQ(frame->CurrentPageView(), nullptr);
    EXPECT_EQ(frame->SendMessage(WM_RECORDING_SPACE_INFO, 1, 2), 0);
    EXPECT_EQ(frame->GetRecordingSpaceFree(), 2);
    EXPECT_EQ(frame->SendMessage(WM_START_PAGE_CAMERA_PATH, 0, 0), 0);
}

TEST_F(MainFrame, CommandsGoToThePageFirstAndToTheFrameWhenThePageLacksThem)
{
    Make();
    ASSERT_NE(Page(), nullptr);
    // A marker index: the frame's selection of device index 4 (past the
    // simulated devices) resets it to -1.
    frame->selectedAudioDeviceIndex = 7;
    // 4003 is both the page's and the frame's.
    frame->SendMessage(WM_COMMAND, MAKEWPARAM(4003, 0), 0);
    // The counter shows that the page ran its handler, and the untouched marker 7 that the command
    // stopped there.
    EXPECT_EQ(Page()->commands, 1);
    EXPECT_EQ(frame->GetSelectedAudioDeviceIndex(), 7) << "the frame did not see it";
    // 4005 is the frame's alone: the device index 4 on the start page.
    frame->SendMessage(WM_COMMAND, MAKEWPARAM(4005, 0), 0);
    EXPECT_EQ(Page()->commands, 1);
    EXPECT_EQ(frame->GetSelectedAudioDeviceIndex(), -1);
    // Not on another page.
    frame->ShowPage(2, false, false);
    // The marker is set again because the step before left -1. On page 2 it must survive a device
    // command.
    frame->selectedAudioDeviceIndex = 7;
    frame->SendMessage(WM_COMMAND, MAKEWPARAM(4007, 0), 0);
    EXPECT_EQ(frame->GetSelectedAudioDeviceIndex(), 7);
}

TEST_F(MainFrame, AltKeysGiveTheFramesCommands)
{
    Make();
    ASSERT_NE(Page(), nullptr);
    ::SetForegroundWindow(frame->m_hWnd);
    // Key presses go to the window with the focus, so the page gets it, as in normal use. The
    // command must be found from there.
    Page()->SetFocus();
    struct Case {
        UINT key;
        UINT command;
    };
    const Case cases[] = {{'S', ID_RECORDER_REFRESH_SERVER_KEY}, {'A', ID_RECORDER_AUDIO_DEVICE},
                          {'C', ID_RECORDER_CAMERA}, {'D', ID_RECORDER_UPLOAD_MEDIA},
                          {'H', ID_RECORDER_HELP}, {'K', ID_RECORDER_HOTKEYS},
                          {'L', ID_RECORDER_LOGIN}, {'P', ID_RECORDER_UPDATE},
                          {'U', ID_RECORDER_PORTABLE_UPLOAD}};
    // The key is only queued by PressKey(); pumping the messages turns it into a command.
    // Comparing the whole list also rules out a second command from one key.
    for (const Case& c : cases) {
        Page()->recorded.clear();
        Ui::Test::PressKey(c.key, MOD_ALT);
        MfcTest::Pump();
        EXPECT_EQ(Page()->recorded, std::vector<UINT>{c.command}) << static_cast<char>(c.key);
    }
}

TEST_F(MainFrame, TheReviewPageHasItsMinimumTrackSize)
{
    Make();
    // The start page's own answer is taken first as the yardstick for the last row. That row
    // follows the two review rows, so it also shows that their limits do not linger after a page
    // change.
    MINMAXINFO framework{};
    frame->SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&framework));
    struct Case {
        int page;
        bool testRecording;
        LONG width, height;
    };
    const Case cases[] = {{2, false, 494, 599}, {2, true, 494, 428}, {0, false, framework.ptMinTrackSize.x,
                                                                      framework.ptMinTrackSize.y}};
    for (const Case& c : cases) {
        // The flag is set before the page is shown. It changes only the height: 428 for a test
        // recording against 599, with the width at 494 in both.
        frame->isTestRecording = c.testRecording;
        frame->ShowPage(c.page, false, false);
        MINMAXINFO info{};
        frame->SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
        EXPECT_EQ(info.ptMinTrackSize.x, c.width) << c.page << c.testRecording;
        EXPECT_EQ(info.ptMinTrackSize.y, c.height) << c.page << c.testRecording;
    }
}

TEST_F(MainFrame, PrivateMessagesAnswerAsTheirSendersExpect)
{
    Make();
    // Windows normally passes a suggested rectangle in LPARAM. Here it is zero, so the handler
    // must not read through it. The value 144 is 150 percent of the usual 96 dots per inch.
    EXPECT_EQ(frame->SendMessage(WM_DPICHANGED, MAKEWPARAM(144, 144), 0), 0);
    EXPECT_EQ(frame->SendMessage(WM_PAGE_INITIALISED, reinterpret_cast<WPARAM>(Page()), 1), 0);
    // The start page's desktop picture is told the selected camera.
    frame->selectedCameraPath = L"/dev/video7";
    Page()->cameraPaths.clear();
    EXPECT_EQ(frame->SendMessage(WM_START_PAGE_CAMERA_PATH, 0, 0), 0);
    EXPECT_EQ(Page()->cameraPaths, std::vector<CString>{L"/dev/video7"});

    // A camera preview's message runs only for a preview that registered.
    struct Preview {
        int calls = 0;
    } preview, stranger;
    // The callback returns its own count, so the answer 1 shows both that it ran and that its
    // result is handed back to the sender.
    RegisterCameraPreview(&preview, [&preview] { return LRESULT(++preview.calls); });
    EXPECT_EQ(frame->SendMessage(WM_CAMERA_PREVIEW_MESSAGE, reinterpret_cast<WPARAM>(&preview), 0), 1);
    EXPECT_EQ(frame->SendMessage(WM_CAMERA_PREVIEW_MESSAGE, reinterpret_cast<WPARAM>(&stranger), 0), 0);
    // This number is not the address of any object. The frame may only compare it with the
    // registered ones; reading through it would crash.
    EXPECT_EQ(frame->SendMessage(WM_CAMERA_PREVIEW_MESSAGE, 0x12345678, 0), 0);
    EXPECT_EQ(frame->SendMessage(WM_CAMERA_PREVIEW_MESSAGE, 0, 0), 0);
    UnregisterCameraPreview(&preview);
    EXPECT_EQ(frame->SendMessage(WM_CAMERA_PREVIEW_MESSAGE, reinterpret_cast<WPARAM>(&preview), 0), 0);
    EXPECT_EQ(preview.calls, 1);
    EXPECT_EQ(stranger.calls, 0);
}

TEST_F(MainFrame, TheInterfaceSlotsHandOutTheFramesMembers)
{
    Make();
    // The calls go through the interface, as a page makes them. The numbers set below all differ,
    // so two getters that were swapped would show.
    IMainFrame* main = frame;
    frame->isTestRecording = true;
    frame->isGuestPresenter = true;
    frame->pausedForDiskSpace = true;
    frame->selectedAudioDeviceIndex = 3;
    frame->selectedFolderIndex = 2;
    frame->captioningOption = 1;
    frame->browserLoginEnabled = false;
    frame->recordingSpaceUsedMiB = 11;
    frame->recordingSpaceFreeMiB = 22;
    EXPECT_TRUE(main->IsTestRecording());
    EXPECT_TRUE(main->IsGuestPresenter());
    EXPECT_TRUE(main->IsPausedForDiskSpace());
    EXPECT_EQ(main->GetSelectedAudioDeviceIndex(), 3);
    EXPECT_EQ(main->GetSelectedFolderIndex(), 2);
    EXPECT_EQ(main->GetCaptioningOption(), 1);
    EXPECT_FALSE(main->IsBrowserLoginEnabled());
    EXPECT_EQ(main->GetRecordingSpaceUsed(), 11);
    EXPECT_EQ(main->GetRecordingSpaceFree(), 22);
    // Addresses are compared, not contents: these slots must return the frame's own members, so
    // that callers see later changes and not a copy.
    EXPECT_EQ(&main->GetSelectedAudioDevice(), &frame->selectedAudioDeviceName);
    EXPECT_EQ(&main->GetSelectedCameraName(), &frame->selectedCameraName);
    EXPECT_EQ(main->GetSelectedCameraName(), CString(L"No camera selected"));
    EXPECT_EQ(&main->GetSelectedProfileName(), &frame->selectedProfileName);
    EXPECT_EQ(&main->GetFolderCache(), &frame->folderCache);
    EXPECT_EQ(&main->GetProfileCache(), &frame->profileCache);
    EXPECT_EQ(main->GetCurrentPresentation(), &current);
    EXPECT_EQ(main->GetTestPresentation(), &test);
    EXPECT_EQ(main->GetUploaderCommunicator(), &communicator);
    EXPECT_EQ(main->GetUploadCommunicatorThread(), &frame->uploadCommunicatorThread);
    main->SetEditingSavedPresentation(true);
    EXPECT_TRUE(frame->editingSavedPresentation);
    EXPECT_TRUE(main->ShowFrameWindow(SW_HIDE));
    EXPECT_FALSE(frame->IsWindowVisible());
}

TEST_F(MainFrame, ASecondStartFromAnotherProcessOnlySetsTheProgramFlag)
{
    // The application starts as one launched for automation, with gui FALSE and com TRUE, so the
    // program flag can be seen to change.
    TestRecorderApp app(FALSE, TRUE);
    Make();
    UiTest::WindowProcess other;
    const std::string message = other.Ask("register RecorderLaunchedAsGui");
    // A registered message gets its number from the system by name. The other process asks for it
    // itself, and both must arrive at the same one before the post means anything.
    ASSERT_EQ(message, std::to_string(WM_RECORDER_LAUNCHED_AS_GUI)) << "one number in every process";
    const std::string handle = std::to_string(reinterpret_cast<unsigned long long>(frame->m_hWnd));
    // Only the first character of the reply is checked, where 1 reports that the message was
    // posted.
    ASSERT_EQ(other.Ask("post " + handle + " " + message + " 0").substr(0, 1), "1");
    // A pointer-sized number from elsewhere is no preview.
    other.Ask("post " + handle + " " + std::to_string(WM_CAMERA_PREVIEW_MESSAGE) + " 4096");
    const ULONGLONG until = GetTickCount64() + 20000;
    // Posted messages are handled only when this thread pumps them. The wait between rounds lasts
    // at most 50 ms, so the flag and the 20 s deadline are looked at regularly even if nothing
    // arrives.
    while (!app.stillRunningAsGui && GetTickCount64() < until) {
        MfcTest::Pump();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    EXPECT_TRUE(app.stillRunningAsGui);
    EXPECT_TRUE(app.stillRunningAsCom) << "the automation flag stays";
    EXPECT_TRUE(::IsWindow(frame->m_hWnd));
}

} // namespace
