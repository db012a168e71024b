#include "platform/com/remote_internal.h"

#include "platform/com/com_channel.h"
#include "platform/com/error_info.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstdlib>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

log4cxx::LoggerPtr RemoteConnectionLog() { return log4cxx::Logger::getLogger("Com.Remoting"); }

// The channel's threads when the process ends. They are detached, so exit()
// would tear down logging and the objects they use under them: it waits for
// those at work (a frame being handled, a call being served) and the others
// take no more work. Bounded, since a call may wait on a peer that never answers.
constexpr auto kEndWait = std::chrono::seconds(2);

struct ChannelWork {
    std::mutex mutex;
    std::condition_variable idle;
    int busy = 0;
    bool ending = false;
};

ChannelWork& TheWork()
{
    static ChannelWork* work = new ChannelWork; // used by threads that outlive static destruction
    return *work;
}

thread_local bool t_atWork = false;

void EndChannelWork()
{
    ChannelWork& work = TheWork();
    std::unique_lock lock(work.mutex);
    work.ending = true;
    const int own = t_atWork ? 1 : 0; // exit() called from a channel thread
    work.idle.wait_for(lock, kEndWait, [&] { return work.busy <= own; });
}

// Counts the calling channel thread at work while it lives; false once the
// process is ending, when the thread must leave at once.
class AtWork {
public:
    AtWork()
    {
        ChannelWork& work = TheWork();
        std::lock_guard lock(work.mutex);
        m_counted = !work.ending;
        if (m_counted) {
            ++work.busy;
            t_atWork = true;
        }
    }
    ~AtWork()
    {
        if (!m_counted)
            return;
        t_atWork = false;
        ChannelWork& work = TheWork();
        std::lock_guard lock(work.mutex);
        if (--work.busy == 0)
            work.idle.notify_all();
    }
    AtWork(const AtWork&) = delete;
    AtWork& operator=(const AtWork&) = delete;
    explicit operator bool() const { return m_counted; }

private:
    bool m_counted = false;
};

} // namespace

namespace Com::Remote::Detail {

namespace {

// The connections of the process, for the threads that read them while they wait.
struct Live {
    std::mutex mutex;
    std::vector<std::weak_ptr<Connection>> connections;
    std::atomic<int> count{0}; // connections alive
};

Live& TheLive()
{
    static Live* live = new Live; // used by threads that outlive static destruction
    return *live;
}

// An STA's thread adopts every connection of the process for each of its
// waits in COM; nested waits adopt them again.
class StaWatch final : public Win32::WaitWatch {
public:
    void Enter(std::vector<pollfd>& fds) override
    {
        std::vector<std::shared_ptr<Connection>> adopted;
        {
            Live& live = TheLive();
            std::lock_guard lock(live.mutex);
            for (const auto& weak : live.connections)
                if (auto connection = weak.lock(); connection && !connection->Dead())
                    adopted.push_back(std::move(connection));
        }
        std::vector<std::shared_ptr<Connection>> reading;
        for (auto& connection : adopted)
            if (const int fd = connection->Adopt(); fd >= 0) {
                fds.push_back({fd, POLLIN, 0});
                reading.push_back(std::move(connection));
            }
        m_waits.push_back(std::move(reading));
    }
    void Ready(pollfd* fds, std::size_t count) override
    {
        const auto adopted = m_waits.back(); // a nested wait may push meanwhile
        for (std::size_t i = 0; i < count && i < adopted.size(); ++i)
            if (fds[i].revents && !adopted[i]->ReadAvailable())
                fds[i].fd = -1;
    }
    void Leave() override
    {
        for (const auto& connection : m_waits.back())
            connection->Unadopt();
        m_waits.pop_back();
    }
    bool Pending() override
    {
        for (const auto& connection : m_waits.back())
            if (connection->Buffered())
                return true;
        return false;
    }

private:
    std::vector<std::vector<std::shared_ptr<Connection>>> m_waits;
};

std::wstring Text(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

void WriteErrorText(Writer& writer, IErrorInfo* info)
{
    GUID guid = IID_NULL;
    CComBSTR source, description, helpFile;
    DWORD context = 0;
    info->GetGUID(&guid);
    info->GetSource(&source);
    info->GetDescription(&description);
    info->GetHelpFile(&helpFile);
    info->GetHelpContext(&context);
    writer.Guid(guid);
    for (BSTR text : {source.m_str, description.m_str, helpFile.m_str}) {
        const std::wstring value = Text(text);
        writer.Text(value.data(), value.size());
    }
    writer.U32(context);
}

bool ReadErrorText(Reader& reader, ErrorText& error)
{
    error.guid = reader.Guid();
    error.source = reader.Text();
    error.description = reader.Text();
    error.helpFile = reader.Text();
    error.helpContext = reader.U32();
    return reader.Ok();
}

// The STA whose thread runs the calls of exported object id; null for the
// MTA and for requests to the process.
std::shared_ptr<Com::Detail::CallQueue> ApartmentOf(std::uint64_t id)
{
    if (id == 0)
        return {};
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    auto found = state.exported.find(id);
    return found == state.exported.end() ? nullptr : found->second.apartment;
}

// The calling thread's error information becomes the server's.
void SetThreadError(const ErrorText& error)
{
    CComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(&create)))
        return;
    create->SetGUID(error.guid);
    create->SetSource(const_cast<LPOLESTR>(error.source.c_str()));
    create->SetDescription(const_cast<LPOLESTR>(error.description.c_str()));
    create->SetHelpFile(const_cast<LPOLESTR>(error.helpFile.c_str()));
    create->SetHelpContext(error.helpContext);
    CComPtr<IErrorInfo> info;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))))
        SetErrorInfo(0, info);
}

} // namespace

