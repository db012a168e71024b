/*
 * Reads the box tree of an MP4 or QuickTime file and collects facts about its tracks, skipping
 * over the media data. Open wraps a file as a byte source for Read, which resets all state and
 * lets WalkBoxes recurse through the boxes. WalkBoxes keeps m_stack and m_path in step with the
 * nesting, and HandleBox chooses by path what to parse. ReadPayload puts the bytes into m_scratch,
 * from which the parsing methods fill the last track added. The getters answer from m_tracks
 * afterwards, when the source is no longer needed.
 */
#include "timeline/mediainfo/mp4_info_reader.h"

#include "platform/mmtypes/fourcc.h"
#include "platform/win32/file_classes.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <strings.h>

namespace {

log4cxx::LoggerPtr Mp4InfoReaderLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Timeline.Mp4InfoReader");
    return logger;
}

constexpr std::size_t kBufferSize = 64 * 1024;

// Layouts of the track header: the matrix offset and the whole size.
constexpr std::size_t kTrackHeaderMatrix0 = 40, kTrackHeaderSize0 = 84;
// The long layout has three 64-bit fields in place of 32-bit ones, hence 12 bytes more. Each size
// is the matrix offset plus 36 bytes of matrix and 8 of width and height: 52 + 44 = 96.
constexpr std::size_t kTrackHeaderMatrix1 = 52, kTrackHeaderSize1 = 96;

std::uint32_t Be32(const BYTE* p)
{
    // The bytes are widened before the shift, since a high byte shifted as an int could run into
    // the sign bit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::uint64_t Be64(const BYTE* p)
{
    return (std::uint64_t(Be32(p)) << 32) | Be32(p + 4);
}

// Compares against the room left instead of adding first, as the sum itself could wrap. File sizes
// are read from the data, so sums near the 64-bit limit do occur.
ULONGLONG SaturatingAdd(ULONGLONG a, ULONGLONG b)
{
    return a > std::numeric_limits<ULONGLONG>::max() - b ? std::numeric_limits<ULONGLONG>::max() : a + b;
}

class FileSource : public Mp4ByteSource {
public:
    // Keeps a reference, so the file must outlive the source. The length is taken once, here.
    explicit FileSource(CFile& file) : m_file(file), m_length(file.GetLength()) {}
    ULONGLONG Length() const override { return m_length; }
    std::size_t ReadAt(ULONGLONG position, void* buffer, std::size_t count) override
    {
        if (position >= m_length)
            return 0;
        // m_at follows the file's own position, so reads that continue where the last one ended
        // need no seek.
        if (position != m_at)
            m_at = m_file.Seek(static_cast<LONGLONG>(position), CFile::begin);
        std::size_t done = 0;
        // A read may return less than asked, so this goes on until the count is met or nothing
        // more comes. The cap of 1 << 30 makes each request fit a UINT.
        while (done < count) {
            const UINT read = m_file.Read(static_cast<BYTE*>(buffer) + done,
                                          static_cast<UINT>(std::min<std::size_t>(count - done, 1u << 30)));
            if (read == 0)
                break;
            done += read;
        }
        m_at += done;
        return done;
    }

private:
    CFile& m_file;
    ULONGLONG m_length;
    ULONGLONG m_at = 0;
};

} // namespace

std::size_t Mp4MemorySource::ReadAt(ULONGLONG position, void* buffer, std::size_t count)
{
    if (position >= m_size)
        return 0;
    // The position is below m_size here, so the cast loses nothing and the subtraction cannot
    // wrap.
    const std::size_t n = std::min<std::size_t>(count, m_size - static_cast<std::size_t>(position));
    std::memcpy(buffer, m_data + position, n);
    return n;
}

