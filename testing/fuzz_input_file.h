#pragma once
// Fuzz targets whose parser reads a file: each input is written to a file of
// that name in a folder of the process's own, removed at exit.

#include "testing/scratch_folder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace Vorlane::Testing {

// The input's bytes as <folder>/<name>; its path.
inline std::filesystem::path FuzzInputFile(const char* name, const std::uint8_t* data, std::size_t size)
{
    static const ScratchFolder folder("vorlane-fuzz");
    if (folder.Path().empty())
        std::abort();
    const std::filesystem::path file = folder.Path() / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return file;
}

} // namespace Vorlane::Testing
