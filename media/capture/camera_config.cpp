/*
 * Finds the video formats a camera is to deliver, one for the main picture and one for the
 * picture-in-picture, from requests for area, shape, subtype and frame time. Taking a device or
 * changing a request runs QueryCapabilities, which loads the stored rotation, probes Media
 * Foundation and turns to DirectShow if that doesn't yield both formats. The results rest in
 * m_mtMain and m_mtPip, with the Media Foundation type beside them when it came from there, and
 * the getters read them back. A DV device has no such types: its resolution and rate are computed
 * from the requests alone. The rotation is kept in the profile next to the device it belongs to.
 */
#include "media/capture/camera_config.h"

#include "media/capture/format_chooser.h"
#include "media/devices/ds_utils.h"

#include "platform/dshow/capture/capture.h"
#include "platform/mf/capture/mfidl.h"
#include "platform/mf/video/dxgi_manager.h"
#include "platform/mfc/win_app.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/system_classes.h"
#include "platform/mmtypes/video_info.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <new>

using namespace DunveyDsUtils;

namespace {

// The logger is created at the first call, so it doesn't depend on the order in which static
// objects are initialised.
log4cxx::LoggerPtr CameraConfigLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Media.CameraConfig");
    return logger;
}

constexpr const wchar_t* kRotateFlipEntry = L"RotateFlipType";
// GDI+ RotateFlipType values.
constexpr int kLargestRotateFlip = 7;

// The graph a filter has joined, or null for a null filter and for one outside any graph.
// ChooseDirectShowFormat relies on this to reach the graph from the filter alone.
CComPtr<IGraphBuilder> GraphOf(IBaseFilter* filter)
{
    CComPtr<IGraphBuilder> graph;
    FILTER_INFO info{};
    if (!filter || FAILED(filter->QueryFilterInfo(&info)) || !info.pGraph)
        return graph;
    info.pGraph->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
    // QueryFilterInfo hands out the graph with a reference of its own; without this release the
    // graph would never be freed.
    info.pGraph->Release();
    return graph;
}

// Finds the stream configuration of the filter's video capture pin through a capture graph
// builder, which must know the graph before it can search. Any failure gives null, which
// CapabilityTypes turns into an empty list.
CComPtr<IAMStreamConfig> CaptureStreamConfig(IGraphBuilder* graph, IBaseFilter* filter)
{
    CComPtr<IAMStreamConfig> config;
    CComPtr<ICaptureGraphBuilder2> builder;
    if (!graph || FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_ICaptureGraphBuilder2, reinterpret_cast<void**>(&builder))) ||
        FAILED(builder->SetFiltergraph(graph)))
        return config;
    if (FAILED(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, filter, Com::IidOf<IAMStreamConfig>(),
                                      reinterpret_cast<void**>(&config))))
        config.Release();
    return config;
}

// The capabilities the capture pin reports, each read with a buffer of the
// size the pin gives (never below the structure it stands for).
std::vector<CMediaType> CapabilityTypes(IAMStreamConfig* config)
{
    std::vector<CMediaType> types;
    int count = 0, size = 0;
    if (!config || FAILED(config->GetNumberOfCapabilities(&count, &size)))
        return types;
    std::vector<BYTE> caps(std::max<size_t>(size > 0 ? static_cast<size_t>(size) : 0,
                                            sizeof(VIDEO_STREAM_CONFIG_CAPS)));
    for (int i = 0; i < count; ++i) {
        // The pin allocates each type and the caller must free it, also when the call returned
        // something other than S_OK. Entries that fail are skipped, so a position in the result
        // need not be the pin's capability index.
        AM_MEDIA_TYPE* type = nullptr;
        if (config->GetStreamCaps(i, &type, caps.data()) == S_OK && type)
            types.emplace_back(*type);
        if (type)
            DeleteMediaType(type);
    }
    return types;
}

// The types of the filter's video output pin, an unconnected one first.
std::vector<CMediaType> OutputPinTypes(IBaseFilter* filter)
{
    std::vector<CMediaType> types;
    CComPtr<IPin> pin;
    if (!FindPin(filter, PINDIR_OUTPUT, &MEDIATYPE_Video, true, &pin) &&
        !FindPin(filter, PINDIR_OUTPUT, &MEDIATYPE_Video, false, &pin))
        return types;
    MediaTypeVector listed;
    GetPinMediaTypes(pin, listed);
    for (const AM_MEDIA_TYPE* type : listed)
        types.emplace_back(*type);
    // The vector holds copies by now, so the listed types can be freed.
    FreeMediaTypeList(listed);
    return types;
}

