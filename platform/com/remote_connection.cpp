#include "platform/com/remote_internal.h"

#include "platform/com/com_channel.h"

#include <log4cxx/logger.h>

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

log4cxx::LoggerPtr Logger() { return log4cxx::Logger::getLogger("Com.Remoting"); }

} // namespace

namespace Com::Remote::Detail {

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


} // namespace Com::Remote::Detail
