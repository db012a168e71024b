/*
 * Tests the silent source both through a running graph and by direct calls on its pin. The graph
 * tests collect delivered samples in a renderer and check their stamps after a seek and over a
 * long run. The direct tests fill a single sample, try media types and exercise the file name
 * interface. Buffers and output variables are often preset to odd values, so that a result the
 * filter failed to write would show.
 */
#include "filters/filter_test_support.h"
#include "filters/silent_sound_source.h"
#include "platform/com/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

using namespace Velmora;
using namespace Velmora::Testing;
using DShow::Testing::Held;
using DShow::Testing::TestGraph;
using DShow::Testing::WaitFor;

namespace {

struct Graph {
    // Adds and connects both filters on construction, leaving the test only to run and stop. The
    // checks are EXPECT because ASSERT returns from the function, which a constructor does not
    // allow.
    explicit Graph(CSilentSoundSource* source, std::function<void(IMediaSample*)> inspect = {})
        : renderer(std::move(inspect))
    {
        EXPECT_EQ(graph->AddFilter(static_cast<IBaseFilter*>(source), L"silence"), S_OK);
        EXPECT_EQ(graph->AddFilter(renderer.Filter(), L"renderer"), S_OK);
        EXPECT_EQ(graph->ConnectDirect(static_cast<IPin*>(source->GetPin(0)), renderer.Pin(0), nullptr), S_OK);
    }
    Held<TestGraph> graph;
    Held<AnyRenderer> renderer;
};

TEST(SilentSoundSource, AfterASeekTheFirstSampleLinesUpBeforeStreamTimeZeroAsADiscontinuity)
{
    Created<CSilentSoundSource> source;
    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(source.Pin()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
    // Five seconds in units of 100 ns. No streaming thread exists yet, so the seek only stores the
    // start and resets the counter.
    LONGLONG start = 50'000'000;
    ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    seeking->Release();

    Graph g(source.get());
    ASSERT_EQ(g.graph->Run(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return g.renderer->Count() >= 3; }));
    g.graph->Stop();
    const auto samples = g.renderer->Samples();
    ASSERT_GE(samples.size(), 3u);
    // The counter begins at 0 and the start is subtracted: 0 - 50,000,000 for the first stamp, and
    // 10,000,000 - 50,000,000 for its end.
    EXPECT_EQ(samples[0].start, -50'000'000);
    EXPECT_EQ(samples[0].stop, -40'000'000);
    EXPECT_TRUE(samples[0].discontinuity);
    EXPECT_TRUE(samples[0].sync);
    EXPECT_FALSE(samples[1].discontinuity);
    EXPECT_EQ(samples[1].start, -40'000'000);
    // One second at 48000 blocks of 4 bytes.
    EXPECT_EQ(samples[0].length, 192'000);
}

TEST(SilentSoundSource, AnHourIs3600SamplesExactlyOneSecondApart)
{
    Created<CSilentSoundSource> source;
    Graph g(source.get());
    ASSERT_EQ(g.graph->Run(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return g.renderer->Count() >= 3600; }, 60000));
    g.graph->Stop();
    const auto samples = g.renderer->Samples();
    for (size_t i = 0; i < 3600; ++i) {
        // Exact equality leaves no room for drift: sample 3599 must start at 35,990,000,000.
        ASSERT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * 10'000'000) << i;
        ASSERT_EQ(samples[i].stop, samples[i].start + 10'000'000) << i;
    }
}

