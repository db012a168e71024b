// Plays the user of a running recorder, as a program of the account's desktop:
// it reads the recorder's top-level windows (the frame's title, the dialogs'
// captions) and posts the commands the toolbar, accelerators and buttons send.
//
//   recorder-demo --pid <recorder> --user <name> --processing <folder>
//                 [--seconds 5] [--timeout 60] [--space <folder>] [--log <file>]...
//                 [--record-after 6] [--review-only]
//   recorder-demo --screen-size      (the X display's size, "<width> <height>")
//
// Steps: the frame; the first connection (the first-time dialog closed by
// itself); sign-in (32775) until the title names the user; Record (1008) once
// the space monitor can have reported; the elapsed times; Stop (20009) after
// --seconds; the review page; Submit (IDOK); the results dialog, closed once a
// job file is in the processing folder; WM_CLOSE until the recorder has ended.
// With --review-only the recording is another's (the presentation add-in's):
// the driver, started before that recording stops, waits for the review page
// of the signed-in user and plays only the steps from Submit to the start
// page, leaving the recorder to the program it serves.
// Every wait is bounded by --timeout seconds; a timeout names what did not
// come, prints the tail of each --log file and exits 1.

#include "tools/recorder-demo/demo_titles.h"

#include "platform/devices/x11/x11_grabber.h"
#include "platform/ui/ui.h"
#include "platform/win32/text.h"

#include <log4cxx/basicconfigurator.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <signal.h>
#include <string>
#include <sys/statvfs.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using RecorderDemo::FrameTitle;
using RecorderDemo::TitleKind;

namespace {

constexpr UINT kSignIn = 32775;
constexpr UINT kRecord = 1008;
constexpr UINT kStop = 20009;
constexpr auto kPoll = 50ms;
constexpr long long kTooLittleSpaceMiB = 600;
constexpr wchar_t kLowDiskSpace[] = L"Low Disk Space";
constexpr wchar_t kFinalizing[] = L"Finalizing Presentation";
constexpr wchar_t kPasswordDialog[] = L"Vorlane Ovanta Recorder Login";
constexpr wchar_t kBrowserDialog[] = L"Vorlane Ovanta Login";
// How long the frame stands alone before it counts as up.
constexpr auto kSettled = 2s;
constexpr char kTooLittleSpaceText[] =
    "The amount of free space on your drive is too low for recording a presentation. Vorlane Ovanta Recorder "
    "cannot start recording until you have at least 600 MB free on the drive.";

struct Options {
    pid_t pid = 0;
    std::wstring user;
    fs::path processing;
    fs::path space;
    int seconds = 5;
    int timeout = 60;
    // Seconds from the frame's start to Record: the space monitor reports
    // every 5 s, and Record before its first report is refused.
    int recordAfter = 6;
    std::vector<fs::path> logs;
    bool reviewOnly = false;
};

struct Popup {
    HWND handle = nullptr;
    std::wstring caption;
};

std::string Utf8(const std::wstring& text) { return Win32::ToUtf8(text); }

void Step(const std::string& text)
{
    std::printf("demo: recorder: %s\n", text.c_str());
    std::fflush(stdout);
}

std::wstring TextOf(HWND window)
{
    wchar_t buffer[512] = {};
    GetWindowTextW(window, buffer, static_cast<int>(std::size(buffer)));
    return buffer;
}

std::wstring ClassOf(HWND window)
{
    wchar_t buffer[128] = {};
    GetClassNameW(window, buffer, static_cast<int>(std::size(buffer)));
    return buffer;
}

DWORD ProcessOf(HWND window)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return process;
}

