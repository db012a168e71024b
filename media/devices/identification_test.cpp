// Device identification: wave-in paths and endpoints, moniker kinds, class
// registry names and DV probing, on the devices test machine.

#include "media/devices/device_identification.h"

#include "media/devices/devices_test_fixture.h"

#include "platform/mmtypes/dshow_guids.h"

#include <sstream>

namespace DevicesTest {
namespace {

using namespace DunveyDsUtils;

// Checks how devices are recognised: wave-in indexes against capture paths and endpoint ids, video
// monikers against kinds, and device records against class registry names and DV or HDV kinds.
// Expected microphone values come from an identity listing read as text, so the functions are not
// merely compared with each other. Property bags reach them either from a found moniker or filled
// by hand for odd input. Some cases plug, block or occupy devices between calls, so the order of
// their steps matters.
class IdentificationTest : public DevicesFixture {};

CComPtr<IPropertyBag> BagOf(IMoniker* moniker)
{
    CComPtr<IPropertyBag> bag;
    // A null moniker gives a null bag, and the result of the binding is not reported.
    if (moniker)
        moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag));
    return bag;
}

CComPtr<IPropertyBag> Bag(std::initializer_list<std::pair<LPCOLESTR, CComVariant>> values)
{
    CComPtr<IPropertyBag> bag;
    Com::CreatePropertyBag(&bag);
    // The binding copies each pair, because the list's elements are const and Write takes a
    // pointer to a non-const variant. An empty list still gives a valid bag without values.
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
    // The way back from endpoint to index must end at the 0 it started from.
    EXPECT_EQ(FindWaveInIdByEndpoint(endpoint, &index), S_OK);
    EXPECT_EQ(index, 0);
    CString upper = endpoint;
    upper.MakeUpper();
    // The 9 is a marker: after the failed lookup it must still be there, so a failure leaves the
    // caller's index alone. The endpoint matches with its exact case only.
    index = 9;
    EXPECT_EQ(FindWaveInIdByEndpoint(upper, &index), E_FAIL);
    EXPECT_EQ(index, 9);
    EXPECT_EQ(GetWaveInEndpointId(7, endpoint), E_FAIL);
    // Here the output is cleared on failure, although it held the first microphone's endpoint
    // before the call.
    EXPECT_TRUE(endpoint.IsEmpty());

    // Not an integer, or no such device: no path.
    GetWaveInCapturePath(Bag({{L"WaveInId", CComVariant(L"0")}}), path);
    // Device 0 does exist, so it is the string type of the value that is refused. The path was
    // filled earlier, so being empty now shows that the function clears it.
    EXPECT_TRUE(path.IsEmpty());
    GetWaveInCapturePath(Bag({{L"WaveInId", CComVariant(5L)}}), path);
    EXPECT_TRUE(path.IsEmpty());
    GetWaveInCapturePath(Bag({}), path);
    EXPECT_TRUE(path.IsEmpty());
}

struct GoldenMicrophone {
    std::wstring name;
    std::wstring path;
    std::wstring endpoint;
    // Stays -1 until a wave-in index line is read, which lets the test notice an incomplete entry.
    int index = -1;
};

