/*
 * Reads bytes in sequence from a file, a memory buffer or a chain of other streams, reporting
 * results as Win32 error codes with 0 for success. The base class keeps m_position and builds its
 * remaining count, skips and exact reads on the StreamSize, GetPosition and Read of the concrete
 * stream. Read and View take the wanted size in *count and put the delivered size there; reaching
 * the end is success with a smaller count, down to 0. A stream must be opened before it is read,
 * and a successful Close puts it back at its start.
 */
#include "uploader/api/byte_stream.h"

#include "platform/win32/errors.h"
#include "platform/win32/file_api.h"
#include "platform/win32/handle.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <limits>
#include <new>

// --- CByteStream --------------------------------------------------------------

DWORD CByteStream::Open() { return 0; }

DWORD CByteStream::Close()
{
    m_position = 0;
    return 0;
}

DWORD CByteStream::GetPosition(ULONGLONG* position)
{
    if (!position)
        return ERROR_INVALID_PARAMETER;
    *position = m_position;
    return 0;
}

// A position beyond the size gives 0, since the unsigned subtraction would wrap. *remaining is
// written only on success.
DWORD CByteStream::GetRemaining(ULONGLONG* remaining)
{
    if (!remaining)
        return ERROR_INVALID_PARAMETER;
    ULONGLONG size = 0;
    ULONGLONG position = 0;
    if (const DWORD error = StreamSize(&size))
        return error;
    if (const DWORD error = GetPosition(&position))
        return error;
    *remaining = size > position ? size - position : 0;
    return 0;
}

DWORD CByteStream::Skip(ULONGLONG bytes)
{
    ULONGLONG size = 0;
    if (const DWORD error = StreamSize(&size))
        return error;
    const ULONGLONG sum = m_position + bytes;   // wraps for a negative distance
    // Going past the end stops at the end without an error: 95 + 10 in a stream of 100 gives 100.
    // A distance of -4 arrives as 2^64 - 4, and from position 10 the sum wraps to 6.
    m_position = sum >= size ? size : sum;
    return 0;
}

// Unlike Skip, this refuses instead of cutting the distance short, and a refused call leaves the
// position as it was. Going back by exactly m_position is allowed and ends at 0.
DWORD CByteStream::SkipBack(ULONGLONG bytes)
{
    if (bytes > m_position)
        return ERROR_NEGATIVE_SEEK;
    m_position -= bytes;
    return 0;
}

// A short read becomes ERROR_HANDLE_EOF, but the bytes that were there are already in the buffer
// and the position has moved past them. A caller that wants to try again has to skip back itself.
DWORD CByteStream::ReadExactly(void* buffer, ULONGLONG count)
{
    ULONGLONG delivered = count;
    if (const DWORD error = Read(static_cast<BYTE*>(buffer), &delivered))
        return error;
    return delivered < count ? ERROR_HANDLE_EOF : 0;
}

// The bytes go straight into the value, so the machine's byte order applies: on a little-endian
// one 01 00 00 00 reads as 1.
DWORD CByteStream::ReadDWord(DWORD* value) { return ReadExactly(value, sizeof(*value)); }
DWORD CByteStream::ReadWord(WORD* value) { return ReadExactly(value, sizeof(*value)); }
DWORD CByteStream::ReadByte(BYTE* value) { return ReadExactly(value, sizeof(*value)); }

// It goes through the virtual-style pair GetPosition and SkipBack instead of zeroing m_position,
// so that a file pointer or a chain's current member moves along.
DWORD CByteStream::Rewind()
{
    ULONGLONG position = 0;
    if (const DWORD error = GetPosition(&position))
        return error;
    return SkipBack(position);
}

// --- CFileByteStream ----------------------------------------------------------

CFileByteStream::CFileByteStream(LPCTSTR path) : m_path(path) {}

CFileByteStream::~CFileByteStream() { Close(); }

