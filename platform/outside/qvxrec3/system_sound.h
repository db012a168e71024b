#pragma once
// The computer's own sound as the engine records it: the loopback device,
// its PCM at the media clock, and the speakers' volume.
#include "platform/outside/qvxrec3/audio_format.h"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Devices {
class LoopbackRecording;
}

namespace Qvxrec3 {

struct Loopback {
    std::string id;     // empty: none present
    std::string card;
    // What was recorded of a loopback whose sound comes from outside, once
    // started; else none (its sound is rendered from its signal).
    std::shared_ptr<Devices::LoopbackRecording> live;
};
Loopback FindLoopback();
// Starts recording a loopback whose sound comes from outside, in the format
// it is rendered in; one that cannot record plays silence (with a log line).
void StartLoopback(Loopback& loopback, DWORD rate, WORD channels);
// The speakers' volume of a card, 0..1 (1 without a volume control).
double SpeakerVolume(const std::string& card);
// The loopback's level 0..100 at a media time (100 ns).
int LoopbackLevelAt(const Loopback& loopback, std::int64_t time);
// frames of 16-bit interleaved PCM from sample number first on; a live
// loopback's are waited for (at most 200 ms) when not captured yet.
void RenderLoopback(const Loopback& loopback, DWORD rate, WORD channels, std::int64_t first, std::size_t frames,
                    std::vector<std::int16_t>& out);
void Scale(std::vector<std::int16_t>& pcm, double factor);
// The loopback's sample number at a media time (100 ns): it plays on the media clock.
std::int64_t LoopbackPosition(DWORD rate, std::int64_t time);

// Where each buffer of the system sound is read from the loopback: right
// after the one before. The first buffer (and the first after Restart) is
// placed by the loopback's position; from then on a drift of more than one
// sample between the two is taken up by repeating or skipping one sample, at
// most once a second of recording.
class LoopbackStream {
public:
    // The first sample of a buffer of frames that ends at active time
    // activeEnd (100 ns), where the loopback stands at sample deviceEnd.
    std::int64_t Next(std::int64_t deviceEnd, std::int64_t frames, std::int64_t activeEnd);
    // After a pause: the next buffer is placed by the loopback again.
    void Restart() { m_placed = false; }
    // Samples repeated and skipped so far.
    std::uint64_t Inserted() const { return m_inserted; }
    std::uint64_t Removed() const { return m_removed; }

private:
    bool m_placed = false;
    std::int64_t m_next = 0;
    std::int64_t m_lastStep = 0;
    std::uint64_t m_inserted = 0, m_removed = 0;
};

} // namespace Qvxrec3
