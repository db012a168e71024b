#pragma once
// Registration-free classes from side-by-side manifests (XML in the Windows
// schema: assembly, assemblyIdentity, dependency/dependentAssembly, file,
// comClass).
//
// The application's manifest is "<program>.manifest" beside the program, or
// the one a host or test names first (Com::SetApplicationManifest). A
// dependency on assembly N is the manifest "N.manifest" in the depending
// manifest's folder, else "N/N.manifest"; its assemblyIdentity must carry the
// same name and exactly the same version, or it binds nothing (logged). A
// file name resolves against its manifest's folder (a missing "x.dll" is
// taken as "x.so"), never the library search path. The first manifest that
// lists a class wins. Manifests are read once, when first needed.

#include "platform/com/unknown.h"

#include <filesystem>
#include <string>

namespace Com {

struct ManifestClass {
    CLSID clsid{};
    std::filesystem::path file; // resolved
    std::wstring threadingModel;
    std::wstring progId;
};

// Names the application manifest to use instead of the program's; an empty
// path goes back to the program's. Forgets what was read before.
void SetApplicationManifest(const std::filesystem::path& manifest);

bool FindManifestClass(REFCLSID clsid, ManifestClass& found);
bool FindManifestProgId(const std::wstring& progId, CLSID& clsid);

} // namespace Com
