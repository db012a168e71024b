#pragma once
// A class's registration under HKEY_CLASSES_ROOT:
//   CLSID\{...}                  default: the class's name
//     InprocServer32             default: the module's path; ThreadingModel
//     LocalServer32              default: the server's command line
//     ProgID                     default: the versioned ProgID
//     VersionIndependentProgID   default: the ProgID without version
//   <ProgID>\CLSID               default: the CLSID in braces
//   <ProgID>\CurVer              default: the current versioned ProgID

#include "platform/com/unknown.h"

#include <string>

namespace Com {

struct ClassRegistration {
    std::wstring name;
    std::wstring inprocServer;   // REG_EXPAND_SZ expanded
    std::wstring threadingModel; // "Apartment", "Free", "Both", "Neutral", or empty
    std::wstring localServer;
    std::wstring progId;
    std::wstring versionIndependentProgId;
};

// REGDB_E_CLASSNOTREG when CLSID\{...} does not exist; absent parts stay empty.
HRESULT ReadClassRegistration(REFCLSID clsid, ClassRegistration& registration);

// <progId>\CLSID, or through <progId>\CurVer one step; CO_E_CLASSSTRING when
// neither names a class.
HRESULT ReadProgIdClass(const std::wstring& progId, CLSID& clsid);

} // namespace Com