// The audio functions of the reviewed identity listing of the test machine.
std::vector<GoldenMicrophone> GoldenMicrophones()
{
    std::vector<GoldenMicrophone> found;
    std::istringstream lines(
        Devices::Test::ReadFileText(std::string(VORLANE_PLATFORM_DEVICES_TESTDATA) + "/identities.golden"));
    // True while the lines belong to the last audio entry, so details of other functions are not
    // credited to a microphone.
    bool inAudio = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(" audio mi ", 0) == 0) {
            // The name lies between the first and the last quote, so quotes inside it survive.
            // With quotes at 13 and 17 the length is 17 - 13 - 1 = 3.
            const size_t open = line.find('"');
            found.push_back({Win32::WideFromUtf8(line.substr(open + 1, line.rfind('"') - open - 1)), {}, {}, -1});
            inAudio = true;
            continue;
        }
        // Details are indented by exactly two spaces. A deeper or shallower line closes the entry
        // until the next audio line opens one.
        if (line.rfind("   ", 0) == 0 || line.rfind("  ", 0) != 0) {
            inAudio = false;
            continue;
        }
        if (!inAudio)
            continue;
        // Returns the text after the key, or an empty string if the line has another key. For the
        // endpoint the marker is 2 + 8 + 2 = 12 characters long. A key with nothing after it
        // therefore counts as absent.
        const auto value = [&](const char* key) {
            const std::string marker = std::string("  ") + key + ": ";
            return line.rfind(marker, 0) == 0 ? line.substr(marker.size()) : std::string();
        };
        // An entry exists for back() to return, since inAudio is set just after one has been
        // added.
        if (!value("device path").empty())
            found.back().path = Win32::WideFromUtf8(value("device path"));
        else if (!value("endpoint").empty())
            found.back().endpoint = Win32::WideFromUtf8(value("endpoint"));
        else if (!value("wave-in index").empty())
            found.back().index = std::stoi(value("wave-in index"));
    }
    return found;
}

TEST_F(IdentificationTest, EveryMicrophonesPathAndEndpointEqualTheGoldenIdentities)
{
    const std::vector<GoldenMicrophone> golden = GoldenMicrophones();
    // With an empty listing the loop below would check nothing and still pass.
    ASSERT_FALSE(golden.empty());
    CComPtr<ICreateDevEnum> devices;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                               reinterpret_cast<void**>(&devices)),
              S_OK);
    CComPtr<IEnumMoniker> list;
    ASSERT_EQ(devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &list, 0), S_OK);
    size_t inputs = 0;
    // The pointer is released before each further Next, which would otherwise overwrite it and
    // leak the moniker.
    for (CComPtr<IMoniker> next; list->Next(1, &next, nullptr) == S_OK; next.Release())
        ++inputs;
    // The loop below walks the listing alone and would miss an audio input that is not in it; the
    // equal counts close that gap.
    EXPECT_EQ(inputs, golden.size()) << "every audio input is a microphone of the listing";

    for (const GoldenMicrophone& mic : golden) {
        SCOPED_TRACE(Win32::ToUtf8(mic.name));
        ASSERT_GE(mic.index, 0);
        ASSERT_FALSE(mic.path.empty() || mic.endpoint.empty());
        CComPtr<IMoniker> moniker;
        ASSERT_TRUE(FindDeviceMonikerByName(mic.name.c_str(), &moniker, CLSID_AudioInputDeviceCategory));
        CString path;
        GetWaveInCapturePath(BagOf(moniker), path);
        EXPECT_EQ(std::wstring(path.GetString()), mic.path);
        CString endpoint;
        EXPECT_EQ(GetWaveInEndpointId(mic.index, endpoint), S_OK);
        EXPECT_EQ(std::wstring(endpoint.GetString()), mic.endpoint);
        // Name to path, index to endpoint and endpoint to index are checked separately, so a
        // mix-up between two microphones shows in at least one of them.
        int index = -1;
        EXPECT_EQ(FindWaveInIdByEndpoint(mic.endpoint.c_str(), &index), S_OK);
        EXPECT_EQ(index, mic.index);
    }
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
        // Of the three kinds here, just kind 1 comes with a device path.
        EXPECT_EQ(path.IsEmpty(), c.kind != 1);
    }
    // Both strings start filled, so the check after the call shows that they are cleared even when
    // the moniker gets kind 0.
    CString description = L"x", path = L"y";
    EXPECT_EQ(ClassifyVideoMoniker(Bag({{L"DevicePath", CComVariant(3L)}}), description, path), 0);
    EXPECT_TRUE(description.IsEmpty() && path.IsEmpty());
    // A description alone does not make a kind, while a string path does even if its description
    // is empty, as the next check shows.
    EXPECT_EQ(ClassifyVideoMoniker(Bag({{L"Description", CComVariant(L"d")}}), description, path), 0);
    EXPECT_EQ(ClassifyVideoMoniker(Bag({{L"DevicePath", CComVariant(L"p")}, {L"Description", CComVariant(L"")}}),
                                   description, path),
              1);
}

