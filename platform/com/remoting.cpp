#include "platform/com/remoting.h"

#include "platform/com/com_channel.h"
#include "platform/com/com_wire.h"
#include "platform/com/comptr.h"
#include "platform/com/connection_points.h"
#include "platform/com/dispatch.h"
#include "platform/com/remote_variant.h"

#include <log4cxx/logger.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Com::Wire::Reader;
using Com::Wire::Writer;

namespace {

log4cxx::LoggerPtr Logger() { return log4cxx::Logger::getLogger("Com.Remoting"); }

enum FrameKind : std::uint8_t { kRequest = 1, kReply = 2, kRelease = 3 };

// Asked of a proxy to find its manager; never answered by other objects.
constexpr IID IID_ProxyManager = Win32::MakeGuid("{7C2E1D40-5B8A-4E61-9F3C-0D2A6B4E8F11}");

struct Pending {
    bool done = false;
    std::string reply;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    explicit Connection(int fd) : m_fd(fd) {}
    ~Connection() { ::close(m_fd); }

    void Start();
    bool Dead() const { return m_dead.load(); }
    // Sends a request and waits for its reply (hr first in reply).
    HRESULT Call(std::uint64_t object, REFIID iid, std::uint16_t slot, const Writer& args, std::string& reply);
    void SendRelease(std::uint64_t object, std::uint32_t count);

private:
    void ReadLoop(std::shared_ptr<Connection> self);
    void Serve(std::uint32_t callId, std::string frame);
    bool Send(const std::string& payload);
    void Die();

    int m_fd;
    std::atomic<bool> m_dead{false};
    std::mutex m_writeMutex;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::uint32_t, Pending*> m_pending;
    std::uint32_t m_nextCall = 1;
};

// What this process exports: one reference per object, counted per connection.
struct Exported {
    IUnknown* identity = nullptr;
    std::map<const Connection*, std::uint32_t> refs;
};

class ProxyManager;

struct State {
    std::mutex mutex;
    std::map<std::uint64_t, Exported> exported;
    std::map<IUnknown*, std::uint64_t> byIdentity;
    std::uint64_t nextId = 1;
    std::map<std::pair<const Connection*, std::uint64_t>, ProxyManager*> proxies;
    std::map<std::string, std::weak_ptr<Connection>> outgoing;
    std::vector<IID> dispatchInterfaces;
    Com::Remote::ProcessObjectProvider provider = nullptr;
    bool listening = false;
};

State& TheState()
{
    static State* state = new State; // channel threads may outlive static destruction
    return *state;
}

bool IsDispatchInterface(REFIID iid)
{
    if (IsEqualIID(iid, IID_IDispatch))
        return true;
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    for (const IID& known : state.dispatchInterfaces)
        if (IsEqualIID(known, iid))
            return true;
    return false;
}

std::uint64_t Export(IUnknown* object, const Connection* connection)
{
    IUnknown* identity = nullptr;
    if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))) || !identity)
        return 0;
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    auto found = state.byIdentity.find(identity);
    std::uint64_t id;
    if (found != state.byIdentity.end()) {
        id = found->second;
        identity->Release(); // the table holds one already
    } else {
        id = state.nextId++;
        state.byIdentity.emplace(identity, id);
        state.exported[id].identity = identity;
    }
    ++state.exported[id].refs[connection];
    return id;
}

// The exported object id as seen by connection; null when not exported to it.
CComPtr<IUnknown> Exported(std::uint64_t id, const Connection* connection)
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    auto found = state.exported.find(id);
    if (found == state.exported.end() || !found->second.refs.count(connection))
        return {};
    return CComPtr<IUnknown>(found->second.identity);
}

void ReleaseExported(std::uint64_t id, const Connection* connection, std::uint32_t count)
{
    IUnknown* last = nullptr;
    {
        State& state = TheState();
        std::lock_guard lock(state.mutex);
        auto found = state.exported.find(id);
        if (found == state.exported.end())
            return;
        auto ref = found->second.refs.find(connection);
        if (ref == found->second.refs.end())
            return;
        ref->second = count >= ref->second ? 0 : ref->second - count;
        if (ref->second == 0)
            found->second.refs.erase(ref);
        if (found->second.refs.empty()) {
            last = found->second.identity;
            state.byIdentity.erase(last);
            state.exported.erase(found);
        }
    }
    if (last)
        last->Release();
}

