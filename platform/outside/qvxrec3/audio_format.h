#pragma once
// The wave formats the engine writes: PCM (8 or 16 bits) and IMA ADPCM.
#include "platform/mmtypes/wave_format.h"
#include <cstdint>
#include <vector>

namespace Qvxrec3 {

class AudioFormat {
public:
    // PCM 22050 Hz, mono, 16 bits.
    AudioFormat();
    static AudioFormat Pcm(DWORD rate, WORD channels, WORD bits);
    // 0, or 13 for an inconsistent record, 14 for a format other than PCM
    // and IMA ADPCM. Null gives the default.
    static DWORD FromRecord(const WAVEFORMATEX* record, AudioFormat& format);

    const WAVEFORMATEX& Wave() const { return *reinterpret_cast<const WAVEFORMATEX*>(m_bytes.data()); }
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
    bool IsIma() const { return Wave().wFormatTag == WAVE_FORMAT_IMA_ADPCM; }
    DWORD Rate() const { return Wave().nSamplesPerSec; }
    WORD Channels() const { return Wave().nChannels; }
    WORD BlockAlign() const { return Wave().nBlockAlign; }
    // Frames (one sample per channel) one block holds.
    unsigned FramesPerBlock() const;

private:
    std::vector<std::uint8_t> m_bytes;
};

// Converts 16-bit interleaved frames to the format's blocks; keeps what does
// not fill a block until Flush, which pads it with silence.
class AudioEncoder {
public:
    explicit AudioEncoder(const AudioFormat& format);
    ~AudioEncoder();
    void Add(const std::int16_t* pcm, std::size_t frames, std::vector<std::uint8_t>& out);
    void Flush(std::vector<std::uint8_t>& out);

private:
    struct Ima;
    AudioFormat m_format;
    std::vector<std::int16_t> m_pending;
    Ima* m_ima = nullptr;
};

} // namespace Qvxrec3