// The time per frame of a video-info block of full size; 0 without one.
REFERENCE_TIME BlockFrameTime(const CMediaType& type)
{
    // Checks the size of the block but not its format type. The time is at the same offset in
    // VIDEOINFOHEADER and VIDEOINFOHEADER2, so both can be read this way.
    if (!type.pbFormat || type.cbFormat < sizeof(VIDEOINFOHEADER))
        return 0;
    REFERENCE_TIME time = 0;
    std::memcpy(&time, type.pbFormat + offsetof(VIDEOINFOHEADER, AvgTimePerFrame), sizeof time);
    return time;
}

// Limits the upper end only: 3000000000 becomes 2147483647, while a smaller side passes as it is.
int ClampedSide(LONGLONG side) { return side > INT_MAX ? INT_MAX : static_cast<int>(side); }

} // namespace

CCameraConfig::CCameraConfig(IResolutionRestrictions* restrictions)
    : CMediaSrcConfig(false), m_pRestrictions(restrictions)
{
    Reset();
}

CCameraConfig::CCameraConfig(IResolutionRestrictions* restrictions, const CString& section)
    : CMediaSrcConfig(section), m_pRestrictions(restrictions)
{
    Reset();
}

CCameraConfig::~CCameraConfig() { SaveRotation(); }

// The copy has its own CMediaType members but shares the Media Foundation types and the device
// manager by reference, and borrows the same restrictions.
ICameraConfig* CCameraConfig::Clone() const { return new (std::nothrow) CCameraConfig(*this); }

// Null, or an object without the interface, clears the manager. The formats are not chosen again;
// the new manager counts from the next Media Foundation probe on.
void CCameraConfig::SetDXGIDeviceManager(IUnknown* manager)
{
    CComPtr<IMFDXGIDeviceManager> given;
    if (manager)
        manager->QueryInterface(Com::IidOf<IMFDXGIDeviceManager>(), reinterpret_cast<void**>(&given));
    if (given != m_pDxgiDeviceManager)
        m_pDxgiDeviceManager = given;
}

bool CCameraConfig::Reset()
{
    CMediaSrcConfig::ResetDevice();
    m_mtMain = CMediaType();
    m_mtPip = CMediaType();
    m_nMainDvResolution = m_nPipDvResolution = 0;
    m_nRotateFlipType = 0;
    // Does nothing unless the device is DV, so the base must have dropped the device before this
    // call.
    ComputeDvSettings();
    // 1000000 units of 100 ns are a tenth of a second. A tolerance set by an owner is lost here,
    // also when a failed SetDevice leads to the reset.
    m_rtFrameRateTolerance = 1000000;
    return true;
}

// --- the device and its formats ---------------------------------------------------------

bool CCameraConfig::SetDevice(const CSystemDevice* device)
{
    // The base decides whether the device is acceptable; the types of the previous device are
    // dropped either way before the new one is probed.
    const bool accepted = CMediaSrcConfig::SetDevice(device);
    m_mtMain = CMediaType();
    m_mtPip = CMediaType();
    // Formats are sought only for an accepted device. If either step fails, Reset also takes back
    // the device the base may already have stored.
    const bool chosen = accepted && QueryCapabilities(true);
    if (!chosen)
        Reset();
    return chosen;
}

bool CCameraConfig::QueryCapabilities(bool save)
{
    // Must come before the save below, which writes m_nRotateFlipType back: saving first would
    // replace the stored rotation of this device with the current one.
    LoadRotation();
    // Also true for a DV device, whose settings are computed there without opening a source, so
    // DirectShow is not tried for it.
    const bool throughMediaFoundation = ProbeMediaFoundation();
    const bool chosen = throughMediaFoundation || ProbeDirectShow();
    if (chosen) {
        int w = 0, h = 0, pw = 0, ph = 0;
        GetFrameSize(&w, &h, true);
        GetFrameSize(&pw, &ph, false);
        LOG4CXX_DEBUG(CameraConfigLog(), "QueryCapabilities(): " << Win32::ToUtf8(m_device.m_strFriendlyName.GetString())
                                                        << ": main " << w << "x" << h << ", pip " << pw << "x" << ph
                                                        << (throughMediaFoundation ? " (Media Foundation)"
                                                                                   : " (DirectShow)"));
    }
    if (save && chosen && IsDeviceValid())
        SaveRotation();
    return chosen;
}

