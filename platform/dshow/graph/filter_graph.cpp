/*
 * Keeps the filters of a graph and the connections between their pins. Adding or removing a filter
 * changes the member list under m_lock, raises the version that live enumerators compare against
 * and refreshes a separate snapshot. For a direct connection CheckPair vets the two pins and
 * ConnectPins joins them; reconnections that filters ask for meanwhile are queued and run once the
 * outermost connection is done. Spare filters in the cache and the site are held beside the
 * members. The helpers in Detail query pins and filters and give back the references that those
 * queries hand out.
 */
#include "platform/dshow/graph/filter_graph.h"

#include "platform/com/registration.h"
#include "platform/mmtypes/identifiers.h"
#include "platform/win32/handle.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <cstdio>
#include <functional>
#include <set>

namespace DShow {
namespace {

log4cxx::LoggerPtr FilterGraphLog() { return log4cxx::Logger::getLogger("DShow.FilterGraph"); }

// A GUID in braces takes 38 characters plus the terminator, so 40 is enough.
std::wstring ClassText(REFCLSID clsid)
{
    WCHAR text[40] = {};
    StringFromGUID2(clsid, text, 40);
    return text;
}

// A snapshot of filters; out of sync when the graph's set changes, until Reset.
class FilterEnumerator final : public IEnumFilters {
public:
    // The filters and the version they were copied at belong together. The references keep a
    // filter alive for the enumerator even after the graph has removed it.
    struct Snapshot {
        LONG version = 0;
        std::vector<CComPtr<IBaseFilter>> filters;
    };
    using Source = std::function<Snapshot()>;
    using Version = std::function<LONG()>;

