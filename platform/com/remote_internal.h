#pragma once
// Internal: what the files of cross-process calls share. Connections carry
// frames (remote_connection.cpp), proxies turn calls into requests
// (remote_proxies.cpp), stubs answer them (remote_stubs.cpp), and the export
// table counts the references other processes hold (remoting.cpp).
//
// A frame: U8 kind, U32 call id, then for a request U64 object, IID, U16
// slot and the arguments; for a reply the HRESULT and the results; for a
// release U64 object and U32 count.

#include "platform/com/apartment_calls.h"
#include "platform/com/com_channel.h"
#include "platform/com/com_wire.h"
#include "platform/com/comptr.h"
#include "platform/com/remoting.h"
#include "platform/com/typelib_description.h"
#include "platform/win32/wait_watch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace Com::Remote::Detail {

using Wire::Reader;
using Wire::Writer;

// A failed reply may carry the server thread's error information before its
// HRESULT: GUID, source, description, help file and help context.
enum FrameKind : std::uint8_t { kRequest = 1, kReply = 2, kRelease = 3, kReplyWithError = 4 };

// Asked of a proxy to find its manager; never answered by other objects.
constexpr IID IID_ProxyManager = Win32::MakeGuid("{7C2E1D40-5B8A-4E61-9F3C-0D2A6B4E8F11}");

struct ErrorText {
    GUID guid = IID_NULL;
    std::wstring source;
    std::wstring description;
    std::wstring helpFile;
    DWORD helpContext = 0;
};

struct Pending {
    std::atomic<bool> done{false};
    std::shared_ptr<Com::Detail::CallQueue> waiter; // the STA that waits for the reply
    std::string reply;
    bool hasError = false;
    ErrorText error;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // incoming: accepted from a client, counted in State::incoming while it lives.
    Connection(int fd, bool incoming);
    // The peer's process, from its kernel credentials.
    pid_t PeerPid() const { return m_peerPid; }
    ~Connection();

    void Start();
    bool Dead() const { return m_dead.load(); }
    // Sends a request and waits for its reply (hr first in reply).
    HRESULT Call(std::uint64_t object, REFIID iid, std::uint16_t slot, const Writer& args, std::string& reply);
    void SendRelease(std::uint64_t object, std::uint32_t count);

    // A thread that waits reads the connection itself while it adopts it: the
    // reader thread leaves it alone meanwhile.
    int Adopt();
    void Unadopt();
    // Handles the frames that have come whole; false once the connection is dead.
    bool ReadAvailable();
    // Whether bytes read wait in the reader's buffer (no poll tells of them).
    bool Buffered();

private:
    void ReadLoop(std::shared_ptr<Connection> self);
    // One frame read; false when the connection is to be closed.
    bool Handle(std::string& frame);
    void Serve(std::uint32_t callId, std::string frame);
    // Answers call callId with hr without running it.
    void Refuse(std::uint32_t callId, HRESULT hr);
    bool Send(const std::string& payload);
    // Takes the socket out of the reader's set while anyone adopts it and
    // puts it back after; outside m_readMutex, so that a reader woken
    // meanwhile does not block on that.
    void ArmReader();
    void Die();
    // Wakes the callers waiting for replies on this connection.
    void WakeCallers();
    // The process is ending: callers are woken, nothing is dropped or logged.
    void Abandon();

    int m_fd;
    int m_readerWait = -1;                        // the reader thread's epoll set of m_fd
    std::atomic<bool> m_adoptable{false};         // the reader sleeps on m_readerWait
    bool m_started = false;                       // counted among the live connections
    std::mutex m_readMutex;                       // guards m_reader, m_adopters, m_readerParked
    std::condition_variable m_unadopted;
    std::atomic<int> m_adopters{0};               // changed with m_readMutex held
    bool m_readerParked = false;
    std::mutex m_armMutex;                        // guards m_readerArmed and the set's changes
    bool m_readerArmed = true;
    Com::Channel::FrameReader m_reader{m_fd};
    bool m_incoming;
    pid_t m_peerPid = 0;
    std::atomic<bool> m_dead{false};
    std::mutex m_writeMutex;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::uint32_t, Pending*> m_pending;
    std::uint32_t m_nextCall = 1;
};

// What this process exports: one reference per object, counted per
// connection, and the STA whose thread runs its calls (none: the MTA).
struct Exported {
    IUnknown* identity = nullptr;
    std::map<const Connection*, std::uint32_t> refs;
    std::shared_ptr<Com::Detail::CallQueue> apartment;
};

class ProxyManager final : public IUnknown {
public:
    // apartment: the STA the proxy belongs to, null for the MTA.
    ProxyManager(std::shared_ptr<Connection> connection, std::uint64_t id, const Com::Detail::CallQueue* apartment)
        : m_connection(std::move(connection)), m_id(id), m_apartment(apartment)
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override;

    void Received() { ++m_received; }
    const std::shared_ptr<Connection>& Channel() const { return m_connection; }
    std::uint64_t Id() const { return m_id; }
    // RPC_E_WRONG_THREAD from a thread of another apartment.
    HRESULT Call(REFIID iid, std::uint16_t slot, const Writer& args, std::string& reply);

private:
    ~ProxyManager() = default;
    IUnknown* MakeProxy(REFIID iid);