// Stores the requests for both pictures and probes the device once for all of them. The outcome
// shows only through the getters, as nothing is returned.
void CCameraConfig::SetRequestedFormats(UINT mainArea, const GUID* mainSubtype, const REFERENCE_TIME* mainFrameTime,
                                        UINT pipArea, const GUID* pipSubtype, const REFERENCE_TIME* pipFrameTime,
                                        bool matchFrameRate, double mainAspect, double pipAspect)
{
    const GUID mainType = mainSubtype ? *mainSubtype : GUID_NULL;
    const GUID pipType = pipSubtype ? *pipSubtype : GUID_NULL;
    const REFERENCE_TIME mainTime = mainFrameTime ? *mainFrameTime : m_rtMainFrameTime;
    const REFERENCE_TIME pipTime = pipFrameTime ? *pipFrameTime : m_rtPipFrameTime;
    // Probing opens the device, so a repeated request must end here. The exact comparison of the
    // shapes is enough because they are stored just as they were given.
    if (mainArea == m_nMainArea && std::memcmp(&mainType, &m_guidMainSubtype, sizeof(GUID)) == 0 &&
        mainTime == m_rtMainFrameTime && pipArea == m_nPipArea &&
        std::memcmp(&pipType, &m_guidPipSubtype, sizeof(GUID)) == 0 && pipTime == m_rtPipFrameTime &&
        matchFrameRate == m_bMatchFrameRate && mainAspect == m_dMainAspect && pipAspect == m_dPipAspect)
        return;
    m_nMainArea = mainArea;
    m_guidMainSubtype = mainType;
    m_rtMainFrameTime = mainTime;
    m_nPipArea = pipArea;
    m_guidPipSubtype = pipType;
    m_rtPipFrameTime = pipTime;
    m_bMatchFrameRate = matchFrameRate;
    m_dMainAspect = mainAspect;
    m_dPipAspect = pipAspect;
    // Without a device the requests merely wait for the next SetDevice. The rotation is not
    // written, since no device was newly taken.
    if (IsDeviceValid())
        QueryCapabilities(false);
}

void CCameraConfig::SetRequestedAreas(const UINT* mainArea, const REFERENCE_TIME* mainFrameTime, const UINT* pipArea,
                                      const REFERENCE_TIME* pipFrameTime)
{
    SetRequestedFormats(mainArea ? *mainArea : m_nMainArea, &GUID_NULL, mainFrameTime, pipArea ? *pipArea : m_nPipArea,
                        &GUID_NULL, pipFrameTime, false, -1.0, -1.0);
}

// 1280 by 720 becomes an area of 921600 and a shape of about 1.78, from which
// GetRequestedFrameSize works the sides out again. A width of 0 gives shape 0, for which that
// method returns false.
void CCameraConfig::SetYuy2Format(UINT width, UINT height, const REFERENCE_TIME* frameTime)
{
    // A side of 0 has no shape to ask for.
    const double aspect = height == 0 ? -1.0 : std::fabs(static_cast<double>(width) / static_cast<double>(height));
    SetRequestedFormats(width * height, &MFVideoFormat_YUY2, frameTime, width * height, &MFVideoFormat_YUY2,
                        frameTime, true, aspect, aspect);
}

CameraFormat::Request CCameraConfig::RequestOf(bool main) const
{
    CameraFormat::Request request;
    request.area = main ? m_nMainArea : m_nPipArea;
    request.aspect = main ? m_dMainAspect : m_dPipAspect;
    request.frameTime = main ? m_rtMainFrameTime : m_rtPipFrameTime;
    request.subtype = main ? m_guidMainSubtype : m_guidPipSubtype;
    return request;
}

// Asked anew at each choice, so a changed restriction takes effect the next time formats are
// chosen. Without a restrictions object nothing is restricted.
bool CCameraConfig::Restricted() const { return m_pRestrictions && m_pRestrictions->GetResolutionRestricted(); }

