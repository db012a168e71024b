// The built-in compression drivers: a PCM converter and an IMA ADPCM codec.

#include "platform/audio/acm_table.h"

#include "platform/audio/msacm.h"

#include <mutex>
#include <optional>

namespace Audio::Detail {
namespace {

// Held by AcmTable and UseAcmTable for their whole bodies, so a reader sees the old table or the
// new one, not a mixture.
std::mutex g_mutex;
// No value means the built-in table is in use. UseAcmTable turns an empty list into no value, so a
// stored table has at least one driver.
std::optional<std::vector<AcmDriver>> g_table;

} // namespace

std::vector<AcmDriver> BuiltInAcmTable()
{
    return {
        {L"PCM Converter", L"PCM Converter", ACMDRIVERDETAILS_SUPPORTF_CONVERTER, {WAVE_FORMAT_PCM}},
        {L"IMA ADPCM", L"IMA ADPCM", ACMDRIVERDETAILS_SUPPORTF_CODEC, {WAVE_FORMAT_PCM, WAVE_FORMAT_IMA_ADPCM}},
    };
}

std::vector<AcmDriver> AcmTable()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_table ? *g_table : BuiltInAcmTable();
}

void UseAcmTable(const std::vector<AcmDriver>& table)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (table.empty())
        g_table.reset();
    else
        g_table = table;
}

} // namespace Audio::Detail
