// The process's PulseAudio client: its main loop, its context and the waits on them.

#include "platform/devices/pulse_client_internal.h"

#include <chrono>
#include <unistd.h>

namespace Devices::Pulse::Detail {

// Runs one threaded PulseAudio loop per process and keeps one context on it, which callers borrow
// from Context() by reference. Work starts under the loop's lock and is waited for without it,
// since holding it would keep the callbacks from running. Callbacks raise a generation count
// through Notify(), and WaitFor() tests its condition again after each rise. The loop's lock
// guards the libpulse objects, m_mutex the counts, and m_connect lets one thread connect at a
// time.
log4cxx::LoggerPtr Log() { return log4cxx::Logger::getLogger("platform.devices.pulse"); }

bool StreamFormatOk(const PcmFormat& format)
{
    // Zero channels or bits would give callers a frame size of 0, by which they divide; 16 bits in
    // stereo give 4 bytes.
    return (format.bits == 8 || format.bits == 16) && format.channels && format.channels <= PA_CHANNELS_MAX &&
           format.rate && format.rate <= PA_RATE_MAX;
}

pa_sample_spec SampleFormatOf(const PcmFormat& format)
{
    pa_sample_spec sampleFormat{};
    // Relies on StreamFormatOk() having passed: every width but 8 is taken as 16 bits.
    sampleFormat.format = format.bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    sampleFormat.rate = format.rate;
    sampleFormat.channels = static_cast<std::uint8_t>(format.channels);
    return sampleFormat;
}

Client& Client::Get()
{
    static std::mutex mutex;
    static Client* client = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (!client || client->m_pid != ::getpid())
        client = new Client;
    return *client;
}

Client::ContextRef Client::Context()
{
    // Held through the wait below too, so a second caller finds the outcome of the first attempt
    // instead of starting its own.
    std::lock_guard<std::mutex> connecting(m_connect);
    if (m_quitting)
        return {};
    if (!m_loop) {
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop || pa_threaded_mainloop_start(m_loop) < 0) {
            LOG4CXX_ERROR(Log(), "Context(): the PulseAudio main loop does not start");
            if (m_loop)
                pa_threaded_mainloop_free(m_loop);
            // Back to null, so that the next call tries to start a loop again.
            m_loop = nullptr;
            return {};
        }
    }
    {
        Lock lock(m_loop);
        if (m_context && !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
            // A failed or ended context cannot be connected again, so a new one replaces it. Its
            // callback goes first, or the disconnect would count as a source event. The
            // subscription goes with the old context.
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
            m_subscribed = false;
        }
        if (!m_context) {
            m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Vorlane");
            if (!m_context)
                return {};
            // A server that goes or comes changes every source.
            pa_context_set_state_callback(
                m_context, [](pa_context*, void* self) { static_cast<Client*>(self)->SourcesChanged(); }, this);
            pa_context_set_subscribe_callback(
                m_context,
                [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
                    static_cast<Client*>(self)->SourcesChanged();
                },
                this);
            if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
                Report(pa_strerror(pa_context_errno(m_context)));
                return {};
            }
        }
    }
    // Ends on failure as well as on success, so a refused connection does not cost the whole wait.
    // A false result therefore means the time ran out or the process is quitting.
    const bool ready = WaitFor([this] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)) ||
                                               pa_context_get_state(m_context) == PA_CONTEXT_READY; });
    Lock lock(m_loop);
    const pa_context_state_t state = pa_context_get_state(m_context);
    if (state == PA_CONTEXT_READY) {
        m_reported = false;
        if (!m_subscribed) {
            m_subscribed = true;
            const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK);
            if (pa_operation* o = pa_context_subscribe(m_context, mask, nullptr, nullptr))
                pa_operation_unref(o);
        }
        return ContextRef(m_loop, m_context);
    }
    // After a timeout the context is kept, still connecting, and the next call goes on waiting for
    // it.
    Report(ready ? std::string(pa_strerror(pa_context_errno(m_context))) : "does not answer");
    return {};
}

