/*
 * Keeps the process-wide tables behind cross-process references and turns interface pointers into
 * wire form and back. WriteInterface picks one of four tags, and ReadInterface turns the tag into
 * null, an object of this process, a proxy or a redeemed loan. The tables sit in one State under
 * one mutex, and an export holds a single reference however many connections count on it. A
 * Release that may destroy an object runs after the mutex is let go, since a destructor may come
 * back through CoDisconnectObject. Dropped exports are marked first, so that CoDisconnectObject
 * can wait for another thread's release to end.
 */
#include "platform/com/remote_internal.h"

#include "platform/com/com_channel.h"
#include "platform/com/dispatch.h"
#include "platform/win32/root.h"

#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Com::Remote::Detail;

namespace Com::Remote::Detail {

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

// Adds one to the count connection holds on object and returns the object's id, or 0 when it gives
// no identity. Keyed by the IUnknown pointer, two interfaces of one object share an id: sent twice
// to one connection and once to another, it has counts 2 and 1 under that id.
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
        Exported& exported = state.exported[id];
        // The reference QueryInterface gave stays with the entry; whoever erases the entry has to
        // release it.
        exported.identity = identity;
        auto home = state.homes.find(identity);
        // A home set by NoteHome goes before the exporting thread's own apartment, so an object
        // sent from another thread is still tied to the apartment noted for it.
        exported.apartment = home != state.homes.end() ? home->second.lock() : Com::Detail::CurrentCallQueue();
    }
    ++state.exported[id].refs[connection];
    return id;
}

// The exported object id as seen by connection; null when not exported to it.
CComPtr<IUnknown> FindExported(std::uint64_t id, const Connection* connection)
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    auto found = state.exported.find(id);
    // An id counts only on a connection that holds a reference under it; the same number arriving
    // on another connection finds nothing.
    if (found == state.exported.end() || !found->second.refs.count(connection))
        return {};
    // The caller's reference is taken under the lock; a moment later another thread could drop the
    // export and its reference with it.
    return CComPtr<IUnknown>(found->second.identity);
}

namespace {

// Marks identity as being released by this thread (under the state's lock).
void BeginRelease(State& state, IUnknown* identity)
{
    state.releasing.emplace(identity, std::this_thread::get_id());
}

// Releases what BeginRelease marked and lifts the mark.
void FinishRelease(IUnknown* identity)
{
    // Runs without the lock because this may destroy the object, whose destructor may call
    // CoDisconnectObject. Afterwards the pointer serves as a key only.
    identity->Release();
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    const auto [first, last] = state.releasing.equal_range(identity);
    for (auto it = first; it != last; ++it) {
        // Lifts one mark of this thread and leaves those of other threads, whose releases of the
        // same identity may still be running.
        if (it->second == std::this_thread::get_id()) {
            state.releasing.erase(it);
            break;
        }
    }
    state.released.notify_all();
}

} // namespace

// Takes count references off what connection holds; unknown ids and connections without a
// reference are ignored. A count above the held one ends at 0 instead of wrapping, so 5 taken from
// 3 leaves 0. With the last connection gone the export goes too.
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
            // Marked in the same locked section that erases the export: in a gap between the two,
            // CoDisconnectObject would see neither and return while this thread still uses the
            // object.
            BeginRelease(state, last);
        }
    }
    if (last)
        FinishRelease(last);
}

namespace {

// Drops the exports for which drop holds (it may change them first) and
// releases their objects outside the lock.
template <class Drop>
void DropExported(Drop drop)
{
    // Collected first and released after the walk, because a Release in the loop could re-enter
    // the table under the held lock.
    std::vector<IUnknown*> released;
    {
        State& state = TheState();
        std::lock_guard lock(state.mutex);
        for (auto it = state.exported.begin(); it != state.exported.end();) {
            if (drop(it->second)) {
                released.push_back(it->second.identity);
                state.byIdentity.erase(it->second.identity);
                BeginRelease(state, it->second.identity);
                it = state.exported.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (IUnknown* object : released)
        FinishRelease(object);
}

// Runs change on the home table with object's identity.
template <class Change>
void WithIdentity(IUnknown* object, Change change)
{
    // Declared ahead of the lock so that it is destroyed after it: this Release may be the last
    // one and must not run under the mutex.
    CComPtr<IUnknown> identity;
    if (!object || FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))))
        return;
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    change(state.homes, identity.p);
}

} // namespace

void DropConnection(const Connection* connection)
{
    // Drops the connection's whole count, however high; an export that another connection still
    // holds stays.
    DropExported([connection](Exported& exported) {
        exported.refs.erase(connection);
        return exported.refs.empty();
    });
}

