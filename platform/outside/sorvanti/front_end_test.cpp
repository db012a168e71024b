// The module's front ends and a camera chain over the device model's
// machine: the DV camcorder, the analog card with its crossbar, a webcam.

#include "platform/dshow/capture/capture_test_fixture.h"
#include "platform/dshow/media_type.h"
#include "platform/outside/sorvanti/sorvanti.h"
#include "platform/outside/sorvanti/sorvanti_test_records.h"
#include "platform/win32/module.h"

#include <cmath>
#include <filesystem>

namespace {

using namespace CaptureTest;
using SorvantiTest::TestRecord;

// Drives the module's filters from outside, as a host program would: the fixture loads the shared
// library, makes filters through its class factory and puts them in a filter graph. A test gives a
// filter its device record and wanted formats, calls ConnectFrontEnd, finds the output pins this
// adds and hangs a recording chain on them. It then runs the graph, steps the device model's clock
// frame by frame and compares what was recorded with the expected times, sizes and contents. Order
// matters: a filter must be in a stopped graph and hold a record before ConnectFrontEnd can
// succeed.
constexpr auto kNtscFrame = std::chrono::nanoseconds(333667 * 100);
// A hundred nanoseconds is one REFERENCE_TIME unit, so a camera frame lasts 333333 units and a DV
// frame 333667; the expected start times below are multiples of these two numbers.
constexpr auto kCameraFrame = std::chrono::nanoseconds(333333 * 100);

// Holds the loaded module and what the tests build from it. The members depend on each other when
// they are let go, so TearDown releases them in a fixed order instead of leaving it to their
// destructors.
class SorvantiFrontEnd : public CaptureFixture {
protected:
    void SetUp() override
    {
        CaptureFixture::SetUp();
        // DeviceRecord::Set answers E_UNEXPECTED when there are no record functions, so the test
        // records are installed before the module is loaded and before a filter is given a device.
        SorvantiTest::InstallTestRecords();
        // The link names the running executable, so the module is looked for beside the test
        // binary whatever the working directory is.
        const auto path = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Sorvanti.so";
        module = LoadLibraryW(path.wstring().c_str());
        ASSERT_NE(module, nullptr);
        // Fetching the entry point by name lets the tests make the module's filters without having
        // them registered.
        getClassObject = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(
            GetProcAddress(module, "DllGetClassObject"));
        ASSERT_NE(getClassObject, nullptr);
        graph = MakeGraph();
        ASSERT_TRUE(graph);
    }
    void TearDown() override
    {
        // Detaches the recorders before the graph is stopped. The list also holds grabbers from
        // graphs a test has since replaced, which the current graph could not reach.
        for (CComPtr<IBaseFilter>& g : grabbers)
            As<ISampleGrabber>(g)->SetCallback(nullptr, 0);
        // A failed assertion in SetUp skips the test body but still runs TearDown, so graph and
        // module may be null here.
        if (graph)
            Control()->Stop();
        // Graph and grabbers go before FreeLibrary: releasing a filter runs code that lives in the
        // module, which must still be mapped then.
        graph.Release();
        grabbers.clear();
        if (module)
            FreeLibrary(module);
        CaptureFixture::TearDown();
    }

