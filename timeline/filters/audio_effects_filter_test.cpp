// The audio effects filter between a source of 0.1 s 48 kHz stereo buffers
// and a sink: the two-second delay, the gain, end of stream, refused
// formats and buffers, the segment statistics, and seeking.

#include "platform/com/memory.h"
#include "timeline/filters/audio_effects_filter.h"
#include "timeline/filters/filters_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace FiltersTest;

namespace {

// Counts are of single 16-bit values over both channels, not of stereo frames: 48000 frames times
// 2 channels over 0.1 s gives 9600 values. Twenty such buffers make up the two-second delay.
constexpr LONG kBufferValues = 9600;
constexpr LONG kBufferBytes = 2 * kBufferValues;
constexpr REFERENCE_TIME kBufferTime = kSecond / 10;

std::vector<int16_t> Values(const std::vector<BYTE>& bytes)
{
    std::vector<int16_t> values(bytes.size() / 2);
    std::memcpy(values.data(), bytes.data(), values.size() * 2);
    return values;
}

// A tone of the peak: full-scale steps of one stereo frame each.
std::function<int16_t(LONGLONG)> SquareTone(int16_t peak)
{
    // The index counts interleaved values, so halving it gives the frame and both channels share a
    // sign: indexes 0 and 1 give peak, 2 and 3 give -peak.
    return [peak](LONGLONG index) { return static_cast<int16_t>((index / 2) % 2 ? -peak : peak); };
}

class AudioEffectsFilterTest : public ::testing::Test {
protected:
    void TearDown() override { Reset(); }

    // Stops the graph before any reference goes, so that no buffer is on its way while the filters
    // are let go. The raw pointers keep their old values here and are usable only while the
    // matching CComPtr holds its filter.
    void Reset()
    {
        if (control)
            control->Stop();
        control.Release();
        graph.Release();
        sourceFilter.Release();
        filterRef.Release();
        sinkFilter.Release();
    }

