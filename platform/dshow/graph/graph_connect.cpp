// Intelligent connect: joins two pins, or renders an output, through filters
// the graph inserts: first cached filters, then the preferred class of the
// output's subtype, then registered filters by merit.

#include "platform/dshow/graph/filter_graph.h"

#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstring>

namespace DShow {
namespace {

log4cxx::LoggerPtr GraphConnectLog() { return log4cxx::Logger::getLogger("DShow.FilterGraph"); }

// Limits the filters in one chain between the two pins. Rendering admits one more, provided it has
// no outputs.
constexpr int kMaxIntermediates = 4;
// Limits the filters bound during one whole Connect or Render, over all branches and levels, since
// the search tree can grow quickly with many registered filters.
constexpr int kMaxCreations = 64;

// An empty result means that the types are unknown, not that there are none: AcceptsAny then
// admits every filter with an input pin.
std::vector<MediaTypePair> OfferedTypes(IPin* out)
{
    std::vector<MediaTypePair> offered;
    CComPtr<IEnumMediaTypes> types;
    if (FAILED(out->EnumMediaTypes(&types)) || !types)
        return offered;
    // Bounds the loop in case an enumerator never reports its end.
    for (int guard = 0; guard < 256; ++guard) {
        AM_MEDIA_TYPE* type = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &type, &fetched) != S_OK || !type)
            break;
        offered.emplace_back(type->majortype, type->subtype);
        // The caller owns the structure Next returns, format block included, so it is released
        // here once the two GUIDs are copied.
        DeleteMediaType(type);
    }
    return offered;
}

// Higher merit first, then name, then the raw class bytes. The last two give ties a fixed order,
// as std::sort is not stable; the same registrations are then tried in the same sequence each
// time.
bool Precedes(const FilterCandidate& a, const FilterCandidate& b)
{
    if (a.merit != b.merit)
        return a.merit > b.merit;
    if (a.friendlyName != b.friendlyName)
        return a.friendlyName < b.friendlyName;
    return std::memcmp(&a.clsid, &b.clsid, sizeof(CLSID)) < 0;
}

bool HasOutputPins(IBaseFilter* filter)
{
    for (CComPtr<IPin>& pin : Detail::PinsOf(filter))
        if (Detail::DirectionOf(pin) == PINDIR_OUTPUT)
            return true;
    return false;
}

} // namespace

using namespace Detail;

// State of one Connect or Render, passed by reference through the recursion so that nested levels
// share the candidate list and the creation budget.
struct FilterGraph::Search {
    std::optional<std::vector<FilterCandidate>> candidates; // read once per call
    bool render = false;
    int creations = 0;
    // Set when the budget is used up. Every level checks it after a failed attempt and returns,
    // rather than trying its remaining candidates.
    bool exhausted = false;
};

// Asks the site's builder callback, under the site's lock so that a site
// being cleared is never called afterwards. No callback: allowed.
template <class Ask>
bool FilterGraph::AskSite(const char* call, const std::wstring& name, Ask ask)
{
    std::lock_guard lock(m_siteLock);
    CComPtr<IAMGraphBuilderCallback> callback;
    if (m_site)
        m_site->QueryInterface(IID_IAMGraphBuilderCallback, reinterpret_cast<void**>(&callback));
    if (!callback)
        return true;
    const HRESULT hr = ask(callback.p);
    Journal(std::string(call) + " " + Win32::ToUtf8(name) + ": " + HresultText(hr));
    // Any success code lets the filter through, S_FALSE included; a failure code vetoes it.
    return SUCCEEDED(hr);
}

bool FilterGraph::SelectedBySite(IMoniker* moniker, const std::wstring& name)
{
    return AskSite("SelectedFilter", name, [&](IAMGraphBuilderCallback* c) { return c->SelectedFilter(moniker); });
}

bool FilterGraph::CreatedBySite(IBaseFilter* filter, const std::wstring& name)
{
    return AskSite("CreatedFilter", name, [&](IAMGraphBuilderCallback* c) { return c->CreatedFilter(filter); });
}

