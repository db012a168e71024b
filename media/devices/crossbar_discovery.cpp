/*
 * Works out which video inputs of an analog card can reach its capture filter, by building a
 * temporary filter graph and questioning the crossbar in front of that filter.
 * ExpandCrossbarDevices walks a device list; for each video record DiscoverRoutes builds the
 * graph, lets FindCrossbarForFilter find or connect the crossbar, and tests its inputs one by one.
 * A pin is known both by its crossbar index per direction and by its position in the filter's pin
 * list, and two helpers convert between these. S_FALSE means that nothing was found and is not an
 * error, so SUCCEEDED alone does not prove a result.
 */
#include "media/devices/crossbar_discovery.h"

#include "media/devices/ds_utils.h"

#include "platform/com/property_bag.h"
#include "platform/mmtypes/dshow_guids.h"

namespace DunveyDsUtils {
namespace {

constexpr LONG kVideoDecoderOut = PhysConn_Video_VideoDecoder; // 12
constexpr LONG kAudioDecoderOut = PhysConn_Audio_AudioDecoder; // 0x1009

// A null object or a refused interface both give an empty pointer, so callers test the result and
// not an HRESULT.
template <class I>
CComPtr<I> Query(IUnknown* object)
{
    CComPtr<I> result;
    if (object)
        object->QueryInterface(Com::IidOf<I>(), reinterpret_cast<void**>(&result));
    return result;
}

// Any failure, a missing value or a value that is not a string gives an empty string. An empty
// DevicePath then fails the length test in SameHardware, so such a moniker matches nothing.
CString BagString(IMoniker* moniker, LPCOLESTR name)
{
    CComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))))
        return CString();
    CComVariant v;
    if (FAILED(bag->Read(name, &v, nullptr)) || v.vt != VT_BSTR || !v.bstrVal)
        return CString();
    return CString(v.bstrVal);
}

// The capture path up to its third '#' (counting from the second character).
int HardwarePrefixLength(const CString& path)
{
    // For \\?\a#b#c#d the '#' signs stand at 5, 7 and 9, so the result is 9 and the prefix is
    // \\?\a#b#c. With fewer than three the result is 0, which SameHardware takes as no match.
    int found = 0;
    for (int i = 1; i < path.GetLength(); ++i)
        if (path.GetAt(i) == L'#' && ++found == 3)
            return i;
    return 0;
}

// Two filters of one card differ only after the prefix, so the rest of the paths is left out. The
// comparison is case sensitive, and both paths must be longer than the prefix.
bool SameHardware(const CString& capturePath, const CString& crossbarPath)
{
    const int length = HardwarePrefixLength(capturePath);
    if (length <= 0 || length >= capturePath.GetLength() || length >= crossbarPath.GetLength())
        return false;
    return capturePath.Left(length) == crossbarPath.Left(length);
}

CComPtr<IBaseFilter> FilterOfPin(IPin* pin)
{
    CComPtr<IBaseFilter> filter;
    PIN_INFO info{};
    if (pin && SUCCEEDED(pin->QueryPinInfo(&info)) && info.pFilter) {
        // QueryPinInfo hands out a reference to the filter and the assignment adds a second one,
        // so the first is released here. Without that the filter would leak on every call.
        filter = info.pFilter;
        info.pFilter->Release();
    }
    return filter;
}

} // namespace

HRESULT ListCrossbarRoutes(const CSystemDevice& device, DeviceVector& routes)
{
    const CCrossbar fresh;
    // A device that already has a route passes it on as the template, so fields that discovery
    // does not set keep their values in the new records.
    return DiscoverRoutes(device.m_pCrossbar ? *device.m_pCrossbar : fresh, device, routes);
}

