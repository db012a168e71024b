/*
 * Runs the allocator against a device manager and a 64 by 48 NV12 type built anew for each test.
 * The cases cover the pool's limit and its sharing between copies, the two ways a sample can leave
 * CopyToGpuSample, and the refusals with their error codes. The last case changes the reported
 * Windows version, which lies outside the fixture, so TearDown puts it back even after a failed
 * assertion.
 */
#include "media/mfutils/video_sample_allocator.h"

#include "media/mfutils/dxgi_device_settings.h"
#include "media/mfutils/mf_utils.h"
#include "platform/win32/system_info.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Vorlane::MFUtils;

namespace {

class VideoSampleAllocatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(settings.CreateDxgiDeviceManager(RECT{}), S_OK);
        ASSERT_EQ(settings.GetDXGIDeviceManager(&manager), S_OK);
        ASSERT_EQ(CreateVideoMediaType(64, 48, 30, 1, MFVideoFormat_NV12, &type), S_OK);
    }
    void TearDown() override { Win32::ResetReportedWindowsVersion(); }

    DXGIDeviceSettings settings;
    CComPtr<IMFDXGIDeviceManager> manager;
    CComPtr<IMFMediaType> type;
};

// Asks the same question as CopyToGpuSample: whether buffer 0 offers IMFDXGIBuffer. A sample
// without a buffer counts as no.
bool HasDxgiBuffer(IMFSample* sample)
{
    CComPtr<IMFMediaBuffer> buffer;
    CComPtr<IMFDXGIBuffer> dxgi;
    return SUCCEEDED(sample->GetBufferByIndex(0, &buffer)) && SUCCEEDED(buffer->QueryInterface(IID_PPV_ARGS(&dxgi)));
}

TEST_F(VideoSampleAllocatorTest, HandsOutAtMostTenGpuSamples)
{
    CVideoSampleAllocator allocator(manager, type);
    std::vector<CComPtr<IMFSample>> held;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        CComPtr<IMFSample> sample;
        ASSERT_EQ(allocator.AllocateSample(&sample), S_OK);
        EXPECT_TRUE(HasDxgiBuffer(sample));
        // Holding the reference keeps the sample out of the pool; without it the loop could reuse
        // one sample and not reach the limit.
        held.push_back(sample);
    }
    CComPtr<IMFSample> eleventh;
    EXPECT_EQ(allocator.AllocateSample(&eleventh), MF_E_SAMPLEALLOCATOR_EMPTY);
    // The loop's own pointers are gone by now, so this drops the last reference to the tenth
    // sample.
    held.pop_back(); // back to the pool
    EXPECT_EQ(allocator.AllocateSample(&eleventh), S_OK);

    // Copies share the one allocator.
    CVideoSampleAllocator copy = allocator;
    CComPtr<IMFVideoSampleAllocatorEx> mine, theirs;
    ASSERT_EQ(allocator.GetAllocator(&mine), S_OK);
    ASSERT_EQ(copy.GetAllocator(&theirs), S_OK);
    EXPECT_EQ(mine.p, theirs.p);
}

TEST_F(VideoSampleAllocatorTest, CopiesSystemSamplesAndPassesGpuSamples)
{
    CVideoSampleAllocator allocator(manager, type);
    CComPtr<IMFSample> gpu;
    ASSERT_EQ(allocator.AllocateSample(&gpu), S_OK);
    CComPtr<IMFSample> same;
    ASSERT_EQ(allocator.CopyToGpuSample(gpu, &same), S_OK);
    EXPECT_EQ(same.p, gpu.p);

    // NV12 takes 12 bits a pixel: 64 * 48 * 3 / 2 = 4608 bytes.
    std::vector<BYTE> frame(64 * 48 * 3 / 2);
    // The values wrap at 256, and a row of 64 bytes moves the pattern on by 448, so neighbouring
    // rows differ.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<BYTE>(i * 7);
    CComPtr<IMFSample> system;
    // The sample ends at 4500, so the duration expected below is 4500 - 4000 = 500.
    ASSERT_EQ(CreateSampleFromData(false, frame.data(), static_cast<DWORD>(frame.size()), 4000, 4500, &system, false),
              S_OK);
    system->SetSampleFlags(0x3);
    system->SetUINT32(MFSampleExtension_CleanPoint, 1);
    CComPtr<IMFSample> copied;
    ASSERT_EQ(allocator.CopyToGpuSample(system, &copied), S_OK);
    EXPECT_NE(copied.p, system.p);
    EXPECT_TRUE(HasDxgiBuffer(copied));
    LONGLONG time = 0, duration = 0;
    DWORD flags = 0;
    EXPECT_EQ(copied->GetSampleTime(&time), S_OK);
    EXPECT_EQ(copied->GetSampleDuration(&duration), S_OK);
    EXPECT_EQ(copied->GetSampleFlags(&flags), S_OK);
    EXPECT_EQ(time, 4000);
    EXPECT_EQ(duration, 500);
    EXPECT_EQ(flags, 0x3u);
    EXPECT_EQ(MFGetAttributeUINT32(copied, MFSampleExtension_CleanPoint, 0), 1u);
    CComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(copied->GetBufferByIndex(0, &buffer), S_OK);
    BYTE* data = nullptr;
    DWORD length = 0;
    ASSERT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
    EXPECT_EQ(std::vector<BYTE>(data, data + length), frame);
    buffer->Unlock();
}

TEST_F(VideoSampleAllocatorTest, RefusesWithoutItsPartsOrBeforeWindowsEight)
{
    CComPtr<IMFSample> sample;
    CComPtr<IMFVideoSampleAllocatorEx> made;
    CVideoSampleAllocator noManager(nullptr, type);
    CVideoSampleAllocator noType(manager, nullptr);
    // The constructor takes null parts without complaint; the refusal comes with the first
    // operation.
    EXPECT_EQ(noManager.AllocateSample(&sample), E_UNEXPECTED);
    EXPECT_EQ(noType.GetAllocator(&made), E_UNEXPECTED);
    CComPtr<IMFSample> source;
    ASSERT_EQ(CreateZeroFrameSample(16, 0, 1, &source), S_OK);
    EXPECT_EQ(noType.CopyToGpuSample(source, &sample), E_UNEXPECTED);

    // 6.1 is below the 6.2 that Check asks for, so an allocator with both parts is refused too.
    Win32::SetReportedWindowsVersion(6, 1, 7601);
    CVideoSampleAllocator allocator(manager, type);
    EXPECT_EQ(allocator.GetAllocator(&made), E_FAIL);
    EXPECT_EQ(allocator.AllocateSample(&sample), E_FAIL);
    EXPECT_EQ(allocator.CopyToGpuSample(source, &sample), E_FAIL);
    EXPECT_FALSE(sample);
}

} // namespace
