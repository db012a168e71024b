/*
 * Converts buffers of source audio to the group's rate and channels, places them on the group's
 * sample positions and sums several inputs into one output buffer. After Configure,
 * AudioMixInput::Add anchors the first kept sample by its time; later positions come from counting
 * converted samples, so small errors in the stamps do not move the sound. Once Ready holds for a
 * span, MixInto adds it to a started MixAccumulator, DropBefore releases it and Write produces the
 * bytes. EndOfStream keeps the resampler's tail and closes the input until Reset.
 */
#include "platform/des/render/audio_mix.h"

#include "platform/av/formats.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Des {
namespace {

log4cxx::LoggerPtr AudioMixLog() { return log4cxx::Logger::getLogger("Des.AudioMix"); }

// The lowest value there is, so std::max with a real position yields that position without a
// special case.
constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
// Stamps further than this from where the samples before them ended start
// the input afresh (a gap, or a source that jumped back).
constexpr REFERENCE_TIME kDriftLimit = 20 * 10000;
// Source samples converted per call.
constexpr std::int64_t kChunk = 1 << 15;

// C++ division truncates toward zero, so a remainder with differing signs takes one more off: -7 /
// 2 gives -3, then -4. The 128-bit operands hold products of time and two rates that would
// overflow 64 bits, and the result is clamped to the 64-bit range. The denominator must not be
// zero.
std::int64_t FloorDivide(__int128 numerator, __int128 denominator)
{
    __int128 quotient = numerator / denominator;
    if ((numerator % denominator != 0) && ((numerator < 0) != (denominator < 0)))
        --quotient;
    const __int128 top = std::numeric_limits<std::int64_t>::max(), bottom = std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::clamp(quotient, bottom, top));
}

template <class T>
T Clamped(double value, double low, double high)
{
    // Clamping comes before the cast because converting a double outside T's range to an integer
    // is undefined; low and high must themselves fit T.
    return static_cast<T>(std::clamp(std::nearbyint(value), low, high));
}

} // namespace

// At 48000 Hz a time of 333667 lies at 1601.6 samples and gives 1602. The division floors, so
// negative times round on the same grid.
std::int64_t SamplePosition(REFERENCE_TIME t, int sampleRate)
{
    // To the nearest sample: the grid's times are rounded to 100 ns, and a
    // floor would shift every other frame's buffer by one sample.
    return FloorDivide(static_cast<__int128>(t) * sampleRate + UNITS / 2, UNITS);
}

// Neighbouring intervals compute their shared boundary from the same grid time, so spans join
// without gap or overlap even where their lengths differ by a sample. Beyond the end time both
// bounds are the same and the span is empty.
SampleSpan IntervalSpan(const FrameGrid& grid, std::int64_t k, int sampleRate, REFERENCE_TIME end)
{
    SampleSpan span;
    span.first = SamplePosition(std::min(grid.Time(k), end), sampleRate);
    span.end = SamplePosition(std::min(grid.Time(k + 1), end), sampleRate);
    return span;
}

AVSampleFormat MixSampleFormat(const WAVEFORMATEX& format)
{
    if (format.wFormatTag != WAVE_FORMAT_PCM && format.wFormatTag != WAVE_FORMAT_IEEE_FLOAT)
        return AV_SAMPLE_FMT_NONE;
    // The block size must be exactly channels times bytes per sample, for example 4 for 16-bit
    // stereo, because the code steps through source data by whole blocks.
    if (format.nChannels < 1 || format.nChannels > 8 || format.nSamplesPerSec < 1 ||
        format.nBlockAlign != format.nChannels * (format.wBitsPerSample / 8))
        return AV_SAMPLE_FMT_NONE;
    return Av::SampleFormatOfWaveTag(format.wFormatTag, format.wBitsPerSample);
}

// --- MixAccumulator -----------------------------------------------------------

