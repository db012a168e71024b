// Posting and retrieving messages.

#include "platform/ui/message_queue.h"

#include "platform/ui/paint_internal.h"
#include "platform/ui/queue_sources.h"
#include "platform/ui/remote_windows.h"
#include "platform/ui/send.h"
#include "platform/ui/thread_queue.h"
#include "platform/ui/window.h"
#include "platform/win32/errors.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "platform/win32/time.h"

#include <algorithm>

namespace Ui::Detail {

POINT CursorPositionLocked();   // input.cpp

namespace {

// Stands for no window at all: GetMessage exempts it from the IsWindow check, and
// PassesFilterLocked answers it by looking for a null hwnd.
#define HWND_THREAD_ONLY (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)))

// Both ends are inclusive, and 0, 0 means no limit, so that pair cannot be used to pick out
// message 0 alone. A reversed pair such as first 10, last 5 accepts 12 and 3 but rejects 7.
bool InRange(UINT message, UINT first, UINT last)
{
    if (first == 0 && last == 0)
        return true;
    if (first > last)   // Windows treats a reversed range as everything outside it
        return message >= first || message <= last;
    return message >= first && message <= last;
}

// Time and cursor position are those of the moment the message is made, not of its retrieval.
// Callers hold the UiLock, as CursorPositionLocked expects.
MSG Make(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const POINT p = CursorPositionLocked();
    return MSG{window, message, wParam, lParam, GetTickCount(), p};
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Needs the UiLock. *error is written only on failure, so callers preset it with the error for the
// case where they never get this far.
bool PostLocked(ThreadQueue& queue, const MSG& msg, DWORD* error)
{
    if (!queue.alive) {
        *error = ERROR_INVALID_WINDOW_HANDLE;
        return false;
    }
    // Tested before the push, so the queue fills to exactly kPostedLimit. Characters from
    // TranslateMessage are queued without passing here.
    if (queue.posted.size() >= kPostedLimit) {
        *error = ERROR_NOT_ENOUGH_QUOTA;
        return false;
    }
    queue.posted.push_back(msg);
    // A hotkey raises QS_HOTKEY as well, so a wake mask that asks for hotkeys alone can match it.
    queue.ChangedLocked(msg.message == WM_HOTKEY ? (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE | QS_HOTKEY)
                                                 : (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE));
    return true;
}

// Scans from the oldest message on; those that fail the filter keep their place and order. With
// remove false the deque is left as it was.
bool TakeFrom(std::deque<MSG>& messages, HWND filter, UINT first, UINT last, bool remove, MSG* out)
{
    for (auto it = messages.begin(); it != messages.end(); ++it) {
        if (PassesFilterLocked(*it, filter, first, last)) {
            *out = *it;
            if (remove)
                messages.erase(it);
            return true;
        }
    }
    return false;
}

// The first input message passing the filter, keys addressed as they are taken.
bool TakeInput(ThreadQueue& q, HWND filter, UINT first, UINT last, bool remove, MSG* out)
{
    // The header has no increment because erase already yields the next element.
    for (auto it = q.input.begin(); it != q.input.end();) {
        // Works on a copy, so a message that is only peeked at stays unaddressed in the queue and
        // is addressed again at the next look.
        MSG m = *it;
        // An input message that cannot be addressed is dropped for good, even when the caller
        // asked not to remove anything. Addressing comes before the filter because the filter
        // compares the window.
        if (!AddressKeyLocked(q, &m)) {
            it = q.input.erase(it);
            continue;
        }
        if (PassesFilterLocked(m, filter, first, last)) {
            *out = m;
            if (remove)
                q.input.erase(it);
            return true;
        }
        ++it;
    }
    return false;
}

// One look at the queue, after running pending sends.
bool Peek(MSG* msg, HWND filter, UINT first, UINT last, UINT flags)
{
    // Must run before the lock is taken: handlers of sent messages are ordinary window code and
    // may post or peek themselves.
    ServeSends();
    const QueuePtr queue = CurrentQueue();
    const bool remove = (flags & PM_REMOVE) != 0;
    UiLock lock;
    ThreadQueue& q = *queue;
    // Everything queued up to now counts as seen, even what the filter rejects below. A later wait
    // for new input therefore does not return for it.
    q.changeBits = 0;
    MSG found{};
    bool have = TakeFrom(q.posted, filter, first, last, remove, &found);
    if (!have && TakeInput(q, filter, first, last, remove, &found)) {
        have = true;
        // Noted only on removal, so that peeking at the same input twice does not record it twice.
        if (remove)
            NoteInputLocked(q, found);
    }
    // WM_QUIT is a flag turned into a message here, and it stays set until removed. Only the range
    // is tested, so a caller filtering on one window still receives it.
    if (!have && q.quit && InRange(WM_QUIT, first, last)) {
        found = Make(nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0);
        if (remove)
            q.quit = false;
        have = true;
    }
    // There is no remove argument: taking WM_PAINT does not clear the need to paint, which stays
    // with the window.
    if (!have && InRange(WM_PAINT, first, last))
        have = NextPaintLocked(q, filter, &found);
    if (!have && InRange(WM_TIMER, first, last))
        have = NextTimerLocked(q, filter, remove, &found);
    if (!have)
        return false;
    // Recorded for peeked messages too, not only removed ones. The position packs x into the low
    // word and y into the high word: (100, 50) gives 50 * 65536 + 100 = 3276900.
    q.messageTime = static_cast<LONG>(found.time);
    q.messagePos = static_cast<DWORD>(MAKELONG(static_cast<WORD>(found.pt.x), static_cast<WORD>(found.pt.y)));
    *msg = found;
    return true;
}

// Maps a virtual key to a character by a fixed US layout. Bit 0x80 of a key state means held, bit
// 0x01 of Caps Lock means switched on; 0 means the key gives no character.
WCHAR CharacterOf(const MSG& msg, const BYTE* keys)
{
    const UINT vk = static_cast<UINT>(msg.wParam);
    const bool shift = (keys[VK_SHIFT] & 0x80) != 0;
    const bool control = (keys[VK_CONTROL] & 0x80) != 0;
    const bool caps = (keys[VK_CAPITAL] & 0x01) != 0;
    // The character travels in the upper 32 bits of lParam, which needs a 64-bit LPARAM.
    // TranslateMessage strips those bits from the character message.
    if (vk == VK_PACKET)
        return static_cast<WCHAR>(static_cast<ULONG_PTR>(msg.lParam) >> 32);
    if (vk >= 'A' && vk <= 'Z') {
        // Ctrl wins over Shift and Caps Lock: Ctrl+C gives 'C' - 'A' + 1 = 3.
        if (control)
            return static_cast<WCHAR>(vk - 'A' + 1);
        // Shift and Caps Lock cancel each other. With neither or both, 'A' (65) becomes 65 + 32 =
        // 97, 'a'.
        return static_cast<WCHAR>((shift != caps) ? vk : vk + 32);
    }
    // With Ctrl held, a key outside this table gives nothing, digits and space included, so the
    // tables below are for keys without Ctrl.
    if (control) {
        switch (vk) {
        case VK_OEM_4: return 0x1B;
        case VK_OEM_5: return 0x1C;
        case VK_OEM_6: return 0x1D;
        case VK_RETURN: return L'\n';
        case VK_BACK: return 0x7F;
        default: return 0;
        }
    }
    // Indexed by the digit, so the string begins with the symbol above 0; Shift+2 takes index 2,
    // '@'.
    if (vk >= '0' && vk <= '9')
        return shift ? L")!@#$%^&*("[vk - '0'] : static_cast<WCHAR>(vk);
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9)
        return static_cast<WCHAR>(L'0' + (vk - VK_NUMPAD0));
    switch (vk) {
    case VK_SPACE: return L' ';
    case VK_RETURN: return L'\r';
    case VK_BACK: return L'\b';
    case VK_TAB: return L'\t';
    case VK_ESCAPE: return 0x1B;
    case VK_MULTIPLY: return L'*';
    case VK_ADD: return L'+';
    case VK_SUBTRACT: return L'-';
    case VK_DECIMAL: return L'.';
    case VK_DIVIDE: return L'/';
    case VK_OEM_1: return shift ? L':' : L';';
    case VK_OEM_PLUS: return shift ? L'+' : L'=';
    case VK_OEM_COMMA: return shift ? L'<' : L',';
    case VK_OEM_MINUS: return shift ? L'_' : L'-';
    case VK_OEM_PERIOD: return shift ? L'>' : L'.';
    case VK_OEM_2: return shift ? L'?' : L'/';
    case VK_OEM_3: return shift ? L'~' : L'`';
    case VK_OEM_4: return shift ? L'{' : L'[';
    case VK_OEM_5: return shift ? L'|' : L'\\';
    case VK_OEM_6: return shift ? L'}' : L']';
    case VK_OEM_7: return shift ? L'"' : L'\'';
    default: return 0;
    }
}

} // namespace

// Needs the UiLock, as it walks the window tree. If the message's window can no longer be found,
// it has no parents to walk and only an exact handle match passes.
bool PassesFilterLocked(const MSG& msg, HWND filter, UINT first, UINT last)
{
    if (!InRange(msg.message, first, last))
        return false;
    if (!filter)
        return true;
    if (filter == HWND_THREAD_ONLY)
        return msg.hwnd == nullptr;
    if (msg.hwnd == filter)
        return true;
    // Messages of the filter window's children pass too.
    Window* w = FindLocked(msg.hwnd);
    for (Window* p = w ? w->parent : nullptr; p; p = p->parent)
        if (p->handle == filter)
            return true;
    return false;
}

} // namespace Ui::Detail