// Whether the process has ended (gone, or a zombie its parent has not reaped).
bool ProcessEnded(pid_t pid)
{
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

void PrintTail(const fs::path& file, size_t lines)
{
    std::ifstream in(file);
    if (!in) {
        std::printf("demo: (no log %s)\n", file.c_str());
        return;
    }
    std::deque<std::string> tail;
    for (std::string line; std::getline(in, line);) {
        tail.push_back(line);
        if (tail.size() > lines)
            tail.pop_front();
    }
    std::printf("demo: --- the last lines of %s ---\n", file.c_str());
    for (const std::string& line : tail)
        std::printf("    %s\n", line.c_str());
    std::fflush(stdout);
}

class Driver {
public:
    explicit Driver(Options options) : m_options(std::move(options)) {}

    int Run();

private:
    // From the first connection to the stop of a recording of --seconds.
    void Record();
    // From the review page to the start page: Submit, the results dialog
    // closed once the job is published.
    void Review();
    [[noreturn]] void Fail(const std::string& why);
    // Polls until done holds, following the windows meanwhile; a timeout
    // fails with explain's text when it gives one.
    void Wait(const std::string& what, const std::function<bool()>& done,
              const std::function<std::string()>& explain = {});
    void Observe();
    HWND FindFrame() const;
    // The dialog in front of the frame: its last active popup, or a visible
    // dialog or message box of the recorder's process without one.
    Popup CurrentPopup() const;
    void Post(HWND window, UINT message, WPARAM wParam, const std::string& what);
    void Command(UINT id, const std::string& what) { Post(m_frame, WM_COMMAND, id, what); }
    void AnswerLowSpace(const Popup& popup);
    long long FreeMiB() const;
    bool JobPublished() const;

    Options m_options;
    HWND m_frame = nullptr;
    std::wstring m_title;
    FrameTitle m_read;
    Popup m_popup;
    bool m_finalizeSeen = false;   // the finalize dialog has shown since the stop
    std::wstring m_lastElapsed;
    HWND m_answered = nullptr;
    bool m_recordPhase = false;
};

void Driver::Fail(const std::string& why)
{
    std::printf("demo: recorder: FAILED: %s\n", why.c_str());
    if (m_frame)
        std::printf("demo: recorder: the frame's title reads \"%s\"%s\n", Utf8(m_title).c_str(),
                    m_popup.handle ? (", the dialog \"" + Utf8(m_popup.caption) + "\" is open").c_str() : "");
    for (const fs::path& log : m_options.logs)
        PrintTail(log, 40);
    std::fflush(stdout);
    std::exit(1);
}

HWND Driver::FindFrame() const
{
    for (HWND window = FindWindowExW(nullptr, nullptr, L"OvantaRecorderFrameWnd", nullptr); window;
         window = FindWindowExW(nullptr, window, L"OvantaRecorderFrameWnd", nullptr))
        if (static_cast<pid_t>(ProcessOf(window)) == m_options.pid)
            return window;
    return nullptr;
}

Popup Driver::CurrentPopup() const
{
    if (!m_frame)
        return {};
    const HWND popup = GetLastActivePopup(m_frame);
    if (popup && popup != m_frame)
        return {popup, TextOf(popup)};
    struct Search {
        DWORD pid;
        HWND frame;
        HWND found;
    } search{static_cast<DWORD>(m_options.pid), m_frame, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            if (window == s->frame || ProcessOf(window) != s->pid || !IsWindowVisible(window))
                return TRUE;
            const std::wstring name = ClassOf(window);
            if (name != L"#32770" && name != L"VorlaneMessageBox")
                return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found ? Popup{search.found, TextOf(search.found)} : Popup{};
}

void Driver::Observe()
{
    // A frame that has gone has no title to read.
    if (!m_frame || !IsWindow(m_frame))
        return;
    // A read that failed (the recorder busy or the frame going) gives no
    // text: the frame always has a title, so the last reading stands.
    const std::wstring title = TextOf(m_frame);
    if (!title.empty() && title != m_title) {
        m_title = title;
        m_read = RecorderDemo::ReadFrameTitle(title);
        if (m_read.kind == TitleKind::Unknown)
            Step("the frame's title reads \"" + Utf8(title) + "\", which this driver does not know");
    }
    if (m_read.kind == TitleKind::Recording && m_read.elapsedText != m_lastElapsed) {
        m_lastElapsed = m_read.elapsedText;
        Step("elapsed " + Utf8(m_lastElapsed));
    }
    const Popup popup = CurrentPopup();
    if (popup.handle != m_popup.handle || popup.caption != m_popup.caption) {
        if (m_popup.handle && m_popup.handle != popup.handle)
            Step("the dialog \"" + Utf8(m_popup.caption) + "\" has gone");
        if (popup.handle)
            Step("the dialog \"" + Utf8(popup.caption) + "\" is open");
        m_popup = popup;
    }
    if (m_popup.handle && m_popup.caption == kFinalizing)
        m_finalizeSeen = true;
    if (m_popup.handle && m_popup.caption == kPasswordDialog)
        Fail("the password dialog opened: the recorder did not sign in through the browser");
    if (m_recordPhase && m_popup.handle && m_popup.caption == kLowDiskSpace && m_popup.handle != m_answered)
        AnswerLowSpace(m_popup);
}

void Driver::AnswerLowSpace(const Popup& popup)
{
    m_answered = popup.handle;
    const long long free = FreeMiB();
    if (free >= 0 && free <= kTooLittleSpaceMiB)
        Fail(std::string("the recorder refused to record (") + std::to_string(free) + " MiB free): " +
             kTooLittleSpaceText);
    Step("the low-space warning (" + std::to_string(free) + " MiB free): OK");
    // Enter chooses the box's default button, its OK.
    Post(popup.handle, WM_KEYDOWN, VK_RETURN, "OK");
}

long long Driver::FreeMiB() const
{
    struct statvfs info {};
    if (m_options.space.empty() || ::statvfs(m_options.space.c_str(), &info) != 0)
        return -1;
    return static_cast<long long>(info.f_bavail) * static_cast<long long>(info.f_frsize) / (1024 * 1024);
}

bool Driver::JobPublished() const
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(m_options.processing, error))
        if (entry.path().extension() == ".xml")
            return true;
    return false;
}

