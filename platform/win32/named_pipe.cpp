// The server side of named pipes: listeners shared by the instances of one
// name, and the instances themselves.

#include "platform/win32/named_pipe.h"

#include "platform/win32/file_api.h"
#include "platform/win32/format.h"
#include "platform/win32/handle.h"
#include "platform/win32/pipe_io.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Win32::PipeDetail;

namespace {

log4cxx::LoggerPtr NamedPipeLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("NamedPipe");
    return logger;
}

// Sends the accept or refuse frame; a client gone by then is no loss.
constexpr DWORD kControlFrameTimeoutMs = 1000;
// How long a listener outlives its last instance, so that the next instance
// of the name takes it over with the clients waiting in its backlog.
constexpr auto kIdleListenerGrace = std::chrono::milliseconds(500);

// One bound and listening socket, shared by the instances of a name.
struct Listener {
    // Copying is barred because the destructor closes both descriptors and may remove the socket
    // file, which must happen once per socket.
    Listener() = default;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener()
    {
        // The socket is closed before the file goes, so a process probing the name in between may
        // already find it dead and bind its own. The device and inode check below, made under the
        // folder lock, then sees a different file and leaves it alone.
        if (fd >= 0)
            ::close(fd);
        // A forked child must not take the parent's socket file away.
        if (::getpid() == creator && folderFd >= 0) {
            ::flock(folderFd, LOCK_EX);
            struct stat st {};
            if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == socketDev &&
                st.st_ino == socketIno)
                ::unlinkat(folderFd, name.c_str(), 0);
            ::flock(folderFd, LOCK_UN);
        }
        if (folderFd >= 0)
            ::close(folderFd);
    }

    // The socket file is still this listener's, in the folder now at its path.
    bool StillBound(const struct stat& folderNow) const
    {
        // Inode numbers are unique only within one device, so both halves are compared. The folder
        // is checked too: if it was deleted and made again, folderFd still refers to the old one,
        // and clients going by path would no longer reach this socket.
        struct stat st {};
        return folderNow.st_dev == folderDev && folderNow.st_ino == folderIno &&
               ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == socketDev &&
               st.st_ino == socketIno;
    }

    std::wstring pipeName;
    std::string name;
    // Owned, like fd; the destructor closes both. It is used for each file operation on the
    // socket, so these act on the folder that was opened even if its path now leads elsewhere.
    int folderFd = -1;
    int fd = -1;
    dev_t folderDev = 0;
    ino_t folderIno = 0;
    // Identity of the file that bind made, taken under the folder lock. It tells this listener's
    // file from a later one of the same name.
    dev_t socketDev = 0;
    ino_t socketIno = 0;
    // Stays 0 until bind has succeeded. No process calling getpid() gets 0, so a listener that
    // fails earlier removes no file in its destructor.
    pid_t creator = 0;
    // Set by the call that creates the listener; later instances are measured against this value
    // and not against their own argument.
    DWORD maxInstances = PIPE_UNLIMITED_INSTANCES;
    DWORD instances = 0; // guarded by RegistryMutex
};

// The registry lives as long as the process: instances still open at exit
// must find it.
std::mutex& RegistryMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Keyed by the full path of the socket file. The pointers are weak, so an entry keeps no listener
// alive: the instances and the idle list do that, and a lookup has to cope with lock() giving
// null.
std::map<std::string, std::weak_ptr<Listener>>& Registry()
{
    static auto* registry = new std::map<std::string, std::weak_ptr<Listener>>;
    return *registry;
}

// Listeners without instances, closed when their grace has passed.
class IdleListeners {
public:
    // Both with RegistryMutex held.
    void Add(std::shared_ptr<Listener> listener)
    {
        // The idle list now holds a strong reference, which keeps the socket listening after the
        // last instance has dropped its own.
        m_idle.push_back({std::chrono::steady_clock::now() + kIdleListenerGrace, std::move(listener)});
        // fork copies only the calling thread, so a child inherits a joinable m_reaper with no
        // thread behind it. Comparing process ids finds this case, and the child starts its own
        // reaper. The detach is needed first, since assigning to a joinable std::thread ends the
        // program.
        if (!m_reaper.joinable() || m_reaperProcess != ::getpid()) {
            if (m_reaper.joinable())
                m_reaper.detach(); // a thread of the parent process, not running here
            m_reaperProcess = ::getpid();
            m_reaper = std::thread([this] { Reap(); });
        }
        m_wake.notify_all();
    }
    // Called by JoinListener when a new instance takes the listener over. The caller must hold its
    // own reference: if the idle list had the last one, the destructor would run here, with its
    // folder lock, under RegistryMutex.
    void Remove(const Listener* listener)
    {
        std::erase_if(m_idle, [&](const Entry& e) { return e.listener.get() == listener; });
    }

private:
    struct Entry {
        std::chrono::steady_clock::time_point until;
        std::shared_ptr<Listener> listener;
    };

