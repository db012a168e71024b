/*
 * Reads one chunk ahead on a worker thread that is started on first use and then kept. Start
 * queues a read, Run carries it out, and Take waits and hands the bytes over if they are the ones
 * asked for. The state, changed under the mutex, decides which thread may touch the buffer and the
 * source.
 */
#include "uploader/api/chunk_read_ahead.h"

#include "uploader/api/byte_stream.h"

#include <new>
#include <system_error>

ChunkReadAhead::~ChunkReadAhead()
{
    // Leaves no read queued or running, so the thread is asleep or about to be when told to quit.
    Wait();
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void ChunkReadAhead::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quit || m_state == State::Queued; });
        if (m_state != State::Queued)
            return;
        m_state = State::Reading;
        IByteStream* source = m_source;
        // The read runs unlocked; the Reading state keeps the caller waiting, so the buffer and
        // count stay unchanged meanwhile.
        lock.unlock();
        ULONGLONG read = m_count;
        const bool whole = source->Read(m_data.get(), &read) == 0 && read == m_count;
        lock.lock();
        m_read = whole;
        m_state = State::Idle;
        m_changed.notify_all();
    }
}

void ChunkReadAhead::Start(IByteStream* source, ULONGLONG offset, DWORD count)
{
    Wait();
    if (m_spare && m_spareSize >= count) {
        m_data = std::move(m_spare);
        m_spareSize = 0;
    } else {
        m_data = AllocateChunkMemory(count);
    }
    m_offset = offset;
    m_count = count;
    m_read = false;
    if (!m_data || !source || count == 0)
        return;
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            // The state is still Idle and m_read false, so Wait returns at once and Holds says no.
            m_data.reset();
            return;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_source = source;
        m_state = State::Queued;
    }
    m_changed.notify_all();
}

void ChunkReadAhead::Wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_state == State::Queued)
        m_state = State::Idle;
    m_changed.wait(lock, [this] { return m_state == State::Idle; });
}

bool ChunkReadAhead::Holds(ULONGLONG offset, DWORD count) const
{
    return m_data && m_read && m_offset == offset && m_count == count;
}

ChunkMemory ChunkReadAhead::Take(ULONGLONG offset, DWORD count)
{
    Wait();
    // Asked before the move, since Holds needs m_data to be set.
    const bool held = Holds(offset, count);
    ChunkMemory data = std::move(m_data);
    m_read = false;
    return held ? std::move(data) : nullptr;
}

void ChunkReadAhead::Recycle(ChunkMemory buffer, DWORD size)
{
    // Only the larger buffer is kept; the other is freed.
    if (buffer && (!m_spare || size > m_spareSize)) {
        m_spare = std::move(buffer);
        m_spareSize = size;
    }
}
