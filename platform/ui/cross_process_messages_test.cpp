// Windows of several real processes of one account: finding, raising,
// messaging, broadcasts, the foreground and what happens when a process
// stops or dies. The other processes are the helper program, spawned.

#include "platform/ui/ui.h"

#include "platform/ui/cross_process_frames.h"
#include "platform/ui/window_handles.h"
#include "platform/ui/window_process_fixture.h"
#include "platform/win32/errors.h"
#include "platform/win32/root.h"
#include "platform/win32/thread.h"
#include "platform/win32/time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <pwd.h>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using UiTest::AskUntil;
using UiTest::WindowProcess;

namespace {

using Clock = std::chrono::steady_clock;

// These codes lie in the WM_APP range, clear of the system messages. The helper has to use the
// same values, and the expected answers below rest on them: a kAnswer send with wParam 41 must
// come back as 42.
constexpr UINT kAnswer = 0x8005;       // the helper answers wParam + 1
constexpr UINT kSlowAnswer = 0x8006;   // after sleeping wParam ms
constexpr UINT kSequence = 0x8007;     // the helper checks wParam runs 1, 2, ...

// Window handles travel to and from the helper as decimal text, so a handle can be compared with
// an answer as a string. Handle is the reverse; std::stoull throws when the helper answers
// something that does not start with a number.
std::string Text(HWND h) { return std::to_string(reinterpret_cast<unsigned long long>(h)); }
HWND Handle(const std::string& text) { return reinterpret_cast<HWND>(std::stoull(text)); }

std::mutex g_mutex;
// Messages seen by CountingProc, per window and message number, whatever their parameters.
// TearDown does not clear the map, so exact counts rely on a test's window having a handle that no
// earlier test counted.
std::map<std::pair<HWND, UINT>, int> g_counts;

LRESULT CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    {
        // The inner block ends the lock before DefWindowProc runs. Default handling can send
        // further messages to the same window, which re-enter this procedure, and std::mutex must
        // not be locked twice by one thread.
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_counts[{window, message}];
    }
    return DefWindowProc(window, message, wParam, lParam);
}

int Count(HWND window, UINT message)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // A pair never seen is inserted with 0, so asking about a message that did not arrive is fine.
    return g_counts[{window, message}];
}

std::vector<HWND> g_own;

// Windows of this test process; they go with the test, before its root does.
HWND OwnWindow(bool visible)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = CountingProc;
    wc.lpszClassName = L"TestProcessWindow";
    // Later calls find the class already registered; the result is ignored and the window is
    // created from the first registration.
    RegisterClassExW(&wc);
    // Without a parent the window is top-level, which broadcasts and FindWindow need. It starts
    // hidden because the style lacks WS_VISIBLE.
    HWND w = CreateWindowExW(0, L"TestProcessWindow", L"test", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                             nullptr, nullptr);
    if (visible)
        ShowWindow(w, SW_SHOW);
    g_own.push_back(w);
    return w;
}

class CrossProcessTest : public ::testing::Test {
protected:
    // A window can be destroyed only by the thread that created it. This works because gtest runs
    // TearDown on the thread of the test body, where OwnWindow was called.
    void TearDown() override
    {
        for (HWND w : g_own)
            DestroyWindow(w);
        g_own.clear();
    }
};

// Runs this thread's messages until done holds or timeoutMs pass.
template <class Done>
bool PumpUntil(Done done, int timeoutMs = 5000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested again after each round of messages and before the deadline, so a
    // message handled in the last round still counts. A condition that is always false turns the
    // call into pumping for a fixed time.
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        // Waits for input instead of spinning, but at most 5 ms, so that a condition changed by
        // something other than a message is noticed too.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return true;
}

std::filesystem::path UiFolder() { return Win32::Root() / "run" / "ui"; }
// The slot inside a handle tells which process owns the window. The tests use it to find that
// process's files in the ui folder, "<slot>.sock" and "<slot>.windows".
unsigned SlotOf(HWND h)
{
    Ui::Detail::HandleParts parts;
    Ui::Detail::DecodeHandle(h, &parts);
    return parts.slot;
}

