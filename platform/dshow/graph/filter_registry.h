#pragma once
// The filters intelligent connect may insert: filters of the platform layers
// registered in this process, and module filters registered under
//   HKCR\CLSID\{083863F1-70DE-11D0-BD40-00A0C911CE86}\Instance\{clsid}
//     FriendlyName, CLSID (braced), Merit (DWORD)
//     Pins\In<n>, Pins\Out<n>: Types "{major}/{subtype};..."
// with their module under HKCR\CLSID\{clsid}\InprocServer32.

#include "platform/com/activation.h"
#include "platform/com/moniker.h"
#include "platform/dshow/graph/graph_interfaces.h"

#include <string>
#include <utility>
#include <vector>

namespace DShow {

using MediaTypePair = std::pair<GUID, GUID>; // major, subtype; GUID_NULL matches all

struct PlatformFilterPin {
    PIN_DIRECTION direction = PINDIR_INPUT;
    std::vector<MediaTypePair> types;
};

struct PlatformFilter {
    CLSID clsid{};
    std::wstring friendlyName;
    DWORD merit = MERIT_NORMAL;
    std::vector<PlatformFilterPin> pins;
    Com::GetClassObjectFunction getClassObject = nullptr;
};

// Lists the filter for intelligent connect and makes its class a built-in
// COM class. Replaces an earlier entry of the class.
void RegisterPlatformFilter(const PlatformFilter& filter);
void UnregisterPlatformFilter(REFCLSID clsid);

// Registers the graph's own classes (filter graph, system clock, null
// renderer, plug-in control). Idempotent; also run when the library loads.
void RegisterGraphClasses();

// One filter intelligent connect may use, as found now.
struct FilterCandidate {
    CLSID clsid{};
    std::wstring friendlyName;
    DWORD merit = 0;
    std::vector<PlatformFilterPin> pins;
    bool platform = false;

    bool HasOutputs() const;
    // Whether an input accepts one of the offered types (any when none is offered).
    bool AcceptsAny(const std::vector<MediaTypePair>& offered) const;
};

// Platform filters, then the registry's; a malformed registry entry is
// skipped with a log line. Unordered.
std::vector<FilterCandidate> FindFilterCandidates();
// The candidate of a class, if listed.
bool FindFilterCandidate(REFCLSID clsid, FilterCandidate& candidate);
// A moniker of the candidate: its bag holds "FriendlyName", "CLSID" and
// "Merit"; binding creates the filter.
HRESULT CreateFilterMoniker(const FilterCandidate& candidate, IMoniker** moniker);

// "{major}/{subtype};..." and back; false for malformed text.
bool ParseMediaTypePairs(const std::wstring& text, std::vector<MediaTypePair>& pairs);
std::wstring FormatMediaTypePairs(const std::vector<MediaTypePair>& pairs);

} // namespace DShow
