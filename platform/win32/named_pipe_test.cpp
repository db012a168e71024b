/*
 * Tests a Win32-style named pipe layer that runs over Unix domain sockets, driving it from both
 * ends: server calls from CreateNamedPipeW to CloseHandle, and client calls through
 * CallNamedPipeW. A PipeServer carries out real transactions on background threads, while raw
 * socket helpers play peers that stall, cut a frame short or close early. The tests share one pipe
 * name, and its socket file lies under the current test root, so a raw listener's file has to be
 * unlinked before the same path can be bound again. Peers that need their own process or account
 * are this program started again, entered through a registered child main and judged by exit code.
 * Where a failed call must leave the reply buffer alone, the buffer is filled with 0xEE beforehand
 * and compared afterwards.
 */
#include "platform/win32/named_pipe.h"

#include "platform/win32/file_api.h"
#include "platform/win32/format.h"
#include "platform/win32/handle.h"
#include "platform/win32/pipe_io.h"
#include "platform/win32/sync.h"
#include "platform/win32/system_info.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Vorlane::Testing::CurrentRoot;

// The last part of this name is also the file name in SocketPath(), so the two must change
// together or the raw peers and the layer would miss each other.
const wchar_t* const kName = L"\\\\.\\pipe\\TestPipe";
// The server reads into a buffer of exactly this size, so a request one byte longer is the
// smallest that gives ERROR_MORE_DATA.
constexpr DWORD kRequestSize = 102480;
constexpr DWORD kReplySize = 204800;
// Message mode keeps write boundaries: one WriteFile is read back as one message, and a read with
// too small a buffer leaves the remainder for the next read.
constexpr DWORD kModes = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT;
constexpr uid_t kNobody = 65534;
constexpr uid_t kStranger = 65533;

// Worked out on each call rather than stored, so it follows whatever root is current at that
// moment.
std::filesystem::path PipeFolder() { return CurrentRoot() / "run" / "pipe"; }
std::filesystem::path SocketPath() { return PipeFolder() / "TestPipe"; }

// Makes one more instance of the pipe. A refusal comes back as INVALID_HANDLE_VALUE with the
// reason in GetLastError(), which the tests read straight away. The reply size goes in as the
// outgoing buffer and the request size as the incoming one, seen from the server.
HANDLE CreateInstance(LPSECURITY_ATTRIBUTES security = nullptr, const wchar_t* name = kName)
{
    return CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, kModes, PIPE_UNLIMITED_INSTANCES, kReplySize, kRequestSize, 0,
                            security);
}

// Makes repeatable test bytes. The i * 31 part alone repeats every 256 bytes, so i >> 8 moves each
// block on by one and a lost or doubled block shows up. With seed 3, byte 0 is 21, byte 1 is 52
// and byte 256 is 22.
std::vector<unsigned char> Pattern(std::size_t size, unsigned seed)
{
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
    return bytes;
}

// What the echo handler answers: the request repeated over the whole reply, each byte plus one.
std::vector<unsigned char> EchoOf(const unsigned char* request, std::size_t size)
{
    std::vector<unsigned char> reply(kReplySize, 0);
    // Testing size first keeps the modulo from dividing by zero; an empty request gives a reply of
    // zeros. For a 10-byte request, reply byte 12 is request byte 2 plus one, and 0xFF wraps to 0.
    for (std::size_t i = 0; size && i < reply.size(); ++i)
        reply[i] = static_cast<unsigned char>(request[i % size] + 1);
    return reply;
}

// Serves a pipe as the service does: one instance waits for a client, each
// connection runs on a thread of its own and gets one reply.
class PipeServer {
public:
    using Handler = std::function<void(HANDLE pipe)>;

    // The stop event is manual-reset, so a single SetEvent stays visible to the serving thread and
    // to every connection thread.
    explicit PipeServer(Handler handler = Echo, LPSECURITY_ATTRIBUTES security = nullptr)
        : m_handler(std::move(handler)), m_security(security), m_stop(CreateEvent(nullptr, TRUE, FALSE, nullptr))
    {
        // The first instance is made here and not in Run(), so a client that calls right after
        // construction already finds the pipe. If this fails, Run() has nothing to serve and
        // returns at once.
        m_first = CreateInstance(m_security);
        EXPECT_NE(m_first, INVALID_HANDLE_VALUE) << GetLastError();
        m_thread = std::thread([this] { Run(); });
    }
    ~PipeServer()
    {
        // The threads still wait on the stop event, so they must be joined before its handle is
        // closed.
        Stop();
        CloseHandle(m_stop);
    }

    // Ends serving and waits for every connection's thread, so that Served()
    // counts a connection whose client already has its reply.
    void Stop()
    {
        // Signalled before any join, since the threads may be blocked in pipe calls that only this
        // event ends. A second Stop(), such as the destructor's after an explicit one, finds
        // nothing left to join.
        SetEvent(m_stop);
        // The serving thread goes first because it is the one that adds to m_connections; once it
        // has ended, the vector no longer grows and can be walked.
        if (m_thread.joinable())
            m_thread.join();
        for (std::thread& t : m_connections)
            if (t.joinable())
                t.join();
    }

    // Counts the connections whose handler has returned, whether or not it sent a reply. The
    // number is final only after Stop().
    int Served() const { return m_served; }
    HANDLE StopEvent() const { return m_stop; }

    // Reads one request and answers it with EchoOf; a failed read gets no reply.
    static void Echo(HANDLE pipe)
    {
        std::vector<unsigned char> request(kRequestSize);
        DWORD read = 0;
        // An empty message is a successful read of zero bytes, so the count needs its own check.
        // Returning here leads to the disconnect in Run(), which the client sees as a broken pipe.
        if (!ReadFile(pipe, request.data(), kRequestSize, &read, nullptr) || read == 0)
            return;
        const std::vector<unsigned char> reply = EchoOf(request.data(), read);
        DWORD written = 0;
        // Sends the full reply size whatever the request's length, as a single message.
        WriteFile(pipe, reply.data(), kReplySize, &written, nullptr);
    }

private:
    void Run()
    {
        // The cancel event belongs to the calling thread, so this covers only the wait for
        // clients; each connection thread sets it again for its own reads and writes.
        SetThreadPipeCancelEvent(m_stop);
        HANDLE pipe = m_first;
        while (pipe != INVALID_HANDLE_VALUE) {
            // ERROR_PIPE_CONNECTED means that a client was already there, which is as good as
            // success. Any other failure, including the cancel by Stop(), closes the waiting
            // instance and ends the loop.
            if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
                CloseHandle(pipe);
                break;
            }
            // The next instance comes before this one is handed on: a handler
            // that closed its instance first would leave the name without any,
            // and a client calling then would find no pipe.
            const HANDLE next = CreateInstance(m_security);
            // When no further instance can be made, the client already connected is still served
            // and the loop then ends.
            EXPECT_NE(next, INVALID_HANDLE_VALUE) << GetLastError();
            std::lock_guard<std::mutex> lock(m_mutex);
            // The handle is captured by value because the loop moves its own variable on to the
            // next instance while this thread is running.
            m_connections.emplace_back([this, pipe] {
                SetThreadPipeCancelEvent(m_stop);
                // A handler must leave the instance open: the flush, disconnect and close that
                // follow need the handle, and a second close would hit a handle that is no longer
                // its own.
                m_handler(pipe);
                ++m_served;
                // Disconnecting throws away whatever the client has not read yet, so the flush
                // first waits for the reply to be taken.
                FlushFileBuffers(pipe);
                DisconnectNamedPipe(pipe);
                CloseHandle(pipe);
            });
            pipe = next;
        }
    }

    Handler m_handler;
    // Only the pointer is kept, and it is used again for each new instance, so the attributes must
    // outlive the server.
    LPSECURITY_ATTRIBUTES m_security;
    HANDLE m_stop;
    // Passed on to Run(), which from then on owns it and closes it like any other instance.
    HANDLE m_first = INVALID_HANDLE_VALUE;
    // Atomic because connection threads raise it at the same time, without taking a lock.
    std::atomic<int> m_served{0};
    std::mutex m_mutex;
    std::vector<std::thread> m_connections;
    std::thread m_thread;
};