BOOL CMp4InfoReader::Open(CString path)
{
    // Cleared before the file is opened, so a failed call leaves no tracks of an earlier file.
    m_tracks.RemoveAll();
    CFile file;
    CFileException error;
    if (!file.Open(path, CFile::modeRead | CFile::shareDenyWrite, &error)) {
        LOG4CXX_WARN(Mp4InfoReaderLog(), "Open(): cannot open " << Win32::ToUtf8(path.GetString()) << " (error "
                                                      << error.m_lOsError << ")");
        return FALSE;
    }
    FileSource source(file);
    Read(source);
    // TRUE means that the file could be opened, not that any track was found.
    return TRUE;
}

void CMp4InfoReader::Read(Mp4ByteSource& source)
{
    m_tracks.RemoveAll();
    m_stack.clear();
    m_path.clear();
    m_source = &source;
    m_length = source.Length();
    m_position = 0;
    m_boxes = 0;
    m_stopped = false;
    m_buffer.resize(kBufferSize);
    m_bufferStart = 0;
    m_bufferLength = 0;
    try {
        while (m_position < m_length && !m_stopped) {
            const ULONGLONG before = m_position;
            WalkBoxes(m_length - m_position);
            // A pass that did not move ends the loop, which would otherwise repeat forever on the
            // same bytes.
            if (m_position == before)
                break;
        }
    } catch (CFileException* error) {
        LOG4CXX_WARN(Mp4InfoReaderLog(), "Read(): read error " << error->m_lOsError << " at " << m_position
                                                     << "; keeping the tracks read so far");
        // The exception comes as a pointer, and whoever catches it must free it this way.
        error->Delete();
    }
    // The count passes the limit only in the step that stops the walk, so this tells a stop from a
    // normal end.
    if (m_boxes > kMaxBoxes)
        LOG4CXX_WARN(Mp4InfoReaderLog(), "Read(): more than " << kMaxBoxes << " boxes; the rest is not read");
    m_stack.clear();
    m_path.clear();
    // The source belongs to the caller and may be gone after this call.
    m_source = nullptr;
    m_buffer.clear();
    // Clearing alone keeps the memory; this asks to give the 64 KB back while the reader lives on
    // with its tracks.
    m_buffer.shrink_to_fit();
}

std::size_t CMp4InfoReader::ReadBytes(void* buffer, std::size_t count)
{
    BYTE* out = static_cast<BYTE*>(buffer);
    std::size_t done = 0;
    // Copies from the buffered window while the position lies inside it, and refills the window at
    // the position when it does not. Short counts mean the end of the file or of what the source
    // delivers.
    while (done < count && m_position < m_length) {
        if (m_position >= m_bufferStart && m_position < m_bufferStart + m_bufferLength) {
            const std::size_t offset = static_cast<std::size_t>(m_position - m_bufferStart);
            const std::size_t n = std::min(count - done, m_bufferLength - offset);
            std::memcpy(out + done, m_buffer.data() + offset, n);
            done += n;
            m_position += n;
            continue;
        }
        m_bufferStart = m_position;
        // Set to 0 before the read because the start has already moved: if the source throws, old
        // bytes must not count as bytes of the new place.
        m_bufferLength = 0;
        const std::size_t want = static_cast<std::size_t>(std::min<ULONGLONG>(m_buffer.size(), m_length - m_position));
        m_bufferLength = m_source->ReadAt(m_position, m_buffer.data(), want);
        if (m_bufferLength == 0)
            break;
    }
    return done;
}

std::size_t CMp4InfoReader::ReadPayload(std::size_t count, ULONGLONG& payloadLeft)
{
    const std::size_t want = static_cast<std::size_t>(std::min<ULONGLONG>({count, sizeof m_scratch, payloadLeft}));
    // Zeroes the whole scratch area, so a short read shows zeros and not bytes of the box before.
    std::memset(m_scratch, 0, sizeof m_scratch);
    const std::size_t read = ReadBytes(m_scratch, want);
    // Only what was really read is taken off, so WalkBoxes can skip exactly the rest of the box.
    payloadLeft -= read;
    return read;
}

