// Bitmaps: formats and bits, borrowed pixels, GDI bitmaps, rotation, clones,
// saving and loading, GIF frames and failed decodes.

#include "platform/gdi/gdiplus/gdiplus_test_support.h"

#include "platform/com/stream.h"
#include "platform/gdi/codecs/image_decode.h"
#include "testing/temp_root.h"

#include <cstring>
#include <string>

namespace {

using namespace Gdiplus;
using GdiplusTest::Pixel;

// Checks bitmaps from creation to destruction by comparing exact pixel values through several
// routes. Helpers fill a bitmap with a known pattern, copy out its raw bytes through a lock, and
// look up an encoder's CLSID by MIME type. The tests then write through one route, such as a lock,
// SetPixel, a Graphics, the caller's own memory or a file, and read back through another. Many
// cases depend on order: a lock must be released before the next one, a stream rewound before
// decoding, and a status read before a later call changes it.
class GdiplusBitmaps : public GdiplusTest::Started {};

// Asks for the size first, then fills a buffer of that many bytes, which may be larger than count
// times the struct. The CLSID is returned by value, so it outlives the buffer. The checks are
// EXPECT and ADD_FAILURE because gtest's ASSERT macros return nothing and cannot be used in a
// function with a result; an unknown type therefore fails the test and yields a zero CLSID.
CLSID EncoderFor(const wchar_t* mimeType)
{
    UINT count = 0, size = 0;
    EXPECT_EQ(GetImageEncodersSize(&count, &size), Ok);
    std::vector<unsigned char> buffer(size);
    auto* encoders = reinterpret_cast<ImageCodecInfo*>(buffer.data());
    EXPECT_EQ(GetImageEncoders(count, size, encoders), Ok);
    for (UINT i = 0; i < count; ++i)
        if (std::wcscmp(encoders[i].MimeType, mimeType) == 0)
            return encoders[i].Clsid;
    ADD_FAILURE() << "no encoder";
    return CLSID{};
}

// Pixels whose bytes differ in every channel, alpha included.
void Pattern(Bitmap& b)
{
    // The products wrap at 256 through the BYTE casts: at x = 7, y = 0 alpha is 259, stored as 3.
    // Pixel (0, 0) comes out as all zeros, which CloneAndThumbnail relies on when it later paints
    // that pixel opaque black.
    for (UINT y = 0; y < b.GetHeight(); ++y)
        for (UINT x = 0; x < b.GetWidth(); ++x)
            b.SetPixel(static_cast<INT>(x), static_cast<INT>(y),
                       Color(static_cast<BYTE>(x * 37 + y * 11), static_cast<BYTE>(x * 13), static_cast<BYTE>(y * 29),
                             static_cast<BYTE>(x * 7 + y * 3)));
}

// Copies the pixels row by row in the asked format, leaving out the padding at the end of each
// row, so results can be compared with a plain list of bytes. The bitmap must not be locked
// already. Any format other than 24bppRGB is taken to have four bytes a pixel.
std::vector<BYTE> Bytes(Bitmap& b, PixelFormat format)
{
    BitmapData data{};
    Rect all(0, 0, static_cast<INT>(b.GetWidth()), static_cast<INT>(b.GetHeight()));
    EXPECT_EQ(b.LockBits(&all, ImageLockModeRead, format, &data), Ok);
    std::vector<BYTE> out;
    const int row = static_cast<int>(b.GetWidth()) * (format == PixelFormat24bppRGB ? 3 : 4);
    for (UINT y = 0; y < data.Height; ++y) {
        // The cast to a signed type matters: y is unsigned, and multiplying it by a negative
        // Stride directly would wrap to a huge offset.
        const BYTE* p = static_cast<const BYTE*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride;
        out.insert(out.end(), p, p + row);
    }
    EXPECT_EQ(b.UnlockBits(&data), Ok);
    return out;
}

TEST_F(GdiplusBitmaps, LockBitsRoundTripsEveryFormatByteForByte)
{
    for (PixelFormat format : {PixelFormat24bppRGB, PixelFormat32bppRGB, PixelFormat32bppARGB, PixelFormat32bppPARGB}) {
        Bitmap b(13, 7, format);
        ASSERT_EQ(b.GetLastStatus(), Ok);
        EXPECT_EQ(b.GetPixelFormat(), format);
        // Write arbitrary bytes through a lock, read them back through another.
        BitmapData data{};
        Rect all(0, 0, 13, 7);
        ASSERT_EQ(b.LockBits(&all, ImageLockModeWrite, format, &data), Ok);
        // 13 pixels of 24 bits are 39 bytes, which does not fill a row aligned to four bytes, so
        // this width makes padding matter. Only these 39 bytes are written and compared.
        const int row = 13 * (format == PixelFormat24bppRGB ? 3 : 4);
        std::vector<BYTE> written;
        for (int y = 0; y < 7; ++y) {
            BYTE* p = static_cast<BYTE*>(data.Scan0) + y * data.Stride;
            for (int i = 0; i < row; ++i) {
                BYTE v = static_cast<BYTE>(i * 31 + y * 17);
                // Premultiplied bytes never exceed their alpha.
                if (format == PixelFormat32bppPARGB && i % 4 != 3)
                    v = static_cast<BYTE>(v % (static_cast<BYTE>((i | 3) * 31 + y * 17) + 1));
                p[i] = v;
                written.push_back(v);
            }
        }
        ASSERT_EQ(b.UnlockBits(&data), Ok);
        // Drawing on part of it must not disturb the rest.
        {
            // The inner scope ends the Graphics before the bitmap is locked again. The
            // half-transparent fill changes pixel (0, 0) alone, which is why the comparison below
            // starts one pixel in.
            Graphics g(&b);
            SolidBrush brush{Color(128, 10, 20, 30)};
            g.FillRectangle(&brush, 0, 0, 1, 1);
        }
        std::vector<BYTE> read = Bytes(b, format);
        ASSERT_EQ(read.size(), written.size());
        const int bpp = format == PixelFormat24bppRGB ? 3 : 4;
        for (std::size_t i = static_cast<std::size_t>(bpp); i < read.size(); ++i) {   // pixel (0, 0) was drawn on
            ASSERT_EQ(read[i], written[i]) << format << " byte " << i;
        }
    }
}

TEST_F(GdiplusBitmaps, LockBitsConvertsBetweenFormats)
{
    Bitmap b(2, 1, PixelFormat32bppARGB);
    b.SetPixel(0, 0, Color(128, 200, 100, 50));
    b.SetPixel(1, 0, Color(255, 1, 2, 3));
    // Bytes lie in blue, green, red, alpha order. Premultiplying by 128 / 255 turns 200 into 100,
    // 100 into 50 and 50 into 25; the opaque second pixel keeps its values.
    const std::vector<BYTE> pargb = Bytes(b, PixelFormat32bppPARGB);
    EXPECT_EQ(pargb, (std::vector<BYTE>{25, 50, 100, 128, 3, 2, 1, 255}));
    // Going to 24 bits drops alpha without multiplying by it, so the half-transparent pixel keeps
    // its full 200, 100, 50.
    const std::vector<BYTE> rgb = Bytes(b, PixelFormat24bppRGB);
    EXPECT_EQ(rgb, (std::vector<BYTE>{50, 100, 200, 3, 2, 1}));

    // Writing through a converted lock changes the bitmap.
    BitmapData data{};
    Rect one(1, 0, 1, 1);
    ASSERT_EQ(b.LockBits(&one, ImageLockModeRead | ImageLockModeWrite, PixelFormat24bppRGB, &data), Ok);
    // A second lock is refused while the first is held. The same data is used again on the next
    // line, so the refused call must also leave it as it was.
    EXPECT_EQ(b.LockBits(&one, ImageLockModeRead, PixelFormat24bppRGB, &data), WrongState);
    // Scan0 points at the locked rectangle's first pixel, here x = 1, and byte 2 is its red.
    // Unlocking converts the three bytes back to 32 bits, and the pixel must still be opaque.
    static_cast<BYTE*>(data.Scan0)[2] = 77;
    ASSERT_EQ(b.UnlockBits(&data), Ok);
    EXPECT_EQ(Pixel(b, 1, 0), Color::MakeARGB(255, 77, 2, 3));

    // Starting at x = 1 with width 2 reaches column 3 of a bitmap two pixels wide; the rectangle
    // is refused and not cut to fit.
    Rect outside(1, 0, 2, 1);
    EXPECT_EQ(b.LockBits(&outside, ImageLockModeRead, PixelFormat32bppARGB, &data), InvalidParameter);
}

TEST_F(GdiplusBitmaps, BorrowedPixelsAreNotCopied)
{
    std::vector<std::uint32_t> pixels(4 * 3, 0xFF102030u);
    // The stride of 16 is four pixels of four bytes. The vector must outlive the bitmap, which
    // reads and writes it in place: pixels[5] is row 1, column 1, and pixels[11] is row 2, column
    // 3.
    Bitmap b(4, 3, 16, PixelFormat32bppARGB, reinterpret_cast<BYTE*>(pixels.data()));
    ASSERT_EQ(b.GetLastStatus(), Ok);
    pixels[5] = 0xFFABCDEFu;
    EXPECT_EQ(Pixel(b, 1, 1), 0xFFABCDEFu);
    {
        Graphics g(&b);
        SolidBrush red{Color(0xFFFF0000u)};
        g.FillRectangle(&red, 3, 2, 1, 1);
    }
    Color c;
    b.GetPixel(0, 0, &c);   // reading brings the drawing back to the caller's pixels
    EXPECT_EQ(pixels[11], 0xFFFF0000u);
}

TEST_F(GdiplusBitmaps, DibHeaderAndBitsBottomUpAndTopDown)
{
    // A positive height means the rows are stored bottom up, a negative one top down. Both must
    // show the same picture, so the test marks whichever row in memory is the top one.
    for (LONG height : {3L, -3L}) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = 2;
        info.bmiHeader.biHeight = height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        std::vector<BYTE> bits(8 * 3, 0);   // rows of 6 bytes padded to 8
        const int firstRowInMemory = height > 0 ? 2 : 0;   // the picture's top row
        bits[firstRowInMemory * 8 + 0] = 0xAA;            // blue of the top-left pixel
        Bitmap b(&info, bits.data());
        ASSERT_EQ(b.GetLastStatus(), Ok);
        EXPECT_EQ(b.GetPixelFormat(), PixelFormat24bppRGB);
        EXPECT_EQ(Pixel(b, 0, 0), 0xFF0000AAu) << height;
        // Written after the bitmap was built and already read once, so this fails if the pixels
        // were copied at either point.
        bits[firstRowInMemory * 8 + 1] = 0xBB;
        EXPECT_EQ(Pixel(b, 0, 0), 0xFF00BBAAu) << height;
    }
}

