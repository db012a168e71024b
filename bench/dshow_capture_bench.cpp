// 1920 x 1080 YUY2 frames through camera → SampleGrabber → Null Renderer (no
// clock, the manual media clock moved in large steps) beside the camera's
// producer alone, its frames taken by a sink that only counts them: the floor
// under the graph, which copies each frame into a sample. In one run.

#include "platform/dshow/capture/capture.h"
#include "platform/dshow/graph/filter_registry.h"

#include "platform/com/apartment.h"
#include "platform/devices/producer.h"
#include "platform/devices/testing/devices_test_api.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// A run covers ten seconds of virtual time, since the manual clock is moved by hand and only the
// work behind it costs real time.
constexpr int kFrames = 300;
// kFrames should stay a multiple of this, because Drive() takes whole steps: 300 frames are 6
// steps, while 320 would take 7 and run 350 frame periods.
constexpr int kStep = 50; // frames per clock step
constexpr int kRounds = 3;
// In units of 100 ns, as DirectShow counts time: 33.3333 ms, or 30 frames per second.
constexpr std::int64_t kPeriod = 333333;

// Plain() opens the camera as "cam:00", the usb id joined to the video's mi, so changing either
// here means changing it there too.
const char* const kMachine = R"(<devices version="1">
  <usb id="cam" vid="f0f0" pid="0001">
    <video mi="00" name="Bench Camera" picture="grid">
      <format subtype="YUY2" size="1920x1080" fps="30"/>
    </video>
  </usb>
</devices>
)";

// Moves the manual clock over kFrames periods and returns the real seconds this took. The factor
// 100 turns kPeriod into nanoseconds, so one step is 333333 * 100 * 50 ns, about 1.67 s of virtual
// time. Plain() and Graph() both use it, so the two sides are driven alike.
double Drive()
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int n = 0; n < kFrames; n += kStep)
        Devices::Test::Advance(std::chrono::nanoseconds(kPeriod * 100 * kStep));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The producer alone: each frame is counted and left where it was made.
class PlainSink : public Devices::VideoSink {
public:
    void OnFrame(const Devices::VideoFrame& frame) override
    {
        if (frame.data && frame.size)
            ++frames;
    }
    int frames = 0;
};

// Returns the seconds of one run, or -1 if the device or producer does not start; frames is
// written only on success.
double Plain(int& frames)
{
    Devices::DeviceHandlePtr handle;
    if (FAILED(Devices::Open("cam:00", handle)))
        return -1;
    // Declared before the producer, so that it is destroyed after it and the pointer handed to
    // Start stays valid on each way out.
    PlainSink sink;
    std::unique_ptr<Devices::VideoProducer> producer;
    if (FAILED(Devices::VideoProducer::Start(handle, {"YUY2", 1920, 1080, kPeriod, false}, &sink, producer)))
        return -1;
    const double seconds = Drive();
    // The producer is ended before the count is read, so that the number is final.
    producer.reset();
    frames = sink.frames;
    return seconds;
}

// Lives on Graph()'s stack, so the reference counts are constants and nothing is ever deleted
// through Release. The grabber must let go of it before Graph() returns.
class Counter : public ISampleGrabberCB {
public:
    // Answers whatever interface is asked for with the object itself.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override
    {
        *object = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample*) override
    {
        ++frames;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, LONG) override { return S_OK; }
    // Atomic because samples may arrive on a streaming thread while Graph() reads the count from
    // its own.
    std::atomic<int> frames{0};
};

// The HRESULT is dropped; a class that cannot be created shows up as an empty pointer.
template <class I>
CComPtr<I> Make(REFCLSID clsid)
{
    CComPtr<I> object;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, Com::IidOf<I>(), reinterpret_cast<void**>(&object));
    return object;
}

CComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction)
{
    CComPtr<IEnumPins> pins;
    filter->EnumPins(&pins);
    // The pin is released between rounds, so that Next gets an empty pointer to fill and no
    // reference leaks.
    for (CComPtr<IPin> pin;; pin.Release()) {
        ULONG fetched = 0;
        // S_FALSE at the end of the list stops the search as an error does, and the caller gets an
        // empty pointer.
        if (pins->Next(1, &pin, &fetched) != S_OK)
            return {};
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        if (d == direction)
            return pin;
    }
}