void CMp4InfoReader::Skip(ULONGLONG count)
{
    // Only moves the position and reads nothing, which is how large media data is passed over. The
    // position may end beyond the file, where ReadBytes returns 0.
    m_position = SaturatingAdd(m_position, count);
}

// Yields two lengths: payload is what follows the header, and consumed is what the box takes from
// its parent. A size of 108 gives 100 and 108. A size too small for its own header, such as 5,
// gives 0 and 8, so the walk still advances.
CMp4InfoReader::HeaderRead CMp4InfoReader::ReadBoxHeader(BoxHeader& header, ULONGLONG& payload, ULONGLONG& consumed)
{
    BYTE bytes[8];
    const std::size_t first = ReadBytes(bytes, 4);
    if (first == 0)
        return HeaderRead::end;
    if (first < 4 || ReadBytes(header.type, 4) < 4)
        return HeaderRead::shortRead;
    header.type[4] = '\0';
    header.size = Be32(bytes);
    ULONGLONG headerBytes = 8;
    // Size 1 means that a 64-bit size follows the type, which makes the header 16 bytes long.
    if (header.size == 1) {
        if (ReadBytes(bytes, 8) < 8)
            return HeaderRead::shortRead;
        header.size = Be64(bytes);
        headerBytes = 16;
    }
    if (header.size == 0) {
        // Runs to the end of the file.
        payload = m_length > m_position ? m_length - m_position : 0;
        consumed = SaturatingAdd(headerBytes, payload);
    } else {
        payload = header.size > headerBytes ? header.size - headerBytes : 0;
        consumed = std::max(header.size, headerBytes);
    }
    return HeaderRead::ok;
}

// Walks the boxes in the next amount bytes, which is the parent's payload or the rest of the file.
// FALSE means that the data ended, a header was cut short or the box limit was reached.
BOOL CMp4InfoReader::WalkBoxes(ULONGLONG amount)
{
    if (m_position >= m_length)
        return FALSE;
    while (amount > 0) {
        if (m_stopped)
            return FALSE;
        // Eight bytes or fewer can hold no box with content, so they are passed over as padding,
        // such as the four zero bytes that may end a list.
        if (amount < 9) {
            Skip(amount);
            return TRUE;
        }
        // Counted over all levels together; m_stopped then ends the loops of the outer levels too.
        if (++m_boxes > kMaxBoxes) {
            m_stopped = true;
            return FALSE;
        }
        BoxHeader header;
        ULONGLONG payload = 0, consumed = 0;
        if (ReadBoxHeader(header, payload, consumed) != HeaderRead::ok)
            return FALSE;
        // A child may claim more than its parent has left. With 40 left and 100 claimed this gives
        // 0, where a plain subtraction would wrap to a huge number.
        amount -= std::min(consumed, amount);

        // Both are extended before HandleBox, which compares the whole path, while IsContainer
        // looks at the top of the stack.
        m_stack.push_back(header);
        const std::size_t pathLength = m_path.size();
        m_path.append(header.type, 4).push_back('/');
        ULONGLONG left = payload;
        const bool walk = HandleBox(left);
        // HandleBox has already lowered left by what it read, so either way the walk goes on just
        // after those bytes. Boxes at the depth limit are skipped whole, which bounds the
        // recursion.
        if (walk && m_stack.size() < kMaxDepth)
            WalkBoxes(left);
        else
            Skip(left);
        m_path.resize(pathLength);
        m_stack.pop_back();
    }
    return TRUE;
}

bool CMp4InfoReader::IsContainer() const
{
    // This box is entered only directly under moov and matches in any case of letters; the types
    // below match exactly, but at any depth.
    if (strcasecmp(m_path.c_str(), "moov/udta/") == 0)
        return true;
    static constexpr const char* kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "edts"};
    const char* type = m_stack.back().type;
    return std::any_of(std::begin(kContainers), std::end(kContainers),
                       [type](const char* container) { return std::memcmp(type, container, 4) == 0; });
}