TEST_F(GdiplusBitmaps, ASixteenBitDibIsRgb555OverTheCallersBits)
{
    for (LONG height : {2L, -2L}) {
        SCOPED_TRACE(height);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = 3;
        info.bmiHeader.biHeight = height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 16;
        std::vector<BYTE> bits(8 * 2, 0);   // rows of 6 bytes padded to 8
        const int top = height > 0 ? 1 : 0;
        // The 16-bit value is stored low byte first. 0x7C00 has the five red bits set, and they
        // must widen to a full 0xFF, not 0xF8. The format has no alpha, so the zero pixel below it
        // reads as opaque black.
        bits[top * 8 + 0] = 0x00;           // the top-left pixel is red: 0x7C00
        bits[top * 8 + 1] = 0x7C;
        Bitmap b(&info, bits.data());
        ASSERT_EQ(b.GetLastStatus(), Ok);
        EXPECT_EQ(b.GetPixelFormat(), PixelFormat16bppRGB555);
        EXPECT_EQ(Pixel(b, 0, 0), 0xFFFF0000u);
        EXPECT_EQ(Pixel(b, 0, 1), 0xFF000000u);
        // Bit fields name their own masks, which a bare header does not carry.
        info.bmiHeader.biCompression = 3;
        Bitmap fields(&info, bits.data());
        EXPECT_EQ(fields.GetLastStatus(), InvalidParameter);
    }
}

