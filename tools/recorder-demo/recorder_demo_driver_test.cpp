// The demo's driver against a stand-in recorder: a process with a frame of the
// recorder's class whose titles and dialogs follow the commands it gets, as
// the recorder's do. The driver's steps and posts, the dialogs it answers,
// and the runs it fails with a reason.

#include "platform/ui/ui.h"
#include "platform/win32/text.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The driver is spawned with this process's whole environment, so whatever the test run has set
// reaches it too.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The three ids arrive as WM_COMMAND from a separate program, so they must equal the numbers the
// driver posts. The tests spell them out as text, such as "command 1008".
constexpr UINT kSignIn = 32775;
constexpr UINT kRecord = 1008;
constexpr UINT kStop = 20009;
constexpr UINT_PTR kTick = 1;

// --- the stand-in recorder -------------------------------------------------

struct Fake {
    // Picks the branches in FrameProc and FakeRecorderMain. A name that neither compares against,
    // such as "all well", takes the ordinary path through a whole recording.
    std::string scenario;
    fs::path processing;
    // Each line ends in std::endl and so is flushed at once: Drive ends this process with SIGTERM,
    // which would lose buffered text.
    std::ofstream commands;
    HWND frame = nullptr;
    // Null while no dialog is open. Whoever destroys the window must also clear this, or the timer
    // would go on counting down for a dead handle.
    HWND popup = nullptr;
    // Kept apart from the window because PopupProc still compares it after DestroyWindow.
    std::wstring popupCaption;
    int popupTicks = 0;      // ticks until the popup closes by itself; -1: it stays
    std::wstring afterPopup; // the frame's title once it has
    int elapsed = -1;        // recording seconds; -1 when not recording
    // Set by Submit and then left set. The timer takes it as leave to publish the job file.
    bool resultsOpen = false;
};
// The window procedures get no pointer of their own, so they reach the state through this. It
// points at a local of FakeRecorderMain, which outlives the message loop.
Fake* g_fake = nullptr;

