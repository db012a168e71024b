// DirectSound's capture list over the present sound cards.

#include "platform/audio/dsound.h"

#include "platform/devices/devices.h"
#include "platform/devices/identities.h"

#include <algorithm>

namespace {

// A card records when it has wave-in lines or a microphone records through it.
bool Records(const Devices::Device& card)
{
    if (std::any_of(card.lines.begin(), card.lines.end(), [](const Devices::CardLine& l) { return l.dst == "wavein"; }))
        return true;
    const auto mics = Devices::PresentFunctions(Devices::Medium::Audio);
    return std::any_of(mics.begin(), mics.end(), [&](const Devices::FunctionRef& r) { return r.function->card == card.id; });
}

} // namespace

HRESULT DirectSoundCaptureEnumerateW(LPDSENUMCALLBACKW lpDSEnumCallback, LPVOID lpContext)
{
    if (!lpDSEnumCallback)
        return E_INVALIDARG;
    if (!lpDSEnumCallback(nullptr, L"Primary Sound Capture Driver", L"", lpContext))
        return DS_OK;
    for (const Devices::Device* card : Devices::PresentCards()) {
        if (!Records(*card))
            continue;
        GUID guid = Devices::DirectSoundGuid(*card);
        if (!lpDSEnumCallback(&guid, card->name.c_str(), L"", lpContext))
            break;
    }
    return DS_OK;
}