TEST_F(GdiplusBitmaps, FromAndToGdiBitmaps)
{
    const std::uint32_t bgra[] = {0xFF112233u, 0x80445566u, 0x00000000u, 0xFFFFFFFFu};
    HBITMAP source = CreateBitmap(2, 2, 1, 32, bgra);
    Bitmap b(source, nullptr);
    ASSERT_EQ(b.GetLastStatus(), Ok);
    EXPECT_EQ(b.GetPixelFormat(), PixelFormat32bppRGB);
    EXPECT_EQ(Pixel(b, 0, 0), 0xFF112233u);
    EXPECT_EQ(Pixel(b, 1, 0), 0xFF445566u);   // alpha is not part of the format
    DeleteObject(source);

    Bitmap alpha(2, 1, PixelFormat32bppARGB);
    alpha.SetPixel(0, 0, Color(128, 200, 100, 0));
    alpha.SetPixel(1, 0, Color(255, 1, 2, 3));
    HBITMAP out = nullptr;
    // A background with zero alpha leaves the pixels premultiplied: 200 and 100 at alpha 128
    // become 0x64 and 0x32. The caller owns the returned HBITMAP and deletes it before the
    // variable is reused.
    ASSERT_EQ(alpha.GetHBITMAP(Color(0, 0, 0, 0), &out), Ok);
    std::uint32_t got[2] = {};
    EXPECT_EQ(GetBitmapBits(out, sizeof got, got), static_cast<LONG>(sizeof got));
    EXPECT_EQ(got[0], 0x80643200u);   // premultiplied
    EXPECT_EQ(got[1], 0xFF010203u);
    DeleteObject(out);
    ASSERT_EQ(alpha.GetHBITMAP(Color(255, 255, 255, 255), &out), Ok);
    EXPECT_EQ(GetBitmapBits(out, sizeof got, got), static_cast<LONG>(sizeof got));
    // Over white, each channel is its premultiplied value plus the 127 that white contributes: 100
    // + 127 = 0xE3, 50 + 127 = 0xB1 and 0 + 127 = 0x7F.
    EXPECT_EQ(got[0], 0xFFE3B17Fu);   // over white
    DeleteObject(out);
}

