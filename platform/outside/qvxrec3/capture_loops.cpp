// The capture's two paced workers: the screen's frame slots and the sound's
// buffers, both following the active media time.
#include "platform/devices/pace.h"
#include "platform/outside/qvxrec3/capture.h"
#include "platform/outside/qvxrec3/capture_files.h"
#include "platform/win32/sync.h"
#include "platform/win32/time.h"

#include <algorithm>
#include <chrono>
#include <log4cxx/logger.h>

namespace Qvxrec3 {
namespace {

log4cxx::LoggerPtr CaptureLoopsLog() { return log4cxx::Logger::getLogger("Qvxrec3.Capture"); }

} // namespace

Capture::Schedule Capture::Watch() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Schedule s;
    s.active = ActiveTimeLocked();
    s.base = m_t0 + m_pausedTotal;
    s.paused = m_paused;
    s.stopping = m_stopping;
    s.generation = m_generation;
    s.resumed = m_resumed;
    s.errorAt = m_faults.errorAtMs == 0xFFFFFFFFu ? INT64_MAX : std::int64_t{m_faults.errorAtMs} * 10000;
    s.errorCode = m_faults.errorCode;
    return s;
}

void Capture::VideoLoop()
{
    Devices::Pace pace("qvxrec3 video");
    const bool realTime = !Win32::IsManualTicks();
    bool injected = false;
    std::uint64_t seen = 0;
    for (std::uint64_t slot = 0;;) {
        const Schedule s = Watch();
        // A change is acknowledged once read, before the slots it makes due are written.
        if (s.generation != seen)
            Acknowledge(m_videoSeen, seen = s.generation);
        if (!injected && s.active >= s.errorAt) {
            injected = true;
            Fail(s.errorCode);
            continue;
        }
        if (!m_failed.load() && s.active > SlotStart(slot)) {
            // In real time a slot more than one period late repeats the last frame;
            // the first is always grabbed (a key frame, there is none before it to repeat).
            const bool late =
                realTime && slot > 0 && s.active - SlotStart(slot) > SlotStart(slot + 1) - SlotStart(slot);
            if (!WriteVideoSlot(slot, !late))
                m_failed.store(true);
            ++slot;
            continue;
        }
        if (s.stopping || m_failed.load())
            break;
        std::int64_t due = s.paused ? INT64_MAX : s.base + SlotStart(slot) + 1;
        if (!injected && !s.paused && s.errorAt != INT64_MAX)
            due = std::min(due, s.base + s.errorAt);
        Acknowledge(m_videoSeen, s.generation);
        const auto woken = [&] { return Watch().generation != s.generation; };
        if (pace.WaitUntil(due, woken) == Devices::Pace::Wait::Stopped)
            break;
    }
    Acknowledge(m_videoSeen, UINT64_MAX);
    pace.Finish();
}

void Capture::Acknowledge(std::uint64_t& seen, std::uint64_t generation)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Nothing new: no wake (the workers come here every frame).
        if (seen == generation)
            return;
        seen = generation;
    }
    m_changed.notify_all();
}

void Capture::AwaitWorkers(std::uint64_t generation)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(2), [&] {
        return m_videoSeen >= generation && (!m_files->HasSound() || m_audioSeen >= generation);
    });
}

bool Capture::WriteVideoSlot(std::uint64_t slot, bool grab)
{
    Files& f = *m_files;
    const DWORD ms = static_cast<DWORD>(SlotStart(slot) / 10000);
    DWORD size = 0, change = 0;
    bool key = false;
    if (grab) {
        change = f.Grab();
        if (!f.Compress(slot, size, key)) {
            Fail(BRSO_ERROR_VIDEO_COMPRESSION_FAILED);
            return false;
        }
    }
    if (FAILED(f.avi.WriteVideoFrame(f.compressed.get(), size, key))) {
        const bool full = WouldExceedSpace(f.screenPath, FileSize(f.screenPath), std::uint64_t{size} + 4096);
        Fail(full ? BRSO_ERROR_DISK_FULL : BRSO_ERROR_VIDEO_WRITE_FAILED);
        return false;
    }
    m_frames.fetch_add(1);
    m_videoSize.store(f.VideoSize());
    if (grab)
        Invoke([&](const Callbacks& c) {
            if (c.video) {
                BRSO_VIDEO_FRAME frame{sizeof(BRSO_VIDEO_FRAME), static_cast<DWORD>(slot), f.dib, nullptr, ms};
                c.video(&frame, c.videoContext);
            }
        });
    Invoke([&](const Callbacks& c) {
        if (c.compressed) {
            BRSO_COMPRESSED_FRAME frame{sizeof(BRSO_COMPRESSED_FRAME), key ? AVIIF_KEYFRAME : 0u, change, size,
                                        static_cast<DWORD>(slot), ms};
            c.compressed(&frame, c.compressedContext);
        }
    });
    return true;
}

void Capture::AudioLoop()
{
    Devices::Pace pace("qvxrec3 audio");
    Files& f = *m_files;
    const std::int64_t buffer = std::int64_t{f.bufferMs} * 10000;
    std::uint64_t seenResume = 0;
    std::uint64_t seen = 0;
    for (std::int64_t boundary = buffer;;) {
        const Schedule s = Watch();
        if (s.resumed != seenResume) {
            // What the microphone heard while paused is not part of the recording.
            seenResume = s.resumed;
            f.Collect(true);
            f.fifo.clear();
            m_systemStream.Restart();
        }
        if (s.generation != seen)
            Acknowledge(m_audioSeen, seen = s.generation);
        if (s.active >= boundary) {
            ProcessAudio(s.base, boundary, false);
            boundary += buffer;
            continue;
        }
        if (s.stopping) {
            ProcessAudio(s.base, s.active, true);
            break;
        }
        if (m_failed.load())
            break;
        const std::int64_t due = s.paused ? INT64_MAX : s.base + boundary;
        Acknowledge(m_audioSeen, s.generation);
        const auto woken = [&] { return Watch().generation != s.generation; };
        if (pace.WaitUntil(due, woken) == Devices::Pace::Wait::Stopped)
            break;
    }
    Acknowledge(m_audioSeen, UINT64_MAX);
    pace.Finish();
}

