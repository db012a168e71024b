/*
 * Runs a private Xvfb server for a test and acts on it as an ordinary X client: it sends input,
 * takes screenshots, lays out monitors and reads windows and the clipboard. The server's
 * constructor reserves a display number, forks, waits for the server's own announcement and then
 * probes the connection; the display name is set on success, the error text on failure. Input
 * calls end with XSync, so the server has taken them before the next step. Other helpers start a
 * program, or a single test of this executable, on a given display, and pump the calling thread's
 * messages until a condition holds.
 */
#include "testing/xvfb.h"
#include "testing/child_wait.h"

#include "platform/ui/dialogs/dialog.h"
#include "platform/ui/ui.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace Vorlane::Testing {
namespace {

using Clock = std::chrono::steady_clock;

// Xlib hands its error handler no user data, so the code is kept in one variable shared by all
// traps. Building a trap clears it, so error() must be read before another trap is made.
int g_requestError = 0;
int RecordRequestError(Display*, XErrorEvent* error)
{
    // Returning at all is what keeps the process alive, since Xlib's default handler exits; Xlib
    // ignores the value.
    g_requestError = error->error_code;
    return 0;
}

// While it lives, a failed request of the display sets error() instead of
// ending the process: the windows these queries read belong to other
// programs, which can destroy them between the listing and the reading.
class RequestErrorTrap {
public:
    explicit RequestErrorTrap(Display* display) : m_display(display)
    {
        // Errors arrive asynchronously. This round trip delivers those of earlier requests to the
        // previous handler, so they are not blamed on the trapped ones.
        XSync(m_display, False);
        g_requestError = 0;
        m_previous = XSetErrorHandler(&RecordRequestError);
    }
    ~RequestErrorTrap()
    {
        // Errors of the trapped requests must arrive while this handler is still installed;
        // without the round trip a late one would reach the previous handler.
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }
    RequestErrorTrap(const RequestErrorTrap&) = delete;
    RequestErrorTrap& operator=(const RequestErrorTrap&) = delete;

