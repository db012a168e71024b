#pragma once
// The smallest ELF64 file holding one named section (with its name table),
// of this machine's byte order: how the ELF and version information fuzz
// target and its seed writer wrap a version blob.

#include <cstdint>
#include <cstring>
#include <elf.h>
#include <string>

namespace Win32::FuzzInput {

inline std::string MinimalElf(const std::string& sectionName, const std::string& bytes)
{
    const std::string names = std::string("\0.shstrtab\0", 11) + sectionName + '\0';
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = 3;
    header.e_shstrndx = 2;
    const std::uint64_t dataAt = sizeof header;
    const std::uint64_t namesAt = dataAt + bytes.size();
    header.e_shoff = (namesAt + names.size() + 7) / 8 * 8;
    Elf64_Shdr sections[3]{};
    sections[1].sh_name = 11;
    sections[1].sh_type = SHT_PROGBITS;
    sections[1].sh_flags = SHF_ALLOC;
    sections[1].sh_offset = dataAt;
    sections[1].sh_size = bytes.size();
    sections[1].sh_addralign = 1;
    sections[2].sh_name = 1;
    sections[2].sh_type = SHT_STRTAB;
    sections[2].sh_offset = namesAt;
    sections[2].sh_size = names.size();
    sections[2].sh_addralign = 1;
    std::string file(reinterpret_cast<const char*>(&header), sizeof header);
    file += bytes;
    file += names;
    file.resize(header.e_shoff, '\0');
    file.append(reinterpret_cast<const char*>(sections), sizeof sections);
    return file;
}

} // namespace Win32::FuzzInput