// The routes are cleared first, so device must not be an element of that vector. After an error
// the vector may hold the routes found up to then; ExpandCrossbarDevices ignores them.
HRESULT DiscoverRoutes(const CCrossbar& templateCrossbar, const CSystemDevice& device, DeviceVector& routes)
{
    routes.clear();
    if (!device.IsUsable())
        return E_INVALIDARG;
    CComPtr<IGraphBuilder> graph;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&graph));
    if (FAILED(hr))
        return hr;
    CComPtr<IMoniker> moniker;
    hr = FindDeviceMoniker(device, &moniker, false);
    if (FAILED(hr))
        return hr;
    CComPtr<IBaseFilter> filter;
    hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    if (FAILED(hr))
        return hr;
    // The filter must be in a graph before the search below, because FindCrossbarForFilter takes
    // the graph from the filter itself and answers VFW_E_NOT_IN_GRAPH without one.
    hr = AddFilterToGraphIfNotInUse(graph, filter, templateCrossbar.m_strFriendlyName);
    if (FAILED(hr))
        return hr;

    CComPtr<IAMCrossbar> crossbar;
    LONG output = -1;
    hr = FindCrossbarForFilter(filter, &crossbar, &output, device.m_strDevicePath);
    if (hr != S_OK || !crossbar) {
        // Leave the graph without its filters whatever was found.
        graph->RemoveFilter(filter);
        return hr == S_OK ? S_OK : hr;
    }
    // Common exit once a crossbar is held. The filter interface is queried before the crossbar
    // pointer is released, since it is needed to take the crossbar out of the graph.
    auto done = [&](HRESULT result) {
        CComPtr<IBaseFilter> bar = Query<IBaseFilter>(crossbar);
        crossbar.Release();
        if (bar)
            graph->RemoveFilter(bar);
        graph->RemoveFilter(filter);
        return result;
    };

    LONG outputs = 0, inputs = 0, related = -1, outputType = 0;
    // For the video output in use, related receives the index of the output paired with it, which
    // is where the sound of the same source leaves.
    if (FAILED(crossbar->get_PinCounts(&outputs, &inputs)) ||
        FAILED(crossbar->get_CrossbarPinInfo(FALSE, output, &related, &outputType)))
        return done(E_FAIL);
    for (LONG i = 0; i < inputs; ++i) {
        LONG inRelated = -1, inType = 0;
        if (FAILED(crossbar->get_CrossbarPinInfo(TRUE, i, &inRelated, &inType)))
            return done(E_FAIL);
        // Connector types from 0x1000 up are audio. CanRoute answers S_FALSE for an impossible
        // route, which FAILED would let through, hence the comparison with S_OK.
        if (inType >= 0x1000 || crossbar->CanRoute(output, i) != S_OK)
            continue;
        CComPtr<IPin> pin;
        if (FAILED(GetCrossbarPin(crossbar, i, true, &pin)) || !pin)
            continue;
        CSystemDevice entry = device;
        CCrossbar route = templateCrossbar;
        route.m_lXBarVidIn = i;
        route.m_lXBarVidOut = output;
        route.m_lXBarVidType = inType;
        // A card without a usable related output still gets its video route. S_FALSE from the
        // helper also passes, and the audio fields then stay as the template had them.
        if (related >= 0 && related < outputs && related != output) {
            hr = GetRelatedAudioRoute(route, crossbar, related);
            if (FAILED(hr))
                return done(hr);
        }
        entry.SetCrossbar(route);
        routes.push_back(entry);
    }
    return done(S_OK);
}

HRESULT FindCrossbarForFilter(IBaseFilter* capture, IAMCrossbar** crossbar, LONG* outputIndex,
                              const CString& devicePath)
{
    // Set before the argument checks, so the caller reads -1 after every failure that had a place
    // to write to.
    if (outputIndex)
        *outputIndex = -1;
    // The crossbar pointer must come in empty, because it is overwritten at the end without a
    // release.
    if (devicePath.IsEmpty() || !capture || !crossbar || *crossbar || !outputIndex)
        return E_INVALIDARG;
    CComPtr<IPin> analogIn;
    if (FindPinByCategory(capture, PINDIR_INPUT, &PIN_CATEGORY_ANALOGVIDEOIN, false, &analogIn) != S_OK)
        return S_FALSE;
    FILTER_INFO info{};
    if (FAILED(capture->QueryFilterInfo(&info)) || !info.pGraph)
        return VFW_E_NOT_IN_GRAPH;
    CComPtr<IFilterGraph> filterGraph;
    // QueryFilterInfo returned the graph with a reference; Attach takes that one over without
    // adding another.
    filterGraph.Attach(info.pGraph);
    CComPtr<IGraphBuilder> graph = Query<IGraphBuilder>(filterGraph);
    CComPtr<ICaptureGraphBuilder2> builder;
    HRESULT hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ICaptureGraphBuilder2, reinterpret_cast<void**>(&builder));
    if (FAILED(hr) || !graph)
        return FAILED(hr) ? hr : E_FAIL;
    builder->SetFiltergraph(graph);

    CComPtr<IAMCrossbar> found;
    // The crossbar with the same hardware path is tried first. Only when that fails is the graph
    // builder asked to look upstream of the capture filter, for interleaved and then for plain
    // video.
    if (AddSamePathCrossbar(graph, analogIn, devicePath, &found) != S_OK) {
        found.Release();
        if (FAILED(builder->FindInterface(&LOOK_UPSTREAM_ONLY, &MEDIATYPE_Interleaved, capture, Com::IidOf<IAMCrossbar>(),
                                          reinterpret_cast<void**>(&found))) &&
            FAILED(builder->FindInterface(&LOOK_UPSTREAM_ONLY, &MEDIATYPE_Video, capture, Com::IidOf<IAMCrossbar>(),
                                          reinterpret_cast<void**>(&found))))
            return S_FALSE;
    }
    // The output index is derived from the pin that feeds the analog input, so a crossbar that was
    // found but is not connected counts as none.
    CComPtr<IPin> connected;
    if (FAILED(analogIn->ConnectedTo(&connected)) || !connected)
        return S_FALSE;
    // The crossbar that is really wired to the input wins over the one found above; otherwise the
    // index would be looked up on the wrong filter.
    CComPtr<IAMCrossbar> feeding = Query<IAMCrossbar>(FilterOfPin(connected));
    if (feeding && feeding != found)
        found = feeding;
    if (!found)
        return S_FALSE;
    if (FAILED(FindCrossbarOutputIndex(found, outputIndex, connected)))
        return E_FAIL;
    *crossbar = found.Detach();
    return S_OK;
}

