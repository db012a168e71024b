// Audio groups: the clips' samples summed with saturation on the group's
// sample positions, silence between them, exact totals, seeks.

#include "platform/des/render/render_test_fixture.h"

#include <cmath>

namespace {

using namespace RenderTesting;

constexpr int kRate = 48000;

// Builds the setup text of a tone source, with the fields parted by spaces: Tone(1, 48000, 2,
// 1000, 2) gives "1 48000 2 1000 2.000000". The frequency is added only when it is above 0;
// without it the tests expect a constant level.
std::wstring Tone(int clip, int rate, int channels, int level, double seconds, double hz = 0)
{
    std::wstring setup = std::to_wstring(clip) + L" " + std::to_wstring(rate) + L" " + std::to_wstring(channels) +
                        L" " + std::to_wstring(level) + L" " + std::to_wstring(seconds);
    if (hz > 0)
        setup += L" " + std::to_wstring(hz);
    return setup;
}

// The group's left-channel samples, in order.
std::vector<std::int16_t> Left(const std::vector<Frame>& frames, int channels = 2)
{
    std::vector<std::int16_t> samples;
    for (const Frame& frame : frames) {
        const auto* data = reinterpret_cast<const std::int16_t*>(frame.bytes.data());
        // The samples are interleaved 16-bit values, so the step is the channel count and the byte
        // size is halved. The bound leaves out an incomplete last set of channels.
        for (size_t i = 0; i + channels <= frame.bytes.size() / 2; i += channels)
            samples.push_back(data[i]);
    }
    return samples;
}

class RenderAudioTest : public RenderTest {};

TEST_F(RenderAudioTest, SumsOverlapsSaturatesAndLeavesGapsSilentToTheExactSample)
{
    auto group = Group(AudioType(2, kRate, 16));
    auto lower = Track(group);
    auto upper = Track(group);
    const GUID* tone = &kToneSource;
    // Expected sums: 1000 alone in the first second, 1000 + 2000 = 3000 in the next, nothing from
    // 2 s to 2.5 s, then 30000 + 30000 = 60000, which is held at 32767.
    Clip(lower, 0, 2 * kSecond, 0, 2 * kSecond, Tone(1, kRate, 2, 1000, 2), tone);
    Clip(upper, kSecond, 2 * kSecond, 0, kSecond, Tone(2, kRate, 2, 2000, 1), tone);
    Clip(lower, 5 * kSecond / 2, 3 * kSecond, 0, kSecond / 2, Tone(3, kRate, 2, 30000, 1), tone);
    Clip(upper, 5 * kSecond / 2, 3 * kSecond, 0, kSecond / 2, Tone(4, kRate, 2, 30000, 1), tone);
    ASSERT_EQ(Build(), S_OK);
    ASSERT_TRUE(RunToEnd());
    const auto frames = sinks[0]->Frames();
    ASSERT_EQ(frames.size(), 45u); // one buffer per grid interval
    REFERENCE_TIME expectedStart = 0;
    for (const Frame& frame : frames) {
        // Starting where the previous buffer stopped rules out both gaps and overlaps in the time
        // stamps.
        EXPECT_EQ(frame.start, expectedStart);
        expectedStart = frame.stop;
    }
    EXPECT_EQ(expectedStart, 3 * kSecond);
    const std::vector<std::int16_t> left = Left(frames);
    ASSERT_EQ(left.size(), 3u * kRate);
    struct Span {
        int from, to;
        std::int16_t value;
    };
    // The spans are half open and meet at samples 48000, 96000 and 120000, so a clip edge that is
    // one sample off is counted as wrong.
    for (const Span& span : {Span{0, kRate, 1000}, Span{kRate, 2 * kRate, 3000}, Span{2 * kRate, 5 * kRate / 2, 0},
                             Span{5 * kRate / 2, 3 * kRate, 32767}}) {
        SCOPED_TRACE(span.from);
        // Counting first gives one failure per span instead of one for every sample.
        int wrong = 0;
        for (int i = span.from; i < span.to; ++i)
            wrong += left[static_cast<size_t>(i)] != span.value;
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(RenderAudioTest, AMonoToneAtAnotherRateKeepsItsPitch)
{
    auto group = Group(AudioType(2, kRate, 16));
    // The source differs from the group in both rate and channel count, so its samples have to be
    // converted twice over.
    Clip(Track(group), 0, kSecond, 0, kSecond, Tone(1, 44100, 1, 10000, 1, 1000), &kToneSource);
    ASSERT_EQ(Build(), S_OK);
    ASSERT_TRUE(RunToEnd());
    const auto frames = sinks[0]->Frames();
    const std::vector<std::int16_t> left = Left(frames);
    ASSERT_EQ(left.size(), static_cast<size_t>(kRate));
    // Rising zero crossings over the middle half second: 500 at 1 kHz.
    int crossings = 0;
    // Samples 12000 to 35999 stay clear of the clip's edges. At 48 samples a cycle these 24000
    // samples hold 500 cycles, and the tolerance covers a crossing at either end.
    for (int i = kRate / 4; i < 3 * kRate / 4; ++i)
        crossings += left[static_cast<size_t>(i - 1)] < 0 && left[static_cast<size_t>(i)] >= 0;
    EXPECT_NEAR(crossings, 500, 2);
    // Both channels carry the mono source.
    const auto* data = reinterpret_cast<const std::int16_t*>(frames[5].bytes.data());
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(data[2 * i], data[2 * i + 1]);
}

TEST_F(RenderAudioTest, ASeekWhileRunningRepositionsEachSourceOnce)
{
    auto group = Group(AudioType(2, kRate, 16));
    Clip(Track(group), 0, 2 * kSecond, 0, 2 * kSecond, Tone(1, kRate, 2, 1000, 2), &kToneSource);
    Clip(Track(group), kSecond, 2 * kSecond, 0, kSecond, Tone(2, kRate, 2, 2000, 1), &kToneSource);
    ASSERT_EQ(Build(), S_OK);
    ASSERT_EQ(Run(), S_OK);
    // Waiting for two buffers makes sure that the seek meets a stream already under way.
    ASSERT_TRUE(sinks[0]->WaitFrames(2));
    ClearSeekJournal();
    // At 1.5 s both clips play: the first is 1.5 s into its media, the second, which starts at 1
    // s, is 0.5 s in.
    ASSERT_EQ(SeekGroup(0, 3 * kSecond / 2), S_OK);
    ASSERT_EQ(SeekJournal(1).size(), 1u);
    EXPECT_EQ(SeekJournal(1)[0].current, 3 * kSecond / 2);
    ASSERT_EQ(SeekJournal(2).size(), 1u);
    EXPECT_EQ(SeekJournal(2)[0].current, kSecond / 2);
    ASSERT_TRUE(sinks[0]->WaitFrames(SIZE_MAX)); // to the end of the stream
    const auto frames = sinks[0]->Frames();
    ASSERT_FALSE(frames.empty());
    // Sample times count from the seek position, so the stream starts at 0 again.
    EXPECT_EQ(frames[0].start, 0);
    const std::vector<std::int16_t> left = Left(frames);
    // From 1.5 s to the end at 2 s there are 24000 samples, and both clips sound throughout, hence
    // 3000 at either end.
    EXPECT_EQ(left.size(), static_cast<size_t>(kRate / 2));
    EXPECT_EQ(left.front(), 3000);
    EXPECT_EQ(left.back(), 3000);
}

} // namespace