HRESULT MixAccumulator::Start(const WAVEFORMATEX& group, int count)
{
    m_format = MixSampleFormat(group);
    if (m_format == AV_SAMPLE_FMT_NONE || count < 0)
        return E_INVALIDARG;
    m_channels = group.nChannels;
    m_count = count;
    // Zeroes the sums, so Start also begins the next span; positions no input adds to stay silent.
    m_sums.assign(static_cast<std::size_t>(count) * m_channels, 0.0);
    return S_OK;
}

// Bounds are not checked: offset must not be negative and offset + count must not exceed Count().
// Sums are left unclamped until Write, so 0.8 + 0.7 - 0.6 comes out as 0.9, whatever order the
// inputs are added in.
void MixAccumulator::Add(const double* samples, int offset, int count)
{
    double* sums = m_sums.data() + static_cast<std::size_t>(offset) * m_channels;
    const std::size_t values = static_cast<std::size_t>(count) * m_channels;
    for (std::size_t i = 0; i < values; ++i)
        sums[i] += samples[i];
}

void MixAccumulator::Write(std::uint8_t* out) const
{
    const std::size_t values = m_sums.size();
    switch (m_format) {
    // Unsigned 8-bit audio is centred on 128: 0.0 becomes 128, -1.0 becomes 0, and 1.0 would be
    // 256 and is held at 255.
    case AV_SAMPLE_FMT_U8:
        for (std::size_t i = 0; i < values; ++i)
            out[i] = Clamped<std::uint8_t>(m_sums[i] * 128.0 + 128.0, 0.0, 255.0);
        break;
    case AV_SAMPLE_FMT_S16:
        for (std::size_t i = 0; i < values; ++i) {
            // 1.0 scales to 32768, one more than fits, and is held at 32767. The bytes are copied
            // with memcpy because out need not be aligned for the sample type.
            const auto v = Clamped<std::int16_t>(m_sums[i] * 32768.0, -32768.0, 32767.0);
            std::memcpy(out + 2 * i, &v, 2);
        }
        break;
    case AV_SAMPLE_FMT_S32:
        for (std::size_t i = 0; i < values; ++i) {
            // A double holds 2147483647 exactly, so the upper bound still fits after the cast; a
            // float would round it up to 2147483648.
            const auto v = Clamped<std::int32_t>(m_sums[i] * 2147483648.0, -2147483648.0, 2147483647.0);
            std::memcpy(out + 4 * i, &v, 4);
        }
        break;
    case AV_SAMPLE_FMT_FLT:
        for (std::size_t i = 0; i < values; ++i) {
            const auto v = static_cast<float>(std::clamp(m_sums[i], -1.0, 1.0));
            std::memcpy(out + 4 * i, &v, 4);
        }
        break;
    case AV_SAMPLE_FMT_DBL:
        for (std::size_t i = 0; i < values; ++i) {
            const double v = std::clamp(m_sums[i], -1.0, 1.0);
            std::memcpy(out + 8 * i, &v, 8);
        }
        break;
    default:
        break;
    }
}

// --- AudioMixInput -----------------------------------------------------------

AudioMixInput::AudioMixInput() = default;
AudioMixInput::~AudioMixInput() = default;

