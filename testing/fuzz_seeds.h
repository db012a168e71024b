#pragma once
// Helpers of the programs that write fuzz targets' seeds: each seed a file in
// the folder the program is given, made by the project's own writers, whole
// and cut short.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace Vorlane::Testing {

// The seed folder named on the command line (created), or empty after a
// usage message when there is none.
std::filesystem::path SeedFolder(int argc, char** argv);

// Writes bytes as folder/name; false when the file cannot be written.
bool WriteSeed(const std::filesystem::path& folder, const std::string& name, std::string_view bytes);
bool WriteSeed(const std::filesystem::path& folder, const std::string& name, const std::vector<std::uint8_t>& bytes);

// Every byte of a file (empty when it cannot be read).
std::vector<std::uint8_t> ReadSeedFile(const std::filesystem::path& path);

// Copies of file beside it cut to each length in cuts ("<stem>_cut<n><ext>"),
// lengths past the end left out; false when one cannot be written.
bool WriteCutCopies(const std::filesystem::path& file, const std::vector<std::size_t>& cuts);

// Cuts at the given fractions of a file of size bytes (0 < fraction < 1),
// and a few bytes before its end.
std::vector<std::size_t> CutsOf(std::size_t size, std::initializer_list<double> fractions = {0.1, 0.5, 0.9});

} // namespace Vorlane::Testing
