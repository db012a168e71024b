/*
 * Exercises the controller's call queue against a scripted uploader pipe and a dialog that records
 * what it is handed. A test queues calls, the call thread runs them and talks to the pipe, and the
 * finished records come back to the dialog while the test pumps messages. Tick count and clock are
 * under manual control, so delays and ages are reached by advancing them, whereas the pump times
 * are real and merely give the thread a chance to look. The pipe has to exist before the first
 * call that needs it, and the controller has to go before the dialog and the pipe. The last tests
 * cover the saved sign-in and the time text.
 */
#include "plugin/controller.h"
#include "plugin/controller_test_support.h"

#include "plugin/plugin_strings.h"
#include "recorder/upload/cached_login.h"
#include "recorder/upload/upload_test_support.h"

#include "platform/mfc/win_app.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace {

using RecorderUploadTest::FakeAnswer;
using RecorderUploadTest::FakeUploaderPipe;
using RecorderUploadTest::ReceivedRequest;
using namespace std::chrono_literals;

using PluginTest::PumpFor;
using PluginTest::PumpUntil;
using PluginTest::RecordingDialog;

// Atomic because a record can be deleted on the call thread while the test thread reads the count.
std::atomic<int> g_freed{0};

// A record that counts its own deletion.
template <class Base>
struct Counted : Base {
    using Base::Base;
    // Runs even when the record is deleted through a pointer to IBaseCalls, since the base
    // destructor is virtual.
    ~Counted() override { ++g_freed; }
};

struct UnknownKindRecord : IBaseCalls {
    // The cast makes a kind that the call thread has no handling for, which the test of freed
    // records relies on.
    UnknownKindRecord() : IBaseCalls(static_cast<PluginCallType>(5)) {}
};

// The map is captured by value, so the script stays valid after the caller's temporary is gone. A
// task that is not listed gets an empty answer, not an error.
FakeUploaderPipe::Script ByTask(std::map<CString, CString> answers)
{
    return [answers](const ReceivedRequest& request) {
        const auto it = answers.find(request.taskName);
        return FakeUploaderPipe::Reply(it == answers.end() ? CString() : it->second);
    };
}

std::vector<CString> Tasks(const FakeUploaderPipe& pipe)
{
    std::vector<CString> tasks;
    for (const ReceivedRequest& request : pipe.Requests())
        tasks.push_back(request.taskName);
    return tasks;
}

class PluginController : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Ticks now move only through AdvanceTicks, so a delayed call cannot become due just
        // because the machine is slow.
        Win32::SetManualTicks(true);
        RegisterPluginStrings(nullptr);
        app.SetRegistryKey(L"Brisolt\\Editor");
        dialog = std::make_unique<RecordingDialog>();
        g_freed = 0;
    }

    void TearDown() override
    {
        // The controller goes first, while the dialog window it posts to still exists and the
        // ticks are still manual. Swapping the two would leave the call thread with a destroyed
        // window.
        controller.reset();
        dialog.reset();
        Win32::ResetClock();
    }

    Controller& Make()
    {
        // The new controller is built before the assignment destroys the old one. Loops in which
        // two call threads must not overlap therefore reset the member at the end of each pass.
        controller = std::make_unique<Controller>();
        controller->SetCurrentDialog(dialog->Window());
        return *controller;
    }

    std::vector<std::unique_ptr<IBaseCalls>>& Received() { return dialog->Received(); }

    // Members are destroyed in reverse order, so the application object outlives the dialog and
    // the controller even without TearDown.
    CWinApp app{L"OvantaPlugin"};
    std::unique_ptr<RecordingDialog> dialog;
    std::unique_ptr<Controller> controller;
};

