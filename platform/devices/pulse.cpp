// The process's PulseAudio client and its recording streams.

#include "platform/devices/pulse.h"

#include "platform/win32/time.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <log4cxx/logger.h>
#include <map>
#include <mutex>
#include <pulse/pulseaudio.h>
#include <set>
#include <unistd.h>
#include <vector>

namespace Devices::Pulse {
namespace {

log4cxx::LoggerPtr Log() { return log4cxx::Logger::getLogger("platform.devices.pulse"); }

constexpr HRESULT kNotConnected = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
// A source may give its sound in blocks of up to two seconds (a fixed latency).
constexpr std::int64_t kKeptSeconds = 4;

// The server's sample format of one of our 8- or 16-bit PCM formats.
pa_sample_spec SampleFormatOf(const PcmFormat& format)
{
    pa_sample_spec sampleFormat{};
    sampleFormat.format = format.bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    sampleFormat.rate = format.rate;
    sampleFormat.channels = static_cast<std::uint8_t>(format.channels);
    return sampleFormat;
}

// The main loop and its one context. Callbacks on the loop's thread only
// record state and wake waiters; waiters wait on a condition of their own,
// so that no wait outlasts kWaitMs.
class Client {
public:
    // Never destroyed: the loop's thread ends with the process, and no exit
    // handler has to run after the logging or the owners it depends on.
    // A forked child starts a client of its own (the parent's thread is not there).
    static Client& Get()
    {
        static std::mutex mutex;
        static Client* client = nullptr;
        std::lock_guard<std::mutex> lock(mutex);
        if (!client || client->m_pid != ::getpid())
            client = new Client;
        return *client;
    }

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
    ContextRef Context()
    {
        std::lock_guard<std::mutex> connecting(m_connect);
        if (m_quitting)
            return {};
        if (!m_loop) {
            m_loop = pa_threaded_mainloop_new();
            if (!m_loop || pa_threaded_mainloop_start(m_loop) < 0) {
                LOG4CXX_ERROR(Log(), "Context(): the PulseAudio main loop does not start");
                if (m_loop)
                    pa_threaded_mainloop_free(m_loop);
                m_loop = nullptr;
                return {};
            }
        }
        {
            Lock lock(m_loop);
            if (m_context && !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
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
        Report(ready ? std::string(pa_strerror(pa_context_errno(m_context))) : "does not answer");
        return {};
    }

    pa_threaded_mainloop* Loop() const { return m_loop; }

    // Waits until done() holds (looked at under the loop's lock after each
    // callback), at most kWaitMs. done()'s last value.
    bool WaitFor(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        for (;;) {
            if (m_quitting)
                break;
            std::uint64_t seen = 0;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                seen = m_generation;
            }
            {
                Lock lock(m_loop);
                if (done())
                    return true;
            }
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_changed.wait_until(lock, end, [&] { return m_generation != seen || m_quitting; }))
                break;
        }
        Lock lock(m_loop);
        return done();
    }

    // From callbacks: something a waiter may look at changed.
    void Notify()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_generation;
        }
        m_changed.notify_all();
    }

    // Waits for an operation started under the loop's lock (nullptr: it did
    // not start), cancelling it when it does not end in time.
    bool Finish(pa_operation* operation)
    {
        if (!operation)
            return false;
        const bool done = WaitFor([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        Lock lock(m_loop);
        if (!done)
            pa_operation_cancel(operation);
        const bool ran = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        return ran;
    }

    // The process ends: no more waits for the server, no more log lines.
    void Quit()
    {
        m_quitting = true;
        Notify();
    }
    bool Quitting() const { return m_quitting; }

    // From the subscription: a source or sink came, went or changed.
    void SourcesChanged()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_sourceEvents;
        }
        Notify();
    }
    // Waits up to ms for a source event after *seen, or for stop.
    void WaitSourceEvent(std::uint64_t& seen, int ms, const std::atomic<bool>& stop)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return m_sourceEvents != seen || stop.load() || m_quitting; });
        seen = m_sourceEvents;
    }
    // Whether the context is connected now.
    bool Connected()
    {
        if (!m_loop)
            return false;
        Lock lock(m_loop);
        return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
    }

