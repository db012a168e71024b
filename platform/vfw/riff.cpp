/*
 * Writes and reads nested chunks made of an id, a 32-bit size and data. Both writers put down a
 * header with size 0 and set the size once the data is out: RiffBuilder hands the header's
 * position to its caller, while RiffFileWriter keeps a stack of positions, so its End closes the
 * innermost chunk. Create must succeed before anything can be written to a file. RiffReader
 * fetches bytes through the function it was given; Header decodes one chunk and ForEach steps over
 * its siblings.
 */
#include "platform/vfw/riff.h"

#include "platform/vfw/avi_format.h"
#include "platform/win32/file_api.h"
#include "platform/win32/handle.h"

#include <log4cxx/logger.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Vfw {

namespace {

log4cxx::LoggerPtr RiffLog() { return log4cxx::Logger::getLogger("Vfw.Riff"); }

// Makes the file when it does not exist, readable by this user alone; true
// when it was made here. An existing file keeps its mode.
bool MakePrivateFile(const std::string& path)
{
    // O_EXCL makes the open fail on an existing name, a symbolic link included, so a descriptor
    // here proves that this call made the file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

void PutDword(std::uint8_t* at, DWORD value) { std::memcpy(at, &value, sizeof value); }

} // namespace

std::size_t RiffBuilder::Begin(FOURCC id)
{
    // An offset rather than a pointer, so it stays good when m_bytes grows and moves.
    const std::size_t mark = m_bytes.size();
    const DWORD header[2] = {id, 0};
    Append(header, sizeof header);
    return mark;
}

std::size_t RiffBuilder::BeginList(FOURCC listId, FOURCC type)
{
    const std::size_t mark = Begin(listId);
    AppendValue(type);
    return mark;
}

void RiffBuilder::Append(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), bytes, bytes + size);
}

void RiffBuilder::Fill(std::size_t size) { m_bytes.resize(m_bytes.size() + size, 0); }

void RiffBuilder::End(std::size_t mark)
{
    // Taken before padding, so the pad byte is not counted: one data byte begun at mark 0 makes 9
    // bytes, size 1 goes into bytes 4 to 7, and a zero brings the total to 10.
    const std::size_t size = m_bytes.size() - mark - 8;
    PutDword(m_bytes.data() + mark + 4, static_cast<DWORD>(size));
    if (size & 1)
        m_bytes.push_back(0);
}

void RiffBuilder::Chunk(FOURCC id, const void* data, std::size_t size)
{
    const std::size_t mark = Begin(id);
    Append(data, size);
    End(mark);
}

RiffFileWriter::~RiffFileWriter()
{
    if (m_file)
        Close();
}

HRESULT RiffFileWriter::Create(const std::filesystem::path& path, DWORD shareMode)
{
    if (m_file)
        return AVIERR_BADPARAM;
    const std::wstring name = path.wstring();
    const std::string local = Win32::FileSystemPath(name);
    // Made first so that a new file has its narrow mode from the start; CREATE_ALWAYS then opens
    // and empties it.
    const bool made = MakePrivateFile(local);
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, shareMode, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (made)
            ::unlink(local.c_str());
        LOG4CXX_ERROR(RiffLog(), "Create(): cannot create " << path.string() << ", error " << error);
        return AVIERR_FILEOPEN;
    }
    m_file = file;
    m_position = 0;
    m_open.clear();
    return S_OK;
}

// Moves the file pointer but not m_position. Write passes m_position each time, so End can patch
// an earlier header without disturbing where the next data goes.
HRESULT RiffFileWriter::WriteAt(std::uint64_t offset, const void* data, std::size_t size)
{
    if (!m_file)
        return AVIERR_BADHANDLE;
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(offset);
    DWORD written = 0;
    if (size > 0xFFFFFFFFu || !SetFilePointerEx(m_file, distance, nullptr, FILE_BEGIN) ||
        !WriteFile(m_file, data, static_cast<DWORD>(size), &written, nullptr) || written != size) {
        LOG4CXX_ERROR(RiffLog(), "WriteAt(): " << size << " bytes at " << offset << " failed, error " << GetLastError());
        return AVIERR_FILEWRITE;
    }
    return S_OK;
}