void Connection::Start()
{
    static std::once_flag ending;
    std::call_once(ending, [] {
        RemoteConnectionLog(); // logging is set up first, so that exit() tears it down after the wait
        std::atexit(EndChannelWork);
    });
    {
        Live& live = TheLive();
        std::lock_guard lock(live.mutex);
        m_started = true;
        live.connections.erase(std::remove_if(live.connections.begin(), live.connections.end(),
                                              [](const auto& weak) { return weak.expired(); }),
                               live.connections.end());
        live.connections.push_back(shared_from_this());
        ++live.count;
    }
    std::thread(&Connection::ReadLoop, this, shared_from_this()).detach();
}

Connection::~Connection()
{
    if (m_started)
        --TheLive().count;
    if (m_readerWait >= 0)
        ::close(m_readerWait);
    ::close(m_fd);
}

int Connection::Adopt()
{
    if (!m_adoptable.load())
        return -1; // its reader is not yet set up, or blocks in reads of its own
    {
        std::lock_guard lock(m_readMutex);
        ++m_adopters;
    }
    ArmReader();
    return m_fd;
}

void Connection::Unadopt()
{
    bool parked = false;
    {
        std::lock_guard lock(m_readMutex);
        if (--m_adopters > 0)
            return;
        parked = m_readerParked;
    }
    ArmReader();
    if (parked)
        m_unadopted.notify_all();
}

void Connection::ArmReader()
{
    std::lock_guard lock(m_armMutex);
    const bool adopted = m_adopters.load() > 0;
    if (m_readerArmed != adopted)
        return; // as the count asks already
    epoll_event wanted{};
    wanted.events = adopted ? 0u : static_cast<std::uint32_t>(EPOLLIN);
    wanted.data.fd = m_fd;
    ::epoll_ctl(m_readerWait, EPOLL_CTL_MOD, m_fd, &wanted);
    m_readerArmed = !adopted;
}

bool Connection::Buffered()
{
    std::lock_guard lock(m_readMutex);
    return !m_dead.load() && m_reader.Buffered();
}

bool Connection::ReadAvailable()
{
    for (;;) {
        if (m_dead.load())
            return false;
        std::string frame;
        Com::Channel::FrameReader::Result result;
        {
            std::lock_guard lock(m_readMutex);
            result = m_reader.Next(frame, false);
        }
        if (result == Com::Channel::FrameReader::Result::kNotYet)
            return true;
        const AtWork atWork;
        if (!atWork) {
            Abandon();
            return false;
        }
        if (result == Com::Channel::FrameReader::Result::kEnd || !Handle(frame)) {
            Die();
            return false;
        }
        std::lock_guard lock(m_readMutex);
        if (!m_reader.Buffered())
            return true; // the wait's poll tells when more comes
    }
}

bool Connection::Send(const std::string& payload)
{
    std::lock_guard lock(m_writeMutex);
    return !m_dead.load() && Com::Channel::WriteFrame(m_fd, payload);
}

Connection::Connection(int fd, bool incoming) : m_fd(fd), m_incoming(incoming)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0)
        m_peerPid = credentials.pid;
    if (m_incoming)
        ++TheState().incoming;
}

