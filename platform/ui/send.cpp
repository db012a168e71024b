// Sends: within a thread a direct call; across threads a record queued for
// the target thread, which runs it in its next message wait while the sender
// waits and runs the sends addressed to itself.

#include "platform/ui/send.h"

#include "platform/ui/message_queue.h"
#include "platform/ui/remote_windows.h"
#include "platform/ui/thread_queue.h"
#include "platform/win32/errors.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

#include <chrono>

namespace Ui::Detail {
namespace {

// Signalled when the send is answered or a send arrives for the waiting thread.
class ReplyWait : public Win32::KernelObject {
public:
    ReplyWait(SendPtr send, QueuePtr self) : m_send(std::move(send)), m_self(std::move(self)) {}
    // An incoming send also ends the wait, so that the target can send back while it handles ours;
    // otherwise two threads sending to each other would wait for ever.
    bool IsSignaled(DWORD) const override { return m_send->done || !m_self->incoming.empty(); }

private:
    SendPtr m_send;
    QueuePtr m_self;
};

// Queues a send to the window's thread. false when the window is gone or
// going or its thread no longer runs.
bool Queue(const WindowPtr& window, const SendPtr& send)
{
    UiLock lock;
    // Tested under the same lock as the push, so the window's state cannot change between the two.
    if (window->dead || window->destroying || !window->queue->alive)
        return false;
    window->queue->incoming.push_back(send);
    window->queue->ChangedLocked(QS_SENDMESSAGE);
    return true;
}

// Waits for the answer; false on time-out (the send is withdrawn if it has not started).
bool AwaitReply(const WindowPtr& window, const SendPtr& send, DWORD timeout)
{
    using Clock = std::chrono::steady_clock;
    const QueuePtr self = CurrentQueue();
    // With INFINITE the deadline is never read; the 0 merely keeps that huge number out of the
    // sum.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout == INFINITE ? 0 : timeout);
    std::vector<std::shared_ptr<Win32::KernelObject>> wait{std::make_shared<ReplyWait>(send, self)};
    for (;;) {
        // Has to come before each wait: ReplyWait stays signalled while incoming holds anything,
        // so the loop would spin without making progress.
        ServeSends();
        DWORD remaining = INFINITE;
        if (timeout != INFINITE) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // Worked out anew each round, so time spent serving sends counts: with a timeout of
            // 100 and 130 already gone, left is -30 and the wait becomes a mere poll.
            remaining = left > 0 ? static_cast<DWORD>(left) : 0;
        }
        const DWORD result = Win32::WaitForObjects(wait, false, remaining);
        UiLock lock;
        // Looked at before the wait's result, so an answer that arrives just as time runs out
        // still counts.
        if (send->done)
            return true;
        if (result == WAIT_TIMEOUT || result == WAIT_FAILED) {
            // A send still in incoming has not started and is taken out, so it cannot run after
            // the caller gave up. One that ServeSends has already taken is not found here and runs
            // on, its result unread.
            auto& incoming = window->queue->incoming;
            for (auto it = incoming.begin(); it != incoming.end(); ++it)
                if (*it == send) {
                    incoming.erase(it);
                    break;
                }
            return false;
        }
    }
}

// Queues the send and waits. A refused send and a time-out both give 0, but only the time-out sets
// timedOut, which is never reset here, so the caller must start it at false.
LRESULT SendAcross(const WindowPtr& window, const SendPtr& send, DWORD timeout, bool* timedOut)
{
    if (!Queue(window, send))
        return 0;
    if (!AwaitReply(window, send, timeout)) {
        if (timedOut)
            *timedOut = true;
        return 0;
    }
    UiLock lock;
    return send->result;
}

// The window without setting an error when there is none here.
WindowPtr FindQuiet(HWND handle)
{
    UiLock lock;
    return FindSharedLocked(handle);
}

// Picks the path by where the window lives: Remote for a foreign handle, a direct call on its own
// thread, otherwise a record and a wait. The direct call runs to its end whatever the timeout.
LRESULT Send(HWND handle, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout, bool* timedOut)
{
    WindowPtr window = FindQuiet(handle);
    if (!window) {
        if (Remote::IsForeignHandle(handle))
            return Remote::Send(handle, message, wParam, lParam, timeout, timedOut);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (IsOwnThread(*window))
        return CallProcedure(window, message, wParam, lParam);
    auto send = std::make_shared<SendRecord>();
    send->window = handle;
    send->message = message;
    send->wParam = wParam;
    send->lParam = lParam;
    send->senderThread = GetCurrentThreadId();
    return SendAcross(window, send, timeout, timedOut);
}

// Every top-level window of the desktop: this process's, then the others'.
std::vector<HWND> BroadcastTargets()
{
    std::vector<HWND> targets;
    {
        // Only the handles are collected under the lock. The sends come later, and Send looks each
        // window up again, since procedures run in between may destroy some of them.
        UiLock lock;
        for (const WindowPtr& w : TopLevelsLocked())
            if (!w->dead)
                targets.push_back(w->handle);
    }
    const std::vector<HWND> others = Remote::BroadcastTargets();
    targets.insert(targets.end(), others.begin(), others.end());
    return targets;
}

} // namespace

LRESULT CallProcedure(const WindowPtr& window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WNDPROC proc;
    {
        // The lock covers reading proc but not the call, as a procedure may run long or send to a
        // thread that needs the lock.
        UiLock lock;
        if (window->dead)
            return 0;
        proc = window->proc;
    }
    return proc ? proc(window->handle, message, wParam, lParam) : 0;
}

LRESULT RunOnWindowThread(const WindowPtr& window, std::function<LRESULT()> task)
{
    if (IsOwnThread(*window))
        return task();
    // The task travels in the same record as a message; ServeSends runs it in place of the window
    // procedure.
    auto send = std::make_shared<SendRecord>();
    send->window = window->handle;
    send->task = std::move(task);
    send->senderThread = GetCurrentThreadId();
    return SendAcross(window, send, INFINITE, nullptr);
}

// Runs the sends waiting for this thread in order of arrival until none is left. The count
// includes those answered with 0 because their window was gone.
int ServeSends()
{
    const QueuePtr queue = CurrentQueue();
    int served = 0;
    for (;;) {
        SendPtr send;
        WindowPtr window;
        {
            UiLock lock;
            if (queue->incoming.empty())
                return served;
            send = queue->incoming.front();
            queue->incoming.pop_front();
            // Looked up afresh, as the window may have gone since the send was queued. The record
            // is finished all the same, or its sender would go on waiting.
            window = FindSharedLocked(send->window);
            if (!window || window->destroying) {
                send->FinishLocked(0, true);
                ThreadQueue::Notify();
                ++served;
                continue;
            }
            // handling works as a stack: a procedure run below may itself send and, while it
            // waits, serve further sends. The back entry is the one now running, which
            // ReplyMessage and InSendMessage consult.
            queue->handling.push_back(send);
        }
        const LRESULT result =
            send->task ? send->task() : CallProcedure(window, send->message, send->wParam, send->lParam);
        UiLock lock;
        queue->handling.pop_back();
        // ReplyMessage may have answered already; its result then stands and the procedure's
        // return value is dropped.
        if (!send->done)
            send->FinishLocked(result, false);
        ThreadQueue::Notify();
        ++served;
    }
}

} // namespace Ui::Detail

