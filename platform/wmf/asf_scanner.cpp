/*
 * Repairs an ASF file in place: cuts off what follows its last whole data packet, appends a fresh
 * index and corrects the sizes, counts and durations in its header. RepairFile drives the work.
 * ScanFile checks the header objects, walks the fixed-size packets through ParsePacket and gathers
 * the results in a Scan, from which SimpleIndexObject builds the bytes to append. Nothing is
 * written until the scan has succeeded, and the index is synced before the header is patched to
 * count it. ScanFile reaches the bytes through a callback, so it works on memory as well as on a
 * file.
 */
#include "platform/wmf/asf_scanner.h"

#include "platform/mmtypes/media_errors.h"
#include "platform/win32/file_api.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace Wmf::Asf {
namespace {

log4cxx::LoggerPtr AsfScannerLog() { return log4cxx::Logger::getLogger("Wmf.Asf"); }

// Read and Put copy fields byte for byte without swapping, so on a big-endian machine each number
// would come out reversed.
static_assert(std::endian::native == std::endian::little, "ASF fields are read as little-endian memory");

constexpr GUID kHeaderObject = Win32::MakeGuid("{75B22630-668E-11CF-A6D9-00AA0062CE6C}");
constexpr GUID kDataObject = Win32::MakeGuid("{75B22636-668E-11CF-A6D9-00AA0062CE6C}");
constexpr GUID kFileProperties = Win32::MakeGuid("{8CABDCA1-A947-11CF-8EE4-00C00C205365}");
constexpr GUID kStreamProperties = Win32::MakeGuid("{B7DC0791-A9B7-11CF-8EE6-00C00C205365}");
constexpr GUID kVideoMedia = Win32::MakeGuid("{BC19EFC0-5B4D-11CF-A8FD-00805F5C442B}");
constexpr GUID kSimpleIndex = Win32::MakeGuid("{33000890-E5B1-11CF-89F4-00A0C90349CB}");
// Top-level objects that may follow the data object.
constexpr GUID kIndexObjects[] = {
    kSimpleIndex,
    Win32::MakeGuid("{D6E229D3-35DA-11D1-9034-00A0C90349BE}"), // index
    Win32::MakeGuid("{FEB103F8-12AD-4C64-840F-2A1D2F7AD48C}"), // media object index
    Win32::MakeGuid("{3CB73FD0-0C4A-4803-953D-EDF7B6228F0C}"), // timecode index
};

// A 16-byte GUID and an 8-byte size, which counts these 24 bytes too.
constexpr std::uint64_t kObjectHeader = 24;
// The object header, then a 16-byte file ID, an 8-byte packet count at offset 40 and two more
// bytes; the first packet follows directly.
constexpr std::uint64_t kDataHeader = 50;
// The header's size comes from the file and decides an allocation in ScanFile, so it is capped
// before use.
constexpr std::uint64_t kMaxHeaderSize = 64u << 20;
constexpr std::uint32_t kMaxPacketSize = 1u << 20;
constexpr std::uint64_t kFilePropertiesSize = kObjectHeader + 80;
constexpr std::uint64_t kIndexInterval = 10000000; // 100 ns: one second
constexpr std::uint64_t kIndexEntryBytes = 6;
// Packets are read in blocks of whole packets up to this size: with 8000-byte packets, 524 per
// read.
constexpr std::size_t kReadBlock = 4u << 20;

template <class T>
T Read(const std::uint8_t* at)
{
    // Copying avoids an unaligned access, as fields start at any byte offset. The caller must
    // already know that sizeof(T) bytes are there.
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <class T>
void Put(std::vector<std::uint8_t>& bytes, T value)
{
    // The argument's type decides how many bytes are appended, so callers must pass exactly the
    // field's width; a size_t given for a 4-byte count would shift everything after it.
    const auto* at = reinterpret_cast<const std::uint8_t*>(&value);
    bytes.insert(bytes.end(), at, at + sizeof value);
}

// A bounded reader over one packet.
class Cursor {
public:
    Cursor(const std::uint8_t* bytes, std::size_t end) : m_bytes(bytes), m_end(end) {}
    // A failure sticks: after one overrun Take returns 0 and nothing moves any more. ParsePacket
    // can therefore read several fields in a row and test once.
    bool ok() const { return m_ok; }
    std::size_t at() const { return m_at; }
    // Can only bring the end nearer, so a limit never opens bytes beyond the packet.
    void Limit(std::size_t end) { m_end = std::min(m_end, end); }
    std::size_t end() const { return m_end; }

    // Reads a field whose width is given by a two-bit code: absent (0), one, two or four bytes.
    // The mask lets callers pass a shifted flag byte as it is: flags 0x08 shifted right by 3 gives
    // 1, a one-byte field.
    std::uint32_t Var(int type)
    {
        switch (type & 3) {
        case 0:
            return 0;
        case 1:
            return Take<std::uint8_t>();
        case 2:
            return Take<std::uint16_t>();
        default:
            return Take<std::uint32_t>();
        }
    }
    template <class T>
    T Take()
    {
        // Should the position lie beyond the end, the subtraction wraps to a huge number and
        // passes the first test; the comparison after it catches that case.
        if (!m_ok || m_end - m_at < sizeof(T) || m_at > m_end) {
            m_ok = false;
            return 0;
        }
        const T value = Read<T>(m_bytes + m_at);
        m_at += sizeof(T);
        return value;
    }
    void Skip(std::size_t count)
    {
        // Compares with what is left instead of adding first, so a huge count taken from the file
        // cannot wrap the position.
        if (!m_ok || m_at > m_end || m_end - m_at < count)
            m_ok = false;
        else
            m_at += count;
    }

private:
    const std::uint8_t* m_bytes;
    std::size_t m_end;
    std::size_t m_at = 0;
    bool m_ok = true;
};

// Reads 16 bytes without a check of its own; ScanFile tests the packet size before calling.
bool IsIndexObject(const std::uint8_t* bytes)
{
    const GUID guid = Read<GUID>(bytes);
    return std::any_of(std::begin(kIndexObjects), std::end(kIndexObjects),
                       [&](const GUID& known) { return IsEqualGUID(guid, known); });
}

HRESULT Invalid(const char* reason)
{
    LOG4CXX_WARN(AsfScannerLog(), "ScanFile(): " << reason);
    return MF_E_INVALID_FILE_FORMAT;
}

// Key frames of the indexed stream: where each starts and how many packets it spans.
struct KeyFrame {
    std::uint32_t time = 0;
    std::uint64_t packet = 0;
    // Starts equal to packet and moves on as later fragments of the same object turn up.
    std::uint64_t lastPacket = 0;
};

} // namespace

// Describes the payloads of one packet without copying their data. On false, packet may already
// hold some payloads, so the caller must not use them.
bool ParsePacket(const std::uint8_t* bytes, std::size_t packetSize, Packet& packet)
{
    packet = Packet{};
    Cursor cursor(bytes, packetSize);
    std::uint8_t flags = cursor.Take<std::uint8_t>();
    if (flags & 0x80) {
        // Error correction data first, then the payload parsing information.
        if (flags & 0x60)
            return false;
        // The low four bits count the correction bytes. With a first byte of 0x82 two bytes are
        // skipped and the parsing flags are read at offset 3.
        cursor.Skip(flags & 0x0F);
        flags = cursor.Take<std::uint8_t>();
    }
    const std::uint8_t properties = cursor.Take<std::uint8_t>();
    const bool multiple = flags & 0x01;
    const std::uint32_t packetLength = cursor.Var(flags >> 5);
    // The value is not needed, but the field has to be consumed, or the padding length would be
    // read from the wrong place.
    cursor.Var(flags >> 1); // sequence
    std::uint32_t padding = cursor.Var(flags >> 3);
    packet.sendTime = cursor.Take<std::uint32_t>();
    packet.duration = cursor.Take<std::uint16_t>();
    if (!cursor.ok() || packetLength > packetSize)
        return false;
    // A packet that states a length below the fixed size leaves the rest unused, which counts as
    // padding: 8000 bytes with a stated length of 7000 and 10 bytes of padding give 1010.
    if (packetLength != 0)
        padding += static_cast<std::uint32_t>(packetSize - packetLength);
    if (padding > packetSize - cursor.at())
        return false;
    // A single payload carries no length and runs to the cursor's end, so the padding must be cut
    // off before any payload is read.
    cursor.Limit(packetSize - padding);
    // These widths hold for every payload of the packet. Properties 0x5D, for example, mean a
    // one-byte replicated length, a four-byte offset and a one-byte object number.
    const int replicatedType = properties & 3, offsetType = (properties >> 2) & 3, objectType = (properties >> 4) & 3;
    int count = 1, lengthType = 0;
    if (multiple) {
        // The low six bits count the payloads and the top two give the width of their length
        // fields: 0x82 means two payloads with two-byte lengths. Width code 0 is refused, since
        // the payloads could not be told apart.
        const std::uint8_t payloadFlags = cursor.Take<std::uint8_t>();
        count = payloadFlags & 0x3F;
        lengthType = payloadFlags >> 6;
        if (lengthType == 0 || count == 0)
            return false;
    }
    for (int i = 0; i < count && cursor.ok(); ++i) {
        const std::uint8_t streamByte = cursor.Take<std::uint8_t>();
        Payload payload;
        payload.stream = streamByte & 0x7F;
        payload.keyFrame = (streamByte & 0x80) != 0;
        payload.object = cursor.Var(objectType);
        const std::uint32_t offset = cursor.Var(offsetType);
        const std::uint32_t replicated = cursor.Var(replicatedType);
        if (!cursor.ok())
            return false;
        if (replicated == 1) {
            // Compressed payload: the offset field is the time, then sub-payloads.
            cursor.Take<std::uint8_t>(); // time delta
            const std::size_t length = multiple ? cursor.Var(lengthType) : cursor.end() - cursor.at();
            const std::size_t stop = cursor.at() + length;
            if (!cursor.ok() || stop > cursor.end())
                return false;
            // Each sub-payload is a size byte followed by one whole object, and the object number
            // rises by one each time: three of them starting at object 7 become 7, 8 and 9.
            while (cursor.ok() && cursor.at() < stop) {
                const std::uint8_t size = cursor.Take<std::uint8_t>();
                cursor.Skip(size);
                Payload object = payload;
                object.offset = 0;
                object.objectSize = size;
                object.time = offset;
                object.hasTime = true;
                packet.payloads.push_back(object);
                ++payload.object;
            }
            // A last size byte that leads past the stated length means that the two disagree, and
            // the next payload would be read from the wrong place.
            if (cursor.at() != stop)
                return false;
            continue;
        }
        payload.offset = offset;
        // The replicated data begins with the object's size and its presentation time in
        // milliseconds; anything beyond these eight bytes is stepped over.
        if (replicated >= 8) {
            if (cursor.end() - cursor.at() < replicated)
                return false;
            payload.objectSize = cursor.Take<std::uint32_t>();
            payload.time = cursor.Take<std::uint32_t>();
            payload.hasTime = true;
            cursor.Skip(replicated - 8);
        } else {
            // No time is set here, and ScanFile takes a payload as the start of an object only if
            // it has one.
            cursor.Skip(replicated);
        }
        const std::size_t length = multiple ? cursor.Var(lengthType) : cursor.end() - cursor.at();
        cursor.Skip(length);
        if (!cursor.ok())
            return false;
        packet.payloads.push_back(payload);
    }
    return cursor.ok();
}

// The last object's start plus one usual object length, turned from milliseconds into 100 ns
// units: 4960 ms and 40 ms give 50000000. The preroll is still included.
std::uint64_t Scan::PlayDuration() const { return (lastTime + frameTime) * 10000; }

// The callback must deliver all the bytes asked for or return false. scan is reset first and may
// be partly filled after a failure. stop and progress may be null; a stop ends the scan with
// E_ABORT.
HRESULT ScanFile(const ReadFunction& read, std::uint64_t fileSize, const std::atomic<bool>* stop,
                 const ProgressFunction& progress, Scan& scan)
{
    scan = Scan{};
    scan.fileSize = fileSize;
    std::uint8_t start[30];
    if (fileSize < sizeof start || !read(0, start, sizeof start))
        return Invalid("the file is shorter than an ASF header");
    if (!IsEqualGUID(Read<GUID>(start), kHeaderObject))
        return Invalid("the file does not start with an ASF header object");
    const std::uint64_t headerSize = Read<std::uint64_t>(start + 16);
    // Must come before the subtraction and the allocation below, both of which rely on headerSize
    // being within the file.
    if (headerSize < sizeof start || headerSize > kMaxHeaderSize || headerSize > fileSize)
        return Invalid("the header is cut or its size is out of range");
    if (fileSize - headerSize < kDataHeader)
        return Invalid("the data object's header is cut");
    // The data object's header is read along with the file's header, so its GUID can be checked at
    // header[headerSize] without another read.
    std::vector<std::uint8_t> header(static_cast<std::size_t>(headerSize + kDataHeader));
    if (!read(0, header.data(), header.size()))
        return Invalid("the header cannot be read");

    int indexedStream = -1;
    bool haveProperties = false;
    for (std::uint64_t at = sizeof start; at < headerSize;) {
        if (headerSize - at < kObjectHeader)
            return Invalid("a header object is cut");
        const GUID guid = Read<GUID>(&header[at]);
        const std::uint64_t size = Read<std::uint64_t>(&header[at + 16]);
        // The lower bound also keeps the loop going forward: an object of size 0 would be read
        // again and again.
        if (size < kObjectHeader || size > headerSize - at)
            return Invalid("a header object's size is out of range");
        const std::uint8_t* data = &header[at + kObjectHeader];
        if (IsEqualGUID(guid, kFileProperties)) {
            if (size < kFilePropertiesSize)
                return Invalid("the file properties object is too short");
            haveProperties = true;
            scan.filePropertiesAt = at;
            scan.fileId = Read<GUID>(data);
            scan.preroll = Read<std::uint64_t>(data + 56);
            scan.flags = Read<std::uint32_t>(data + 64);
            const std::uint32_t minimum = Read<std::uint32_t>(data + 68);
            const std::uint32_t maximum = Read<std::uint32_t>(data + 72);
            // A packet's position is computed by multiplying its number by the packet size, which
            // works only if all packets are equally long.
            if (minimum != maximum || minimum == 0 || minimum > kMaxPacketSize)
                return Invalid("the packets are not of one size within the limit");
            scan.packetSize = minimum;
        } else if (IsEqualGUID(guid, kStreamProperties) && size >= kObjectHeader + 50 && indexedStream < 0) {
            // The first video stream found is the one indexed. The low seven bits of the word at
            // offset 48 are its number.
            if (IsEqualGUID(Read<GUID>(data), kVideoMedia))
                indexedStream = Read<std::uint16_t>(data + 48) & 0x7F;
        }
        at += size;
    }
    if (!haveProperties)
        return Invalid("the header has no file properties object");
    if (!IsEqualGUID(Read<GUID>(&header[headerSize]), kDataObject))
        return Invalid("no data object follows the header");
    scan.headerSize = headerSize;

    const std::uint64_t dataStart = headerSize + kDataHeader;
    // Counts whole packets, so a partial one at the end is left out: 245000 bytes after dataStart
    // hold 30 packets of 8000. The division relies on the file properties having supplied a
    // non-zero packet size.
    const std::uint64_t available = (fileSize - dataStart) / scan.packetSize;
    std::vector<KeyFrame> keys;
    std::map<std::pair<int, std::uint32_t>, std::size_t> openKeys; // (stream, object) -> keys index
    std::vector<std::uint32_t> streamTimes;
    std::vector<std::uint8_t> block;
    Packet packet;
    int reported = -1;
    const std::size_t perBlock = std::max<std::size_t>(1, kReadBlock / scan.packetSize);
    bool ended = false;
    for (std::uint64_t first = 0; first < available && !ended; first += perBlock) {
        if (stop && stop->load())
            return E_ABORT;
        const std::uint64_t count = std::min<std::uint64_t>(perBlock, available - first);
        block.resize(static_cast<std::size_t>(count * scan.packetSize));
        if (!read(dataStart + first * scan.packetSize, block.data(), block.size()))
            return Invalid("a data packet cannot be read");
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint8_t* bytes = &block[static_cast<std::size_t>(i * scan.packetSize)];
            const std::uint64_t number = first + i;
            // An index already in the file starts where the next packet would; without this test
            // it would be counted as packets.
            if (scan.packetSize >= 16 && IsIndexObject(bytes)) {
                ended = true;
                break;
            }
            // Counted before parsing, because an unreadable packet still takes up its place, and
            // later packets keep their numbers.
            ++scan.packets;
            if (!ParsePacket(bytes, scan.packetSize, packet)) {
                if (scan.unparsed++ == 0)
                    LOG4CXX_WARN(AsfScannerLog(), "ScanFile(): packet " << number << " cannot be parsed; it is kept, "
                                                                 << "not indexed");
                continue;
            }
            for (const Payload& payload : packet.payloads) {
                // Without a video stream, as in a recording with sound alone, the stream of the
                // first payload is indexed.
                if (indexedStream < 0)
                    indexedStream = payload.stream;
                // Done before the stream filter, so the duration covers whichever stream runs
                // longest.
                if (payload.hasTime)
                    scan.lastTime = std::max<std::uint64_t>(scan.lastTime, payload.time);
                if (payload.stream != indexedStream)
                    continue;
                const auto key = std::make_pair(payload.stream, payload.object);
                if (payload.offset == 0 && payload.hasTime) {
                    streamTimes.push_back(payload.time);
                    // Only the latest object can still grow. Object numbers may be as narrow as
                    // one byte and then repeat after 256 objects; a key frame left open would be
                    // stretched to a much later packet.
                    openKeys.clear();
                    if (payload.keyFrame) {
                        keys.push_back({payload.time, number, number});
                        openKeys[key] = keys.size() - 1;
                    }
                } else if (auto open = openKeys.find(key); open != openKeys.end()) {
                    keys[open->second].lastPacket = number;
                }
            }
        }
        if (progress && available > 0) {
            const int percent = static_cast<int>(std::min<std::uint64_t>(100, (first + count) * 100 / available));
            if (percent > reported) {
                reported = percent;
                progress(percent);
            }
        }
    }
    if (scan.unparsed > 1)
        LOG4CXX_WARN(AsfScannerLog(), "ScanFile(): " << scan.unparsed << " packets could not be parsed");