CMp4InfoReader::MP4TRACK* CMp4InfoReader::LastTrack()
{
    // The pointer holds only until the next track is added, as the array may then move.
    return m_tracks.IsEmpty() ? nullptr : &m_tracks.ElementAt(m_tracks.GetUpperBound());
}

// Returns true when the box's children should be walked. Facts go to the last track added, so a
// trak box must add its track before its children are seen.
bool CMp4InfoReader::HandleBox(ULONGLONG& payloadLeft)
{
    if (m_path == "moov/trak/") {
        if (m_tracks.GetSize() >= kMaxTracks) {
            if (m_tracks.GetSize() == kMaxTracks)
                LOG4CXX_WARN(Mp4InfoReaderLog(), "HandleBox(): more than " << kMaxTracks << " tracks; the rest are skipped");
            // The whole box is skipped; if its children were walked, they would overwrite the last
            // track kept.
            return false;
        }
        m_tracks.Add(MP4TRACK{});
        return true;
    }
    MP4TRACK* track = LastTrack();
    if (track && m_path == "moov/trak/tkhd/") {
        // Asks for the longer layout in any case; a short header simply returns fewer bytes, and
        // ParseTrackHeader checks the count.
        ParseTrackHeader(ReadPayload(kTrackHeaderSize1, payloadLeft));
    } else if (track && m_path == "moov/trak/mdia/hdlr/") {
        if (ReadPayload(12, payloadLeft) == 12)
            track->handlerType.assign(reinterpret_cast<const char*>(m_scratch + 8), 4);
    } else if (track && m_path == "moov/trak/mdia/mdhd/") {
        ParseMediaHeader(ReadPayload(36, payloadLeft));
    } else if (track && m_path == "moov/trak/mdia/minf/stbl/stsd/") {
        // The handler type must already be known, so a codec is taken only if hdlr came before
        // this box.
        if (track->handlerType == "vide" || track->handlerType == "soun") {
            const ULONGLONG payload = payloadLeft;
            // version and flags, entry count, then the first entry's size and format
            if (ReadPayload(16, payloadLeft) == 16) {
                const std::uint32_t entries = Be32(m_scratch + 4);
                const std::uint32_t entrySize = Be32(m_scratch + 8);
                // The entry must fit in what follows the first 8 bytes. Sixteen bytes were read,
                // so payload is at least 16 and the subtraction cannot wrap.
                if (entries >= 1 && entrySize >= 8 && entrySize <= payload - 8)
                    track->codec = MAKEFOURCC(static_cast<char>(m_scratch[12]), static_cast<char>(m_scratch[13]),
                                              static_cast<char>(m_scratch[14]), static_cast<char>(m_scratch[15]));
            }
        }
    } else if (track && m_path == "moov/trak/mdia/minf/stbl/stsz/") {
        // version and flags, sample_size, sample_count
        if (ReadPayload(12, payloadLeft) == 12)
            track->sampleCount = Be32(m_scratch + 8);
    } else {
        return IsContainer();
    }
    return false;
}

void CMp4InfoReader::ParseTrackHeader(std::size_t size)
{
    MP4TRACK* track = LastTrack();
    const BYTE version = m_scratch[0];
    // Versions from 128 up count as the short layout, as if the byte were signed.
    const bool longLayout = version >= 1 && version <= 127;
    const std::size_t matrixAt = longLayout ? kTrackHeaderMatrix1 : kTrackHeaderMatrix0;
    // A header that is cut short gives a size of 0 by 0 and a zero matrix, never a partly filled
    // one.
    if (size < (longLayout ? kTrackHeaderSize1 : kTrackHeaderSize0)) {
        track->width = track->height = 0;
        std::fill(std::begin(track->matrix), std::end(track->matrix), 0);
        return;
    }
    for (int i = 0; i < 9; ++i)
        track->matrix[i] = static_cast<int>(Be32(m_scratch + matrixAt + 4 * i));
    // Width and height are 16.16 fixed point and the fraction is dropped: 0x01400000 gives 320.
    track->width = static_cast<int>(Be32(m_scratch + matrixAt + 36) >> 16);
    track->height = static_cast<int>(Be32(m_scratch + matrixAt + 40) >> 16);
}

