// The paced threads' registry and the test clock's settling.

#include "platform/devices/pace.h"

#include "platform/win32/time.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace Devices {

// Lets threads sleep until a media-clock time and lets a test clock wait for them to catch up.
// Paces share one mutex and one condition variable, and each publishes in m_waitingFor the time it
// sleeps for. AdvanceAndSettle moves the clock, wakes the sleepers and blocks until each
// registered pace is finished or sleeps for a time beyond the new clock. A pace told Due or Woken
// counts as working until it waits again or finishes.
struct PaceRegistry {
    std::mutex mutex;
    std::condition_variable changed;   // a pace's state changed, or the clock moved
    std::vector<Pace*> paces;

    static PaceRegistry& Get()
    {
        // Not destroyed at exit, so a pace that ends late can still lock the mutex.
        static auto* registry = new PaceRegistry;
        return *registry;
    }
};

namespace {
constexpr auto kNoPoll = std::chrono::milliseconds(3600 * 1000);
constexpr std::int64_t kFinished = INT64_MAX;
} // namespace

Pace::Pace(std::string name) : m_name(std::move(name))
{
    PaceRegistry& r = PaceRegistry::Get();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.paces.push_back(this);
}

Pace::~Pace()
{
    PaceRegistry& r = PaceRegistry::Get();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.paces.erase(std::remove(r.paces.begin(), r.paces.end(), this), r.paces.end());
    r.changed.notify_all();
}

Pace::Wait Pace::WaitUntil(std::int64_t due, const std::function<bool()>& woken, int pollMs)
{
    PaceRegistry& r = PaceRegistry::Get();
    for (;;) {
        // Called without the mutex, so woken() may take locks of its own. It wins over both Stop
        // and a due time.
        if (woken && woken()) {
            std::lock_guard<std::mutex> lock(r.mutex);
            m_waitingFor = -1;
            return Wait::Woken;
        }
        std::unique_lock<std::mutex> lock(r.mutex);
        if (m_stop) {
            m_waitingFor = kFinished;
            r.changed.notify_all();
            return Wait::Stopped;
        }
        const std::int64_t now = Win32::MediaClockNow();
        if (now >= due) {
            m_waitingFor = -1;
            return Wait::Due;
        }
        // Announced on a change alone, or each poll would wake the other waiters for nothing.
        if (m_waitingFor != due) {
            m_waitingFor = due;
            r.changed.notify_all();
        }
        m_wake = false;
        auto wait = pollMs > 0 ? std::chrono::milliseconds(pollMs) : kNoPoll;
        // Rounded up to whole milliseconds: 25000 units left give 3 ms, and 1 unit gives 1 ms
        // instead of a busy loop.
        if (!Win32::IsManualTicks())
            wait = std::min<std::chrono::milliseconds>(
                wait, std::chrono::milliseconds((due - now + 9999) / 10000));
        r.changed.wait_for(lock, wait, [&] { return m_stop || m_wake || Win32::MediaClockNow() >= due; });
    }
}

void Pace::Stop()
{
    PaceRegistry& r = PaceRegistry::Get();
    std::lock_guard<std::mutex> lock(r.mutex);
    // WaitUntil marks the pace finished when it sees this, so an advance still waits for work in
    // progress.
    m_stop = true;
    r.changed.notify_all();
}

bool Pace::Stopping() const
{
    PaceRegistry& r = PaceRegistry::Get();
    std::lock_guard<std::mutex> lock(r.mutex);
    return m_stop;
}

void Pace::Wake()
{
    PaceRegistry& r = PaceRegistry::Get();
    std::lock_guard<std::mutex> lock(r.mutex);
    m_wake = true;
    // Working until it has looked, so that an Advance right after waits for it.
    if (m_waitingFor != kFinished)
        m_waitingFor = -1;
    r.changed.notify_all();
}

void Pace::Finish()
{
    PaceRegistry& r = PaceRegistry::Get();
    std::lock_guard<std::mutex> lock(r.mutex);
    m_waitingFor = kFinished;
    r.changed.notify_all();
}

namespace Detail {

bool AdvanceAndSettle(std::int64_t units, int timeoutMs, std::string* hung)
{
    Win32::AdvanceMediaClock(units);
    const std::int64_t target = Win32::MediaClockNow();
    PaceRegistry& r = PaceRegistry::Get();
    std::unique_lock<std::mutex> lock(r.mutex);
    r.changed.notify_all();
    const auto settled = [&] {
        return std::all_of(r.paces.begin(), r.paces.end(), [&](const Pace* p) {
            // At a target of 400000 a pace waiting for 400000 is still due; one waiting for 800000
            // has settled.
            return p->m_waitingFor == kFinished || p->m_waitingFor > target;
        });
    };
    if (r.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), settled))
        return true;
    // The mutex has been held since the failed check, so the states read here are the ones that
    // failed it.
    for (const Pace* p : r.paces)
        if (p->m_waitingFor != kFinished && p->m_waitingFor <= target) {
            if (hung)
                *hung = p->m_name;
            break;
        }
    return false;
}

} // namespace Detail
} // namespace Devices
