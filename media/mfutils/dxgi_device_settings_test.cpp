/*
 * Tests how a settings object picks an adapter for a screen rectangle, makes a device on it and
 * hands out device and manager. The machine described below puts each monitor on its own adapter,
 * so the rectangle alone decides which adapter is right. ChooseAdapter and CreateD3D11Device are
 * tried by themselves; the other tests go through CreateDxgiDeviceManager and the two getters and
 * compare raw pointers to tell a kept object from a new one. ManagersDevice asks a manager which
 * device it is really bound to.
 */
#include "media/mfutils/dxgi_device_settings.h"

#include "platform/devices/testing/devices_test_api.h"
#include "platform/win32/system_info.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Vorlane::MFUtils;

namespace {

// Two monitors side by side, each on its own adapter.
const char* kTwoAdapters = R"xml(<devices version="1">
  <monitor id="left" rect="0 0 1920 1080" primary="1" dpi="96" adapter="0"/>
  <monitor id="right" rect="1920 0 3840 1080" dpi="96" adapter="1"/>
</devices>)xml";

class DxgiDeviceSettingsTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running on some other set of monitors.
    void SetUp() override { ASSERT_EQ(Devices::Test::UseMachine(kTwoAdapters), ""); }
    // Runs even after an assertion has ended a test early, so the Windows 7 version one test
    // reports does not reach the tests after it.
    void TearDown() override { Win32::ResetReportedWindowsVersion(); }
};

// The adapter's number (its LUID is the number + 1), or none.
std::optional<int> AdapterNumber(IDXGIAdapter* adapter)
{
    // No adapter becomes nullopt, so the S_FALSE cases can be compared in the same way as the
    // others.
    if (!adapter)
        return std::nullopt;
    DXGI_ADAPTER_DESC desc{};
    EXPECT_EQ(adapter->GetDesc(&desc), S_OK);
    // The right monitor's adapter has LUID 2 and gives 1, the number in its adapter attribute.
    return static_cast<int>(desc.AdapterLuid - 1);
}

// The device the manager hands out now.
CComPtr<ID3D11Device> ManagersDevice(IMFDXGIDeviceManager* manager)
{
    // A manager lends its device by handle: open, lock, unlock, close, in that order. The smart
    // pointer holds a reference of its own, so the device stays valid after the handle is closed.
    HANDLE handle = nullptr;
    CComPtr<ID3D11Device> device;
    EXPECT_EQ(manager->OpenDeviceHandle(&handle), S_OK);
    // TRUE makes the call wait while another holder has the device locked, instead of failing.
    EXPECT_EQ(manager->LockDevice(handle, IID_PPV_ARGS(&device), TRUE), S_OK);
    manager->UnlockDevice(handle, FALSE);
    manager->CloseDeviceHandle(handle);
    return device;
}

