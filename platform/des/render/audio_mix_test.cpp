// The mixing unit fed buffers as switch inputs receive them, mixed over a
// group's grid intervals the way a group pin delivers them.

#include "platform/des/render/audio_mix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace {

using namespace Des;

// Derives the block size and byte rate from the other fields, so 48000 Hz, 2 channels, 16 bits
// gives a block of 4 bytes and 192000 bytes a second. The tag is independent of the bit depth,
// which lets a test ask for 32-bit float or for a format that must be refused.
WAVEFORMATEX Pcm(int rate, int channels, int bits = 16, WORD tag = WAVE_FORMAT_PCM)
{
    WAVEFORMATEX format{};
    format.wFormatTag = tag;
    format.nChannels = static_cast<WORD>(channels);
    format.nSamplesPerSec = static_cast<DWORD>(rate);
    format.wBitsPerSample = static_cast<WORD>(bits);
    format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    return format;
}

// Takes seconds and rounds to 100 ns units, so a decimal such as 0.05 becomes exactly 500000
// instead of being truncated one unit short.
PlanSource Clip(double start, double stop, double mediaStart, double mediaStop)
{
    PlanSource clip;
    clip.start = std::llround(start * UNITS);
    clip.stop = std::llround(stop * UNITS);
    clip.mediaStart = std::llround(mediaStart * UNITS);
    clip.mediaStop = std::llround(mediaStop * UNITS);
    return clip;
}

// Feeds 16-bit buffers of `per` samples from media sample `first` to `last`,
// value(i) on every channel, stamped relative to the segment start.
void Feed(AudioMixInput& input, const WAVEFORMATEX& format, REFERENCE_TIME segmentStart, std::int64_t first,
          std::int64_t last, const std::function<std::int16_t(std::int64_t)>& value, int per = 4410)
{
    // Reset comes before the first Add, because the stamps below only have a meaning relative to
    // this segment start.
    input.Reset(segmentStart);
    std::vector<std::int16_t> buffer;
    for (std::int64_t i = first; i < last; i += per) {
        // The last buffer may be short: 96000 samples in buffers of 4410 make 21 full ones and a
        // last one of 3390.
        const std::int64_t n = std::min<std::int64_t>(per, last - i);
        buffer.resize(static_cast<std::size_t>(n * format.nChannels));
        for (std::int64_t s = 0; s < n; ++s)
            for (int c = 0; c < format.nChannels; ++c)
                buffer[static_cast<std::size_t>(s * format.nChannels + c)] = value(i + s);
        // The division truncates, so a stamp can lie slightly before its sample: sample 23999 at
        // 48000 Hz is stamped 4999791, not 4999791.67. The input has to round that back to 23999.
        // A first sample before the segment start gives a negative stamp.
        const REFERENCE_TIME stamp = i * UNITS / static_cast<REFERENCE_TIME>(format.nSamplesPerSec) - segmentStart;
        // A failed ASSERT leaves only Feed, without EndOfStream; the calling test goes on and then
        // fails in its own checks as well.
        ASSERT_EQ(input.Add(&stamp, reinterpret_cast<const std::uint8_t*>(buffer.data()),
                            static_cast<long>(buffer.size() * 2)),
                  S_OK);
    }
    // Without the end of stream, an input whose media is shorter than its clip would never be
    // ready for the rest of the clip, and Mix would report it.
    input.EndOfStream();
}