void DropConnection(const Connection* connection)
{
    std::vector<IUnknown*> released;
    {
        State& state = TheState();
        std::lock_guard lock(state.mutex);
        for (auto it = state.exported.begin(); it != state.exported.end();) {
            it->second.refs.erase(connection);
            if (it->second.refs.empty()) {
                released.push_back(it->second.identity);
                state.byIdentity.erase(it->second.identity);
                it = state.exported.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (IUnknown* object : released)
        object->Release();
}

// ---- proxies ----

class ProxyManager final : public IUnknown {
public:
    ProxyManager(std::shared_ptr<Connection> connection, std::uint64_t id)
        : m_connection(std::move(connection)), m_id(id)
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override;

    void Received() { ++m_received; }
    const std::shared_ptr<Connection>& Channel() const { return m_connection; }
    std::uint64_t Id() const { return m_id; }
    HRESULT Call(REFIID iid, std::uint16_t slot, const Writer& args, std::string& reply)
    {
        return m_connection->Call(m_id, iid, slot, args, reply);
    }

private:
    ~ProxyManager() = default;
    IUnknown* MakeProxy(REFIID iid);

    std::shared_ptr<Connection> m_connection;
    std::uint64_t m_id;
    std::atomic<ULONG> m_refs{1};
    std::atomic<std::uint32_t> m_received{1};
    std::mutex m_mutex;
    std::vector<std::pair<IID, std::unique_ptr<IUnknown, void (*)(IUnknown*)>>> m_interfaces;
};

// The reply's HRESULT, read first; a reply too short to hold one is a fault.
HRESULT ReplyResult(Reader& reader)
{
    const HRESULT hr = static_cast<HRESULT>(reader.U32());
    return reader.Ok() ? hr : RPC_E_SERVERFAULT;
}

template <class Interface>
class InterfaceProxy : public Interface {
public:
    InterfaceProxy(ProxyManager* manager, REFIID iid) : m_manager(manager), m_iid(iid) {}
    virtual ~InterfaceProxy() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return m_manager->QueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_manager->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return m_manager->Release(); }

protected:
    // Calls slot; on success reader reads the reply after its HRESULT.
    HRESULT Call(std::uint16_t slot, const Writer& args, std::string& reply, Reader& reader)
    {
        if (const HRESULT hr = m_manager->Call(m_iid, slot, args, reply); FAILED(hr))
            return hr;
        reader = Reader(reply.data(), reply.size());
        return ReplyResult(reader);
    }
    Connection* Channel() const { return m_manager->Channel().get(); }
    const std::shared_ptr<Connection>& SharedChannel() const { return m_manager->Channel(); }

    ProxyManager* m_manager;
    IID m_iid;
};

} // namespace

namespace Com::Remote {

// Interface references on the wire: 0 null, 1 the sender's object, 2 the
// receiver's own object.
void WriteInterface(Writer& writer, void* channel, IUnknown* object);
HRESULT ReadInterface(Reader& reader, void* channel, REFIID iid, void** object);

} // namespace Com::Remote

namespace {

std::shared_ptr<Connection> SharedOf(void* channel)
{
    return static_cast<Connection*>(channel)->shared_from_this();
}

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
        for (UINT i = 0; i < count; ++i)
            args.Text(names[i], names[i] ? std::wcslen(names[i]) : 0);
        args.U32(lcid);
        std::string reply;
        Reader reader;
        const HRESULT hr = Call(5, args, reply, reader);
        for (UINT i = 0; i < count; ++i)
            ids[i] = reader.Ok() ? static_cast<DISPID>(reader.U32()) : DISPID_UNKNOWN;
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
        if (outer)
            return CLASS_E_NOAGGREGATION;
        Writer args;
        args.Guid(iid);
        std::string reply;
        Reader reader;
        const HRESULT hr = Call(3, args, reply, reader);
        if (FAILED(hr))
            return hr;
        return Com::Remote::ReadInterface(reader, Channel(), iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        Writer args;
        args.U32(lock ? 1 : 0);
        std::string reply;
        Reader reader;
        return Call(4, args, reply, reader);
    }
};

class ContainerProxy final : public InterfaceProxy<IConnectionPointContainer> {
public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override
    {
        if (points)
            *points = nullptr;
        return E_NOTIMPL;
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
        if (connections)
            *connections = nullptr;
        return E_NOTIMPL;
    }
};

template <class Proxy>
void DeleteProxy(IUnknown* proxy)
{
    delete static_cast<Proxy*>(proxy);
}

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
    } else if (IsDispatchInterface(iid)) {
        proxy = static_cast<IDispatch*>(new DispatchProxy(this, iid));
        deleter = [](IUnknown* p) { delete static_cast<DispatchProxy*>(static_cast<IDispatch*>(p)); };
    } else {
        return nullptr;
    }
    m_interfaces.emplace_back(iid, std::unique_ptr<IUnknown, void (*)(IUnknown*)>(proxy, deleter));
    return proxy;
}

