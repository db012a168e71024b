/*
 * Turns COM calls on objects of other processes into requests on a connection. ProxyFor finds or
 * makes the ProxyManager of a remote object for one connection and apartment; its QueryInterface
 * asks the remote object, then has MakeProxy build the proxy for that interface. A forwarded
 * method writes its arguments, sends them through the manager and reads the results that follow
 * the HRESULT. Proxies have no reference count of their own: AddRef and Release go to the manager,
 * whose last Release tells the other process and destroys them. State::mutex guards the table of
 * managers, m_mutex each manager's proxies.
 */
#include "platform/com/remote_internal.h"

#include "platform/com/connection_points.h"
#include "platform/com/dispatch.h"
#include "platform/com/remote_variant.h"
#include "platform/com/runnable_object.h"

#include <cwchar>

namespace Com::Remote::Detail {

// Leaves the reader just behind the HRESULT, where the results start. The cast restores the sign:
// 0x80004002 becomes negative again, which is what FAILED tests.
HRESULT ReplyResult(Reader& reader)
{
    const HRESULT hr = static_cast<HRESULT>(reader.U32());
    return reader.Ok() ? hr : RPC_E_SERVERFAULT;
}


// channel must have been made from a Connection pointer, as the cast cannot check it, and a
// shared_ptr must already own that connection, or shared_from_this throws.
std::shared_ptr<Connection> SharedOf(void* channel)
{
    return static_cast<Connection*>(channel)->shared_from_this();
}

// Slots count from the start of the vtable, where IUnknown takes 0 to 2: GetTypeInfoCount is 3,
// GetIDsOfNames 5 and Invoke 6.
class DispatchProxy final : public InterfaceProxy<IDispatch> {
public:
    using InterfaceProxy::InterfaceProxy;

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        std::string reply;
        Reader reader;
        const HRESULT hr = Call(3, Writer(), reply, reader);
        if (SUCCEEDED(hr))
            *count = reader.U32();
        return hr;
    }
    // Answered here without a request: type information is not fetched from the other process,
    // whatever GetTypeInfoCount reports.
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info)
            *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override
    {
        if (!names || !ids || count == 0)
            return E_INVALIDARG;
        Writer args;
        args.U32(count);
        // A null name is sent as an empty text, so the number of texts still matches count.
        for (UINT i = 0; i < count; ++i)
            args.Text(names[i], names[i] ? std::wcslen(names[i]) : 0);
        args.U32(lcid);
        std::string reply;
        Reader reader;
        const HRESULT hr = Call(5, args, reply, reader);
        // The ids are read even when hr is a failure, since IDispatch may fail for one unknown
        // name and still give the ids of others. Once the reader has failed, the remaining ids
        // become DISPID_UNKNOWN.
        for (UINT i = 0; i < count; ++i)
            ids[i] = reader.Ok() ? static_cast<DISPID>(reader.U32()) : DISPID_UNKNOWN;
        // A failure already in hr is kept; only a success whose ids did not all arrive turns into
        // a fault.
        return reader.Ok() ? hr : (FAILED(hr) ? hr : RPC_E_SERVERFAULT);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, UINT* argError) override
    {
        Writer args;
        if (const HRESULT hr = Com::Remote::WriteInvokeRequest(args, Channel(), id, lcid, flags, params, result != nullptr);
            FAILED(hr))
            return hr;
        std::string reply;
        // Goes to the manager directly, not through InterfaceProxy::Call, because ReadInvokeReply
        // takes the reply from its very start, with the HRESULT still unread.
        if (const HRESULT hr = m_manager->Call(m_iid, 6, args, reply); FAILED(hr))
            return hr;
        Reader reader(reply.data(), reply.size());
        return Com::Remote::ReadInvokeReply(reader, Channel(), params, result, exception, argError);
    }
};