    // Body of the reaper thread, which never returns. It holds RegistryMutex except while it waits
    // and while it destroys listeners. With nothing idle it sleeps until Add wakes it; otherwise
    // it sleeps until the earliest deadline.
    void Reap()
    {
        std::unique_lock<std::mutex> lock(RegistryMutex());
        for (;;) {
            if (m_idle.empty()) {
                m_wake.wait(lock);
                continue;
            }
            // A copy: the wait lets others add to m_idle, which may move its entries.
            const auto until = std::min_element(m_idle.begin(), m_idle.end(), [](const Entry& a, const Entry& b) {
                                   return a.until < b.until;
                               })->until;
            // A wake before the deadline means that the list may have changed, so the earliest
            // entry is looked up afresh. Even after a timeout the entry may have been taken over
            // meanwhile, so the loop below tests each one again and may find none due.
            if (m_wake.wait_until(lock, until) != std::cv_status::timeout)
                continue;
            std::vector<std::shared_ptr<Listener>> expired;
            const auto now = std::chrono::steady_clock::now();
            for (auto it = m_idle.begin(); it != m_idle.end();) {
                if (it->until <= now) {
                    expired.push_back(std::move(it->listener));
                    it = m_idle.erase(it);
                } else {
                    ++it;
                }
            }
            // The destructor takes the folder lock, which another process may be holding, so it
            // must not run under RegistryMutex. Until clear() the weak pointer in the registry
            // still works: an instance created in this gap can join the listener and keeps it
            // alive with its own reference.
            lock.unlock();
            expired.clear();
            lock.lock();
        }
    }

    std::vector<Entry> m_idle;
    std::condition_variable m_wake;
    std::thread m_reaper;
    pid_t m_reaperProcess = 0;
};

// Created with new and never destroyed, because the reaper goes on using the object until the
// process ends, and destroying a joinable std::thread would end the program.
IdleListeners& Idle()
{
    static auto* idle = new IdleListeners;
    return *idle;
}

// Holds an exclusive flock on the pipe folder for a scope, which keeps other processes using this
// code out as well. The lock belongs to the open file description, so it excludes those who opened
// the folder themselves, but not a duplicate of the same descriptor. The descriptor is borrowed
// and must outlive the object.
class FolderLock {
public:
    explicit FolderLock(int fd) : m_fd(fd) { ::flock(m_fd, LOCK_EX); }
    ~FolderLock() { ::flock(m_fd, LOCK_UN); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_fd;
};

// Whether a process listens on the socket file at address.
bool SomethingAnswers(const sockaddr_un& address, socklen_t length)
{
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Without a probe nothing is known about the socket file, so it counts as in use; answering
    // false would let the caller delete a socket that is being served.
    if (probe < 0)
        return true;
    int rc;
    do {
        rc = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), length);
    } while (rc != 0 && errno == EINTR);
    // On a non-blocking Unix socket, EAGAIN means that there is a listener whose backlog is full,
    // so it counts as an answer. A file left behind by a dead process gives ECONNREFUSED and thus
    // false.
    const bool answers = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(probe);
    return answers;
}

