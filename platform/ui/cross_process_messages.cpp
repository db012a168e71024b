// The endpoint of a window process: listening, connections, frames in and
// out, and posts to other processes.

#include "platform/ui/cross_process_messages.h"

#include "platform/ui/focus_internal.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/thread_queue.h"
#include "platform/ui/ui_process_table.h"
#include "platform/ui/window.h"
#include "platform/ui/window_handles.h"
#include "platform/win32/errors.h"
#include "platform/win32/pipe_io.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace Ui::Detail {

void LoseForeground(HWND window, HWND newForeground, DWORD newThread);   // focus.cpp

namespace {

using namespace Frames;

log4cxx::LoggerPtr CrossProcessMessagesLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Ui.CrossProcess");
    return logger;
}

// Room for 10000 requests of 68 bytes, 680000 bytes for each connection. Write refuses a frame
// that would go beyond it, which bounds the memory a peer that stops reading can tie up.
constexpr std::size_t kOutboxLimit = 10000 * (kHeaderSize + kRequestSize);
constexpr std::size_t kReadChunk = 16384;

struct Connection {
    // Becomes -1 when closed. Close changes it with both mutexes held, so a thread holding either
    // one can rely on the number staying that of this connection.
    int fd = -1;
    bool inbound = false;           // a peer's requests come on it; else ours go out on it
    unsigned slot = 0, epoch = 0;   // outbound: the process it reaches
    pid_t peerPid = 0;

    std::mutex readMutex;           // taken before the UI lock and writeMutex, never after them
    std::vector<unsigned char> input;
    // Guarded by readMutex. While it is above zero, ReadInbound leaves the input to the waiting
    // threads.
    int adopters = 0;               // waiting threads that read an inbound connection themselves

    std::mutex writeMutex;          // taken after the UI lock, never before it
    // Bytes the socket has not taken yet. A partly sent frame may stand at the front, so bytes are
    // removed strictly from there and new frames go at the end.
    std::vector<unsigned char> outbox;
    bool broken = false;            // guarded by writeMutex

};
using ConnectionPtr = std::shared_ptr<Connection>;

struct Endpoint {
    std::mutex mutex;                // guards what follows
    bool running = false;
    std::filesystem::path folder;
    unsigned slot = 0;
    int listenFd = -1;
    // An eventfd; writing to it ends the poll in Run, which then builds its descriptor list anew.
    int wakeFd = -1;
    // The endpoint folder, opened with O_PATH; socket names are resolved against it when
    // connecting.
    int folderFd = -1;
    std::atomic<int> inboundSet{-1}; // epoll set of the inbound connections no thread adopts
    std::atomic<int> inbound{0};     // inbound connections open
    std::thread thread;
    std::atomic<bool> stop{false};
    std::vector<ConnectionPtr> connections;
    // Keyed by slot and epoch, so a process with the same slot but another epoch does not get the
    // earlier one's connection.
    std::map<std::pair<unsigned, unsigned>, ConnectionPtr> outbound;
};

Endpoint& TheEndpoint()
{
    static auto* endpoint = new Endpoint;   // lives as long as the process
    return *endpoint;
}

void CloseInboundSet(Endpoint& e)
{
    // The exchange hands the descriptor to a single caller, so a second call finds -1 and closes
    // nothing.
    if (const int set = e.inboundSet.exchange(-1); set >= 0)
        ::close(set);
}

// The result of the write is ignored: it can fail for want of room in the counter, and then the
// counter is already above zero and poll returns anyway.
void Wake(const Endpoint& e)
{
    if (e.wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(e.wakeFd, &one, sizeof one);
    }
}

