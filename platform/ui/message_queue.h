#pragma once
// Per-thread message queues: posting, sending within and across threads, and
// the retrieval loop.
//
// Every thread gets a queue on its first call here. A queue holds up to 10000
// posted messages; one more fails with ERROR_NOT_ENOUGH_QUOTA. Retrieval order:
// sent messages (run, never returned), posted messages, input, WM_QUIT,
// WM_PAINT, WM_TIMER.
//
// A send to another thread's window runs on that thread when it next sits in
// GetMessage, PeekMessage, WaitMessage, MsgWaitForMultipleObjects(Ex), a modal
// loop or a send of its own. While waiting for the reply the sender runs the
// sends addressed to it, so two threads sending to each other do not deadlock.
// WaitForSingleObject never runs sends.

#include "platform/ui/messages.h"
#include "platform/ui/ui_types.h"

using PDWORD_PTR = DWORD_PTR*;

// FALSE on WM_QUIT, -1 for an invalid window filter, else TRUE. filter: null
// for every message of the thread, a window for its messages (and its
// children's), (HWND)-1 for thread messages only.
BOOL GetMessage(LPMSG message, HWND filter, UINT first, UINT last);
inline BOOL GetMessageW(LPMSG message, HWND filter, UINT first, UINT last) { return GetMessage(message, filter, first, last); }
inline BOOL GetMessageA(LPMSG message, HWND filter, UINT first, UINT last) { return GetMessage(message, filter, first, last); }
BOOL PeekMessage(LPMSG message, HWND filter, UINT first, UINT last, UINT remove);
inline BOOL PeekMessageW(LPMSG message, HWND filter, UINT first, UINT last, UINT remove)
{
    return PeekMessage(message, filter, first, last, remove);
}
inline BOOL PeekMessageA(LPMSG message, HWND filter, UINT first, UINT last, UINT remove)
{
    return PeekMessage(message, filter, first, last, remove);
}
// Posts WM_CHAR / WM_SYSCHAR for a key message that produces a character.
BOOL TranslateMessage(const MSG* message);
// Calls the window's procedure (or a WM_TIMER's TIMERPROC) and returns its result.
LRESULT DispatchMessage(const MSG* message);
inline LRESULT DispatchMessageW(const MSG* message) { return DispatchMessage(message); }
inline LRESULT DispatchMessageA(const MSG* message) { return DispatchMessage(message); }
// Returns when the queue holds something new, running sends meanwhile.
BOOL WaitMessage();
DWORD GetQueueStatus(UINT flags);
BOOL GetInputState();
LONG GetMessageTime();
DWORD GetMessagePos();

// window null: a thread message of the calling thread. HWND_BROADCAST: every
// top-level window, shown or hidden, of every process of the account. Fails
// with ERROR_INVALID_WINDOW_HANDLE or ERROR_NOT_ENOUGH_QUOTA, and for a window
// of another process with ERROR_ACCESS_DENIED when the parameters of a system
// message are pointers (WM_SETTEXT, WM_COPYDATA and the like).
BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
inline BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return PostMessage(window, message, wParam, lParam);
}
// ERROR_INVALID_THREAD_ID when the thread has no queue.
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
inline BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    return PostThreadMessage(threadId, message, wParam, lParam);
}
void PostQuitMessage(int exitCode);

// 0 at once for a window that is gone or going; 0 when the target thread ends
// or destroys the window before answering.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
inline LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return SendMessage(window, message, wParam, lParam);
}
inline LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return SendMessage(window, message, wParam, lParam);
}
// 0 with ERROR_TIMEOUT when no answer came in time (the message may still run).
LRESULT SendMessageTimeout(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                           PDWORD_PTR result);
inline LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                                   UINT timeout, PDWORD_PTR result)
{
    return SendMessageTimeout(window, message, wParam, lParam, flags, timeout, result);
}
// Runs at once on the own thread; for another thread's window, queues the send
// and returns without waiting.
BOOL SendNotifyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
inline BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return SendNotifyMessage(window, message, wParam, lParam);
}
// Answers the send being handled now; the sender goes on with result.
BOOL ReplyMessage(LRESULT result);
BOOL InSendMessage();
DWORD InSendMessageEx(LPVOID reserved);

// WAIT_OBJECT_0 + count when the queue has new input matching wakeMask (any
// input, new or not, with MWMO_INPUTAVAILABLE); runs sends while waiting.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask);
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags);