TEST_F(CrossProcessTest, ASecondStartFindsRaisesAndMessagesTheFirstOnesFrame)
{
    WindowProcess first;
    const std::string frame = first.Ask("window OvantaRecorderFrameWnd visible");
    // The frame's handle is passed along as the owner, which is what lets GetLastActivePopup lead
    // from the frame to this popup later.
    const std::string popup = first.Ask("window RecorderPopup visible " + frame);
    first.Ask("show " + frame + " " + std::to_string(SW_MINIMIZE));

    const HWND found = FindWindowW(L"OvantaRecorderFrameWnd", nullptr);
    ASSERT_EQ(Text(found), frame);
    DWORD pid = 0;
    EXPECT_NE(GetWindowThreadProcessId(found, &pid), 0u);
    EXPECT_EQ(static_cast<pid_t>(pid), first.Pid());
    wchar_t name[64];
    // The returned length leaves out the terminating zero: the class name has 22 characters.
    EXPECT_EQ(GetClassNameW(found, name, 64), 22);
    EXPECT_STREQ(name, L"OvantaRecorderFrameWnd");
    EXPECT_TRUE(IsIconic(found));
    const HWND last = GetLastActivePopup(found);
    ASSERT_EQ(Text(last), popup);

    // ShowWindow returns whether the window was visible before. A minimized window still counts as
    // visible, so restoring it gives TRUE.
    EXPECT_TRUE(ShowWindow(found, SW_RESTORE));
    ShowWindow(last, SW_SHOW);
    EXPECT_TRUE(BringWindowToTop(found));
    EXPECT_TRUE(BringWindowToTop(last));
    EXPECT_TRUE(SetForegroundWindow(found));
    // A registered message gets its number from its name, and the number must be the same in both
    // processes: it is computed here and then given to the helper to count.
    const UINT launched = RegisterWindowMessageW(L"RecorderLaunchedAsGui");
    // A send returns after the target's window procedure has run, so the checks that follow can
    // ask once instead of polling.
    SendMessageW(found, launched, 0, 0);

    EXPECT_FALSE(IsIconic(found));
    EXPECT_TRUE(IsWindowVisible(found));
    // The last number of the count command is the wParam to match; -1 takes any.
    EXPECT_EQ(first.Ask("count " + frame + " " + std::to_string(launched) + " -1"), "1");
    EXPECT_EQ(first.Ask("offthread"), "0") << "a message ran off the window's thread";
    EXPECT_EQ(GetForegroundWindow(), found);
    EXPECT_EQ(first.Ask("foreground"), frame);
    // The frame went to the top of the desktop last.
    EXPECT_EQ(FindWindowExW(nullptr, nullptr, nullptr, nullptr), found);
}

TEST_F(CrossProcessTest, ABroadcastReachesEveryTopLevelWindowOfEveryProcess)
{
    WindowProcess a, c;
    // One shown and one hidden window here, and the same pair in each helper, make six windows in
    // three processes that must each get the message.
    const HWND ownShown = OwnWindow(true), ownHidden = OwnWindow(false);
    std::vector<std::pair<WindowProcess*, std::string>> theirs;
    for (WindowProcess* p : {&a, &c})
        for (const char* how : {"visible", "hidden"})
            theirs.emplace_back(p, p->Ask(std::string("window Broadcast") + how + " " + how));
    const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");

    EXPECT_EQ(a.Ask("broadcast TaskbarCreated"), "1");

    // The broadcast may return before the message has been handled everywhere, so the helpers are
    // polled until their count is 1.
    for (auto& [process, window] : theirs)
        EXPECT_EQ(AskUntil(*process, "count " + window + " " + std::to_string(taskbarCreated) + " -1", "1"), "1");
    // The windows of this process get the message only while this thread runs its messages, so it
    // pumps here instead of just waiting.
    EXPECT_TRUE(PumpUntil([&] { return Count(ownShown, taskbarCreated) == 1 && Count(ownHidden, taskbarCreated) == 1; }));
    // And only once each.
    Sleep(50);
    // Pumps for 20 ms regardless, so that a second copy would be dispatched and counted before the
    // checks below.
    PumpUntil([] { return false; }, 20);
    EXPECT_EQ(Count(ownShown, taskbarCreated), 1);
    for (auto& [process, window] : theirs)
        EXPECT_EQ(process->Ask("count " + window + " " + std::to_string(taskbarCreated) + " -1"), "1");
}

