#pragma once
// The compression manager's drivers as data, in enumeration order.

#include "platform/win32/types.h"

#include <string>
#include <vector>

namespace Audio::Detail {

struct AcmDriver {
    std::wstring shortName;
    std::wstring longName;
    DWORD support = 0;            // ACMDRIVERDETAILS_SUPPORTF_*
    std::vector<WORD> tags;       // WAVE_FORMAT_PCM, WAVE_FORMAT_IMA_ADPCM, in order
};

// The table in use: the built-in one unless UseAcmTable replaced it.
std::vector<AcmDriver> AcmTable();
std::vector<AcmDriver> BuiltInAcmTable();
// Another table for this process (empty: the built-in one again).
void UseAcmTable(const std::vector<AcmDriver>& table);

} // namespace Audio::Detail
