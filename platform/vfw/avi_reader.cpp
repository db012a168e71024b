/*
 * Opens an AVI file, or any source that can be read at an offset, and builds for each stream a
 * table of its data chunks, from which ReadChunk then serves. Open wraps the source in a
 * RiffReader and calls Parse, which reads the headers, finds movi and idx1, and fills the tables
 * from the index if it proves usable, else by scanning movi. Stream numbers are positions in
 * m_streams, in the order of the stream lists, and the digits of chunk codes refer to them. Open
 * has to succeed before chunks can be read, and a reader that has got as far as parsing cannot be
 * opened again.
 */
#include "platform/vfw/avi_reader.h"

#include "platform/win32/file_api.h"
#include "platform/win32/handle.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace Vfw {

namespace {

log4cxx::LoggerPtr AviReaderLog() { return log4cxx::Logger::getLogger("Vfw.AviReader"); }

// Compared with the result of LowerFourCC, so it has to stay in lower case.
constexpr FOURCC kQvx2 = MAKEFOURCC('q', 'v', 'x', '2');

constexpr std::size_t kIndexBlock = 4096; // entries read at a time

} // namespace

AviReader::AviReader() = default;

// The RiffReader goes first, because its read function uses the file handle.
AviReader::~AviReader()
{
    m_riff.reset();
    if (m_file)
        CloseHandle(m_file);
}

// Opens the file and passes the other Open a function that reads from it at an offset.
HRESULT AviReader::Open(const std::filesystem::path& path, DWORD shareMode)
{
    if (m_riff)
        return AVIERR_BADPARAM;
    HANDLE file =
        CreateFileW(path.wstring().c_str(), GENERIC_READ, shareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        LOG4CXX_ERROR(AviReaderLog(), "Open(): cannot open " << path.string() << ", error " << GetLastError());
        return AVIERR_FILEOPEN;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        return AVIERR_FILEREAD;
    }
    // Owned by the reader from here on: the destructor closes it, even when parsing fails.
    m_file = file;
    auto lock = std::make_shared<std::mutex>();
    return Open(
        [file, lock](std::uint64_t offset, void* data, std::size_t count) {
            // Seek and read share the handle's one file position, so two threads reading at once
            // would otherwise get each other's data.
            std::lock_guard guard(*lock);
            LARGE_INTEGER distance{};
            distance.QuadPart = static_cast<LONGLONG>(offset);
            DWORD got = 0;
            // ReadFile takes a 32-bit count, so larger requests are refused; a short read counts
            // as a failure.
            return count <= 0xFFFFFFFFu && SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) &&
                   ReadFile(file, data, static_cast<DWORD>(count), &got, nullptr) && got == count;
        },
        static_cast<std::uint64_t>(size.QuadPart));
}

HRESULT AviReader::Open(ReadAtFunction read, std::uint64_t size)
{
    if (m_riff || !read)
        return AVIERR_BADPARAM;
    // Shared with the read function, which lives on in m_riff after this call has returned. It
    // lets a source that cannot be read be told apart from a file that is malformed.
    auto failed = std::make_shared<bool>(false);
    m_riff = std::make_unique<RiffReader>(
        [read = std::move(read), failed](std::uint64_t offset, void* data, std::size_t count) {
            if (read(offset, data, count))
                return true;
            *failed = true;
            return false;
        },
        size);
    HRESULT hr = Parse();
    if (*failed) // the source failed inside its own size
        hr = AVIERR_FILEREAD;
    if (FAILED(hr)) {
        // Leaves no half-built streams behind for ReadChunk.
        m_streams.clear();
        LOG4CXX_ERROR(AviReaderLog(), "Open(): " << (hr == AVIERR_FILEREAD ? "the file cannot be read" : "no usable AVI file"));
    }
    return hr;
}

