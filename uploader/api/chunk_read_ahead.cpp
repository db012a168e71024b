#include "uploader/api/chunk_read_ahead.h"

#include "uploader/api/byte_stream.h"

#include <new>
#include <system_error>

void ChunkReadAhead::Start(IByteStream* source, ULONGLONG offset, DWORD count)
{
    Wait();
    if (m_spare && m_spareSize >= count) {
        m_data = std::move(m_spare);
        m_spareSize = 0;
    } else {
        m_data.reset(new (std::nothrow) BYTE[count ? count : 1]);
    }
    m_offset = offset;
    m_count = count;
    m_read = false;
    if (!m_data || !source || count == 0)
        return;
    try {
        m_thread = std::thread([this, source] {
            ULONGLONG read = m_count;
            m_read = source->Read(m_data.get(), &read) == 0 && read == m_count;
        });
    } catch (const std::system_error&) {
        m_data.reset();
    }
}

void ChunkReadAhead::Wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool ChunkReadAhead::Holds(ULONGLONG offset, DWORD count) const
{
    return m_data && m_read && m_offset == offset && m_count == count;
}

std::unique_ptr<BYTE[]> ChunkReadAhead::Take(ULONGLONG offset, DWORD count)
{
    Wait();
    const bool held = Holds(offset, count);
    std::unique_ptr<BYTE[]> data = std::move(m_data);
    m_read = false;
    return held ? std::move(data) : nullptr;
}

void ChunkReadAhead::Recycle(std::unique_ptr<BYTE[]> buffer, DWORD size)
{
    if (buffer && (!m_spare || size > m_spareSize)) {
        m_spare = std::move(buffer);
        m_spareSize = size;
    }
}