bool Client::WaitFor(const std::function<bool()>& done)
{
    // Fixed once, so frequent wakes do not stretch the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
        if (m_quitting)
            break;
        std::uint64_t seen = 0;
        {
            // Read before done() is tested: if it is 7 here and a callback makes it 8 right after
            // a false test, the wait below returns at once instead of missing the change.
            std::lock_guard<std::mutex> lock(m_mutex);
            seen = m_generation;
        }
        {
            Lock lock(m_loop);
            if (done())
                return true;
        }
        // Never held together with the loop's lock here: callbacks hold that one when they take
        // m_mutex in Notify(), so the opposite order could deadlock.
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_until(lock, end, [&] { return m_generation != seen || m_quitting; }))
            break;
    }
    Lock lock(m_loop);
    return done();
}

void Client::Notify()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_generation;
    }
    m_changed.notify_all();
}

bool Client::Finish(pa_operation* operation)
{
    if (!operation)
        return false;
    // The result is not needed, as the state is read again below.
    WaitFor([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    Lock lock(m_loop);
    // Looked at again under this lock: one that ended meanwhile is not cancelled.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    // A cancelled operation is not DONE, so a timeout gives false. The caller's reference is used
    // up either way.
    const bool ran = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return ran;
}

void Client::Quit()
{
    // Set before the wake, so that woken waiters see it.
    m_quitting = true;
    Notify();
}

void Client::SourcesChanged()
{
    {
        // Counted apart from m_generation, so that stream and operation wakes do not pass for
        // source events. The lock must end before Notify(), which takes it again.
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_sourceEvents;
    }
    Notify();
}

void Client::WaitSourceEvent(std::uint64_t& seen, int ms, const std::atomic<bool>& stop)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // An event that came before the call ends the wait at once. Several merge into one return:
    // with seen at 3 and the count at 6, seen becomes 6.
    m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                       [&] { return m_sourceEvents != seen || stop.load() || m_quitting; });
    seen = m_sourceEvents;
}

bool Client::Connected()
{
    if (!m_loop)
        return false;
    Lock lock(m_loop);
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

void Client::Report(const std::string& why)
{
    if (!m_reported && !m_quitting)
        LOG4CXX_WARN(Log(), "Context(): the PulseAudio server: " << why);
    m_reported = true;
}

bool Operations::Keep(pa_operation* operation)
{
    if (!operation)
        return false;
    // Those that ended are let go of here, so that the list stays short.
    std::erase_if(m_held, [](pa_operation* o) {
        if (pa_operation_get_state(o) == PA_OPERATION_RUNNING)
            return false;
        pa_operation_unref(o);
        return true;
    });
    // The list now owns the caller's reference.
    m_held.push_back(operation);
    return true;
}

void Operations::CancelAll()
{
    for (pa_operation* o : m_held) {
        // Dropping the reference alone would not stop the callback; cancelling does.
        if (pa_operation_get_state(o) == PA_OPERATION_RUNNING)
            pa_operation_cancel(o);
        pa_operation_unref(o);
    }
    m_held.clear();
}

void WatchStreamState(pa_stream* stream, std::atomic<bool>* failed)
{
    pa_stream_set_state_callback(
        stream,
        [](pa_stream* s, void* user) {
            // A stream that ends normally sets the flag too. The flag must outlive this callback,
            // which ReleaseStream() clears.
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
                static_cast<std::atomic<bool>*>(user)->store(true);
            Client::Get().Notify();
        },
        failed);
}

bool AwaitStreamReady(Client& client, pa_stream* stream)
{
    // A stream whose connect was refused stays unconnected: no wait for it.
    client.WaitFor([stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; });
    Client::Lock lock(client.Loop());
    // A stream still connecting when the wait ran out counts as not ready.
    return pa_stream_get_state(stream) == PA_STREAM_READY;
}

void ReleaseStream(pa_stream*& stream)
{
    // Callbacks go before the disconnect, which changes the state and would otherwise call into an
    // owner being destroyed.
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

bool RunOperation(const std::function<pa_operation*(pa_context*)>& start)
{
    Client& client = Client::Get();
    // Held until Finish() returns, so the context outlives the operation even if another thread
    // replaces it meanwhile.
    const Client::ContextRef context = client.Context();
    if (!context)
        return false;
    pa_operation* operation = nullptr;
    {
        Client::Lock lock(client.Loop());
        operation = start(context.get());
    }
    return client.Finish(operation);
}

} // namespace Devices::Pulse::Detail