// Works in four steps: find the top-level parts, decide whether idx1 can be relied on, fill the
// chunk tables from it or from a scan, and recompute each stream's length from the data.
HRESULT AviReader::Parse()
{
    const RiffReader& riff = *m_riff;
    RiffChunk top;
    if (!riff.Header(0, riff.Size(), top) || top.id != FOURCC_RIFF || top.listType != formtypeAVI)
        return AVIERR_BADFORMAT;
    // A size of 0, or one that runs past the source, is taken as reaching to the end of the
    // source. Otherwise the 8 bytes of code and size are added: a size of 1000 ends at 1008.
    const std::uint64_t riffEnd = (top.size == 0 || !top.whole) ? riff.Size() : 8 + top.size;

    bool haveHeaders = false, haveMovi = false, haveIndex = false;
    RiffChunk movi, idx1;
    HRESULT hr = S_OK;
    // The first header list and the first movi count and later ones are passed over; an idx1
    // counts only after movi.
    riff.ForEach(top.dataOffset, riffEnd, 1, [&](const RiffChunk& chunk) {
        if (chunk.id == FOURCC_LIST && chunk.listType == listtypeAVIHEADER && !haveHeaders) {
            haveHeaders = true;
            hr = chunk.whole ? ParseHeaderList(chunk) : AVIERR_BADFORMAT;
            return SUCCEEDED(hr);
        }
        if (chunk.id == FOURCC_LIST && chunk.listType == listtypeAVIMOVIE && !haveMovi) {
            haveMovi = true;
            movi = chunk;
            // Without a usable size there is no telling where movi ends, so the walk stops and no
            // index is looked for behind it.
            return chunk.whole && chunk.size != 0; // else movi runs to the end
        }
        if (chunk.id == ckidAVINEWINDEX && haveMovi && !haveIndex) {
            haveIndex = true;
            idx1 = chunk;
        }
        return true;
    });
    if (FAILED(hr))
        return hr;
    if (!haveHeaders || !haveMovi || m_streams.empty())
        return AVIERR_BADFORMAT;

    // Position of the 'movi' code itself, from which index offsets usually count. The first chunk
    // header follows 4 bytes later.
    const std::uint64_t moviBase = movi.offset + 8;
    const std::uint64_t moviEnd = (movi.whole && movi.size != 0) ? movi.offset + 8 + movi.size : riffEnd;

    std::vector<AVIINDEXENTRY> entries;
    bool indexWhole = false;
    // False means a failed read. An index that is merely cut short comes back with indexWhole
    // false, and its entries may still supply key flags below.
    if (haveIndex && !ReadIndex(idx1, indexWhole, entries))
        return AVIERR_FILEREAD;
    std::uint64_t base = moviBase;
    const bool usable = indexWhole && IndexUsable(entries, moviBase, moviEnd, base);

    for (AviStream& stream : m_streams)
        stream.chunks.clear();
    if (usable) {
        for (const AVIINDEXENTRY& entry : entries) {
            if (!Names(entry))
                continue;
            // Table offsets point at the data, past the 8-byte header: with base 2000 an entry
            // offset of 4 means a header at 2004 and data at 2012.
            m_streams[static_cast<std::size_t>(StreamOfChunkId(entry.ckid))].chunks.push_back(
                AviChunkEntry{base + entry.dwChunkOffset + 8, entry.dwChunkLength, entry.dwFlags & AVIIF_KEYFRAME});
        }
        m_usedIndex = true;
    } else {
        if (haveIndex)
            LOG4CXX_WARN(AviReaderLog(), "Parse(): idx1 is cut short or points outside movi; scanning movi");
        std::vector<std::pair<std::uint64_t, AviChunkEntry>> found; // (stream, chunk)
        bool stopped = false;
        ScanMovi(moviBase + 4, moviEnd, 2, found, stopped);
        if (stopped)
            LOG4CXX_WARN(AviReaderLog(), "Parse(): movi ends in a partial chunk, which is left out");
        std::unordered_map<std::uint64_t, DWORD> flags; // chunk header offset -> index flags
        // Even an index rejected for locating chunks can tell which are key frames, provided its
        // base can be found. For a repeated offset emplace keeps the first entry.
        if (IndexBase(entries, moviBase, base))
            for (const AVIINDEXENTRY& entry : entries)
                flags.emplace(base + entry.dwChunkOffset, entry.dwFlags);
        for (auto& [number, chunk] : found) {
            // The map is keyed by header position, 8 bytes before the data. A chunk the index does
            // not mention is judged by its own bytes.
            auto it = flags.find(chunk.offset - 8);
            chunk.flags = it != flags.end() ? (it->second & AVIIF_KEYFRAME) : KeyFlagFromData(static_cast<int>(number), chunk);
            m_streams[static_cast<std::size_t>(number)].chunks.push_back(chunk);
        }
        m_usedIndex = false;
    }

    for (AviStream& stream : m_streams) {
        stream.dataBytes = 0;
        for (const AviChunkEntry& chunk : stream.chunks)
            stream.dataBytes += chunk.size;
        // With a sample size the length counts samples, else chunks: 44100 bytes at 4 a sample
        // give 11025. The result replaces the header's figure, so readers see what the data really
        // holds.
        const std::uint64_t length =
            stream.header.dwSampleSize ? stream.dataBytes / stream.header.dwSampleSize : stream.chunks.size();
        stream.header.dwLength = static_cast<DWORD>(std::min<std::uint64_t>(length, 0xFFFFFFFFu));
        if (stream.header.dwLength != stream.headerLength)
            LOG4CXX_INFO(AviReaderLog(), "Parse(): a stream's header says " << stream.headerLength << ", the data holds "
                                                                     << stream.header.dwLength);
    }
    return S_OK;
}

