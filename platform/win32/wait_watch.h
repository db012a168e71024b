#pragma once
// Descriptors a thread reads itself while it waits. Within a WaitWatchScope,
// every wait of the thread (WaitForObjects and the waits over it) that has to
// sleep polls its own wake descriptor beside the watch's descriptors instead
// of sleeping on a condition, and runs the watch when one of them is readable;
// then it checks its objects again. A layer that would otherwise hand what a
// socket brings to a waiting thread lets that thread read it.

#include <cstddef>
#include <poll.h>
#include <vector>

namespace Win32 {

class WaitWatch {
public:
    // The wait is about to sleep: appends the descriptors to poll for reading.
    virtual void Enter(std::vector<pollfd>& fds) = 0;
    // Some of the descriptors Enter appended are ready (revents set); runs
    // without WaitLock. An entry set to fd -1 is polled no more in this wait.
    virtual void Ready(pollfd* fds, std::size_t count) = 0;
    // The wait ends; after the Enter that preceded it.
    virtual void Leave() = 0;
    // Whether something already read waits to be handled: then the wait does
    // not sleep, and Ready runs with every descriptor of the watch readable.
    virtual bool Pending() { return false; }

protected:
    ~WaitWatch() = default;
};

// Watches for the calling thread's waits while it lives; scopes nest.
class WaitWatchScope {
public:
    explicit WaitWatchScope(WaitWatch* watch);
    ~WaitWatchScope();
    WaitWatchScope(const WaitWatchScope&) = delete;
    WaitWatchScope& operator=(const WaitWatchScope&) = delete;

private:
    bool m_added;
};

namespace Detail {
// A thread waiting on its wake descriptor; NotifyWaiters signals it. Call
// with WaitLock held.
void AddDescriptorWaiter(int wakeFd);
void RemoveDescriptorWaiter(int wakeFd);
} // namespace Detail

} // namespace Win32
