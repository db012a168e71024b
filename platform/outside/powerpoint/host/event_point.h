#pragma once
// Outgoing dispatch interfaces of the host's objects. A sink is advised when
// it answers the point's IID or, failing that, IDispatch (then through an
// adapter answering the IID). Events go to the sinks in advise order; a
// failing sink (its process gone) does not stop the others. Faults injected
// as "EApplication.FindConnectionPoint" and "EApplication.Advise" refuse the
// application events' point ("noobject": no point, and S_FALSE without advice).

#include "platform/com/connection_points.h"

#include <memory>
#include <vector>

namespace PowerPointHost {

class EventPoint final : public IConnectionPoint {
public:
    EventPoint(IConnectionPointContainer& container, REFIID iid) : m_container(container), m_inner(container, iid) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return m_container.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return m_container.Release(); }
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override { return m_inner.GetConnectionInterface(iid); }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override
    {
        return m_inner.GetConnectionPointContainer(container);
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override { return m_inner.Unadvise(cookie); }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override
    {
        return m_inner.EnumConnections(connections);
    }

    const IID& Interface() const { return m_inner.Interface(); }
    // Invoke(id, DISPATCH_METHOD) on every sink, arguments first first.
    void Fire(DISPID id, const std::vector<CComVariant>& args) const;
    std::size_t SinkCount() const { return m_inner.Sinks().size(); }
    void UnadviseAll() { m_inner.UnadviseAll(); }

private:
    IConnectionPointContainer& m_container;
    Com::ConnectionPoint m_inner;
};

// IConnectionPointContainer over an object's event points.
class EventPointContainer : public IConnectionPointContainer {
public:
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

protected:
    EventPointContainer() = default;
    ~EventPointContainer() = default;
    void AddEventPoint(EventPoint* point) { m_points.push_back(point); }

private:
    std::vector<EventPoint*> m_points;
};

} // namespace PowerPointHost