    int error()
    {
        // The error of the last request may still be on its way, so the answer is read after a
        // round trip; 0 means that no error has come.
        XSync(m_display, False);
        return g_requestError;
    }

private:
    Display* m_display;
    XErrorHandler m_previous = nullptr;
};

// The abstract socket name X servers and clients use for display number.
std::size_t AbstractName(int number, sockaddr_un* address)
{
    *address = sockaddr_un{};
    // sun_path[0] stays the zero byte that marks an abstract name, so the text starts one byte
    // further on.
    address->sun_family = AF_UNIX;
    const int length = std::snprintf(address->sun_path + 1, sizeof address->sun_path - 1, "/tmp/.X11-unix/X%d", number);
    // An abstract name is compared over its whole length, so the length counts the leading zero
    // and the text but no terminator. For display 5 the text has 17 characters, which gives the
    // offset of sun_path plus 18.
    return offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(length);
}

// Takes the lowest free display number by binding its abstract socket name,
// which no other server can then bind; -1 when none is free.
int ReserveDisplay(int* number)
{
    for (int n = 0; n < 10000; ++n) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_un address;
        const std::size_t length = AbstractName(n, &address);
        // The bind fails while another process holds the name, and the next number is tried: with
        // 0 and 1 taken, the third round returns 2. The open descriptor is the reservation, so
        // closing it gives the number up.
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(length)) == 0) {
            *number = n;
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

// The exit code of the server's child when Xvfb cannot be executed.
constexpr int kCannotRun = 127;

// Waits for the line Xvfb writes to the -displayfd pipe once it accepts
// connections: true with it (without its end) once it has come, false once
// the server has gone without it (its pidfd turns readable, or the pipe
// ends). No time limit: a live server is starting, however slowly.
bool AwaitReady(int fd, pid_t pid, std::string* line)
{
    // The pidfd turns readable when the process ends. Where the call is not supported it is -1,
    // and the end of the pipe alone tells of the exit.
    const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
    bool ready = false;
    for (;;) {
        pollfd wait[2] = {{fd, POLLIN, 0}, {exited, POLLIN, 0}};
        if (::poll(wait, exited >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // The pipe is looked at before the pidfd, so a line written just before the server went is
        // still read. A closed pipe also sets revents, and the read then returns 0.
        if (wait[0].revents) {
            char buffer[32];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;   // no writer left: the server has closed it by going
            line->append(buffer, static_cast<std::size_t>(got));
            // The line may come in pieces: "1" and then "2\n" are joined to "12", and the wait
            // goes on until the newline is there.
            if (const auto end = line->find('\n'); end != std::string::npos) {
                line->resize(end);
                ready = true;
                break;
            }
            continue;
        }
        if (wait[1].revents)
            break;   // gone, though a child of its own may still hold the pipe
    }
    if (exited >= 0)
        ::close(exited);
    return ready;
}

// The end of what the server wrote to its stderr.
std::string LogTail(int fd)
{
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    ssize_t got;
    // pread takes its own offset, because the server writes through the same open file and has
    // left the shared position at the end.
    for (off_t at = 0; (got = ::pread(fd, buffer, sizeof buffer, at)) > 0; at += got)
        text.append(buffer, static_cast<std::size_t>(got));
    // The last lines tell the most about a failed start: of 1500 bytes the first 500 are dropped.
    constexpr std::size_t kKept = 1000;
    if (text.size() > kKept)
        text.erase(0, text.size() - kKept);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

} // namespace

// The display number stays reserved from before the server starts until the
// fixture goes: the server listens only on the path socket, while the
// fixture holds the abstract name (clients fall back to the path when it
// refuses them, other servers skip the number). A server killed mid-test
// thus leaves its number dead for its clients instead of free for another
// test's server to take at once.
//
// Xvfb says itself when it is ready: it writes its display number to the
// -displayfd pipe once it accepts connections. The fixture waits for that or
// for the server's exit, however long a loaded machine takes; no clock
// decides that a live server has failed.
XvfbServer::XvfbServer(const std::string& screen, const std::vector<std::string>& extra)
{
    int number = -1;
    m_reservation = ReserveDisplay(&number);
    if (m_reservation < 0) {
        m_error = "no free display number";
        return;
    }
    const std::string name = ":" + std::to_string(number);
    // Close-on-exec, so that no other child started meanwhile holds them;
    // the server's own child clears it on its write end.
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        m_error = "pipe failed";
        return;
    }
    const int serverLog = ::memfd_create("xvfb-log", MFD_CLOEXEC);   // the server's stderr, for Error()
    // -nolock does without the lock file, as the reservation already guards the number. -noreset
    // keeps the server from resetting itself when its last client leaves, which the probe at the
    // end of this constructor would otherwise bring about.
    std::vector<std::string> words = {"Xvfb", name, "-displayfd", std::to_string(pipeEnds[1]), "-screen", "0", screen,
                                      "-nolisten", "tcp", "-nolisten", "local", "-nolock", "-noreset"};
    words.insert(words.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words must not change from here until the
    // exec.
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
        ::setpgid(0, 0);   // its own group: nothing meant for the tests reaches it
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(serverLog >= 0 ? serverLog : null, 2);
        ::fcntl(pipeEnds[1], F_SETFD, 0);
        ::execvp("Xvfb", argv.data());
        ::_exit(kCannotRun);
    }
    ::close(pipeEnds[1]);
    // The parent's write end is closed by now. Were it still open, the pipe would not end with the
    // server, and AwaitReady could miss the exit when it has no pidfd.
    if (m_pid < 0) {
        ::close(pipeEnds[0]);
        if (serverLog >= 0)
            ::close(serverLog);
        m_error = "fork failed";
        return;
    }
    std::string written;
    const bool ready = AwaitReady(pipeEnds[0], m_pid, &written);
    ::close(pipeEnds[0]);
    // The server must announce the very number that was reserved: for display 7 the line has to be
    // "7".
    if (!ready || written != std::to_string(number)) {
        m_error = StartFailure(name, ready, written, serverLog);
        if (serverLog >= 0)
            ::close(serverLog);
        return;
    }
    if (serverLog >= 0)
        ::close(serverLog);
    // A real connection shows that clients get past the reserved abstract name to the path socket.
    // m_display is set here and nowhere else in the constructor, so it stays unset after any
    // failure.
    if (::Display* d = XOpenDisplay(name.c_str())) {
        XCloseDisplay(d);
        m_display = name;
        return;
    }
    m_error = "Xvfb on " + name + " said it was ready but does not answer";
    Kill();
}

// Why the server on name did not start: it wrote something other than its
// number (killed here), or it closed the pipe by going (reaped here).
std::string XvfbServer::StartFailure(const std::string& name, bool wrote, const std::string& written, int log)
{
    if (wrote) {
        Kill();
        return "Xvfb on " + name + " wrote \"" + written + "\" for its display";
    }
    int status = 0;
    // The wait has no limit, since AwaitReady has seen the server go; it collects the exit status
    // and leaves no zombie.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The system may give a reaped pid to another process, so it is forgotten before the
    // destructor could signal it.
    m_pid = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotRun)
        return "Xvfb could not be run (is it installed?)";
    const std::string why = WIFEXITED(status) ? "exited with code " + std::to_string(WEXITSTATUS(status))
                                              : "was ended by signal " + std::to_string(WTERMSIG(status));
    const std::string said = LogTail(log);
    return "Xvfb on " + name + " did not start: it " + why + (said.empty() ? "" : "; it said:\n" + said);
}

XvfbServer::~XvfbServer()
{
    // kill treats -1 as every process it may signal, so a pid that is not positive must not get
    // there.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        if (WaitChildFor(m_pid, 5000) == -1)
            Kill();
        m_pid = -1;
    }
    if (m_reservation >= 0)
        ::close(m_reservation);   // the number is free for others only once its server is gone
}

