/*
 * Blocks a thread until a handle is signalled while its window messages are still handled. The
 * outer loop sleeps until the handle or the message queue has something; the helper then drains
 * the queue and looks at the handle again after each message.
 */
#include "timeline/wait/wait_with_message_pump.h"

#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "platform/win32/sync.h"

namespace {

// Takes and dispatches every queued message, stopping early once the handle
// is signalled. Returns TRUE when it was.
bool PumpUntilSignalled(HANDLE handle, bool& quit, WPARAM& quitCode)
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        // A thread message has no window to ask, so it takes the Unicode path; otherwise retrieval
        // and dispatch must both match the window's character set.
        const bool unicode = msg.hwnd == nullptr || IsWindowUnicode(msg.hwnd);
        const BOOL got = unicode ? GetMessageW(&msg, nullptr, 0, 0) : GetMessageA(&msg, nullptr, 0, 0);
        if (got > 0) {
            TranslateMessage(&msg);
            if (unicode)
                DispatchMessageW(&msg);
            else
                DispatchMessageA(&msg);
        } else if (got == 0) {
            quit = true;
            quitCode = msg.wParam;
        }
        if (WaitForSingleObject(handle, 0) == WAIT_OBJECT_0)
            return true;
    }
    return false;
}

} // namespace

BOOL WaitWithMessagePump(HANDLE handle)
{
    bool quit = false;
    WPARAM quitCode = 0;
    BOOL result = FALSE;
    for (;;) {
        // MWMO_INPUTAVAILABLE also wakes for input that a peek has already seen but left queued;
        // without it the wait could sleep through such messages.
        const DWORD wait = MsgWaitForMultipleObjectsEx(1, &handle, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (wait == WAIT_OBJECT_0) {
            result = TRUE;
            break;
        }
        if (wait != WAIT_OBJECT_0 + 1)
            break;
        if (PumpUntilSignalled(handle, quit, quitCode)) {
            result = TRUE;
            break;
        }
    }
    if (quit)
        PostQuitMessage(static_cast<int>(quitCode));
    return result;
}
