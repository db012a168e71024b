/*
 * Checks the video processor transform through its COM interfaces: pixel conversion, row order,
 * rotation, mirroring, letterboxing, refusals and Direct3D output. The picture tests build a small
 * frame in memory, describe both ends with VideoType, push the frame through Process and compare
 * the bytes that come back with values worked out here. The last two tests call the transform
 * directly, since they depend on its state between calls. The fixture brings COM and Media
 * Foundation up and down around each test, and a transform needs both types set before it takes a
 * frame.
 */
#include "platform/mf/video/dxgi_manager.h"
#include "platform/mf/video/mftransform.h"

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/comptr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A stride or rotation of 0 leaves that attribute unset, so the processor falls back to its
// default. A negative stride means bottom-up rows and is stored as its unsigned bit pattern: -24
// becomes 0xFFFFFFE8.
CComPtr<IMFMediaType> VideoType(REFGUID subtype, UINT32 w, UINT32 h, LONG stride = 0, UINT32 rotation = 0)
{
    CComPtr<IMFMediaType> type;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, w, h);
    if (stride)
        type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(stride));
    if (rotation)
        type->SetUINT32(MF_MT_VIDEO_ROTATION, rotation);
    return type;
}

// Callers take a new transform per case, so types, mirror settings and pending input from one case
// can't reach the next.
CComPtr<IMFTransform> Processor()
{
    CComPtr<IMFTransform> transform;
    EXPECT_EQ(CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&transform)),
              S_OK);
    return transform;
}

// Capacity 0 sizes the buffer to the bytes. A smaller capacity cuts the frame short: 512 bytes
// with capacity 100 give a 100-byte sample, which is how the refusal test makes a short input.
CComPtr<IMFSample> SampleOf(const std::vector<std::uint8_t>& bytes, DWORD capacity = 0)
{
    CComPtr<IMFMediaBuffer> buffer;
    MFCreateMemoryBuffer(capacity ? capacity : static_cast<DWORD>(bytes.size()), &buffer);
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    std::memcpy(data, bytes.data(), std::min<std::size_t>(bytes.size(), capacity ? capacity : bytes.size()));
    buffer->Unlock();
    buffer->SetCurrentLength(static_cast<DWORD>(capacity ? std::min<std::size_t>(capacity, bytes.size()) : bytes.size()));
    CComPtr<IMFSample> sample;
    MFCreateSample(&sample);
    sample->AddBuffer(buffer);
    return sample;
}

// Copies as many bytes as the buffer's current length, not its capacity, and reads only the first
// buffer of the sample.
std::vector<std::uint8_t> BytesOf(IMFSample* sample)
{
    CComPtr<IMFMediaBuffer> buffer;
    sample->GetBufferByIndex(0, &buffer);
    BYTE* data = nullptr;
    DWORD length = 0;
    buffer->Lock(&data, nullptr, &length);
    std::vector<std::uint8_t> bytes(data, data + length);
    buffer->Unlock();
    return bytes;
}

// Runs one frame through a processor; the output sample is the caller's.
HRESULT Process(IMFTransform* transform, IMFMediaType* in, IMFMediaType* out, const std::vector<std::uint8_t>& frame,
            std::vector<std::uint8_t>& result, DWORD outBytes)
{
    // The input type goes in before the output type. The first failing call ends the run with its
    // code and leaves result as it was.
    if (HRESULT hr = transform->SetInputType(0, in, 0); FAILED(hr))
        return hr;
    if (HRESULT hr = transform->SetOutputType(0, out, 0); FAILED(hr))
        return hr;
    // The temporary sample is released when this call is done, so the transform has to hold its
    // own reference until ProcessOutput.
    if (HRESULT hr = transform->ProcessInput(0, SampleOf(frame), 0); FAILED(hr))
        return hr;
    // The 0xAB fill makes bytes the processor fails to write show up as wrong pixels instead of
    // passing for black.
    CComPtr<IMFSample> target = SampleOf(std::vector<std::uint8_t>(outBytes, 0xAB));
    MFT_OUTPUT_DATA_BUFFER buffer{0, target, 0, nullptr};
    DWORD status = 0;
    if (HRESULT hr = transform->ProcessOutput(0, 1, &buffer, &status); FAILED(hr))
        return hr;
    result = BytesOf(target);
    return S_OK;
}

