/*
 * Tests the qvx2 codec through its driver entry point, DriverProc, the way a Video for Windows
 * host would call it. Picture makes repeatable test images, and Codec opens one driver instance
 * and wraps the compress and decompress messages. The tests send frames from one instance to
 * another, compare them with stored files, and check which formats, frames and messages are
 * refused. An instance carries state from frame to frame, so the order of calls within a test
 * matters.
 */
#include "platform/outside/qvx2/qvx2_frames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

// Declared by hand so that the tests can call the entry point directly, without installing the
// driver or going through the system's codec manager.
extern "C" LRESULT DriverProc(DWORD_PTR dwDriverId, HDRVR hdrvr, UINT msg, LPARAM lParam1, LPARAM lParam2);

namespace {

// A picture with flat areas and a few changing bytes, as screens have.
std::vector<std::uint8_t> Picture(const BITMAPINFOHEADER& format, int frame)
{
    // Runs of 97 equal bytes, the value rising by 31 from run to run and wrapping at 256. The run
    // length is no multiple of a usual stride, so the rows differ from one another.
    std::vector<std::uint8_t> dib(Qvx2::DibSize(format));
    for (std::size_t i = 0; i < dib.size(); ++i)
        dib[i] = static_cast<std::uint8_t>((i / 97) * 31);
    // Flips five bytes at places that move with the frame number: frame 1 changes bytes 131, 148,
    // 165, 182 and 199. The modulo keeps them inside small pictures. In a 4-byte DIB, frame 0 hits
    // byte 0 twice, which cancels out there.
    for (int k = 0; k < 5; ++k)
        dib[(static_cast<std::size_t>(frame) * 131 + static_cast<std::size_t>(k) * 17) % dib.size()] ^= 0x5A;
    return dib;
}

// Owns one driver instance from DRV_OPEN to DRV_CLOSE. The frame helpers send no BEGIN message, so
// the tests using them also expect the driver to start by itself on the first frame.
class Codec {
public:
    explicit Codec(DWORD mode)
    {
        ICOPEN open{};
        open.dwSize = sizeof open;
        open.fccType = ICTYPE_VIDEO;
        open.fccHandler = Qvx2::kHandler;
        open.dwFlags = mode;
        // DRV_OPEN returns the instance's id, which is passed with each later message. An id of 0
        // means the open was refused; the constructor does not check for it.
        m_id = static_cast<DWORD_PTR>(DriverProc(0, nullptr, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&open)));
    }
    ~Codec() { DriverProc(m_id, nullptr, DRV_CLOSE, 0, 0); }
    LRESULT Send(UINT msg, const void* a, const void* b) const
    {
        return DriverProc(m_id, nullptr, msg, reinterpret_cast<LPARAM>(a), reinterpret_cast<LPARAM>(b));
    }
    // One frame; its bytes, and whether it is a key frame.
    std::vector<std::uint8_t> Compress(BITMAPINFOHEADER input, const std::vector<std::uint8_t>& dib, DWORD flags,
                                       bool* key) const
    {
        BITMAPINFOHEADER output{};
        // The format's biSizeImage is the largest possible frame, which is why it can size the
        // buffer before anything is compressed.
        EXPECT_EQ(Send(ICM_COMPRESS_GET_FORMAT, &input, &output), ICERR_OK);
        std::vector<std::uint8_t> buffer(output.biSizeImage);
        // Starts at a value that is not AVIIF_KEYFRAME, so a driver that never writes the flags is
        // not taken to have made a key frame.
        DWORD aviFlags = 0xFFFF;
        ICCOMPRESS ic{flags, &output, buffer.data(), &input, const_cast<std::uint8_t*>(dib.data()),
                      nullptr, &aviFlags, 0, 0, 0, nullptr, nullptr};
        EXPECT_EQ(DriverProc(m_id, nullptr, ICM_COMPRESS, reinterpret_cast<LPARAM>(&ic), sizeof ic), ICERR_OK);
        if (key)
            *key = aviFlags == AVIIF_KEYFRAME;
        // After ICM_COMPRESS, biSizeImage is read as the real length of the frame, and the unused
        // rest of the buffer is cut off.
        buffer.resize(output.biSizeImage);
        return buffer;
    }
    // Returns the driver's result instead of expecting ICERR_OK, so that tests can send bad
    // frames. No buffer size goes with the message: out must already hold at least the DIB size of
    // input.
    LRESULT Decompress(BITMAPINFOHEADER input, const std::vector<std::uint8_t>& frame, std::vector<std::uint8_t>& out) const
    {
        BITMAPINFOHEADER compressed{};
        EXPECT_EQ(Send(ICM_COMPRESS_GET_FORMAT, &input, &compressed), ICERR_OK);
        compressed.biSizeImage = static_cast<DWORD>(frame.size());
        ICDECOMPRESS id{0, &compressed, const_cast<std::uint8_t*>(frame.data()), &input, out.data(), 0};
        return DriverProc(m_id, nullptr, ICM_DECOMPRESS, reinterpret_cast<LPARAM>(&id), sizeof id);
    }
    DWORD_PTR Id() const { return m_id; }

private:
    DWORD_PTR m_id = 0;
};