HRESULT ProxyManager::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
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
    const bool proxyable = IsEqualIID(iid, IID_IClassFactory) || IsEqualIID(iid, IID_IConnectionPointContainer) ||
                           IsEqualIID(iid, IID_IConnectionPoint) || IsDispatchInterface(iid);
    if (!proxyable)
        return E_NOINTERFACE;
    Writer args;
    args.Guid(iid);
    std::string reply;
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

ULONG ProxyManager::Release()
{
    State& state = TheState();
    {
        std::lock_guard lock(state.mutex);
        const ULONG left = --m_refs;
        if (left)
            return left;
        state.proxies.erase({m_connection.get(), m_id});
    }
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
    auto& slot = state.proxies[{connection.get(), id}];
    if (slot) {
        slot->AddRef();
        slot->Received();
        return slot;
    }
    slot = new ProxyManager(connection, id);
    return slot;
}

// ---- stubs ----

void ReplyWith(Writer& reply, HRESULT hr) { reply.U32(static_cast<std::uint32_t>(hr)); }

void ServeDispatch(Connection* connection, IUnknown* identity, std::uint16_t slot, Reader& args, Writer& reply)
{
    CComPtr<IDispatch> dispatch;
    if (FAILED(identity->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) || !dispatch) {
        ReplyWith(reply, E_NOINTERFACE);
        return;
    }
    switch (slot) {
    case 3: {
        UINT count = 0;
        const HRESULT hr = dispatch->GetTypeInfoCount(&count);
        ReplyWith(reply, hr);
        reply.U32(count);
        return;
    }
    case 5: {
        const std::uint32_t count = args.Count(4);
        std::vector<std::wstring> names;
        for (std::uint32_t i = 0; i < count && args.Ok(); ++i)
            names.push_back(args.Text());
        const LCID lcid = args.U32();
        if (!args.Ok() || count == 0) {
            ReplyWith(reply, E_INVALIDARG);
            return;
        }
        std::vector<LPOLESTR> pointers;
        for (auto& name : names)
            pointers.push_back(name.data());
        std::vector<DISPID> ids(count, DISPID_UNKNOWN);
        const HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, pointers.data(), count, lcid, ids.data());
        ReplyWith(reply, hr);
        for (DISPID id : ids)
            reply.U32(static_cast<std::uint32_t>(id));
        return;
    }
    case 6:
        Com::Remote::ServeInvoke(args, reply, connection, dispatch);
        return;
    default:
        ReplyWith(reply, RPC_E_INVALIDMETHOD);
    }
}

