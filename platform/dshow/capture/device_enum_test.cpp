// The system device enumerator: the categories' monikers, bags and display
// names, how they follow plugging, and what binding gives.

#include "platform/dshow/capture/capture_test_fixture.h"

#include "platform/com/safearray.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

#include <fstream>
#include <sstream>

namespace CaptureTest {
namespace {

// Tests what the system device enumerator lists and what its monikers do. Listing joins Describe's
// text for each moniker of four categories into one string, which is compared with a golden file.
// The other tests look closer at single points: device paths, renumbering after unplugging,
// filters from the registry, binding results and descriptions. Most share the machine set up by
// CaptureFixture, while the last test loads its own small one and does its own COM setup.
LONG Elements(SAFEARRAY* array)
{
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    return upper - lower + 1;
}

// Writes the display name on one line, then an indented line for each value present. The order
// comes from the name list below, not from the bag, which keeps the text stable for comparison.
std::string Describe(IMoniker* moniker)
{
    std::ostringstream out;
    LPOLESTR display = nullptr;
    moniker->GetDisplayName(nullptr, nullptr, &display);
    out << Win32::ToUtf8(display ? display : L"") << "\n";
    // GetDisplayName allocates the string with the COM task allocator and the caller frees it; a
    // null pointer is allowed here.
    CoTaskMemFree(display);
    for (LPCOLESTR name : {L"FriendlyName", L"Description", L"DevicePath", L"CLSID", L"WaveInId", L"AcmId",
                           L"VFWIndex", L"FilterData"}) {
        CComVariant value = BagValue(moniker, name);
        if (value.vt == VT_EMPTY)
            continue;
        out << "  " << Win32::ToUtf8(name) << ": ";
        if (value.vt == VT_BSTR)
            out << Win32::ToUtf8(value.bstrVal);
        else if (value.vt == VT_I4)
            out << value.lVal;
        else if (value.vt == (VT_ARRAY | VT_UI1))
            out << Elements(value.parray) << " bytes";
        else
            out << "type " << value.vt;
        out << "\n";
    }
    return out.str();
}

std::string Listing()
{
    std::ostringstream out;
    const std::pair<const GUID*, const char*> categories[] = {{&CLSID_VideoInputDeviceCategory, "video input"},
                                                              {&CLSID_AudioInputDeviceCategory, "audio input"},
                                                              {&CLSID_AudioCompressorCategory, "audio compressor"},
                                                              {&AM_KSCATEGORY_CROSSBAR, "crossbar"}};
    for (const auto& [category, name] : categories) {
        // The heading is written before the monikers are fetched, so a category without devices
        // still shows up.
        out << "[" << name << "]\n";
        for (CComPtr<IMoniker>& moniker : Monikers(*category))
            out << Describe(moniker);
    }
    return out.str();
}

std::vector<std::wstring> Names(REFCLSID category, LPCOLESTR value = L"FriendlyName")
{
    std::vector<std::wstring> names;
    for (CComPtr<IMoniker>& moniker : Monikers(category))
        names.push_back(BagText(moniker, value));
    return names;
}

class DeviceEnumTest : public CaptureFixture {};

TEST_F(DeviceEnumTest, ListingMatchesTheReviewedGoldenFile)
{
    const std::string listing = Listing();
    const std::string golden = Devices::Test::ReadFileText(VORLANE_CAPTURE_TESTDATA "/enumeration.golden");
    // With this variable set, the current listing replaces the golden file. The test then reports
    // itself as skipped, so such a run cannot be mistaken for a passed comparison.
    if (getenv("VORLANE_REWRITE_GOLDEN")) {
        std::ofstream(VORLANE_CAPTURE_TESTDATA "/enumeration.golden") << listing;
        GTEST_SKIP() << "golden listing rewritten";
    }
    EXPECT_EQ(listing, golden);
}

TEST_F(DeviceEnumTest, EachBagValueIsTheModelsIdentity)
{
    // Paths are the device layer's; a crossbar shares its card's path up to the third '#'.
    const std::string identities = Devices::Test::IdentityListing();
    CComPtr<IMoniker> camera = FindMoniker(CLSID_VideoInputDeviceCategory, L"Test Camera");
    ASSERT_TRUE(camera);
    const std::wstring path = BagText(camera, L"DevicePath");
    EXPECT_NE(identities.find("device path: " + Win32::ToUtf8(path)), std::string::npos);
    const auto crossbars = Monikers(AM_KSCATEGORY_CROSSBAR);
    ASSERT_EQ(crossbars.size(), 1u);
    CComPtr<IMoniker> card = FindMoniker(CLSID_VideoInputDeviceCategory, L"Analog Capture");
    ASSERT_TRUE(card);
    // Cuts the path just before its third '#': "a#b#c#d" has them at 1, 3 and 5 and gives "a#b#c".
    // The path needs at least three, since after a miss the search would start again from the
    // beginning.
    auto prefix = [](const std::wstring& p) {
        size_t at = 0;
        for (int i = 0; i < 3; ++i)
            at = p.find(L'#', at + 1);
        return p.substr(0, at);
    };
    EXPECT_EQ(prefix(BagText(crossbars[0], L"DevicePath")), prefix(BagText(card, L"DevicePath")));
    // The bag is read-only.
    CComPtr<IPropertyBag> bag;
    ASSERT_EQ(camera->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
    CComVariant value(L"Renamed");
    EXPECT_TRUE(FAILED(bag->Write(L"FriendlyName", &value)));
    // Read again through the moniker, to show that the refused write changed nothing.
    EXPECT_EQ(BagText(camera, L"FriendlyName"), L"Test Camera");
}

TEST_F(DeviceEnumTest, UnpluggedDevicesVanishAndWaveInIdsRenumber)
{
    // The camera's microphone comes first, so the USB microphone starts with WaveInId 1 and must
    // move to 0 below.
    EXPECT_EQ(Names(CLSID_AudioInputDeviceCategory),
              (std::vector<std::wstring>{L"Microphone (Test Camera)", L"USB Microphone"}));
    ASSERT_EQ(Devices::Test::Unplug("cam"), S_OK);
    const auto video = Names(CLSID_VideoInputDeviceCategory);
    EXPECT_EQ(std::count(video.begin(), video.end(), L"Test Camera"), 0);
    const auto audio = Monikers(CLSID_AudioInputDeviceCategory);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(BagText(audio[0], L"FriendlyName"), L"USB Microphone");
    EXPECT_EQ(BagValue(audio[0], L"WaveInId").lVal, 0);
    ASSERT_EQ(Devices::Test::Unplug("mic"), S_OK);
    CComPtr<ICreateDevEnum> devices;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                               reinterpret_cast<void**>(&devices)),
              S_OK);
    // A junk non-null value, so the last check proves that the call clears it. It is a raw pointer
    // because a smart pointer would try to release address 1 if it were left in place.
    IEnumMoniker* none = reinterpret_cast<IEnumMoniker*>(1);
    EXPECT_EQ(devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &none, 0), S_FALSE);
    EXPECT_EQ(none, nullptr);
}