// Builds a fresh graph, drives it once and returns the seconds, or -1 when a step fails. Building
// and stopping are outside the measured time.
double Graph(int& frames)
{
    CComPtr<ICreateDevEnum> devices = Make<ICreateDevEnum>(CLSID_SystemDeviceEnum);
    CComPtr<IEnumMoniker> list;
    CComPtr<IMoniker> moniker;
    ULONG fetched = 0;
    // Compared with S_OK, not tested with FAILED: an empty device category gives S_FALSE and no
    // enumerator.
    if (!devices || devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &list, 0) != S_OK ||
        list->Next(1, &moniker, &fetched) != S_OK)
        return -1;
    CComPtr<IBaseFilter> camera;
    if (FAILED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&camera))))
        return -1;
    CComPtr<IGraphBuilder> graph = Make<IGraphBuilder>(CLSID_FilterGraph);
    CComPtr<IBaseFilter> grabber = Make<IBaseFilter>(CLSID_SampleGrabber);
    CComPtr<IBaseFilter> renderer = Make<IBaseFilter>(CLSID_NullRenderer);
    graph->AddFilter(camera, L"Camera");
    graph->AddFilter(grabber, L"Grabber");
    graph->AddFilter(renderer, L"Renderer");
    if (FAILED(graph->ConnectDirect(FirstPin(camera, PINDIR_OUTPUT), FirstPin(grabber, PINDIR_INPUT), nullptr)) ||
        FAILED(graph->ConnectDirect(FirstPin(grabber, PINDIR_OUTPUT), FirstPin(renderer, PINDIR_INPUT), nullptr)))
        return -1;
    Counter counter;
    CComPtr<ISampleGrabber> sg;
    grabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&sg));
    // Method 0 selects SampleCB, which gets the sample itself; 1 would select BufferCB and a
    // copied buffer.
    sg->SetCallback(&counter, 0);
    CComPtr<IMediaFilter> timing;
    graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&timing));
    // Without a clock the renderer does not wait for a sample's presentation time, so the graph
    // runs as fast as it can.
    timing->SetSyncSource(nullptr);
    CComPtr<IMediaControl> control;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    // FAILED lets S_FALSE through, which Run returns while filters are still changing state.
    if (const HRESULT hr = control->Run(); FAILED(hr)) {
        std::fprintf(stderr, "dshow_capture_bench: Run() failed, 0x%08X\n", static_cast<unsigned>(hr));
        return -1;
    }
    const double seconds = Drive();
    // Streaming ends first, then the grabber drops its pointer to counter, which is destroyed
    // before the graph is.
    control->Stop();
    sg->SetCallback(nullptr, 0);
    frames = counter.frames;
    return seconds;
}

} // namespace

int main()
{
    // A writable array, because mkdtemp puts the chosen name over the X's.
    char folder[] = "/tmp/dshow_capture_bench.XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    // Set before the registrations and the device calls, so that whatever reads the variable there
    // finds the temporary folder.
    setenv("VORLANE_ROOT", folder, 1);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DShow::RegisterGraphClasses();
    DShow::RegisterCaptureFilters();
    int code = 0;
    {
        const std::string refused = Devices::Test::UseMachine(kMachine);
        if (!refused.empty()) {
            std::fprintf(stderr, "dshow_capture_bench: %s\n", refused.c_str());
            return 1;
        }
        Devices::Test::UseManualClock();
        double plainBest = 1e9, graphBest = 1e9;
        int plainFrames = 0, graphFrames = 0;
        for (int round = 0; round < kRounds; ++round) {
            // The producer's run is over before the graph's begins, so they do not compete for the
            // processor.
            const double p = Plain(plainFrames), g = Graph(graphFrames);
            if (p < 0 || g < 0) {
                std::fprintf(stderr, "dshow_capture_bench: a run could not start (%s)\n", p < 0 ? "producer" : "graph");
                code = 1;
                break;
            }
            // Divided by the frames that really arrived, not by kFrames, so a run that delivers
            // one fewer still gives a true time per frame.
            plainBest = std::min(plainBest, p / plainFrames);
            graphBest = std::min(graphBest, g / graphFrames);
        }
        // The bests are seconds per frame, so their inverses are rates and plain over graph is the
        // ratio of rates: 1.0 ms alone against 1.25 ms in the graph gives 0.80.
        if (code == 0)
            std::printf("1920 x 1080 YUY2, best of %d rounds of %d frames:\n"
                        "  producer alone               %8.1f frames/s\n"
                        "  camera → grabber → renderer  %8.1f frames/s\n"
                        "ratio %.2f graph frames/s / producer-alone frames/s (aim 0.80)\n",
                        kRounds, kFrames, 1 / plainBest, 1 / graphBest, plainBest / graphBest);
    }
    CoUninitialize();
    std::filesystem::remove_all(folder);
    return code;
}
