/*
 * Registers the media switches by name with a Togglery provider, on by default, and answers by
 * index whether one is enabled.
 */
#include "media/devices/media_switches.h"

#include "platform/outside/togglery/togglery.h"

#include <iterator>

namespace {

constexpr const wchar_t* kProvider = L"RegistryProvider";
// The position is the MediaSwitch value, so the order must follow the enum: index 1 is
// AllowMfDeviceRecording.
constexpr const wchar_t* kSwitchNames[] = {L"AllowMfDeviceDiscovery", L"AllowMfDeviceRecording",
                                           L"AllowHwVideoProcessing"};

} // namespace

void RegisterMediaSwitches()
{
    Togglery::Provider provider(kProvider, false);
    for (const wchar_t* name : kSwitchNames)
        provider.registerFeature(name, true);
}

bool IsMediaSwitchEnabled(int feature)
{
    if (feature < 0 || feature >= static_cast<int>(std::size(kSwitchNames)))
        return false;
    Togglery::Provider provider(kProvider, false);
    return provider.isFeatureEnabled(kSwitchNames[feature]);
}
