#pragma once
// What the mixer asks of wave-in handles.

#include "platform/audio/mmsystem.h"

#include <string>

namespace Audio::Detail {

// The "id:mi" an open wave-in handle records from; false for a stale handle.
bool WaveInDevice(HWAVEIN handle, std::string& name);

} // namespace Audio::Detail
