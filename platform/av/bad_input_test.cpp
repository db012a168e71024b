/*
 * Tests how opening and decoding media behave when the input is broken, foreign or interrupted.
 * The suite encodes one good movie, keeps its bytes in a shared static vector, and the tests cut,
 * copy or garble those bytes to build their inputs. The helpers find MP4 boxes, so a cut lands
 * inside a chosen one, and build WAV headers with chosen channels and rate. One test checks error
 * codes from files on disk, one a stop flag, and one decoding through a pull callback.
 */
#include "platform/av/av_test_media.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace AvTesting;
namespace fs = std::filesystem;

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// The offset of the first top-level box of type in an MP4 file.
std::size_t BoxOffset(const std::vector<std::uint8_t>& file, const char* type)
{
    // Each box starts with a 4-byte big-endian size and a 4-byte type, so at least 8 bytes must
    // remain. The size counts the header too, which is why adding it lands on the next box.
    std::size_t at = 0;
    while (at + 8 <= file.size()) {
        const std::uint32_t size = (std::uint32_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) |
                                   file[at + 3];
        if (std::memcmp(&file[at + 4], type, 4) == 0)
            return at;
        // A size below 8 cannot cover the header. Stopping here also keeps a size of 0 from
        // looping forever.
        if (size < 8)
            break;
        at += size;
    }
    // Fails the test without leaving the function, so callers go on with offset 0.
    ADD_FAILURE() << "no " << type << " box";
    return 0;
}

// A WAV header of PCM 16-bit with the given channels and rate, and a little silence.
std::vector<std::uint8_t> Wav(std::uint16_t channels, std::uint32_t rate)
{
    std::vector<std::uint8_t> bytes;
    // Appends the low count bytes of value, lowest first, as WAV wants: put(16, 4) gives 10 00 00
    // 00 in hex.
    auto put = [&](std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    // Two bytes per sample makes this 200 samples per channel; nine channels give 3600 bytes.
    const std::uint32_t data = 4u * channels * 100;
    bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for
    // the data chunk's header make 36, plus the samples.
    put(36 + data, 4);
    bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2);
    put(channels, 2);
    put(rate, 4);
    put(rate * channels * 2, 4);
    put(channels * 2u, 2);
    put(16, 2);
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
    put(data, 4);
    // The added bytes are zero, which is silence in 16-bit PCM.
    bytes.resize(bytes.size() + data);
    return bytes;
}

// Holds the encoded movie for the whole suite, so encoding runs once. Tests share the vector, so
// one that changes bytes must work on its own copy.
class AvBadInput : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        movie = new std::vector<std::uint8_t>;
        // The process id keeps test processes running at the same time from writing to the same
        // file.
        const fs::path path = fs::temp_directory_path() / ("vorlane-av-" + std::to_string(::getpid()) + ".mp4");
        ASSERT_EQ(WriteTestMovie(path), S_OK);
        *movie = ReadBytes(path);
        fs::remove(path);
    }
    static void TearDownTestSuite()
    {
        delete movie;
        movie = nullptr;
    }
    fs::path Root() const { return Vorlane::Testing::CurrentRoot(); }
    static std::vector<std::uint8_t>* movie;
};
std::vector<std::uint8_t>* AvBadInput::movie = nullptr;