void ServeObject(Connection* connection, std::uint64_t id, REFIID iid, std::uint16_t slot, Reader& args,
                 Writer& reply)
{
    State& state = TheState();
    if (id == 0) {
        const CLSID clsid = args.Guid();
        const IID asked = args.Guid();
        auto* provider = state.provider;
        CComPtr<IUnknown> object;
        HRESULT hr = args.Ok() ? (provider ? provider(static_cast<Com::Remote::ProcessObject>(slot), clsid, &object)
                                           : REGDB_E_CLASSNOTREG)
                               : E_INVALIDARG;
        CComPtr<IUnknown> typed;
        if (SUCCEEDED(hr))
            hr = object->QueryInterface(asked, reinterpret_cast<void**>(&typed));
        ReplyWith(reply, hr);
        if (SUCCEEDED(hr))
            Com::Remote::WriteInterface(reply, connection, typed);
        return;
    }
    CComPtr<IUnknown> identity = Exported(id, connection);
    if (!identity) {
        ReplyWith(reply, RPC_E_DISCONNECTED);
        return;
    }
    if (IsEqualIID(iid, IID_IUnknown)) {
        if (slot != 0) {
            ReplyWith(reply, RPC_E_INVALIDMETHOD);
            return;
        }
        const IID asked = args.Guid();
        CComPtr<IUnknown> typed;
        ReplyWith(reply, args.Ok() ? identity->QueryInterface(asked, reinterpret_cast<void**>(&typed)) : E_INVALIDARG);
        return;
    }
    CComPtr<IUnknown> typed;
    if (FAILED(identity->QueryInterface(iid, reinterpret_cast<void**>(&typed))) || !typed) {
        ReplyWith(reply, E_NOINTERFACE);
        return;
    }
    if (IsEqualIID(iid, IID_IClassFactory)) {
        auto* factory = static_cast<IClassFactory*>(typed.p);
        if (slot == 3) {
            const IID asked = args.Guid();
            CComPtr<IUnknown> object;
            const HRESULT hr = args.Ok() ? factory->CreateInstance(nullptr, asked, reinterpret_cast<void**>(&object))
                                         : E_INVALIDARG;
            ReplyWith(reply, hr);
            if (SUCCEEDED(hr))
                Com::Remote::WriteInterface(reply, connection, object);
        } else if (slot == 4) {
            const BOOL lock = args.U32() != 0;
            ReplyWith(reply, args.Ok() ? factory->LockServer(lock) : E_INVALIDARG);
        } else {
            ReplyWith(reply, RPC_E_INVALIDMETHOD);
        }
        return;
    }
    if (IsEqualIID(iid, IID_IConnectionPointContainer)) {
        if (slot != 4) {
            ReplyWith(reply, slot == 3 ? E_NOTIMPL : RPC_E_INVALIDMETHOD);
            return;
        }
        const IID asked = args.Guid();
        CComPtr<IConnectionPoint> point;
        const HRESULT hr = args.Ok() ? static_cast<IConnectionPointContainer*>(typed.p)->FindConnectionPoint(asked, &point)
                                     : E_INVALIDARG;
        ReplyWith(reply, hr);
        if (SUCCEEDED(hr))
            Com::Remote::WriteInterface(reply, connection, point);
        return;
    }
    if (IsEqualIID(iid, IID_IConnectionPoint)) {
        auto* point = static_cast<IConnectionPoint*>(typed.p);
        switch (slot) {
        case 3: {
            IID outgoing{};
            const HRESULT hr = point->GetConnectionInterface(&outgoing);
            ReplyWith(reply, hr);
            reply.Guid(outgoing);
            return;
        }
        case 4: {
            CComPtr<IConnectionPointContainer> container;
            const HRESULT hr = point->GetConnectionPointContainer(&container);
            ReplyWith(reply, hr);
            if (SUCCEEDED(hr))
                Com::Remote::WriteInterface(reply, connection, container);
            return;
        }
        case 5: {
            CComPtr<IUnknown> sink;
            HRESULT hr = Com::Remote::ReadInterface(args, connection, IID_IUnknown, reinterpret_cast<void**>(&sink));
            DWORD cookie = 0;
            if (SUCCEEDED(hr))
                hr = sink ? point->Advise(sink, &cookie) : E_POINTER;
            ReplyWith(reply, hr);
            reply.U32(cookie);
            return;
        }
        case 6: {
            const DWORD cookie = args.U32();
            ReplyWith(reply, args.Ok() ? point->Unadvise(cookie) : E_INVALIDARG);
            return;
        }
        case 7:
            ReplyWith(reply, E_NOTIMPL);
            return;
        default:
            ReplyWith(reply, RPC_E_INVALIDMETHOD);
            return;
        }
    }
    if (IsEqualIID(iid, IID_IDispatch) || (slot >= 3 && slot <= 6)) {
        // A dispatch interface of another IID is answered by the object's IDispatch.
        ServeDispatch(connection, identity, slot, args, reply);
        return;
    }
    ReplyWith(reply, E_NOINTERFACE);
}

// ---- connections ----

void Connection::Start()
{
    std::thread(&Connection::ReadLoop, this, shared_from_this()).detach();
}

bool Connection::Send(const std::string& payload)
{
    std::lock_guard lock(m_writeMutex);
    return !m_dead.load() && Com::Channel::WriteFrame(m_fd, payload);
}

