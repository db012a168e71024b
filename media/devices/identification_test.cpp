// Device identification: wave-in paths and endpoints, moniker kinds, class
// registry names and DV probing, on the devices test machine.

#include "media/devices/device_identification.h"

#include "media/devices/devices_test_fixture.h"

namespace DevicesTest {
namespace {

using namespace DunveyDsUtils;

class IdentificationTest : public DevicesFixture {};

CComPtr<IPropertyBag> BagOf(IMoniker* moniker)
{
    CComPtr<IPropertyBag> bag;
    if (moniker)
        moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag));
    return bag;
}

CComPtr<IPropertyBag> Bag(std::initializer_list<std::pair<LPCOLESTR, CComVariant>> values)
{
    CComPtr<IPropertyBag> bag;
    Com::CreatePropertyBag(&bag);
    for (auto [name, value] : values)
        bag->Write(name, &value);
    return bag;
}

TEST_F(IdentificationTest, MicrophonePathAndEndpointEqualTheIdentityListing)
{
    CComPtr<IMoniker> moniker;
    ASSERT_TRUE(FindDeviceMonikerByName(L"Microphone (Test Camera)", &moniker, CLSID_AudioInputDeviceCategory));
    CString path;
    GetWaveInCapturePath(BagOf(moniker), path);
    EXPECT_EQ(std::wstring(path.GetString()), ListingValue("\"Microphone (Test Camera)\"", "device path"));
    CString endpoint;
    ASSERT_EQ(GetWaveInEndpointId(0, endpoint), S_OK);
    const std::wstring listed = ListingValue("\"Microphone (Test Camera)\"", "endpoint");
    EXPECT_EQ(std::wstring(endpoint.GetString()), listed);

    int index = -1;
    EXPECT_EQ(FindWaveInIdByEndpoint(endpoint, &index), S_OK);
    EXPECT_EQ(index, 0);
    CString upper = endpoint;
    upper.MakeUpper();
    index = 9;
    EXPECT_EQ(FindWaveInIdByEndpoint(upper, &index), E_FAIL);
    EXPECT_EQ(index, 9);
    EXPECT_EQ(GetWaveInEndpointId(7, endpoint), E_FAIL);
    EXPECT_TRUE(endpoint.IsEmpty());

    // Not an integer, or no such device: no path.
    GetWaveInCapturePath(Bag({{L"WaveInId", CComVariant(L"0")}}), path);
    EXPECT_TRUE(path.IsEmpty());
    GetWaveInCapturePath(Bag({{L"WaveInId", CComVariant(5L)}}), path);
    EXPECT_TRUE(path.IsEmpty());
    GetWaveInCapturePath(Bag({}), path);
    EXPECT_TRUE(path.IsEmpty());
}

TEST_F(IdentificationTest, VideoMonikersAreClassifiedByTheirBags)
{
    const struct {
        const wchar_t* name;
        int kind;
    } cases[] = {{L"Test Camera", 1}, {L"Capture Filter", 4}, {L"VfW Capture", 0}};
    for (const auto& c : cases) {
        CComPtr<IMoniker> moniker;
        ASSERT_TRUE(FindDeviceMonikerByName(c.name, &moniker, CLSID_VideoInputDeviceCategory));
        CString description, path;
        EXPECT_EQ(ClassifyVideoMoniker(BagOf(moniker), description, path), c.kind) << Win32::ToUtf8(c.name);
        EXPECT_EQ(path.IsEmpty(), c.kind != 1);
    }
    CString description = L"x", path = L"y";
    EXPECT_EQ(ClassifyVideoMoniker(Bag({{L"DevicePath", CComVariant(3L)}}), description, path), 0);
    EXPECT_TRUE(description.IsEmpty() && path.IsEmpty());
    EXPECT_EQ(ClassifyVideoMoniker(Bag({{L"Description", CComVariant(L"d")}}), description, path), 0);
    EXPECT_EQ(ClassifyVideoMoniker(Bag({{L"DevicePath", CComVariant(L"p")}, {L"Description", CComVariant(L"")}}),
                                   description, path),
              1);
}

