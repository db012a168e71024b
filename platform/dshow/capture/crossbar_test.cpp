// The analog card's crossbar and the capture graph builder's search.

#include "platform/dshow/capture/capture_test_fixture.h"

namespace CaptureTest {
namespace {

// Checks the analog card's crossbar filter and the capture graph builder's interface search on a
// graph that holds both the crossbar and the card. SetUp adds the two filters but leaves them
// unconnected, so a test that needs a path between them connects the pins itself. The first test
// reads pin facts and changes routes through IAMCrossbar alone, the second connects pins and runs
// the graph, and the third searches for interfaces across a connection. Googletest makes a new
// fixture object for each test, so the graph and filters here are not shared between tests.
class CrossbarTest : public CaptureFixture {
protected:
    void SetUp() override
    {
        CaptureFixture::SetUp();
        graph = MakeGraph();
        // Crossbar and card carry the same friendly name, so the category is what tells the two
        // monikers apart. A failed ASSERT here also keeps googletest from running the test body,
        // which may therefore use these pointers unchecked.
        ASSERT_EQ(BindFilter(FindMoniker(AM_KSCATEGORY_CROSSBAR, L"Analog Capture"), crossbar), S_OK);
        ASSERT_EQ(BindFilter(FindMoniker(CLSID_VideoInputDeviceCategory, L"Analog Capture"), card), S_OK);
        ASSERT_EQ(graph->AddFilter(crossbar, L"Crossbar"), S_OK);
        ASSERT_EQ(graph->AddFilter(card, L"Card"), S_OK);
        bar = As<IAMCrossbar>(crossbar);
        ASSERT_TRUE(bar);
    }
    // Gives a new builder with no graph attached. The HRESULT is dropped, so failure shows only as
    // a null pointer, which the caller has to test.
    CComPtr<ICaptureGraphBuilder2> Builder()
    {
        CComPtr<ICaptureGraphBuilder2> builder;
        CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                         reinterpret_cast<void**>(&builder));
        return builder;
    }

    // Released when the fixture object is destroyed, which comes after TearDown, so graph and
    // filters are still held while TearDown runs.
    CComPtr<IGraphBuilder> graph;
    CComPtr<IBaseFilter> crossbar, card;
    CComPtr<IAMCrossbar> bar;
};

TEST_F(CrossbarTest, PinInfoRoutesAndRelationsDescribeTheCardsInputs)
{
    LONG outputs = 0, inputs = 0;
    ASSERT_EQ(bar->get_PinCounts(&outputs, &inputs), S_OK);
    ASSERT_EQ(inputs, 3);
    ASSERT_EQ(outputs, 2);
    // Related pins pair picture with sound: composite input 0 points to audio input 2 and back,
    // and output 0 to output 1 and back. S-Video input 1 has no partner, hence -1.
    struct Info {
        BOOL input;
        LONG index, related, physical;
    } table[] = {
        {TRUE, 0, 2, PhysConn_Video_Composite},     {TRUE, 1, -1, PhysConn_Video_SVideo},
        {TRUE, 2, 0, PhysConn_Audio_Line},          {FALSE, 0, 1, PhysConn_Video_VideoDecoder},
        {FALSE, 1, 0, PhysConn_Audio_AudioDecoder},
    };
    for (const Info& i : table) {
        SCOPED_TRACE(testing::Message() << i.input << " " << i.index);
        LONG related = 0, physical = 0;
        ASSERT_EQ(bar->get_CrossbarPinInfo(i.input, i.index, &related, &physical), S_OK);
        EXPECT_EQ(related, i.related);
        EXPECT_EQ(physical, i.physical);
    }
    LONG related = 0, physical = 0;
    // Inputs run from 0 to 2, so 3 is the first index out of range.
    EXPECT_EQ(bar->get_CrossbarPinInfo(TRUE, 3, &related, &physical), E_INVALIDARG);

    // Video goes to video, sound to sound.
    const HRESULT matrix[2][3] = {{S_OK, S_OK, S_FALSE}, {S_FALSE, S_FALSE, S_OK}};
    // S_FALSE is a success code, so the exact value is compared; SUCCEEDED would not tell a
    // possible route from an impossible one.
    for (LONG out = 0; out < 2; ++out)
        for (LONG in = 0; in < 3; ++in)
            EXPECT_EQ(bar->CanRoute(out, in), matrix[out][in]) << out << " " << in;
    EXPECT_EQ(bar->CanRoute(2, 0), E_INVALIDARG);

    // Starts at -2, neither a pin index nor the -1 used for no pin, so a call that returned S_OK
    // without writing would be noticed.
    LONG routed = -2;
    ASSERT_EQ(bar->get_IsRoutedTo(0, &routed), S_OK);
    EXPECT_EQ(routed, 0);
    EXPECT_EQ(bar->Route(0, 1), S_OK);
    bar->get_IsRoutedTo(0, &routed);
    EXPECT_EQ(routed, 1);
    // CanRoute only answers S_FALSE for this pair, while Route has to fail and leave the earlier
    // route to input 1 in place.
    EXPECT_TRUE(FAILED(bar->Route(0, 2)));
    bar->get_IsRoutedTo(0, &routed);
    EXPECT_EQ(routed, 1);
    // Nothing here routed output 1; it already stands on input 2, the one audio input, and the
    // changes to output 0 have not moved it.
    bar->get_IsRoutedTo(1, &routed);
    EXPECT_EQ(routed, 2);
}

TEST_F(CrossbarTest, OutputsConnectDirectlyToTheCardsAnalogInputsAndTheGraphRuns)
{
    // Unconnected, the card's inputs list their analog types.
    for (const wchar_t* name : {L"Analog Video In", L"Analog Audio In"}) {
        CComPtr<IPin> in = PinNamed(card, name);
        ASSERT_TRUE(in) << Win32::ToUtf8(name);
        CComPtr<IEnumMediaTypes> types;
        ASSERT_EQ(in->EnumMediaTypes(&types), S_OK);
        AM_MEDIA_TYPE* type = nullptr;
        ULONG fetched = 0;
        ASSERT_EQ(types->Next(1, &type, &fetched), S_OK);
        // "Analog " is seven characters long, so index 7 holds the V of Video or the A of Audio.
        EXPECT_TRUE(IsEqualGUID(type->majortype, name[7] == L'V' ? MEDIATYPE_AnalogVideo : MEDIATYPE_AnalogAudio));
        DeleteMediaType(type);
    }
    EXPECT_EQ(graph->ConnectDirect(PinOf(crossbar, PINDIR_OUTPUT, 0), PinNamed(card, L"Analog Video In"), nullptr),
              S_OK);
    EXPECT_EQ(graph->ConnectDirect(PinOf(crossbar, PINDIR_OUTPUT, 1), PinNamed(card, L"Analog Audio In"), nullptr),
              S_OK);
    // Sound does not reach the video input.
    EXPECT_TRUE(FAILED(graph->ConnectDirect(PinOf(crossbar, PINDIR_INPUT, 2), PinOf(card, PINDIR_OUTPUT), nullptr)));
    EXPECT_TRUE(PinNamed(card, L"Audio"));

    CComPtr<IBaseFilter> renderer = Create(CLSID_NullRenderer);
    graph->AddFilter(renderer, L"Renderer");
    ASSERT_EQ(graph->ConnectDirect(PinNamed(card, L"Capture"), PinOf(renderer, PINDIR_INPUT), nullptr), S_OK);
    CComPtr<IMediaControl> control = As<IMediaControl>(graph);
    // Run may return S_FALSE while filters are still changing state; S_OK asks that the whole
    // graph has finished the change.
    EXPECT_EQ(control->Run(), S_OK);
    Devices::Test::Advance(100ms);
    EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(CrossbarTest, FindInterfaceLooksOnThePinTheFilterThenUpstreamAndDownstream)
{
    // This connection is what the upstream search from the card follows to reach the crossbar.
    graph->ConnectDirect(PinOf(crossbar, PINDIR_OUTPUT, 0), PinNamed(card, L"Analog Video In"), nullptr);
    CComPtr<ICaptureGraphBuilder2> builder = Builder();
    ASSERT_TRUE(builder);
    CComPtr<IGraphBuilder> held;
    EXPECT_TRUE(FAILED(builder->GetFiltergraph(&held)));
    ASSERT_EQ(builder->SetFiltergraph(graph), S_OK);
    ASSERT_EQ(builder->GetFiltergraph(&held), S_OK);
    EXPECT_EQ(held.p, graph.p);

    CComPtr<IAMStreamConfig> config;
    ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, card, IID_IAMStreamConfig,
                                     reinterpret_cast<void**>(&config)),
              S_OK);
    // The same pointer as the Capture pin's own interface shows that the search ended on that pin.
    EXPECT_EQ(config.p, As<IAMStreamConfig>(PinNamed(card, L"Capture")).p);

