// libFuzzer target for side-by-side manifests: any bytes as the application's
// manifest are read, or refused with a log line, without a crash. The
// manifest's folder holds nothing else, so dependencies are not found.

#include "platform/com/manifest.h"
#include "testing/fuzz_input_file.h"

#include <cstdint>
#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path manifest = Vorlane::Testing::FuzzInputFile("Fuzz.manifest", data, size);
    Com::SetApplicationManifest(manifest);
    CLSID clsid{};
    if (Com::FindManifestProgId(L"Fuzz.Thing", clsid)) {
        Com::ManifestClass found;
        Com::FindManifestClass(clsid, found);
    }
    Com::SetApplicationManifest({});
    return 0;
}