// How long a loan is kept for a receiver that has not redeemed it yet, measured on the steady
// clock so that setting the system time changes nothing.
constexpr auto kLoanLife = std::chrono::seconds(30);

GUID NewToken()
{
    GUID token{};
    CoCreateGuid(&token);
    return token;
}

std::wstring TokenText(REFGUID token)
{
    // The braced text of a GUID is 38 characters long, plus the closing zero.
    wchar_t text[39];
    StringFromGUID2(token, text, 39);
    return text;
}

// Makes a loan of an object the asking connection already holds, else gives E_INVALIDARG. Loans
// past their time are swept out first: one made at second 0 goes with the first Lend from second
// 30 on.
HRESULT Lend(std::uint64_t id, const Connection* connection, GUID& token)
{
    std::vector<IUnknown*> lapsed;
    HRESULT hr = S_OK;
    {
        State& state = TheState();
        std::lock_guard lock(state.mutex);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = state.loans.begin(); it != state.loans.end();) {
            if (it->second.lapses <= now) {
                lapsed.push_back(it->second.identity);
                it = state.loans.erase(it);
            } else {
                ++it;
            }
        }
        auto found = state.exported.find(id);
        if (found == state.exported.end() || !found->second.refs.count(connection)) {
            hr = E_INVALIDARG;
        } else {
            token = NewToken();
            // The loan has a reference of its own, so the object survives if the lending
            // connection lets go before the receiver arrives.
            found->second.identity->AddRef();
            state.loans[TokenText(token)] = {found->second.identity, now + kLoanLife};
        }
    }
    for (IUnknown* object : lapsed)
        object->Release();
    return hr;
}

// Passes the loan's reference to the caller, who must release it. The entry is erased, so a token
// works once and a second try gets null.
IUnknown* TakeLoan(REFGUID token)
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    auto found = state.loans.find(TokenText(token));
    if (found == state.loans.end())
        return nullptr;
    IUnknown* identity = found->second.identity;
    state.loans.erase(found);
    return identity;
}

void NoteHome(IUnknown* object)
{
    // Ties the object to the calling thread's apartment for Export and InCallersApartment; a later
    // call replaces the earlier home.
    WithIdentity(object, [](auto& homes, IUnknown* identity) { homes[identity] = Com::Detail::CurrentCallQueue(); });
}

void ForgetHome(IUnknown* object)
{
    WithIdentity(object, [](auto& homes, IUnknown* identity) { homes.erase(identity); });
}

// An object without a noted home, or without an identity, counts as the caller's. A home that has
// ended locks to null and so differs from a caller that has a queue.
bool InCallersApartment(IUnknown* object)
{
    const auto caller = Com::Detail::CurrentCallQueue();
    bool same = true;
    WithIdentity(object, [&](auto& homes, IUnknown* identity) {
        const auto home = homes.find(identity);
        same = home == homes.end() || home->second.lock() == caller;
    });
    return same;
}

void DisconnectApartment(const Com::Detail::CallQueue* apartment)
{
    // Unlike DropConnection this ignores the counts: the exports go even while peers hold them,
    // and FindExported then gives those peers null.
    DropExported([apartment](const Exported& exported) { return exported.apartment.get() == apartment; });
}

} // namespace Com::Remote::Detail

