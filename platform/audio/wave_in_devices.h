#pragma once
// What the mixer asks of wave-in handles.

#include "platform/audio/mmsystem.h"

#include <string>

namespace Audio::Detail {

// The "id:mi" an open wave-in handle records from; false for a stale handle.
bool WaveInDevice(HWAVEIN handle, std::string& name);

// While held, waveInReset waits (as a hanging driver's does) until released.
void HoldResets(bool hold);

} // namespace Audio::Detail