bool CCameraConfig::ProbeMediaFoundation()
{
    // A DV device succeeds here without any media type; its frame size and rate come from the DV
    // settings.
    if (IsDeviceValid() && !IsMpeg2TsDevice() && IsDvDevice())
        return ComputeDvSettings();
    bool chosen = false;
    CComPtr<IMFMediaSource> source;
    if (IsDeviceValid() && !IsMpeg2TsDevice() &&
        SUCCEEDED(CreateMfDeviceSource(m_device.m_strDevicePath, true, &source))) {
        std::vector<CComPtr<IMFMediaType>> types;
        // Both pictures are chosen from the same list, and the second only if the first succeeded.
        if (SUCCEEDED(GetSupportedMediaTypes(source, types)))
            chosen = KeepMediaFoundationChoice(types, true) && KeepMediaFoundationChoice(types, false);
        // A media source must be shut down by whoever created it, or the camera may stay in use.
        // The chosen types hold their own references and outlast it.
        source->Shutdown();
    }
    // Half a choice would leave Media Foundation types beside the DirectShow
    // ones that replace them.
    if (!chosen) {
        m_pMainMFType.Release();
        m_pPipMFType.Release();
    }
    return chosen;
}

// Chooses one type and stores it in two forms: converted to DirectShow for the size and rate
// getters, and as it is for GetMFMediaType.
bool CCameraConfig::KeepMediaFoundationChoice(const std::vector<CComPtr<IMFMediaType>>& types, bool main)
{
    const int index =
        CameraFormat::ChooseFormat(types, RequestOf(main), MFMediaType_Video, Restricted(), m_bMatchFrameRate,
                                   m_pDxgiDeviceManager);
    if (index < 0)
        return false;
    AM_MEDIA_TYPE* converted = nullptr;
    if (FAILED(MFCreateAMMediaTypeFromMFMediaType(types[static_cast<size_t>(index)], GUID_NULL, &converted)) ||
        !converted)
        return false;
    // Set makes a copy, so the converted type is freed whether or not that worked. The Media
    // Foundation type is stored last, when its DirectShow form is in place.
    const HRESULT hr = (main ? m_mtMain : m_mtPip).Set(*converted);
    DeleteMediaType(converted);
    if (FAILED(hr))
        return false;
    (main ? m_pMainMFType : m_pPipMFType) = types[static_cast<size_t>(index)];
    return true;
}

// Builds a graph just for the probe and binds the device's filter into it. The formats stay behind
// in the members; graph and filter go when the method returns.
bool CCameraConfig::ProbeDirectShow()
{
    CComPtr<IGraphBuilder> graph;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph))))
        return false;
    CComPtr<IMoniker> moniker;
    CComPtr<IBaseFilter> filter;
    if (FAILED(FindDeviceMoniker(m_device, &moniker, false)) ||
        FAILED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter))))
        return false;
    // The filter must be in a graph before the choice, because ChooseDirectShowFormat asks the
    // filter for its graph and gives up without one.
    const HRESULT added = AddFilterToGraphIfNotInUse(graph, filter, m_device.m_strDisplayName);
    if (FAILED(added))
        return false;
    const bool chosen = ChooseDirectShowFormat(filter, true) && ChooseDirectShowFormat(filter, false);
    // S_OK means the filter was added here. With another success code it was already in use, and
    // removing it would not be this method's business.
    if (added == S_OK)
        graph->RemoveFilter(filter);
    return chosen;
}