// Fills m_main and appends one stream for each stream list. Any chunk cut short, or a missing main
// header, fails the whole file.
HRESULT AviReader::ParseHeaderList(const RiffChunk& hdrl)
{
    const RiffReader& riff = *m_riff;
    bool haveMain = false;
    HRESULT hr = S_OK;
    const bool complete = riff.ForEach(hdrl.dataOffset, hdrl.offset + 8 + hdrl.size, 2, [&](const RiffChunk& chunk) {
        if (!chunk.whole) {
            hr = AVIERR_BADFORMAT;
            return false;
        }
        if (chunk.id == ckidAVIMAINHDR && !haveMain) {
            // 40 bytes reach through dwHeight; only the reserved fields may be absent.
            if (chunk.size < 40) {
                hr = AVIERR_BADFORMAT;
                return false;
            }
            haveMain = true;
            // Takes no more than the structure holds, so a longer chunk cannot write past m_main.
            if (!riff.Read(chunk.dataOffset, &m_main, std::min<std::uint64_t>(chunk.size, sizeof m_main))) {
                hr = AVIERR_FILEREAD;
                return false;
            }
        } else if (chunk.id == FOURCC_LIST && chunk.listType == listtypeSTREAMHEADER) {
            if (StreamCount() >= kAviMaxStreams) {
                LOG4CXX_ERROR(AviReaderLog(), "ParseHeaderList(): more than " << kAviMaxStreams << " streams");
                hr = AVIERR_BADFORMAT;
                return false;
            }
            hr = ParseStreamList(chunk);
            return SUCCEEDED(hr);
        }
        return true;
    });
    if (FAILED(hr))
        return hr;
    return complete && haveMain ? S_OK : AVIERR_BADFORMAT;
}

