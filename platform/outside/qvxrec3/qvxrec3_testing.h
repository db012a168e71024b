#pragma once
// Tests' view into the engine: the options a capture holds, and faults to
// plant (an error at a media time, the next call of a name failing, a
// delay before rendering, the start-up or rendering held).
#include "platform/outside/qvxrec3/capture.h"
#include <string>

namespace Qvxrec3::Testing {

// false for a dead handle.
bool StoredOptions(HBRSOCAPTURE h, Options& options);
// The error callback hears code once the capture's media time reaches ms.
bool InjectErrorAt(HBRSOCAPTURE h, DWORD ms, DWORD code);
// The next call of the entry point name ("BrsoStartCapture") fails with code.
void FailNextCall(const std::string& name, DWORD code);
// Rendering waits ms (real time) before it begins.
bool SetRenderDelay(HBRSOCAPTURE h, DWORD ms);
// While held, every capture that starts waits before it opens its devices
// (its start-up taking as long as the test likes).
void HoldDeviceStart(bool hold);
// Waits until a capture waits there (or nothing is held).
void AwaitHeldDeviceStart();
// While held, every capture that stops waits before it renders; a program
// ends only after releasing.
void HoldRendering(bool hold);
// Waits until every capture whose handle was destroyed has finished its files.
void AwaitLeftCaptures();

} // namespace Qvxrec3::Testing