TEST_F(GdiplusBitmaps, RotateFlipMovesEveryPixel)
{
    // Source 3 x 2: pixel value = 10 * y + x.
    struct Case {
        RotateFlipType type;
        int width, height;
        int topLeft, topRight;   // source values landing there
    };
    // The source rows are 0 1 2 and 10 11 12. A clockwise quarter turn reads the left column from
    // the bottom up, so the new top row is 10 0. Rotate90FlipX turns first and then mirrors,
    // giving 0 10. Two corners are enough to tell these cases apart.
    const Case cases[] = {
        {Rotate90FlipNone, 2, 3, 10, 0},  {Rotate180FlipNone, 3, 2, 12, 10}, {Rotate270FlipNone, 2, 3, 2, 12},
        {RotateNoneFlipX, 3, 2, 2, 0},    {RotateNoneFlipY, 3, 2, 10, 12},   {Rotate90FlipX, 2, 3, 0, 10},
    };
    for (const Case& c : cases) {
        Bitmap b(3, 2, PixelFormat32bppARGB);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                b.SetPixel(x, y, Color(static_cast<ARGB>(0xFF000000u | (10 * y + x))));
        ASSERT_EQ(b.RotateFlip(c.type), Ok);
        ASSERT_EQ(b.GetWidth(), static_cast<UINT>(c.width)) << c.type;
        ASSERT_EQ(b.GetHeight(), static_cast<UINT>(c.height)) << c.type;
        // The value sits in the blue byte; the mask strips the opaque alpha.
        EXPECT_EQ(Pixel(b, 0, 0) & 0xFF, static_cast<ARGB>(c.topLeft)) << c.type;
        EXPECT_EQ(Pixel(b, c.width - 1, 0) & 0xFF, static_cast<ARGB>(c.topRight)) << c.type;
    }
}

