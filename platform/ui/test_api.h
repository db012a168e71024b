#pragma once
// The in-process test API: input injection routed as real input, waiting for
// idle threads, callbacks inside modal loops, the message-box responder,
// rendering to PNG, and the simulated environment (monitors, a foreign
// foreground window, hot keys taken elsewhere, system colours, manual ticks).
// Nothing here is reachable from outside the process.

#include "platform/ui/ui_types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ui::Test {

// --- input ---------------------------------------------------------------
// Screen coordinates. The mouse goes to the capture window, else to the
// window under it (hit-tested with WM_NCHITTEST; disabled windows get
// nothing); a button press activates the top-level window first. Keys go to
// the focus window, or to the active window when nothing has the focus; a
// registered hot key combination posts WM_HOTKEY instead.
void MoveMouse(int x, int y);
// button: VK_LBUTTON, VK_RBUTTON or VK_MBUTTON.
void MouseButton(UINT button, bool down, int x, int y);
void Click(int x, int y, UINT button = 0x01);
// At a point in the window's client area.
void ClickClient(HWND window, int x, int y, UINT button = 0x01);
void DoubleClickClient(HWND window, int x, int y);
void MouseWheel(int delta, int x, int y);
void KeyDown(UINT virtualKey);
void KeyUp(UINT virtualKey);
// modifiers: MOD_SHIFT, MOD_CONTROL, MOD_ALT, pressed around the key.
void PressKey(UINT virtualKey, UINT modifiers = 0);
// Each character as its key (with Shift where needed) or, beyond the
// keyboard, as a VK_PACKET key carrying the character.
void TypeText(const std::wstring& text);

// --- idle and loops ------------------------------------------------------
// For another thread: waits until it sits in a message wait with nothing to
// do (no sends, posts, input, paint or due timer). For the calling thread:
// dispatches its messages until there are none. false on time-out or when
// the thread has no queue.
bool WaitForIdle(DWORD threadId, DWORD timeoutMs = 10000);
// WaitForIdle of the calling thread.
void PumpMessages();
// Waits, without serving it, until a send of message from another thread
// waits unanswered for the thread; false on time-out or when the thread has
// no queue.
bool WaitForPendingSend(DWORD threadId, UINT message, DWORD timeoutMs = 10000);
// The next modal loop (message box, dialog, RunModalLoop on any thread) runs
// callback on its own thread once it is idle, with its modal window.
void RunInNextModalLoop(std::function<void(HWND modal)> callback);

// --- message boxes -------------------------------------------------------
struct MessageBoxCall {
    HWND owner = nullptr;
    HWND box = nullptr;
    DWORD threadId = 0;
    std::wstring text;
    std::wstring caption;
    UINT type = 0;
    int answer = 0;
};

// While it lives, every message box goes to it: each box takes the first
// expectation whose text (if given) is part of the box's text and answers
// with its button. A box nobody expected calls the unexpected handler (by
// default: prints the box and aborts, which fails the test at once). A
// handler returning 0 leaves the box open for injected input.
class MessageBoxResponder {
public:
    MessageBoxResponder();
    ~MessageBoxResponder();
    MessageBoxResponder(const MessageBoxResponder&) = delete;
    MessageBoxResponder& operator=(const MessageBoxResponder&) = delete;

    // Answers the next box with answer (IDOK, IDYES, ...); textPart empty matches any box.
    MessageBoxResponder& Expect(int answer, const std::wstring& textPart = {});
    // Answers every further box with answer once the expectations are used.
    MessageBoxResponder& AnswerAll(int answer);
    MessageBoxResponder& OnUnexpected(std::function<int(const MessageBoxCall&)> handler);

    std::vector<MessageBoxCall> Calls() const;
    // Expectations not yet met.
    size_t Pending() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// --- rendering -----------------------------------------------------------
// Pixels as 0x00RRGGBB, row by row.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    COLORREF At(int x, int y) const;   // CLR_INVALID outside
    bool Empty() const { return pixels.empty(); }
};
// The window as last painted, frame included (after its thread painted what
// was pending: the calling thread's paints run first, another thread is
// waited for until idle). The whole screen: the virtual screen with the
// visible top-level windows in z-order over the desktop colour, cut by their
// window regions and blended by their layered alpha.
Image RenderWindow(HWND window);
Image RenderScreen();
bool SavePng(const Image& image, const std::string& path);
Image LoadPng(const std::string& path);
// Pixels whose channels differ by more than channelTolerance; -1 for different sizes.
long CountDifferentPixels(const Image& a, const Image& b, int channelTolerance = 0);

// --- environment ---------------------------------------------------------
struct MonitorLayout {
    RECT rect;
    RECT work;   // empty: rect
    UINT dpi = 96;
    bool primary = false;
};
// Replaces the set (one must be primary: the first one otherwise) and sends
// WM_DISPLAYCHANGE to every top-level window. An empty set restores the
// default monitor.
void SetMonitors(const std::vector<MonitorLayout>& monitors);
// While on, a window of another program is in front: GetForegroundWindow
// gives its handle (its thread and process are not ours; messages to it go
// nowhere), keys go nowhere, and with lockForeground SetForegroundWindow
// fails unless the calling thread is attached (AttachThreadInput) to its
// thread. Activating one of our windows (a click, SetActiveWindow) ends it.
void SetForeignForeground(bool foreign, bool lockForeground = true);
// Another program holds the combination: RegisterHotKey fails with 1409.
void TakeHotKeyElsewhere(UINT modifiers, UINT virtualKey);
void ReleaseHotKeysElsewhere();
// The Windows 10 defaults again (with WM_SYSCOLORCHANGE).
void ResetSystemColors();
// Manual ticks: the tick count stands still until AdvanceTicks moves it;
// timers fire only then. Off restores the machine's tick count.
void SetManualTicks(bool manual);
// Moves the manual tick count and wakes every waiting thread.
void AdvanceTicks(DWORD milliseconds);

} // namespace Ui::Test
