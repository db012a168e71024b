// CDXGraphOps' pin and connection steps in a real graph, and a colour clip
// of Velmora's colour source rendered by the editing-services engine.

#include "timeline/graph/des_test_doubles.h"
#include "timeline/graph/dx_graph_ops.h"
#include "timeline/graph/testing/velmora_render.h"

#include "platform/com/manifest.h"
#include "platform/dshow/graph/graph_test_fixture.h"
#include "platform/gdi/gdi_types.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

namespace {

using namespace GraphTest;

// A filter whose pins cannot be listed.
class UnlistablePins : public CBaseFilter {
public:
    UnlistablePins() : CBaseFilter(L"unlistable", nullptr, &m_lock, GUID_NULL) {}
    int GetPinCount() override { return 0; }
    CBasePin* GetPin(int) override { return nullptr; }
    STDMETHODIMP EnumPins(IEnumPins** pins) override
    {
        *pins = nullptr;
        // A pin lookup must turn this failure into its own result: the lookup test expects E_FAIL
        // with error 29 for this filter, not E_OUTOFMEMORY.
        return E_OUTOFMEMORY;
    }

private:
    CCritSec m_lock;
};

class GraphOpsConnectTest : public FilterGraphTest {
protected:
    std::vector<int> Codes() { return DesDoubles::Codes(errors); }

    // Declared ahead of ops, which takes its address when built; members are destroyed in reverse
    // order, so the list also outlives ops.
    CTimelineErrorList errors;
    CDXGraphOps ops{&errors};
};

} // namespace