// A w x h picture of distinct BGRX pixels, top row first.
std::vector<std::uint32_t> Distinct(UINT32 w, UINT32 h)
{
    // The multipliers are odd, so each channel takes 256 different values before it repeats. Pixel
    // 0 is 0xFF003209 and pixel 1 is 0xFF253D52; pixel 256 equals pixel 0 again.
    std::vector<std::uint32_t> pixels(w * h);
    for (UINT32 i = 0; i < w * h; ++i)
        pixels[i] = 0xFF000000u | ((i * 37u) & 0xFF) << 16 | ((i * 11u + 50) & 0xFF) << 8 | ((i * 73u + 9) & 0xFF);
    return pixels;
}

// On a little-endian machine 0xFF003209 becomes the bytes 09 32 00 FF, the blue, green, red,
// unused order of RGB32.
std::vector<std::uint8_t> Raw(const std::vector<std::uint32_t>& pixels)
{
    std::vector<std::uint8_t> bytes(pixels.size() * 4);
    std::memcpy(bytes.data(), pixels.data(), bytes.size());
    return bytes;
}

// A quarter turn clockwise of a square picture, by GDI+'s definition: the
// top row becomes the right column.
std::vector<std::uint32_t> QuarterTurn(const std::vector<std::uint32_t>& p, UINT32 n)
{
    // n serves as both width and height, so this holds for squares only. With n = 8, the pixel at
    // column 2 of row 0 lands in column 7 of row 2.
    std::vector<std::uint32_t> out(p.size());
    for (UINT32 y = 0; y < n; ++y)
        for (UINT32 x = 0; x < n; ++x)
            out[x * n + (n - 1 - y)] = p[y * n + x];
    return out;
}

class VideoProcessorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // S_OK is demanded because an already initialised thread would return S_FALSE. A failure
        // here skips the test body, but TearDown still runs.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        MediaFoundation::RegisterVideoProcessor();
        ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
    }
    void TearDown() override
    {
        // Runs after the test body has returned, so its local smart pointers have let go of their
        // objects before COM closes.
        MFShutdown();
        CoUninitialize();
    }
};

