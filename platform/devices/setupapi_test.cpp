/*
 * Checks that the names by which one device is known agree across the setup lists, capture paths,
 * endpoint interfaces and registry. ListPresent walks a setup list the way a client would, and
 * small string helpers repeat the rules by which a client gets from one name to another. The first
 * test applies these rules to the functions with a path on a machine of many kinds, the second
 * covers the life and errors of lists, and the third covers the imaging class keys in the
 * registry. They share the process's current machine, so plug state and a replaced machine carry
 * over from call to call.
 */
#include "platform/devices/setupapi.h"

#include "platform/devices/devices.h"
#include "platform/devices/identities.h"
#include "platform/devices/testing/devices_test_api.h"

#include "platform/mmtypes/device_guids.h"
#include "platform/win32/errors.h"
#include "platform/win32/registry.h"
#include "platform/win32/root.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <cwctype>

namespace {

using namespace Devices;

std::string Read(const std::string& path) { return Devices::Test::ReadFileText(path); }

struct SetupNode {
    std::wstring instanceId;
    std::wstring classGuid;
};

// Lists present devices of all classes as the device-change handler does:
// each id with a size query first.
std::vector<SetupNode> ListPresent()
{
    std::vector<SetupNode> nodes;
    // No class is given, which DIGCF_ALLCLASSES permits.
    HDEVINFO list = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    EXPECT_NE(list, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    DWORD index = 0;
    for (; SetupDiEnumDeviceInfo(list, index, &data); ++index) {
        DWORD needed = 0;
        // The size query is expected to fail; its useful result is needed, in characters with the
        // NUL.
        EXPECT_FALSE(SetupDiGetDeviceInstanceIdW(list, &data, nullptr, 0, &needed));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        std::wstring id(needed, L'\0');
        EXPECT_TRUE(SetupDiGetDeviceInstanceIdW(list, &data, id.data(), needed, nullptr));
        // Cuts off the NUL that the call wrote, since it would count as part of the string and
        // spoil comparisons.
        id.resize(needed - 1);
        wchar_t cls[261] = {};
        EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyW(list, &data, SPDRP_CLASSGUID, nullptr,
                                                      reinterpret_cast<BYTE*>(cls), sizeof cls, nullptr));
        nodes.push_back({id, cls});
    }
    // Shows that the loop stopped at the end of the list and not on another error. It has to come
    // before the destroy call, which may change the last error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
    return nodes;
}

// The device-change handler's rule: drop "\\?\", cut at the last '#', '#' to '\', upper case.
std::wstring InstanceFromInterface(std::wstring name)
{
    name = name.substr(4);
    name = name.substr(0, name.rfind(L'#'));
    for (wchar_t& c : name)
        c = c == L'#' ? L'\\' : static_cast<wchar_t>(std::towupper(c));
    return name;
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b)
{
    // The length test also keeps the loop from reading past the end of b.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towupper(a[i]) != std::towupper(b[i]))
            return false;
    return true;
}

std::wstring Replace(std::wstring text, const std::wstring& from, const std::wstring& to, bool all)
{
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // is not replaced again. With all false, the first match alone is changed.
    for (std::size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
        if (!all)
            break;
    }
    return text;
}

// The crossbar rule: the capture path cut before its third '#' counting from the second character.
std::wstring CrossbarPrefix(const std::wstring& path)
{
    std::size_t at = 0;
    for (int n = 0; n < 3; ++n) {
        // Starting at + 1 means a '#' in the very first position is not counted. For "a#b#c#d" the
        // matches are at 1, 3 and 5, giving "a#b#c"; with fewer than three the result is empty.
        at = path.find(L'#', at + 1);
        if (at == std::wstring::npos)
            return L"";
    }
    return path.substr(0, at);
}

TEST(DeviceSurfaces, EveryCapturePathLeadsToItsSetupDeviceAndClassAndTheOtherNamesAgree)
{
    ASSERT_EQ(Devices::Test::UseMachine(Read(VORLANE_DEVICES_EVERY_KIND)), "");
    // Taken once, before the loop, so all functions are checked against the same snapshot.
    const std::vector<SetupNode> nodes = ListPresent();
    int checked = 0;
    for (const Device& d : CurrentMachine().devices)
        for (const Function& f : d.functions) {
            const std::wstring path = DevicePath(d, f);
            // Functions without a path, or not present, have no entry to be found among the
            // present nodes.
            if (path.empty() || !IsFunctionPresent(d, f))
                continue;
            const std::wstring id = InstanceFromInterface(path);
            // Case is ignored because InstanceFromInterface gives upper case, while the listed id
            // may be written differently.
            const auto node = std::find_if(nodes.begin(), nodes.end(),
                                           [&](const SetupNode& n) { return EqualNoCase(n.instanceId, id); });
            ASSERT_NE(node, nodes.end()) << Win32::ToUtf8(path);
            wchar_t expected[40];
            StringFromGUID2(f.medium == Medium::Video ? GUID_DEVCLASS_IMAGE : GUID_DEVCLASS_MEDIA, expected, 40);
            EXPECT_EQ(node->classGuid, expected);
            // Video and audio links differ from the capture path in their interface class. For
            // video the first occurrence is exchanged, for audio every one, and the result must
            // equal the path exactly.
            if (f.medium == Medium::Video)
                EXPECT_EQ(Replace(MediaFoundationLink(d, f), kCameraClass, kCaptureClass, false), path);
            else
                EXPECT_EQ(Replace(WaveInInterface(d, f), kAudioClass, kCaptureClass, true), path);
            ++checked;
        }
    // Guards against a loop that skips everything and so passes without checking.
    EXPECT_EQ(checked, 5) << "cam video and audio, web2, dv1, tv (hdv1 is absent; filter and vfw have no path)";
    const Device& tv = *CurrentMachine().Find("tv");
    const std::wstring capture = DevicePath(tv, tv.functions[0]);
    const std::wstring prefix = CrossbarPrefix(capture);
    ASSERT_FALSE(prefix.empty());
    // The crossbar belongs to the capture device whose path shares its prefix, compared here with
    // case.
    EXPECT_EQ(CrossbarPath(tv).compare(0, prefix.size(), prefix), 0);
    const Device& cam = *CurrentMachine().Find("cam");
    // The counterpart: the camera's prefix must not match the tuner's crossbar, or two devices
    // could be confused.
    EXPECT_NE(CrossbarPath(tv).compare(0, prefix.size(), CrossbarPrefix(DevicePath(cam, cam.functions[0]))), 0);
    std::wstring upper = capture;
    for (wchar_t& c : upper)
        c = static_cast<wchar_t>(std::towupper(c));
    EXPECT_NE(upper.compare(0, prefix.size(), prefix), 0) << "case differences do not match";
    // Two functions of one device still need endpoint ids of their own.
    EXPECT_NE(EndpointId(cam, cam.functions[1]), EndpointId(cam, cam.functions[0]));
}

TEST(DeviceSurfaces, SetupListsAreSnapshotsAndReportErrorsAsWindowsDoes)
{
    // The machine in force must have exactly one present image device, cam: index 1 of this list
    // and index 0 of the one made after the unplug are both expected to be past the end.
    HDEVINFO before = SetupDiGetClassDevsW(&GUID_DEVCLASS_IMAGE, nullptr, nullptr, DIGCF_PRESENT);
    ASSERT_EQ(Devices::Test::Unplug("cam"), S_OK);
    HDEVINFO after = SetupDiGetClassDevsW(&GUID_DEVCLASS_IMAGE, nullptr, nullptr, DIGCF_PRESENT);
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    EXPECT_TRUE(SetupDiEnumDeviceInfo(before, 0, &data)) << "the earlier list still holds the camera";
    EXPECT_TRUE(IsEqualGUID(data.ClassGuid, GUID_DEVCLASS_IMAGE));
    // The handle is still good, so the error is the end of the list and not an invalid handle.
    EXPECT_FALSE(SetupDiEnumDeviceInfo(before, 1, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_FALSE(SetupDiEnumDeviceInfo(after, 0, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    // Flags of 0 leave out DIGCF_PRESENT, so the camera unplugged above is found again.
    HDEVINFO all = SetupDiGetClassDevsW(&GUID_DEVCLASS_IMAGE, nullptr, nullptr, 0);
    EXPECT_TRUE(SetupDiEnumDeviceInfo(all, 0, &data)) << "without DIGCF_PRESENT absent devices are listed";
    // Any size other than that of the structure is refused, even though the list and index are
    // valid.
    data.cbSize = 4;
    EXPECT_FALSE(SetupDiEnumDeviceInfo(all, 0, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Neither a class nor DIGCF_ALLCLASSES is given, so no list is made and there is nothing to
    // destroy.
    EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
    for (HDEVINFO list : {before, after, all})
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
    // A destroyed handle stays unknown even though other lists were made after it.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(before));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(DeviceSurfaces, ImagingClassKeysReadWithAReadOnlyMachineHiveAndRefuseWrites)
{
    ASSERT_EQ(Devices::Test::UseMachine(Read(VORLANE_DEVICES_EVERY_KIND)), "");
    // Set before the key is opened, so the reads below show that the class keys need no write to
    // the machine hive.
    Win32::SetMachineHiveReadOnly(true);
    const wchar_t* kClassKey = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClassKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD subKeys = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    // Unplugged hdv1 is counted too, so the key does not shrink when a device goes away.
    EXPECT_EQ(subKeys, 5u) << "cam, web2, dv1, hdv1 (unplugged) and tv";
    wchar_t name[16];
    // On input the room in name, on output the length found.
    DWORD chars = 16;
    ASSERT_EQ(RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, L"0000");
    wchar_t text[512];
    // Holds the buffer size going in and the size used coming out, so it is set again before each
    // later read.
    DWORD bytes = sizeof text;
    ASSERT_EQ(RegGetValueW(key, L"0000", L"FriendlyName", RRF_RT_REG_SZ, nullptr, text, &bytes), ERROR_SUCCESS);
    EXPECT_STREQ(text, L"Test Camera (class)");
    bytes = sizeof text;
    // A path of two keys is accepted below the open one; the value must be the very path that
    // DevicePath gives for the camera.
    ASSERT_EQ(RegGetValueW(key, L"0000\\DeviceData", L"DShowDeviceId", RRF_RT_REG_SZ, nullptr, text, &bytes),
              ERROR_SUCCESS);
    const Device& cam = *CurrentMachine().Find("cam");
    EXPECT_EQ(std::wstring(text), DevicePath(cam, cam.functions[0]));
    bytes = sizeof text;
    // Subkeys are numbered from 0 in the order named above: cam 0000, web2 0001, dv1 0002, hdv1
    // 0003. The unplugged device therefore keeps its name and number.
    ASSERT_EQ(RegGetValueW(key, L"0003", L"FriendlyName", RRF_RT_REG_SZ, nullptr, text, &bytes), ERROR_SUCCESS);
    EXPECT_STREQ(text, L"HDV Camera");

    // The hive is writable again, so the refusals below come from the class key itself and not
    // from this setting.
    Win32::SetMachineHiveReadOnly(false);
    HKEY sub = nullptr;
    const DWORD value = 1;
    EXPECT_EQ(RegSetValueExW(key, L"Other", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyExW(key, L"0009", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);
    // Asking for write access is enough to be refused, before any write is tried.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClassKey, 0, KEY_ALL_ACCESS, &sub), ERROR_ACCESS_DENIED);
    // Creating is refused although the key exists and read access alone is asked for.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kClassKey, 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeW(key, nullptr), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
    // The class keys can be read through the API, yet neither their GUID nor their values may
    // appear in the saved hive.
    const std::string hive = Read((Win32::Root() / "registry").string() + "/HKEY_LOCAL_MACHINE.xml");
    EXPECT_EQ(hive.find("DShowDeviceId"), std::string::npos);
    EXPECT_EQ(hive.find("6BDD1FC6"), std::string::npos);
}

} // namespace
