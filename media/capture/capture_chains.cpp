/*
 * Builds the DirectShow filter chains that run from a capture device to a sampler, one for video
 * and one for audio. Both pick the source filter by the kind of device, testing DV before combined
 * video and audio devices, then pass along the "tail", the last open output pin, which every added
 * filter takes over until FinishChain joins it to the sampler. The chains share state through the
 * graph: the audio chain looks for a DV or mixed source that is already there and draws sound from
 * it before adding its own. Filter names are part of that contract, since some lookups go by name.
 */
#include "media/capture/capture_chains.h"

#include "media/capture/audio_config.h"
#include "media/devices/ds_utils.h"

#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/system_classes.h"
#include "platform/win32/thread.h"

#include <log4cxx/logger.h>

using namespace DunveyDsUtils;

namespace CaptureChains {

namespace {

log4cxx::LoggerPtr CaptureChainsLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CaptureChains");
    return logger;
}

const GUID kVideo = MEDIATYPE_Video;
const GUID kAudio = MEDIATYPE_Audio;

// Keeps the filters of the two roles apart in one graph. AddDvAudioSource spells out the same
// "name Main" and "name Pip" to find the DV filter again, so both places must change together.
CString Suffixed(const wchar_t* name, bool main) { return CString(name) + (main ? L" Main" : L" Pip"); }

// The number is fixed at 0, so a filter name always ends in " - 0".
CString Numbered(const wchar_t* name)
{
    CString text;
    text.Format(L"%s - %d", name, 0);
    return text;
}

// The new filter's unconnected input (video, or any major type) takes the
// tail; its unconnected video output becomes the tail.
HRESULT InsertAfterTail(IGraphBuilder* graph, IPin** tail, IBaseFilter* filter, bool anyMajorType)
{
    // The old tail is released only once the new output is in hand. On failure *tail still holds
    // the caller's pin and reference, even if that pin has been connected meanwhile. The output is
    // looked up after connecting, since many filters offer their output type only then.
    CComPtr<IPin> input, output;
    if (!FindPinByMajorType(filter, PINDIR_INPUT, anyMajorType ? nullptr : &kVideo, &input) ||
        !ConnectPins(graph, *tail, input) || !FindPinByMajorType(filter, PINDIR_OUTPUT, &kVideo, &output))
        return E_FAIL;
    (*tail)->Release();
    *tail = output.Detach();
    return S_OK;
}

// The fields depend on each other: 2 channels * 16 bits / 8 = 4 bytes per block, and 44100 * 4 =
// 176400 bytes per second. Changing one means recomputing the rest.
WAVEFORMATEX DvAudioFormat()
{
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    format.nAvgBytesPerSec = 176400;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    return format;
}

// A mixed source in the graph whose device is this one (same record, equal
// with equal crossbars, or the same capture hardware).
CComPtr<IBaseFilter> FindMixedSource(IGraphBuilder* graph, const CSystemDevice& device)
{
    CComPtr<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(&filters)) || !filters)
        return {};
    const bool both = (device.m_nDeviceType & kDeviceVideoPath) && (device.m_nDeviceType & kDeviceAudio);
    // The Release in the loop header matters: Next writes through CComPtr's operator&, which
    // expects an empty pointer and would otherwise lose a reference. Filters without the mixed
    // source interface are passed over.
    for (CComPtr<IBaseFilter> next; filters->Next(1, &next, nullptr) == S_OK; next.Release()) {
        CComQIPtr<Sorvanti::IMixedSourceControl> control(next.p);
        CSystemDevice own;
        if (!control || FAILED(control->GetDevice(&own)))
            continue;
        const bool ownBoth = (own.m_nDeviceType & kDeviceVideoPath) && (own.m_nDeviceType & kDeviceAudio);
        // The looser comparisons count only when both records cover video and audio; a record with
        // just one of them has to match through SameCaptureDevice.
        if (SameCaptureDevice(&own, &device) ||
            (both && ownBoth && (own.IsSameDevice(device, true, false) || own.IsSameDevice(device, false, true))))
            return next;
    }
    return {};
}