    // Both functions may be empty, as they are for the cache: the list then never goes out of sync
    // and Reset only rewinds.
    FilterEnumerator(Source source, Version version, Snapshot snapshot, size_t position = 0)
        : m_source(std::move(source)), m_versionOf(std::move(version)), m_snapshot(std::move(snapshot)),
          m_position(position)
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IEnumFilters)) {
            *object = static_cast<IEnumFilters*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override
    {
        // fetched may be left out only when a single filter is asked for, since the return code
        // then tells whether one was given.
        if (!filters || (count > 1 && !fetched))
            return E_POINTER;
        if (fetched)
            *fetched = 0;
        std::lock_guard lock(m_mutex);
        // Tested before any pointer is handed out, so a caller that sees this code has nothing to
        // release and can Reset and start again.
        if (OutOfSync())
            return VFW_E_ENUM_OUT_OF_SYNC;
        ULONG given = 0;
        while (given < count && m_position < m_snapshot.filters.size()) {
            filters[given] = m_snapshot.filters[m_position++];
            // Each pointer handed out carries its own reference, which the caller releases.
            filters[given]->AddRef();
            ++given;
        }
        if (fetched)
            *fetched = given;
        // A short batch is S_FALSE, not an error: asking for 4 with 3 left gives 3 filters and
        // sets fetched to 3.
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override
    {
        std::lock_guard lock(m_mutex);
        if (OutOfSync())
            return VFW_E_ENUM_OUT_OF_SYNC;
        // The position stops at the end: with 2 left, Skip(5) moves by 2 and returns S_FALSE,
        // while Skip(2) returns S_OK.
        const size_t left = m_snapshot.filters.size() - m_position;
        m_position += std::min<size_t>(left, count);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        std::lock_guard lock(m_mutex);
        // A new snapshot brings its own version, which puts the enumerator back in sync.
        if (m_source)
            m_snapshot = m_source();
        m_position = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** copy) override
    {
        if (!copy)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        // The copy takes over the snapshot with its version, so the next change of the graph puts
        // both out of sync alike.
        if (OutOfSync())
            return VFW_E_ENUM_OUT_OF_SYNC;
        *copy = new (std::nothrow) FilterEnumerator(m_source, m_versionOf, m_snapshot, m_position);
        return *copy ? S_OK : E_OUTOFMEMORY;
    }

private:
    // Private, so the object cannot live on the stack or be deleted from outside; Release ends its
    // life.
    ~FilterEnumerator() = default;
    // The version call takes the graph's lock while m_mutex is held, so the lock order is
    // enumerator first, graph second.
    bool OutOfSync() const { return m_versionOf && m_versionOf() != m_snapshot.version; }

    // Starts at one for the creator, so EnumFilters can hand the new object on without AddRef.
    std::atomic<ULONG> m_refs{1};
    std::mutex m_mutex;
    Source m_source;
    Version m_versionOf;
    Snapshot m_snapshot;
    size_t m_position;
};

} // namespace

namespace Detail {
namespace {
std::mutex g_journalLock;
std::vector<std::string> g_journal;
// Read without the lock, so building calls cost next to nothing while the journal is off;
// g_journalLock guards the lines.
std::atomic<bool> g_journalOn{false};
} // namespace

void Journal(const std::string& line)
{
    if (!g_journalOn)
        return;
    std::lock_guard lock(g_journalLock);
    g_journal.push_back(line);
}
bool JournalOn() { return g_journalOn; }
void SetJournal(bool on)
{
    std::lock_guard lock(g_journalLock);
    g_journalOn = on;
    // Cleared on both start and stop, so a new journal does not begin with old lines.
    g_journal.clear();
}
std::vector<std::string> TakeJournal()
{
    std::lock_guard lock(g_journalLock);
    // Moves the lines out and leaves an empty list. The flag is untouched, so recording goes on.
    return std::exchange(g_journal, {});
}

// Gives an empty list for a null filter or a failed EnumPins. The pins are gathered before the
// caller acts on them, so disconnecting them in a loop does not disturb an enumeration in
// progress.
std::vector<CComPtr<IPin>> PinsOf(IBaseFilter* filter)
{
    std::vector<CComPtr<IPin>> pins;
    CComPtr<IEnumPins> pinEnum;
    if (!filter || FAILED(filter->EnumPins(&pinEnum)) || !pinEnum)
        return pins;
    for (;;) {
        IPin* pin = nullptr;
        ULONG fetched = 0;
        if (pinEnum->Next(1, &pin, &fetched) != S_OK || !pin)
            break;
        pins.emplace_back(pin);
        // The vector holds its own reference; this returns the one that came from Next.
        pin->Release();
    }
    return pins;
}

// A null pin yields PINDIR_INPUT, so the answer alone does not prove that there is a pin.
PIN_DIRECTION DirectionOf(IPin* pin)
{
    PIN_DIRECTION direction = PINDIR_INPUT;
    if (pin)
        pin->QueryDirection(&direction);
    return direction;
}

CComPtr<IBaseFilter> FilterOf(IPin* pin)
{
    CComPtr<IBaseFilter> filter;
    PIN_INFO info{};
    if (pin && SUCCEEDED(pin->QueryPinInfo(&info)) && info.pFilter) {
        // QueryPinInfo hands over a counted filter pointer. The assignment takes a second
        // reference and Release gives back the first.
        filter = info.pFilter;
        info.pFilter->Release();
    }
    return filter;
}

// Null means not connected. Callers test the pointer alone, so the result of ConnectedTo is not
// needed.
CComPtr<IPin> PeerOf(IPin* pin)
{
    CComPtr<IPin> peer;
    if (pin)
        pin->ConnectedTo(&peer);
    return peer;
}

std::wstring PinName(IPin* pin)
{
    PIN_INFO info{};
    if (!pin || FAILED(pin->QueryPinInfo(&info)))
        return L"?";
    // Only the name is wanted, but the filter pointer that comes with it is counted and has to be
    // released.
    if (info.pFilter)
        info.pFilter->Release();
    return info.achName;
}

std::wstring FilterName(IBaseFilter* filter)
{
    FILTER_INFO info{};
    if (!filter || FAILED(filter->QueryFilterInfo(&info)))
        return L"?";
    // pGraph is counted too; keeping that reference would hold the graph alive for good.
    if (info.pGraph)
        info.pGraph->Release();
    return info.achName;
}

std::string HresultText(HRESULT hr)
{
    if (hr == S_OK)
        return "S_OK";
    if (const wchar_t* name = MmTypes::ResultNameOf(hr))
        return Win32::ToUtf8(name);
    char text[16];
    // A code without a known name prints as 0x and eight digits, 11 bytes with the terminator.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

} // namespace Detail

using namespace Detail;

FilterGraph::FilterGraph(IUnknown* outer) : UnknownImpl(outer)
{
    // Manual-reset and unsignalled at first: once set it stays set until it is reset explicitly,
    // whoever waits on it.
    m_eventHandle = CreateEvent(nullptr, TRUE, FALSE, nullptr);
}

FilterGraph::~FilterGraph()
{
    std::vector<Member> filters;
    {
        std::lock_guard lock(m_lock);
        // RemoveMember erases from m_filters, so the loop below has to walk a copy.
        filters = m_filters;
    }
    for (const Member& member : filters) {
        member.filter->Stop();
        // This also tells the filter that it has left the graph, which matters for filters that
        // others still hold after the graph is gone.
        RemoveMember(member.filter);
    }
    m_cache.clear();
    m_clock = nullptr;
    {
        std::lock_guard lock(m_siteLock);
        m_site = nullptr;
    }
    if (m_eventHandle)
        CloseHandle(m_eventHandle);
}

void* FilterGraph::FindInterface(REFIID iid)
{
    // IDispatch is a base of several interfaces here, so a plain cast would be ambiguous; it is
    // answered through IMediaControl, and IPersist through IMediaFilter. The empty entry ends the
    // table.
    static constexpr Com::InterfaceEntry table[] = {
        COM_INTERFACE_ENTRY(FilterGraph, IFilterGraph),
        COM_INTERFACE_ENTRY(FilterGraph, IGraphBuilder),
        COM_INTERFACE_ENTRY(FilterGraph, IFilterGraph2),
        COM_INTERFACE_ENTRY(FilterGraph, IMediaControl),
        COM_INTERFACE_ENTRY_IID(IID_IDispatch, FilterGraph, IMediaControl),
        COM_INTERFACE_ENTRY(FilterGraph, IMediaFilter),
        COM_INTERFACE_ENTRY_IID(IID_IPersist, FilterGraph, IMediaFilter),
        COM_INTERFACE_ENTRY(FilterGraph, IMediaSeeking),
        COM_INTERFACE_ENTRY(FilterGraph, IMediaPosition),
        COM_INTERFACE_ENTRY(FilterGraph, IMediaEvent),
        COM_INTERFACE_ENTRY(FilterGraph, IMediaEventEx),
        COM_INTERFACE_ENTRY(FilterGraph, IMediaEventSink),
        COM_INTERFACE_ENTRY(FilterGraph, IGraphConfig),
        COM_INTERFACE_ENTRY(FilterGraph, IObjectWithSite),
        COM_INTERFACE_ENTRY(FilterGraph, IVideoWindow),
        COM_INTERFACE_ENTRY(FilterGraph, IBasicVideo),
        {}};
    return Com::FindInTable(this, table, iid);
}

LONG FilterGraph::Version()
{
    std::lock_guard lock(m_lock);
    return m_version;
}

void FilterGraph::UpdateSnapshot()
{
    // Runs with m_lock held. The list is built before m_snapshotLock is taken, so that lock covers
    // only the swap. The guard is destroyed before members, so the old references are dropped
    // outside the lock.
    std::vector<CComPtr<IBaseFilter>> members;
    for (const Member& member : m_filters)
        members.push_back(member.filter);
    std::lock_guard lock(m_snapshotLock);
    m_snapshot.swap(members);
}

// --- building ----------------------------------------------------------------

bool FilterGraph::Contains(IBaseFilter* filter)
{
    // Compares plain pointers, so a filter is recognised by the same IBaseFilter pointer it was
    // added with.
    for (const Member& member : m_filters)
        if (member.filter.p == filter)
            return true;
    return false;
}

bool FilterGraph::PinInGraph(IPin* pin)
{
    CComPtr<IBaseFilter> filter = FilterOf(pin);
    return filter && Contains(filter);
}

std::wstring FilterGraph::PinLabel(IPin* pin)
{
    // Text for the journal and the log; a part that cannot be read shows as a question mark.
    return FilterName(FilterOf(pin)) + L"." + PinName(pin);
}

// Tries the friendly name of the registered filter, then the registered name of the class, then
// the class id as text. A filter that cannot tell its class is called "Filter".
std::wstring FilterGraph::DefaultName(IBaseFilter* filter)
{
    CLSID clsid = CLSID_NULL;
    if (FAILED(filter->GetClassID(&clsid)))
        return L"Filter";
    FilterCandidate candidate;
    if (FindFilterCandidate(clsid, candidate) && !candidate.friendlyName.empty())
        return candidate.friendlyName;
    Com::ClassRegistration registration;
    if (SUCCEEDED(Com::ReadClassRegistration(clsid, registration)) && !registration.name.empty())
        return registration.name;
    return ClassText(clsid);
}

// MAX_FILTER_NAME is 128 with the terminator, so a name is cut to 127 characters. If it is taken,
// the base is cut to 122 to leave room for five more, as in " 0001". A second "Sink" becomes "Sink
// 0001" and a third "Sink 0002". An empty result means that all 9999 numbers are in use.
std::wstring FilterGraph::UniqueName(const std::wstring& wanted)
{
    auto taken = [&](const std::wstring& name) {
        for (const Member& member : m_filters)
            if (member.name == name)
                return true;
        return false;
    };
    std::wstring base = wanted.substr(0, MAX_FILTER_NAME - 1);
    if (!taken(base))
        return base;
    base = base.substr(0, MAX_FILTER_NAME - 6);
    for (int number = 1; number <= 9999; ++number) {
        WCHAR suffix[8];
        swprintf(suffix, 8, L" %04d", number);
        if (!taken(base + suffix))
            return base + suffix;
    }
    return {};
}

HRESULT FilterGraph::AddMember(IBaseFilter* filter, LPCWSTR name)
{
    if (Contains(filter))
        return E_INVALIDARG;
    // An empty name is treated like null and replaced by the default.
    const std::wstring wanted = name && *name ? std::wstring(name) : DefaultName(filter);
    const std::wstring unique = UniqueName(wanted);
    if (unique.empty())
        return VFW_E_DUPLICATE_NAME;
    // The filter joins before it is listed, so one that refuses leaves the list, the version and
    // the cache unchanged.
    const HRESULT joined = filter->JoinFilterGraph(static_cast<IFilterGraph*>(this), unique.c_str());
    if (FAILED(joined))
        return joined;
    // A filter is either a member or cached, not both; AddFilterToCache refuses members for the
    // same reason.
    std::erase_if(m_cache, [&](const CComPtr<IBaseFilter>& cached) { return cached.p == filter; });
    m_filters.push_back({filter, unique});
    ++m_version;
    UpdateSnapshot();
    // Once the clock is settled, a filter added later gets it too, even when the decision was for
    // no clock and m_clock is null.
    if (m_clockDecided)
        filter->SetSyncSource(m_clock);
    Journal("AddFilter " + Win32::ToUtf8(unique));
    // The comparison uses the wanted name as cut to 127 characters, so mere shortening still gives
    // S_OK. VFW_S_DUPLICATE_NAME is a success code: the filter is in, under a numbered name.
    return unique == wanted.substr(0, MAX_FILTER_NAME - 1) ? S_OK : VFW_S_DUPLICATE_NAME;
}

HRESULT FilterGraph::RemoveMember(IBaseFilter* filter)
{
    // Taken here because the destructor calls this method without the lock; for callers that
    // already hold it, the lock is recursive.
    std::lock_guard lock(m_lock);
    auto found = std::find_if(m_filters.begin(), m_filters.end(),
                              [&](const Member& member) { return member.filter.p == filter; });
    if (found == m_filters.end())
        return VFW_E_NOT_FOUND;
    // Erasing the member drops the graph's reference, and the filter is still called twice after
    // that.
    CComPtr<IBaseFilter> keep = filter;
    // Copied because the erase invalidates found, while the journal line still needs the name.
    const std::wstring name = found->name;
    filter->Stop();
    for (CComPtr<IPin>& pin : PinsOf(filter)) {
        // Each pin keeps its own record of the connection, so both ends are told.
        if (CComPtr<IPin> peer = PeerOf(pin)) {
            peer->Disconnect();
            pin->Disconnect();
        }
    }
    m_filters.erase(found);
    ++m_version;
    UpdateSnapshot();
    filter->SetSyncSource(nullptr);
    filter->JoinFilterGraph(nullptr, nullptr);
    Journal("RemoveFilter " + Win32::ToUtf8(name));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name)
{
    if (!filter)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    const HRESULT hr = AddMember(filter, name);
    if (FAILED(hr))
        LOG4CXX_WARN(FilterGraphLog(), "AddFilter(): " << HresultText(hr));
    return hr;
}

HRESULT STDMETHODCALLTYPE FilterGraph::RemoveFilter(IBaseFilter* filter)
{
    if (!filter)
        return E_POINTER;
    return RemoveMember(filter);
}

HRESULT STDMETHODCALLTYPE FilterGraph::EnumFilters(IEnumFilters** filters)
{
    if (!filters)
        return E_POINTER;
    // The enumerator keeps the graph alive while it asks it for snapshots.
    CComPtr<IUnknown> self(GetOwner());
    // Takes the lock itself, as a later Reset may come from any thread. Copying the version and
    // the list under one lock keeps them matched.
    auto source = [this, self] {
        std::lock_guard lock(m_lock);
        FilterEnumerator::Snapshot snapshot{m_version, {}};
        for (const Member& member : m_filters)
            snapshot.filters.push_back(member.filter);
        return snapshot;
    };
    auto version = [this, self] { return Version(); };
    *filters = new (std::nothrow) FilterEnumerator(source, version, source());
    return *filters ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE FilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter)
{
    if (!name || !filter)
        return E_POINTER;
    *filter = nullptr;
    std::lock_guard lock(m_lock);
    // An exact, case-sensitive match against the names the graph gave out: a filter that was
    // numbered is found as "Sink 0001", not as "Sink".
    for (const Member& member : m_filters)
        if (member.name == name) {
            *filter = member.filter;
            (*filter)->AddRef();
            return S_OK;
        }
    return VFW_E_NOT_FOUND;
}

// Returns the first obstacle met. The null test comes first because the others query the pins, and
// the cycle search comes last because it may walk much of the graph.
HRESULT FilterGraph::CheckPair(IPin* out, IPin* in)
{
    if (!out || !in)
        return E_POINTER;
    if (!PinInGraph(out) || !PinInGraph(in))
        return VFW_E_NOT_IN_GRAPH;
    if (DirectionOf(out) != PINDIR_OUTPUT || DirectionOf(in) != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (PeerOf(out) || PeerOf(in))
        return VFW_E_ALREADY_CONNECTED;
    // A cycle: the output's filter lies downstream of the input's.
    CComPtr<IBaseFilter> source = FilterOf(out);
    // The walk follows connected outputs from the input's filter. With A -> B -> C, joining C's
    // output to A's input starts at A, passes B and meets C, the source, so it is refused. Joining
    // a filter to itself is caught at the first step.
    std::vector<CComPtr<IBaseFilter>> pending{FilterOf(in)};
    std::set<IBaseFilter*> seen;
    while (!pending.empty()) {
        CComPtr<IBaseFilter> filter = pending.back();
        pending.pop_back();
        if (filter.p == source.p)
            return VFW_E_CIRCULAR_GRAPH;
        // Branches that meet again lead to the same filter; it is expanded once.
        if (!filter || !seen.insert(filter.p).second)
            continue;
        for (CComPtr<IPin>& pin : PinsOf(filter))
            if (DirectionOf(pin) == PINDIR_OUTPUT)
                if (CComPtr<IPin> peer = PeerOf(pin))
                    pending.push_back(FilterOf(peer));
    }
    return S_OK;
}

HRESULT FilterGraph::ConnectPins(IPin* out, IPin* in, const AM_MEDIA_TYPE* type)
{
    // While this is above zero, RequestReconnect queues its requests instead of breaking up
    // connections that are still being made.
    ++m_connectDepth;
    HRESULT hr = E_UNEXPECTED;
    try {
        hr = out->Connect(in, type);
    } catch (...) {
        // An exception becomes a failure code, because leaving the method here would skip the
        // decrement and every later reconnection would stay queued.
        hr = E_UNEXPECTED;
    }
    --m_connectDepth;
    // The labels query both pins and their filters, so they are built only while the journal is
    // on.
    if (JournalOn())
        Journal("ConnectDirect " + Win32::ToUtf8(PinLabel(out)) + " -> " + Win32::ToUtf8(PinLabel(in)) + ": " +
                HresultText(hr));
    EndConnectOperation();
    // The result is that of this connection alone; queued reconnections that failed have only been
    // logged.
    return hr;
}

void FilterGraph::EndConnectOperation()
{
    // Only the outermost operation empties the queue. ReconnectNow returns here through
    // ConnectPins, and the flag turns that call away, so requests run one after another instead of
    // nesting.
    if (m_connectDepth > 0 || m_runningReconnects)
        return;
    m_runningReconnects = true;
    while (!m_reconnects.empty()) {
        // Taken off the queue before it runs, since the reconnection may append further requests,
        // which this loop then reaches as well.
        PendingReconnect request = std::move(m_reconnects.front());
        m_reconnects.pop_front();
        ReconnectNow(request);
    }
    m_runningReconnects = false;
}

HRESULT FilterGraph::ReconnectNow(PendingReconnect& request)
{
    // By the time a queued request runs, its pin may have been disconnected, and there is no
    // connection left to renew.
    CComPtr<IPin> peer = PeerOf(request.pin);
    if (!peer)
        return VFW_E_NOT_CONNECTED;
    // The request may name either end, but Connect is called on the output.
    CComPtr<IPin> out = DirectionOf(request.pin) == PINDIR_OUTPUT ? request.pin : peer;
    CComPtr<IPin> in = out.p == request.pin.p ? peer : request.pin;
    out->Disconnect();
    in->Disconnect();
    // A null type leaves the pins to agree on one.
    const HRESULT hr = ConnectPins(out, in, request.type ? static_cast<const AM_MEDIA_TYPE*>(&*request.type) : nullptr);
    if (FAILED(hr)) {
        // Makes sure that neither end stays half connected. The earlier connection is not brought
        // back.
        out->Disconnect();
        in->Disconnect();
        LOG4CXX_WARN(FilterGraphLog(), "ReconnectNow(): " << Win32::ToUtf8(PinLabel(out)) << " to "
                                                  << Win32::ToUtf8(PinLabel(in)) << " failed, " << HresultText(hr)
                                                  << "; both pins left free");
    }
    return hr;
}

HRESULT FilterGraph::RequestReconnect(IPin* pin, const AM_MEDIA_TYPE* type)
{
    if (!pin)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    if (!PinInGraph(pin))
        return VFW_E_NOT_IN_GRAPH;
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (!PeerOf(pin))
        return VFW_E_NOT_CONNECTED;
    PendingReconnect request{pin, std::nullopt};
    // Held in the request itself rather than as the caller's pointer, because a queued request
    // runs after the asking call has returned.
    if (type)
        request.type.emplace(*type);
    if (m_connectDepth > 0 || m_runningReconnects) {
        // Asked from within a connection: runs when it is done, before it returns.
        m_reconnects.push_back(std::move(request));
        // S_OK means accepted here; whether the reconnection worked is not reported to the asker.
        return S_OK;
    }
    // Set for a direct reconnection too, so that requests the pins make meanwhile are queued
    // rather than nested.
    m_runningReconnects = true;
    const HRESULT hr = ReconnectNow(request);
    m_runningReconnects = false;
    EndConnectOperation(); // what the reconnection asked in turn
    return hr;
}

HRESULT STDMETHODCALLTYPE FilterGraph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type)
{
    std::lock_guard lock(m_lock);
    HRESULT hr = CheckPair(out, in);
    if (SUCCEEDED(hr))
        hr = ConnectPins(out, in, type);
    return hr;
}

HRESULT STDMETHODCALLTYPE FilterGraph::Reconnect(IPin* pin) { return RequestReconnect(pin, nullptr); }

HRESULT STDMETHODCALLTYPE FilterGraph::ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* type)
{
    return RequestReconnect(pin, type);
}

HRESULT STDMETHODCALLTYPE FilterGraph::Disconnect(IPin* pin)
{
    if (!pin)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    if (!PinInGraph(pin))
        return VFW_E_NOT_IN_GRAPH;
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    // Asks this pin alone. The peer has its own record of the connection and needs a Disconnect of
    // its own.
    return pin->Disconnect();
}

HRESULT STDMETHODCALLTYPE FilterGraph::AddSourceFilterForMoniker(IMoniker* moniker, IBindCtx* context,
                                                                 LPCWSTR filterName, IBaseFilter** filter)
{
    if (!moniker || !filter)
        return E_POINTER;
    *filter = nullptr;
    CComPtr<IBaseFilter> created;
    HRESULT hr = moniker->BindToObject(context, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&created));
    if (FAILED(hr))
        return hr;
    hr = AddFilter(created, filterName);
    // The caller gets the filter only once it is in the graph, and Detach passes the reference on.
    // After a failure created releases it and *filter stays null.
    if (SUCCEEDED(hr))
        *filter = created.Detach();
    return hr;
}

