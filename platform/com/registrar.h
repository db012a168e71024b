#pragma once
// The registration script runner: writes or removes registry keys described
// by a script text.
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {...} = s 'Thing Class'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Both'
//               }
//           }
//       }
//   }
//
// Roots: HKCR, HKCU, HKLM, HKU or their HKEY_... names (HKCR is the merged
// view: it writes to HKLM\Software\Classes). A key entry is
// [NoRemove|ForceRemove|Delete] name [= s 'text' | = d number] [{ entries }];
// "val name = s|d value" sets a named value. Names and values with blanks are
// quoted in apostrophes; '' is an apostrophe inside quotes. %NAME% is
// replaced by a replacement's text, taken literally (its apostrophes need no
// escaping); %% is a percent sign. Keywords and root names ignore case.
//
// Registering creates keys and sets values; ForceRemove first deletes the key
// with everything below it; Delete deletes the key. Unregistering removes
// each key after its sub-entries unless it is NoRemove (a key left with
// sub-keys the script does not name stays too); ForceRemove and Delete keys
// go with everything below them; missing keys are no error. The whole script
// is parsed before anything is written: a malformed one (DISP_E_EXCEPTION)
// or one with an unknown replacement (E_INVALIDARG) changes nothing.
// Registry failures come back as HRESULTs (E_ACCESSDENIED).

#include "platform/com/unknown.h"

#include <map>
#include <string>

namespace Com {

class Registrar {
public:
    // Names compare without case; a later value replaces an earlier one.
    void AddReplacement(const std::wstring& name, const std::wstring& value);
    void ClearReplacements() { m_replacements.clear(); }

    HRESULT Register(const std::wstring& script) const;
    HRESULT Unregister(const std::wstring& script) const;

private:
    HRESULT Run(const std::wstring& script, bool registering) const;

    std::map<std::wstring, std::wstring> m_replacements; // by upper-case name
};

// The full path of the module (or program) whose code or data holds address.
std::wstring ModulePathOf(const void* address);

// For DllRegisterServer/DllUnregisterServer: runs script with %MODULE% set to
// the path of the module holding addressInModule. Exceptions do not escape.
HRESULT UpdateRegistryFromScript(const std::wstring& script, bool registering, const void* addressInModule);

} // namespace Com