// The filter is in the graph: joins out to one of its inputs, then goes on
// to the target (or renders each of its outputs). On failure the caller
// removes the filter.
HRESULT FilterGraph::TryIntermediate(IBaseFilter* filter, IPin* out, IPin* target, int inserted, Search& search)
{
    bool joined = false;
    // Stops at the first free input that connects. Its other inputs are not tried if the path
    // beyond fails later.
    for (CComPtr<IPin>& in : PinsOf(filter))
        if (DirectionOf(in) == PINDIR_INPUT && !PeerOf(in) && SUCCEEDED(ConnectPins(out, in, nullptr))) {
            joined = true;
            break;
        }
    if (!joined)
        return VFW_E_CANNOT_CONNECT;
    // Collected after the join, because filters may add output pins or settle their types once
    // their input is connected.
    std::vector<CComPtr<IPin>> outputs;
    for (CComPtr<IPin>& pin : PinsOf(filter))
        if (DirectionOf(pin) == PINDIR_OUTPUT && !PeerOf(pin))
            outputs.push_back(pin);

    if (!search.render) {
        // Tries every output directly on the target before any deeper search, so a chain that can
        // end here is not lengthened by another filter.
        for (CComPtr<IPin>& next : outputs)
            if (SUCCEEDED(ConnectPins(next, target, nullptr)))
                return S_OK;
        for (CComPtr<IPin>& next : outputs)
            if (SUCCEEDED(ConnectThrough(next, target, inserted, search)))
                return S_OK;
        return VFW_E_CANNOT_CONNECT;
    }
    if (outputs.empty())
        return S_OK; // a renderer
    // inserted already counts this filter. At 5, with the limit of 4, it stands in the place
    // reserved for a renderer, so unconnected outputs mean failure.
    if (inserted > kMaxIntermediates)
        return VFW_E_CANNOT_RENDER;
    size_t rendered = 0;
    bool partial = false;
    for (CComPtr<IPin>& next : outputs) {
        const HRESULT hr = ConnectThrough(next, nullptr, inserted, search);
        if (SUCCEEDED(hr)) {
            ++rendered;
            partial = partial || hr == VFW_S_PARTIAL_RENDER;
        }
    }
    if (rendered == 0)
        return VFW_E_CANNOT_RENDER;
    // With 3 outputs of which 2 rendered, the result is VFW_S_PARTIAL_RENDER. A partial result
    // from deeper down is passed up too. It is a success code, so the search keeps this filter and
    // stops.
    return rendered < outputs.size() || partial ? VFW_S_PARTIAL_RENDER : S_OK;
}

// Tries candidates after out; inserted counts the intermediates above.
HRESULT FilterGraph::ConnectThrough(IPin* out, IPin* target, int inserted, Search& search)
{
    // The limit below lets a connect go on with 0 to 3 filters inserted and stops it at 4; a
    // render also passes with 4 and stops at 5.
    const HRESULT failure = search.render ? VFW_E_CANNOT_RENDER : VFW_E_CANNOT_CONNECT;
    // A renderer may stand after the last intermediate; nothing else may.
    if (inserted >= kMaxIntermediates + (search.render ? 1 : 0) || search.exhausted)
        return failure;
    const int depth = inserted + 1;

    // Cached filters first, in the order they were cached, unasked.
    std::vector<CComPtr<IBaseFilter>> cached = m_cache;
    // Walks a copy, because the reinsertion below and nested searches change m_cache. The copy
    // also keeps a reference to the filter while it moves between graph and cache.
    for (CComPtr<IBaseFilter>& filter : cached) {
        // Looked up again on each round: a filter no longer in the cache, for instance because an
        // outer level is using it, is skipped.
        const size_t position = static_cast<size_t>(
            std::find_if(m_cache.begin(), m_cache.end(), [&](auto& c) { return c.p == filter.p; }) - m_cache.begin());
        if (position >= m_cache.size() || FAILED(AddMember(filter, nullptr)))
            continue;
        const HRESULT hr = TryIntermediate(filter, out, target, depth, search);
        if (SUCCEEDED(hr))
            return hr;
        RemoveMember(filter);
        // Puts the filter back where it was, to preserve the order of trying. The list may have
        // become shorter meanwhile, so the position is clamped: 2 in a list of one entry becomes
        // 1, the end.
        m_cache.insert(m_cache.begin() + static_cast<std::ptrdiff_t>(std::min(position, m_cache.size())), filter);
        if (search.exhausted)
            return failure;
    }

    // Then the preferred classes of the offered subtypes, then the registry.
    const std::vector<MediaTypePair> offered = OfferedTypes(out);
    // Read on first need, so a connection made through cached filters costs no registry access. It
    // is not reassigned afterwards, which keeps the reference below valid through the recursion.
    if (!search.candidates)
        search.candidates = FindFilterCandidates();
    const std::vector<FilterCandidate>& all = *search.candidates;
    std::vector<FilterCandidate> ordered;
    for (const MediaTypePair& type : offered) {
        CLSID preferred;
        if (!PreferredClass(type.second, preferred))
            continue;
        // A preferred class need not be listed. It then gets its GUID text as name and no pins,
        // and it is tried regardless of merit and accepted types.
        auto listed = std::find_if(all.begin(), all.end(), [&](auto& c) { return IsEqualCLSID(c.clsid, preferred); });
        FilterCandidate candidate;
        if (listed != all.end()) {
            candidate = *listed;
        } else {
            candidate.clsid = preferred;
            WCHAR text[40] = {};
            StringFromGUID2(preferred, text, 40);
            candidate.friendlyName = text;
        }
        // Several offered types may name the same preferred class; it is tried once, at its first
        // place.
        if (std::none_of(ordered.begin(), ordered.end(), [&](auto& c) { return IsEqualCLSID(c.clsid, preferred); }))
            ordered.push_back(std::move(candidate));
    }
    std::vector<FilterCandidate> registered;
    for (const FilterCandidate& candidate : all)
        if (candidate.merit > MERIT_DO_NOT_USE && candidate.AcceptsAny(offered) &&
            std::none_of(ordered.begin(), ordered.end(), [&](auto& c) { return IsEqualCLSID(c.clsid, candidate.clsid); }))
            registered.push_back(candidate);
    std::sort(registered.begin(), registered.end(), Precedes);
    for (FilterCandidate& candidate : registered)
        ordered.push_back(std::move(candidate));

    for (const FilterCandidate& candidate : ordered) {
        // Applies to preferred classes as well, but not to the cached filters above.
        if (IsClassDisabled(candidate.clsid))
            continue;
        // In the renderer's place a filter registered with outputs cannot serve, so it is passed
        // over without being created. One with no registered pins is unknown here and is checked
        // after creation.
        if (search.render && depth > kMaxIntermediates && !candidate.pins.empty() && candidate.HasOutputs())
            continue;
        if (search.creations >= kMaxCreations) {
            search.exhausted = true;
            LOG4CXX_WARN(GraphConnectLog(), "ConnectThrough(): gave up after " << kMaxCreations << " filters");
            return failure;
        }
        CComPtr<IMoniker> moniker;
        if (FAILED(CreateFilterMoniker(candidate, &moniker)) || !SelectedBySite(moniker, candidate.friendlyName))
            continue;
        // Counted before binding, so failed creations use up the budget too, while candidates the
        // site turned down do not.
        ++search.creations;
        CComPtr<IBaseFilter> filter;
        HRESULT hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
        if (FAILED(hr) || !filter) {
            LOG4CXX_INFO(GraphConnectLog(), "ConnectThrough(): cannot create " << Win32::ToUtf8(candidate.friendlyName) << ", "
                                                                     << HresultText(hr));
            continue;
        }
        if (!CreatedBySite(filter, candidate.friendlyName))
            continue;
        if (FAILED(AddMember(filter, candidate.friendlyName.c_str())))
            continue;
        // Checks the real pins, since the registration may be absent or differ. The filter is a
        // member by now and has to be removed again.
        if (search.render && depth > kMaxIntermediates && HasOutputPins(filter)) {
            RemoveMember(filter);
            continue;
        }
        hr = TryIntermediate(filter, out, target, depth, search);
        if (SUCCEEDED(hr))
            return hr;
        RemoveMember(filter);
        if (search.exhausted)
            return failure;
    }
    return failure;
}