TEST_F(GdiplusBitmaps, CloneAndThumbnail)
{
    Bitmap b(10, 10, PixelFormat32bppARGB);
    Pattern(b);
    std::unique_ptr<Bitmap> part(b.Clone(2, 3, 4, 5, PixelFormat32bppARGB));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->GetWidth(), 4u);
    // Pixel (1, 1) of a part cut at (2, 3) is pixel (3, 4) of the source.
    EXPECT_EQ(Pixel(*part, 1, 1), Pixel(b, 3, 4));
    // 8 + 4 passes the edge at 10, so no clone is made; the null result comes with a status on the
    // source bitmap.
    EXPECT_EQ(b.Clone(8, 8, 4, 4, PixelFormat32bppARGB), nullptr);
    EXPECT_EQ(b.GetLastStatus(), InvalidParameter);

    std::unique_ptr<Image> copy(b.Clone());
    ASSERT_TRUE(copy);
    // Changing the source after cloning must not show in the copy, whose pixel (0, 0) is still the
    // pattern's transparent zero.
    b.SetPixel(0, 0, Color(0xFF000000u));
    EXPECT_NE(Pixel(static_cast<Bitmap&>(*copy), 0, 0), 0xFF000000u);

    Bitmap flat(20, 20, PixelFormat32bppARGB);
    {
        Graphics g(&flat);
        g.Clear(Color(0xFF336699u));
    }
    std::unique_ptr<Image> thumb(flat.GetThumbnailImage(5, 4));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->GetWidth(), 5u);
    EXPECT_EQ(thumb->GetHeight(), 4u);
    // A flat colour should survive scaling, but rounding may move a channel by one.
    EXPECT_LE(GdiplusTest::Distance(Pixel(static_cast<Bitmap&>(*thumb), 2, 2), 0xFF336699u), 1);
}

TEST_F(GdiplusBitmaps, SavedPngLoadsWithoutLoss)
{
    Bitmap b(17, 9, PixelFormat32bppARGB);
    // The pattern has partly transparent pixels, so an encoder that premultiplied or dropped alpha
    // would fail the exact comparison below.
    Pattern(b);
    const CLSID png = EncoderFor(L"image/png");
    const std::wstring path = (Vorlane::Testing::CurrentRoot() / "saved.png").wstring();
    ASSERT_EQ(b.Save(path.c_str(), &png), Ok);
    Bitmap loaded(path.c_str());
    ASSERT_EQ(loaded.GetLastStatus(), Ok);
    EXPECT_EQ(loaded.GetPixelFormat(), PixelFormat32bppARGB);
    EXPECT_EQ(GdiplusTest::Pixels(loaded), GdiplusTest::Pixels(b));
}

