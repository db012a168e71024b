/*
 * Writes small pictures of known content to files, loads them into a CImageSource and checks the
 * offered type, the sample bytes, the frame times and the locking. Most tests follow one path:
 * Write makes the file, Load decodes it, Offered fetches the type, and FillBuffer fills a
 * OneSample whose bytes are compared with values worked out from the fixture's formula or with
 * GDI+'s own decoding. The last two tests run FillBuffer on a second thread, to show that it never
 * waits for the filter lock and that loading during playback does not deadlock.
 */
#include "filters/image_source.h"
#include "filters/filter_test_support.h"
#include "platform/gdi/codecs/codec_fixtures.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

using namespace Velmora;
using namespace Velmora::Testing;
namespace Fx = Gdi::Codecs::Fixtures;

namespace {

// The filter's own copies are local to its source file, so these repeat them; both pairs must stay
// equal.
constexpr GUID kRgb1 = Win32::MakeGuid("E436EB78-524F-11CE-9F53-0020AF0BA770");
constexpr GUID kRgb4 = Win32::MakeGuid("E436EB79-524F-11CE-9F53-0020AF0BA770");

// GDI+ for the test's own reads of the pictures.
class ImageSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Gdiplus::GdiplusStartupInput input;
        // This start has its own token, apart from the one each filter takes, so the test can read
        // bitmaps whatever the life of its filters. Bitmaps made in a test body are gone before
        // TearDown shuts it down.
        ASSERT_EQ(Gdiplus::GdiplusStartup(&m_token, &input, nullptr), Gdiplus::Ok);
    }
    void TearDown() override { Gdiplus::GdiplusShutdown(m_token); }

    static std::wstring Write(const std::string& name, const Fx::Bytes& bytes)
    {
        const auto path = Vorlane::Testing::CurrentRoot() / name;
        Vorlane::Testing::WriteFile(path, std::string(bytes.begin(), bytes.end()));
        return path.wstring();
    }

    // The result points into the format block of type, so it is good only while type lives
    // unchanged. The call also sets the image size CheckMediaType compares with, so it has to come
    // before a check that should pass.
    static const VIDEOINFOHEADER* Offered(CImageSource* source, CMediaType& type)
    {
        EXPECT_EQ(source->Stream()->GetMediaType(0, &type), S_OK);
        return type.VideoInfo();
    }

private:
    ULONG_PTR m_token = 0;
};

// The three channels run differently, so swapped channels or entries show up: entry 1 is 37, 244,
// 8 and entry 2 is 74, 233, 13.
std::vector<Fx::Rgb> Palette(int count)
{
    std::vector<Fx::Rgb> colours;
    for (int i = 0; i < count; ++i)
        colours.push_back({static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(255 - i * 11),
                           static_cast<std::uint8_t>(i * 5 + 3)});
    return colours;
}

Fx::Bytes Bmp(int bpp, std::uint32_t compression = 0, std::uint32_t red = 0, std::uint32_t green = 0,
              std::uint32_t blue = 0)
{
    Fx::BmpLayout layout;
    // A width of 9 makes the rows need padding at each depth used here except 32 bits; at 24 bits,
    // 27 bytes of pixels become a row of 28.
    layout.width = 9, layout.height = 4, layout.bpp = bpp, layout.compression = compression;
    layout.masks[0] = red, layout.masks[1] = green, layout.masks[2] = blue;
    if (bpp <= 8)
        layout.palette = Palette(1 << bpp);
    return Fx::WriteBmp(layout, [bpp](int x, int y) {
        // Indexed pixels run along the diagonals, (x + y) modulo the palette size, so the top row
        // of a 4-bit picture starts 0, 1, 2 and the row below it 1, 2, 3.
        return bpp <= 8 ? static_cast<std::uint32_t>((x + y) % (1 << bpp)) : static_cast<std::uint32_t>(x * 977 + y * 3331);
    });
}

Fx::Bytes Png(int colourType, int depth, const std::vector<Fx::Rgb>& palette = {},
              const std::vector<std::uint8_t>& alpha = {})
{
    Fx::PngLayout layout;
    layout.width = 9, layout.height = 4, layout.colourType = colourType, layout.depth = depth;
    layout.palette = palette;
    layout.paletteAlpha = alpha;
    const std::uint32_t top = (1u << depth) - 1;
    return Fx::WritePng(layout, [&](int x, int y, int channel) {
        // A palette picture needs a palette that is not empty, since its size is the divisor here.
        if (colourType == PNG_COLOR_TYPE_PALETTE)
            return static_cast<std::uint32_t>((x + y) % palette.size());
        return static_cast<std::uint32_t>(x * 1013 + y * 7919 + channel * 40503) % (top + 1);
    });
}

