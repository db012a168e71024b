#pragma once
// Our own reader of ASF files, for re-indexing and repair. The header is
// read with every object bounded by its size and nothing trusted of its
// counts; then every whole data packet is parsed (payloads, key frames,
// times). A file cut short (a killed writer) or indexed before is repaired
// by cutting the partial last packet and any old index, appending a simple
// index of one-second entries and patching the header's sizes, counts,
// durations and flags. Nothing is written unless the scan succeeds, and a
// rerun gives the same bytes.

#include "platform/win32/errors.h"
#include "platform/win32/guid.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Wmf::Asf {

// Reads size bytes at offset; false when they cannot all be read.
using ReadFunction = std::function<bool(std::uint64_t offset, std::uint8_t* buffer, std::size_t size)>;
// Percent of the scan done, 0 to 100.
using ProgressFunction = std::function<void(int percent)>;

struct Payload {
    int stream = 0;
    bool keyFrame = false;
    std::uint32_t object = 0;     // media object number
    std::uint32_t offset = 0;     // into the media object
    std::uint32_t objectSize = 0; // 0 when the packet does not say
    std::uint32_t time = 0;       // presentation time, ms
    bool hasTime = false;
};

struct Packet {
    std::uint32_t sendTime = 0; // ms
    std::uint16_t duration = 0; // ms
    std::vector<Payload> payloads;
};

// Parses one data packet of packetSize bytes; false when it is malformed.
bool ParsePacket(const std::uint8_t* bytes, std::size_t packetSize, Packet& packet);

struct IndexEntry {
    std::uint32_t packet = 0;
    std::uint16_t count = 0;
};

struct Scan {
    std::uint64_t fileSize = 0;
    std::uint64_t headerSize = 0;        // the header object, where the data object starts
    std::uint64_t filePropertiesAt = 0;  // the file properties object
    GUID fileId{};
    std::uint64_t preroll = 0;           // ms
    std::uint32_t flags = 0;
    std::uint32_t packetSize = 0;
    std::uint64_t packets = 0;           // whole packets before any index or the cut
    std::uint64_t unparsed = 0;          // packets kept but not indexed
    std::uint64_t lastTime = 0;          // ms: the latest presentation time
    std::uint64_t frameTime = 0;         // ms: the indexed stream's usual spacing
    std::vector<IndexEntry> index;       // one entry per second

    std::uint64_t DataEnd() const { return headerSize + 50 + packets * packetSize; }
    std::uint64_t PlayDuration() const;  // 100 ns, preroll included
};

// Reads the file of fileSize bytes. MF_E_INVALID_FILE_FORMAT for a file
// that is no ASF file or whose header or data object is cut; E_ABORT once
// *stop is set.
HRESULT ScanFile(const ReadFunction& read, std::uint64_t fileSize, const std::atomic<bool>* stop,
                 const ProgressFunction& progress, Scan& scan);

// The simple index object the scan gives.
std::vector<std::uint8_t> SimpleIndexObject(const Scan& scan);

// Repairs the file at path in place (see above). progress goes from 0 to
// 100. A failure before writing leaves the file byte-identical. S_FALSE: the
// file held no whole packet and is left as an empty file without an index.
HRESULT RepairFile(const std::string& path, const std::atomic<bool>* stop, const ProgressFunction& progress);

} // namespace Wmf::Asf
