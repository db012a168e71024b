#pragma once
// Creating objects by class identifier, in process.
//
// CoGetClassObject looks for the class, in this order, in:
//   1. the process's manifests (registration-free; see manifest.h),
//   2. the built-in classes platform layers register (Com::RegisterBuiltInClass),
//   3. the registry's HKCR\CLSID\{...}\InprocServer32.
// A module is loaded once per file and stays loaded until exit; a module
// also loaded by path (LoadLibrary) is the same instance. With
// CLSCTX_LOCAL_SERVER a class not found in process is asked of the processes
// that registered it, else its LocalServer32 is started (local_server.h).

#include "platform/com/unknown.h"

#include <string>

enum CLSCTX : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
};
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

struct COSERVERINFO;

// The class object of clsid. Failures: CO_E_NOTINITIALIZED,
// REGDB_E_CLASSNOTREG, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) for a missing
// module file, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT) for a file that is no
// module, CO_E_ERRORINDLL without DllGetClassObject, else what the module's
// DllGetClassObject answers (CLASS_E_CLASSNOTAVAILABLE). serverInfo must be null.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO* serverInfo, REFIID iid, void** object);
// CoGetClassObject, then IClassFactory::CreateInstance. *object is null on failure.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);

// HKCR\<progId>\CLSID (following CurVer when it has none), after the
// manifests' progids. CO_E_CLASSSTRING for an unknown ProgID.
HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);
// The class's ProgID in a CoTaskMemAlloc'ed text; REGDB_E_CLASSNOTREG when it has none.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);

namespace Com {

// A class object function, as a module's DllGetClassObject.
using GetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);

// Makes clsid a class of the process, served by getClassObject, for the
// system classes platform layers stand in for. Replaces an earlier entry.
void RegisterBuiltInClass(REFCLSID clsid, GetClassObjectFunction getClassObject);
void UnregisterBuiltInClass(REFCLSID clsid);

// The module file a path names: "\" as "/", and a missing "x.dll" taken as "x.so".
std::wstring ResolveModulePath(const std::wstring& path);

} // namespace Com
