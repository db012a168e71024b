#pragma once
// A thread's message queue (internal): posted and input messages, sends
// waiting to run, timers, the quit flag and the thread's input state.
// Guarded by the UI lock (WaitLock).

#include "platform/ui/message_queue.h"
#include "platform/ui/window_table.h"
#include "platform/win32/handle.h"

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace Ui::Detail {

constexpr std::size_t kPostedLimit = 10000;

// A message sent to another thread, or work run on it as a send.
struct SendRecord {
    HWND window = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::function<LRESULT()> task;   // instead of a message
    DWORD senderThread = 0;
    bool notify = false;             // nobody waits (SendNotifyMessage)
    // Called once with the UI lock held when the send is answered or fails
    // (a send from another process answers its sender); must not block.
    std::function<void(LRESULT result, bool failed)> finished;
    // Guarded by the UI lock.
    bool done = false;               // answered, failed or replied
    LRESULT result = 0;

    void FinishLocked(LRESULT answer, bool failed)
    {
        done = true;
        result = answer;
        if (finished) {
            auto call = std::move(finished);
            finished = nullptr;
            call(answer, failed);
        }
    }
};
using SendPtr = std::shared_ptr<SendRecord>;

struct Timer {
    HWND window = nullptr;
    UINT_PTR id = 0;
    UINT elapse = 0;
    TIMERPROC proc = nullptr;
    ULONGLONG due = 0;
};

struct ThreadQueue : Win32::KernelObject {
    explicit ThreadQueue(DWORD id) : threadId(id) {}
    bool IsSignaled(DWORD) const override { return false; }
    bool IsWaitable() const override { return false; }

    // QS_* bits of what is there now (sends, posts, input, paint, due timers).
    DWORD StatusLocked(ULONGLONG now) const;
    // Earliest due time among the timers; 0 when none.
    ULONGLONG NextDueLocked() const;
    // Records new arrivals and wakes every waiting thread.
    void ChangedLocked(DWORD bits);
    // Drops messages, timers and paint accounting of a window going away.
    void ForgetWindowLocked(HWND window);
    // Fails every send not yet run (they return 0).
    void FailSendsLocked(HWND windowOrAll);

    const DWORD threadId;
    bool alive = true;
    std::deque<MSG> posted;
    std::deque<MSG> input;
    std::deque<SendPtr> incoming;
    bool apartmentCalls = false;     // COM calls wait for this thread's apartment
    std::vector<SendPtr> handling;   // sends being run now, innermost last
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    int paintCount = 0;              // windows with something to paint
    DWORD changeBits = 0;            // QS bits that arrived since the last look
    int wakeFd = -1;                 // also signalled on arrivals while the thread polls a socket
    bool waiting = false;            // blocked in a message wait
    int modalDepth = 0;
    UINT_PTR nextThreadTimer = 1;

    // Input state of the thread.
    HWND focus = nullptr;
    HWND active = nullptr;
    HWND capture = nullptr;
    BYTE keys[256] = {};             // as of the last input message retrieved
    LONG messageTime = 0;
    DWORD messagePos = 0;

    static void Notify() { NotifyWaiters(); }
};
using QueuePtr = std::shared_ptr<ThreadQueue>;

// The calling thread's queue, made on first use.
QueuePtr CurrentQueue();
QueuePtr CurrentQueueLocked();
// The queue of a thread that has one; null otherwise.
QueuePtr QueueOfThreadLocked(DWORD threadId);

// Waits until the calling thread's queue holds something in mask (new since
// the last look, or any with inputAvailable), running sends meanwhile, or one
// of objects is signalled, or the time is up. Returns WAIT_OBJECT_0 + i for
// objects[i], WAIT_OBJECT_0 + objects.size() for the queue, WAIT_TIMEOUT, or
// WAIT_FAILED.
DWORD WaitForQueue(const std::vector<std::shared_ptr<Win32::KernelObject>>& objects, bool waitAll,
                   DWORD milliseconds, DWORD mask, bool inputAvailable);

// Runs every send waiting for the calling thread. Returns how many ran.
int ServeSends();

} // namespace Ui::Detail
