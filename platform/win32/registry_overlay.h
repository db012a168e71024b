#pragma once
// Read-only keys that a provider shows below HKEY_LOCAL_MACHINE in place of
// the hive's: each open of a key at or below the path takes a fresh snapshot
// from the provider. Changes through such keys fail with ERROR_ACCESS_DENIED
// and nothing reaches the hive file.

#include "platform/win32/registry_store.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Win32::Registry {

// Fills the key shown at the path (its values and sub-keys).
using OverlayProvider = std::function<void(Key& key)>;

// path: "SYSTEM\CurrentControlSet\...". An empty provider takes it away.
void SetMachineOverlay(const std::wstring& path, OverlayProvider provider);

// The snapshot for a machine key path at or below an overlay's path, with the
// number of path names the overlay's root stands for; null when none covers it.
std::shared_ptr<const Tree> MachineOverlay(const std::vector<std::wstring>& path, std::size_t& depth);

} // namespace Win32::Registry
