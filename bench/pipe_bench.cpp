// Named-pipe transactions against a raw AF_UNIX stream echo of the same shape.
//
// 1, 16 and 64 concurrent clients each make whole transactions for a while
// (VORLANE_BENCH_PIPE_SECONDS, default 2 s per case): connect, a 102480-byte
// request, a 204800-byte reply, close. The pipe server serves as the uploader
// service does: one instance waits, every connection gets a thread of its own,
// zeroed buffers and one reply. The raw echo does the same over a plain
// socket. The pipe serves (a) a trivial echo and (b) the uploader's task
// dispatcher answering IsUploaderAlive. Prints transactions per second, p50
// and p99 latency of each run, and per case the median over five runs of the
// pipe's rate as a share of the raw echo's, each run measured beside its own
// raw echo.

#include "platform/win32/file_api.h"
#include "platform/win32/handle.h"
#include "platform/win32/named_pipe.h"
#include "platform/win32/sync.h"
#include "foundation/util/uploader_pipe.h"
#include "uploader/service/uploader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kRequestSize = 102480;
constexpr DWORD kReplySize = 204800;
const wchar_t* const kPipeName = L"\\\\.\\pipe\\PipeBench";

// Fills the 204800-byte reply for one request; the hook for other servers.
using ReplyProducer = std::function<void(const BYTE* request, DWORD size, BYTE* reply)>;

void EchoReply(const BYTE* request, DWORD size, BYTE* reply) { std::memcpy(reply, request, size); }

