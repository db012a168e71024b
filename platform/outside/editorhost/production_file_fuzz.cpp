// libFuzzer target for production files: any bytes in the file are read, or
// refused with an error text, without a crash.

#include "platform/outside/editorhost/editor_host.h"

#include "platform/win32/text.h"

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
        std::string pattern = (std::filesystem::temp_directory_path() / "editorhost_production_fuzz.XXXXXX").string();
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
    const std::filesystem::path file = folder.path / "production.xml";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    EditorHost::Production production;
    CString error;
    EditorHost::ReadProductionFile(Win32::FromUtf8(file.string()), production, error);
    return 0;
}