// Binds and listens on location; takes folderFd.
DWORD CreateListener(const std::wstring& pipeName, const PipeLocation& location, int folderFd,
                     const struct stat& folderStatus, DWORD maxInstances, std::shared_ptr<Listener>& result)
{
    auto listener = std::make_shared<Listener>();
    listener->pipeName = pipeName;
    listener->name = location.name;
    // From here the listener owns the descriptor, so each return below closes it through the
    // destructor, and the caller must not close it again after a failure.
    listener->folderFd = folderFd;
    listener->folderDev = folderStatus.st_dev;
    listener->folderIno = folderStatus.st_ino;
    listener->maxInstances = maxInstances;

    sockaddr_un address{};
    socklen_t length = 0;
    DWORD rc = SocketAddress(folderFd, location.name, address, length);
    if (rc != ERROR_SUCCESS)
        return rc;
    // Non-blocking because all instances of the name accept from this one socket: a single client
    // can wake several of them, and those that come too late must get EAGAIN instead of hanging in
    // accept.
    listener->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener->fd < 0)
        return Win32::ErrorFromErrno(errno);

    // Held from bind to listen. A socket that is bound but not yet listening refuses connections,
    // so another process probing it at that moment would take it for a leftover and delete it.
    // Being declared after listener, the lock is released before a failed listener's destructor
    // asks for it again.
    FolderLock lock(folderFd);
    if (::bind(listener->fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (errno != EADDRINUSE)
            return Win32::ErrorFromErrno(errno);
        struct stat st {};
        // Only a socket may be replaced. A regular file, folder or symbolic link under this name
        // is left as it is and the call fails.
        if (::fstatat(folderFd, location.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode)) {
            LOG4CXX_ERROR(NamedPipeLog(), "CreateNamedPipeW(): " << location.name << " in the pipe folder is no socket");
            return ERROR_ACCESS_DENIED;
        }
        if (SomethingAnswers(address, length)) {
            LOG4CXX_ERROR(NamedPipeLog(), "CreateNamedPipeW(): " << location.name << " is served by another process");
            return ERROR_ACCESS_DENIED;
        }
        ::unlinkat(folderFd, location.name.c_str(), 0);
        // The name was freed under the same folder lock, so no other server using this code can
        // have taken it between the unlink and this second bind.
        if (::bind(listener->fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
            return Win32::ErrorFromErrno(errno);
    }
    // Set only now that the file is this process's own; if a later step fails, the destructor
    // removes it again.
    listener->creator = ::getpid();
    struct stat st {};
    if (::fstatat(folderFd, location.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        listener->socketDev = st.st_dev;
        listener->socketIno = st.st_ino;
    }
    // Anyone may connect; the access list is checked on the peer's credentials.
    if (::fchmodat(folderFd, location.name.c_str(), 0666, 0) != 0 || ::listen(listener->fd, SOMAXCONN) != 0)
        return Win32::ErrorFromErrno(errno);
    result = std::move(listener);
    return ERROR_SUCCESS;
}

// SO_PEERCRED gives the values the kernel recorded when the client connected, so a later change of
// account in the client does not show here.
bool ReadPeer(int fd, Win32::PipePeer& peer)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    peer.pid = static_cast<DWORD>(credentials.pid);
    peer.uid = credentials.uid;
    peer.gid = credentials.gid;
    return true;
}

// The peer's supplementary groups, as the kernel kept them at connect time.
void ReadPeerGroups(int fd, Win32::PipePeer& peer)
{
    // Starts with room for 64 groups. When that is too small, the kernel fails with ERANGE and
    // puts the needed byte count in size: a peer with 100 groups gives 400 bytes at 4 bytes each,
    // the vector grows to 100 entries, and the second call succeeds.
    peer.groups.assign(64, 0);
    for (;;) {
        socklen_t size = static_cast<socklen_t>(peer.groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, peer.groups.data(), &size) == 0) {
            peer.groups.resize(size / sizeof(gid_t));
            return;
        }
        // ERANGE is worth another try only if the kernel asks for more than was offered; without
        // this test the loop could repeat for ever. On other errors the peer is left with no
        // supplementary groups.
        if (errno != ERANGE || size <= peer.groups.size() * sizeof(gid_t)) {
            peer.groups.clear();
            return;
        }
        peer.groups.resize(size / sizeof(gid_t));
    }
}

// Default stands for no access list given, Everyone for one that is present but null, and List for
// a real one, held in m_acl.
enum class AccessKind { Default, Everyone, List };

class PipeInstance : public Win32::StreamObject {
public:
    // Takes over the access list and expects that the listener's instance count already includes
    // this object, since the destructor lowers it.
    PipeInstance(std::shared_ptr<Listener> listener, AccessKind access, PACL acl)
        : m_listener(std::move(listener)), m_access(access), m_acl(acl)
    {
    }
    ~PipeInstance() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
        LocalFree(m_acl);
        // The last instance parks the listener in the idle list instead of closing it. Count and
        // list change under one lock, so that JoinListener never meets a listener at zero that is
        // not parked yet. m_listener itself is released only after the lock.
        std::lock_guard<std::mutex> lock(RegistryMutex());
        if (--m_listener->instances == 0)
            Idle().Add(m_listener);
    }

    // Accepts clients until one passes the access check and has been sent the accept frame; a
    // client that fails on the way is closed and the wait goes on. It works from both Listening
    // and Disconnected, and m_ioTimeout plays no part in it.
    BOOL Connect()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state == State::Connected)
            return Fail(ERROR_PIPE_CONNECTED);
        for (;;) {
            // A client already waiting is taken at once; otherwise the wait.
            if (CancelRequested())
                return Fail(ERROR_CANCELLED);
            const int client = ::accept4(m_listener->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0) {
                // None of these concerns the listener itself: no client is waiting, another
                // instance was quicker, a signal came, or the client gave up in the queue. The
                // code waits for the socket to become readable and tries again.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
                    const DWORD rc = WaitFd(m_listener->fd, POLLIN, Deadline());
                    if (rc != ERROR_SUCCESS)
                        return Fail(rc);
                    continue;
                }
                return Fail(Win32::ErrorFromErrno(errno));
            }
            Win32::PipePeer peer;
            if (!ReadPeer(client, peer)) {
                ::close(client);
                continue;
            }
            // Only an access list looks at groups; otherwise they are read when asked for.
            const bool groupsRead = m_access == AccessKind::List;
            if (groupsRead)
                ReadPeerGroups(client, peer);
            if (!Allows(peer)) {
                LOG4CXX_WARN(NamedPipeLog(), "ConnectNamedPipe(): refused a client of uid " << peer.uid << ", pid "
                                                                                       << peer.pid << " on "
                                                                                       << Win32::ToUtf8(m_listener->pipeName));
                SendFrame(client, kFrameRefuse, nullptr, 0, Deadline::After(kControlFrameTimeoutMs));
                ::close(client);
                continue;
            }
            // A client that has already closed its end, such as a probe from SomethingAnswers,
            // fails here and is dropped without the caller noticing.
            if (SendFrame(client, kFrameAccept, nullptr, 0, Deadline::After(kControlFrameTimeoutMs)) !=
                ERROR_SUCCESS) {
                ::close(client);
                continue;
            }
            // The instance changes only once the client has been told that it is in, so a failed
            // attempt leaves the earlier state in place.
            m_fd = client;
            m_peer = std::move(peer);
            m_peerGroupsRead = groupsRead;
            m_state = State::Connected;
            // The previous client may have been disconnected halfway through a message; without
            // this reset the first read would take the new client's header for the rest of that
            // message.
            m_remaining = 0;
            m_inMessage = false;
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
    }

    BOOL Disconnect()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != State::Connected)
            return Fail(ERROR_PIPE_NOT_CONNECTED);
        ::close(m_fd);
        m_fd = -1;
        m_state = State::Disconnected;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }

    // Reads one message, in pieces if the buffer is small. With a 10-byte message and a 4-byte
    // buffer, m_remaining goes 10, 6, 2, 0: the first two calls give 4 bytes and ERROR_MORE_DATA,
    // the third gives 2 bytes and TRUE.
    BOOL Read(LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != State::Connected)
            return Fail(NotConnectedError());
        // One deadline covers header and body together, so a client cannot gain time by sending
        // them apart.
        const Deadline deadline = Deadline::After(m_ioTimeout);
        // The header is read only at the start of a message; while m_inMessage is set, the next
        // bytes on the socket belong to the body.
        if (!m_inMessage) {
            unsigned char header[kFrameHeaderSize];
            DWORD rc = ReceiveExact(m_fd, header, sizeof(header), deadline);
            if (rc != ERROR_SUCCESS)
                return Fail(rc);
            std::uint32_t kind = 0, length = 0;
            DecodeHeader(header, kind, length);
            if (kind != kFrameMessage)
                return Fail(ERROR_BROKEN_PIPE);
            m_remaining = length;
            m_inMessage = true;
        }
        const std::size_t wanted = std::min<std::size_t>(m_remaining, bytesToRead);
        std::size_t got = 0;
        const DWORD rc = ReceiveExact(m_fd, buffer, wanted, deadline, &got);
        // Counted before the result is looked at, so that after a time-out partway through the
        // body the next read carries on at the right byte.
        m_remaining -= static_cast<std::uint32_t>(got);
        if (bytesRead)
            *bytesRead = static_cast<DWORD>(got);
        if (rc != ERROR_SUCCESS)
            return Fail(rc);
        if (m_remaining > 0)
            return Fail(ERROR_MORE_DATA);
        m_inMessage = false;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }

    // Sends the whole buffer as one frame, which the other side reads as one message. bytesWritten
    // is set only on success.
    BOOL Write(LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != State::Connected)
            return Fail(NotConnectedError());
        const DWORD rc = SendFrame(m_fd, kFrameMessage, buffer, bytesToWrite, Deadline::After(m_ioTimeout));
        if (rc != ERROR_SUCCESS)
            return Fail(rc);
        if (bytesWritten)
            *bytesWritten = bytesToWrite;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }

    // A written message sits in the client's queue already.
    BOOL Flush() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != State::Connected)
            return Fail(NotConnectedError());
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }

    // The groups are fetched on the first request and then kept for the rest of the connection.
    // Since the kernel holds them as of connect time, reading them late gives the same answer. On
    // failure peer is left unchanged.
    BOOL Credentials(Win32::PipePeer& peer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != State::Connected)
            return Fail(NotConnectedError());
        if (!m_peerGroupsRead) {
            ReadPeerGroups(m_fd, m_peer);
            m_peerGroupsRead = true;
        }
        peer = m_peer;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }

    // Waits for m_mutex, so it returns only after a call that is blocking on the instance has
    // ended. The value applies to reads and writes that start later and outlasts a disconnect.
    void SetIoTimeout(DWORD milliseconds)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ioTimeout = milliseconds;
    }

