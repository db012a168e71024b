#pragma once
// IMA ADPCM in the WAVE layout: a block starts with one header per channel
// (first sample, step index) followed by 4-bit codes, low nibble first;
// channels interleave in runs of eight codes (four bytes).
#include "platform/mmtypes/wave_format.h"
#include <cstdint>
#include <vector>

namespace Qvxrec3 {

// Samples per block that a block size and channel count give; 0 when the
// block cannot hold a header and whole runs.
unsigned ImaSamplesPerBlock(unsigned blockAlign, unsigned channels);

class ImaEncoder {
public:
    ImaEncoder(unsigned channels, unsigned blockAlign);
    unsigned SamplesPerBlock() const { return m_samplesPerBlock; }
    // Encodes one block from SamplesPerBlock() interleaved frames.
    void EncodeBlock(const std::int16_t* pcm, std::uint8_t* out);

private:
    struct Channel {
        int predictor = 0;
        int index = 0;
    };
    std::uint8_t Code(Channel& state, int sample);
    unsigned m_channels;
    unsigned m_blockAlign;
    unsigned m_samplesPerBlock;
    std::vector<Channel> m_state;
};

// Decodes one block into SamplesPerBlock() interleaved frames (for tests and checks).
void ImaDecodeBlock(const std::uint8_t* block, unsigned channels, unsigned blockAlign, std::int16_t* pcm);

} // namespace Qvxrec3
