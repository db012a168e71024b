#pragma once
// What the monikers do not say directly: a microphone's wave-in path and
// endpoint, the kind of a video moniker, imaging-class names and whether a
// camcorder delivers DV, HDV or sound.

#include "media/devices/system_device.h"

#include "platform/com/moniker.h"
#include "platform/com/property_bag.h"

namespace DunveyDsUtils {

// Interface classes as they appear in device paths.
inline constexpr const wchar_t* kAudioInterfaceClass = L"6994ad04-93ef-11d0-a3cc-00a0c9223196";
inline constexpr const wchar_t* kCaptureInterfaceClass = L"65e8773d-8f56-11d0-a3b9-00a0c9223196";

// Names by which two drivers are known without probing.
struct DriverNameShortcuts {
    const wchar_t* dvFriendlyName;    // sets DV and audio
    const wchar_t* hdvDescription;    // sets HDV
};
extern const DriverNameShortcuts kDriverNameShortcuts;

// Kinds of ClassifyVideoMoniker.
enum VideoMonikerKind { kVideoMonikerNone = 0, kVideoMonikerPath = 1, kVideoMonikerName = 4 };

void GetWaveInCapturePath(IPropertyBag* bag, CString& path);
HRESULT GetWaveInEndpointId(int waveInIndex, CString& endpointId);
HRESULT FindWaveInIdByEndpoint(const CString& endpointId, int* index);
int ClassifyVideoMoniker(IPropertyBag* bag, CString& description, CString& path);
bool GetClassRegistryFriendlyName(CSystemDevice& device, REFCLSID category);
bool ProbeDvDevice(CSystemDevice& device, IMoniker* moniker);

} // namespace DunveyDsUtils
