/*
 * Hosts test filters in a small filter graph of its own. Filters are added, then connected while
 * stopped; Pause, Run and Stop visit them from the renderers back to the sources, an order
 * StateOrder works out from the pin connections. Filters report through Notify, and
 * RunToEndOfStream polls those events to learn how a run ended. A recursive lock guards the filter
 * list and the clock, because methods call each other while holding it; the events have a separate
 * lock.
 */
#include "platform/com/snapshot_enumerator.h"
#include "platform/dshow/testing/dshow_testing.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

namespace DShow::Testing {

namespace {

// The result carries no reference, so it may be used only while something else keeps the filter
// alive. ConnectDirect compares it with the filter list before calling into it.
IBaseFilter* OwnerOf(IPin* pin)
{
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info)) || !info.pFilter)
        return nullptr;
    info.pFilter->Release(); // the graph holds it
    return info.pFilter;
}

// Calls visit for each pin of the filter with its direction and peer (or null).
void ForEachPin(IBaseFilter* filter, const std::function<void(IPin*, PIN_DIRECTION, IPin*)>& visit)
{
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)) || !pins)
        return;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction = PINDIR_INPUT;
        pin->QueryDirection(&direction);
        IPin* peer = nullptr;
        pin->ConnectedTo(&peer);
        visit(pin, direction, peer);
        if (peer)
            peer->Release();
        pin->Release();
    }
    pins->Release();
}

} // namespace

CMediaType TestType(LONG bytes)
{
    CMediaType type(&MEDIATYPE_Video);
    type.SetSubtype(&MEDIASUBTYPE_RGB32);
    type.SetFormatType(&FORMAT_None);
    type.SetSampleSize(bytes);
    return type;
}

// Polls on the calling thread, about once a millisecond. The check after the loop catches a change
// during the last sleep and means done runs at least once, even with a timeout of 0. Sleeps can
// overrun, so the limit is approximate.
bool WaitFor(const std::function<bool()>& done, int milliseconds)
{
    for (int i = 0; i < milliseconds; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

TestGraph::TestGraph() : CUnknown(L"test graph", nullptr) {}

TestGraph::~TestGraph()
{
    // RemoveFilter refuses a filter that isn't stopped, so Stop comes first. The loop walks a copy
    // because RemoveFilter erases from m_filters.
    Stop();
    for (const Entry& entry : std::vector<Entry>(m_filters))
        RemoveFilter(entry.filter);
    if (m_clock)
        m_clock->Release();
}

STDMETHODIMP TestGraph::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, IID_IFilterGraph))
        return GetInterface(static_cast<IFilterGraph*>(this), object);
    // CBaseFilter asks the graph for this interface when it joins, and its NotifyEvent calls then
    // arrive in Notify.
    if (IsEqualIID(iid, IID_IMediaEventSink))
        return GetInterface(static_cast<IMediaEventSink*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

bool TestGraph::Contains(IBaseFilter* filter)
{
    return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.filter == filter; });
}

STDMETHODIMP TestGraph::AddFilter(IBaseFilter* filter, LPCWSTR name)
{
    if (!filter)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (Contains(filter))
        return E_INVALIDARG;
    std::wstring chosen = name ? name : L"";
    // A null or empty name becomes "Filter 1", "Filter 2" and so on. The counter moves on even if
    // the add fails, and a generated name gets the same duplicate check as a given one.
    if (chosen.empty())
        chosen = L"Filter " + std::to_wstring(++m_named);
    if (std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.name == chosen; }))
        return VFW_E_DUPLICATE_NAME;
    // The filter is referenced and listed only after it has joined, so a refused join leaves the
    // graph unchanged.
    const HRESULT hr = filter->JoinFilterGraph(static_cast<IFilterGraph*>(this), chosen.c_str());
    if (FAILED(hr))
        return hr;
    filter->AddRef();
    m_filters.push_back({filter, chosen});
    if (m_clock)
        filter->SetSyncSource(m_clock);
    return S_OK;
}

STDMETHODIMP TestGraph::RemoveFilter(IBaseFilter* filter)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = std::find_if(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.filter == filter; });
    if (it == m_filters.end())
        return VFW_E_NOT_FOUND;
    FILTER_STATE state = State_Stopped;
    filter->GetState(0, &state);
    if (state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    ForEachPin(filter, [](IPin* pin, PIN_DIRECTION, IPin* peer) {
        // Disconnect clears only the pin it's called on, so both ends need a call.
        if (peer) {
            peer->Disconnect();
            pin->Disconnect();
        }
    });
    filter->SetSyncSource(nullptr);
    // A filter holds no reference to its graph, so its pointer back must be cleared before the
    // graph lets go. The Release below may destroy the filter, which is why its entry is erased
    // first.
    filter->JoinFilterGraph(nullptr, nullptr);
    m_filters.erase(it);
    filter->Release();
    return S_OK;
}