// Appends a frame and writes what the socket takes now; the endpoint thread
// writes the rest. false when the connection is broken or too far behind.
bool Write(const ConnectionPtr& c, const std::vector<unsigned char>& frame, DWORD* error)
{
    std::lock_guard<std::mutex> guard(c->writeMutex);
    if (c->broken || c->fd < 0) {
        *error = ERROR_INVALID_WINDOW_HANDLE;
        return false;
    }
    // Tested before anything is appended, so a refused frame leaves no part of itself in the
    // stream and the connection stays usable.
    if (c->outbox.size() + frame.size() > kOutboxLimit) {
        *error = ERROR_NOT_ENOUGH_QUOTA;
        return false;
    }
    const bool wasEmpty = c->outbox.empty();
    c->outbox.insert(c->outbox.end(), frame.begin(), frame.end());
    // Bytes left from an earlier call mean that Run has been woken to wait for POLLOUT. It will
    // send this frame after them.
    if (!wasEmpty)
        return true;
    while (!c->outbox.empty()) {
        const ssize_t n = ::send(c->fd, c->outbox.data(), c->outbox.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c->outbox.erase(c->outbox.begin(), c->outbox.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Run may be asleep in a poll that does not ask for POLLOUT on this socket. Waking it
            // makes it look at the outbox again.
            Wake(TheEndpoint());
            return true;
        }
        c->broken = true;
        *error = ERROR_INVALID_WINDOW_HANDLE;
        return false;
    }
    return true;
}

// Takes a weak pointer because a send can finish long after its connection has gone; the answer is
// then dropped. A failed Write is ignored too, as there is nobody left to tell.
void Reply(const std::weak_ptr<Connection>& weak, std::uint32_t id, std::uint32_t status, LRESULT result)
{
    const ConnectionPtr c = weak.lock();
    if (!c)
        return;
    std::vector<unsigned char> frame;
    // Qualified because plain Reply names this function here.
    AppendReply(frame, Frames::Reply{id, status, static_cast<std::uint64_t>(result)});
    DWORD error = 0;
    Write(c, frame, &error);
}

// The kernel supplies these credentials, not the peer's frames. Root is accepted besides the
// account this process runs as.
bool PeerAllowed(int fd, pid_t* pid, uid_t* uid)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    *pid = credentials.pid;
    *uid = credentials.uid;
    return credentials.uid == ::geteuid() || credentials.uid == 0;
}

HWND InsertAfterFromBits(std::uint32_t bits)
{
    // The two special values are not handles, so they have to be sorted out before HandleFromBits
    // sees the bits.
    switch (bits) {
    case 0xFFFFFFFFu: return HWND_TOPMOST;
    case 0xFFFFFFFEu: return HWND_NOTOPMOST;
    default: return HandleFromBits(bits);
    }
}

// Queues work for the window's thread as a send (UI lock held). false when the
// window is gone or going or its thread no longer runs.
bool QueueLocked(Window& w, const SendPtr& send)
{
    if (w.dead || w.destroying || !w.queue->alive)
        return false;
    w.queue->incoming.push_back(send);
    w.queue->ChangedLocked(QS_SENDMESSAGE);
    return true;
}

// The task runs later on the window's thread, when the request is gone, so the lambdas capture by
// value. Messages, posts and window checks do not come here; HandleRequest deals with them itself.
std::function<LRESULT()> TaskFor(const Request& r, HWND handle)
{
    switch (r.op) {
    case kOpShow: {
        const int command = static_cast<int>(r.message);
        return [handle, command] { return static_cast<LRESULT>(ShowWindow(handle, command)); };
    }
    case kOpSetPos: {
        const HWND after = InsertAfterFromBits(r.insertAfter);
        return [handle, after, r] {
            return static_cast<LRESULT>(SetWindowPos(handle, after, r.x, r.y, r.cx, r.cy, r.flags));
        };
    }
    case kOpForeground:
        return [handle] {
            // Looked up when the task runs, not when it is queued, so a window that went meanwhile
            // gives 0.
            WindowPtr top = Find(Ui::TopLevelOf(handle));
            if (!top)
                return LRESULT(0);
            Activate(top, WA_ACTIVE);
            return LRESULT(1);
        };
    case kOpLoseForeground: {
        const HWND next = HandleFromBits(static_cast<std::uint32_t>(r.wParam));
        const DWORD thread = static_cast<DWORD>(r.lParam);
        return [handle, next, thread] {
            LoseForeground(handle, next, thread);
            return LRESULT(0);
        };
    }
    default: return nullptr;
    }
}

