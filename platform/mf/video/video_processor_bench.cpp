// 1080p NV12 to RGB32 through the video processor beside libswscale on the
// same frames, and a quarter turn beside it.

#include "platform/av/ffmpeg.h"
#include "platform/com/apartment.h"
#include "platform/com/comptr.h"
#include "platform/mf/video/mftransform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr UINT32 kW = 1920, kH = 1080;
constexpr int kFrames = 60;

// Input and output share one fixed frame size, so a quarter turn has to be fitted into the same
// 1920 x 1080. A rotation of 0 leaves the attribute off the type.
CComPtr<IMFMediaType> VideoType(REFGUID subtype, UINT32 rotation = 0)
{
    CComPtr<IMFMediaType> type;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, kW, kH);
    if (rotation)
        type->SetUINT32(MF_MT_VIDEO_ROTATION, rotation);
    return type;
}

// Byte i holds fill + i * 7 cut to eight bits, so a fill of 1 gives 1, 8, 15 and so on.
CComPtr<IMFSample> Sample(DWORD bytes, std::uint8_t fill)
{
    CComPtr<IMFMediaBuffer> buffer;
    MFCreateMemoryBuffer(bytes, &buffer);
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    for (DWORD i = 0; i < bytes; ++i)
        data[i] = static_cast<std::uint8_t>(fill + i * 7);
    buffer->Unlock();
    // A new memory buffer reports a current length of 0, so without this the sample would look
    // empty.
    buffer->SetCurrentLength(bytes);
    CComPtr<IMFSample> sample;
    MFCreateSample(&sample);
    sample->AddBuffer(buffer);
    return sample;
}

double ProcessorSeconds(UINT32 rotation)
{
    CComPtr<IMFTransform> transform;
    EXPECT_EQ(CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&transform)), S_OK);
    EXPECT_EQ(transform->SetInputType(0, VideoType(MFVideoFormat_NV12, rotation), 0), S_OK);
    EXPECT_EQ(transform->SetOutputType(0, VideoType(MFVideoFormat_RGB32), 0), S_OK);
    CComPtr<IMFSample> input = Sample(kW * kH * 3 / 2, 1), output = Sample(kW * kH * 4, 0);
    // Creation, type setup and allocation stay off the clock, which covers the 60 input and output
    // pairs; these reuse the same two samples.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_EQ(transform->ProcessInput(0, input, 0), S_OK);
        // The struct carries a plain pointer, so output keeps owning the sample. Rebuilding it per
        // frame stops status or events carrying over.
        MFT_OUTPUT_DATA_BUFFER buffer{0, output, 0, nullptr};
        DWORD status = 0;
        EXPECT_EQ(transform->ProcessOutput(0, 1, &buffer, &status), S_OK);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double SwscaleSeconds()
{
    // The settings the processor converts with.
    SwsContext* context = sws_getContext(kW, kH, AV_PIX_FMT_NV12, kW, kH, AV_PIX_FMT_BGRA,
                                         SWS_BILINEAR | SWS_BITEXACT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                         nullptr, nullptr);
    EXPECT_TRUE(context);
    std::vector<std::uint8_t> in(kW * kH * 3 / 2, 1), out(kW * kH * 4);
    // NV12 is a full luma plane, then interleaved chroma from byte 1920 * 1080 = 2073600. A chroma
    // row is 960 two-byte pairs, hence the same stride as luma.
    const std::uint8_t* planes[4] = {in.data(), in.data() + kW * kH, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(kW), static_cast<int>(kW), 0, 0};
    std::uint8_t* targets[4] = {out.data(), nullptr, nullptr, nullptr};
    const int targetStrides[4] = {static_cast<int>(kW * 4), 0, 0, 0};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i)
        sws_scale(context, planes, strides, 0, kH, targets, targetStrides);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sws_freeContext(context);
    return seconds;
}

TEST(VideoProcessorBench, Nv12ToRgb32BesideSwscale)
{
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
    // Registered before ProcessorSeconds creates the transform by CLSID. That function releases
    // its COM objects on return, so none outlives the shutdown calls below.
    MediaFoundation::RegisterVideoProcessor();
    const double ours = ProcessorSeconds(0);
    const double theirs = SwscaleSeconds();
    const double turned = ProcessorSeconds(90);
    // A ratio above 1 means the processor is faster: 0.30 s against 0.60 s prints 2.00. No time is
    // asserted, so a slow run still passes.
    std::printf("1080p NV12->RGB32, %d frames: processor %.3f s, sws_scale %.3f s, ratio (sws/ours) %.2f\n", kFrames,
                ours, theirs, theirs / ours);
    // The swscale time here is still the unturned one.
    std::printf("with a quarter turn: processor %.3f s, ratio (sws/ours) %.2f\n", turned, theirs / turned);
    MFShutdown();
    CoUninitialize();
}

} // namespace