void Driver::Post(HWND window, UINT message, WPARAM wParam, const std::string& what)
{
    if (!PostMessageW(window, message, wParam, 0))
        Fail("cannot post " + what + " to the recorder (error " + std::to_string(GetLastError()) + ")");
}

void Driver::Wait(const std::string& what, const std::function<bool()>& done,
                  const std::function<std::string()>& explain)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_options.timeout);
    for (;;) {
        Observe();
        if (done())
            return;
        if (m_frame && !IsWindow(m_frame))
            Fail("the recorder's frame went away while waiting for " + what);
        if (ProcessEnded(m_options.pid))
            Fail("the recorder ended while waiting for " + what);
        if (std::chrono::steady_clock::now() >= deadline) {
            const std::string why = explain ? explain() : std::string();
            Fail("no " + what + " within " + std::to_string(m_options.timeout) + " s" + (why.empty() ? "" : ": " + why));
        }
        std::this_thread::sleep_for(kPoll);
    }
}

int Driver::Run()
{
    Wait("frame \"OvantaRecorderFrameWnd\" of process " + std::to_string(m_options.pid),
         [&] { return (m_frame = FindFrame()) != nullptr; });
    Step("found the frame \"OvantaRecorderFrameWnd\"");
    if (!m_options.reviewOnly)
        Record();
    Review();
    if (m_options.reviewOnly) {
        Step("the recorder is left to the program it serves");
        return 0;
    }

    Post(m_frame, WM_CLOSE, 0, "WM_CLOSE");
    Step("WM_CLOSE");
    const HWND frame = m_frame;
    Wait("end of the recorder", [&] {
        if (!IsWindow(frame))
            m_frame = nullptr;
        return !m_frame && ProcessEnded(m_options.pid);
    });
    Step("the recorder has ended");
    return 0;
}

void Driver::Record()
{
    const std::string user = Utf8(m_options.user);
    const auto frameFound = std::chrono::steady_clock::now();

    // The first-time dialog shows, when it does, as the frame comes up: the
    // frame counts as ready once it has been alone for a moment.
    auto since = std::chrono::steady_clock::time_point::max();
    Wait("first connection to the server (the first-time dialog closed, the title no longer \"(Self-Hosted)\")", [&] {
        const bool ready = IsWindowVisible(m_frame) && !m_popup.handle && m_read.kind == TitleKind::Start
                        && !m_read.selfHosted;
        const auto now = std::chrono::steady_clock::now();
        if (!ready)
            since = std::chrono::steady_clock::time_point::max();
        else if (since == std::chrono::steady_clock::time_point::max())
            since = now;
        return ready && now - since >= kSettled;
    });
    Step("first connection made: \"" + Utf8(m_title) + "\"");

    Command(kSignIn, "Sign In");
    Step("Sign In (Alt+L)");
    bool browserDialogSeen = false;
    Wait("title naming \"" + user + "\"", [&] {
        browserDialogSeen = browserDialogSeen || (m_popup.handle && m_popup.caption == kBrowserDialog);
        return !m_popup.handle && m_read.kind == TitleKind::Start && m_read.user == m_options.user;
    });
    Step("signed in as \"" + user + "\"" + (browserDialogSeen ? " through the browser" : ""));

    const auto spaceReport = frameFound + std::chrono::seconds(m_options.recordAfter);
    while (std::chrono::steady_clock::now() < spaceReport) {
        Observe();
        std::this_thread::sleep_for(kPoll);
    }
    m_recordPhase = true;
    Command(kRecord, "Record");
    const auto recordPosted = std::chrono::steady_clock::now();
    Step("Record");
    // A refusal for too little space shows no box where nobody can answer it.
    Wait("recording (a title \"[hh:mm:ss] Recording...\")", [&] { return m_read.kind == TitleKind::Recording; },
         [&] {
             const long long free = FreeMiB();
             return free >= 0 && free <= kTooLittleSpaceMiB
                        ? "the recorder refused to record (" + std::to_string(free) + " MiB free): " + kTooLittleSpaceText
                        : std::string();
         });
    m_recordPhase = false;
    Wait("elapsed time of " + std::to_string(m_options.seconds) + " s in the title",
         [&] { return m_read.kind == TitleKind::Recording && m_read.elapsedSeconds >= m_options.seconds; });

    Command(kStop, "Stop");
    Step("Stop");
    Wait("end of the recording (a title other than \"[hh:mm:ss] Recording...\")",
         [&] { return m_read.kind != TitleKind::Recording && m_read.kind != TitleKind::Paused; });
    Step("stopped");
    // The capture ran within this span, after the countdown.
    const auto span = std::chrono::duration<double>(std::chrono::steady_clock::now() - recordPosted).count();
    char spanText[32];
    std::snprintf(spanText, sizeof spanText, "%.1f", span);
    Step(std::string("from Record to the stop: ") + spanText + " s");
}

