// Encoding and reading of the frames between window processes.

#include "platform/ui/cross_process_frames.h"

namespace Ui::Detail::Frames {
namespace {

constexpr unsigned char kMagic0 = 'U';
constexpr unsigned char kMagic1 = 'W';

// Shifting out the lowest byte first fixes the wire order whatever the host's own byte order:
// 0x10024 goes out as 24 00 01 00.
void Put32(std::vector<unsigned char>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void Put64(std::vector<unsigned char>& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Moves p past the four bytes it read, so a run of calls walks the body field by field. It checks
// no bounds; ParseFrame makes sure the bytes are there first.
std::uint32_t Get32(const unsigned char*& p)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    p += 4;
    return v;
}

std::uint64_t Get64(const unsigned char*& p)
{
    // The low half is read in a statement of its own because C++ leaves the order of two calls
    // within one expression open.
    const std::uint64_t low = Get32(p);
    return low | (static_cast<std::uint64_t>(Get32(p)) << 32);
}

// length counts the body alone; the four single bytes and this number make up kHeaderSize.
void PutHeader(std::vector<unsigned char>& out, Kind kind, std::uint32_t length)
{
    out.push_back(kMagic0);
    out.push_back(kMagic1);
    out.push_back(kVersion);
    out.push_back(kind);
    Put32(out, length);
}

} // namespace

// Order and widths must match the reads in ParseFrame. Six 32-bit fields, two 64-bit and five
// 32-bit give 24 + 16 + 20 = 60 bytes, which is kRequestSize.
void AppendRequest(std::vector<unsigned char>& out, Kind kind, const Request& r)
{
    PutHeader(out, kind, kRequestSize);
    Put32(out, r.id);
    Put32(out, r.window);
    Put32(out, r.op);
    Put32(out, r.message);
    Put32(out, r.flags);
    Put32(out, r.senderThread);
    Put64(out, r.wParam);
    Put64(out, r.lParam);
    // Signed values travel as their two's complement bits: -32000 goes out as 0xFFFF8300 and the
    // cast in ParseFrame turns it back.
    Put32(out, static_cast<std::uint32_t>(r.x));
    Put32(out, static_cast<std::uint32_t>(r.y));
    Put32(out, static_cast<std::uint32_t>(r.cx));
    Put32(out, static_cast<std::uint32_t>(r.cy));
    Put32(out, r.insertAfter);
}

void AppendReply(std::vector<unsigned char>& out, const Reply& r)
{
    PutHeader(out, kReply, kReplySize);
    Put32(out, r.id);
    Put32(out, r.status);
    Put64(out, r.result);
}

// kNeedMore leaves both outputs untouched. kMalformed can leave *frame partly filled, because
// status and op are checked after they are stored.
ParseResult ParseFrame(const unsigned char* data, std::size_t size, Frame* frame, std::size_t* consumed)
{
    // Each byte of the header is checked as soon as it is there, so that
    // garbage is refused without waiting for more.
    if (size >= 1 && data[0] != kMagic0)
        return ParseResult::kMalformed;
    if (size >= 2 && data[1] != kMagic1)
        return ParseResult::kMalformed;
    if (size >= 3 && data[2] != kVersion)
        return ParseResult::kMalformed;
    if (size >= 4 && data[3] != kRequest && data[3] != kOneWay && data[3] != kReply)
        return ParseResult::kMalformed;
    if (size < kHeaderSize)
        return ParseResult::kNeedMore;
    const Kind kind = static_cast<Kind>(data[3]);
    const unsigned char* p = data + 4;
    const std::uint32_t length = Get32(p);
    const std::size_t expected = kind == kReply ? kReplySize : kRequestSize;
    // Checked before the body is waited for, so a huge length is refused at once instead of making
    // the caller buffer towards it.
    if (length != expected)
        return ParseResult::kMalformed;
    // The subtraction cannot wrap, since size is at least kHeaderSize by now.
    if (size - kHeaderSize < length)
        return ParseResult::kNeedMore;
    frame->kind = kind;
    if (kind == kReply) {
        frame->reply.id = Get32(p);
        frame->reply.status = Get32(p);
        frame->reply.result = Get64(p);
        if (frame->reply.status > kAccessDenied)
            return ParseResult::kMalformed;
    } else {
        Request& r = frame->request;
        r.id = Get32(p);
        r.window = Get32(p);
        r.op = Get32(p);
        r.message = Get32(p);
        r.flags = Get32(p);
        r.senderThread = Get32(p);
        r.wParam = Get64(p);
        r.lParam = Get64(p);
        r.x = static_cast<std::int32_t>(Get32(p));
        r.y = static_cast<std::int32_t>(Get32(p));
        r.cx = static_cast<std::int32_t>(Get32(p));
        r.cy = static_cast<std::int32_t>(Get32(p));
        r.insertAfter = Get32(p);
        // A new op must move kOpLast, or its frames are refused here.
        if (r.op < kOpMessage || r.op > kOpLast)
            return ParseResult::kMalformed;
    }
    *consumed = kHeaderSize + length;
    return ParseResult::kFrame;
}

} // namespace Ui::Detail::Frames
