#pragma once
// The machine that is really there, as a devices.xml text: each PulseAudio
// source a microphone of a sound card of its own, each sink's monitor the
// system sound of a card of its own. Ids and serials follow from the
// source's most stable value, so they stay from one start to the next.

#include <string>

namespace Devices {

// false and why when the sound server is not there.
bool HostMachineXml(std::string& xml, std::string& error);

} // namespace Devices
