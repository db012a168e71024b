// The DirectShow utilities in real graphs on the devices test machine.

#include "media/devices/devices_test_fixture.h"

#include "platform/com/com_error.h"
#include "platform/com/property_bag.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/video_info.h"
#include "platform/dshow/source.h"
#include "platform/mmtypes/wave_format.h"
#include "platform/outside/sorvanti/sorvanti.h"

namespace DevicesTest {
namespace {

using namespace DunveyDsUtils;

// Runs the DirectShow helpers against real filter graphs and checks both the result codes and the
// state left behind in graph, pins and device. The camera and microphone cases follow one path: a
// moniker is found by device path or name, bound to a filter, the filter is put into a graph, and
// its pins are then found and connected or run. A home-made float audio source supplies the
// connection that the ACM wrapper has to give back. The last two cases stand outside the fixture:
// one sets up COM and a device machine of its own, the other needs no devices.
class DsUtilsTest : public DevicesFixture {};

// A source whose one output offers 32-bit float stereo audio, which the ACM
// wrapper does not take.
class FloatAudioSource : public CSource {
public:
    explicit FloatAudioSource(HRESULT* hr) : CSource(L"Float source", nullptr, GUID_NULL, hr)
    {
        // The stream is handed its owning filter, and the CSourceStream base adds itself to that
        // filter's pins while it is constructed, so no separate step adds the pin.
        m_stream = new Stream(this, hr);
    }
    // This runs before the CSource base is torn down. The stream's base destructor takes the pin
    // off the filter, so CSource finds no pin left to delete a second time.
    ~FloatAudioSource() override { delete m_stream; }

    // Builds a fresh type on each call. GetMediaType offers it and CheckMediaType compares with
    // it, so the offered and the accepted type cannot drift apart.
    static CMediaType Type()
    {
        WAVEFORMATEX wave{};
        wave.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        wave.nChannels = 2;
        wave.nSamplesPerSec = 48000;
        wave.wBitsPerSample = 32;
        // One frame is 2 channels of 4 bytes, hence 8, and one second is 48000 * 8 = 384000 bytes.
        // Change these together with the channel count, bit depth or rate.
        wave.nBlockAlign = 8;
        wave.nAvgBytesPerSec = 48000 * 8;
        CMediaType type(&MEDIATYPE_Audio);
        type.subtype = MEDIASUBTYPE_IEEE_FLOAT;
        type.formattype = FORMAT_WaveFormatEx;
        type.SetFormat(reinterpret_cast<const BYTE*>(&wave), sizeof wave);
        return type;
    }

private:
    class Stream : public CSourceStream {
    public:
        Stream(CSource* filter, HRESULT* hr) : CSourceStream(L"Float stream", hr, filter, L"Out") {}
        // Position 0 yields the one type and position 1 already ends the enumeration, so a
        // connection can settle on float audio or fail.
        HRESULT GetMediaType(int position, CMediaType* type) override
        {
            if (position < 0)
                return E_INVALIDARG;
            if (position > 0)
                return VFW_S_NO_MORE_ITEMS;
            *type = Type();
            return S_OK;
        }
        HRESULT CheckMediaType(const CMediaType* type) override
        {
            // CMediaType equality covers the major type, subtype, format type and the bytes of the
            // format block, so the same subtype at 44100 Hz would be refused too.
            return *type == Type() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
        {
            // A single buffer of 4096 bytes would hold 512 of the 8-byte frames. FillBuffer writes
            // none, so the size matters just for the allocator to be agreed on.
            request->cBuffers = 1;
            request->cbBuffer = 4096;
            ALLOCATOR_PROPERTIES actual{};
            return allocator->SetProperties(request, &actual);
        }
        // S_FALSE tells the stream's thread that the stream is over, so a running graph gets an
        // end of stream and no samples.
        HRESULT FillBuffer(IMediaSample*) override { return S_FALSE; }
    };
    Stream* m_stream = nullptr;
};

CComPtr<IBaseFilter> MakeFloatAudioSource()
{
    HRESULT hr = S_OK;
    auto* source = new FloatAudioSource(&hr);
    // A new filter starts with no references. This one keeps it alive through the query and is
    // dropped again below: on success the returned pointer is then the sole owner, on failure the
    // release deletes the filter and the result is null.
    source->NonDelegatingAddRef();
    CComPtr<IBaseFilter> filter;
    if (SUCCEEDED(hr))
        source->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    source->NonDelegatingRelease();
    return filter;
}

// The FriendlyName of the moniker found by that name in the video category.
std::wstring FoundByName(const wchar_t* name)
{
    // The two failure texts differ so that a mismatch in a test shows whether the lookup found
    // nothing or found a device without a readable name.
    CComPtr<IMoniker> moniker;
    if (!FindDeviceMonikerByName(name, &moniker, CLSID_VideoInputDeviceCategory))
        return L"(none)";
    CComPtr<IPropertyBag> bag;
    CComVariant friendly;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))) ||
        FAILED(bag->Read(L"FriendlyName", &friendly, nullptr)) || friendly.vt != VT_BSTR)
        return L"(no name)";
    // The text is copied into the returned string before friendly goes out of scope and frees its
    // BSTR.
    return friendly.bstrVal;
}