// The outcome of one client call. The error is filled in on success too, and one test compares it
// with ERROR_SUCCESS, so a served call has to leave it at zero.
struct CallResult {
    BOOL ok = FALSE;
    DWORD error = 0;
    DWORD read = 0;
};

// Runs one whole client transaction: connect, send the request, take the reply, close. The reply
// vector's size is the buffer size offered, so callers size it first. The time-out is in
// milliseconds.
CallResult Call(const std::vector<unsigned char>& request, std::vector<unsigned char>& reply, DWORD timeout = 20000,
                const wchar_t* name = kName)
{
    CallResult r;
    // The cast is there only because the API takes a non-const pointer for the request.
    r.ok = CallNamedPipeW(name, const_cast<unsigned char*>(request.data()), static_cast<DWORD>(request.size()),
                          reply.data(), static_cast<DWORD>(reply.size()), &r.read, timeout);
    // Read directly after the call, before anything else on this thread can change the last error.
    r.error = GetLastError();
    return r;
}

// A raw socket at the pipe's address, for peers that do not speak the layer.
int RawSocket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

sockaddr_un RawAddress()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds, so the zeroed last byte always ends the
    // string. The test root must therefore be short enough for the whole path to fit.
    std::strncpy(address.sun_path, SocketPath().c_str(), sizeof(address.sun_path) - 1);
    return address;
}

// Puts a plain listening socket where the layer expects the pipe. The caller closes the
// descriptor; closing does not remove the socket file, which some tests rely on and others clean
// up with unlink.
int RawListen()
{
    // The mode is set explicitly so that it does not depend on the umask. When the stranger's
    // process gets here and the folder belongs to root, the chmod fails, its result is ignored,
    // and the mode the test chose stays.
    std::filesystem::create_directories(PipeFolder());
    ::chmod(PipeFolder().c_str(), 0755);
    const int fd = RawSocket();
    const sockaddr_un address = RawAddress();
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // From here on a client's connect succeeds even before accept is called, so the accepting
    // thread may start late.
    EXPECT_EQ(::listen(fd, 16), 0);
    return fd;
}

// Connects without speaking the protocol. It succeeds as soon as an instance is listening, even if
// ConnectNamedPipe has not been called yet. The caller closes the descriptor.
int RawConnect()
{
    const int fd = RawSocket();
    const sockaddr_un address = RawAddress();
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    return fd;
}

// Returns void because ASSERT_EQ needs that; a failed assertion leaves only this function, and the
// caller carries on.
void SendHeader(int fd, std::uint32_t kind, std::uint32_t length)
{
    unsigned char header[Win32::PipeDetail::kFrameHeaderSize];
    Win32::PipeDetail::EncodeHeader(header, kind, length);
    // MSG_NOSIGNAL turns a write to a closed peer into an error, where SIGPIPE would end the whole
    // test program.
    ASSERT_EQ(::send(fd, header, sizeof(header), MSG_NOSIGNAL), static_cast<ssize_t>(sizeof(header)));
}