private:
    Client() = default;
    // One line per time the server is lost. Under m_connect.
    void Report(const std::string& why)
    {
        if (!m_reported && !m_quitting)
            LOG4CXX_WARN(Log(), "Context(): the PulseAudio server: " << why);
        m_reported = true;
    }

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

} // namespace

struct Capture::State {
    PcmFormat format;
    std::string source;
    std::size_t blockAlign = 0;
    std::unique_ptr<SignalSource> clock;   // silence: its sample numbering only
    pa_stream* stream = nullptr;
    std::atomic<bool> failed{false};

    mutable std::mutex mutex;
    std::vector<std::uint8_t> ring;        // kKeptSeconds of frames
    std::int64_t capacity = 0;             // frames
    bool anchored = false;
    std::int64_t start = 0;                // first sample number kept
    std::int64_t end = 0;                  // after the last one captured
    std::uint64_t anchors = 0;

    // A fragment of bytes (nullptr: a hole the server reported) captured
    // latencyUs before now (negative: not known yet). On the loop's thread.
    void Store(const std::uint8_t* data, std::size_t bytes, std::int64_t latencyUs)
    {
        const auto frames = static_cast<std::int64_t>(bytes / blockAlign);
        const std::int64_t captured = Win32::MediaClockNow() - latencyUs * 10;
        const std::int64_t expected = clock->SampleAt(captured);
        std::lock_guard<std::mutex> lock(mutex);
        if (latencyUs < 0 && !anchored)
            return;   // its time is not known: as if not captured
        if (!anchored || (latencyUs >= 0 && std::abs(expected - end) > static_cast<std::int64_t>(format.rate) / 2)) {
            // First fragment, or the count drifted too far from the clock.
            if (anchored)
                ++anchors;
            anchored = true;
            start = end = expected;
        }
        for (std::int64_t i = 0; i < frames; ++i) {
            std::uint8_t* to = ring.data() + static_cast<std::size_t>((end + i) % capacity) * blockAlign;
            if (data)
                std::memcpy(to, data + static_cast<std::size_t>(i) * blockAlign, blockAlign);
            else
                std::memset(to, format.bits == 8 ? 0x80 : 0, blockAlign);
        }
        end += frames;
        start = std::max(start, end - capacity);
    }
};

// Waits (bounded) until a connecting stream has settled; true when it is ready.
static bool AwaitStreamReady(Client& client, pa_stream* stream)
{
    // A stream whose connect was refused stays unconnected: no wait for it.
    client.WaitFor([stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; });
    Client::Lock lock(client.Loop());
    return pa_stream_get_state(stream) == PA_STREAM_READY;
}

