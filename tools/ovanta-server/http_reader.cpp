/*
 * Cuts a channel's byte stream into request heads, sized bodies and chunked bodies. All reads
 * share m_buffer: Fill appends to it, and the readers take their part from its front, leaving the
 * rest for the next call. Calls must therefore follow the order of the message, head first and
 * then its body. ReadChunked is built on ReadLine and ReadBody.
 */
#include "tools/ovanta-server/http_reader.h"

#include <algorithm>

namespace Vorlane::OvantaServer {

IoStatus HttpReader::Fill(int timeoutMs)
{
    char block[65536];
    size_t received = 0;
    const IoStatus status = m_channel.Read(block, sizeof block, timeoutMs, received);
    if (status == IoStatus::Ok)
        m_buffer.append(block, received);
    return status;
}

HttpReader::HeadResult HttpReader::ReadHead(std::string& head, size_t maxBytes, int idleTimeoutMs, int timeoutMs)
{
    head.clear();
    size_t searchFrom = 0;
    for (;;) {
        const size_t end = m_buffer.find("\r\n\r\n", searchFrom);
        if (end != std::string::npos) {
            if (end > maxBytes)
                return HeadResult::TooLarge;
            head = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 4);
            return HeadResult::Ok;
        }
        if (m_buffer.size() > maxBytes)
            return HeadResult::TooLarge;
        // The blank line's four bytes may be split between two reads, so the search steps back
        // three: a buffer ending in CR LF CR is completed by a single LF.
        searchFrom = m_buffer.size() > 3 ? m_buffer.size() - 3 : 0;
        // Noted before Fill, since it picks both the timeout and the result: waiting for a first
        // byte uses the idle timeout and ends in NoRequest, while a head already begun ends in
        // Incomplete.
        const bool empty = m_buffer.empty();
        if (Fill(empty ? idleTimeoutMs : timeoutMs) != IoStatus::Ok)
            return empty ? HeadResult::NoRequest : HeadResult::Incomplete;
    }
}

// Ok is also returned when the sink stops early, so compare delivered with length to learn whether
// the whole body came. The block the sink stopped on counts as delivered.
IoStatus HttpReader::ReadBody(uint64_t length, size_t maxBlock, int timeoutMs, const Sink& sink, uint64_t& delivered)
{
    delivered = 0;
    // A block size of 0 would make left 0 and the loop would never advance.
    if (maxBlock == 0)
        maxBlock = 1;
    while (delivered < length) {
        const uint64_t left = std::min<uint64_t>(length - delivered, maxBlock);
        if (!m_buffer.empty()) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(left, m_buffer.size()));
            // The sink sees a view into m_buffer that the erase below invalidates, so it must copy
            // what it wants to keep.
            const bool more = sink(std::string_view(m_buffer).substr(0, take));
            m_buffer.erase(0, take);
            delivered += take;
            if (!more)
                return IoStatus::Ok;
            continue;
        }
        // Nothing buffered: read straight into the body block, never past the body's end.
        if (m_block.empty())
            m_block.resize(kBodyBlockBytes);
        size_t received = 0;
        const IoStatus status = m_channel.Read(m_block.data(), static_cast<size_t>(std::min<uint64_t>(left, m_block.size())),
                                               timeoutMs, received);
        if (status != IoStatus::Ok)
            return status;
        delivered += received;
        if (!sink(std::string_view(m_block.data(), received)))
            return IoStatus::Ok;
    }
    return IoStatus::Ok;
}

bool HttpReader::ReadLine(std::string& line, size_t maxBytes, int timeoutMs)
{
    for (;;) {
        const size_t end = m_buffer.find("\r\n");
        if (end != std::string::npos) {
            line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 2);
            return true;
        }
        // The limit applies while no CR LF is buffered; it stops a line without an end from
        // growing the buffer further.
        if (m_buffer.size() > maxBytes || Fill(timeoutMs) != IoStatus::Ok)
            return false;
    }
}

bool HttpReader::ReadChunked(std::string& body, uint64_t maxBytes, int timeoutMs, std::string& error)
{
    body.clear();
    for (int chunks = 0; chunks < 1000000; ++chunks) {
        std::string line;
        if (!ReadLine(line, 1024, timeoutMs)) {
            error = "chunk size line missing";
            return false;
        }
        const std::string sizeText = line.substr(0, line.find(';'));
        uint64_t size = 0;
        // Fifteen hex digits stay below 2^60, so neither size nor the sum with body.size() below
        // can overflow.
        if (sizeText.empty() || sizeText.size() > 15) {
            error = "bad chunk size";
            return false;
        }
        for (char c : sizeText) {
            const int digit = (c >= '0' && c <= '9') ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (digit < 0) {
                error = "bad chunk size";
                return false;
            }
            // For "1A" size goes from 0 to 1 and then to 1 * 16 + 10 = 26.
            size = size * 16 + static_cast<uint64_t>(digit);
        }
        if (size == 0) {
            // After the zero chunk, trailer lines are read and dropped until an empty line ends
            // the body.
            for (int trailers = 0; trailers < 100; ++trailers) {
                if (!ReadLine(line, 8192, timeoutMs)) {
                    error = "chunked body not ended";
                    return false;
                }
                if (line.empty())
                    return true;
            }
            error = "too many trailers";
            return false;
        }
        if (body.size() + size > maxBytes) {
            error = "chunked body over the limit";
            return false;
        }
        uint64_t delivered = 0;
        // This sink never stops early, so a short delivered count can only mean a failed read and
        // the status need not be looked at.
        ReadBody(size, 1 << 20, timeoutMs, [&](std::string_view block) { body.append(block); return true; }, delivered);
        std::string end;
        // Chunk data is followed by its own CR LF, which reads as an empty line; other text here
        // means the size did not match the data.
        if (delivered != size || !ReadLine(end, 2, timeoutMs) || !end.empty()) {
            error = "chunk data incomplete";
            return false;
        }
    }
    error = "too many chunks";
    return false;
}

} // namespace Vorlane::OvantaServer
