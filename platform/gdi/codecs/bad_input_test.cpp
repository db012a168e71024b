/*
 * Feeds damaged, shortened and oversized pictures to the decoder and checks that each gives the
 * expected failure status and leaves no frames behind. Most samples start as valid PNG, JPEG, GIF,
 * BMP or ICO bytes from the fixtures, which small helpers then cut or patch at fixed header
 * offsets. A table pairs a builder for each sample with its status, and one parameterized test
 * runs through it. Separate tests decode the prefixes of good files, check detection by signature
 * and read from disk. Offsets are tied to the layout the fixtures write, so a change there can
 * move the field a case means to damage.
 */
#include "platform/gdi/codecs/codec_fixtures.h"
#include "platform/gdi/codecs/image_decode.h"

#include "testing/temp_root.h"

#include <gif_lib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

namespace Gdi::Codecs {
namespace {

using namespace Fixtures;

// Takes its own copy, so the caller's bytes stay whole. The min keeps a size past the end from
// growing the copy with zero bytes.
Bytes Cut(Bytes bytes, std::size_t size)
{
    bytes.resize(std::min(size, bytes.size()));
    return bytes;
}

// The edit gets a private copy by reference and may change its length as well as its contents;
// GifNoFrames appends a byte this way.
template <typename Edit>
Bytes Edited(Bytes bytes, Edit edit)
{
    edit(bytes);
    return bytes;
}

// Gives the offset of the first match. A miss is reported without stopping, because a function
// that returns a value cannot use ASSERT; the result is then bytes.size(), and the callers' b.at()
// throws instead of writing out of range.
std::size_t Find(const Bytes& bytes, std::initializer_list<std::uint8_t> pattern)
{
    const auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    EXPECT_NE(at, bytes.end());
    return static_cast<std::size_t>(at - bytes.begin());
}

// ---- PNG ----

Bytes GoodPng()
{
    Bytes bytes;
    EXPECT_TRUE(EncodePng(PatternFrame(32, 32, true), bytes));
    return bytes;
}

// The IHDR chunk's length field is at 8, its data at 16.
Bytes PngWithHeader(std::uint32_t width, std::uint32_t height)
{
    // Both sizes lie under the header chunk's checksum, so it is recomputed last. With a stale one
    // the decoder would report Corrupt, as PngHeaderCrc expects, and the size checks would go
    // untested.
    return Edited(GoodPng(), [&](Bytes& b) {
        PutBe32(b, 16, width);
        PutBe32(b, 20, height);
        FixPngCrc(b, 8);
    });
}

// For the one-byte header fields: bit depth is at 24 and colour type at 25. The offset must stay
// inside the header chunk, as that is the only checksum renewed.
Bytes PngHeaderByte(std::size_t at, std::uint8_t value)
{
    return Edited(GoodPng(), [&](Bytes& b) {
        b.at(at) = value;
        FixPngCrc(b, 8);
    });
}

Bytes PngBrokenDeflate()
{
    return Edited(GoodPng(), [](Bytes& b) {
        // The type name follows a four-byte length, so stepping back 4 gives the chunk's start.
        // Data begins at chunk + 8 and the zlib header takes two bytes, which makes chunk + 10 the
        // first deflate byte. In 0xFF the low three bits are 1 (last block) and 3 (reserved type).
        const std::size_t chunk = Find(b, {'I', 'D', 'A', 'T'}) - 4;
        b.at(chunk + 10) = 0xFF; // past the zlib header: a block of the reserved type
        FixPngCrc(b, chunk);
    });
}

// ---- JPEG ----

Bytes GoodJpeg(JpegKind kind = JpegKind::Baseline)
{
    return WriteJpeg(GradientFrame(40, 24), kind);
}

// Frame header: FF C0, length, precision, height, width.
Bytes JpegWithFrame(std::uint16_t width, std::uint16_t height, std::uint8_t precision = 8)
{
    return Edited(GoodJpeg(), [&](Bytes& b) {
        const std::size_t at = Find(b, {0xFF, 0xC0});
        b.at(at + 4) = precision;
        // JPEG stores these big-endian, high byte first: a width of 40000 is 0x9C40 and goes in as
        // 9C 40.
        b.at(at + 5) = static_cast<std::uint8_t>(height >> 8);
        b.at(at + 6) = static_cast<std::uint8_t>(height);
        b.at(at + 7) = static_cast<std::uint8_t>(width >> 8);
        b.at(at + 8) = static_cast<std::uint8_t>(width);
    });
}

// ---- GIF ----

Bytes GoodGif()
{
    const std::vector<Frame> frames = {PatternFrame(24, 20, false), PatternFrame(24, 20, true)};
    Bytes bytes;
    EXPECT_TRUE(EncodeGif(frames, bytes));
    return bytes;
}

Bytes GifWithScreen(std::uint16_t width, std::uint16_t height)
{
    // The canvas size follows the six-byte signature. The frames inside keep their 24 by 20 size,
    // so a TooLarge result comes from the canvas alone.
    return Edited(GoodGif(), [&](Bytes& b) {
        PutLe16(b, 6, width);
        PutLe16(b, 8, height);
    });
}

// Where the first frame's LZW code size is.
std::size_t GifCodeSizeAt(const Bytes& b)
{
    // The signature and screen descriptor take 13 bytes. Starting there relies on the sample
    // having no global colour table, which would otherwise come next.
    std::size_t at = 13;
    // Skips extensions: introducer and label, then sub-blocks that each start with their own
    // length, up to a zero length.
    while (b.at(at) == 0x21) {
        at += 2;
        while (b.at(at) != 0)
            at += b.at(at) + 1u;
        ++at;
    }
    EXPECT_EQ(b.at(at), 0x2C);
    const std::uint8_t flags = b.at(at + 9);
    at += 10;
    // The top flag bit announces a local colour table of 2 << n entries, three bytes each. Flags
    // of 0x81 give 4 colours, so 12 bytes are skipped before the code size.
    if (flags & 0x80)
        at += 3u * (2u << (flags & 7));
    return at;
}

// A canvas within the limits, but too many frames of it for them.
Bytes GifFramesOverTheLimit()
{
    std::vector<GifFrameLayout> frames(5);
    // Each frame paints a single pixel, so the file stays tiny while every decoded frame needs the
    // full canvas: 5 times 67,108,864 is 335,544,320 pixels.
    for (GifFrameLayout& f : frames) {
        f.width = f.height = 1;
        f.indices = {1};
    }
    return WriteGif(8192, 8192, {{0, 0, 0}, {255, 255, 255}}, frames);
}

// ---- BMP ----

Bytes GoodBmp()
{
    Bytes bytes;
    EXPECT_TRUE(EncodeBmp(PatternFrame(20, 10, false), bytes));
    return bytes;
}

// File header 14 bytes, then the info header: size, width, height, planes, bpp, compression.
Bytes BmpWith(std::size_t at, std::uint32_t value, int size = 4)
{
    return Edited(GoodBmp(), [&](Bytes& b) {
        // Depth is a 16-bit field at 28 with compression right behind it at 30. A four-byte write
        // there would overwrite part of the compression field too.
        if (size == 2)
            PutLe16(b, at, static_cast<std::uint16_t>(value));
        else
            PutLe32(b, at, value);
    });
}

// Signed sizes are stored as their two's complement bits, so -20 becomes 0xFFFFFFEC.
// BmpSmallestHeight passes INT_MIN, whose magnitude does not fit in 32 signed bits, so plain
// negation of the height would overflow.
Bytes BmpSized(std::int32_t width, std::int32_t height)
{
    return Edited(GoodBmp(), [&](Bytes& b) {
        PutLe32(b, 18, static_cast<std::uint32_t>(width));
        PutLe32(b, 22, static_cast<std::uint32_t>(height));
    });
}

Bytes GoodIndexedBmp()
{
    BmpLayout layout;
    layout.width = 9;
    layout.height = 5;
    layout.bpp = 8;
    // A full palette covers every index the pixels use (at most 8 + 4 = 12) and takes 1024 bytes,
    // so BmpShortPalette's cut 100 bytes into it falls well before the pixels.
    layout.palette.assign(256, Rgb{1, 2, 3});
    return WriteBmp(layout, [](int x, int y) { return static_cast<std::uint32_t>(x + y); });
}

// ---- ICO ----

IcoEntry IndexedIconEntry()
{
    BmpLayout layout;
    layout.width = layout.height = 16;
    layout.bpp = 8;
    layout.palette.assign(256, Rgb{9, 9, 9});
    IcoEntry entry;
    entry.width = entry.height = 16;
    entry.bpp = 8;
    entry.data = WriteIconDib(layout, [](int x, int) { return static_cast<std::uint32_t>(x); },
                              [](int x, int y) { return x == y; });
    return entry;
}

// Wraps any payload, here PNG bytes, in a one-entry icon. The directory says 32 by 32 whatever the
// payload holds, so IcoPngTooLarge expects the size in the PNG's own header to count.
Bytes IcoOf(Bytes data)
{
    IcoEntry entry;
    entry.width = entry.height = 32;
    entry.data = std::move(data);
    return WriteIco({entry});
}

// Holds a builder rather than the bytes, so a sample is made inside the test that uses it and a
// failed check in a helper is reported there.
struct BadCase {
    const char* name;
    std::function<Bytes()> bytes;
    DecodeStatus expected;
    bool prefixes = true; // also decode shorter prefixes
};

// The sizes bracket the decoder's limits. A side of 30000 passes and one of 40000 does not; 16000
// by 16000 (256 million pixels) passes and 20000 by 20000 (400 million) does not. Sizes that pass
// but outrun their data expect Truncated. Changing a limit means checking these numbers again.
std::vector<BadCase> BadCases()
{
    using S = DecodeStatus;
    // Truncated is expected where the bytes simply stop early, Corrupt where a value that is
    // present makes no sense. For icons, an entry that starts inside the file but runs past its
    // end is Truncated (IcoEntryCut), while one whose offset of 5000 lies beyond the end is
    // Corrupt.
    return {
        {"Empty", [] { return Bytes{}; }, S::Unsupported},
        {"Text", [] { return Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}; }, S::Unsupported},

        {"PngSignatureOnly", [] { return Cut(GoodPng(), 8); }, S::Truncated},
        {"PngHalfHeader", [] { return Cut(GoodPng(), 20); }, S::Truncated},
        {"PngHalfData", [] { return Cut(GoodPng(), GoodPng().size() / 2); }, S::Truncated},
        {"PngWithoutEnd", [] { return Cut(GoodPng(), GoodPng().size() - 12); }, S::Truncated},
        {"PngHeaderCrc", [] { return Edited(GoodPng(), [](Bytes& b) { b[24] ^= 0x10; }); }, S::Corrupt},
        {"PngColourType", [] { return PngHeaderByte(25, 5); }, S::Corrupt},
        {"PngDepth", [] { return PngHeaderByte(24, 3); }, S::Corrupt},
        {"PngZeroWidth", [] { return PngWithHeader(0, 32); }, S::Corrupt},
        {"PngBrokenDeflate", PngBrokenDeflate, S::Corrupt},
        {"PngWideSide", [] { return PngWithHeader(40000, 1); }, S::TooLarge},
        {"PngTooManyPixels", [] { return PngWithHeader(20000, 20000); }, S::TooLarge},
        {"PngLargerThanItsData", [] { return PngWithHeader(30000, 8000); }, S::Truncated},

        {"JpegMarkerOnly", [] { return Bytes{0xFF, 0xD8, 0xFF}; }, S::Truncated},
        {"JpegHalfHeader", [] { return Cut(GoodJpeg(), 100); }, S::Truncated},
        {"JpegHalfScan", [] { return Cut(GoodJpeg(), GoodJpeg().size() * 2 / 3); }, S::Truncated},
        {"JpegHalfProgressive",
         [] { return Cut(GoodJpeg(JpegKind::Progressive), GoodJpeg(JpegKind::Progressive).size() / 2); },
         S::Truncated},
        {"JpegPrecision", [] { return JpegWithFrame(40, 24, 9); }, S::Corrupt},
        {"JpegZeroWidth", [] { return JpegWithFrame(0, 24); }, S::Corrupt},
        {"JpegWideSide", [] { return JpegWithFrame(40000, 24); }, S::TooLarge},
        {"JpegTooManyPixels", [] { return JpegWithFrame(20000, 20000); }, S::TooLarge},

        {"GifSignatureOnly", [] { return Cut(GoodGif(), 6); }, S::Truncated},
        {"GifHalfScreen", [] { return Cut(GoodGif(), 10); }, S::Truncated},
        {"GifHalfFirstFrame", [] { return Cut(GoodGif(), GoodGif().size() / 3); }, S::Truncated},
        {"GifNoFrames", [] { return Edited(Cut(GoodGif(), 13), [](Bytes& b) { b.push_back(';'); }); }, S::Corrupt},
        {"GifUnknownRecord", [] { return Edited(GoodGif(), [](Bytes& b) { b[13] = 0x99; }); }, S::Corrupt},
        {"GifCodeSize", [] { return Edited(GoodGif(), [](Bytes& b) { b[GifCodeSizeAt(b)] = 11; }); }, S::Corrupt},
        {"GifWideScreen", [] { return GifWithScreen(40000, 10); }, S::TooLarge},
        {"GifTooManyPixels", [] { return GifWithScreen(20000, 20000); }, S::TooLarge},
        // Its prefixes hold fewer frames, each a 256 MB canvas.
        {"GifFramesOverTheLimit", GifFramesOverTheLimit, S::TooLarge, false},

        {"BmpFileHeaderOnly", [] { return Cut(GoodBmp(), 14); }, S::Truncated},
        {"BmpHalfInfoHeader", [] { return Cut(GoodBmp(), 30); }, S::Truncated},
        {"BmpShortPixels", [] { return Cut(GoodBmp(), GoodBmp().size() - 5); }, S::Truncated},
        {"BmpShortPalette", [] { return Cut(GoodIndexedBmp(), 14 + 40 + 100); }, S::Truncated},
        {"BmpHeaderSize", [] { return BmpWith(14, 20); }, S::Corrupt},
        {"BmpDepth", [] { return BmpWith(28, 7, 2); }, S::Corrupt},
        {"BmpCompression", [] { return BmpWith(30, 99); }, S::Corrupt},
        {"BmpBitfields24", [] { return BmpWith(30, 3); }, S::Corrupt},
        {"BmpBitsInsideHeader", [] { return BmpWith(10, 20); }, S::Corrupt},
        {"BmpZeroWidth", [] { return BmpSized(0, 10); }, S::Corrupt},
        {"BmpNegativeWidth", [] { return BmpSized(-20, 10); }, S::Corrupt},
        {"BmpWideSide", [] { return BmpSized(40000, 1); }, S::TooLarge},
        {"BmpTooManyPixels", [] { return BmpSized(20000, 20000); }, S::TooLarge},
        {"BmpSmallestHeight", [] { return BmpSized(20, INT_MIN); }, S::TooLarge},
        {"BmpLargerThanItsData", [] { return BmpSized(16000, 16000); }, S::Truncated},

        {"IcoHeaderOnly", [] { return Bytes{0, 0, 1, 0, 1, 0}; }, S::Truncated},
        {"IcoNoEntries", [] { return Bytes{0, 0, 1, 0, 0, 0}; }, S::Unsupported},
        {"IcoEntryPastTheEnd",
         [] { return Edited(WriteIco({IndexedIconEntry()}), [](Bytes& b) { PutLe32(b, 6 + 12, 5000); }); },
         S::Corrupt},
        {"IcoEntryCut", [] { return Cut(WriteIco({IndexedIconEntry()}), 200); }, S::Truncated},
        {"IcoDibWithoutMask",
         [] {
             IcoEntry entry = IndexedIconEntry();
             // The transparency mask comes last in the icon's bitmap. Its rows hold 16 bits,
             // padded to 4 bytes, so 16 rows make the 64 bytes removed here.
             entry.data.resize(entry.data.size() - 16 * 4);
             return WriteIco({entry});
         },
         S::Truncated},
        {"IcoPngTooLarge", [] { return IcoOf(PngWithHeader(40000, 16)); }, S::TooLarge},
        {"IcoPngCut", [] { return IcoOf(Cut(GoodPng(), 40)); }, S::Truncated},
        {"IcoDibDepth",
         [] {
             IcoEntry entry = IndexedIconEntry();
             // An icon's bitmap has no 14-byte file header, so the depth sits at 14 rather than at
             // 28 as in a BMP file.
             PutLe16(entry.data, 14, 5);
             return WriteIco({entry});
         },
         S::Corrupt},
    };
}

// GoogleTest finds this overload by its signature and prints the case's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadInput : public testing::TestWithParam<BadCase> {};

// The image starts with two frames, so the emptiness check proves that a failed decode clears old
// contents. The loop then samples prefixes with a growing step (0 to 8 one by one, then 10, 12,
// 14, 16, 19) to keep large samples quick. It ignores their status, since a prefix may fail
// differently from the whole.
TEST_P(BadInput, GivesAFailureStatusAndNoPicture)
{
    const Bytes bytes = GetParam().bytes();
    Image image;
    image.frames.resize(2); // replaced, whatever happens
    EXPECT_EQ(Decode(bytes, image), GetParam().expected);
    EXPECT_TRUE(image.frames.empty());
    EXPECT_TRUE(image.iconEntries.empty());

    // Every shorter prefix fails cleanly as well.
    for (std::size_t size = 0; GetParam().prefixes && size < bytes.size(); size += 1 + size / 8)
        Decode(std::span<const std::uint8_t>(bytes.data(), size), image);
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(EveryFormat, BadInput, testing::ValuesIn(BadCases()),
                         [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// Tries every length in turn, unlike the sampled prefixes above. The whole file must decode first,
// or failures of its prefixes would prove nothing.
TEST(BadInput, EveryPrefixOfAGoodFileFails)
{
    const std::pair<const char*, Bytes> files[] = {
        {"png", GoodPng()}, {"jpeg", GoodJpeg()}, {"progressive", GoodJpeg(JpegKind::Progressive)},
        {"gif", GoodGif()}, {"bmp", GoodBmp()}, {"ico", WriteIco({IndexedIconEntry()})}};
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        Image whole;
        ASSERT_EQ(Decode(bytes, whole), DecodeStatus::Ok);
        const bool gif = std::string(name) == "gif";
        // A baseline JPEG without its end marker still holds every row.
        const std::size_t forgiven = std::string(name) == "jpeg" ? 2 : 0;
        // For the baseline JPEG this leaves out the two lengths that cut into the end marker.
        // Adding to size, rather than subtracting from the unsigned total, cannot wrap below zero.
        for (std::size_t size = 0; size + forgiven < bytes.size(); ++size) {
            Image image;
            const DecodeStatus status = Decode(std::span<const std::uint8_t>(bytes.data(), size), image);
            if (gif && status == DecodeStatus::Ok) {
                // Many GIFs end without their trailer, so a cut right after a
                // frame cannot be told from one: it gives the frames before it.
                ASSERT_LE(image.frames.size(), whole.frames.size()) << size;
                for (std::size_t i = 0; i < image.frames.size(); ++i)
                    ASSERT_EQ(image.frames[i].pixels, whole.frames[i].pixels) << size;
                continue;
            }
            ASSERT_NE(status, DecodeStatus::Ok) << size << " of " << bytes.size() << " bytes";
            ASSERT_TRUE(image.frames.empty());
        }
    }
}

// Covers how much of a signature is needed: six bytes are enough for a GIF, but the first four of
// a PNG are not. An icon and a cursor differ only in the type at byte 2, 1 against 2.
TEST(Sniff, NamesEachFormatBySignature)
{
    const std::pair<Bytes, Format> cases[] = {
        {GoodPng(), Format::Png},
        {GoodJpeg(), Format::Jpeg},
        {GoodGif(), Format::Gif},
        {{'G', 'I', 'F', '8', '7', 'a'}, Format::Gif},
        {GoodBmp(), Format::Bmp},
        {WriteIco({IndexedIconEntry()}), Format::Ico},
        {{0, 0, 2, 0, 1, 0}, Format::Unknown}, // a cursor
        {{0x89, 'P', 'N', 'G'}, Format::Unknown},
        {{}, Format::Unknown},
    };
    for (const auto& [bytes, format] : cases)
        EXPECT_EQ(Sniff(bytes), format) << bytes.size() << " bytes";
}

TEST(DecodeFile, ReadsAFileAndReportsOneItCannotRead)
{
    const auto root = Vorlane::Testing::CurrentRoot();
    const Bytes png = GoodPng();
    // Building the string from iterators keeps the zero bytes in the PNG, which a conversion from
    // a C string would stop at.
    Vorlane::Testing::WriteFile(root / "picture.png", std::string(png.begin(), png.end()));
    Vorlane::Testing::WriteFile(root / "notes.txt", "not a picture at all");

    Image image;
    ASSERT_EQ(DecodeFile((root / "picture.png").string(), image), DecodeStatus::Ok);
    EXPECT_EQ(image.frames.at(0).pixels, PatternFrame(32, 32, true).pixels);
    // The same image is reused after the successful read, so the last check shows that the
    // failures left none of its frames. A directory counts as a FileError, just like a missing
    // file.
    EXPECT_EQ(DecodeFile((root / "notes.txt").string(), image), DecodeStatus::Unsupported);
    EXPECT_EQ(DecodeFile((root / "missing.png").string(), image), DecodeStatus::FileError);
    EXPECT_EQ(DecodeFile(root.string(), image), DecodeStatus::FileError);
    EXPECT_TRUE(image.frames.empty());
}

} // namespace
} // namespace Gdi::Codecs