private:
    // Listening is only the state before the first client. Disconnect leads to Disconnected, and
    // Connect leads from either to Connected.
    enum class State { Listening, Connected, Disconnected };

    static BOOL Fail(DWORD error)
    {
        SetLastError(error);
        return FALSE;
    }

    DWORD NotConnectedError() const
    {
        return m_state == State::Listening ? ERROR_PIPE_LISTENING : ERROR_PIPE_NOT_CONNECTED;
    }

    // The default kind passes on an empty list. If the access list cannot be evaluated, only root
    // and the server's effective account get in, so an error never widens access.
    bool Allows(const Win32::PipePeer& peer) const
    {
        Win32::PipeAccessList list;
        if (m_access == AccessKind::Everyone)
            list.everyone = true;
        else if (m_access == AccessKind::List && Win32::PipeAccessListFromAcl(m_acl, peer, list) != ERROR_SUCCESS)
            return peer.uid == 0 || peer.uid == ::geteuid();
        return Win32::PipeAccessAllows(list, ::geteuid(), peer);
    }

    std::shared_ptr<Listener> m_listener;
    const AccessKind m_access;
    PACL m_acl; // a copy, owned

    std::mutex m_mutex; // one call at a time; held while it blocks
    State m_state = State::Listening;
    int m_fd = -1;
    Win32::PipePeer m_peer;
    bool m_peerGroupsRead = false;
    bool m_inMessage = false;
    std::uint32_t m_remaining = 0;
    // Applies to the instance and not to one connection; Connect does not reset it.
    DWORD m_ioTimeout = INFINITE;
};

