#pragma once
// The parts of message retrieval that live with their concept (internal).
// All with the UI lock held.

#include "platform/ui/thread_queue.h"

namespace Ui::Detail {

// Whether msg passes a GetMessage/PeekMessage filter.
bool PassesFilterLocked(const MSG& msg, HWND filter, UINT first, UINT last);
// A WM_PAINT for the first window of the thread needing paint (parents first).
bool NextPaintLocked(ThreadQueue& queue, HWND filter, MSG* msg);
// A WM_TIMER for the first due timer; with remove, the timer is due again one
// interval from now.
bool NextTimerLocked(ThreadQueue& queue, HWND filter, bool remove, MSG* msg);
// Gives a key message queued without a window the window that has the
// thread's focus now, or, as a system key, the active window; false when
// the thread has neither (the key is dropped).
bool AddressKeyLocked(ThreadQueue& queue, MSG* msg);
// Updates the thread's key state when it takes an input message.
void NoteInputLocked(ThreadQueue& queue, const MSG& msg);
// The TIMERPROC of a live timer of the calling thread, or null.
TIMERPROC TimerProcLocked(ThreadQueue& queue, HWND window, UINT_PTR id, LPARAM claimed);

} // namespace Ui::Detail
