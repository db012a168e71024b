// Wave-out devices over the present sound cards with a playback line:
// buffers played at their rate on the media clock, or by the PulseAudio sink
// the card's playback line names, one completion thread per open handle. A
// card that goes (its sink with it) loses its handles: what is queued comes
// back done and nothing more is taken.

#include "platform/audio/mmsystem.h"

#include "platform/audio/handle_table.h"
#include "platform/audio/names.h"
#include "platform/audio/wave_handles.h"
#include "platform/devices/devices.h"
#include "platform/devices/pace.h"
#include "platform/devices/pulse.h"
#include "platform/devices/signals.h"
#include "platform/win32/sync.h"
#include "platform/win32/time.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <limits>
#include <log4cxx/logger.h>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Audio::Detail::CopyName;
using Audio::Detail::HeaderOk;

log4cxx::LoggerPtr WaveOutLog() { return log4cxx::Logger::getLogger("platform.audio.waveout"); }

// The due time Run waits for when no end can be worked out: nothing queued, paused, or the card
// lost. It lies so far ahead that the wait ends by a stop, a wake or the polled condition instead.
constexpr std::int64_t kIdle = std::numeric_limits<std::int64_t>::max() - 1;

// A card counts as a playback device through one of these three line kinds; a card with only
// wavein lines gets no device number.
bool Plays(const Devices::CardLine& l) { return l.dst == "speakers" || l.dst == "headphones" || l.dst == "digital"; }

// The sink the card's first playback line naming one plays to, else empty.
std::string SinkOf(const Devices::Device& card)
{
    for (const Devices::CardLine& l : card.lines)
        if (Plays(l) && !l.sink.empty())
            return l.sink;
    return {};
}

// Which of the sinks the machine's cards play to the server has: a card
// whose sink is not there has no playback (its recording lines stand).
class Sinks {
public:
    static Sinks& Get()
    {
        // Never deleted, so that a watch callback or a Gone() running late in the program's end
        // still finds the mutex alive.
        static Sinks* sinks = new Sinks;   // its watch thread ends with the process
        return *sinks;
    }
    // Follows the named sinks from now on (the same names: as before).
    void Follow(const std::vector<std::string>& names)
    {
        // Declared before the lock because locals are destroyed in reverse order: the mutex is
        // released first and the old watch goes after it. Swapped, the watch would be joined while
        // its callback waits for m_mutex.
        std::unique_ptr<Devices::Pulse::SourceWatch> old;   // joined outside the lock its callback takes
        std::lock_guard<std::mutex> lock(m_mutex);
        if (names == m_names)
            return;
        m_names = names;
        m_absent.clear();
        // The old watch can still report until it is destroyed, after the lock is gone. Its
        // callback carries the number it was made with: going from sink a to sink b takes the
        // count from 1 to 2, and a late report about a, holding 1, is dropped instead of landing
        // in the new m_absent.
        ++m_generation;
        old = std::move(m_watch);
        if (names.empty())
            return;
        // No wait for the server outlasts the program's end.
        static std::once_flag quit;
        std::call_once(quit, [] { std::atexit([] { Devices::Pulse::Quit(); }); });
        const std::uint64_t generation = m_generation;
        m_watch = std::make_unique<Devices::Pulse::SourceWatch>(
            names,
            [this, generation](const std::string& name, bool present) {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (generation != m_generation)
                    return;
                if (present)
                    m_absent.erase(std::remove(m_absent.begin(), m_absent.end(), name), m_absent.end());
                else
                    m_absent.push_back(name);
            },
            Devices::Pulse::SourceWatch::Of::Sinks);
    }
    // A sink counts as there until the watch has said otherwise, so a name not yet reported on, or
    // not followed, does not hide its card.
    bool Absent(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::find(m_absent.begin(), m_absent.end(), name) != m_absent.end();
    }

private:
    // Guards the fields below, which the watch's callback and the wave-out calls both reach.
    std::mutex m_mutex;
    std::vector<std::string> m_names;
    std::vector<std::string> m_absent;
    std::uint64_t m_generation = 0;
    std::unique_ptr<Devices::Pulse::SourceWatch> m_watch;
};