TEST(SilentSoundSource, TheNoiseSwitchGivesValuesUpToNineOrExactZeros)
{
    struct Case {
        SHORT value;
        bool noise;
    };
    // The third case is true in C but is not VARIANT_TRUE, so it must give silence.
    for (const Case c : {Case{VARIANT_TRUE, true}, Case{VARIANT_FALSE, false}, Case{1, false}}) {
        Created<CSilentSoundSource> source;
        IDispatch* dispatch = nullptr;
        ASSERT_EQ(source.Filter()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
        wchar_t name[] = L"SetProducingMp3";
        LPOLESTR names[] = {name};
        DISPID id = 0;
        ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_BOOL;
        // boolVal shares its 16 bits with iVal, the member that PutProperty() reads.
        value.boolVal = c.value;
        DISPPARAMS params{&value, nullptr, 1, 0};
        ASSERT_EQ(dispatch->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr), S_OK);
        dispatch->Release();

        OneSample one(192'000);
        // Bytes left unwritten would read as 0x5555, or 21845, and fail the range check below.
        std::memset(one.Data(), 0x55, 192'000);
        // Calls FillBuffer() directly on the pin, so no graph or streaming thread is involved.
        ASSERT_EQ(source->GetPin(0) ? static_cast<CSilentSoundSourceStream*>(source->GetPin(0))->FillBuffer(one.sample)
                                    : E_FAIL,
                  S_OK);
        bool anyNonZero = false, allInRange = true;
        // 192,000 bytes hold 96,000 values of 16 bits; one non-zero value among them is enough to
        // show noise.
        for (int i = 0; i < 96'000; ++i) {
            std::int16_t v;
            std::memcpy(&v, one.Data() + 2 * i, 2);
            anyNonZero |= v != 0;
            allInRange &= v >= 0 && v <= 9;
        }
        EXPECT_TRUE(allInRange) << c.value;
        EXPECT_EQ(anyNonZero, c.noise) << c.value;
    }
}

TEST(SilentSoundSource, ChecksTypesAndNegotiatesOneSecondBuffers)
{
    Created<CSilentSoundSource> source;
    auto* stream = static_cast<CSilentSoundSourceStream*>(source->GetPin(0));
    CMediaType offered;
    ASSERT_EQ(stream->GetMediaType(0, &offered), S_OK);
    ASSERT_NE(offered.WaveFormat(), nullptr);
    EXPECT_EQ(offered.WaveFormat()->nAvgBytesPerSec, 192'000u);
    EXPECT_EQ(offered.WaveFormat()->nBlockAlign, 4);
    // Plain PCM has no extra bytes after the format structure.
    EXPECT_EQ(offered.WaveFormat()->cbSize, 0);
    // Both refused positions return before the type is touched, so offered still holds the good
    // type for the cases below.
    EXPECT_EQ(stream->GetMediaType(1, &offered), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(stream->GetMediaType(-1, &offered), E_INVALIDARG);

    struct Case {
        const char* what;
        std::function<void(CMediaType&)> change;
        HRESULT expected;
    };
    const Case cases[] = {
        {"the offered type", [](CMediaType&) {}, S_OK},
        {"variable samples", [](CMediaType& t) { t.SetVariableSize(); }, E_INVALIDARG},
        {"video", [](CMediaType& t) { t.SetType(&MEDIATYPE_Video); }, S_FALSE},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy of the offered type, so just one property differs.
        CMediaType type(offered);
        c.change(type);
        EXPECT_EQ(stream->CheckMediaType(&type), c.expected) << c.what;
    }
    EXPECT_EQ(stream->CheckMediaType(nullptr), E_POINTER);
    EXPECT_EQ(source->GetPin(3), source->GetPin(0));
    PIN_INFO info{};
    ASSERT_EQ(stream->QueryPinInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"SilentSoundSource!");
    // QueryPinInfo() adds a reference to the filter it returns, which the caller must release.
    info.pFilter->Release();
    EXPECT_EQ(stream->EndOfStream(), S_OK);
}

TEST(SilentSoundSource, KeepsTheLoadedNameAndHandsOutCopies)
{
    Created<CSilentSoundSource> source;
    IFileSourceFilter* file = nullptr;
    ASSERT_EQ(source.Filter()->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file)), S_OK);
    // A non-null start value shows that GetCurFile() itself writes null when no name is loaded.
    LPWSTR name = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(file->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(file->Load(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(file->GetCurFile(nullptr, nullptr), E_POINTER);

    EXPECT_EQ(file->Load(L"/nowhere/gap 3.silent", nullptr), S_OK);
    AM_MEDIA_TYPE type;
    // Filled with a pattern so that the zeros checked below must come from the call.
    std::memset(&type, 0x5A, sizeof type);
    ASSERT_EQ(file->GetCurFile(&name, &type), S_OK);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, L"/nowhere/gap 3.silent");
    name[0] = L'X'; // a copy: the filter's name stays
    LPWSTR again = nullptr;
    ASSERT_EQ(file->GetCurFile(&again, nullptr), S_OK);
    EXPECT_STREQ(again, L"/nowhere/gap 3.silent");
    EXPECT_TRUE(IsEqualGUID(type.majortype, GUID_NULL));
    EXPECT_EQ(type.cbFormat, 0u);
    EXPECT_EQ(type.pbFormat, nullptr);
    EXPECT_EQ(type.lSampleSize, 0u);
    // Both names were allocated for the caller, who frees them with CoTaskMemFree.
    CoTaskMemFree(name);
    CoTaskMemFree(again);
    file->Release();
}

} // namespace
