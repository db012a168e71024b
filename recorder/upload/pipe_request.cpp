#include "recorder/upload/pipe_request.h"

#include "platform/win32/errors.h"
#include "platform/win32/named_pipe.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

log4cxx::LoggerPtr RequestLogger()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("PipeRequest");
    return logger;
}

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

PipeRequest::PipeRequest() : m_bytes(new unsigned char[kSize]())
{
}

void PipeRequest::SetTaskName(const CString& name)
{
    std::memset(m_bytes.get(), 0, kNameBytes);
    std::u16string units = Win32::ToUtf16(name);
    const std::size_t limit = kNameBytes / 2 - 1;
    if (units.size() > limit) {
        units.resize(limit);
        if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF)
            units.pop_back();
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
        m_bytes[2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
        m_bytes[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
    }
}

bool PipeRequest::SetXml(const CString& text)
{
    unsigned char* payload = m_bytes.get() + kNameBytes;
    std::memset(payload, 0, kPayloadBytes);
    const std::string utf8 = Win32::ToUtf8(text);
    if (utf8.size() + 1 > kPayloadBytes) {
        LOG4CXX_ERROR(RequestLogger(), "SetXml(): Xml from the Recorder to the Uploader is too large for the pipe.");
        return false;
    }
    std::memcpy(payload, utf8.data(), utf8.size());
    return true;
}

CString PipeRequest::GetTaskName() const
{
    std::size_t units = 0;
    while (units < kNameBytes / 2 && (m_bytes[2 * units] != 0 || m_bytes[2 * units + 1] != 0))
        ++units;
    return Win32::FromUtf16LeBytes(m_bytes.get(), units * 2);
}

std::size_t PipeRequest::GetPayloadLength() const
{
    const unsigned char* payload = m_bytes.get() + kNameBytes;
    return static_cast<std::size_t>(std::find(payload, payload + kPayloadBytes, 0) - payload);
}

PipeReply::PipeReply() : m_bytes(new unsigned char[kSize]())
{
}

void PipeReply::Clear()
{
    m_bytes[0] = 0;
    m_bytes[1] = 0;
}

CString PipeReply::GetText() const
{
    std::size_t units = 0;
    while (units < static_cast<std::size_t>(kMaxChars) && (m_bytes[2 * units] != 0 || m_bytes[2 * units + 1] != 0))
        ++units;
    return Win32::FromUtf16LeBytes(m_bytes.get(), units * 2);
}

CString GetUploaderPipeName()
{
    return CString(L"\\\\") + L"." + L"\\pipe\\OvantaPortavo";
}

bool CallUploaderPipe(const PipeRequest& request, PipeReply& reply)
{
    reply.Clear();
    if (!AcquirePipeLock()) {
        SetLastError(ERROR_CANCELLED);
        return false;
    }
    const CString name = GetUploaderPipeName();
    DWORD read = 0;
    SetThreadPipeCancelEvent(GetUploaderPipeCancelEvent());
    const BOOL ok = CallNamedPipeW(name.GetString(), const_cast<unsigned char*>(request.Data()),
                                   static_cast<DWORD>(PipeRequest::kSize), reply.Data(),
                                   static_cast<DWORD>(PipeReply::kSize), &read, kPipeTimeoutMs);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    SetEvent(PipeLockEvent());

    if (!ok) {
        reply.Clear();
        if (error == ERROR_ACCESS_DENIED)
            LOG4CXX_ERROR(PipeLogger(), "CallUploaderPipe(): the pipe's server runs under an account that is not "
                                        "trusted; nothing was sent.");
        SetLastError(error);
        return false;
    }
    return true;
}
