// The render engine: the graph built from a timeline's plan, its group
// pins, and the class registered when the library loads.

#include "platform/des/render/render_engine.h"

#include "platform/com/activation.h"
#include "platform/com/not_implemented.h"
#include "platform/des/render/chain.h"
#include "platform/des/render/switch.h"
#include "platform/dshow/graph/filter_registry.h"
#include "platform/dshow/playback/playback.h"

#include "platform/des/render/resizer.h"

#include <log4cxx/logger.h>

#include <string>

namespace Des {
namespace {

log4cxx::LoggerPtr RenderEngineLog() { return log4cxx::Logger::getLogger("Des.RenderEngine"); }


// Numbered(L"Group ", 0) gives "Group 0". Filters get these names in the graph and can be looked
// up by them, so a change here changes what FindFilterByName has to be asked for.
std::wstring Numbered(const wchar_t* what, size_t number) { return what + std::to_wstring(number); }

} // namespace

RenderEngine::RenderEngine(IUnknown* outer) : UnknownImpl(outer) {}

RenderEngine::~RenderEngine()
{
    // ScrapLocked expects the lock to be held by its caller, here as in ScrapIt.
    std::lock_guard lock(m_lock);
    ScrapLocked();
}

void* RenderEngine::FindInterface(REFIID iid)
{
    // The empty last entry ends the table.
    static constexpr Com::InterfaceEntry kTable[] = {COM_INTERFACE_ENTRY(RenderEngine, IRenderEngine),
                                                     COM_INTERFACE_ENTRY(RenderEngine, IRenderEngine2),
                                                     {}};
    return Com::FindInTable(this, kTable, iid);
}

HRESULT RenderEngine::SetTimelineObject(IAMTimeline* timeline)
{
    std::lock_guard lock(m_lock);
    // A graph that is already built keeps the plan taken from the earlier timeline. The new one
    // counts from the next ConnectFrontEnd, which refuses to build if it is null.
    m_timeline = timeline;
    return S_OK;
}

HRESULT RenderEngine::GetTimelineObject(IAMTimeline** timeline)
{
    if (!timeline)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    *timeline = m_timeline;
    // The caller gets a reference of its own. With no timeline set the answer is null and still
    // S_OK.
    if (*timeline)
        (*timeline)->AddRef();
    return S_OK;
}

HRESULT RenderEngine::SetDynamicReconnectLevel(long level)
{
    std::lock_guard lock(m_lock);
    m_reconnectLevel = level;
    return S_OK;
}

long RenderEngine::DynamicReconnectLevel()
{
    std::lock_guard lock(m_lock);
    return m_reconnectLevel;
}

HRESULT RenderEngine::SetResizerGUID(GUID resizer)
{
    std::lock_guard lock(m_lock);
    m_resizer = resizer;
    // GUID_NULL brings back the default, CLSID_Resize. The choice is read during ConnectFrontEnd,
    // so it has no effect on chains already built.
    m_hasResizer = !IsEqualGUID(resizer, GUID_NULL);
    return S_OK;
}

// Builds everything in local variables and stores it in the members as the last step. A failure on
// the way therefore leaves the engine unbuilt, and the call can be made again.
HRESULT RenderEngine::ConnectFrontEnd()
{
    std::lock_guard lock(m_lock);
    if (m_graph) {
        LOG4CXX_WARN(RenderEngineLog(), "ConnectFrontEnd(): already built; ScrapIt first");
        return E_UNEXPECTED;
    }
    if (!m_timeline) {
        LOG4CXX_WARN(RenderEngineLog(), "ConnectFrontEnd(): no timeline");
        return E_UNEXPECTED;
    }
    // The build reads this snapshot and not the live timeline, and every switch shares it.
    std::shared_ptr<const TimelinePlan> plan;
    HRESULT hr = TimelinePlan::Snapshot(m_timeline, plan);
    if (FAILED(hr))
        return hr;
    CComPtr<IGraphBuilder> graph;
    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                          reinterpret_cast<void**>(&graph));
    if (FAILED(hr)) {
        LOG4CXX_ERROR(RenderEngineLog(), "ConnectFrontEnd(): no filter graph: 0x" << std::hex << hr);
        return hr;
    }
    // switches holds the references; built has the same filters by their own class, for the
    // SeekSources calls at the end.
    std::vector<CComPtr<IBaseFilter>> switches;
    std::vector<SwitchFilter*> built;
    for (size_t g = 0; g < plan->groups.size() && SUCCEEDED(hr); ++g) {
        // The constructor reports failure through hr, so a pointer that is not null does not yet
        // mean a usable filter.
        auto* filter = new (std::nothrow) SwitchFilter(plan, g, &hr);
        if (!filter) {
            hr = E_OUTOFMEMORY;
            break;
        }
        // The reference is taken before the checks, so leaving the loop early still releases a
        // filter that never reached the graph.
        CComPtr<IBaseFilter> held(static_cast<IBaseFilter*>(filter));
        if (SUCCEEDED(hr))
            hr = graph->AddFilter(held, Numbered(L"Group ", g).c_str());
        if (FAILED(hr))
            break;
        // Groups are added in order and a failure ends the build, so the index in this vector is
        // the group number that GetGroupOutputPin is given.
        switches.push_back(held);
        built.push_back(filter);
        const PlanGroup& group = *plan->groups[g];
        for (size_t s = 0; s < group.sources.size() && SUCCEEDED(hr); ++s) {
            ChainRequest request;
            request.graph = graph;
            request.group = &group;
            request.source = &group.sources[s];
            // Source s of the group feeds input pin s of its switch.
            request.input = filter->InputPin(s);
            request.resizer = m_hasResizer ? m_resizer : CLSID_Resize;
            request.name = Numbered(L"Group ", g) + Numbered(L" Source ", s);
            hr = BuildChain(request);
        }
    }
    if (FAILED(hr)) {
        LOG4CXX_WARN(RenderEngineLog(), "ConnectFrontEnd(): the build failed: 0x" << std::hex << hr);
        // Chains finished before the failure are taken out of the graph too. m_graph is still
        // null, so GetFilterGraph goes on answering null.
        RemoveFiltersExcept(graph, {});
        return hr;
    }
    // Every source starts where a seek to 0 puts it.
    for (SwitchFilter* filter : built)
        filter->SeekSources(0);
    // Nothing from here on can fail, so plan, graph and switches are set together or not at all.
    m_plan = std::move(plan);
    m_graph = graph;
    m_switches = std::move(switches);
    return S_OK;
}

