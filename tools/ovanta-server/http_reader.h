#pragma once
// Buffered reading of requests from a channel: the head up to its blank
// line, bodies of a given length, and chunked bodies. Bytes read past the
// current request stay buffered for the next one (keep-alive).

#include "tools/ovanta-server/channel.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Vorlane::OvantaServer {

class HttpReader {
public:
    explicit HttpReader(Channel& channel) : m_channel(channel) {}

    enum class HeadResult { Ok, NoRequest, TooLarge, Incomplete };

    // Reads the head; head gets its text without the final blank line.
    // NoRequest: the peer closed or stayed idle before sending a byte.
    // Bytes of a next request are already read.
    bool HasBuffered() const { return !m_buffer.empty(); }

    HeadResult ReadHead(std::string& head, size_t maxBytes, int idleTimeoutMs, int timeoutMs);

    // Delivers the next `length` bytes to sink in blocks of at most maxBlock.
    // The sink returns false to stop early. delivered counts what was given.
    using Sink = std::function<bool(std::string_view block)>;
    IoStatus ReadBody(uint64_t length, size_t maxBlock, int timeoutMs, const Sink& sink, uint64_t& delivered);

    // Decodes a chunked body into body (at most maxBytes). Error text on failure.
    bool ReadChunked(std::string& body, uint64_t maxBytes, int timeoutMs, std::string& error);

private:
    IoStatus Fill(int timeoutMs);
    bool ReadLine(std::string& line, size_t maxBytes, int timeoutMs);

    static constexpr size_t kBodyBlockBytes = 256 * 1024;

    Channel& m_channel;
    std::string m_buffer;
    std::vector<char> m_block; // body bytes read past the buffer
};

} // namespace Vorlane::OvantaServer