// A missing file gives an empty vector, so a comparison with it fails instead of throwing.
std::vector<std::uint8_t> Bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// Pins the exact bytes of one key frame and one delta. The stored files depend on zlib's own
// choices too, so a different zlib or level can fail this test while its frames still decode.
TEST(Qvx2, KeyAndDeltaFramesMatchTheReviewedBytes)
{
    // 16 pixels of 3 bytes make a 48-byte row, and 8 rows make a DIB of 384 bytes.
    const BITMAPINFOHEADER format = Vfw::RgbFormat(16, 8, 24);
    const auto first = Picture(format, 0), second = Picture(format, 1);
    Codec codec(ICMODE_COMPRESS);
    bool key = false;
    const auto keyFrame = codec.Compress(format, first, 0, &key);
    EXPECT_TRUE(key) << "the first frame after the start";
    const auto delta = codec.Compress(format, second, 0, &key);
    EXPECT_FALSE(key);
    EXPECT_EQ(std::vector<std::uint8_t>(keyFrame.begin(), keyFrame.begin() + 4), (std::vector<std::uint8_t>{1, 1, 0, 0}));
    EXPECT_EQ(std::vector<std::uint8_t>(delta.begin(), delta.begin() + 4), (std::vector<std::uint8_t>{1, 0, 0, 0}));

    // The payloads are zlib streams of the picture and of the XOR of the two.
    std::vector<std::uint8_t> inflated(first.size());
    // Goes in as the capacity and comes out as the inflated length. That is 384 after the key
    // frame, so the same variable serves as the capacity for the delta.
    uLongf size = static_cast<uLongf>(inflated.size());
    ASSERT_EQ(uncompress(inflated.data(), &size, keyFrame.data() + 4, static_cast<uLong>(keyFrame.size() - 4)), Z_OK);
    EXPECT_EQ(inflated, first);
    ASSERT_EQ(uncompress(inflated.data(), &size, delta.data() + 4, static_cast<uLong>(delta.size() - 4)), Z_OK);
    for (std::size_t i = 0; i < inflated.size(); ++i)
        ASSERT_EQ(inflated[i], first[i] ^ second[i]) << i;

    const std::filesystem::path folder(VORLANE_QVX2_TESTDATA);
    // With the variable set, the files are rewritten first and the comparisons below then pass
    // against what was just written. Each temporary stream closes at the end of its statement, so
    // complete files are read back.
    if (std::getenv("VORLANE_UPDATE_GOLDEN")) {
        std::ofstream(folder / "key.qvx2", std::ios::binary).write(reinterpret_cast<const char*>(keyFrame.data()),
                                                                   static_cast<std::streamsize>(keyFrame.size()));
        std::ofstream(folder / "delta.qvx2", std::ios::binary).write(reinterpret_cast<const char*>(delta.data()),
                                                                     static_cast<std::streamsize>(delta.size()));
    }
    EXPECT_EQ(keyFrame, Bytes(folder / "key.qvx2"));
    EXPECT_EQ(delta, Bytes(folder / "delta.qvx2"));
}

