/*
 * Gives the cursor data reader one way to pull bytes from a memory block or an open file. Both
 * sources track their own position, which Read advances by the bytes delivered and Seek sets.
 * Reaching the end is no error: Read then returns true with a smaller count, down to 0.
 */
#include "timeline/cursor/byte_source.h"

#include "platform/win32/file_api.h"

#include <algorithm>
#include <cstring>

namespace CursorData {

CMemoryByteSource::CMemoryByteSource(const void* data, std::size_t size)
    : m_data(static_cast<const BYTE*>(data)), m_size(data ? size : 0)
{
}

bool CMemoryByteSource::Read(void* buffer, std::size_t count, std::size_t& read)
{
    // A seek may have gone past the end, so the position is tested before the subtraction, which
    // would wrap. With size 10, position 8 and count 4, read becomes 2.
    read = m_position >= m_size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(count, m_size - m_position));
    if (read > 0)
        std::memcpy(buffer, m_data + m_position, read);
    m_position += read;
    return true;
}

bool CMemoryByteSource::Seek(std::uint64_t position)
{
    m_position = position;
    return true;
}

CFileByteSource::CFileByteSource(HANDLE file) : m_file(file)
{
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0)
        m_size = static_cast<std::uint64_t>(size.QuadPart);
}

bool CFileByteSource::Read(void* buffer, std::size_t count, std::size_t& read)
{
    read = 0;
    DWORD got = 0;
    if (!ReadFile(m_file, buffer, static_cast<DWORD>(count), &got, nullptr))
        return false;
    read = got;
    m_position += got;
    return true;
}

bool CFileByteSource::Seek(std::uint64_t position)
{
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(position);
    if (!SetFilePointerEx(m_file, distance, nullptr, FILE_BEGIN))
        return false;
    m_position = position;
    return true;
}

} // namespace CursorData
