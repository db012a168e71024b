// The uploader's pipe server: one thread that creates instances and waits
// for clients, and one thread per connected client that reads its request,
// dispatches it and writes the reply.

#include "uploader/service/uploader.h"

#include "platform/win32/file_api.h"
#include "platform/win32/named_pipe.h"
#include "platform/win32/thread.h"
#include "uploader/service/console_text.h"
#include "foundation/util/uploader_pipe.h"
#include "uploader/service/uploader_allowed_clients.h"

#include <log4cxx/logger.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

log4cxx::LoggerPtr UploaderPipeServerLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("UploaderPipe");
    return logger;
}

// A client that connects and sends nothing gives up its thread after this.
constexpr DWORD kRequestTimeout = 20000;
// The wait after a failed instance before the next one.
constexpr DWORD kRetryWait = 1000;

DWORD RunPipeConnection(LPVOID connection)
{
    return Uploader::PipeConnectionThread(static_cast<Uploader::PipeConnection*>(connection));
}

} // namespace

DWORD Uploader::PipeServerThread(Uploader* uploader)
{
    NameCurrentThread("PipeServer");
    Uploader& self = *uploader;
    // The stop event also ends a pending ConnectNamedPipe.
    SetThreadPipeCancelEvent(self.m_stopEvent);

    Win32::PipeSecurity security;
    AllowClients(ReadAllowedClients(), security);

    const auto createInstance = [&self, &security] {
        HANDLE pipe = CreateNamedPipeW(kPipeName, PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                       PIPE_UNLIMITED_INSTANCES, PipeReply::kMessageBytes, PipeRequest::kMessageBytes, 0,
                                       security.Attributes());
        self.m_pipeReadyEvent.SetEvent();
        if (pipe == INVALID_HANDLE_VALUE) {
            LOG4CXX_ERROR(UploaderPipeServerLog(), "PipeServerThread(): creating an instance failed with error " << GetLastError());
            self.ProcessErrorMessage();
        }
        return pipe;
    };

    // The instance that waits for the next client.
    HANDLE pipe = INVALID_HANDLE_VALUE;
    while (!self.Stopping()) {
        if (pipe == INVALID_HANDLE_VALUE) {
            pipe = createInstance();
            if (pipe == INVALID_HANDLE_VALUE) {
                if (self.SleepOrStop(kRetryWait))
                    break;
                continue;
            }
        }
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
            const DWORD error = GetLastError();
            CloseHandle(pipe);
            pipe = INVALID_HANDLE_VALUE;
            if (self.Stopping())
                break;
            LOG4CXX_ERROR(UploaderPipeServerLog(), "PipeServerThread(): waiting for a client failed with error " << error);
            SetLastError(error);
            self.ProcessErrorMessage();
            if (self.SleepOrStop(kRetryWait))
                break;
            continue;
        }
        // The next instance waits before the connected one is handed on: a
        // connection thread that closed its instance first would leave the
        // name without any, and a client calling then would find no pipe.
        const HANDLE connected = pipe;
        pipe = createInstance();
        auto* connection = new PipeConnection{uploader, connected};
        ++self.m_pipeConnections;
        HANDLE thread = CreateThread(nullptr, 0, RunPipeConnection, connection, 0, nullptr);
        if (!thread) {
            const DWORD error = GetLastError();
            --self.m_pipeConnections;
            delete connection;
            PrintConsoleLine(L"CreateThread failed");
            SetLastError(error);
            self.ProcessErrorMessage();
            DisconnectNamedPipe(connected);
            CloseHandle(connected);
            if (self.SleepOrStop(kRetryWait))
                break;
            continue;
        }
        CloseHandle(thread);
        // A failed next instance is tried again after the usual wait.
        if (pipe == INVALID_HANDLE_VALUE && self.SleepOrStop(kRetryWait))
            break;
    }
    if (pipe != INVALID_HANDLE_VALUE)
        CloseHandle(pipe);

    // The connection threads use the uploader: let them finish first. The
    // stop event ends their pending reads and writes.
    while (self.m_pipeConnections.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    SetThreadPipeCancelEvent(nullptr);
    return 0;
}

DWORD Uploader::PipeConnectionThread(PipeConnection* connection)
{
    Uploader& self = *connection->uploader;
    HANDLE pipe = connection->pipe;
    delete connection;
    SetThreadPipeCancelEvent(self.m_stopEvent);
    Win32::SetNamedPipeIoTimeout(pipe, kRequestTimeout);

    std::vector<unsigned char> message(PipeRequest::kMessageBytes, 0);
    DWORD received = 0;
    if (!ReadFile(pipe, message.data(), static_cast<DWORD>(message.size()), &received, nullptr) || received == 0) {
        self.ProcessErrorMessage();
    } else {
        const PipeRequest request = PipeRequest::FromMessage(message.data(), received);
        PipeReply reply;
        self.DispatchPipeTask(request, reply);
        const std::string bytes = reply.Message();
        DWORD written = 0;
        if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
            self.ProcessErrorMessage();
    }
    FlushFileBuffers(pipe);
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
    SetThreadPipeCancelEvent(nullptr);
    --self.m_pipeConnections;
    return 0;
}