namespace Com::Remote {

// Writes a tag and what it needs: 0 for null, 1 and an export id for an object called through this
// process, 2 and an id for the receiver's own object, 3 with process id and token for a loan.
void WriteInterface(Writer& writer, void* channel, IUnknown* object)
{
    auto* connection = static_cast<Connection*>(channel);
    if (!object) {
        writer.U8(0);
        return;
    }
    ProxyManager* manager = nullptr;
    if (SUCCEEDED(object->QueryInterface(IID_ProxyManager, reinterpret_cast<void**>(&manager))) && manager) {
        const std::shared_ptr<Connection> owner = manager->Channel();
        const std::uint64_t id = manager->Id();
        manager->Release();
        // The proxy leads to the very process being written to, so its id goes home and the
        // receiver gets its real object, not a proxy of a proxy.
        if (owner.get() == connection) {
            writer.U8(2);
            writer.U64(id);
            return;
        }
        // A third process's object: its owner lends it, and the receiver
        // redeems the loan there, holding that process's own reference.
        Writer args;
        // Same layout as the arguments in RequestProcessObject, two GUIDs and a text, with the id
        // to lend added at the end.
        args.Guid(IID_NULL);
        args.Guid(IID_NULL);
        args.Text(nullptr, 0);
        args.U64(id);
        std::string reply;
        // Without the owner's process id the receiver could not find the owner's endpoint, so no
        // loan is asked for.
        if (owner->PeerPid() > 0 && SUCCEEDED(owner->Call(0, IID_NULL, kLendSlot, args, reply))) {
            Reader reader(reply.data(), reply.size());
            const HRESULT hr = ReplyResult(reader);
            const GUID token = reader.Guid();
            if (SUCCEEDED(hr) && reader.Ok()) {
                writer.U8(3);
                writer.U32(static_cast<std::uint32_t>(owner->PeerPid()));
                writer.Guid(token);
                return;
            }
        }
        // Else the proxy itself is exported: calls then pass through this process.
    }
    // The receiver may hand the object on as a loan, and the third process then connects to this
    // one. The export goes out even if listening fails.
    StartListening();
    writer.U8(1);
    writer.U64(Export(object, connection));
}

// Reads what WriteInterface wrote and gives it as iid. A null reference is a success with *object
// null, so callers have to check the pointer as well as the result.
HRESULT ReadInterface(Reader& reader, void* channel, REFIID iid, void** object)
{
    *object = nullptr;
    const std::uint8_t tag = reader.U8();
    if (!reader.Ok())
        return RPC_E_SERVERFAULT;
    if (tag == 0)
        return S_OK;
    if (tag == 3) {
        const pid_t owner = static_cast<pid_t>(reader.U32());
        const GUID token = reader.Guid();
        if (!reader.Ok() || owner <= 0)
            return RPC_E_SERVERFAULT;
        // A loan that comes back to its owner is taken straight from the table and gives the
        // object itself; Attach takes over the reference TakeLoan passes on.
        if (owner == ::getpid()) {
            CComPtr<IUnknown> lent;
            lent.Attach(TakeLoan(token));
            return lent ? lent->QueryInterface(iid, object) : RPC_E_DISCONNECTED;
        }
        const fs::path folder = Com::Channel::Folder();
        if (folder.empty())
            return RPC_E_DISCONNECTED;
        // Endpoints are named after process ids: owner 4321 is sought at 4321.sock in the channel
        // folder.
        const HRESULT hr = RequestProcessObject(folder / (std::to_string(owner) + ".sock"), ProcessObject::Loan, token,
                                                {}, iid, object);
        return hr == COM_E_SERVER_UNAVAILABLE ? RPC_E_DISCONNECTED : hr;
    }
    const std::uint64_t id = reader.U64();
    // Export returns 0 for an object it could not export, so 0 is no id here.
    if (!reader.Ok() || id == 0 || tag > 2)
        return RPC_E_SERVERFAULT;
    CComPtr<IUnknown> unknown;
    if (tag == 2) {
        unknown = FindExported(id, static_cast<Connection*>(channel));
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

// The lock is held across Listen so that two threads cannot both open the endpoint. A failure
// leaves the flags as they were, and the next call tries again.
bool StartListening()
{
    State& state = TheState();
    const std::string root = Win32::Root().string();
    std::lock_guard lock(state.mutex);
    // Under a new root (a test's) the process listens in that root's folder too.
    if (state.listening && state.listeningRoot == root)
        return true;
    const int listener = Com::Channel::Listen(Com::Channel::EndpointPath());
    if (listener < 0)
        return false;
    state.listening = true;
    state.listeningRoot = root;
    std::thread(AcceptLoop, listener).detach();
    return true;
}

// Connecting, the call and the reply's own result can fail one after the other; each code is
// returned as it is, with *object null. For a loan, clsid carries the token.
HRESULT RequestProcessObject(const fs::path& endpoint, ProcessObject kind, REFCLSID clsid, const std::wstring& name,
                             REFIID iid, void** object)
{
    *object = nullptr;
    HRESULT hr = S_OK;
    auto connection = ConnectTo(endpoint, hr);
    if (!connection)
        return hr;
    Writer args;
    args.Guid(clsid);
    args.Guid(iid);
    args.Text(name.data(), name.size());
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

int IncomingConnections() { return TheState().incoming.load(); }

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
        std::unique_lock lock(state.mutex);
        // A release another thread began (the last remote reference, a
        // connection or apartment dropped) ends first: once this returns,
        // nothing of the channel touches the object any more.
        const auto self = std::this_thread::get_id();
        // Marks of this thread are passed over: an object that calls from its destructor is inside
        // FinishRelease, and waiting for its own release would never end.
        state.released.wait(lock, [&] {
            const auto [first, last] = state.releasing.equal_range(identity.p);
            for (auto it = first; it != last; ++it)
                if (it->second != self)
                    return false;
            return true;
        });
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