void Driver::Review()
{
    const std::string user = Utf8(m_options.user);
    // The review title can come before the finalize dialog: the page is
    // ready once that dialog has come and gone.
    Wait("review page (the finalize dialog come and gone, the title \"Vorlane Ovanta Recorder Review \u2014 " + user + "\")",
         [&] {
             return m_finalizeSeen && !m_popup.handle && m_read.kind == TitleKind::Review &&
                    m_read.user == m_options.user;
         });
    Step("review ready: \"" + Utf8(m_title) + "\"");

    Command(IDOK, "Submit");
    Step("Submit");
    Wait("results dialog", [&] { return m_popup.handle && m_popup.caption.empty(); });
    const HWND results = m_popup.handle;
    Step("submitted: the results dialog is open");
    Wait("published job (a job file in " + m_options.processing.string() + ")", [&] { return JobPublished(); });
    Step("the job is published");
    Post(results, WM_CLOSE, 0, "WM_CLOSE");
    Wait("close of the results dialog", [&] { return !IsWindow(results) || m_popup.handle != results; });
    Step("closed the results dialog");
    Wait("start page (the title \"Vorlane Ovanta Recorder \u2014 " + user + "\")",
         [&] { return !m_popup.handle && m_read.kind == TitleKind::Start; });
    Step("back on the start page");
}

int Usage()
{
    std::fprintf(stderr, "usage: recorder-demo --pid <recorder> --user <name> --processing <folder> [--seconds 5] "
                         "[--timeout 60] [--space <folder>] [--log <file>]... [--record-after 6] [--review-only]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    log4cxx::BasicConfigurator::configure();
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getWarn());
    if (argc == 2 && std::strcmp(argv[1], "--screen-size") == 0) {
        Devices::X11::RootSize size;
        if (!Devices::X11::GetRootSize(&size)) {
            std::fprintf(stderr, "recorder-demo: no X display to measure\n");
            return 1;
        }
        std::printf("%d %d\n", size.width, size.height);
        return 0;
    }
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--review-only") {
            options.reviewOnly = true;
            continue;
        }
        if (i + 1 >= argc)
            return Usage();
        const std::string value = argv[++i];
        if (name == "--pid")
            options.pid = static_cast<pid_t>(std::atoi(value.c_str()));
        else if (name == "--user")
            options.user = Win32::FromUtf8(value);
        else if (name == "--processing")
            options.processing = value;
        else if (name == "--space")
            options.space = value;
        else if (name == "--seconds")
            options.seconds = std::atoi(value.c_str());
        else if (name == "--timeout")
            options.timeout = std::atoi(value.c_str());
        else if (name == "--record-after")
            options.recordAfter = std::atoi(value.c_str());
        else if (name == "--log")
            options.logs.push_back(value);
        else
            return Usage();
    }
    if (options.pid <= 0 || options.user.empty() || options.processing.empty() || options.seconds < 1
        || options.timeout < 1)
        return Usage();
    return Driver(std::move(options)).Run();
}
