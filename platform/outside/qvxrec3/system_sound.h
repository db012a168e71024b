#pragma once
// The computer's own sound as the engine records it: the loopback device,
// its PCM at the media clock, and the speakers' volume.
#include "platform/outside/qvxrec3/audio_format.h"
#include <cstdint>
#include <string>
#include <vector>

namespace Qvxrec3 {

struct Loopback {
    std::string id;     // empty: none present
    std::string card;
};
Loopback FindLoopback();
// The speakers' volume of a card, 0..1 (1 without a volume control).
double SpeakerVolume(const std::string& card);
// The loopback's level 0..100 at a media time (100 ns).
int LoopbackLevelAt(const Loopback& loopback, std::int64_t time);
// frames of 16-bit interleaved PCM from sample number first on.
void RenderLoopback(const Loopback& loopback, DWORD rate, WORD channels, std::int64_t first, std::size_t frames,
                    std::vector<std::int16_t>& out);
void Scale(std::vector<std::int16_t>& pcm, double factor);

} // namespace Qvxrec3