// Builds the device list afresh at each call; a device number is an index into it and shifts when
// a card goes. With c1 and c3 able to play they are 0 and 1, and once c1 is unplugged c3 becomes
// 0. An open handle therefore keeps the card's id, not its number.
std::vector<const Devices::Device*> PlaybackCards()
{
    std::vector<std::string> sinks;
    // Goes over the whole machine and not just the present cards, so that plugging a card in or
    // out leaves the names the same and Follow keeps its watch.
    for (const Devices::Device& d : Devices::CurrentMachine().devices) {
        const std::string sink = SinkOf(d);
        if (!sink.empty() && std::find(sinks.begin(), sinks.end(), sink) == sinks.end())
            sinks.push_back(sink);
    }
    Sinks::Get().Follow(sinks);
    std::vector<const Devices::Device*> cards;
    for (const Devices::Device* card : Devices::PresentCards())
        if (std::any_of(card->lines.begin(), card->lines.end(), Plays)) {
            const std::string sink = SinkOf(*card);
            if (sink.empty() || !Sinks::Get().Absent(sink))
                cards.push_back(card);
        }
    return cards;
}

struct WaveOut {
    std::mutex control;   // reset and close, taken before mutex
    std::mutex mutex;
    std::string card;
    std::string sink;   // empty: played on the media clock
    Devices::PcmFormat format;
    WORD blockAlign = 0;
    HANDLE event = nullptr;
    struct Queued {
        WAVEHDR* header;
        std::int64_t end;   // the frame after its last
    };
    std::deque<Queued> queue;
    std::int64_t written = 0;   // frames since the open or the last reset
    bool paused = false;
    bool lost = false;
    // On the media clock: frames from runFrame on play from media time runStart.
    std::int64_t runFrame = 0;
    std::int64_t runStart = 0;
    // A PulseAudio sink's stream, else none; its counts start with the handle's.
    std::unique_ptr<Devices::Pulse::Playback> live;
    std::unique_ptr<Devices::Pace> pace;
    // Set by Signal and cleared by Run, it tells the waiting thread that its due time was worked
    // out from an old state. Atomic, since the wait condition reads it before taking the mutex.
    std::atomic<bool> changed{false};
    std::thread thread;

