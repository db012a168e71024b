/*
 * Writes seed files and shortened copies of them, so that a fuzz target can also start from input
 * that breaks off midway. A program can take its folder from SeedFolder, write whole seeds with
 * WriteSeed, then pass lengths from CutsOf to WriteCutCopies, which reads a seed back and writes
 * its prefixes beside it.
 */
#include "testing/fuzz_seeds.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

namespace Vorlane::Testing {

std::filesystem::path SeedFolder(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argc > 0 ? argv[0] : "seed writer");
        return {};
    }
    const std::filesystem::path folder(argv[1]);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return folder;
}

bool WriteSeed(const std::filesystem::path& folder, const std::string& name, std::string_view bytes)
{
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a late write error, such as a full disk, is caught by the
    // test below.
    out.close();
    if (!out)
        std::fprintf(stderr, "%s: cannot be written\n", (folder / name).c_str());
    return static_cast<bool>(out);
}

bool WriteSeed(const std::filesystem::path& folder, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    return WriteSeed(folder, name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> ReadSeedFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteCutCopies(const std::filesystem::path& file, const std::vector<std::size_t>& cuts)
{
    const std::vector<std::uint8_t> bytes = ReadSeedFile(file);
    if (bytes.empty()) {
        std::fprintf(stderr, "%s: nothing to cut\n", file.c_str());
        return false;
    }
    bool written = true;
    for (const std::size_t cut : cuts) {
        // A cut at the full size would only repeat the whole file.
        if (cut >= bytes.size())
            continue;
        const std::string name = file.stem().string() + "_cut" + std::to_string(cut) + file.extension().string();
        // Using &= lets the later cuts be written after one fails.
        written &= WriteSeed(file.parent_path(), name,
                             std::string_view(reinterpret_cast<const char*>(bytes.data()), cut));
    }
    return written;
}

std::vector<std::size_t> CutsOf(std::size_t size, std::initializer_list<double> fractions)
{
    std::vector<std::size_t> cuts;
    for (const double fraction : fractions)
        cuts.push_back(static_cast<std::size_t>(static_cast<double>(size) * fraction));
    // Size 25 gives 2, 12 and 22 by the default fractions, rounded down, then 18; the test keeps
    // the unsigned subtraction above zero.
    if (size > 7)
        cuts.push_back(size - 7);
    return cuts;
}

} // namespace Vorlane::Testing