// The shared pointer keeps the instance alive for the length of the caller's operation, even if
// its handle is closed by another thread meanwhile.
std::shared_ptr<PipeInstance> LookupInstance(HANDLE handle)
{
    auto instance = Win32::LookupHandleAs<PipeInstance>(handle);
    if (!instance)
        SetLastError(ERROR_INVALID_HANDLE);
    return instance;
}

// The access list the security attributes carry (a copy in *acl).
DWORD AccessOf(LPSECURITY_ATTRIBUTES attributes, AccessKind& kind, PACL* acl)
{
    kind = AccessKind::Default;
    *acl = nullptr;
    if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr)
        return ERROR_SUCCESS;
    const auto* descriptor = static_cast<const SECURITY_DESCRIPTOR*>(attributes->lpSecurityDescriptor);
    if (!descriptor->DaclPresent)
        return ERROR_SUCCESS;
    if (descriptor->Dacl == nullptr) {
        kind = AccessKind::Everyone;
        return ERROR_SUCCESS;
    }
    kind = AccessKind::List;
    // With no new entries to merge, this yields a plain copy of the list, so the caller may free
    // its descriptor as soon as the pipe is created. The copy is to be freed with LocalFree.
    return SetEntriesInAclW(0, nullptr, descriptor->Dacl, acl);
}