// The group's 16-bit samples (first channel) over the grid from 0 to the
// duration, as a group pin delivers them; every input must be ready.
std::vector<std::int16_t> Mix(std::vector<AudioMixInput*> inputs, const WAVEFORMATEX& group, REFERENCE_TIME duration,
                              double fps = 15.0, std::vector<std::int16_t>* second = nullptr)
{
    const FrameGrid grid(fps);
    std::vector<std::int16_t> out;
    std::vector<std::uint8_t> bytes;
    // An interval belongs to the output if it starts before the duration; IntervalSpan gets the
    // duration too, so that the last one is cut there. At 15 fps and 48000 Hz a full interval is
    // 3200 samples.
    for (std::int64_t k = 0; grid.Time(k) < duration; ++k) {
        const SampleSpan span = IntervalSpan(grid, k, static_cast<int>(group.nSamplesPerSec), duration);
        MixAccumulator mix;
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(mix.Start(group, span.Count()), S_OK);
        for (AudioMixInput* input : inputs) {
            EXPECT_TRUE(input->Ready(span.end));
            input->MixInto(span.first, mix);
            // Intervals only move forward, so what lies before this one's end is not asked for
            // again. Dropping it here also tests that the next interval survives the drop.
            input->DropBefore(span.end);
        }
        // The vector keeps the previous interval's bytes when the size is unchanged, so Write has
        // to fill silent samples too or old sound would show up in the result.
        bytes.resize(static_cast<std::size_t>(span.Count()) * group.nBlockAlign);
        mix.Write(bytes.data());
        for (int i = 0; i < span.Count(); ++i) {
            std::int16_t v[2] = {};
            // Copies at most two 16-bit channels; the limit by block size keeps a mono group from
            // reading past its last sample, and v[1] then stays 0.
            std::memcpy(v, &bytes[static_cast<std::size_t>(i) * group.nBlockAlign], std::min<int>(4, group.nBlockAlign));
            out.push_back(v[0]);
            if (second)
                second->push_back(v[1]);
        }
    }
    return out;
}

// Serves as source and group format in most tests, so that no resampling or channel mapping blurs
// the expected values.
const WAVEFORMATEX kGroup = Pcm(48000, 2);

