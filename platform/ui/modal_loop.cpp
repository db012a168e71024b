// The modal loop under message boxes and dialogs, and the test API's callbacks
// that run inside the next one.

#include "platform/ui/modal_loop.h"

#include "platform/ui/message_queue.h"
#include "platform/ui/modal_loop_internal.h"
#include "platform/ui/test_api.h"
#include "platform/ui/thread_queue.h"
#include "platform/ui/window.h"

#include <deque>

namespace Ui::Detail {
namespace {

// Guarded by the UI lock.
class ModalCallbacks : public Win32::KernelObject {
public:
    // The object stays signalled as long as anything is queued. Taking one callback out resets
    // nothing by itself, so a loop with two queued callbacks does not sleep between them.
    bool IsSignaled(DWORD) const override { return !callbacks.empty(); }
    void Add(std::function<void(HWND)> callback)
    {
        // The callback goes in before the waiters are told, so a loop that wakes finds the queue
        // non-empty.
        callbacks.push_back(std::move(callback));
        NotifyWaiters();
    }
    std::deque<std::function<void(HWND)>> callbacks;
};

std::shared_ptr<ModalCallbacks>& TheCallbacks()
{
    static auto* callbacks = new std::shared_ptr<ModalCallbacks>(std::make_shared<ModalCallbacks>());
    return *callbacks;
}

} // namespace

std::shared_ptr<Win32::KernelObject> ModalCallbacksPending() { return TheCallbacks(); }

bool ModalCallbacksWaitingLocked() { return !TheCallbacks()->callbacks.empty(); }

bool RunModalCallback(HWND modal)
{
    std::function<void(HWND)> callback;
    {
        UiLock lock;
        auto& queue = TheCallbacks()->callbacks;
        if (queue.empty())
            return false;
        // The callback is moved out and the lock dropped before it runs, because it may queue
        // another callback or open a modal loop of its own.
        callback = std::move(queue.front());
        queue.pop_front();
    }
    callback(modal);
    return true;
}

} // namespace Ui::Detail

namespace Ui {

int RunModalLoop(HWND owner, HWND modal, const std::function<bool()>& done,
                 const std::function<bool(MSG&)>& preTranslate)
{
    using namespace Detail;
    const QueuePtr queue = CurrentQueue();
    {
        UiLock lock;
        // A count rather than a flag, because loops nest: a message box over a dialog makes it 2,
        // and leaving the box must still report the dialog's loop.
        ++queue->modalDepth;
    }
    bool disabledOwner = false;
    // Only an owner that this loop disabled is enabled again. A nested loop on an already disabled
    // owner leaves it disabled for the outer loop.
    if (owner && IsWindow(owner) && IsWindowEnabled(owner)) {
        EnableWindow(owner, FALSE);
        disabledOwner = true;
    }
    int result = 0;
    const std::vector<std::shared_ptr<Win32::KernelObject>> callbacks{ModalCallbacksPending()};
    while (!(done && done())) {
        MSG msg;
        if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // Callbacks run only when no message is waiting, one for each pass, so done() and the
            // queue are looked at between two of them.
            if (RunModalCallback(modal))
                continue;
            // Asked again before sleeping: PeekMessage also delivers sent messages, and one of
            // those may have finished the loop without leaving anything to wake it.
            if (done && done())
                break;
            WaitForQueue(callbacks, false, INFINITE, QS_ALLINPUT, false);
            continue;
        }
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            result = -1;
            break;
        }
        if (preTranslate && preTranslate(msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    // The owner may have been destroyed while the loop ran.
    if (disabledOwner && IsWindow(owner))
        EnableWindow(owner, TRUE);
    {
        UiLock lock;
        --queue->modalDepth;
    }
    return result;
}

bool InModalLoop()
{
    const Detail::QueuePtr queue = Detail::CurrentQueue();
    Detail::UiLock lock;
    return queue->modalDepth > 0;
}

} // namespace Ui

namespace Ui::Test {

void RunInNextModalLoop(std::function<void(HWND modal)> callback)
{
    if (!callback)
        return;
    Detail::UiLock lock;
    static_cast<Detail::ModalCallbacks&>(*Detail::TheCallbacks()).Add(std::move(callback));
}

} // namespace Ui::Test
