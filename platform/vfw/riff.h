#pragma once
// RIFF chunks and lists: an in-memory builder (sizes patched, odd sizes
// padded), a file writer over a handle with sizes patched as lists close, and
// a reader that walks chunks over any byte source with bounded nesting.

#include "platform/mmtypes/fourcc.h"
#include "platform/win32/types.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace Vfw {

inline constexpr int kRiffMaxDepth = 8;

// Builds chunks in memory, so that a whole piece can go out in one write.
class RiffBuilder {
public:
    // Starts a chunk, or a "RIFF"/"LIST" with its form or list type; the
    // result marks it for End.
    std::size_t Begin(FOURCC id);
    std::size_t BeginList(FOURCC listId, FOURCC type);
    void Append(const void* data, std::size_t size);
    template <class T> void AppendValue(const T& value) { Append(&value, sizeof value); }
    // Appends zero bytes.
    void Fill(std::size_t size);
    // Sets the size of the chunk begun at mark and pads it to an even length.
    void End(std::size_t mark);
    // A chunk with its data, padded.
    void Chunk(FOURCC id, const void* data, std::size_t size);

    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
    std::vector<std::uint8_t>& Bytes() { return m_bytes; }
    std::size_t Size() const { return m_bytes.size(); }
    void Clear() { m_bytes.clear(); }

private:
    std::vector<std::uint8_t> m_bytes;
};

// Writes a RIFF file through a handle: each Write is one write to the file,
// Begin writes the chunk header with size 0 and End patches it (and pads).
// Results: S_OK, or AVIERR_FILEWRITE / AVIERR_FILEOPEN with a log line.
class RiffFileWriter {
public:
    RiffFileWriter() = default;
    ~RiffFileWriter();
    RiffFileWriter(const RiffFileWriter&) = delete;
    RiffFileWriter& operator=(const RiffFileWriter&) = delete;

    // Creates (or truncates) the file; shareMode as CreateFileW takes it. A
    // new file is readable by this user alone (0600).
    HRESULT Create(const std::filesystem::path& path, DWORD shareMode);
    bool IsOpen() const { return m_file != nullptr; }
    std::uint64_t Position() const { return m_position; }

    HRESULT Write(const void* data, std::size_t size);
    HRESULT WriteAt(std::uint64_t offset, const void* data, std::size_t size);
    // Nested at most kRiffMaxDepth deep.
    HRESULT Begin(FOURCC id);
    HRESULT BeginList(FOURCC listId, FOURCC type);
    HRESULT End();
    // Ends every open chunk, then closes the file.
    HRESULT Close();

private:
    void* m_file = nullptr;
    std::uint64_t m_position = 0;
    std::vector<std::uint64_t> m_open;
};

// Reads bytes at an offset; false when they cannot all be read.
using ReadAtFunction = std::function<bool(std::uint64_t offset, void* data, std::size_t size)>;

struct RiffChunk {
    FOURCC id = 0;
    FOURCC listType = 0;            // for "RIFF" and "LIST"
    std::uint64_t offset = 0;       // of the chunk header
    std::uint64_t dataOffset = 0;   // after the header (and list type)
    std::uint64_t size = 0;         // as the header says (a list's includes its type)
    bool whole = false;             // the data lies wholly inside the bounds given (never for a list of size 0)
    bool IsList() const;
    // The end of the data and its pad byte.
    std::uint64_t End() const { return offset + 8 + size + (size & 1); }
};

class RiffReader {
public:
    RiffReader(ReadAtFunction read, std::uint64_t size) : m_read(std::move(read)), m_size(size) {}

    std::uint64_t Size() const { return m_size; }
    bool Read(std::uint64_t offset, void* data, std::size_t size) const;

    // The chunk header at offset, inside [offset, end); false when the
    // header itself does not fit or cannot be read.
    bool Header(std::uint64_t offset, std::uint64_t end, RiffChunk& chunk) const;

    // Calls visit for each chunk in [begin, end), stopping at the first one
    // whose header does not fit; visit returns false to stop. Lists are not
    // entered: visit calls ForEach on them with depth + 1. False when depth
    // passes kRiffMaxDepth or visit stopped.
    bool ForEach(std::uint64_t begin, std::uint64_t end, int depth,
                 const std::function<bool(const RiffChunk&)>& visit) const;

private:
    ReadAtFunction m_read;
    std::uint64_t m_size;
};

// The four characters of a code, non-printable ones as '?'.
std::string FourCCText(FOURCC code);

} // namespace Vfw