HRESULT STDMETHODCALLTYPE FilterGraph::Connect(IPin* out, IPin* in)
{
    std::lock_guard lock(m_lock);
    HRESULT hr = CheckPair(out, in);
    if (FAILED(hr))
        return hr;
    ++m_connectDepth; // reconnects asked meanwhile run before we return
    hr = ConnectPins(out, in, nullptr);
    if (FAILED(hr)) {
        Search search;
        // The direct connection has failed by now, so the search starts with no filter inserted
        // and the input pin as its target.
        hr = ConnectThrough(out, in, 0, search);
    }
    --m_connectDepth;
    EndConnectOperation();
    if (FAILED(hr))
        LOG4CXX_INFO(GraphConnectLog(), "Connect(): " << Win32::ToUtf8(PinLabel(out)) << " to " << Win32::ToUtf8(PinLabel(in))
                                             << " failed, " << HresultText(hr));
    return hr;
}

HRESULT STDMETHODCALLTYPE FilterGraph::Render(IPin* out)
{
    if (!out)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    if (!PinInGraph(out))
        return VFW_E_NOT_IN_GRAPH;
    if (DirectionOf(out) != PINDIR_OUTPUT)
        return VFW_E_INVALID_DIRECTION;
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (PeerOf(out))
        return VFW_E_ALREADY_CONNECTED;
    ++m_connectDepth;
    Search search;
    search.render = true;
    // The null target goes with search.render: every chain must end in a filter without free
    // outputs. The result can be VFW_S_PARTIAL_RENDER, which is returned unchanged.
    const HRESULT hr = ConnectThrough(out, nullptr, 0, search);
    --m_connectDepth;
    EndConnectOperation();
    if (FAILED(hr))
        LOG4CXX_INFO(GraphConnectLog(), "Render(): " << Win32::ToUtf8(PinLabel(out)) << " failed, " << HresultText(hr));
    return hr;
}

HRESULT STDMETHODCALLTYPE FilterGraph::RenderEx(IPin* out, DWORD flags, DWORD* context)
{
    if (flags != 0 || context)
        return Com::NotImplemented("RenderEx with flags");
    return Render(out);
}

} // namespace DShow
