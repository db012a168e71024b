// The frames of cross-process calls as the channel reads them back.

#include "platform/com/com_channel.h"
#include "platform/com/com_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Holds both ends of a local stream socket: the tests write to fds[0] and give fds[1] to the
// reader. A descriptor of -1 counts as closed, so the destructor passes over it.
struct SocketPair {
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~SocketPair()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    void CloseWriter()
    {
        ::close(fds[0]);
        // Without this the destructor would close the same number again, and by then it could
        // belong to another descriptor.
        fds[0] = -1;
    }
    int fds[2] = {-1, -1};
};

std::string Payload(std::size_t size, char seed)
{
    // The step of 7 is odd, so the byte pattern repeats only after 256 bytes, and a lost or
    // shifted piece shows up in the comparison.
    std::string payload(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        payload[i] = static_cast<char>(seed + i * 7);
    return payload;
}

TEST(ComChannelFrames, FramesComeBackWholeAndInOrderWhateverTheReadsTake)
{
    // Small frames that arrive together, an empty one, and frames larger than
    // one read that arrive while being read.
    const std::vector<std::string> payloads = {Payload(19, 'a'),       Payload(169, 'b'),     std::string(),
                                               Payload(300000, 'c'),   Payload(5, 'd'),       Payload(70000, 'e'),
                                               Payload(1 << 20, 'f'), Payload(1, 'g')};
    SocketPair pair;
    // Writing gets its own thread because a frame larger than the socket's buffer can block until
    // the other side has read part of it.
    std::thread writer([&] {
        for (const std::string& payload : payloads)
            ASSERT_TRUE(Com::Channel::WriteFrame(pair.fds[0], payload));
        pair.CloseWriter();
    });
    Com::Channel::FrameReader reader(pair.fds[1]);
    std::string frame;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        ASSERT_TRUE(reader.Read(frame)) << i;
        EXPECT_EQ(frame, payloads[i]) << i;
    }
    writer.join();
    EXPECT_FALSE(reader.Read(frame)); // the end of the stream
}

TEST(ComChannelFrames, ACutFrameAndALengthOverTheLimitEndTheStream)
{
    struct Case {
        const char* what;
        std::string bytes;
    };
    // With a limit of 0x1000000 this is 0x01000001, sent low byte first as 01 00 00 01.
    const std::uint32_t over = static_cast<std::uint32_t>(Com::Wire::kMaxFrame + 1);
    // The explicit sizes keep the zero bytes in the strings. The first case promises 10 payload
    // bytes and brings 3; the second has 2 bytes of a four-byte length.
    const Case cases[] = {
        {"cut payload", std::string("\x0a\0\0\0abc", 7)},
        {"cut header", std::string("\x0a\0", 2)},
        {"over the limit", std::string{static_cast<char>(over & 0xFF), static_cast<char>((over >> 8) & 0xFF),
                                       static_cast<char>((over >> 16) & 0xFF), static_cast<char>(over >> 24)} +
                               "xyz"},
    };
    for (const Case& c : cases) {
        SocketPair pair;
        ASSERT_TRUE(Com::Channel::WriteFrame(pair.fds[0], "first")) << c.what;
        ASSERT_EQ(::send(pair.fds[0], c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.bytes.size()));
        // Closing before the reads turns the missing bytes into an end of stream; with the writer
        // open, the reader would wait for them.
        pair.CloseWriter();
        Com::Channel::FrameReader reader(pair.fds[1]);
        std::string frame;
        ASSERT_TRUE(reader.Read(frame)) << c.what;
        EXPECT_EQ(frame, "first") << c.what;
        EXPECT_FALSE(reader.Read(frame)) << c.what;
    }
}

} // namespace
