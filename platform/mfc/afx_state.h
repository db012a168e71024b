#pragma once
// Per-thread and per-process state of the framework.

#include "platform/ui/ui_types.h"

class CWinThread;
class CWinApp;

namespace Afx {

// The message the calling thread is handling now (for CWnd::Default).
MSG& CurrentMessage();

// The framework thread object of the calling thread; null for a thread the
// framework did not start.
CWinThread*& CurrentThread();

} // namespace Afx

// The application object, or null before one is constructed.
CWinApp* AfxGetApp();
// The application's instance (the program), also without an application object.
HINSTANCE AfxGetInstanceHandle();
