#pragma once
// COM on a thread: CoInitialize(Ex)/CoUninitialize and OleInitialize/
// OleUninitialize, counted per thread with the thread's apartment kind. The
// state lives once per process (this is a shared library).
//
// Calls between objects are direct whatever the apartment; the kind is
// recorded so that the Windows answers (S_FALSE, RPC_E_CHANGED_MODE) hold.

#include "platform/com/unknown.h"

enum COINIT : DWORD {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};

// S_OK for the thread's first call, S_FALSE for a further one of the same
// kind, RPC_E_CHANGED_MODE (not counted) for the other kind. reserved must be null.
HRESULT CoInitializeEx(LPVOID reserved, DWORD coinit);
HRESULT CoInitialize(LPVOID reserved);
// Undoes one successful CoInitialize(Ex). A call without one is ignored with
// a warning instead of tearing COM down under the thread's other users.
void CoUninitialize();
// CoInitializeEx(apartment-threaded) plus an OLE count of its own.
HRESULT OleInitialize(LPVOID reserved);
void OleUninitialize();

namespace Com {

enum class Apartment { None, SingleThreaded, MultiThreaded };

// The calling thread's apartment.
Apartment CurrentApartment();
// Whether the calling thread may create objects: it initialised COM, or some
// thread of the process holds the multithreaded apartment (implicit MTA).
bool CanActivate();

} // namespace Com
