#pragma once
// Threads that work to the media clock: the video producers here, wave-in
// buffers and others elsewhere. While one is registered, the test clock's
// Advance waits until it has done what is due.

#include <cstdint>
#include <functional>
#include <string>

namespace Devices {

namespace Detail {
// Moves the media clock by units (100 ns), then waits until every pace waits
// for a later time or is finished. false with *hung naming one that did not
// get there within timeoutMs.
bool AdvanceAndSettle(std::int64_t units, int timeoutMs, std::string* hung);
} // namespace Detail

class Pace {
public:
    // Registers the calling layer's thread under name (named when it hangs).
    explicit Pace(std::string name);
    ~Pace();
    Pace(const Pace&) = delete;
    Pace& operator=(const Pace&) = delete;

    enum class Wait { Due, Stopped, Woken };
    // Waits until the media clock reaches due: Due; Stopped once Stop was
    // called; Woken when woken() holds (looked at on Wake() and every pollMs;
    // 0: on Wake() only). Everything before due counts as done while it waits.
    Wait WaitUntil(std::int64_t due, const std::function<bool()>& woken = {}, int pollMs = 20);
    // From any thread: WaitUntil returns Stopped from now on.
    void Stop();
    bool Stopping() const;
    // Makes WaitUntil look at woken() again.
    void Wake();
    // Done for good: Advance no longer waits for it (Stop and the destructor do so too).
    void Finish();

    const std::string& Name() const { return m_name; }

private:
    friend struct PaceRegistry;
    friend bool Detail::AdvanceAndSettle(std::int64_t, int, std::string*);
    std::string m_name;
    std::int64_t m_waitingFor = -1;   // -1 working; INT64_MAX finished
    bool m_stop = false;
    bool m_wake = false;
};

} // namespace Devices
