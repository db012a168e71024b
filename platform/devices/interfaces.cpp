/*
 * Works out which device interfaces exist in a given presence state, and turns the step between
 * two states into arrival and removal notices. Difference builds the interface list of both states
 * with PresentInterfaces, compares them by class and name, adds usb parents where needed and puts
 * the notices in order. The state vector runs parallel to machine.devices, so one index serves
 * both, and nothing is kept between calls.
 */
#include "platform/devices/interfaces.h"

#include "platform/devices/dbt.h"
#include "platform/devices/identities.h"
#include "platform/mmtypes/device_guids.h"

#include <algorithm>

namespace Devices::Detail {
namespace {

constexpr GUID kCrossbarCategory = Win32::MakeGuid("A799A801-A46D-11D0-A18C-00A02401DCD4");

// Returns the position, not the device, because the caller looks up the card's presence in state
// by the same index. An id that belongs to another kind of device gives -1, as an unknown one
// does.
int CardIndex(const Machine& machine, const std::string& id)
{
    for (std::size_t i = 0; i < machine.devices.size(); ++i)
        if (machine.devices[i].id == id && machine.devices[i].kind == Kind::Card)
            return static_cast<int>(i);
    return -1;
}

bool SameInterface(const Interface& a, const Interface& b) { return IsEqualGUID(a.cls, b.cls) && a.name == b.name; }

bool Contains(const std::vector<Interface>& list, const Interface& item)
{
    return std::any_of(list.begin(), list.end(), [&](const Interface& x) { return SameInterface(x, item); });
}

} // namespace

bool FunctionPresent(const Machine& machine, const std::vector<DeviceState>& state, std::size_t device,
                     const Function& function)
{
    if (device >= state.size() || !state[device].present || !function.listed)
        return false;
    // A microphone with a card needs both its own device and that card present, so taking the card
    // away hides the microphone while its usb device stays.
    if (function.medium == Medium::Audio && !function.card.empty()) {
        const int card = CardIndex(machine, function.card);
        return card >= 0 && state[static_cast<std::size_t>(card)].present;
    }
    return true;
}

std::vector<Interface> PresentInterfaces(const Machine& machine, const std::vector<DeviceState>& state)
{
    std::vector<Interface> out;
    for (std::size_t i = 0; i < machine.devices.size() && i < state.size(); ++i) {
        const Device& d = machine.devices[i];
        if (!state[i].present)
            continue;
        auto add = [&](const GUID& cls, std::wstring name) { out.push_back({i, cls, std::move(name)}); };
        switch (d.kind) {
        case Kind::Usb:
            add(GUID_DEVINTERFACE_USB_DEVICE, UsbParentInterface(d));
            for (const Function& f : d.functions) {
                if (!FunctionPresent(machine, state, i, f))
                    continue;
                const std::wstring bus = BusPath(d, f);
                if (f.medium == Medium::Video) {
                    add(KSCATEGORY_CAPTURE, InterfacePath(bus, kCaptureClass));
                    add(KSCATEGORY_VIDEO, InterfacePath(bus, kVideoClass));
                    add(KSCATEGORY_VIDEO_CAMERA, InterfacePath(bus, kCameraClass));
                } else {
                    add(KSCATEGORY_AUDIO, InterfacePath(bus, kAudioClass));
                    add(KSCATEGORY_CAPTURE, InterfacePath(bus, kCaptureClass));
                }
            }
            break;
        case Kind::Dv:
        case Kind::Hdv:
            // These kinds get exactly one function from the XML reader, which front() relies on.
            // Only the device's own presence counts here.
            add(KSCATEGORY_CAPTURE, DevicePath(d, d.functions.front()));
            add(KSCATEGORY_VIDEO, InterfacePath(BusPath(d, d.functions.front()), kVideoClass));
            break;
        case Kind::Analog:
            add(KSCATEGORY_CAPTURE, DevicePath(d, d.functions.front()));
            add(kCrossbarCategory, CrossbarPath(d));
            break;
        // The other kinds have no interfaces of their own. A card that comes or goes shows only
        // through the usb audio functions that name it.
        default:
            break;
        }
    }
    return out;
}

std::vector<Notice> Difference(const Machine& machine, const std::vector<DeviceState>& before,
                               const std::vector<DeviceState>& after)
{
    const std::vector<Interface> was = PresentInterfaces(machine, before);
    const std::vector<Interface> is = PresentInterfaces(machine, after);
    std::vector<Interface> gone, came;
    for (const Interface& x : was)
        if (!Contains(is, x))
            gone.push_back(x);
    for (const Interface& x : is)
        if (!Contains(was, x))
            came.push_back(x);
    // A usb function that comes or goes with its card still tells through the
    // device's parent interface, the one notice that names the whole device.
    auto withParents = [&](std::vector<Interface>& list, const std::vector<Interface>& all) {
        std::vector<Interface> out;
        for (const Interface& x : list) {
            const Device& d = machine.devices[x.device];
            if (d.kind == Kind::Usb && !IsEqualGUID(x.cls, GUID_DEVINTERFACE_USB_DEVICE)) {
                const Interface parent{x.device, GUID_DEVINTERFACE_USB_DEVICE, UsbParentInterface(d)};
                // The parent is added once per device, only if it exists in that state, and not if
                // it is already in the list because the whole device changed. When only a
                // microphone's card goes, {audio, capture} becomes {parent, audio, capture}.
                if (!Contains(out, parent) && Contains(all, parent) && !Contains(list, parent))
                    out.push_back(parent);
            }
            out.push_back(x);
        }
        list = std::move(out);
    };
    // Removals look for the parent in the old state and arrivals in the new one, the states in
    // which the listed interfaces exist.
    withParents(gone, was);
    withParents(came, is);
    std::vector<Notice> notices;
    for (const Interface& x : came)
        notices.push_back({DBT_DEVICEARRIVAL, x.cls, x.name});
    // Going backwards removes a device's functions before its parent: {parent, audio, capture} is
    // told as capture, audio, parent.
    for (auto it = gone.rbegin(); it != gone.rend(); ++it)
        notices.push_back({DBT_DEVICEREMOVECOMPLETE, it->cls, it->name});
    return notices;
}

} // namespace Devices::Detail