// Loops because a stream socket may hand over fewer bytes than asked for. Returns false at end of
// file or on an error, with the buffer possibly filled in part.
bool ReadAll(int fd, void* buffer, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, static_cast<char*>(buffer) + got, size - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// The last instance takes the socket file with it, after a short grace.
bool SocketGoesAway()
{
    const auto deadline = Clock::now() + 5s;
    // symlink_status looks at the entry itself and does not follow a link, so a dangling link
    // would still count as present.
    while (std::filesystem::exists(std::filesystem::symlink_status(SocketPath())) && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // Looked up once more, because the loop also ends at the deadline with the file still in
    // place.
    return !std::filesystem::exists(std::filesystem::symlink_status(SocketPath()));
}

// Switches a forked child to another account; false when that fails.
bool BecomeAccount(uid_t uid, gid_t gid, const std::vector<gid_t>& groups)
{
    // The order matters: setgroups and setgid need the privilege that setuid gives up, so the user
    // id changes last. The process cannot go back, which is why only child processes call this.
    return ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

// The main of a client process (this test program again, started while a
// server thread runs): one echo transaction. Arguments: the request pattern's
// seed, then "nobody" and its groups to call from that account. 0 when the
// whole echo came back, 5 when refused with the reply buffer untouched.
int EchoClientMain(const std::vector<std::string>& args)
{
    if (args.empty())
        return 98;
    // For example, the arguments "8", "nobody", "4242" send pattern 8 as kNobody with 4242 as the
    // only supplementary group.
    if (args.size() > 1 && args[1] == "nobody") {
        std::vector<gid_t> groups;
        for (std::size_t i = 2; i < args.size(); ++i)
            groups.push_back(static_cast<gid_t>(std::stoul(args[i])));
        if (!BecomeAccount(kNobody, kNobody, groups))
            return 90;
    }
    const std::vector<unsigned char> request = Pattern(kRequestSize, static_cast<unsigned>(std::stoul(args[0])));
    std::vector<unsigned char> reply(kReplySize, 0xEE);
    const CallResult r = Call(request, reply);
    // Besides 0 and 5, the exit codes tell failures apart: 10 for any other failed call or a
    // changed buffer, 11 for a wrong length, 12 for wrong bytes, 90 for a failed account switch
    // and 98 for missing arguments.
    if (!r.ok)
        return r.error == ERROR_ACCESS_DENIED && reply == std::vector<unsigned char>(kReplySize, 0xEE) ? 5 : 10;
    if (r.read != kReplySize)
        return 11;
    return reply == EchoOf(request.data(), request.size()) ? 0 : 12;
}
// Registered while globals are being built, so the restarted program knows the name as well. The
// string must match the one given to SpawnChild and RunSpawnedChild.
const Vorlane::Testing::ChildMainRegistration kEchoClient("echo-client", EchoClientMain);

// The main of a listener under a stranger's account (root starts it):
// arguments are the descriptors it writes "ready" and the report to and reads
// "done" from. It reports whether it received a byte of the request and holds
// the connection until the call is over.
int StrangerListenerMain(const std::vector<std::string>& args)
{
    if (args.size() != 3)
        return 98;
    const int ready = std::stoi(args[0]), report = std::stoi(args[1]), done = std::stoi(args[2]);
    // The account changes before the socket is made, so that both the socket file and the
    // listening process belong to the stranger.
    if (!BecomeAccount(kStranger, kStranger, {}))
        return 90;
    const int fd = RawListen();
    // The ready byte goes out only after listen, so the parent cannot start its client before
    // there is something to connect to.
    char go = 1;
    ::write(ready, &go, 1);
    const int c = ::accept(fd, nullptr, nullptr);
    char buffer[64];
    // Returns 0 when the client closes without sending anything, which is how a refusal shows
    // here. No accept frame is sent, so a client that trusts this listener keeps waiting; closing
    // early instead would look to it like a missing listener.
    const ssize_t n = ::recv(c, buffer, sizeof(buffer), 0);
    const char received = n > 0 ? 1 : 0;
    ::write(report, &received, 1);
    ::read(done, &go, 1);
    return 0;
}
const Vorlane::Testing::ChildMainRegistration kStrangerListener("stranger-listener", StrangerListenerMain);

// ---- transactions ------------------------------------------------------------

TEST(NamedPipe, WholeMessagesCrossProcessesWithTheClientsCredentials)
{
    // The starting values are ones the checks below are meant to reject, so a handler that could
    // not get the credentials fails the test. They are atomic because the handler runs on a
    // connection thread.
    std::atomic<DWORD> clientPid{0};
    std::atomic<uid_t> clientUid{12345};
    PipeServer server([&](HANDLE pipe) {
        Win32::PipePeer peer;
        if (Win32::GetNamedPipeClientCredentials(pipe, peer)) {
            ULONG pid = 0;
            GetNamedPipeClientProcessId(pipe, &pid);
            // Two ways of asking for the client's process must agree; a mismatch is stored as 0
            // and fails the comparison with the child's id.
            clientPid = pid == peer.pid ? pid : 0;
            clientUid = peer.uid;
        }
        PipeServer::Echo(pipe);
    });
    const pid_t child = Vorlane::Testing::SpawnChild("echo-client", {"3"});
    // The handler stores its findings before it echoes, so once the child has left with 0 the
    // values are there to be read.
    EXPECT_EQ(Vorlane::Testing::WaitChild(child), 0);
    EXPECT_EQ(clientPid.load(), static_cast<DWORD>(child));
    EXPECT_EQ(clientUid.load(), ::geteuid());
}

TEST(NamedPipe, TheComputersOwnNameReachesTheLocalPipe)
{
    PipeServer server;
    wchar_t computer[256];
    DWORD size = 256;
    // The size goes in as the buffer's capacity and comes back as the name's length.
    ASSERT_TRUE(GetComputerNameW(computer, &size));
    // On a computer called BOX this gives \\BOX\pipe\TestPipe, which has to lead to the same
    // socket as the dot form.
    const std::wstring name = L"\\\\" + std::wstring(computer) + L"\\pipe\\TestPipe";
    const std::vector<unsigned char> request = Pattern(100, 1);
    std::vector<unsigned char> reply(kReplySize);
    const CallResult r = Call(request, reply, 20000, name.c_str());
    EXPECT_TRUE(r.ok) << r.error;
}

TEST(NamedPipe, AnOverLongRequestGivesMoreDataToTheServerAndNoReply)
{
    std::atomic<DWORD> firstError{0}, firstRead{0}, restRead{0};
    std::atomic<BOOL> restOk{FALSE};
    PipeServer server([&](HANDLE pipe) {
        std::vector<unsigned char> request(kRequestSize);
        DWORD read = 0;
        // The first read fills the whole buffer and still fails, since one byte of the message is
        // left over; the count is valid all the same.
        if (!ReadFile(pipe, request.data(), kRequestSize, &read, nullptr))
            firstError = GetLastError();
        firstRead = read;
        unsigned char rest[16];
        // The second read takes the rest of the same message. The handler then returns without
        // writing, and the disconnect ends the client's call.
        restOk = ReadFile(pipe, rest, sizeof(rest), &read, nullptr);
        restRead = read;
    });
    // 102481 bytes against a read buffer of 102480: the first read gets 102480 and the second gets
    // 1.
    const std::vector<unsigned char> request = Pattern(kRequestSize + 1, 5);
    std::vector<unsigned char> reply(kReplySize, 0xEE);
    const CallResult r = Call(request, reply);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_EQ(r.read, 0u);
    EXPECT_EQ(reply, std::vector<unsigned char>(kReplySize, 0xEE));
    // The client's call fails only when the instance is disconnected, after the handler has
    // returned, so these values are final although the server is still running.
    EXPECT_EQ(firstError.load(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(firstRead.load(), kRequestSize);
    EXPECT_TRUE(restOk.load());
    EXPECT_EQ(restRead.load(), 1u);
}

TEST(NamedPipe, AnEmptyRequestReadsAsZeroBytesAndTheNextClientIsServed)
{
    PipeServer server;
    std::vector<unsigned char> reply(kReplySize, 0xEE);
    // A request of no bytes still travels as a message, so the handler wakes up and reads zero
    // bytes.
    const CallResult empty = Call({}, reply);
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
    const std::vector<unsigned char> request = Pattern(kRequestSize, 9);
    // A full-size request to the same server shows that the empty one ended only its own
    // connection.
    const CallResult next = Call(request, reply);
    ASSERT_TRUE(next.ok) << next.error;
    EXPECT_EQ(reply, EchoOf(request.data(), request.size()));
}

TEST(NamedPipe, ClientFailsAtOnceWithoutAListener)
{
    const std::vector<unsigned char> request = Pattern(10, 1);
    std::vector<unsigned char> reply(kReplySize);
    // No pipe folder at all.
    EXPECT_EQ(Call(request, reply).error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A folder without the socket.
    std::filesystem::create_directories(PipeFolder());
    EXPECT_EQ(Call(request, reply).error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A socket file left behind by a server that is gone.
    ::close(RawListen());
    // The call's time-out is 20 seconds, so an answer within one second shows that a dead socket
    // is reported and not waited for.
    const auto start = Clock::now();
    const CallResult r = Call(request, reply);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_LT(Clock::now() - start, 1s);
}

TEST(NamedPipe, MalformedAndRemoteNamesAreRefused)
{
    struct Case {
        const wchar_t* name;
        DWORD error;
    };
    // The pipe's name becomes a file name in the pipe folder, so a separator or ".." in it could
    // lead out of that folder. Another computer's name gets an error of its own, since the name is
    // well formed but not local.
    const Case cases[] = {
        {L"\\\\elsewhere\\pipe\\TestPipe", ERROR_BAD_NETPATH},
        {L"\\\\.\\pipe\\", ERROR_INVALID_NAME},
        {L"\\\\.\\pipe\\a\\b", ERROR_INVALID_NAME},
        {L"\\\\.\\pipe\\..", ERROR_INVALID_NAME},
        {L"\\\\.\\pipe\\a/b", ERROR_INVALID_NAME},
        {L"\\\\.\\files\\TestPipe", ERROR_INVALID_NAME},
        {L"TestPipe", ERROR_INVALID_NAME},
    };
    std::vector<unsigned char> reply(16);
    for (const Case& c : cases) {
        const CallResult r = Call({1}, reply, 20000, c.name);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error) << c.name;
    }
    // For the same remote name the server side reports ERROR_INVALID_NAME where the client side
    // gives ERROR_BAD_NETPATH.
    EXPECT_EQ(CreateInstance(nullptr, L"\\\\elsewhere\\pipe\\TestPipe"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

TEST(NamedPipe, NoFreeInstanceWithinTheTimeOutGivesSemTimeout)
{
    // The instance makes the socket listen, so the client can connect, but without
    // ConnectNamedPipe it is not let in.
    HANDLE idle = CreateInstance(); // never connects
    ASSERT_NE(idle, INVALID_HANDLE_VALUE);
    std::vector<unsigned char> reply(kReplySize);
    const auto start = Clock::now();
    const CallResult r = Call({1, 2, 3}, reply, 200);
    const auto elapsed = Clock::now() - start;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    // The lower bound shows that the whole 200 ms was waited; the upper one shows that the wait
    // stopped soon after.
    EXPECT_GE(elapsed, 200ms);
    EXPECT_LT(elapsed, 2s);
    CloseHandle(idle);
}

// A server that accepts and then misbehaves; the client's buffer stays as it was.
TEST(NamedPipe, AConnectionClosedBeforeAWholeReplyGivesBrokenPipe)
{
    // Each fault but the first reads the request. CutReply announces 204800 bytes and sends 1000
    // of them; ReplyHeaderOnly announces the same and sends none.
    enum class Fault { CloseAfterAccept, CloseAfterRequest, CutReply, ReplyHeaderOnly };
    for (Fault fault : {Fault::CloseAfterAccept, Fault::CloseAfterRequest, Fault::CutReply, Fault::ReplyHeaderOnly}) {
        const int listener = RawListen();
        std::thread fake([&] {
            const int c = ::accept(listener, nullptr, nullptr);
            // The accept frame lets the client in. From then on an early close is a broken pipe;
            // before it, the same close counts as no listener at all.
            SendHeader(c, Win32::PipeDetail::kFrameAccept, 0);
            if (fault != Fault::CloseAfterAccept) {
                unsigned char header[Win32::PipeDetail::kFrameHeaderSize];
                // Must equal the size of the request sent below, or ReadAll would either wait for
                // more or leave bytes unread.
                std::vector<unsigned char> request(100);
                ReadAll(c, header, sizeof(header));
                ReadAll(c, request.data(), request.size());
                if (fault == Fault::CutReply || fault == Fault::ReplyHeaderOnly) {
                    SendHeader(c, Win32::PipeDetail::kFrameMessage, kReplySize);
                    if (fault == Fault::CutReply) {
                        std::vector<unsigned char> part(1000, 'x');
                        ::send(c, part.data(), part.size(), MSG_NOSIGNAL);
                    }
                }
            }
            ::close(c);
        });
        std::vector<unsigned char> reply(kReplySize, 0xEE);
        const CallResult r = Call(Pattern(100, 2), reply);
        // The thread uses the listener and the loop variable by reference, so it must end before
        // either goes. The socket file is unlinked after that, because the next round's bind fails
        // on an existing path.
        fake.join();
        ::close(listener);
        ::unlink(SocketPath().c_str());
        EXPECT_FALSE(r.ok) << static_cast<int>(fault);
        EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_BROKEN_PIPE)) << static_cast<int>(fault);
        EXPECT_EQ(r.read, 0u);
        EXPECT_EQ(reply, std::vector<unsigned char>(kReplySize, 0xEE)) << static_cast<int>(fault);
    }
}

TEST(NamedPipe, AListenerThatGoesAwayBeforeLettingTheClientInCountsAsNone)
{
    const int listener = RawListen();
    std::thread fake([&] {
        ::close(::accept(listener, nullptr, nullptr));
    });
    std::vector<unsigned char> reply(kReplySize);
    // The connection was accepted by the kernel but closed before any accept frame, so the client
    // reports the pipe as not found and does not wait out its 20 seconds.
    const CallResult r = Call(Pattern(10, 1), reply);
    fake.join();
    ::close(listener);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(NamedPipe, AReplyLongerThanTheBufferGivesMoreData)
{
    PipeServer server;
    // One byte less than the reply the echo handler sends. Unlike a server's ReadFile, the
    // client's call hands over no partial data, so the buffer must stay as it was.
    std::vector<unsigned char> reply(kReplySize - 1, 0xEE);
    const CallResult r = Call(Pattern(10, 1), reply);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(reply, std::vector<unsigned char>(kReplySize - 1, 0xEE));
}

// A fake server's reply, sent in pieces: the client's buffer gets exactly the
// reply's bytes, whatever the cuts and whatever follows the frame.
TEST(NamedPipe, AReplyArrivesWholeHoweverItIsCut)
{
    struct Case {
        const char* what;
        std::size_t replySize;
        std::size_t bufferSize;
        std::vector<std::size_t> cuts; // lengths of the pieces before the rest of the frame
        bool trailing;                 // another frame follows the reply
    };
    // The cuts of a case may add up to no more than its frame, because the sender does not check.
    // In the 700000-byte case they cover 400008 bytes and the loop sends the rest.
    const Case cases[] = {
        {"empty", 0, 16, {}, false},
        {"header in two pieces", 10, 16, {3, 5}, false},
        {"byte by byte at first", 1000, 1000, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, false},
        {"the service's size", kReplySize, kReplySize, {8, 4096}, false},
        {"beyond the first buffer", 700000, 1 << 20, {8, 100000, 300000}, false},
        {"a frame after the reply", 10, 64, {}, true},
    };
    for (const Case& c : cases) {
        const std::vector<unsigned char> replyBytes = Pattern(c.replySize, 5);
        const int listener = RawListen();
        std::thread fake([&] {
            const int fd = ::accept(listener, nullptr, nullptr);
            SendHeader(fd, Win32::PipeDetail::kFrameAccept, 0);
            unsigned char header[Win32::PipeDetail::kFrameHeaderSize];
            std::vector<unsigned char> request(100);
            ReadAll(fd, header, sizeof(header));
            ReadAll(fd, request.data(), request.size());
            // Header, reply and any following frame are joined into one buffer first, so that a
            // cut can fall anywhere, even inside the header.
            std::vector<unsigned char> frame(Win32::PipeDetail::kFrameHeaderSize);
            Win32::PipeDetail::EncodeHeader(frame.data(), Win32::PipeDetail::kFrameMessage,
                                            static_cast<std::uint32_t>(c.replySize));
            frame.insert(frame.end(), replyBytes.begin(), replyBytes.end());
            if (c.trailing) {
                // The client's buffer of 64 bytes has room beyond the 10-byte reply, so reading on
                // into this frame would leave foreign bytes there.
                std::vector<unsigned char> next(Win32::PipeDetail::kFrameHeaderSize + 20, 0xAB);
                Win32::PipeDetail::EncodeHeader(next.data(), Win32::PipeDetail::kFrameMessage, 20);
                frame.insert(frame.end(), next.begin(), next.end());
            }
            std::size_t sent = 0;
            for (std::size_t cut : c.cuts) {
                ASSERT_EQ(::send(fd, frame.data() + sent, cut, MSG_NOSIGNAL), static_cast<ssize_t>(cut));
                sent += cut;
            }
            // A send may take only part of the data, hence the loop. A failure ends it quietly: a
            // client that has its reply may close before the following frame is out.
            while (sent < frame.size()) {
                const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
        std::vector<unsigned char> reply(c.bufferSize, 0xEE);
        const CallResult r = Call(Pattern(100, 2), reply);
        fake.join();
        ::close(listener);
        ::unlink(SocketPath().c_str());
        ASSERT_TRUE(r.ok) << c.what << ": " << r.error;
        EXPECT_EQ(r.read, c.replySize) << c.what;
        std::vector<unsigned char> expected = replyBytes;
        // The bytes after the reply must still be the filling. For the 10-byte reply in a 16-byte
        // buffer, the last 6 stay 0xEE.
        expected.resize(c.bufferSize, 0xEE);
        EXPECT_TRUE(reply == expected) << c.what;
    }
}

TEST(NamedPipe, TheThreadsCancelEventEndsAPendingCall)
{
    // Each stage sets the cancel event once the call has reached the wait it
    // names (SetBefore: before the call) and measures from then.
    enum class Stage { WaitingForInstance, WaitingForReply, SetBefore };
    for (Stage stage : {Stage::WaitingForInstance, Stage::WaitingForReply, Stage::SetBefore}) {
        // Signalled by the fake listener or the handler once the client's data has arrived, which
        // proves that the call is past sending its header.
        HANDLE reached = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        int listener = -1;
        std::thread holder;
        std::unique_ptr<PipeServer> server;
        if (stage == Stage::WaitingForInstance) {
            // A listener that takes the connection and reads the request's
            // header but never lets the caller in: the client is then waiting
            // for a free instance.
            listener = RawListen();
            holder = std::thread([&] {
                const int c = ::accept(listener, nullptr, nullptr);
                unsigned char header[Win32::PipeDetail::kFrameHeaderSize];
                EXPECT_TRUE(ReadAll(c, header, sizeof(header)));
                SetEvent(reached);
                char byte = 0;
                // Keeps the connection open without answering; recv returns 0 when the cancelled
                // client closes its end.
                while (::recv(c, &byte, 1, 0) > 0) {
                }
                ::close(c);
            });
        } else if (stage == Stage::WaitingForReply) {
            // Reads the request and never answers until the server stops.
            server = std::make_unique<PipeServer>([reached](HANDLE pipe) {
                std::vector<unsigned char> request(kRequestSize);
                DWORD read = 0;
                ReadFile(pipe, request.data(), kRequestSize, &read, nullptr);
                SetEvent(reached);
                // Holds the connection without a reply. No second request is sent, so this read
                // has nothing to return.
                ReadFile(pipe, request.data(), kRequestSize, &read, nullptr);
            });
        }
        // For SetBefore the event is created already signalled, so the call must notice it without
        // any later change.
        HANDLE cancel = CreateEvent(nullptr, TRUE, stage == Stage::SetBefore, nullptr);
        CallResult r;
        Clock::time_point setAt{}, returnedAt{};
        std::thread client([&] {
            SetThreadPipeCancelEvent(cancel);
            std::vector<unsigned char> reply(kReplySize);
            if (stage == Stage::SetBefore)
                setAt = Clock::now();
            // With no time limit, the cancel event is the only intended way out, and a time-out
            // cannot be mistaken for it.
            r = Call(Pattern(10, 1), reply, NMPWAIT_WAIT_FOREVER);
            returnedAt = Clock::now();
            SetThreadPipeCancelEvent(nullptr);
        });
        if (stage != Stage::SetBefore) {
            // The wait is bounded and its failure does not leave the test, so the cancel event is
            // set in any case and the join below can finish.
            EXPECT_EQ(WaitForSingleObject(reached, 20000), WAIT_OBJECT_0) << static_cast<int>(stage);
            setAt = Clock::now();
            SetEvent(cancel);
        }
        client.join();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_CANCELLED)) << static_cast<int>(stage);
        EXPECT_LT(returnedAt - setAt, 500ms) << static_cast<int>(stage);
        // Stopped before the events are closed, because the handler signals one of them.
        server.reset();
        if (holder.joinable())
            holder.join(); // the cancelled client closed its connection
        if (listener >= 0) {
            ::close(listener);
            ::unlink(SocketPath().c_str());
        }
        CloseHandle(cancel);
        CloseHandle(reached);
    }
}

// ---- instances ------------------------------------------------------------------

TEST(NamedPipe, AtMost255InstancesLiveAtOnce)
{
    std::vector<HANDLE> instances;
    for (int i = 0; i < 255; ++i) {
        HANDLE h = CreateInstance();
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << i << " " << GetLastError();
        instances.push_back(h);
    }
    // 255 is also the value of PIPE_UNLIMITED_INSTANCES, yet here it is a real limit: the 256th
    // instance is refused.
    EXPECT_EQ(CreateInstance(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
    // The pipe is both present and full at this point; the request to be its first instance is
    // answered before the count is.
    EXPECT_EQ(CreateNamedPipeW(kName, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE, kModes, 255, 0, 0, 0,
                               nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Closing one instance must give its place back, which the next creation shows.
    CloseHandle(instances.back());
    instances.pop_back();
    HANDLE again = CreateInstance();
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    instances.push_back(again);
    for (HANDLE h : instances)
        CloseHandle(h);
    EXPECT_TRUE(SocketGoesAway());
}

TEST(NamedPipe, UnsupportedModesAreRefused)
{
    struct Case {
        DWORD openMode;
        DWORD pipeMode;
        DWORD maxInstances;
        DWORD error;
    };
    // Each row changes one thing in a combination that is otherwise accepted; 0 and 256 lie just
    // outside the allowed range of 1 to 255 instances.
    const Case cases[] = {
        {PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, kModes, 255, ERROR_NOT_SUPPORTED},
        {PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE, 255, ERROR_NOT_SUPPORTED},
        {PIPE_ACCESS_DUPLEX, kModes | PIPE_NOWAIT, 255, ERROR_NOT_SUPPORTED},
        {PIPE_ACCESS_DUPLEX, kModes, 0, ERROR_INVALID_PARAMETER},
        {PIPE_ACCESS_DUPLEX, kModes, 256, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CreateNamedPipeW(kName, c.openMode, c.pipeMode, c.maxInstances, 0, 0, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // This flag is accepted, in contrast to the ones above.
    HANDLE h = CreateNamedPipeW(kName, PIPE_ACCESS_DUPLEX, kModes | PIPE_REJECT_REMOTE_CLIENTS, 255, 0, 0, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST(NamedPipe, InstanceCallsFollowTheConnectionsState)
{
    HANDLE pipe = CreateInstance();
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    unsigned char buffer[16];
    DWORD n = 0;
    // Reading before any client has connected gives an error of its own and does not block.
    EXPECT_FALSE(ReadFile(pipe, buffer, sizeof(buffer), &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_LISTENING));

    std::atomic<bool> clientDone{false};
    std::thread client([&] {
        const int fd = RawConnect();
        unsigned char header[Win32::PipeDetail::kFrameHeaderSize];
        // Waits for the server's accept frame, which arrives once ConnectNamedPipe lets the client
        // in, and only then sends its message.
        ReadAll(fd, header, sizeof(header));
        SendHeader(fd, Win32::PipeDetail::kFrameMessage, 3);
        ::send(fd, "abc", 3, MSG_NOSIGNAL);
        ::close(fd);
        clientDone = true;
    });
    ASSERT_TRUE(ConnectNamedPipe(pipe, nullptr)) << GetLastError();
    EXPECT_FALSE(ConnectNamedPipe(pipe, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
    // After the join the message is sent and the client's socket closed, so the reads below meet a
    // fixed state: first the message, which outlives the close, then the end.
    client.join();
    ASSERT_TRUE(ReadFile(pipe, buffer, sizeof(buffer), &n, nullptr));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), "abc");
    // The client has gone: reading finds the end, writing finds nobody.
    EXPECT_FALSE(ReadFile(pipe, buffer, sizeof(buffer), &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    std::vector<unsigned char> reply(kReplySize);
    EXPECT_FALSE(WriteFile(pipe, reply.data(), kReplySize, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
    EXPECT_TRUE(DisconnectNamedPipe(pipe));
    // The instance still exists after a disconnect, so further calls say that it is not connected;
    // only after CloseHandle does the handle itself become invalid.
    EXPECT_FALSE(DisconnectNamedPipe(pipe));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
    EXPECT_FALSE(FlushFileBuffers(pipe));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
    EXPECT_TRUE(CloseHandle(pipe));
    EXPECT_FALSE(ConnectNamedPipe(pipe, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The silent client's instance has its read under way while another client
// is served; only then does the test end that read (the thread's cancel
// event), and a read bounded to 300 ms times out and drops the client.
TEST(NamedPipe, ASilentClientDelaysNoOneAndTimesOutItsRead)
{
    HANDLE silentInstance = CreateInstance();
    ASSERT_NE(silentInstance, INVALID_HANDLE_VALUE);
    const int silent = RawConnect();
    ASSERT_TRUE(ConnectNamedPipe(silentInstance, nullptr)) << GetLastError();
    unsigned char header[Win32::PipeDetail::kFrameHeaderSize];
    // Having taken the accept frame, this client sends nothing more, so the server's read stays
    // pending.
    ASSERT_TRUE(ReadAll(silent, header, sizeof(header)));

    HANDLE othersServed = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    DWORD pendingError = 0, boundedError = 0;
    Clock::duration boundedTook{};
    std::thread silentServer([&] {
        unsigned char byte = 0;
        DWORD read = 0;
        // Used here as a signal from the test: the first read ends only when the other client has
        // been served.
        SetThreadPipeCancelEvent(othersServed);
        if (!ReadFile(silentInstance, &byte, 1, &read, nullptr))
            pendingError = GetLastError();
        // The event is manual-reset and stays signalled, so it must be detached here or it would
        // cancel the bounded read at once.
        SetThreadPipeCancelEvent(nullptr);
        Win32::SetNamedPipeIoTimeout(silentInstance, 300);
        const auto start = Clock::now();
        if (!ReadFile(silentInstance, &byte, 1, &read, nullptr))
            boundedError = GetLastError();
        boundedTook = Clock::now() - start;
        DisconnectNamedPipe(silentInstance);
    });

    {
        // A second server on the same name, beside the instance that the silent client occupies.
        PipeServer server;
        const std::vector<unsigned char> request = Pattern(kRequestSize, 4);
        std::vector<unsigned char> reply(kReplySize);
        const CallResult r = Call(request, reply);
        // Set whatever the result of the call, because the silent thread's first read would
        // otherwise not end and the join would hang.
        SetEvent(othersServed);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(reply, EchoOf(request.data(), request.size()));
    }
    // The results are plain variables written by that thread, so they may be read only after the
    // join.
    silentServer.join();
    // Still waiting for the silent client when the other had its reply.
    EXPECT_EQ(pendingError, static_cast<DWORD>(ERROR_CANCELLED));
    EXPECT_EQ(boundedError, static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    EXPECT_GE(boundedTook, 300ms);
    char byte = 0;
    EXPECT_EQ(::recv(silent, &byte, 1, 0), 0); // dropped by the server after its time-out
    ::close(silent);
    CloseHandle(silentInstance);
    CloseHandle(othersServed);
}

TEST(NamedPipe, SixtyFourClientsAtOnceAreAllServed)
{
    PipeServer server;
    // The server keeps one instance waiting at a time, so clients that arrive together queue for
    // the next one within their 20-second time-out.
    constexpr int kClients = 64;
    // Sized in advance, and each thread writes only its own element, so no lock is needed.
    std::vector<DWORD> errors(kClients, 0);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            // Each client has its own seed, so a reply that went to the wrong client shows:
            // pattern 0 starts with 0 and pattern 1 with 7.
            const std::vector<unsigned char> request = Pattern(kRequestSize, static_cast<unsigned>(i));
            std::vector<unsigned char> reply(kReplySize);
            const CallResult r = Call(request, reply);
            if (!r.ok)
                errors[i] = r.error;
            else if (r.read != kReplySize || reply != EchoOf(request.data(), request.size()))
                errors[i] = 0xBAD;
        });
    for (std::thread& t : clients)
        t.join();
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(errors[i], 0u) << "client " << i;
}

// ---- the pipe folder ------------------------------------------------------------------

TEST(NamedPipe, TheServerWillNotServeFromAnUnsafeFolder)
{
    std::filesystem::create_directories(PipeFolder());
    ::chmod(PipeFolder().c_str(), 0777);
    EXPECT_EQ(CreateInstance(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ::chmod(PipeFolder().c_str(), 0775);
    // Write permission for the group alone is enough for a refusal.
    EXPECT_EQ(CreateInstance(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    std::filesystem::remove(PipeFolder());
    std::filesystem::create_directories(CurrentRoot() / "elsewhere");
    // A link is refused even though it leads to a real folder.
    std::filesystem::create_directory_symlink(CurrentRoot() / "elsewhere", PipeFolder());
    EXPECT_EQ(CreateInstance(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    std::filesystem::remove(PipeFolder());

    // Giving the folder to another account needs root, so this part runs only then. The right mode
    // does not make up for a foreign owner.
    if (::geteuid() == 0) {
        std::filesystem::create_directories(PipeFolder());
        ::chmod(PipeFolder().c_str(), 0755);
        ASSERT_EQ(::chown(PipeFolder().c_str(), kNobody, kNobody), 0);
        EXPECT_EQ(CreateInstance(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        std::filesystem::remove(PipeFolder());
    }

    // Made afresh, the folder is the server's own with mode 0755, and it serves again.
    HANDLE h = CreateInstance();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    struct stat st {};
    ASSERT_EQ(::lstat(PipeFolder().c_str(), &st), 0);
    // The mask takes in the set-id and sticky bits too, so none of them may be set.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    ASSERT_EQ(::lstat(SocketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The file mode lets any account connect; who is served is decided from the client's
    // credentials and the access list.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    CloseHandle(h);
}

TEST(NamedPipe, ASocketFileIsReplacedOnlyWhenNothingAnswers)
{
    // Stale: a server that died without removing its socket.
    ::close(RawListen());
    {
        PipeServer server;
        std::vector<unsigned char> reply(kReplySize);
        EXPECT_TRUE(Call(Pattern(10, 1), reply).ok);
    }
    // The old server's socket file lingers for a moment after its last instance, and RawListen
    // could not bind while it is there.
    ASSERT_TRUE(SocketGoesAway());
    // Live: another process's listener keeps its name.
    const int live = RawListen();
    struct stat before {};
    ASSERT_EQ(::lstat(SocketPath().c_str(), &before), 0);
    EXPECT_EQ(CreateInstance(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    struct stat after {};
    ASSERT_EQ(::lstat(SocketPath().c_str(), &after), 0);
    // The same inode shows that the live socket file was left in place and not removed and made
    // again.
    EXPECT_EQ(after.st_ino, before.st_ino);
    ::close(live);
    ::unlink(SocketPath().c_str());
    // Not a socket at all.
    Vorlane::Testing::WriteFile(SocketPath(), "x");
    // An ordinary file at the path blocks the pipe and must not be deleted; its content is checked
    // below.
    EXPECT_EQ(CreateInstance(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Vorlane::Testing::ReadFile(SocketPath()), "x");
}

TEST(NamedPipe, AfterTheFolderWasRemovedANewInstanceServesAgain)
{
    HANDLE held = CreateInstance(); // keeps the first listener alive
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Takes the socket file away while its listener is still open. The next instance must notice
    // that the path no longer leads there and set up a new one.
    std::filesystem::remove_all(PipeFolder());
    {
        PipeServer server;
        std::vector<unsigned char> reply(kReplySize);
        const CallResult r = Call(Pattern(10, 1), reply);
        EXPECT_TRUE(r.ok) << r.error;
    }
    CloseHandle(held);
}

// A thread keeps the pipe folder it checked open between calls; each call
// looks at the path again and follows what became of it.
TEST(NamedPipe, AClientsNextCallFollowsWhatBecameOfThePipeFolder)
{
    enum class Change { MadeAnew, SymbolicLink, Removed, PlainFile };
    struct Case {
        Change change;
        DWORD error; // ERROR_SUCCESS: served
    };
    const Case cases[] = {
        {Change::MadeAnew, ERROR_SUCCESS},
        {Change::SymbolicLink, ERROR_ACCESS_DENIED},
        {Change::Removed, ERROR_FILE_NOT_FOUND},
        {Change::PlainFile, ERROR_FILE_NOT_FOUND},
    };
    const std::filesystem::path elsewhere = CurrentRoot() / "elsewhere";
    for (const Case& c : cases) {
        const int row = static_cast<int>(c.change);
        std::vector<unsigned char> reply(kReplySize);
        CallResult r;
        {
            PipeServer server;
            // The first call makes this thread open and check the folder. The later calls run on
            // the same thread, so they start from that kept folder.
            ASSERT_TRUE(Call(Pattern(10, 1), reply).ok) << row;
            if (c.change == Change::SymbolicLink) {
                // The same folder, still served, now reached through a link.
                std::filesystem::rename(PipeFolder(), elsewhere);
                // The server and its socket are unchanged by the rename, so the link is the only
                // reason for the refusal.
                std::filesystem::create_directory_symlink(elsewhere, PipeFolder());
                r = Call(Pattern(10, 1), reply);
            }
        }
        // The first server has gone by now, so whatever answers below was set up after the change.
        if (c.change != Change::SymbolicLink) {
            std::filesystem::remove_all(PipeFolder());
            if (c.change == Change::PlainFile)
                Vorlane::Testing::WriteFile(PipeFolder(), "x");
            std::unique_ptr<PipeServer> server;
            // Creating an instance makes the folder again, as a different directory from the one
            // this thread kept open.
            if (c.change == Change::MadeAnew)
                server = std::make_unique<PipeServer>();
            r = Call(Pattern(10, 1), reply);
        }
        EXPECT_EQ(r.ok, c.error == ERROR_SUCCESS) << row;
        EXPECT_EQ(r.error, c.error) << row;
        std::filesystem::remove_all(PipeFolder()); // a link or file goes, not what it names
        std::filesystem::remove_all(elsewhere);
    }
}

// ---- peers ---------------------------------------------------------------------------

TEST(NamedPipe, OnlyAccountsOnTheAccessListAreServed)
{
    // Switching accounts needs root. The test root is then opened for searching, because the other
    // account has to pass through it to reach the socket.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client under another account";
    ::chmod(CurrentRoot().c_str(), 0755);
    constexpr gid_t kListedGroup = 4242;
    struct Case {
        const char* what;
        std::function<void(Win32::PipeSecurity&)> allow;
        std::vector<gid_t> clientGroups;
        bool served;
    };
    const Case cases[] = {
        {"nobody, not listed", [](Win32::PipeSecurity&) {}, {}, false},
        {"nobody listed as a user", [](Win32::PipeSecurity& s) { s.AllowUser(kNobody); }, {}, true},
        {"member of a listed group", [](Win32::PipeSecurity& s) { s.AllowGroup(kListedGroup); }, {kListedGroup}, true},
        {"another group listed", [](Win32::PipeSecurity& s) { s.AllowGroup(kListedGroup); }, {4243}, false},
    };
    for (const Case& c : cases) {
        // Declared before the server so that it is destroyed after it, as the server keeps a
        // pointer to the attributes.
        Win32::PipeSecurity security;
        c.allow(security);
        PipeServer server(PipeServer::Echo, security.Attributes());
        std::vector<std::string> args = {"8", "nobody"};
        for (gid_t group : c.clientGroups)
            args.push_back(std::to_string(group));
        const int result = Vorlane::Testing::RunSpawnedChild("echo-client", args);
        // Exit code 5 means refused with the reply buffer untouched, and such a client must not
        // reach the handler either, so Served() stays 0.
        EXPECT_EQ(result, c.served ? 0 : 5) << c.what;
        server.Stop();
        EXPECT_EQ(server.Served(), c.served ? 1 : 0) << c.what;
    }
}

// A server that lets everyone in still tells the client's groups when asked.
TEST(NamedPipe, AServerOpenToEveryoneTellsTheClientsGroups)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client under another account";
    ::chmod(CurrentRoot().c_str(), 0755);
    SECURITY_DESCRIPTOR descriptor{};
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    // A list that is present but null grants access to everyone, while an empty list would grant
    // it to no one.
    SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE); // a null access list
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), &descriptor, FALSE};
    std::mutex mutex;
    Win32::PipePeer seen;
    PipeServer server(
        [&](HANDLE pipe) {
            Win32::PipePeer peer;
            if (Win32::GetNamedPipeClientCredentials(pipe, peer)) {
                std::lock_guard lock(mutex);
                seen = peer;
            }
            PipeServer::Echo(pipe);
        },
        &attributes);
    EXPECT_EQ(Vorlane::Testing::RunSpawnedChild("echo-client", {"4", "nobody", "4243", "4242"}), 0);
    // Joins the handler's thread, after which the recorded peer can be read without the lock.
    server.Stop();
    // The groups may come back in any order, so they are sorted before the comparison; the client
    // was started with 4243 first.
    std::sort(seen.groups.begin(), seen.groups.end());
    EXPECT_EQ(seen.uid, kNobody);
    EXPECT_EQ(seen.groups, (std::vector<gid_t>{4242, 4243}));
}

TEST(NamedPipe, TheClientRefusesAServerOfAnUntrustedAccount)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a server under another account";
    ::chmod(CurrentRoot().c_str(), 0755);
    std::filesystem::create_directories(PipeFolder());
    ::chmod((CurrentRoot() / "run").c_str(), 0755);
    // In the first round root owns the folder but anyone may write to it, so the stranger can
    // place a socket there without being trusted. In the second the stranger owns the folder,
    // which makes the client trust its listener.
    for (bool strangerOwnsFolder : {false, true}) {
        ::chmod(PipeFolder().c_str(), strangerOwnsFolder ? 0755 : 0777);
        ASSERT_EQ(::chown(PipeFolder().c_str(), strangerOwnsFolder ? kStranger : 0, 0), 0);
        // The child writes to ready and report and reads from done; the parent uses the opposite
        // ends.
        int ready[2], report[2], done[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(report), 0);
        ASSERT_EQ(::pipe(done), 0);
        const pid_t stranger = Vorlane::Testing::SpawnChild(
            "stranger-listener", {std::to_string(ready[1]), std::to_string(report[1]), std::to_string(done[0])});
        // Only the child writes ready and report: one that ends early is an
        // end of file here, not a wait for ever.
        for (int fd : {ready[1], report[1], done[0]})
            ::close(fd);
        ASSERT_GT(stranger, 0);
        char go = 0;
        // Blocks until the child is listening. If the child failed earlier, the read returns 0 and
        // the test stops here.
        ASSERT_EQ(::read(ready[0], &go, 1), 1);
        std::vector<unsigned char> reply(kReplySize, 0xEE);
        // Short, because in the round with the trusted owner the call runs until this time-out.
        const CallResult r = Call(Pattern(10, 1), reply, 300);
        // Lets the child go only after the call has returned, so its closing cannot influence the
        // result.
        ASSERT_EQ(::write(done[1], &go, 1), 1);
        EXPECT_FALSE(r.ok);
        // Trusted as the folder's owner, it may read the request but never
        // lets the client in; an untrusted one gets not a byte of it.
        EXPECT_EQ(r.error, static_cast<DWORD>(strangerOwnsFolder ? ERROR_SEM_TIMEOUT : ERROR_ACCESS_DENIED));
        char received = 1;
        ASSERT_EQ(::read(report[0], &received, 1), 1);
        if (!strangerOwnsFolder) {
            EXPECT_EQ(received, 0) << "the stranger got a byte of the request";
        }
        EXPECT_EQ(Vorlane::Testing::WaitChild(stranger), 0);
        for (int fd : {ready[0], report[0], done[1]})
            ::close(fd);
        ::unlink(SocketPath().c_str());
    }
}

// ---- texts and file handles --------------------------------------------------------------

TEST(NamedPipe, EveryErrorTheLayerGivesHasASystemText)
{
    for (DWORD code : {2u, 5u, 53u, 109u, 121u, 123u, 231u, 232u, 233u, 234u, 535u, 536u, 1223u}) {
        wchar_t text[256] = {};
        const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                       text, 256, nullptr);
        // A length alone is not enough: the text must also not be an "Unknown error" one.
        EXPECT_GT(n, 0u) << code;
        EXPECT_EQ(std::wstring(text).find(L"Unknown error"), std::wstring::npos) << code;
    }
}

TEST(NamedPipe, FlushFileBuffersStillWritesFilesOut)
{
    const std::wstring path = (CurrentRoot() / "flushed.txt").wstring();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(file, "data", 4, &n, nullptr));
    // The same function serves pipes and files, so the file path is checked as well.
    EXPECT_TRUE(FlushFileBuffers(file));
    CloseHandle(file);
    file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Flushing needs write access, so a handle opened only for reading is refused.
    EXPECT_FALSE(FlushFileBuffers(file));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(file);
    // A value that is not an open handle must be reported as an error and not used as a pointer.
    EXPECT_FALSE(FlushFileBuffers(reinterpret_cast<HANDLE>(0x7777)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

} // namespace