    // Returns an empty pointer when either the factory or the filter cannot be made, so callers
    // assert on the result. The filter is not aggregated, and the returned pointer holds the
    // reference.
    CComPtr<IBaseFilter> Make(REFCLSID clsid)
    {
        CComPtr<IClassFactory> factory;
        CComPtr<IBaseFilter> filter;
        if (SUCCEEDED(getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
            factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
        return filter;
    }
    // Gives the path by which a front end finds its device again. It is empty when no device of
    // that name is in the category, which the tests check before relying on it.
    static std::wstring PathOf(REFCLSID category, const std::wstring& name)
    {
        CComPtr<IMoniker> moniker = FindMoniker(category, name);
        return moniker ? BagText(moniker, L"DevicePath") : std::wstring();
    }
    static std::vector<CComPtr<IPin>> Outputs(IBaseFilter* filter)
    {
        // Pins are asked for by index until one is missing. ConnectFrontEnd adds outputs, so the
        // list is a snapshot and has to be taken after that call.
        std::vector<CComPtr<IPin>> pins;
        for (int k = 0; CComPtr<IPin> pin = PinOf(filter, PINDIR_OUTPUT, k); ++k)
            pins.push_back(pin);
        return pins;
    }
    static CComPtr<IPin> OutputOf(IBaseFilter* filter, REFGUID major)
    {
        // Looks at just the first type a pin offers, which is enough for a FrontEndOutput because
        // its one type is fixed when it is made. The result is null when no output matches, and
        // tests use that to show that an output was not made.
        return FindPin(filter, [&](IPin* pin, const PIN_INFO& info) {
            CComPtr<IEnumMediaTypes> types;
            AM_MEDIA_TYPE* type = nullptr;
            ULONG fetched = 0;
            if (info.dir != PINDIR_OUTPUT || FAILED(pin->EnumMediaTypes(&types)) ||
                types->Next(1, &type, &fetched) != S_OK)
                return false;
            const bool match = IsEqualGUID(type->majortype, major);
            // Frees the structure and its format block, so the comparison has to be done before
            // this.
            DeleteMediaType(type);
            return match;
        });
    }
    // pin → SampleGrabber → Null Renderer; the grabber's callback records.
    HRESULT Grab(IPin* pin, Recorder& recorder, CMediaType* type = nullptr)
    {
        // ConnectDirect puts no converter in between, so the recorder sees exactly the type and
        // samples that the pin under test delivers. The renderer gives the grabber somewhere to
        // pass them on to.
        CComPtr<IBaseFilter> grabber = Create(CLSID_SampleGrabber), renderer = Create(CLSID_NullRenderer);
        graph->AddFilter(grabber, nullptr);
        graph->AddFilter(renderer, nullptr);
        HRESULT hr = graph->ConnectDirect(pin, PinOf(grabber, PINDIR_INPUT), nullptr);
        if (SUCCEEDED(hr))
            hr = graph->ConnectDirect(PinOf(grabber, PINDIR_OUTPUT), PinOf(renderer, PINDIR_INPUT), nullptr);
        // Method 0 selects SampleCB, which receives the media sample itself and so its times as
        // well as its bytes.
        if (SUCCEEDED(hr))
            hr = As<ISampleGrabber>(grabber)->SetCallback(&recorder, 0);
        // ConnectionMediaType allocates a format block for the caller. Set makes its own copy,
        // after which FreeMediaType frees the block but not the structure, which is on the stack.
        if (SUCCEEDED(hr) && type) {
            AM_MEDIA_TYPE connected{};
            pin->ConnectionMediaType(&connected);
            type->Set(connected);
            FreeMediaType(connected);
        }
        // Kept even when connecting failed, so that TearDown can detach the callback in either
        // case.
        grabbers.push_back(grabber);
        return hr;
    }
    // Asks the current graph on each call, so it stays right after a test has put a new graph in
    // place of the old one.
    CComPtr<IMediaControl> Control() { return As<IMediaControl>(graph); }
    // Callbacks outlive the grabbers that hold them.
    Recorder& NewRecorder() { return *recorders.emplace_back(std::make_unique<Recorder>()); }
    int FilterCount()
    {
        CComPtr<IEnumFilters> filters;
        graph->EnumFilters(&filters);
        int count = 0;
        // Releasing f on each round hands Next an empty pointer; otherwise the reference from the
        // round before would be lost.
        for (CComPtr<IBaseFilter> f; filters->Next(1, &f, nullptr) == S_OK; f.Release())
            ++count;
        return count;
    }
    // A frame is already due at time 0, so n steps after Run give n + 1 frames: 29 steps give
    // frames 0 to 28 and a last one, 29.
    static void Advance(int frames, std::chrono::nanoseconds period)
    {
        for (int k = 0; k < frames; ++k)
            Devices::Test::Advance(period);
    }

    HMODULE module = nullptr;
    // Points into the module, so it may be called only between SetUp and FreeLibrary.
    HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    CComPtr<IGraphBuilder> graph;
    std::vector<CComPtr<IBaseFilter>> grabbers;
    // Each recorder has its own allocation, so a reference from NewRecorder stays good when the
    // vector grows. The vector is destroyed with the fixture, after TearDown has cleared the
    // callbacks.
    std::vector<std::unique_ptr<Recorder>> recorders;
};

// The reference points into the type's own format block: the type must carry a VIDEOINFOHEADER and
// must outlive the use of the result.
const VIDEOINFOHEADER& VideoInfo(const CMediaType& type)
{
    return *reinterpret_cast<const VIDEOINFOHEADER*>(type.Format());
}

// The level (dB of full scale, RMS) and the frequency by zero crossings of
// interleaved 16-bit PCM's first channel.
void Measure(const std::vector<std::int16_t>& pcm, int channels, int rate, double* db, double* hz)
{
    // The mean square is a power, hence 10 and not 20 times the logarithm; the added 1e-12 makes
    // silence read -120 dB instead of minus infinity. A sine crosses zero twice a period, so 2000
    // crossings in one second read as 1000 Hz. At least one frame is needed.
    double sum = 0;
    int crossings = 0;
    const size_t frames = pcm.size() / static_cast<size_t>(channels);
    for (size_t i = 0; i < frames; ++i) {
        const double v = pcm[i * static_cast<size_t>(channels)] / 32768.0;
        sum += v * v;
        // Zero counts as positive, so a run such as -5, 0, 5 is one crossing and not two.
        if (i > 0 && (pcm[(i - 1) * static_cast<size_t>(channels)] < 0) != (pcm[i * static_cast<size_t>(channels)] < 0))
            ++crossings;
    }
    *db = 10 * std::log10(sum / static_cast<double>(frames) + 1e-12);
    *hz = crossings / 2.0 / (static_cast<double>(frames) / rate);
}

// Strings the blocks together in the order received, with the channels still interleaved. The
// bytes are taken as 16-bit values, so this suits only 16-bit PCM.
std::vector<std::int16_t> Joined(const std::vector<Recorder::Sample>& samples)
{
    std::vector<std::int16_t> pcm;
    for (const Recorder::Sample& s : samples) {
        const auto* p = reinterpret_cast<const std::int16_t*>(s.bytes.data());
        pcm.insert(pcm.end(), p, p + s.bytes.size() / 2);
    }
    return pcm;
}

TEST_F(SorvantiFrontEnd, DvDecodesEachResolutionAtTheSetRateAndSoundIsAddedLater)
{
    const TestRecord dv{PathOf(CLSID_VideoInputDeviceCategory, L"DV Camera"), L"DV Camera", 0x10000003u, {}};
    ASSERT_FALSE(dv.path.empty());
    // The tone that the sound part at the end of the test measures: 1000 Hz at a peak of -12 dB.
    // The RMS of a sine lies about 3 dB below its peak, which gives the -15 expected there.
    Devices::Test::SetSignal("dv1", Devices::Signal{Devices::Signal::Type::Tone, 1000, -12, {}, {}, {}});
    struct Case {
        int resolution;
        LONG width, height;
    } cases[] = {{1000, 720, 480}, {1001, 360, 240}, {1002, 180, 120}, {1003, 88, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        // Each resolution gets a new graph and a new filter, so no pins or settings carry over
        // from the case before.
        graph = MakeGraph();
        CComPtr<IBaseFilter> filter = Make(Sorvanti::CLSID_DvFilter);
        ASSERT_TRUE(filter);
        ASSERT_EQ(graph->AddFilter(filter, L"Dunvey DV Filter Main"), S_OK);
        CComPtr<Sorvanti::IDvFilterControl> control = As<Sorvanti::IDvFilterControl>(filter);
        ASSERT_TRUE(control);
        ASSERT_EQ(control->SetDevice(dv.Record()), S_OK);
        ASSERT_EQ(control->SetFrameRate(15), S_OK);
        ASSERT_EQ(control->SetResolution(c.resolution), S_OK);
        ASSERT_EQ(control->SetWantAudio(nullptr), S_OK);
        ASSERT_EQ(control->ConnectFrontEnd(), S_OK);
        ASSERT_EQ(Outputs(filter).size(), 1u); // no sound asked for
        CComPtr<IPin> video = OutputOf(filter, MEDIATYPE_Video);
        ASSERT_TRUE(video);
        Recorder& frames = NewRecorder();
        CMediaType type;
        ASSERT_EQ(Grab(video, frames, &type), S_OK);
        EXPECT_TRUE(IsEqualGUID(*type.Subtype(), MEDIASUBTYPE_YUY2));
        EXPECT_EQ(VideoInfo(type).bmiHeader.biWidth, c.width);
        EXPECT_EQ(VideoInfo(type).bmiHeader.biHeight, c.height);
        // One fifteenth of a second, 10000000 / 15, rounded to whole units.
        EXPECT_EQ(VideoInfo(type).AvgTimePerFrame, 666667);

        ASSERT_EQ(Control()->Run(), S_OK);
        Advance(29, kNtscFrame); // 30 DV frames
        // Waits for the recorder to catch up with the clock. The exact count checked after it
        // fails if more frames than the rate allows have come through by then.
        ASSERT_TRUE(WaitUntil([&] { return frames.Count() >= 15; }));
        const auto samples = frames.Samples();
        EXPECT_EQ(samples.size(), 15u);
        const Devices::StreamFormat full{"YUY2", 720, 480, 666667, false};
        for (size_t k = 0; k < samples.size(); ++k) {
            EXPECT_EQ(samples[k].bytes.size(), static_cast<size_t>(c.width * c.height * 2));
            // Frames keep the camcorder's time instead of the grid's. Frame 1, at 333667, comes
            // before 500000, a quarter period ahead of the grid point 666667, and is dropped;
            // frame 2, at 667334, passes. Its start is expected to be 667334, and a tolerance of 2
            // tells that from 666667.
            EXPECT_NEAR(static_cast<double>(samples[k].start), k * 2 * 333667.0, 2) << k;
            // The stamp is read from the picture as laid out in full, that is at 720 x 480, so the
            // smaller sizes are checked by byte count and time alone.
            if (c.resolution == 1000) {
                std::uint32_t stamp = 0;
                ASSERT_TRUE(Devices::Test::ReadStamp(samples[k].bytes.data(), samples[k].bytes.size(), full, &stamp));
                EXPECT_EQ(stamp, 2 * k); // every second camcorder frame, upright
            }
        }
        // Only the last case goes on to the sound part, on the graph and filter it has already
        // used for video.
        if (c.resolution != 1003) {
            Control()->Stop();
            continue;
        }

        // The audio chain asks the built filter for sound: one more output, the same camcorder.
        ASSERT_EQ(Control()->Stop(), S_OK);
        // Counted with the video chain in place. An equal count after the second ConnectFrontEnd
        // shows that the device filter already in the graph is used again and no second one is
        // added.
        const int filtersBefore = FilterCount();
        // The sizes must agree with each other to be usable: 2 channels of 16 bits make 4 bytes a
        // block, and 44100 blocks a second make 176400 bytes.
        const WAVEFORMATEX cd{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
        ASSERT_EQ(control->PrepareAudio(), S_OK);
        ASSERT_EQ(control->SetWantAudio(&cd), S_OK);
        ASSERT_EQ(control->ConnectFrontEnd(), S_OK);
        EXPECT_EQ(FilterCount(), filtersBefore);
        CComPtr<IPin> sound = OutputOf(filter, MEDIATYPE_Audio);
        ASSERT_TRUE(sound);
        Recorder& blocks = NewRecorder();
        CMediaType soundType;
        ASSERT_EQ(Grab(sound, blocks, &soundType), S_OK);
        const auto* format = reinterpret_cast<const WAVEFORMATEX*>(soundType.Format());
        EXPECT_EQ(format->nSamplesPerSec, 44100u);
        EXPECT_EQ(format->nChannels, 2);
        ASSERT_EQ(Control()->Run(), S_OK);
        Advance(30, kNtscFrame);
        ASSERT_TRUE(WaitUntil([&] { return blocks.Count() >= 30; }));
        const auto pieces = blocks.Samples();
        for (size_t k = 1; k < pieces.size(); ++k)
            EXPECT_EQ(pieces[k].start, pieces[k - 1].stop) << k; // timed by sample count, no gaps
        const std::vector<std::int16_t> pcm = Joined(pieces);
        // Thirty DV frames last 1.001 s, or about 44144 samples per channel. One frame holds about
        // 1472, so a tolerance of 1600 allows for one block more or less.
        EXPECT_NEAR(pcm.size() / 2.0, 44100 * 30 * 0.0333667, 1600);
        double db = 0, hz = 0;
        // Leaves out the first 1000 samples of each channel, about 23 ms, so that the start of the
        // sound does not affect the measurement. The offset must be a multiple of the channel
        // count for the first channel to stay first.
        Measure(std::vector<std::int16_t>(pcm.begin() + 2000, pcm.end()), 2, 44100, &db, &hz);
        EXPECT_NEAR(db, -15.0, 1.0); // a -12 dB peak sine
        EXPECT_NEAR(hz, 1000, 10);
    }
}

TEST_F(SorvantiFrontEnd, DvForSoundAloneAndRefusals)
{
    const TestRecord dv{PathOf(CLSID_VideoInputDeviceCategory, L"DV Camera"), L"DV Camera", 0x10000003u, {}};
    CComPtr<IBaseFilter> filter = Make(Sorvanti::CLSID_DvFilter);
    CComPtr<Sorvanti::IDvFilterControl> control = As<Sorvanti::IDvFilterControl>(filter);
    ASSERT_TRUE(control);
    // No record has been set either, so this result shows that membership of the graph is checked
    // before the device.
    EXPECT_EQ(control->ConnectFrontEnd(), VFW_E_NOT_IN_GRAPH);
    ASSERT_EQ(graph->AddFilter(filter, L"Dunvey DV Filter"), S_OK);
    EXPECT_EQ(control->ConnectFrontEnd(), E_UNEXPECTED); // no device yet
    const WAVEFORMATEX adpcm{2, 2, 44100, 44100, 2048, 4, 0};
    // Consistent PCM, 6 bytes a block and 264600 a second, so its 24 bits are the one thing to
    // refuse; the format above it is refused because it is not PCM.
    const WAVEFORMATEX deep{WAVE_FORMAT_PCM, 2, 44100, 264600, 6, 24, 0};
    // The calls run in order while the array is filled, before the loop looks at the results. 999
    // and 1004 lie just outside the resolutions 1000 to 1003. NaN has a row of its own because its
    // comparisons are false, so a plain test for rates of zero or less would let it through.
    struct Refusal {
        const char* what;
        HRESULT result;
    } refusals[] = {
        {"resolution 999", control->SetResolution(999)},
        {"resolution 1004", control->SetResolution(1004)},
        {"rate 0", control->SetFrameRate(0)},
        {"rate NaN", control->SetFrameRate(std::nanf(""))},
        {"compressed sound", control->SetWantAudio(&adpcm)},
        {"24-bit sound", control->SetWantAudio(&deep)},
        {"no record", control->SetDevice(nullptr)},
        {"unused slot", control->Reserved2()},
    };
    for (const Refusal& r : refusals)
        EXPECT_TRUE(FAILED(r.result)) << r.what;

    // The same filter goes on being used, which shows that the refused calls did not spoil it. No
    // SetWantAudio call has succeeded, yet a sound output is expected.
    ASSERT_EQ(control->SetWantVideo(0), S_OK);
    ASSERT_EQ(control->SetDevice(dv.Record()), S_OK);
    ASSERT_EQ(control->SetAudioFlags(0), S_OK);
    ASSERT_EQ(control->ConnectFrontEnd(), S_OK);
    const auto outputs = Outputs(filter);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(OutputOf(filter, MEDIATYPE_Video), nullptr);
    ASSERT_TRUE(OutputOf(filter, MEDIATYPE_Audio));
    Recorder& blocks = NewRecorder();
    ASSERT_EQ(Grab(OutputOf(filter, MEDIATYPE_Audio), blocks), S_OK);
    ASSERT_EQ(Control()->Run(), S_OK);
    Advance(10, kNtscFrame);
    ASSERT_TRUE(WaitUntil([&] { return blocks.Count() >= 10; }));
    // The next filter joins this same graph, and connecting a front end needs the graph stopped.
    Control()->Stop();

    // A record of a camcorder the machine does not have.
    CComPtr<IBaseFilter> other = Make(Sorvanti::CLSID_DvFilter);
    CComPtr<Sorvanti::IDvFilterControl> otherControl = As<Sorvanti::IDvFilterControl>(other);
    ASSERT_EQ(graph->AddFilter(other, L"Dunvey DV Filter Pip"), S_OK);
    const TestRecord gone{L"\\\\?\\avc#gone#1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}", L"Gone", 0x10000003u, {}};
    // A record is accepted without looking for its device; the path is first searched for when the
    // front end connects, so the failure shows there.
    ASSERT_EQ(otherControl->SetDevice(gone.Record()), S_OK);
    EXPECT_EQ(otherControl->ConnectFrontEnd(), VFW_E_NOT_FOUND);
}

TEST_F(SorvantiFrontEnd, MixedSourceRoutesTheCrossbarAndPassesVideoAtTheWantedRateAndSound)
{
    // Card and crossbar share a name but are listed in different categories, so each path is
    // looked up in its own.
    const std::wstring card = PathOf(CLSID_VideoInputDeviceCategory, L"Analog Capture");
    const std::wstring bar = PathOf(AM_KSCATEGORY_CROSSBAR, L"Analog Capture");
    ASSERT_FALSE(card.empty() || bar.empty());
    // S-Video to the decoder, the line input to the audio decoder.
    const TestRecord record{card, L"Analog Capture", 0x3u, {{bar, 1, 0, 2, 1}}};
    CComPtr<IBaseFilter> filter = Make(Sorvanti::CLSID_MixedSourceFilter);
    CComPtr<Sorvanti::IMixedSourceControl> control = As<Sorvanti::IMixedSourceControl>(filter);
    ASSERT_TRUE(control);
    ASSERT_EQ(graph->AddFilter(filter, L"Dunvey Mixed Source Main"), S_OK);
    ASSERT_EQ(control->SetDevice(record.Record()), S_OK);
    ASSERT_EQ(control->SetWantVideo(15, 700, 470, 0), S_OK);
    // For this filter null means sound in the format the device gives, so a PCM output is still
    // expected; the DV filter above makes none after the same call.
    ASSERT_EQ(control->SetWantAudio(nullptr), S_OK);
    ASSERT_EQ(control->ConnectFrontEnd(), S_OK);

    // Filled by the filter from the copy it keeps, which shows that the path and the routes
    // survive the way in and out.
    TestRecord copy;
    ASSERT_EQ(control->GetDevice(copy.Record()), S_OK);
    EXPECT_EQ(copy.path, card);
    ASSERT_EQ(copy.bars.size(), 1u);
    EXPECT_EQ(copy.bars[0].videoIn, 1);

    CComPtr<IBaseFilter> crossbar;
    CComPtr<IEnumFilters> filters;
    graph->EnumFilters(&filters);
    // The crossbar is recognised by its interface, not by its name in the graph, since a filter is
    // added under another name when its own is taken. The assignment takes a reference before f is
    // released, and ends the loop.
    for (CComPtr<IBaseFilter> f; !crossbar && filters->Next(1, &f, nullptr) == S_OK; f.Release())
        if (As<IAMCrossbar>(f))
            crossbar = f;
    ASSERT_TRUE(crossbar);
    LONG routed = -1;
    ASSERT_EQ(As<IAMCrossbar>(crossbar)->get_IsRoutedTo(0, &routed), S_OK);
    EXPECT_EQ(routed, 1);
    ASSERT_EQ(As<IAMCrossbar>(crossbar)->get_IsRoutedTo(1, &routed), S_OK);
    EXPECT_EQ(routed, 2);

    CComPtr<IPin> video = OutputOf(filter, MEDIATYPE_Video), sound = OutputOf(filter, MEDIATYPE_Audio);
    ASSERT_TRUE(video && sound);
    Recorder& frames = NewRecorder();
    Recorder& blocks = NewRecorder();
    CMediaType type, soundType;
    ASSERT_EQ(Grab(video, frames, &type), S_OK);
    ASSERT_EQ(Grab(sound, blocks, &soundType), S_OK);
    EXPECT_TRUE(IsEqualGUID(*type.Subtype(), MEDIASUBTYPE_YUY2));
    EXPECT_EQ(VideoInfo(type).bmiHeader.biWidth, 720); // the card's only size, nearest 700 x 470
    EXPECT_EQ(VideoInfo(type).bmiHeader.biHeight, 480);
    EXPECT_EQ(VideoInfo(type).AvgTimePerFrame, 666667);
    EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(soundType.Format())->wFormatTag, WAVE_FORMAT_PCM);

    ASSERT_EQ(Control()->Run(), S_OK);
    Advance(29, kCameraFrame);
    ASSERT_TRUE(WaitUntil([&] { return frames.Count() >= 15; }));
    const auto samples = frames.Samples();
    EXPECT_EQ(samples.size(), 15u);
    // Two camera periods make 666666, one unit short of the period in the type, and the tolerance
    // covers that.
    for (size_t k = 1; k < samples.size(); ++k)
        EXPECT_NEAR(static_cast<double>(samples[k].start - samples[k - 1].start), 666667, 2) << k;
    Control()->Stop();

    // Sound alone: no video output; a second record without crossbar.
    graph = MakeGraph();
    CComPtr<IBaseFilter> alone = Make(Sorvanti::CLSID_MixedSourceFilter);
    CComPtr<Sorvanti::IMixedSourceControl> aloneControl = As<Sorvanti::IMixedSourceControl>(alone);
    ASSERT_EQ(graph->AddFilter(alone, L"Dunvey Mixed Source"), S_OK);
    // Without routes there is no crossbar to find or set, and connecting has to succeed all the
    // same.
    const TestRecord plain{card, L"Analog Capture", 0x3u, {}};
    ASSERT_EQ(aloneControl->SetDevice(plain.Record()), S_OK);
    ASSERT_EQ(aloneControl->SetWantVideo(0, 0, 0, 0), S_OK);
    // The refused rate must leave the setting before it in force, as the missing video output
    // below confirms.
    EXPECT_TRUE(FAILED(aloneControl->SetWantVideo(-1, 0, 0, 0)));
    ASSERT_EQ(aloneControl->ConnectFrontEnd(), S_OK);
    EXPECT_EQ(OutputOf(alone, MEDIATYPE_Video), nullptr);
    EXPECT_TRUE(OutputOf(alone, MEDIATYPE_Audio));

    // A crossbar the machine does not have fails the connection.
    CComPtr<IBaseFilter> wrong = Make(Sorvanti::CLSID_MixedSourceFilter);
    CComPtr<Sorvanti::IMixedSourceControl> wrongControl = As<Sorvanti::IMixedSourceControl>(wrong);
    ASSERT_EQ(graph->AddFilter(wrong, L"Dunvey Mixed Source Pip"), S_OK);
    // The card's own path is good here, so the unknown crossbar path is what makes the connection
    // fail.
    const TestRecord missing{card, L"Analog Capture", 0x3u, {{L"\\\\?\\pci#none", 0, 0, 2, 1}}};
    ASSERT_EQ(wrongControl->SetDevice(missing.Record()), S_OK);
    ASSERT_EQ(wrongControl->SetWantVideo(15, 720, 480, 0), S_OK);
    EXPECT_EQ(wrongControl->ConnectFrontEnd(), VFW_E_NOT_FOUND);
}

TEST_F(SorvantiFrontEnd, MixedSourceTakesTheUncompressedFormatNearestTheWantedOne)
{
    const TestRecord camera{PathOf(CLSID_VideoInputDeviceCategory, L"Test Camera"), L"Test Camera", 0x3u, {}};
    ASSERT_FALSE(camera.path.empty());
    // The wanted rate and size, then what the filter should offer. The wanted sizes are
    // deliberately not ones the camera has: 300 x 200 should give 320 x 240, and 2000 x 2000,
    // beyond what is offered, should give 1280 x 720.
    struct Case {
        float rate;
        int width, height;
        GUID subtype;
        LONG gotWidth, gotHeight;
        REFERENCE_TIME frameTime;
    } cases[] = {
        {15, 300, 200, MEDIASUBTYPE_YUY2, 320, 240, 666667},
        {30, 1280, 700, MEDIASUBTYPE_NV12, 1280, 720, 333333},
        {15, 600, 500, MEDIASUBTYPE_YUY2, 640, 480, 666667}, // not the MJPG one of the same size
        {0, 2000, 2000, MEDIASUBTYPE_NV12, 1280, 720, 333333}, // rate 0: the format's own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        graph = MakeGraph();
        CComPtr<IBaseFilter> filter = Make(Sorvanti::CLSID_MixedSourceFilter);
        CComPtr<Sorvanti::IMixedSourceControl> control = As<Sorvanti::IMixedSourceControl>(filter);
        ASSERT_EQ(graph->AddFilter(filter, L"Dunvey Mixed Source Main"), S_OK);
        ASSERT_EQ(control->SetDevice(camera.Record()), S_OK);
        ASSERT_EQ(control->SetWantVideo(c.rate, c.width, c.height, 0), S_OK);
        ASSERT_EQ(control->ConnectFrontEnd(), S_OK);
        CComPtr<IPin> video = OutputOf(filter, MEDIATYPE_Video);
        ASSERT_TRUE(video);
        // The output's type is fixed when the pin is made, so it can be read from the unconnected
        // pin without running the graph.
        CComPtr<IEnumMediaTypes> types;
        AM_MEDIA_TYPE* offered = nullptr;
        ASSERT_EQ(video->EnumMediaTypes(&types), S_OK);
        ASSERT_EQ(types->Next(1, &offered, nullptr), S_OK);
        // Copies the format block too, so the enumerated type can be freed at once while VideoInfo
        // goes on reading from the copy.
        const CMediaType type(*offered);
        DeleteMediaType(offered);
        EXPECT_TRUE(IsEqualGUID(*type.Subtype(), c.subtype));
        EXPECT_EQ(VideoInfo(type).bmiHeader.biWidth, c.gotWidth);
        EXPECT_EQ(VideoInfo(type).bmiHeader.biHeight, c.gotHeight);
        EXPECT_NEAR(static_cast<double>(VideoInfo(type).AvgTimePerFrame), c.frameTime, 1);
    }
}

TEST_F(SorvantiFrontEnd, CameraThroughForceColorAndFrameRateDeliversRgb32At15Fps)
{
    CComPtr<IBaseFilter> camera;
    ASSERT_EQ(BindFilter(FindMoniker(CLSID_VideoInputDeviceCategory, L"Test Camera"), camera), S_OK);
    CComPtr<IBaseFilter> color = Make(Sorvanti::CLSID_ForceColor32), rate = Make(Sorvanti::CLSID_FrameRateFilter);
    ASSERT_TRUE(color && rate);
    ASSERT_EQ(graph->AddFilter(camera, L"Test Camera"), S_OK);
    ASSERT_EQ(graph->AddFilter(color, L"Dunvey ForceColor 32"), S_OK);
    ASSERT_EQ(graph->AddFilter(rate, L"Dunvey Frame Rate - 0"), S_OK);
    CComPtr<Sorvanti::IFrameRateControl> rateControl = As<Sorvanti::IFrameRateControl>(rate);
    ASSERT_EQ(rateControl->SetTargetFrameRate(15), S_OK);
    ASSERT_EQ(rateControl->SetSyncSampleTimes(-1000000), S_OK);
    // The links are made in stream order, camera first, so that each filter has its input type
    // before its output is connected.
    ASSERT_EQ(graph->ConnectDirect(PinNamed(camera, L"Capture"), PinOf(color, PINDIR_INPUT), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(color, PINDIR_OUTPUT), PinOf(rate, PINDIR_INPUT), nullptr), S_OK);
    Recorder& frames = NewRecorder();
    CMediaType type;
    ASSERT_EQ(Grab(PinOf(rate, PINDIR_OUTPUT), frames, &type), S_OK);
    ASSERT_TRUE(IsEqualGUID(*type.Subtype(), MEDIASUBTYPE_RGB32));
    const LONG width = VideoInfo(type).bmiHeader.biWidth, height = VideoInfo(type).bmiHeader.biHeight;
    EXPECT_EQ(width, 640);
    // For RGB a positive height means that the bottom row comes first, which is why the stamp is
    // read below with a bottom-up format.
    EXPECT_EQ(height, 480); // bottom-up

    ASSERT_EQ(Control()->Run(), S_OK);
    Advance(29, kCameraFrame);
    ASSERT_TRUE(WaitUntil([&] { return frames.Count() >= 15; }));
    const auto samples = frames.Samples();
    EXPECT_EQ(samples.size(), 15u);
    const Devices::StreamFormat rgb{"RGB32", 640, 480, 666667, true};
    for (size_t k = 0; k < samples.size(); ++k) {
        ASSERT_EQ(samples[k].bytes.size(), 640u * 480 * 4);
        std::uint32_t stamp = 0;
        ASSERT_TRUE(Devices::Test::ReadStamp(samples[k].bytes.data(), samples[k].bytes.size(), rgb, &stamp)) << k;
        EXPECT_EQ(stamp, 2 * k);
        // As with DV, passed frames keep the source's time: frame 14 is expected at 14 x 666666 =
        // 9333324, while the grid point would be 9333333, outside the tolerance.
        EXPECT_NEAR(static_cast<double>(samples[k].start), k * 666666.0, 2) << k;
    }
}

} // namespace
