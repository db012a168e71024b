// Seeds of win32_elf_version_fuzz: this program's own version blob, as the
// build's version writer embedded it, in the smallest file that holds it and
// bare; the same file with its section table cut and with a section past its
// end; blobs cut inside an entry and with a bad version.

#include "platform/win32/elf_section.h"
#include "platform/win32/elf_version_fuzz_input.h"
#include "testing/fuzz_seeds.h"

#include <cstring>
#include <elf.h>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    using Vorlane::Testing::WriteSeed;
    const auto folder = Vorlane::Testing::SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    std::string blob;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    if (Win32::ReadElfSection(self, ".vorlane_version", 1u << 16, blob) != 0 || blob.empty())
        return 1;
    const std::string file = Win32::FuzzInput::MinimalElf(".vorlane_version", blob);
    std::string beyond = file;
    Elf64_Ehdr header;
    std::memcpy(&header, beyond.data(), sizeof header);
    Elf64_Shdr section;
    std::memcpy(&section, beyond.data() + header.e_shoff + sizeof section, sizeof section);
    section.sh_size += 4096;
    std::memcpy(beyond.data() + header.e_shoff + sizeof section, &section, sizeof section);
    std::string badVersion = blob;
    if (const std::size_t at = badVersion.find(".FileVersion"); at != std::string::npos)
        badVersion[at + 13] = 'x';
    bool ok = WriteSeed(folder, "file", std::string(1, '\0') + file);
    ok &= WriteSeed(folder, "blob", std::string(1, '\1') + blob);
    ok &= WriteSeed(folder, "table-cut", std::string(1, '\0') + file.substr(0, file.size() - 20));
    ok &= WriteSeed(folder, "section-past-end", std::string(1, '\0') + beyond);
    ok &= WriteSeed(folder, "blob-cut", std::string(1, '\1') + blob.substr(0, blob.size() / 2));
    ok &= WriteSeed(folder, "bad-version", std::string(1, '\1') + badVersion);
    return ok ? 0 : 1;
}