// The caller must hold m_lock, which is not recursive, so code under the lock has to call this and
// not ScrapIt. Without a graph it does nothing, so scrapping twice is harmless. Timeline and
// resizer stay set for the next build.
void RenderEngine::ScrapLocked()
{
    if (!m_graph)
        return;
    CComPtr<IMediaControl> control;
    // Streaming is stopped before the filters are pulled out of the graph.
    if (SUCCEEDED(m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control))) && control)
        control->Stop();
    // The empty list spares no filter, so those the application added to the graph, such as its
    // renderers, are removed as well.
    RemoveFiltersExcept(m_graph, {});
    m_switches.clear();
    m_graph.Release();
    m_plan.reset();
}

HRESULT RenderEngine::ScrapIt()
{
    std::lock_guard lock(m_lock);
    ScrapLocked();
    return S_OK;
}

HRESULT RenderEngine::GetFilterGraph(IGraphBuilder** graph)
{
    if (!graph)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    *graph = m_graph;
    if (*graph)
        (*graph)->AddRef();
    return S_OK;
}

HRESULT RenderEngine::GetGroupOutputPin(long group, IPin** pin)
{
    if (!pin)
        return E_POINTER;
    *pin = nullptr;
    std::lock_guard lock(m_lock);
    if (!m_graph)
        return E_UNEXPECTED;
    // The sign is checked before the cast, because a negative group would turn into a huge
    // unsigned index.
    if (group < 0 || static_cast<size_t>(group) >= m_switches.size())
        return E_INVALIDARG;
    // The cast down is valid because ConnectFrontEnd puts nothing but SwitchFilter objects into
    // m_switches.
    auto* filter = static_cast<SwitchFilter*>(m_switches[static_cast<size_t>(group)].p);
    *pin = static_cast<IPin*>(filter->OutputPin());
    (*pin)->AddRef();
    return S_OK;
}

// The methods from here to GetVendorString just report that they are not implemented. They leave
// output arguments untouched, so callers must look at the result first.
HRESULT RenderEngine::GetTimelineDirty(BOOL*) { return Com::NotImplemented("GetTimelineDirty"); }
HRESULT RenderEngine::SetRenderRange(REFERENCE_TIME, REFERENCE_TIME) { return Com::NotImplemented("SetRenderRange"); }
HRESULT RenderEngine::SetRenderRange2(double, double) { return Com::NotImplemented("SetRenderRange2"); }
HRESULT RenderEngine::RenderOutputPins() { return Com::NotImplemented("RenderOutputPins"); }
HRESULT RenderEngine::SetFilterGraph(IGraphBuilder*) { return Com::NotImplemented("SetFilterGraph"); }
HRESULT RenderEngine::SetSourceConnectCallback(IUnknown*) { return Com::NotImplemented("SetSourceConnectCallback"); }
HRESULT RenderEngine::DoSmartRecompression() { return Com::NotImplemented("DoSmartRecompression"); }
HRESULT RenderEngine::UseInSmartRecompressionGraph()
{
    return Com::NotImplemented("UseInSmartRecompressionGraph");
}
HRESULT RenderEngine::SetSourceNameValidation(BSTR, IUnknown*, LONG)
{
    return Com::NotImplemented("SetSourceNameValidation");
}
HRESULT RenderEngine::Commit() { return Com::NotImplemented("Commit"); }
HRESULT RenderEngine::Decommit() { return Com::NotImplemented("Decommit"); }
HRESULT RenderEngine::GetCaps(long, long*) { return Com::NotImplemented("GetCaps"); }
HRESULT RenderEngine::GetVendorString(BSTR*) { return Com::NotImplemented("GetVendorString"); }

namespace {

HRESULT RenderClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    static constexpr Com::ClassEntry kClasses[] = {COM_CLASS_ENTRY(CLSID_RenderEngine, RenderEngine), {}};
    return Com::GetClassObject(kClasses, clsid, iid, object);
}

// Runs while the library is being loaded, so the class can be created without a call to
// RegisterRenderClasses.
__attribute__((constructor)) void RegisterAtLoad() { RegisterRenderClasses(); }

} // namespace

void RegisterRenderClasses()
{
    // The graph and the playback filters the chains are made of.
    DShow::RegisterGraphClasses();
    DShow::RegisterPlaybackFilters();
    Com::RegisterBuiltInClass(CLSID_RenderEngine, RenderClassObject);
}

} // namespace Des