bool CCameraConfig::ChooseDirectShowFormat(IBaseFilter* filter, bool main)
{
    // Here an MPEG-2 transport stream device fails for good, as the Media Foundation probe passes
    // it over too; QueryCapabilities returns false for it.
    if (IsMpeg2TsDevice() || IsDvDevice() || !filter)
        return false;
    CComPtr<IGraphBuilder> graph = GraphOf(filter);
    if (!graph)
        return false;
    CMediaType& target = main ? m_mtMain : m_mtPip;
    // A null major type makes the target invalid, so the IsValid test below can tell whether one
    // of the two attempts filled it.
    target.majortype = GUID_NULL;
    target.subtype = GUID_NULL;
    const CameraFormat::Request request = RequestOf(main);

    auto choose = [&](const std::vector<CMediaType>& offered) {
        std::vector<CComPtr<IMFMediaType>> converted;
        // The index found in the converted list is used on the offered one, so the conversion has
        // to keep both lists in step, one entry for each type and in the same order.
        ConvertAmMediaTypes(offered, converted);
        const int index = CameraFormat::ChooseFormat(converted, request, MFMediaType_Video, Restricted(),
                                                     m_bMatchFrameRate, nullptr);
        if (index >= 0)
            target = offered[static_cast<size_t>(index)];
        return index >= 0;
    };
    // The pin's capabilities come first; the types its output pin lists are used only when none of
    // those fits.
    if (!choose(CapabilityTypes(CaptureStreamConfig(graph, filter))))
        choose(OutputPinTypes(filter));
    // A type that was found is given the requested frame time in place of the offered one. If none
    // was found, a default type is built from the request, so a device without a suitable type can
    // still succeed.
    if (target.IsValid())
        SetAvgTimePerFrame(target, request.frameTime);
    else if (!CameraFormat::BuildDefaultMediaType(request, target))
        return false;
    // This format's Media Foundation form is now the DirectShow type's.
    (main ? m_pMainMFType : m_pPipMFType).Release();
    return true;
}

// Derives everything from the requests and asks the device nothing. A frame time of 1000000 stands
// for 10 frames a second.
bool CCameraConfig::ComputeDvSettings()
{
    if (!IsDvDevice())
        return false;
    m_nMainDvResolution = CameraFormat::DvResolutionForArea(m_nMainArea);
    m_nPipDvResolution = CameraFormat::DvResolutionForArea(m_nPipArea);
    m_flMainDvFrameRate = CameraFormat::RoundedFrameRate(m_rtMainFrameTime);
    m_flPipDvFrameRate = CameraFormat::RoundedFrameRate(m_rtPipFrameTime);
    return true;
}

// Overwrites the stored choice for this picture with what the live filter offers. If SetFormat
// then fails, the new choice stays stored although the pin hasn't taken it.
bool CCameraConfig::ApplyFormatToFilter(IGraphBuilder** graph, IBaseFilter** captureFilter, bool main)
{
    if (!IsDeviceValid() || IsMpeg2TsDevice() || IsDvDevice() || !graph || !*graph || !captureFilter ||
        !*captureFilter)
        return false;
    // Fetched before choosing, so a filter without a configurable capture pin leaves the stored
    // format as it was.
    CComPtr<IAMStreamConfig> config = CaptureStreamConfig(*graph, *captureFilter);
    if (!config || !ChooseDirectShowFormat(*captureFilter, main))
        return false;
    return SUCCEEDED(config->SetFormat(&(main ? m_mtMain : m_mtPip)));
}

// --- what was chosen --------------------------------------------------------------------

bool CCameraConfig::GetFrameRate(float* fps, bool main) const
{
    if (!fps)
        return false;
    *fps = 0;
    if (!IsDeviceValid() || IsMpeg2TsDevice())
        return false;
    if (IsDvDevice()) {
        *fps = main ? m_flMainDvFrameRate : m_flPipDvFrameRate;
        return true;
    }
    // A time of 0 means there is no usable block or no rate given, and no rate can be worked out
    // from it. A time of 333333 is about 30 frames a second.
    const REFERENCE_TIME time = BlockFrameTime(Chosen(main));
    if (time == 0)
        return false;
    *fps = CameraFormat::RoundedFrameRate(time);
    return true;
}

// On failure the outputs keep their old values, unlike in GetFrameRate, which sets its output to 0
// first.
bool CCameraConfig::GetFrameSize(int* width, int* height, bool main) const
{
    if (!width || !height || !IsDeviceValid() || IsMpeg2TsDevice())
        return false;
    if (IsDvDevice()) {
        CameraFormat::DvFrameSize(main ? m_nMainDvResolution : m_nPipDvResolution, width, height);
        return true;
    }
    const CMediaType& chosen = Chosen(main);
    // A negative height marks a top-down picture, so -720 is reported as 720. LONG_MIN has no
    // positive counterpart and would overflow in abs, hence the special case.
    LONG w = 0, h = 0;
    if (chosen.IsPartiallySpecified() || !GetVideoFormatInfo(chosen, &w, &h, nullptr))
        return false;
    *width = w;
    *height = h == LONG_MIN ? LONG_MAX : std::abs(h);
    return true;
}