// On S_OK the crossbar stays in the graph, connected to the analog input, and the caller owns the
// reference. A reference already in *crossbar is released on a match or at the end of the search,
// so it must be null or owned.
HRESULT AddSamePathCrossbar(IGraphBuilder* graph, IPin* analogVideoIn, const CString& devicePath,
                            IAMCrossbar** crossbar)
{
    if (devicePath.IsEmpty() || !graph || !analogVideoIn || !crossbar)
        return E_INVALIDARG;
    CComPtr<ICreateDevEnum> devices;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  reinterpret_cast<void**>(&devices));
    if (FAILED(hr))
        return hr;
    CComPtr<IEnumMoniker> list;
    if (devices->CreateClassEnumerator(AM_KSCATEGORY_CROSSBAR, &list, 0) != S_OK || !list)
        return S_FALSE;
    CComPtr<IBaseFilter> capture = FilterOfPin(analogVideoIn);
    for (;;) {
        CComPtr<IMoniker> moniker;
        ULONG fetched = 0;
        if (list->Next(1, &moniker, &fetched) != S_OK || !moniker)
            break;
        if (!SameHardware(devicePath, BagString(moniker, L"DevicePath")))
            continue;
        CComPtr<IBaseFilter> filter;
        if (FAILED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter))))
            continue;
        // A crossbar from an earlier round matched by path but could not be connected; its
        // reference goes before the next one is stored.
        if (*crossbar) {
            (*crossbar)->Release();
            *crossbar = nullptr;
        }
        CComPtr<IAMCrossbar> bar = Query<IAMCrossbar>(filter);
        if (!bar || FAILED(graph->AddFilter(filter, BagString(moniker, L"FriendlyName"))))
            continue;
        *crossbar = bar.Detach();
        LONG outputs = 0, inputs = 0;
        (*crossbar)->get_PinCounts(&outputs, &inputs);
        // Only video decoder outputs are tried, and the first that connects ends the search. If
        // the pin counts cannot be read, outputs stays 0 and the filter is removed again below.
        for (LONG i = 0; i < outputs; ++i) {
            LONG related = -1, type = 0;
            if (FAILED((*crossbar)->get_CrossbarPinInfo(FALSE, i, &related, &type)) || type != kVideoDecoderOut)
                continue;
            CComPtr<IPin> out;
            if (FAILED(GetCrossbarPin(*crossbar, i, false, &out)) || !out ||
                FAILED(graph->ConnectDirect(out, analogVideoIn, nullptr)))
                continue;
            CComPtr<IPin> audioIn;
            LONG audioRelated = -1, audioType = 0;
            // The audio connection is an extra: its result is not checked, and S_OK stands for the
            // video connection alone.
            if (FindPinByMajorType(capture, PINDIR_INPUT, &MEDIATYPE_AnalogAudio, &audioIn) && related >= 0 &&
                SUCCEEDED((*crossbar)->get_CrossbarPinInfo(FALSE, related, &audioRelated, &audioType)) &&
                audioType == kAudioDecoderOut) {
                CComPtr<IPin> audioOut;
                if (SUCCEEDED(GetCrossbarPin(*crossbar, related, false, &audioOut)) && audioOut)
                    graph->ConnectDirect(audioOut, audioIn, nullptr);
            }
            return S_OK;
        }
        graph->RemoveFilter(filter);
    }
    if (*crossbar) {
        (*crossbar)->Release();
        *crossbar = nullptr;
    }
    return S_FALSE;
}