HRESULT AudioMixInput::Configure(const WAVEFORMATEX& source, const WAVEFORMATEX& group, const PlanSource& clip)
{
    // Both formats are checked before any member changes, so a refused call leaves the earlier
    // setup in place.
    const AVSampleFormat sourceFormat = MixSampleFormat(source);
    if (sourceFormat == AV_SAMPLE_FMT_NONE || MixSampleFormat(group) == AV_SAMPLE_FMT_NONE) {
        LOG4CXX_WARN(AudioMixLog(), "Configure(): cannot mix tag " << source.wFormatTag << ", " << source.wBitsPerSample
                                                           << " bits into tag " << group.wFormatTag << ", "
                                                           << group.wBitsPerSample << " bits");
        return E_INVALIDARG;
    }
    m_clip = clip;
    m_source = {static_cast<int>(source.nSamplesPerSec), source.nChannels, sourceFormat};
    m_sourceBlock = source.nBlockAlign;
    m_groupRate = static_cast<int>(group.nSamplesPerSec);
    m_groupChannels = group.nChannels;
    // Mono is copied to every channel at full level; other layouts are remixed.
    m_duplicateMono = source.nChannels == 1 && group.nChannels > 1;
    // With mono duplication the scratch buffer has one channel while m_samples has the group's
    // count; Append has to step through each by its own.
    m_converted = {m_groupRate, m_duplicateMono ? 1 : m_groupChannels, AV_SAMPLE_FMT_DBL};
    m_startPosition = SamplePosition(clip.start, m_groupRate);
    // The clip ends at its timeline stop or where its media runs out, whichever is first: 4
    // seconds of media in a 10 second clip stop after 4, and the rest stays silent.
    m_stopPosition = std::min(SamplePosition(clip.stop, m_groupRate),
                              SamplePosition(clip.start + (clip.mediaStop - clip.mediaStart), m_groupRate));
    if (clip.mediaStop - clip.mediaStart != clip.stop - clip.start)
        LOG4CXX_INFO(AudioMixLog(), "Configure(): media of " << (clip.mediaStop - clip.mediaStart) << " for a clip of "
                                                     << (clip.stop - clip.start) << " plays at rate 1, "
                                                     << (clip.mediaStop - clip.mediaStart > clip.stop - clip.start
                                                             ? "cut"
                                                             : "padded with silence"));
    const HRESULT hr = MakeResampler();
    // Drops samples held from an earlier setup, which were laid out for the old channel count and
    // positions.
    Reset(0);
    return hr;
}

HRESULT AudioMixInput::MakeResampler() { return Av::Resampler::Create(m_source, m_converted, m_resampler); }

void AudioMixInput::Reset(REFERENCE_TIME segmentStart)
{
    m_segmentStart = segmentStart;
    m_nextMedia = segmentStart;
    m_anchored = false;
    m_ended = false;
    m_samples.clear();
    m_offset = 0;
    m_heldStart = 0;
    m_knownEnd = kNone;
    // Going back to kNone lets a new segment start earlier than what was already consumed.
    m_consumed = kNone;
    // A resampler keeps samples from earlier calls for its filter; a new one stops them from
    // sounding in the new segment.
    if (m_resampler && m_source.format != AV_SAMPLE_FMT_NONE)
        MakeResampler();
}

// Ties a buffer's first kept sample to a group position, moving data and count past what is cut.
// Returns false when the whole buffer lies before the media start; the input then stays unanchored
// and the next buffer tries again.
bool AudioMixInput::Anchor(REFERENCE_TIME mediaTime, const std::uint8_t*& data, std::int64_t& count)
{
    const int rate = m_source.sampleRate;
    // Samples before the clip's media start are cut, sample-exactly.
    // Stamps are whole units, so a sample may lie up to one unit after its
    // stamp: within that of the media start it counts as on it.
    std::int64_t cut = 0;
    // Negating around the floor makes it a ceiling. With mediaStart 10000, mediaTime 0 and 48000
    // Hz, 9999 * 48000 / UNITS is 47.995, so 48 samples are cut.
    if (mediaTime < m_clip.mediaStart - 1)
        cut = -FloorDivide(-static_cast<__int128>(m_clip.mediaStart - mediaTime - 1) * rate, UNITS);
    if (cut >= count)
        return false;
    data += cut * m_sourceBlock;
    count -= cut;
    // The timeline time of the first kept sample, on the group's samples.
    const __int128 timeByRate = static_cast<__int128>(m_clip.start - m_clip.mediaStart + mediaTime + 1) * rate +
                                static_cast<__int128>(cut) * UNITS;
    // Both parts stay multiplied by the rate until this single division, so the cut is not rounded
    // separately. For the 48 samples above, clip.start 0 and a 48000 Hz group, the quotient is
    // 0.0048 and the position 0.
    m_nextPosition = FloorDivide(timeByRate * m_groupRate, static_cast<__int128>(UNITS) * rate);
    m_anchorMedia = mediaTime + static_cast<REFERENCE_TIME>(FloorDivide(static_cast<__int128>(cut) * UNITS, rate));
    m_inputSamples = 0;
    m_anchored = true;
    return true;
}

