#pragma once
// The root below which this machine's "Windows" state lives: registry hives,
// application data, documents, pipes, service status, event logs, devices.

#include <filesystem>

namespace Win32 {

// $VORLANE_ROOT, else $XDG_DATA_HOME/vorlane, else ~/.local/share/vorlane.
// Read on every call so that a test can point it elsewhere.
std::filesystem::path Root();

// Root() / relative, with its folders created.
std::filesystem::path RootSubdir(const std::filesystem::path& relative);

} // namespace Win32
