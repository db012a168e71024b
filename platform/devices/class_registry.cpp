// The imaging class keys of the registry, shown from the model: one numbered
// key per video function (kept while it is unplugged) with its FriendlyName
// and DeviceData\DShowDeviceId.

#include "platform/devices/devices.h"
#include "platform/devices/identities.h"

#include "platform/win32/registry.h"
#include "platform/win32/registry_overlay.h"

#include <cstdio>
#include <cstring>

namespace Devices::Detail {
namespace {

using Win32::Registry::Key;
using Win32::Registry::Value;

Value StringValue(const std::wstring& name, const std::wstring& text)
{
    Value v;
    v.name = name;
    v.type = REG_SZ;
    v.data.resize((text.size() + 1) * sizeof(wchar_t));
    std::memcpy(v.data.data(), text.c_str(), v.data.size());
    return v;
}

void Fill(Key& classKey)
{
    int number = 0;
    for (const Device& d : CurrentMachine().devices)
        for (const Function& f : d.functions) {
            const std::wstring path = DevicePath(d, f);
            if (f.medium != Medium::Video || path.empty())
                continue;
            wchar_t name[8];
            std::swprintf(name, 8, L"%04d", number++);
            auto key = std::make_unique<Key>();
            key->name = name;
            key->values.push_back(StringValue(L"FriendlyName", f.className.empty() ? f.name : f.className));
            auto data = std::make_unique<Key>();
            data->name = L"DeviceData";
            data->values.push_back(StringValue(L"DShowDeviceId", path));
            key->subkeys.push_back(std::move(data));
            classKey.subkeys.push_back(std::move(key));
        }
}

} // namespace

void InstallClassRegistry()
{
    Win32::Registry::SetMachineOverlay(
        L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}", Fill);
}

namespace {
// Shown as soon as the library is loaded.
const bool g_installed = (InstallClassRegistry(), true);
} // namespace

} // namespace Devices::Detail
