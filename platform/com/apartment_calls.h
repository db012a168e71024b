#pragma once
// Calls into a single-threaded apartment: a call from another process for an
// object of an STA is queued for the apartment's thread and runs there
// wherever that thread waits for messages: in CoWaitForMultipleHandles, in
// its own outgoing calls, and in the message waits of the window layer,
// which installs a delivery callback that wakes the thread when a call is
// queued (SetCallDelivery) and serves the queue (ServeQueuedCalls). The window
// layer also installs the wait an STA's thread uses in COM (SetMessageWait),
// so that its window messages are dispatched while it waits for its own
// outgoing calls and in CoWaitForMultipleHandles, as in a modal loop.
// Multithreaded objects are called on the channel's threads.

#include "platform/com/unknown.h"
#include "platform/win32/handle.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#define COWAIT_WAITALL 0x1
#define COWAIT_ALERTABLE 0x2
#define COWAIT_INPUTAVAILABLE 0x4
#define RPC_S_CALLPENDING COM_HRESULT(0x80010115)

// Waits for any of handles (all of them with COWAIT_WAITALL) up to timeout
// milliseconds, serving the calls queued for the thread's apartment
// meanwhile. *index is the signalled handle's; RPC_S_CALLPENDING on time-out.
HRESULT CoWaitForMultipleHandles(DWORD flags, DWORD timeout, ULONG count, HANDLE* handles, LPDWORD index);

namespace Com {

// Wakes thread threadId (from any thread) because a call waits for it.
using CallDelivery = void (*)(DWORD threadId);
void SetCallDelivery(CallDelivery delivery);
// Waits for any of handles up to milliseconds like WaitForMultipleObjects,
// dispatching the calling thread's window messages meanwhile; returns
// WAIT_OBJECT_0 + i, WAIT_TIMEOUT or WAIT_FAILED.
using MessageWait = DWORD (*)(DWORD count, const HANDLE* handles, DWORD milliseconds);
void SetMessageWait(MessageWait wait);
// Runs the calls queued for the calling thread's apartment; 0 outside an STA.
int ServeQueuedCalls();

} // namespace Com

namespace Com::Detail {

class CallQueue {
public:
    explicit CallQueue(DWORD threadId);
    ~CallQueue();

    DWORD ThreadId() const { return m_threadId; }
    HANDLE Event() const { return m_event; }
    // Runs work on the apartment's thread and waits for it; false (work not
    // run) when the apartment has ended. On the apartment's own thread the
    // work runs at once.
    bool Run(const std::function<void()>& work);
    // Queues work for the apartment's thread without waiting; false when the
    // apartment has ended. refused runs instead when the apartment ends first.
    bool Post(std::function<void()> work, std::function<void()> refused);
    // Runs what is queued, on the apartment's thread.
    int Serve();
    // Serves queued calls until done() holds (and, on the apartment's thread
    // with a message wait installed, its window messages); Wake() makes it
    // look again.
    void ServeUntil(const std::function<bool()>& done);
    void Wake();
    // The apartment ends: queued and later calls are refused.
    void Close();

private:
    struct Item {
        std::function<void()> work;
        std::function<void()> onRefusal; // a posted item's
        bool finished = false;
        bool refused = false;
    };

    DWORD m_threadId;
    HANDLE m_event;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<Item>> m_items;
    bool m_closed = false;
};

// The calling thread's STA queue; null in the MTA or outside COM.
std::shared_ptr<CallQueue> CurrentCallQueue();

} // namespace Com::Detail
