// Playback streams to PulseAudio sinks: bytes queued here and handed to the
// server, and the frames the sink has played of them.

#include "platform/devices/pulse_client_internal.h"

#include "platform/win32/time.h"

#include <algorithm>
#include <vector>

namespace Devices::Pulse {

using namespace Detail;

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
    // The server may hold what it has until a whole prebuffer came: after
    // the start, an underrun or a flush. Sound written then is triggered.
    bool stalled = true;
    std::int64_t sent = 0;            // bytes handed to the server: its write index
    std::uint64_t starved = 0;        // underruns while sound was queued here
    bool updating = false;            // a timing update is asked for
    std::int64_t updated = 0;         // when (media time) the last was asked for
    Operations operations;            // those whose callbacks are handed this state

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
        sent += static_cast<std::int64_t>(bytes);
        if (head == queue.size()) {
            queue.clear();
            head = 0;
        }
    }

    // The frames played: what the sink took of the stream's buffer less what
    // it holds yet, by the server's last timing report and the time since,
    // counted from where the last flush left the buffer; never going back nor
    // past written. A report is asked for every 100 ms while the sink plays
    // on; every 50 ms until one tells of it playing since it last went on,
    // and once less than 100 ms are left to play, where running dry is told.
    std::int64_t PlayedNow()
    {
        const std::int64_t now = Win32::MediaClockNow();
        if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY)
            return played;
        const pa_timing_info* last = pa_stream_get_timing_info(stream);
        const bool settled = last && last->playing && pa_timeval_cmp(&last->timestamp, &resumed) > 0;
        const bool ending = played + static_cast<std::int64_t>(format.rate) / 10 >= written;
        if (!updating && now - updated >= (settled && !ending ? 1000000 : 500000) &&
            operations.Keep(pa_stream_update_timing_info(
                stream, [](pa_stream*, int, void* user) { static_cast<State*>(user)->updating = false; }, this))) {
            updating = true;
            updated = now;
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
    if (!StreamFormatOk(format))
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
        WatchStreamState(state->stream, &state->failed);
        pa_stream_set_write_callback(
            state->stream, [](pa_stream*, std::size_t, void* user) { static_cast<State*>(user)->Pump(); }, s);
        // The sink ran dry though sound was still queued here.
        pa_stream_set_underflow_callback(
            state->stream,
            [](pa_stream* stream, void* user) {
                State* st = static_cast<State*>(user);
                if (st->Queued())
                    ++st->starved;
                // Sound handed over after it ran dry plays now, however little;
                // else the next write does.
                if (pa_stream_get_underflow_index(stream) < st->sent && !st->paused) {
                    pa_gettimeofday(&st->resumed);
                    if (pa_operation* o = pa_stream_trigger(stream, nullptr, nullptr))
                        pa_operation_unref(o);
                } else {
                    st->stalled = true;
                }
            },
            s);
        // A sink that goes takes its streams with it.
        pa_stream_set_moved_callback(state->stream, [](pa_stream*, void*) { Client::Get().Notify(); }, s);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kPlaybackMs * 1000, &sampleFormat));
        attr.prebuf = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentMs * 1000, &sampleFormat));
        attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kPlaybackMs * 1000 / 4, &sampleFormat));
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
    m_state->operations.CancelAll();
    ReleaseStream(m_state->stream);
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
    if (s.played >= s.written - static_cast<std::int64_t>(bytes / s.blockAlign))
        pa_gettimeofday(&s.resumed);   // it had run dry: it goes on from now
    // What was written plays now, however little: after an underrun the
    // server would wait for a whole fragment, and a last short write would
    // never play. A trigger also restarts the stream's timing updates at
    // their shortest interval, so it is sent only then.
    if (s.stalled) {
        s.stalled = false;
        if (pa_operation* o = pa_stream_trigger(s.stream, nullptr, nullptr))
            pa_operation_unref(o);
    }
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
    if (!pause) {
        s.stalled = false;
        if (pa_operation* o = pa_stream_trigger(s.stream, nullptr, nullptr))
            pa_operation_unref(o);
    }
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
    s.stalled = true;
    if (!s.stream)
        return;
    const bool asked = s.operations.Keep(pa_stream_flush(
        s.stream,
        [](pa_stream* stream, int, void* user) {
            State* st = static_cast<State*>(user);
            st->writtenAtAsk = st->written * static_cast<std::int64_t>(st->blockAlign);
            if (!st->operations.Keep(pa_stream_update_timing_info(
                    stream, [](pa_stream*, int, void* state) { static_cast<State*>(state)->flushed = true; }, st)))
                st->flushed = true;
        },
        &s));
    if (!asked)
        s.flushed = true;
}

bool Playback::Failed() const { return m_state->failed.load(); }

} // namespace Devices::Pulse