// Reuses the DV filter of a video chain if there is one, main before Pip, and otherwise adds one
// for sound alone. Either way the front end is connected before the audio pin is looked up.
bool AddDvAudioSource(IGraphBuilder* graph, const IAudioConfig& config, IPin** pin)
{
    CComPtr<IBaseFilter> dv;
    for (bool main : {true, false}) {
        CString name;
        name.Format(L"%s %s", kDvFilterName, main ? L"Main" : L"Pip");
        if (SUCCEEDED(graph->FindFilterByName(name, &dv)) && dv)
            break;
        // Empties the pointer before the next lookup writes to it, and leaves it null when neither
        // name is found, which selects the branch that adds a filter.
        dv.Release();
    }
    if (dv) {
        // The video chain configured this filter with SetWantAudio(nullptr). Sound is therefore
        // prepared and given an explicit format here, and the front end is connected again to
        // include it.
        CComQIPtr<Sorvanti::IDvFilterControl> control(dv.p);
        const WAVEFORMATEX format = DvAudioFormat();
        if (!control || FAILED(control->PrepareAudio()) || FAILED(control->SetWantAudio(&format)) ||
            FAILED(control->ConnectFrontEnd()))
            return false;
    } else {
        // The moniker is looked up just to confirm that the device exists; the filter itself gets
        // the device through SetDevice.
        CComPtr<IMoniker> moniker;
        if (!FindVideoDeviceMonikerByPath(config.GetDevicePath(), &moniker) ||
            FAILED(AddFilterByCLSID(graph, Sorvanti::CLSID_DvFilter, kDvFilterName, &dv)))
            return false;
        CComQIPtr<Sorvanti::IDvFilterControl> control(dv.p);
        if (!control || FAILED(control->SetWantVideo(0)) || FAILED(control->SetDevice(config.GetDevice())) ||
            FAILED(control->SetAudioFlags(0)) || FAILED(control->ConnectFrontEnd()))
            return false;
    }
    return FindPinByMajorType(dv, PINDIR_OUTPUT, &kAudio, pin);
}

// A source found in the graph is used as it stands. A new one gets the device and a video request
// of all zeros, where the video chain passes a real rate and size, and only then connects its
// front end.
bool AddMixedAudioSource(IGraphBuilder* graph, const IAudioConfig& config, IPin** pin)
{
    const CSystemDevice* device = config.GetDevice();
    CComPtr<IBaseFilter> source = FindMixedSource(graph, *device);
    if (!source) {
        if (FAILED(AddFilterByCLSID(graph, Sorvanti::CLSID_MixedSourceFilter, kMixedSourceName, &source)))
            return false;
        CComQIPtr<Sorvanti::IMixedSourceControl> control(source.p);
        if (!control || FAILED(control->SetDevice(device)) || FAILED(control->SetWantVideo(0, 0, 0, 0)) ||
            FAILED(control->ConnectFrontEnd()))
            return false;
    }
    return FindPinByMajorType(source, PINDIR_OUTPUT, &kAudio, pin);
}

// Looks the device up by name among the audio input devices, and uses the same name for the filter
// in the graph.
bool AddMicrophone(IGraphBuilder* graph, const IAudioConfig& config, IPin** pin)
{
    CComPtr<IMoniker> moniker;
    CComPtr<IBaseFilter> filter;
    if (!FindDeviceMonikerByName(config.GetDeviceName(), &moniker, CLSID_AudioInputDeviceCategory) ||
        FAILED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter))) ||
        FAILED(graph->AddFilter(filter, config.GetDeviceName())))
        return false;
    return FindPinByMajorType(filter, PINDIR_OUTPUT, &kAudio, pin);
}