TEST_F(PluginController, RunsCallsInQueueOrderAndHandsEachToTheDialog)
{
    FakeUploaderPipe pipe(ByTask({{L"GetAvailableClientVersion", L"4.3.7"}, {L"GetLastEndpoint", L"https://e"}}));
    Controller& c = Make();
    c.QueueClearPresentationUrls();
    c.QueueCall(std::make_unique<CallRestartUploadsRecord>());
    c.QueueUseSavedLogin(L"ann", L"ann@x.example", L"code", L"Ann");
    c.QueueCall(std::make_unique<CallGetUserNameRecord>());
    c.QueueCall(std::make_unique<CallGetAvailableClientVersionRecord>());
    ASSERT_TRUE(dialog->WaitFor(5));
    EXPECT_EQ(dialog->ReceivedKinds(), (std::vector<PluginCallType>{CallClearPresentationUrls, CallRestartUploads,
                                                             CallUseSavedLogin, CallGetUserName,
                                                             CallGetAvailableClientVersion}));
    // Five records but three requests: using a saved sign-in and reading the user name are
    // answered inside the controller without asking the uploader.
    EXPECT_EQ(Tasks(pipe), (std::vector<CString>{L"ClearPresentationUrls", L"RestartUploads",
                                                 L"GetAvailableClientVersion"}));
    // userName can be unset, so it is tested before it is dereferenced.
    ASSERT_TRUE(dialog->At<CallGetUserNameRecord>(3).userName);
    EXPECT_EQ(*dialog->At<CallGetUserNameRecord>(3).userName, L"ann");
    EXPECT_EQ(dialog->At<CallGetAvailableClientVersionRecord>(4).version, L"4.3.7");
    EXPECT_EQ(c.GetEmail(), L"ann@x.example");
}

TEST_F(PluginController, DuplicateAlivePollsCollapseToTheFirst)
{
    FakeUploaderPipe pipe(ByTask({{L"IsManagerAlive", L"Alive"}}));
    Controller& c = Make();
    c.QueueIsManagerAlive();
    c.QueueIsManagerAlive();
    c.QueueGetLastEndpoint();
    c.QueueIsManagerAlive();
    // Real time for the thread to drop the duplicates. The ticks stand still meanwhile, so neither
    // of the two remaining polls can become due.
    PumpFor(60ms);
    std::deque<PluginCallType> kinds = c.QueuedKinds();
    // The order inside the queue is not part of the check, so the kinds are sorted by their enum
    // value before the comparison.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::deque<PluginCallType>{CallIsManagerAlive, CallGetLastEndpoint}));
    // Both polls wait 500 ms, so one step makes the two of them due.
    Win32::AdvanceTicks(500ms);
    ASSERT_TRUE(dialog->WaitFor(2));
    // A duplicate that had survived would come through during this extra time and raise the counts
    // to three or more.
    PumpFor(60ms);
    EXPECT_EQ(Received().size(), 2u);
    EXPECT_EQ(Tasks(pipe).size(), 2u);
    for (const auto& record : Received()) {
        if (record->kind == CallIsManagerAlive) {
            EXPECT_EQ(record->result, 1);
        }
    }
}