Fx::Bytes TenFrameGif()
{
    std::vector<Fx::GifFrameLayout> frames;
    for (int i = 0; i < 10; ++i) {
        Fx::GifFrameLayout f;
        f.width = 6, f.height = 5, f.delay = 10;
        // Each frame is filled with its own index, 6 x 5 = 30 pixels, so delivering any frame but
        // the first would change the bytes. Ten delays of 10 hundredths make one second.
        f.indices.assign(30, static_cast<std::uint8_t>(i));
        frames.push_back(f);
    }
    return Fx::WriteGif(6, 5, Palette(16), frames);
}

// Fails the test when work has not finished in time. A deadlocked thread
// cannot be joined, so the process ends instead of hanging the suite.
void WithinSeconds(int seconds, std::future<void>& work, const char* what)
{
    if (work.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready)
        return;
    ADD_FAILURE() << what << " did not finish within " << seconds << " s";
    std::fprintf(stderr, "%s: deadlocked\n", what);
    // _Exit runs no destructors and need not flush streams, so the message is flushed by hand.
    // Returning would not do: the destructor of a future from std::async waits for its thread.
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
}

} // namespace

TEST_F(ImageSourceTest, AJpegOffersTopDownRgb24AndDeliversTheLockedRows)
{
    const std::wstring path = Write("photo.jpg", Fx::WriteJpeg(Fx::GradientFrame(1024, 768), Fx::JpegKind::Baseline));
    Created<CImageSource> source;
    ASSERT_EQ(source->Load(path.c_str(), nullptr), S_OK);
    CMediaType type;
    const VIDEOINFOHEADER* info = Offered(source.get(), type);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(*type.Subtype(), MEDIASUBTYPE_RGB24);
    EXPECT_EQ(info->bmiHeader.biWidth, 1024);
    EXPECT_EQ(info->bmiHeader.biHeight, -768);
    EXPECT_EQ(info->bmiHeader.biBitCount, 24);
    // 1024 pixels of 3 bytes are 3,072 bytes, already a multiple of 4, and 768 such rows make
    // 2,359,296. With no padding in the rows, the whole buffers can be compared below.
    EXPECT_EQ(info->bmiHeader.biSizeImage, 2'359'296u);
    EXPECT_EQ(type.GetSampleSize(), 2'359'296u);
    EXPECT_EQ(source->Stream()->CheckMediaType(&type), S_OK);

    OneSample one(2'359'296);
    ASSERT_EQ(source->Stream()->FillBuffer(one.sample), S_OK);
    EXPECT_EQ(one.sample->GetActualDataLength(), 2'359'296);

    // The expected bytes come from GDI+ reading the same file, so the losses of JPEG coding do not
    // matter.
    std::unique_ptr<Gdiplus::Bitmap> own(Gdiplus::Bitmap::FromFile(path.c_str()));
    std::vector<std::uint8_t> expected(2'359'296);
    Gdiplus::BitmapData data{};
    data.Stride = 1024 * 3;
    data.Scan0 = expected.data();
    ASSERT_EQ(own->LockBits(nullptr, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf,
                            Gdiplus::PixelFormat24bppRGB, &data),
              Gdiplus::Ok);
    own->UnlockBits(&data);
    EXPECT_EQ(std::memcmp(one.Data(), expected.data(), expected.size()), 0);
    // Top row first: the gradient's first row is the file's first row.
    Gdiplus::Color corner;
    own->GetPixel(0, 0, &corner);
    // RGB24 stores blue, green, red, so byte 2 is the red of the first pixel.
    EXPECT_EQ(one.Data()[2], corner.GetR());
}

