/*
 * Lets clients register sinks for an interface and calls them when an event fires. Advise stores a
 * counted sink under a cookie, Unadvise takes it out by that cookie, and Fire calls a snapshot of
 * the registered sinks. The mutex guards the sink map and cookie counter, and is not held while
 * sinks are queried, fired or finally released. The free functions at the end do the same from a
 * source object by finding its point first.
 */
#include "platform/com/connection_points.h"

#include "platform/com/object.h"
#include "platform/com/snapshot_enumerator.h"

#include <algorithm>

namespace {

using ConnectionsEnumerator = Com::SnapshotEnumerator<IEnumConnections, CONNECTDATA>;
using PointsEnumerator = Com::SnapshotEnumerator<IEnumConnectionPoints, IConnectionPoint*>;

} // namespace

namespace Com {

ConnectionPoint::ConnectionPoint(IConnectionPointContainer& container, REFIID iid) : m_container(container), m_iid(iid)
{
}

ConnectionPoint::~ConnectionPoint() { UnadviseAll(); }

HRESULT ConnectionPoint::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint)) {
        *object = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// A point has no count of its own: references to it count on the container, so a client that holds
// a point keeps the container alive, and with it the m_container reference.
ULONG ConnectionPoint::AddRef() { return m_container.AddRef(); }

ULONG ConnectionPoint::Release() { return m_container.Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid)
{
    if (!iid)
        return E_POINTER;
    *iid = m_iid;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container)
{
    if (!container)
        return E_POINTER;
    m_container.AddRef();
    *container = &m_container;
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    if (!sink)
        return E_POINTER;
    // The query runs before the lock is taken, as it calls into the sink's code. Its reference
    // goes into the map and is released by Unadvise or UnadviseAll.
    IUnknown* asked = nullptr;
    if (FAILED(sink->QueryInterface(m_iid, reinterpret_cast<void**>(&asked))) || !asked)
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard lock(m_mutex);
    // The next unused non-zero cookie; after wrapping, skip those still in use.
    DWORD next = m_lastCookie;
    // Zero is skipped because Advise uses it for no connection. After 0xFFFFFFFF the counter wraps
    // to 0 and moves on to 1, or to 2 if 1 is still in use.
    do {
        ++next;
    } while (next == 0 || m_sinks.count(next));
    m_lastCookie = next;
    // The stored pointer is the one returned for m_iid, though typed IUnknown; FireDispatch relies
    // on this for its cast.
    m_sinks.emplace(next, asked);
    *cookie = next;
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie)
{
    IUnknown* sink = nullptr;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_sinks.find(cookie);
        if (it == m_sinks.end())
            return CONNECT_E_NOCONNECTION;
        sink = it->second;
        m_sinks.erase(it);
    }
    sink->Release(); // outside the lock: the sink may call back
    return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** connections)
{
    if (!connections)
        return E_POINTER;
    std::vector<CONNECTDATA> items;
    {
        // Copying and counting happen under one lock, so an Unadvise on another thread cannot
        // release a sink in between.
        std::lock_guard lock(m_mutex);
        for (const auto& [cookie, sink] : m_sinks)
            items.push_back(CONNECTDATA{sink, cookie});
        for (CONNECTDATA& item : items)
            item.pUnk->AddRef(); // held while the enumerator is made
    }
    const HRESULT hr = CreateInstance<ConnectionsEnumerator>(connections, items);
    // These are the references taken above for the local list, released whether or not the
    // enumerator was made.
    for (CONNECTDATA& item : items)
        item.pUnk->Release();
    return hr;
}

// The returned pointers hold their own references, so a sink stays alive for the caller even if it
// is unadvised meanwhile.
std::vector<CComPtr<IUnknown>> ConnectionPoint::Sinks() const
{
    std::lock_guard lock(m_mutex);
    std::vector<CComPtr<IUnknown>> sinks;
    sinks.reserve(m_sinks.size());
    for (const auto& [cookie, sink] : m_sinks)
        sinks.emplace_back(sink);
    return sinks;
}

HRESULT ConnectionPoint::Fire(const std::function<HRESULT(IUnknown* sink)>& fire) const
{
    HRESULT first = S_OK;
    // Going through a snapshot lets a sink advise or unadvise during its call. A sink removed
    // during the round can still be called, and one added is not called until the next.
    for (const CComPtr<IUnknown>& sink : Sinks()) {
        HRESULT hr = E_UNEXPECTED;
        try {
            hr = fire(sink);
        } catch (...) {
            hr = E_UNEXPECTED;
        }
        // A failure does not stop the round. Results of S_OK, E_FAIL and E_ACCESSDENIED call three
        // sinks and return E_FAIL, the first failure.
        if (FAILED(hr) && SUCCEEDED(first))
            first = hr;
    }
    return first;
}

HRESULT ConnectionPoint::FireDispatch(DISPID id, const VARIANT* args, UINT count) const
{
    return Fire([&](IUnknown* sink) {
        // Every sink was asked for the point's IID, a dispatch interface here.
        return Com::Invoke(static_cast<IDispatch*>(sink), id, DISPATCH_METHOD, args, count, nullptr);
    });
}

void ConnectionPoint::UnadviseAll()
{
    std::map<DWORD, IUnknown*> sinks;
    {
        std::lock_guard lock(m_mutex);
        // The swap empties the map under the lock, so the releases below run without it and a sink
        // that calls back finds no connections left.
        sinks.swap(m_sinks);
    }
    for (auto& [cookie, sink] : sinks)
        sink->Release();
}

HRESULT ConnectionPointContainerImpl::EnumConnectionPoints(IEnumConnectionPoints** points)
{
    if (!points)
        return E_POINTER;
    std::vector<IConnectionPoint*> items(m_points.begin(), m_points.end());
    return CreateInstance<PointsEnumerator>(points, items);
}

HRESULT ConnectionPointContainerImpl::FindConnectionPoint(REFIID iid, IConnectionPoint** point)
{
    if (!point)
        return E_POINTER;
    *point = nullptr;
    for (ConnectionPoint* candidate : m_points) {
        if (IsEqualIID(candidate->Interface(), iid)) {
            // The caller receives a counted point, which counts on the container as described for
            // AddRef.
            candidate->AddRef();
            *point = candidate;
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

namespace {

// Asks the source for its container and that for the point, passing on the HRESULT of the step
// that failed. The container reference is dropped on return; the point keeps its own.
HRESULT FindPoint(IUnknown* source, REFIID iid, CComPtr<IConnectionPoint>& point)
{
    if (!source)
        return E_INVALIDARG;
    CComPtr<IConnectionPointContainer> container;
    if (const HRESULT hr = source->QueryInterface(&container); FAILED(hr))
        return hr;
    return container->FindConnectionPoint(iid, &point);
}

} // namespace

HRESULT Advise(IUnknown* source, IUnknown* sink, REFIID iid, DWORD* cookie)
{
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    // The point is needed only for the call; the connection itself stays in the point's map after
    // this reference is gone.
    CComPtr<IConnectionPoint> point;
    if (const HRESULT hr = FindPoint(source, iid, point); FAILED(hr))
        return hr;
    return point->Advise(sink, cookie);
}

HRESULT Unadvise(IUnknown* source, REFIID iid, DWORD cookie)
{
    // Cookies are numbered separately in each point, so the IID must be the one used for Advise;
    // the same number may name another sink elsewhere.
    CComPtr<IConnectionPoint> point;
    if (const HRESULT hr = FindPoint(source, iid, point); FAILED(hr))
        return hr;
    return point->Unadvise(cookie);
}

} // namespace Com