TEST_F(IdentificationTest, ClassRegistryNamesAreReadWithoutWriteAccess)
{
    CSystemDevice camera = Camera();
    ASSERT_TRUE(GetClassRegistryFriendlyName(camera, CLSID_VideoInputDeviceCategory));
    // The name found goes into the record's display name.
    EXPECT_EQ(camera.m_strDisplayName, L"Test Camera (class)");
    CSystemDevice other = Camera();
    EXPECT_FALSE(GetClassRegistryFriendlyName(other, CLSID_AudioInputDeviceCategory));
    // The path compares with its case here, unlike in the moniker lookup by path, so the
    // upper-case form finds nothing even in the right category.
    other.m_strDevicePath.MakeUpper();
    EXPECT_FALSE(GetClassRegistryFriendlyName(other, CLSID_VideoInputDeviceCategory));
    other.m_strDevicePath.Empty();
    EXPECT_FALSE(GetClassRegistryFriendlyName(other, CLSID_VideoInputDeviceCategory));
}

TEST_F(IdentificationTest, ProbingSetsDvAndHdvKindsAndNamesShortcutTheProbe)
{
    // The record has a path but no description, so the driver name shortcuts do not apply and the
    // device itself is probed.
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
    // True from the probe means that the device could be examined, not that it is DV; the kind
    // bits carry that answer.
    EXPECT_EQ(webcam.m_nDeviceType & (kDeviceDv | kDeviceHdv), 0u);

    // The HDV camera must be plugged in before the probe can open it.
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
    // HDV replaces the DV bit the record came with and, unlike the DV shortcut, adds no audio bit.
    EXPECT_EQ(tape.m_nDeviceType, kDeviceVideoPath | kDeviceHdv);
    EXPECT_EQ(Devices::Test::Journal().size(), journal);
    // Without a description the DV name is probed: nothing by that name exists.
    CSystemDevice noDescription(kDriverNameShortcuts.dvFriendlyName, L"", L"\\\\?\\none", nullptr,
                                kDeviceVideoPath);
    EXPECT_FALSE(ProbeDvDevice(noDescription, nullptr));
    // The assignment overwrites the microphone record, so a default record is probed. It also
    // yields an lvalue, which a bare temporary would not be.
    EXPECT_FALSE(ProbeDvDevice(CSystemDevice(L"Mic", L"", L"", nullptr, kDeviceAudio) = CSystemDevice(), nullptr));
}

// Busy is another program's use of the camera: it still binds and lists its
// types, so the probe, which only opens what binding opens, passes and
// leaves its kinds; its graph cannot run, which is what the test run finds.
TEST_F(IdentificationTest, ABusyCameraPassesTheProbeAndFailsItsTestRun)
{
    const CSystemDevice second(L"Second Camera", L"", CString(ListingValue("\"Second Camera\"", "device path").c_str()),
                               nullptr, kDeviceVideoPath);
    ASSERT_FALSE(second.m_strDevicePath.IsEmpty());
    ASSERT_EQ(Devices::Test::SetBusy("web2", true), S_OK);
    // The probe may change the kinds of its argument, so it works on a copy and the original stays
    // fit for the test runs.
    CSystemDevice probed = second;
    EXPECT_TRUE(ProbeDvDevice(probed, nullptr));
    EXPECT_EQ(probed.m_nDeviceType, kDeviceVideoPath);
    EXPECT_EQ(FindDeviceMoniker(second, nullptr, true, &MEDIATYPE_Video), E_FAIL);
    ASSERT_EQ(Devices::Test::SetBusy("web2", false), S_OK);
    // The same call passes once the camera is free, so the busy state was the cause of the failure
    // and nothing of it lingers.
    EXPECT_EQ(FindDeviceMoniker(second, nullptr, true, &MEDIATYPE_Video), S_OK);
}

} // namespace
} // namespace DevicesTest
