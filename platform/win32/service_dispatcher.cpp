// The calls of a service's own process: the dispatcher, the control handler
// and the status.

#include "platform/win32/service_internal.h"

#include "platform/win32/text.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The one service this process runs.
struct Dispatcher {
    // Guards the handler, its context, the status and the flags, which the dispatcher loop shares
    // with the service's threads. It is not recursive, so the service's handler must not be called
    // while it is held.
    std::mutex mutex;
    std::wstring name;
    LPHANDLER_FUNCTION_EX handler = nullptr;
    LPVOID context = nullptr;
    SERVICE_STATUS status{};
    // Set once SERVICE_STOPPED has been recorded. It ends the dispatcher loop, and any later
    // status is refused.
    bool stopped = false;
    bool reported = false;    // the service has sent a status since it registered
    bool pendingStop = false; // a stop that came before the service could take it
    bool mainReturned = false;
    std::condition_variable mainDone;
    // Write end of the pipe that gets the loop out of poll; -1 until the pipe exists.
    int wakeWrite = -1;
};

// Points to a local object of StartServiceCtrlDispatcherW, so it is set only while that call runs.
// Null tells the other entry points that no service is connected.
std::atomic<Dispatcher*> g_dispatcher{nullptr};
// Written by the SIGTERM handler of threads that do not block the signal.
std::atomic<int> g_termPipe{-1};

// A process runs one service, so a fixed value is enough as its handle. It is only compared and
// never dereferenced.
SERVICE_STATUS_HANDLE const kStatusHandle = reinterpret_cast<SERVICE_STATUS_HANDLE>(static_cast<ULONG_PTR>(0x5C));