TEST_F(DsUtilsTest, MonikersAreFoundByPathIgnoringCaseAndAudioByName)
{
    const CSystemDevice camera = Camera();
    ASSERT_FALSE(camera.m_strDevicePath.IsEmpty());
    CString upper = camera.m_strDevicePath;
    upper.MakeUpper();
    CComPtr<IMoniker> moniker;
    ASSERT_TRUE(FindVideoDeviceMonikerByPath(upper, &moniker));
    EXPECT_TRUE(Bind(moniker));
    // A null output pointer is accepted, which turns the lookup into a plain test for existence.
    EXPECT_FALSE(FindVideoDeviceMonikerByPath(L"\\\\?\\usb#none", nullptr));

    CComPtr<IMoniker> byName;
    EXPECT_TRUE(FindDeviceMonikerByName(L"Second Camera", &byName, CLSID_VideoInputDeviceCategory));
    // Names compare with case, unlike the device path above, so the lower-case form of an existing
    // name is not found.
    EXPECT_FALSE(FindDeviceMonikerByName(L"second camera", nullptr, CLSID_VideoInputDeviceCategory));

    // An audio record with a path is still looked up by name among audio inputs.
    CSystemDevice mic = Microphone();
    ASSERT_FALSE(mic.m_strDevicePath.IsEmpty());
    CComPtr<IMoniker> audio;
    EXPECT_EQ(FindDeviceMoniker(mic, &audio, false), S_OK);
    EXPECT_TRUE(audio);
    // The path stays valid while the name changes, so the failure below shows that the path does
    // not rescue an audio lookup.
    mic.m_strFriendlyName = L"Nobody";
    EXPECT_EQ(FindDeviceMoniker(mic, nullptr, false), E_FAIL);
    // With neither a path nor any kind bit in the record, the lookup fails.
    EXPECT_EQ(FindDeviceMoniker(CSystemDevice(L"Cam", L"", L"", nullptr, 0), nullptr, false), E_FAIL);

    // A filter device has no path: found by name in the video category.
    EXPECT_EQ(FindDeviceMoniker(CSystemDevice(L"Capture Filter", L"", L"", nullptr, kDeviceVideoName), nullptr, false),
              S_OK);
}

