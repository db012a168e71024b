/*
 * Implements a completion port as a packet queue guarded by a mutex, with a condition variable to
 * wake waiting threads. The API functions turn a handle into the port object; Post then appends at
 * the back and Take removes from the front, so packets leave in the order they were queued. A
 * waiting thread sleeps in short slices and looks its handle up again between them, which is how
 * it notices that the port was closed. Failures reach the caller as FALSE with the reason in the
 * last error.
 */
#include "platform/win32/completion_port.h"

#include "platform/win32/errors.h"
#include "platform/win32/handle.h"
#include "platform/win32/sync.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace {

struct Packet {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED overlapped = nullptr;
};

class CompletionPort : public Win32::KernelObject {
public:
    bool IsWaitable() const override { return false; }
    bool IsSignaled(DWORD) const override { return false; }

    ~CompletionPort() override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_closed = true;
        m_ready.notify_all();
    }

    void Post(const Packet& packet)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_packets.push_back(packet);
        m_ready.notify_one();
    }

    // 0 with a packet, WAIT_TIMEOUT, or ERROR_ABANDONED_WAIT_0 once the
    // port's handle has been closed.
    DWORD Take(Packet& packet, DWORD milliseconds, HANDLE handle)
    {
        using Clock = std::chrono::steady_clock;
        // Read only for a finite time-out; INFINITE skips the test against it.
        const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            // Tested before closing and time-out, so a zero time-out still takes a queued packet,
            // and packets left in a closed port are handed out first.
            if (!m_packets.empty()) {
                packet = m_packets.front();
                m_packets.pop_front();
                return 0;
            }
            if (m_closed)
                return ERROR_ABANDONED_WAIT_0;
            auto slice = std::chrono::milliseconds(200);
            if (milliseconds != INFINITE) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0)
                    return WAIT_TIMEOUT;
                // A wait of 450 ms sleeps for 200, 200 and about 50 ms.
                slice = std::min(slice, left);
            }
            m_ready.wait_for(lock, slice);
            if (m_packets.empty()) {
                // Post needs this mutex, so it is released during the lookup. A packet posted
                // meanwhile is found when the loop starts again.
                lock.unlock();
                const bool open = Win32::LookupHandle(handle) != nullptr;
                lock.lock();
                if (!open)
                    m_closed = true;
            }
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Packet> m_packets;
    bool m_closed = false;
};

} // namespace

HANDLE CreateIoCompletionPort(HANDLE fileHandle, HANDLE existingPort, ULONG_PTR, DWORD)
{
    if (fileHandle != INVALID_HANDLE_VALUE || existingPort) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return Win32::InsertHandle(std::make_shared<CompletionPort>());
}

BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytesTransferred, ULONG_PTR completionKey, LPOVERLAPPED overlapped)
{
    const auto object = Win32::LookupHandleAs<CompletionPort>(port);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->Post(Packet{bytesTransferred, completionKey, overlapped});
    return TRUE;
}

BOOL GetQueuedCompletionStatus(HANDLE port, LPDWORD bytesTransferred, PULONG_PTR completionKey,
                               LPOVERLAPPED* overlapped, DWORD milliseconds)
{
    // Cleared before anything can fail. The byte count and the key are left untouched on failure.
    if (overlapped)
        *overlapped = nullptr;
    const auto object = Win32::LookupHandleAs<CompletionPort>(port);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Packet packet;
    const DWORD result = object->Take(packet, milliseconds, port);
    if (result != 0) {
        SetLastError(result);
        return FALSE;
    }
    if (bytesTransferred)
        *bytesTransferred = packet.bytes;
    if (completionKey)
        *completionKey = packet.key;
    if (overlapped)
        *overlapped = packet.overlapped;
    return TRUE;
}
