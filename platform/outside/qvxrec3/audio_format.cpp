/*
 * Checks and stores wave formats, and turns 16-bit samples into the bytes of such a format.
 * AudioFormat keeps its record as raw bytes, since PCM and IMA ADPCM records differ in length, and
 * reads the fields through Wave. AudioEncoder writes PCM straight through but gathers IMA samples
 * into whole blocks, so Flush has to follow the last Add or the tail is lost.
 */
#include "platform/outside/qvxrec3/audio_format.h"
#include "platform/outside/qvxrec3/ima_adpcm.h"

#include <cstdlib>
#include <cstring>

namespace Qvxrec3 {

// Defined here so that the header needs no IMA encoder declarations.
struct AudioEncoder::Ima {
    ImaEncoder encoder;
};

namespace {

// Derives the dependent fields: 22050 Hz, mono, 16 bits gives a block of 2 bytes and 44100 bytes
// per second. cbSize stays 0.
std::vector<std::uint8_t> PcmRecord(DWORD rate, WORD channels, WORD bits)
{
    std::vector<std::uint8_t> bytes(sizeof(WAVEFORMATEX), 0);
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = channels;
    w.nSamplesPerSec = rate;
    w.wBitsPerSample = bits;
    w.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    w.nAvgBytesPerSec = rate * w.nBlockAlign;
    std::memcpy(bytes.data(), &w, sizeof w);
    return bytes;
}

} // namespace

AudioFormat::AudioFormat() : m_bytes(PcmRecord(22050, 1, 16)) {}

AudioFormat AudioFormat::Pcm(DWORD rate, WORD channels, WORD bits)
{
    AudioFormat f;
    f.m_bytes = PcmRecord(rate, channels, bits);
    return f;
}

// On a refusal format is left unchanged. An accepted PCM record is rebuilt from its three basic
// values, so extra bytes behind it are dropped.
DWORD AudioFormat::FromRecord(const WAVEFORMATEX* record, AudioFormat& format)
{
    if (!record) {
        format = AudioFormat();
        return 0;
    }
    const WAVEFORMATEX& w = *record;
    if (w.wFormatTag != WAVE_FORMAT_PCM && w.wFormatTag != WAVE_FORMAT_IMA_ADPCM)
        return 14;
    if (w.nChannels < 1 || w.nChannels > 2 || w.nSamplesPerSec < 8000 || w.nSamplesPerSec > 96000)
        return 13;
    if (w.wFormatTag == WAVE_FORMAT_PCM) {
        if ((w.wBitsPerSample != 8 && w.wBitsPerSample != 16) || w.nBlockAlign != w.nChannels * w.wBitsPerSample / 8 ||
            w.nAvgBytesPerSec != w.nSamplesPerSec * w.nBlockAlign)
            return 13;
        format = Pcm(w.nSamplesPerSec, w.nChannels, w.wBitsPerSample);
        return 0;
    }
    // cbSize is checked before the copy below, which reads the two extension bytes behind the
    // basic record.
    if (w.wBitsPerSample != 4 || w.cbSize < 2)
        return 13;
    IMAADPCMWAVEFORMAT ima{};
    std::memcpy(&ima, record, sizeof ima);
    const unsigned frames = ImaSamplesPerBlock(w.nBlockAlign, w.nChannels);
    if (frames == 0 || ima.wSamplesPerBlock != frames)
        return 13;
    // The true rate is rarely whole: 22050 Hz with 512-byte blocks of 1017 frames gives about
    // 11100.9. The tolerance of 1 accepts it rounded either way.
    const double bytesPerSecond = double(w.nSamplesPerSec) * w.nBlockAlign / frames;
    if (std::abs(bytesPerSecond - w.nAvgBytesPerSec) > 1.0)
        return 13;
    // Just the samples-per-block field is kept, so a longer extension is cut to its 2 bytes.
    ima.wfx.cbSize = 2;
    format.m_bytes.resize(sizeof ima);
    std::memcpy(format.m_bytes.data(), &ima, sizeof ima);
    return 0;
}

unsigned AudioFormat::FramesPerBlock() const
{
    return IsIma() ? ImaSamplesPerBlock(BlockAlign(), Channels()) : 1;
}

AudioEncoder::AudioEncoder(const AudioFormat& format) : m_format(format)
{
    if (format.IsIma())
        m_ima = new Ima{ImaEncoder(format.Channels(), format.BlockAlign())};
}

AudioEncoder::~AudioEncoder() { delete m_ima; }

void AudioEncoder::Add(const std::int16_t* pcm, std::size_t frames, std::vector<std::uint8_t>& out)
{
    const std::size_t channels = m_format.Channels();
    if (!m_format.IsIma()) {
        const std::size_t samples = frames * channels;
        if (m_format.Wave().wBitsPerSample == 16) {
            const std::size_t at = out.size();
            out.resize(at + samples * 2);
            std::memcpy(out.data() + at, pcm, samples * 2);
        } else {
            // 8-bit PCM is unsigned around 128: -32768 becomes 0, 0 becomes 128 and 32767 becomes
            // 255.
            for (std::size_t i = 0; i < samples; ++i)
                out.push_back(static_cast<std::uint8_t>((pcm[i] >> 8) + 128));
        }
        return;
    }
    m_pending.insert(m_pending.end(), pcm, pcm + frames * channels);
    const std::size_t blockSamples = std::size_t{m_ima->encoder.SamplesPerBlock()} * channels;
    std::size_t used = 0;
    // Leaves less than one block in m_pending. The used samples are erased once after the loop,
    // not block by block.
    while (m_pending.size() - used >= blockSamples) {
        const std::size_t at = out.size();
        out.resize(at + m_format.BlockAlign());
        m_ima->encoder.EncodeBlock(m_pending.data() + used, out.data() + at);
        used += blockSamples;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(used));
}

void AudioEncoder::Flush(std::vector<std::uint8_t>& out)
{
    if (!m_ima || m_pending.empty())
        return;
    const std::size_t blockSamples = std::size_t{m_ima->encoder.SamplesPerBlock()} * m_format.Channels();
    // Zero samples are silence; the resize can only grow, since Add leaves less than a block.
    m_pending.resize(blockSamples, 0);
    const std::size_t at = out.size();
    out.resize(at + m_format.BlockAlign());
    m_ima->encoder.EncodeBlock(m_pending.data(), out.data() + at);
    m_pending.clear();
}

} // namespace Qvxrec3
