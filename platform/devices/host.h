#pragma once
// The machine that is really there, as a devices.xml text: each PulseAudio
// source a microphone of a sound card of its own, each sink's monitor the
// system sound of a card of its own, each V4L2 capture node a camera, and
// the X display's monitors (when DISPLAY opens). Ids and serials follow from
// the most stable value each has (the source's bus path or serial, the
// node's bus info, the monitor's RandR name), so they stay from one start
// to the next.

#include <string>

namespace Devices {

// false and why when the sound server is not there.
bool HostMachineXml(std::string& xml, std::string& error);

} // namespace Devices