// One window class serves every dialog, and the caption tells them apart. Dialogs that run out of
// ticks are destroyed by FrameProc's timer instead and record nothing here.
LRESULT PopupProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_KEYDOWN && wParam == VK_RETURN && g_fake->popupCaption == L"Low Disk Space") {
        g_fake->commands << "answered Low Disk Space" << std::endl;
        DestroyWindow(window);
        g_fake->popup = nullptr;
        // Record only opened the warning in this scenario, so the recording starts here, with the
        // answer. From 0 on, the timer counts and rewrites the frame's title.
        g_fake->elapsed = 0;
        SetWindowTextW(g_fake->frame, L"[00:00:00] Recording...");
        return 0;
    }
    if (message == WM_CLOSE) {
        g_fake->commands << "closed \"" << Win32::ToUtf8(g_fake->popupCaption) << "\"" << std::endl;
        DestroyWindow(window);
        g_fake->popup = nullptr;
        if (g_fake->popupCaption.empty())   // the results dialog: back on the start page
            SetWindowTextW(g_fake->frame, L"Vorlane Ovanta Recorder \u2014 demo");
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

// Ticks are those of the 100 ms timer, so 4 closes the dialog after about 0.4 s, while -1 keeps it
// until a message closes it. An empty afterwards leaves the frame's title as it is. There is one
// slot for a dialog, so the previous one must be gone before the next opens.
void OpenPopup(const std::wstring& caption, int ticks, const std::wstring& afterwards)
{
    g_fake->popupCaption = caption;
    g_fake->popupTicks = ticks;
    g_fake->afterPopup = afterwards;
    // The frame is passed as the owner, so it must exist by now, and destroying it takes an open
    // dialog along.
    g_fake->popup = CreateWindowExW(0, L"FakeRecorderDialog", caption.c_str(), WS_POPUP | WS_CAPTION, 10, 10, 200,
                                    100, g_fake->frame, nullptr, nullptr, nullptr);
    ShowWindow(g_fake->popup, SW_SHOW);
}

// The recording's end, by the driver's Stop or by the program that started it.
void StopRecording()
{
    // Counting has to end here, or the next tick would write a recording title over "Stopped".
    g_fake->elapsed = -1;
    SetWindowTextW(g_fake->frame, L"Stopped");
    OpenPopup(L"Finalizing Presentation", 4, L"Vorlane Ovanta Recorder Review \u2014 demo");
}

// The timer moves everything that happens by itself: dialogs closing, seconds passing, the job
// file appearing. WM_COMMAND only records what came and starts the next stage.
LRESULT FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Fake& fake = *g_fake;
    const std::string& scenario = fake.scenario;
    switch (message) {
    case WM_TIMER:
        // With 3 ticks the count goes 2, 1, 0 and the third tick closes the dialog. A count of -1
        // fails the first comparison and is never decremented.
        if (fake.popup && fake.popupTicks > 0 && --fake.popupTicks == 0) {
            // DestroyWindow sends no WM_CLOSE, so a dialog that goes by itself leaves no "closed"
            // line among the commands.
            DestroyWindow(fake.popup);
            fake.popup = nullptr;
            if (!fake.afterPopup.empty())
                SetWindowTextW(window, fake.afterPopup.c_str());
        }
        if (fake.elapsed >= 0) {
            // One tick counts as one recorded second, so recordings run ten times faster than the
            // clock: the two seconds Drive asks for pass in about 0.2 s.
            ++fake.elapsed;
            wchar_t title[64];
            std::swprintf(title, 64, L"[00:00:%02d] Recording...", fake.elapsed);
            SetWindowTextW(window, title);
            // Another program's recording ends without the driver.
            if (scenario == "recording of another" && fake.elapsed == 20)
                StopRecording();
        }
        // The file appears on a tick after Submit, not during the command, so the driver has to
        // wait for it. The check for its existence keeps later ticks from writing it again.
        if (fake.resultsOpen && !fs::exists(fake.processing / "1000.xml")) {
            // An ofstream does not create missing folders, so this has to come first.
            fs::create_directories(fake.processing);
            std::ofstream(fake.processing / "1000.xml") << "<uploaderMsg/>";
        }
        return 0;
    case WM_COMMAND:
        // Recorded before any branch is chosen, so a command the scenario ignores still shows up
        // in the tests' lists.
        fake.commands << "command " << LOWORD(wParam) << std::endl;
        // In "no sign-in" the command matches none of the branches: it is recorded, no dialog
        // opens and the title stays at "Not Logged In", which the driver then waits on until its
        // timeout.
        if (LOWORD(wParam) == kSignIn && scenario == "password")
            OpenPopup(L"Vorlane Ovanta Recorder Login", -1, L"");
        else if (LOWORD(wParam) == kSignIn && scenario != "no sign-in")
            OpenPopup(L"Vorlane Ovanta Login", 3, L"Vorlane Ovanta Recorder \u2014 demo");
        else if (LOWORD(wParam) == kRecord && scenario == "low space")
            OpenPopup(L"Low Disk Space", -1, L"");
        else if (LOWORD(wParam) == kRecord) {
            fake.elapsed = 0;
            SetWindowTextW(window, L"[00:00:00] Recording...");
        } else if (LOWORD(wParam) == kStop) {
            StopRecording();
        } else if (LOWORD(wParam) == IDOK) {
            // IDOK is 1, which is why the tests expect "command 1" for Submit. The results dialog
            // has an empty caption and stays until it gets WM_CLOSE.
            OpenPopup(L"", -1, L"");
            fake.resultsOpen = true;
        }
        return 0;
    case WM_CLOSE:
        fake.commands << "closed the frame" << std::endl;
        DestroyWindow(window);
        // Ends the message loop, so the process exits by itself with 0.
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

// args: scenario, processing folder, command record file.
int FakeRecorderMain(const std::vector<std::string>& args)
{
    Fake fake;
    fake.scenario = args.at(0);
    fake.processing = args.at(1);
    fake.commands.open(args.at(2));
    // Must be set before the frame is created: CreateWindowExW already sends messages to
    // FrameProc, which dereferences this on entry.
    g_fake = &fake;
    for (auto [name, proc] : {std::pair{L"OvantaRecorderFrameWnd", &FrameProc}, {L"FakeRecorderDialog", &PopupProc}}) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = proc;
        wc.lpszClassName = name;
        RegisterClassExW(&wc);
    }
    fake.frame = CreateWindowExW(0, L"OvantaRecorderFrameWnd", L"Vorlane Ovanta Recorder", WS_OVERLAPPEDWINDOW, 0, 0,
                                 640, 480, nullptr, nullptr, nullptr, nullptr);
    if (fake.scenario == "recording of another") {
        // Started hidden by its automation client, signed in and recording.
        fake.elapsed = 0;
        // The frame is never shown in this scenario, and no first-time dialog opens. The count
        // reaches 20 after about 2 s, and FrameProc then stops the recording itself.
        SetWindowTextW(fake.frame, L"[00:00:00] Recording...");
    } else {
        ShowWindow(fake.frame, SW_SHOW);
        // "odd title" starts with a title the driver cannot place, and its dialog passes an empty
        // follow-up title, so the odd one stays for the whole run.
        SetWindowTextW(fake.frame, fake.scenario == "odd title"
                                       ? L"Vorlane Ovanta Recorder: Starting"
                                       : L"Vorlane Ovanta Recorder (Self-Hosted) \u2014 Not Logged In");
        // The first-time dialog, closed by itself once the server is reached.
        OpenPopup(L"", 5, fake.scenario == "odd title" ? L"" : L"Vorlane Ovanta Recorder \u2014 Not Logged In");
    }
    SetTimer(fake.frame, kTick, 100, nullptr);
    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error, so comparing with 0 ends the loop on
    // both. Without TranslateMessage, Return reaches the dialog as a plain WM_KEYDOWN, which is
    // what PopupProc looks for.
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}
// The name must match the one Drive gives to SpawnChild.
const Vorlane::Testing::ChildMainRegistration g_fakeRecorder("fake-recorder", FakeRecorderMain);

// --- the driver against it -------------------------------------------------

struct DriverRun {
    // Stays -1 when the driver did not exit normally, for example when a signal ended it, so it
    // can pass for neither the 0 nor the 1 the tests expect.
    int exitCode = -1;
    std::string output;
    std::vector<std::string> commands;
};

// A file that cannot be opened gives an empty string, so a missing output shows up as a failed
// expectation, not as an exception.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

DriverRun Drive(const std::string& scenario, int timeout, const std::vector<std::string>& extra = {})
{
    const fs::path root = Vorlane::Testing::CurrentRoot();
    const fs::path processing = root / "processing", commands = root / "commands.txt", log = root / "recorder.log";
    // The temporary stream closes at the end of the statement, so the log is complete before
    // either process starts. Its last line is what the failing runs must quote.
    std::ofstream(log) << "first line\nthe recorder's last word\n";
    const pid_t fake = Vorlane::Testing::SpawnChild("fake-recorder", {scenario, processing.string(), commands.string()});
    EXPECT_GT(fake, 0);

    std::vector<std::string> arguments = {RECORDER_DEMO_PROGRAM, "--pid", std::to_string(fake), "--user", "demo",
        "--processing", processing.string(), "--seconds", "2", "--timeout", std::to_string(timeout),
        "--space", root.string(), "--record-after", "0", "--log", log.string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // The pointers lead into the strings of arguments, so that vector must not change between here
    // and the spawn.
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path output = root / "driver.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Follows the opening of stdout, so both streams share one file and one offset, and failure
    // messages stand in order among the steps.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t driver = -1;
    // posix_spawn does not search PATH, so the program has to be given as a path.
    EXPECT_EQ(::posix_spawn(&driver, RECORDER_DEMO_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    DriverRun run;
    int status = 0;
    ::waitpid(driver, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::kill(fake, SIGTERM);
    Vorlane::Testing::WaitChild(fake);
    run.output = ReadAll(output);
    std::istringstream lines(ReadAll(commands));
    for (std::string line; std::getline(lines, line);)
        run.commands.push_back(line);
    return run;
}

TEST(RecorderDemoDriver, PlaysTheUserFromSignInToTheClosedRecorder)
{
    const DriverRun run = Drive("all well", 30);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // What the recorder got, in order: sign-in, Record, Stop, Submit, then the
    // results dialog and the frame closed.
    EXPECT_EQ(run.commands, (std::vector<std::string>{"command 32775", "command 1008", "command 20009", "command 1",
                                                      "closed \"\"", "closed the frame"}))
        << run.output;
    // Each search starts where the last step was found, so a step printed too early counts as
    // missing. Other lines may stand in between.
    size_t at = 0;
    for (const char* step : {"found the frame", "the dialog \"\" is open", "the dialog \"\" has gone",
                             "first connection made: \"Vorlane Ovanta Recorder \u2014 Not Logged In\"",
                             "Sign In (Alt+L)", "signed in as \"demo\" through the browser", "Record",
                             "elapsed 00:00:01", "elapsed 00:00:02", "Stop", "stopped",
                             "the dialog \"Finalizing Presentation\" has gone",
                             "review ready: \"Vorlane Ovanta Recorder Review \u2014 demo\"", "Submit",
                             "submitted: the results dialog is open", "the job is published",
                             "closed the results dialog", "back on the start page", "WM_CLOSE", "the recorder has ended"}) {
        const size_t found = run.output.find(std::string("demo: recorder: ") + step, at);
        ASSERT_NE(found, std::string::npos) << "no step \"" << step << "\" in order:\n" << run.output;
        at = found;
    }
    // These words belong to the driver's report of an unknown title, so their absence means it
    // recognised every title of a full run, "Stopped" included.
    EXPECT_EQ(run.output.find("does not know"), std::string::npos) << run.output;
}

// A recording the presentation add-in made: the driver only submits it from
// the review page and leaves the recorder running for the add-in.
TEST(RecorderDemoDriver, ReviewOnlySubmitsAnotherProgramsRecordingAndLeavesTheRecorder)
{
    const DriverRun run = Drive("recording of another", 30, {"--review-only"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.commands, (std::vector<std::string>{"command 1", "closed \"\""})) << run.output;
    size_t at = 0;
    for (const char* step : {"found the frame", "elapsed 00:00:01", "the dialog \"Finalizing Presentation\" has gone",
                             "review ready: \"Vorlane Ovanta Recorder Review \u2014 demo\"", "Submit",
                             "submitted: the results dialog is open", "the job is published",
                             "closed the results dialog", "back on the start page",
                             "the recorder is left to the program it serves"}) {
        const size_t found = run.output.find(std::string("demo: recorder: ") + step, at);
        ASSERT_NE(found, std::string::npos) << "no step \"" << step << "\" in order:\n" << run.output;
        at = found;
    }
    EXPECT_EQ(run.output.find("WM_CLOSE"), std::string::npos) << run.output;
}

TEST(RecorderDemoDriver, AnswersTheLowSpaceWarningWithOk)
{
    const DriverRun run = Drive("low space", 30);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("the low-space warning ("), std::string::npos) << run.output;
    // An ASSERT, because the next line reads index 2: sign-in is 0, Record is 1 and the answer to
    // the warning is 2.
    ASSERT_GE(run.commands.size(), 3u) << run.output;
    EXPECT_EQ(run.commands[2], "answered Low Disk Space");
}

// A run that cannot go on fails with its reason and the log's tail, and a
// title the driver does not know is reported, never acted on.
TEST(RecorderDemoDriver, FailsWithWhatDidNotCome)
{
    struct Case {
        const char* scenario;
        int timeout;
        std::string reason;
    };
    // Two cases fail only by waiting out the timeout, so they get a short one of 8 s, which the
    // first reason also quotes. The password dialog ends its run as soon as it is seen, so 30 s
    // costs nothing there.
    for (const Case& c : std::vector<Case>{
             {"no sign-in", 8, "FAILED: no title naming \"demo\" within 8 s"},
             {"password", 30, "FAILED: the password dialog opened"},
             {"odd title", 8, "the frame's title reads \"Vorlane Ovanta Recorder: Starting\", which this driver "
                              "does not know"},
         }) {
        SCOPED_TRACE(c.scenario);
        const DriverRun run = Drive(c.scenario, c.timeout);
        // Exactly 1 is asked for, so a driver killed by a signal, which Drive reports as -1, does
        // not pass as an orderly failure.
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("the recorder's last word"), std::string::npos) << run.output;
        // Nothing past the step that failed was sent.
        for (const std::string& command : run.commands)
            EXPECT_NE(command, "command 1008") << run.output;
    }
}

} // namespace
