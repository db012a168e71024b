/*
 * Packs 16-bit PCM into 4-bit IMA ADPCM blocks and unpacks them again. EncodeBlock stores each
 * channel's first sample and step index in a header, then has Code pick a code for each later
 * sample; ImaDecodeBlock reads the header and replays the codes. Both sides go through Apply, so
 * the encoder tracks the value the decoder will reach, not the true sample, and rounding errors do
 * not pile up.
 */
#include "platform/outside/qvxrec3/ima_adpcm.h"

#include <algorithm>
#include <cstring>

namespace Qvxrec3 {
namespace {

constexpr int kSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int kIndexShift[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// The decoder's step: both sides move the predictor exactly alike.
void Apply(int& predictor, int& index, std::uint8_t code)
{
    // At index 0 the step is 7: code 7 gives 0 + 7 + 3 + 1 = 11, moves the predictor up by 11 and
    // the index to 8, where the step is 16.
    const int step = kSteps[index];
    int diff = step >> 3;
    if (code & 4)
        diff += step;
    if (code & 2)
        diff += step >> 1;
    if (code & 1)
        diff += step >> 2;
    predictor = std::clamp(code & 8 ? predictor - diff : predictor + diff, -32768, 32767);
    index = std::clamp(index + kIndexShift[code & 15], 0, 88);
}

} // namespace

unsigned ImaSamplesPerBlock(unsigned blockAlign, unsigned channels)
{
    // Whole runs of eight codes for each channel are required: 256 bytes mono give 252 * 2 + 1 =
    // 505 samples, and 512 bytes stereo also give 505 per channel.
    if (channels == 0 || blockAlign <= 4 * channels || (blockAlign - 4 * channels) % (4 * channels) != 0)
        return 0;
    return (blockAlign - 4 * channels) * 2 / channels + 1;
}

ImaEncoder::ImaEncoder(unsigned channels, unsigned blockAlign)
    : m_channels(channels), m_blockAlign(blockAlign), m_samplesPerBlock(ImaSamplesPerBlock(blockAlign, channels)),
      m_state(channels)
{
}

std::uint8_t ImaEncoder::Code(Channel& state, int sample)
{
    const int step = kSteps[state.index];
    int diff = sample - state.predictor;
    std::uint8_t code = 0;
    if (diff < 0) {
        code = 8;
        diff = -diff;
    }
    // Bits are tried from the largest down: a difference of 10 at step 7 sets 4 (3 left), then 2
    // (0 left), which gives code 6.
    if (diff >= step) {
        code |= 4;
        diff -= step;
    }
    if (diff >= step >> 1) {
        code |= 2;
        diff -= step >> 1;
    }
    if (diff >= step >> 2)
        code |= 1;
    Apply(state.predictor, state.index, code);
    return code;
}

void ImaEncoder::EncodeBlock(const std::int16_t* pcm, std::uint8_t* out)
{
    // The codes are OR-ed in below, so the bytes must start at 0.
    std::memset(out, 0, m_blockAlign);
    for (unsigned c = 0; c < m_channels; ++c) {
        Channel& s = m_state[c];
        s.predictor = pcm[c];
        const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(s.predictor));
        out[4 * c] = static_cast<std::uint8_t>(v & 0xFF);
        out[4 * c + 1] = static_cast<std::uint8_t>(v >> 8);
        // The index carries over from the block before, while the predictor restarts at an exact
        // sample.
        out[4 * c + 2] = static_cast<std::uint8_t>(s.index);
    }
    std::uint8_t* data = out + 4 * m_channels;
    const unsigned runs = (m_samplesPerBlock - 1) / 8;
    for (unsigned r = 0; r < runs; ++r)
        for (unsigned c = 0; c < m_channels; ++c) {
            // In stereo, run 1 of channel 0 starts at byte 8, behind run 0 of both channels.
            std::uint8_t* run = data + (r * m_channels + c) * 4;
            for (unsigned k = 0; k < 8; ++k) {
                const std::size_t frame = 1 + r * 8 + k;
                const std::uint8_t code = Code(m_state[c], pcm[frame * m_channels + c]);
                run[k / 2] |= static_cast<std::uint8_t>(k % 2 ? code << 4 : code);
            }
        }
}

void ImaDecodeBlock(const std::uint8_t* block, unsigned channels, unsigned blockAlign, std::int16_t* pcm)
{
    const unsigned samples = ImaSamplesPerBlock(blockAlign, channels);
    if (samples == 0)
        return;
    std::vector<int> predictor(channels), index(channels);
    for (unsigned c = 0; c < channels; ++c) {
        predictor[c] = static_cast<std::int16_t>(block[4 * c] | block[4 * c + 1] << 8);
        // A header byte can be up to 255; the clamp keeps it inside kSteps.
        index[c] = std::clamp<int>(block[4 * c + 2], 0, 88);
        pcm[c] = static_cast<std::int16_t>(predictor[c]);
    }
    const std::uint8_t* data = block + 4 * channels;
    for (unsigned r = 0; r < (samples - 1) / 8; ++r)
        for (unsigned c = 0; c < channels; ++c) {
            const std::uint8_t* run = data + (r * channels + c) * 4;
            for (unsigned k = 0; k < 8; ++k) {
                const std::uint8_t code = k % 2 ? run[k / 2] >> 4 : run[k / 2] & 15;
                Apply(predictor[c], index[c], code);
                pcm[(1 + r * 8 + k) * channels + c] = static_cast<std::int16_t>(predictor[c]);
            }
        }
}

} // namespace Qvxrec3