TEST(Qvx2, RoundTripsEitherRowOrderAndBothDepths)
{
    // 64 pixels at 24 bits need no row padding, while 13 pixels take 39 bytes padded to 40. The 1
    // x 1 picture has 4 bytes, fewer than the 8-byte step of the XOR loops.
    const BITMAPINFOHEADER formats[] = {Vfw::RgbFormat(64, 32, 24), Vfw::RgbFormat(64, -32, 24), Vfw::RgbFormat(13, 7, 24),
                                        Vfw::RgbFormat(40, 30, 32), Vfw::RgbFormat(40, -30, 32), Vfw::RgbFormat(1, 1, 24)};
    for (const BITMAPINFOHEADER& format : formats) {
        SCOPED_TRACE(::testing::Message() << format.biWidth << " x " << format.biHeight << " x " << format.biBitCount);
        Codec encoder(ICMODE_COMPRESS), decoder(ICMODE_DECOMPRESS);
        std::vector<std::uint8_t> out(Qvx2::DibSize(format));
        // Frame 0 is a key frame because nothing came before it, and frame 4 because it is asked
        // for. Frames 1 to 3 and 5 to 6 are deltas, so deltas are tried after both kinds of key
        // frame.
        for (int i = 0; i < 7; ++i) {
            const auto picture = Picture(format, i);
            bool key = false;
            const auto frame = encoder.Compress(format, picture, i == 4 ? ICCOMPRESS_KEYFRAME : 0, &key);
            EXPECT_EQ(key, i == 0 || i == 4) << i;
            ASSERT_EQ(decoder.Decompress(format, frame, out), ICERR_OK) << i;
            EXPECT_EQ(out, picture) << i;
        }
    }
}

TEST(Qvx2, MakesAKeyFrameAfterAFormatChange)
{
    Codec codec(ICMODE_COMPRESS);
    bool key = false;
    codec.Compress(Vfw::RgbFormat(32, 16, 24), Picture(Vfw::RgbFormat(32, 16, 24), 0), 0, &key);
    codec.Compress(Vfw::RgbFormat(32, 16, 24), Picture(Vfw::RgbFormat(32, 16, 24), 1), 0, &key);
    EXPECT_FALSE(key);
    // The new size arrives with no BEGIN message. A delta against the 32 x 16 picture would make
    // no sense, so the codec has to notice the change and start over.
    codec.Compress(Vfw::RgbFormat(16, 16, 24), Picture(Vfw::RgbFormat(16, 16, 24), 2), 0, &key);
    EXPECT_TRUE(key);
    BITMAPINFOHEADER input = Vfw::RgbFormat(16, 16, 24), output{};
    ASSERT_EQ(codec.Send(ICM_COMPRESS_GET_FORMAT, &input, &output), ICERR_OK);
    // The format stays the same here, so the key frame that follows can come from the BEGIN
    // message alone.
    ASSERT_EQ(codec.Send(ICM_COMPRESS_BEGIN, &input, &output), ICERR_OK);
    codec.Compress(input, Picture(input, 3), 0, &key);
    EXPECT_TRUE(key) << "the first frame after COMPRESS_BEGIN";
}

TEST(Qvx2, TakesOnlyTheFormatsItCanCompress)
{
    // Returns a changed copy, so a case can break one field of an otherwise good format.
    auto with = [](BITMAPINFOHEADER format, auto change) {
        change(format);
        return format;
    };
    // The cases sit on the edges of the limits. 16384 x 16384 is exactly 2^28 pixels and is taken,
    // while 16385 x 16 is refused for its width although it has few pixels.
    const struct {
        const char* name;
        BITMAPINFOHEADER format;
        bool taken;
    } cases[] = {
        {"24 bits", Vfw::RgbFormat(640, 480, 24), true},
        {"32 bits top-down", Vfw::RgbFormat(640, -480, 32), true},
        {"16 bits", Vfw::RgbFormat(640, 480, 16), false},
        {"8 bits", Vfw::RgbFormat(640, 480, 8), false},
        {"compressed input", with(Vfw::RgbFormat(64, 64, 24), [](auto& f) { f.biCompression = Qvx2::kHandler; }), false},
        {"a short header", with(Vfw::RgbFormat(64, 64, 24), [](auto& f) { f.biSize = 20; }), false},
        {"width 0", Vfw::RgbFormat(0, 64, 24), false},
        {"negative width", Vfw::RgbFormat(-64, 64, 24), false},
        {"height 0", Vfw::RgbFormat(64, 0, 24), false},
        {"16384 x 16384", Vfw::RgbFormat(16384, 16384, 24), true},
        {"16385 wide", Vfw::RgbFormat(16385, 16, 24), false},
        {"16385 high top-down", Vfw::RgbFormat(16, -16385, 24), false},
    };
    Codec codec(ICMODE_QUERY);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With no output format the query asks about the input alone.
        EXPECT_EQ(codec.Send(ICM_COMPRESS_QUERY, &c.format, nullptr), c.taken ? ICERR_OK : ICERR_BADFORMAT);
        BITMAPINFOHEADER out{};
        EXPECT_EQ(codec.Send(ICM_COMPRESS_GET_FORMAT, &c.format, &out), c.taken ? ICERR_OK : ICERR_BADFORMAT);
        // The checks below need the compressed format, which a refused input does not give.
        if (!c.taken)
            continue;
        EXPECT_EQ(out.biCompression, Qvx2::kHandler);
        EXPECT_EQ(out.biWidth, c.format.biWidth);
        EXPECT_EQ(out.biHeight, c.format.biHeight);
        EXPECT_EQ(out.biBitCount, c.format.biBitCount);
        EXPECT_EQ(out.biSizeImage, compressBound(static_cast<uLong>(Qvx2::DibSize(c.format))) + 4);
        EXPECT_EQ(codec.Send(ICM_COMPRESS_GET_SIZE, &c.format, &out), static_cast<LRESULT>(out.biSizeImage));
        EXPECT_EQ(codec.Send(ICM_COMPRESS_QUERY, &c.format, &out), ICERR_OK);
        BITMAPINFOHEADER back{};
        EXPECT_EQ(codec.Send(ICM_DECOMPRESS_GET_FORMAT, &out, &back), ICERR_OK);
        EXPECT_EQ(codec.Send(ICM_DECOMPRESS_QUERY, &out, &c.format), ICERR_OK);
        EXPECT_EQ(back.biCompression, BI_RGB);
        EXPECT_EQ(back.biHeight, c.format.biHeight);
        // The row order is part of the format: the decoder does not turn a picture over, so the
        // opposite sign of the height is refused.
        BITMAPINFOHEADER flipped = c.format;
        flipped.biHeight = -flipped.biHeight;
        EXPECT_EQ(codec.Send(ICM_DECOMPRESS_QUERY, &out, &flipped), ICERR_BADFORMAT) << "its input format only";
    }
    // With no output buffer the message answers with the number of bytes the format needs.
    EXPECT_EQ(codec.Send(ICM_COMPRESS_GET_FORMAT, &cases[0].format, nullptr), static_cast<LRESULT>(sizeof(BITMAPINFOHEADER)));
}

