// The video device filters in real graphs: stream times, formats, holding,
// unplugging, stalling, DV and HDV.

#include "platform/dshow/capture/capture_test_fixture.h"

#include "platform/mmtypes/media_type.h"
#include "testing/child_process.h"

namespace CaptureTest {
namespace {

constexpr REFERENCE_TIME k15Fps = 666666;
// REFERENCE_TIME counts 100 ns units, so 666666 becomes 66666600 ns. Steps of exactly this length
// keep the test clock on the frame grid.
const std::chrono::nanoseconds kFrame15(k15Fps * 100);

struct CameraGraph {
    CComPtr<IGraphBuilder> graph;
    CComPtr<IBaseFilter> camera, grabber, renderer;
    CComPtr<IPin> capture;
    Recorder recorder;

    // name's filter → SampleGrabber → Null Renderer on the system clock.
    HRESULT Build(const std::wstring& name, const std::wstring& pin = L"Capture",
                  const std::function<void(IPin*)>& configure = {})
    {
        graph = CaptureFixture::MakeGraph();
        CComPtr<IMoniker> moniker = FindMoniker(CLSID_VideoInputDeviceCategory, name);
        if (!graph || !moniker)
            return E_FAIL;
        HRESULT hr = BindFilter(moniker, camera);
        if (FAILED(hr))
            return hr;
        grabber = Create(CLSID_SampleGrabber);
        renderer = Create(CLSID_NullRenderer);
        graph->AddFilter(camera, L"Camera");
        graph->AddFilter(grabber, L"Grabber");
        graph->AddFilter(renderer, L"Renderer");
        capture = PinNamed(camera, pin);
        if (!capture)
            return E_FAIL;
        // Runs before the pins are connected, so a format set here is the one the connection
        // negotiates.
        if (configure)
            configure(capture);
        // Connected directly so that the graph cannot put a converter in between, and the recorder
        // sees the bytes as the camera sent them.
        hr = graph->ConnectDirect(capture, PinOf(grabber, PINDIR_INPUT), nullptr);
        if (SUCCEEDED(hr))
            hr = graph->ConnectDirect(PinOf(grabber, PINDIR_OUTPUT), PinOf(renderer, PINDIR_INPUT), nullptr);
        if (SUCCEEDED(hr))
            hr = As<ISampleGrabber>(grabber)->SetCallback(&recorder, 0);
        return hr;
    }
    CComPtr<IMediaControl> Control() { return As<IMediaControl>(graph); }
    // Stops the graph before detaching the callback. The recorder is a member and dies after this
    // body, so no sample may reach it later.
    ~CameraGraph()
    {
        if (graph)
            Control()->Stop();
        if (grabber)
            As<ISampleGrabber>(grabber)->SetCallback(nullptr, 0);
    }
};

// Uses the first caps entry as a template, so the subtype stays that of entry 0, YUY2 for the test
// camera. The result is that of SetFormat(), so callers can also check for refusals.
HRESULT SetSize(IPin* pin, int width, int height, REFERENCE_TIME interval)
{
    CComPtr<IAMStreamConfig> config = As<IAMStreamConfig>(pin);
    AM_MEDIA_TYPE* type = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    if (!config || config->GetStreamCaps(0, &type, reinterpret_cast<BYTE*>(&caps)) != S_OK)
        return E_FAIL;
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = height;
    // YUY2 takes two bytes a pixel: 320x240 makes 153600. A size left over from the template could
    // be too small for the new picture.
    info->bmiHeader.biSizeImage = static_cast<DWORD>(width * height * 2);
    info->AvgTimePerFrame = interval;
    const HRESULT hr = config->SetFormat(type);
    // GetStreamCaps() allocated the type for the caller, so it is freed here whether or not
    // SetFormat() took it.
    DeleteMediaType(type);
    return hr;
}

std::uint32_t Stamp(const Recorder::Sample& s, const Devices::StreamFormat& format)
{
    // Starts at a value that no expected frame number has, so a stamp that is not filled in fails
    // the comparison.
    std::uint32_t value = 0xFFFFFFFF;
    Devices::Test::ReadStamp(s.bytes.data(), s.bytes.size(), format, &value);
    return value;
}

// A second process pausing the camera: 0 when it could, 1 when another holds it.
int PauseCameraInChild(const std::vector<std::string>&)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // 2 stays if the camera cannot be bound at all and 3 stands for some other result of Pause(),
    // so neither is mistaken for a held device.
    int code = 2;
    {
        // The inner block releases the camera before CoUninitialize(), after which its COM pointer
        // could no longer be used.
        CComPtr<IBaseFilter> camera;
        if (SUCCEEDED(BindFilter(FindMoniker(CLSID_VideoInputDeviceCategory, L"Test Camera"), camera))) {
            const HRESULT hr = camera->Pause();
            code = hr == VFW_S_CANT_CUE ? 0 : hr == HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) ? 1 : 3;
            camera->Stop();
        }
    }
    CoUninitialize();
    return code;
}
// The name must match the one given to RunSpawnedChild() below; the static object registers the
// function before main starts.
const Vorlane::Testing::ChildMainRegistration kPauseCamera("pause-camera", PauseCameraInChild);