TEST_F(DsUtilsTest, TheCamerasCapturePinPassesItsTestRun)
{
    CComPtr<IMoniker> moniker;
    // With testRun set, finding the moniker is not enough: the bound filter must also have a
    // capture pin that runs.
    EXPECT_EQ(FindDeviceMoniker(Camera(), &moniker, true, &MEDIATYPE_Video), S_OK);
    EXPECT_TRUE(moniker);
    // A null major type places no demand on the pin. Asking the same camera for audio, as in the
    // next check, fails although its moniker exists.
    EXPECT_EQ(FindDeviceMoniker(Camera(), nullptr, true, nullptr), S_OK);
    EXPECT_EQ(FindDeviceMoniker(Camera(), nullptr, true, &MEDIATYPE_Audio), E_FAIL);
}

TEST_F(DsUtilsTest, AStalledDeviceFailsItsTestRunAndTheGraphIsStopped)
{
    CComPtr<IMoniker> moniker;
    ASSERT_TRUE(FindVideoDeviceMonikerByPath(Camera().m_strDevicePath, &moniker));
    CComPtr<IBaseFilter> filter = Bind(moniker);
    CComPtr<IGraphBuilder> graph = MakeGraph();
    ASSERT_EQ(AddFilterToGraphIfNotInUse(graph, filter, L"Camera"), S_OK);
    // The filter already belongs to the first graph, so it is not added to the second. S_FALSE is
    // a success code, so callers that test with SUCCEEDED alone cannot tell this from S_OK.
    EXPECT_EQ(AddFilterToGraphIfNotInUse(MakeGraph(), filter, L"Again"), S_FALSE);
    EXPECT_EQ(AddFilterToGraphIfNotInUse(nullptr, filter, L"x"), E_POINTER);
    CComPtr<IPin> pin;
    ASSERT_TRUE(FindPinByMajorType(filter, PINDIR_OUTPUT, &MEDIATYPE_Video, &pin));

    // The stall makes the state change hang, so the test run has to give up by itself. It is
    // lifted before the state is read, as it could otherwise hold up the stopped state being
    // checked.
    DShow::Testing::StallStateChanges("cam", true);
    EXPECT_EQ(TestRunCapturePin(graph, pin), E_FAIL);
    DShow::Testing::StallStateChanges("cam", false);
    CComPtr<IMediaControl> control;
    graph->QueryInterface(Com::IidOf<IMediaControl>(), reinterpret_cast<void**>(&control));
    ASSERT_TRUE(control);
    // Starts from the wrong answer, so a GetState that wrote nothing could not pass. S_OK within
    // the 1000 ms also rules out a change of state still in progress.
    OAFilterState state = State_Running;
    EXPECT_EQ(control->GetState(1000, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
}

TEST_F(DsUtilsTest, CaptureModuleClassesComeFromTheProgramsFolder)
{
    const GUID classes[] = {Sorvanti::CLSID_DvFilter,      Sorvanti::CLSID_MixedSourceFilter,
                            Sorvanti::CLSID_FrameRateFilter, Sorvanti::CLSID_VideoFrameResizeFilter,
                            Sorvanti::CLSID_ForceColor32,  Sorvanti::CLSID_ForceColor24,
                            Sorvanti::CLSID_ForceColor32a, Sorvanti::CLSID_ForceColor555,
                            Sorvanti::CLSID_ForceColor565, Sorvanti::CLSID_ForceColor8,
                            Sorvanti::CLSID_ForceAudio};
    CComPtr<IGraphBuilder> graph = MakeGraph();
    int n = 0;
    for (const GUID& clsid : classes) {
        CComPtr<IBaseFilter> filter;
        // The eleven filters share one graph under the names F0 to F10. The counter moves on here,
        // so a failure message shows one more than the suffix: F0 is reported as 1.
        const std::wstring name = L"F" + std::to_wstring(n++);
        EXPECT_EQ(AddFilterByCLSID(graph, clsid, name.c_str(), &filter), S_OK) << n;
        EXPECT_TRUE(filter) << n;
    }
    EXPECT_NE(Sorvanti::DeviceRecords(), nullptr) << "the record access is installed";

    CComPtr<IBaseFilter> none;
    // The hexadecimal literal is too large for a signed 32-bit value and is therefore unsigned, so
    // it needs the cast to compare with an HRESULT.
    EXPECT_EQ(LoadFilterFromLibrary(L"Missing.dll", Sorvanti::CLSID_DvFilter, &none), static_cast<HRESULT>(0x80040152));
    EXPECT_TRUE(FAILED(AddFilterByCLSID(graph, GUID{0x1234, 1, 2, {}}, L"x", &none)));
    // A null graph gives E_FAIL here, whereas AddFilterToGraphIfNotInUse answers E_POINTER.
    EXPECT_EQ(AddFilterByCLSID(nullptr, Sorvanti::CLSID_DvFilter, L"x", &none), E_FAIL);
}

TEST_F(DsUtilsTest, AcmWrapperGoesBetweenTheMicrophoneAndItsRenderer)
{
    CComPtr<IMoniker> moniker;
    ASSERT_EQ(FindDeviceMoniker(Microphone(), &moniker, false), S_OK);
    CComPtr<IBaseFilter> mic = Bind(moniker);
    CComPtr<IGraphBuilder> graph = MakeGraph();
    ASSERT_EQ(graph->AddFilter(mic, L"Mic"), S_OK);

    // Reading the connection type through a dummy leaves the graph as it was.
    const std::string before = DShow::Testing::DescribeGraph(graph);
    // The type is input and output at once: its major type picks the output to look at, and the
    // connection's type comes back in it. Asking for video below fails because the microphone has
    // no such output.
    CMediaType type(&MEDIATYPE_Audio);
    ASSERT_EQ(GetOutputConnectionMediaType(graph, mic, &type), S_OK);
    EXPECT_TRUE(IsEqualGUID(type.majortype, MEDIATYPE_Audio));
    EXPECT_EQ(DShow::Testing::DescribeGraph(graph), before);
    CMediaType none(&MEDIATYPE_Video);
    EXPECT_EQ(GetOutputConnectionMediaType(graph, mic, &none), E_FAIL);

    CComPtr<IBaseFilter> renderer;
    ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&renderer)),
              S_OK);
    ASSERT_EQ(graph->AddFilter(renderer, L"Sink"), S_OK);
    ASSERT_TRUE(ConnectFiltersByMajorType(graph, mic, renderer, &MEDIATYPE_Audio));
    CComPtr<IPin> out, in;
    // The unconnected-only flag must be false, since both pins were joined by the line above the
    // lookup and would otherwise be skipped.
    ASSERT_TRUE(FindPin(mic, PINDIR_OUTPUT, &MEDIATYPE_Audio, false, &out));
    ASSERT_TRUE(FindPin(renderer, PINDIR_INPUT, nullptr, false, &in));
    CComPtr<IBaseFilter> wrapper;
    EXPECT_EQ(InsertAcmWrapper(graph, out, in, &wrapper), S_OK);
    EXPECT_TRUE(wrapper);
    EXPECT_NE(DShow::Testing::DescribeGraph(graph).find("ACM-Wrapper"), std::string::npos)
        << DShow::Testing::DescribeGraph(graph);
    // The caller must take the wrapper filter, so a null output pointer is refused as an argument
    // error.
    EXPECT_EQ(InsertAcmWrapper(graph, out, in, nullptr), E_INVALIDARG);

    CMediaType connected;
    EXPECT_EQ(GetPinConnectionMediaType(graph, out, &connected), S_OK);
    EXPECT_TRUE(IsEqualGUID(connected.formattype, FORMAT_WaveFormatEx));
}