// Force Audio straight on the capture pin with the ACM wrapper put between
// them, or else after an ACM wrapper connected to the capture pin.
bool ConvertMicrophone(IGraphBuilder* graph, IPin* capture, const IAudioConfig& config, IPin** out)
{
    // Two attempts. The first joins the pins directly, which fails if Force Audio won't take the
    // microphone's type as it is; the second puts the ACM wrapper in front to convert.
    CComPtr<IPin> forceInput;
    if (InsertForceAudio(graph, capture, out, &forceInput, config.GetForceAudioOption(), false,
                         config.GetWaveFormat())) {
        CComPtr<IBaseFilter> wrapper;
        return SUCCEEDED(InsertAcmWrapper(graph, capture, forceInput, &wrapper));
    }
    CComPtr<IBaseFilter> force, acm;
    CComPtr<IPin> acmInput, acmOutput, forceIn;
    // Relies on the failed first attempt leaving its Force Audio filter in the graph, where it is
    // picked up by name. If InsertForceAudio ever removed its filter on failure, this fallback
    // would stop working.
    if (FAILED(graph->FindFilterByName(kForceAudioName, &force)) || !force ||
        FAILED(AddFilterByCLSID(graph, CLSID_ACMWrapper, nullptr, &acm)) ||
        !FindPinByMajorType(acm, PINDIR_INPUT, nullptr, &acmInput) ||
        FAILED(graph->ConnectDirect(capture, acmInput, nullptr)) ||
        !FindPinByMajorType(acm, PINDIR_OUTPUT, &kAudio, &acmOutput) ||
        !FindPinByMajorType(force, PINDIR_INPUT, &kAudio, &forceIn) ||
        FAILED(graph->ConnectDirect(acmOutput, forceIn, nullptr)))
        return false;
    return FindPinByMajorType(force, PINDIR_OUTPUT, &kAudio, out);
}

} // namespace

// Order of the chain: source, then rotation or colour conversion, then the rate filter, then the
// sampler. False is returned at the first step that fails.
bool BuildVideoChain(CMediaGraph& graph, CMediaSamplerBase* sampler)
{
    auto* details = dynamic_cast<CVideoSamplerDetails*>(sampler);
    ICameraConfig* config = details ? details->GetCameraConfig() : nullptr;
    if (!config)
        return false;
    const bool main = details->IsMainFormat();
    IGraphBuilder* builder = graph.GraphBuilder();
    CComPtr<IPin> tail;
    HRESULT hr = AddVideoSource(&builder, config, main, &tail);
    // Compares with S_OK instead of using FAILED, so any other success code also counts as having
    // no source.
    if (hr != S_OK) {
        LOG4CXX_DEBUG(CaptureChainsLog(), "BuildVideoChain(): no video source, 0x" << std::hex << hr);
        return false;
    }
    // Checks that a rate is known before more filters go in; the value itself is read again where
    // the rate filter is set up.
    float fps = 0;
    if (!config->GetFrameRate(&fps, main))
        return false;
    // The resize filter sets its own output to 24 or 32 bits per pixel, so a rotated chain needs
    // no separate colour filter. Without rotation, DV devices and the detail flags still call for
    // one.
    if (const int rotation = config->GetRotateFlip(); rotation != 0) {
        CComPtr<Sorvanti::IVideoFrameResizeControl> resize;
        if (FAILED(AddVideoFrameResizeFilter(&builder, &tail.p, rotation, details->IsDetailFlag4Set(), &resize)))
            return false;
        graph.SetResize(resize);
    } else if (config->IsDvDevice() || details->IsDetailFlag34Set()) {
        if (FAILED(AddForceColorFilter(&builder, &tail.p,
                                       details->IsDetailFlag4Set() ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_RGB24)))
            return false;
    }
    // DV is left out because its rate has already been set on the DV filter in
    // ConfigureDvVideoFormat.
    if (!config->IsDvDevice() && FAILED(AddFrameRateFilter(&builder, &tail.p, config, main)))
        return false;
    return graph.FinishChain(tail, sampler, false);
}