// Writes one good and one malformed registration, then checks that only the good one is listed and
// that it comes last.
TEST_F(DeviceEnumTest, RegisteredFiltersFollowTheDevicesWithFilterDataAndNoDevicePath)
{
    const std::wstring instances = L"CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance\\";
    auto write = [&](const std::wstring& key, const wchar_t* friendly, const wchar_t* clsid) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (instances + key).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                  &k, nullptr),
                  ERROR_SUCCESS);
        // REG_SZ sizes are in bytes and include the terminator, hence the length plus one times
        // the character size.
        RegSetValueExW(k, L"FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(friendly),
                       static_cast<DWORD>((wcslen(friendly) + 1) * sizeof(wchar_t)));
        RegSetValueExW(k, L"CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid),
                       static_cast<DWORD>((wcslen(clsid) + 1) * sizeof(wchar_t)));
        // Little-endian version 2 followed by merit 0x00200000. The eight bytes differ in length
        // from the 16-byte default blob, so the size check below shows that the data came from the
        // registry.
        const BYTE data[8] = {2, 0, 0, 0, 0, 0, 0x20, 0};
        RegSetValueExW(k, L"FilterData", 0, REG_BINARY, data, sizeof data);
        RegCloseKey(k);
    };
    write(L"{5A1B0C2D-0000-4000-8000-000000000001}", L"Registered Capture",
          L"{5A1B0C2D-0000-4000-8000-000000000001}");
    // Has a friendly name, so it is the malformed class id alone that gets it skipped.
    write(L"broken", L"Broken Entry", L"not a class id");
    const auto names = Names(CLSID_VideoInputDeviceCategory);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), L"Registered Capture");
    EXPECT_EQ(std::count(names.begin(), names.end(), L"Broken Entry"), 0);
    CComPtr<IMoniker> registered = FindMoniker(CLSID_VideoInputDeviceCategory, L"Registered Capture");
    EXPECT_EQ(BagValue(registered, L"DevicePath").vt, VT_EMPTY);
    CComVariant data = BagValue(registered, L"FilterData");
    ASSERT_EQ(data.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(Elements(data.parray), 8);
    EXPECT_EQ(BagValue(registered, L"VFWIndex").vt, VT_EMPTY);
}

