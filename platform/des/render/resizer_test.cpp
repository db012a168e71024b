// The built-in resizer between a position-coded source and a frame sink:
// each stretch mode's geometry checked pixel by pixel against the source's
// known picture, for RGB and YUV inputs stored either way up.

#include "platform/des/render/resizer.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/comptr.h"
#include "platform/des/render/testing/position_coded_source.h"
#include "platform/dshow/testing/dshow_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

namespace {

using namespace Des;
using namespace Des::Testing;
using DShow::Testing::Held;
using DShow::Testing::TestGraph;

// Keeps the last frame it was given.
class FrameSink : public CBaseRenderer {
public:
    FrameSink() : CBaseRenderer(DShow::Testing::kTestClsid, L"frame sink", nullptr, nullptr) {}
    HRESULT CheckMediaType(const CMediaType* type) override
    {
        // Taking nothing but RGB32 pins the resizer's output to four bytes a pixel, which the size
        // check and row copy in Resize count on.
        return IsEqualGUID(*type->Subtype(), MEDIASUBTYPE_RGB32) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override
    {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::lock_guard<std::mutex> lock(m_mutex);
        // Samples arrive on the streaming thread while the test thread may call Frame, so the copy
        // and the count change under one lock. Copying the actual data length, not the buffer
        // size, lets a wrongly sized frame show up in Resize.
        m_frame.assign(data, data + sample->GetActualDataLength());
        ++m_frames;
        return S_OK;
    }
    std::vector<std::uint8_t> Frame(int& frames)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        frames = m_frames;
        return m_frame;
    }

private:
    std::mutex m_mutex;
    std::vector<std::uint8_t> m_frame;
    int m_frames = 0;
};

// The sign of height goes into biHeight unchanged: positive means rows stored bottom-up, negative
// top-down. A height of 0 still makes a well-formed block, which the settings test uses as a type
// to be refused.
CMediaType GroupType(int width, int height)
{
    CMediaType type(&MEDIATYPE_Video);
    type.SetSubtype(&MEDIASUBTYPE_RGB32);
    type.SetFormatType(&FORMAT_VideoInfo);
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    info->AvgTimePerFrame = UNITS / 15;
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 32;
    // The size needs the height without its sign: 320 x -180 gives 320 * 180 * 4 = 230400 bytes.
    info->bmiHeader.biSizeImage = static_cast<DWORD>(width * std::abs(height) * 4);
    type.SetSampleSize(info->bmiHeader.biSizeImage);
    return type;
}

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels; // top-down
    // There is no bounds check, so callers must stay within width and height. The cast widens the
    // product before it is computed.
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The source's frames through a resizer set to the group type and mode; the
// last frame, top-down.
Picture Resize(const std::wstring& source, int groupWidth, int groupHeight, LONG mode, int* frames = nullptr)
{
    Picture picture;
    Held<TestGraph> graph;
    Held<PositionCodedSource> coded(nullptr, nullptr);
    Held<Resizer> resizer(nullptr, nullptr);
    Held<FrameSink> sink;
    EXPECT_EQ(coded->Load(source.c_str(), nullptr), S_OK);
    const CMediaType group = GroupType(groupWidth, groupHeight);
    // The settings go in before any pin connects, because the resizer builds its output type from
    // them.
    EXPECT_EQ(resizer->put_MediaType(&group), S_OK);
    // put_Size refuses negative sides, so it gets the bare row count. Which way up the output is
    // stored comes only from the sign in the group type.
    EXPECT_EQ(resizer->put_Size(std::abs(groupHeight), groupWidth, mode), S_OK);
    graph->AddFilter(coded.Filter(), L"Source");
    graph->AddFilter(resizer.Filter(), L"Resizer");
    graph->AddFilter(sink.Filter(), L"Sink");
    // The input side connects first: a transform filter offers no output types until its input is
    // connected.
    EXPECT_EQ(graph->ConnectDirect(coded.Pin(0), resizer.Pin(0), nullptr), S_OK);
    EXPECT_EQ(graph->ConnectDirect(resizer.Pin(1), sink.Pin(0), nullptr), S_OK);
    EXPECT_EQ(DShow::Testing::RunToEndOfStream(graph.get()), S_OK);
    int count = 0;
    const std::vector<std::uint8_t> bytes = sink->Frame(count);
    if (frames)
        *frames = count;
    const int rows = std::abs(groupHeight);
    // This check guards the row copies below from reading past the frame; 480x270 must give
    // exactly 518400 bytes. On a mismatch the empty picture goes back with width 0, so the
    // caller's width assertion ends that test before any pixel is read.
    if (bytes.size() != static_cast<std::size_t>(groupWidth) * rows * 4) {
        ADD_FAILURE() << "frame of " << bytes.size() << " bytes";
        return picture;
    }
    picture.width = groupWidth;
    picture.height = rows;
    picture.pixels.resize(static_cast<std::size_t>(groupWidth) * rows);
    for (int y = 0; y < rows; ++y) {
        // Turns either storage order into top-down rows. With 270 bottom-up rows, picture row 0 is
        // stored row 269; with a negative group height the rows are already in order.
        const int stored = groupHeight < 0 ? y : rows - 1 - y;
        std::memcpy(&picture.pixels[static_cast<std::size_t>(y) * groupWidth],
                    &bytes[static_cast<std::size_t>(stored) * groupWidth * 4], static_cast<std::size_t>(groupWidth) * 4);
    }
    return picture;
}

// Where output pixel (x, y) reads the input in each mode, for an input of
// inW x inH into outW x outH: every mode keeps the centres on each other and
// scales by its own factor; the output outside the scaled input is black.
struct Mapping {
    double scaleX, scaleY, offsetX, offsetY; // input = (output - offset) * scale
    // The right and bottom edges are exclusive.
    int left, top, right, bottom;            // the drawn rectangle in the output
};

// Works out the expected geometry independently of PlanResize, so that an error there cannot
// cancel itself out here. For 320x240 into 480x270, fitX is 1.5 and fitY 1.125. Fitting takes the
// smaller: offsetX = 240 - 160 * 1.125 = 60, so the picture covers columns 60 to 419 between two
// bars. Filling takes the larger: offsetY = 135 - 120 * 1.5 = -45, so 45 output rows are lost at
// the top and at the bottom.
Mapping MappingOf(LONG mode, int inW, int inH, int outW, int outH)
{
    const double fitX = static_cast<double>(outW) / inW, fitY = static_cast<double>(outH) / inH;
    double zoomX = fitX, zoomY = fitY; // stretch
    // Cropping never scales. For 640x360 into 320x180 offsetX is 160 - 320 = -160, so output
    // column 0 shows input column 160.
    if (mode == RESIZEF_CROP)
        zoomX = zoomY = 1.0;
    else if (mode == RESIZEF_PRESERVEASPECTRATIO)
        zoomX = zoomY = std::min(fitX, fitY);
    else if (mode == RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX)
        zoomX = zoomY = std::max(fitX, fitY);
    Mapping m;
    m.scaleX = 1.0 / zoomX;
    m.scaleY = 1.0 / zoomY;
    m.offsetX = outW / 2.0 - inW / 2.0 * zoomX;
    m.offsetY = outH / 2.0 - inH / 2.0 * zoomY;
    // Only the drawn rectangle is clamped to the output. The offsets stay negative where the input
    // overhangs, since the probe needs them to find the right input pixel.
    m.left = std::max(0, static_cast<int>(std::lround(m.offsetX)));
    m.top = std::max(0, static_cast<int>(std::lround(m.offsetY)));
    m.right = std::min(outW, static_cast<int>(std::lround(m.offsetX + inW * zoomX)));
    m.bottom = std::min(outH, static_cast<int>(std::lround(m.offsetY + inH * zoomY)));
    return m;
}

// The largest difference in any one colour channel, not a sum, so a tolerance applies to each
// channel. The top byte is left out: whatever the output holds there cannot fail a test.
int Difference(std::uint32_t a, std::uint32_t b)
{
    int worst = 0;
    for (int shift : {0, 8, 16})
        worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return worst;
}

struct ModeCase {
    const wchar_t* source;
    int inW, inH, outW, outH;
    LONG mode;
    // The largest error allowed per channel, from 0 to 255.
    int tolerance;
};

// Test names then carry the case, not the case's bytes (a pointer among them).
void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.inW << "x" << c.inH << " to " << c.outW << "x" << c.outH << " mode " << c.mode;
}

class ResizerModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ResizerModes, EveryProbeShowsTheInputPixelItsModeMapsThere)
{
    const ModeCase& c = GetParam();
    int frames = 0;
    const Picture out = Resize(c.source, c.outW, c.outH, c.mode, &frames);
    ASSERT_EQ(out.width, c.outW);
    // A frame that the resizer drops never reaches the sink and would lower this count.
    EXPECT_EQ(frames, 3);
    // The output height loses its sign here because Resize has already turned the picture
    // top-down.
    const Mapping m = MappingOf(c.mode, c.inW, c.inH, c.outW, std::abs(c.outH));
    // The expected picture is a grid of four by four cells; a 320x240 input has cells of 80x60.
    const double cellW = c.inW / 4.0, cellH = c.inH / 4.0;
    int probed = 0;
    // Every third pixel in each direction is probed, about a ninth of the picture.
    for (int y = 1; y < out.height; y += 3) {
        for (int x = 1; x < out.width; x += 3) {
            // Maps the centre of the output pixel, hence the half, back to input coordinates.
            // Fitting 320x240 into 480x270, x = 241 gives (241.5 - 60) / 1.125 = 161.3, just past
            // the boundary between columns 1 and 2 at 160.
            const double sx = (x + 0.5 - m.offsetX) * m.scaleX, sy = (y + 0.5 - m.offsetY) * m.scaleY;
            // Edges blur: probe only well inside a cell, a bar or the drawn rectangle.
            const double nearX = std::abs(sx / cellW - std::round(sx / cellW)) * cellW;
            const double nearY = std::abs(sy / cellH - std::round(sy / cellH)) * cellH;
            const bool inside = x >= m.left && x < m.right && y >= m.top && y < m.bottom;
            // Distance to the nearest side of the drawn rectangle, negative outside it. Taking its
            // absolute value below skips a band on both sides of the border, in the picture and in
            // the bar.
            const int edge = std::min({x - m.left, m.right - 1 - x, y - m.top, m.bottom - 1 - y});
            // The cell margin is in input pixels: three output pixels' worth plus two. At a zoom
            // of 1.125 that is 3 / 1.125 + 2, about 4.7, so x = 241 from the example above is
            // skipped. Bars have no cells, so the cell test applies only inside.
            if (std::abs(edge) < 3 || (inside && (nearX < 3 * m.scaleX + 2 || nearY < 3 * m.scaleY + 2)))
                continue;
            std::uint32_t expected = 0xFF000000u;
            if (inside) {
                const int column = static_cast<int>(sx / cellW), row = static_cast<int>(sy / cellH);
                // The four middle cells share one block colour in place of their grid colours.
                const bool centre = (row == 1 || row == 2) && (column == 1 || column == 2);
                expected = centre ? BlockColour(3, 2) : GridColour(column, row);
            }
            ++probed;
            // Asserting ends the test at the first wrong pixel, so a shifted picture does not
            // print thousands of failures.
            ASSERT_LE(Difference(out.At(x, y), expected), c.tolerance)
                << "at " << x << "," << y << " got " << std::hex << out.At(x, y) << " expected " << expected;
        }
    }
    // Keeps the test from passing because the margins skipped nearly everything. At 480x270 there
    // are 160 * 90 = 14400 candidates, and more than 4320 must really be compared.
    EXPECT_GT(probed, out.width * out.height / 30);
}

