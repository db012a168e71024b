#pragma once
// What the mixer and the capture engine ask of wave-in handles.

#include "platform/audio/mmsystem.h"

#include <string>

namespace Audio::Detail {

// The "id:mi" an open wave-in handle records from; false for a stale handle.
bool WaveInDevice(HWAVEIN handle, std::string& name);

// How long after its time an open handle's sound may come (ms): a live
// source's fragment; 0 for sound the clock gives, and for a stale handle.
DWORD WaveInLatencyMs(HWAVEIN handle);

// While held, waveInReset waits (as a hanging driver's does) until released.
void HoldResets(bool hold);

} // namespace Audio::Detail