// Takes the samples the resampler still holds, places them after the current run and leaves the
// input unanchored, so the next buffer is placed by its own time.
void AudioMixInput::Drain()
{
    if (!m_anchored || !m_resampler)
        return;
    for (;;) {
        const int capacity = std::max(1, m_resampler->TargetCapacity(0));
        m_scratch.resize(static_cast<std::size_t>(capacity) * m_converted.channels);
        std::uint8_t* target[] = {reinterpret_cast<std::uint8_t*>(m_scratch.data())};
        int produced = 0;
        // Null input asks for what is held back; a failure or an empty result ends the loop.
        if (FAILED(m_resampler->Convert(nullptr, 0, target, capacity, &produced)) || produced <= 0)
            break;
        Append(m_scratch.data(), produced);
    }
    // The flushed resampler is replaced, so the next run starts without the old one's filter
    // state.
    MakeResampler();
    m_anchored = false;
}

HRESULT AudioMixInput::Add(const REFERENCE_TIME* stampStart, const std::uint8_t* data, long bytes)
{
    if (!m_resampler)
        return E_UNEXPECTED;
    if (m_ended || bytes <= 0)
        return S_OK;
    if (!data)
        return E_POINTER;
    // Bytes after the last whole block are ignored.
    std::int64_t count = bytes / m_sourceBlock;
    const REFERENCE_TIME media = stampStart ? m_segmentStart + *stampStart : m_nextMedia;
    const REFERENCE_TIME length =
        static_cast<REFERENCE_TIME>(FloorDivide(static_cast<__int128>(count) * UNITS, m_source.sampleRate));
    if (m_anchored && stampStart) {
        // Counted from the anchor rather than from the previous buffer, so rounding does not add
        // up. With 1000 samples at 48000 Hz since an anchor at 0, 208333 is expected: a stamp of
        // 208334 simply continues the run, while 500000 is over the limit and starts a new one.
        const REFERENCE_TIME expected =
            m_anchorMedia +
            static_cast<REFERENCE_TIME>(FloorDivide(static_cast<__int128>(m_inputSamples) * UNITS, m_source.sampleRate));
        if (std::llabs(media - expected) > kDriftLimit) {
            LOG4CXX_DEBUG(AudioMixLog(), "Add(): samples at " << media << " where " << expected << " was due; placed anew");
            Drain();
        }
    }
    // Uses the full length, taken before Anchor may shorten count, so an unstamped buffer after a
    // cut one still gets the right time.
    m_nextMedia = media + length;
    if (!m_anchored && !Anchor(media, data, count))
        return S_OK;
    const HRESULT hr = Convert(data, count);
    m_inputSamples += count;
    return hr;
}

HRESULT AudioMixInput::Convert(const std::uint8_t* data, std::int64_t count)
{
    while (count > 0) {
        // Bounds the scratch buffer and keeps the sample count within the int the resampler takes.
        const int chunk = static_cast<int>(std::min(count, kChunk));
        const int capacity = m_resampler->TargetCapacity(chunk);
        m_scratch.resize(static_cast<std::size_t>(std::max(capacity, 1)) * m_converted.channels);
        const std::uint8_t* source[] = {data};
        std::uint8_t* target[] = {reinterpret_cast<std::uint8_t*>(m_scratch.data())};
        int produced = 0;
        const HRESULT hr = m_resampler->Convert(source, chunk, target, capacity, &produced);
        if (FAILED(hr))
            return hr;
        Append(m_scratch.data(), produced);
        data += static_cast<std::ptrdiff_t>(chunk) * m_sourceBlock;
        count -= chunk;
    }
    return S_OK;
}

