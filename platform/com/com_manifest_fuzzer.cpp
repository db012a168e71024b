// libFuzzer target for side-by-side manifests: any bytes as the application's
// manifest are read, or refused with a log line, without a crash. The
// manifest's folder holds nothing else, so dependencies are not found.

#include "platform/com/manifest.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// A folder of its own for the process, removed at exit.
struct Folder {
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "com_manifest_fuzzer.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        path = pattern;
    }
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Folder folder;
    const std::filesystem::path manifest = folder.path / "Fuzz.manifest";
    {
        std::ofstream out(manifest, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    Com::SetApplicationManifest(manifest);
    CLSID clsid{};
    if (Com::FindManifestProgId(L"Fuzz.Thing", clsid)) {
        Com::ManifestClass found;
        Com::FindManifestClass(clsid, found);
    }
    Com::SetApplicationManifest({});
    return 0;
}
