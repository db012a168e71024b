#pragma once
// Frames between the window processes of one account (internal).
//
// A frame is an 8-byte header (magic "UW", version 1, kind, body length; the
// length little-endian) and a body whose length the kind fixes. Requests ask
// the receiving process to do something with one of its windows; a reply
// answers a request by its id. Anything else is malformed, and a malformed
// frame ends the connection it came on.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Ui::Detail::Frames {

constexpr std::size_t kHeaderSize = 8;
constexpr std::uint8_t kVersion = 1;

enum Kind : std::uint8_t {
    kRequest = 1,   // answered with a reply
    kOneWay = 2,    // not answered (posts, notifications)
    kReply = 3,
};

enum Op : std::uint32_t {
    kOpMessage = 1,          // run message on the window's thread (a send)
    kOpPost = 2,             // post message to the window's queue
    kOpShow = 3,             // ShowWindow(window, message)
    kOpSetPos = 4,           // SetWindowPos(window, insertAfter, x, y, cx, cy, flags)
    kOpForeground = 5,       // make the window's top-level the foreground window
    kOpLoseForeground = 6,   // the foreground went to window wParam of thread lParam
    kOpIsWindow = 7,         // does the window (a child, say) still exist
    kOpLast = kOpIsWindow,
};

enum Status : std::uint32_t {
    kOk = 0,
    kInvalidWindow = 1,
    kAccessDenied = 2,
};

struct Request {
    std::uint32_t id = 0;
    std::uint32_t window = 0;
    std::uint32_t op = 0;
    std::uint32_t message = 0;
    std::uint32_t flags = 0;
    std::uint32_t senderThread = 0;
    std::uint64_t wParam = 0;
    std::uint64_t lParam = 0;
    std::int32_t x = 0, y = 0, cx = 0, cy = 0;
    std::uint32_t insertAfter = 0;
};
constexpr std::size_t kRequestSize = 60;

struct Reply {
    std::uint32_t id = 0;
    std::uint32_t status = kOk;
    std::uint64_t result = 0;
};
constexpr std::size_t kReplySize = 16;

struct Frame {
    Kind kind = kRequest;
    Request request;   // kRequest, kOneWay
    Reply reply;       // kReply
};

void AppendRequest(std::vector<unsigned char>& out, Kind kind, const Request& request);
void AppendReply(std::vector<unsigned char>& out, const Reply& reply);

enum class ParseResult { kNeedMore, kFrame, kMalformed };
// Reads the first frame of data. kFrame sets *consumed to its size.
ParseResult ParseFrame(const unsigned char* data, std::size_t size, Frame* frame, std::size_t* consumed);

} // namespace Ui::Detail::Frames
