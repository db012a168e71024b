#pragma once
// For tests that preview through Velmora: its module and manifest put into a
// program's folder beside an application manifest naming it, and the first
// frame the render engine gives for a timeline's first group.

#include "platform/des/des.h"
#include "platform/win32/guid.h"

#include <filesystem>
#include <vector>

namespace TimelineTesting {

inline constexpr CLSID kVelmoraColorSource = Win32::MakeGuid("A5777E8C-101D-44F8-9620-AC5D8888347E");
inline constexpr CLSID kVelmoraSmoothScale = Win32::MakeGuid("B27F8FB0-79AB-4A73-9BFA-8B13D108FC89");

// Copies Velmora.manifest (and, with module, Velmora.so) from the build into
// folder, writes the application manifest at manifest naming Velmora, and
// makes it the process's. False when a file cannot be written.
bool InstallVelmora(const std::filesystem::path& folder, const std::filesystem::path& manifest, bool module = true);
// Velmora.so into folder alone.
bool CopyVelmoraModule(const std::filesystem::path& folder);

// Renders the timeline (with the resizer class when not null) to its end and
// returns the bytes of the first group's first frame; empty when the graph
// cannot be built or does not complete.
std::vector<BYTE> RenderFirstFrame(IAMTimeline* timeline, const CLSID& resizer = GUID_NULL);

} // namespace TimelineTesting