class VideoDeviceTest : public CaptureFixture {};

TEST_F(VideoDeviceTest, CameraStreamsGridFramesInStreamTimeAcrossPauses)
{
    CameraGraph g;
    // An ASSERT inside the lambda leaves only the lambda; Build() then goes on and the outer
    // ASSERT judges its result.
    ASSERT_EQ(g.Build(L"Test Camera", L"Capture",
                      [](IPin* pin) { ASSERT_EQ(SetSize(pin, 320, 240, k15Fps), S_OK); }),
              S_OK);
    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(g.capture->ConnectionMediaType(&connected), S_OK);
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(connected.pbFormat);
    EXPECT_EQ(info->bmiHeader.biWidth, 320);
    EXPECT_EQ(info->AvgTimePerFrame, k15Fps);
    FreeMediaType(connected);
    const Devices::StreamFormat format{"YUY2", 320, 240, k15Fps, false};

    // Pausing takes the device but starts no producer, so three frame times pass without a sample
    // and counting begins at Run().
    EXPECT_EQ(g.Control()->Pause(), VFW_S_CANT_CUE);
    Devices::Test::Advance(kFrame15 * 3);
    EXPECT_EQ(g.recorder.Count(), 0u);

    ASSERT_EQ(g.Control()->Run(), S_OK);
    for (int k = 0; k < 4; ++k)
        Devices::Test::Advance(kFrame15);
    // Four steps give five samples, since frame 0 is due at the moment of Run().
    ASSERT_TRUE(WaitUntil([&] { return g.recorder.Count() == 5; }));
    auto samples = g.recorder.Samples();
    // Sample k covers k to k + 1 intervals, so sample 3 runs from 1999998 to 2666664. The samples
    // join without a gap, and only the first after Run() is marked as a discontinuity.
    for (size_t k = 0; k < samples.size(); ++k) {
        EXPECT_EQ(samples[k].start, static_cast<REFERENCE_TIME>(k) * k15Fps) << k;
        EXPECT_EQ(samples[k].stop, static_cast<REFERENCE_TIME>(k + 1) * k15Fps) << k;
        EXPECT_EQ(samples[k].discontinuity, k == 0) << k;
        EXPECT_EQ(Stamp(samples[k], format), k) << k;
        EXPECT_EQ(samples[k].bytes.size(), 320u * 240 * 2);
    }

    // Paused for two frames: nothing arrives, and stream time then goes on from where it stood.
    EXPECT_EQ(g.Control()->Pause(), VFW_S_CANT_CUE);
    // The producer keeps going through this pause, so the frames are made and then dropped by the
    // filter.
    Devices::Test::Advance(kFrame15 * 2);
    EXPECT_EQ(g.recorder.Count(), 5u);
    ASSERT_EQ(g.Control()->Run(), S_OK);
    Devices::Test::Advance(kFrame15);
    ASSERT_TRUE(WaitUntil([&] { return g.recorder.Count() == 6; }));
    samples = g.recorder.Samples();
    // The clock stands at 6 intervals when the graph runs again, 2 of them spent paused. Frame 7
    // is therefore at 7 - 2 = 5 intervals of stream time, 3333330.
    EXPECT_EQ(samples[5].start, 5 * k15Fps);
    EXPECT_TRUE(samples[5].discontinuity);
    EXPECT_EQ(Stamp(samples[5], format), 7u); // frames 5 and 6 were due while paused

    ASSERT_EQ(g.Control()->Stop(), S_OK);
    // Stop() has ended the producer, so further steps of the clock bring nothing.
    Devices::Test::Advance(kFrame15 * 3);
    EXPECT_EQ(g.recorder.Count(), 6u);
}