TEST_F(IdentificationTest, ClassRegistryNamesAreReadWithoutWriteAccess)
{
    CSystemDevice camera = Camera();
    ASSERT_TRUE(GetClassRegistryFriendlyName(camera, CLSID_VideoInputDeviceCategory));
    EXPECT_EQ(camera.m_strDisplayName, L"Test Camera (class)");
    CSystemDevice other = Camera();
    EXPECT_FALSE(GetClassRegistryFriendlyName(other, CLSID_AudioInputDeviceCategory));
    other.m_strDevicePath.MakeUpper();
    EXPECT_FALSE(GetClassRegistryFriendlyName(other, CLSID_VideoInputDeviceCategory));
    other.m_strDevicePath.Empty();
    EXPECT_FALSE(GetClassRegistryFriendlyName(other, CLSID_VideoInputDeviceCategory));
}

TEST_F(IdentificationTest, ProbingSetsDvAndHdvKindsAndNamesShortcutTheProbe)
{
    const auto device = [](const char* name) {
        return CSystemDevice(Win32::FromUtf8(name), L"",
                             CString(ListingValue(std::string("video mi 00 \"") + name, "device path").c_str()),
                             nullptr, kDeviceVideoPath);
    };
    CSystemDevice dv = device("DV Camera");
    ASSERT_TRUE(ProbeDvDevice(dv, nullptr));
    EXPECT_EQ(dv.m_nDeviceType, kDeviceVideoPath | kDeviceAudio | kDeviceDv);

    CSystemDevice webcam = Camera();
    ASSERT_TRUE(ProbeDvDevice(webcam, nullptr));
    EXPECT_EQ(webcam.m_nDeviceType & (kDeviceDv | kDeviceHdv), 0u);

    ASSERT_EQ(Devices::Test::Plug("hdv1"), S_OK);
    CSystemDevice hdv = device("HDV Camera");
    ASSERT_TRUE(ProbeDvDevice(hdv, nullptr));
    EXPECT_EQ(hdv.m_nDeviceType & (kDeviceDv | kDeviceHdv), kDeviceHdv);

    ASSERT_EQ(Devices::Test::FailOpen("web2", E_FAIL), S_OK);
    CSystemDevice failing = device("Second Camera");
    EXPECT_FALSE(ProbeDvDevice(failing, nullptr));

    // The two driver names decide without opening anything.
    const size_t journal = Devices::Test::Journal().size();
    CSystemDevice byName(kDriverNameShortcuts.dvFriendlyName, L"desc", L"\\\\?\\none", nullptr, kDeviceVideoPath);
    EXPECT_TRUE(ProbeDvDevice(byName, nullptr));
    EXPECT_EQ(byName.m_nDeviceType, kDeviceVideoPath | kDeviceAudio | kDeviceDv);
    CSystemDevice tape(L"Tape", kDriverNameShortcuts.hdvDescription, L"\\\\?\\none", nullptr,
                       kDeviceVideoPath | kDeviceDv);
    EXPECT_TRUE(ProbeDvDevice(tape, nullptr));
    EXPECT_EQ(tape.m_nDeviceType, kDeviceVideoPath | kDeviceHdv);
    EXPECT_EQ(Devices::Test::Journal().size(), journal);
    // Without a description the DV name is probed: nothing by that name exists.
    CSystemDevice noDescription(kDriverNameShortcuts.dvFriendlyName, L"", L"\\\\?\\none", nullptr,
                                kDeviceVideoPath);
    EXPECT_FALSE(ProbeDvDevice(noDescription, nullptr));
    EXPECT_FALSE(ProbeDvDevice(CSystemDevice(L"Mic", L"", L"", nullptr, kDeviceAudio) = CSystemDevice(), nullptr));
}

} // namespace
} // namespace DevicesTest
