#pragma once
// The device interfaces a state makes present, in notice order (internal).

#include "platform/devices/model.h"
#include "platform/devices/notifier.h"
#include "platform/devices/run_state.h"

#include <vector>

namespace Devices::Detail {

bool FunctionPresent(const Machine& machine, const std::vector<DeviceState>& state, std::size_t device,
                     const Function& function);

struct Interface {
    std::size_t device;   // index of the device it belongs to
    GUID cls;
    std::wstring name;
};
// Every present interface: devices in file order; a usb device's parent
// first, then its functions in mi order.
std::vector<Interface> PresentInterfaces(const Machine& machine, const std::vector<DeviceState>& state);
// The notices that take before to after: arrivals in order, removals in reverse.
std::vector<Notice> Difference(const Machine& machine, const std::vector<DeviceState>& before,
                               const std::vector<DeviceState>& after);

// Shows the imaging class keys in the registry (done when the library loads).
void InstallClassRegistry();

} // namespace Devices::Detail