// Builds the stream in a local and appends it only when complete, so a failed list never takes up
// a stream number. A header is required, a format is not.
HRESULT AviReader::ParseStreamList(const RiffChunk& strl)
{
    const RiffReader& riff = *m_riff;
    AviStream stream;
    bool haveHeader = false, haveFormat = false;
    HRESULT hr = S_OK;
    const bool complete = riff.ForEach(strl.dataOffset, strl.offset + 8 + strl.size, 3, [&](const RiffChunk& chunk) {
        if (!chunk.whole) {
            hr = AVIERR_BADFORMAT;
            return false;
        }
        if (chunk.id == ckidSTREAMHEADER && !haveHeader) {
            // The fields before rcFrame take 48 bytes; files that leave out the rectangle are
            // accepted.
            if (chunk.size < offsetof(AVIStreamHeader, rcFrame)) {
                hr = AVIERR_BADFORMAT;
                return false;
            }
            haveHeader = true;
            if (!riff.Read(chunk.dataOffset, &stream.header, std::min<std::uint64_t>(chunk.size, sizeof stream.header)))
                hr = AVIERR_FILEREAD;
        } else if (chunk.id == ckidSTREAMFORMAT && !haveFormat) {
            // Checked before the resize, so a bogus size in the file cannot cause a huge
            // allocation.
            if (chunk.size > kAviMaxFormatSize) {
                LOG4CXX_ERROR(AviReaderLog(), "ParseStreamList(): a format of " << chunk.size << " bytes");
                hr = AVIERR_BADFORMAT;
                return false;
            }
            haveFormat = true;
            stream.format.resize(chunk.size);
            if (!riff.Read(chunk.dataOffset, stream.format.data(), stream.format.size()))
                hr = AVIERR_FILEREAD;
        }
        return SUCCEEDED(hr);
    });
    if (FAILED(hr))
        return hr;
    if (!complete || !haveHeader)
        return AVIERR_BADFORMAT;
    // Keeps the file's own figure, since Parse overwrites dwLength with the counted one.
    stream.headerLength = stream.header.dwLength;
    m_streams.push_back(std::move(stream));
    return S_OK;
}

// Reads as many full entries as the file really holds. With 40 bytes that is two entries, and
// whole becomes false for the 8 left over.
bool AviReader::ReadIndex(const RiffChunk& idx1, bool& whole, std::vector<AVIINDEXENTRY>& entries) const
{
    const RiffReader& riff = *m_riff;
    // Limits the count by the bytes present, so the reserve below is bounded by the file and not
    // by the size it claims.
    const std::uint64_t available = std::min<std::uint64_t>(idx1.size, riff.Size() - idx1.dataOffset);
    const std::uint64_t count = available / sizeof(AVIINDEXENTRY);
    whole = idx1.whole && idx1.size % sizeof(AVIINDEXENTRY) == 0;
    entries.clear();
    entries.reserve(count);
    for (std::uint64_t done = 0; done < count;) {
        const std::size_t block = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kIndexBlock));
        const std::size_t at = entries.size();
        entries.resize(at + block);
        if (!riff.Read(idx1.dataOffset + done * sizeof(AVIINDEXENTRY), entries.data() + at,
                       block * sizeof(AVIINDEXENTRY)))
            return false;
        done += block;
    }
    return true;
}

// Offsets count from the 'movi' code in the files we know, from the file's
// start in some: the first entry's chunk header tells which.
bool AviReader::IndexBase(const std::vector<AVIINDEXENTRY>& entries, std::uint64_t moviBase, std::uint64_t& base) const
{
    auto first = std::find_if(entries.begin(), entries.end(), [this](const AVIINDEXENTRY& entry) { return Names(entry); });
    if (first == entries.end())
        return false;
    // The 'movi' base is tried first. Both code and length must match, as a code alone could match
    // by chance. On false, base is left as it was.
    for (std::uint64_t candidate : {moviBase, std::uint64_t{0}}) {
        DWORD header[2];
        if (m_riff->Read(candidate + first->dwChunkOffset, header, sizeof header) && header[0] == first->ckid &&
            header[1] == first->dwChunkLength) {
            base = candidate;
            return true;
        }
    }
    return false;
}

// True for entries that stand for a stream's data. Entries for lists, codes without two leading
// digits, and numbers beyond the streams found are left out, which also makes the number fit to
// index m_streams.
bool AviReader::Names(const AVIINDEXENTRY& entry) const
{
    const int number = StreamOfChunkId(entry.ckid);
    return !(entry.dwFlags & AVIIF_LIST) && number >= 0 && number < StreamCount();
}

// One entry outside movi rejects the index as a whole, since the others can then hardly be relied
// on either.
bool AviReader::IndexUsable(const std::vector<AVIINDEXENTRY>& entries, std::uint64_t moviBase, std::uint64_t moviEnd,
                            std::uint64_t& base) const
{
    if (!IndexBase(entries, moviBase, base))
        return false;
    return std::all_of(entries.begin(), entries.end(), [&](const AVIINDEXENTRY& entry) {
        const std::uint64_t at = base + entry.dwChunkOffset;
        // The sums are 64-bit, so large values do not wrap. With moviBase 2000 and moviEnd 3000, a
        // header at 2900 may have a length of 92 but not 93. Entries that name no stream are not
        // checked, as they are never used.
        return !Names(entry) || (at >= moviBase + 4 && at + 8 + std::uint64_t{entry.dwChunkLength} <= moviEnd);
    });
}