    // Covers a handle that goes without waveOutClose; after a close the thread is already joined
    // and the second test fails. Stop has to precede join, as Run leaves its loop only on Stopped.
    // A failed open gets here with neither pace nor thread.
    ~WaveOut()
    {
        if (pace)
            pace->Stop();
        if (thread.joinable())
            thread.join();
    }
    // Frames played since the open or the last reset. Under mutex.
    std::int64_t Played() const
    {
        // Held within 0 and written, so the stream's count cannot run past what this handle was
        // given.
        if (live)
            return std::clamp<std::int64_t>(live->Played(), 0, written);
        if (paused)
            return runFrame;
        // Media time runs in units of 100 ns: 1000000 of them (100 ms) at 48000 frames a second
        // give 1000000 * 48000 / 10000000 = 4800 frames. In 64 bits that product would overflow
        // after some 222 days of one run, hence the wider type.
        const std::int64_t elapsed = std::max<std::int64_t>(0, Win32::MediaClockNow() - runStart);
        const auto frames = static_cast<std::int64_t>(static_cast<__int128>(elapsed) * format.rate / 10000000);
        // Once everything written has played, the position stands still however far the clock goes
        // on.
        return std::min(written, runFrame + frames);
    }
    // The media time at which frame n has played (on the media clock). Under mutex.
    std::int64_t DueOf(std::int64_t n) const
    {
        const std::int64_t rate = format.rate;
        // Rounded up, so that Played() has reached n at the time returned. At 44100, one frame
        // takes 226.8 units: at 227 Played() gives 1, but at 226 it would still give 0 and the
        // thread would wake with nothing to complete.
        return runStart + static_cast<std::int64_t>((static_cast<__int128>(n - runFrame) * 10000000 + rate - 1) / rate);
    }
    // Called under mutex, as it reads live. It takes the Sinks lock inside the handle's; the order
    // holds because the Sinks code never takes a handle's mutex.
    bool Gone() const
    {
        return !Devices::IsPresent(card) || (live && live->Failed()) || (!sink.empty() && Sinks::Get().Absent(sink));
    }
    // Returns the queued buffers that have played (all when all). Under mutex.
    void Complete(bool all)
    {
        const std::int64_t played = all ? std::numeric_limits<std::int64_t>::max() : Played();
        bool any = false;
        // Buffers finish in the order written and their ends never decrease, so looking at the
        // front is enough. A buffer of no whole frame has the same end as the one before it and
        // completes with it.
        while (!queue.empty() && queue.front().end <= played) {
            WAVEHDR* h = queue.front().header;
            queue.pop_front();
            // Published last, so that a caller polling WHDR_DONE sees the buffer free.
            std::atomic_ref<DWORD>(h->dwFlags).store((h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE,
                                                     std::memory_order_release);
            any = true;
        }
        // Set once for the whole batch, after the flags are stored. A caller woken by it has to
        // look at every header it has out, not just the next one.
        if (any && event)
            SetEvent(event);
    }
    // Called by Run under mutex. Nothing sets lost back to false, so the handle stays dead even
    // when the card returns; the caller has to close it and open anew.
    void Lose()
    {
        LOG4CXX_INFO(WaveOutLog(), "Lose(): the playback of " << card << " went");
        lost = true;
        Complete(true);
        live.reset();
    }
    void Run();
    // Called under mutex after a change of the queue, the pause or the position. The flag goes up
    // before the wake, so the woken thread finds its reason to recompute the due time.
    void Signal()
    {
        changed = true;
        if (pace)
            pace->Wake();
    }
};

Audio::Detail::HandleTable<WaveOut>& Handles()
{
    static Audio::Detail::HandleTable<WaveOut> table(0x58);
    return table;
}

// The completion thread. Each round reads the state under mutex, waits without it so that calls on
// the handle can go on, then takes it again to return what has played or to lose the card.
void WaveOut::Run()
{
    for (;;) {
        std::int64_t due = kIdle;
        std::int64_t end = -1;
        int pollMs = 20;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Cleared under mutex, before the queue is read. Callers signal while holding the same
            // mutex, so a change is either seen in this round's reading or raises the flag again
            // and cuts the wait short.
            changed = false;
            if (!lost && !queue.empty()) {
                end = queue.front().end;
                if (!live && !paused)
                    due = DueOf(end);
                if (live && !paused) {
                    // A sink plays in real time: the head has played by then,
                    // as far as it is told now; whether the card is still
                    // there is looked at meanwhile every 100 ms.
                    const std::int64_t left = std::max<std::int64_t>(0, end - Played());
                    // With 4800 frames left at 48000 a second, this is 1000000 units, or 100 ms,
                    // from now.
                    due = Win32::MediaClockNow() + static_cast<std::int64_t>(
                                                      (static_cast<__int128>(left) * 10000000 + format.rate - 1) / format.rate);
                    pollMs = 100;
                }
            }
        }
        // A paused sink's progress, and whether the card is still there, are looked at every 20 ms.
        const Devices::Pace::Wait w = pace->WaitUntil(due, [this, end] {
            if (changed.load())
                return true;
            std::lock_guard<std::mutex> lock(mutex);
            // A handle on the media clock needs no look at its progress here, since due is exact
            // for it; only a live stream is asked whether its head has played. An end of -1 means
            // nothing was queued when the round began.
            return !lost && (Gone() || (live && end >= 0 && Played() >= end));
        }, pollMs);
        if (w == Devices::Pace::Wait::Stopped)
            break;
        std::lock_guard<std::mutex> lock(mutex);
        // A lost handle's thread keeps idling here until the pace is stopped by waveOutClose or
        // the destructor.
        if (lost)
            continue;
        if (Gone())
            Lose();
        else
            Complete(false);
    }
    pace->Finish();
}

// Looks a handle up and holds its locks for the length of a call; w is null for a handle that is
// not open, which each caller tests first. Close and reset ask for the controlling form.
struct Locked : Audio::Detail::LockedHandle<WaveOut> {
    explicit Locked(HWAVEOUT h, bool controlling = false) : LockedHandle(Handles(), h, controlling) {}
};

} // namespace

UINT waveOutGetNumDevs()
{
    return static_cast<UINT>(PlaybackCards().size());
}