STDMETHODIMP TestGraph::EnumFilters(IEnumFilters** filters)
{
    if (!filters)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<IBaseFilter*> items;
    for (const Entry& entry : m_filters)
        items.push_back(entry.filter);
    using Enumerator = Com::Object<Com::SnapshotEnumerator<IEnumFilters, IBaseFilter*>>;
    auto* enumerator = new (std::nothrow) Enumerator(nullptr, std::move(items));
    if (!enumerator)
        return E_OUTOFMEMORY;
    return enumerator->QueryInterface(IID_IEnumFilters, reinterpret_cast<void**>(filters));
}

STDMETHODIMP TestGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter)
{
    if (!name || !filter)
        return E_POINTER;
    *filter = nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const Entry& entry : m_filters) {
        if (entry.name == name) {
            *filter = entry.filter;
            entry.filter->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP TestGraph::ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type)
{
    if (!output || !input)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    IBaseFilter* from = OwnerOf(output);
    IBaseFilter* to = OwnerOf(input);
    if (!from || !to || !Contains(from) || !Contains(to))
        return VFW_E_NOT_IN_GRAPH;
    // Each starts as the wrong direction, so a pin whose QueryDirection fails without writing is
    // rejected below.
    PIN_DIRECTION outputDirection = PINDIR_INPUT, inputDirection = PINDIR_OUTPUT;
    output->QueryDirection(&outputDirection);
    input->QueryDirection(&inputDirection);
    if (outputDirection != PINDIR_OUTPUT || inputDirection != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    for (IBaseFilter* filter : {from, to}) {
        FILTER_STATE state = State_Stopped;
        filter->GetState(0, &state);
        if (state != State_Stopped)
            return VFW_E_NOT_STOPPED;
    }
    return output->Connect(input, type);
}

STDMETHODIMP TestGraph::Reconnect(IPin* pin)
{
    if (!pin)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    IPin* peer = nullptr;
    if (FAILED(pin->ConnectedTo(&peer)) || !peer)
        return VFW_E_NOT_CONNECTED;
    PIN_DIRECTION direction = PINDIR_INPUT;
    pin->QueryDirection(&direction);
    IPin* output = direction == PINDIR_OUTPUT ? pin : peer;
    IPin* input = direction == PINDIR_OUTPUT ? peer : pin;
    HRESULT hr = output->Disconnect();
    if (SUCCEEDED(hr))
        hr = input->Disconnect();
    // The null type lets the pins negotiate afresh. If that fails, both stay disconnected. The
    // reference from ConnectedTo keeps the peer alive until the end.
    if (SUCCEEDED(hr))
        hr = ConnectDirect(output, input, nullptr);
    peer->Release();
    return hr;
}

STDMETHODIMP TestGraph::Disconnect(IPin* pin)
{
    if (!pin)
        return E_POINTER;
    return pin->Disconnect();
}

STDMETHODIMP TestGraph::SetDefaultSyncSource() { return Com::NotImplemented("SetDefaultSyncSource"); }

STDMETHODIMP TestGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2)
{
    // Must not take m_lock: Stop holds that while a filter waits for its streaming thread, and
    // that thread may be posting an event here. With one shared lock, the two would wait for each
    // other.
    std::lock_guard<std::mutex> lock(m_eventLock);
    m_events.push_back({code, param1, param2});
    return S_OK;
}

HRESULT TestGraph::SetSyncSource(IReferenceClock* clock)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The new clock is referenced before the old one is released, so setting the same clock again
    // can't destroy it in between.
    if (clock)
        clock->AddRef();
    if (m_clock)
        m_clock->Release();
    m_clock = clock;
    HRESULT result = S_OK;
    for (const Entry& entry : m_filters) {
        const HRESULT hr = entry.filter->SetSyncSource(clock);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

std::vector<IBaseFilter*> TestGraph::StateOrder()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Depth below each filter: 0 for a renderer, else one more than the
    // deepest filter it feeds. A cycle stops at the filter count.
    std::map<IBaseFilter*, std::vector<IBaseFilter*>> feeds;
    for (const Entry& entry : m_filters) {
        std::vector<IBaseFilter*>& down = feeds[entry.filter];
        ForEachPin(entry.filter, [&](IPin*, PIN_DIRECTION direction, IPin* peer) {
            if (peer && direction == PINDIR_OUTPUT)
                if (IBaseFilter* next = OwnerOf(peer))
                    down.push_back(next);
        });
    }
    std::map<IBaseFilter*, size_t> depth;
    // For a source feeding a transform feeding a renderer, the depths are 2, 1 and 0, so the
    // renderer comes first and is ready before the source pushes. The guard counts steps along the
    // path; without a cycle among the graph's filters it can't exceed their number.
    const std::function<size_t(IBaseFilter*, size_t)> measure = [&](IBaseFilter* filter, size_t guard) -> size_t {
        if (guard > m_filters.size())
            return guard;
        size_t deepest = 0;
        for (IBaseFilter* next : feeds[filter])
            deepest = std::max(deepest, measure(next, guard + 1) + 1);
        return deepest;
    };
    std::vector<IBaseFilter*> order;
    for (const Entry& entry : m_filters) {
        depth[entry.filter] = measure(entry.filter, 0);
        order.push_back(entry.filter);
    }
    // The stable sort keeps filters of equal depth in the order they were added.
    std::stable_sort(order.begin(), order.end(), [&](IBaseFilter* a, IBaseFilter* b) { return depth[a] < depth[b]; });
    return order;
}

int TestGraph::RendererCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    int count = 0;
    for (const Entry& entry : m_filters) {
        bool input = false, output = false;
        ForEachPin(entry.filter, [&](IPin*, PIN_DIRECTION direction, IPin* peer) {
            if (peer)
                (direction == PINDIR_INPUT ? input : output) = true;
        });
        // Counts filters with a connected input and no connected output. A filter with no
        // connections isn't counted, since no stream would reach it.
        count += input && !output;
    }
    return count;
}