TEST_F(CrossProcessTest, TwoProcessesSendingToEachOtherBothGetAnswers)
{
    WindowProcess a, b;
    const std::string wa = a.Ask("window Both visible");
    const std::string wb = b.Ask("window Both visible");
    // Whether the two sends really overlap depends on timing, so the exchange is repeated.
    for (int round = 0; round < 20; ++round) {
        std::string fromA, fromB;
        // Ask blocks until the helper answers, so one of the two sends needs a thread of its own.
        // fromA may be read only after the join.
        std::thread t([&] { fromA = a.Ask("send " + wb + " " + std::to_string(kAnswer) + " 41"); });
        fromB = b.Ask("send " + wa + " " + std::to_string(kAnswer) + " 7");
        t.join();
        ASSERT_EQ(fromA, "42 0");
        ASSERT_EQ(fromB, "8 0");
    }
}

TEST_F(CrossProcessTest, PostsFromOneThreadArriveInOrder)
{
    WindowProcess a;
    const HWND w = Handle(a.Ask("window Sequence hidden"));
    // wParam starts at 1 because the helper checks a run of 1, 2, and so on. Each post must be
    // accepted: one refused because too much was waiting would leave a gap.
    for (WPARAM i = 1; i <= 2000; ++i)
        ASSERT_TRUE(PostMessageW(w, kSequence, i, 0)) << GetLastError();
    // PostMessage only queues, so the last posts may still be on their way when the loop ends; the
    // helper is polled until it reports none misordered out of 2000.
    EXPECT_EQ(AskUntil(a, "misordered", "0 2000"), "0 2000");
}