using namespace Ui::Detail;

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window == HWND_BROADCAST) {
        for (HWND w : BroadcastTargets())
            Send(w, message, wParam, lParam, INFINITE, nullptr);
        return 0;
    }
    return Send(window, message, wParam, lParam, INFINITE, nullptr);
}

LRESULT SendMessageTimeout(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT, UINT timeout,
                           PDWORD_PTR result)
{
    if (window == HWND_BROADCAST) {
        // The timeout starts again for each window, so three silent windows of other threads with
        // a timeout of 100 can take about 300 milliseconds.
        for (HWND w : BroadcastTargets())
            Send(w, message, wParam, lParam, timeout, nullptr);
        if (result)
            *result = 0;
        return TRUE;
    }
    if (!FindQuiet(window)) {
        if (!Remote::IsForeignHandle(window)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        bool failed = false;
        // Calls Remote directly rather than through Send, because failed tells a failed send from
        // an answer of 0.
        const LRESULT answer = Remote::Send(window, message, wParam, lParam, timeout, nullptr, &failed);
        if (failed)
            return 0;
        if (result)
            *result = static_cast<DWORD_PTR>(answer);
        return TRUE;
    }
    bool timedOut = false;
    const LRESULT answer = Send(window, message, wParam, lParam, timeout, &timedOut);
    if (timedOut) {
        SetLastError(ERROR_TIMEOUT);
        return 0;
    }
    if (result)
        *result = static_cast<DWORD_PTR>(answer);
    return TRUE;
}

// Does not wait for a window of another thread in this process: the record is queued and the
// caller goes on. A window of the calling thread still runs its procedure before this returns.
BOOL SendNotifyMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (handle == HWND_BROADCAST) {
        for (HWND w : BroadcastTargets())
            SendNotifyMessage(w, message, wParam, lParam);
        return TRUE;
    }
    WindowPtr window = FindQuiet(handle);
    if (!window) {
        if (Remote::IsForeignHandle(handle))
            return Remote::SendNotify(handle, message, wParam, lParam);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (IsOwnThread(*window)) {
        CallProcedure(window, message, wParam, lParam);
        return TRUE;
    }
    auto send = std::make_shared<SendRecord>();
    send->window = handle;
    send->message = message;
    send->wParam = wParam;
    send->lParam = lParam;
    send->notify = true;
    send->senderThread = GetCurrentThreadId();
    if (!Queue(window, send)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// Answers the innermost send early, so its sender goes on while the procedure is still running. A
// second reply to the same send gives FALSE.
BOOL ReplyMessage(LRESULT result)
{
    const QueuePtr queue = CurrentQueue();
    UiLock lock;
    if (queue->handling.empty() || queue->handling.back()->done)
        return FALSE;
    SendRecord& send = *queue->handling.back();
    send.FinishLocked(result, false);
    ThreadQueue::Notify();
    return TRUE;
}

BOOL InSendMessage()
{
    const QueuePtr queue = CurrentQueue();
    UiLock lock;
    // A task from RunOnWindowThread is no message, so its code does not count as inside a send.
    return !queue->handling.empty() && !queue->handling.back()->task;
}

DWORD InSendMessageEx(LPVOID)
{
    const QueuePtr queue = CurrentQueue();
    UiLock lock;
    if (queue->handling.empty() || queue->handling.back()->task)
        return ISMEX_NOSEND;
    const SendRecord& send = *queue->handling.back();
    DWORD flags = send.notify ? ISMEX_NOTIFY : ISMEX_SEND;
    // A notification has no waiting sender, so it is not marked as replied even after
    // ReplyMessage.
    if (send.done && !send.notify)
        flags |= ISMEX_REPLIED;
    return flags;
}