HRESULT Capture::Start(const std::string& source, const PcmFormat& format, std::unique_ptr<Capture>& capture)
{
    capture.reset();
    if ((format.bits != 8 && format.bits != 16) || !format.channels || format.channels > PA_CHANNELS_MAX ||
        !format.rate || format.rate > PA_RATE_MAX)
        return E_INVALIDARG;
    auto state = std::make_shared<State>();
    state->format = format;
    state->source = source;
    state->blockAlign = static_cast<std::size_t>(format.channels) * format.bits / 8;
    if (FAILED(SignalSource::Create(Signal{}, source, format, {}, state->clock)))
        return E_INVALIDARG;
    state->capacity = static_cast<std::int64_t>(format.rate) * kKeptSeconds;
    state->ring.resize(static_cast<std::size_t>(state->capacity) * state->blockAlign);
    // Until the first fragment, nothing after the start is captured.
    state->start = state->end = state->clock->SampleAt(Win32::MediaClockNow());

    Client& client = Client::Get();
    const Client::ContextRef held = client.Context();
    if (!held)
        return kNotConnected;
    {
        Client::Lock lock(client.Loop());
        pa_context* context = held.get();
        const pa_sample_spec sampleFormat = SampleFormatOf(format);
        state->stream = pa_stream_new(context, "Vorlane capture", &sampleFormat, nullptr);
        if (!state->stream) {
            LOG4CXX_WARN(Log(), "Start(): " << source << ": " << pa_strerror(pa_context_errno(context)));
            return kNotConnected;
        }
        State* s = state.get();
        pa_stream_set_state_callback(
            state->stream,
            [](pa_stream* stream, void* user) {
                if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
                    static_cast<State*>(user)->failed = true;
                Client::Get().Notify();
            },
            s);
        pa_stream_set_read_callback(
            state->stream,
            [](pa_stream* stream, std::size_t, void* user) {
                State* st = static_cast<State*>(user);
                for (;;) {
                    const void* data = nullptr;
                    std::size_t bytes = 0;
                    if (pa_stream_peek(stream, &data, &bytes) < 0) {
                        st->failed = true;
                        return;
                    }
                    if (bytes == 0)
                        return;
                    // The age of the oldest sample not yet read: this fragment's first.
                    pa_usec_t latency = 0;
                    int negative = 0;
                    const bool known = pa_stream_get_latency(stream, &latency, &negative) == 0;
                    st->Store(static_cast<const std::uint8_t*>(data), bytes,
                              !known ? -1 : negative ? 0 : static_cast<std::int64_t>(latency));
                    pa_stream_drop(stream);
                }
            },
            s);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentMs * 1000, &sampleFormat));
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                          PA_STREAM_INTERPOLATE_TIMING);
        if (pa_stream_connect_record(state->stream, source.c_str(), &attr, flags) < 0)
            state->failed = true;
    }
    capture.reset(new Capture);
    capture->m_state = state;
    if (!AwaitStreamReady(client, state->stream)) {
        LOG4CXX_WARN(Log(), "Start(): the PulseAudio source " << source << " does not record");
        capture.reset();
        return kNotConnected;
    }
    LOG4CXX_INFO(Log(), "Start(): records " << source << " at " << format.rate << "/" << format.channels << "/"
                                            << format.bits);
    return S_OK;
}

Capture::~Capture()
{
    if (!m_state || !m_state->stream)
        return;
    {
        Client::Lock lock(Client::Get().Loop());
        pa_stream_set_read_callback(m_state->stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_state->stream, nullptr, nullptr);
        pa_stream_disconnect(m_state->stream);
        pa_stream_unref(m_state->stream);
        m_state->stream = nullptr;
    }
    if (m_state->anchors)
        LOG4CXX_WARN(Log(), "~Capture(): " << m_state->source << " drifted from the clock " << m_state->anchors
                                           << " times");
}

const PcmFormat& Capture::Format() const { return m_state->format; }

std::int64_t Capture::End() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->end;
}

bool Capture::Failed() const { return m_state->failed.load(); }

void Capture::Render(std::int64_t first, std::size_t frames, std::uint8_t* out) const
{
    const State& s = *m_state;
    std::lock_guard<std::mutex> lock(s.mutex);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::int64_t n = first + static_cast<std::int64_t>(i);
        std::uint8_t* to = out + i * s.blockAlign;
        if (n >= s.start && n < s.end)
            std::memcpy(to, s.ring.data() + static_cast<std::size_t>(n % s.capacity) * s.blockAlign, s.blockAlign);
        else
            std::memset(to, s.format.bits == 8 ? 0x80 : 0, s.blockAlign);
    }
}


struct Playback::State {
    PcmFormat format;
    std::string sink;
    std::size_t blockAlign = 0;
    pa_stream* stream = nullptr;
    std::atomic<bool> failed{false};