// Adds and configures the source for the device and returns its video output, still unconnected.
// *out is written only on success, and the caller owns the reference. Wrong arguments give E_FAIL;
// a missing device or an MPEG-2 TS one gives E_INVALIDARG.
HRESULT AddVideoSource(IGraphBuilder** graph, ICameraConfig* config, bool main, IPin** out)
{
    auto* camera = dynamic_cast<CCameraConfig*>(config);
    if (!camera || !graph || !*graph || !out)
        return E_FAIL;
    const CSystemDevice* device = camera->GetDevice();
    if (!camera->IsDeviceValid() || camera->IsMpeg2TsDevice())
        return E_INVALIDARG;
    IGraphBuilder* builder = *graph;
    CComPtr<IBaseFilter> filter;
    CComPtr<IPin> pin;
    if (camera->IsDvDevice()) {
        HRESULT hr = AddFilterByCLSID(builder, Sorvanti::CLSID_DvFilter, Suffixed(kDvFilterName, main), &filter);
        if (FAILED(hr))
            return hr;
        // Sound is declined here (the last argument); the audio chain turns it on later on the
        // same filter.
        hr = ConfigureDvVideoFormat(&filter.p, *camera, THREAD_PRIORITY_NORMAL, main, false);
        if (FAILED(hr))
            return hr;
        if (!FindPinByMajorType(filter, PINDIR_OUTPUT, &kVideo, &pin))
            return E_FAIL;
    } else if (camera->HasVideoAndAudio()) {
        HRESULT hr =
            AddFilterByCLSID(builder, Sorvanti::CLSID_MixedSourceFilter, Suffixed(kMixedSourceName, main), &filter);
        if (FAILED(hr))
            return hr;
        CComQIPtr<Sorvanti::IMixedSourceControl> control(filter.p);
        if (!control)
            return E_FAIL;
        if (FAILED(hr = control->SetDevice(device)))
            return hr;
        float fps = 0;
        int width = 0, height = 0;
        if (!camera->GetFrameRate(&fps, main) || !camera->GetFrameSize(&width, &height, main))
            return E_FAIL;
        // Rate, size and the refusal of sound must be in place before ConnectFrontEnd, which comes
        // last in the condition for that reason.
        if (FAILED(hr = control->SetWantVideo(fps, width, height, 0)) || FAILED(hr = control->SetWantAudio(nullptr)) ||
            FAILED(hr = control->ConnectFrontEnd()))
            return hr;
        if (!FindPinByMajorType(filter, PINDIR_OUTPUT, &kVideo, &pin))
            return E_FAIL;
    } else {
        CComPtr<IMoniker> moniker;
        if (FAILED(FindDeviceMoniker(*device, &moniker, false, &kVideo)) || !moniker)
            return E_FAIL;
        HRESULT hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
        if (FAILED(hr))
            return hr;
        // The filter joins the graph before ApplyFormatToFilter, which is given both. As the
        // output pin is still open, later connections start from the applied format.
        if (FAILED(hr = builder->AddFilter(filter, camera->GetDisplayName())))
            return hr;
        if (!FindPinByMajorType(filter, PINDIR_OUTPUT, &kVideo, &pin) ||
            !camera->ApplyFormatToFilter(graph, &filter.p, main))
            return E_FAIL;
        // One camera model, recognised by its friendly name, gets its white balance refreshed
        // after the format is set. No result is checked, so the chain goes on either way.
        if (device->m_strFriendlyName == kWhiteBalanceNudgeModel)
            RefreshWhiteBalance(filter);
    }
    *out = pin.Detach();
    return S_OK;
}

// Hands the device, rate and resolution to the DV filter and then connects its front end. With
// wantAudio true the filter's audio setting is left untouched rather than switched on.
HRESULT ConfigureDvVideoFormat(IBaseFilter** dvFilter, const CCameraConfig& config, int /*threadPriority*/,
                               bool cameraAsMainVideoSource, bool wantAudio)
{
    if (!config.IsDvDevice() || !dvFilter || !*dvFilter)
        return E_INVALIDARG;
    CComQIPtr<Sorvanti::IDvFilterControl> control(*dvFilter);
    if (!control)
        return E_FAIL;
    HRESULT hr = control->SetDevice(config.GetDevice());
    if (FAILED(hr))
        return hr;
    // Starting values only: GetDvSettings either replaces them or the function gives up.
    float fps = 10.0f;
    int resolution = 1000;
    if (!config.GetDvSettings(&fps, &resolution, cameraAsMainVideoSource))
        return E_FAIL;
    if (FAILED(hr = control->SetFrameRate(fps)) || FAILED(hr = control->SetResolution(resolution)))
        return hr;
    if (!wantAudio && FAILED(hr = control->SetWantAudio(nullptr)))
        return hr;
    hr = control->ConnectFrontEnd();
    // Folds other success codes into S_OK, while errors pass through unchanged.
    return FAILED(hr) ? hr : S_OK;
}