    void Connect(bool processing)
    {
        graph = MakeGraph();
        ASSERT_TRUE(graph);
        control = graph.p;
        filter = new CAudioEffectsFilter;
        filterRef = static_cast<IBaseFilter*>(filter);
        sink = new CollectingSink(MEDIATYPE_Audio);
        sinkFilter = static_cast<IBaseFilter*>(sink);
        CComQIPtr<IMediaFilter> graphFilter(graph.p);
        // Without a reference clock nothing is paced by time stamps, so seconds of audio run
        // through as fast as the filters can take them.
        ASSERT_EQ(graphFilter->SetSyncSource(nullptr), S_OK);
        ASSERT_EQ(graph->AddFilter(sourceFilter, L"Source"), S_OK);
        ASSERT_EQ(graph->AddFilter(filterRef, L"Audio effects filter"), S_OK);
        ASSERT_EQ(graph->AddFilter(sinkFilter, L"Sink"), S_OK);
        ASSERT_EQ(graph->ConnectDirect(PinOf(sourceFilter, 0), PinOf(filterRef, 0), nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(PinOf(filterRef, 1), PinOf(sinkFilter, 0), nullptr), S_OK);
        filter->SetProcessingEnabled(processing);
    }

    void BuildAudio(const AudioOptions& options, bool processing)
    {
        Reset();
        audio = new AudioSource(options);
        sourceFilter = static_cast<IBaseFilter*>(audio);
        Connect(processing);
    }

    void BuildScripted(LONG bufferBytes, bool processing)
    {
        Reset();
        scripted = new ScriptedSource(AudioType(2, 48000, 16), 4, bufferBytes);
        sourceFilter = static_cast<IBaseFilter*>(scripted);
        Connect(processing);
    }

    // Runs the source's buffers through and waits for the end of stream.
    std::vector<Received> RunToEnd()
    {
        // EXPECT, because ASSERT cannot be used in a function that returns a value. WaitForEnd
        // gives up after ten seconds, so a lost end of stream fails the test instead of hanging
        // it.
        EXPECT_EQ(control->Run(), S_OK);
        EXPECT_TRUE(sink->WaitForEnd());
        return sink->Samples();
    }

    CComPtr<IBaseFilter> sourceFilter, filterRef, sinkFilter;
    CComPtr<IGraphBuilder> graph;
    CComQIPtr<IMediaControl> control;
    AudioSource* audio = nullptr;
    ScriptedSource* scripted = nullptr;
    CAudioEffectsFilter* filter = nullptr;
    CollectingSink* sink = nullptr;
};

TEST_F(AudioEffectsFilterTest, HoldsTwentyBuffersThenTheTwentyFirstCarriesTheFirst)
{
    BuildScripted(kBufferBytes, false);
    ASSERT_EQ(control->Run(), S_OK);
    for (int i = 0; i < 20; ++i)
        scripted->stream->Push(Frame{i * kBufferTime, (i + 1) * kBufferTime, static_cast<BYTE>(i + 1)});
    ASSERT_TRUE(scripted->stream->WaitDelivered(20));
    // The wait above returns once the twentieth Deliver call is over, so an empty sink means the
    // filter is holding the audio, not that the sink was looked at too early.
    EXPECT_EQ(sink->Count(), 0u);
    scripted->stream->Push(Frame{20 * kBufferTime, 21 * kBufferTime, 21});
    ASSERT_TRUE(scripted->stream->WaitDelivered(21));
    // Read without waiting for the sink: the filter has to hand on the delayed buffer before its
    // own Receive returns.
    ASSERT_EQ(sink->Count(), 1u);
    scripted->stream->PushEndOfStream();
    ASSERT_TRUE(sink->WaitForEnd());

    // Disabled: a pure delay, every byte and time as it came in.
    const std::vector<Received> samples = sink->Samples();
    ASSERT_EQ(samples.size(), 21u);
    for (int i = 0; i < 21; ++i) {
        EXPECT_EQ(samples[i].start, i * kBufferTime) << i;
        EXPECT_EQ(samples[i].stop, (i + 1) * kBufferTime) << i;
        EXPECT_EQ(samples[i].bytes, std::vector<BYTE>(kBufferBytes, static_cast<BYTE>(i + 1))) << i;
    }
    EXPECT_EQ(sink->Journal().back(), "End");
}

class AudioEffectsLengthTest : public AudioEffectsFilterTest, public ::testing::WithParamInterface<int> {};

// With 20 buffers or fewer nothing leaves the filter before the end of stream, so those lengths
// test only the emptying of the delay. The expected bytes are computed again from the start and
// the index.
TEST_P(AudioEffectsLengthTest, DeliversEveryBufferOnceInOrderWithItsTimes)
{
    AudioOptions options;
    options.buffers = GetParam();
    BuildAudio(options, false);
    const std::vector<Received> samples = RunToEnd();
    ASSERT_EQ(samples.size(), static_cast<size_t>(GetParam()));
    for (int i = 0; i < GetParam(); ++i) {
        EXPECT_EQ(samples[i].start, i * kBufferTime) << i;
        EXPECT_EQ(samples[i].stop, (i + 1) * kBufferTime) << i;
        EXPECT_EQ(samples[i].bytes, audio->stream->BufferBytes(0, i)) << i;
    }
}

// Shorter than the delay, exactly it, one buffer more, much longer.
INSTANTIATE_TEST_SUITE_P(Buffers, AudioEffectsLengthTest, ::testing::Values(1, 10, 20, 21, 50));

struct GainCase {
    const char* name;
    int16_t peak;
    // Per output buffer (the last repeats): the gain it starts from and the one it reaches.
    std::vector<std::pair<double, double>> gains;
};

class AudioEffectsGainTest : public AudioEffectsFilterTest, public ::testing::WithParamInterface<GainCase> {};

TEST_P(AudioEffectsGainTest, BringsThePeakTowardsFullScaleAtMostFiveAtATime)
{
    const GainCase& c = GetParam();
    AudioOptions options;
    options.value = SquareTone(c.peak);
    BuildAudio(options, true);
    const std::vector<Received> samples = RunToEnd();
    ASSERT_EQ(samples.size(), 30u);
    const LONG ramp = kBufferValues / 4;
    for (size_t k = 0; k < samples.size(); ++k) {
        const auto [from, to] = c.gains[std::min(k, c.gains.size() - 1)];
        const std::vector<int16_t> in = Values(audio->stream->BufferBytes(0, static_cast<LONGLONG>(k)));
        const std::vector<int16_t> out = Values(samples[k].bytes);
        ASSERT_EQ(out.size(), in.size());
        for (LONG p = 0; p < kBufferValues; ++p) {
            double factor = to;
            // At value 0, f is 1 and the old gain still holds; at value 1200 of the 2400 a ramp
            // from 1 to 2 has reached 1.5; from value 2400 on the new gain applies in full.
            if (to > from && p < ramp) {
                const double f = static_cast<double>(ramp - p) / ramp;
                factor = (1.0 - f) * to + f * from;
            }
            const int16_t expected = static_cast<int16_t>(std::clamp(std::trunc(in[p] * factor), -32768.0, 32767.0));
            ASSERT_EQ(out[p], expected) << "buffer " << k << " value " << p;
        }
    }
}

// The rising gains match 32700 divided by the peak: 32700 / 16350 = 2 and 32700 / 3000 = 10.9. The
// quiet tone needs two buffers, since one may add at most 5: from 1 to 6, then the remaining 4.9.
// A peak of 1000 would need 32.7 and stays at 1 instead.
INSTANTIATE_TEST_SUITE_P(
    Table, AudioEffectsGainTest,
    ::testing::Values(GainCase{"HalfScaleRampsToTwo", 16350, {{1.0, 2.0}, {2.0, 2.0}}},
                      GainCase{"QuietRisesByFivePerBuffer", 3000, {{1.0, 6.0}, {6.0, 10.9}, {10.9, 10.9}}},
                      GainCase{"NearSilenceStaysAtOne", 1000, {{1.0, 1.0}}},
                      GainCase{"SilenceStaysSilent", 0, {{1.0, 1.0}}},
                      GainCase{"FullScaleIsLeftAlone", 32767, {{1.0, 1.0}}}),
    [](const ::testing::TestParamInfo<GainCase>& info) { return std::string(info.param.name); });

TEST_F(AudioEffectsFilterTest, ASilentWindowKeepsTheGain)
{
    // Three seconds of tone, three of silence, three of tone.
    AudioOptions options;
    options.buffers = 90;
    const auto tone = SquareTone(16350);
    // Thirty buffers are 288000 values, so blocks 0 and 2 are tone and block 1 is silence, long
    // enough to fill the whole two-second window with zeros.
    options.value = [tone](LONGLONG index) { return (index / (30 * kBufferValues)) % 2 ? int16_t{0} : tone(index); };
    BuildAudio(options, true);
    const std::vector<Received> samples = RunToEnd();
    ASSERT_EQ(samples.size(), 90u);
    // By buffer 30 the gain has settled at 2. Had it fallen back to 1 during the silence, buffer
    // 60 would open with a ramp and its first values would miss 32700.
    for (size_t k = 30; k < 90; ++k) {
        const std::vector<int16_t> in = Values(audio->stream->BufferBytes(0, static_cast<LONGLONG>(k)));
        const std::vector<int16_t> out = Values(samples[k].bytes);
        for (LONG p = 0; p < kBufferValues; ++p)
            ASSERT_EQ(out[p], in[p] * 2) << "buffer " << k << " value " << p; // no new ramp after the silence
    }
}

TEST_F(AudioEffectsFilterTest, ALoudOnsetClipsInsteadOfWrapping)
{
    // Buffers of 9000 values do not divide two seconds: the delayed audio runs
    // 3000 values ahead of the window its gain is taken from. The loud part
    // starts inside the half buffer after the window, which the look-ahead
    // leaves out as an onset, so the quiet part's gain meets loud values.
    AudioOptions options;
    options.valuesPerBuffer = 9000;
    options.buffers = 60;
    // Two seconds are 192000 values and 21 buffers of 9000 are 189000, which leaves the lead of
    // 3000. The loud tone starts at value 181500, which is value 7500 of output buffer 19, as that
    // buffer begins at input value 174000.
    const LONGLONG loud = 40 * 4500 + 1500;
    const auto quiet = SquareTone(3000);
    const auto strong = SquareTone(30000);
    options.value = [=](LONGLONG index) { return index < loud ? quiet(index) : strong(index); };
    BuildAudio(options, true);
    const std::vector<Received> samples = RunToEnd();
    ASSERT_FALSE(samples.empty());
    int clipped = 0;
    for (size_t k = 0; k < samples.size(); ++k) {
        const std::vector<int16_t> out = Values(samples[k].bytes);
        const LONGLONG first = 3000 + static_cast<LONGLONG>(k) * 9000;
        for (size_t p = 0; p < out.size(); ++p) {
            const int16_t in = options.value(first + static_cast<LONGLONG>(p));
            // Wrapping can flip the sign: 30000 at a gain of 2 is 60000, which becomes -5536 in 16
            // bits where 32767 is wanted. The check after this one fails on a gain below 1.
            ASSERT_EQ(out[p] < 0, in < 0) << "buffer " << k << " value " << p;
            ASSERT_GE(std::abs(out[p]), std::abs(in)) << "buffer " << k << " value " << p;
            clipped += out[p] == 32767 || out[p] == -32768;
        }
    }
    EXPECT_GT(clipped, 0);
}

TEST_F(AudioEffectsFilterTest, TakesOnly48kHz16BitStereoPcm)
{
    CAudioEffectsFilter* lone = new CAudioEffectsFilter;
    CComPtr<IBaseFilter> held(static_cast<IBaseFilter*>(lone));
    const CMediaType stereo = AudioType(2, 48000, 16);
    const CMediaType mono = AudioType(1, 48000, 16);
    const CMediaType cd = AudioType(2, 44100, 16);
    const CMediaType eightBit = AudioType(2, 48000, 8);
    CMediaType float32 = AudioType(2, 48000, 32);
    reinterpret_cast<WAVEFORMATEX*>(float32.Format())->wFormatTag = 3;
    const CMediaType noFormat(&MEDIATYPE_Audio);
    // The last type has no format block at all, so the filter must find that out before it reads
    // any WAVEFORMATEX field.
    for (const CMediaType* refused : std::vector<const CMediaType*>{&mono, &cd, &eightBit, &float32, &noFormat})
        EXPECT_EQ(lone->CheckInputType(refused), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(lone->CheckInputType(&stereo), S_OK);
    const CMediaType video(&MEDIATYPE_Video);
    EXPECT_EQ(lone->CheckTransform(&stereo, &video), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(lone->CheckTransform(&stereo, &stereo), S_OK);

    LPWSTR id = nullptr;
    ASSERT_EQ(PinOf(held, 0)->QueryId(&id), S_OK);
    EXPECT_STREQ(id, L"In");
    CoTaskMemFree(id);
    ASSERT_EQ(PinOf(held, 1)->QueryId(&id), S_OK);
    EXPECT_STREQ(id, L"Out");
    CoTaskMemFree(id);
}

TEST_F(AudioEffectsFilterTest, ABufferLongerThanTwoSecondsIsNotDelivered)
{
    AudioOptions options;
    // Three seconds in one buffer, more than the delay spans. The end of stream must still reach
    // the sink, or RunToEnd reports a timeout.
    options.valuesPerBuffer = 3 * 96000;
    options.buffers = 3;
    BuildAudio(options, true);
    EXPECT_TRUE(RunToEnd().empty());
}

TEST_F(AudioEffectsFilterTest, BuffersLongerThanTheFirstOrEmptyAreNotDelivered)
{
    // The allocator needs room for the double-length frame; otherwise FillBuffer would cut it to
    // kBufferBytes and there would be nothing to refuse.
    BuildScripted(2 * kBufferBytes, true);
    filter->SetProcessingEnabled(FALSE);
    ASSERT_EQ(control->Run(), S_OK);
    // The refused buffers leave no gap in the times of those kept.
    const std::vector<LONG> lengths = {kBufferBytes, kBufferBytes, 2 * kBufferBytes, 0, kBufferBytes};
    std::vector<BYTE> kept;
    for (size_t i = 0; i < lengths.size(); ++i) {
        const BYTE fill = static_cast<BYTE>(i + 1);
        // Only kept frames advance the time, so the third, fourth and fifth frames all start at
        // 0.2 s, and fills 1, 2 and 5 come out. The source's loop ends when Deliver returns
        // anything but S_OK, so the fifth frame arrives only if the refusals are not reported as
        // errors.
        const REFERENCE_TIME start = static_cast<REFERENCE_TIME>(kept.size()) * kBufferTime;
        scripted->stream->Push(Frame{start, start + kBufferTime, fill, lengths[i]});
        if (lengths[i] == kBufferBytes)
            kept.push_back(fill);
    }
    scripted->stream->PushEndOfStream();
    ASSERT_TRUE(sink->WaitForEnd());
    const std::vector<Received> samples = sink->Samples();
    ASSERT_EQ(samples.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(samples[i].bytes, std::vector<BYTE>(kBufferBytes, kept[i])) << i;
}

TEST_F(AudioEffectsFilterTest, ASeekThroughTheOutputKeepsTimesAbsoluteInsideAndOwnOutside)
{
    AudioOptions options;
    BuildAudio(options, false);
    ASSERT_EQ(RunToEnd().size(), 30u);
    // This also sets the count of ends back to zero; without it the next WaitForEnd would be met
    // by the end of the first run.
    sink->Clear();

    CComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(PinOf(filterRef, 1)->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
    LONGLONG start = 5 * kSecond;
    ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    EXPECT_EQ(static_cast<CAudioEffectsFilterOutputPin*>(filter->GetPin(1))->LastSeekStart(), 5 * kSecond);
    ASSERT_TRUE(sink->WaitForEnd());
    EXPECT_EQ(sink->Journal().front(), "Flush");
    const std::vector<Received> samples = sink->Samples();
    ASSERT_EQ(samples.size(), 30u);
    // The source stamps times from the start of the segment, so they begin at 0 again while the
    // bytes are those from five seconds on.
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(samples[i].start, i * kBufferTime) << i;
        EXPECT_EQ(samples[i].bytes, audio->stream->BufferBytes(5 * kSecond, i)) << i;
    }
}

struct SegmentCase {
    const char* name;
    std::vector<int16_t> values;
    int32_t peak;
    double slope;
    double intercept;
};

class AudioSegmentStatisticsTest : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(AudioSegmentStatisticsTest, FitsALineToTheAbsoluteValues)
{
    const SegmentCase& c = GetParam();
    CAudioEffectsFilter::SegmentStatistics previous{};
    // With the previous segment ending at 32768, an intercept of 700 gives a jump of |1 - 700 /
    // 32768|, about 0.979, and a full-scale segment gives 0. An empty segment must report 0 too,
    // although its intercept of 0 would put the formula at 1.
    previous.endLevel = 32768;
    CAudioEffectsFilter::SegmentStatistics entry{};
    CAudioEffectsFilter::AnalyseSegment(1234, &entry, &previous, c.values.data(), c.values.data() + c.values.size());
    EXPECT_EQ(entry.time, 1234);
    EXPECT_EQ(entry.peak, c.peak);
    EXPECT_DOUBLE_EQ(entry.slope, c.slope);
    EXPECT_DOUBLE_EQ(entry.intercept, c.intercept);
    EXPECT_DOUBLE_EQ(entry.endLevel, c.slope * static_cast<double>(c.values.size()) + c.intercept);
    EXPECT_TRUE(std::isfinite(entry.jump));
    if (!c.values.empty())
        EXPECT_DOUBLE_EQ(entry.jump, std::fabs(1.0 - c.intercept / 32768.0));
    else
        EXPECT_EQ(entry.jump, 0.0);

    // The entry still holds the jump of the first call, so having no previous segment must write a
    // 0 and not just skip the field.
    CAudioEffectsFilter::AnalyseSegment(0, &entry, nullptr, c.values.data(), c.values.data() + c.values.size());
    EXPECT_EQ(entry.jump, 0.0);
}

// The end value is left out, and equal ends give an empty vector: Ramp(0, 100) runs from 0 to 99.
std::vector<int16_t> Ramp(int from, int to)
{
    std::vector<int16_t> values;
    for (int v = from; from < to ? v < to : v > to; v += from < to ? 1 : -1)
        values.push_back(static_cast<int16_t>(v));
    return values;
}

// The line is fitted over absolute values, so -1 down to -100 counts as 1 up to 100, with slope 1
// and intercept 1. The magnitude of -32768 does not fit in 16 bits, which is why the peak is an
// int32_t.
INSTANTIATE_TEST_SUITE_P(
    Table, AudioSegmentStatisticsTest,
    ::testing::Values(SegmentCase{"Empty", {}, 0, 0.0, 0.0}, SegmentCase{"OneValue", {-500}, 500, 0.0, 500.0},
                      SegmentCase{"Level", std::vector<int16_t>(100, -700), 700, 0.0, 700.0},
                      SegmentCase{"Rising", Ramp(0, 100), 99, 1.0, 0.0},
                      SegmentCase{"FallingBelowZero", Ramp(-1, -101), 100, 1.0, 1.0},
                      SegmentCase{"FullScale", std::vector<int16_t>(4800, -32768), 32768, 0.0, 32768.0}),
    [](const ::testing::TestParamInfo<SegmentCase>& info) { return std::string(info.param.name); });

} // namespace
