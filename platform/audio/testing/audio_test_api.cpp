/*
 * Passes test requests on to the audio layer's internals, converting the driver table on the way.
 */
#include "platform/audio/testing/audio_test_api.h"

#include "platform/audio/acm_table.h"
#include "platform/audio/wave_in_devices.h"

namespace Audio::Test {

void UseAcmTable(const std::vector<AcmDriver>& table)
{
    std::vector<Detail::AcmDriver> drivers;
    // The one test name fills both leading name fields.
    for (const AcmDriver& d : table)
        drivers.push_back({d.name, d.name, d.support, d.tags});
    Detail::UseAcmTable(drivers);
}

void HoldWaveInResets(bool hold)
{
    Detail::HoldResets(hold);
}

} // namespace Audio::Test