using namespace Ui::Detail;

BOOL GetMessage(LPMSG msg, HWND filter, UINT first, UINT last)
{
    if (!msg)
        return Fail(ERROR_INVALID_PARAMETER);
    // The -1 is nonzero, so a loop has to test for a result above 0 to stop on a bad filter.
    if (filter && filter != HWND_THREAD_ONLY && !IsWindow(filter)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    for (;;) {
        if (Peek(msg, filter, first, last, PM_REMOVE))
            return msg->message != WM_QUIT;
        // Peek has just cleared the change bits, so a message posted between Peek and this wait
        // still counts as new and ends it.
        WaitForQueue({}, false, INFINITE, QS_ALLINPUT, false);
    }
}

BOOL PeekMessage(LPMSG msg, HWND filter, UINT first, UINT last, UINT remove)
{
    if (!msg)
        return Fail(ERROR_INVALID_PARAMETER);
    return Peek(msg, filter, first, last, remove) ? TRUE : FALSE;
}

// A message already looked at and left in the queue does not end the wait; only something that
// came after that look does.
BOOL WaitMessage()
{
    WaitForQueue({}, false, INFINITE, QS_ALLINPUT, false);
    return TRUE;
}

// The high word tells what is in the queue, the low word what is new since the last look. For one
// unseen post, QS_POSTMESSAGE (8) gives 0x00080008, and asking again gives 0x00080000.
DWORD GetQueueStatus(UINT flags)
{
    ServeSends();
    const QueuePtr queue = CurrentQueue();
    UiLock lock;
    const DWORD status = queue->StatusLocked(GetTickCount64());
    const DWORD fresh = queue->changeBits & flags;
    // Only the bits asked for are marked as seen; other kinds stay new for later calls and waits.
    queue->changeBits &= ~flags;
    return (static_cast<DWORD>(status & flags) << 16) | fresh;
}

// Unlike GetQueueStatus, it runs no sends and leaves the change bits alone.
BOOL GetInputState()
{
    const QueuePtr queue = CurrentQueue();
    UiLock lock;
    return (queue->StatusLocked(GetTickCount64()) & (QS_KEY | QS_MOUSEBUTTON)) != 0;
}

LONG GetMessageTime()
{
    const QueuePtr queue = CurrentQueue();
    UiLock lock;
    return queue->messageTime;
}

DWORD GetMessagePos()
{
    const QueuePtr queue = CurrentQueue();
    UiLock lock;
    return queue->messagePos;
}

BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!window)
        return PostThreadMessage(GetCurrentThreadId(), message, wParam, lParam);
    if (window == HWND_BROADCAST) {
        {
            // The block ends the lock before the posts to other processes. A window whose queue is
            // full misses the message, and the broadcast still returns TRUE.
            UiLock lock;
            DWORD error = 0;
            for (const WindowPtr& w : TopLevelsLocked())
                if (!w->dead)
                    PostLocked(*w->queue, Make(w->handle, message, wParam, lParam), &error);
        }
        for (HWND w : Remote::BroadcastTargets())
            Remote::Post(w, message, wParam, lParam);
        return TRUE;
    }
    UiLock lock;
    Window* w = FindLocked(window);
    DWORD error = ERROR_INVALID_WINDOW_HANDLE;
    if (w && PostLocked(*w->queue, Make(window, message, wParam, lParam), &error))
        return TRUE;
    lock.unlock();
    // Tried only when no window of this process has the handle; a local post that failed is not
    // sent elsewhere.
    if (!w && Remote::IsForeignHandle(window))
        return Remote::Post(window, message, wParam, lParam);
    return Fail(error);
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Called for its side effect: it gives the calling thread a queue, so a thread can post to
    // itself before any other call here.
    if (threadId == GetCurrentThreadId())
        CurrentQueue();
    UiLock lock;
    QueuePtr queue = QueueOfThreadLocked(threadId);
    DWORD error = ERROR_INVALID_THREAD_ID;
    if (queue && PostLocked(*queue, Make(nullptr, message, wParam, lParam), &error))
        return TRUE;
    lock.unlock();
    // PostLocked reports a dead queue as a bad window handle, but this caller named a thread. A
    // quota error passes through unchanged.
    return Fail(error == ERROR_INVALID_WINDOW_HANDLE ? ERROR_INVALID_THREAD_ID : error);
}

