// The ACM wrapper between a microphone and a grabber: PCM passes unchanged,
// another PCM format is what libswresample makes of it, other input is refused.

#include "platform/dshow/capture/capture_test_fixture.h"

#include "platform/av/convert.h"
#include "platform/dshow/media_type.h"

namespace CaptureTest {
namespace {

// Works out the dependent fields so that the header is consistent: one channel of 16 bits at 44100
// Hz gives blocks of 2 bytes and 88200 bytes a second.
CMediaType Pcm(WORD channels, DWORD rate, WORD bits)
{
    WAVEFORMATEX w{WAVE_FORMAT_PCM, channels, rate, rate * channels * bits / 8,
                   static_cast<WORD>(channels * bits / 8), bits, 0};
    CMediaType type;
    CreateAudioMediaType(&w, &type, TRUE);
    return type;
}

// Joins the samples in order, so a comparison does not depend on how the bytes were split into
// buffers.
std::vector<BYTE> Joined(const std::vector<Recorder::Sample>& samples)
{
    std::vector<BYTE> all;
    for (const Recorder::Sample& s : samples)
        all.insert(all.end(), s.bytes.begin(), s.bytes.end());
    return all;
}

// Records the sound on both sides of the wrapper, in before it and out after it. A test calls
// Build first, then Record, and compares the two recorders afterwards.
class AcmWrapperTest : public CaptureFixture {
protected:
    // microphone → grabber → ACM wrapper → grabber (taking type when given) → Null Renderer.
    void Build(const std::wstring& microphone, const AM_MEDIA_TYPE* type)
    {
        graph = MakeGraph();
        ASSERT_EQ(BindFilter(FindMoniker(CLSID_AudioInputDeviceCategory, microphone), mic), S_OK);
        before = Create(CLSID_SampleGrabber);
        after = Create(CLSID_SampleGrabber);
        wrapper = Create(CLSID_ACMWrapper);
        renderer = Create(CLSID_NullRenderer);
        ASSERT_TRUE(wrapper);
        for (auto [filter, name] : {std::pair{mic.p, L"Microphone"}, {before.p, L"Before"}, {wrapper.p, L"ACM-Wrapper"},
                                    {after.p, L"After"}, {renderer.p, L"Renderer"}})
            ASSERT_EQ(graph->AddFilter(filter, name), S_OK);
        ASSERT_EQ(graph->ConnectDirect(PinNamed(mic, L"Capture"), PinOf(before, PINDIR_INPUT), nullptr), S_OK);
        // The wrapper's input has to be connected before its output, since its GetMediaType
        // returns E_UNEXPECTED until then.
        ASSERT_EQ(graph->ConnectDirect(PinOf(before, PINDIR_OUTPUT), PinOf(wrapper, PINDIR_INPUT), nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(PinOf(wrapper, PINDIR_OUTPUT), PinOf(after, PINDIR_INPUT), type), S_OK);
        // An in-place output offers what upstream offers, so the converted type is named again.
        ASSERT_EQ(graph->ConnectDirect(PinOf(after, PINDIR_OUTPUT), PinOf(renderer, PINDIR_INPUT), type), S_OK);
        // Method 1 selects the grabber's BufferCB callback, which receives the buffer's bytes
        // rather than the sample.
        ASSERT_EQ(As<ISampleGrabber>(before)->SetCallback(&in, 1), S_OK);
        ASSERT_EQ(As<ISampleGrabber>(after)->SetCallback(&out, 1), S_OK);
    }
    // Moves the test devices on by 100 ms at a time and waits for that buffer to arrive behind the
    // wrapper before the next step. beforeStop runs while the graph is still streaming, because
    // stopping discards the resampler and all it holds.
    void Record(int buffers, const std::function<void()>& beforeStop = {})
    {
        CComPtr<IMediaControl> control = As<IMediaControl>(graph);
        ASSERT_EQ(control->Run(), S_OK);
        for (int k = 0; k < buffers; ++k) {
            Devices::Test::Advance(100ms);
            ASSERT_TRUE(WaitUntil([&] { return out.Count() == static_cast<size_t>(k + 1); })) << k;
        }
        if (beforeStop)
            beforeStop();
        ASSERT_EQ(control->Stop(), S_OK);
        // The recorders are declared after the filters and so are destroyed before them; the
        // grabbers must not keep pointers to them.
        As<ISampleGrabber>(before)->SetCallback(nullptr, 0);
        As<ISampleGrabber>(after)->SetCallback(nullptr, 0);
    }

    CComPtr<IGraphBuilder> graph;
    CComPtr<IBaseFilter> mic, before, wrapper, after, renderer;
    Recorder in, out;
};

TEST_F(AcmWrapperTest, PcmPassesByteForByteInTheInputFormat)
{
    // With no type named, the wrapper's first offer is taken, which is the input format.
    Build(L"USB Microphone", nullptr);
    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(PinOf(wrapper, PINDIR_OUTPUT)->ConnectionMediaType(&connected), S_OK);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(connected.pbFormat)->nSamplesPerSec, 22050u);
    FreeMediaType(connected);
    Record(3);
    const auto samples = out.Samples();
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(Joined(samples), Joined(in.Samples()));
    // The second buffer starts after 100 ms, which is 1,000,000 units of 100 ns.
    EXPECT_EQ(samples[1].start, 1000000);
}

TEST_F(AcmWrapperTest, AnotherPcmFormatIsWhatLibswresampleMakes)
{
    const CMediaType target = Pcm(1, 44100, 16);
    Build(L"Microphone (Test Camera)", &target); // 48 kHz stereo
    // At the end of the stream the resampler's last samples follow.
    Record(4, [&] { ASSERT_EQ(PinOf(wrapper, PINDIR_INPUT)->EndOfStream(), S_OK); });
    const auto converted = out.Samples();
    // Four recorded buffers and the one that DeliverTail adds.
    ASSERT_EQ(converted.size(), 5u);
    EXPECT_EQ(converted[4].start, 4000000); // where the last buffer stopped
    const auto source = in.Samples();
    std::unique_ptr<Av::Resampler> reference;
    // A second resampler with the same formats gets the same chunks in the same order. It carries
    // state from one call to the next, so this is needed for a match byte for byte.
    ASSERT_EQ(Av::Resampler::Create({48000, 2, AV_SAMPLE_FMT_S16}, {44100, 1, AV_SAMPLE_FMT_S16}, reference), S_OK);
    std::vector<BYTE> expected;
    for (const Recorder::Sample& s : source) {
        // A source frame is 4 bytes, two channels of 16 bits, and a target frame is 2, hence the
        // division by 4 and the factor of 2.
        std::vector<BYTE> chunk(static_cast<size_t>(reference->TargetCapacity(static_cast<int>(s.bytes.size() / 4))) *
                                2);
        const std::uint8_t* const planes[] = {s.bytes.data()};
        std::uint8_t* const targets[] = {chunk.data()};
        int produced = 0;
        ASSERT_EQ(reference->Convert(planes, static_cast<int>(s.bytes.size() / 4), targets,
                                     static_cast<int>(chunk.size() / 2), &produced),
                  S_OK);
        // Only the frames produced are kept; the chunk was sized for the largest possible result.
        expected.insert(expected.end(), chunk.begin(), chunk.begin() + produced * 2);
    }
    std::vector<BYTE> tail(4096);
    std::uint8_t* const tails[] = {tail.data()};
    int flushed = 0;
    // Drains the reference in the same way as DeliverTail drains the wrapper's resampler.
    ASSERT_EQ(reference->Convert(nullptr, 0, tails, static_cast<int>(tail.size() / 2), &flushed), S_OK);
    EXPECT_GT(flushed, 0);
    expected.insert(expected.end(), tail.begin(), tail.begin() + flushed * 2);
    const std::vector<BYTE> made = Joined(out.Samples());
    // Rules out a match between two nearly empty results: 400 ms at 88200 bytes a second is about
    // 35000 bytes, well above 24000.
    EXPECT_GT(made.size(), 3u * 8000);
    EXPECT_EQ(made, expected);
}

TEST_F(AcmWrapperTest, OnlyPcmItCanConvertIsTaken)
{
    CComPtr<IBaseFilter> acm = Create(CLSID_ACMWrapper);
    ASSERT_TRUE(acm);
    // Starts from an acceptable format and changes only the subtype and tag, so nothing else can
    // cause the refusal.
    CMediaType aac = Pcm(2, 48000, 16);
    aac.SetSubtype(&MEDIASUBTYPE_RAW_AAC1);
    reinterpret_cast<WAVEFORMATEX*>(aac.Format())->wFormatTag = WAVE_FORMAT_RAW_AAC1;
    CMediaType badAlign = Pcm(2, 48000, 16);
    // Two channels of 16 bits need blocks of 4 bytes, so 3 contradicts the other fields.
    reinterpret_cast<WAVEFORMATEX*>(badAlign.Format())->nBlockAlign = 3;
    struct Case {
        const char* what;
        CMediaType type;
        HRESULT result;
    } cases[] = {
        {"16-bit stereo", Pcm(2, 48000, 16), S_OK},
        {"8-bit mono at 8 kHz", Pcm(1, 8000, 8), S_OK},
        {"8 channels at 192 kHz", Pcm(8, 192000, 16), S_OK},
        {"AAC", aac, VFW_E_TYPE_NOT_ACCEPTED},
        {"24-bit", Pcm(2, 48000, 24), VFW_E_TYPE_NOT_ACCEPTED},
        {"9 channels", Pcm(9, 48000, 16), VFW_E_TYPE_NOT_ACCEPTED},
        {"4 kHz", Pcm(1, 4000, 16), VFW_E_TYPE_NOT_ACCEPTED},
        {"inconsistent block", badAlign, VFW_E_TYPE_NOT_ACCEPTED},
    };
    CComPtr<IPin> input = PinOf(acm, PINDIR_INPUT);
    // Only acceptance is compared, not the exact code, since IPin::QueryAccept commonly reports a
    // refusal as S_FALSE.
    for (const Case& c : cases)
        EXPECT_EQ(input->QueryAccept(&c.type) == S_OK, c.result == S_OK) << c.what;
}

} // namespace
} // namespace CaptureTest