// Runs in signal context, so it does no more than read an atomic and write one byte. errno is put
// back because the interrupted code may be about to read it.
void TermHandler(int)
{
    const int saved = errno;
    const int fd = g_termPipe.load();
    if (fd >= 0) {
        const char byte = 'T';
        // The pipe does not block. If it is full the byte is lost, but then others are already
        // waiting and poll reports them.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

// Makes the loop look at the shared state again; the byte itself carries no meaning.
void Wake(Dispatcher& dispatcher)
{
    if (dispatcher.wakeWrite >= 0) {
        const char byte = 'W';
        [[maybe_unused]] const ssize_t n = ::write(dispatcher.wakeWrite, &byte, 1);
    }
}

// Needs a non-blocking descriptor: the loop ends when read fails on the empty pipe, where a
// blocking one would hang the dispatcher.
void Drain(int fd)
{
    char buffer[64];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

// Copies the handler and its context under the mutex and calls the handler after releasing it. A
// handler normally reports through SetServiceStatus, which takes the same mutex and would deadlock
// otherwise.
DWORD CallHandler(Dispatcher& dispatcher, DWORD control)
{
    LPHANDLER_FUNCTION_EX handler = nullptr;
    LPVOID context = nullptr;
    {
        std::lock_guard<std::mutex> guard(dispatcher.mutex);
        handler = dispatcher.handler;
        context = dispatcher.context;
    }
    if (!handler)
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    return handler(control, 0, nullptr, context);
}

// One control from a client: only the service's user and root may send one.
void ServeControl(Dispatcher& dispatcher, int listener)
{
    // The listener does not block, so a client that has already gone gives -1 here instead of a
    // wait. The accepted socket does block, which is why it gets the timeouts below.
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // Controls are served on the dispatcher's own thread, so a silent client would hold up
    // everything else, including a stop. The five seconds apply to each single receive or send.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ucred peer{};
    socklen_t length = sizeof peer;
    // The answer for a peer that fails the check below: it is sent without reading the control.
    DWORD result = ERROR_ACCESS_DENIED;
    const bool allowed = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0
                         && (peer.uid == 0 || peer.uid == ::getuid());
    DWORD control = 0;
    std::size_t got = 0;
    // A stream may deliver the control in pieces, so bytes are collected until all four are there.
    // An interrupted call is repeated; a closed connection, an error or the timeout ends the loop.
    while (allowed && got < sizeof control) {
        const ssize_t n = ::recv(fd, reinterpret_cast<char*>(&control) + got, sizeof control - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (allowed && got == sizeof control)
        result = CallHandler(dispatcher, control);
    // An incomplete control gets no answer; the connection is just closed.
    if (allowed && got != sizeof control) {
        ::close(fd);
        return;
    }
    ::send(fd, &result, sizeof result, MSG_NOSIGNAL);
    ::close(fd);
}

} // namespace

// Blocks until the service has reported SERVICE_STOPPED, then returns TRUE. The service name comes
// from the environment the starter sets, not from the table, and only the table's first entry is
// run. Without that variable the process was not started as a service, and the caller gets
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* serviceStartTable)
{
    const char* serviceName = std::getenv(Win32::Services::kServiceNameEnv);
    if (!serviceName || !*serviceName) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    if (!serviceStartTable || !serviceStartTable[0].lpServiceProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (g_dispatcher.load()) {
        SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
        return FALSE;
    }
    Dispatcher dispatcher;
    dispatcher.name = Win32::WideFromUtf8(serviceName);
    dispatcher.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    dispatcher.status.dwCurrentState = SERVICE_START_PENDING;

    // SIGTERM is the stop control: blocked here and in every thread started
    // from here, read from a signalfd; threads that existed before reach the
    // loop through the handler's pipe.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    const int signalFd = ::signalfd(-1, &term, SFD_CLOEXEC | SFD_NONBLOCK);
    int termPipe[2] = {-1, -1};
    int wakePipe[2] = {-1, -1};
    if (signalFd < 0 || ::pipe2(termPipe, O_CLOEXEC | O_NONBLOCK) != 0
        || ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        SetLastError(Win32::ErrorFromErrno(errno));
        return FALSE;
    }
    // Published before the handler is installed, so the first signal already finds a pipe to write
    // to.
    g_termPipe.store(termPipe[1]);
    struct sigaction action {};
    action.sa_handler = TermHandler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    dispatcher.wakeWrite = wakePipe[1];

    // The control socket.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    std::string socketPath;
    // A path comes back when the socket is a file on disk. A file left by an earlier run would
    // make bind fail, so it is removed first.
    const socklen_t addressLength = Win32::Services::ControlSocketAddress(dispatcher.name, address, socketPath);
    if (!socketPath.empty())
        ::unlink(socketPath.c_str());
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), addressLength) != 0
        || ::listen(listener, 16) != 0) {
        // Taken before the close, which may change errno.
        const DWORD error = Win32::ErrorFromErrno(errno);
        if (listener >= 0)
            ::close(listener);
        SetLastError(error);
        return FALSE;
    }

    // Must be set before the service main function starts, because registering the handler and
    // reporting a status both look the dispatcher up here.
    g_dispatcher.store(&dispatcher);

    // Connected: tell the starter.
    if (const char* fdText = std::getenv(Win32::Services::kStartFdEnv)) {
        // The starter hears of success only after the control socket is listening, so it can send
        // a control straight away. The variable is then removed so that child processes do not
        // take over a closed descriptor number.
        const int startFd = std::atoi(fdText);
        Win32::Services::WriteStartResult(startFd, ERROR_SUCCESS);
        ::close(startFd);
        ::unsetenv(Win32::Services::kStartFdEnv);
    }

    std::wstring argument = dispatcher.name;
    LPSERVICE_MAIN_FUNCTIONW serviceMain = serviceStartTable[0].lpServiceProc;
    std::thread mainThread([&dispatcher, &argument, serviceMain] {
        // The service main function gets one argument, the service name, from a writable copy, and
        // the list ends with null.
        LPWSTR argv[] = {argument.data(), nullptr};
        serviceMain(1, argv);
        std::lock_guard<std::mutex> guard(dispatcher.mutex);
        dispatcher.mainReturned = true;
        dispatcher.mainDone.notify_all();
    });

    // The loop below uses these by index: 0 the signalfd, 1 the SIGTERM pipe, 2 the wake pipe, 3
    // the control socket.
    pollfd fds[4] = {{signalFd, POLLIN, 0}, {termPipe[0], POLLIN, 0}, {wakePipe[0], POLLIN, 0}, {listener, POLLIN, 0}};
    for (;;) {
        {
            // Checked before each wait. If the service stops between this check and the poll, the
            // byte from Wake is already in the pipe and poll returns at once.
            std::lock_guard<std::mutex> guard(dispatcher.mutex);
            if (dispatcher.stopped)
                break;
        }
        const int ready = ::poll(fds, 4, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        bool stop = false;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            while (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                stop = true;
        }
        if (fds[1].revents & POLLIN) {
            Drain(termPipe[0]);
            stop = true;
        }
        if (fds[2].revents & POLLIN)
            Drain(wakePipe[0]);
        {
            // A stop waits until the service has registered its handler and
            // reported a status, so that it is never lost at start.
            std::lock_guard<std::mutex> guard(dispatcher.mutex);
            if (stop)
                dispatcher.pendingStop = true;
            // A SIGTERM during start sets pendingStop while handler is still null, so nothing is
            // delivered yet. The first status after registration wakes the loop, this condition
            // becomes true, and the handler gets its stop once.
            stop = dispatcher.pendingStop && dispatcher.handler && dispatcher.reported;
            if (stop)
                dispatcher.pendingStop = false;
        }
        if (stop)
            CallHandler(dispatcher, SERVICE_CONTROL_STOP);
        // Controls from clients do not wait as a stop does: before a handler is registered they
        // are answered with ERROR_SERVICE_CANNOT_ACCEPT_CTRL.
        if (fds[3].revents & POLLIN)
            ServeControl(dispatcher, listener);
    }

    ::close(listener);
    if (!socketPath.empty())
        ::unlink(socketPath.c_str());
    {
        // The service main function normally returns right after reporting
        // stopped; do not wait for one that does not.
        std::unique_lock<std::mutex> lock(dispatcher.mutex);
        // The wait releases the mutex, which the main thread needs to set the flag. The predicate
        // also covers a main function that returned before the wait began.
        dispatcher.mainDone.wait_for(lock, std::chrono::seconds(30), [&] { return dispatcher.mainReturned; });
    }
    const bool returned = dispatcher.mainReturned;
    if (returned)
        mainThread.join();
    else
        mainThread.detach();
    g_dispatcher.store(nullptr);
    // Withdrawn before the pipe is closed: the signal handler stays installed and would otherwise
    // write to a descriptor number that may have been reused.
    g_termPipe.store(-1);
    ::close(signalFd);
    ::close(termPipe[0]);
    ::close(termPipe[1]);
    ::close(wakePipe[0]);
    ::close(wakePipe[1]);
    return TRUE;
}

// The name only has to be non-null; it is not compared with the running service.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR serviceName, LPHANDLER_FUNCTION_EX handler,
                                                    LPVOID context)
{
    Dispatcher* dispatcher = g_dispatcher.load();
    if (!dispatcher || !serviceName) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    if (!handler) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(dispatcher->mutex);
    dispatcher->handler = handler;
    dispatcher->context = context;
    // A stop that is already pending now waits for a status sent after this registration.
    dispatcher->reported = false;
    return kStatusHandle;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, LPSERVICE_STATUS status)
{
    Dispatcher* dispatcher = g_dispatcher.load();
    if (!dispatcher || statusHandle != kStatusHandle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!status || status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // The record carries the process and user ids along with the status; the host's pid is filled
    // in only when the environment gives one.
    Win32::ServiceStatusRecord record;
    record.status = *status;
    record.pid = static_cast<long>(::getpid());
    record.uid = static_cast<long>(::getuid());
    if (const char* host = std::getenv(Win32::Services::kHostPidEnv))
        record.hostPid = std::atol(host);
    std::lock_guard<std::mutex> guard(dispatcher->mutex);
    // Checked under the mutex, so of two threads reporting at once none can get a status in after
    // SERVICE_STOPPED.
    if (dispatcher->stopped) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Written while the mutex is held, so records appear in the order of the calls. On failure the
    // state in memory stays as it was, and the loop does not see a stop that was not recorded.
    if (!Win32::Services::WriteStatusRecord(dispatcher->name, record))
        return FALSE;
    dispatcher->status = *status;
    if (status->dwCurrentState == SERVICE_STOPPED)
        dispatcher->stopped = true;
    // The loop waits only for the first status and for the stop, so other reports do not wake it.
    if (!dispatcher->reported || dispatcher->stopped) {
        dispatcher->reported = true;
        Wake(*dispatcher);
    }
    return TRUE;
}