void Connection::Die()
{
    if (m_dead.exchange(true))
        return;
    ::shutdown(m_fd, SHUT_RDWR);
    {
        std::lock_guard lock(m_mutex);
        m_changed.notify_all();
    }
    DropConnection(this);
}

HRESULT Connection::Call(std::uint64_t object, REFIID iid, std::uint16_t slot, const Writer& args, std::string& reply)
{
    if (m_dead.load())
        return COM_E_SERVER_UNAVAILABLE;
    Pending pending;
    Writer frame;
    std::uint32_t callId;
    {
        std::lock_guard lock(m_mutex);
        callId = m_nextCall++;
        if (callId == 0)
            callId = m_nextCall++;
        m_pending.emplace(callId, &pending);
    }
    frame.U8(kRequest);
    frame.U32(callId);
    frame.U64(object);
    frame.Guid(iid);
    frame.U16(slot);
    frame.Data() += args.Data();
    const bool sent = Send(frame.Data());
    std::unique_lock lock(m_mutex);
    if (sent)
        m_changed.wait(lock, [&] { return pending.done || m_dead.load(); });
    m_pending.erase(callId);
    if (!pending.done) {
        LOG4CXX_WARN(Logger(), "Call(): the peer went away during a call of slot " << slot);
        return COM_E_CALL_FAILED;
    }
    reply = std::move(pending.reply);
    return S_OK;
}

void Connection::SendRelease(std::uint64_t object, std::uint32_t count)
{
    Writer frame;
    frame.U8(kRelease);
    frame.U32(0);
    frame.U64(object);
    frame.U32(count);
    Send(frame.Data());
}

void Connection::Serve(std::uint32_t callId, std::string frame)
{
    Reader reader(frame.data() + 5, frame.size() - 5);
    const std::uint64_t object = reader.U64();
    const IID iid = reader.Guid();
    const std::uint16_t slot = reader.U16();
    Writer reply;
    reply.U8(kReply);
    reply.U32(callId);
    if (!reader.Ok()) {
        LOG4CXX_WARN(Logger(), "Serve(): a malformed request; closing the connection");
        Die();
        return;
    }
    try {
        ServeObject(this, object, iid, slot, reader, reply);
    } catch (...) {
        LOG4CXX_ERROR(Logger(), "Serve(): slot " << slot << " threw");
        reply.Data().resize(5);
        ReplyWith(reply, RPC_E_SERVERFAULT);
    }
    if (!Send(reply.Data()))
        Die();
}

void Connection::ReadLoop(std::shared_ptr<Connection> self)
{
    std::string frame;
    while (!m_dead.load() && Com::Channel::ReadFrame(m_fd, frame)) {
        Reader header(frame.data(), frame.size());
        const std::uint8_t kind = header.U8();
        const std::uint32_t callId = header.U32();
        if (!header.Ok())
            break;
        if (kind == kRequest) {
            // Each call on a thread of its own: a call may call back into its caller.
            std::thread([self, callId, frame = std::move(frame)]() mutable { self->Serve(callId, std::move(frame)); })
                .detach();
        } else if (kind == kReply) {
            std::lock_guard lock(m_mutex);
            auto found = m_pending.find(callId);
            if (found == m_pending.end())
                break;
            found->second->reply = frame.substr(5);
            found->second->done = true;
            m_changed.notify_all();
        } else if (kind == kRelease) {
            const std::uint64_t object = header.U64();
            const std::uint32_t count = header.U32();
            if (!header.AtEnd())
                break;
            ReleaseExported(object, this, count);
        } else {
            break;
        }
        frame.clear();
    }
    if (!m_dead.load())
        LOG4CXX_DEBUG(Logger(), "ReadLoop(): connection closed");
    Die();
}

void AcceptLoop(int listener)
{
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            LOG4CXX_ERROR(Logger(), "AcceptLoop(): accept failed; no more incoming connections");
            return;
        }
        if (!Com::Channel::PeerAllowed(fd, "client")) {
            ::close(fd);
            continue;
        }
        std::make_shared<Connection>(fd)->Start();
    }
}

