#pragma once
// Audio mixing for a group: each input converted into the group's format by
// libswresample and placed on the group's sample positions by its clip, the
// active inputs summed with saturation, silence elsewhere. Not thread-safe:
// each input is driven under its owner's lock.

#include "platform/av/convert.h"
#include "platform/des/frame_grid.h"
#include "platform/des/timeline_plan.h"
#include "platform/mmtypes/wave_format.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Des {

// The group sample position of timeline time t, to the nearest sample:
// floor((t * rate + UNITS / 2) / UNITS).
std::int64_t SamplePosition(REFERENCE_TIME t, int sampleRate);

// The sample positions [first, end) of grid interval k, cut at the end time.
struct SampleSpan {
    std::int64_t first = 0, end = 0;
    int Count() const { return static_cast<int>(end - first); }
};
SampleSpan IntervalSpan(const FrameGrid& grid, std::int64_t k, int sampleRate, REFERENCE_TIME end);

// The sample format of a wave format libswresample takes: PCM 8, 16 or
// 32 bits, float 32 or 64; AV_SAMPLE_FMT_NONE otherwise.
AVSampleFormat MixSampleFormat(const WAVEFORMATEX& format);

// Sums of the group's samples, interleaved, written out saturated.
class MixAccumulator {
public:
    // E_INVALIDARG for a group format it cannot write.
    HRESULT Start(const WAVEFORMATEX& group, int count);
    int Count() const { return m_count; }
    int Channels() const { return m_channels; }
    // Adds count interleaved samples (full scale ±1) at offset.
    void Add(const double* samples, int offset, int count);
    // Count() * nBlockAlign bytes in the group format, clamped to full scale.
    void Write(std::uint8_t* out) const;

private:
    std::vector<double> m_sums;
    int m_count = 0, m_channels = 0;
    AVSampleFormat m_format = AV_SAMPLE_FMT_NONE;
};

class AudioMixInput {
public:
    AudioMixInput();
    ~AudioMixInput();
    AudioMixInput(const AudioMixInput&) = delete;
    AudioMixInput& operator=(const AudioMixInput&) = delete;

    // The input's format, the group's and the clip it plays. E_INVALIDARG for
    // a format libswresample cannot take or a group format it cannot write.
    HRESULT Configure(const WAVEFORMATEX& source, const WAVEFORMATEX& group, const PlanSource& clip);
    // A new segment: media time = segmentStart + sample time. Drops what is held.
    void Reset(REFERENCE_TIME segmentStart);
    // One received buffer; stampStart relative to the segment, or null to
    // follow the buffer before. Samples before the clip's media start and
    // from its stop on are dropped.
    HRESULT Add(const REFERENCE_TIME* stampStart, const std::uint8_t* data, long bytes);
    // The input gives no more samples: the resampler's tail is kept.
    void EndOfStream();

    // Every sample for positions before end is known: held, ended, or
    // outside the clip.
    bool Ready(std::int64_t end) const;
    // Every sample before this position is known (INT64_MIN before any).
    std::int64_t KnownEnd() const { return m_knownEnd; }
    bool Ended() const { return m_ended; }
    // The clip's positions on the group's samples.
    std::int64_t StartPosition() const { return m_startPosition; }
    std::int64_t StopPosition() const { return m_stopPosition; }
    const PlanSource& Clip() const { return m_clip; }

    // Adds the held samples of [from, from + mix.Count()) into mix.
    void MixInto(std::int64_t from, MixAccumulator& mix) const;
    // Forgets the samples before position.
    void DropBefore(std::int64_t position);

private:
    std::size_t Held() const { return (m_samples.size() - m_offset) / static_cast<std::size_t>(m_groupChannels); }
    bool Anchor(REFERENCE_TIME mediaTime, const std::uint8_t*& data, std::int64_t& count);
    void Drain();
    HRESULT Convert(const std::uint8_t* data, std::int64_t count);
    void Append(const double* samples, int count);
    HRESULT MakeResampler();

    PlanSource m_clip;
    Av::SoundFormat m_source, m_converted;
    int m_sourceBlock = 0, m_groupRate = 0, m_groupChannels = 0;
    bool m_duplicateMono = false;
    std::unique_ptr<Av::Resampler> m_resampler;
    std::vector<double> m_scratch;

    REFERENCE_TIME m_segmentStart = 0;
    bool m_anchored = false, m_ended = false;
    std::int64_t m_inputSamples = 0;  // source samples converted since the anchor
    REFERENCE_TIME m_anchorMedia = 0; // media time of the first of them
    REFERENCE_TIME m_nextMedia = 0;   // media time after the last buffer
    std::int64_t m_nextPosition = 0;  // where the next converted sample goes
    std::int64_t m_knownEnd = 0, m_consumed = 0;

    std::int64_t m_startPosition = 0, m_stopPosition = 0;
    std::vector<double> m_samples; // interleaved, group channels, from m_offset
    std::size_t m_offset = 0;
    std::int64_t m_heldStart = 0; // position of m_samples[m_offset]
};

} // namespace Des