// The caller receives a reference and must release it.
HRESULT CCameraConfig::GetMFMediaType(IMFMediaType** type, bool main) const
{
    if (!type)
        return E_POINTER;
    const CMediaType& chosen = Chosen(main);
    if (chosen.IsPartiallySpecified())
        return E_UNEXPECTED;
    // A kept type is handed out itself, not as a copy, so a change made to it by the caller also
    // shows here. DirectShow choices are converted into a new object at each call instead.
    if (const CComPtr<IMFMediaType>& kept = main ? m_pMainMFType : m_pPipMFType) {
        *type = kept;
        kept.p->AddRef();
        return S_OK;
    }
    CComPtr<IMFMediaType> made;
    HRESULT hr = MFCreateMediaType(&made);
    if (SUCCEEDED(hr))
        hr = MFInitMediaTypeFromAMMediaType(made, &chosen);
    if (FAILED(hr))
        return hr;
    *type = made.Detach();
    return S_OK;
}

bool CCameraConfig::GetMediaType(CMediaType* type, bool main) const
{
    const CMediaType& chosen = Chosen(main);
    if (!type || chosen.IsPartiallySpecified())
        return false;
    return SUCCEEDED(type->Set(chosen));
}

bool CCameraConfig::GetRequestedFrameRate(float* fps, bool main) const
{
    if (!fps)
        return false;
    *fps = CameraFormat::RoundedFrameRate(main ? m_rtMainFrameTime : m_rtPipFrameTime);
    return true;
}

// Writing the test as !(aspect > 0) refuses -1, 0 and NaN alike. The sides are computed in 64 bits
// and clamped, as an extreme shape can make one exceed an int.
bool CCameraConfig::GetRequestedFrameSize(int* width, int* height, bool main) const
{
    const double aspect = main ? m_dMainAspect : m_dPipAspect;
    if (!width || !height || !(aspect > 0))
        return false;
    LONGLONG w = 0, h = 0;
    CameraFormat::SizeForArea(main ? m_nMainArea : m_nPipArea, aspect, &w, &h);
    *width = ClampedSide(w);
    *height = ClampedSide(h);
    return true;
}

bool CCameraConfig::GetDvSettings(float* fps, int* dvResolution, bool main) const
{
    if (!IsDvDevice() || !fps || !dvResolution)
        return false;
    *fps = main ? m_flMainDvFrameRate : m_flPipDvFrameRate;
    *dvResolution = main ? m_nMainDvResolution : m_nPipDvResolution;
    return true;
}

// Takes any value and doesn't write it to the profile; that happens in SaveRotation. One outside 0
// to 7 would come back from LoadRotation as 0.
bool CCameraConfig::SetRotateFlip(int rotateFlip)
{
    m_nRotateFlipType = rotateFlip;
    return true;
}

// --- the rotation in the profile ----------------------------------------------------------

bool CCameraConfig::LoadRotation()
{
    CWinApp* app = AfxGetApp();
    if (!app || !IsDeviceValid() || ProfileSection().IsEmpty() || IsMpeg2TsDevice())
        return false;
    // The rotation counts only if the device stored beside it is the current one. Otherwise
    // m_nRotateFlipType stays as it is.
    CSystemDevice stored;
    if (!stored.LoadFromProfile(PathKey()) || !m_device.IsSameDevice(stored, true, true))
        return false;
    // A stored 9 becomes 0, and so does 0xFFFFFFFF, which the cast turns into -1.
    const int value = static_cast<int>(app->GetProfileInt(PathKey(), kRotateFlipEntry, 0));
    m_nRotateFlipType = value >= 0 && value <= kLargestRotateFlip ? value : 0;
    return true;
}

bool CCameraConfig::SaveRotation()
{
    CWinApp* app = AfxGetApp();
    if (!app || !IsDeviceValid() || ProfileSection().IsEmpty() || IsMpeg2TsDevice())
        return false;
    // The device is stored with the rotation because LoadRotation compares it before using the
    // value. The rotation is written even if this fails, since the write stands before the &&
    // below.
    const bool saved = m_device.SaveToProfile(PathKey());
    return app->WriteProfileInt(PathKey(), kRotateFlipEntry, m_nRotateFlipType) && saved;
}
