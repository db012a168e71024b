#pragma once
// Fuzz targets whose parser reads a file: each input is written to a file of
// that name in a folder of the process's own, removed at exit.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace Vorlane::Testing {

// The input's bytes as <folder>/<name>; its path.
inline std::filesystem::path FuzzInputFile(const char* name, const std::uint8_t* data, std::size_t size)
{
    struct Folder {
        Folder()
        {
            std::string pattern = (std::filesystem::temp_directory_path() / "vorlane-fuzz.XXXXXX").string();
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
    static const Folder folder;
    const std::filesystem::path file = folder.path / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return file;
}

} // namespace Vorlane::Testing
