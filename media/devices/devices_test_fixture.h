/*
 * Sets up each test with COM, the graph and capture filter classes and a described set of devices,
 * then gives the test ready graphs, bound filters and device records. SetUp needs COM first, then
 * the registrations, then the machine text, which a derived fixture can replace through
 * MachineText. Camera and Microphone take their paths from the identity listing instead of fixed
 * strings, so they follow the machine in use.
 */
#pragma once
// The devices test machine (every kind of capture device) with COM and the
// capture classes registered, and small helpers over monikers and graphs.

#include "media/devices/ds_utils.h"

#include "platform/com/apartment.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/dshow/graph/describe_graph.h"
#include "platform/dshow/graph/filter_registry.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <string>

namespace DevicesTest {

inline const std::string kMachineFile = std::string(VORLANE_PLATFORM_DEVICES_TESTDATA) + "/every_kind.xml";
inline const std::string kGoldenDir = VORLANE_DEVICES_TESTDATA;

// A line "  <key>: <value>" of the identity listing after the line holding after.
inline std::wstring ListingValue(const std::string& after, const std::string& key)
{
    const std::string listing = Devices::Test::IdentityListing();
    const size_t from = listing.find(after);
    if (from == std::string::npos)
        return {};
    // With the key "device path" the marker is "  device path: ". The first one after the entry
    // wins, so the named entry must carry the key itself.
    const std::string marker = "  " + key + ": ";
    const size_t at = listing.find(marker, from);
    if (at == std::string::npos)
        return {};
    const size_t start = at + marker.size();
    // On a last line without a newline, find gives npos and substr stops at the end of the text.
    return Win32::WideFromUtf8(listing.substr(start, listing.find('\n', start) - start));
}

class DevicesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        DShow::RegisterGraphClasses();
        DShow::RegisterCaptureFilters();
        ASSERT_EQ(Devices::Test::UseMachine(MachineText()), "");
    }
    // The devices.xml text the test runs on.
    virtual std::string MachineText() const { return Devices::Test::ReadFileText(kMachineFile); }
    // COM pointers must be gone by now, so keep them local to the test body and not in fixture
    // members.
    void TearDown() override { CoUninitialize(); }

    static CComPtr<IGraphBuilder> MakeGraph()
    {
        CComPtr<IGraphBuilder> graph;
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         reinterpret_cast<void**>(&graph));
        return graph;
    }
    static CComPtr<IBaseFilter> Bind(IMoniker* moniker)
    {
        CComPtr<IBaseFilter> filter;
        if (moniker)
            moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
        return filter;
    }
    static DunveyDsUtils::CSystemDevice Camera()
    {
        return {L"Test Camera", L"", CString(ListingValue("\"Test Camera\"", "device path").c_str()), nullptr,
                DunveyDsUtils::kDeviceVideoPath};
    }
    static DunveyDsUtils::CSystemDevice Microphone()
    {
        return {L"Microphone (Test Camera)", L"",
                CString(ListingValue("\"Microphone (Test Camera)\"", "device path").c_str()), nullptr,
                DunveyDsUtils::kDeviceAudio};
    }
};

} // namespace DevicesTest