class FactoryProxy final : public InterfaceProxy<IClassFactory> {
public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // An outer object aggregates only within its own apartment, so this is refused before
        // anything is sent.
        if (outer)
            return CLASS_E_NOAGGREGATION;
        Writer args;
        args.Guid(iid);
        std::string reply;
        Reader reader;
        const HRESULT hr = Call(3, args, reply, reader);
        if (FAILED(hr))
            return hr;
        // The same iid went out in the request, so the pointer in the reply is read as the
        // interface the caller asked for.
        return Com::Remote::ReadInterface(reader, Channel(), iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        Writer args;
        // Any nonzero BOOL is sent as 1, so VARIANT_TRUE's -1 and TRUE's 1 look alike to the other
        // side.
        args.U32(lock ? 1 : 0);
        std::string reply;
        Reader reader;
        return Call(4, args, reply, reader);
    }
};

// Both methods return an interface pointer, cleared before the request so that it is null on any
// failure to get a reply.
class ContainerProxy final : public InterfaceProxy<IConnectionPointContainer> {
public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override
    {
        if (!points)
            return E_POINTER;
        *points = nullptr;
        std::string reply;
        Reader reader;
        const HRESULT hr = Call(3, Writer(), reply, reader);
        if (FAILED(hr))
            return hr;
        return Com::Remote::ReadInterface(reader, Channel(), IID_IEnumConnectionPoints,
                                          reinterpret_cast<void**>(points));
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override
    {
        if (!point)
            return E_POINTER;
        *point = nullptr;
        Writer args;
        args.Guid(iid);
        std::string reply;
        Reader reader;
        const HRESULT hr = Call(4, args, reply, reader);
        if (FAILED(hr))
            return hr;
        return Com::Remote::ReadInterface(reader, Channel(), IID_IConnectionPoint, reinterpret_cast<void**>(point));
    }
};

class PointProxy final : public InterfaceProxy<IConnectionPoint> {
public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override
    {
        if (!iid)
            return E_POINTER;
        std::string reply;
        Reader reader;
        const HRESULT hr = Call(3, Writer(), reply, reader);
        if (SUCCEEDED(hr))
            *iid = reader.Guid();
        // ReplyResult vouches only for the HRESULT; a reply may end before the IID, so the reader
        // is asked again after reading it.
        return reader.Ok() ? hr : RPC_E_SERVERFAULT;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override
    {
        if (!container)
            return E_POINTER;
        *container = nullptr;
        std::string reply;
        Reader reader;
        const HRESULT hr = Call(4, Writer(), reply, reader);
        if (FAILED(hr))
            return hr;
        return Com::Remote::ReadInterface(reader, Channel(), IID_IConnectionPointContainer,
                                          reinterpret_cast<void**>(container));
    }
    // The sink crosses as an interface pointer, so that the remote connection point can call back
    // into this process. The cookie is the remote point's own number and is meaningful only to
    // Unadvise on that point.
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override
    {
        if (!cookie)
            return E_POINTER;
        *cookie = 0;
        if (!sink)
            return E_POINTER;
        Writer args;
        Com::Remote::WriteInterface(args, Channel(), sink);
        std::string reply;
        Reader reader;
        const HRESULT hr = Call(5, args, reply, reader);
        if (SUCCEEDED(hr))
            *cookie = reader.U32();
        return reader.Ok() ? hr : RPC_E_SERVERFAULT;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override
    {
        Writer args;
        args.U32(cookie);
        std::string reply;
        Reader reader;
        return Call(6, args, reply, reader);
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override
    {
        if (!connections)
            return E_POINTER;
        *connections = nullptr;
        std::string reply;
        Reader reader;
        const HRESULT hr = Call(7, Writer(), reply, reader);
        if (FAILED(hr))
            return hr;
        return Com::Remote::ReadInterface(reader, Channel(), IID_IEnumConnections,
                                          reinterpret_cast<void**>(connections));
    }
};

// A bind context stays in its process: Run asks the remote object to run on its own.
class RunnableProxy final : public InterfaceProxy<IRunnableObject> {
public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT STDMETHODCALLTYPE GetRunningClass(LPCLSID clsid) override
    {
        if (!clsid)
            return E_INVALIDARG;
        *clsid = IID_NULL;
        std::string reply;
        Reader reader;
        const HRESULT hr = Call(3, Writer(), reply, reader);
        if (SUCCEEDED(hr))
            *clsid = reader.Guid();
        return reader.Ok() ? hr : RPC_E_SERVERFAULT;
    }
    HRESULT STDMETHODCALLTYPE Run(IBindCtx*) override
    {
        std::string reply;
        Reader reader;
        return Call(4, Writer(), reply, reader);
    }
    BOOL STDMETHODCALLTYPE IsRunning() override
    {
        std::string reply;
        Reader reader;
        // A BOOL has no room for an error, so a failed call, such as one from the wrong apartment,
        // counts as not running.
        return SUCCEEDED(Call(5, Writer(), reply, reader)) && reader.U32() != 0;
    }
    HRESULT STDMETHODCALLTYPE LockRunning(BOOL lock, BOOL lastUnlockCloses) override
    {
        Writer args;
        args.U32(lock ? 1 : 0);
        args.U32(lastUnlockCloses ? 1 : 0);
        std::string reply;
        Reader reader;
        return Call(6, args, reply, reader);
    }
    HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL contained) override
    {
        Writer args;
        args.U32(contained ? 1 : 0);
        std::string reply;
        Reader reader;
        return Call(7, args, reply, reader);
    }
};

IDispatch* MakeDispatchProxy(ProxyManager* manager, REFIID iid) { return new DispatchProxy(manager, iid); }

void DeleteDispatchProxy(IDispatch* proxy) { delete static_cast<DispatchProxy*>(proxy); }

// Gives the pointer its concrete type back before deleting. MakeProxy stores one instance beside
// each proxy, since m_interfaces holds them all as IUnknown.
template <class Proxy>
void DeleteProxy(IUnknown* proxy)
{
    delete static_cast<Proxy*>(proxy);
}

// Called with m_mutex held, as it adds to m_interfaces. The list owns the proxy for the manager's
// whole life, and no reference is counted here: QueryInterface does that for its caller.
IUnknown* ProxyManager::MakeProxy(REFIID iid)
{
    IUnknown* proxy = nullptr;
    void (*deleter)(IUnknown*) = nullptr;
    if (IsEqualIID(iid, IID_IClassFactory)) {
        proxy = new FactoryProxy(this, iid);
        deleter = DeleteProxy<FactoryProxy>;
    } else if (IsEqualIID(iid, IID_IConnectionPointContainer)) {
        proxy = new ContainerProxy(this, iid);
        deleter = DeleteProxy<ContainerProxy>;
    } else if (IsEqualIID(iid, IID_IConnectionPoint)) {
        proxy = new PointProxy(this, iid);
        deleter = DeleteProxy<PointProxy>;
    } else if (IsEqualIID(iid, IID_IRunnableObject)) {
        proxy = new RunnableProxy(this, iid);
        deleter = DeleteProxy<RunnableProxy>;
    } else if (IsDispatchInterface(iid)) {
        proxy = MakeDispatchProxy(this, iid);
        deleter = [](IUnknown* p) { DeleteDispatchProxy(static_cast<IDispatch*>(p)); };
    } else if (IsEnumeratorInterface(iid)) {
        // Sets deleter itself; the result is not null, as IsEnumeratorInterface tests the same two
        // IIDs.
        proxy = MakeEnumeratorProxy(this, iid, deleter);
    } else if (!(proxy = MakeAutomationProxy(this, iid, deleter))) {
        // Nothing has been stored yet, so QueryInterface can answer E_NOINTERFACE and a later
        // query may try again.
        return nullptr;
    }
    m_interfaces.emplace_back(iid, std::unique_ptr<IUnknown, void (*)(IUnknown*)>(proxy, deleter));
    return proxy;
}

// An interface already proxied is answered from m_interfaces. Otherwise the remote object is asked
// once, and the proxy is kept for later queries.
HRESULT ProxyManager::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // The manager is the identity: each proxy forwards here, so IUnknown gives the same pointer
    // whichever interface is asked.
    if (IsEqualIID(iid, IID_IUnknown)) {
        AddRef();
        *object = static_cast<IUnknown*>(this);
        return S_OK;
    }
    if (IsEqualIID(iid, IID_ProxyManager)) {
        AddRef();
        *object = this;
        return S_OK;
    }
    {
        std::lock_guard lock(m_mutex);
        for (auto& [known, proxy] : m_interfaces) {
            if (IsEqualIID(known, iid)) {
                AddRef();
                *object = proxy.get();
                return S_OK;
            }
        }
    }
    AutomationInterface automation;
    // Settled before the request, so an IID no proxy can be made for costs no round trip. The type
    // library lookup comes last and runs only when the other tests fail.
    const bool proxyable = IsEqualIID(iid, IID_IClassFactory) || IsEqualIID(iid, IID_IConnectionPointContainer) ||
                           IsEqualIID(iid, IID_IConnectionPoint) || IsEqualIID(iid, IID_IRunnableObject) ||
                           IsEnumeratorInterface(iid) || IsDispatchInterface(iid) ||
                           FindAutomationInterface(iid, automation);
    if (!proxyable)
        return E_NOINTERFACE;
    Writer args;
    args.Guid(iid);
    std::string reply;
    // Slot 0 is the remote QueryInterface. Only its HRESULT is used and m_received stays as it is.
    // m_mutex is not held here, so other threads can use the known proxies while this one waits.
    if (const HRESULT hr = Call(IID_IUnknown, 0, args, reply); FAILED(hr))
        return hr;
    Reader reader(reply.data(), reply.size());
    if (const HRESULT hr = ReplyResult(reader); FAILED(hr))
        return hr;
    std::lock_guard lock(m_mutex);
    for (auto& [known, proxy] : m_interfaces) { // another thread may have made it meanwhile
        if (IsEqualIID(known, iid)) {
            AddRef();
            *object = proxy.get();
            return S_OK;
        }
    }
    IUnknown* proxy = MakeProxy(iid);
    if (!proxy)
        return E_NOINTERFACE;
    AddRef();
    *object = proxy;
    return S_OK;
}

// m_apartment is null for the MTA, so its threads share a manager, while an STA's manager refuses
// every other thread's calls.
HRESULT ProxyManager::Call(REFIID iid, std::uint16_t slot, const Writer& args, std::string& reply)
{
    if (Com::Detail::CurrentCallQueue().get() != m_apartment)
        return RPC_E_WRONG_THREAD;
    return m_connection->Call(m_id, iid, slot, args, reply);
}

ULONG ProxyManager::Release()
{
    State& state = TheState();
    {
        std::lock_guard lock(state.mutex);
        // Counted down under the state lock, which ProxyFor also holds: it can never find a
        // manager in the table whose count has reached zero.
        const ULONG left = --m_refs;
        if (left)
            return left;
        state.proxies.erase({m_connection.get(), m_id, m_apartment});
    }
    // Sent after unlocking, so the table is not blocked by the send. An object received three
    // times gives back 3, however often it was AddRef'd here. If ProxyFor makes a new manager for
    // the same id meanwhile, that one holds its own count of 1, which this release leaves alone.
    if (!m_connection->Dead())
        m_connection->SendRelease(m_id, m_received.load());
    delete this;
    return 0;
}

// The proxy manager of (connection, id), counting one more received reference.
ProxyManager* ProxyFor(const std::shared_ptr<Connection>& connection, std::uint64_t id)
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    const Com::Detail::CallQueue* apartment = Com::Detail::CurrentCallQueue().get();
    // The key's raw connection pointer stays valid while the entry exists, because the manager
    // holds a shared_ptr to it and leaves the table before dropping that.
    auto& slot = state.proxies[{connection.get(), id, apartment}];
    if (slot) {
        slot->AddRef();
        slot->Received();
        return slot;
    }
    // Starts with one reference, which passes to the caller, and one received, for the pointer
    // that has just arrived.
    slot = new ProxyManager(connection, id, apartment);
    return slot;
}


} // namespace Com::Remote::Detail
