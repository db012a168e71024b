#pragma once
// A recorder a person starts on a desktop records that desktop. Started with
// DISPLAY set and no devices.xml in its root, each of VORLANE_DISPLAY,
// VORLANE_DEVICES and VORLANE_SCREEN left unset takes the desktop's value:
// the windows on the X display, the machine's own devices (PulseAudio
// sources and sink monitors, V4L2 cameras, the display's monitors) and the
// X screen's pixels. A value set explicitly stays ("headless", "embedded").

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace RecorderDesktop {

// The NAME=VALUE settings a start with this environment (lookup answers
// like getenv) and root takes on; empty off a desktop or with devices.xml.
std::vector<std::string> DesktopSettings(const std::function<const char*(const char*)>& lookup,
                                         const std::filesystem::path& root);

// Sets them in this process's environment; called before any static object
// of the program is made (nothing may have read the variables yet).
void UseTheDesktopStartedOn();

} // namespace RecorderDesktop