// Sets the target to the rate of the chosen format, not the requested one, and passes on the
// configuration's tolerance. Both are set before the filter is connected behind the tail.
HRESULT AddFrameRateFilter(IGraphBuilder** graph, IPin** tail, ICameraConfig* config, bool main)
{
    auto* camera = dynamic_cast<CCameraConfig*>(config);
    float fps = 0;
    if (!camera || !camera->GetFrameRate(&fps, main) || !graph || !*graph || !tail || !*tail)
        return E_FAIL;
    CComPtr<IBaseFilter> filter;
    HRESULT hr = AddFilterByCLSID(*graph, Sorvanti::CLSID_FrameRateFilter, Numbered(kFrameRateName), &filter);
    if (FAILED(hr))
        return hr;
    CComQIPtr<Sorvanti::IFrameRateControl> control(filter.p);
    if (!control)
        return E_FAIL;
    if (FAILED(hr = control->SetTargetFrameRate(fps)) ||
        FAILED(hr = control->SetSyncSampleTimes(camera->GetFrameRateTolerance())))
        return hr;
    return InsertAfterTail(*graph, tail, filter, false);
}

HRESULT AddForceColorFilter(IGraphBuilder** graph, IPin** tail, const GUID& subtype)
{
    struct Row {
        const GUID* subtype;
        const GUID* clsid;
        const wchar_t* name;
    };
    // Ties each supported subtype to its filter class and graph name. The subtypes are distinct,
    // so the search below can run to the end without a break.
    static const Row kRows[] = {
        {&MEDIASUBTYPE_RGB32, &Sorvanti::CLSID_ForceColor32, L"Dunvey ForceColor 32"},
        {&MEDIASUBTYPE_RGB24, &Sorvanti::CLSID_ForceColor24, L"Dunvey ForceColor 24"},
        {&MEDIASUBTYPE_ARGB32, &Sorvanti::CLSID_ForceColor32a, L"Dunvey Force Color32A"},
        {&MEDIASUBTYPE_RGB555, &Sorvanti::CLSID_ForceColor555, L"Dunvey ForceColor 555"},
        {&MEDIASUBTYPE_RGB565, &Sorvanti::CLSID_ForceColor565, L"Dunvey ForceColor 565"},
        {&MEDIASUBTYPE_RGB8, &Sorvanti::CLSID_ForceColor8, L"Dunvey ForceColor 8"},
    };
    const Row* row = nullptr;
    for (const Row& r : kRows)
        if (IsEqualGUID(*r.subtype, subtype))
            row = &r;
    // An unsupported subtype is reported as E_INVALIDARG before the pointers are looked at, so
    // that code wins when both are wrong.
    if (!row)
        return E_INVALIDARG;
    if (!graph || !*graph || !tail || !*tail)
        return E_FAIL;
    CComPtr<IBaseFilter> filter;
    const HRESULT hr = AddFilterByCLSID(*graph, *row->clsid, row->name, &filter);
    if (FAILED(hr))
        return hr;
    // Accepts an input pin of any major type here, unlike the resize and rate filters, whose input
    // must offer video.
    return InsertAfterTail(*graph, tail, filter, true);
}

