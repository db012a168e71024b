// Calls from one thread to a window of another process: the thread's own
// connection to that process, the request, and the wait for its reply while
// the thread serves the sends addressed to it.

#include "platform/ui/cross_process_messages.h"

#include "platform/ui/thread_queue.h"
#include "platform/ui/ui_process_table.h"
#include "platform/ui/window_handles.h"
#include "platform/win32/errors.h"
#include "platform/win32/thread.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Ui::Detail {
namespace {

using namespace Frames;

log4cxx::LoggerPtr CrossProcessCallsLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Ui.CrossProcessCalls");
    return logger;
}

constexpr std::size_t kReadChunk = 4096;

RemoteResult Failed(DWORD error) { return RemoteResult{false, 0, error}; }

// A connection of one calling thread to one process: the thread writes its
// requests and reads their replies itself, without the endpoint thread.
struct CallConnection {
    int fd = -1;
    unsigned rootGeneration = 0;
    bool broken = false;
    std::uint32_t nextId = 0;
    std::vector<unsigned char> input;
    std::vector<std::uint32_t> awaiting;             // ids this thread waits for, innermost last
    std::map<std::uint32_t, Frames::Reply> arrived;   // replies not yet taken
    ~CallConnection()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A thread's call connections and wake event. Freed by a thread-specific key,
// which runs after the thread's C++ thread_local destructors: a window
// procedure that calls another process while its thread ends still finds them.
struct CallState {
    std::map<std::pair<unsigned, unsigned>, std::unique_ptr<CallConnection>> calls;
    int wakeFd = -1;
    ~CallState()
    {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
};

thread_local CallState* t_state = nullptr;

CallState& ThreadCalls()
{
    static pthread_key_t key;
    static const bool made = [] {
        return ::pthread_key_create(&key, [](void* state) {
            delete static_cast<CallState*>(state);
            t_state = nullptr;
        }) == 0;
    }();
    if (!t_state) {
        t_state = new CallState;
        if (made)
            ::pthread_setspecific(key, t_state);
    }
    return *t_state;
}


CallConnection* CallConnectionTo(unsigned slot, unsigned epoch)
{
    // A connection made under another root may name a slot now held by another
    // process; one that broke is made again (a call of this thread may still
    // wait on it: then it stays).
    auto& calls = ThreadCalls().calls;
    auto it = calls.find({slot, epoch});
    if (it != calls.end() && (!it->second->awaiting.empty() ||
                              (!it->second->broken && it->second->rootGeneration == RootGeneration())))
        return it->second.get();
    const std::optional<ProcessEntry> process = LiveProcess(slot, epoch);
    if (!process || process->pid == ::getpid())
        return nullptr;
    const int fd = ConnectToEndpoint(*process);
    if (fd < 0)
        return nullptr;
    auto c = std::make_unique<CallConnection>();
    c->fd = fd;
    c->rootGeneration = RootGeneration();
    CallConnection* raw = c.get();
    calls[{slot, epoch}] = std::move(c);
    return raw;
}

// Forgets a broken connection once no call of this thread waits on it.
void DropBroken(unsigned slot, unsigned epoch)
{
    auto& calls = ThreadCalls().calls;
    auto it = calls.find({slot, epoch});
    if (it != calls.end() && it->second->broken && it->second->awaiting.empty())
        calls.erase(it);
}

bool SendAll(CallConnection& c, const std::vector<unsigned char>& frame, const std::function<int()>& left)
{
    std::size_t written = 0;
    while (written < frame.size()) {
        const ssize_t n = ::send(c.fd, frame.data() + written, frame.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{c.fd, POLLOUT, 0};
            if (::poll(&p, 1, left()) > 0)
                continue;
            return false;   // time is up; the frame may be cut: the connection is done for
        }
        break;
    }
    if (written == frame.size())
        return true;
    c.broken = true;
    return false;
}

// Takes the replies that came; a reply nobody waits for any more is dropped.
void ReadReplies(CallConnection& c)
{
    unsigned char buffer[kReadChunk];
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        c.broken = true;
        return;
    }
    if (n < 0)
        return;
    c.input.insert(c.input.end(), buffer, buffer + n);
    std::size_t offset = 0;
    for (;;) {
        Frame frame;
        std::size_t consumed = 0;
        const ParseResult result = ParseFrame(c.input.data() + offset, c.input.size() - offset, &frame, &consumed);
        if (result == ParseResult::kNeedMore)
            break;
        if (result != ParseResult::kFrame || frame.kind != kReply) {
            LOG4CXX_WARN(CrossProcessCallsLog(), "ReadReplies(): malformed frame; connection closed");
            c.broken = true;
            return;
        }
        offset += consumed;
        if (std::find(c.awaiting.begin(), c.awaiting.end(), frame.reply.id) != c.awaiting.end())
            c.arrived[frame.reply.id] = frame.reply;
    }
    c.input.erase(c.input.begin(), c.input.begin() + static_cast<std::ptrdiff_t>(offset));
}

// While a thread waits for a reply, arrivals in its queue also signal an
// event descriptor it polls beside the socket.
struct CallWake {
    explicit CallWake(QueuePtr queue) : queue(std::move(queue))
    {
        CallState& state = ThreadCalls();
        if (state.wakeFd < 0)
            state.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        fd = state.wakeFd;
        UiLock lock;
        previous = this->queue->wakeFd;
        this->queue->wakeFd = fd;
    }
    ~CallWake()
    {
        UiLock lock;
        queue->wakeFd = previous;
    }
    QueuePtr queue;
    int fd = -1;
    int previous = -1;
};

// The forking thread's call connections and wake event belong to the parent.
void CallsAfterFork()
{
    if (!t_state)
        return;
    for (auto& [key, c] : t_state->calls) {
        if (c->fd >= 0)
            ::close(c->fd);
        c->fd = -1;
        c->broken = true;
    }
    if (t_state->wakeFd >= 0)
        ::close(t_state->wakeFd);
    t_state->wakeFd = -1;
}

[[maybe_unused]] const int g_callsForkHandler = ::pthread_atfork(nullptr, nullptr, CallsAfterFork);

} // namespace

