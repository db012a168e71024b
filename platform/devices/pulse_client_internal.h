#pragma once
// The process's one PulseAudio client, shared by its capture and playback
// streams, volumes, lists and watches. Internal to pulse*.cpp.

#include "platform/devices/pulse.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <log4cxx/logger.h>
#include <mutex>
#include <pulse/pulseaudio.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Devices::Pulse::Detail {

log4cxx::LoggerPtr Log();

constexpr HRESULT kNotConnected = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);

// Whether a stream may carry format: 8 or 16 bits, channels and rate the server takes.
bool StreamFormatOk(const PcmFormat& format);
// The server's sample format of one of our 8- or 16-bit PCM formats.
pa_sample_spec SampleFormatOf(const PcmFormat& format);

// The main loop and its one context. Callbacks on the loop's thread only
// record state and wake waiters; waiters wait on a condition of their own,
// so that no wait outlasts kWaitMs.
class Client {
public:
    // Never destroyed: the loop's thread ends with the process, and no exit
    // handler has to run after the logging or the owners it depends on.
    // A forked child starts a client of its own (the parent's thread is not there).
    static Client& Get();

    // Holds the loop's lock (libpulse's own, recursive).
    class Lock {
    public:
        explicit Lock(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_loop;
    };

    // A reference of its own to the context Context() handed out: the client
    // lets go of a context the server dropped (for a new one) whenever a
    // thread asks for it, and the holder's calls on the old one then fail
    // instead of touching a released context.
    class ContextRef {
    public:
        ContextRef() = default;
        // Under the loop's lock.
        ContextRef(pa_threaded_mainloop* loop, pa_context* context) : m_loop(loop), m_context(pa_context_ref(context)) {}
        ~ContextRef() { Release(); }
        ContextRef(ContextRef&& other) noexcept : m_loop(other.m_loop), m_context(other.m_context)
        {
            other.m_context = nullptr;
        }
        ContextRef& operator=(ContextRef&& other) noexcept
        {
            if (this != &other) {
                Release();
                m_loop = other.m_loop;
                m_context = other.m_context;
                other.m_context = nullptr;
            }
            return *this;
        }
        ContextRef(const ContextRef&) = delete;
        ContextRef& operator=(const ContextRef&) = delete;

        pa_context* get() const { return m_context; }
        explicit operator bool() const { return m_context != nullptr; }

    private:
        void Release()
        {
            if (!m_context)
                return;
            Lock lock(m_loop);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
        pa_threaded_mainloop* m_loop = nullptr;
        pa_context* m_context = nullptr;
    };

    // The connected context, connecting first when needed; empty when the
    // server refuses or does not answer in time. The loop's lock is not held.
    ContextRef Context();

    pa_threaded_mainloop* Loop() const { return m_loop; }

    // Waits until done() holds (looked at under the loop's lock after each
    // callback), at most kWaitMs. done()'s last value.
    bool WaitFor(const std::function<bool()>& done);

    // From callbacks: something a waiter may look at changed.
    void Notify();

    // Waits for an operation started under the loop's lock (nullptr: it did
    // not start), cancelling it when it does not end in time.
    bool Finish(pa_operation* operation);

    // The process ends: no more waits for the server, no more log lines.
    void Quit();
    bool Quitting() const { return m_quitting; }

    // From the subscription: a source or sink came, went or changed.
    void SourcesChanged();
    // Waits up to ms for a source event after *seen, or for stop.
    void WaitSourceEvent(std::uint64_t& seen, int ms, const std::atomic<bool>& stop);
    // Whether the context is connected now.
    bool Connected();

private:
    Client() = default;
    // One line per time the server is lost. Under m_connect.
    void Report(const std::string& why);

    pid_t m_pid = ::getpid();
    std::atomic<bool> m_quitting{false};
    bool m_reported = false;
    bool m_subscribed = false;
    std::uint64_t m_sourceEvents = 0;
    std::mutex m_connect;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_generation = 0;
};

// The operations an owner started whose callbacks are handed a pointer to
// it. The owner cancels those still running before it goes: a reply the
// server sends later then calls nothing, instead of writing into freed
// memory. Under the loop's lock throughout.
class Operations {
public:
    Operations() = default;
    Operations(const Operations&) = delete;
    Operations& operator=(const Operations&) = delete;

    // Holds an operation just started (nullptr: it did not start, and false).
    bool Keep(pa_operation* operation);
    // Cancels those still running and lets go of them all.
    void CancelAll();

private:
    std::vector<pa_operation*> m_held;
};

// Sets *failed once the stream fails or ends, and wakes the client's waiters
// at every change of its state.
void WatchStreamState(pa_stream* stream, std::atomic<bool>* failed);

// Waits (bounded) until a connecting stream has settled; true when it is ready.
bool AwaitStreamReady(Client& client, pa_stream* stream);

// Clears every callback of a stream, disconnects and releases it and nulls
// the pointer; the caller holds the loop's lock.
void ReleaseStream(pa_stream*& stream);

// Starts an operation on the connected context (start runs under the loop's
// lock) and waits for it; false when the server is not there or it failed.
bool RunOperation(const std::function<pa_operation*(pa_context*)>& start);

} // namespace Devices::Pulse::Detail
