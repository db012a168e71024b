#pragma once
// Add-ins: the ProgIDs of the add-ins key (HKCU, then HKLM; HKCU wins) with
// LoadBehavior 3, unless the resiliency list names their module, created in
// process from their class's registered module and connected through
// _IDTExtensibility2.

#include "platform/outside/powerpoint/powerpoint.h"

#include <string>
#include <vector>

namespace PowerPointHost {

inline constexpr wchar_t kAddInsKey[] = L"SOFTWARE\\Microsoft\\Office\\PowerPoint\\Addins";
inline constexpr wchar_t kDisabledItemsKey[] = L"SOFTWARE\\Microsoft\\Office\\16.0\\PowerPoint\\Resiliency\\DisabledItems";

struct AddInRecord {
    std::wstring progId;
    PowerPoint::AddInState state = PowerPoint::kAddInNotLoaded;
    HRESULT result = S_OK; // why it is not loaded
};

// Loads and connects every add-in, then calls OnStartupComplete on each.
void LoadAddIns(IDispatch* application);
// OnBeginShutdown on each, then OnDisconnection; the add-ins are released.
void UnloadAddIns();
std::vector<AddInRecord> AddIns();

// Whether a value of the resiliency list (data of at most 4096 bytes) holds
// file as UTF-16 text at any byte offset, without regard to case.
bool DisabledItemNames(const BYTE* data, std::size_t bytes, const std::wstring& file);

} // namespace PowerPointHost