    // The usual spacing of the indexed stream's objects.
    if (streamTimes.size() >= 2) {
        std::vector<std::uint32_t> steps;
        for (std::size_t i = 1; i < streamTimes.size(); ++i)
            if (streamTimes[i] > streamTimes[i - 1])
                steps.push_back(streamTimes[i] - streamTimes[i - 1]);
        if (!steps.empty()) {
            // The median ignores pauses: steps of 40, 40, 1200, 40 and 40 ms give 40, where the
            // average would be 272. nth_element finds it without sorting everything.
            std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
            scan.frameTime = steps[steps.size() / 2];
        }
    }
    // One entry per second of presentation time: the last key frame at or
    // before it (the first one before any). The times are the file's claim:
    // the index is never larger than the packets it stands for.
    if (!keys.empty()) {
        // The extra entry is for second 0: a last time of 4960 ms gives five entries, for seconds
        // 0 to 4.
        const std::uint64_t claimed = scan.lastTime / 1000 + 1;
        // One packet of 8000 bytes allows 1333 entries, so a single damaged time stamp cannot make
        // the index huge.
        const std::uint64_t bySize = std::max<std::uint64_t>(1, scan.packets * scan.packetSize / kIndexEntryBytes);
        const std::uint64_t entries = std::min(claimed, bySize);
        if (entries < claimed)
            LOG4CXX_WARN(AsfScannerLog(), "ScanFile(): a presentation time of " << scan.lastTime << " ms in "
                                          << scan.packets << " packets; the index stops after " << entries << " s");
        std::size_t k = 0;
        for (std::uint64_t i = 0; i < entries; ++i) {
            // k never goes back, so one pass over the key frames serves all entries. With key
            // frames at 0, 2500 and 5000 ms, seconds 0 to 2 use the first and second 3 uses the
            // one at 2500.
            while (k + 1 < keys.size() && keys[k + 1].time <= i * 1000)
                ++k;
            const KeyFrame& frame = keys[k];
            // Both ends count: a key frame in packets 12 to 14 spans 3. The entry has 16 bits for
            // this, so larger spans are stored as 65535.
            const std::uint64_t span = frame.lastPacket - frame.packet + 1;
            scan.index.push_back({static_cast<std::uint32_t>(frame.packet),
                                  static_cast<std::uint16_t>(std::min<std::uint64_t>(span, 0xFFFF))});
        }
    }
    return S_OK;
}

