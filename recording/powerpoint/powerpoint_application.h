#pragma once
// The presentation program's application object, bound the way every slide
// query starts: the running instance when the program runs, else one started
// for the call.

#include "platform/com/comptr.h"
#include "platform/outside/powerpoint/powerpoint.h"

// CoCreateInstance of the application class (in-process, handler, local and
// remote server), OleRun, then _Application. On failure application is null.
HRESULT BindPowerPointApplication(CComPtr<PowerPoint::_Application>& application);
