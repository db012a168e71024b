/*
 * Checks the software graphics layer through its public interfaces: first how adapters and their
 * outputs are listed, then how devices are created. The first test loads its own machine
 * description before it makes a factory, and walks factory, adapter and output by index until each
 * enumeration ends. The second runs a table of driver type and feature level choices, and puts
 * every device that gets created through its multithread switch and one NV12 texture.
 */
#include "platform/dxgi/d3d11.h"

#include "platform/com/comptr.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/ui/monitors.h"

#include <gtest/gtest.h>

namespace {

// Two monitors share adapter 1, and m3 lies left of the primary at negative x, so both grouping by
// adapter and signed coordinates are exercised.
const char* kMachine = R"xml(<devices version="1">
  <monitor id="m1" rect="0 0 1920 1080" primary="1" dpi="96" adapter="0"/>
  <monitor id="m2" rect="1920 0 3200 1024" dpi="120" adapter="1"/>
  <monitor id="m3" rect="-1280 0 0 1024" dpi="96" adapter="1"/>
</devices>)xml";

TEST(Dxgi, ListsTheMachinesAdaptersAndTheirMonitors)
{
    ASSERT_EQ(Devices::Test::UseMachine(kMachine), "");
    CComPtr<IDXGIFactory1> factory;
    ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), S_OK);
    // Outer index is the adapter, inner index the output. Adapter 1 lists m2 before m3, so the
    // order is that of the XML and not left to right.
    const std::vector<std::vector<RECT>> expected = {{{0, 0, 1920, 1080}}, {{1920, 0, 3200, 1024}, {-1280, 0, 0, 1024}}};
    for (UINT a = 0; a < expected.size(); ++a) {
        SCOPED_TRACE(a);
        CComPtr<IDXGIAdapter> adapter;
        ASSERT_EQ(factory->EnumAdapters(a, &adapter), S_OK);
        // Runs one index past the last output on purpose, to see the enumeration end with
        // DXGI_ERROR_NOT_FOUND.
        for (UINT o = 0; o <= expected[a].size(); ++o) {
            CComPtr<IDXGIOutput> output;
            if (o == expected[a].size()) {
                EXPECT_EQ(adapter->EnumOutputs(o, &output), DXGI_ERROR_NOT_FOUND);
                break;
            }
            ASSERT_EQ(adapter->EnumOutputs(o, &output), S_OK);
            DXGI_OUTPUT_DESC desc{};
            ASSERT_EQ(output->GetDesc(&desc), S_OK);
            const RECT& r = expected[a][o];
            EXPECT_EQ(desc.DesktopCoordinates.left, r.left);
            EXPECT_EQ(desc.DesktopCoordinates.right, r.right);
            EXPECT_EQ(desc.DesktopCoordinates.bottom, r.bottom);
        }
    }
    CComPtr<IDXGIAdapter> none;
    EXPECT_EQ(factory->EnumAdapters(2, &none), DXGI_ERROR_NOT_FOUND);
    EXPECT_FALSE(none);
}

TEST(Dxgi, CreatesDevicesByTheDriverAndLevelRules)
{
    CComPtr<IDXGIFactory1> factory;
    ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), S_OK);
    CComPtr<IDXGIAdapter> adapter;
    ASSERT_EQ(factory->EnumAdapters(0, &adapter), S_OK);   // adapter 0 always
    const D3D_FEATURE_LEVEL both[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    const D3D_FEATURE_LEVEL old[] = {D3D_FEATURE_LEVEL_10_1};
    struct Case {
        const char* what;
        IDXGIAdapter* adapter;
        D3D_DRIVER_TYPE type;
        const D3D_FEATURE_LEVEL* levels;
        UINT count;
        HRESULT expected;
        D3D_FEATURE_LEVEL level;
    };
    // Failing rows leave the level as {}, which is never compared because the loop moves on when
    // there is no device.
    const Case cases[] = {
        {"hardware", nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, S_OK, D3D_FEATURE_LEVEL_11_0},
        {"adapter", adapter, D3D_DRIVER_TYPE_UNKNOWN, both, 2, S_OK, D3D_FEATURE_LEVEL_11_1},
        {"adapter with hardware", adapter, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, E_INVALIDARG, {}},
        {"unknown without adapter", nullptr, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, E_INVALIDARG, {}},
        {"warp", nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, E_INVALIDARG, {}},
        {"level 10.1 only", nullptr, D3D_DRIVER_TYPE_HARDWARE, old, 1, E_INVALIDARG, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CComPtr<ID3D11Device> device;
        CComPtr<ID3D11DeviceContext> context;
        D3D_FEATURE_LEVEL level{};
        EXPECT_EQ(D3D11CreateDevice(c.adapter, c.type, nullptr, 0, c.levels, c.count, D3D11_SDK_VERSION, &device,
                                    &level, &context),
                  c.expected);
        EXPECT_EQ(device != nullptr, SUCCEEDED(c.expected));
        if (!device)
            continue;
        EXPECT_EQ(level, c.level);
        EXPECT_TRUE(context);
        CComQIPtr<ID3D10Multithread> multithread(device.p);
        ASSERT_TRUE(multithread);
        // The call returns the previous state, so FALSE here also shows that protection starts
        // switched off.
        EXPECT_FALSE(multithread->SetMultithreadProtected(TRUE));
        EXPECT_TRUE(multithread->GetMultithreadProtected());
        D3D11_TEXTURE2D_DESC desc{64, 48, 1, 1, DXGI_FORMAT_NV12, 1, 0, 0, 0, 0, 0};
        CComPtr<ID3D11Texture2D> texture;
        ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
        UINT pitch = 0, bytes = 0;
        EXPECT_TRUE(texture->Memory(&pitch, &bytes));
        // NV12 takes a full luma plane and a half-height chroma plane: 48 + 24 = 72 rows of 64
        // bytes.
        EXPECT_EQ(bytes, 64u * 72);
        // An odd height cannot be halved for the chroma plane, so 47 must be refused.
        desc.Height = 47;
        CComPtr<ID3D11Texture2D> odd;
        EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &odd), E_INVALIDARG);
    }
}

} // namespace