void CMp4InfoReader::ParseMediaHeader(std::size_t size)
{
    MP4TRACK* track = LastTrack();
    std::uint32_t timescale = 0;
    std::uint64_t duration = 0;
    // The short layout needs 24 bytes and the long one 36, because its two times and the duration
    // take 8 bytes each. Another version or a shorter box leaves the track's values as they were.
    if (m_scratch[0] == 0 && size >= 24) {
        timescale = Be32(m_scratch + 12);
        duration = Be32(m_scratch + 16);
    } else if (m_scratch[0] == 1 && size >= 36) {
        timescale = Be32(m_scratch + 20);
        duration = Be64(m_scratch + 24);
    } else {
        return;
    }
    track->timescale = timescale;
    // The result is in seconds: 2000 at a timescale of 1000 gives 2.0. A timescale of 0 divides by
    // 1 instead, so the duration stays finite.
    track->duration = static_cast<double>(duration) / (timescale < 2 ? 1.0 : static_cast<double>(timescale));
}

// Goes by the order in the file, so the first track of a kind stands for that kind.
const CMp4InfoReader::MP4TRACK* CMp4InfoReader::FirstTrack(const char* handler) const
{
    for (INT_PTR i = 0; i < m_tracks.GetSize(); ++i)
        if (m_tracks[i].handlerType == handler)
            return &m_tracks[i];
    return nullptr;
}

BOOL CMp4InfoReader::HasVideo() const
{
    return FirstTrack("vide") ? TRUE : FALSE;
}

BOOL CMp4InfoReader::HasAudio() const
{
    return FirstTrack("soun") ? TRUE : FALSE;
}

DWORD CMp4InfoReader::GetVideoCodec() const
{
    const MP4TRACK* track = FirstTrack("vide");
    return track ? track->codec : 0;
}

void CMp4InfoReader::GetVideoSize(int& width, int& height) const
{
    const MP4TRACK* track = FirstTrack("vide");
    width = track ? track->width : 0;
    height = track ? track->height : 0;
}

double CMp4InfoReader::GetVideoDuration() const
{
    const MP4TRACK* track = FirstTrack("vide");
    return track ? track->duration : 0;
}

double CMp4InfoReader::GetVideoFrameRate() const
{
    const MP4TRACK* track = FirstTrack("vide");
    // An average over the whole track: 50 samples in 2 seconds give 25. A duration of 0 gives 0
    // instead of a division by zero.
    return track && track->duration != 0 ? track->sampleCount / track->duration : 0;
}

void CMp4InfoReader::GetVideoMatrix(int matrix[9]) const
{
    // Without a video track the caller's array stays as it was, so callers fill it beforehand.
    // With several, each copy replaces the one before.
    for (INT_PTR i = 0; i < m_tracks.GetSize(); ++i)
        if (m_tracks[i].handlerType == "vide")
            std::copy(std::begin(m_tracks[i].matrix), std::end(m_tracks[i].matrix), matrix);
}

double CMp4InfoReader::GetAudioDuration() const
{
    const MP4TRACK* track = FirstTrack("soun");
    return track ? track->duration : 0;
}

DWORD CMp4InfoReader::GetAudioTimescale() const
{
    const MP4TRACK* track = FirstTrack("soun");
    // The value as stored in the file, without the lower bound of 1 used for the duration.
    return track ? track->timescale : 0;
}