// Ends the server at once and reaps it. m_pid is -1 afterwards, so a second call returns at the
// first check.
void XvfbServer::Kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

// Runs one test in a new process of this same executable, which gives it a display connection and
// global state of its own. The output goes to a file and not a pipe, so a child that prints a lot
// cannot block while the parent waits. When the file or the child cannot be made, exitCode keeps
// its initial value.
ChildRun RunTestInChild(const std::string& test, const std::string& display, const std::vector<std::string>& settings,
                        int timeoutMs)
{
    ChildRun run;
    char path[] = "/tmp/vorlane-x11-child-XXXXXX";
    const int out = ::mkstemp(path);
    if (out < 0)
        return run;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
        // The test main sets its default for VORLANE_DISPLAY without overwriting, so the value set
        // here holds in the child.
        if (display.empty()) {
            ::setenv("VORLANE_DISPLAY", "headless", 1);
            ::unsetenv("DISPLAY");
        } else {
            ::setenv("VORLANE_DISPLAY", "x11", 1);
            ::setenv("DISPLAY", display.c_str(), 1);
        }
        // These come after the display variables and can override them. The split is at the first
        // '=': "A=b=c" sets A to "b=c", and an entry without '=' is skipped.
        for (const std::string& s : settings) {
            const auto eq = s.find('=');
            if (eq != std::string::npos)
                ::setenv(s.substr(0, eq).c_str(), s.substr(eq + 1).c_str(), 1);
        }
        // As disabled tests are run too, the named test can carry the DISABLED_ prefix, which
        // keeps it out of a normal run.
        const std::string filter = "--gtest_filter=" + test;
        ::execl("/proc/self/exe", "child", filter.c_str(), "--gtest_also_run_disabled_tests",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out);
    // A timeout of zero or less waits for the child without limit.
    if (pid > 0 && timeoutMs > 0) {
        run.exitCode = WaitChildFor(pid, timeoutMs);
    } else if (pid > 0) {
        int status = 0;
        pid_t done;
        while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        // An exit code of 3 gives 3; a child ended by a signal, or a failed wait, gives -1.
        run.exitCode = done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The file is read after the wait, when the child has written its last output.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    run.output = text.str();
    ::unlink(path);
    return run;
}

// The connection is null when the display cannot be opened. Screenshot and the destructor allow
// for that; the input and window methods need an open one.
XClient::XClient(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {}

XClient::~XClient()
{
    if (m_display)
        XCloseDisplay(m_display);
}

// Reads the rectangle from the root window, whose image includes the windows shown on it. Right
// and bottom are exclusive. The image stays empty when there is no connection or the read fails.
Ui::Test::Image XClient::Screenshot(const RECT& rect)
{
    Ui::Test::Image image;
    if (!m_display)
        return image;
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    XImage* x = XGetImage(m_display, DefaultRootWindow(m_display), rect.left, rect.top, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!x)
        return image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int col = 0; col < width; ++col) {
            const unsigned long p = XGetPixel(x, col, y);
            // The masks are applied without scaling to other depths, so red must lie in bits 16 to
            // 23, green in 8 to 15 and blue in 0 to 7. Bits outside them are dropped: 0xFF1030C0
            // becomes 0x1030C0.
            image.pixels[static_cast<std::size_t>(y) * width + col] =
                static_cast<std::uint32_t>(((p & x->red_mask) >> 16 << 16) | (p & x->green_mask) | (p & x->blue_mask));
        }
    XDestroyImage(x);
    return image;
}

void XClient::MoveTo(int x, int y)
{
    // Screen -1 stands for the screen the pointer is already on.
    XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
    XSync(m_display, False);
}

void XClient::Button(int button, bool down)
{
    XTestFakeButtonEvent(m_display, static_cast<unsigned>(button), down ? True : False, CurrentTime);
    XSync(m_display, False);
}

void XClient::Click(int x, int y, int button)
{
    // Button events carry no position and land where the pointer is, so the move has to come
    // first.
    MoveTo(x, y);
    Button(button, true);
    Button(button, false);
}

// Finds a key that gives keysym and tells through shifted whether Shift must be held. A keysym
// missing from the layout gets a spare key; 0 means that there was none, and callers then send
// nothing.
unsigned XClient::KeycodeFor(unsigned long keysym, bool* shifted)
{
    *shifted = false;
    // The lookup finds a key whatever the level of the symbol. For "A" the key's plain symbol is
    // "a", so shifted becomes true; for "a" it stays false.
    if (const KeyCode code = XKeysymToKeycode(m_display, keysym)) {
        *shifted = XkbKeycodeToKeysym(m_display, code, 0, 0) != keysym;
        return code;
    }
    // A keycode without symbols, remapped for this keysym (one per keysym, so
    // earlier presses still read as what they were).
    int min = 0, max = 0;
    XDisplayKeycodes(m_display, &min, &max);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(m_display, static_cast<KeyCode>(min), max - min + 1, &per);
    unsigned spare = 0;
    // The table holds per symbols for each keycode, starting at min: with min 8 and per 7, keycode
    // 10 begins at index 14. A keycode is spare when all its symbols are NoSymbol.
    for (int code = max; map && code >= min && !spare; --code) {
        bool empty = true;
        for (int k = 0; k < per; ++k)
            empty = empty && map[(code - min) * per + k] == NoSymbol;
        if (empty)
            spare = static_cast<unsigned>(code);
    }
    if (map)
        XFree(map);
    if (!spare)
        return 0;
    // Both levels get the keysym, so the key gives it with or without Shift and shifted can stay
    // false.
    KeySym both[2] = {keysym, keysym};
    XChangeKeyboardMapping(m_display, static_cast<int>(spare), 2, both, 1);
    XSync(m_display, False);
    return spare;
}

void XClient::Key(unsigned long keysym, bool down)
{
    bool shifted;
    // The need for Shift is not acted on here; a caller who wants the shifted symbol presses Shift
    // as a modifier.
    const unsigned code = KeycodeFor(keysym, &shifted);
    if (!code)
        return;
    XTestFakeKeyEvent(m_display, code, down ? True : False, CurrentTime);
    XSync(m_display, False);
}

void XClient::PressKey(unsigned long keysym, const std::vector<unsigned long>& modifiers)
{
    for (unsigned long m : modifiers)
        Key(m, true);
    Key(keysym, true);
    Key(keysym, false);
    // Modifiers go up in reverse: Control and Shift with a key are pressed in that order, then the
    // key, Shift and Control are released.
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
        Key(*it, false);
}

void XClient::TypeText(const std::wstring& text)
{
    for (wchar_t ch : text) {
        unsigned long keysym;
        // Latin-1 characters are their own keysyms, and others are 0x01000000 plus the code point,
        // so U+20AC gives 0x010020AC. Carriage return and newline each press Return, so "\r\n"
        // presses it twice.
        if (ch == L'\n' || ch == L'\r')
            keysym = XK_Return;
        else if (ch == L'\t')
            keysym = XK_Tab;
        else if (ch < 0x100)
            keysym = static_cast<unsigned long>(ch);
        else
            keysym = 0x01000000ul | static_cast<unsigned long>(ch);
        bool shifted;
        const unsigned code = KeycodeFor(keysym, &shifted);
        if (!code)
            continue;
        const KeyCode shift = XKeysymToKeycode(m_display, XK_Shift_L);
        // Shift is held around this one character, so it does not carry over to the next. A
        // character without a key was skipped above.
        if (shifted)
            XTestFakeKeyEvent(m_display, shift, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        if (shifted)
            XTestFakeKeyEvent(m_display, shift, False, CurrentTime);
        XSync(m_display, False);
    }
}

void XClient::PlainKey(unsigned long keysym)
{
    const KeyCode code = XKeysymToKeycode(m_display, keysym);
    if (!code)
        return;
    // The key found for keysym now gives it at both levels, so a held Shift does not change the
    // result. The other symbols of that key are lost, and a keysym without a key changes nothing.
    KeySym both[2] = {keysym, keysym};
    XChangeKeyboardMapping(m_display, code, 2, both, 1);
    XSync(m_display, False);
}

// Lays logical RandR monitors over the one X screen, one for each rectangle. A primary index
// beyond the list leaves none of them primary. The result is false when the screen resources
// cannot be read.
bool XClient::SetMonitors(const std::vector<RECT>& rects, std::size_t primary)
{
    const Window root = DefaultRootWindow(m_display);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(m_display, root);
    if (!resources)
        return false;
    const RROutput output = resources->noutput ? resources->outputs[0] : None;
    XRRFreeScreenResources(resources);
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const bool first = i == primary;
        // The screen's first output goes to the primary monitor; the others are made without any.
        XRRMonitorInfo* m = XRRAllocateMonitor(m_display, first && output ? 1 : 0);
        const std::string name = "VORLANE-" + std::to_string(i + 1);
        m->name = XInternAtom(m_display, name.c_str(), False);
        m->primary = first ? True : False;
        m->automatic = False;
        m->x = rects[i].left;
        m->y = rects[i].top;
        m->width = rects[i].right - rects[i].left;
        m->height = rects[i].bottom - rects[i].top;
        // The size in millimetres is for 96 dpi, where 960 pixels are 254 mm; 1280 pixels give
        // 338, rounded down.
        m->mwidth = m->width * 254 / 960;
        m->mheight = m->height * 254 / 960;
        if (first && output)
            m->outputs[0] = output;   // takes the place of the output's own monitor
        XRRSetMonitor(m_display, root, m);
        XRRFreeMonitors(m);
    }
    XSync(m_display, False);
    return true;
}

// Asks the clipboard's owner to store its text in a property of a window made for this call, and
// waits for the notice. The result is empty on a timeout, a refusal or data that is not UTF-8
// text.
std::string XClient::ReadClipboard(int timeoutMs)
{
    const Window root = DefaultRootWindow(m_display);
    const Window window = XCreateSimpleWindow(m_display, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(m_display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
    const Atom property = XInternAtom(m_display, "VORLANE_CLIPBOARD", False);
    XConvertSelection(m_display, clipboard, utf8, property, window, CurrentTime);
    XFlush(m_display);
    std::string text;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        XEvent event;
        // Polling, unlike a blocking wait for the next event, lets the time limit end the loop
        // when the owner does not answer.
        if (!XCheckTypedWindowEvent(m_display, window, SelectionNotify, &event)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // None means that there is no owner or that it cannot give UTF-8.
        if (event.xselection.property == None)
            break;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The length counts units of four bytes, so up to 4 MiB are read.
        if (XGetWindowProperty(m_display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success &&
            data) {
            // Large contents may be announced with type INCR, to be sent in pieces; they fail this
            // test and the text stays empty.
            if (type == utf8 && format == 8)
                text.assign(reinterpret_cast<const char*>(data), count);
            XFree(data);
        }
        break;
    }
    XDestroyWindow(m_display, window);
    XSync(m_display, False);
    return text;
}

bool XClient::GrabKey(unsigned long keysym, unsigned modifierMask)
{
    const KeyCode code = XKeysymToKeycode(m_display, keysym);
    if (!code)
        return false;
    // XGrabKey returns before the server has judged it. When another client holds the combination
    // the refusal comes as an error, which would end the process without the trap.
    RequestErrorTrap trap(m_display);
    XGrabKey(m_display, code, modifierMask, DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync);
    return trap.error() == 0;
}

// Compares the exact title of the root's direct children, so a window that a window manager has
// put into a frame is not found. Children are listed from the bottom of the stack up, and of equal
// titles the lowest wins; 0 means none.
unsigned long XClient::FindByTitle(const std::string& title)
{
    const RequestErrorTrap trap(m_display);
    Window root = 0, parent = 0, found = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
        return 0;
    const Atom netName = XInternAtom(m_display, "_NET_WM_NAME", False);
    for (unsigned i = 0; i < count && !found; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        // A window destroyed since the listing, or one without this property, is passed over.
        if (XGetWindowProperty(m_display, children[i], netName, 0, 1024, False, AnyPropertyType, &type, &format, &n,
                               &after, &data) != Success ||
            !data)
            continue;
        if (std::string(reinterpret_cast<const char*>(data), n) == title)
            found = children[i];
        XFree(data);
    }
    if (children)
        XFree(children);
    return found;
}

// Gives the window's input region, where clicks reach it, or its bounding region, relative to the
// window's own origin. found tells a missing window from one whose region is empty, as both return
// no rectangles.
std::vector<RECT> XClient::WindowShape(const std::string& title, bool input, bool* found)
{
    const RequestErrorTrap trap(m_display);
    std::vector<RECT> rects;
    const Window window = FindByTitle(title);
    *found = window != 0;
    if (!window)
        return rects;
    int count = 0, ordering = 0;
    XRectangle* shape = XShapeGetRectangles(m_display, window, input ? ShapeInput : ShapeBounding, &count, &ordering);
    for (int k = 0; shape && k < count; ++k)
        rects.push_back(RECT{shape[k].x, shape[k].y, shape[k].x + shape[k].width, shape[k].y + shape[k].height});
    if (shape)
        XFree(shape);
    return rects;
}

std::vector<RECT> XClient::MappedWindowsOfClass(const std::string& className)
{
    const RequestErrorTrap trap(m_display);
    std::vector<RECT> rects;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
        return rects;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        // IsViewable leaves out windows that exist but are not mapped.
        if (!XGetWindowAttributes(m_display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        XClassHint hint{};
        if (!XGetClassHint(m_display, children[i], &hint))
            continue;
        const bool matches = hint.res_class && className == hint.res_class;
        if (hint.res_name)
            XFree(hint.res_name);
        if (hint.res_class)
            XFree(hint.res_class);
        if (!matches)
            continue;
        int x = 0, y = 0;
        Window child = 0;
        // The position in the attributes is relative to the parent and its border; this gives the
        // inner corner in root coordinates, to which width and height are added.
        XTranslateCoordinates(m_display, children[i], root, 0, 0, &x, &y, &child);
        rects.push_back(RECT{x, y, x + attributes.width, y + attributes.height});
    }
    if (children)
        XFree(children);
    return rects;
}

// Asks the window to close the way a window manager does, leaving the decision to its program.
// True means that the message was sent, not that the window is gone.
bool XClient::RequestClose(const std::string& title)
{
    const RequestErrorTrap trap(m_display);
    const Window window = FindByTitle(title);
    if (!window)
        return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server sends the event to the client that created the window.
    XSendEvent(m_display, window, False, NoEventMask, &e);
    XSync(m_display, False);
    return true;
}

namespace {

// Starts argv[0] from the PATH with DISPLAY=display and settings, stdin and
// output on /dev/null, in a group of its own; the pid or -1.
pid_t SpawnOnDisplay(const std::string& display, const std::vector<std::string>& argv,
                     const std::vector<std::string>& settings)
{
    if (argv.empty())
        return -1;
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (std::string& w : words)
        args.push_back(w.data());
    args.push_back(nullptr);
    std::vector<std::string> own = settings;
    // DISPLAY comes last and so wins over one given in settings.
    own.push_back("DISPLAY=" + display);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        for (const std::string& setting : own) {
            const std::size_t equals = setting.find('=');
            ::setenv(setting.substr(0, equals).c_str(), setting.c_str() + equals + 1, 1);
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // A program that cannot be executed still yields a pid; its child then exits with 127.
    return pid;
}

} // namespace

ProgramOnDisplay::ProgramOnDisplay(const std::string& display, const std::vector<std::string>& argv,
                                   const std::vector<std::string>& settings)
    : m_pid(SpawnOnDisplay(display, argv, settings))
{
}

ProgramOnDisplay::~ProgramOnDisplay()
{
    // After Running() has reaped the child, its pid may belong to another process and must not be
    // signalled.
    if (m_pid <= 0 || m_reaped)
        return;
    ::kill(m_pid, SIGTERM);
    WaitChildFor(m_pid, 5000);   // kills it when it stays
}

bool ProgramOnDisplay::Running()
{
    if (m_pid <= 0 || m_reaped)
        return false;
    int status = 0;
    // With WNOHANG the call returns 0 while the program lives and its pid once it has ended. That
    // also reaps it, so m_reaped has to remember the answer for later calls.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
        m_reaped = true;
    return !m_reaped;
}

bool Xdotool(const std::string& display, const std::vector<std::string>& arguments, int timeoutMs)
{
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const pid_t pid = SpawnOnDisplay(display, argv, {});
    // A missing xdotool exits with 127 and so gives false, as does a failed fork or a run past the
    // time limit.
    return pid > 0 && WaitChildFor(pid, timeoutMs) == 0;
}

bool PumpUntil(const std::function<bool()>& condition, int timeoutMs, HWND dialog)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        MSG msg;
        // The queue is emptied before each check, so the condition sees the effect of the messages
        // that were waiting.
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // A message may destroy the dialog, so its handle is checked anew each time. What the
            // dialog handles itself, such as Tab, must not be dispatched again.
            if (dialog && IsWindow(dialog) && IsDialogMessage(dialog, &msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
        // The condition comes before the clock, so a timeout of 0 still pumps and checks once.
        if (condition())
            return true;
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace Vorlane::Testing
