/*
 * Reports the loudness of the system sound to a callback at a steady pace. Start checks for a
 * device and launches Run on a thread; Run waits for each due time, reads the level, scales it by
 * the speaker volume if asked and calls back. The mutex guards the settings, the stop flag and
 * m_generation, which Stop raises to end the wait. Start needs a Monitor owned by a shared_ptr, as
 * the thread holds one.
 */
#include "platform/outside/qvxrec3/monitor.h"
#include "platform/devices/pace.h"
#include "platform/outside/qvxrec3/system_sound.h"
#include "platform/win32/time.h"

#include <cmath>
#include <log4cxx/logger.h>

namespace Qvxrec3 {
namespace {

log4cxx::LoggerPtr MonitorLog() { return log4cxx::Logger::getLogger("Qvxrec3.Monitor"); }
// Media clock units of 100 ns: 100 ms = 1,000,000.
constexpr std::int64_t kPeriod = 100 * 10000;   // 100 ms

} // namespace

Monitor::~Monitor()
{
    Stop();
}

void Monitor::SetApplySpeakerVolume(bool apply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_apply = apply;
}

void Monitor::SetCallback(BrsoVolumeCallback callback, void* context)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback = callback;
    m_context = context;
}

DWORD Monitor::Start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable())
        return BRSO_ERROR_INVALID_CONFIGURATION_STATE;
    if (FindLoopback().id.empty()) {
        LOG4CXX_ERROR(MonitorLog(), "Start(): no system sound device");
        return BRSO_ERROR_SYSTEM_AUDIO_SETUP_FAILED;
    }
    m_stop = false;
    // Made here, so that the clock waits for the first report at once.
    auto pace = std::make_shared<Devices::Pace>("qvxrec3 monitor");
    const std::int64_t due = Win32::MediaClockNow() + kPeriod;
    m_thread = std::thread([self = shared_from_this(), pace, due] { self->Run(pace, due); });
    return 0;
}

void Monitor::Stop()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set before the join, and the thread moved out, so that the mutex is free while Stop
        // waits: Run takes it to see the flag.
        m_stop = true;
        ++m_generation;
        thread = std::move(m_thread);
    }
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();   // from its own callback: it ends after the callback returns
    else
        thread.join();
}

void Monitor::Run(std::shared_ptr<Devices::Pace> shared, std::int64_t due)
{
    Devices::Pace& pace = *shared;
    Loopback loopback = FindLoopback();
    StartLoopback(loopback, 48000, 2);
    for (;;) {
        std::uint64_t generation = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                break;
            generation = m_generation;
        }
        const auto woken = [&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_generation != generation;
        };
        const Devices::Pace::Wait wait = pace.WaitUntil(due, woken);
        if (wait == Devices::Pace::Wait::Stopped)
            break;
        if (wait == Devices::Pace::Wait::Woken)
            continue;
        BrsoVolumeCallback callback = nullptr;
        void* context = nullptr;
        bool apply = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                break;
            // Copied so that the callback runs without the mutex and may itself call SetCallback
            // or Stop.
            callback = m_callback;
            context = m_context;
            apply = m_apply;
        }
        // Read for the due time, not for now, so a late wake does not shift it.
        int level = LoopbackLevelAt(loopback, due);
        if (apply)
            level = static_cast<int>(std::lround(level * SpeakerVolume(loopback.card)));
        if (callback) {
            // An exception leaving a thread's function would end the process.
            try {
                callback(static_cast<DWORD>(level), 0, context);
            } catch (...) {
                LOG4CXX_ERROR(MonitorLog(), "Run(): the level callback threw; ignored");
            }
        }
        // Counted from the last due time, so delays do not add up.
        due += kPeriod;
    }
    pace.Finish();
}

} // namespace Qvxrec3