TEST_F(VideoDeviceTest, EveryCapsEntryStreamsFramesItsStampCanBeReadFrom)
{
    // The four entries of the test camera, the number that the caps test below checks. A fresh
    // graph each time keeps one format from affecting the next.
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        CameraGraph g;
        Devices::StreamFormat format;
        size_t image = 0;
        ASSERT_EQ(g.Build(L"Test Camera", L"Capture",
                          [&](IPin* pin) {
                              CComPtr<IAMStreamConfig> config = As<IAMStreamConfig>(pin);
                              AM_MEDIA_TYPE* type = nullptr;
                              VIDEO_STREAM_CONFIG_CAPS caps{};
                              ASSERT_EQ(config->GetStreamCaps(index, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
                              const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
                              // A FOURCC subtype keeps its characters in Data1 with the lowest
                              // byte first: 0x32595559 reads as YUY2.
                              const char fourcc[5] = {static_cast<char>(type->subtype.Data1),
                                                      static_cast<char>(type->subtype.Data1 >> 8),
                                                      static_cast<char>(type->subtype.Data1 >> 16),
                                                      static_cast<char>(type->subtype.Data1 >> 24), 0};
                              format = {fourcc, info->bmiHeader.biWidth, info->bmiHeader.biHeight,
                                        info->AvgTimePerFrame, false};
                              // Copied out because type is freed before the samples are compared.
                              image = info->bmiHeader.biSizeImage;
                              ASSERT_EQ(config->SetFormat(type), S_OK);
                              DeleteMediaType(type);
                          }),
                  S_OK);
        ASSERT_EQ(g.Control()->Run(), S_OK);
        // One interval is enough for two samples: one at Run() and one a frame later.
        Devices::Test::Advance(std::chrono::nanoseconds(format.avgTimePerFrame * 100));
        ASSERT_TRUE(WaitUntil([&] { return g.recorder.Count() == 2; }));
        const auto samples = g.recorder.Samples();
        for (size_t k = 0; k < samples.size(); ++k) {
            EXPECT_EQ(Stamp(samples[k], format), k) << format.subtype;
            // Compressed pictures vary in length, so the image size is only an upper limit for
            // them. The raw formats must fill it exactly.
            if (format.subtype == "MJPG")
                EXPECT_LE(samples[k].bytes.size(), image);
            else
                EXPECT_EQ(samples[k].bytes.size(), image) << format.subtype;
        }
    }
}

TEST_F(VideoDeviceTest, CapsFollowTheFileAndSetFormatTakesOnlyWhatTheyHold)
{
    CComPtr<IBaseFilter> camera;
    ASSERT_EQ(BindFilter(FindMoniker(CLSID_VideoInputDeviceCategory, L"Test Camera"), camera), S_OK);
    CComPtr<IPin> capture = PinNamed(camera, L"Capture");
    CComPtr<IAMStreamConfig> config = As<IAMStreamConfig>(capture);
    ASSERT_TRUE(config);
    // The image sizes follow from the pixel layouts: YUY2 has 2 bytes a pixel, so 640x480 makes
    // 614400, and NV12 has 1.5, so 1280x720 makes 1382400. For MJPG the figure is a limit, 3 bytes
    // a pixel.
    struct Expected {
        GUID subtype;
        LONG width, height;
        DWORD image;
        LONGLONG minInterval, maxInterval;
    } expected[] = {
        {MEDIASUBTYPE_YUY2, 640, 480, 614400, 333333, 666666},
        {MEDIASUBTYPE_YUY2, 320, 240, 153600, 333333, 666666},
        {MEDIASUBTYPE_NV12, 1280, 720, 1382400, 333333, 333333},
        {MEDIASUBTYPE_MJPG, 640, 480, 921600, 333333, 333333},
    };
    int count = 0, size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    ASSERT_EQ(count, 4);
    // Callers hand GetStreamCaps() a plain byte pointer, so the size reported here must be that of
    // the structure they pass.
    EXPECT_EQ(size, static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        AM_MEDIA_TYPE* type = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps{};
        ASSERT_EQ(config->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
        const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
        EXPECT_TRUE(IsEqualGUID(type->subtype, expected[i].subtype));
        EXPECT_TRUE(IsEqualGUID(type->formattype, FORMAT_VideoInfo));
        EXPECT_EQ(info->bmiHeader.biWidth, expected[i].width);
        EXPECT_EQ(info->bmiHeader.biHeight, expected[i].height);
        EXPECT_EQ(info->bmiHeader.biSizeImage, expected[i].image);
        // The default interval equals the shortest one because the first rate of each of these
        // formats is also its fastest.
        EXPECT_EQ(info->AvgTimePerFrame, expected[i].minInterval);
        EXPECT_EQ(caps.MinFrameInterval, expected[i].minInterval);
        EXPECT_EQ(caps.MaxFrameInterval, expected[i].maxInterval);
        EXPECT_EQ(caps.MaxOutputSize.cx, expected[i].width);
        EXPECT_GT(caps.OutputGranularityX, 0);
        EXPECT_GT(caps.MinBitsPerSecond, 0);
        DeleteMediaType(type);
    }

    // The limits for 320x240 are 333333 and 666666, with one unit of leeway on either side: 333332
    // and 666667 pass and 666668 does not. UNITS / 60 is too fast, UNITS is one frame a second and
    // too slow, and no entry has 800x600.
    struct Ask {
        int width, height;
        REFERENCE_TIME interval;
        HRESULT result;
    } asks[] = {
        {320, 240, k15Fps, S_OK},
        {320, 240, 666667, S_OK}, // 15 fps rounded
        {320, 240, 333332, S_OK}, // 30 fps, one unit off
        {320, 240, 666668, VFW_E_INVALIDMEDIATYPE},
        {320, 240, 0, S_OK}, // the default rate
        {800, 600, k15Fps, VFW_E_INVALIDMEDIATYPE},
        {320, 240, UNITS / 60, VFW_E_INVALIDMEDIATYPE},
        {320, 240, UNITS, VFW_E_INVALIDMEDIATYPE},
    };
    for (const Ask& a : asks) {
        SCOPED_TRACE(testing::Message() << a.width << "x" << a.height << " " << a.interval);
        // The order of the rows matters: a refused request leaves the format as it was, so the
        // checks after the loop see the last one accepted, 320x240 at the default rate.
        EXPECT_EQ(SetSize(capture, a.width, a.height, a.interval), a.result);
    }
    // The pin now offers the set type alone.
    CComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(capture->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* offered[4] = {};
    ULONG fetched = 0;
    // Asks for four so that extra types would show up; only the one that was set may come back.
    types->Next(4, offered, &fetched);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(offered[0]->pbFormat)->bmiHeader.biWidth, 320);
    // The accepted request had an interval of 0, which the pin replaced with the default of 30
    // fps.
    EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(offered[0]->pbFormat)->AvgTimePerFrame, 333333);
    DeleteMediaType(offered[0]);
    AM_MEDIA_TYPE* current = nullptr;
    ASSERT_EQ(config->GetFormat(&current), S_OK);
    EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(current->pbFormat)->bmiHeader.biHeight, 240);
    DeleteMediaType(current);
}