// Takes the first audio input that can reach the given output. With S_FALSE or an error the record
// is left untouched.
HRESULT GetRelatedAudioRoute(CCrossbar& record, IAMCrossbar* crossbar, LONG relatedOutput)
{
    if (relatedOutput < 0 || !crossbar)
        return E_FAIL;
    LONG outputs = 0, inputs = 0;
    if (FAILED(crossbar->get_PinCounts(&outputs, &inputs)))
        return E_FAIL;
    for (LONG i = 0; i < inputs; ++i) {
        LONG related = -1, type = 0;
        if (FAILED(crossbar->get_CrossbarPinInfo(TRUE, i, &related, &type)))
            return E_FAIL;
        if (type > 0x0FFF && crossbar->CanRoute(relatedOutput, i) == S_OK) {
            record.m_lXBarAudIn = i;
            record.m_lXBarAudOut = relatedOutput;
            record.m_lXBarAudType = type;
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT FindCrossbarOutputIndex(IAMCrossbar* crossbar, LONG* index, IPin* connectedPin)
{
    if (!crossbar || !index || !connectedPin)
        return E_POINTER;
    LONG outputs = 0, inputs = 0;
    if (FAILED(crossbar->get_PinCounts(&outputs, &inputs)))
        return E_FAIL;
    CComPtr<IBaseFilter> filter = Query<IBaseFilter>(crossbar);
    CComPtr<IEnumPins> pins;
    if (!filter || FAILED(filter->EnumPins(&pins)) || !pins)
        return E_FAIL;
    // COM guarantees pointer identity only for IUnknown, so both pins are compared through it and
    // not as IPin pointers.
    CComPtr<IUnknown> wanted = Query<IUnknown>(connectedPin);
    for (LONG position = 0;; ++position) {
        CComPtr<IPin> pin;
        ULONG fetched = 0;
        if (pins->Next(1, &pin, &fetched) != S_OK || !pin)
            return E_FAIL;
        if (Query<IUnknown>(pin) == wanted) {
            *index = position - inputs;
            return S_OK;
        }
    }
}

HRESULT GetCrossbarPin(IAMCrossbar* crossbar, LONG index, bool isInput, IPin** pin)
{
    if (index < 0 || !crossbar || !pin)
        return E_FAIL;
    LONG outputs = 0, inputs = 0;
    if (FAILED(crossbar->get_PinCounts(&outputs, &inputs)))
        return E_FAIL;
    if (isInput ? index >= inputs : index >= outputs)
        return E_FAIL;
    // The reverse of FindCrossbarOutputIndex: with 3 inputs, output 1 is at position 4 and input 1
    // at position 1.
    const LONG position = isInput ? index : index + inputs;
    CComPtr<IBaseFilter> filter = Query<IBaseFilter>(crossbar);
    CComPtr<IEnumPins> pins;
    if (!filter || FAILED(filter->EnumPins(&pins)) || !pins)
        return E_FAIL;
    if (position > 0 && pins->Skip(static_cast<ULONG>(position)) != S_OK)
        return E_FAIL;
    ULONG fetched = 0;
    return pins->Next(1, pin, &fetched) == S_OK ? S_OK : E_FAIL;
}

// Keeps the order of the list, with the routes standing where their device stood. A device with a
// crossbar but no possible route disappears, while one without a crossbar or with an error is kept
// as it was.
bool ExpandCrossbarDevices(DeviceVector& devices)
{
    DeviceVector expanded;
    bool failed = false;
    for (const CSystemDevice& device : devices) {
        if (!(device.m_nDeviceType & kDeviceVideoPath)) {
            expanded.push_back(device);
            continue;
        }
        DeviceVector routes;
        const HRESULT hr = ListCrossbarRoutes(device, routes);
        if (hr == S_OK)
            expanded.insert(expanded.end(), routes.begin(), routes.end());
        else
            expanded.push_back(device);
        // S_FALSE is the normal answer for a webcam and does not count as a failure.
        if (hr != S_OK && hr != S_FALSE)
            failed = true;
    }
    devices = std::move(expanded);
    return failed;
}

} // namespace DunveyDsUtils