    // Starting at the card, the crossbar is found by looking upstream or by naming a pin category,
    // but not by looking downstream. Starting at the crossbar, the filter itself answers.
    struct Case {
        const GUID* category;
        IBaseFilter* filter;
        HRESULT result;
    } cases[] = {
        {&LOOK_UPSTREAM_ONLY, card, S_OK},
        {&PIN_CATEGORY_CAPTURE, card, S_OK},
        {nullptr, crossbar, S_OK},
        {&LOOK_DOWNSTREAM_ONLY, card, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        CComPtr<IAMCrossbar> found;
        EXPECT_EQ(builder->FindInterface(c.category, nullptr, c.filter, IID_IAMCrossbar,
                                         reinterpret_cast<void**>(&found)),
                  c.result);
        // A failed search must also leave the out pointer null.
        EXPECT_EQ(found.p, c.result == S_OK ? bar.p : nullptr);
    }
    // From the crossbar, the card is downstream.
    CComPtr<IAMStreamConfig> downstream;
    EXPECT_EQ(builder->FindInterface(&LOOK_DOWNSTREAM_ONLY, nullptr, crossbar, IID_IAMStreamConfig,
                                     reinterpret_cast<void**>(&downstream)),
              E_NOINTERFACE); // the filter itself does not answer it, only its pin

    // The webcam is in the same graph but connected to nothing, so the search must follow
    // connections and not simply try the graph's other filters.
    CComPtr<IBaseFilter> webcam;
    ASSERT_EQ(BindFilter(FindMoniker(CLSID_VideoInputDeviceCategory, L"Test Camera"), webcam), S_OK);
    graph->AddFilter(webcam, L"Webcam");
    CComPtr<IAMCrossbar> none;
    EXPECT_EQ(builder->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, webcam, IID_IAMCrossbar,
                                     reinterpret_cast<void**>(&none)),
              E_NOINTERFACE);
    EXPECT_EQ(builder->RenderStream(nullptr, nullptr, webcam, nullptr, nullptr), E_NOTIMPL);
}

} // namespace
} // namespace CaptureTest
