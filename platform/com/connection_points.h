#pragma once
// Connection points: an object's outgoing interfaces, to which clients
// advise sinks.
//
// Com::ConnectionPointContainerImpl and Com::ConnectionPoint make an object a
// source of events:
//
//   class Thing : public Com::UnknownImpl, public IThing,
//                 public Com::ConnectionPointContainerImpl {
//   public:
//       explicit Thing(IUnknown* outer) : UnknownImpl(outer), m_events(*this, IID_IThingEvents)
//       {
//           AddConnectionPoint(&m_events);
//       }
//       ... m_events.FireDispatch(1, args, count) ...
//   private:
//       Com::ConnectionPoint m_events;
//   };
//
// and answers IConnectionPointContainer in its interface table. A point
// lives inside its container and counts its references on it.

#include "platform/com/comptr.h"
#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

#include <functional>
#include <map>
#include <mutex>
#include <vector>

struct IConnectionPoint;
struct IConnectionPointContainer;

struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};
using LPCONNECTDATA = CONNECTDATA*;

struct IEnumConnections : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, CONNECTDATA* connections, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnections** copy) = 0;

protected:
    ~IEnumConnections() = default;
};

struct IConnectionPoint : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) = 0;

protected:
    ~IConnectionPoint() = default;
};

struct IEnumConnectionPoints : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint** points, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** copy) = 0;

protected:
    ~IEnumConnectionPoints() = default;
};

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

COM_DECLARE_IID(IConnectionPointContainer, "{B196B284-BAB4-101A-B69C-00AA00341D07}")
COM_DECLARE_IID(IEnumConnectionPoints, "{B196B285-BAB4-101A-B69C-00AA00341D07}")
COM_DECLARE_IID(IConnectionPoint, "{B196B286-BAB4-101A-B69C-00AA00341D07}")
COM_DECLARE_IID(IEnumConnections, "{B196B287-BAB4-101A-B69C-00AA00341D07}")
inline constexpr IID IID_IConnectionPointContainer = Com::IidOf<IConnectionPointContainer>();
inline constexpr IID IID_IEnumConnectionPoints = Com::IidOf<IEnumConnectionPoints>();
inline constexpr IID IID_IConnectionPoint = Com::IidOf<IConnectionPoint>();
inline constexpr IID IID_IEnumConnections = Com::IidOf<IEnumConnections>();

namespace Com {

// One outgoing interface of a container. Advise asks the sink for the point's
// IID (CONNECT_E_CANNOTCONNECT without it) and hands out a cookie that is
// unique and non-zero for the point's lifetime; unknown cookies give
// CONNECT_E_NOCONNECTION. Enumerations are snapshots. Thread-safe.
class ConnectionPoint final : public IConnectionPoint {
public:
    ConnectionPoint(IConnectionPointContainer& container, REFIID iid);
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;
    ~ConnectionPoint(); // releases the sinks still advised

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override;

    const IID& Interface() const { return m_iid; }
    // The advised sinks now, each as the point's interface, in advise order.
    std::vector<CComPtr<IUnknown>> Sinks() const;
    // Calls fire for every sink of a snapshot, going on past failing ones.
    // S_OK, or the first failure.
    HRESULT Fire(const std::function<HRESULT(IUnknown* sink)>& fire) const;
    // Fire for dispatch sinks: Invoke(id, DISPATCH_METHOD) with the arguments
    // in the caller's order (first first).
    HRESULT FireDispatch(DISPID id, const VARIANT* args, UINT count) const;
    // Drops every connection (the owner shutting down).
    void UnadviseAll();

private:
    IConnectionPointContainer& m_container;
    const IID m_iid;
    mutable std::mutex m_mutex;
    std::map<DWORD, IUnknown*> m_sinks; // counted references
    DWORD m_lastCookie = 0;
};

// IConnectionPointContainer over the points the object adds. Its IUnknown
// methods are the object's own (Com::Object supplies them).
class ConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override;
    // CONNECT_E_NOCONNECTION for an IID without a point.
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

protected:
    ConnectionPointContainerImpl() = default;
    ~ConnectionPointContainerImpl() = default;
    // Adds a point (a member of the object), before the object is handed out.
    void AddConnectionPoint(ConnectionPoint* point) { m_points.push_back(point); }

private:
    std::vector<ConnectionPoint*> m_points;
};

// Client side: finds the source's point for iid and advises sink on it.
HRESULT Advise(IUnknown* source, IUnknown* sink, REFIID iid, DWORD* cookie);
HRESULT Unadvise(IUnknown* source, REFIID iid, DWORD cookie);

} // namespace Com