HRESULT TestGraph::ForEachInOrder(const std::function<HRESULT(IBaseFilter*)>& change)
{
    // A failure doesn't end the loop, so Stop still reaches the remaining filters. The first
    // failure is returned; success codes such as S_FALSE come back as S_OK.
    HRESULT result = S_OK;
    for (IBaseFilter* filter : StateOrder()) {
        const HRESULT hr = change(filter);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

HRESULT TestGraph::Pause()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return ForEachInOrder([](IBaseFilter* filter) { return filter->Pause(); });
}

HRESULT TestGraph::Run(REFERENCE_TIME start)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Every filter is paused before the first one runs, and all get the same start time. A failed
    // pause returns without undoing anything, so the caller has to call Stop.
    const HRESULT hr = Pause();
    if (FAILED(hr))
        return hr;
    return ForEachInOrder([start](IBaseFilter* filter) { return filter->Run(start); });
}

HRESULT TestGraph::Stop()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return ForEachInOrder([](IBaseFilter* filter) { return filter->Stop(); });
}

std::vector<Event> TestGraph::Events()
{
    std::lock_guard<std::mutex> lock(m_eventLock);
    return m_events;
}

std::vector<LONG> TestGraph::Codes()
{
    std::vector<LONG> codes;
    // Events takes the lock and returns a copy. Holding m_eventLock here as well would deadlock,
    // as that mutex isn't recursive.
    for (const Event& event : Events())
        codes.push_back(event.code);
    return codes;
}

void TestGraph::ClearEvents()
{
    std::lock_guard<std::mutex> lock(m_eventLock);
    m_events.clear();
}

HRESULT RunToEndOfStream(TestGraph* graph, DWORD milliseconds)
{
    const int renderers = graph->RendererCount();
    // Cleared before Run, since an EC_COMPLETE left from an earlier run would count, and a short
    // stream may finish before Run returns.
    graph->ClearEvents();
    HRESULT hr = graph->Run(0);
    if (FAILED(hr)) {
        graph->Stop();
        return hr;
    }
    HRESULT outcome = VFW_E_TIMEOUT;
    WaitFor(
        [&] {
            int complete = 0;
            for (const Event& event : graph->Events()) {
                if (event.code == EC_ERRORABORT || event.code == EC_USERABORT) {
                    outcome = static_cast<HRESULT>(event.param1);
                    // An abort must not look like success: EC_USERABORT with a param1 of 0 becomes
                    // E_ABORT.
                    if (SUCCEEDED(outcome))
                        outcome = E_ABORT;
                    return true;
                }
                complete += event.code == EC_COMPLETE;
            }
            // Each renderer sends its own EC_COMPLETE, so two renderers need two. The test comes
            // after the whole list is scanned, so an abort wins even behind enough completions.
            // With no renderers, 0 >= 0 succeeds on the first poll.
            if (complete >= renderers) {
                outcome = S_OK;
                return true;
            }
            return false;
        },
        static_cast<int>(milliseconds));
    graph->Stop();
    return outcome;
}

} // namespace DShow::Testing