DWORD CFileByteStream::Open()
{
    if (m_file)
        return 0;
    // The share mode of 0 asks for exclusive access, so the open can fail while someone else holds
    // the file.
    const HANDLE file = CreateFileW(m_path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(m_position);
    if (!SetFilePointerEx(file, distance, nullptr, FILE_BEGIN)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return error;
    }
    // The handle is kept only after the seek succeeded. A failed Open therefore leaves the stream
    // closed, and from here the file pointer and m_position agree.
    m_file = file;
    return 0;
}

DWORD CFileByteStream::Close()
{
    if (m_file) {
        const HANDLE file = m_file;
        // The member is cleared before the handle is closed, so that even after a failed
        // CloseHandle the destructor does not close the same handle again.
        m_file = nullptr;
        if (!CloseHandle(file))
            return GetLastError();
    }
    m_position = 0;
    return 0;
}

DWORD CFileByteStream::GetPosition(ULONGLONG* position)
{
    if (IsClosedWithPath())
        return ERROR_INVALID_HANDLE;
    return CByteStream::GetPosition(position);
}

DWORD CFileByteStream::GetRemaining(ULONGLONG* remaining)
{
    if (IsClosedWithPath())
        return ERROR_INVALID_HANDLE;
    return CByteStream::GetRemaining(remaining);
}

DWORD CFileByteStream::Skip(ULONGLONG bytes)
{
    // A stream without a path takes any skip as a successful no-op; one with a path must be open.
    if (m_path.IsEmpty())
        return 0;
    if (!m_file)
        return ERROR_INVALID_HANDLE;
    const ULONGLONG before = m_position;
    if (const DWORD error = CByteStream::Skip(bytes))
        return error;
    // The file pointer follows the position as it came out, also when the
    // skip was cut at the end, so that the two never part.
    LARGE_INTEGER distance;
    // The difference also works backwards: from 10 to 6 the unsigned result is 2^64 - 4, which the
    // cast turns into -4.
    distance.QuadPart = static_cast<LONGLONG>(m_position - before);
    return SetFilePointerEx(m_file, distance, nullptr, FILE_CURRENT) ? 0 : GetLastError();
}

DWORD CFileByteStream::SkipBack(ULONGLONG bytes)
{
    if (m_path.IsEmpty())
        return 0;
    if (!m_file)
        return ERROR_INVALID_HANDLE;
    if (bytes > m_position)
        return ERROR_NEGATIVE_SEEK;
    m_position -= bytes;
    LARGE_INTEGER distance;
    distance.QuadPart = -static_cast<LONGLONG>(bytes);
    return SetFilePointerEx(m_file, distance, nullptr, FILE_CURRENT) ? 0 : GetLastError();
}

DWORD CFileByteStream::Read(BYTE* buffer, ULONGLONG* count)
{
    if (!buffer || !count || *count == 0)
        return ERROR_BAD_ARGUMENTS;
    if (!m_file)
        return ERROR_INVALID_HANDLE;
    ULONGLONG size = 0;
    if (const DWORD error = StreamSize(&size))
        return error;
    if (m_position >= size) {
        *count = 0;
        return 0;
    }
    // ReadFile takes a DWORD count, hence the third limit. At position 90 of 100, a request for 25
    // becomes 10.
    const DWORD wanted = static_cast<DWORD>(
        std::min<ULONGLONG>({*count, size - m_position, std::numeric_limits<DWORD>::max()}));
    DWORD read = 0;
    if (!ReadFile(m_file, buffer, wanted, &read, nullptr))
        return GetLastError();
    m_position += read;
    *count = read;
    return 0;
}

DWORD CFileByteStream::StreamSize(ULONGLONG* size)
{
    if (!size)
        return ERROR_INVALID_PARAMETER;
    if (!m_file)
        return ERROR_INVALID_HANDLE;
    LARGE_INTEGER value;
    if (!GetFileSizeEx(m_file, &value))
        return GetLastError();
    *size = static_cast<ULONGLONG>(value.QuadPart);
    return 0;
}

// Lengths are in characters and include the terminator: "a.txt" needs 6. *length receives that
// number in every case but a null length, so a first call with a null buffer can ask for the size.
DWORD CFileByteStream::GetPath(LPTSTR buffer, LPDWORD length) const
{
    if (!length)
        return ERROR_INVALID_PARAMETER;
    const DWORD needed = static_cast<DWORD>(m_path.GetLength()) + 1;
    const DWORD size = *length;
    *length = needed;
    if (!buffer || size < needed)
        return ERROR_INSUFFICIENT_BUFFER;
    wmemcpy(buffer, m_path.GetString(), needed);
    return 0;
}

// The path cannot change under an open handle. The position is reset because it belonged to the
// previous file.
DWORD CFileByteStream::SetPath(LPCTSTR path)
{
    if (m_file)
        return ERROR_BUSY;
    m_position = 0;
    m_path = path;
    return 0;
}

// --- CBufferByteStream --------------------------------------------------------

CBufferByteStream::CBufferByteStream(const BYTE* data, DWORD size) { SetBuffer(data, size, true); }

CBufferByteStream::~CBufferByteStream()
{
    m_position = 0;
    FreeOwned();
}

// Only a copy made by SetBuffer is deleted; borrowed memory is just forgotten and stays the
// caller's.
void CBufferByteStream::FreeOwned()
{
    if (m_owned)
        delete[] m_data;
    m_data = nullptr;
    m_size = 0;
    m_owned = false;
}

// Without copy the stream borrows the memory, which must then outlive its use here. The previous
// buffer is released first, so data must not point into the stream's own copy, and a failed
// allocation leaves the stream empty.
DWORD CBufferByteStream::SetBuffer(const BYTE* data, DWORD size, bool copy)
{
    if (m_open)
        return ERROR_BUSY;
    m_position = 0;
    FreeOwned();
    if (!copy) {
        m_data = data;
        m_size = data ? size : 0;
        return 0;
    }
    if (!data || size == 0)
        return 0;
    // The nothrow form turns a lack of memory into an error code, the way this class reports its
    // other failures.
    BYTE* own = new (std::nothrow) BYTE[size];
    if (!own)
        return ERROR_OUTOFMEMORY;
    std::memcpy(own, data, size);
    m_data = own;
    m_size = size;
    m_owned = true;
    return 0;
}

DWORD CBufferByteStream::GetBuffer(const BYTE** data, DWORD* size) const
{
    if (!data || !size)
        return ERROR_INVALID_PARAMETER;
    *data = m_data;
    *size = m_size;
    return 0;
}

// Only the flag changes: opening an already open stream does not move its position.
DWORD CBufferByteStream::Open()
{
    m_open = true;
    return 0;
}

DWORD CBufferByteStream::Close()
{
    m_open = false;
    m_position = 0;
    return 0;
}

DWORD IByteStream::View(const BYTE**, ULONGLONG*) { return ERROR_NOT_SUPPORTED; }

// Gives a pointer into the buffer instead of a copy and advances like Read. The pointer holds only
// until the buffer is replaced or released.
DWORD CBufferByteStream::View(const BYTE** data, ULONGLONG* count)
{
    if (!data || !count || *count == 0)
        return ERROR_BAD_ARGUMENTS;
    if (!m_open)
        return ERROR_INVALID_PARAMETER;
    const ULONGLONG n = m_position >= m_size ? 0 : std::min<ULONGLONG>(*count, m_size - m_position);
    *data = m_data + m_position;
    m_position += n;
    *count = n;
    return 0;
}

DWORD CBufferByteStream::Read(BYTE* buffer, ULONGLONG* count)
{
    if (!buffer || !count || *count == 0)
        return ERROR_BAD_ARGUMENTS;
    if (!m_open)
        return ERROR_INVALID_PARAMETER;
    if (m_position >= m_size) {
        *count = 0;
        return 0;
    }
    const ULONGLONG n = std::min<ULONGLONG>(*count, m_size - m_position);
    std::memcpy(buffer, m_data + m_position, static_cast<size_t>(n));
    m_position += n;
    *count = n;
    return 0;
}

DWORD CBufferByteStream::StreamSize(ULONGLONG* size)
{
    if (!size)
        return ERROR_INVALID_PARAMETER;
    if (!m_open)
        return ERROR_INVALID_PARAMETER;
    *size = m_size;
    return 0;
}

// --- CMultipleByteStream ------------------------------------------------------

CMultipleByteStream::CMultipleByteStream(const std::vector<IByteStream*>& streams) : m_streams(streams) {}

// The list may change only while the chain is closed, because m_current is an index into it.
DWORD CMultipleByteStream::AddStream(IByteStream* stream)
{
    if (IsOpen())
        return ERROR_BUSY;
    m_streams.push_back(stream);
    return 0;
}

DWORD CMultipleByteStream::RemoveStream(DWORD index)
{
    if (IsOpen())
        return ERROR_BUSY;
    if (index >= m_streams.size())
        return ERROR_BAD_ARGUMENTS;
    m_streams.erase(m_streams.begin() + index);
    return 0;
}

IByteStream* CMultipleByteStream::GetStream(DWORD index) const
{
    return index < m_streams.size() ? m_streams[index] : nullptr;
}

DWORD CMultipleByteStream::GetStreamCount() const { return static_cast<DWORD>(m_streams.size()); }

DWORD CMultipleByteStream::Open()
{
    DWORD result = 0;
    for (IByteStream* stream : m_streams) {
        if ((result = stream->Open()) != 0)
            break;
    }
    // A chain that is already open keeps its place. An empty list leaves m_current alone, as there
    // is no member to stand on.
    if (!IsOpen() && !m_streams.empty()) {
        m_current = 0;
        m_position = 0;
    }
    return result;
}

DWORD CMultipleByteStream::Close()
{
    DWORD result = 0;
    for (IByteStream* stream : m_streams) {
        if ((result = stream->Close()) != 0)
            break;
    }
    m_current = -1;
    if (result == 0)
        m_position = 0;
    return result;
}

DWORD CMultipleByteStream::Read(BYTE* buffer, ULONGLONG* count)
{
    if (!buffer || !count || *count == 0)
        return ERROR_BAD_ARGUMENTS;
    if (!IsOpen())
        return ERROR_INVALID_HANDLE;
    ULONGLONG done = 0;
    while (done < *count && m_current < static_cast<int>(m_streams.size())) {
        const ULONGLONG asked = *count - done;
        ULONGLONG delivered = asked;
        if (const DWORD error = m_streams[m_current]->Read(buffer + done, &delivered))
            return error;
        done += delivered;
        // A short delivery means this member is used up. With members of 5 and 10 bytes, a read of
        // 8 takes 5 from the first and 3 from the second. A read of exactly 5 stays on the first,
        // and the next read gets 0 from it and moves on.
        if (delivered < asked)
            ++m_current;
    }
    m_position += done;
    *count = done;
    return 0;
}

// A view never spans two members, since their memory is not contiguous: with members of 5 and 10
// bytes, asking for 8 gives 5, then 8. Callers repeat until the count is 0. A member that does not
// support View ends the call with its error.
DWORD CMultipleByteStream::View(const BYTE** data, ULONGLONG* count)
{
    if (!data || !count || *count == 0)
        return ERROR_BAD_ARGUMENTS;
    if (!IsOpen())
        return ERROR_INVALID_HANDLE;
    const ULONGLONG wanted = *count;
    while (m_current < static_cast<int>(m_streams.size())) {
        ULONGLONG given = wanted;
        if (const DWORD error = m_streams[m_current]->View(data, &given))
            return error;
        if (given > 0) {
            m_position += given;
            *count = given;
            return 0;
        }
        ++m_current;
    }
    *count = 0;
    return 0;
}

DWORD CMultipleByteStream::Skip(ULONGLONG bytes)
{
    if (!IsOpen())
        return ERROR_INVALID_HANDLE;
    while (bytes > 0 && m_current < static_cast<int>(m_streams.size())) {
        IByteStream* stream = m_streams[m_current];
        ULONGLONG remaining = 0;
        if (const DWORD error = stream->GetRemaining(&remaining))
            return error;
        // Each member is asked to skip no more than it has left. Skipping 7 over members of 5 and
        // 10 bytes takes 5, then 2; whatever is left after the last member is dropped without an
        // error.
        const ULONGLONG step = std::min(bytes, remaining);
        if (step > 0) {
            if (const DWORD error = stream->Skip(step))
                return error;
            bytes -= step;
            m_position += step;
        }
        if (bytes > 0)
            ++m_current;
    }
    return 0;
}

DWORD CMultipleByteStream::SkipBack(ULONGLONG bytes)
{
    if (bytes > m_position)
        return ERROR_NEGATIVE_SEEK;
    if (bytes == 0)
        return 0;
    // After the last member is used up m_current equals the member count, so the walk back starts
    // from the last real one.
    int index = std::min(m_current, static_cast<int>(m_streams.size()) - 1);
    while (bytes > 0 && index >= 0) {
        IByteStream* stream = m_streams[index];
        ULONGLONG position = 0;
        if (const DWORD error = stream->GetPosition(&position))
            return error;
        // A member can give back only what was consumed from it. At 7 in members of 5 and 10
        // bytes, going back 4 takes 2 from the second and 2 from the first, which ends at 3. The
        // second is then at its own start, ready to be read again.
        const ULONGLONG step = std::min(bytes, position);
        if (step > 0) {
            if (const DWORD error = stream->SkipBack(step))
                return error;
            bytes -= step;
            m_position -= step;
        }
        if (bytes > 0)
            --index;
    }
    m_current = std::max(index, 0);
    return 0;
}

// The total is asked of the members each time, so an error from one of them, such as a closed
// file's, is passed on and *size stays unwritten. An empty chain has size 0.
DWORD CMultipleByteStream::StreamSize(ULONGLONG* size)
{
    if (!size)
        return ERROR_INVALID_PARAMETER;
    ULONGLONG total = 0;
    for (IByteStream* stream : m_streams) {
        ULONGLONG member = 0;
        if (const DWORD error = stream->StreamSize(&member))
            return error;
        total += member;
    }
    *size = total;
    return 0;
}