// One request from a peer (endpoint thread, no lock held).
void HandleRequest(const ConnectionPtr& c, Kind kind, const Request& r)
{
    const bool answer = kind == kRequest;
    const HWND handle = HandleFromBits(r.window);
    if (r.op == kOpPost) {
        // Pointer values mean nothing in this process, so such a post is dropped before the window
        // is looked up.
        if (CarriesPointers(r.message, static_cast<LPARAM>(r.lParam)))
            return;
        WindowPtr w = Find(handle);   // only windows of this process resolve
        if (w)
            PostMessage(handle, r.message, static_cast<WPARAM>(r.wParam), static_cast<LPARAM>(r.lParam));
        if (answer)
            Reply(c, r.id, w ? kOk : kInvalidWindow, w ? 1 : 0);
        return;
    }
    // Refused before the UI lock is taken. A kRequest is told kAccessDenied so that its sender
    // does not wait for a result; a one-way frame gets the log line alone.
    if (r.op == kOpMessage && CarriesPointers(r.message, static_cast<LPARAM>(r.lParam))) {
        LOG4CXX_WARN(CrossProcessMessagesLog(), "HandleRequest(): refused message 0x" << std::hex << r.message << std::dec
                                                                     << " with pointer parameters from pid "
                                                                     << c->peerPid);
        if (answer)
            Reply(c, r.id, kAccessDenied, 0);
        return;
    }
    UiLock lock;
    Window* w = FindLocked(handle);
    if (r.op == kOpIsWindow) {
        lock.unlock();
        if (answer)
            Reply(c, r.id, kOk, w && !w->destroying ? 1 : 0);
        return;
    }
    if (!w || w->destroying) {
        // Released first, so that the socket is not written to with the UI lock held.
        lock.unlock();
        if (answer)
            Reply(c, r.id, kInvalidWindow, 0);
        return;
    }
    auto send = std::make_shared<SendRecord>();
    send->window = handle;
    send->senderThread = r.senderThread;
    // A kOneWay frame has nobody waiting for its result, so the record is marked as a notification
    // and gets no finished callback.
    send->notify = !answer;
    // A message is carried as its three values, the other operations as a task; both go through
    // the same queue of the window's thread.
    if (r.op == kOpMessage) {
        send->message = r.message;
        send->wParam = static_cast<WPARAM>(r.wParam);
        send->lParam = static_cast<LPARAM>(r.lParam);
    } else {
        send->task = TaskFor(r, handle);
    }
    if (answer) {
        // A weak pointer, so a send still waiting in the queue does not keep a closed connection
        // alive.
        std::weak_ptr<Connection> weak = c;
        const std::uint32_t id = r.id;
        send->finished = [weak, id](LRESULT result, bool failed) {
            Reply(weak, id, failed ? kInvalidWindow : kOk, result);
        };
    }
    if (!QueueLocked(*w, send)) {
        // The refusal is answered directly below. Clearing the callback keeps this record from
        // sending a second reply with the same id.
        send->finished = nullptr;
        lock.unlock();
        if (answer)
            Reply(c, r.id, kInvalidWindow, 0);
    }
}

// Closes the connection and forgets it.
void Close(Endpoint& e, const ConnectionPtr& c)
{
    {
        // Both are taken in their fixed order, read before write, so that no reader or writer is
        // in the middle of using fd when it is closed and its number becomes free for reuse.
        std::lock_guard<std::mutex> reading(c->readMutex);
        std::lock_guard<std::mutex> guard(c->writeMutex);
        // The test of fd keeps a repeated Close from lowering the inbound count twice. The epoll
        // entry is removed while the descriptor is still open, as epoll_ctl needs it.
        if (c->inbound && c->fd >= 0) {
            if (e.inboundSet >= 0)
                ::epoll_ctl(e.inboundSet, EPOLL_CTL_DEL, c->fd, nullptr);
            --e.inbound;
        }
        c->broken = true;
        if (c->fd >= 0)
            ::close(c->fd);
        c->fd = -1;
        c->outbox.clear();
    }
    // Taken after the connection's own mutexes are released, so they are not nested here. Others
    // may still hold the pointer; they find fd at -1 and broken set.
    std::lock_guard<std::mutex> guard(e.mutex);
    e.connections.erase(std::remove(e.connections.begin(), e.connections.end(), c), e.connections.end());
    // With its entry gone, the next ConnectionTo for that process opens a fresh connection.
    for (auto it = e.outbound.begin(); it != e.outbound.end();)
        it = it->second == c ? e.outbound.erase(it) : std::next(it);
}

