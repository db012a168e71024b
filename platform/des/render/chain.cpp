// Building a source's chain into its switch input.

#include "platform/des/render/chain.h"

#include "platform/com/activation.h"
#include "platform/dshow/media_type.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstdlib>

namespace Des {
namespace {

log4cxx::LoggerPtr ChainLog() { return log4cxx::Logger::getLogger("Des.Chain"); }

// Returns null both for a null object and for an interface the object lacks. The HRESULT is
// dropped, so callers test the pointer.
template <class I>
CComPtr<I> Query(IUnknown* object)
{
    CComPtr<I> result;
    if (object)
        object->QueryInterface(Com::IidOf<I>(), reinterpret_cast<void**>(&result));
    return result;
}

HRESULT Create(REFCLSID clsid, CComPtr<IBaseFilter>& filter)
{
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
}

// Tells whether the pin lists a media type of the major type. A pin that cannot enumerate its
// types counts as not offering it.
bool Offers(IPin* pin, const GUID& major)
{
    CComPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(&types)) || !types)
        return false;
    for (;;) {
        AM_MEDIA_TYPE* type = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &type, &fetched) != S_OK || !type)
            return false;
        const bool match = IsEqualGUID(type->majortype, major);
        // The enumerator hands over ownership of the type, so it is freed before either outcome is
        // acted on.
        DeleteMediaType(type);
        if (match)
            return true;
    }
}

// The first free pin of the direction; for outputs one offering major first.
CComPtr<IPin> FreePin(IBaseFilter* filter, PIN_DIRECTION wanted, const GUID* major = nullptr)
{
    CComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins)) || !pins)
        return {};
    CComPtr<IPin> any;
    for (;;) {
        CComPtr<IPin> pin;
        ULONG fetched = 0;
        // At the end of the list, the first free pin that did not offer the major type is the
        // fallback, or null if no pin was free.
        if (pins->Next(1, &pin, &fetched) != S_OK || !pin)
            return any;
        PIN_DIRECTION direction;
        CComPtr<IPin> peer;
        // ConnectedTo returns S_OK only for a connected pin, so such pins are skipped along with
        // those of the other direction.
        if (FAILED(pin->QueryDirection(&direction)) || direction != wanted || pin->ConnectedTo(&peer) == S_OK)
            continue;
        // With an audio pin listed before a video pin and video wanted, the audio pin is only
        // remembered and the video pin returned.
        if (!major || Offers(pin, *major))
            return pin;
        if (!any)
            any = pin;
    }
}

// A resizer of the class given, told the group's type and the clip's stretch mode.
HRESULT MakeResizer(const ChainRequest& request, CComPtr<IBaseFilter>& resizer)
{
    HRESULT hr = Create(request.resizer, resizer);
    if (FAILED(hr))
        return hr;
    CComPtr<IResize> resize = Query<IResize>(resizer);
    if (!resize)
        return E_NOINTERFACE;
    CMediaType type(request.group->mediaType);
    // The pointer leads into type's own format block, so type has to outlive its use below.
    const VIDEOINFOHEADER* info = type.VideoInfo();
    if (!info)
        return VFW_E_INVALIDMEDIATYPE;
    hr = resize->put_MediaType(&type);
    // put_Size takes the height first. A top-down bitmap has a negative biHeight, so the size
    // needs its absolute value.
    if (SUCCEEDED(hr))
        hr = resize->put_Size(std::abs(info->bmiHeader.biHeight), info->bmiHeader.biWidth,
                              request.source->stretchMode);
    if (FAILED(hr))
        return hr;
    // The resizer joins the graph only once it is fully set up, so the failures above leave
    // nothing behind in it.
    return request.graph->AddFilter(resizer, (request.name + L" Resizer").c_str());
}

// The source's pin into the resizer: directly, by intelligent connect, or
// through the colour converter.
HRESULT ConnectIntoResizer(const ChainRequest& request, IPin* out, IPin* resizerIn)
{
    IGraphBuilder* graph = request.graph;
    if (SUCCEEDED(graph->ConnectDirect(out, resizerIn, nullptr)))
        return S_OK;
    // Intelligent connect may add filters of its own. The list already holds the source and the
    // resizer, so both survive the cleanup below.
    const auto before = GraphFilters(graph);
    HRESULT hr = graph->Connect(out, resizerIn);
    if (SUCCEEDED(hr))
        return hr;
    // Clears what the failed attempt may have left, so that the converter is tried on the same
    // graph as before.
    RemoveFiltersExcept(graph, before);
    CComPtr<IBaseFilter> converter;
    const HRESULT created = Create(CLSID_Colour, converter);
    // Without a usable converter the caller gets the error of the intelligent connect, not that of
    // the missing converter.
    if (FAILED(created))
        return hr;
    const HRESULT added = graph->AddFilter(converter, (request.name + L" Colour").c_str());
    if (FAILED(added))
        return added;
    const CComPtr<IPin> converterIn = FreePin(converter, PINDIR_INPUT);
    const CComPtr<IPin> converterOut = FreePin(converter, PINDIR_OUTPUT);
    if (!converterIn || !converterOut)
        return hr;
    // This side may insert further filters, such as a decoder, while the converter's output must
    // fit the resizer directly.
    const HRESULT in = graph->Connect(out, converterIn);
    if (FAILED(in))
        return in;
    return graph->ConnectDirect(converterOut, resizerIn, nullptr);
}