TEST_F(ImageSourceTest, AnAnimatedGifLastsItsDelaysAndShowsItsFirstFrame)
{
    const Fx::Bytes gif = TenFrameGif();
    struct Case {
        const char* name;
        LONGLONG duration;
    } cases[] = {{"clip.gif", 10'000'000}, {"CLIP.GIF", 10'000'000}, {"clip.gif2", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Created<CImageSource> source;
        ASSERT_EQ(source->Load(Write(c.name, gif).c_str(), nullptr), S_OK);
        LONGLONG duration = -1;
        ASSERT_EQ(source->Stream()->GetDuration(&duration), S_OK);
        EXPECT_EQ(duration, c.duration);
    }

    Created<CImageSource> source;
    ASSERT_EQ(source->Load(Write("ten.gif", gif).c_str(), nullptr), S_OK);
    CMediaType type;
    const VIDEOINFOHEADER* info = Offered(source.get(), type);
    EXPECT_EQ(*type.Subtype(), MEDIASUBTYPE_ARGB32);
    const LONG bytes = static_cast<LONG>(info->bmiHeader.biSizeImage);
    std::vector<std::uint8_t> first;
    // Frame 30 starts at 30 / 15 = 2 seconds, twice the GIF's duration, so this also shows that
    // FillBuffer goes on past the end with the first frame.
    for (int n = 0; n <= 30; ++n) {
        OneSample one(bytes);
        ASSERT_EQ(source->Stream()->FillBuffer(one.sample), S_OK);
        if (n == 0)
            first.assign(one.Data(), one.Data() + bytes);
        if (n == 30) {
            REFERENCE_TIME start = 0, stop = 0;
            one.sample->GetTime(&start, &stop);
            EXPECT_EQ(start, 20'000'000);
            EXPECT_EQ(std::memcmp(first.data(), one.Data(), static_cast<std::size_t>(bytes)), 0);
        }
    }
}

TEST_F(ImageSourceTest, EachPictureFormatOffersItsSubtypeBitsAndColours)
{
    const std::vector<Fx::Rgb> colours = Palette(4);
    struct Case {
        const char* name;
        Fx::Bytes file;
        GUID subtype;
        WORD bits;
        DWORD coloursUsed;
    } cases[] = {
        {"palette.png", Png(PNG_COLOR_TYPE_PALETTE, 8, colours, {255, 128, 0}), MEDIASUBTYPE_ARGB32, 32, 0},
        {"one.bmp", Bmp(1), kRgb1, 1, 2},
        {"four.bmp", Bmp(4), kRgb4, 4, 16},
        {"555.bmp", Bmp(16), MEDIASUBTYPE_RGB555, 16, 0},
        {"565.bmp", Bmp(16, 3, 0xF800, 0x07E0, 0x001F), MEDIASUBTYPE_RGB565, 16, 0},
        {"32.bmp", Bmp(32), MEDIASUBTYPE_RGB32, 32, 0},
        {"rgba.png", Png(PNG_COLOR_TYPE_RGBA, 8), MEDIASUBTYPE_ARGB32, 32, 0},
        {"rgb.png", Png(PNG_COLOR_TYPE_RGB, 8), MEDIASUBTYPE_RGB24, 24, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = Write(c.name, c.file);
        Created<CImageSource> source;
        ASSERT_EQ(source->Load(path.c_str(), nullptr), S_OK);
        CMediaType type;
        const VIDEOINFOHEADER* info = Offered(source.get(), type);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(*type.Subtype(), c.subtype);
        EXPECT_EQ(info->bmiHeader.biBitCount, c.bits);
        EXPECT_EQ(info->bmiHeader.biClrUsed, c.coloursUsed);
        EXPECT_EQ(info->bmiHeader.biHeight, -4);
        // Rows round up to 4 bytes: 9 pixels take 4 bytes at 1 bit, 8 at 4 bits, 20 at 16, 28 at
        // 24 and 36 at 32.
        const DWORD stride = (9 * c.bits + 31) / 32 * 4;
        EXPECT_EQ(info->bmiHeader.biSizeImage, stride * 4);
        EXPECT_EQ(type.cbFormat, sizeof(VIDEOINFOHEADER));
        EXPECT_EQ(source->Stream()->CheckMediaType(&type), S_OK);

        OneSample one(static_cast<LONG>(stride * 4));
        ASSERT_EQ(source->Stream()->FillBuffer(one.sample), S_OK);
        if (std::string(c.name) == "palette.png") {
            // Premultiplied colours: index (x + y) % 4 with alpha 255, 128, 0, 255.
            const BYTE* pixel = one.Data() + 1 * 4; // x 1, y 0: index 1, alpha 128
            EXPECT_EQ(pixel[3], 128);
            // Red 37 at alpha 128 gives (37 * 128 + 127) / 255 = 19, rounded to nearest.
            EXPECT_EQ(pixel[2], (colours[1].r * 128 + 127) / 255);
            EXPECT_EQ(one.Data()[2 * 4 + 3], 0);
            // Premultiplying by alpha 0 clears the colour as well; without it the red of entry 2,
            // 74, would be here.
            EXPECT_EQ(one.Data()[2 * 4 + 2], 0);
        }
        if (std::string(c.name) == "four.bmp") {
            // The first pixel sits in the high four bits. If the bottom row came first the byte
            // would be 0x34.
            EXPECT_EQ(one.Data()[0], 0x01) << "indices 0 and 1 of the top row";
        }
    }
}

TEST_F(ImageSourceTest, ConnectionsNeedThePicturesOwnSize)
{
    Created<CImageSource> source;
    const std::wstring path = Write("pic.bmp", Bmp(24));
    ASSERT_EQ(source->Load(path.c_str(), nullptr), S_OK);
    CMediaType offered;
    Offered(source.get(), offered);
    struct Change {
        const char* name;
        std::function<void(CMediaType&, VIDEOINFOHEADER&)> apply;
    } changes[] = {
        {"wider", [](CMediaType&, VIDEOINFOHEADER& v) { v.bmiHeader.biWidth += 1; }},
        {"bottom-up", [](CMediaType&, VIDEOINFOHEADER& v) { v.bmiHeader.biHeight = 4; }},
        {"other image size", [](CMediaType&, VIDEOINFOHEADER& v) { v.bmiHeader.biSizeImage += 4; }},
        {"YUV", [](CMediaType& t, VIDEOINFOHEADER&) { t.SetSubtype(&MEDIASUBTYPE_UYVY); }},
        {"audio", [](CMediaType& t, VIDEOINFOHEADER&) { t.SetType(&MEDIATYPE_Audio); }},
    };
    for (const Change& c : changes) {
        // Each change goes into a fresh copy with its own format block, so one refusal has one
        // cause and offered stays intact for the check after the failed load.
        CMediaType changed(offered);
        c.apply(changed, *reinterpret_cast<VIDEOINFOHEADER*>(changed.Format()));
        EXPECT_EQ(source->Stream()->CheckMediaType(&changed), E_INVALIDARG) << c.name;
    }
    EXPECT_EQ(source->Stream()->CheckMediaType(nullptr), E_POINTER);

    // A failed load leaves no name and no picture: the empty type is offered and refused.
    Fx::Bytes cut = Bmp(24);
    // Half the file keeps the start of the header but not all the rows it promises.
    cut.resize(cut.size() / 2);
    EXPECT_EQ(source->Load(Write("cut.bmp", cut).c_str(), nullptr), E_FAIL);
    // Starts as a pointer that is not null, so that the null found below must have been written by
    // GetCurFile.
    LPWSTR name = reinterpret_cast<LPWSTR>(1);
    ASSERT_EQ(source->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(name, nullptr);
    CMediaType empty;
    const VIDEOINFOHEADER* info = Offered(source.get(), empty);
    EXPECT_EQ(info->bmiHeader.biWidth, 320);
    EXPECT_EQ(info->bmiHeader.biHeight, 240);
    EXPECT_EQ(*empty.Subtype(), MEDIASUBTYPE_RGB32);
    EXPECT_EQ(source->Stream()->CheckMediaType(&empty), E_INVALIDARG);
    // This type passed for the earlier picture's format, so its refusal shows that the failed load
    // removed that picture.
    EXPECT_EQ(source->Stream()->CheckMediaType(&offered), E_INVALIDARG);
    EXPECT_EQ(source->Load(nullptr, nullptr), E_POINTER);
}

TEST_F(ImageSourceTest, FramesNeverWritePastTheSample)
{
    const std::wstring path = Write("pic.bmp", Bmp(24)); // rows of 28 bytes
    struct Case {
        const wchar_t* file;
        LONG size;
        LONG written;
    } cases[] = {
        {path.c_str(), 28 * 4, 28 * 4},
        {path.c_str(), 28 * 2 + 5, 28 * 2},   // whole rows only
        {path.c_str(), 27, 0},
        {nullptr, 1000, 1000},                // no picture: zeros
        {nullptr, 307'200 + 64, 307'200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Created<CImageSource> source;
        if (c.file) {
            ASSERT_EQ(source->Load(c.file, nullptr), S_OK);
        }
        OneSample one(c.size + 16);
        std::memset(one.Data(), 0xEE, static_cast<std::size_t>(c.size) + 16);
        // The sample is told it has c.size bytes while 16 more lie behind it, so a write past the
        // end lands in memory the test owns and can inspect.
        static_cast<CMediaSample*>(one.sample)->SetPointer(one.Data(), c.size);
        ASSERT_EQ(source->Stream()->FillBuffer(one.sample), S_OK);
        // Starts at c.written, not at the sample's end, so the rest of a partial row must be
        // untouched too: with 61 bytes, bytes 56 to 60 as well as the 16 behind.
        for (LONG i = c.written; i < c.size + 16; ++i)
            ASSERT_EQ(one.Data()[i], 0xEE) << "byte " << i;
        for (LONG i = 0; !c.file && i < c.written; ++i)
            ASSERT_EQ(one.Data()[i], 0) << "byte " << i;
        if (c.written) {
            // The last byte of a 28-byte row is padding, so the one before it is the last pixel
            // byte.
            EXPECT_NE(one.Data()[c.written - 2], 0xEE);
        }
        REFERENCE_TIME start = -1, stop = -1;
        EXPECT_EQ(one.sample->GetTime(&start, &stop), S_OK);
        // Frame 0 ends at a fifteenth of a second, 666,666.67 rounded to 666,667, and is timed
        // even when no row fitted.
        EXPECT_EQ(stop, 666'667);
    }
}

TEST_F(ImageSourceTest, AFrameIsFilledWhileTheFilterLockIsHeld)
{
    // A state change holds the filter lock while it waits for the streaming thread to leave.
    Created<CImageSource> source;
    ASSERT_EQ(source->Load(Write("pic.bmp", Bmp(24)).c_str(), nullptr), S_OK);
    OneSample one(28 * 4);
    CImageSourceStream* stream = source->Stream();
    // Declared outside the locked block: if the frame does wait for the lock, the block's end
    // frees it and the get below still returns.
    std::future<HRESULT> fill;
    {
        CAutoLock held(source->pStateLock());
        // The async policy forces a second thread. Run on this one, the fill could take the lock
        // again without waiting and the test would prove nothing.
        fill = std::async(std::launch::async, [&] { return stream->FillBuffer(one.sample); });
        EXPECT_EQ(fill.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "the frame waited for the filter lock";
    }
    EXPECT_EQ(fill.get(), S_OK);
    EXPECT_EQ(one.sample->GetActualDataLength(), 28 * 4);
}

TEST_F(ImageSourceTest, LoadsAndDurationsWhileFramesAreFilledNeverDeadlock)
{
    Created<CImageSource> source;
    const std::wstring bmp = Write("pic.bmp", Bmp(24)); // 112 bytes
    const std::wstring gif = Write("ten.gif", TenFrameGif()); // 120 bytes
    ASSERT_EQ(source->Load(bmp.c_str(), nullptr), S_OK);
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    CImageSourceStream* stream = source->Stream();
    auto frames = std::async(std::launch::async, [&] {
        // Large enough for both pictures, so a swap between them never cuts rows.
        OneSample one(4096);
        while (!done)
            if (stream->FillBuffer(one.sample) != S_OK)
                ++failures;
    });
    auto settings = std::async(std::launch::async, [&] {
        for (int i = 0; i < 100; ++i) {
            if (source->Load((i % 2 ? gif : bmp).c_str(), nullptr) != S_OK)
                ++failures;
            stream->SetDuration(i);
            CMediaType type;
            if (stream->GetMediaType(0, &type) != S_OK)
                ++failures;
        }
    });
    WithinSeconds(60, settings, "Load and SetDuration");
    // Set only after the loads have finished, so frames are filled during all of them; the frame
    // loop has no other way to end.
    done = true;
    WithinSeconds(10, frames, "FillBuffer");
    EXPECT_EQ(failures, 0);
    // This last load has to replace the 99 left by the final SetDuration with the GIF's own
    // second.
    ASSERT_EQ(source->Load(gif.c_str(), nullptr), S_OK);
    EXPECT_EQ(source->Stream()->Duration(), 10'000'000);
}