TEST_F(VideoProcessorTest, RgbConversionsAreExactInEitherRowOrder)
{
    const UINT32 w = 6, h = 4;
    const std::vector<std::uint32_t> picture = Distinct(w, h);
    // Bottom-up input: the last row first in memory.
    std::vector<std::uint32_t> flipped(picture.size());
    // Memory row 0 receives picture row 3, row 1 receives row 2, and so on.
    for (UINT32 y = 0; y < h; ++y)
        std::memcpy(&flipped[y * w], &picture[(h - 1 - y) * w], w * 4);
    struct Case {
        const char* what;
        std::vector<std::uint32_t> input;
        LONG inStride, outStride;
    };
    // A row is 6 pixels of 4 bytes, so the stride is 24 either way and only its sign changes. The
    // expected picture is the same in all three cases.
    const Case cases[] = {{"top-down to top-down", picture, 24, 24},
                          {"bottom-up to top-down", flipped, -24, 24},
                          {"top-down to bottom-up", picture, 24, -24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CComPtr<IMFTransform> transform = Processor();
        std::vector<std::uint8_t> out;
        ASSERT_EQ(Process(transform, VideoType(MFVideoFormat_RGB32, w, h, c.inStride),
                      VideoType(MFVideoFormat_RGB32, w, h, c.outStride), Raw(c.input), out, w * h * 4),
                  S_OK);
        ASSERT_EQ(out.size(), w * h * 4u);
        for (UINT32 y = 0; y < h; ++y) {
            // In bottom-up output, picture row 0 sits in memory row 3.
            const UINT32 row = c.outStride < 0 ? h - 1 - y : y;
            for (UINT32 x = 0; x < w; ++x) {
                std::uint32_t got = 0;
                std::memcpy(&got, &out[(row * w + x) * 4], 4);
                // The fourth byte of RGB32 carries no colour, so it is masked off.
                EXPECT_EQ(got & 0xFFFFFF, picture[y * w + x] & 0xFFFFFF) << x << "," << y;
            }
        }
    }
    // RGB24 keeps the three bytes.
    CComPtr<IMFTransform> transform = Processor();
    std::vector<std::uint8_t> out;
    // A row of 6 pixels takes 18 bytes, padded to 20. Pixel 7 is row 1, column 1, and so starts at
    // byte 20 + 3 = 23. Neither type gives a stride, so the check needs both ends to default to
    // the same row order.
    ASSERT_EQ(Process(transform, VideoType(MFVideoFormat_RGB32, w, h), VideoType(MFVideoFormat_RGB24, w, h),
                  Raw(picture), out, 20 * h),
              S_OK);
    for (UINT32 i = 0; i < w * h; ++i)   // rows padded to 4 bytes
        EXPECT_EQ(std::memcmp(&out[(i / w) * 20 + (i % w) * 3], &picture[i], 3), 0) << i;
}

TEST_F(VideoProcessorTest, YuvRoundTripsStayClose)
{
    const UINT32 w = 32, h = 16;
    // Flat 8 x 8 blocks, checked away from their edges, where chroma
    // subsampling and its filters lose nothing.
    std::vector<std::uint32_t> picture(w * h);
    // Every pixel takes the colour at its block's top left corner: (13, 5) uses Distinct pixel 8,
    // as does the rest of that block.
    for (UINT32 y = 0; y < h; ++y)
        for (UINT32 x = 0; x < w; ++x)
            picture[y * w + x] = Distinct(w, h)[(y / 8) * 8 * w + (x / 8) * 8];
    // The 4:2:2 formats YUY2 and UYVY and the 4:2:0 formats go through the same check. The trace
    // prints Data1, which holds the format's FourCC.
    for (const GUID* yuv : {&MFVideoFormat_NV12, &MFVideoFormat_YUY2, &MFVideoFormat_UYVY, &MFVideoFormat_I420,
                            &MFVideoFormat_IYUV, &MFVideoFormat_YV12}) {
        SCOPED_TRACE(testing::Message() << std::hex << yuv->Data1);
        std::vector<std::uint8_t> there, back;
        CComPtr<IMFTransform> a = Processor(), b = Processor();
        // Two bytes a pixel, 1024 in all, is what the 4:2:2 formats fill; 4:2:0 needs just 768.
        ASSERT_EQ(Process(a, VideoType(MFVideoFormat_RGB32, w, h), VideoType(*yuv, w, h), Raw(picture), there, w * h * 2),
                  S_OK);
        ASSERT_EQ(Process(b, VideoType(*yuv, w, h), VideoType(MFVideoFormat_RGB32, w, h), there, back, w * h * 4), S_OK);
        for (UINT32 i = 0; i < w * h * 4; ++i) {
            const UINT32 x = (i / 4) % w, y = (i / 4) / w;
            // i counts bytes, so i / 4 is the pixel and i % 4 == 3 its unused byte. Columns and
            // rows 2 to 5 of a block are kept, leaving a margin of two pixels against the
            // neighbouring colours.
            if (i % 4 == 3 || x % 8 < 2 || x % 8 > 5 || y % 8 < 2 || y % 8 > 5)
                continue;
            // Rounding happens once on the way to YUV and once on the way back, so a channel may
            // be off by up to 2.
            EXPECT_NEAR(back[i], reinterpret_cast<const std::uint8_t*>(picture.data())[i], 2) << i;
        }
    }
}

TEST_F(VideoProcessorTest, TurnsAndMirrorsAsRotateFlipDoes)
{
    // A square keeps its shape under a quarter turn, so nothing is scaled or letterboxed and
    // pixels can be compared exactly.
    const UINT32 n = 8;
    const std::vector<std::uint32_t> picture = Distinct(n, n);
    for (UINT32 rotation : {0u, 90u, 180u, 270u})
        for (MF_VIDEO_PROCESSOR_MIRROR mirror : {MIRROR_NONE, MIRROR_HORIZONTAL, MIRROR_VERTICAL}) {
            SCOPED_TRACE(testing::Message() << rotation << " mirror " << mirror);
            std::vector<std::uint32_t> expected = picture;
            // 270 degrees is three clockwise quarter turns. The turn comes before the mirror, and
            // the order matters: at 90 degrees, mirroring left to right first would equal turning
            // first and then mirroring top to bottom.
            for (UINT32 turn = 0; turn < rotation / 90; ++turn)
                expected = QuarterTurn(expected, n);
            if (mirror != MIRROR_NONE) {
                std::vector<std::uint32_t> mirrored(expected.size());
                // A horizontal mirror reads column 7 for column 0 within the same row; a vertical
                // one reads row 7 for row 0.
                for (UINT32 y = 0; y < n; ++y)
                    for (UINT32 x = 0; x < n; ++x)
                        mirrored[y * n + x] = mirror == MIRROR_HORIZONTAL ? expected[y * n + (n - 1 - x)]
                                                                          : expected[(n - 1 - y) * n + x];
                expected = mirrored;
            }
            CComPtr<IMFTransform> transform = Processor();
            // The mirror goes in through the control interface while the rotation travels on the
            // input type, so this also checks that the two combine.
            CComQIPtr<IMFVideoProcessorControl> control(transform.p);
            ASSERT_TRUE(control);
            ASSERT_EQ(control->SetMirror(mirror), S_OK);
            std::vector<std::uint8_t> out;
            ASSERT_EQ(Process(transform, VideoType(MFVideoFormat_RGB32, n, n, 0, rotation),
                          VideoType(MFVideoFormat_RGB32, n, n), Raw(picture), out, n * n * 4),
                      S_OK);
            for (UINT32 i = 0; i < n * n; ++i) {
                std::uint32_t got = 0;
                std::memcpy(&got, &out[i * 4], 4);
                ASSERT_EQ(got & 0xFFFFFF, expected[i] & 0xFFFFFF) << "pixel " << i;
            }
        }
    // ROTATION_NONE ignores the type's rotation.
    CComPtr<IMFTransform> transform = Processor();
    CComQIPtr<IMFVideoProcessorControl> control(transform.p);
    ASSERT_EQ(control->SetRotation(ROTATION_NONE), S_OK);
    std::vector<std::uint8_t> out;
    ASSERT_EQ(Process(transform, VideoType(MFVideoFormat_RGB32, n, n, 0, 90), VideoType(MFVideoFormat_RGB32, n, n),
                  Raw(picture), out, n * n * 4),
              S_OK);
    // This compares the fourth byte too, so it has to come out as 0xFF, as in the source picture.
    EXPECT_EQ(std::memcmp(out.data(), picture.data(), out.size()), 0);
}

TEST_F(VideoProcessorTest, AQuarterTurnOfFourByThreeIsLetterboxedOnBlack)
{
    const UINT32 w = 64, h = 48;
    std::vector<std::uint8_t> whiteRgb(w * h * 4, 0xFF);
    // Video-range white is luma 235 with both chroma values at a neutral 128. The first w * h
    // bytes are the luma plane; the rest stay chroma.
    std::vector<std::uint8_t> whiteNv12(w * h * 3 / 2, 128);
    std::fill_n(whiteNv12.begin(), w * h, 235);
    // Each pixel's brightness: its blue for RGB32, its luma for NV12.
    struct Case {
        const char* what;
        const GUID* in;
        const std::vector<std::uint8_t>* frame;
        const GUID* out;
        DWORD outBytes;
        std::uint8_t bright, dark;   // at least, at most
        // A plain function pointer is enough because the lambdas below capture nothing; the 64 in
        // them is w.
        std::uint8_t (*level)(const std::vector<std::uint8_t>& out, UINT32 x, UINT32 y);
    };
    auto blue = [](const std::vector<std::uint8_t>& out, UINT32 x, UINT32 y) { return out[(y * 64 + x) * 4]; };
    auto luma = [](const std::vector<std::uint8_t>& out, UINT32 x, UINT32 y) { return out[y * 64 + x]; };
    // Black bars are 0 in RGB32 but luma 16 in NV12, and white is about 235 there, hence the
    // separate limits for the last case.
    const Case cases[] = {
        {"RGB32 to RGB32", &MFVideoFormat_RGB32, &whiteRgb, &MFVideoFormat_RGB32, w * h * 4, 250, 0, blue},
        {"NV12 to RGB32", &MFVideoFormat_NV12, &whiteNv12, &MFVideoFormat_RGB32, w * h * 4, 250, 0, blue},
        {"RGB32 to NV12", &MFVideoFormat_RGB32, &whiteRgb, &MFVideoFormat_NV12, w * h * 3 / 2, 230, 16, luma},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CComPtr<IMFTransform> transform = Processor();
        std::vector<std::uint8_t> out;
        ASSERT_EQ(Process(transform, VideoType(*c.in, w, h, 0, 90), VideoType(*c.out, w, h), *c.frame, out,
                          c.outBytes),
                  S_OK);
        // 48 x 64 fitted into 64 x 48 is 36 x 48, from column 14 on.
        for (UINT32 y = 0; y < h; y += 7)
            for (UINT32 x = 0; x < w; ++x) {
                // The scale is 48 / 64 = 0.75, so 48 columns shrink to 36, and (64 - 36) / 2 = 14
                // columns stay black on either side. The picture covers columns 14 to 49; those
                // two edge columns go unchecked because scaling may blend them with the bars.
                if (x >= 15 && x < 49) {
                    EXPECT_GE(c.level(out, x, y), c.bright) << x << "," << y;
                }
                if (x < 14 || x >= 50) {
                    EXPECT_LE(c.level(out, x, y), c.dark) << x << "," << y;
                }
            }
    }
}

TEST_F(VideoProcessorTest, RefusesBadTypesShortBuffersAndOutOfOrderCalls)
{
    struct BadType {
        const char* what;
        CComPtr<IMFMediaType> type;
    };
    // 4:2:0 shares chroma between two rows, so height 7 can't be split, and 4:2:2 shares it
    // between two columns, so width 15 can't. A 16-pixel RGB32 row needs 64 bytes, more than the
    // stride of 60.
    const BadType bad[] = {
        {"zero", VideoType(MFVideoFormat_RGB32, 0, 4)},
        {"odd 4:2:0", VideoType(MFVideoFormat_NV12, 16, 7)},
        {"odd 4:2:2", VideoType(MFVideoFormat_YUY2, 15, 8)},
        {"oversized", VideoType(MFVideoFormat_RGB32, 8193, 8)},
        {"stride below the row", VideoType(MFVideoFormat_RGB32, 16, 8, 60)},
        {"unknown subtype", VideoType(MFVideoFormat_H264, 16, 8)},
    };
    // One transform serves the whole test, and the order of the calls below is what is being
    // tested. The refused types must leave nothing set, or the first ProcessInput would not report
    // a missing type.
    CComPtr<IMFTransform> transform = Processor();
    for (const BadType& b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(transform->SetInputType(0, b.type, 0), MF_E_INVALIDMEDIATYPE);
        EXPECT_EQ(transform->SetOutputType(0, b.type, 0), MF_E_INVALIDMEDIATYPE);
    }
    MFT_OUTPUT_DATA_BUFFER buffer{};
    DWORD status = 0;
    const std::vector<std::uint8_t> frame(16 * 8 * 4);
    EXPECT_EQ(transform->ProcessInput(0, SampleOf(frame), 0), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(transform->ProcessOutput(0, 1, &buffer, &status), MF_E_TRANSFORM_TYPE_NOT_SET);
    ASSERT_EQ(transform->SetInputType(0, VideoType(MFVideoFormat_RGB32, 16, 8), 0), S_OK);
    ASSERT_EQ(transform->SetOutputType(0, VideoType(MFVideoFormat_NV12, 16, 8), 0), S_OK);
    // The buffer has no sample yet, but the lack of input is reported first.
    EXPECT_EQ(transform->ProcessOutput(0, 1, &buffer, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);
    EXPECT_EQ(transform->ProcessInput(0, nullptr, 0), E_POINTER);
    // Only 100 of the 512 bytes are there, yet the input is accepted; the shortage comes out in
    // ProcessOutput.
    ASSERT_EQ(transform->ProcessInput(0, SampleOf(frame, 100), 0), S_OK);
    // One frame is held at a time, so a second is turned away until the first has been processed.
    EXPECT_EQ(transform->ProcessInput(0, SampleOf(frame), 0), MF_E_NOTACCEPTING);
    // 192 bytes is the exact size of a 16 x 8 NV12 frame, so the failure that follows can't be
    // blamed on the output.
    CComPtr<IMFSample> target = SampleOf(std::vector<std::uint8_t>(16 * 8 * 3 / 2));
    buffer.pSample = target;
    EXPECT_EQ(transform->ProcessOutput(0, 1, &buffer, &status), MF_E_BUFFERTOOSMALL);   // a 100-byte input
    // Success here shows that the failed ProcessOutput dropped the short frame; had it been kept,
    // this would return MF_E_NOTACCEPTING.
    ASSERT_EQ(transform->ProcessInput(0, SampleOf(frame), 0), S_OK);
    // Now the input is whole and the output falls short, with 10 bytes for the 192 needed.
    CComPtr<IMFSample> tiny = SampleOf(std::vector<std::uint8_t>(10));
    buffer.pSample = tiny;
    EXPECT_EQ(transform->ProcessOutput(0, 1, &buffer, &status), MF_E_BUFFERTOOSMALL);
}

TEST_F(VideoProcessorTest, WithADeviceManagerItProvidesSamplesAndListsFewerInputs)
{
    CComPtr<IMFTransform> transform = Processor();
    // Asks for types by rising index until the list ends, so the index that gets
    // MF_E_NO_MORE_TYPES is the number of types.
    auto count = [&](bool input) {
        DWORD n = 0;
        for (;; ++n) {
            CComPtr<IMFMediaType> type;
            const HRESULT hr = input ? transform->GetInputAvailableType(0, n, &type)
                                     : transform->GetOutputAvailableType(0, n, &type);
            if (hr == MF_E_NO_MORE_TYPES)
                return n;
            EXPECT_EQ(hr, S_OK);
        }
    };
    EXPECT_EQ(count(true), 9u);
    CComPtr<IMFDXGIDeviceManager> manager;
    UINT token = 0;
    ASSERT_EQ(MFCreateDXGIDeviceManager(&token, &manager), S_OK);
    CComPtr<ID3D11Device> device;
    // Asks for a hardware device, so the test fails on a machine that can't create one.
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                &device, nullptr, nullptr),
              S_OK);
    // The manager accepts a device only with the token it was created with, and it gets the device
    // before the transform sees the manager.
    ASSERT_EQ(manager->ResetDevice(device, token), S_OK);
    ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(manager.p)), S_OK);
    // With the manager set, the input list shrinks from 9 types to 4 while the output list keeps
    // its 9.
    EXPECT_EQ(count(true), 4u);
    EXPECT_EQ(count(false), 9u);
    ASSERT_EQ(transform->SetInputType(0, VideoType(MFVideoFormat_NV12, 16, 8), 0), S_OK);
    ASSERT_EQ(transform->SetOutputType(0, VideoType(MFVideoFormat_RGB32, 16, 8), 0), S_OK);
    MFT_OUTPUT_STREAM_INFO info{};
    ASSERT_EQ(transform->GetOutputStreamInfo(0, &info), S_OK);
    EXPECT_TRUE(info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES);
    EXPECT_EQ(info.cbSize, 16u * 8 * 4);
    // 16 * 12 = 192 bytes is a 16 x 8 NV12 frame, here all mid grey. It lies in ordinary memory,
    // so having a manager doesn't force texture input.
    ASSERT_EQ(transform->ProcessInput(0, SampleOf(std::vector<std::uint8_t>(16 * 12, 128)), 0), S_OK);
    // pSample stays null because the stream info said the transform provides the samples.
    MFT_OUTPUT_DATA_BUFFER buffer{};
    DWORD status = 0;
    ASSERT_EQ(transform->ProcessOutput(0, 1, &buffer, &status), S_OK);
    ASSERT_TRUE(buffer.pSample);
    EXPECT_EQ(BytesOf(buffer.pSample).size(), 16u * 8 * 4);
    CComPtr<IMFMediaBuffer> media;
    ASSERT_EQ(buffer.pSample->GetBufferByIndex(0, &media), S_OK);
    // The buffer must be backed by a Direct3D texture as well as being readable through Lock, as
    // BytesOf just did.
    CComQIPtr<IMFDXGIBuffer> dxgi(media.p);
    ASSERT_TRUE(dxgi);
    CComPtr<ID3D11Texture2D> texture;
    EXPECT_EQ(dxgi->GetResource(IID_PPV_ARGS(&texture)), S_OK);
    // The provided sample arrives as a plain pointer with a reference owned by the caller, and no
    // smart pointer holds it, so it is released by hand.
    buffer.pSample->Release();
}

} // namespace
