#pragma once
// The audio side's window messages, all posted. WM_RECORDER_AUDIO_LEVEL (a
// level for a meter: wParam the wave-in device, lParam the level in the high
// word and the full scale in the low word) is the engine's.

#include "platform/ui/messages.h"
#include "platform/ui/registered_messages.h"
#include "recording/engine/record_engine.h"

// To a meter from its wave-in thread: the device went away.
constexpr UINT WM_WAVEIN_DEVICE_LOST = WM_USER + 147;
// To the main window: lParam 0 nothing above the silence threshold for
// 45000 ms, 1 the input device was lost.
constexpr UINT WM_RECORDER_LOST_AUDIO = WM_USER + 146;

// The registered "WAVE_SOUND_ERROR" (from any sender): the audio device dialog
// lists its inputs again.
inline UINT WaveSoundErrorMessage() { return RegisterWindowMessageW(L"WAVE_SOUND_ERROR"); }
