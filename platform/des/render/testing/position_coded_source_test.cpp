// The position-coded source as the engine's tests use it: made by class id,
// told its variant by name, sought, and read back sample by sample.

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/comptr.h"
#include "platform/des/render/testing/position_coded_source.h"
#include "platform/dshow/testing/dshow_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace {

using namespace Des::Testing;
using DShow::Testing::Held;
using DShow::Testing::TestGraph;

// Keeps every sample: its times and bytes.
class KeepingSink : public CBaseRenderer {
public:
    KeepingSink() : CBaseRenderer(DShow::Testing::kTestClsid, L"keeping sink", nullptr, nullptr) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    // Copies the bytes, since the buffer returns to the allocator and is refilled once the
    // renderer lets go of the sample. The lock covers just the append, as Samples may be called
    // from the test's thread.
    HRESULT DoRenderSample(IMediaSample* sample) override
    {
        Kept kept;
        sample->GetTime(&kept.start, &kept.stop);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        kept.bytes.assign(data, data + sample->GetActualDataLength());
        std::lock_guard<std::mutex> lock(m_mutex);
        m_kept.push_back(std::move(kept));
        return S_OK;
    }
    struct Kept {
        REFERENCE_TIME start = 0, stop = 0;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Kept> Samples()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_kept;
    }

private:
    std::mutex m_mutex;
    std::vector<Kept> m_kept;
};

// Each test enters COM and clears the journal, which outlives a test because it is global;
// otherwise the seek counts would include those of earlier tests.
class PositionCodedSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        RegisterPositionCodedSource();
        ClearSeekJournal();
    }
    void TearDown() override { CoUninitialize(); }

    // The source by class id, loaded with name, sought to [start, stop), run to its end.
    std::vector<KeepingSink::Kept> Play(const wchar_t* name, REFERENCE_TIME start, REFERENCE_TIME stop)
    {
        // Checks here use EXPECT because gtest's ASSERT macros need a function returning void. A
        // source that could not be made therefore yields an empty list, which the callers' size
        // checks catch.
        CComPtr<IBaseFilter> source;
        EXPECT_EQ(CoCreateInstance(CLSID_PositionCodedSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&source)),
                  S_OK);
        if (!source)
            return {};
        CComPtr<IFileSourceFilter> file;
        source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file));
        EXPECT_EQ(file->Load(name, nullptr), S_OK);
        Held<TestGraph> graph;
        Held<KeepingSink> sink;
        graph->AddFilter(source, L"Source");
        graph->AddFilter(sink.Filter(), L"Sink");
        CComPtr<IEnumPins> pins;
        CComPtr<IPin> out;
        source->EnumPins(&pins);
        // The source's only pin, which exists just because Load came first.
        pins->Next(1, &out, nullptr);
        EXPECT_EQ(graph->ConnectDirect(out, sink.Pin(0), nullptr), S_OK);
        CComPtr<IMediaSeeking> seeking;
        out->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
        // The seek is made before the graph runs, so no streaming thread has to be restarted and
        // each Play adds one journal record.
        EXPECT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
                  S_OK);
        EXPECT_EQ(DShow::Testing::RunToEndOfStream(graph.get()), S_OK);
        return sink->Samples();
    }
};

TEST_F(PositionCodedSourceTest, ParsesItsNamesAndRefusesOthers)
{
    // The refused names each break one rule: an unknown kind, an id above 6, a width below 2, a
    // rate that is not positive, an unknown format, an unknown key and an empty number.
    struct {
        const wchar_t* name;
        bool ok;
    } cases[] = {
        {L"video:id=3,w=320,h=180,fps=30,len=2,topdown,format=i420", true},
        {L"audio:id=1,rate=44100,ch=1,tone=440", true},
        {L"audio:ramp,ignorestop", true},
        {L"video", true},
        {L"picture:id=1", false},
        {L"video:id=7", false},
        {L"video:w=1", false},
        {L"video:fps=0", false},
        {L"video:format=h264", false},
        {L"video:colour=red", false},
        {L"video:id=", false},
    };
    for (const auto& c : cases) {
        CodedSetup setup;
        EXPECT_EQ(ParseCodedSetup(c.name, setup), c.ok);
    }
    CodedSetup setup;
    ASSERT_TRUE(ParseCodedSetup(L"video:id=3,w=320,h=180,fps=30,len=2,topdown,format=i420", setup));
    EXPECT_EQ(setup.id, 3);
    EXPECT_EQ(setup.height, 180);
    EXPECT_EQ(setup.fps, 30.0);
    EXPECT_EQ(setup.length, 2 * UNITS);
    EXPECT_TRUE(setup.topDown);
    EXPECT_TRUE(IsEqualGUID(setup.subtype, MEDIASUBTYPE_I420));
}