// Places converted samples at m_nextPosition, which advances by the full count even when some are
// dropped, so the run stays aligned. Samples outside the clip, already consumed or overlapping
// held ones are cut; where two runs overlap, the samples held first remain.
void AudioMixInput::Append(const double* samples, int count)
{
    const std::int64_t position = m_nextPosition;
    m_nextPosition += count;
    std::int64_t low = std::max(m_startPosition, m_consumed);
    if (Held() > 0)
        low = std::max(low, m_heldStart + static_cast<std::int64_t>(Held()));
    const std::int64_t from = std::max(position, low), to = std::min(position + count, m_stopPosition);
    // Raised before the early return, so samples that are all cut still tell Ready how far the
    // input has come.
    m_knownEnd = std::max(m_knownEnd, std::min(position + count, m_stopPosition));
    if (from >= to)
        return;
    if (Held() == 0) {
        m_samples.clear();
        m_offset = 0;
        m_heldStart = from;
    } else {
        // Held samples must be contiguous, so a hole is filled with silence: if they end at 1000
        // and the new ones begin at 1200, 200 frames of zeros go in. The gap cannot be negative,
        // because low is at least the held end.
        const std::int64_t gap = from - (m_heldStart + static_cast<std::int64_t>(Held()));
        m_samples.insert(m_samples.end(), static_cast<std::size_t>(gap) * m_groupChannels, 0.0);
    }
    const double* first = samples + (from - position) * m_converted.channels;
    const std::size_t frames = static_cast<std::size_t>(to - from);
    if (m_duplicateMono) {
        for (std::size_t i = 0; i < frames; ++i)
            m_samples.insert(m_samples.end(), static_cast<std::size_t>(m_groupChannels), first[i]);
    } else {
        m_samples.insert(m_samples.end(), first, first + frames * m_groupChannels);
    }
}

void AudioMixInput::EndOfStream()
{
    if (m_ended)
        return;
    // From here on Add ignores further buffers until Reset, so the tail has to be collected now.
    Drain();
    m_ended = true;
}

// For a clip on positions 1000 to 2000, an end of 900 is ready at once, 1500 needs samples known
// up to 1500, and 5000 needs them only up to 2000.
bool AudioMixInput::Ready(std::int64_t end) const
{
    return m_ended || end <= std::max(m_startPosition, m_consumed) || m_knownEnd >= std::min(end, m_stopPosition);
}

// Adds only the overlap of the span and the held samples: for from 1000, a count of 480 and
// samples held from 1200 to 1300, 100 frames go in at offset 200. The accumulator must have the
// group's channel count.
void AudioMixInput::MixInto(std::int64_t from, MixAccumulator& mix) const
{
    const std::int64_t heldEnd = m_heldStart + static_cast<std::int64_t>(Held());
    const std::int64_t first = std::max(from, m_heldStart), end = std::min(from + mix.Count(), heldEnd);
    if (first >= end)
        return;
    const double* samples = m_samples.data() + m_offset + static_cast<std::size_t>(first - m_heldStart) * m_groupChannels;
    mix.Add(samples, static_cast<int>(first - from), static_cast<int>(end - first));
}

void AudioMixInput::DropBefore(std::int64_t position)
{
    // Recorded even when position lies beyond the held samples, so Append discards any that arrive
    // too late.
    m_consumed = std::max(m_consumed, position);
    const std::int64_t drop = std::clamp<std::int64_t>(position - m_heldStart, 0, static_cast<std::int64_t>(Held()));
    m_offset += static_cast<std::size_t>(drop) * m_groupChannels;
    m_heldStart += drop;
    if (m_offset == m_samples.size()) {
        m_samples.clear();
        m_offset = 0;
    } else if (m_offset > (std::size_t{1} << 12) && m_offset > m_samples.size() / 2) {
        // Erasing moves the remaining values down, so it waits until more than 4096 values and
        // over half the vector are spent; each move then copies fewer values than it frees.
        m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(m_offset));
        m_offset = 0;
    }
}

} // namespace Des
