#pragma once
// The framework's OLE: initialising it on the application's thread, and the
// application lock count that automation objects take in the current module
// state (AfxGetModuleState).
//
//   if (!AfxOleInit())            // the thread becomes a single-threaded apartment
//       return FALSE;
//   AfxEnableControlContainer();
//   ...
//   if (!AfxOleCanExitApp())      // an automation object still holds the application
//       AfxOleUnlockApp();
//
// A count that reaches 0 ends nothing by itself: the application decides.

#include "platform/win32/types.h"

// OleInitialize for the calling thread, once: TRUE when the thread is (or
// already was) a single-threaded apartment; FALSE, with nothing initialised,
// when it is in the multithreaded one or COM fails. CWinApp::ExitInstance
// undoes it on the thread that made it.
BOOL AfxOleInit();
// Undoes the calling thread's AfxOleInit, once; nothing without one.
void AfxOleTerm();
// No control is hosted: nothing to set up.
void AfxEnableControlContainer();

void AfxOleLockApp();
// An unlock without a lock is logged and changes nothing.
void AfxOleUnlockApp();
// TRUE when no application lock is held.
BOOL AfxOleCanExitApp();