TEST_F(VideoDeviceTest, SetFormatReconnectsAConnectedPinAndRefusesWhileRunning)
{
    CameraGraph g;
    ASSERT_EQ(g.Build(L"Test Camera"), S_OK);
    // The pin is already connected at 640x480 here. The new format must reach the connection
    // itself, which is why the connected type is read and not just the set one.
    ASSERT_EQ(SetSize(g.capture, 320, 240, k15Fps), S_OK);
    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(g.capture->ConnectionMediaType(&connected), S_OK);
    EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(connected.pbFormat)->bmiHeader.biWidth, 320);
    FreeMediaType(connected);
    ASSERT_EQ(g.Control()->Run(), S_OK);
    // 640x480 at 15 fps is a valid format, so only the running state can be the reason for the
    // refusal.
    EXPECT_EQ(SetSize(g.capture, 640, 480, k15Fps), VFW_E_NOT_STOPPED);
}

TEST_F(VideoDeviceTest, BusyOrHeldDevicesFailToPauseAndFreeAgainAfterStop)
{
    CameraGraph first, second;
    ASSERT_EQ(first.Build(L"Test Camera"), S_OK);
    // Both graphs can be built on one camera, since binding and connecting do not hold it; only
    // pausing does.
    ASSERT_EQ(second.Build(L"Test Camera"), S_OK);
    const HRESULT sharing = HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    EXPECT_EQ(first.Control()->Pause(), VFW_S_CANT_CUE);
    EXPECT_EQ(second.Control()->Pause(), sharing);
    EXPECT_EQ(first.Control()->Stop(), S_OK);
    // The same call that failed above works once the first graph has stopped, without building the
    // second one again.
    EXPECT_EQ(second.Control()->Pause(), VFW_S_CANT_CUE);
    EXPECT_EQ(second.Control()->Stop(), S_OK);

    // Busy is set while both graphs are stopped, so the error cannot come from a hold by one of
    // them.
    ASSERT_EQ(Devices::Test::SetBusy("cam", true), S_OK);
    EXPECT_EQ(first.Control()->Pause(), sharing);
    ASSERT_EQ(Devices::Test::SetBusy("cam", false), S_OK);
    // Running straight from stopped takes the device too, and the earlier failure leaves nothing
    // behind that would prevent it.
    EXPECT_EQ(first.Control()->Run(), S_OK);
}