// Each case steps to one millisecond before the due tick, where nothing may have run, and then
// onto it or past it. With a 500 ms delay that is 499 and then 1.
TEST_F(PluginController, DelayedKindsRunNoEarlierThanTheirDueTick)
{
    const struct {
        const char* what;
        std::function<void(Controller&)> queue;
        std::chrono::milliseconds delay;
        std::uint64_t tickBase;          // 0: leave the count where it is
        std::chrono::milliseconds late;  // how far past the due tick the thread looks
    } cases[] = {
        {"alive poll", [](Controller& c) { c.QueueIsManagerAlive(); }, 500ms, 0, 0ms},
        {"endpoint poll", [](Controller& c) { c.QueueGetLastEndpoint(); }, 500ms, 0, 0ms},
        {"delayed link", [](Controller& c) { c.QueueGetPresentationUrl(1); }, 100ms, 0, 0ms},
        {"link at once", [](Controller& c) { c.QueueGetPresentationUrl(0); }, 0ms, 0, 0ms},
        // The 32-bit tick count wraps before the due tick, or between the due
        // tick and the thread's next look.
        {"due tick past the wrap", [](Controller& c) { c.QueueIsManagerAlive(); }, 500ms, 0x100000000ull - 100, 0ms},
        {"count wraps after the due tick", [](Controller& c) { c.QueueIsManagerAlive(); }, 500ms,
         0x100000000ull - 600, 200ms},
    };
    FakeUploaderPipe pipe(ByTask({}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the call is queued, because the due tick is computed from the count at that
        // moment. From 100 below the wrap, a 500 ms delay gives a due tick of 400. From 600 below,
        // the due tick is 100 below the wrap and the thread looks again at 100 after it; a plain
        // comparison of the two numbers would get both cases wrong.
        if (c.tickBase)
            Win32::SetTickCountBase(c.tickBase);
        Received().clear();
        Controller& controller = Make();
        c.queue(controller);
        if (c.delay > 0ms) {
            // Lets the thread see the queued call before time moves, so that it has to wait for
            // the due tick rather than find it already passed.
            PumpFor(40ms);
            Win32::AdvanceTicks(c.delay - 1ms);
            PumpFor(80ms);
            EXPECT_TRUE(Received().empty()) << "ran before it was due";
            Win32::AdvanceTicks(1ms + c.late);
        }
        EXPECT_TRUE(dialog->WaitFor(1));
        // Stops this pass's call thread before the next pass changes the tick base. The local
        // reference hides the member, hence this->.
        this->controller.reset();
    }
}

// With no profile the extra entry stands alone, a single profile is left as it is, and two
// profiles become three entries. The entry's id is -1.
TEST_F(PluginController, ProfileListGetsTheDecideLaterEntryUnlessItHoldsExactlyOne)
{
    const struct {
        const wchar_t* profiles;
        std::map<CString, CString> expected;
    } cases[] = {
        {L"", {{L"Upload and Decide Later", L"-1"}}},
        {L"<profile title=\"Talks\" id=\"8\"/>", {{L"Talks", L"8"}}},
        {L"<profile title=\"Talks\" id=\"8\"/><profile title=\"R&amp;D\" id=\"9\"/>",
         {{L"Talks", L"8"}, {L"R&D", L"9"}, {L"Upload and Decide Later", L"-1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Win32::ToUtf8(CString(c.profiles)));
        FakeUploaderPipe pipe(ByTask({{L"GetUserProfilesRecordSettings",
                                       CString(L"<rsp stat=\"ok\"><profileList>") + c.profiles +
                                           L"</profileList></rsp>"}}));
        Received().clear();
        Controller& controller = Make();
        // Using the sign-in produces a record of its own, so the profile list is the second one to
        // wait for.
        controller.QueueUseSavedLogin(L"ann", L"", L"code", L"");
        controller.QueueCall(std::make_unique<CallGetUserProfilesRecord>(&controller.Profiles()));
        ASSERT_TRUE(dialog->WaitFor(2));
        EXPECT_EQ(controller.Profiles(), c.expected);
        this->controller.reset();
    }
}

TEST_F(PluginController, ClientVersionDecidesWhetherAnyTitleCharactersAreAllowed)
{
    // The parts are compared as numbers. 4.10.0 is allowed because 10 is greater than 3, although
    // as text it would sort before 4.3.7, the lowest allowed version listed. An empty version
    // counts as not allowed.
    const struct {
        const wchar_t* version;
        int allowed;
    } cases[] = {{L"4.3.7", 1}, {L"5.0.0", 1}, {L"4.10.0", 1}, {L"4.3.6", 0}, {L"4.2.9", 0}, {L"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Win32::ToUtf8(CString(c.version)));
        FakeUploaderPipe pipe(ByTask({{L"GetAvailableClientVersion", c.version}}));
        // Starts from the opposite of the expected value, so a call that leaves the flag alone
        // fails the case.
        AllowAnyTitleCharacters = 1 - c.allowed;
        Received().clear();
        Make().QueueCall(std::make_unique<CallGetAvailableClientVersionRecord>());
        ASSERT_TRUE(dialog->WaitFor(1));
        EXPECT_EQ(AllowAnyTitleCharacters.load(), c.allowed);
        controller.reset();
    }
}

// An address that was sent wins over the one in the reply, and the reply's address is used only
// when none was sent. A refusal leaves the address empty even though one was sent.
TEST_F(PluginController, SignInKeepsAnEmailAddressAndTheLoginTypeItsFlag)
{
    const CString ok = L"<rsp stat=\"ok\"><authCode>A1</authCode><email>reply@x.example</email>"
                       L"<userDisplayName>Ann</userDisplayName></rsp>";
    const struct {
        const char* what;
        CString reply;
        const wchar_t* sent;
        const wchar_t* email;
    } cases[] = {
        {"form sign-in sends no address", ok, L"", L"reply@x.example"},
        {"the address sent", ok, L"sent@x.example", L"sent@x.example"},
        {"refused", L"<rsp stat=\"fail\"><err code=\"13\"/></rsp>", L"sent@x.example", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeUploaderPipe pipe(ByTask({{L"Authenticate", c.reply},
                                      {L"GetLoginType", L"<VorlaneLogin><Enabled>true</Enabled></VorlaneLogin>"}}));
        Received().clear();
        Controller& controller = Make();
        controller.QueueAuthenticate(L"ann", L"pw", c.sent, L"", L"", L"");
        controller.QueueCall(std::make_unique<CallGetLoginTypeRecord>());
        ASSERT_TRUE(dialog->WaitFor(2));
        EXPECT_EQ(controller.GetEmail(), c.email);
        // Enabled set to true in the login type reply means sign-in through the browser, so
        // formSignIn is 0 and IsBrowserSignIn is true.
        EXPECT_EQ(dialog->At<CallGetLoginTypeRecord>(1).formSignIn, 0);
        EXPECT_TRUE(controller.IsBrowserSignIn());
        this->controller.reset();
    }
}

TEST_F(PluginController, EveryRecordNoDialogTakesIsFreed)
{
    FakeUploaderPipe pipe(ByTask({}));
    const struct {
        const char* what;
        // Called after Make, because Make sets the current dialog and would undo the case that
        // clears it.
        std::function<void(Controller&, RecordingDialog&)> prepare; // the dialog when the record is done
        bool unknownKind;
    } cases[] = {
        {"no current dialog", [](Controller& c, RecordingDialog&) { c.SetCurrentDialog(nullptr); }, false},
        {"dialog destroyed", [](Controller&, RecordingDialog& d) { DestroyWindow(d.Window()); }, false},
        {"dialog declines", [](Controller&, RecordingDialog& d) { d.SetReceiver(PluginTest::Receiver::Declines); }, false},
        {"kind the thread does not know", [](Controller&, RecordingDialog&) {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Earlier cases destroy the window or make it decline, so each one starts with a new
        // dialog.
        dialog = std::make_unique<RecordingDialog>();
        g_freed = 0;
        Controller& controller = Make();
        c.prepare(controller, *dialog);
        if (c.unknownKind)
            controller.QueueCall(std::make_unique<Counted<UnknownKindRecord>>());
        else
            controller.QueueCall(std::make_unique<Counted<CallGetUserNameRecord>>());
        // Pumping is needed here: a dialog can only decline a record when its window procedure
        // runs on this thread. Waiting for exactly 1 also catches a record that is never freed.
        EXPECT_TRUE(PumpUntil([] { return g_freed.load() == 1; }));
        EXPECT_TRUE(Received().empty());
        this->controller.reset();
    }

    // Records still waiting when the controller goes are freed with it.
    dialog = std::make_unique<RecordingDialog>();
    g_freed = 0;
    Controller& controller = Make();
    auto waiting = std::make_unique<Counted<CallGetPresentationUrlRecord>>();
    waiting->delayed = TRUE;
    // 60 seconds ahead of a tick count that stands still, so the record cannot run and is still
    // queued when the controller goes.
    waiting->dueTick = GetTickCount() + 60000;
    controller.QueueCall(std::move(waiting));
    PumpFor(60ms);
    // Shows that the record really was waiting; without this check the final count could come from
    // an early deletion.
    EXPECT_EQ(g_freed.load(), 0);
    this->controller.reset();
    EXPECT_EQ(g_freed.load(), 1);
}

TEST_F(PluginController, ASignOutQueuedBeforeTheStopIsStillCarriedOut)
{
    // The uploader holds the first call until the stop has been asked.
    std::promise<void> stopAsked;
    // A shared_future can be copied, which the script needs because it is stored as a copyable
    // callable and keeps its own copy.
    std::shared_future<void> released = stopAsked.get_future().share();
    FakeUploaderPipe pipe([released](const ReceivedRequest&) {
        released.wait();
        return FakeUploaderPipe::Reply(L"");
    });
    Controller& c = Make();
    // The records need no receiver here, since this thread joins the stopper instead of pumping
    // messages.
    c.SetCurrentDialog(nullptr);
    c.QueueUseSavedLogin(L"ann", L"", L"code", L"");
    c.QueueClearPresentationUrls();
    c.QueueCall(std::make_unique<CallSignOutRecord>());
    // A second sign-out checks that a repeated one does not disturb the stop.
    c.QueueCall(std::make_unique<CallSignOutRecord>());
    EXPECT_FALSE(c.IsIdle());
    // StopCallThread returns only after the queued calls are done, and the first of them is
    // blocked until stopAsked is set. Calling it on this thread would therefore never return.
    std::thread stopper([&] { c.StopCallThread(); });
    // Real time for the stopper to ask for the stop while the uploader still holds the first call;
    // the manual ticks do not affect it.
    std::this_thread::sleep_for(20ms);
    stopAsked.set_value();
    stopper.join();
    EXPECT_TRUE(c.IsIdle());
    // The saved sign-in had set a token, so null shows that the sign-out behind the blocked call
    // was carried out.
    EXPECT_EQ(c.Service().GetToken(), nullptr);
    EXPECT_TRUE(c.QueuedKinds().empty());
    EXPECT_FALSE(c.IsCallThreadStarted());
}

TEST_F(PluginController, UploadsQueuedBeforeTheStopStillReachTheUploader)
{
    FakeUploaderPipe pipe(ByTask({{L"Upload", L"SUCCESS"}}));
    Controller& c = Make();
    c.SetCurrentDialog(nullptr);
    c.QueueUseSavedLogin(L"ann", L"ann@x.example", L"code", L"Ann");
    RecordMetaData first;
    first.title = L"First";
    RecordMetaData second;
    second.title = L"Second";
    // Two uploads in a row are both kept, unlike repeated alive polls, even with the same profile.
    c.QueueUpload(L"7", CRecordFileArray(), first, L"");
    c.QueueUpload(L"7", CRecordFileArray(), second, L"");
    // The uploads may still be waiting at this point. The stop works through them first, so the
    // requests can be read right after it without a wait.
    c.StopCallThread();
    const auto requests = pipe.Requests();
    ASSERT_EQ(Tasks(pipe), (std::vector<CString>{L"Upload", L"Upload"}));
    EXPECT_NE(requests[0].payload.find("<title>First</title>"), std::string::npos);
    EXPECT_NE(requests[1].payload.find("<title>Second</title>"), std::string::npos);
    // The code was never passed to QueueUpload; it comes from the saved sign-in queued ahead of
    // it.
    EXPECT_NE(requests[0].payload.find("<authCode>code</authCode>"), std::string::npos);
    EXPECT_TRUE(c.IsIdle());
}

// Only the reply SUCCESS gives 0; a refusal and an empty reply both give -1. The description of
// 110000 characters also gives -1 but is never sent, which the expected count of 0 requests shows.
TEST_F(PluginController, TheUploadRecordCarriesWhetherTheUploaderTookTheJob)
{
    const struct {
        const char* what;
        const wchar_t* reply;
        int descriptionChars;
        int result;
        std::size_t sent;
    } cases[] = {
        {"taken", L"SUCCESS", 10, 0, 1},
        {"refused", L"FAILED TO CREATE JOB FILE", 10, -1, 1},
        {"no answer", L"", 10, -1, 1},
        {"too large for the pipe", L"SUCCESS", 110000, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeUploaderPipe pipe(ByTask({{L"Upload", c.reply}}));
        Received().clear();
        RecordMetaData metadata;
        // Repeats the letter d to reach the wanted length.
        metadata.description = CString(L'd', c.descriptionChars);
        Make().QueueUpload(L"7", CRecordFileArray(), metadata, L"");
        ASSERT_TRUE(dialog->WaitFor(1));
        EXPECT_EQ(Received()[0]->kind, CallUpload);
        EXPECT_EQ(Received()[0]->result, c.result);
        EXPECT_EQ(pipe.Requests().size(), c.sent);
        controller.reset();
    }
}

TEST_F(PluginController, ASubmissionDatesTheRecordingAndAsksForTheLinkUnderThatDate)
{
    FakeUploaderPipe pipe(ByTask({{L"Upload", L"SUCCESS"}, {L"GetPresentationUrl", L"ErrorCode=0;PresentationUrl=https://l;"}}));
    Controller& c = Make();
    c.QueueUseSavedLogin(L"ann", L"", L"code", L"");
    CStringArray files;
    // The file does not exist, yet the submission still has to reach the uploader.
    files.Add(L"/nowhere/notes.xml");
    c.SubmitUpload(files);
    const CString date = c.MetaData().creationDate;
    // 10 characters of date, 8 of time, 5 of zone and 2 spaces make 25.
    EXPECT_EQ(date.GetLength(), 25) << Win32::ToUtf8(date); // 2026-12-16 00:10:00 +0100
    c.QueueGetPresentationUrl(0);
    ASSERT_TRUE(dialog->WaitFor(3));
    EXPECT_EQ(dialog->At<CallGetPresentationUrlRecord>(2).url, L"https://l");
    const auto requests = pipe.Requests();
    // Three records but two requests, because the saved sign-in is not sent on its own.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].payload.find("<creationdate>" + Win32::ToUtf8(date) + "</creationdate>"), std::string::npos);
    EXPECT_NE(requests[0].payload.find("<diagnostics>"), std::string::npos);
    // The link is looked up by the date alone, so this text must match the creationdate of the
    // upload character for character.
    EXPECT_EQ(requests[1].payload, Win32::ToUtf8(date));
}

class PluginSavedLogin : public PluginController {
protected:
    CCachedLogin Login()
    {
        CCachedLogin login;
        // The accented letter takes two bytes in UTF-8, so the code also checks the conversion on
        // the way into the blob and back.
        login.authCode = L"secret-code-\u00e9";
        login.userName = L"ann";
        login.fullName = L"Ann Example";
        login.email = L"ann@x.example";
        return login;
    }
};

TEST_F(PluginSavedLogin, IsReusedForFourteenDaysToTheSecond)
{
    const struct {
        std::chrono::seconds age;
        bool reused;
    } cases[] = {{0s, true}, {1209600s, true}, {1209601s, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age.count());
        // Drops the time added by the previous pass, so each age is counted from a fresh start.
        Win32::ResetClock();
        // The age counts to the second: no real second may pass in between.
        Win32::SetManualClock(true);
        Controller& controller = Make();
        controller.SaveLogin(Login());
        Win32::AdvanceClock(c.age);
        CCachedLogin read;
        // Filled beforehand, so the expired case proves that loading empties the fields and does
        // not merely leave them alone.
        read.authCode = L"before";
        read.email = L"before";
        EXPECT_EQ(controller.LoadSavedLogin(read), c.reused);
        EXPECT_EQ(read.authCode, c.reused ? Login().authCode : CString());
        EXPECT_EQ(read.email, c.reused ? Login().email : CString());
        EXPECT_EQ(read.fullName, c.reused ? Login().fullName : CString());
        EXPECT_EQ(read.userName, c.reused ? Login().userName : CString());
    }
}

TEST_F(PluginSavedLogin, KeepsTheAuthCodeProtectedInTheRegistry)
{
    Make().SaveLogin(Login());
    HKEY key = nullptr;
    // The path is put together from the registry key set in SetUp, the application's name and the
    // section that SaveLogin writes to.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Brisolt\\Editor\\OvantaPlugin\\Ovanta", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD type = 0;
    std::vector<BYTE> value(4096);
    DWORD size = static_cast<DWORD>(value.size());
    ASSERT_EQ(RegQueryValueExW(key, L"AuthCode", nullptr, &type, value.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    // Cut to the size the query returned, so the searches below see the stored bytes and not the
    // unused rest of the buffer.
    value.resize(size);
    const std::string stored(value.begin(), value.end());
    EXPECT_EQ(stored.find("secret-code"), std::string::npos);
    // The code is searched for in both encodings, as the bytes of narrow text and as UTF-16, and
    // without its accented letter, so that the plain part is enough for a match.
    EXPECT_EQ(stored.find(Win32::ToUtf16LeBytes(L"secret-code")), std::string::npos);
    type = 0;
    // The buffer was cut to the blob above and is grown back here; the size passed in tells the
    // query how much room there is.
    size = static_cast<DWORD>(value.capacity());
    value.resize(value.capacity());
    ASSERT_EQ(RegQueryValueExW(key, L"Timestamp", nullptr, &type, value.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    size = static_cast<DWORD>(value.size());
    ASSERT_EQ(RegQueryValueExW(key, L"Email", nullptr, &type, value.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

    // A value that does not open is no saved sign-in.
    value.assign(stored.begin(), stored.end());
    // One changed bit is enough to make the blob fail to open. The stamp is still fresh from
    // SaveLogin, so the load fails because of the code and not because of its age.
    value.back() ^= 0x01;
    ASSERT_TRUE(app.WriteProfileBinary(L"Ovanta", L"AuthCode", value.data(), static_cast<UINT>(value.size())));
    RegCloseKey(key);
    CCachedLogin read;
    EXPECT_FALSE(controller->LoadSavedLogin(read));
    EXPECT_TRUE(read.authCode.IsEmpty());
}

TEST(PluginLocalTime, CarriesTheZoneOffset)
{
    // A winter day: no zone of the table keeps daylight time then.
    const auto winter = std::chrono::sys_days(std::chrono::year(2026) / 1 / 15) + 12h;
    Win32::AdvanceClock(std::chrono::duration_cast<std::chrono::milliseconds>(winter - Win32::Now()));
    // SYSTEMTIME lists the day of the week before the day, so 1 is Monday and 2 is the day of the
    // month.
    const SYSTEMTIME time{2026, 3, 1, 2, 9, 5, 3, 0};
    const struct {
        const char* zone;
        const wchar_t* text;
    } cases[] = {
        {"UTC", L"2026-03-02 09:05:03 -0000"},
        {"Europe/Berlin", L"2026-03-02 09:05:03 +0100"},
        {"America/New_York", L"2026-03-02 09:05:03 -0500"},
        {"Asia/Kolkata", L"2026-03-02 09:05:03 +0530"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        setenv("TZ", c.zone, 1);
        // The C library picks up a changed TZ here; without the call the zone of the previous case
        // could still apply.
        tzset();
        EXPECT_EQ(FormatLocalTimeWithZone(time), c.text);
    }
    // The environment belongs to the whole process, so the zone is removed again for the tests
    // that run later.
    unsetenv("TZ");
    tzset();
    Win32::ResetClock();
}

} // namespace