TEST_F(CrossProcessTest, ASendToAStoppedProcessEndsAtItsTimeout)
{
    WindowProcess a;
    const HWND w = Handle(a.Ask("window Stopped hidden"));
    // Shows that the window answers before its process is stopped, so the failure below comes from
    // the stop.
    ASSERT_EQ(SendMessageW(w, kAnswer, 1, 0), 2);
    // SIGSTOP halts all threads of the helper but leaves its sockets open. The caller therefore
    // sees no closed connection, and nothing but the timeout can end the send.
    ASSERT_EQ(::kill(a.Pid(), SIGSTOP), 0);
    const auto start = Clock::now();
    DWORD_PTR answer = 99;
    SetLastError(0);
    EXPECT_EQ(SendMessageTimeoutW(w, kAnswer, 1, 0, SMTO_NORMAL, 300, &answer), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // The lower bound leaves 10 ms of slack under the 300 ms timeout for rounding and clock
    // differences; the upper one is generous for a busy machine.
    EXPECT_GE(waited, 290);
    EXPECT_LT(waited, 3000);
    ::kill(a.Pid(), SIGCONT);
    // Once continued, the helper may still answer the request that timed out, with 1 + 1 = 2.
    // Getting 6 here means that the reply was matched to its own request.
    EXPECT_EQ(SendMessageW(w, kAnswer, 5, 0), 6) << "the late answer to the first send is not taken for this one";
}

TEST_F(CrossProcessTest, KillingTheTargetEndsASendAtOnceAndItsHandlesDieEverywhere)
{
    WindowProcess a, c;
    const HWND w = Handle(a.Ask("window Doomed visible"));
    const HWND other = Handle(a.Ask("window Doomed2 hidden"));
    // The third process sees the window as alive first, so the "0" it gives later is a real
    // change.
    ASSERT_EQ(c.Ask("iswindow " + Text(w)), "1");
    std::atomic<bool> killed{false};
    // The delay lets the send below get under way: the helper is then asleep inside kSlowAnswer,
    // with the caller waiting for it.
    std::thread killer([&] {
        Sleep(200);
        ::kill(a.Pid(), SIGKILL);
        killed = true;
    });
    const auto start = Clock::now();
    SetLastError(0);
    const LRESULT result = SendMessageW(w, kSlowAnswer, 10000, 0);
    const DWORD error = GetLastError();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    killer.join();
    a.Wait();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    // The helper would have slept for 10000 ms, so returning in under 3000 shows that the call
    // ended with the process and not with an answer.
    EXPECT_LT(waited, 3000);
    // Checks both the window that was being called and one that this process had never sent
    // anything to.
    for (HWND h : {w, other}) {
        EXPECT_FALSE(IsWindow(h));
        EXPECT_EQ(c.Ask("iswindow " + Text(h)), "0");
        // A successful call need not reset the last error, so it is cleared first; otherwise the
        // value left by an earlier failure could pass the check.
        SetLastError(0);
        EXPECT_FALSE(PostMessageW(h, WM_USER, 0, 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
        EXPECT_EQ(SendMessageW(h, kAnswer, 1, 0), 0);
    }
    EXPECT_EQ(FindWindowW(L"Doomed", nullptr), nullptr);
}

TEST_F(CrossProcessTest, HandlesOfAProcessThatEndedAreNeverHandedOutAgain)
{
    std::vector<std::string> seen;
    const HWND own = OwnWindow(false);
    seen.push_back(Text(own));
    for (int i = 0; i < 4; ++i) {
        // The helper lives for one pass, so a later one may get the slot of an earlier one. Its
        // handles must differ all the same: 4 passes with 3 windows each give 12 new values.
        WindowProcess p;
        for (int n = 0; n < 3; ++n) {
            const std::string h = p.Ask("window Reused hidden");
            EXPECT_EQ(std::count(seen.begin(), seen.end(), h), 0) << h << " came back";
            seen.push_back(h);
        }
    }
    // Starts at 1 because entry 0 is this process's own window, which is still alive.
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_FALSE(IsWindow(Handle(seen[i])));
}

TEST_F(CrossProcessTest, SettingTheForegroundInOneProcessDeactivatesTheOther)
{
    WindowProcess a;
    const std::string wa = a.Ask("window Front visible");
    ASSERT_EQ(a.Ask("foreground"), wa);
    EXPECT_EQ(Text(GetForegroundWindow()), wa);

    const HWND own = OwnWindow(false);
    // Shown without activation, so that it is the SetForegroundWindow call below that takes the
    // front from the helper.
    ShowWindow(own, SW_SHOWNOACTIVATE);
    EXPECT_TRUE(SetForegroundWindow(own));
    EXPECT_EQ(GetForegroundWindow(), own);
    // The helper learns of its loss a little later, hence the polling. wParam 0 of WM_ACTIVATEAPP
    // means that the program is being deactivated.
    EXPECT_EQ(AskUntil(a, "count " + wa + " " + std::to_string(WM_ACTIVATEAPP) + " 0", "1"), "1");
    // Asked once, without polling: WM_ACTIVATE must already have been handled by the time
    // WM_ACTIVATEAPP is seen.
    EXPECT_EQ(a.Ask("count " + wa + " " + std::to_string(WM_ACTIVATE) + " 0"), "1");   // WA_INACTIVE
    EXPECT_EQ(a.Ask("foreground"), Text(own));

    // And back: our window is told the other program is in front now.
    EXPECT_EQ(a.Ask("setforeground " + wa), "1");
    // Count does not look at wParam, so the two messages are one for gaining the front and one for
    // losing it.
    EXPECT_TRUE(PumpUntil([&] { return Count(own, WM_ACTIVATEAPP) >= 2; }));
    EXPECT_EQ(Text(GetForegroundWindow()), wa);
}

TEST_F(CrossProcessTest, AWindowInFrontHereTakesTheDesktopBackFromANewerWindowOfAnotherProgram)
{
    const HWND own = OwnWindow(false);
    ShowWindow(own, SW_SHOW);
    ASSERT_TRUE(SetForegroundWindow(own));
    WindowProcess a;
    const std::string wa = a.Ask("window Newer visible");
    ASSERT_EQ(a.Ask("foreground"), wa);
    // Before this process has heard of its loss.
    EXPECT_TRUE(SetForegroundWindow(own));
    EXPECT_EQ(a.Ask("foreground"), Text(own));
    // The loss that comes late (a post sent after it arrives after it) leaves it in front.
    ASSERT_EQ(a.Ask("post " + Text(own) + " " + std::to_string(WM_USER + 5) + " 0").substr(0, 1), "1");
    // The posted message is a marker. Posts and notifications from one process arrive in order, so
    // once it is counted the earlier notice of the loss has been handled as well.
    EXPECT_TRUE(PumpUntil([&] { return Count(own, WM_USER + 5) == 1; }));
    EXPECT_EQ(GetForegroundWindow(), own);
    // The one message is from the first activation. Neither taking the front back nor the late
    // notice may add another.
    EXPECT_EQ(Count(own, WM_ACTIVATEAPP), 1) << "taken back once, never lost";
    EXPECT_EQ(a.Ask("foreground"), Text(own));
}

TEST_F(CrossProcessTest, ClosingTheActivePopupAfterAnotherProgramCameToTheFrontLeavesThatProgramInFront)
{
    const HWND owner = OwnWindow(true);
    // Not put in g_own, since the test destroys it itself. Its owner is the window that activation
    // falls back to.
    const HWND popup = CreateWindowExW(0, L"TestProcessWindow", L"popup", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, owner,
                                       nullptr, nullptr, nullptr);
    ASSERT_TRUE(SetForegroundWindow(popup));
    WindowProcess a;
    const std::string wa = a.Ask("window Presenter visible");
    ASSERT_EQ(a.Ask("setforeground " + wa), "1");
    // Closed before this thread has been told of its loss: the owner becomes
    // the thread's active window, but the desktop stays with the other program.
    DestroyWindow(popup);
    EXPECT_EQ(a.Ask("foreground"), wa);
    // The active window belongs to the thread and the foreground window to the whole desktop, so
    // the two may differ here.
    EXPECT_EQ(GetActiveWindow(), owner);
    // The late loss (a post sent after it arrives after it) changes nothing.
    ASSERT_EQ(a.Ask("post " + Text(owner) + " " + std::to_string(WM_USER + 5) + " 0").substr(0, 1), "1");
    EXPECT_TRUE(PumpUntil([&] { return Count(owner, WM_USER + 5) == 1; }));
    EXPECT_EQ(Text(GetForegroundWindow()), wa);
    EXPECT_EQ(a.Ask("foreground"), wa);
}

TEST_F(CrossProcessTest, MessagesWithPointerParametersAreRefusedAcrossProcesses)
{
    WindowProcess a;
    const std::string w = a.Ask("window Pointers hidden");
    const HWND h = Handle(w);
    wchar_t buffer[16] = L"";
    struct Case {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        bool delivered;
    } cases[] = {
        {WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"x"), false},
        {WM_GETTEXT, 16, reinterpret_cast<LPARAM>(buffer), false},
        {WM_COPYDATA, 0, reinterpret_cast<LPARAM>(buffer), false},
        {WM_DEVICECHANGE, 0x0007, 0, true},   // device nodes changed: no data
        {WM_USER + 9, 1, 2, true},
    };
    // Each message goes out once by send and once by post, since both ways must apply the same
    // rule.
    for (const Case& c : cases) {
        SetLastError(0);
        SendMessageW(h, c.message, c.wParam, c.lParam);
        const DWORD error = GetLastError();
        SetLastError(0);
        const BOOL posted = PostMessageW(h, c.message, c.wParam, c.lParam);
        if (c.delivered) {
            EXPECT_EQ(error, 0u) << c.message;
            EXPECT_TRUE(posted) << c.message;
            // One sent and one posted copy make 2. The post may arrive after the call has
            // returned, so the count is polled.
            EXPECT_EQ(AskUntil(a, "count " + w + " " + std::to_string(c.message) + " -1", "2"), "2") << c.message;
        } else {
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.message;
            EXPECT_FALSE(posted) << c.message;
            EXPECT_EQ(a.Ask("count " + w + " " + std::to_string(c.message) + " -1"), "0") << c.message;
        }
    }
    // Setting the title from here would need WM_SETTEXT with a pointer to the text, so it is
    // refused as well.
    EXPECT_TRUE(SetWindowTextW(h, L"x") == FALSE);
}

TEST_F(CrossProcessTest, AnotherAccountIsRefusedBeforeAnyByte)
{
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "the machine has no account nobody";
    const HWND own = OwnWindow(false);
    // Creating a window is what gives this process a slot and an endpoint; the slot is read back
    // from the handle to find the socket.
    const std::filesystem::path socket = UiFolder() / (std::to_string(SlotOf(own)) + ".sock");
    ASSERT_TRUE(std::filesystem::exists(socket));
    // Open the way to the socket, as a careless administrator might.
    for (std::filesystem::path p = UiFolder(); p != Win32::Root().parent_path(); p = p.parent_path())
        ::chmod(p.c_str(), 0711);
    ::chmod(socket.c_str(), 0666);
    // With the folders searchable and the socket writable for everyone, file permissions no longer
    // keep the other account out, so the refusal has to come from the check of the peer's
    // credentials. Starting the helper under another account needs a privileged test run.
    WindowProcess intruder({"--as", "nobody", "connect", socket.string(), Text(own)});
    EXPECT_EQ(intruder.ReadLine(), "closed");
    intruder.Wait();
    // Gives a message that was accepted by mistake time to reach the window before the count is
    // checked.
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(Count(own, WM_USER + 77), 0) << "a frame of another account was read";
}

TEST_F(CrossProcessTest, ATableFileThatIsDamagedOrNotOursIsIgnoredAndRebuilt)
{
    WindowProcess a;
    const HWND w = Handle(a.Ask("window Listed hidden"));
    const std::filesystem::path table = UiFolder() / (std::to_string(SlotOf(w)) + ".windows");
    ASSERT_EQ(FindWindowW(L"Listed", nullptr), w);
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // Each entry spoils the file in its own way, working on what the round before left. The
    // rebuild must therefore also restore the owner and put a regular file in place of the link,
    // or the next lookup of the window fails.
    const std::vector<std::pair<const char*, std::function<void()>>> damages{
        {"another account's", [&] { ASSERT_EQ(::chown(table.c_str(), nobody->pw_uid, nobody->pw_gid), 0); }},
        {"garbage", [&] { std::ofstream(table, std::ios::trunc) << "UWT1 not a table at all"; }},
        {"cut short", [&] { std::filesystem::resize_file(table, std::filesystem::file_size(table) - 3); }},
        {"a link", [&] {
             std::filesystem::remove(table);
             std::filesystem::create_symlink("/etc/passwd", table);
         }},
    };
    int round = 0;
    for (const auto& [what, damage] : damages) {
        damage();
        EXPECT_EQ(FindWindowW(L"Listed", nullptr), nullptr) << what;
        wchar_t name[16];
        // The class name of another process's window is not available either while its table is
        // refused, although the handle itself is still valid.
        EXPECT_EQ(GetClassNameW(w, name, 16), 0) << what;
        // The owner's next change writes the table anew.
        a.Ask("window Extra" + std::to_string(round++) + " hidden");
        // One change in the owner is enough to bring back its older window as well, not just the
        // new one.
        EXPECT_EQ(FindWindowW(L"Listed", nullptr), w) << what;
    }
}

TEST_F(CrossProcessTest, AMalformedFrameClosesOnlyItsConnectionAndForeignHandlesAreRefused)
{
    WindowProcess a;
    const HWND theirs = Handle(a.Ask("window Sturdy hidden"));
    const HWND own = OwnWindow(false);
    const std::string path = (UiFolder() / (std::to_string(SlotOf(theirs)) + ".sock")).string();
    // Talks to the endpoint over a bare socket, so that the test can send bytes which the normal
    // calls would not produce.
    auto connect = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds; the structure was zeroed, so the path
        // stays terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    };
    // wParam keeps its default here, so a window that handles the request answers 0 + 1 = 1.
    auto request = [](HWND window) {
        Ui::Detail::Frames::Request r;
        r.id = 5;
        r.window = Ui::Detail::HandleBits(window);
        r.op = Ui::Detail::Frames::kOpMessage;
        r.message = kAnswer;
        std::vector<unsigned char> bytes;
        Ui::Detail::Frames::AppendRequest(bytes, Ui::Detail::Frames::kRequest, r);
        return bytes;
    };
    auto reply = [](int fd) {
        unsigned char bytes[24];
        std::size_t got = 0;
        // A stream socket may deliver a reply in pieces, so reading goes on until the 24 bytes are
        // there. A result of 0 means that the peer closed the connection, a negative one that it
        // failed.
        while (got < sizeof bytes) {
            const ssize_t n = ::recv(fd, bytes + got, sizeof bytes - got, 0);
            if (n <= 0)
                return std::string(n == 0 ? "closed" : "reset");
            got += static_cast<std::size_t>(n);
        }
        Ui::Detail::Frames::Frame frame;
        std::size_t used = 0;
        Ui::Detail::Frames::ParseFrame(bytes, got, &frame, &used);
        return "status " + std::to_string(frame.reply.status) + " result " + std::to_string(frame.reply.result);
    };

    // A window the process does not own, and one that never was.
    for (HWND foreign : {own, Handle("123456789")}) {
        const int fd = connect();
        const auto bytes = request(foreign);
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        // Status 1 marks a refused request; a handled one gives status 0. The connection stays
        // usable for the reply, unlike after a malformed frame.
        EXPECT_EQ(reply(fd), "status 1 result 0");
        ::close(fd);
    }
    // The helper must not pass a request for a window of this process back to it.
    EXPECT_EQ(Count(own, kAnswer), 0);

    // Both connections are open before the junk is sent, so the good one is exposed to whatever
    // the endpoint does about the bad one.
    const int good = connect();
    const int bad = connect();
    const std::string junk = "GET / HTTP/1.0\r\n\r\n";
    ::send(bad, junk.data(), junk.size(), MSG_NOSIGNAL);
    const std::string after = reply(bad);
    // Closing a Unix socket while it holds unread data can show up as a reset at the other end, so
    // either outcome is accepted.
    EXPECT_TRUE(after == "closed" || after == "reset") << after;
    ::close(bad);
    const auto bytes = request(theirs);
    ::send(good, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    EXPECT_EQ(reply(good), "status 0 result 1") << "another connection is not hurt";
    ::close(good);
    EXPECT_EQ(SendMessageW(theirs, kAnswer, 9, 0), 10);
}

HWND g_callOnDestroy = nullptr;
// Written on the worker thread while its window is destroyed and read by the test after the join.
// The initial 0 differs from the expected 4, so a handler that never ran is noticed.
std::atomic<LRESULT> g_destroyAnswer{0};

LRESULT CallsOutOnDestroyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY)
        g_destroyAnswer = SendMessageW(g_callOnDestroy, kAnswer, 3, 0);
    return DefWindowProc(window, message, wParam, lParam);
}

TEST_F(CrossProcessTest, AWindowOfAnEndingThreadCanStillCallAnotherProcess)
{
    WindowProcess a;
    // Must be set before the worker starts, because both the worker and its window procedure use
    // it.
    g_callOnDestroy = Handle(a.Ask("window Callee hidden"));
    std::thread worker([] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = CallsOutOnDestroyProc;
        wc.lpszClassName = L"CallsOutOnDestroy";
        RegisterClassExW(&wc);
        CreateWindowExW(0, L"CallsOutOnDestroy", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        // An ordinary call first, so that the thread has already talked to the other process when
        // its window calls again on the way out.
        EXPECT_EQ(SendMessageW(g_callOnDestroy, kAnswer, 1, 0), 2);
        // The thread ends with its window: the window is destroyed on the way out.
    });
    worker.join();
    EXPECT_EQ(g_destroyAnswer.load(), 4);
}

TEST_F(CrossProcessTest, AGarbledProcessTableIsRebuilt)
{
    std::filesystem::create_directories(UiFolder());
    ::chmod(UiFolder().c_str(), 0700);
    // No line is a valid entry: the first has too few fields, the second has slot 99 where 31 is
    // the highest, the third holds no numbers, the fourth has epoch 70 where the limit is 63, and
    // the last is not text.
    std::ofstream(UiFolder() / "processes") << "1 2\n99 0 1 1\nx y z w\n1 70 5 5\n\xff\xfe\n";
    WindowProcess a;
    const HWND w = Handle(a.Ask("window Rebuilt visible"));
    EXPECT_EQ(FindWindowW(L"Rebuilt", nullptr), w);
    std::ifstream table(UiFolder() / "processes");
    int lines = 0;
    for (std::string line; std::getline(table, line); ++lines) {
        unsigned slot = 0, epoch = 0;
        long pid = 0;
        long long since = 0;
        // All four fields must be read; sscanf returns fewer when a line is short or holds
        // something other than numbers.
        EXPECT_EQ(std::sscanf(line.c_str(), "%u %u %ld %lld", &slot, &epoch, &pid, &since), 4) << line;
        EXPECT_TRUE(slot >= 1 && slot <= 31 && epoch < 64) << line;
    }
    EXPECT_EQ(lines, 1) << "only the helper's slot";
    DWORD pid = 0;
    const DWORD thread = GetWindowThreadProcessId(w, &pid);
    EXPECT_EQ(static_cast<pid_t>(pid), a.Pid());
    // Threads of two processes can share input, as on one desktop.
    MSG msg;
    // AttachThreadInput needs a message queue on both threads, and a thread gets its queue with
    // its first message call. PM_NOREMOVE leaves any waiting message in place.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);   // this thread has a queue from here on
    EXPECT_TRUE(AttachThreadInput(GetCurrentThreadId(), thread, TRUE));
    EXPECT_TRUE(AttachThreadInput(GetCurrentThreadId(), thread, FALSE));
    // An id that belongs to no thread must be refused.
    EXPECT_FALSE(AttachThreadInput(GetCurrentThreadId(), 0x7FFFFFF0u, TRUE));
}

} // namespace