TEST_F(VideoDeviceTest, AHolderInAnotherProcessKeepsThePauseFromThisOne)
{
    CameraGraph g;
    ASSERT_EQ(g.Build(L"Test Camera"), S_OK);
    ASSERT_EQ(g.Control()->Pause(), VFW_S_CANT_CUE);
    // 1 means that the child met the sharing violation, so the hold reaches beyond this process.
    // After the stop the same child gets 0.
    EXPECT_EQ(Vorlane::Testing::RunSpawnedChild("pause-camera"), 1);
    ASSERT_EQ(g.Control()->Stop(), S_OK);
    EXPECT_EQ(Vorlane::Testing::RunSpawnedChild("pause-camera"), 0);
}

TEST_F(VideoDeviceTest, AFrameWithoutAFreeBufferIsDroppedAndJournalled)
{
    CameraGraph g;
    Keeper keeper;
    ASSERT_EQ(g.Build(L"USB Video Device"), S_OK);
    // Replaces the recorder with a keeper, which holds on to its samples so that their buffers do
    // not return to the allocator.
    ASSERT_EQ(As<ISampleGrabber>(g.grabber)->SetCallback(&keeper, 0), S_OK);
    ASSERT_EQ(g.Control()->Run(), S_OK);
    const std::chrono::nanoseconds frame(333333 * 100);
    // With the frame due at Run(), six steps make frames 0 to 6. Frames 0 to 3 use up the four
    // buffers, and 4, 5 and 6 are dropped.
    for (int k = 0; k < 6; ++k)
        Devices::Test::Advance(frame);
    EXPECT_EQ(keeper.Count(), 4u); // the allocator's four buffers
    const auto journal = DShow::Testing::CaptureJournal();
    // The first and the last of the dropped frames. The number in the journal is the frame's own,
    // so the gap can be traced.
    EXPECT_NE(std::find(journal.begin(), journal.end(), "drop generic:00 4"), journal.end());
    EXPECT_NE(std::find(journal.begin(), journal.end(), "drop generic:00 6"), journal.end());
    // With the buffers back, the next frame gets through. Count() adds up over the whole run, so
    // it goes from 4 to 5.
    keeper.Free();
    Devices::Test::Advance(frame);
    EXPECT_EQ(keeper.Count(), 5u);
    keeper.Free();
    EXPECT_EQ(g.Control()->Stop(), S_OK);
    // The keeper is declared after the graph and so is destroyed before it; the grabber must let
    // go of it first.
    As<ISampleGrabber>(g.grabber)->SetCallback(nullptr, 0);
    keeper.Free();
}