TEST_F(GdiplusBitmaps, StreamsDecodeAtOnceAndKeepNoReference)
{
    Bitmap b(6, 4, PixelFormat24bppRGB);
    Pattern(b);
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    const CLSID bmp = EncoderFor(L"image/bmp");
    ASSERT_EQ(b.Save(stream, &bmp), Ok);
    LARGE_INTEGER start{};
    // Saving leaves the stream positioned after the written bytes, so it is rewound before
    // decoding.
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    std::unique_ptr<Bitmap> loaded(Bitmap::FromStream(stream));
    // Released before any pixel is looked at, so a bitmap that put off decoding would have nothing
    // left to read. TRUE at creation makes this last release free the memory too.
    stream->Release();   // the bitmap needs nothing more from it
    ASSERT_EQ(loaded->GetLastStatus(), Ok);
    EXPECT_EQ(loaded->GetPixelFormat(), PixelFormat24bppRGB);
    EXPECT_EQ(GdiplusTest::Pixels(*loaded), GdiplusTest::Pixels(b));
}

TEST_F(GdiplusBitmaps, GifFramesAndTheirDelays)
{
    std::vector<Gdi::Codecs::Frame> frames;
    for (int i = 0; i < 10; ++i) {
        Gdi::Codecs::Frame f;
        f.width = 8;
        f.height = 8;
        // Even frames are blue and odd ones red, so a wrong frame index shows up as a wrong
        // colour.
        f.pixels.assign(64, i % 2 ? 0xFFFF0000u : 0xFF0000FFu);
        f.pixels[0] = 0;   // transparent
        f.delayCentiseconds = 10;
        frames.push_back(f);
    }
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(Gdi::Codecs::EncodeGif(frames, bytes));
    const std::filesystem::path path = Vorlane::Testing::CurrentRoot() / "ten.gif";
    Vorlane::Testing::WriteFile(path, std::string(bytes.begin(), bytes.end()));

    std::unique_ptr<Image> loaded(Image::FromFile(path.wstring().c_str()));
    Image& image = *loaded;
    ASSERT_EQ(image.GetLastStatus(), Ok);
    ASSERT_EQ(image.GetFrameDimensionsCount(), 1u);
    GUID dimension{};
    ASSERT_EQ(image.GetFrameDimensionsList(&dimension, 1), Ok);
    EXPECT_TRUE(IsEqualGUID(dimension, FrameDimensionTime));
    ASSERT_EQ(image.GetFrameCount(&FrameDimensionTime), 10u);

    const UINT size = image.GetPropertyItemSize(PropertyTagFrameDelay);
    // The size covers the PropertyItem and the data its value points to, both placed in this one
    // buffer, which must stay alive while item is used.
    ASSERT_GT(size, sizeof(PropertyItem));
    std::vector<unsigned char> buffer(size);
    auto* item = reinterpret_cast<PropertyItem*>(buffer.data());
    ASSERT_EQ(image.GetPropertyItem(PropertyTagFrameDelay, size, item), Ok);
    ASSERT_EQ(item->length, 10 * sizeof(LONG));
    LONG total = 0;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(static_cast<const LONG*>(item->value)[i], 10);
        total += static_cast<const LONG*>(item->value)[i];
    }
    EXPECT_EQ(total, 100);   // one second

    Bitmap& frames0 = static_cast<Bitmap&>(image);
    EXPECT_EQ(Pixel(frames0, 3, 3), 0xFF0000FFu);
    // Only alpha is checked, since the colour of a fully transparent pixel carries no meaning.
    EXPECT_EQ(Pixel(frames0, 0, 0) >> 24, 0u);
    ASSERT_EQ(image.SelectActiveFrame(&FrameDimensionTime, 3), Ok);
    EXPECT_EQ(Pixel(frames0, 3, 3), 0xFFFF0000u);
    // Indices run from 0 to 9, so 10 is one past the last frame.
    EXPECT_EQ(image.SelectActiveFrame(&FrameDimensionTime, 10), InvalidParameter);

    Bitmap png(2, 2, PixelFormat32bppARGB);
    EXPECT_EQ(png.GetPropertyItemSize(PropertyTagFrameDelay), 0u);
    EXPECT_EQ(png.GetLastStatus(), PropertyNotFound);
}

