#include "recorder/upload/pipe_request.h"

#include "platform/win32/errors.h"
#include "platform/win32/named_pipe.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <string>
#include <vector>

namespace {

log4cxx::LoggerPtr PipeLogger()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("UploaderPipe");
    return logger;
}

constexpr DWORD kPipeTimeoutMs = 20000;

// At most one transaction in flight per process. An auto-reset event that
// is set while the lock is free, so that a waiter can also wait for its
// cancel event. Never closed: detached workers may still use it at exit.
HANDLE PipeLockEvent()
{
    static const HANDLE lock = CreateEvent(nullptr, FALSE, TRUE, nullptr);
    return lock;
}

bool AcquirePipeLock()
{
    const HANDLE lock = PipeLockEvent();
    const HANDLE cancel = GetUploaderPipeCancelEvent();
    if (cancel == nullptr)
        return WaitForSingleObject(lock, INFINITE) == WAIT_OBJECT_0;
    // The cancel event first, so that a stop always wins.
    const HANDLE handles[2] = {cancel, lock};
    return WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
}

} // namespace

bool CallUploaderPipe(const PipeRequest& request, PipeReply& reply)
{
    reply.Clear();
    if (!AcquirePipeLock()) {
        SetLastError(ERROR_CANCELLED);
        return false;
    }
    const CString name = GetUploaderPipeName();
    DWORD read = 0;
    std::string message = request.Message();
    std::vector<unsigned char> received(PipeReply::kMessageBytes, 0);
    SetThreadPipeCancelEvent(GetUploaderPipeCancelEvent());
    const BOOL ok = CallNamedPipeW(name.GetString(), message.data(), static_cast<DWORD>(message.size()),
                                   received.data(), static_cast<DWORD>(received.size()), &read, kPipeTimeoutMs);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    SetEvent(PipeLockEvent());

    if (!ok) {
        reply.Clear();
        if (error == ERROR_ACCESS_DENIED)
            LOG4CXX_ERROR(PipeLogger(), "CallUploaderPipe(): the pipe's server runs under an account that is not "
                                        "trusted; nothing was sent.");
        else
            LOG4CXX_DEBUG(PipeLogger(), "CallUploaderPipe(): " << Win32::ToUtf8(request.TaskName())
                                                               << ": the uploader did not answer, error " << error);
        SetLastError(error);
        return false;
    }
    reply = PipeReply::FromMessage(received.data(), read);
    return true;
}