    std::shared_ptr<Connection> m_connection;
    std::uint64_t m_id;
    const Com::Detail::CallQueue* m_apartment;
    std::atomic<ULONG> m_refs{1};
    std::atomic<std::uint32_t> m_received{1};
    std::mutex m_mutex;
    std::vector<std::pair<IID, std::unique_ptr<IUnknown, void (*)(IUnknown*)>>> m_interfaces;
};

struct State {
    std::mutex mutex;
    std::map<std::uint64_t, Exported> exported;
    std::map<IUnknown*, std::uint64_t> byIdentity;
    std::uint64_t nextId = 1;
    // One proxy manager per remote object and apartment.
    std::map<std::tuple<const Connection*, std::uint64_t, const Com::Detail::CallQueue*>, ProxyManager*> proxies;
    // The STAs of objects registered for other processes, before their first export.
    std::map<IUnknown*, std::weak_ptr<Com::Detail::CallQueue>> homes;
    std::map<std::string, std::weak_ptr<Connection>> outgoing;
    // Exports dropped whose objects are being released outside the lock, by
    // identity, with the releasing thread; CoDisconnectObject waits for them.
    std::multimap<IUnknown*, std::thread::id> releasing;
    std::condition_variable released;
    std::vector<IID> dispatchInterfaces;
    Com::Remote::ProcessObjectProvider provider = nullptr;
    bool listening = false;
    std::string listeningRoot;   // the root whose folder holds the endpoint
    std::atomic<int> incoming{0};
    // Objects lent for a third process, by token, with the time they lapse.
    struct Loan {
        IUnknown* identity = nullptr;
        std::chrono::steady_clock::time_point lapses;
    };
    std::map<std::wstring, Loan> loans;
};

State& TheState();
bool IsDispatchInterface(REFIID iid);

// Exports object to connection, counting one more reference; 0 when it has no identity.
std::uint64_t Export(IUnknown* object, const Connection* connection);
// The exported object id as seen by connection; null when not exported to it.
CComPtr<IUnknown> FindExported(std::uint64_t id, const Connection* connection);
void ReleaseExported(std::uint64_t id, const Connection* connection, std::uint32_t count);
// The request (object 0, this slot) that lends exported object id to a third process.
inline constexpr std::uint16_t kLendSlot = 4;
// A token for exported object id of connection, holding one reference until
// it is redeemed or lapses; E_INVALIDARG when id is not exported to it.
HRESULT Lend(std::uint64_t id, const Connection* connection, GUID& token);
// The lent object of token (its reference handed over); null when none.
IUnknown* TakeLoan(REFGUID token);

// Drops every reference connection held.
void DropConnection(const Connection* connection);
// The calling thread's apartment becomes object's home (a registration);
// ForgetHome undoes it.
void NoteHome(IUnknown* object);
void ForgetHome(IUnknown* object);
// Whether object (a registration) lives in the calling thread's apartment.
bool InCallersApartment(IUnknown* object);
// Disconnects what apartment (null: the MTA) exported.
void DisconnectApartment(const Com::Detail::CallQueue* apartment);

// The proxy manager of (connection, id), counting one more received reference.
ProxyManager* ProxyFor(const std::shared_ptr<Connection>& connection, std::uint64_t id);
std::shared_ptr<Connection> SharedOf(void* channel);

// The reply's HRESULT, read first; a reply too short to hold one is a fault.
HRESULT ReplyResult(Reader& reader);
void ReplyWith(Writer& reply, HRESULT hr);
// Answers a request for slot of interface iid of exported object id (0: the process).
void ServeObject(Connection* connection, std::uint64_t id, REFIID iid, std::uint16_t slot, Reader& args,
                 Writer& reply);

// The base of the built-in proxies: IUnknown goes to the manager; calls
// carry the interface's IID.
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

// Remote enumerators of connections and connection points (remote_enumerators.cpp).
IUnknown* MakeEnumeratorProxy(ProxyManager* manager, REFIID iid, void (*&deleter)(IUnknown*));
bool IsEnumeratorInterface(REFIID iid);
// Answers a call of an enumerator interface; false for another interface.
bool ServeEnumerator(Connection* connection, REFIID iid, IUnknown* typed, std::uint16_t slot, Reader& args,
                     Writer& reply);

// The automation marshaler (remote_automation.cpp): a dual or automation
// interface described by a registered type library.
struct AutomationInterface {
    std::shared_ptr<const TypeLib::Library> library;
    const TypeLib::TypeDescription* type = nullptr;
};
bool FindAutomationInterface(REFIID iid, AutomationInterface& found);
// A proxy of iid made from its description, with its deleter; null without one.
IUnknown* MakeAutomationProxy(ProxyManager* manager, REFIID iid, void (*&deleter)(IUnknown*));
void ServeAutomation(Connection* connection, const AutomationInterface& automation, IUnknown* typed,
                     std::uint16_t slot, Reader& args, Writer& reply);
// The IDispatch proxy a dual interface's proxy forwards its IDispatch slots to.
IDispatch* MakeDispatchProxy(ProxyManager* manager, REFIID iid);
void DeleteDispatchProxy(IDispatch* proxy);

void AcceptLoop(int listener);
// What an STA's thread watches while it waits in COM: the process's
// connections; null while it has none.
Win32::WaitWatch* ApartmentWatch();
// This process's connection to endpoint, made when there is none alive.
std::shared_ptr<Connection> ConnectTo(const std::filesystem::path& endpoint, HRESULT& hr);

} // namespace Com::Remote::Detail