void Connection::Die()
{
    if (m_dead.exchange(true))
        return;
    if (m_incoming)
        --TheState().incoming;
    ::shutdown(m_fd, SHUT_RDWR);
    {
        std::lock_guard lock(m_readMutex);
        m_unadopted.notify_all();
    }
    WakeCallers();
    DropConnection(this);
}

void Connection::WakeCallers()
{
    std::lock_guard lock(m_mutex);
    m_changed.notify_all();
    for (const auto& [id, pending] : m_pending)
        if (pending->waiter)
            pending->waiter->Wake();
}

void Connection::Abandon()
{
    m_dead = true;
    WakeCallers();
}

HRESULT Connection::Call(std::uint64_t object, REFIID iid, std::uint16_t slot, const Writer& args, std::string& reply)
{
    if (m_dead.load())
        return COM_E_SERVER_UNAVAILABLE;
    Pending pending;
    pending.waiter = Com::Detail::CurrentCallQueue();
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
    if (sent && pending.waiter) {
        // An STA serves the calls that come to it while it waits.
        pending.waiter->ServeUntil([&] { return pending.done.load() || m_dead.load(); });
    }
    std::unique_lock lock(m_mutex);
    if (sent)
        m_changed.wait(lock, [&] { return pending.done.load() || m_dead.load(); });
    m_pending.erase(callId);
    if (!pending.done) {
        LOG4CXX_WARN(RemoteConnectionLog(), "Call(): the peer went away during a call of slot " << slot);
        return COM_E_CALL_FAILED;
    }
    reply = std::move(pending.reply);
    if (pending.hasError)
        SetThreadError(pending.error);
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
        LOG4CXX_WARN(RemoteConnectionLog(), "Serve(): a malformed request; closing the connection");
        Die();
        return;
    }
    CComPtr<IErrorInfo> info;
    auto serve = [&] {
        SetErrorInfo(0, nullptr);
        try {
            ServeObject(this, object, iid, slot, reader, reply);
        } catch (...) {
            LOG4CXX_ERROR(RemoteConnectionLog(), "Serve(): slot " << slot << " threw");
            reply.Data().resize(5);
            ReplyWith(reply, RPC_E_SERVERFAULT);
        }
        // A failure takes the error information its method left along.
        GetErrorInfo(0, &info);
    };
    // An object of an STA is called on its apartment's thread.
    if (const auto apartment = ApartmentOf(object); apartment && !apartment->Run(serve)) {
        reply.Data().resize(5);
        ReplyWith(reply, RPC_E_DISCONNECTED);
    } else if (!apartment) {
        serve();
    }
    Reader result(reply.Data().data() + 5, reply.Data().size() - 5);
    if (info && FAILED(static_cast<HRESULT>(result.U32()))) {
        Writer framed;
        framed.U8(kReplyWithError);
        framed.U32(callId);
        WriteErrorText(framed, info);
        framed.Data().append(reply.Data(), 5);
        reply = std::move(framed);
    }
    if (!Send(reply.Data()))
        Die();
}

void Connection::Refuse(std::uint32_t callId, HRESULT hr)
{
    Writer reply;
    reply.U8(kReply);
    reply.U32(callId);
    ReplyWith(reply, hr);
    if (!Send(reply.Data()))
        Die();
}

bool Connection::Handle(std::string& frame)
{
    Reader header(frame.data(), frame.size());
    const std::uint8_t kind = header.U8();
    const std::uint32_t callId = header.U32();
    if (!header.Ok())
        return false;
    if (kind == kRequest) {
        // A call for an STA goes to its thread's queue; any other runs on a
        // thread of its own, since a call may call back into its caller.
        const std::uint64_t object = header.U64();
        auto self = shared_from_this();
        if (const auto apartment = header.Ok() ? ApartmentOf(object) : nullptr) {
            // An apartment that ends first answers its queued calls as disconnected.
            auto refused = [self, callId] { self->Refuse(callId, RPC_E_DISCONNECTED); };
            if (!apartment->Post([self, callId, frame]() mutable { self->Serve(callId, std::move(frame)); },
                                 refused))
                refused();
        } else {
            std::thread([self, callId, frame = std::move(frame)]() mutable {
                if (const AtWork atWork; atWork)
                    self->Serve(callId, std::move(frame));
            }).detach();
        }
    } else if (kind == kReply || kind == kReplyWithError) {
        ErrorText error;
        if (kind == kReplyWithError && !ReadErrorText(header, error)) {
            LOG4CXX_WARN(RemoteConnectionLog(), "Handle(): malformed error information; closing the connection");
            return false;
        }
        std::shared_ptr<Com::Detail::CallQueue> waiter;
        {
            std::lock_guard lock(m_mutex);
            auto found = m_pending.find(callId);
            if (found == m_pending.end()) {
                LOG4CXX_WARN(RemoteConnectionLog(), "Handle(): a reply to no call; closing the connection");
                return false;
            }
            found->second->reply.assign(frame, frame.size() - header.Left());
            found->second->hasError = kind == kReplyWithError;
            found->second->error = std::move(error);
            found->second->done = true;
            // Once done, the caller may return at any time: its apartment is held here.
            waiter = found->second->waiter;
        }
        // Woken outside the lock, which the caller takes next.
        m_changed.notify_all();
        if (waiter)
            waiter->Wake();
    } else if (kind == kRelease) {
        const std::uint64_t object = header.U64();
        const std::uint32_t count = header.U32();
        if (!header.AtEnd()) {
            LOG4CXX_WARN(RemoteConnectionLog(), "Handle(): a malformed release; closing the connection");
            return false;
        }
        ReleaseExported(object, this, count);
    } else {
        LOG4CXX_WARN(RemoteConnectionLog(), "Handle(): a frame of unknown kind " << int(kind) << "; closing the connection");
        return false;
    }
    return true;
}

