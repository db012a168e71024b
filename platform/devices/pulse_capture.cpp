// Recording streams of PulseAudio sources, numbered on the media clock.

#include "platform/devices/pulse_client_internal.h"

#include "platform/win32/time.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Devices::Pulse {

using namespace Detail;

namespace {
// A source may give its sound in blocks of up to two seconds (a fixed latency).
constexpr std::int64_t kKeptSeconds = 4;
} // namespace

struct Capture::State {
    PcmFormat format;
    std::string source;
    std::size_t blockAlign = 0;
    std::unique_ptr<SignalSource> clock;   // silence: its sample numbering only
    pa_stream* stream = nullptr;
    std::atomic<bool> failed{false};
    int latencyMs = 0;                     // set once the stream is ready

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;   // a fragment was stored
    std::vector<std::uint8_t> ring;        // kKeptSeconds of frames
    std::int64_t capacity = 0;             // frames
    bool anchored = false;
    std::int64_t start = 0;                // first sample number kept
    std::int64_t end = 0;                  // after the last one captured
    std::uint64_t anchors = 0;

    // On the loop's thread.
    pa_sample_spec sampleFormat{};
    std::int64_t read = 0;                 // bytes read from the stream, holes too
    bool asked = false;                    // a timing report was asked for once sound came

    // How long ago (us) the next byte to read was captured, by the server's
    // last timing report: the bytes the source had written by then after this
    // one, its latency (less the sink's, for a monitor) and the time since. A report from before the stream's first
    // sound would count the time the source gave none as sound played, so
    // once sound comes without a report made after it, one is asked for
    // (and the age is not known until it came).
    bool Age(std::int64_t& us)
    {
        const pa_timing_info* t = pa_stream_get_timing_info(stream);
        if (!t || t->write_index_corrupt || t->write_index <= 0) {
            if (!asked)
                if (pa_operation* o = pa_stream_update_timing_info(stream, nullptr, nullptr)) {
                    pa_operation_unref(o);
                    asked = true;
                }
            return false;
        }
        const auto usec = [this](std::int64_t bytes) {
            const auto u =
                static_cast<std::int64_t>(pa_bytes_to_usec(static_cast<std::uint64_t>(std::abs(bytes)), &sampleFormat));
            return bytes < 0 ? -u : u;
        };
        timeval now{};
        pa_gettimeofday(&now);
        const bool after = pa_timeval_cmp(&now, &t->timestamp) >= 0;
        const auto since = static_cast<std::int64_t>(after ? pa_timeval_diff(&now, &t->timestamp)
                                                           : pa_timeval_diff(&t->timestamp, &now));
        us = (after ? since : -since) + usec(t->write_index - read) + static_cast<std::int64_t>(t->source_usec) -
             static_cast<std::int64_t>(t->sink_usec);
        return true;
    }

    // A fragment of bytes (nullptr: a hole the server reported) captured
    // latencyUs before now (negative: not known yet). On the loop's thread.
    void Store(const std::uint8_t* data, std::size_t bytes, std::int64_t latencyUs)
    {
        const auto frames = static_cast<std::int64_t>(bytes / blockAlign);
        const std::int64_t captured = Win32::MediaClockNow() - latencyUs * 10;
        const std::int64_t expected = clock->SampleAt(captured);
        std::unique_lock<std::mutex> lock(mutex);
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
        lock.unlock();
        arrived.notify_all();
    }
};

HRESULT Capture::Start(const std::string& source, const PcmFormat& format, std::unique_ptr<Capture>& capture)
{
    capture.reset();
    if (!StreamFormatOk(format))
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
        state->sampleFormat = sampleFormat;
        state->stream = pa_stream_new(context, "Vorlane capture", &sampleFormat, nullptr);
        if (!state->stream) {
            LOG4CXX_WARN(Log(), "Start(): " << source << ": " << pa_strerror(pa_context_errno(context)));
            return kNotConnected;
        }
        State* s = state.get();
        WatchStreamState(state->stream, &state->failed);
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
                    // The age of this fragment's first sample; one still to be heard counts as heard now.
                    std::int64_t age = 0;
                    const bool known = st->Age(age);
                    st->Store(static_cast<const std::uint8_t*>(data), bytes,
                              known ? std::max<std::int64_t>(age, 0) : -1);
                    st->read += static_cast<std::int64_t>(bytes);
                    pa_stream_drop(stream);
                }
            },
            s);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentMs * 1000, &sampleFormat));
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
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
    {
        Client::Lock lock(client.Loop());
        if (const pa_buffer_attr* attr = pa_stream_get_buffer_attr(state->stream))
            state->latencyMs = static_cast<int>(pa_bytes_to_usec(attr->fragsize, &state->sampleFormat) / 1000);
    }
    LOG4CXX_INFO(Log(), "Start(): records " << source << " at " << format.rate << "/" << format.channels << "/"
                                            << format.bits << " in fragments of " << state->latencyMs << " ms");
    return S_OK;
}

Capture::~Capture()
{
    if (!m_state || !m_state->stream)
        return;
    {
        Client::Lock lock(Client::Get().Loop());
        ReleaseStream(m_state->stream);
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

std::int64_t Capture::First() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->start;
}

bool Capture::AwaitEnd(std::int64_t end, int ms) const
{
    const State& s = *m_state;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> lock(s.mutex);
    // A failure is not told through this condition: it is looked at every 50 ms.
    while (s.end < end && !s.failed.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            break;
        s.arrived.wait_until(lock, std::min(until, now + std::chrono::milliseconds(50)));
    }
    return s.end >= end;
}

bool Capture::Failed() const { return m_state->failed.load(); }

int Capture::LatencyMs() const { return m_state->latencyMs; }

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

} // namespace Devices::Pulse