TEST_F(PositionCodedSourceTest, BlockColoursDecodeWithinTheirTolerance)
{
    for (int id = 0; id <= kMaxCodedId; ++id)
        for (int frame : {0, 1, 15, 16, 100, 255}) {
            const std::uint32_t colour = BlockColour(id, frame);
            for (int shift : {0, 8, 16})
                for (int delta : {-7, 7}) {
                    // The extremes stay inside a byte: the lowest code is 8 and the highest 248,
                    // so shifting by 7 reaches 1 and 255 and never disturbs a neighbouring
                    // channel.
                    const int channel = static_cast<int>((colour >> shift) & 0xFF) + delta;
                    const std::uint32_t blurred =
                        (colour & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(channel) << shift);
                    int gotId = -1, gotFrame = -1;
                    ASSERT_TRUE(DecodeBlock(blurred, gotId, gotFrame));
                    ASSERT_EQ(gotId, id);
                    ASSERT_EQ(gotFrame, frame);
                }
        }
    int id = 0, frame = 0;
    // All grid cells share red 200, which is 8 away from the nearest block red of 208, so one step
    // past the tolerance keeps them apart.
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            EXPECT_FALSE(DecodeBlock(GridColour(column, row), id, frame)) << column << "," << row;
}

TEST_F(PositionCodedSourceTest, VideoAfterASeekStartsWithTheFrameHoldingItStampedFromIt)
{
    // 15 fps: frame 7 holds 0.5 s (0.4667-0.5333 s); the stop ends it after frame 11.
    const auto samples = Play(L"video:id=2,w=64,h=48", 5000000, 8000000);
    // Frames 7 to 11. Frame 12 would start at 0.8 s, exactly the stop, and is left out.
    ASSERT_EQ(samples.size(), 5u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::int64_t frame = 7 + static_cast<std::int64_t>(i);
        // Negative for the first frame: frame 7 starts at 4666667, so its stamp is -333333.
        EXPECT_EQ(samples[i].start, std::llround(frame * UNITS / 15.0) - 5000000);
        // Bottom-up RGB32: the centre pixel is in the middle row either way.
        const auto* pixels = reinterpret_cast<const std::uint32_t*>(samples[i].bytes.data());
        int id = -1, coded = -1;
        // Buffer row 24 of 48 is picture row 23 when stored bottom-up. Rows 23 and 24 fall in grid
        // rows 1 and 2, both part of the block, so the check does not depend on the row order.
        ASSERT_TRUE(DecodeBlock(pixels[24 * 64 + 32], id, coded));
        EXPECT_EQ(id, 2);
        EXPECT_EQ(coded, frame);
        // Row 0 of the buffer is the bottom row of the picture: grid row 3.
        EXPECT_EQ(pixels[0] & 0xFFFFFF, GridColour(0, 3) & 0xFFFFFF);
    }
    const std::vector<SeekRecord> journal = SeekJournal();
    // One record shows that the seek reached the source once and that running the graph added
    // none.
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].id, 2);
    EXPECT_EQ(journal[0].start, 5000000);
    EXPECT_EQ(journal[0].stop, 8000000);
}

TEST_F(PositionCodedSourceTest, AudioRampNumbersEveryMediaSample)
{
    const auto samples = Play(L"audio:id=1,rate=8000,ch=2,ramp,len=3", 12345678, 40000000);
    ASSERT_FALSE(samples.empty());
    // The first buffer starts with the sample holding the seek position.
    const std::int64_t first = 12345678LL * 8000 / UNITS;
    // The position is 9876.54 samples in, so the first is 9876. It starts at 12345000, which puts
    // its stamp at -678.
    EXPECT_EQ(samples[0].start, std::llround(first * UNITS / 8000.0) - 12345678);
    std::int64_t index = first;
    // The index runs on across buffers, so a gap or a repeat at a buffer's edge would fail the
    // comparison.
    for (const auto& sample : samples) {
        const auto* values = reinterpret_cast<const std::int16_t*>(sample.bytes.data());
        // Four bytes make one stereo frame of two 16-bit samples, and both channels carry the same
        // ramp value.
        for (std::size_t i = 0; i < sample.bytes.size() / 4; ++i, ++index) {
            ASSERT_EQ(values[2 * i], index % kRampPeriod);
            ASSERT_EQ(values[2 * i + 1], index % kRampPeriod);
        }
    }
    // The stop was 4 s, but 3 s at 8000 samples per second end the stream at 24000.
    EXPECT_EQ(index, 24000); // to its length of 3 s, before the stop
}

TEST_F(PositionCodedSourceTest, YuvFramesAreWholeAndTopDownRowsStartAtTheTop)
{
    for (const wchar_t* name : {L"video:id=4,w=64,h=48,len=0.1,format=yuy2", L"video:id=4,w=64,h=48,len=0.1,format=nv12",
                                L"video:id=4,w=64,h=48,len=0.1,topdown"}) {
        const auto samples = Play(name, 0, 1000000);
        // At 15 fps the frames start at 0 and 666667; the third would start at 1333333, past the
        // end at 1000000.
        ASSERT_EQ(samples.size(), 2u);
        // The bound is the size of NV12, the smallest format here at 12 bits per pixel: 64 * 48 *
        // 3 / 2 = 4608 bytes.
        EXPECT_GE(samples[1].bytes.size(), 64u * 48 * 3 / 2);
    }
    const auto topDown = Play(L"video:id=4,w=64,h=48,len=0.1,topdown", 0, 1000000);
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(topDown[0].bytes.data());
    // With topdown the buffer begins with the picture's top row, so its first pixel is from grid
    // row 0 rather than row 3.
    EXPECT_EQ(pixels[0] & 0xFFFFFF, GridColour(0, 0) & 0xFFFFFF);
}

} // namespace