void Connection::ReadLoop([[maybe_unused]] std::shared_ptr<Connection> self)
{
    // The reader sleeps on an epoll set of the socket, so that a thread that
    // adopts the connection takes it out without waking the reader.
    {
        std::lock_guard lock(m_readMutex);
        m_readerWait = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event in{};
        in.events = EPOLLIN;
        in.data.fd = m_fd;
        if (m_readerWait >= 0 && ::epoll_ctl(m_readerWait, EPOLL_CTL_ADD, m_fd, &in) != 0) {
            ::close(m_readerWait);
            m_readerWait = -1;
        }
        m_adoptable = m_readerWait >= 0;
    }
    bool open = true;
    bool wokenAdopted = false;
    while (open && !m_dead.load()) {
        epoll_event event{};
        if (m_readerWait >= 0) {
            const int n = ::epoll_wait(m_readerWait, &event, 1, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
        } else {
            event.events = EPOLLIN;
        }
        if (m_dead.load())
            break;
        for (;;) {
            std::string frame;
            auto result = Com::Channel::FrameReader::Result::kNotYet;
            {
                std::unique_lock lock(m_readMutex);
                if (m_adopters > 0 && !m_reader.Buffered()) {
                    // Only a hang-up wakes a reader whose socket is adopted; its
                    // adopter reads the end.
                    if (event.events & (EPOLLHUP | EPOLLERR)) {
                        m_readerParked = true;
                        m_unadopted.wait(lock, [&] { return m_adopters == 0 || m_dead.load(); });
                        m_readerParked = false;
                    } else if (wokenAdopted) {
                        // Woken twice while adopted: the adopter has not taken
                        // the socket out of the reader's set yet.
                        lock.unlock();
                        ArmReader();
                    }
                    wokenAdopted = true;
                    break;
                }
                wokenAdopted = false;
                if (m_readerWait >= 0)
                    result = m_reader.Next(frame, false);
            }
            if (m_readerWait < 0) // reads as they come, without adopters
                result = m_reader.Next(frame, true);
            if (result == Com::Channel::FrameReader::Result::kNotYet)
                break;
            const AtWork atWork;
            if (!atWork) {
                Abandon();
                return;
            }
            if (result == Com::Channel::FrameReader::Result::kEnd || !Handle(frame)) {
                open = false;
                break;
            }
        }
    }
    const AtWork atWork;
    if (!atWork) {
        Abandon();
        return;
    }
    if (!m_dead.load())
        LOG4CXX_DEBUG(RemoteConnectionLog(), "ReadLoop(): connection closed");
    Die();
}

void AcceptLoop(int listener)
{
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            LOG4CXX_ERROR(RemoteConnectionLog(), "AcceptLoop(): accept failed; no more incoming connections");
            return;
        }
        if (!Com::Channel::PeerAllowed(fd, "client")) {
            ::close(fd);
            continue;
        }
        std::make_shared<Connection>(fd, true)->Start();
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
    auto connection = std::make_shared<Connection>(fd, false);
    connection->Start();
    std::lock_guard lock(state.mutex);
    state.outgoing[endpoint.string()] = connection;
    return connection;
}


Win32::WaitWatch* ApartmentWatch()
{
    thread_local StaWatch watch;
    return TheLive().count.load() > 0 ? &watch : nullptr;
}

} // namespace Com::Remote::Detail