HRESULT AddVideoFrameResizeFilter(IGraphBuilder** graph, IPin** tail, int rotateFlipType, bool b32BitColor,
                                  Sorvanti::IVideoFrameResizeControl** out)
{
    if (!graph || !*graph || !tail || !*tail)
        return E_FAIL;
    CComPtr<IBaseFilter> filter;
    HRESULT hr =
        AddFilterByCLSID(*graph, Sorvanti::CLSID_VideoFrameResizeFilter, Numbered(kVideoFrameResizeName), &filter);
    if (FAILED(hr))
        return hr;
    CComQIPtr<Sorvanti::IVideoFrameResizeControl> control(filter.p);
    if (!control)
        return E_FAIL;
    if (FAILED(hr = control->SetPixelFormat(b32BitColor ? kPixelFormat32bppRGB : kPixelFormat24bppRGB)) ||
        FAILED(hr = control->SetInterpolationMode(kInterpolationHighQualityBilinear)) ||
        FAILED(hr = control->SetRotateFlipType(rotateFlipType)))
        return hr;
    // The control is handed out before the filter is connected, so the caller may hold it even
    // when the call fails. BuildVideoChain receives it in a smart pointer, which releases it then.
    if (out)
        *out = control.Detach();
    return InsertAfterTail(*graph, tail, filter, false);
}

// Adds the filter, sets it up and joins it to the upstream pin, either directly or through
// ConnectPins. The filter stays in the graph if the join fails, and ConvertMicrophone builds on
// that.
bool InsertForceAudio(IGraphBuilder* graph, IPin* upstream, IPin** out, IPin** forceAudioInput, bool option,
                      bool intelligentConnect, const WAVEFORMATEX* format)
{
    if (!graph || !upstream || !out)
        return false;
    CComPtr<IBaseFilter> filter;
    if (FAILED(AddFilterByCLSID(graph, Sorvanti::CLSID_ForceAudio, kForceAudioName, &filter)))
        return false;
    // The settings are optional: without the control interface the filter is still connected, and
    // a null format leaves the filter's own in force. They come before the connection so that it
    // is made with them.
    if (CComQIPtr<Sorvanti::IForceAudioControl> control(filter.p); control) {
        control->SetOption(option ? 1 : 0);
        if (format)
            control->SetFormat(format);
    }
    CComPtr<IPin> input;
    if (!FindPinByMajorType(filter, PINDIR_INPUT, &kAudio, &input))
        return false;
    const bool connected = intelligentConnect ? ConnectPins(graph, upstream, input)
                                              : SUCCEEDED(graph->ConnectDirect(upstream, input, nullptr));
    if (!connected || !FindPinByMajorType(filter, PINDIR_OUTPUT, &kAudio, out))
        return false;
    // Filled in only when everything is connected; the caller then owns this reference.
    // ConvertMicrophone uses it to put the ACM wrapper between the two pins.
    if (forceAudioInput)
        *forceAudioInput = input.Detach();
    return true;
}

// Chooses the source in the same order as the video chain, DV first, so that both arrive at the
// same kind of filter for one device. DV and mixed sources connect through ConnectPins, while a
// microphone goes through the direct attempts of ConvertMicrophone.
bool BuildAudioChain(CMediaGraph& graph, CMediaSamplerBase* sampler)
{
    auto* audio = dynamic_cast<CAudioSamplerMF*>(sampler);
    IAudioConfig* config = audio ? audio->GetAudioConfig() : nullptr;
    IGraphBuilder* builder = graph.GraphBuilder();
    if (!config || !builder || !config->IsDeviceValid() || config->IsMpeg2TsDevice())
        return false;
    CComPtr<IPin> source, tail;
    if (config->IsDvDevice()) {
        if (!AddDvAudioSource(builder, *config, &source) ||
            !InsertForceAudio(builder, source, &tail, nullptr, config->GetForceAudioOption(), true,
                              config->GetWaveFormat()))
            return false;
    } else if (config->HasVideoAndAudio()) {
        if (!AddMixedAudioSource(builder, *config, &source) ||
            !InsertForceAudio(builder, source, &tail, nullptr, config->GetForceAudioOption(), true,
                              config->GetWaveFormat()))
            return false;
    } else if (!AddMicrophone(builder, *config, &source) || !ConvertMicrophone(builder, source, *config, &tail)) {
        return false;
    }
    return graph.FinishChain(tail, sampler, true);
}

} // namespace CaptureChains
