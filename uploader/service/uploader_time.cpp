/*
 * Gives the uploader's threads their uptime, wall clock, waits and sleeps, either from the system
 * or from a clock that a test drives. The virtual clock keeps its elapsed time, its granted waits
 * and its record under one mutex, and both its readings are a start value plus the elapsed time.
 * Each timed wait is recorded before it jumps or blocks, which is what lets a test meet a thread
 * at a known point. The record goes by thread name, so a thread has to name itself before its
 * first wait.
 */
#include "uploader/service/uploader_time.h"

#include "platform/win32/sync.h"
#include "platform/win32/time.h"

#include <pthread.h>
#include <thread>

ULONGLONG UploaderTimeSource::Uptime()
{
    return GetTickCount64();
}

time_t UploaderTimeSource::WallClock()
{
    return Win32::NowAsTimeT();
}

DWORD UploaderTimeSource::Wait(const std::vector<HANDLE>& handles, DWORD milliseconds)
{
    // With FALSE one handle is enough, and when several are set the lowest index is returned, so
    // the order of the handles is their priority.
    return WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, milliseconds);
}

void UploaderTimeSource::Sleep(DWORD milliseconds)
{
    ::Sleep(milliseconds);
}

UploaderTimeSource& SystemTimeSource()
{
    static UploaderTimeSource source;
    return source;
}

VirtualTimeSource::VirtualTimeSource(ULONGLONG uptime, time_t wallClock) : m_uptime(uptime), m_wallClock(wallClock)
{
}

ULONGLONG VirtualTimeSource::Uptime()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uptime + m_elapsed;
}

time_t VirtualTimeSource::WallClock()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_wallClock + static_cast<time_t>(m_elapsed / 1000);
}

void VirtualTimeSource::Sleep(DWORD milliseconds)
{
    Wait({}, milliseconds);
}

DWORD VirtualTimeSource::Wait(const std::vector<HANDLE>& handles, DWORD milliseconds)
{
    const DWORD count = static_cast<DWORD>(handles.size());
    // Without handles this is a sleep.
    const auto look = [&](DWORD realMilliseconds) {
        if (count > 0)
            return WaitForMultipleObjects(count, handles.data(), FALSE, realMilliseconds);
        std::this_thread::sleep_for(std::chrono::milliseconds(realMilliseconds));
        return static_cast<DWORD>(WAIT_TIMEOUT);
    };
    // A handle already set ends the wait here, without a record and without using up a granted
    // wait.
    const DWORD polled = look(0);
    if (milliseconds == 0 || polled != WAIT_TIMEOUT)
        return polled;

    std::unique_lock<std::mutex> lock(m_mutex);
    m_requests.push_back({CurrentThreadName(), milliseconds});
    m_changed.notify_all();
    const bool timed = milliseconds != INFINITE;
    const ULONGLONG end = m_elapsed + milliseconds;
    if (timed && m_runAhead > 0) {
        --m_runAhead;
        m_elapsed = end;
        return WAIT_TIMEOUT;
    }
    for (;;) {
        if (timed && m_elapsed >= end)
            return WAIT_TIMEOUT;
        // Released while looking, or Advance could not move the clock this wait depends on.
        lock.unlock();
        // Handles are looked at in real time; the clock between two looks.
        const DWORD result = look(5);
        lock.lock();
        if (result != WAIT_TIMEOUT)
            return result;
    }
}

void VirtualTimeSource::Advance(std::chrono::milliseconds delta)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Nothing is notified: a blocked wait sees the new time after its current look of 5 ms.
    m_elapsed += static_cast<ULONGLONG>(delta.count());
}

void VirtualTimeSource::RunAhead(int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_runAhead += count;
}

std::vector<VirtualTimeSource::Request> VirtualTimeSource::Requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<DWORD> VirtualTimeSource::RequestsOf(const std::string& thread)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<DWORD> durations;
    for (const Request& request : m_requests)
        if (request.thread == thread)
            durations.push_back(request.milliseconds);
    return durations;
}

bool VirtualTimeSource::WaitForRequests(const std::string& thread, std::size_t count,
                                        std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts from the start of the clock, so requests made before this call are included.
    return m_changed.wait_for(lock, timeout, [&] {
        std::size_t made = 0;
        for (const Request& request : m_requests)
            made += request.thread == thread;
        return made >= count;
    });
}

std::string CurrentThreadName()
{
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0)
        return std::string();
    return name;
}

void NameCurrentThread(const char* name)
{
    char shortName[16] = {};
    // Fifteen characters and the closing null are the limit on Linux; a longer name would be
    // refused rather than cut.
    for (std::size_t i = 0; i < 15 && name[i]; ++i)
        shortName[i] = name[i];
    pthread_setname_np(pthread_self(), shortName);
}
