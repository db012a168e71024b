#pragma once
// The control interface, aggregated into the application object.

#include "platform/com/unknown.h"

namespace PowerPointHost {

HRESULT CreateControl(IUnknown* outer, IUnknown** inner);

// From now on every message box of the host's thread is recorded and
// answered with answer (0 leaves it open for PressDialogButton); the
// environment's VORLANE_HOST_MESSAGE_BOXES turns this on at start.
void RecordMessageBoxes(int answer);
void StopRecordingMessageBoxes();

} // namespace PowerPointHost