// Tries the switch input first, so a source that already gives the group's type runs without a
// resizer. Otherwise the path is source, resizer, switch input.
HRESULT ConnectVideo(const ChainRequest& request, IPin* out)
{
    IGraphBuilder* graph = request.graph;
    if (SUCCEEDED(graph->ConnectDirect(out, request.input, nullptr)))
        return S_OK;
    CComPtr<IBaseFilter> resizer;
    HRESULT hr = MakeResizer(request, resizer);
    if (FAILED(hr))
        return hr;
    const CComPtr<IPin> resizerIn = FreePin(resizer, PINDIR_INPUT);
    const CComPtr<IPin> resizerOut = FreePin(resizer, PINDIR_OUTPUT);
    if (!resizerIn || !resizerOut)
        return VFW_E_NO_ACCEPTABLE_TYPES;
    hr = ConnectIntoResizer(request, out, resizerIn);
    if (FAILED(hr))
        return hr;
    // No intermediate filter is allowed here, because the resizer was told the group's type and
    // should deliver it itself.
    return graph->ConnectDirect(resizerOut, request.input, nullptr);
}

// Audio has no counterpart to the resizer; when the pins do not fit directly, intelligent connect
// may put decoders in between.
HRESULT ConnectAudio(const ChainRequest& request, IPin* out)
{
    if (SUCCEEDED(request.graph->ConnectDirect(out, request.input, nullptr)))
        return S_OK;
    return request.graph->Connect(out, request.input);
}

// Creates the source filter, loads its file, applies its properties and connects its output. It
// returns at the first error without cleaning up, which BuildChain does.
HRESULT Build(const ChainRequest& request)
{
    const PlanSource& source = *request.source;
    CComPtr<IBaseFilter> filter;
    // A source that names no class of its own is a file, read by the standard asynchronous reader.
    const bool ownClass = !IsEqualGUID(source.subObject, GUID_NULL);
    HRESULT hr = Create(ownClass ? source.subObject : CLSID_AsyncReader, filter);
    if (FAILED(hr))
        return hr;
    hr = request.graph->AddFilter(filter, request.name.c_str());
    if (FAILED(hr))
        return hr;
    // A filter without this interface has no file to load and goes straight on to its properties.
    if (CComPtr<IFileSourceFilter> file = Query<IFileSourceFilter>(filter)) {
        hr = file->Load(source.name.c_str(), nullptr);
        if (FAILED(hr)) {
            LOG4CXX_WARN(ChainLog(), "Build(): cannot load " << Win32::ToUtf8(source.name) << ": 0x" << std::hex << hr);
            return hr;
        }
    }
    // Properties are set before a pin is chosen, so that the types are asked of the filter in its
    // configured state.
    if (source.propertySetter) {
        hr = source.propertySetter->SetProps(filter, 0);
        if (FAILED(hr))
            return hr;
    }
    const GUID major = request.group->mediaType.majortype;
    // The file reader offers a byte stream rather than audio or video, so for it FreePin falls
    // back to its free output and the connect step finds the parser and decoder.
    const CComPtr<IPin> out = FreePin(filter, PINDIR_OUTPUT, &major);
    if (!out)
        return VFW_E_NO_ACCEPTABLE_TYPES;
    return request.group->isVideo ? ConnectVideo(request, out) : ConnectAudio(request, out);
}

} // namespace

// The result holds a reference to each filter, and stays valid while the graph is being changed.
// It is empty if the graph cannot be enumerated.
std::vector<CComPtr<IBaseFilter>> GraphFilters(IFilterGraph* graph)
{
    std::vector<CComPtr<IBaseFilter>> result;
    CComPtr<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(&filters)) || !filters)
        return result;
    for (;;) {
        CComPtr<IBaseFilter> filter;
        ULONG fetched = 0;
        if (filters->Next(1, &filter, &fetched) != S_OK || !filter)
            return result;
        result.push_back(filter);
    }
}

void RemoveFiltersExcept(IFilterGraph* graph, const std::vector<CComPtr<IBaseFilter>>& kept)
{
    // Walks a copy of the list, since removing a filter would put a running enumerator out of step
    // with the graph. Filters are matched by interface pointer.
    for (const CComPtr<IBaseFilter>& filter : GraphFilters(graph))
        if (std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.p == filter.p; }) == kept.end())
            graph->RemoveFilter(filter);
}

HRESULT BuildChain(const ChainRequest& request)
{
    if (!request.graph || !request.group || !request.source || !request.input)
        return E_POINTER;
    // Taken before Build adds anything, so that on failure exactly the new filters are removed,
    // including those that intelligent connect brought in.
    const auto before = GraphFilters(request.graph);
    const HRESULT hr = Build(request);
    if (FAILED(hr)) {
        LOG4CXX_WARN(ChainLog(), "BuildChain(): the chain of " << Win32::ToUtf8(request.source->name)
                                                             << " failed: 0x" << std::hex << hr);
        RemoveFiltersExcept(request.graph, before);
    }
    return hr;
}

} // namespace Des