RemoteResult RemoteCall(HWND window, Request request, DWORD timeout)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout == INFINITE ? 0 : timeout);
    auto left = [&] {
        if (timeout == INFINITE)
            return -1;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return ms > 0 ? static_cast<int>(ms) : 0;
    };
    EnsureProcessRegistered();
    HandleParts parts;
    if (!DecodeHandle(window, &parts) || !parts.slot)
        return Failed(ERROR_INVALID_WINDOW_HANDLE);
    CallConnection* c = CallConnectionTo(parts.slot, parts.epoch);
    if (!c)
        return Failed(ERROR_INVALID_WINDOW_HANDLE);
    request.window = HandleBits(window);
    request.senderThread = GetCurrentThreadId();
    request.id = ++c->nextId;
    std::vector<unsigned char> frame;
    AppendRequest(frame, kRequest, request);
    if (!SendAll(*c, frame, left)) {
        const DWORD error = c->broken ? ERROR_INVALID_WINDOW_HANDLE : ERROR_TIMEOUT;
        DropBroken(parts.slot, parts.epoch);
        return Failed(error);
    }
    // Waits on the socket and on arrivals for this thread at once; sends to
    // this thread run meanwhile.
    const QueuePtr self = CurrentQueue();
    CallWake wake(self);
    c->awaiting.push_back(request.id);
    struct Done {
        CallConnection* c;
        std::uint32_t id;
        ~Done() { c->awaiting.erase(std::find(c->awaiting.begin(), c->awaiting.end(), id)); }
    } done{c, request.id};
    for (;;) {
        ServeSends();
        auto it = c->arrived.find(request.id);
        if (it != c->arrived.end()) {
            const Frames::Reply reply = it->second;
            c->arrived.erase(it);
            if (reply.status == kOk)
                return RemoteResult{true, static_cast<LRESULT>(reply.result), 0};
            return Failed(reply.status == kAccessDenied ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
        }
        if (c->broken) {
            DropBroken(parts.slot, parts.epoch);
            return Failed(ERROR_INVALID_WINDOW_HANDLE);
        }
        pollfd fds[2] = {{c->fd, POLLIN, 0}, {wake.fd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, left());
        if (ready == 0)
            return Failed(ERROR_TIMEOUT);
        if (ready < 0 && errno != EINTR)
            return Failed(ERROR_INVALID_WINDOW_HANDLE);
        if (fds[1].revents) {
            std::uint64_t count;
            [[maybe_unused]] const ssize_t n = ::read(wake.fd, &count, sizeof count);
        }
        if (fds[0].revents)
            ReadReplies(*c);
    }
}

} // namespace Ui::Detail