TEST_F(GdiplusBitmaps, FailedDecodesFailCleanlyEveryTime)
{
    const std::string notAnImage = "this is not a picture";
    const std::filesystem::path path = Vorlane::Testing::CurrentRoot() / "bad.png";
    Vorlane::Testing::WriteFile(path, notAnImage);
    struct Case {
        const char* what;
        std::unique_ptr<Bitmap> bitmap;
    };
    // Each way of failing must still give an object to ask for its status, even FromStream with
    // null, because the loop dereferences every entry. The 40000 by 2 bitmap needs just 320,000
    // bytes, yet it is expected to be refused as too large.
    Case cases[] = {
        {"missing file", std::make_unique<Bitmap>(L"/nonexistent/x.png")},
        {"not an image", std::make_unique<Bitmap>(path.wstring().c_str())},
        {"null stream", std::unique_ptr<Bitmap>(Bitmap::FromStream(nullptr))},
        {"zero size", std::make_unique<Bitmap>(0, 5, PixelFormat32bppARGB)},
        {"unsupported format", std::make_unique<Bitmap>(5, 5, PixelFormatUndefined)},
        {"too large", std::make_unique<Bitmap>(40000, 2, PixelFormat32bppARGB)},
    };
    Bitmap target(4, 4, PixelFormat32bppARGB);
    // One Graphics serves all the cases, so a failed image must not leave it in a state that
    // changes the next case's answer.
    Graphics g(&target);
    for (Case& c : cases) {
        Bitmap& b = *c.bitmap;
        // The order of these calls is the point. Reading the status returns it and resets it to
        // Ok; the next use, here GetWidth, must report the original failure again, so a failed
        // bitmap never starts to look valid.
        const Status status = b.GetLastStatus();
        EXPECT_NE(status, Ok) << c.what;
        EXPECT_EQ(b.GetLastStatus(), Ok) << c.what << ": reading resets";
        EXPECT_EQ(b.GetWidth(), 0u) << c.what;
        EXPECT_EQ(b.GetLastStatus(), status) << c.what;
        EXPECT_EQ(g.DrawImage(&b, 0, 0), status) << c.what;
        Graphics on(&b);
        EXPECT_NE(on.GetLastStatus(), Ok) << c.what;
        EXPECT_NE(on.Clear(Color(0)), Ok) << c.what;
        BitmapData data{};
        EXPECT_EQ(b.LockBits(nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), status) << c.what;
    }
    EXPECT_EQ(Bitmap(L"/nonexistent/x.png").GetLastStatus(), FileNotFound);
}

TEST_F(GdiplusBitmaps, EncoderListHasFourTypesAndNoneWhenSwitchedOff)
{
    UINT count = 0, size = 0;
    ASSERT_EQ(GetImageEncodersSize(&count, &size), Ok);
    std::vector<unsigned char> buffer(size);
    auto* encoders = reinterpret_cast<ImageCodecInfo*>(buffer.data());
    ASSERT_EQ(GetImageEncoders(count, size, encoders), Ok);
    std::vector<std::wstring> types;
    for (UINT i = 0; i < count; ++i)
        types.emplace_back(encoders[i].MimeType);
    // The order is compared as well as the contents.
    EXPECT_EQ(types, (std::vector<std::wstring>{L"image/png", L"image/jpeg", L"image/gif", L"image/bmp"}));

    Bitmap b(2, 2, PixelFormat32bppARGB);
    const CLSID png = EncoderFor(L"image/png");
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    // The switch outlives this test's objects, so it must be turned back on every path. The check
    // in between is an EXPECT, which carries on after a failure. The CLSID was fetched earlier,
    // while the encoders could still be listed.
    Testing::SetNoImageEncoders(true);
    EXPECT_NE(b.Save(stream, &png), Ok);
    Testing::SetNoImageEncoders(false);
    EXPECT_EQ(b.Save(stream, &png), Ok);
    stream->Release();
}

} // namespace