// Two constant signals overlap for one second. The sum is clamped there, as in 30000 + 10000 =
// 40000 giving 32767, while the seconds on either side must show each input unchanged.
TEST(AudioMix, OverlapsSumWithSaturationAndGapsAreSilent)
{
    struct Case {
        const char* what;
        int a, b;
        int sum;
    } cases[] = {
        {"plain sum", 1000, 2345, 3345},
        {"opposite signs", 12000, -20000, -8000},
        {"saturates high", 30000, 10000, 32767},
        {"saturates low", -30000, -10000, -32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // a plays 0-2 s, b 1-3 s, nothing 3-4 s.
        AudioMixInput a, b;
        ASSERT_EQ(a.Configure(kGroup, kGroup, Clip(0, 2, 0, 2)), S_OK);
        // The clip maps media time 0 to group time 1 s, so the first sample fed to b is heard at
        // group position 48000.
        ASSERT_EQ(b.Configure(kGroup, kGroup, Clip(1, 3, 0, 2)), S_OK);
        Feed(a, kGroup, 0, 0, 96000, [&](std::int64_t) { return static_cast<std::int16_t>(c.a); });
        Feed(b, kGroup, 0, 0, 96000, [&](std::int64_t) { return static_cast<std::int16_t>(c.b); });
        const std::vector<std::int16_t> out = Mix({&a, &b}, kGroup, 4 * UNITS);
        ASSERT_EQ(out.size(), 4u * 48000);
        struct {
            std::int64_t first, end;
            int value;
        } spans[] = {{0, 48000, c.a}, {48000, 96000, c.sum}, {96000, 144000, c.b}, {144000, 192000, 0}};
        for (const auto& span : spans)
            for (std::int64_t i = span.first; i < span.end; ++i)
                ASSERT_EQ(out[static_cast<std::size_t>(i)], span.value) << "sample " << i;
    }
}

// Checks which media sample lands on each group position when the source delivers too early, too
// little or too much.
TEST(AudioMix, CutsBeforeMediaStartAndAtClipEndSampleExactly)
{
    // A ramp of the media sample number, same rate and layout: no resampling,
    // so every kept sample is exact.
    auto ramp = [](std::int64_t i) { return static_cast<std::int16_t>(i % 30000); };
    struct Case {
        const char* what;
        PlanSource clip;
        REFERENCE_TIME segmentStart;
        std::int64_t first, last; // media samples fed
        std::int64_t silentFrom;  // group position where the clip's sound ends
    } cases[] = {
        // Clip 1-2 s plays media from 0.5 s; the source starts 0.1 s early.
        {"preroll cut", Clip(1, 2, 0.5, 1.5), 0, 19200, 72000, 96000},
        // After a seek to 0.45 s, the first buffer is stamped before zero.
        {"negative stamps", Clip(1, 2, 0.5, 1.5), std::llround(0.45 * UNITS), 20160, 72000, 96000},
        // A buffer that straddles the media start.
        {"straddling buffer", Clip(1, 2, 0.5, 1.5), 0, 23999, 72000, 96000},
        // Media shorter than the clip: silence after it; longer: cut at the clip's stop.
        {"padded", Clip(1, 2.5, 0.5, 1.0), 0, 24000, 48000, 72000},
        {"cut", Clip(1, 1.5, 0.5, 2.0), 0, 24000, 96000, 72000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioMixInput input;
        ASSERT_EQ(input.Configure(kGroup, kGroup, c.clip), S_OK);
        // Buffers of 4800 make the cases differ: from 19200 the first buffer ends exactly at media
        // start 24000 and is dropped whole, from 20160 it is partly kept, and from 23999 it loses
        // a single sample. With the segment at 0.45 s, sample 20160 (0.42 s) is stamped -300000.
        Feed(input, kGroup, c.segmentStart, c.first, c.last, ramp, 4800);
        const std::vector<std::int16_t> out = Mix({&input}, kGroup, 3 * UNITS);
        ASSERT_EQ(out.size(), 3u * 48000);
        // Every clip above starts at 1 s in the group and at 0.5 s in its media, hence 48000 and
        // 24000.
        const std::int64_t start = 48000, mediaFirst = 24000;
        for (std::int64_t p = 0; p < static_cast<std::int64_t>(out.size()); ++p) {
            // Position 48000 expects media sample 24000. In the padded case the media ends at
            // 48000, which is heard until 48000 + (48000 - 24000) = 72000; in the cut case the
            // clip's stop at 1.5 s gives the same 72000.
            const int expected = p >= start && p < c.silentFrom ? ramp(mediaFirst + p - start) : 0;
            ASSERT_EQ(out[static_cast<std::size_t>(p)], expected) << "position " << p;
        }
    }
}

// Resampled output has no exact expected samples, so the test measures frequency, level and phase
// instead.
TEST(AudioMix, MonoToneAt44100KeepsItsPitchInStereoAt48000)
{
    const WAVEFORMATEX mono = Pcm(44100, 1);
    AudioMixInput input;
    ASSERT_EQ(input.Configure(mono, kGroup, Clip(0, 2, 0, 2)), S_OK);
    Feed(input, mono, 0, 0, 88200, [](std::int64_t i) {
        return static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * M_PI * 440.0 * i / 44100.0)));
    });
    std::vector<std::int16_t> right;
    const std::vector<std::int16_t> left = Mix({&input}, kGroup, 2 * UNITS, 15.0, &right);
    ASSERT_EQ(left.size(), 96000u);
    // The mono source must reach both group channels identically.
    EXPECT_EQ(left, right);
    // Rising zero crossings over the middle second, to a fraction of a sample.
    double firstCrossing = -1, lastCrossing = -1;
    int crossings = 0;
    int peak = 0;
    // Only the middle second is measured, which keeps the start and end of the stream, where a
    // resampler lacks neighbours, out of the result.
    for (std::size_t i = 24000; i < 72000; ++i) {
        peak = std::max(peak, std::abs(static_cast<int>(left[i])));
        if (left[i - 1] < 0 && left[i] >= 0) {
            // Interpolates linearly between the two samples around zero: -300 followed by 100
            // crosses 300 / 400 = 0.75 of a sample after the first.
            const double at = static_cast<double>(i - 1) + left[i - 1] / static_cast<double>(left[i - 1] - left[i]);
            if (firstCrossing < 0)
                firstCrossing = at;
            lastCrossing = at;
            ++crossings;
        }
    }
    // Guards the division below, which needs at least two crossings; a 440 Hz tone has about 440
    // in this second.
    ASSERT_GT(crossings, 400);
    // n crossings enclose n - 1 periods, hence the subtraction.
    const double frequency = (crossings - 1) * 48000.0 / (lastCrossing - firstCrossing);
    EXPECT_NEAR(frequency, 440.0, 0.05);
    EXPECT_NEAR(peak, 8000, 80); // full level on both channels
    // The tone starts where the clip starts: no shift from the resampler.
    const double phase = std::fmod(firstCrossing, 48000.0 / 440.0);
    // The tone rises through zero at multiples of its period of about 109.09 samples. A crossing
    // just before such a multiple leaves a remainder near the whole period, so the distance is
    // taken to the nearer side.
    EXPECT_LT(std::min(phase, 48000.0 / 440.0 - phase), 1.0);
}