TEST_F(DxgiDeviceSettingsTest, ChoosesTheOneAdapterWhoseMonitorsHoldTheRectangle)
{
    struct Case {
        const char* what;
        RECT rect;
        HRESULT result;
        std::optional<int> adapter;
    };
    // Meeting a monitor is enough; the rectangle need not lie inside it. The third case covers
    // just 840 by 580 pixels of the right monitor (3000 to 3840, 500 to 1080) and still gets
    // adapter 1. The fourth covers 120 columns of the left and 80 of the right, so neither is
    // chosen. A right edge is exclusive: a rectangle that starts at 1920 does not touch the left
    // monitor.
    const Case cases[] = {
        {"on the left monitor", {100, 100, 740, 580}, S_OK, 0},
        {"the whole right monitor", {1920, 0, 3840, 1080}, S_OK, 1},
        {"partly off the right monitor", {3000, 500, 4000, 1500}, S_OK, 1},
        {"across both monitors", {1800, 100, 2000, 300}, S_FALSE, std::nullopt},
        {"on no monitor", {5000, 5000, 5100, 5100}, S_FALSE, std::nullopt},
        {"empty", {0, 0, 0, 0}, S_FALSE, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CComPtr<IDXGIAdapter> adapter;
        EXPECT_EQ(DXGIDeviceSettings::ChooseAdapter(c.rect, &adapter), c.result);
        EXPECT_EQ(AdapterNumber(adapter), c.adapter);
    }
    // An empty rectangle would give S_FALSE, so the null out pointer is what decides the answer
    // here.
    EXPECT_EQ(DXGIDeviceSettings::ChooseAdapter(RECT{}, nullptr), E_POINTER);
}

TEST_F(DxgiDeviceSettingsTest, DevicesAreProtectedForThreads)
{
    CComPtr<IDXGIAdapter> adapter;
    ASSERT_EQ(DXGIDeviceSettings::ChooseAdapter(RECT{2000, 0, 2100, 100}, &adapter), S_OK);
    // Once on the right monitor's adapter and once with null, the hardware default. The casts give
    // both list elements one type, which the loop needs to deduce its list.
    for (IDXGIAdapter* on : {static_cast<IDXGIAdapter*>(adapter), static_cast<IDXGIAdapter*>(nullptr)}) {
        CComPtr<ID3D11Device> device;
        ASSERT_EQ(DXGIDeviceSettings::CreateD3D11Device(on, &device), S_OK);
        EXPECT_EQ(device->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_1);
        CComPtr<ID3D10Multithread> multithread;
        ASSERT_EQ(device->QueryInterface(IID_PPV_ARGS(&multithread)), S_OK);
        // Media Foundation uses the device from its own threads, so protection has to be on before
        // the device is shared.
        EXPECT_TRUE(multithread->GetMultithreadProtected());
    }
}

TEST_F(DxgiDeviceSettingsTest, FreshSettingsHandOutNothing)
{
    DXGIDeviceSettings settings;
    // Invalid non-null pointers show that the getters write null and don't just leave the out
    // value alone. They are raw pointers because a smart pointer would try to release them.
    IMFDXGIDeviceManager* manager = reinterpret_cast<IMFDXGIDeviceManager*>(0x1);
    ID3D11Device* device = reinterpret_cast<ID3D11Device*>(0x1);
    EXPECT_EQ(settings.GetDXGIDeviceManager(&manager), S_FALSE);
    EXPECT_EQ(settings.GetD3D11Device(&device), S_FALSE);
    EXPECT_EQ(manager, nullptr);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(settings.GetDXGIDeviceManager(nullptr), E_POINTER);
    EXPECT_EQ(settings.GetD3D11Device(nullptr), E_POINTER);
}

TEST_F(DxgiDeviceSettingsTest, RectanglesAcrossAdaptersGetTheDefaultDevice)
{
    DXGIDeviceSettings settings;
    // ChooseAdapter answers S_FALSE for this rectangle. That is not an error for the caller, which
    // goes on with the default adapter.
    ASSERT_EQ(settings.CreateDxgiDeviceManager(RECT{1800, 100, 2000, 300}), S_OK);
    CComPtr<IMFDXGIDeviceManager> manager;
    CComPtr<ID3D11Device> device;
    ASSERT_EQ(settings.GetDXGIDeviceManager(&manager), S_OK);
    ASSERT_EQ(settings.GetD3D11Device(&device), S_OK);
    EXPECT_EQ(ManagersDevice(manager).p, device.p);
    EXPECT_EQ(settings.CaptureRect().left, 1800);
}

TEST_F(DxgiDeviceSettingsTest, ANewRectangleRebindsTheSameManager)
{
    DXGIDeviceSettings settings;
    const RECT left{0, 0, 640, 480};
    ASSERT_EQ(settings.CreateDxgiDeviceManager(left), S_OK);
    CComPtr<IMFDXGIDeviceManager> manager;
    // Held to the end of the test, so the old device stays alive and a new one cannot turn up at
    // the same address. The EXPECT_NE below relies on that.
    CComPtr<ID3D11Device> device;
    ASSERT_EQ(settings.GetDXGIDeviceManager(&manager), S_OK);
    ASSERT_EQ(settings.GetD3D11Device(&device), S_OK);

    // The same rectangle again keeps both.
    ASSERT_EQ(settings.CreateDxgiDeviceManager(left), S_OK);
    CComPtr<IMFDXGIDeviceManager> sameManager;
    CComPtr<ID3D11Device> sameDevice;
    settings.GetDXGIDeviceManager(&sameManager);
    settings.GetD3D11Device(&sameDevice);
    EXPECT_EQ(sameManager.p, manager.p);
    EXPECT_EQ(sameDevice.p, device.p);

    // Another rectangle: a new device, handed out by the same manager.
    ASSERT_EQ(settings.CreateDxgiDeviceManager(RECT{2000, 0, 2640, 480}), S_OK);
    CComPtr<IMFDXGIDeviceManager> rebound;
    CComPtr<ID3D11Device> newDevice;
    settings.GetDXGIDeviceManager(&rebound);
    settings.GetD3D11Device(&newDevice);
    EXPECT_EQ(rebound.p, manager.p);
    EXPECT_NE(newDevice.p, device.p);
    // Asked through the pointer taken before the change: whoever got the manager early sees the
    // new device without fetching the manager again.
    EXPECT_EQ(ManagersDevice(manager).p, newDevice.p);
    EXPECT_EQ(settings.CaptureRect().left, 2000);
}

TEST_F(DxgiDeviceSettingsTest, CopiesShareTheirObjects)
{
    DXGIDeviceSettings settings;
    // Copied while there is still nothing to share, so the copy can only see the manager if both
    // point to one common state from construction on.
    DXGIDeviceSettings copy = settings;
    ASSERT_EQ(settings.CreateDxgiDeviceManager(RECT{}), S_OK);
    CComPtr<IMFDXGIDeviceManager> mine, theirs;
    settings.GetDXGIDeviceManager(&mine);
    EXPECT_EQ(copy.GetDXGIDeviceManager(&theirs), S_OK);
    EXPECT_EQ(mine.p, theirs.p);
}

TEST_F(DxgiDeviceSettingsTest, WindowsSevenGetsNoDevice)
{
    // 6.1 is Windows 7, just below the 6.2 of Windows 8.
    Win32::SetReportedWindowsVersion(6, 1, 7601);
    DXGIDeviceSettings settings;
    EXPECT_EQ(settings.CreateDxgiDeviceManager(RECT{}), E_FAIL);
    CComPtr<IMFDXGIDeviceManager> manager;
    CComPtr<ID3D11Device> device;
    // The refused call leaves nothing half made: the getters answer as on a fresh object.
    EXPECT_EQ(settings.GetDXGIDeviceManager(&manager), S_FALSE);
    EXPECT_EQ(settings.GetD3D11Device(&device), S_FALSE);
}

TEST_F(DxgiDeviceSettingsTest, AManagerTakenOutOutlivesTheSettings)
{
    CComPtr<IMFDXGIDeviceManager> manager;
    CComPtr<ID3D11Device> device;
    {
        // The settings die at the end of this block; what was taken out lives on by its own
        // references.
        DXGIDeviceSettings settings;
        ASSERT_EQ(settings.CreateDxgiDeviceManager(RECT{}), S_OK);
        ASSERT_EQ(settings.GetDXGIDeviceManager(&manager), S_OK);
        ASSERT_EQ(settings.GetD3D11Device(&device), S_OK);
    }
    EXPECT_EQ(ManagersDevice(manager).p, device.p);
    CComPtr<IMFMediaType> type;
    ASSERT_EQ(MFCreateMediaType(&type), S_OK);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, 64, 48);
    CComPtr<IMFMediaBuffer> buffer;
    // The call gets the manager and no device, so it succeeds only if the manager still leads to a
    // working one.
    EXPECT_EQ(MediaFoundation::CreateDXGIBuffer(manager, type, &buffer), S_OK);
}

} // namespace
