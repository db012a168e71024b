// The GPU video processor's input subtypes, asked for by several threads.

#include "media/mfutils/dxgi_device_settings.h"
#include "media/mfutils/mf_utils.h"
#include "platform/com/apartment.h"
#include "platform/win32/system_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Vorlane::MFUtils;

namespace {

class GpuSubtypesTest : public ::testing::Test {
protected:
    // S_FALSE would mean that COM was still initialised on this thread, so S_OK also shows that
    // the test before balanced its call.
    void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
    void TearDown() override
    {
        Win32::ResetReportedWindowsVersion();
        CoUninitialize();
    }

    // The settings object ends with this function, and the returned manager lives on by its own
    // reference. Each call uses fresh settings and so makes another manager with another device.
    static CComPtr<IMFDXGIDeviceManager> MakeManager()
    {
        DXGIDeviceSettings settings;
        CComPtr<IMFDXGIDeviceManager> manager;
        EXPECT_EQ(settings.CreateDxgiDeviceManager(RECT{}), S_OK);
        EXPECT_EQ(settings.GetDXGIDeviceManager(&manager), S_OK);
        return manager;
    }
};

// Only major type and subtype are set; the type has no frame size or rate.
CComPtr<IMFMediaType> TypeOf(REFGUID subtype)
{
    CComPtr<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(&type), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    return type;
}

// The last test also uses the table by index: types[i] there is built from kExpected[i].
struct Expectation {
    GUID subtype;
    bool accepted;
};
// What the processor takes as input once it has a device manager.
const Expectation kExpected[] = {
    {MFVideoFormat_NV12, true},  {MFVideoFormat_YUY2, true},   {MFVideoFormat_RGB32, true},
    {MFVideoFormat_ARGB32, true}, {MFVideoFormat_I420, false}, {MFVideoFormat_UYVY, false},
    {MFVideoFormat_RGB24, false}, {MFVideoFormat_H264, false},
};

TEST_F(GpuSubtypesTest, ListsTheProcessorsInputSubtypes)
{
    CComPtr<IMFDXGIDeviceManager> manager = MakeManager();
    // With null, the lookup has to manage without a manager from the caller; the answers must be
    // the same.
    for (IMFDXGIDeviceManager* used : {static_cast<IMFDXGIDeviceManager*>(manager),
                                       static_cast<IMFDXGIDeviceManager*>(nullptr)}) {
        SCOPED_TRACE(used ? "given manager" : "default device");
        for (const Expectation& e : kExpected)
            EXPECT_EQ(IsGpuProcessorInputSubtype(TypeOf(e.subtype), used), e.accepted);
        // A null type counts as not accepted.
        EXPECT_FALSE(IsGpuProcessorInputSubtype(nullptr, used));
    }
}

TEST_F(GpuSubtypesTest, WindowsSevenHasNone)
{
    // Made before the version changes, because CreateDxgiDeviceManager answers E_FAIL on Windows
    // 7.
    CComPtr<IMFDXGIDeviceManager> manager = MakeManager();
    Win32::SetReportedWindowsVersion(6, 1, 7601);
    EXPECT_FALSE(IsGpuProcessorInputSubtype(TypeOf(MFVideoFormat_NV12), manager));
    // Made again for Windows 8 when asked for another manager.
    Win32::ResetReportedWindowsVersion();
    // The first manager is still held, so this one has another address and cannot pass for the one
    // already asked about.
    CComPtr<IMFDXGIDeviceManager> other = MakeManager();
    EXPECT_TRUE(IsGpuProcessorInputSubtype(TypeOf(MFVideoFormat_NV12), other));
}

TEST_F(GpuSubtypesTest, RefreshesAndLookupsFromManyThreadsAgree)
{
    CComPtr<IMFDXGIDeviceManager> managers[2] = {MakeManager(), MakeManager()};
    std::vector<CComPtr<IMFMediaType>> types;
    for (const Expectation& e : kExpected)
        types.push_back(TypeOf(e.subtype));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t) {
        // t is captured by value since the loop goes on changing it. The rest is captured by
        // reference, which holds because the threads are joined before those locals end.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 60; ++round) {
                // Eight threads switch managers each round (a refresh each
                // time); the others stay with the first manager.
                IMFDXGIDeviceManager* manager = t < 8 ? managers[(round + t) % 2] : managers[0];
                // Thread 4 in round 5 asks managers[1] about entry 9 % 8 = 1, YUY2, which is
                // accepted. In 60 rounds a thread goes through the eight entries seven times and a
                // half.
                const size_t i = static_cast<size_t>(round + t) % types.size();
                // A list seen half refreshed would give a wrong answer here. The threads only
                // count, and the test checks the sum once after the join.
                if (IsGpuProcessorInputSubtype(types[i], manager) != kExpected[i].accepted)
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
