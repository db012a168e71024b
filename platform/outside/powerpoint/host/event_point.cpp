/*
 * Connects event sinks to the host's objects and sends them events. A client finds a point by IID
 * through the container and advises a sink there; the sink is stored directly if it answers the
 * point's IID, or wrapped in an adapter if it answers only IDispatch. Either way the stored
 * pointer can be called as IDispatch, which firing relies on. Injected faults are looked up before
 * the normal work of finding and advising, and only for the application events' IID.
 */
#include "platform/outside/powerpoint/host/event_point.h"

#include "platform/outside/powerpoint/host/model_base.h"

#include "platform/com/object.h"
#include "platform/com/snapshot_enumerator.h"

#include <log4cxx/logger.h>

namespace PowerPointHost {

namespace {

log4cxx::LoggerPtr EventPointLog() { return log4cxx::Logger::getLogger("PowerPointHost.EventPoint"); }

// Answers the point's IID for a sink that answers only IDispatch.
class DispatchAdapter : public Com::UnknownImpl, public IDispatch {
public:
    DispatchAdapter(IUnknown* outer, IDispatch* sink, REFIID iid) : UnknownImpl(outer), m_sink(sink), m_iid(iid) {}
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return m_sink->GetTypeInfoCount(count); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override
    {
        return m_sink->GetTypeInfo(index, lcid, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override
    {
        return m_sink->GetIDsOfNames(iid, names, count, lcid, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argError) override
    {
        return m_sink->Invoke(id, iid, lcid, flags, params, result, exception, argError);
    }

protected:
    // A dispatch interface has the same table of methods as IDispatch, so one pointer serves both
    // IIDs.
    void* FindInterface(REFIID iid) override
    {
        return IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, m_iid) ? static_cast<IDispatch*>(this) : nullptr;
    }

private:
    // Keeps the client's sink alive for as long as the adapter lives.
    CComPtr<IDispatch> m_sink;
    const IID m_iid;
};

using PointsEnumerator = Com::SnapshotEnumerator<IEnumConnectionPoints, IConnectionPoint*>;

// A fault injected on the application events' point ("EApplication.Advise").
const Fault* ApplicationEventsFault(REFIID iid, const wchar_t* member)
{
    // For any other IID the result is null, so a fault on these members leaves other objects'
    // points alone.
    return IsEqualIID(iid, PowerPoint::DIID_EApplication) ? FindFault(nullptr, L"EApplication", member) : nullptr;
}

} // namespace

// The point has an identity of its own: asking it for the container's interfaces fails. Its
// references are still counted on the container, so a held point keeps the container alive.
HRESULT EventPoint::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint)) {
        *object = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT EventPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    if (!sink)
        return E_POINTER;
    // "noobject" answers S_FALSE without advising.
    if (const Fault* fault = ApplicationEventsFault(Interface(), L"Advise"))
        return fault->noObject ? S_FALSE : fault->hr;
    CComPtr<IUnknown> asked;
    // The events interface is tried first; only a sink without it gets an adapter.
    if (SUCCEEDED(sink->QueryInterface(Interface(), reinterpret_cast<void**>(&asked))) && asked)
        return m_inner.Advise(asked, cookie);
    CComPtr<IDispatch> dispatch;
    if (FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) || !dispatch)
        return CONNECT_E_CANNOTCONNECT;
    CComPtr<IUnknown> adapter;
    if (const HRESULT hr =
            Com::CreateInstance<DispatchAdapter>(nullptr, IID_IUnknown, reinterpret_cast<void**>(&adapter),
                                                 dispatch.p, Interface());
        FAILED(hr))
        return hr;
    return m_inner.Advise(adapter, cookie);
}

void EventPoint::Fire(DISPID id, const std::vector<CComVariant>& args) const
{
    // Counts from 1 in advise order and serves only to name the sink in the log.
    std::size_t index = 0;
    for (const CComPtr<IUnknown>& sink : m_inner.Sinks()) {
        ++index;
        HRESULT hr = E_UNEXPECTED;
        // An exception counts as a failed call, so the sinks after this one still get the event.
        try {
            hr = Com::Invoke(static_cast<IDispatch*>(sink.p), id, DISPATCH_METHOD, args.data(),
                             static_cast<UINT>(args.size()), nullptr);
        } catch (...) {
            hr = E_UNEXPECTED;
        }
        if (FAILED(hr))
            LOG4CXX_WARN(EventPointLog(), "Fire(): sink " << index << " failed event " << id << ", 0x" << std::hex << hr);
    }
}

HRESULT EventPointContainer::EnumConnectionPoints(IEnumConnectionPoints** points)
{
    if (!points)
        return E_POINTER;
    // Copied into a new vector because the enumerator takes IConnectionPoint pointers, not
    // EventPoint pointers.
    std::vector<IConnectionPoint*> items(m_points.begin(), m_points.end());
    return Com::CreateInstance<PointsEnumerator>(points, items);
}

HRESULT EventPointContainer::FindConnectionPoint(REFIID iid, IConnectionPoint** point)
{
    if (!point)
        return E_POINTER;
    *point = nullptr;
    // With noObject the caller gets S_OK and a null point, so success alone does not mean a point
    // was found.
    if (const Fault* fault = ApplicationEventsFault(iid, L"FindConnectionPoint"))
        return fault->noObject ? S_OK : fault->hr;
    for (EventPoint* candidate : m_points) {
        if (IsEqualIID(candidate->Interface(), iid)) {
            candidate->AddRef();
            *point = candidate;
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

} // namespace PowerPointHost