// Intervals must join without gap or overlap, and their counts must add up to the sample position
// of the duration, even for frame rates and durations that do not divide evenly.
TEST(AudioMix, IntervalsTileTheTimelineExactly)
{
    for (int rate : {8000, 22050, 44100, 48000, 96000})
        for (double fps : {15.0, 24.0, 29.97, 30.0, 60.0})
            for (REFERENCE_TIME duration : std::initializer_list<REFERENCE_TIME>{0, UNITS / 7, 10 * UNITS + 1, 3600 * UNITS + 12345}) {
                const FrameGrid grid(fps);
                std::int64_t total = 0, expectedFirst = 0;
                for (std::int64_t k = 0; grid.Time(k) < duration; ++k) {
                    const SampleSpan span = IntervalSpan(grid, k, rate, duration);
                    ASSERT_EQ(span.first, expectedFirst);
                    // An interval may be empty: at 15 fps, 10 s plus one unit leaves a last
                    // interval of 100 ns, far shorter than a sample.
                    ASSERT_GE(span.Count(), 0);
                    expectedFirst = span.end;
                    total += span.Count();
                }
                ASSERT_EQ(total, SamplePosition(duration, rate)) << rate << " Hz, " << fps << " fps, " << duration;
            }
}

// Runs over a full hour, so that a rounding error which builds up slowly would show. A frame at 15
// fps lasts 666666.67 units, yet each buffer must still hold exactly 3200 samples at 48000 Hz.
TEST(AudioMix, WhereTheRateHoldsAWholeNumberOfSamplesPerFrameEveryBufferHasThatMany)
{
    const struct {
        int rate;
        double fps;
        int samples;
    } cases[] = {{48000, 15, 3200}, {44100, 15, 2940}, {22050, 15, 1470}, {48000, 30, 1600}, {8000, 24, 333}};
    for (const auto& c : cases) {
        const FrameGrid grid(c.fps);
        int other = 0;
        for (std::int64_t k = 0; k < 3600 * static_cast<std::int64_t>(c.fps); ++k)
            other += IntervalSpan(grid, k, c.rate, 3600 * UNITS).Count() != c.samples;
        // 8000 / 24 is no whole number: one buffer in three is a sample longer.
        EXPECT_EQ(other, c.rate == 8000 ? 3600 * 24 / 3 : 0) << c.rate << " Hz, " << c.fps << " fps";
    }
}

TEST(AudioMix, WaitsForAnInputOnlyWhereItsClipPlays)
{
    AudioMixInput input;
    ASSERT_EQ(input.Configure(kGroup, kGroup, Clip(1, 2, 0, 1)), S_OK);
    input.Reset(0);
    // The position passed to Ready is an exclusive end. The clip starts at 48000, so an interval
    // ending there needs nothing from it, and one ending at 48001 needs its first sample.
    EXPECT_TRUE(input.Ready(48000));  // before the clip
    EXPECT_FALSE(input.Ready(48001)); // nothing received yet
    std::vector<std::int16_t> buffer(4800 * 2, 7);
    const REFERENCE_TIME stamp = 0;
    // The size is in bytes: 4800 samples of 4 bytes. They cover the group positions 48000 to
    // 52799, so Ready holds up to 52800 and no further.
    ASSERT_EQ(input.Add(&stamp, reinterpret_cast<const std::uint8_t*>(buffer.data()), 4800 * 4), S_OK);
    EXPECT_TRUE(input.Ready(48000 + 4800));
    EXPECT_FALSE(input.Ready(48000 + 4801));
    input.EndOfStream(); // an early end never stalls the group
    EXPECT_TRUE(input.Ready(1000000));
}