TEST_F(AvBadInput, FilesThatAreNoAllowedMediaGiveCleanErrors)
{
    // A listener no open may reach: a playlist names it.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    // No port was set, so bind picked a free one; getsockname reads it back for the URL.
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/segment.ts";

    const std::size_t moov = BoxOffset(*movie, "moov");
    const std::size_t mdat = BoxOffset(*movie, "mdat");
    WriteBytes(Root() / "a.mp4", *movie);
    WriteBytes(Root() / "b.mp4", *movie);
    auto text = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };

    struct Case {
        const char* what;
        std::string name;
        std::vector<std::uint8_t> bytes; // written to name unless special
        HRESULT expected;
    };
    // Inputs that cannot be read as an allowed container expect MF_E_INVALID_FILE_FORMAT. The two
    // WAV files are well formed but exceed 8 channels or 384000 Hz, the limits ValidSound in
    // convert.cpp also uses, and expect MF_E_UNSUPPORTED_FORMAT.
    const std::vector<Case> cases = {
        {"zero bytes", "empty.mp4", {}, MF_E_INVALID_FILE_FORMAT},
        {"cut inside moov", "moov.mp4", std::vector<std::uint8_t>(movie->begin(), movie->begin() + moov + 200),
         MF_E_INVALID_FILE_FORMAT},
        {"cut inside mdat", "mdat.mp4", std::vector<std::uint8_t>(movie->begin(), movie->begin() + mdat + 500),
         MF_E_INVALID_FILE_FORMAT},
        {"a text file", "notes.mp4", text("These are the lecture notes, not a film.\n"), MF_E_INVALID_FILE_FORMAT},
        {"a playlist naming a listener", "list.m3u8",
         text("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + url + "\n#EXT-X-ENDLIST\n"),
         MF_E_INVALID_FILE_FORMAT},
        {"a concatenation list", "list.ffconcat",
         text("ffconcat version 1.0\nfile '" + (Root() / "a.mp4").string() + "'\n"), MF_E_INVALID_FILE_FORMAT},
        {"nine channels", "nine.wav", Wav(9, 48000), MF_E_UNSUPPORTED_FORMAT},
        {"too high a rate", "fast.wav", Wav(2, 400000), MF_E_UNSUPPORTED_FORMAT},
    };
    // VORLANE_AV_SEED_DIR collects the inputs as seeds for the demuxer's fuzz target.
    const char* seeds = std::getenv("VORLANE_AV_SEED_DIR");
    if (seeds)
        WriteBytes(fs::path(seeds) / "movie.mp4", *movie);
    for (const Case& c : cases) {
        WriteBytes(Root() / c.name, c.bytes);
        if (seeds)
            WriteBytes(fs::path(seeds) / c.name, c.bytes);
        std::unique_ptr<Av::Demuxer> demuxer;
        EXPECT_EQ(Av::Demuxer::OpenFile(Root() / c.name, demuxer), c.expected) << c.what;
        EXPECT_EQ(demuxer, nullptr) << c.what;
    }

    // A protocol name is only a file name that does not exist.
    std::unique_ptr<Av::Demuxer> demuxer;
    // Both named files exist, so an open that honoured the concat protocol would succeed instead
    // of reporting a missing file.
    const std::string concat = "concat:" + (Root() / "a.mp4").string() + "|" + (Root() / "b.mp4").string();
    EXPECT_EQ(Av::Demuxer::OpenFile(concat, demuxer), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

    // A FIFO is refused at once, without waiting for a writer.
    ASSERT_EQ(::mkfifo((Root() / "fifo.mp4").c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Av::Demuxer::OpenFile(Root() / "fifo.mp4", demuxer), E_INVALIDARG);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(Av::Demuxer::OpenFile(Root(), demuxer), E_INVALIDARG); // a folder

    // The kernel completes connections into the listen queue without an accept, so even an
    // unanswered one would make the socket readable. The check has to come after the opens above,
    // and the zero timeout makes it return at once.
    pollfd pending{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&pending, 1, 0), 0) << "something connected to the listener";
    ::close(listener);

    // The good file opens, as a check on the table.
    EXPECT_EQ(Av::Demuxer::OpenFile(Root() / "a.mp4", demuxer), S_OK);
    EXPECT_STREQ(demuxer->FormatName(), "mov,mp4,m4a,3gp,3g2,mj2");
}

// The flag is set before Open starts, so the result does not depend on timing.
TEST_F(AvBadInput, AStopEndsTheOpen)
{
    std::atomic<bool> stop{true};
    std::unique_ptr<Av::Io> io;
    ASSERT_EQ(Av::Io::OpenMemory(movie->data(), movie->size(), io), S_OK);
    std::unique_ptr<Av::Demuxer> demuxer;
    EXPECT_EQ(Av::Demuxer::Open(std::move(io), demuxer, &stop), E_ABORT);
}

// Damage to a short stretch of media data may cost a few frames but must not end the reading. The
// index in moov stays intact, so the file still opens and its packets are still found.
TEST_F(AvBadInput, ACorruptPacketFailsAlone)
{
    std::vector<std::uint8_t> damaged = *movie;
    const std::size_t mdat = BoxOffset(damaged, "mdat");
    // Garble a stretch in the middle of the media data.
    const std::size_t middle = mdat + (BoxOffset(damaged, "moov") - mdat) / 2;
    for (std::size_t i = middle; i < middle + 300 && i < damaged.size(); ++i)
        damaged[i] = static_cast<std::uint8_t>(i * 37);

    std::unique_ptr<Av::Io> io;
    // The callback gets the position with each call and keeps none itself. It returns fewer bytes
    // than asked near the end, such as 1000 when 4096 are wanted, and 0 at the end. It captures
    // damaged by reference, so that vector must outlive the reading.
    ASSERT_EQ(Av::Io::OpenPull(
                  [&](std::int64_t position, std::uint8_t* buffer, int size) {
                      const std::int64_t left = static_cast<std::int64_t>(damaged.size()) - position;
                      const int count = static_cast<int>(std::min<std::int64_t>(left, size));
                      std::memcpy(buffer, damaged.data() + position, static_cast<std::size_t>(count));
                      return count;
                  },
                  static_cast<std::int64_t>(damaged.size()), io),
              S_OK);
    std::unique_ptr<Av::Demuxer> demuxer;
    ASSERT_EQ(Av::Demuxer::Open(std::move(io), demuxer), S_OK);
    int frames = 0;
    const int packets = DecodeAll(*demuxer, [&](const Av::Codec&, const AVFrame&) { ++frames; });
    EXPECT_GE(packets, 70); // 30 video and about 48 audio packets
    // Allows three packets without a frame: 78 packets need at least 75 frames.
    EXPECT_GE(frames, packets - 3);
}

} // namespace
