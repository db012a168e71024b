#pragma once
// Tests on a real X display: an Xvfb server per fixture, child processes of
// the test program running one test with VORLANE_DISPLAY=x11, and X clients
// of the test's own: screenshots, XTest input, monitor splits, the clipboard
// and key grabs of "another program". Xlib stays inside xvfb.cpp.

#include "platform/ui/test_api.h"

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

struct _XDisplay;

namespace Vorlane::Testing {

// Xvfb -screen 0 1920x1080x24 (or another screen geometry and depth) on a
// display number of its own, started by the constructor and stopped by the
// destructor. The constructor returns once the server says it is ready, or
// has exited, however long that takes. The number stays taken until the
// destructor, also after Kill(), so no other server answers on it meanwhile.
// Running() is false (with Error() saying why, in the server's own words
// where it gave any) when the server could not start or does not answer.
class XvfbServer {
public:
    // extra: more arguments for Xvfb ("-extension", "MIT-SHM" to go without shared memory).
    explicit XvfbServer(const std::string& screen = "1920x1080x24", const std::vector<std::string>& extra = {});
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool Running() const { return m_pid > 0 && !m_display.empty(); }
    const std::string& Display() const { return m_display; }   // ":N"
    const std::string& Error() const { return m_error; }
    // Ends the server at once (SIGKILL), as a crash would.
    void Kill();
    pid_t Pid() const { return m_pid; }

private:
    std::string StartFailure(const std::string& name, bool wrote, const std::string& written, int log);

    pid_t m_pid = -1;
    int m_reservation = -1;   // the socket holding the display number
    std::string m_display;
    std::string m_error;
};

// Runs "<this program> --gtest_filter=<test>" (disabled tests included) in a
// new process with VORLANE_DISPLAY=x11 and DISPLAY=display (display empty:
// headless, DISPLAY unset), plus extra NAME=VALUE settings. Its stdout and
// stderr go to *output. Waits for the child's end, however long a loaded
// machine keeps it; a caller's timeoutMs above 0 kills it after that. The
// exit code; -1 when killed by a signal or the timeout.
struct ChildRun {
    int exitCode = -1;
    std::string output;
};
ChildRun RunTestInChild(const std::string& test, const std::string& display,
                        const std::vector<std::string>& settings = {}, int timeoutMs = 0);

// Another program on the display (DISPLAY=display, plus extra NAME=VALUE
// settings), its output discarded, in a process group of its own; the
// destructor ends it (SIGTERM, SIGKILL when it stays) and reaps it.
class ProgramOnDisplay {
public:
    ProgramOnDisplay(const std::string& display, const std::vector<std::string>& argv,
                     const std::vector<std::string>& settings = {});
    ~ProgramOnDisplay();
    ProgramOnDisplay(const ProgramOnDisplay&) = delete;
    ProgramOnDisplay& operator=(const ProgramOnDisplay&) = delete;

    bool Started() const { return m_pid > 0; }
    // Still running (not exited, not killed).
    bool Running();

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
};

// Runs xdotool with these arguments against the display: X input as a
// person's reaches the programs there. True when it exits with 0 (within
// timeoutMs; killed after).
bool Xdotool(const std::string& display, const std::vector<std::string>& arguments, int timeoutMs = 20000);

// A connection of the test's own to the display.
class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;
    bool Connected() const { return m_display != nullptr; }

    // The screen's pixels (root window coordinates).
    Ui::Test::Image Screenshot(const RECT& rect);

    // XTest input, flushed and synced with the server.
    void MoveTo(int x, int y);
    void Button(int button, bool down);   // 1 left, 2 middle, 3 right, 4/5 wheel
    void Click(int x, int y, int button = 1);
    void Key(unsigned long keysym, bool down);
    void PressKey(unsigned long keysym, const std::vector<unsigned long>& modifiers = {});
    // Characters as key presses, with Shift where the US keyboard needs it;
    // characters without a key go through a spare keycode remapped for them.
    void TypeText(const std::wstring& text);
    // Maps keysym's key to that keysym alone, dropping the server's own
    // actions on it (the keymap turns Ctrl+Alt+F1..F12 into screen switches).
    void PlainKey(unsigned long keysym);

    // Replaces the display's monitors (XRRSetMonitor): rects[primary] is primary.
    bool SetMonitors(const std::vector<RECT>& rects, std::size_t primary);
    // The CLIPBOARD as UTF8_STRING; empty when nobody offers it in time.
    std::string ReadClipboard(int timeoutMs = 5000);
    // XGrabKey on the root for keysym with the X modifier mask; false when refused.
    bool GrabKey(unsigned long keysym, unsigned modifierMask);

    // The bounding (or input) shape of the top-level X window with the
    // given WM_NAME, as rectangles; found false without such a window.
    std::vector<RECT> WindowShape(const std::string& title, bool input, bool* found);
    // The screen rectangles of the mapped top-level X windows whose WM_CLASS
    // class is className, in stacking order.
    std::vector<RECT> MappedWindowsOfClass(const std::string& className);
    // Asks the window with that title to close, as a window manager does
    // (WM_DELETE_WINDOW); false without such a window.
    bool RequestClose(const std::string& title);

private:
    unsigned KeycodeFor(unsigned long keysym, bool* shifted);
    // The top-level X window whose _NET_WM_NAME is title; 0 for none.
    unsigned long FindByTitle(const std::string& title);

    ::_XDisplay* m_display = nullptr;
    unsigned m_spare = 0;   // the keycode remapped for characters without a key
};

// Polls condition (pumping the calling thread's messages, through
// IsDialogMessage when a dialog is given) until it holds or timeoutMs passes.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs = 10000, HWND dialog = nullptr);

} // namespace Vorlane::Testing