TEST_F(DsUtilsTest, AConnectionTheAcmWrapperCannotTakeIsMadeDirectlyAgain)
{
    CComPtr<IGraphBuilder> graph = MakeGraph();
    CComPtr<IBaseFilter> source = MakeFloatAudioSource();
    CComPtr<IBaseFilter> renderer;
    ASSERT_TRUE(source);
    ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&renderer)),
              S_OK);
    ASSERT_EQ(graph->AddFilter(source, L"Float"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer, L"Sink"), S_OK);
    CComPtr<IPin> out, in;
    ASSERT_TRUE(FindPin(source, PINDIR_OUTPUT, &MEDIATYPE_Audio, false, &out));
    ASSERT_TRUE(FindPin(renderer, PINDIR_INPUT, nullptr, false, &in));
    // No type is given, so the pins negotiate one, and the source's single float type is what they
    // end up with. This is the connection that must be back after the failed insertion.
    ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
    const std::string before = DShow::Testing::DescribeGraph(graph);

    CComPtr<IBaseFilter> wrapper;
    // S_FALSE means that no wrapper went in but the pins are joined as before. Callers need the
    // exact code or the empty wrapper pointer to notice, as SUCCEEDED holds for both outcomes.
    EXPECT_EQ(InsertAcmWrapper(graph, out, in, &wrapper), S_FALSE);
    EXPECT_FALSE(wrapper);
    EXPECT_EQ(DShow::Testing::DescribeGraph(graph), before);
    CComPtr<IPin> peer;
    ASSERT_EQ(out->ConnectedTo(&peer), S_OK);
    // An unchanged graph description could hide a different pin, so the peer is compared by
    // pointer as well.
    EXPECT_EQ(peer.p, in.p);
    AM_MEDIA_TYPE connection{};
    ASSERT_EQ(out->ConnectionMediaType(&connection), S_OK);
    EXPECT_TRUE(IsEqualGUID(connection.subtype, MEDIASUBTYPE_IEEE_FLOAT));
    // ConnectionMediaType allocates the format block for the caller, and a plain AM_MEDIA_TYPE has
    // no destructor to free it.
    FreeMediaType(connection);
}