// Reads what came (readMutex held); false when the connection is to be closed.
bool ReadFrom(const ConnectionPtr& c)
{
    // One recv a call. Whatever exceeds the buffer stays in the socket and is reported again by
    // the next poll, so a busy peer cannot hold up the others for long.
    unsigned char buffer[kReadChunk];
    const ssize_t n = ::recv(c->fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0)
        return false;
    // Nothing to read just now or an interrupted call is no reason to close.
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    c->input.insert(c->input.end(), buffer, buffer + n);
    std::size_t offset = 0;
    // One read may bring several frames or part of one. Of 100 bytes holding requests of 68, the
    // first is handled and the other 32 stay in input for the next read.
    for (;;) {
        Frame frame;
        std::size_t consumed = 0;
        const ParseResult result = ParseFrame(c->input.data() + offset, c->input.size() - offset, &frame, &consumed);
        if (result == ParseResult::kNeedMore)
            break;
        // Only requests come in; the connections this process opens carry its own.
        if (result != ParseResult::kFrame || !c->inbound || frame.kind == kReply) {
            LOG4CXX_WARN(CrossProcessMessagesLog(), "ReadFrom(): malformed frame from pid " << c->peerPid << "; connection closed");
            return false;
        }
        offset += consumed;
        HandleRequest(c, frame.kind, frame.request);
    }
    // Done once after the loop instead of after each frame, so the remaining bytes are moved a
    // single time.
    c->input.erase(c->input.begin(), c->input.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
}

// Run calls it when the socket has room again. A hard error just sets broken; Run looks at that
// right afterwards and does the closing.
void Flush(const ConnectionPtr& c)
{
    std::lock_guard<std::mutex> guard(c->writeMutex);
    while (!c->outbox.empty() && c->fd >= 0) {
        const ssize_t n = ::send(c->fd, c->outbox.data(), c->outbox.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c->outbox.erase(c->outbox.begin(), c->outbox.begin() + n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                c->broken = true;
            return;
        }
    }
}

void Accept(Endpoint& e)
{
    // Takes connections until accept4 fails, which on this non-blocking socket is also how an
    // empty backlog shows.
    for (;;) {
        const int fd = ::accept4(e.listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        pid_t pid = 0;
        uid_t uid = 0;
        if (!PeerAllowed(fd, &pid, &uid)) {
            LOG4CXX_WARN(CrossProcessMessagesLog(), "Accept(): refused a connection of uid " << uid << ", pid " << pid);
            ::close(fd);
            continue;
        }
        // The connection is entered in the epoll set for its input and in e.connections for its
        // output; Run picks up the latter on its next pass.
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        c->inbound = true;
        c->peerPid = pid;
        epoll_event in{};
        in.events = EPOLLIN;
        in.data.fd = fd;
        ::epoll_ctl(e.inboundSet, EPOLL_CTL_ADD, fd, &in);
        std::lock_guard<std::mutex> guard(e.mutex);
        e.connections.push_back(c);
        ++e.inbound;
    }
}

// True throughout Run, and for as long as Ready handles requests on a waiting thread.
// OnEndpointThread reports it.
thread_local bool t_endpointThread = false;

// Reads an inbound connection unless a waiting thread has adopted it.
bool ReadInbound(const ConnectionPtr& c)
{
    std::lock_guard<std::mutex> reading(c->readMutex);
    // An adopted or already closed connection counts as kept: its input is not this thread's to
    // read. adopters is tested under the same mutex that covers the read, so an adoption cannot
    // slip in between.
    return c->adopters > 0 || c->fd < 0 || ReadFrom(c);
}

// A hung-up inbound connection: what it still holds, then its end, read here
// even while a thread has adopted it.
bool ReadToEnd(const ConnectionPtr& c)
{
    std::lock_guard<std::mutex> reading(c->readMutex);
    return c->fd >= 0 && ReadFrom(c);
}

void Run(Endpoint& e)
{
    t_endpointThread = true;
    ::pthread_setname_np(::pthread_self(), "ui endpoint");
    while (!e.stop) {
        std::vector<ConnectionPtr> connections;
        {
            std::lock_guard<std::mutex> guard(e.mutex);
            // A copy of the pointers keeps the connections alive without the mutex and keeps the
            // indexes steady: connection i stays at fds[i + 3] even when Accept or Close changes
            // the real list.
            connections = e.connections;
        }
        // Inbound requests come through the epoll set, from which a waiting
        // thread that reads them itself takes its connections.
        std::vector<pollfd> fds{{e.wakeFd, POLLIN, 0}, {e.listenFd, POLLIN, 0}, {e.inboundSet, POLLIN, 0}};
        for (const ConnectionPtr& c : connections) {
            std::lock_guard<std::mutex> guard(c->writeMutex);
            const short out = c->outbox.empty() ? 0 : POLLOUT;
            // An inbound socket is polled here just for room to write, its input being reported by
            // the epoll set. poll adds POLLHUP and POLLERR unasked. An outbound socket has no
            // epoll entry and is polled for both.
            fds.push_back({c->fd, static_cast<short>(c->inbound ? out : (POLLIN | out)), 0});
        }
        // Waits without a time limit, so a change made by another thread, such as a new connection
        // or stop, has to come with a Wake. After EINTR the pass goes on with revents still zero.
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            break;
        if (fds[0].revents) {
            // Reading sets the eventfd back to zero; otherwise each later poll would return at
            // once.
            std::uint64_t count;
            [[maybe_unused]] const ssize_t n = ::read(e.wakeFd, &count, sizeof count);
        }
        if (fds[1].revents & POLLIN)
            Accept(e);
        std::vector<int> readable;
        if (fds[2].revents & POLLIN) {
            epoll_event events[64];
            // Does not wait, since poll has already said something is there. More than 64 ready
            // connections are no loss: the set is level-triggered and reports the rest on the next
            // pass.
            const int n = ::epoll_wait(e.inboundSet, events, 64, 0);
            for (int i = 0; i < n; ++i)
                readable.push_back(events[i].data.fd);
        }
        for (std::size_t i = 0; i < connections.size(); ++i) {
            const ConnectionPtr& c = connections[i];
            const short revents = fds[i + 3].revents;
            bool keep = true;
            if (c->inbound && std::find(readable.begin(), readable.end(), fds[i + 3].fd) != readable.end())
                keep = ReadInbound(c);
            else if (!c->inbound && (revents & POLLIN))
                keep = ReadFrom(c);
            else if (c->inbound && (revents & POLLHUP) && !(revents & (POLLERR | POLLNVAL)))
                keep = ReadToEnd(c);
            else if (revents & (POLLHUP | POLLERR | POLLNVAL))
                keep = false;
            if (keep && (revents & POLLOUT))
                Flush(c);
            bool broken;
            {
                // broken can be set by a writer or by a waiting thread in Ready. They leave the
                // closing to this loop, so it is looked at after the connection's events.
                std::lock_guard<std::mutex> guard(c->writeMutex);
                broken = c->broken;
            }
            if (!keep || broken)
                Close(e, c);
        }
    }
}

// A waiting thread adopts the inbound connections for each of its message
// waits; nested waits adopt them again.
class Inbound final : public Win32::WaitWatch {
public:
    void Enter(std::vector<pollfd>& fds) override
    {
        std::vector<ConnectionPtr> adopted;
        Endpoint& e = TheEndpoint();
        {
            // The list is copied and this mutex released before any readMutex is taken, because a
            // readMutex can be held for as long as a request is being handled.
            std::lock_guard<std::mutex> guard(e.mutex);
            if (e.running)
                for (const ConnectionPtr& c : e.connections)
                    if (c->inbound)
                        adopted.push_back(c);
        }
        std::vector<ConnectionPtr> reading;
        for (ConnectionPtr& c : adopted) {
            std::lock_guard<std::mutex> guard(c->readMutex);
            if (c->fd < 0)
                continue;
            // The first adopter sets the events in the epoll set to none, so new input no longer
            // wakes the endpoint thread. The entry itself stays, ready for Leave to switch on
            // again.
            if (c->adopters++ == 0) {
                epoll_event none{};
                none.data.fd = c->fd;
                ::epoll_ctl(e.inboundSet, EPOLL_CTL_MOD, c->fd, &none);
            }
            // fds and reading grow together, skipping closed connections in both, so that Ready
            // can match them by index.
            fds.push_back({c->fd, POLLIN, 0});
            reading.push_back(std::move(c));
        }
        // Pushed even when empty, because Leave pops one entry for each Enter.
        m_waits.push_back(std::move(reading));
    }
    void Ready(pollfd* fds, std::size_t count) override
    {
        const auto adopted = m_waits.back();   // a nested wait may push meanwhile
        for (std::size_t i = 0; i < count && i < adopted.size(); ++i) {
            if (!fds[i].revents)
                continue;
            const ConnectionPtr& c = adopted[i];
            std::lock_guard<std::mutex> reading(c->readMutex);
            // Requests are handled as on the endpoint thread (which follows no change of root).
            const bool wasEndpoint = std::exchange(t_endpointThread, true);
            // The descriptor is compared because the endpoint thread may have closed the
            // connection since Enter. fd is then -1 and must not be read.
            const bool keep = c->fd == fds[i].fd && ReadFrom(c);
            t_endpointThread = wasEndpoint;
            if (keep)
                continue;
            // Closed by the endpoint thread, which hears of an end here.
            fds[i].fd = -1;
            {
                std::lock_guard<std::mutex> guard(c->writeMutex);
                c->broken = true;
            }
            Wake(TheEndpoint());
        }
    }
    // Must run once for each Enter, innermost wait first. The last adopter turns EPOLLIN on again,
    // and as the set is level-triggered, bytes that came meanwhile and were not read are reported
    // to the endpoint thread.
    void Leave() override
    {
        Endpoint& e = TheEndpoint();
        for (const ConnectionPtr& c : m_waits.back()) {
            std::lock_guard<std::mutex> guard(c->readMutex);
            if (--c->adopters == 0 && c->fd >= 0) {
                epoll_event in{};
                in.events = EPOLLIN;
                in.data.fd = c->fd;
                ::epoll_ctl(e.inboundSet, EPOLL_CTL_MOD, c->fd, &in);
            }
        }
        m_waits.pop_back();
    }

private:
    std::vector<std::vector<ConnectionPtr>> m_waits;
};

// A socket connected to the endpoint of a live process; -1 when it cannot be
// reached or is not that process of this account.
int Connect(int folderFd, const ProcessEntry& process)
{
    // Non-blocking, so a full backlog at the other end makes connect fail at once. ConnectionTo
    // holds the endpoint mutex during this call and must not hang in it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    socklen_t length = 0;
    if (Win32::PipeDetail::SocketAddress(folderFd, EndpointName(process.slot), address, length) != ERROR_SUCCESS ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return -1;
    }
    // The answering process must be the one the table names, of this account.
    pid_t pid = 0;
    uid_t uid = 0;
    // SO_PEERCRED on the connecting side tells who called listen, so a socket of that name held by
    // some other process is noticed before a frame is sent.
    if (!PeerAllowed(fd, &pid, &uid) || pid != process.pid) {
        LOG4CXX_WARN(CrossProcessMessagesLog(), "Connect(): the endpoint of slot " << process.slot << " is held by uid " << uid
                                                                   << ", pid " << pid << "; not used");
        ::close(fd);
        return -1;
    }
    return fd;
}

// A connection to the live process of slot/epoch, made on first use.
ConnectionPtr ConnectionTo(unsigned slot, unsigned epoch, DWORD* error)
{
    *error = ERROR_INVALID_WINDOW_HANDLE;
    // Nothing connects to the own process; its windows are not reached through the socket.
    const std::optional<ProcessEntry> process = LiveProcess(slot, epoch);
    if (!process || process->pid == ::getpid())
        return nullptr;
    Endpoint& e = TheEndpoint();
    // Held across the lookup and Connect, so two threads asking for the same process at once end
    // up with one connection, and their frames keep one order.
    std::lock_guard<std::mutex> guard(e.mutex);
    if (!e.running)
        return nullptr;
    auto it = e.outbound.find({slot, epoch});
    if (it != e.outbound.end())
        return it->second;
    const int fd = Connect(e.folderFd, *process);
    if (fd < 0)
        return nullptr;
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    c->slot = slot;
    c->epoch = epoch;
    c->peerPid = process->pid;
    e.connections.push_back(c);
    e.outbound[{slot, epoch}] = c;
    // Run is asleep with a list that lacks this connection and would not notice its end or a full
    // outbox.
    Wake(e);
    return c;
}

RemoteResult Failed(DWORD error) { return RemoteResult{false, 0, error}; }

ConnectionPtr Prepare(HWND window, Request& request, DWORD* error)
{
    // Comes before the connection is looked for, as ConnectionTo gives nothing while the endpoint
    // is not running.
    EnsureProcessRegistered();
    HandleParts parts;
    if (!DecodeHandle(window, &parts) || !parts.slot) {
        *error = ERROR_INVALID_WINDOW_HANDLE;
        return nullptr;
    }
    request.window = HandleBits(window);
    request.senderThread = GetCurrentThreadId();
    return ConnectionTo(parts.slot, parts.epoch, error);
}

// Closes every descriptor the parent's endpoint left in a forked child, so
// that the parent's peers see it end when it ends. No allocation here.
void ChildAfterFork()
{
    Endpoint& e = TheEndpoint();
    // Another thread of the parent may have held the mutex at the fork. That thread does not exist
    // in the child and would never unlock it, so a new mutex is built in place.
    new (&e.mutex) std::mutex;
    for (int* fd : {&e.listenFd, &e.wakeFd, &e.folderFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    CloseInboundSet(e);
    // The connection objects stay in the list, emptied of their descriptors, since freeing memory
    // is no better here than allocating it. StartEndpoint clears the list later.
    for (const ConnectionPtr& c : e.connections) {
        new (&c->readMutex) std::mutex;
        c->adopters = 0;
        new (&c->writeMutex) std::mutex;
        if (c->fd >= 0)
            ::close(c->fd);
        c->fd = -1;
        c->broken = true;
    }
    e.inbound = 0;
    // Built over the old object because destroying or assigning to a joinable std::thread calls
    // std::terminate.
    new (&e.thread) std::thread;   // the parent's thread is not ours to join
    e.running = false;
}

// The variable exists for its initializer, which registers the handler while the program's globals
// are set up.
[[maybe_unused]] const int g_forkHandler = ::pthread_atfork(nullptr, nullptr, ChildAfterFork);


} // namespace

std::string EndpointName(unsigned slot) { return std::to_string(slot) + ".sock"; }

bool OnEndpointThread() { return t_endpointThread; }

Win32::WaitWatch* InboundWatch()
{
    thread_local Inbound watch;
    // With no inbound connection open, the wait is spared the watch. One accepted during such a
    // wait has no adopter and is read by the endpoint thread.
    return TheEndpoint().inbound.load() > 0 ? &watch : nullptr;
}

int ConnectToEndpoint(const ProcessEntry& process)
{
    int folderFd;
    {
        Endpoint& e = TheEndpoint();
        std::lock_guard<std::mutex> guard(e.mutex);
        // Working on a duplicate lets Connect run without the mutex, and StopEndpoint may close
        // the original meanwhile.
        folderFd = e.folderFd >= 0 ? ::fcntl(e.folderFd, F_DUPFD_CLOEXEC, 0) : -1;
    }
    if (folderFd < 0)
        return -1;
    const int fd = Connect(folderFd, process);
    ::close(folderFd);
    return fd;
}

// Tells whether somebody listens on the slot's socket, without looking at who it is. EAGAIN counts
// as an answer: the backlog is full, so there is a listener. The trial connection is closed at
// once.
bool EndpointAnswers(const std::filesystem::path& folder, unsigned slot)
{
    const int folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return false;
    sockaddr_un address{};
    socklen_t length = 0;
    bool answers = false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0 && Win32::PipeDetail::SocketAddress(folderFd, EndpointName(slot), address, length) == ERROR_SUCCESS)
        answers = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 || errno == EAGAIN;
    if (fd >= 0)
        ::close(fd);
    ::close(folderFd);
    return answers;
}

bool StartEndpoint(const std::filesystem::path& folder, unsigned slot)
{
    // Called before the mutex is taken, since StopEndpoint locks it itself. It returns at once
    // when nothing is running.
    StopEndpoint();
    Endpoint& e = TheEndpoint();
    std::lock_guard<std::mutex> guard(e.mutex);
    // A child forked while the parent was joined starts afresh.
    e.connections.clear();
    e.outbound.clear();
    e.inbound = 0;
    e.folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    e.listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    e.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    e.inboundSet = ::epoll_create1(EPOLL_CLOEXEC);
    sockaddr_un address{};
    socklen_t length = 0;
    const std::string name = EndpointName(slot);
    bool ok = e.folderFd >= 0 && e.listenFd >= 0 && e.wakeFd >= 0 && e.inboundSet >= 0 &&
              Win32::PipeDetail::SocketAddress(e.folderFd, name, address, length) == ERROR_SUCCESS;
    // bind fails on a name that already exists, even if its process is long gone, so a leftover
    // socket file is removed first.
    if (ok) {
        ::unlinkat(e.folderFd, name.c_str(), 0);
        // The mode is narrowed between bind and listen. Until listen is called connections are
        // refused, so none gets in under the wider mode.
        ok = ::bind(e.listenFd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
             ::fchmodat(e.folderFd, name.c_str(), 0600, 0) == 0 && ::listen(e.listenFd, SOMAXCONN) == 0;
    }
    if (!ok) {
        LOG4CXX_WARN(CrossProcessMessagesLog(), "StartEndpoint(): cannot listen as slot " << slot << " in " << folder.string()
                                                                          << ": " << std::strerror(errno));
        for (int* fd : {&e.listenFd, &e.wakeFd, &e.folderFd}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
        CloseInboundSet(e);
        return false;
    }
    e.folder = folder;
    e.slot = slot;
    // Reset before the thread starts, because a previous StopEndpoint left it set and Run would
    // return at once.
    e.stop = false;
    e.running = true;
    // The thread can start while this function still holds the mutex; it then waits at its first
    // lock in Run.
    e.thread = std::thread([&e] { Run(e); });
    return true;
}

void StopEndpoint()
{
    Endpoint& e = TheEndpoint();
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(e.mutex);
        if (!e.running)
            return;
        e.running = false;
        // Set before the Wake, so that Run finds it when its poll returns.
        e.stop = true;
        Wake(e);
        // Moved out so that the join happens without the mutex. Run takes that mutex on each pass
        // and could not finish if it were held here.
        thread = std::move(e.thread);
    }
    if (thread.joinable())
        thread.join();
    std::vector<ConnectionPtr> connections;
    {
        std::lock_guard<std::mutex> guard(e.mutex);
        connections = e.connections;
    }
    // Goes through a copy, because Close locks the mutex itself and erases from the real list.
    for (const ConnectionPtr& c : connections)
        Close(e, c);
    std::lock_guard<std::mutex> guard(e.mutex);
    for (int* fd : {&e.listenFd, &e.wakeFd, &e.folderFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    // Comes after the connections are closed, since Close still takes the inbound ones out of this
    // set.
    CloseInboundSet(e);
}

// Tells whether a message's parameters point into the sender's memory, where this process cannot
// follow them. HandleRequest turns such sends and posts away. Messages not listed,
// application-defined ones among them, pass as plain numbers.
bool CarriesPointers(UINT message, LPARAM lParam)
{
    switch (message) {
    // A zero lParam carries nothing: device and setting notices without data pass.
    case WM_DEVICECHANGE:
    case WM_SETTINGCHANGE:
        return lParam != 0;
    case WM_CREATE:
    case WM_NCCREATE:
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_COPYDATA:
    case WM_GETMINMAXINFO:
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
    case WM_NCCALCSIZE:
    case WM_STYLECHANGING:
    case WM_STYLECHANGED:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_COMPAREITEM:
    case WM_DELETEITEM:
    case WM_NOTIFY:
    case WM_HELP:
    case WM_SIZING:
    case WM_MOVING:
        return true;
    default:
        return false;
    }
}

// The request is taken by value because Prepare fills in window and senderThread. Success means
// that the frame was sent or is waiting in the outbox, not that the other process has acted on it;
// no reply comes for kOneWay.
RemoteResult RemoteOneWay(HWND window, Request request)
{
    DWORD error = 0;
    const ConnectionPtr c = Prepare(window, request, &error);
    if (!c)
        return Failed(error);
    std::vector<unsigned char> frame;
    AppendRequest(frame, kOneWay, request);
    if (!Write(c, frame, &error))
        return Failed(error);
    return RemoteResult{true, 0, 0};
}

} // namespace Ui::Detail