// RGB32 crops must match exactly, since no pixel is blended or converted. RGB565 is allowed 8
// because its five-bit channels move in steps of about 8, and the YUV formats 10 for the trip
// through another colour space.
INSTANTIATE_TEST_SUITE_P(
    Geometry, ResizerModes,
    ::testing::Values(
        // 4:3 into 16:9, every mode; bottom-up and top-down RGB32 in and out.
        ModeCase{L"video:id=3,w=320,h=240,len=0.2", 320, 240, 480, 270, RESIZEF_STRETCH, 3},
        ModeCase{L"video:id=3,w=320,h=240,len=0.2", 320, 240, 480, 270, RESIZEF_CROP, 0},
        ModeCase{L"video:id=3,w=320,h=240,len=0.2", 320, 240, 480, 270, RESIZEF_PRESERVEASPECTRATIO, 3},
        ModeCase{L"video:id=3,w=320,h=240,len=0.2", 320, 240, 480, 270, RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX, 3},
        ModeCase{L"video:id=3,w=320,h=240,len=0.2,topdown", 320, 240, 320, 180, RESIZEF_STRETCH, 3},
        ModeCase{L"video:id=3,w=320,h=240,len=0.2,topdown", 320, 240, 320, 180, RESIZEF_CROP, 0},
        ModeCase{L"video:id=3,w=320,h=240,len=0.2,topdown", 320, 240, 320, -180, RESIZEF_PRESERVEASPECTRATIO, 3},
        ModeCase{L"video:id=3,w=320,h=240,len=0.2", 320, 240, 320, -180, RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX, 3},
        // A larger input cropped to its centre; a narrow one fitted with side bars.
        ModeCase{L"video:id=3,w=640,h=360,len=0.2", 640, 360, 320, 180, RESIZEF_CROP, 0},
        ModeCase{L"video:id=3,w=160,h=240,len=0.2", 160, 240, 320, 180, RESIZEF_PRESERVEASPECTRATIO, 3},
        // Other inputs: converted in the same pass, or 4:2:0 ones scaled, then converted.
        ModeCase{L"video:id=3,w=320,h=240,len=0.2,format=rgb24,topdown", 320, 240, 480, 270, RESIZEF_STRETCH, 3},
        ModeCase{L"video:id=3,w=320,h=240,len=0.2,format=rgb565", 320, 240, 480, 270, RESIZEF_PRESERVEASPECTRATIO, 8},
        ModeCase{L"video:id=3,w=320,h=240,len=0.2,format=i420", 320, 240, 480, 270, RESIZEF_PRESERVEASPECTRATIO, 10},
        ModeCase{L"video:id=3,w=320,h=240,len=0.2,format=i420", 320, 240, 640, 360, RESIZEF_PRESERVEASPECTRATIO, 10},
        ModeCase{L"video:id=3,w=320,h=240,len=0.2,format=nv12,topdown", 320, 240, 640, -360, RESIZEF_STRETCH, 10},
        ModeCase{L"video:id=3,w=320,h=240,len=0.2,format=yv12", 320, 240, 320, 180, RESIZEF_STRETCH, 10},
        ModeCase{L"video:id=3,w=320,h=240,len=0.2,format=nv12", 320, 240, 480, 270, RESIZEF_CROP, 10},
        ModeCase{L"video:id=3,w=320,h=240,len=0.2,format=yuy2", 320, 240, 480, 270,
                 RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX, 10},
        ModeCase{L"video:id=3,w=320,h=240,len=0.2,format=uyvy", 320, 240, 480, -270, RESIZEF_CROP, 10}),
    [](const ::testing::TestParamInfo<ModeCase>& info) {
        // "i420_320x240_to_480x270_mode2"
        const std::wstring source = info.param.source;
        // The format name runs from just after the seven characters of the key to the next comma.
        // If none follows, find returns npos and substr stops at the end of the string. Sources
        // without the key are RGB32.
        const std::size_t at = source.find(L"format=");
        const std::wstring format =
            at == std::wstring::npos ? L"rgb32" : source.substr(at + 7, source.find(L',', at) - (at + 7));
        std::string name(format.begin(), format.end());
        if (source.find(L"topdown") != std::wstring::npos)
            name += "_topdown";
        // Test names may hold only letters, digits and underscores, and must differ within the
        // suite. Hence a negative height is spelled out, and the mode is included to tell apart
        // cases that share source and size.
        return name + "_" + std::to_string(info.param.inW) + "x" + std::to_string(info.param.inH) + "_to_" +
               std::to_string(info.param.outW) + "x" + (info.param.outH < 0 ? "minus" : "") +
               std::to_string(std::abs(info.param.outH)) + "_mode" + std::to_string(info.param.mode);
    });