    // Under the loop's lock.
    std::vector<std::uint8_t> queue;  // written, not yet handed to the server, from head on
    std::size_t head = 0;
    std::size_t Queued() const { return queue.size() - head; }
    std::int64_t written = 0;         // frames
    std::int64_t played = 0;          // the highest Played told
    pa_sample_spec sampleFormat{};
    // The buffer's index (bytes) at which the sound since the last flush began,
    // and the bytes written when the report that tells it was asked for.
    std::int64_t origin = 0;
    std::int64_t writtenAtAsk = 0;
    bool originKnown = true;
    bool flushed = true;              // the last flush, and a time after it, came back
    bool waiting = true;              // corked until the first sound comes
    timeval lastWrite{};              // when the last sound was written
    timeval resumed{};                // when the stream last went on (uncorked, flushed, triggered)
    bool dry = false;                 // a report since then shows the sink took it all
    std::int64_t dryAt = 0;           // when that was seen (media time), and the sink's latency then
    std::int64_t dryLatency = 0;
    bool paused = false;
    std::uint64_t starved = 0;        // underruns while sound was queued here
    bool updating = false;            // a timing update is asked for
    std::int64_t updated = 0;         // when (media time) the last was asked for

    // Hands the server what it asks for and, once its timing is known, all
    // it can hold (its buffer's maximum length): sound queued ahead then
    // plays on while this process is held up, not only the target length's
    // worth of it.
    void Pump()
    {
        if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY)
            return;
        std::size_t room = pa_stream_writable_size(stream);
        if (room == static_cast<std::size_t>(-1))
            return;
        const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream);
        const pa_timing_info* t = pa_stream_get_timing_info(stream);
        if (attr && t && !t->write_index_corrupt && !t->read_index_corrupt) {
            // What the server holds, by a read index that may be old: never less.
            const std::int64_t held = std::max<std::int64_t>(0, t->write_index - t->read_index);
            room = static_cast<std::size_t>(
                std::max<std::int64_t>(static_cast<std::int64_t>(room), static_cast<std::int64_t>(attr->maxlength) - held));
        }
        room -= room % blockAlign;
        const std::size_t bytes = std::min(room, Queued());
        if (!bytes)
            return;
        // The server copies what it is given.
        if (pa_stream_write(stream, queue.data() + head, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            failed = true;
            return;
        }
        head += bytes;
        if (head == queue.size()) {
            queue.clear();
            head = 0;
        }
    }

    // The frames played: what the sink took of the stream's buffer less what
    // it holds yet, by the server's last timing report (asked for every 50 ms)
    // and the time since, counted from where the last flush left the buffer;
    // never going back nor past written.
    std::int64_t PlayedNow()
    {
        const std::int64_t now = Win32::MediaClockNow();
        if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY)
            return played;
        if (!updating && now - updated >= 500000) {
            if (pa_operation* o = pa_stream_update_timing_info(
                    stream, [](pa_stream*, int, void* user) { static_cast<State*>(user)->updating = false; }, this)) {
                pa_operation_unref(o);
                updating = true;
                updated = now;
            }
        }
        const pa_timing_info* t = pa_stream_get_timing_info(stream);
        if (!t || t->read_index_corrupt || !flushed)
            return played;
        if (!originKnown) {
            if (t->write_index_corrupt)
                return played;
            // The report the flush asked for: its write index is the flush's plus what was written before the ask.
            origin = t->write_index - writtenAtAsk;
            originKnown = true;
        }
        std::int64_t bytes = t->read_index - origin -
                             static_cast<std::int64_t>(pa_usec_to_bytes(t->sink_usec, &sampleFormat));
        if (t->playing) {
            // The time since a report made after the stream last went on
            // (an older one tells of a stream held since), at most half a second.
            timeval nowTv{};
            pa_gettimeofday(&nowTv);
            const pa_usec_t since = pa_timeval_diff(&nowTv, &t->timestamp);
            if (pa_timeval_cmp(&t->timestamp, &resumed) > 0 && pa_timeval_cmp(&nowTv, &t->timestamp) >= 0 &&
                since <= 500000)
                bytes += static_cast<std::int64_t>(pa_usec_to_bytes(since, &sampleFormat));
        }
        // Run dry: by a report asked for after the last write, the sink took
        // everything; all of it has played once the sink's latency then passed.
        if (!Queued() && !t->write_index_corrupt && t->read_index >= t->write_index &&
            pa_timeval_cmp(&t->timestamp, &lastWrite) > 0) {
            if (!dry) {
                dry = true;
                dryAt = now;
                dryLatency = static_cast<std::int64_t>(t->sink_usec) * 10;
            }
            if (now - dryAt >= dryLatency)
                bytes = written * static_cast<std::int64_t>(blockAlign);
        }
        played = std::max(played, std::min(written, bytes / static_cast<std::int64_t>(blockAlign)));
        return played;
    }
};