// --- the filter cache ----------------------------------------------------------

HRESULT STDMETHODCALLTYPE FilterGraph::AddFilterToCache(IBaseFilter* filter)
{
    if (!filter)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    if (Contains(filter))
        return E_INVALIDARG;
    for (const CComPtr<IBaseFilter>& cached : m_cache)
        if (cached.p == filter)
            return S_FALSE;
    // Caching only keeps a reference: the filter does not join the graph and gets neither name nor
    // clock.
    m_cache.emplace_back(filter);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::EnumCacheFilter(IEnumFilters** filters)
{
    if (!filters)
        return E_POINTER;
    // A copy without ties to the graph: later changes to the cache neither show up in the
    // enumerator nor put it out of sync.
    std::vector<CComPtr<IBaseFilter>> snapshot;
    {
        std::lock_guard lock(m_lock);
        snapshot = m_cache;
    }
    *filters = new (std::nothrow) FilterEnumerator(nullptr, nullptr, {0, std::move(snapshot)});
    return *filters ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE FilterGraph::RemoveFilterFromCache(IBaseFilter* filter)
{
    if (!filter)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    const auto removed =
        std::erase_if(m_cache, [&](const CComPtr<IBaseFilter>& cached) { return cached.p == filter; });
    return removed ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE FilterGraph::RemoveFilterEx(IBaseFilter* filter, DWORD)
{
    // The flags have no effect.
    return RemoveFilter(filter);
}

// --- site ------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE FilterGraph::SetSite(IUnknown* site)
{
    // Declared before the guard, so the old site is released after the lock is given up and its
    // cleanup does not run under it.
    CComPtr<IUnknown> old;
    std::lock_guard lock(m_siteLock);
    old = std::exchange(m_site, CComPtr<IUnknown>(site));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::GetSite(REFIID iid, void** site)
{
    if (!site)
        return E_POINTER;
    *site = nullptr;
    std::lock_guard lock(m_siteLock);
    if (!m_site)
        return E_FAIL;
    return m_site->QueryInterface(iid, site);
}

// --- what this graph does not do ---------------------------------------------------

HRESULT STDMETHODCALLTYPE FilterGraph::RenderFile(LPCWSTR, LPCWSTR) { return Com::NotImplemented("RenderFile"); }
HRESULT STDMETHODCALLTYPE FilterGraph::AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter** filter)
{
    // Cleared even though nothing is created, so the caller is not left with an old pointer.
    if (filter)
        *filter = nullptr;
    return Com::NotImplemented("AddSourceFilter");
}
HRESULT STDMETHODCALLTYPE FilterGraph::SetLogFile(DWORD_PTR) { return Com::NotImplemented("SetLogFile"); }
HRESULT STDMETHODCALLTYPE FilterGraph::Abort() { return Com::NotImplemented("Abort"); }
HRESULT STDMETHODCALLTYPE FilterGraph::ShouldOperationContinue() { return Com::NotImplemented("ShouldOperationContinue"); }
HRESULT STDMETHODCALLTYPE FilterGraph::GetTypeInfoCount(UINT* count)
{
    // Zero tells automation callers that there is no type information to ask for.
    if (count)
        *count = 0;
    return Com::NotImplemented("GetTypeInfoCount");
}
HRESULT STDMETHODCALLTYPE FilterGraph::GetTypeInfo(UINT, LCID, ITypeInfo**) { return Com::NotImplemented("GetTypeInfo"); }
HRESULT STDMETHODCALLTYPE FilterGraph::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*)
{
    return Com::NotImplemented("GetIDsOfNames");
}
HRESULT STDMETHODCALLTYPE FilterGraph::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*)
{
    return Com::NotImplemented("Invoke");
}
// The BSTR forms belong to IMediaControl, the LPCWSTR forms above to IGraphBuilder.
HRESULT STDMETHODCALLTYPE FilterGraph::RenderFile(BSTR) { return Com::NotImplemented("RenderFile"); }
HRESULT STDMETHODCALLTYPE FilterGraph::AddSourceFilter(BSTR, IDispatch**) { return Com::NotImplemented("AddSourceFilter"); }
HRESULT STDMETHODCALLTYPE FilterGraph::get_FilterCollection(IDispatch**)
{
    return Com::NotImplemented("get_FilterCollection");
}
HRESULT STDMETHODCALLTYPE FilterGraph::get_RegFilterCollection(IDispatch**)
{
    return Com::NotImplemented("get_RegFilterCollection");
}
HRESULT STDMETHODCALLTYPE FilterGraph::StopWhenReady() { return Com::NotImplemented("StopWhenReady"); }
HRESULT STDMETHODCALLTYPE FilterGraph::Reconnect(IPin*, IPin*, const AM_MEDIA_TYPE*, IBaseFilter*, HANDLE, DWORD)
{
    // Named with its interface because the one-pin Reconnect of IFilterGraph does work.
    return Com::NotImplemented("IGraphConfig::Reconnect");
}
HRESULT STDMETHODCALLTYPE FilterGraph::Reconfigure(IGraphConfigCallback*, PVOID, DWORD, HANDLE)
{
    return Com::NotImplemented("Reconfigure");
}
HRESULT STDMETHODCALLTYPE FilterGraph::PushThroughData(IPin*, IPinConnection*, HANDLE)
{
    return Com::NotImplemented("PushThroughData");
}
HRESULT STDMETHODCALLTYPE FilterGraph::SetFilterFlags(IBaseFilter*, DWORD) { return Com::NotImplemented("SetFilterFlags"); }
HRESULT STDMETHODCALLTYPE FilterGraph::GetFilterFlags(IBaseFilter*, DWORD*) { return Com::NotImplemented("GetFilterFlags"); }
HRESULT STDMETHODCALLTYPE FilterGraph::CancelDefaultHandling(LONG) { return Com::NotImplemented("CancelDefaultHandling"); }
HRESULT STDMETHODCALLTYPE FilterGraph::RestoreDefaultHandling(LONG) { return Com::NotImplemented("RestoreDefaultHandling"); }
HRESULT STDMETHODCALLTYPE FilterGraph::SetNotifyWindow(OAHWND, LONG, LONG_PTR) { return Com::NotImplemented("SetNotifyWindow"); }
HRESULT STDMETHODCALLTYPE FilterGraph::SetNotifyFlags(LONG) { return Com::NotImplemented("SetNotifyFlags"); }
HRESULT STDMETHODCALLTYPE FilterGraph::GetNotifyFlags(LONG*) { return Com::NotImplemented("GetNotifyFlags"); }

} // namespace DShow