// Collects stream chunks in file order, going into 'rec ' lists by recursion. At the first partial
// chunk it sets stopped, which ends the outer walks too, while everything found before it is kept.
// The flags are left at 0 for Parse to fill in.
void AviReader::ScanMovi(std::uint64_t begin, std::uint64_t end, int depth,
                         std::vector<std::pair<std::uint64_t, AviChunkEntry>>& found, bool& stopped)
{
    const RiffReader& riff = *m_riff;
    std::uint64_t reached = begin;
    const bool walked = riff.ForEach(begin, end, depth, [&](const RiffChunk& chunk) {
        if (!chunk.whole) {
            stopped = true;
            return false;
        }
        // Remembers how far whole chunks reach, for the check after the walk.
        reached = chunk.End();
        if (chunk.id == FOURCC_LIST && chunk.listType == listtypeAVIRECORD) {
            ScanMovi(chunk.dataOffset, chunk.offset + 8 + chunk.size, depth + 1, found, stopped);
            return !stopped;
        }
        const int number = StreamOfChunkId(chunk.id);
        if (number >= 0 && number < StreamCount() && chunk.size <= 0xFFFFFFFFu)
            found.emplace_back(number, AviChunkEntry{chunk.dataOffset, static_cast<DWORD>(chunk.size), 0});
        return true;
    });
    // Bytes after the last whole chunk: a header or a chunk cut short.
    if (walked && reached < std::min(end, riff.Size()))
        stopped = true;
}

// Decides the key flag of a chunk without an index entry. Only video marked qvx2, by its handler
// or its format in either case of letters, is examined; chunks of other streams all count as key
// frames.
DWORD AviReader::KeyFlagFromData(int stream, const AviChunkEntry& chunk) const
{
    const AviStream& s = m_streams[static_cast<std::size_t>(stream)];
    bool qvx2 = s.header.fccType == streamtypeVIDEO && Vfw::LowerFourCC(s.header.fccHandler) == kQvx2;
    if (s.header.fccType == streamtypeVIDEO && s.format.size() >= sizeof(BITMAPINFOHEADER)) {
        BITMAPINFOHEADER bih;
        // Copied out because the format is a plain byte buffer with no promise of alignment.
        std::memcpy(&bih, s.format.data(), sizeof bih);
        qvx2 = qvx2 || Vfw::LowerFourCC(bih.biCompression) == kQvx2;
    }
    if (!qvx2)
        return AVIIF_KEYFRAME;
    std::uint8_t header[4];
    // Too short or unreadable means not a key frame, so playback will not start from it.
    if (chunk.size < sizeof header || !m_riff->Read(chunk.offset, header, sizeof header))
        return 0;
    // The first byte must be 1 and the second odd: 1, 3 is a key frame, while 1, 2 and 2, 1 are
    // not.
    return header[0] == 1 && (header[1] & 1) ? AVIIF_KEYFRAME : 0;
}

// Copies one whole chunk and never a part of it. The buffer may be larger than the chunk, and may
// be null only when the chunk is empty.
HRESULT AviReader::ReadChunk(int stream, std::size_t chunk, void* buffer, std::size_t size) const
{
    if (stream < 0 || stream >= StreamCount() || chunk >= m_streams[static_cast<std::size_t>(stream)].chunks.size())
        return AVIERR_BADPARAM;
    const AviChunkEntry& entry = m_streams[static_cast<std::size_t>(stream)].chunks[chunk];
    if (size < entry.size)
        return AVIERR_BUFFERTOOSMALL;
    if (entry.size && !buffer)
        return AVIERR_BADPARAM;
    return m_riff->Read(entry.offset, buffer, entry.size) ? S_OK : AVIERR_FILEREAD;
}

} // namespace Vfw