TEST_F(DsUtilsTest, VideoFormatInfoReadsOnlyVideoInfoBlocksOfFullSize)
{
    CMediaType type(&MEDIATYPE_Video);
    type.formattype = FORMAT_VideoInfo;
    VIDEOINFOHEADER info{};
    info.bmiHeader.biWidth = 640;
    info.bmiHeader.biHeight = 480;
    // Frame durations count units of 100 ns: 333333 is about 33.3 ms or 30 frames a second, and
    // the 666666 set later is about 15.
    info.AvgTimePerFrame = 333333;
    type.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof info);
    LONG w = 0, h = 0;
    REFERENCE_TIME t = 0;
    ASSERT_TRUE(GetVideoFormatInfo(type, &w, &h, &t));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(t, 333333);
    EXPECT_TRUE(SetAvgTimePerFrame(type, 666666));
    // Outputs that are not wanted may be null. Reading the duration back through the same type
    // shows that the setter changed its own format block, not the local info.
    GetVideoFormatInfo(type, nullptr, nullptr, &t);
    EXPECT_EQ(t, 666666);

    // One byte short of the header is enough for both the reader and the writer to refuse, which
    // keeps them from reaching past the end of the block.
    type.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof info - 1);
    EXPECT_FALSE(GetVideoFormatInfo(type, &w, &h, &t));
    EXPECT_FALSE(SetAvgTimePerFrame(type, 1));

    MPEG2VIDEOINFO mpeg{};
    mpeg.hdr.bmiHeader.biWidth = 720;
    CMediaType mpegType(&MEDIATYPE_Video);
    mpegType.formattype = FORMAT_MPEG2Video;
    mpegType.SetFormat(reinterpret_cast<const BYTE*>(&mpeg), sizeof mpeg);
    // This block is longer than a VIDEOINFOHEADER, so a size check alone would let it through. Its
    // header has extra fields before the bitmap header, and the width would be read from the wrong
    // offset; the format type has to decide.
    EXPECT_FALSE(GetVideoFormatInfo(mpegType, &w, &h, &t));
}