// Each row has its own error list and CDXGraphOps, so the codes belong to that row alone. The row
// where intelligent connect fails must stand before the first row that registers the converter, or
// its mismatch of A and B would be bridged and the connection made.
TEST_F(GraphOpsConnectTest, ConnectsDirectlyAddingAMissingFilterOrThroughAConverter)
{
    enum class To { Sink, LooseSink };
    struct Case {
        const char* what;
        int sinkSubtype;
        bool converter; // "Convert A to B" registered
        To to;
        int inputIndex;
        BOOL directOnly;
        bool connects;
        std::vector<int> codes;
        std::vector<std::wstring> names;
    };
    // The converter, once registered, stays for the later cases.
    const Case cases[] = {
        {"direct", kSubtypeA, false, To::Sink, 0, TRUE, true, {}, {L"Source", L"Sink"}},
        {"not in the graph: added as missed", kSubtypeA, false, To::LooseSink, 0, TRUE, true, {},
         {L"Source", L"Sink", L"missed"}},
        {"intelligent connect fails", kSubtypeB, false, To::Sink, 0, FALSE, false, {20}, {L"Source", L"Sink"}},
        {"no second input pin", kSubtypeA, false, To::Sink, 1, FALSE, false, {30, 17}, {L"Source", L"Sink"}},
        {"direct only never inserts a converter", kSubtypeB, true, To::Sink, 0, TRUE, false, {}, {L"Source", L"Sink"}},
        {"otherwise a converter is inserted", kSubtypeB, true, To::Sink, 0, FALSE, true, {},
         {L"Source", L"Sink", L"Convert A to B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.converter)
            RegisterConverter(0);
        Build({kSubtypeA}, {c.sinkSubtype});
        // Made for every row but never added here, so when "missed" is among the graph's names,
        // the step under test has added the filter and named it.
        CComPtr<IBaseFilter> loose = MakeSink({c.sinkSubtype});
        IBaseFilter* to = c.to == To::Sink ? sink.p : loose.p;
        CTimelineErrorList list;
        CDXGraphOps caseOps(&list);
        const HRESULT hr = caseOps._DXConnectFilters(graph, source, to, c.inputIndex, c.directOnly);
        EXPECT_EQ(SUCCEEDED(hr), c.connects) << std::hex << hr;
        // Only the direct-only row with mismatched subtypes meets this condition. There the caller
        // gets the connection's own failure code and the error list stays empty.
        if (!c.connects && c.inputIndex == 0 && c.directOnly) {
            EXPECT_NE(hr, E_FAIL) << "the direct connection's own result";
        }
        EXPECT_EQ(DesDoubles::Codes(list), c.codes);
        EXPECT_EQ(Names(graph), c.names);
        // In the row asking for input 1 this also shows that the step did not fall back on the
        // sink's one input pin.
        EXPECT_EQ(IsConnected(PinOf(to, PINDIR_INPUT)), c.connects);
        graph.Release();
    }
}

TEST_F(GraphOpsConnectTest, PinToFilterReportsOnlyAMissingInputPin)
{
    Build({kSubtypeA}, {kSubtypeB});
    CComPtr<IBaseFilter> loose = MakeSink({kSubtypeA});
    EXPECT_EQ(ops.DXConnectPinToFilter(graph, out, loose, 0, TRUE), S_OK);
    EXPECT_EQ(Names(graph), (std::vector<std::wstring>{L"Source", L"Sink", L"missed"}));
    // Disconnect frees one end at a time, so both pins need a call. Were the output still
    // connected, the next connection would fail for that reason and not for its media type.
    graph->Disconnect(out);
    graph->Disconnect(PinOf(loose, PINDIR_INPUT));
    // Without a converter intelligent connect fails too: its result, with no error.
    const HRESULT hr = ops.DXConnectPinToFilter(graph, out, sink, 0, FALSE);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_NE(hr, E_FAIL);
    EXPECT_TRUE(Codes().empty());
    // The pin lookup reports 30 and the connecting step adds 17, the same pair that
    // _DXConnectFilters gives for a missing input.
    EXPECT_EQ(ops.DXConnectPinToFilter(graph, out, sink, 1, FALSE), E_FAIL);
    EXPECT_EQ(Codes(), (std::vector<int>{30, 17}));
}

TEST_F(GraphOpsConnectTest, FindsTheIndexedPinOfADirection)
{
    Build({kSubtypeA}, {kSubtypeA});
    RegisterTestSplitter();
    CComPtr<IBaseFilter> splitter;
    ASSERT_EQ(CoCreateInstance(CLSID_TestSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&splitter)),
              S_OK);
    CComPtr<IPin> pin;
    ASSERT_EQ(ops._DXFindPin(splitter, PINDIR_OUTPUT, &pin, 1), S_OK);
    EXPECT_EQ(pin.p, PinOf(splitter, PINDIR_OUTPUT, 1).p);
    // The pointer is emptied before its address is handed out again, as the next lookup writes
    // straight into it.
    pin.Release();
    ASSERT_EQ(ops._DXFindPin(splitter, PINDIR_INPUT, &pin, 0), S_OK);
    EXPECT_EQ(pin.p, PinOf(splitter, PINDIR_INPUT, 0).p);
    pin.Release();
    EXPECT_TRUE(Codes().empty());

    EXPECT_EQ(ops._DXFindPin(source, PINDIR_INPUT, &pin, 0), E_FAIL);
    EXPECT_EQ(pin.p, nullptr);
    EXPECT_EQ(ops._DXConnectFilters(graph, sink, source, 0, FALSE), E_FAIL); // the sink has no output
    auto* unlistable = new UnlistablePins();
    // The filter is born without a reference; this pointer takes the first one and deletes the
    // filter when it lets go.
    CComPtr<IBaseFilter> noPins(unlistable);
    EXPECT_EQ(ops._DXFindPin(noPins, PINDIR_OUTPUT, &pin, 0), E_FAIL);
    // In order: 30 for the source's missing input, 30 and 16 for the sink's missing output found
    // through _DXConnectFilters, and 29 for the pins that cannot be listed.
    EXPECT_EQ(Codes(), (std::vector<int>{30, 30, 16, 29}));
    DShow::UnregisterPlatformFilter(CLSID_TestSplitter);
}

TEST(GraphOpsRender, ColourClipOfVelmorasColourSourceShowsItsColour)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const auto app = Vorlane::Testing::CurrentRoot() / "app";
    ASSERT_TRUE(TimelineTesting::InstallVelmora(app, app / "TimelineTest.manifest"));
    {
        // The inner scope releases every interface pointer before the manifest is reset and COM is
        // shut down.
        CComPtr<IAMTimeline> timeline;
        ASSERT_EQ(CoCreateInstance(CLSID_AMTimeline, nullptr, CLSCTX_INPROC_SERVER, IID_IAMTimeline,
                                   reinterpret_cast<void**>(&timeline)),
                  S_OK);
        CTimelineErrorList errors;
        CDXGraphOps ops(&errors);
        CComPtr<IAMTimelineComp> composition;
        long index = -1;
        ASSERT_EQ(ops.AddVideoTracks(timeline, &composition, &index, 15, 64, 48), S_OK);
        EXPECT_EQ(index, 0);
        CComPtr<IAMTimelineTrack> track;
        ASSERT_EQ(ops._DXCreateTrack(timeline, composition, &track), S_OK);
        // Times are in units of 100 nanoseconds, so the clip lasts one second, or 15 frames at the
        // group's rate.
        ASSERT_EQ(ops.AddColorSourceClip(track, timeline, 0, 10000000, RGB(0x20, 0x80, 0xE0),
                                         TimelineTesting::kVelmoraColorSource),
                  S_OK);
        const std::vector<BYTE> frame = TimelineTesting::RenderFirstFrame(timeline);
        ASSERT_EQ(frame.size(), 64u * 48u * 4u);
        long others = 0;
        // RGB32 stores blue, green, red and then an unused byte, so RGB(0x20, 0x80, 0xE0) is
        // expected as E0 80 20. Counting the mismatches gives one failure message, not up to 3072.
        for (std::size_t i = 0; i < frame.size(); i += 4)
            others += !(frame[i] == 0xE0 && frame[i + 1] == 0x80 && frame[i + 2] == 0x20);
        EXPECT_EQ(others, 0) << "pixels not of the clip's colour";
        EXPECT_TRUE(DesDoubles::Codes(errors).empty());
    }
    Com::SetApplicationManifest({});
    CoUninitialize();
}