HRESULT Playback::Start(const std::string& sink, const PcmFormat& format, std::unique_ptr<Playback>& playback)
{
    playback.reset();
    if ((format.bits != 8 && format.bits != 16) || !format.channels || format.channels > PA_CHANNELS_MAX ||
        !format.rate || format.rate > PA_RATE_MAX)
        return E_INVALIDARG;
    auto state = std::make_shared<State>();
    state->format = format;
    state->sink = sink;
    state->blockAlign = static_cast<std::size_t>(format.channels) * format.bits / 8;

    Client& client = Client::Get();
    const Client::ContextRef held = client.Context();
    if (!held)
        return kNotConnected;
    {
        Client::Lock lock(client.Loop());
        pa_context* context = held.get();
        const pa_sample_spec sampleFormat = SampleFormatOf(format);
        state->sampleFormat = sampleFormat;
        state->stream = pa_stream_new(context, "Vorlane playback", &sampleFormat, nullptr);
        if (!state->stream) {
            LOG4CXX_WARN(Log(), "Start(): " << sink << ": " << pa_strerror(pa_context_errno(context)));
            return kNotConnected;
        }
        State* s = state.get();
        pa_stream_set_state_callback(
            state->stream,
            [](pa_stream* stream, void* user) {
                if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
                    static_cast<State*>(user)->failed = true;
                Client::Get().Notify();
            },
            s);
        pa_stream_set_write_callback(
            state->stream, [](pa_stream*, std::size_t, void* user) { static_cast<State*>(user)->Pump(); }, s);
        // The sink ran dry though sound was still queued here.
        pa_stream_set_underflow_callback(
            state->stream,
            [](pa_stream*, void* user) {
                State* st = static_cast<State*>(user);
                if (st->Queued())
                    ++st->starved;
            },
            s);
        // A sink that goes takes its streams with it.
        pa_stream_set_moved_callback(state->stream, [](pa_stream*, void*) { Client::Get().Notify(); }, s);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kPlaybackMs * 1000, &sampleFormat));
        attr.prebuf = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentMs * 1000, &sampleFormat));
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        // Corked until the first sound is written: a sink plays a stream that
        // starts with sound at once, one that starts empty only once it
        // renders again (a null sink: seconds later).
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                          PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED);
        if (pa_stream_connect_playback(state->stream, sink.c_str(), &attr, flags, nullptr, nullptr) < 0)
            state->failed = true;
    }
    playback.reset(new Playback);
    playback->m_state = state;
    if (!AwaitStreamReady(client, state->stream)) {
        LOG4CXX_WARN(Log(), "Start(): the PulseAudio sink " << sink << " does not play");
        playback.reset();
        return kNotConnected;
    }
    LOG4CXX_INFO(Log(), "Start(): plays to " << sink << " at " << format.rate << "/" << format.channels << "/"
                                             << format.bits);
    return S_OK;
}

