#pragma once
// Reads AVI 1.0 files of up to 16 streams from a path or from any byte
// source: the main and stream headers, the formats, the chunk index, chunks.
//
// The data is trusted over the headers: a RIFF or movi size of 0 or past the
// end counts as "to the end"; the chunks come from idx1 when it is whole and
// every entry lies inside movi, else from a scan of movi that stops at the
// last whole chunk (key flags then from what is left of idx1, else from a
// qvx2 frame's header, else every chunk is a key). Stream lengths are counted
// from the chunks found. Only the first RIFF is read.

#include "platform/vfw/avi_format.h"
#include "platform/vfw/riff.h"
#include "platform/win32/file_api.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace Vfw {

inline constexpr int kAviMaxStreams = 16;
inline constexpr std::size_t kAviMaxFormatSize = 64 * 1024;

struct AviChunkEntry {
    std::uint64_t offset = 0; // of the data
    DWORD size = 0;
    DWORD flags = 0;          // AVIIF_KEYFRAME
};

struct AviStream {
    AVIStreamHeader header{};         // as the file holds it, dwLength from the data
    DWORD headerLength = 0;           // dwLength as the file says
    std::vector<std::uint8_t> format; // strf
    std::vector<AviChunkEntry> chunks;
    std::uint64_t dataBytes = 0;
};

class AviReader {
public:
    AviReader();
    ~AviReader();
    AviReader(const AviReader&) = delete;
    AviReader& operator=(const AviReader&) = delete;

    // Opens through CreateFileW (GENERIC_READ, shareMode). AVIERR_FILEOPEN
    // when the file cannot be opened (missing, held by a writer).
    HRESULT Open(const std::filesystem::path& path, DWORD shareMode);
    // Reads through read, which must answer until the reader is destroyed.
    HRESULT Open(ReadAtFunction read, std::uint64_t size);
    // Results of Open: S_OK, AVIERR_BADFORMAT (no AVI, or headers past the
    // limits), AVIERR_FILEREAD (the source failed).

    const MainAVIHeader& MainHeader() const { return m_main; }
    int StreamCount() const { return static_cast<int>(m_streams.size()); }
    const AviStream& Stream(int index) const { return m_streams.at(static_cast<std::size_t>(index)); }
    // Whether the chunks came from idx1 rather than from a scan.
    bool UsedIndex() const { return m_usedIndex; }

    // Reads a chunk's data; AVIERR_BUFFERTOOSMALL (nothing read) when it does
    // not fit, AVIERR_BADPARAM for no such chunk.
    HRESULT ReadChunk(int stream, std::size_t chunk, void* buffer, std::size_t size) const;

private:
    HRESULT Parse();
    HRESULT ParseHeaderList(const RiffChunk& hdrl);
    HRESULT ParseStreamList(const RiffChunk& strl);
    bool ReadIndex(const RiffChunk& idx1, bool& whole, std::vector<AVIINDEXENTRY>& entries) const;
    // Whether an entry names a chunk of one of the streams.
    bool Names(const AVIINDEXENTRY& entry) const;
    bool IndexBase(const std::vector<AVIINDEXENTRY>& entries, std::uint64_t moviBase, std::uint64_t& base) const;
    bool IndexUsable(const std::vector<AVIINDEXENTRY>& entries, std::uint64_t moviBase, std::uint64_t moviEnd,
                     std::uint64_t& base) const;
    void ScanMovi(std::uint64_t begin, std::uint64_t end, int depth,
                  std::vector<std::pair<std::uint64_t, AviChunkEntry>>& found, bool& stopped);
    DWORD KeyFlagFromData(int stream, const AviChunkEntry& chunk) const;

    std::unique_ptr<RiffReader> m_riff;
    void* m_file = nullptr;
    MainAVIHeader m_main{};
    std::vector<AviStream> m_streams;
    bool m_usedIndex = false;
};

} // namespace Vfw