std::vector<std::uint8_t> SimpleIndexObject(const Scan& scan)
{
    std::vector<std::uint8_t> bytes;
    // The fixed part is the object header, file ID, interval, largest packet count and entry
    // count: 24 + 16 + 8 + 4 + 4. Five entries make 86 bytes. The Put calls below must keep this
    // order and these widths.
    const std::uint64_t size = 56 + 6 * static_cast<std::uint64_t>(scan.index.size());
    std::uint32_t maxCount = 0;
    for (const IndexEntry& entry : scan.index)
        maxCount = std::max<std::uint32_t>(maxCount, entry.count);
    Put(bytes, kSimpleIndex);
    Put(bytes, size);
    Put(bytes, scan.fileId);
    Put(bytes, kIndexInterval);
    Put(bytes, maxCount);
    Put(bytes, static_cast<std::uint32_t>(scan.index.size()));
    for (const IndexEntry& entry : scan.index) {
        Put(bytes, entry.packet);
        Put(bytes, entry.count);
    }
    return bytes;
}

namespace {

// Goes on after short writes and interrupted calls until all bytes are out. A size of 0 succeeds
// without a write, which RepairFile relies on when there is no index.
bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += put;
        size -= static_cast<std::size_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
    return true;
}

template <class T>
bool Patch(int fd, std::uint64_t offset, T value)
{
    // As with Put, the value's type sets how many bytes of the file are overwritten.
    return WriteAll(fd, reinterpret_cast<const std::uint8_t*>(&value), sizeof value, offset);
}