TEST(ResizerSettings, RefusesWhatNoGroupTypeCanBe)
{
    Held<Resizer> resizer(nullptr, nullptr);
    const CMediaType good = GroupType(320, 240);
    CMediaType yuv = GroupType(320, 240);
    yuv.SetSubtype(&MEDIASUBTYPE_YUY2);
    CMediaType noFormat(&MEDIATYPE_Video);
    noFormat.SetSubtype(&MEDIASUBTYPE_RGB32);
    const CMediaType zeroHeight = GroupType(320, 0);
    // The calls run in the order listed while the array is built. The refused ones come first and
    // the accepted ones last, so the getters below also show that the last accepted settings are
    // the ones in force.
    struct {
        const char* what;
        HRESULT got, expected;
    } cases[] = {
        {"negative height", resizer->put_Size(-1, 320, RESIZEF_STRETCH), E_INVALIDARG},
        {"negative width", resizer->put_Size(240, -1, RESIZEF_STRETCH), E_INVALIDARG},
        {"unknown mode", resizer->put_Size(240, 320, 4), E_INVALIDARG},
        {"negative mode", resizer->put_Size(240, 320, -1), E_INVALIDARG},
        {"YUV group", resizer->put_MediaType(&yuv), E_INVALIDARG},
        {"no format block", resizer->put_MediaType(&noFormat), E_INVALIDARG},
        {"zero height", resizer->put_MediaType(&zeroHeight), E_INVALIDARG},
        {"null type", resizer->put_MediaType(nullptr), E_POINTER},
        {"group type", resizer->put_MediaType(&good), S_OK},
        {"size and mode", resizer->put_Size(180, 320, RESIZEF_CROP), S_OK},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
    int height = 0, width = 0;
    LONG mode = -1;
    EXPECT_EQ(resizer->get_Size(&height, &width, &mode), S_OK);
    EXPECT_EQ(height, 180);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(mode, RESIZEF_CROP);
    // The input size comes from a connection, not from the settings, so it fails here although a
    // size has been set.
    EXPECT_EQ(resizer->get_InputSize(&height, &width), VFW_E_NOT_CONNECTED);
    // The output is the group type at the set size, its sign kept.
    AM_MEDIA_TYPE out{};
    // The group type was 320x240 and put_Size asked for 180 rows, so both the height and the
    // sample size must be recomputed.
    ASSERT_EQ(resizer->get_MediaType(&out), S_OK);
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(out.pbFormat);
    EXPECT_EQ(info->bmiHeader.biWidth, 320);
    EXPECT_EQ(info->bmiHeader.biHeight, 180);
    EXPECT_EQ(out.lSampleSize, 320u * 180 * 4);
    // The caller owns the format block that get_MediaType filled in.
    FreeMediaType(out);
}

TEST(ResizerSettings, TakesOnlyUncompressedPictures)
{
    Held<Resizer> resizer(nullptr, nullptr);
    // Everything but the subtype still describes a valid picture, so the subtype alone must cause
    // the refusal.
    CMediaType h264 = GroupType(320, 240);
    h264.SetSubtype(&MEDIASUBTYPE_H264);
    const CMediaType huge = GroupType(40000, 240);
    EXPECT_EQ(resizer->CheckInputType(&h264), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(resizer->CheckInputType(&huge), VFW_E_TYPE_NOT_ACCEPTED);
    // A negative height, meaning top-down rows, is a valid input.
    const CMediaType rgb = GroupType(320, -240);
    EXPECT_EQ(resizer->CheckInputType(&rgb), S_OK);
}

TEST(ResizerClass, IsCreatedByItsClassId)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CComPtr<IBaseFilter> filter;
    ASSERT_EQ(CoCreateInstance(CLSID_Resize, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              S_OK);
    CComPtr<IResize> resize;
    EXPECT_EQ(filter->QueryInterface(IID_IResize, reinterpret_cast<void**>(&resize)), S_OK);
    // Both pointers are released by hand because their destructors would otherwise run at the end
    // of the scope, after COM has been closed on this thread.
    filter.Release();
    resize.Release();
    CoUninitialize();
}

} // namespace
