#pragma once
// Where the uploader takes its time from: the uptime, the wall clock, and
// the waits and sleeps of its threads. The service runs on the system's
// clock; tests put a virtual one in its place so that minutes pass at once.

#include "platform/win32/handle.h"
#include "platform/win32/types.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

class UploaderTimeSource {
public:
    virtual ~UploaderTimeSource() = default;
    // Milliseconds since the machine started (GetTickCount64).
    virtual ULONGLONG Uptime();
    // Seconds since 1970.
    virtual time_t WallClock();
    // A wait-any on handles, as WaitForMultipleObjects.
    virtual DWORD Wait(const std::vector<HANDLE>& handles, DWORD milliseconds);
    virtual void Sleep(DWORD milliseconds);
};

// The system's clock, shared by every uploader that was given no other.
UploaderTimeSource& SystemTimeSource();

// A clock that moves only when a test moves it, or when a wait is let run
// ahead. Every timed wait is recorded with the name of the calling thread.
class VirtualTimeSource : public UploaderTimeSource {
public:
    struct Request {
        std::string thread;
        DWORD milliseconds;
    };

    explicit VirtualTimeSource(ULONGLONG uptime = 0, time_t wallClock = 1765782000);

    ULONGLONG Uptime() override;
    time_t WallClock() override;
    // A wait of 0 ms polls the handles. A timed one ends when a handle is
    // signalled or the clock has reached its end; INFINITE only by a handle.
    DWORD Wait(const std::vector<HANDLE>& handles, DWORD milliseconds) override;
    void Sleep(DWORD milliseconds) override;

    // Moves the uptime and the wall clock on.
    void Advance(std::chrono::milliseconds delta);
    // The next count timed waits whose handles are not set end at once,
    // the clock jumping to their end.
    void RunAhead(int count);

    std::vector<Request> Requests();
    // The durations of the timed waits of one thread, in order.
    std::vector<DWORD> RequestsOf(const std::string& thread);
    // Blocks until that thread has made count timed waits; false after
    // timeout of real time.
    bool WaitForRequests(const std::string& thread, std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    ULONGLONG m_elapsed = 0; // virtual milliseconds since construction
    ULONGLONG m_uptime;
    time_t m_wallClock;
    int m_runAhead = 0;
    std::vector<Request> m_requests;
};

// The name the calling thread was given (pthread_setname_np).
std::string CurrentThreadName();
// Names the calling thread (at most 15 characters are kept).
void NameCurrentThread(const char* name);