Playback::~Playback()
{
    if (!m_state || !m_state->stream)
        return;
    Client::Lock lock(Client::Get().Loop());
    pa_stream_set_write_callback(m_state->stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(m_state->stream, nullptr, nullptr);
    pa_stream_set_state_callback(m_state->stream, nullptr, nullptr);
    pa_stream_set_moved_callback(m_state->stream, nullptr, nullptr);
    pa_stream_disconnect(m_state->stream);
    pa_stream_unref(m_state->stream);
    m_state->stream = nullptr;
    if (m_state->starved)
        LOG4CXX_WARN(Log(), "~Playback(): " << m_state->sink << " ran dry " << m_state->starved
                                            << " times while sound was queued");
}

const PcmFormat& Playback::Format() const { return m_state->format; }

void Playback::Write(const std::uint8_t* data, std::size_t bytes)
{
    State& s = *m_state;
    bytes -= bytes % s.blockAlign;
    if (!bytes)
        return;
    Client::Lock lock(Client::Get().Loop());
    if (s.head > s.queue.size() / 2) {
        s.queue.erase(s.queue.begin(), s.queue.begin() + static_cast<std::ptrdiff_t>(s.head));
        s.head = 0;
    }
    s.queue.insert(s.queue.end(), data, data + bytes);
    s.written += static_cast<std::int64_t>(bytes / s.blockAlign);
    s.dry = false;
    pa_gettimeofday(&s.lastWrite);
    s.Pump();
    if (!s.stream || s.paused)
        return;
    if (s.waiting) {
        s.waiting = false;
        if (pa_operation* o = pa_stream_cork(s.stream, 0, nullptr, nullptr))
            pa_operation_unref(o);
    }
    // What was written plays now, however little: after an underrun the
    // server would wait for a whole fragment, and a last short write would never play.
    if (s.played >= s.written - static_cast<std::int64_t>(bytes / s.blockAlign))
        pa_gettimeofday(&s.resumed);   // it had run dry: it goes on from now
    if (pa_operation* o = pa_stream_trigger(s.stream, nullptr, nullptr))
        pa_operation_unref(o);
}

std::int64_t Playback::Written() const
{
    Client::Lock lock(Client::Get().Loop());
    return m_state->written;
}

std::int64_t Playback::Played() const
{
    Client::Lock lock(Client::Get().Loop());
    return m_state->PlayedNow();
}

void Playback::Pause(bool pause)
{
    State& s = *m_state;
    Client::Lock lock(Client::Get().Loop());
    s.paused = pause;
    if (!pause && s.written > s.played)
        s.waiting = false;   // sound was written while paused
    if (!s.stream || (!pause && s.waiting))
        return;
    if (pa_operation* o = pa_stream_cork(s.stream, pause ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(o);
    pa_gettimeofday(&s.resumed);
    if (!pause)
        if (pa_operation* o = pa_stream_trigger(s.stream, nullptr, nullptr))
            pa_operation_unref(o);
}

void Playback::Flush()
{
    State& s = *m_state;
    Client::Lock lock(Client::Get().Loop());
    // The server drops what it holds. Its time (which may have run ahead of
    // what it played) tells where the sound written from now on begins once
    // the flush and a timing update after it came back.
    s.queue.clear();
    s.head = 0;
    s.written = s.played = 0;
    s.dry = false;
    pa_gettimeofday(&s.resumed);
    s.originKnown = false;
    s.flushed = false;
    if (!s.stream)
        return;
    pa_operation* o = pa_stream_flush(
        s.stream,
        [](pa_stream* stream, int, void* user) {
            State* st = static_cast<State*>(user);
            st->writtenAtAsk = st->written * static_cast<std::int64_t>(st->blockAlign);
            pa_operation* update = pa_stream_update_timing_info(
                stream, [](pa_stream*, int, void* state) { static_cast<State*>(state)->flushed = true; }, user);
            if (update)
                pa_operation_unref(update);
            else
                static_cast<State*>(user)->flushed = true;
        },
        &s);
    if (o)
        pa_operation_unref(o);
    else
        s.flushed = true;
}

bool Playback::Failed() const { return m_state->failed.load(); }

namespace {

struct DeviceVolume {
    bool found = false;
    pa_cvolume volume{};
};

// Starts an operation on the connected context (start runs under the loop's
// lock) and waits for it; false when the server is not there or it failed.
bool RunOperation(const std::function<pa_operation*(pa_context*)>& start)
{
    Client& client = Client::Get();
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

// A source's or sink's volume, under no lock; false when it is not there.
bool ReadVolume(bool sink, const std::string& name, DeviceVolume& result)
{
    const bool ran = RunOperation([&](pa_context* context) {
        if (sink)
            return pa_context_get_sink_info_by_name(
                context, name.c_str(),
                [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                    auto* r = static_cast<DeviceVolume*>(user);
                    if (!eol && info) {
                        r->found = true;
                        r->volume = info->volume;
                    }
                    Client::Get().Notify();
                },
                &result);
        return pa_context_get_source_info_by_name(
            context, name.c_str(),
            [](pa_context*, const pa_source_info* info, int eol, void* user) {
                auto* r = static_cast<DeviceVolume*>(user);
                if (!eol && info) {
                    r->found = true;
                    r->volume = info->volume;
                }
                Client::Get().Notify();
            },
            &result);
    });
    return ran && result.found;
}

HRESULT GetVolume(bool sink, const std::string& name, std::vector<double>& volume, const char* caller)
{
    volume.clear();
    DeviceVolume v;
    if (!ReadVolume(sink, name, v)) {
        LOG4CXX_WARN(Log(), caller << "(): " << name << " is not there");
        return kNotConnected;
    }
    for (unsigned i = 0; i < v.volume.channels; ++i)
        volume.push_back(static_cast<double>(v.volume.values[i]) / PA_VOLUME_NORM);
    return S_OK;
}

HRESULT SetVolume(bool sink, const std::string& name, const std::vector<double>& volume, const char* caller)
{
    DeviceVolume v;
    if (volume.empty() || !ReadVolume(sink, name, v)) {
        LOG4CXX_WARN(Log(), caller << "(): " << name << " is not there");
        return volume.empty() ? E_INVALIDARG : kNotConnected;
    }
    pa_cvolume target = v.volume;
    for (unsigned i = 0; i < target.channels; ++i) {
        const double level = volume.size() == target.channels ? volume[i] : volume.front();
        target.values[i] = static_cast<pa_volume_t>(std::lround(std::clamp(level, 0.0, 1.0) * PA_VOLUME_NORM));
    }
    bool taken = false;
    const bool ran = RunOperation([&](pa_context* context) {
        const auto done = [](pa_context*, int success, void* user) {
            *static_cast<bool*>(user) = success != 0;
            Client::Get().Notify();
        };
        return sink ? pa_context_set_sink_volume_by_name(context, name.c_str(), &target, done, &taken)
                    : pa_context_set_source_volume_by_name(context, name.c_str(), &target, done, &taken);
    });
    if (!ran || !taken) {
        LOG4CXX_WARN(Log(), caller << "(): " << name << " does not take the volume");
        return kNotConnected;
    }
    return S_OK;
}

} // namespace

HRESULT GetSourceVolume(const std::string& source, std::vector<double>& volume)
{
    return GetVolume(false, source, volume, "GetSourceVolume");
}

HRESULT SetSourceVolume(const std::string& source, const std::vector<double>& volume)
{
    return SetVolume(false, source, volume, "SetSourceVolume");
}

HRESULT GetSinkVolume(const std::string& sink, std::vector<double>& volume)
{
    return GetVolume(true, sink, volume, "GetSinkVolume");
}

HRESULT SetSinkVolume(const std::string& sink, const std::vector<double>& volume)
{
    return SetVolume(true, sink, volume, "SetSinkVolume");
}

namespace {

// The names of the server's sources; false when it is not there.
bool ListSources(std::set<std::string>& names)
{
    names.clear();
    return RunOperation([&](pa_context* context) {
        return pa_context_get_source_info_list(
            context,
            [](pa_context*, const pa_source_info* info, int eol, void* user) {
                if (!eol && info && info->name)
                    static_cast<std::set<std::string>*>(user)->insert(info->name);
                Client::Get().Notify();
            },
            &names);
    });
}

} // namespace

bool ListSourceInfo(std::vector<SourceInfo>& sources)
{
    sources.clear();
    return RunOperation([&](pa_context* context) {
        return pa_context_get_source_info_list(
            context,
            [](pa_context*, const pa_source_info* info, int eol, void* user) {
                if (!eol && info && info->name) {
                    SourceInfo s;
                    s.name = info->name;
                    s.description = info->description ? info->description : info->name;
                    const char* bus = pa_proplist_gets(info->proplist, "device.bus_path");
                    const char* serial = pa_proplist_gets(info->proplist, "device.serial");
                    s.stableKey = bus ? std::string("bus:") + bus : serial ? std::string("serial:") + serial : "name:" + s.name;
                    s.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
                    static_cast<std::vector<SourceInfo>*>(user)->push_back(std::move(s));
                }
                Client::Get().Notify();
            },
            &sources);
    });
}

namespace {

bool IsSpecial(const std::string& name)
{
    return name == "@DEFAULT_SOURCE@" || name == "@DEFAULT_MONITOR@" || name == "@DEFAULT_SINK@";
}

bool ListSinkNames(std::set<std::string>& names)
{
    names.clear();
    return RunOperation([&](pa_context* context) {
        return pa_context_get_sink_info_list(
            context,
            [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                if (!eol && info && info->name)
                    static_cast<std::set<std::string>*>(user)->insert(info->name);
                Client::Get().Notify();
            },
            &names);
    });
}

} // namespace

bool ListSinks(std::vector<std::string>& sinks)
{
    sinks.clear();
    return RunOperation([&](pa_context* context) {
        return pa_context_get_sink_info_list(
            context,
            [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                if (!eol && info && info->name)
                    static_cast<std::vector<std::string>*>(user)->push_back(info->name);
                Client::Get().Notify();
            },
            &sinks);
    });
}

void Quit() { Client::Get().Quit(); }

SourceWatch::SourceWatch(std::vector<std::string> names, std::function<void(const std::string&, bool)> changed, Of of)
    : m_names(std::move(names)), m_of(of), m_changed(std::move(changed))
{
    m_thread = std::thread([this] { Run(); });
}

SourceWatch::~SourceWatch()
{
    m_stop = true;
    Client::Get().Notify();
    if (m_thread.joinable())
        m_thread.join();
}

void SourceWatch::Run()
{
    std::map<std::string, bool> known;   // by name, after the first look
    std::uint64_t seen = 0;
    Client& client = Client::Get();
    while (!m_stop.load()) {
        std::set<std::string> names;
        const bool up = m_of == Of::Sinks ? ListSinkNames(names) : ListSources(names);
        for (const std::string& name : m_names) {
            const bool present = up && (IsSpecial(name) || names.count(name) != 0);
            const auto it = known.find(name);
            const bool first = it == known.end();
            if (!first && it->second == present)
                continue;
            known[name] = present;
            if (first && present)
                continue;
            if (m_stop.load() || client.Quitting())
                return;
            LOG4CXX_INFO(Log(), "Run(): the PulseAudio " << (m_of == Of::Sinks ? "sink " : "source ") << name << (present ? " came" : " went"));
            m_changed(name, present);
        }
        // Woken by the subscription; a server that went is looked for again every second.
        client.WaitSourceEvent(seen, client.Connected() ? 5000 : 1000, m_stop);
    }
}

} // namespace Devices::Pulse