// Feeds 16-bit sources into groups of each sample format, and compares the stored values before
// and after the point where the second input joins.
TEST(AudioMix, WritesEveryGroupSampleFormatSaturated)
{
    // Half scale alone, then half and three quarters together (saturating).
    struct Case {
        WAVEFORMATEX group;
        // Half scale is 16384 of 32768. Unsigned 8-bit samples centre on 128, so half is 128 + 64
        // = 192; float is clamped to 1.0 like the integer formats.
        double half, full; // as the format stores them
    } cases[] = {
        {Pcm(48000, 2, 8), 192, 255},
        {Pcm(48000, 2, 16), 16384, 32767},
        {Pcm(48000, 2, 32), 1073741824.0, 2147483647.0},
        {Pcm(48000, 2, 32, WAVE_FORMAT_IEEE_FLOAT), 0.5, 1.0},
    };
    const WAVEFORMATEX source = Pcm(48000, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group.wBitsPerSample);
        AudioMixInput a, b;
        ASSERT_EQ(a.Configure(source, c.group, Clip(0, 0.1, 0, 0.1)), S_OK);
        // b joins at 0.05 s, which is sample 2400. From there the sum is 16384 + 24576 = 40960, or
        // 1.25 of full scale, and must saturate.
        ASSERT_EQ(b.Configure(source, c.group, Clip(0.05, 0.1, 0, 0.05)), S_OK);
        Feed(a, source, 0, 0, 4800, [](std::int64_t) { return std::int16_t{16384}; });
        Feed(b, source, 0, 0, 2400, [](std::int64_t) { return std::int16_t{24576}; });
        // The accumulator is driven directly over one span of 4800 samples, since the Mix helper
        // reads its output as 16-bit samples.
        MixAccumulator mix;
        ASSERT_EQ(mix.Start(c.group, 4800), S_OK);
        a.MixInto(0, mix);
        b.MixInto(0, mix);
        std::vector<std::uint8_t> bytes(4800u * c.group.nBlockAlign);
        mix.Write(bytes.data());
        // Reads the first channel as a double, which holds every 32-bit integer and float exactly,
        // so the results can be compared with EXPECT_EQ.
        auto value = [&](int sample) {
            const std::uint8_t* at = &bytes[static_cast<std::size_t>(sample) * c.group.nBlockAlign];
            if (c.group.wBitsPerSample == 8)
                return static_cast<double>(*at);
            if (c.group.wBitsPerSample == 16) {
                std::int16_t v;
                std::memcpy(&v, at, 2);
                return static_cast<double>(v);
            }
            // Float and integer share the 32-bit width, so only the tag tells them apart.
            if (c.group.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
                float v;
                std::memcpy(&v, at, 4);
                return static_cast<double>(v);
            }
            std::int32_t v;
            std::memcpy(&v, at, 4);
            return static_cast<double>(v);
        };
        // Samples 2399 and 2400 are the two sides of the join, so an input placed one sample off
        // fails here.
        EXPECT_EQ(value(0), c.half);
        EXPECT_EQ(value(2399), c.half);
        EXPECT_EQ(value(2400), c.full);
        EXPECT_EQ(value(4799), c.full);
    }
}

TEST(AudioMix, RefusesFormatsItCannotMix)
{
    AudioMixInput input;
    const PlanSource clip = Clip(0, 1, 0, 1);
    EXPECT_EQ(input.Configure(Pcm(44100, 2, 16, WAVE_FORMAT_ADPCM), kGroup, clip), E_INVALIDARG);
    EXPECT_EQ(input.Configure(kGroup, Pcm(48000, 2, 24), clip), E_INVALIDARG);
    WAVEFORMATEX lying = kGroup;
    // Two channels of 16 bits need a block of 4 bytes, so a block of 3 contradicts the other
    // fields.
    lying.nBlockAlign = 3;
    EXPECT_EQ(input.Configure(lying, kGroup, clip), E_INVALIDARG);
    // Rate, channel count and sample format may all differ between source and group, as long as
    // each format is one the unit can handle.
    EXPECT_EQ(input.Configure(Pcm(22050, 1, 32, WAVE_FORMAT_IEEE_FLOAT), Pcm(44100, 2, 8), clip), S_OK);
    MixAccumulator mix;
    // The accumulator checks the group format itself and does not rely on an input having been
    // configured with it.
    EXPECT_EQ(mix.Start(Pcm(48000, 2, 24), 10), E_INVALIDARG);
}

} // namespace
