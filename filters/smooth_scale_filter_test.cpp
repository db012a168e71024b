/*
 * Tests the smooth scaler through direct calls on a lone filter, through graphs that stream colour
 * source frames into a renderer, and through filters made by the loaded module. VideoType builds
 * the media types, Configure puts them into a filter that need not be connected, and Frame
 * supplies painted input and readable output for Transform. Expected pixels and bar positions are
 * worked out from the sizes, so a change in rounding or row order shows up at once. In the graph
 * tests the renderer's callback does the checking or counting while the test thread waits for
 * frames.
 */
#include "filters/smooth_scale_filter.h"
#include "filters/color_source.h"
#include "filters/filter_test_support.h"
#include "filters/letterbox_color.h"
#include "filters/velmora_classes.h"
#include "platform/win32/module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

using namespace Velmora;
using namespace Velmora::Testing;
using DShow::Testing::Held;
using DShow::Testing::TestGraph;
using DShow::Testing::WaitFor;

namespace {

// A VIDEOINFOHEADER type of RGB24 or RGB32 frames; a negative height is top-down.
CMediaType VideoType(LONG width, LONG height, WORD bits)
{
    CMediaType type;
    type.InitMediaType();
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    // The zeroed block leaves the rectangles, bit rate and frame time at 0, so only the fields set
    // below describe the image.
    std::memset(info, 0, sizeof(VIDEOINFOHEADER));
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = bits;
    // Needs width, height and bit count already in the header: 64 x 48 at 32 bits gives 12288
    // bytes.
    info->bmiHeader.biSizeImage = GetBitmapSize(&info->bmiHeader);
    type.SetType(&MEDIATYPE_Video);
    type.SetSubtype(bits == 24 ? &MEDIASUBTYPE_RGB24 : &MEDIASUBTYPE_RGB32);
    type.SetFormatType(&FORMAT_VideoInfo);
    type.SetSampleSize(info->bmiHeader.biSizeImage);
    return type;
}

// The filter set up as the editing services set it: output type, size and flag, then the input type.
void Configure(CSmoothScaleFilter* filter, const CMediaType& input, LONG outW, LONG outH, LONG flag)
{
    // A top-down output keeps its negative height in the media type only. put_Size takes the
    // height before the width and refuses negative values, so 640 x -480 is passed on as 480, 640.
    const CMediaType output = VideoType(outW, outH, 32);
    ASSERT_EQ(filter->put_MediaType(&output), S_OK);
    ASSERT_EQ(filter->put_Size(outH < 0 ? -outH : outH, outW, flag), S_OK);
    ASSERT_EQ(filter->CheckInputType(&input), S_OK);
}

// A frame of the type's size; pixel(x, y) gives B, G, R of row y counted from the top.
struct Frame {
    // The members are initialised in the order they are declared, so stride must stay ahead of
    // sample, whose size uses it. Rows are rounded up to 4 bytes: 5 RGB24 pixels take 15 bytes and
    // get a stride of 16.
    LONG width, height, bytes, stride;
    bool bottomUp;
    OneSample sample;
    Frame(LONG w, LONG h, WORD bits)
        : width(w), height(h < 0 ? -h : h), bytes(bits / 8), stride((w * bits / 8 + 3) & ~3), bottomUp(h > 0),
          sample(stride * (h < 0 ? -h : h))
    {
        sample.sample->SetActualDataLength(stride * height);
    }
    // Row 0 is the top row whichever way the image is stored. In a bottom-up frame of 48 rows it
    // is the last row in memory, number 47; in a top-down frame it is the first.
    BYTE* At(LONG x, LONG y) { return sample.Data() + (bottomUp ? height - 1 - y : y) * stride + x * bytes; }
    void Paint(const std::function<std::uint32_t(LONG, LONG)>& bgr)
    {
        for (LONG y = 0; y < height; ++y)
            for (LONG x = 0; x < width; ++x) {
                const std::uint32_t v = bgr(x, y);
                // Only the low three bytes go into an RGB24 pixel, so its right-hand neighbour is
                // not touched. Little-endian order puts blue first in memory.
                std::memcpy(At(x, y), &v, static_cast<std::size_t>(bytes));
            }
    }
    std::uint32_t Pixel(LONG x, LONG y)
    {
        // An RGB24 read fills three bytes, so the top byte has to start at zero for the value to
        // be defined.
        std::uint32_t v = 0;
        std::memcpy(&v, At(x, y), static_cast<std::size_t>(bytes));
        return v;
    }
};

// The colour source through the scaler into the renderer, connected directly.
template <class Graph, class Renderer>
void Chain(Graph& graph, const Created<CColorSource>& source, const Created<CSmoothScaleFilter>& scale,
           Renderer& renderer)
{
    // All three filters join the graph before any pins are connected. A failed ASSERT leaves only
    // this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(graph->AddFilter(source.Filter(), L"colour"), S_OK);
    ASSERT_EQ(graph->AddFilter(scale.Filter(), L"scale"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.Filter(), L"renderer"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(source.Pin(), scale->GetPin(0), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(scale->GetPin(1), renderer.Pin(0), nullptr), S_OK);
}

class SmoothScale : public ::testing::Test {
protected:
    // The letterbox colour outlives the filter, so a test that sets it would otherwise change the
    // bars seen by the next one.
    void TearDown() override { LetterboxColor().store(0); }
    Created<CSmoothScaleFilter> filter;
};

} // namespace

TEST_F(SmoothScale, IResizeKeepsSizeFlagAndTypeAndChecksItsArguments)
{
    IResize* resize = nullptr;
    ASSERT_EQ(filter.Filter()->QueryInterface(IID_IResize, reinterpret_cast<void**>(&resize)), S_OK);
    EXPECT_EQ(filter->NonDelegatingQueryInterface(IID_IResize, nullptr), E_POINTER);
    int height = 0, width = 0;
    LONG flag = 77;
    struct Call {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT expected;
    } calls[] = {
        {"sizes at construction", [&] { return resize->get_Size(&height, &width, &flag); }, S_OK},
        {"get_Size without height", [&] { return resize->get_Size(nullptr, &width, &flag); }, E_INVALIDARG},
        {"get_Size without width", [&] { return resize->get_Size(&height, nullptr, &flag); }, E_INVALIDARG},
        {"negative height", [&] { return resize->put_Size(-1, 10, 0); }, E_INVALIDARG},
        {"negative width", [&] { return resize->put_Size(10, -1, 0); }, E_INVALIDARG},
        {"input size unconnected", [&] { return resize->get_InputSize(&height, &width); }, E_FAIL},
        {"input size without pointers", [&] { return resize->get_InputSize(nullptr, &width); }, E_INVALIDARG},
        {"get_MediaType without a type", [&] { return resize->get_MediaType(nullptr); }, E_INVALIDARG},
        {"put_MediaType without a type", [&] { return resize->put_MediaType(nullptr); }, E_INVALIDARG},
    };
    // The calls run in the order listed. Height and width are first filled with the construction
    // values, so the checks after the loop also show that the failed get_InputSize did not
    // overwrite them.
    for (const Call& c : calls)
        EXPECT_EQ(c.call(), c.expected) << c.name;
    EXPECT_EQ(height, 240);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(flag, 77) << "the flag is not written";

    AM_MEDIA_TYPE got{};
    EXPECT_EQ(resize->get_MediaType(&got), E_FAIL) << "before put_MediaType";
    CMediaType out;
    EXPECT_EQ(filter->GetMediaType(0, &out), E_FAIL) << "no output type before put_MediaType";

    ASSERT_EQ(resize->put_Size(480, 640, 2), S_OK);
    ASSERT_EQ(resize->get_Size(&height, &width, &flag), S_OK);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(width, 640);
    // The stored type is 100 x 100 on purpose, while the size set is 640 x 480. get_MediaType must
    // return the type as given, and GetMediaType must offer it with the set size.
    const CMediaType given = VideoType(100, 100, 32);
    ASSERT_EQ(resize->put_MediaType(&given), S_OK);
    ASSERT_EQ(resize->get_MediaType(&got), S_OK);
    ASSERT_EQ(got.cbFormat, sizeof(VIDEOINFOHEADER));
    // The caller gets its own copy of the format block, which is why FreeMediaType can release it
    // without harming the given type.
    EXPECT_NE(got.pbFormat, given.pbFormat);
    EXPECT_EQ(std::memcmp(got.pbFormat, given.pbFormat, got.cbFormat), 0);
    FreeMediaType(got);

    // The offered type takes the size: RGB32, w x h x 4 bytes.
    ASSERT_EQ(filter->GetMediaType(0, &out), S_OK);
    EXPECT_EQ(*out.Subtype(), MEDIASUBTYPE_RGB32);
    EXPECT_EQ(out.GetSampleSize(), 640u * 480 * 4);
    EXPECT_EQ(out.VideoInfo()->bmiHeader.biWidth, 640);
    EXPECT_EQ(out.VideoInfo()->bmiHeader.biHeight, 480);
    EXPECT_EQ(out.VideoInfo()->bmiHeader.biBitCount, 32);
    EXPECT_EQ(filter->GetMediaType(1, &out), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(filter->GetMediaType(-1, &out), E_INVALIDARG);
    EXPECT_EQ(filter->GetMediaType(0, nullptr), E_POINTER);
    // Pairs are width then height, so they are swapped for put_Size. It accepts a zero side or a
    // width of 32768; the refusal comes only when a type is asked for, as an empty list rather
    // than an error.
    for (const auto& size : {std::pair{0, 480}, std::pair{640, 0}, std::pair{32768, 10}}) {
        ASSERT_EQ(resize->put_Size(size.second, size.first, 0), S_OK);
        EXPECT_EQ(filter->GetMediaType(0, &out), VFW_S_NO_MORE_ITEMS) << size.first << "x" << size.second;
    }
    resize->Release();
}

TEST_F(SmoothScale, RefusesInputsItCannotReadSafely)
{
    // Each case spoils one property of a valid 64 x 48 RGB32 type. The too wide case also raises
    // the image size to a huge value, so the width itself must be what is refused: 32768 x 48 x 4
    // is only 6291456 bytes. The short block is one byte less than the 88 of a VIDEOINFOHEADER.
    struct Case {
        const char* name;
        std::function<void(CMediaType&, BITMAPINFOHEADER&)> change;
        HRESULT expected;
    } cases[] = {
        {"RGB32", [](CMediaType&, BITMAPINFOHEADER&) {}, S_OK},
        {"top-down", [](CMediaType&, BITMAPINFOHEADER& h) { h.biHeight = -h.biHeight; }, S_OK},
        {"YUV", [](CMediaType& t, BITMAPINFOHEADER&) { t.SetSubtype(&MEDIASUBTYPE_UYVY); }, E_INVALIDARG},
        {"audio", [](CMediaType& t, BITMAPINFOHEADER&) { t.SetType(&MEDIATYPE_Audio); }, E_INVALIDARG},
        {"no width", [](CMediaType&, BITMAPINFOHEADER& h) { h.biWidth = 0; }, E_INVALIDARG},
        {"no height", [](CMediaType&, BITMAPINFOHEADER& h) { h.biHeight = 0; }, E_INVALIDARG},
        {"negative width", [](CMediaType&, BITMAPINFOHEADER& h) { h.biWidth = -64; }, E_INVALIDARG},
        {"too wide", [](CMediaType&, BITMAPINFOHEADER& h) { h.biWidth = 32768, h.biSizeImage = 0xFFFFFFF0u; }, E_INVALIDARG},
        {"image size short", [](CMediaType&, BITMAPINFOHEADER& h) { h.biSizeImage -= 1; }, E_INVALIDARG},
        {"16 bits", [](CMediaType&, BITMAPINFOHEADER& h) { h.biBitCount = 16; }, E_INVALIDARG},
        {"short block", [](CMediaType& t, BITMAPINFOHEADER&) { t.cbFormat = 87; }, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        // A new type for each case keeps one change from leaking into the next, while the same
        // filter sees them all.
        CMediaType type = VideoType(64, 48, 32);
        c.change(type, reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader);
        EXPECT_EQ(filter->CheckInputType(&type), c.expected) << c.name;
        // The true length goes back before the type is destroyed, as the block itself was never
        // shortened. The comparison with a std::string compares text, not pointers.
        if (c.name == std::string("short block"))
            type.cbFormat = sizeof(VIDEOINFOHEADER);
    }
    CMediaType wrongFormat = VideoType(64, 48, 32);
    wrongFormat.SetFormatType(&GUID_NULL);
    EXPECT_EQ(filter->CheckInputType(&wrongFormat), E_INVALIDARG);
}

TEST_F(SmoothScale, LetterboxesOrStretchesAndKeepsEachOrientation)
{
    // Magenta has equal red and blue, so this value reads the same in COLORREF and in pixel order.
    // The module test below uses red, which does tell the two apart.
    LetterboxColor().store(0x00FF00FF); // magenta bars
    struct Case {
        const char* name;
        LONG inW, inH;
        WORD bits;
        LONG outW, outH, flag;
        // 1920 x 1080 fitted into 640 x 480 is scaled by 1/3 to 640 x 360, which leaves 120 rows,
        // 60 above and 60 below. 320 x 240 has the output's own 4:3 shape and leaves none. 1024 x
        // 768 into 1280 x 720 has its bars at the sides, so its row count is 0 too.
        int barRows;   // rows of bars above and below
    } cases[] = {
        {"stretched, bottom-up RGB24", 1920, 1080, 24, 640, 480, 0, 0},
        {"letterboxed, top-down RGB32", 1920, -1080, 32, 640, 480, 1, 60},
        {"same aspect fills the frame", 320, 240, 32, 640, -480, 1, 0},
        {"letterboxed, top-down output", 1024, 768, 24, 1280, -720, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Created<CSmoothScaleFilter> f;
        Configure(f.get(), VideoType(c.inW, c.inH, c.bits), c.outW, c.outH, c.flag);
        Frame in(c.inW, c.inH, c.bits);
        const LONG half = in.height / 2;
        // The fourth byte of the RGB32 inputs is painted as 0, yet the output is expected to have
        // 0xFF there: the input's value must not reach the scaled frame.
        in.Paint([&](LONG, LONG y) { return y < half ? 0xFF0000u : 0x0000FFu; }); // red top, blue bottom
        Frame out(c.outW, c.outH, 32);
        ASSERT_EQ(f->Transform(in.sample.sample, out.sample.sample), S_OK);
        EXPECT_EQ(out.sample.sample->GetActualDataLength(), out.stride * out.height);
        const LONG outH = out.height;
        for (LONG y = 0; y < outH; ++y) {
            // Only the bars and the four picture rows next to each edge are compared. Bicubic
            // filtering mixes red and blue near the middle, so those rows have no exact expected
            // value.
            const bool bar = y < c.barRows || y >= outH - c.barRows;
            const std::uint32_t left = out.Pixel(0, y), right = out.Pixel(c.outW - 1, y);
            const std::uint32_t centre = out.Pixel(c.outW / 2, y);
            if (bar) {
                ASSERT_EQ(left, 0xFFFF00FFu) << y;
                ASSERT_EQ(right, 0xFFFF00FFu) << y;
                ASSERT_EQ(centre, 0xFFFF00FFu) << y;
            } else if (y < c.barRows + 4) {
                ASSERT_EQ(centre, 0xFFFF0000u) << y << ": red on top";
            } else if (y >= outH - c.barRows - 4) {
                ASSERT_EQ(centre, 0xFF0000FFu) << y << ": blue below";
            }
        }
        // 1024 x 768 into 1280 x 720 is drawn 960 wide, from x 160.
        if (c.inW == 1024) {
            // The scale is 720 / 768 = 0.9375, so the width is 960 and (1280 - 960) / 2 = 160
            // columns remain on each side. The picture covers columns 160 to 1119, and both of its
            // edges must be sharp.
            EXPECT_EQ(out.Pixel(159, 5), 0xFFFF00FFu);
            EXPECT_EQ(out.Pixel(160, 5), 0xFFFF0000u);
            EXPECT_EQ(out.Pixel(1119, 5), 0xFFFF0000u);
            EXPECT_EQ(out.Pixel(1120, 5), 0xFFFF00FFu);
        }
    }
}

TEST_F(SmoothScale, FlatColoursStayExactEqualHeadersCopyAndShortFramesDrop)
{
    Configure(filter.get(), VideoType(1024, 768, 24), 1280, 720, 0);
    Frame in(1024, 768, 24);
    in.Paint([](LONG, LONG) { return 0x3366CCu; });
    Frame out(1280, 720, 32);
    ASSERT_EQ(filter->Transform(in.sample.sample, out.sample.sample), S_OK);
    // The border pixels are compared as well: a filter that sampled beyond the image would blend
    // another colour into them.
    for (LONG y = 0; y < 720; ++y)
        for (LONG x = 0; x < 1280; ++x)
            ASSERT_EQ(out.Pixel(x, y), 0xFF3366CCu) << x << "," << y;

    // A frame shorter than its image is dropped, not read past.
    in.sample.sample->SetActualDataLength(in.stride * 768 - 1);
    EXPECT_EQ(filter->Transform(in.sample.sample, out.sample.sample), S_FALSE);

    // Equal headers: the input's bytes, no more than the output holds.
    Created<CSmoothScaleFilter> same;
    // The output type matches the input in size, depth and orientation, which selects the plain
    // copy even though the flag asks for letterboxing.
    Configure(same.get(), VideoType(64, 48, 32), 64, 48, 1);
    Frame a(64, 48, 32), b(64, 48, 32);
    // The largest value below the top byte is 63 * 131 + 47 * 7919 = 380446, so the 0x5A stays
    // intact. It must survive the copy, where a scaled pixel would carry 0xFF.
    a.Paint([](LONG x, LONG y) { return static_cast<std::uint32_t>(x * 131 + y * 7919) | 0x5A000000u; });
    // The copy takes a short frame that scaling would drop: 12288 - 100 = 12188 bytes go across,
    // and the output's data length says so.
    a.sample.sample->SetActualDataLength(64 * 48 * 4 - 100);
    ASSERT_EQ(same->Transform(a.sample.sample, b.sample.sample), S_OK);
    EXPECT_EQ(b.sample.sample->GetActualDataLength(), 64 * 48 * 4 - 100);
    EXPECT_EQ(std::memcmp(a.sample.Data(), b.sample.Data(), 64 * 48 * 4 - 100), 0);

    // With neither an input nor an output type set, Transform has to fail rather than return
    // S_FALSE, which would pass for a dropped frame.
    Created<CSmoothScaleFilter> unset;
    EXPECT_EQ(unset->Transform(a.sample.sample, b.sample.sample), E_FAIL);
}

TEST_F(SmoothScale, AsksForFiveBuffersOfTheOutputImage)
{
    // The type says 640 x 480 but the size set is 480 x 360, so the buffer must come to 480 * 360
    // * 4 = 691200 bytes, following put_Size.
    const CMediaType output = VideoType(640, 480, 32);
    ASSERT_EQ(filter->put_MediaType(&output), S_OK);
    ASSERT_EQ(filter->put_Size(360, 480, 0), S_OK);
    CMediaType offered;
    ASSERT_EQ(filter->GetMediaType(0, &offered), S_OK);
    HRESULT hr = S_OK;
    auto* allocator = new CMemAllocator(L"test", nullptr, &hr);
    // The test holds this reference itself and gives it up with NonDelegatingRelease at the end.
    allocator->NonDelegatingAddRef();
    ALLOCATOR_PROPERTIES request{};
    ASSERT_EQ(filter->DecideBufferSize(allocator, &request), S_OK);
    ALLOCATOR_PROPERTIES actual{};
    allocator->GetProperties(&actual);
    EXPECT_EQ(actual.cBuffers, 5);
    EXPECT_EQ(actual.cbBuffer, 480 * 360 * 4);
    // Five buffers is only the default for a request of 0; a count already asked for, here 3, is
    // kept.
    ALLOCATOR_PROPERTIES three{3, 0, 1, 0};
    ASSERT_EQ(filter->DecideBufferSize(allocator, &three), S_OK);
    allocator->GetProperties(&actual);
    EXPECT_EQ(actual.cBuffers, 3);
    allocator->NonDelegatingRelease();
}

TEST_F(SmoothScale, ScalesAColourSourcesFramesInAGraph)
{
    Created<CColorSource> source;
    // A COLORREF has blue in its third byte, so 0x00336699 is blue 0x33, green 0x66, red 0x99, and
    // those are the bytes in memory order.
    source->Stream()->SetColor(0x00336699);
    std::mutex lock;
    std::vector<std::pair<REFERENCE_TIME, bool>> seen;   // start time, every pixel exact
    Held<AnyRenderer> renderer([&](IMediaSample* sample) {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // The length is tested first, and the loop runs only while exact holds, so a short sample
        // is never read past its data.
        bool exact = sample->GetActualDataLength() == 1280 * 720 * 4;
        for (LONG i = 0; exact && i < 1280 * 720; ++i)
            exact = data[i * 4] == 0x33 && data[i * 4 + 1] == 0x66 && data[i * 4 + 2] == 0x99 && data[i * 4 + 3] == 0xFF;
        REFERENCE_TIME start = -1, stop = -1;
        sample->GetTime(&start, &stop);
        std::lock_guard<std::mutex> guard(lock);
        seen.emplace_back(start, exact);
    });
    const CMediaType output = VideoType(1280, 720, 32);
    ASSERT_EQ(filter->put_MediaType(&output), S_OK);
    ASSERT_EQ(filter->put_Size(720, 1280, 0), S_OK);
    // Declared after the renderer, the graph is destroyed before it, and the renderer before the
    // lock and vector its callback refers to.
    Held<TestGraph> graph;
    ASSERT_NO_FATAL_FAILURE(Chain(graph, source, filter, renderer));
    int inH = 0, inW = 0;
    IResize* resize = nullptr;
    ASSERT_EQ(filter.Filter()->QueryInterface(IID_IResize, reinterpret_cast<void**>(&resize)), S_OK);
    EXPECT_EQ(resize->get_InputSize(&inH, &inW), S_OK);
    EXPECT_EQ(inW, 320);
    EXPECT_EQ(inH, 240);
    resize->Release();
    ASSERT_EQ(graph->Run(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return renderer->Count() >= 3; }));
    // Streaming stops before the lock is taken. Holding it across Stop could block the callback
    // that Stop has to wait for.
    graph->Stop();
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_GE(seen.size(), 3u);
    for (std::size_t n = 0; n < 3; ++n) {
        EXPECT_TRUE(seen[n].second) << n;
        // Start times are in 100 ns units at 15 frames a second, rounded up: 0, 666667, 1333334.
        EXPECT_EQ(seen[n].first, (static_cast<LONGLONG>(n) * 10'000'000 + 14) / 15) << n;
    }
}

namespace {

// The filter with its base's filter lock in reach, to hold it as Stop does.
class LockableScale : public CSmoothScaleFilter {
public:
    using CSmoothScaleFilter::CSmoothScaleFilter;
    // Hides the inherited function, which knows nothing of LockableScale. The result of GetPin is
    // dropped because the call is made for its effect: CTransformFilter creates its pins on first
    // request.
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* hr)
    {
        auto* filter = new LockableScale(outer, hr);
        filter->GetPin(0);
        return filter;
    }
    CCritSec& FilterLock() { return m_csFilter; }
};

} // namespace

TEST_F(SmoothScale, TransformNeverWaitsForTheFilterLockThatStopHolds)
{
    // Stop holds the filter lock while it waits for the receive lock that a
    // frame in Transform holds: a Transform waiting for the filter lock would
    // never end.
    Created<LockableScale> scale;
    Configure(scale.get(), VideoType(64, 48, 24), 32, 24, 1);
    Frame in(64, 48, 24), out(32, 24, 32);
    in.Paint([](LONG, LONG) { return 0x102030u; });
    std::promise<HRESULT> result;
    std::future<HRESULT> done = result.get_future();
    // The thread object lives outside the locked block, so the lock is released before join. If
    // Transform did wait for the filter lock, it could then finish and the test would fail instead
    // of hanging.
    std::thread streaming;
    {
        CAutoLock stopping(&scale->FilterLock());
        streaming = std::thread([&] { result.set_value(scale->Transform(in.sample.sample, out.sample.sample)); });
        // An EXPECT, not an ASSERT: returning here with the thread still joinable would end the
        // whole process.
        EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    streaming.join();
    EXPECT_EQ(done.get(), S_OK);
    EXPECT_EQ(out.Pixel(16, 12), 0xFF102030u);
}

TEST_F(SmoothScale, StopsAndRunsAgainWhileFramesStream)
{
    Created<CColorSource> source;
    Held<AnyRenderer> renderer([](IMediaSample*) {});
    Configure(filter.get(), VideoType(320, 240, 32), 160, 120, 1);
    Held<TestGraph> graph;
    ASSERT_NO_FATAL_FAILURE(Chain(graph, source, filter, renderer));
    for (int round = 0; round < 5; ++round) {
        // Count keeps growing over the rounds, so each one must see a frame newer than this value.
        // put_Size repeats the 160 x 120 already set and changes only the flag, 0 in even rounds
        // and 1 in odd ones, so the negotiated buffers still fit.
        const std::size_t before = renderer->Count();
        ASSERT_EQ(graph->Run(), S_OK) << round;
        ASSERT_TRUE(WaitFor([&] { return renderer->Count() > before; })) << round;
        // Size changes arrive from the application while frames stream.
        EXPECT_EQ(filter->put_Size(120, 160, round % 2), S_OK);
        ASSERT_EQ(graph->Stop(), S_OK) << round;
    }
}

TEST_F(SmoothScale, BarsTakeTheColourSetThroughTheLoadedModule)
{
    // Everything here goes through the module's exports, so the colour and the filters that read
    // it belong to the loaded module and not to the classes linked into the test.
    HMODULE module = LoadLibraryW(std::filesystem::path(VORLANE_VELMORA_MODULE).wstring().c_str());
    ASSERT_NE(module, nullptr);
    using SetBkColor = HRESULT (*)(COLORREF);
    using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
    auto setColor = reinterpret_cast<SetBkColor>(GetProcAddress(module, "DllSetSmoothScaleBkColor"));
    auto getClassObject = reinterpret_cast<GetClassObject>(GetProcAddress(module, "DllGetClassObject"));
    ASSERT_TRUE(setColor && getClassObject);
    // As a COLORREF 0x0000FF is red, so bar pixels must be 00 00 FF FF in memory; a filter that
    // mixed up the channel order would paint them blue.
    ASSERT_EQ(setColor(0x0000FF), S_OK);

    auto create = [&](REFCLSID clsid) {
        IClassFactory* factory = nullptr;
        IBaseFilter* made = nullptr;
        EXPECT_EQ(getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&made)), S_OK);
        factory->Release();
        return made;
    };
    IBaseFilter* colour = create(CLSID_ColorSource);
    IBaseFilter* scale = create(CLSID_SmoothScaleFilter);
    ASSERT_TRUE(colour && scale);
    IResize* resize = nullptr;
    ASSERT_EQ(scale->QueryInterface(IID_IResize, reinterpret_cast<void**>(&resize)), S_OK);
    const CMediaType output = VideoType(640, 480, 32);
    ASSERT_EQ(resize->put_MediaType(&output), S_OK);
    ASSERT_EQ(resize->put_Size(480, 640, 1), S_OK);
    resize->Release();

    std::mutex lock;
    std::vector<std::string> faults;
    // Without this flag an empty fault list would also pass when no frame had been looked at.
    bool checked = false;
    Held<AnyRenderer> renderer([&](IMediaSample* sample) {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::lock_guard<std::mutex> guard(lock);
        for (LONG y = 0; y < 480; ++y) {            // y from the top; the frame is bottom-up
            // Row 0 from the top begins at byte 479 * 2560. The picture fills rows 60 to 419,
            // since 1920 x 1080 shrinks to 640 x 360.
            const BYTE* row = data + (479 - y) * 640 * 4;
            const bool bar = y < 60 || y >= 420;
            const BYTE expected[4] = {0x00, bar ? BYTE{0x00} : BYTE{0xFF}, bar ? BYTE{0xFF} : BYTE{0x00}, 0xFF};
            for (LONG x = 0; x < 640; ++x)
                if (std::memcmp(row + x * 4, expected, 4) != 0) {
                    faults.push_back(std::to_string(x) + "," + std::to_string(y));
                    // One entry for each bad row is enough, and it keeps the list at 480 for a
                    // frame.
                    break;
                }
        }
        checked = true;
    });
    Held<TestGraph> graph;
    ASSERT_EQ(graph->AddFilter(colour, L"colour"), S_OK);
    ASSERT_EQ(graph->AddFilter(scale, L"scale"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.Filter(), L"renderer"), S_OK);
    IEnumPins* pins = nullptr;
    IPin* colourOut = nullptr;
    IPin* scaleIn = nullptr;
    IPin* scaleOut = nullptr;
    colour->EnumPins(&pins);
    pins->Next(1, &colourOut, nullptr);
    pins->Release();
    scale->EnumPins(&pins);
    // The scaler lists its input pin first and its output second, the same order as GetPin(0) and
    // GetPin(1).
    pins->Next(1, &scaleIn, nullptr);
    pins->Next(1, &scaleOut, nullptr);
    pins->Release();
    // Green 1920 x 1080 frames.
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(colour->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    VARIANT green;
    VariantInit(&green);
    green.vt = VT_R8;
    green.dblVal = 0x00FF00;
    // A property put names its single value DISPID_PROPERTYPUT, hence one argument and one named
    // argument. Whether the colour was taken is seen in the frames, not in the return value.
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{&green, &put, 1, 1};
    dispatch->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    dispatch->Release();
    // The type is passed to ConnectDirect to get 16:9 frames. The source's 320 x 240 would fill a
    // 640 x 480 output and show no bars.
    const CMediaType large = VideoType(1920, 1080, 32);
    ASSERT_EQ(graph->ConnectDirect(colourOut, scaleIn, &large), S_OK);
    ASSERT_EQ(graph->ConnectDirect(scaleOut, renderer.Pin(0), nullptr), S_OK);
    ASSERT_EQ(graph->Run(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return renderer->Count() >= 2; }));
    graph->Stop();
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_TRUE(checked);
        // The message is evaluated only when the check fails, so front() is never called on an
        // empty list.
        EXPECT_TRUE(faults.empty()) << faults.size() << " rows differ, the first at " << faults.front();
    }
    // The graph lives until the test returns, which is after FreeLibrary, so it must let go of
    // both filters here. Pins and filters are released before the module that holds their code is
    // unloaded.
    graph->RemoveFilter(colour);
    graph->RemoveFilter(scale);
    colourOut->Release();
    scaleIn->Release();
    scaleOut->Release();
    colour->Release();
    scale->Release();
    setColor(0);
    FreeLibrary(module);
}