HRESULT FromErrno(const std::string& path)
{
    return HRESULT_FROM_WIN32(Win32::FileErrorFromErrno(errno, path));
}

} // namespace

HRESULT RepairFile(const std::string& path, const std::atomic<bool>* stop, const ProgressFunction& progress)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        LOG4CXX_WARN(AsfScannerLog(), "RepairFile(): cannot open " << path << ": " << std::strerror(errno));
        return FromErrno(path);
    }
    // Closes the descriptor on every way out of the function.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return FromErrno(path);
    if (!S_ISREG(status.st_mode))
        return E_INVALIDARG;
    const ReadFunction read = [fd](std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
        while (size > 0) {
            const ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            // A result of 0 is the end of the file; it counts as a failure because ScanFile
            // expects the whole range or nothing.
            if (got <= 0)
                return false;
            buffer += got;
            size -= static_cast<std::size_t>(got);
            offset += static_cast<std::uint64_t>(got);
        }
        return true;
    };
    int last = -1;
    // Passes on rising values only, so the caller sees 0, the scan scaled to at most 90, then 95
    // and 100, without repeats.
    auto report = [&](int percent) {
        if (progress && percent > last) {
            last = percent;
            progress(percent);
        }
    };
    report(0);
    Scan scan;
    // The scan takes the progress up to 90; writing takes the rest.
    if (const HRESULT hr = ScanFile(read, static_cast<std::uint64_t>(status.st_size), stop,
                                    [&](int percent) { report(percent * 90 / 100); }, scan);
        FAILED(hr))
        return hr;
    // The last point at which a stop is obeyed; from here on the file is being changed and the
    // repair runs to its end.
    if (stop && stop->load())
        return E_ABORT;

    // A file without a whole packet becomes an empty file: an index there
    // would be read as packets.
    const bool empty = scan.packets == 0;
    const std::vector<std::uint8_t> index = empty ? std::vector<std::uint8_t>() : SimpleIndexObject(scan);
    const std::uint64_t dataEnd = scan.DataEnd();
    // Cutting first removes a partial packet or an older index, so the new one directly follows
    // the last whole packet. The sync keeps a crash from leaving a header that counts an index not
    // yet on disk.
    if (::ftruncate(fd, static_cast<off_t>(dataEnd)) != 0 || !WriteAll(fd, index.data(), index.size(), dataEnd) ||
        ::fsync(fd) != 0) {
        LOG4CXX_WARN(AsfScannerLog(), "RepairFile(): the index cannot be written to " << path << ": " << std::strerror(errno));
        return FromErrno(path);
    }
    report(95);
    const std::uint64_t properties = scan.filePropertiesAt + kObjectHeader;
    const std::uint64_t play = scan.PlayDuration();
    const std::uint64_t prerollTime = scan.preroll * 10000;
    const std::uint32_t flags = (scan.flags & ~0x1u) | 0x2u; // seekable, not broadcast
    // Offsets within the file properties: 16 file size, 32 packet count, 40 play duration, 48 the
    // duration without preroll, 64 flags. A play time of 5000 ms with 3000 ms preroll leaves 2000
    // ms; a preroll that is not shorter gives 0 instead of wrapping. The last two writes set the
    // data object's size and packet count, which must agree with the file properties.
    const bool patched = Patch(fd, properties + 16, dataEnd + index.size()) &&
                         Patch(fd, properties + 32, scan.packets) && Patch(fd, properties + 40, play) &&
                         Patch(fd, properties + 48, play > prerollTime ? play - prerollTime : 0) &&
                         Patch(fd, properties + 64, flags) &&
                         Patch(fd, scan.headerSize + 16, kDataHeader + scan.packets * scan.packetSize) &&
                         Patch(fd, scan.headerSize + 40, scan.packets);
    if (!patched || ::fsync(fd) != 0) {
        LOG4CXX_WARN(AsfScannerLog(), "RepairFile(): the header of " << path << " cannot be patched: " << std::strerror(errno));
        return FromErrno(path);
    }
    report(100);
    if (empty) {
        LOG4CXX_WARN(AsfScannerLog(), "RepairFile(): " << path << " holds no whole data packet; left empty, without index");
        // S_FALSE passes SUCCEEDED, so a caller that cares about an empty recording has to compare
        // for it.
        return S_FALSE;
    }
    LOG4CXX_INFO(AsfScannerLog(), "RepairFile(): " << path << ": " << scan.packets << " packets, " << scan.index.size()
                                            << " index entries");
    return S_OK;
}

} // namespace Wmf::Asf