TEST_F(VideoDeviceTest, TheDeviceTestRunReachesRunningAndStopped)
{
    // Pin to a Null Renderer, run, wait for the state, stop, wait again.
    CComPtr<IGraphBuilder> graph = MakeGraph();
    CComPtr<IBaseFilter> camera, renderer = Create(CLSID_NullRenderer);
    ASSERT_EQ(BindFilter(FindMoniker(CLSID_VideoInputDeviceCategory, L"Test Camera"), camera), S_OK);
    graph->AddFilter(camera, L"Test Camera");
    graph->AddFilter(renderer, nullptr);
    // Connect() may add filters between the two pins if they need them, unlike the direct
    // connections in CameraGraph.
    ASSERT_EQ(graph->Connect(PinNamed(camera, L"Capture"), PinOf(renderer, PINDIR_INPUT)), S_OK);
    CComPtr<IMediaControl> control = As<IMediaControl>(graph);
    ASSERT_EQ(control->Run(), S_OK);
    // Not a valid state, so a GetState() that leaves it untouched fails the check.
    OAFilterState state = -1;
    // S_OK shows that the change is complete; a graph still on its way would give
    // VFW_S_STATE_INTERMEDIATE.
    EXPECT_EQ(control->GetState(300, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    Devices::Test::Advance(100ms);
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(control->GetState(300, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(graph->RemoveFilter(renderer), S_OK);
}

TEST_F(VideoDeviceTest, UnplugMidRunSendsOneDeviceLostAndStopsPromptly)
{
    CameraGraph g;
    ASSERT_EQ(g.Build(L"Test Camera"), S_OK);
    ASSERT_EQ(g.Control()->Run(), S_OK);
    Devices::Test::Advance(kFrame15);
    ASSERT_TRUE(WaitUntil([&] { return g.recorder.Count() >= 1; }));
    ASSERT_EQ(Devices::Test::Unplug("cam"), S_OK);
    // Leaves several frame times in which a second report of the loss could arrive, since the
    // filter can learn of it in two ways.
    Devices::Test::Advance(kFrame15 * 4);
    const size_t delivered = g.recorder.Count();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(g.Control()->Stop(), S_OK);
    // Stop() waits for the producer's thread, so a read stuck on the lost device would show up
    // here as a long delay.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    const auto codes = DrainEvents(g.graph);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), EC_DEVICE_LOST), 1);
    // Compared with the count from just before the stop: nothing may be delivered while stopping
    // or afterwards.
    EXPECT_EQ(g.recorder.Count(), delivered);
    // A lost device does not pause again.
    EXPECT_EQ(g.Control()->Pause(), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
}

TEST_F(VideoDeviceTest, AStalledDeviceStaysInTransitionUntilReleased)
{
    CameraGraph g;
    ASSERT_EQ(g.Build(L"Test Camera"), S_OK);
    DShow::Testing::StallStateChanges("cam", true);
    // S_FALSE is the graph's answer when a filter has not finished its change of state, not a
    // failure.
    EXPECT_EQ(g.Control()->Run(), S_FALSE);
    OAFilterState state = 0;
    EXPECT_EQ(g.Control()->GetState(50, &state), VFW_S_STATE_INTERMEDIATE);
    // A stop goes through during the stall, because the filter reports intermediate only when it
    // is paused or running.
    EXPECT_EQ(g.Control()->Stop(), S_OK);
    DShow::Testing::StallStateChanges("cam", false);
    // Once released, the same graph runs normally, so the stall leaves no lasting state behind.
    EXPECT_EQ(g.Control()->Run(), S_OK);
    EXPECT_EQ(g.Control()->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
}

TEST_F(VideoDeviceTest, WhiteBalanceComesFromTheFileAndRefusesValuesOutsideItsRange)
{
    CComPtr<IBaseFilter> camera, generic;
    ASSERT_EQ(BindFilter(FindMoniker(CLSID_VideoInputDeviceCategory, L"Test Camera"), camera), S_OK);
    ASSERT_EQ(BindFilter(FindMoniker(CLSID_VideoInputDeviceCategory, L"USB Video Device"), generic), S_OK);
    // The generic camera has no white balance in the model, so the query for the interface itself
    // fails.
    EXPECT_FALSE(As<IAMVideoProcAmp>(generic));
    CComPtr<IAMVideoProcAmp> amp = As<IAMVideoProcAmp>(camera);
    ASSERT_TRUE(amp);
    LONG min = 0, max = 0, step = 0, def = 0, caps = 0, value = 0, flags = 0;
    ASSERT_EQ(amp->GetRange(VideoProcAmp_WhiteBalance, &min, &max, &step, &def, &caps), S_OK);
    EXPECT_EQ(min, 2800);
    EXPECT_EQ(max, 6500);
    EXPECT_EQ(def, 4600);
    ASSERT_EQ(amp->Get(VideoProcAmp_WhiteBalance, &value, &flags), S_OK);
    EXPECT_EQ(value, 4600);
    EXPECT_EQ(flags, VideoProcAmp_Flags_Auto);
    // One step outside either end is refused: 2799 below 2800 and 6501 above 6500, the latter in
    // automatic mode too. 0 is an ordinary value out of range and does not mean a reset.
    struct Case {
        LONG value, flags;
        HRESULT result;
    } cases[] = {{5000, VideoProcAmp_Flags_Manual, S_OK},
                 {2799, VideoProcAmp_Flags_Manual, E_INVALIDARG},
                 {6501, VideoProcAmp_Flags_Auto, E_INVALIDARG},
                 {0, VideoProcAmp_Flags_Manual, E_INVALIDARG}};
    for (const Case& c : cases)
        EXPECT_EQ(amp->Set(VideoProcAmp_WhiteBalance, c.value, c.flags), c.result) << c.value;
    amp->Get(VideoProcAmp_WhiteBalance, &value, &flags);
    // The first case is the only one accepted, so its value and mode must have survived the three
    // refusals.
    EXPECT_EQ(value, 5000);
    EXPECT_EQ(flags, VideoProcAmp_Flags_Manual);
    EXPECT_EQ(amp->Get(VideoProcAmp_Brightness, &value, &flags), E_PROP_ID_UNSUPPORTED);
}

TEST_F(VideoDeviceTest, DvAndHdvPinsCarryTheirTypesAndDvFramesDecode)
{
    struct PinType {
        const wchar_t* filter;
        const wchar_t* pin;
        GUID major, subtype, format;
    } pins[] = {
        {L"DV Camera", L"DV Vid Out", MEDIATYPE_Video, MEDIASUBTYPE_dvsd, FORMAT_VideoInfo},
        {L"DV Camera", L"DV A/V Out", MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd, FORMAT_DvInfo},
        {L"HDV Camera", L"MPEG2 TS", MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT, FORMAT_None},
    };
    // Only the type offered first is read; each of these pins has just the one, fixed when the
    // filter is built.
    for (const PinType& p : pins) {
        SCOPED_TRACE(Win32::ToUtf8(p.pin));
        CComPtr<IBaseFilter> filter;
        ASSERT_EQ(BindFilter(FindMoniker(CLSID_VideoInputDeviceCategory, p.filter), filter), S_OK);
        CComPtr<IPin> pin = PinNamed(filter, p.pin);
        ASSERT_TRUE(pin);
        CComPtr<IEnumMediaTypes> types;
        ASSERT_EQ(pin->EnumMediaTypes(&types), S_OK);
        AM_MEDIA_TYPE* type = nullptr;
        ULONG fetched = 0;
        ASSERT_EQ(types->Next(1, &type, &fetched), S_OK);
        EXPECT_TRUE(IsEqualGUID(type->majortype, p.major));
        EXPECT_TRUE(IsEqualGUID(type->subtype, p.subtype));
        EXPECT_TRUE(IsEqualGUID(type->formattype, p.format));
        DeleteMediaType(type);
    }

    CameraGraph dv;
    ASSERT_EQ(dv.Build(L"DV Camera", L"DV Vid Out"), S_OK);
    ASSERT_EQ(dv.Control()->Run(), S_OK);
    // Two steps and the frame due at Run() make three samples.
    for (int k = 0; k < 2; ++k)
        Devices::Test::Advance(std::chrono::nanoseconds(333667 * 100));
    ASSERT_TRUE(WaitUntil([&] { return dv.recorder.Count() == 3; }));
    const auto samples = dv.recorder.Samples();
    const Devices::StreamFormat format{"dvsd", 720, 480, 333667, false};
    for (size_t k = 0; k < samples.size(); ++k) {
        // Ten sequences of 12000 bytes, the fixed size of a 480-line DV frame.
        EXPECT_EQ(samples[k].bytes.size(), 120000u);
        EXPECT_EQ(Stamp(samples[k], format), k) << k; // decoded by FFmpeg's dvvideo
    }

    CameraGraph hdv;
    ASSERT_EQ(hdv.Build(L"HDV Camera", L"MPEG2 TS"), S_OK);
    // HDV reaches the running state and gives no data, so a graph on it starts without an error. A
    // whole second is then let pass to show that no sample comes.
    ASSERT_EQ(hdv.Control()->Run(), S_OK);
    OAFilterState state = 0;
    EXPECT_EQ(hdv.Control()->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    Devices::Test::Advance(1s);
    EXPECT_EQ(hdv.recorder.Count(), 0u);
}

} // namespace
} // namespace CaptureTest