MMRESULT waveOutGetDevCapsW(UINT_PTR deviceId, LPWAVEOUTCAPSW caps, UINT cbwoc)
{
    if (!caps || cbwoc != sizeof(WAVEOUTCAPSW))
        return MMSYSERR_INVALPARAM;
    const auto cards = PlaybackCards();
    // The mapper stands for the first playback card. With no card, index 0 is already out of range
    // and the answer is MMSYSERR_BADDEVICEID.
    const std::size_t index = deviceId == WAVE_MAPPER ? 0 : deviceId;
    if (index >= cards.size())
        return MMSYSERR_BADDEVICEID;
    *caps = WAVEOUTCAPSW{};
    caps->wMid = MM_MICROSOFT;
    caps->wPid = deviceId == WAVE_MAPPER ? MM_WAVE_MAPPER : 0;
    caps->vDriverVersion = 0x0100;
    CopyName(cards[index]->name, caps->szPname);
    caps->dwFormats = 0x000FFFFFul;
    caps->wChannels = 2;
    caps->dwSupport = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutOpen(LPHWAVEOUT handle, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR dwCallback,
                     DWORD_PTR /*dwInstance*/, DWORD fdwOpen)
{
    // A query opens nothing, so it may come without a handle pointer and, further down, without an
    // event.
    const bool query = (fdwOpen & WAVE_FORMAT_QUERY) != 0;
    if ((!handle && !query) || !format)
        return MMSYSERR_INVALPARAM;
    if (handle)
        *handle = nullptr;
    const DWORD callback = fdwOpen & CALLBACK_TYPEMASK;
    if ((fdwOpen & ~(CALLBACK_TYPEMASK | WAVE_FORMAT_QUERY)) ||
        (callback != CALLBACK_NULL && callback != CALLBACK_EVENT)) {
        LOG4CXX_ERROR(WaveOutLog(), "waveOutOpen(): flags 0x" << std::hex << fdwOpen << std::dec << " are not supported");
        return MMSYSERR_INVALFLAG;
    }
    if (callback == CALLBACK_EVENT && !dwCallback && !query)
        return MMSYSERR_INVALPARAM;
    const auto cards = PlaybackCards();
    const std::size_t index = deviceId == WAVE_MAPPER ? 0 : deviceId;
    if (index >= cards.size())
        return MMSYSERR_BADDEVICEID;
    if (!Audio::Detail::WaveFormatOpens(*format)) {
        LOG4CXX_WARN(WaveOutLog(), "waveOutOpen(): format tag " << format->wFormatTag << " " << format->nSamplesPerSec
                                                         << "/" << format->nChannels << "/" << format->wBitsPerSample
                                                         << " does not open");
        return WAVERR_BADFORMAT;
    }
    // Answered before a stream or thread exists. The sink is not asked, so an open after a good
    // query can still fail.
    if (query)
        return MMSYSERR_NOERROR;
    auto w = std::make_shared<WaveOut>();
    w->card = cards[index]->id;
    w->format = {format->nSamplesPerSec, format->nChannels, format->wBitsPerSample};
    w->blockAlign = format->nBlockAlign;
    w->event = callback == CALLBACK_EVENT ? reinterpret_cast<HANDLE>(dwCallback) : nullptr;
    w->runStart = Win32::MediaClockNow();
    const std::string sink = SinkOf(*cards[index]);
    w->sink = sink;
    if (!sink.empty()) {
        const HRESULT hr = Devices::Pulse::Playback::Start(sink, w->format, w->live);
        if (FAILED(hr)) {
            LOG4CXX_WARN(WaveOutLog(), "waveOutOpen(): " << w->card << " does not play to " << sink << ": 0x" << std::hex
                                                  << hr << std::dec);
            return hr == E_INVALIDARG ? WAVERR_BADFORMAT : MMSYSERR_NODRIVER;
        }
    }
    // The pace has to exist before the thread starts, because Run uses it without a test.
    w->pace = std::make_unique<Devices::Pace>("wave-out " + w->card);
    // The thread gets a plain pointer. Holding a shared one, it would keep its own handle alive,
    // and the destructor could end up joining the thread it runs on. Close and the destructor join
    // before the object goes.
    w->thread = std::thread([raw = w.get()] { raw->Run(); });
    *handle = Handles().Add<HWAVEOUT>(w);
    LOG4CXX_INFO(WaveOutLog(), "waveOutOpen(): " << w->card << (sink.empty() ? "" : " (" + sink + ")") << " at "
                                          << w->format.rate << "/" << w->format.channels << "/" << w->format.bits);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT handle)
{
    Locked l(handle, true);
    if (!l.w)
        return MMSYSERR_INVALHANDLE;
    // Paused buffers count too, so the caller resets first. A lost handle's queue is already empty
    // and it closes at once.
    if (!l.w->queue.empty())
        return WAVERR_STILLPLAYING;
    // The completion thread takes this mutex on its way out of a round; joining it with the lock
    // held would never return.
    l.lock.unlock();
    if (!Handles().Remove(handle))
        return MMSYSERR_INVALHANDLE;   // closed by another thread meanwhile
    l.w->pace->Stop();
    if (l.w->thread.joinable())
        l.w->thread.join();
    // Another call may have found the handle before it was removed and still be reading live, so
    // the stream is dropped under the lock.
    l.lock.lock();
    l.w->live.reset();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT cbwh)
{
    Locked l(handle);
    if (!l.w)
        return MMSYSERR_INVALHANDLE;
    if (!HeaderOk(header, cbwh) || !header->lpData)
        return MMSYSERR_INVALPARAM;
    return Audio::Detail::MarkPrepared(header);
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT cbwh)
{
    Locked l(handle);
    if (!l.w)
        return MMSYSERR_INVALHANDLE;
    return Audio::Detail::MarkUnprepared(header, cbwh);
}

MMRESULT waveOutWrite(HWAVEOUT handle, LPWAVEHDR header, UINT cbwh)
{
    Locked l(handle);
    if (!l.w)
        return MMSYSERR_INVALHANDLE;
    WaveOut& w = *l.w;
    if (!HeaderOk(header, cbwh))
        return MMSYSERR_INVALPARAM;
    if (!(header->dwFlags & WHDR_PREPARED))
        return WAVERR_UNPREPARED;
    if (header->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    if (!header->lpData)
        return MMSYSERR_INVALPARAM;
    if (w.lost)
        return MMSYSERR_NODRIVER;
    // A trailing part of a block is not played: 403 bytes at a block of 4 make 100 frames, and 400
    // bytes go to the stream.
    const std::int64_t frames = header->dwBufferLength / w.blockAlign;
    if (!w.live && !w.paused && w.Played() >= w.written) {
        // Idle: the new buffer starts playing now.
        w.runFrame = w.written;
        w.runStart = Win32::MediaClockNow();
    }
    if (w.live)
        w.live->Write(reinterpret_cast<const std::uint8_t*>(header->lpData),
                      static_cast<std::size_t>(frames) * w.blockAlign);
    w.written += frames;
    // WHDR_DONE left from an earlier round goes in the same store, so a caller polling a reused
    // header does not take the old mark for the new one.
    std::atomic_ref<DWORD>(header->dwFlags).store((header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE,
                                                  std::memory_order_release);
    header->lpNext = nullptr;
    w.queue.push_back({header, w.written});
    w.Signal();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPause(HWAVEOUT handle)
{
    Locked l(handle);
    if (!l.w)
        return MMSYSERR_INVALHANDLE;
    WaveOut& w = *l.w;
    if (w.lost)
        return MMSYSERR_NODRIVER;
    if (w.paused)
        return MMSYSERR_NOERROR;
    // Taken before paused is set, because from then on Played() returns runFrame itself on the
    // media clock.
    w.runFrame = w.Played();
    w.paused = true;
    if (w.live)
        w.live->Pause(true);
    w.Signal();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutRestart(HWAVEOUT handle)
{
    Locked l(handle);
    if (!l.w)
        return MMSYSERR_INVALHANDLE;
    WaveOut& w = *l.w;
    if (w.lost)
        return MMSYSERR_NODRIVER;
    if (!w.paused)
        return MMSYSERR_NOERROR;
    w.paused = false;
    // runFrame stays where the pause put it and only the start moves, so the paused time is not
    // counted. Paused at frame 2400 of 48000 a second, a buffer ending at 4800 is due 50 ms after
    // the restart.
    w.runStart = Win32::MediaClockNow();
    if (w.live)
        w.live->Pause(false);
    w.Signal();
    return MMSYSERR_NOERROR;
}

// Returns what is queued as done, setting the event if there was something, and starts the count
// again at 0. The pause is left as it is: a paused handle needs a restart before new buffers play.
MMRESULT waveOutReset(HWAVEOUT handle)
{
    Locked l(handle, true);
    if (!l.w)
        return MMSYSERR_INVALHANDLE;
    WaveOut& w = *l.w;
    if (w.live)
        w.live->Flush();
    w.Complete(true);
    w.written = 0;
    w.runFrame = 0;
    w.runStart = Win32::MediaClockNow();
    w.Signal();
    return w.lost ? MMSYSERR_NODRIVER : MMSYSERR_NOERROR;
}

MMRESULT waveOutGetPosition(HWAVEOUT handle, LPMMTIME time, UINT cbmmt)
{
    Locked l(handle);
    if (!l.w)
        return MMSYSERR_INVALHANDLE;
    if (!time || cbmmt != sizeof(MMTIME))
        return MMSYSERR_INVALPARAM;
    const std::int64_t played = l.w->Played();
    switch (time->wType) {
    case TIME_SAMPLES: time->u.sample = static_cast<DWORD>(played); break;
    // 2400 frames at 48000 a second give 2400 * 1000 / 48000 = 50 ms.
    case TIME_MS: time->u.ms = static_cast<DWORD>(played * 1000 / l.w->format.rate); break;
    default:
        // An unsupported unit is no error: the type is rewritten, so a caller has to read wType
        // back before using the value.
        time->wType = TIME_BYTES;
        time->u.cb = static_cast<DWORD>(played * l.w->blockAlign);
        break;
    }
    return MMSYSERR_NOERROR;
}
