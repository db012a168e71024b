/*
 * Checks that what AppendRequest and AppendReply write is what ParseFrame reads back, and that
 * damaged input is refused. RequestBytes builds one well-formed request that the tests extend,
 * shorten or damage. Two frames in one buffer show that the consumed size leads to the next frame.
 * The prefix and damage tests keep apart the two ways of not getting a frame: waiting for more
 * bytes and giving up on the stream.
 */
#include "platform/ui/cross_process_frames.h"

#include <gtest/gtest.h>

namespace {

using namespace Ui::Detail::Frames;

std::vector<unsigned char> RequestBytes(Kind kind = kRequest, std::uint32_t op = kOpMessage)
{
    Request r;
    r.id = 7;
    r.window = 0x123456;
    r.op = op;
    r.message = 0xC123;
    r.wParam = 0x1122334455667788ull;
    // A negative value fills the upper half with ones, so a field cut to 32 bits on the way would
    // show.
    r.lParam = static_cast<std::uint64_t>(-5);
    r.x = -32000;
    r.insertAfter = 0xFFFFFFFFu;
    std::vector<unsigned char> out;
    AppendRequest(out, kind, r);
    return out;
}

TEST(CrossProcessFramesTest, RequestsAndRepliesComeBackAsWritten)
{
    std::vector<unsigned char> bytes = RequestBytes();
    AppendReply(bytes, Reply{7, kAccessDenied, 0xFFFFFFFFFFFFFFFFull});
    Frame frame;
    std::size_t used = 0;
    ASSERT_EQ(ParseFrame(bytes.data(), bytes.size(), &frame, &used), ParseResult::kFrame);
    EXPECT_EQ(used, kHeaderSize + kRequestSize);
    EXPECT_EQ(frame.kind, kRequest);
    EXPECT_EQ(frame.request.window, 0x123456u);
    EXPECT_EQ(frame.request.wParam, 0x1122334455667788ull);
    EXPECT_EQ(static_cast<std::int64_t>(frame.request.lParam), -5);
    EXPECT_EQ(frame.request.x, -32000);
    EXPECT_EQ(frame.request.insertAfter, 0xFFFFFFFFu);
    std::size_t second = 0;
    ASSERT_EQ(ParseFrame(bytes.data() + used, bytes.size() - used, &frame, &second), ParseResult::kFrame);
    EXPECT_EQ(frame.kind, kReply);
    EXPECT_EQ(frame.reply.status, kAccessDenied);
    EXPECT_EQ(frame.reply.result, 0xFFFFFFFFFFFFFFFFull);
}

TEST(CrossProcessFramesTest, EveryPrefixOfAFrameWaitsForMore)
{
    const std::vector<unsigned char> bytes = RequestBytes(kOneWay, kOpPost);
    Frame frame;
    std::size_t used = 0;
    // Runs from 0 to 67 bytes, so it stops inside the header as well as inside each field of the
    // body.
    for (std::size_t n = 0; n < bytes.size(); ++n)
        EXPECT_EQ(ParseFrame(bytes.data(), n, &frame, &used), ParseResult::kNeedMore) << n;
}

TEST(CrossProcessFramesTest, DamagedHeadersAndBodiesAreMalformed)
{
    // Offsets count from the start of the frame. Byte 7 is the top of the length, so 0x80 there
    // makes it 0x8000003C; byte 16 is the low byte of op, after 8 of header, 4 of id and 4 of
    // window.
    struct Case {
        const char* what;
        std::size_t offset;
        unsigned char value;
    } cases[] = {
        {"magic", 0, 'X'},
        {"second magic byte", 1, 0},
        {"version", 2, 2},
        {"kind", 3, 9},
        {"length", 4, 61},
        {"huge length", 7, 0x80},
        {"unknown op", 16, 99},
        {"op zero", 16, 0},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = RequestBytes();
        bytes[c.offset] = c.value;
        Frame frame;
        std::size_t used = 0;
        EXPECT_EQ(ParseFrame(bytes.data(), bytes.size(), &frame, &used), ParseResult::kMalformed) << c.what;
    }
    // Garbage is refused from its first byte, without waiting for a header.
    const unsigned char junk = 'G';
    Frame frame;
    std::size_t used = 0;
    EXPECT_EQ(ParseFrame(&junk, 1, &frame, &used), ParseResult::kMalformed);
    std::vector<unsigned char> reply;
    // Status 3 is one above kAccessDenied. The writer does not check it, so the refusal has to
    // come from the reader.
    AppendReply(reply, Reply{1, 3, 0});
    EXPECT_EQ(ParseFrame(reply.data(), reply.size(), &frame, &used), ParseResult::kMalformed) << "unknown status";
}

} // namespace