TEST_F(DeviceEnumTest, BindingGivesAFilterOrSaysWhyNot)
{
    struct Case {
        const GUID* category;
        std::wstring name;
        // Runs after the moniker is found and before it is bound, so the last two cases show that
        // binding looks at the device's state at that moment, not at enumeration time.
        std::function<void()> before;
        HRESULT expected;
    } cases[] = {
        {&CLSID_VideoInputDeviceCategory, L"Test Camera", {}, S_OK},
        {&CLSID_VideoInputDeviceCategory, L"DV Camera", {}, S_OK},
        {&CLSID_AudioInputDeviceCategory, L"USB Microphone", {}, S_OK},
        {&AM_KSCATEGORY_CROSSBAR, L"Analog Capture", {}, S_OK},
        {&CLSID_AudioCompressorCategory, L"PCM", {}, S_OK},
        {&CLSID_AudioCompressorCategory, L"IMA ADPCM", {}, E_NOTIMPL},
        {&CLSID_VideoInputDeviceCategory, L"VfW Capture", {}, E_NOTIMPL},
        {&CLSID_VideoInputDeviceCategory, L"Test Camera", [] { Devices::Test::FailOpen("cam", E_ACCESSDENIED); },
         E_ACCESSDENIED},
        {&CLSID_VideoInputDeviceCategory, L"Test Camera", [] { Devices::Test::Unplug("cam"); },
         HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(Win32::ToUtf8(c.name));
        CComPtr<IMoniker> moniker = FindMoniker(*c.category, c.name);
        ASSERT_TRUE(moniker);
        // An empty std::function converts to false; calling it would throw.
        if (c.before)
            c.before();
        CComPtr<IBaseFilter> filter;
        EXPECT_EQ(BindFilter(moniker, filter), c.expected);
        // A filter must come back exactly when binding succeeds, and the pointer must stay null
        // otherwise.
        EXPECT_EQ(filter != nullptr, c.expected == S_OK);
        // Undoes what a case may have done to the camera, so that a following case can find and
        // open it again.
        Devices::Test::FailOpen("cam", S_OK);
        Devices::Test::Plug("cam");
    }
}

TEST_F(DeviceEnumTest, AudioCompressorsListPcmFirst)
{
    const auto monikers = Monikers(CLSID_AudioCompressorCategory);
    ASSERT_FALSE(monikers.empty());
    EXPECT_EQ(BagValue(monikers[0], L"AcmId").lVal, WAVE_FORMAT_PCM);
    // The class is that of the ACM wrapper filter, written as the bag stores it: braced and in
    // upper case.
    EXPECT_EQ(BagText(monikers[0], L"CLSID"), L"{6A08CF80-0E18-11CF-A24D-0020AFD79767}");
}

// A USB camera's moniker carries the product name the device reports as its
// Description; without one, and for the other kinds, there is none.
TEST(DeviceEnumDescription, IsTheReportedProductNameOfAUsbDevice)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DShow::RegisterGraphClasses();
    DShow::RegisterCaptureFilters();
    // UseMachine returns an empty string on success, so a failure prints the returned text. Of the
    // three devices, the first USB one has a name of its own, the second only a function name, and
    // the DV camera shows that a name on another kind does not become a description.
    ASSERT_EQ(Devices::Test::UseMachine(R"xml(<?xml version="1.0" encoding="UTF-8"?>
<devices version="1">
  <usb id="named" vid="f0f0" pid="0005" name="Lecture Cam 2000"><video mi="00" name="USB Video Device"/></usb>
  <usb id="plain" vid="f0f0" pid="0006"><video mi="00" name="Plain Camera"/></usb>
  <dv id="dv1" vid="f0f1" pid="0001" name="DV Camera"/>
</devices>
)xml"),
              "");
    const struct {
        const wchar_t* name;
        // A default CComVariant is VT_EMPTY, which stands for no Description in the bag.
        CComVariant description;
    } cases[] = {{L"USB Video Device", CComVariant(L"Lecture Cam 2000")},
                 {L"Plain Camera", CComVariant()},
                 {L"DV Camera", CComVariant()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Win32::ToUtf8(c.name));
        CComPtr<IMoniker> moniker = FindMoniker(CLSID_VideoInputDeviceCategory, c.name);
        ASSERT_TRUE(moniker);
        const CComVariant description = BagValue(moniker, L"Description");
        // Must stop the test on a mismatch, because bstrVal below is valid only when both variants
        // hold a string.
        ASSERT_EQ(description.vt, c.description.vt);
        if (c.description.vt == VT_BSTR) {
            EXPECT_EQ(std::wstring(description.bstrVal), std::wstring(c.description.bstrVal));
        }
    }
    // The monikers live inside the loop body, so they are already released when COM is shut down.
    CoUninitialize();
}

} // namespace
} // namespace CaptureTest