// Sets a flag instead of queueing a message, so it works with a full queue, and several calls
// yield one WM_QUIT with the last exit code.
void PostQuitMessage(int exitCode)
{
    const QueuePtr queue = CurrentQueue();
    UiLock lock;
    queue->quit = true;
    queue->quitCode = exitCode;
    queue->ChangedLocked(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
}

BOOL TranslateMessage(const MSG* msg)
{
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
        return FALSE;
    const QueuePtr queue = CurrentQueue();
    UiLock lock;
    const WCHAR ch = CharacterOf(*msg, queue->keys);
    if (!ch)
        return FALSE;
    // The copy keeps the key's window, time and cursor position.
    MSG c = *msg;
    c.message = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    c.wParam = ch;
    c.lParam = static_cast<LPARAM>(static_cast<ULONG_PTR>(msg->lParam) & 0xFFFFFFFFu);
    // Right after the key, ahead of anything posted later.
    queue->posted.push_front(c);
    queue->ChangedLocked(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
    return TRUE;
}

LRESULT DispatchMessage(const MSG* msg)
{
    if (!msg)
        return 0;
    // The procedure to call comes from TimerProcLocked, not straight from lParam; if it returns
    // null, the message is dropped.
    if (msg->message == WM_TIMER && msg->lParam) {
        TIMERPROC proc;
        {
            const QueuePtr queue = CurrentQueue();
            UiLock lock;
            proc = TimerProcLocked(*queue, msg->hwnd, static_cast<UINT_PTR>(msg->wParam), msg->lParam);
        }
        // Called with the lock released, since the callback may use the UI functions itself.
        if (proc)
            proc(msg->hwnd, WM_TIMER, static_cast<UINT_PTR>(msg->wParam), GetTickCount());
        return 0;
    }
    if (!msg->hwnd)
        return 0;
    WindowPtr window = Find(msg->hwnd);
    if (!window)
        return 0;
    if (!IsOwnThread(*window)) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return 0;
    }
    if (msg->message == WM_PAINT) {
        // Drawing the frame may be all there was to do. With no update region and no internal
        // paint left, the window procedure is not called.
        PaintFrameIfDirty(window);
        UiLock lock;
        if (window->update.IsEmpty() && !window->internalPaint)
            return 0;
    }
    const LRESULT result = CallProcedure(window, msg->message, msg->wParam, msg->lParam);
    if (msg->message == WM_PAINT) {
        UiLock lock;
        // Otherwise an internal paint, which has no update region to validate, would stay pending
        // after it was handled.
        window->internalPaint = false;
    }
    return result;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask)
{
    // MWMO_INPUTAVAILABLE is never passed, so this form returns only for input that is new.
    return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags)
{
    // One place is kept back for the queue, whose result is WAIT_OBJECT_0 + count; at most 63
    // handles fit.
    if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count > 0 && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // All handles are resolved before waiting, so one bad handle fails the whole call, and the
    // shared pointers keep the objects alive during the wait.
    std::vector<std::shared_ptr<Win32::KernelObject>> objects;
    for (DWORD i = 0; i < count; ++i) {
        auto object = Win32::LookupHandle(handles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }
    return WaitForQueue(objects, (flags & MWMO_WAITALL) != 0, milliseconds, wakeMask,
                        (flags & MWMO_INPUTAVAILABLE) != 0);
}