TEST_F(DsUtilsTest, RefreshWhiteBalanceRestoresTheValueRead)
{
    CComPtr<IMoniker> moniker;
    ASSERT_TRUE(FindVideoDeviceMonikerByPath(Camera().m_strDevicePath, &moniker));
    CComPtr<IBaseFilter> filter = Bind(moniker);
    CComPtr<IAMVideoProcAmp> amp;
    filter->QueryInterface(Com::IidOf<IAMVideoProcAmp>(), reinterpret_cast<void**>(&amp));
    ASSERT_TRUE(amp);
    // Gives the camera a known manual value, so that the reads after the refresh can tell a
    // restored setting from a default.
    ASSERT_EQ(amp->Set(VideoProcAmp_WhiteBalance, 5000, VideoProcAmp_Flags_Manual), S_OK);
    // This camera refuses 0 (below its range): the first failing call's
    // result, and the value read stays.
    EXPECT_EQ(RefreshWhiteBalance(filter), E_INVALIDARG);
    LONG value = 0, flags = 0;
    ASSERT_EQ(amp->Get(VideoProcAmp_WhiteBalance, &value, &flags), S_OK);
    EXPECT_EQ(value, 5000);
    // The mode is part of what must survive: the right value with the automatic flag would let the
    // camera change it again.
    EXPECT_EQ(flags, VideoProcAmp_Flags_Manual);
    EXPECT_EQ(RefreshWhiteBalance(nullptr), E_INVALIDARG);
}

// Each moniker is asked for its FriendlyName, then its Description, before
// the next one: the first device in category order that answers to a name
// wins, whichever of its two names it is.
TEST(MonikerLookup, TheFirstDeviceInCategoryOrderWinsByFriendlyNameOrDescription)
{
    // There is no fixture here, so COM and the filter classes are set up by hand before the
    // machine is loaded and the category is enumerated.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DShow::RegisterGraphClasses();
    DShow::RegisterCaptureFilters();
    // The result is an error text, empty on success. In the records a usb name acts as the
    // Description and a video name as the FriendlyName, so each shared name is held once in either
    // role, in both orders.
    ASSERT_EQ(Devices::Test::UseMachine(R"xml(<?xml version="1.0" encoding="UTF-8"?>
<devices version="1">
  <usb id="a" vid="f0f0" pid="0011" name="Lecture Cam"><video mi="00" name="Alpha"/></usb>
  <usb id="b" vid="f0f0" pid="0012"><video mi="00" name="Lecture Cam"/></usb>
  <usb id="c" vid="f0f0" pid="0013"><video mi="00" name="Podium Cam"/></usb>
  <usb id="d" vid="f0f0" pid="0014" name="Podium Cam"><video mi="00" name="Delta"/></usb>
</devices>
)xml"),
              "");
    const struct {
        const wchar_t* name;
        const wchar_t* found;
    } cases[] = {
        {L"Lecture Cam", L"Alpha"},      // a's Description comes before b's FriendlyName
        {L"Podium Cam", L"Podium Cam"},  // c's FriendlyName comes before d's Description
        {L"Delta", L"Delta"},
        {L"lecture cam", L"(none)"},     // names compare exactly
    };
    for (const auto& c : cases)
        EXPECT_EQ(FoundByName(c.name), c.found) << Win32::ToUtf8(c.name);
    // FoundByName releases its COM pointers before it returns, so none outlives this call.
    CoUninitialize();
}

TEST(VariantText, ConvertsOrThrowsTheComError)
{
    EXPECT_EQ(VariantToString(CComVariant(42L)), L"42");
    CComVariant unknown;
    // An interface variant has no text form. The null pointer also means that there is nothing to
    // release when the variant is cleared.
    unknown.vt = VT_UNKNOWN;
    unknown.punkVal = nullptr;
    EXPECT_THROW(VariantToString(unknown), _com_error);
}

} // namespace
} // namespace DevicesTest