// Feeds one bad frame between a good key frame and its delta. The delta decodes correctly only if
// the bad frame left the decoder's previous picture alone.
TEST(Qvx2, RefusesBadFramesWithoutWritingAndKeepsItsState)
{
    const BITMAPINFOHEADER format = Vfw::RgbFormat(32, 16, 24);
    Codec encoder(ICMODE_COMPRESS);
    const auto key = encoder.Compress(format, Picture(format, 0), 0, nullptr);
    const auto delta = encoder.Compress(format, Picture(format, 1), 0, nullptr);
    Codec other(ICMODE_COMPRESS);
    // A valid frame of 768 picture bytes, where the decoder expects 1536.
    const auto smaller = other.Compress(Vfw::RgbFormat(16, 16, 24), Picture(Vfw::RgbFormat(16, 16, 24), 0), 0, nullptr);
    // Starts as a raw picture of 32 x 17, 1632 bytes, and the block below replaces it with a
    // well-formed key frame. One row too many makes the stream overrun the expected 1536 bytes.
    std::vector<std::uint8_t> larger = Picture(Vfw::RgbFormat(32, 17, 24), 0);
    {
        std::vector<std::uint8_t> packed(compressBound(static_cast<uLong>(larger.size())) + 4);
        uLongf size = static_cast<uLongf>(packed.size() - 4);
        ASSERT_EQ(compress2(packed.data() + 4, &size, larger.data(), static_cast<uLong>(larger.size()), 1), Z_OK);
        packed.resize(size + 4);
        packed[0] = 1;
        packed[1] = 1;
        larger = packed;
    }
    auto changed = [](std::vector<std::uint8_t> frame, auto change) {
        change(frame);
        return frame;
    };
    // The header alone passes the length and version checks and fails for want of a stream. The
    // two size cases are valid streams, so the length of their output is what gives them away.
    const struct {
        const char* name;
        std::vector<std::uint8_t> frame;
    } cases[] = {
        {"empty", {}},
        {"only a header", {1, 1, 0, 0}},
        {"version 2", changed(key, [](auto& f) { f[0] = 2; })},
        {"cut short", changed(key, [](auto& f) { f.resize(f.size() / 2); })},
        {"a corrupt stream", changed(key, [](auto& f) { f[f.size() / 2] ^= 0xFF; f[f.size() / 2 + 1] ^= 0x55; })},
        {"a smaller picture", smaller},
        {"a larger picture", larger},
        {"no zlib stream", changed(key, [](auto& f) { std::memset(f.data() + 4, 0x77, f.size() - 4); })},
    };
    // Extra bytes behind the picture. They are compared together with it, so a refused frame that
    // wrote past the end would show up as well.
    constexpr std::size_t kGuard = 64;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Codec decoder(ICMODE_DECOMPRESS);
        std::vector<std::uint8_t> out(Qvx2::DibSize(format) + kGuard, 0xCC);
        ASSERT_EQ(decoder.Decompress(format, key, out), ICERR_OK);
        const std::vector<std::uint8_t> before = out;
        EXPECT_EQ(decoder.Decompress(format, c.frame, out), ICERR_BADFORMAT);
        EXPECT_EQ(out, before) << "nothing written";
        ASSERT_EQ(decoder.Decompress(format, delta, out), ICERR_OK) << "the previous frame is kept";
        // Drops the guard bytes, so that the sizes match in the comparison.
        out.resize(Qvx2::DibSize(format));
        EXPECT_EQ(out, Picture(format, 1));
    }

    // A delta with no key frame since the start.
    Codec decoder(ICMODE_DECOMPRESS);
    std::vector<std::uint8_t> out(Qvx2::DibSize(format), 0xCC);
    EXPECT_EQ(decoder.Decompress(format, delta, out), ICERR_BADFORMAT);
    BITMAPINFOHEADER compressed{};
    encoder.Send(ICM_COMPRESS_GET_FORMAT, &format, &compressed);
    ASSERT_EQ(decoder.Decompress(format, key, out), ICERR_OK);
    // The same key frame was just decoded, so the refusal that follows shows that BEGIN clears the
    // previous picture.
    ASSERT_EQ(decoder.Send(ICM_DECOMPRESS_BEGIN, &compressed, &format), ICERR_OK);
    EXPECT_EQ(decoder.Decompress(format, delta, out), ICERR_BADFORMAT) << "DECOMPRESS_BEGIN forgets the key frame";
}

