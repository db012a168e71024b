#pragma once
// Driving the audio layer from tests.

#include "platform/win32/types.h"

#include <string>
#include <vector>

namespace Audio::Test {

// The compression drivers this process lists from now on: short name, support
// flags and format tags, in order. Empty: the built-in table again.
struct AcmDriver {
    std::wstring name;
    DWORD support = 0;
    std::vector<WORD> tags;
};
void UseAcmTable(const std::vector<AcmDriver>& table);

// While held, every waveInReset blocks, as on a driver that hangs, until released.
void HoldWaveInResets(bool hold);

} // namespace Audio::Test