// Counts the connection threads still running, so a server can wait for them.
class ThreadCount {
public:
    void Enter() { ++m_count; }
    void Leave() { --m_count; }
    void WaitForNone() const
    {
        while (m_count.load() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

private:
    std::atomic<int> m_count{0};
};

// The pipe server: one waiting instance, one thread per connection.
class LayerServer {
public:
    explicit LayerServer(ReplyProducer produce)
        : m_produce(std::move(produce)), m_stop(CreateEvent(nullptr, TRUE, FALSE, nullptr))
    {
        m_first = NewInstance();
        m_thread = std::thread([this] { Run(); });
    }
    ~LayerServer()
    {
        SetEvent(m_stop);
        m_thread.join();
        m_connections.WaitForNone();
        CloseHandle(m_stop);
    }
    bool Ok() const { return m_first != INVALID_HANDLE_VALUE; }

private:
    static HANDLE NewInstance()
    {
        return CreateNamedPipeW(kPipeName, PIPE_ACCESS_DUPLEX,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                PIPE_UNLIMITED_INSTANCES, kReplySize, kRequestSize, 0, nullptr);
    }

    void Run()
    {
        SetThreadPipeCancelEvent(m_stop);
        HANDLE pipe = m_first;
        while (pipe != INVALID_HANDLE_VALUE) {
            if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
                CloseHandle(pipe);
                break;
            }
            // The next instance comes before this one is handed on: a handler
            // that closed its instance first would leave the name without any,
            // and a client calling then would find no pipe.
            const HANDLE next = NewInstance();
            if (next == INVALID_HANDLE_VALUE)
                std::fprintf(stderr, "pipe_bench: no next instance (error %lu)\n",
                             static_cast<unsigned long>(GetLastError()));
            m_connections.Enter();
            std::thread([this, pipe] { Serve(pipe); }).detach();
            pipe = next;
        }
    }

    void Serve(HANDLE pipe)
    {
        SetThreadPipeCancelEvent(m_stop);
        std::unique_ptr<BYTE[]> request(new BYTE[kRequestSize]());
        std::unique_ptr<BYTE[]> reply(new BYTE[kReplySize]());
        DWORD read = 0;
        if (ReadFile(pipe, request.get(), kRequestSize, &read, nullptr) && read != 0) {
            m_produce(request.get(), read, reply.get());
            DWORD written = 0;
            WriteFile(pipe, reply.get(), kReplySize, &written, nullptr);
        }
        FlushFileBuffers(pipe);
        DisconnectNamedPipe(pipe);
        CloseHandle(pipe);
        m_connections.Leave();
    }

    ReplyProducer m_produce;
    HANDLE m_stop;
    HANDLE m_first = INVALID_HANDLE_VALUE;
    ThreadCount m_connections;
    std::thread m_thread;
};

bool SendAll(int fd, const BYTE* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReceiveAll(int fd, BYTE* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

sockaddr_un RawAddress(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

// The raw echo: a thread and one request per connection, the same buffers.
class RawServer {
public:
    explicit RawServer(std::filesystem::path path) : m_path(std::move(path))
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = RawAddress(m_path);
        ::unlink(m_path.c_str());
        m_ok = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
               ::listen(m_fd, SOMAXCONN) == 0;
        m_thread = std::thread([this] { Run(); });
    }
    ~RawServer()
    {
        m_stopping = true;
        m_thread.join();
        m_connections.WaitForNone();
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    bool Ok() const { return m_ok; }

private:
    void Run()
    {
        while (!m_stopping) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            m_connections.Enter();
            std::thread([this, client] {
                std::unique_ptr<BYTE[]> request(new BYTE[kRequestSize]());
                std::unique_ptr<BYTE[]> reply(new BYTE[kReplySize]());
                if (ReceiveAll(client, request.get(), kRequestSize)) {
                    EchoReply(request.get(), kRequestSize, reply.get());
                    SendAll(client, reply.get(), kReplySize);
                }
                ::close(client);
                m_connections.Leave();
            }).detach();
        }
    }

    std::filesystem::path m_path;
    int m_fd = -1;
    bool m_ok = false;
    std::atomic<bool> m_stopping{false};
    ThreadCount m_connections;
    std::thread m_thread;
};

struct Result {
    double perSecond = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    unsigned long failures = 0;
};

// Runs clients threads making transactions for the given time. Each client
// sends message when one is given, else bytes of its own number.
Result Measure(int clients, std::chrono::milliseconds duration, const std::function<bool(BYTE*, BYTE*)>& transact,
               const std::string& message = {})
{
    std::vector<std::vector<double>> latencies(clients);
    std::atomic<unsigned long> failures{0};
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + duration;
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            std::vector<BYTE> request(kRequestSize, static_cast<BYTE>(i + 1));
            if (!message.empty())
                std::memcpy(request.data(), message.data(), std::min<std::size_t>(message.size(), kRequestSize));
            std::vector<BYTE> reply(kReplySize);
            while (Clock::now() < end) {
                const Clock::time_point t0 = Clock::now();
                if (!transact(request.data(), reply.data())) {
                    ++failures;
                    continue;
                }
                latencies[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
        });
    for (std::thread& t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    Result r;
    r.failures = failures;
    if (all.empty())
        return r;
    std::sort(all.begin(), all.end());
    r.perSecond = static_cast<double>(all.size()) / seconds;
    r.p50Ms = all[all.size() / 2];
    r.p99Ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return r;
}

Result BenchRaw(const std::filesystem::path& socketPath, int clients, std::chrono::milliseconds duration)
{
    RawServer server(socketPath);
    if (!server.Ok())
        return {};
    const sockaddr_un address = RawAddress(socketPath);
    return Measure(clients, duration, [&](BYTE* request, BYTE* reply) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                  SendAll(fd, request, kRequestSize) && ReceiveAll(fd, reply, kReplySize);
        ::close(fd);
        return ok;
    });
}

// The pipe layer with a server whose replies come from produce. Clients send
// message when one is given; a reply must begin with replyPrefix.
Result BenchLayer(const ReplyProducer& produce, int clients, std::chrono::milliseconds duration,
                  const std::string& message = {}, const std::string& replyPrefix = {})
{
    LayerServer server(produce);
    if (!server.Ok())
        return {};
    return Measure(
        clients, duration,
        [&](BYTE* request, BYTE* reply) {
            DWORD read = 0;
            return CallNamedPipeW(kPipeName, request, kRequestSize, reply, kReplySize, &read, 20000) &&
                   read == kReplySize && std::memcmp(reply, replyPrefix.data(), replyPrefix.size()) == 0;
        },
        message);
}

// The reply text as the UTF-16LE bytes of a pipe message, without its NUL.
std::string Utf16Bytes(const std::u16string& text)
{
    std::string bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

constexpr int kRuns = 5;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double Load()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

void Print(const char* what, int clients, const Result& r)
{
    std::printf("%-10s %3d clients  %9.1f transactions/s  p50 %7.3f ms  p99 %7.3f ms  failures %lu\n", what, clients,
                r.perSecond, r.p50Ms, r.p99Ms, r.failures);
}

} // namespace

int main()
{
    char rootTemplate[] = "/tmp/vorlane-pipe-bench-XXXXXX";
    if (!::mkdtemp(rootTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path root = rootTemplate;
    ::setenv("VORLANE_ROOT", root.c_str(), 1);
    const char* secondsText = std::getenv("VORLANE_BENCH_PIPE_SECONDS");
    const double seconds = secondsText ? std::atof(secondsText) : 2.0;
    const auto duration = std::chrono::milliseconds(static_cast<long long>((seconds > 0 ? seconds : 2.0) * 1000));

    std::printf("pipe transactions: %u-byte request, %u-byte reply, %.1f s per case, load %.2f\n", kRequestSize,
                kReplySize, static_cast<double>(duration.count()) / 1000, Load());
    // The uploader's dispatcher, in process, as its pipe connections call it.
    Uploader uploader;
    const ReplyProducer dispatch = [&uploader](const BYTE* request, DWORD size, BYTE* reply) {
        PipeReply answer;
        uploader.DispatchPipeTask(PipeRequest::FromMessage(request, size), answer);
        answer.WriteMessage(reply); // the connection's reply buffer, zero already
    };
    const std::string alive = PipeRequest::MakeMessage(u"IsUploaderAlive", {});
    const std::string aliveReply = Utf16Bytes(u"Alive") + std::string(2, '\0');

    bool ok = true;
    for (int clients : {1, 16, 64}) {
        std::vector<double> raws, echoRatios, aliveRatios;
        for (int run = 0; run < kRuns; ++run) {
            const Result raw = BenchRaw(root / "raw.sock", clients, duration);
            const Result echo = BenchLayer(EchoReply, clients, duration);
            const Result tasks = BenchLayer(dispatch, clients, duration, alive, aliveReply);
            Print("raw echo", clients, raw);
            Print("pipe echo", clients, echo);
            Print("pipe alive", clients, tasks);
            for (const Result* r : {&raw, &echo, &tasks})
                if (r->failures || r->perSecond == 0)
                    ok = false;
            raws.push_back(raw.perSecond);
            echoRatios.push_back(raw.perSecond > 0 ? echo.perSecond / raw.perSecond : 0);
            aliveRatios.push_back(raw.perSecond > 0 ? tasks.perSecond / raw.perSecond : 0);
        }
        std::printf("median of %d at %2d clients: raw echo %.1f transactions/s; load %.2f\n", kRuns, clients,
                    Median(raws), Load());
        std::printf("ratio %.2f pipe echo / raw echo, %d clients (aim 0.8)\n", Median(echoRatios), clients);
        std::printf("ratio %.2f pipe IsUploaderAlive / raw echo, %d clients (aim 0.8)\n\n", Median(aliveRatios),
                    clients);
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return ok ? 0 : 1;
}