HANDLE FailCreate(DWORD error)
{
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// Counts one more instance of the listener, with RegistryMutex held; the error when it may have none.
DWORD JoinListener(Listener& listener, DWORD openMode)
{
    // Only open instances count: a listener that is merely idle still lets a first instance take
    // it over, together with its waiting clients. The limit is tested next, so with maxInstances 1
    // and one instance open the second gets ERROR_PIPE_BUSY.
    if ((openMode & FILE_FLAG_FIRST_PIPE_INSTANCE) && listener.instances > 0)
        return ERROR_ACCESS_DENIED;
    if (listener.instances >= listener.maxInstances)
        return ERROR_PIPE_BUSY;
    // A listener at zero instances may sit in the idle list; it has to leave before the reaper
    // closes it under the new instance.
    if (listener.instances == 0)
        Idle().Remove(&listener);
    ++listener.instances;
    return ERROR_SUCCESS;
}

// A further instance of a name that is served already: the folder is checked
// by one lstat against the folder the listener was made in, instead of being
// made and opened again. Null when there is no such listener (or the folder
// changed), so that the caller takes the full way.
HANDLE InsertInstance(std::shared_ptr<Listener> listener, AccessKind access, std::unique_ptr<ACL, HLOCAL (*)(HLOCAL)>& acl)
{
    // The count was raised before this call, and from here the instance's destructor is what
    // lowers it. Releasing the list from acl hands it to the instance, which frees it.
    auto instance = std::make_shared<PipeInstance>(std::move(listener), access, acl.release());
    HANDLE handle = Win32::InsertHandle(instance);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

// Has three outcomes: a handle, null for taking the full way, and INVALID_HANDLE_VALUE when the
// listener exists but refuses the instance. The last is not null, so the caller returns it and
// does not try to create a second listener.
HANDLE AnotherInstance(const std::string& key, const PipeLocation& location, DWORD openMode, AccessKind access,
                       std::unique_ptr<ACL, HLOCAL (*)(HLOCAL)>& acl)
{
    struct stat folderNow {};
    // lstat does not follow a symbolic link, so a link in place of the folder fails the directory
    // test. Owner and write bits are looked at each time, as they may have changed since the
    // listener was made.
    if (::lstat(location.folder.c_str(), &folderNow) != 0 || !S_ISDIR(folderNow.st_mode) ||
        folderNow.st_uid != ::geteuid() || (folderNow.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return nullptr;
    std::shared_ptr<Listener> listener;
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        auto found = Registry().find(key);
        if (found != Registry().end())
            listener = found->second.lock();
        if (!listener || !listener->StillBound(folderNow))
            return nullptr;
        if (const DWORD refused = JoinListener(*listener, openMode))
            return FailCreate(refused);
    }
    return InsertInstance(std::move(listener), access, acl);
}

} // namespace

HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD, DWORD, DWORD,
                        LPSECURITY_ATTRIBUTES securityAttributes)
{
    constexpr DWORD kKnownOpenBits = PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE;
    // Either direction bit is enough, so inbound or outbound alone passes and still gives a
    // two-way pipe. Bits beyond the known ones, such as FILE_FLAG_OVERLAPPED, are refused.
    if ((openMode & PIPE_ACCESS_DUPLEX) == 0 || (openMode & ~kKnownOpenBits) != 0)
        return FailCreate(ERROR_NOT_SUPPORTED);
    // The reject-remote bit is masked out first, so 0x0E and 0x06 both pass; byte mode or
    // PIPE_NOWAIT leaves a different value and fails.
    if ((pipeMode & ~PIPE_REJECT_REMOTE_CLIENTS) != (PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT))
        return FailCreate(ERROR_NOT_SUPPORTED);
    if (maxInstances == 0 || maxInstances > PIPE_UNLIMITED_INSTANCES)
        return FailCreate(ERROR_INVALID_PARAMETER);
    PipeLocation location;
    DWORD rc = ParsePipeName(name, location);
    if (rc != ERROR_SUCCESS)
        return FailCreate(rc == ERROR_BAD_NETPATH ? static_cast<DWORD>(ERROR_INVALID_NAME) : rc);

    AccessKind access = AccessKind::Default;
    PACL acl = nullptr;
    rc = AccessOf(securityAttributes, access, &acl);
    if (rc != ERROR_SUCCESS)
        return FailCreate(rc);
    // Frees the copied list on each return below, until InsertInstance releases it to the new
    // instance.
    std::unique_ptr<ACL, HLOCAL (*)(HLOCAL)> aclOwner(acl, LocalFree);

    const std::string key = (location.folder / location.name).string();
    if (HANDLE handle = AnotherInstance(key, location, openMode, access, aclOwner); handle != nullptr)
        return handle;

    int folderFd = -1;
    struct stat folderStatus {};
    rc = OpenPipeFolder(location.folder, true, folderFd, folderStatus);
    if (rc != ERROR_SUCCESS) {
        if (rc == ERROR_ACCESS_DENIED)
            LOG4CXX_ERROR(NamedPipeLog(), "CreateNamedPipeW(): the pipe folder " << location.folder.string()
                                                                           << " is not safe to serve from");
        return FailCreate(rc);
    }

    std::shared_ptr<Listener> listener;
    {
        // The lookup is repeated because RegistryMutex was not held while the folder was opened,
        // and another thread may have registered the name meanwhile. The lock then stays held
        // through CreateListener, so two threads cannot both create a listener for one name.
        std::lock_guard<std::mutex> lock(RegistryMutex());
        auto& registry = Registry();
        auto found = registry.find(key);
        if (found != registry.end())
            listener = found->second.lock();
        // A listener whose file or folder was replaced can no longer be reached by name. Its open
        // instances keep using it, while the new listener takes its place in the registry.
        if (listener && !listener->StillBound(folderStatus))
            listener.reset();
        // The existing listener has its own folder descriptor, so the one just opened is closed
        // here; in the other branch CreateListener takes it over.
        if (listener) {
            ::close(folderFd);
            if (const DWORD refused = JoinListener(*listener, openMode))
                return FailCreate(refused);
        } else {
            rc = CreateListener(name, location, folderFd, folderStatus, maxInstances, listener);
            if (rc != ERROR_SUCCESS)
                return FailCreate(rc);
            // Names that are no longer served leave dead entries behind; clearing them whenever a
            // listener is added keeps the map from growing without end.
            std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
            registry[key] = listener;
            // No JoinListener is needed: the listener is new, so it has no instances, is not idle,
            // and maxInstances was checked to be at least 1.
            ++listener->instances;
        }
    }
    return InsertInstance(std::move(listener), access, aclOwner);
}

BOOL ConnectNamedPipe(HANDLE pipe, OVERLAPPED* overlapped)
{
    auto instance = LookupInstance(pipe);
    if (!instance)
        return FALSE;
    if (overlapped) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return instance->Connect();
}

BOOL DisconnectNamedPipe(HANDLE pipe)
{
    auto instance = LookupInstance(pipe);
    return instance ? instance->Disconnect() : FALSE;
}

BOOL GetNamedPipeClientProcessId(HANDLE pipe, ULONG* clientProcessId)
{
    auto instance = LookupInstance(pipe);
    if (!instance)
        return FALSE;
    if (!clientProcessId) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A local copy is filled first, so *clientProcessId is written only when a client is
    // connected.
    Win32::PipePeer peer;
    if (!instance->Credentials(peer))
        return FALSE;
    *clientProcessId = peer.pid;
    return TRUE;
}

namespace Win32 {

BOOL GetNamedPipeClientCredentials(HANDLE pipe, PipePeer& peer)
{
    auto instance = LookupInstance(pipe);
    return instance ? instance->Credentials(peer) : FALSE;
}

BOOL SetNamedPipeIoTimeout(HANDLE pipe, DWORD milliseconds)
{
    auto instance = LookupInstance(pipe);
    if (!instance)
        return FALSE;
    // Allowed in each state, so a server can set the limit before the first client connects.
    instance->SetIoTimeout(milliseconds);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace Win32