void Capture::ProcessAudio(std::int64_t base, std::int64_t activeEnd, bool last)
{
    Files& f = *m_files;
    if (f.microphone) {
        const std::int64_t need = SoundFrames(activeEnd, f.micRate) - m_micFrames;
        const std::size_t channels = f.micChannels;
        const std::int64_t bufferFrames = std::int64_t{f.micRate} * f.bufferMs / 1000;
        // Sound the device gives late (in blocks longer than a buffer) is held
        // out for; what is short meanwhile is written once it came. A block
        // comes up to its length after its first sample's time, and on a
        // loaded machine later still (2.5 s for 2 s blocks at load 47): twice
        // the latency is held.
        const DWORD holdMs = 2 * f.latencyMs;
        const std::int64_t lateFrames = std::int64_t{f.micRate} * holdMs / 1000;
        const auto have = [&] { return static_cast<std::int64_t>(f.fifo.size() / channels) >= need; };
        if (last && lateFrames > bufferFrames) {
            // The end's sound comes after the stop: waited for, as long as the device may take.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs + 2 * f.bufferMs);
            for (f.Collect(false); !f.lost && !have(); f.Collect(false)) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
                if (left <= 0)
                    break;
                WaitForSingleObject(f.event, static_cast<DWORD>(std::min<std::int64_t>(left, 50)));
            }
        } else {
            // The buffer ending now is due on the device's own thread too.
            for (int tries = 0; tries < 10; ++tries) {
                f.Collect(false);
                if (f.lost || last || lateFrames > bufferFrames || have())
                    break;
                WaitForSingleObject(f.event, 10);
            }
        }
        std::int64_t take = std::min<std::int64_t>(need, static_cast<std::int64_t>(f.fifo.size() / channels));
        std::vector<std::int16_t> pcm(f.fifo.begin(), f.fifo.begin() + take * static_cast<std::int64_t>(channels));
        f.fifo.erase(f.fifo.begin(), f.fifo.begin() + take * static_cast<std::int64_t>(channels));
        // Short of sound for more than two buffers beyond what is held for
        // (gone or stalled): silence keeps the sync.
        if (last || f.lost || need - take > 2 * bufferFrames + lateFrames)
            pcm.resize(static_cast<std::size_t>(std::max<std::int64_t>(need, 0)) * channels, 0);
        const std::size_t excess = f.fifo.size() / channels;
        // At most a second (and what is held for) behind.
        const std::size_t keep = static_cast<std::size_t>(f.micRate + bufferFrames + lateFrames);
        if (excess > keep)
            f.fifo.erase(f.fifo.begin(), f.fifo.begin() + (excess - keep) * channels);
        int peak = 0;
        for (std::int16_t v : pcm)
            peak = std::max(peak, v == -32768 ? 32767 : std::abs(int{v}));
        if (!pcm.empty()) {
            if (const int e = f.mic.Write(pcm.data(), pcm.size() * 2)) {
                Fail(IsDiskFull(e) ? BRSO_ERROR_DISK_FULL : BRSO_ERROR_AUDIO_WRITE_FAILED);
                m_failed.store(true);
                return;
            }
            m_micFrames += static_cast<std::int64_t>(pcm.size() / channels);
        }
        m_level.store(static_cast<DWORD>(peak));
        m_audioSize.store(f.AudioSize());
        if (!last)
            Invoke([&](const Callbacks& c) {
                if (c.audio)
                    c.audio(static_cast<DWORD>(peak), c.audioContext);
            });
    }
    if (f.systemSound) {
        const DWORD rate = f.systemFormat.Rate();
        const WORD channels = f.systemFormat.Channels();
        const std::int64_t need = SoundFrames(activeEnd, rate) - m_systemFrames;
        if (need > 0) {
            // Each buffer goes on where the last ended, however late this thread woke.
            const std::int64_t first =
                m_systemStream.Next(LoopbackPosition(rate, base + activeEnd), need, activeEnd);
            std::vector<std::int16_t> pcm;
            RenderLoopback(f.loopback, rate, channels, first, static_cast<std::size_t>(need), pcm);
            if (f.speakerScaled)
                Scale(pcm, SpeakerVolume(f.loopback.card));
            std::vector<std::uint8_t> bytes;
            f.systemEncoder->Add(pcm.data(), static_cast<std::size_t>(need), bytes);
            if (last)
                f.systemEncoder->Flush(bytes);
            if (!bytes.empty())
                if (const int e = f.sys.Write(bytes.data(), bytes.size())) {
                    Fail(IsDiskFull(e) ? BRSO_ERROR_DISK_FULL : BRSO_ERROR_AUDIO_WRITE_FAILED);
                    m_failed.store(true);
                    return;
                }
            m_systemFrames += need;
            m_audioSize.store(f.AudioSize());
        }
        if (last && (m_systemStream.Inserted() || m_systemStream.Removed()))
            LOG4CXX_DEBUG(CaptureLoopsLog(), "ProcessAudio(): the system sound's drift took " << m_systemStream.Inserted()
                                        << " repeated and " << m_systemStream.Removed() << " skipped samples");
    }
}

} // namespace Qvxrec3