TEST(Qvx2, AnswersTheDriverMessages)
{
    // Load, enable, disable and free concern the driver as a whole, so they are sent with id 0.
    EXPECT_EQ(DriverProc(0, nullptr, DRV_LOAD, 0, 0), DRV_OK);
    EXPECT_EQ(DriverProc(0, nullptr, DRV_ENABLE, 0, 0), DRV_OK);
    ICOPEN audio{};
    audio.dwSize = sizeof audio;
    audio.fccType = ICTYPE_AUDIO;
    EXPECT_EQ(DriverProc(0, nullptr, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&audio)), 0);
    ICOPEN draw{};
    draw.dwSize = sizeof draw;
    // The type is spelled in capitals, unlike ICTYPE_VIDEO, and the mode is drawing. The open has
    // to return 0.
    draw.fccType = MAKEFOURCC('V', 'I', 'D', 'C');
    draw.dwFlags = ICMODE_DRAW;
    EXPECT_EQ(DriverProc(0, nullptr, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&draw)), 0);
    EXPECT_EQ(DriverProc(0, nullptr, ICM_GETINFO, 0, 0), ICERR_BADHANDLE);

    Codec codec(ICMODE_QUERY);
    ASSERT_NE(codec.Id(), 0u);
    ICINFO info{};
    // The size travels as a number in the second parameter; the cast is there because Send takes
    // pointers.
    EXPECT_EQ(codec.Send(ICM_GETINFO, &info, reinterpret_cast<const void*>(sizeof info)), static_cast<LRESULT>(sizeof info));
    EXPECT_EQ(std::wstring(info.szName), L"qvx2");
    EXPECT_EQ(std::wstring(info.szDescription), L"Vorlane Screen Capture Codec");
    // A buffer shorter than ICINFO is no error: the answer is the 8 bytes it was given, not the
    // full size.
    EXPECT_EQ(codec.Send(ICM_GETINFO, &info, reinterpret_cast<const void*>(8)), 8);
    EXPECT_EQ(codec.Send(ICM_COMPRESS, nullptr, nullptr), ICERR_BADPARAM);
    EXPECT_EQ(codec.Send(ICM_DECOMPRESS, nullptr, nullptr), ICERR_BADPARAM);
    EXPECT_EQ(codec.Send(ICM_CONFIGURE, nullptr, nullptr), ICERR_UNSUPPORTED);
    EXPECT_EQ(DriverProc(0, nullptr, DRV_DISABLE, 0, 0), DRV_OK);
    EXPECT_EQ(DriverProc(0, nullptr, DRV_FREE, 0, 0), DRV_OK);
}