std::shared_ptr<Connection> ConnectTo(const fs::path& endpoint, HRESULT& hr)
{
    State& state = TheState();
    {
        std::lock_guard lock(state.mutex);
        if (auto existing = state.outgoing[endpoint.string()].lock(); existing && !existing->Dead())
            return existing;
    }
    const int fd = Com::Channel::Connect(endpoint);
    if (fd < 0) {
        hr = fd == -2 ? E_ACCESSDENIED : COM_E_SERVER_UNAVAILABLE;
        return {};
    }
    auto connection = std::make_shared<Connection>(fd);
    connection->Start();
    std::lock_guard lock(state.mutex);
    state.outgoing[endpoint.string()] = connection;
    return connection;
}

} // namespace

namespace Com::Remote {

void WriteInterface(Writer& writer, void* channel, IUnknown* object)
{
    auto* connection = static_cast<Connection*>(channel);
    if (!object) {
        writer.U8(0);
        return;
    }
    ProxyManager* manager = nullptr;
    if (SUCCEEDED(object->QueryInterface(IID_ProxyManager, reinterpret_cast<void**>(&manager))) && manager) {
        const bool home = manager->Channel().get() == connection;
        const std::uint64_t id = manager->Id();
        manager->Release();
        if (home) {
            writer.U8(2);
            writer.U64(id);
            return;
        }
    }
    StartListening();
    writer.U8(1);
    writer.U64(Export(object, connection));
}

HRESULT ReadInterface(Reader& reader, void* channel, REFIID iid, void** object)
{
    *object = nullptr;
    const std::uint8_t tag = reader.U8();
    if (!reader.Ok())
        return RPC_E_SERVERFAULT;
    if (tag == 0)
        return S_OK;
    const std::uint64_t id = reader.U64();
    if (!reader.Ok() || id == 0 || tag > 2)
        return RPC_E_SERVERFAULT;
    CComPtr<IUnknown> unknown;
    if (tag == 2) {
        unknown = Exported(id, static_cast<Connection*>(channel));
        if (!unknown)
            return RPC_E_DISCONNECTED;
    } else {
        unknown.Attach(ProxyFor(SharedOf(channel), id));
    }
    return unknown->QueryInterface(iid, object);
}

void SetProcessObjectProvider(ProcessObjectProvider provider)
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.provider = provider;
}

bool StartListening()
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    if (state.listening)
        return true;
    const int listener = Com::Channel::Listen(Com::Channel::EndpointPath());
    if (listener < 0)
        return false;
    state.listening = true;
    std::thread(AcceptLoop, listener).detach();
    return true;
}

HRESULT RequestProcessObject(const fs::path& endpoint, ProcessObject kind, REFCLSID clsid, REFIID iid, void** object)
{
    *object = nullptr;
    HRESULT hr = S_OK;
    auto connection = ConnectTo(endpoint, hr);
    if (!connection)
        return hr;
    Writer args;
    args.Guid(clsid);
    args.Guid(iid);
    std::string reply;
    if (hr = connection->Call(0, IID_NULL, static_cast<std::uint16_t>(kind), args, reply); FAILED(hr))
        return hr;
    Reader reader(reply.data(), reply.size());
    if (hr = ReplyResult(reader); FAILED(hr))
        return hr;
    return ReadInterface(reader, connection.get(), iid, object);
}

void RegisterDispatchInterface(REFIID iid)
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    for (const IID& known : state.dispatchInterfaces)
        if (IsEqualIID(known, iid))
            return;
    state.dispatchInterfaces.push_back(iid);
}

bool IsProxy(IUnknown* object)
{
    ProxyManager* manager = nullptr;
    if (!object || FAILED(object->QueryInterface(IID_ProxyManager, reinterpret_cast<void**>(&manager))) || !manager)
        return false;
    manager->Release();
    return true;
}

} // namespace Com::Remote

HRESULT CoDisconnectObject(IUnknown* object, DWORD)
{
    if (!object)
        return E_INVALIDARG;
    CComPtr<IUnknown> identity;
    if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))))
        return E_INVALIDARG;
    IUnknown* held = nullptr;
    {
        State& state = TheState();
        std::lock_guard lock(state.mutex);
        auto found = state.byIdentity.find(identity);
        if (found == state.byIdentity.end())
            return S_OK;
        held = found->second ? state.exported[found->second].identity : nullptr;
        state.exported.erase(found->second);
        state.byIdentity.erase(found);
    }
    if (held)
        held->Release();
    return S_OK;
}
