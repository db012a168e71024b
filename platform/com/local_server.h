#pragma once
// Class objects and active objects shared with the user's other processes,
// and the activation of LocalServer32 classes.
//
// A registration lives in this process and is listed in a per-user table
// (<root>/run/com/objects) naming the process, with the entries of the
// running object table; other processes ask it over the checked channel
// (remoting.h). A class nobody serves is started from
// its LocalServer32 command line: split by the command-line rules, an
// absolute program only, run without a shell, detached, with the caller's
// environment and "/Embedding" appended. The caller waits for the class's
// registration; concurrent activations of one class start one server.

#include "platform/com/unknown.h"

#define REGCLS_SINGLEUSE 0
#define REGCLS_MULTIPLEUSE 1
#define REGCLS_MULTI_SEPARATE 2
#define REGCLS_SUSPENDED 4
#define REGCLS_SURROGATE 8

#define ACTIVEOBJECT_STRONG 0x0
#define ACTIVEOBJECT_WEAK 0x1

// CLSCTX_LOCAL_SERVER with REGCLS_MULTIPLEUSE only (E_INVALIDARG otherwise).
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD flags, LPDWORD cookie);
// CO_E_OBJNOTREG for a cookie this process did not hand out.
HRESULT CoRevokeClassObject(DWORD cookie);

// Active objects are entries of the running object table
// (running_object_table.h) under the item moniker "!{CLSID}".
HRESULT RegisterActiveObject(IUnknown* object, REFCLSID clsid, DWORD flags, DWORD* cookie);
HRESULT RevokeActiveObject(DWORD cookie, void* reserved);
// This process's registration, else another process's; MK_E_UNAVAILABLE when
// none answers (its process gone).
HRESULT GetActiveObject(REFCLSID clsid, void* reserved, IUnknown** object);

namespace Com {

// The class object of a class served out of process: a registration here,
// else one of another process of the user, else the program of
// localServer started and waited for. REGDB_E_CLASSNOTREG when nothing
// serves it and localServer is empty; CO_E_SERVER_EXEC_FAILURE when the
// program cannot start, exits or does not register in time.
HRESULT GetLocalServerClassObject(REFCLSID clsid, const std::wstring& localServer, REFIID iid, void** object);

// How long an activation waits for a started server (30 s unless changed).
void SetServerStartTimeout(DWORD milliseconds);

} // namespace Com
