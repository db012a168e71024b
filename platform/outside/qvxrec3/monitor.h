#pragma once
// The system sound's level, reported every 100 ms of the media clock on a
// thread of its own.
#include "platform/outside/qvxrec3/qvxrec3.h"
#include <memory>
#include <mutex>
#include <thread>

namespace Devices {
class Pace;
}

namespace Qvxrec3 {

class Monitor : public std::enable_shared_from_this<Monitor> {
public:
    ~Monitor();
    void SetApplySpeakerVolume(bool apply);
    void SetCallback(BrsoVolumeCallback callback, void* context);
    // 0, or 25 without a system sound device, 1 when running already.
    DWORD Start();
    // Returns once no callback runs (at once on the monitor's own thread).
    void Stop();

private:
    void Run(std::shared_ptr<Devices::Pace> pace, std::int64_t due);
    std::mutex m_mutex;
    bool m_apply = false;
    BrsoVolumeCallback m_callback = nullptr;
    void* m_context = nullptr;
    bool m_stop = false;
    std::uint64_t m_generation = 0;
    std::thread m_thread;
};

} // namespace Qvxrec3
