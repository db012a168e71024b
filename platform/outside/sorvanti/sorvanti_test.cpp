// The module as programs use it: loaded from the test binary's folder, every
// class through DllGetClassObject, filters run in a small graph.

#include "platform/dshow/testing/dshow_testing.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/outside/sorvanti/sorvanti.h"
#include "platform/outside/sorvanti/sorvanti_test_records.h"
#include "platform/win32/module.h"
#include "platform/gdi/gdiplus/gdiplus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <unistd.h>
#include <vector>

using namespace DShow::Testing;

namespace {

namespace fs = std::filesystem;

using GetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadFunction = HRESULT (*)();

// Loads the built module from beside the test binary and checks its filters from outside, through
// class factories and control interfaces. Most tests make a filter with Module::Create, set it up
// through its control interface, and let RunThrough join it between a FrameSource, which makes
// numbered frames, and a GrabRenderer, which keeps what comes out. The kept bytes and start times
// are then compared with values worked out in the test itself. Filters have to be released before
// their Module goes, because its destructor unloads the code they run.
struct Module {
    Module()
    {
        // Taken from the running binary's own path, so the working directory does not matter.
        const fs::path path = fs::read_symlink("/proc/self/exe").parent_path() / "Sorvanti.so";
        handle = LoadLibraryW(path.wstring().c_str());
        // A constructor cannot use the ASSERT macros, which return. On failure the pointers stay
        // null, Create gives null, and the test's own ASSERT stops it.
        EXPECT_NE(handle, nullptr) << path;
        if (handle) {
            getClassObject = reinterpret_cast<GetClassObjectFunction>(GetProcAddress(handle, "DllGetClassObject"));
            canUnload = reinterpret_cast<CanUnloadFunction>(GetProcAddress(handle, "DllCanUnloadNow"));
        }
    }
    ~Module()
    {
        if (handle)
            FreeLibrary(handle);
    }
    // Gives the caller one reference to release, or null if the class or its filter could not be
    // made. The factory is let go at once, as the filter does not need it to live on.
    IBaseFilter* Create(REFCLSID clsid)
    {
        IClassFactory* factory = nullptr;
        if (!getClassObject || FAILED(getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
            return nullptr;
        IBaseFilter* filter = nullptr;
        factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
        factory->Release();
        return filter;
    }
    HMODULE handle = nullptr;
    GetClassObjectFunction getClassObject = nullptr;
    CanUnloadFunction canUnload = nullptr;
};

// Returns the first pin of the direction with a reference the caller must release, or null if
// there is none.
IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION wanted)
{
    IEnumPins* pins = nullptr;
    IPin* found = nullptr;
    if (FAILED(filter->EnumPins(&pins)))
        return nullptr;
    // found is tested before Next, so no further pin is fetched, and none leaked, once a match is
    // held.
    for (IPin* pin = nullptr; !found && pins->Next(1, &pin, nullptr) == S_OK;) {
        PIN_DIRECTION direction;
        pin->QueryDirection(&direction);
        if (direction == wanted)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

// Describes an uncompressed or compressed picture at 30 frames a second (333333 units of 100 ns).
// A positive height means bottom-up rows for RGB. The caller gives imageBytes, so a test can pair
// it with a size it does not fit.
CMediaType VideoType(const GUID& subtype, LONG width, LONG height, WORD bits, DWORD imageBytes)
{
    CMediaType type;
    type.SetType(&MEDIATYPE_Video);
    type.SetSubtype(&subtype);
    type.SetFormatType(&FORMAT_VideoInfo);
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    std::memset(info, 0, sizeof(VIDEOINFOHEADER));
    info->AvgTimePerFrame = 333'333;
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = bits;
    info->bmiHeader.biSizeImage = imageBytes;
    // FrameStream sizes its buffers by this value, so it has to cover a whole frame.
    type.SetSampleSize(imageBytes);
    return type;
}

// A source of count frames of one type, frame i made by fill(i), at times(i).
class FrameSource;
// Defined before its owner but uses the owner's fields, so the constructor and FillBuffer are
// written out further down, where FrameSource is complete.
class FrameStream : public CSourceStream {
public:
    FrameStream(FrameSource* filter, HRESULT* hr);
    HRESULT CheckMediaType(const CMediaType* type) override
    {
        // Compares the subtype alone, so that a type with a bad size or format block still reaches
        // the filter under test, which has to do the refusing.
        return IsEqualGUID(*type->Subtype(), *m_type.Subtype()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position != 0)
            return VFW_S_NO_MORE_ITEMS;
        return type->Set(m_type);
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        request->cBuffers = 2;
        request->cbBuffer = static_cast<LONG>(m_type.GetSampleSize());
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }
    HRESULT FillBuffer(IMediaSample* sample) override;

    CMediaType m_type;
    // Counts up and is never set back, so a source serves a single run.
    int m_index = 0;
};

class FrameSource : public CSource {
public:
    FrameSource(const CMediaType& type, int count, std::function<std::vector<BYTE>(int)> fill,
                std::function<REFERENCE_TIME(int)> times)
        : CSource(L"frame source", nullptr, kTestClsid), count(count), fill(std::move(fill)), times(std::move(times))
    {
        HRESULT hr = S_OK;
        // Not leaked: the stream's base class adds it to the source filter, whose base class
        // deletes its streams at the end.
        stream = new FrameStream(this, &hr);
        // The type is set after the stream is made, which is early enough because it is first
        // asked for when the pins are connected.
        stream->m_type.Set(type);
    }
    FrameStream* stream;
    int count;
    std::function<std::vector<BYTE>(int)> fill;
    std::function<REFERENCE_TIME(int)> times;
};

FrameStream::FrameStream(FrameSource* filter, HRESULT* hr) : CSourceStream(L"frame stream", hr, filter, L"Out") {}

HRESULT FrameStream::FillBuffer(IMediaSample* sample)
{
    auto* owner = static_cast<FrameSource*>(m_pFilter);
    // S_FALSE makes the base class end the stream, which is what lets RunToEndOfStream finish
    // after count frames.
    if (m_index >= owner->count)
        return S_FALSE;
    const std::vector<BYTE> frame = owner->fill(m_index);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // Copies no more than the buffer holds, even if fill returns a larger frame.
    std::memcpy(data, frame.data(), std::min<std::size_t>(frame.size(), static_cast<std::size_t>(sample->GetSize())));
    sample->SetActualDataLength(static_cast<LONG>(frame.size()));
    REFERENCE_TIME start = owner->times(m_index), stop = start + 333'333;
    sample->SetTime(&start, &stop);
    ++m_index;
    return S_OK;
}

// Keeps every sample's bytes and times, and the connection's type.
class GrabRenderer : public CBaseRenderer {
public:
    GrabRenderer() : CBaseRenderer(kTestClsid, L"grab renderer", nullptr, nullptr) {}
    // Takes any type, so the filter under test alone decides what it delivers.
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT DoRenderSample(IMediaSample* sample) override
    {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // A sample without times is recorded as -1, which cannot be mistaken for a first frame at
        // 0.
        REFERENCE_TIME start = -1, stop = -1;
        sample->GetTime(&start, &stop);
        // Samples arrive on the streaming thread. The tests read the vectors without the lock,
        // which they can do because RunThrough has returned by then.
        std::lock_guard<std::mutex> guard(lock);
        frames.emplace_back(data, data + sample->GetActualDataLength());
        // Stays in step with frames: starts[k] belongs to frames[k].
        starts.push_back(start);
        return S_OK;
    }
    std::mutex lock;
    std::vector<std::vector<BYTE>> frames;
    std::vector<REFERENCE_TIME> starts;
};

// source -> filter -> renderer, run to the end.
HRESULT RunThrough(FrameSource* source, IBaseFilter* filter, GrabRenderer* renderer, CMediaType* delivered = nullptr)
{
    Held<TestGraph> graph;
    graph->AddFilter(source, L"source");
    graph->AddFilter(filter, L"filter");
    graph->AddFilter(renderer, L"renderer");
    IPin* sourceOut = FindPin(source, PINDIR_OUTPUT);
    IPin* filterIn = FindPin(filter, PINDIR_INPUT);
    IPin* filterOut = FindPin(filter, PINDIR_OUTPUT);
    IPin* renderIn = FindPin(renderer, PINDIR_INPUT);
    // The input side is joined first, since a transform filter can offer output types only once it
    // knows its input. The first failure skips the remaining steps and becomes the result.
    HRESULT hr = graph->ConnectDirect(sourceOut, filterIn, nullptr);
    if (SUCCEEDED(hr))
        hr = graph->ConnectDirect(filterOut, renderIn, nullptr);
    // Asked for while the pins are still joined; the graph is gone when this function returns. Set
    // makes a copy, so the type received here is freed straight after.
    if (SUCCEEDED(hr) && delivered) {
        AM_MEDIA_TYPE type{};
        filterOut->ConnectionMediaType(&type);
        delivered->Set(type);
        FreeMediaType(type);
    }
    if (SUCCEEDED(hr))
        hr = RunToEndOfStream(graph.get());
    // Reached on success and failure alike. The caller keeps its own reference to the filter and
    // has to release it.
    for (IPin* pin : {sourceOut, filterIn, filterOut, renderIn})
        if (pin)
            pin->Release();
    return hr;
}

// Checks for each class that it can be made, reports its own identifier, has the expected pins and
// control interface, and is counted by the module while it lives.
TEST(SorvantiModule, ServesEveryClassFromTheProgramsFolder)
{
    {
        Module module;
        ASSERT_TRUE(module.getClassObject && module.canUnload);
        struct Case {
            const char* name;
            const GUID* clsid;
            const IID* control; // null: none
        };
        const Case cases[] = {
            {"ForceColor 32", &Sorvanti::CLSID_ForceColor32, nullptr},
            {"ForceColor 24", &Sorvanti::CLSID_ForceColor24, nullptr},
            {"Force Color32A", &Sorvanti::CLSID_ForceColor32a, nullptr},
            {"ForceColor 555", &Sorvanti::CLSID_ForceColor555, nullptr},
            {"ForceColor 565", &Sorvanti::CLSID_ForceColor565, nullptr},
            {"ForceColor 8", &Sorvanti::CLSID_ForceColor8, nullptr},
            {"Frame Rate", &Sorvanti::CLSID_FrameRateFilter, &Com::IidOf<Sorvanti::IFrameRateControl>()},
            {"Force Audio", &Sorvanti::CLSID_ForceAudio, &Com::IidOf<Sorvanti::IForceAudioControl>()},
            {"VideoFrameResize", &Sorvanti::CLSID_VideoFrameResizeFilter,
             &Com::IidOf<Sorvanti::IVideoFrameResizeControl>()},
            {"DV Filter", &Sorvanti::CLSID_DvFilter, &Com::IidOf<Sorvanti::IDvFilterControl>()},
            {"Mixed Source", &Sorvanti::CLSID_MixedSourceFilter, &Com::IidOf<Sorvanti::IMixedSourceControl>()},
        };
        for (const Case& c : cases) {
            IBaseFilter* filter = module.Create(*c.clsid);
            ASSERT_NE(filter, nullptr) << c.name;
            CLSID clsid{};
            filter->GetClassID(&clsid);
            EXPECT_TRUE(IsEqualCLSID(clsid, *c.clsid)) << c.name;
            // The front ends make their pins as they are connected.
            const bool frontEnd = c.clsid == &Sorvanti::CLSID_DvFilter || c.clsid == &Sorvanti::CLSID_MixedSourceFilter;
            IPin* in = FindPin(filter, PINDIR_INPUT);
            IPin* out = FindPin(filter, PINDIR_OUTPUT);
            // in && out is true only with both pins present: the transform filters have them from
            // the start, the two front ends do not.
            EXPECT_EQ(in && out, !frontEnd) << c.name;
            for (IPin* pin : {in, out})
                if (pin)
                    pin->Release();
            if (c.control) {
                IUnknown* control = nullptr;
                EXPECT_EQ(filter->QueryInterface(*c.control, reinterpret_cast<void**>(&control)), S_OK) << c.name;
                if (control)
                    control->Release();
            }
            // A living filter must hold the module in memory. The same call after the loop expects
            // S_OK, so a reference left behind by any class would show there.
            EXPECT_EQ(module.canUnload(), S_FALSE) << c.name;
            filter->Release();
        }
        IClassFactory* none = nullptr;
        // An identifier missing from the table must be answered with the error for an unknown
        // class, not with a factory.
        EXPECT_EQ(module.getClassObject(GUID_NULL, IID_IClassFactory, reinterpret_cast<void**>(&none)),
                  CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(module.canUnload(), S_OK);
    }
}

// 8 x 4 pictures in four colour blocks (left/right, top/bottom), as BT.601
// studio-range YUV and the RGB it stands for.
struct Block {
    BYTE y, u, v;
};
// Indexed by BlockAt: grey, red, green and blue, standing at top left, top right, bottom left and
// bottom right.
const Block kBlocks[4] = {{180, 128, 128}, {81, 90, 240}, {145, 54, 34}, {41, 240, 110}};

// Works out the expected colour without the filter's help. The red block (81, 90, 240) gives 254
// for red, while its blue comes to about -1 and needs the clamp to become 0.
std::array<int, 3> RgbOf(const Block& b)
{
    const double y = 1.164 * (b.y - 16), u = b.u - 128, v = b.v - 128;
    const auto clamp = [](double x) { return static_cast<int>(std::clamp(std::lround(x), 0L, 255L)); };
    return {clamp(y + 1.596 * v), clamp(y - 0.392 * u - 0.813 * v), clamp(y + 2.017 * u)};
}

// Splits at x = 4 and y = 2: (5, 1) is block 1 and (5, 3) is block 3. Both edges are even, so no
// chroma sample has to cover two blocks.
int BlockAt(int x, int y) { return (x >= 4 ? 1 : 0) + (y >= 2 ? 2 : 0); }

// Feeds the same four blocks in three layouts and expects the same RGB32 picture from each. YUV
// may be off by 2 through rounding; RGB24 only changes its pixel size and must match exactly.
TEST(SorvantiForceColor, ConvertsYuvAndRgbGridsToRgb)
{
    Module module;
    struct Case {
        const char* name;
        GUID subtype;
        WORD bits;
        std::function<std::vector<BYTE>()> make;
        int tolerance;
    };
    const auto yuy2 = [] {
        // Two bytes a pixel: brightness at the even offsets, u and v taking turns at the odd ones.
        // Pixels 0 and 1 fill bytes 0 to 3 as y, u, y, v.
        std::vector<BYTE> p(8 * 4 * 2);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                const Block& b = kBlocks[BlockAt(x, y)];
                p[(y * 8 + x) * 2] = b.y;
                p[(y * 8 + x) * 2 + 1] = x % 2 ? b.v : b.u;
            }
        return p;
    };
    const auto nv12 = [] {
        // 48 bytes: 32 of brightness, then 16 of u and v pairs, one pair for each 2 x 2 pixels.
        std::vector<BYTE> p(8 * 4 * 3 / 2);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                p[y * 8 + x] = kBlocks[BlockAt(x, y)].y;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                const Block& b = kBlocks[BlockAt(2 * x, 2 * y)];
                // The chroma plane starts at 32 and its rows are 8 bytes long, so the pair for
                // pixels (4..5, 2..3) is at 32 + 8 + 4 = 44.
                p[32 + y * 8 + 2 * x] = b.u;
                p[32 + y * 8 + 2 * x + 1] = b.v;
            }
        return p;
    };
    const auto rgb24 = [] { // bottom-up, rows of 24 bytes
        std::vector<BYTE> p(8 * 4 * 3);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                const auto rgb = RgbOf(kBlocks[BlockAt(x, y)]);
                // The top row goes last: pixel (0, 0) starts at 3 * 8 * 3 = 72. Rows of 24 bytes
                // are already a multiple of four and need no padding.
                BYTE* px = &p[((3 - y) * 8 + x) * 3];
                px[0] = static_cast<BYTE>(rgb[2]);
                px[1] = static_cast<BYTE>(rgb[1]);
                px[2] = static_cast<BYTE>(rgb[0]);
            }
        return p;
    };
    const Case cases[] = {
        {"YUY2", MEDIASUBTYPE_YUY2, 16, yuy2, 2},
        {"NV12", MEDIASUBTYPE_NV12, 12, nv12, 2},
        {"RGB24", MEDIASUBTYPE_RGB24, 24, rgb24, 0},
    };
    for (const Case& c : cases) {
        const std::vector<BYTE> picture = c.make();
        // The lambda refers to picture, which is declared before source and so outlives it.
        Held<FrameSource> source(VideoType(c.subtype, 8, 4, c.bits, static_cast<DWORD>(picture.size())), 3,
                                 [&](int) { return picture; }, [](int i) { return i * 333'333LL; });
        Held<GrabRenderer> renderer;
        IBaseFilter* filter = module.Create(Sorvanti::CLSID_ForceColor32);
        ASSERT_NE(filter, nullptr);
        CMediaType delivered;
        ASSERT_EQ(RunThrough(source.get(), filter, renderer.get(), &delivered), S_OK) << c.name;
        filter->Release();
        EXPECT_TRUE(IsEqualGUID(*delivered.Subtype(), MEDIASUBTYPE_RGB32)) << c.name;
        ASSERT_NE(delivered.VideoInfo(), nullptr);
        EXPECT_EQ(delivered.VideoInfo()->bmiHeader.biWidth, 8);
        EXPECT_EQ(delivered.VideoInfo()->bmiHeader.biHeight, 4); // bottom-up
        ASSERT_EQ(renderer->frames.size(), 3u) << c.name;
        const std::vector<BYTE>& out = renderer->frames[0];
        ASSERT_EQ(out.size(), 8u * 4 * 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                // Subsampled chroma is interpolated across the middle edge.
                if (c.tolerance && (x == 3 || x == 4))
                    continue;
                const auto rgb = RgbOf(kBlocks[BlockAt(x, y)]);
                // Also bottom-up, with four bytes a pixel in the order blue, green, red, unused,
                // so (0, 0) starts at 96 and red is px[2].
                const BYTE* px = &out[((3 - y) * 8 + x) * 4];
                EXPECT_NEAR(px[2], rgb[0], c.tolerance) << c.name << " R at " << x << "," << y;
                EXPECT_NEAR(px[1], rgb[1], c.tolerance) << c.name << " G at " << x << "," << y;
                EXPECT_NEAR(px[0], rgb[2], c.tolerance) << c.name << " B at " << x << "," << y;
            }
    }
}

// Each type spoils one property of a usable 8 x 4 picture, and the connection has to fail because
// of it. Source and renderer raise no objection themselves, so the refusal must come from the
// filter.
TEST(SorvantiForceColor, RefusesUnusableInputTypes)
{
    Module module;
    CMediaType shortBlock = VideoType(MEDIASUBTYPE_YUY2, 8, 4, 16, 64);
    // Leaves the block 8 bytes short of the structure a filter would read from it.
    shortBlock.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER) - 8);
    CMediaType audio = VideoType(MEDIASUBTYPE_YUY2, 8, 4, 16, 64);
    audio.SetType(&MEDIATYPE_Audio);
    // After the short block and the wrong major type come an odd width for a format that shares
    // chroma between two pixels, a negative height, a width far too large, and a compressed
    // subtype.
    const CMediaType types[] = {
        shortBlock, audio, VideoType(MEDIASUBTYPE_YUY2, 7, 4, 16, 56), VideoType(MEDIASUBTYPE_YUY2, 8, -4, 16, 64),
        VideoType(MEDIASUBTYPE_YUY2, 100000, 4, 16, 64), VideoType(MEDIASUBTYPE_MJPG, 8, 4, 24, 64)};
    for (const CMediaType& type : types) {
        Held<FrameSource> source(type, 1, [](int) { return std::vector<BYTE>(64); }, [](int) { return 0LL; });
        Held<GrabRenderer> renderer;
        IBaseFilter* filter = module.Create(Sorvanti::CLSID_ForceColor24);
        ASSERT_NE(filter, nullptr);
        EXPECT_TRUE(FAILED(RunThrough(source.get(), filter, renderer.get())));
        filter->Release();
    }
}

// Sends 30 frames at 30 a second and checks which ones survive and with what times. Every byte of
// frame i is i, so a delivered frame names the input it came from.
TEST(SorvantiFrameRate, KeepsFramesDueOnTheTargetGrid)
{
    Module module;
    struct Case {
        const char* name;
        float rate;
        LONGLONG tolerance;
        LONGLONG jitter; // added to every input time
        std::size_t frames;
        bool snapped;
    };
    // The jitter of 20000 units is 2 ms. It lies within the tolerance of 30000 and is snapped, but
    // beyond 10000 and is then kept; a tolerance of -1 turns the snapping off.
    const Case cases[] = {
        {"30 to 15", 15, -1, 0, 15, false},
        {"30 to 10", 10, -1, 0, 10, false},
        {"30 to 30, jitter kept", 30, -1, 20'000, 30, false},
        {"30 to 15, jitter snapped", 15, 30'000, 20'000, 15, true},
        {"30 to 15, jitter beyond tolerance", 15, 10'000, 20'000, 15, false},
    };
    for (const Case& c : cases) {
        const CMediaType type = VideoType(MEDIASUBTYPE_RGB32, 4, 4, 32, 64);
        Held<FrameSource> source(type, 30, [](int i) { return std::vector<BYTE>(64, static_cast<BYTE>(i)); },
                                 [&](int i) { return i * 333'333LL + (i ? c.jitter : 0); });
        Held<GrabRenderer> renderer;
        IBaseFilter* filter = module.Create(Sorvanti::CLSID_FrameRateFilter);
        ASSERT_NE(filter, nullptr);
        Sorvanti::IFrameRateControl* control = nullptr;
        ASSERT_EQ(filter->QueryInterface(Com::IidOf<Sorvanti::IFrameRateControl>(), reinterpret_cast<void**>(&control)),
                  S_OK);
        // A target of zero or less must be refused; the valid rate set afterwards has to be
        // accepted all the same.
        EXPECT_EQ(control->SetTargetFrameRate(0), E_INVALIDARG);
        EXPECT_EQ(control->SetTargetFrameRate(-5), E_INVALIDARG);
        ASSERT_EQ(control->SetTargetFrameRate(c.rate), S_OK);
        ASSERT_EQ(control->SetSyncSampleTimes(c.tolerance), S_OK);
        control->Release();
        ASSERT_EQ(RunThrough(source.get(), filter, renderer.get()), S_OK) << c.name;
        filter->Release();
        ASSERT_EQ(renderer->frames.size(), c.frames) << c.name;
        // At 15 a second every second frame is due, at 10 every third, at 30 each one.
        const int step = static_cast<int>(30 / c.rate);
        for (std::size_t k = 0; k < c.frames; ++k) {
            const int input = static_cast<int>(k) * step;
            EXPECT_EQ(renderer->frames[k][0], input) << c.name << " frame " << k;
            // Output 3 at 15 a second comes from input 6. Its grid time is 2000000, while its own
            // time with jitter is 1999998 + 20000 = 2019998, far enough apart to tell snapped from
            // kept.
            const LONGLONG grid = std::llround(k * 1e7 / c.rate);
            const LONGLONG original = input * 333'333LL + (input ? c.jitter : 0);
            // One unit is allowed for rounding, because 333333 is slightly less than a thirtieth
            // of a second.
            EXPECT_NEAR(renderer->starts[k], c.snapped ? grid : original, 1) << c.name << " frame " << k;
        }
    }
}

// 16-bit samples fix the other fields: 48000 Hz stereo has blocks of 4 bytes and 192000 bytes a
// second.
CMediaType PcmType(DWORD rate, WORD channels, DWORD chunkBytes)
{
    WAVEFORMATEX format{WAVE_FORMAT_PCM, channels, rate, rate * channels * 2, static_cast<WORD>(channels * 2), 16, 0};
    CMediaType type;
    type.SetType(&MEDIATYPE_Audio);
    type.SetSubtype(&MEDIASUBTYPE_PCM);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    type.SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof format);
    // Serves as the buffer size in FrameStream, so it must be the bytes of a whole chunk.
    type.SetSampleSize(chunkBytes);
    return type;
}

// 16-bit interleaved sine, chunk i of chunkFrames frames.
std::vector<BYTE> ToneChunk(int i, DWORD rate, WORD channels, int chunkFrames)
{
    std::vector<BYTE> bytes(static_cast<std::size_t>(chunkFrames) * channels * 2);
    auto* samples = reinterpret_cast<std::int16_t*>(bytes.data());
    for (int f = 0; f < chunkFrames; ++f) {
        // Time counts from the start of the stream, not of the chunk, so chunk 1 of 4800 frames
        // goes on at 0.1 s without a jump that would disturb the pitch measurement.
        const double t = static_cast<double>(i * chunkFrames + f) / rate;
        const auto value = static_cast<std::int16_t>(std::lround(0.5 * 32767 * std::sin(2 * M_PI * 440 * t)));
        for (int c = 0; c < channels; ++c)
            samples[f * channels + c] = value;
    }
    return bytes;
}

// Sends one second of a 440 Hz tone and measures what comes out, since converted samples cannot be
// compared one by one. Conversion needs both the option and a format; with either missing the
// sound must pass unchanged.
TEST(SorvantiForceAudio, ConvertsToTheSetFormatKeepingPitchAndLevel)
{
    Module module;
    struct Case {
        const char* name;
        bool option;
        bool setFormat;
        DWORD outRate;
        WORD outChannels;
    };
    const Case cases[] = {
        {"48 kHz stereo to 44.1 kHz mono", true, true, 44100, 1},
        {"option off: passed as it comes", false, true, 48000, 2},
        {"no format: passed as it comes", true, false, 48000, 2},
    };
    for (const Case& c : cases) {
        // Ten chunks of 4800 frames, each 19200 bytes and 0.1 s long, which is why their times
        // step by 1000000 units.
        Held<FrameSource> source(PcmType(48000, 2, 4800 * 4), 10, [](int i) { return ToneChunk(i, 48000, 2, 4800); },
                                 [](int i) { return i * 1'000'000LL; });
        Held<GrabRenderer> renderer;
        IBaseFilter* filter = module.Create(Sorvanti::CLSID_ForceAudio);
        ASSERT_NE(filter, nullptr);
        Sorvanti::IForceAudioControl* control = nullptr;
        ASSERT_EQ(filter->QueryInterface(Com::IidOf<Sorvanti::IForceAudioControl>(), reinterpret_cast<void**>(&control)),
                  S_OK);
        // Refused in turn for 24-bit samples, three channels, a rate of 4000 Hz and floating-point
        // samples. The set format must still be accepted after these.
        const WAVEFORMATEX bad[] = {{WAVE_FORMAT_PCM, 2, 48000, 288000, 6, 24, 0},
                                    {WAVE_FORMAT_PCM, 3, 48000, 288000, 6, 16, 0},
                                    {WAVE_FORMAT_PCM, 1, 4000, 8000, 2, 16, 0},
                                    {WAVE_FORMAT_IEEE_FLOAT, 1, 48000, 192000, 4, 32, 0}};
        for (const WAVEFORMATEX& format : bad) {
            EXPECT_EQ(control->SetFormat(&format), E_INVALIDARG) << format.nChannels << " " << format.wBitsPerSample;
        }
        const WAVEFORMATEX wanted{WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0};
        ASSERT_EQ(control->SetOption(c.option ? 1 : 0), S_OK);
        if (c.setFormat) {
            ASSERT_EQ(control->SetFormat(&wanted), S_OK);
        }
        control->Release();
        CMediaType delivered;
        ASSERT_EQ(RunThrough(source.get(), filter, renderer.get(), &delivered), S_OK) << c.name;
        filter->Release();
        ASSERT_NE(delivered.WaveFormat(), nullptr);
        EXPECT_EQ(delivered.WaveFormat()->nSamplesPerSec, c.outRate) << c.name;
        EXPECT_EQ(delivered.WaveFormat()->nChannels, c.outChannels) << c.name;

        std::vector<std::int16_t> mono;
        for (const auto& frame : renderer->frames) {
            const auto* samples = reinterpret_cast<const std::int16_t*>(frame.data());
            // Keeps the first channel alone, which is enough as ToneChunk writes the same value to
            // all of them.
            for (std::size_t i = 0; i < frame.size() / 2; i += c.outChannels)
                mono.push_back(samples[i]);
        }
        // The middle 0.8 s: frequency by rising zero crossings, level by RMS.
        const std::size_t from = c.outRate / 10, to = mono.size() - c.outRate / 10;
        ASSERT_GT(to, from + c.outRate / 2) << c.name;
        int crossings = 0;
        double power = 0;
        for (std::size_t i = from; i < to; ++i) {
            // A step from below zero to zero or above counts as one period, so 0.8 s of 440 Hz
            // should give about 352.
            crossings += mono[i - 1] < 0 && mono[i] >= 0;
            power += static_cast<double>(mono[i]) * mono[i];
        }
        const double seconds = static_cast<double>(to - from) / c.outRate;
        EXPECT_NEAR(crossings / seconds, 440, 3) << c.name;
        // A sine's RMS is its peak over the square root of two: 16383.5 gives about 11585.
        EXPECT_NEAR(std::sqrt(power / static_cast<double>(to - from)), 0.5 * 32767 / std::sqrt(2.0), 300) << c.name;
        if (!c.option || !c.setFormat) {
            // Passing through is checked byte for byte on one chunk from the middle of the stream.
            EXPECT_EQ(renderer->frames[3], ToneChunk(3, 48000, 2, 4800)) << c.name;
        }
    }
}

// An 8 x 8 grid of distinct colours as bottom-up RGB32, and the same
// picture top-down.
std::vector<BYTE> Grid(int w, int h, bool bottomUp)
{
    std::vector<BYTE> p(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            BYTE* px = &p[(static_cast<std::size_t>(bottomUp ? h - 1 - y : y) * w + x) * 4];
            // Blue grows to the right, green grows downwards, and red numbers the pixels, so any
            // turn or flip shows. For 16 x 12 the largest values are 230, 218 and 192, which still
            // fit a byte. Blue and green are at least 20, so no pixel can pass for black.
            px[0] = static_cast<BYTE>(20 + x * 14);
            px[1] = static_cast<BYTE>(20 + y * 18);
            px[2] = static_cast<BYTE>(1 + x + y * w);
            px[3] = 0;
        }
    return p;
}

// What the bitmap class's RotateFlip makes of the grid, as bottom-up RGB32.
std::vector<BYTE> BitmapTurned(int w, int h, int type)
{
    // The bitmap works on this memory without copying it, so the vector has to outlive the bitmap.
    std::vector<BYTE> topDown = Grid(w, h, false);
    Gdiplus::Bitmap bitmap(w, h, w * 4, Gdiplus::PixelFormat32bppRGB, topDown.data());
    EXPECT_EQ(bitmap.RotateFlip(static_cast<Gdiplus::RotateFlipType>(type)), Gdiplus::Ok);
    // Read after the turn, because a quarter turn exchanges width and height.
    const int nw = static_cast<int>(bitmap.GetWidth()), nh = static_cast<int>(bitmap.GetHeight());
    Gdiplus::BitmapData data{};
    Gdiplus::Rect all(0, 0, nw, nh);
    EXPECT_EQ(bitmap.LockBits(&all, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat32bppRGB, &data), Gdiplus::Ok);
    std::vector<BYTE> out(static_cast<std::size_t>(nw) * nh * 4);
    for (int y = 0; y < nh; ++y)
        for (int x = 0; x < nw; ++x) {
            const BYTE* from = static_cast<const BYTE*>(data.Scan0) + y * data.Stride + x * 4;
            BYTE* to = &out[(static_cast<std::size_t>(nh - 1 - y) * nw + x) * 4];
            // Three bytes are copied and the fourth is set to 0 as in Grid, so that whole frames
            // can be compared with ==.
            std::memcpy(to, from, 3);
            to[3] = 0;
        }
    bitmap.UnlockBits(&data);
    return out;
}

// Gives the caller a reference to release, or null if the filter lacks the interface.
Sorvanti::IVideoFrameResizeControl* ResizeControl(IBaseFilter* filter)
{
    Sorvanti::IVideoFrameResizeControl* control = nullptr;
    filter->QueryInterface(Com::IidOf<Sorvanti::IVideoFrameResizeControl>(), reinterpret_cast<void**>(&control));
    return control;
}

// Starts GDI+ before a test body runs, as the expected pictures are made with its Bitmap class.
// The module is a member, so it stays loaded until after TearDown.
class SorvantiResize : public ::testing::Test {
protected:
    void SetUp() override
    {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
    }
    void TearDown() override { Gdiplus::GdiplusShutdown(token); }
    ULONG_PTR token = 0;
    Module module;
};

// Tries all eight turn and flip types. The square picture keeps its size in a quarter turn, so
// nothing is scaled and the frames must be equal in every byte.
TEST_F(SorvantiResize, TurnsASquareGridAsTheBitmapClassDoes)
{
    for (int type = 0; type < 8; ++type) {
        const std::vector<BYTE> grid = Grid(8, 8, true);
        Held<FrameSource> source(VideoType(MEDIASUBTYPE_RGB32, 8, 8, 32, 256), 1, [&](int) { return grid; },
                                 [](int) { return 0LL; });
        Held<GrabRenderer> renderer;
        IBaseFilter* filter = module.Create(Sorvanti::CLSID_VideoFrameResizeFilter);
        ASSERT_NE(filter, nullptr);
        auto* control = ResizeControl(filter);
        ASSERT_NE(control, nullptr);
        // These two calls check that values outside the accepted ones are refused; the valid
        // settings follow.
        EXPECT_EQ(control->SetPixelFormat(0x26200A), E_INVALIDARG);
        EXPECT_EQ(control->SetRotateFlipType(8), E_INVALIDARG);
        ASSERT_EQ(control->SetPixelFormat(0x22009), S_OK);
        ASSERT_EQ(control->SetInterpolationMode(6), S_OK);
        ASSERT_EQ(control->SetRotateFlipType(type), S_OK);
        control->Release();
        ASSERT_EQ(RunThrough(source.get(), filter, renderer.get()), S_OK) << type;
        filter->Release();
        ASSERT_EQ(renderer->frames.size(), 1u);
        EXPECT_EQ(renderer->frames[0], BitmapTurned(8, 8, type)) << "type " << type;
    }
}

// Changes the turn while frames are flowing. The output size is fixed once connected, so a quarter
// turn of a picture that is not square has to be scaled down and set on black.
TEST_F(SorvantiResize, FitsQuarterTurnsOfFourByThreeOnBlackAndTurnsWhileRunning)
{
    constexpr int w = 16, h = 12;
    const std::vector<BYTE> grid = Grid(w, h, true);
    IBaseFilter* filter = module.Create(Sorvanti::CLSID_VideoFrameResizeFilter);
    ASSERT_NE(filter, nullptr);
    auto* control = ResizeControl(filter);
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(control->SetPixelFormat(0x22009), S_OK);
    // Frames 0-1 upright, 2-3 a quarter turn, 4-5 half a turn: set while running.
    Held<FrameSource> source(VideoType(MEDIASUBTYPE_RGB32, w, h, 32, w * h * 4), 6,
                             [&](int i) {
                                 // Called while frame i is being made, before it is delivered, so
                                 // the setting already holds for that same frame.
                                 control->SetRotateFlipType(i < 2 ? 0 : i < 4 ? 1 : 2);
                                 return grid;
                             },
                             [](int i) { return i * 333'333LL; });
    Held<GrabRenderer> renderer;
    ASSERT_EQ(RunThrough(source.get(), filter, renderer.get()), S_OK);
    // Kept until after the run, because the source's lambda calls it for each frame.
    control->Release();
    filter->Release();
    ASSERT_EQ(renderer->frames.size(), 6u);
    for (const auto& frame : renderer->frames)
        EXPECT_EQ(frame.size(), static_cast<std::size_t>(w * h * 4)); // the size never changes
    EXPECT_EQ(renderer->frames[0], grid);
    // Half a turn keeps 16 x 12, so it needs no scaling and can be compared exactly.
    EXPECT_EQ(renderer->frames[5], BitmapTurned(w, h, 2));

    // A quarter turn: 12 x 16 fitted into 16 x 12 is 8 (even) x 12, centred.
    const std::vector<BYTE>& turned = renderer->frames[2];
    // Takes coordinates counted from the top left and finds them in the bottom-up frame.
    const auto pixel = [&](int x, int y) { return &turned[(static_cast<std::size_t>(h - 1 - y) * w + x) * 4]; };
    for (int y = 0; y < h; ++y) {
        for (int x : {0, 1, 2, 3, 12, 13, 14, 15})
            EXPECT_EQ(pixel(x, y)[0] | pixel(x, y)[1] | pixel(x, y)[2], 0) << x << "," << y;
        // Blue and green suffice here, since Grid never lets either drop below 20.
        for (int x = 4; x < 12; ++x)
            EXPECT_NE(pixel(x, y)[0] | pixel(x, y)[1], 0) << x << "," << y;
    }
    // Turned clockwise: the picture's top-left corner (low blue, low green) is now top right.
    EXPECT_LT(pixel(11, 0)[0], 80);
    EXPECT_LT(pixel(11, 0)[1], 80);
    // The old bottom-left corner, with green at 218, is now top left. A turn the other way would
    // put it at the bottom right.
    EXPECT_GT(pixel(4, 0)[1], 180);
}

TEST(SorvantiDeviceRecords, TheSystemsRecordFunctionsAreInstalledOnceAndComplete)
{
    using Sorvanti::DeviceRecordFunctions;
    // Tried first, while the place may still be free: a table with a missing function must be
    // refused and must not use up the single installation.
    DeviceRecordFunctions incomplete = SorvantiTest::TestRecordFunctions();
    incomplete.clone = nullptr;
    EXPECT_FALSE(Sorvanti::InstallDeviceRecordFunctions(incomplete));
    SorvantiTest::InstallTestRecords();
    DeviceRecordFunctions second = SorvantiTest::TestRecordFunctions();
    // Differs from the installed table in this one function, so the path read at the end tells
    // which table is in force.
    second.devicePath = [](const DunveyDsUtils::CSystemDevice*) { return L"second"; };
    EXPECT_FALSE(Sorvanti::InstallDeviceRecordFunctions(second));
    ASSERT_NE(Sorvanti::DeviceRecords(), nullptr);
    const SorvantiTest::TestRecord record{L"first", L"name", 1, {}};
    // Reading "first" from the record shows that the earlier table stayed; the refused one would
    // have answered "second".
    EXPECT_EQ(std::wstring(Sorvanti::DeviceRecords()->devicePath(record.Record())), L"first");
}

} // namespace