HRESULT RiffFileWriter::Write(const void* data, std::size_t size)
{
    const HRESULT hr = WriteAt(m_position, data, size);
    if (SUCCEEDED(hr))
        m_position += size;
    return hr;
}

HRESULT RiffFileWriter::Begin(FOURCC id)
{
    if (m_open.size() >= static_cast<std::size_t>(kRiffMaxDepth))
        return AVIERR_BADPARAM;
    const std::uint64_t mark = m_position;
    const DWORD header[2] = {id, 0};
    const HRESULT hr = Write(header, sizeof header);
    // Pushed only after the header is out, so a failed Begin leaves no chunk for End to patch.
    if (SUCCEEDED(hr))
        m_open.push_back(mark);
    return hr;
}

HRESULT RiffFileWriter::BeginList(FOURCC listId, FOURCC type)
{
    HRESULT hr = Begin(listId);
    if (SUCCEEDED(hr))
        hr = Write(&type, sizeof type);
    return hr;
}

HRESULT RiffFileWriter::End()
{
    if (m_open.empty())
        return AVIERR_BADPARAM;
    const std::uint64_t mark = m_open.back();
    // Popped before anything can fail, so the loop in Close ends even when End returns an error.
    m_open.pop_back();
    const std::uint64_t size = m_position - mark - 8;
    if (size > 0xFFFFFFFFu)
        return AVIERR_BADSIZE;
    if (size & 1) {
        const std::uint8_t pad = 0;
        // Through Write, so m_position counts the pad byte and the enclosing list's size covers
        // it.
        if (const HRESULT hr = Write(&pad, 1); FAILED(hr))
            return hr;
    }
    const DWORD value = static_cast<DWORD>(size);
    return WriteAt(mark + 4, &value, sizeof value);
}

HRESULT RiffFileWriter::Close()
{
    if (!m_file)
        return S_OK;
    HRESULT hr = S_OK;
    // Innermost first. The first error is kept for the result, but the remaining chunks are still
    // ended and the handle is still closed.
    while (!m_open.empty())
        if (const HRESULT ended = End(); FAILED(ended) && SUCCEEDED(hr))
            hr = ended;
    if (!CloseHandle(m_file) && SUCCEEDED(hr))
        hr = AVIERR_FILEWRITE;
    m_file = nullptr;
    return hr;
}

bool RiffChunk::IsList() const { return id == FOURCC_RIFF || id == FOURCC_LIST; }

bool RiffReader::Read(std::uint64_t offset, void* data, std::size_t size) const
{
    // Compared by subtraction, as offset + size could wrap around.
    if (offset > m_size || size > m_size - offset)
        return false;
    return size == 0 || m_read(offset, data, size);
}

bool RiffReader::Header(std::uint64_t offset, std::uint64_t end, RiffChunk& chunk) const
{
    end = std::min(end, m_size);
    if (offset > end || end - offset < 8)
        return false;
    DWORD header[2];
    if (!Read(offset, header, sizeof header))
        return false;
    chunk = RiffChunk{};
    chunk.id = header[0];
    chunk.size = header[1];
    chunk.offset = offset;
    chunk.dataOffset = offset + 8;
    if (chunk.IsList()) {
        // Size 0: a writer that never came back to set it.
        if (end - offset < 12 || (chunk.size != 0 && chunk.size < 4) ||
            !Read(offset + 8, &chunk.listType, sizeof chunk.listType))
            return false;
        chunk.dataOffset = offset + 12;
    }
    // The subtraction cannot wrap, since at least 8 bytes were found above. A chunk that is not
    // whole still makes Header return true.
    chunk.whole = chunk.size <= end - offset - 8 && !(chunk.IsList() && chunk.size == 0);
    return true;
}

bool RiffReader::ForEach(std::uint64_t begin, std::uint64_t end, int depth,
                         const std::function<bool(const RiffChunk&)>& visit) const
{
    if (depth > kRiffMaxDepth)
        return false;
    RiffChunk chunk;
    // End() is at least 8 past the chunk's offset, so each round moves on. An odd last chunk
    // without its pad byte puts at one past end, which Header refuses.
    for (std::uint64_t at = begin; Header(at, end, chunk); at = chunk.End()) {
        if (!visit(chunk))
            return false;
        if (!chunk.whole)
            break;
    }
    return true;
}

std::string FourCCText(FOURCC code)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

} // namespace Vfw
