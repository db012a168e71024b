// The sample grabber: the types it takes, its buffer, and when callbacks run.

#include "platform/dshow/capture/capture_test_fixture.h"

#include "platform/dshow/media_type.h"

#include <future>

namespace CaptureTest {
namespace {

// Checks the grabber from the outside, first unconnected and then inside a running graph. The type
// tests build media types from raw numbers, correct or deliberately inconsistent, and put them to
// the input pin through QueryAccept. The other two connect camera, grabber and null renderer: one
// compares the buffered frame's size and bounds, the other holds a callback open to see who waits
// for it. The fixture's grabber and sg refer to the same filter, so both count towards its
// lifetime.
CMediaType VideoType(REFGUID subtype, LONG width, LONG height, WORD bits, DWORD image, ULONG block = 0)
{
    CMediaType type;
    type.InitMediaType();
    type.SetType(&MEDIATYPE_Video);
    type.SetSubtype(&subtype);
    type.SetFormatType(&FORMAT_VideoInfo);
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    info->AvgTimePerFrame = 333333;
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = bits;
    info->bmiHeader.biCompression =
        IsEqualGUID(subtype, MEDIASUBTYPE_RGB32) ? 0 : MAKEFOURCC('Y', 'U', 'Y', '2');
    info->bmiHeader.biSizeImage = image;
    if (block)
        type.cbFormat = block; // a block that claims fewer bytes than it needs
    return type;
}

// The numbers go into the block unchecked, so a caller can build contradictions. A nonzero extra
// claims bytes after the structure that are not allocated.
CMediaType AudioType(WORD channels, DWORD rate, WORD bits, WORD align, DWORD bytesPerSecond, WORD extra = 0)
{
    CMediaType type;
    type.InitMediaType();
    type.SetType(&MEDIATYPE_Audio);
    type.SetSubtype(&MEDIASUBTYPE_PCM);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    auto* w = reinterpret_cast<WAVEFORMATEX*>(type.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    *w = WAVEFORMATEX{WAVE_FORMAT_PCM, channels, rate, bytesPerSecond, align, bits, extra};
    return type;
}

class SampleGrabberTest : public CaptureFixture {
protected:
    void SetUp() override
    {
        CaptureFixture::SetUp();
        grabber = Create(CLSID_SampleGrabber);
        ASSERT_TRUE(grabber);
        // A second reference to the same object; the filter cannot be destroyed until both are
        // released.
        sg = As<ISampleGrabber>(grabber);
    }
    CComPtr<IBaseFilter> grabber;
    CComPtr<ISampleGrabber> sg;
};

// Each case replaces the wanted type completely, so the order of the cases does not matter.
TEST_F(SampleGrabberTest, SetMediaTypeNarrowsByMajorSubtypeAndFormatTypeOnly)
{
    const CMediaType yuy2 = VideoType(MEDIASUBTYPE_YUY2, 640, 480, 16, 614400);
    const CMediaType rgb = VideoType(MEDIASUBTYPE_RGB32, 64, 48, 32, 64 * 48 * 4);
    const CMediaType pcm = AudioType(2, 48000, 16, 4, 192000);
    CMediaType small = VideoType(MEDIASUBTYPE_YUY2, 16, 16, 16, 512); // a format block the grabber must not compare
    // Differs from yuy2 in the format type alone. It needs no format block, because it is used as
    // the wanted type and is not offered.
    CMediaType videoInfo2;
    videoInfo2.InitMediaType();
    videoInfo2.SetType(&MEDIATYPE_Video);
    videoInfo2.SetSubtype(&MEDIASUBTYPE_YUY2);
    videoInfo2.SetFormatType(&FORMAT_VideoInfo2);
    // GUID_NULL in the subtype and format type leaves them open, so any video passes and sound
    // does not.
    CMediaType majorOnly;
    majorOnly.InitMediaType();
    majorOnly.SetType(&MEDIATYPE_Video);
    majorOnly.SetSubtype(&GUID_NULL);
    majorOnly.SetFormatType(&GUID_NULL);

    struct Case {
        const char* what;
        const AM_MEDIA_TYPE* wanted;
        const CMediaType* offered;
        HRESULT result;
    } cases[] = {
        {"nothing set takes video", nullptr, &yuy2, S_OK},
        {"nothing set takes sound", nullptr, &pcm, S_OK},
        {"major only takes any video", &majorOnly, &rgb, S_OK},
        {"major only refuses sound", &majorOnly, &pcm, VFW_E_TYPE_NOT_ACCEPTED},
        {"subtype takes its own", &small, &yuy2, S_OK},
        {"subtype refuses another", &small, &rgb, VFW_E_TYPE_NOT_ACCEPTED},
        {"format type refuses another", &videoInfo2, &yuy2, VFW_E_TYPE_NOT_ACCEPTED},
    };
    CComPtr<IPin> in = PinOf(grabber, PINDIR_INPUT);
    for (const Case& c : cases) {
        ASSERT_EQ(sg->SetMediaType(c.wanted), S_OK) << c.what;
        // Compared as yes or no, because the pin answers a refusal with S_FALSE and not with the
        // error from CheckInputType.
        EXPECT_EQ(in->QueryAccept(c.offered) == S_OK, c.result == S_OK) << c.what;
    }
}

TEST_F(SampleGrabberTest, TypesWhoseFormatBlocksDoNotHoldAreRefused)
{
    // Each entry breaks one relation. A YUY2 image needs 640 * 480 * 2 = 614400 bytes, not 1000;
    // RGB32 rows of 641 pixels need 641 * 4 * 480 = 1230720, more than the 1228800 given. Stereo
    // 16-bit sound needs a block align of 4 and, at 48 kHz, 192000 bytes per second.
    struct Case {
        const char* what;
        CMediaType type;
    } cases[] = {
        {"short VideoInfo block", VideoType(MEDIASUBTYPE_YUY2, 640, 480, 16, 614400, 60)},
        {"image smaller than its rows", VideoType(MEDIASUBTYPE_YUY2, 640, 480, 16, 1000)},
        {"RGB rows past the image", VideoType(MEDIASUBTYPE_RGB32, 641, 480, 32, 640 * 480 * 4)},
        {"zero width", VideoType(MEDIASUBTYPE_RGB32, 0, 480, 32, 0)},
        {"block align off", AudioType(2, 48000, 16, 2, 192000)},
        {"bytes per second off", AudioType(2, 48000, 16, 4, 96000)},
        {"cbSize past the block", AudioType(2, 48000, 16, 4, 192000, 22)},
        {"no channels", AudioType(0, 48000, 16, 0, 0)},
    };
    CComPtr<IPin> in = PinOf(grabber, PINDIR_INPUT);
    for (const Case& c : cases)
        EXPECT_EQ(in->QueryAccept(&c.type), S_FALSE) << c.what;
    // The counterpart to the failing RGB case: 644 * 480 * 4 = 1236480 bytes cover the 1230720
    // needed, so an image larger than its rows is accepted.
    const CMediaType good = VideoType(MEDIASUBTYPE_RGB32, 641, 480, 32, 644 * 480 * 4);
    EXPECT_EQ(in->QueryAccept(&good), S_OK);
}

// The first half walks through the errors in the order in which the grabber leaves each state: not
// buffering, buffering without a sample, not connected.
TEST_F(SampleGrabberTest, CurrentBufferIsCopiedOnlyIntoRoomEnoughForIt)
{
    LONG size = 0;
    EXPECT_EQ(sg->GetCurrentBuffer(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(sg->GetCurrentBuffer(&size, nullptr), E_INVALIDARG); // not buffering
    ASSERT_EQ(sg->SetBufferSamples(TRUE), S_OK);
    EXPECT_EQ(sg->GetCurrentBuffer(&size, nullptr), VFW_E_WRONG_STATE); // nothing yet
    AM_MEDIA_TYPE connected{};
    EXPECT_EQ(sg->GetConnectedMediaType(&connected), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(sg->SetOneShot(TRUE), E_NOTIMPL);
    IMediaSample* sample = nullptr;
    EXPECT_EQ(sg->GetCurrentSample(&sample), E_NOTIMPL);
    Recorder recorder;
    // The selector is checked before the callback is stored, so the recorder is not referenced
    // here.
    EXPECT_EQ(sg->SetCallback(&recorder, 2), E_INVALIDARG);

    CComPtr<IGraphBuilder> graph = MakeGraph();
    CComPtr<IBaseFilter> camera, renderer = Create(CLSID_NullRenderer);
    ASSERT_EQ(BindFilter(FindMoniker(CLSID_VideoInputDeviceCategory, L"USB Video Device"), camera), S_OK);
    graph->AddFilter(camera, L"Camera");
    graph->AddFilter(grabber, L"Grabber");
    graph->AddFilter(renderer, L"Renderer");
    ASSERT_EQ(graph->ConnectDirect(PinNamed(camera, L"Capture"), PinOf(grabber, PINDIR_INPUT), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(grabber, PINDIR_OUTPUT), PinOf(renderer, PINDIR_INPUT), nullptr), S_OK);
    ASSERT_EQ(sg->GetConnectedMediaType(&connected), S_OK);
    EXPECT_TRUE(IsEqualGUID(connected.subtype, MEDIASUBTYPE_YUY2));
    // GetConnectedMediaType returned a copy whose format block belongs to the test.
    FreeMediaType(connected);
    CComPtr<IMediaControl> control = As<IMediaControl>(graph);
    ASSERT_EQ(control->Run(), S_OK);
    // Asking for the size succeeds once the first frame has been copied, which makes it a usable
    // signal to wait on.
    ASSERT_TRUE(WaitUntil([&] { return sg->GetCurrentBuffer(&size, nullptr) == S_OK; }));
    // Stopping first keeps the buffer from being replaced between the calls below; the last frame
    // stays readable after Stop.
    ASSERT_EQ(control->Stop(), S_OK);
    ASSERT_EQ(size, 640 * 480 * 2);

    // Eight spare bytes and a known fill show both a write on failure and a write past the sample.
    std::vector<BYTE> room(static_cast<size_t>(size) + 8, 0xEE);
    // One byte too few, 614399, has to leave the whole fill in place.
    LONG shortSize = size - 1;
    EXPECT_EQ(sg->GetCurrentBuffer(&shortSize, reinterpret_cast<LONG*>(room.data())), E_OUTOFMEMORY);
    EXPECT_TRUE(std::all_of(room.begin(), room.end(), [](BYTE b) { return b == 0xEE; }));
    // Room of 614408 bytes is more than enough, and the value comes back as the 614400 actually
    // copied.
    LONG fullSize = size + 8;
    EXPECT_EQ(sg->GetCurrentBuffer(&fullSize, reinterpret_cast<LONG*>(room.data())), S_OK);
    EXPECT_EQ(fullSize, size);
    EXPECT_EQ(room[static_cast<size_t>(size)], 0xEE); // nothing past the sample
    std::uint32_t stamp = 0;
    EXPECT_TRUE(Devices::Test::ReadStamp(room.data(), static_cast<size_t>(size), {"YUY2", 640, 480, 333333, false},
                                         &stamp));
}

TEST_F(SampleGrabberTest, SetCallbackAndStopWaitForARunningCallbackAndNoneRunsAfterStop)
{
    CComPtr<IGraphBuilder> graph = MakeGraph();
    CComPtr<IBaseFilter> camera, renderer = Create(CLSID_NullRenderer);
    ASSERT_EQ(BindFilter(FindMoniker(CLSID_VideoInputDeviceCategory, L"USB Video Device"), camera), S_OK);
    graph->AddFilter(camera, L"Camera");
    graph->AddFilter(grabber, L"Grabber");
    graph->AddFilter(renderer, L"Renderer");
    ASSERT_EQ(graph->ConnectDirect(PinNamed(camera, L"Capture"), PinOf(grabber, PINDIR_INPUT), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(grabber, PINDIR_OUTPUT), PinOf(renderer, PINDIR_INPUT), nullptr), S_OK);

    // The first callback fulfils entered, then blocks until the test fulfils release, which fixes
    // the moment at which SetCallback is tried.
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    std::atomic<bool> stopped{false}, afterStop{false};
    Recorder recorder;
    recorder.onSample = [&] {
        if (stopped)
            afterStop = true;
        // The counter's old value is tested, so just the first call blocks. A second set_value
        // would throw, and the later part of the test needs callbacks that return.
        if (calls++ == 0) {
            entered.set_value();
            released.wait();
        }
    };
    ASSERT_EQ(sg->SetCallback(&recorder, 0), S_OK);
    // The graph is not running yet, so the one reference is the grabber's own and not the extra
    // one taken around a call.
    EXPECT_EQ(recorder.References(), 1);
    CComPtr<IMediaControl> control = As<IMediaControl>(graph);
    ASSERT_EQ(control->Run(), S_OK);
    entered.get_future().wait(); // frame 0 is in the callback now

    std::atomic<bool> returned{false};
    // Runs on its own thread because SetCallback is expected to block until the test releases the
    // callback.
    std::thread clearer([&] {
        sg->SetCallback(nullptr, 0);
        returned = true;
    });
    // Leaves time for a SetCallback that does not wait to return and be noticed.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned);
    release.set_value();
    clearer.join();
    EXPECT_TRUE(returned);
    // Both the stored reference and the one held during the call have to be gone by the time
    // SetCallback returns.
    EXPECT_EQ(recorder.References(), 0);

    // Again with Stop: after it returns, no callback runs.
    ASSERT_EQ(sg->SetCallback(&recorder, 0), S_OK);
    std::thread clock([] { Devices::Test::Advance(100ms); });
    clock.join();
    EXPECT_EQ(control->Stop(), S_OK);
    // Set once Stop has returned, so a callback finishing during Stop is not counted as a late
    // one.
    stopped = true;
    std::thread more([] { Devices::Test::Advance(200ms); });
    more.join();
    EXPECT_FALSE(afterStop);
    // At least one call has to follow the blocked one; otherwise the check for late callbacks
    // would pass without any callback having run in this part.
    EXPECT_GE(calls.load(), 2);
    // Releasing everything here destroys the grabber while the recorder still exists. Left to the
    // end of the scope, the recorder would be destroyed before the graph, and the grabber's
    // destructor would release a dead object.
    control.Release();
    grabber.Release();
    sg.Release();
    graph.Release();
    EXPECT_EQ(recorder.References(), 0);
}

} // namespace
} // namespace CaptureTest
