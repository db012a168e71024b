// libFuzzer target for the ELF section reader and the version information
// read through it. The first byte chooses how the rest is taken: as a whole
// file (even), or as a version blob in the smallest file that holds it (odd);
// then every entry of the block is asked for.

#include "platform/win32/elf_section.h"
#include "platform/win32/elf_version_fuzz_input.h"
#include "platform/win32/errors.h"
#include "platform/win32/text.h"
#include "platform/win32/version_resource.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string& InputPath()
{
    static const std::string path = [] {
        const char* root = std::getenv("VORLANE_ROOT");
        return std::string(root ? root : "/tmp") + "/elf_version_fuzz." + std::to_string(::getpid());
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string file = data[0] & 1 ? Win32::FuzzInput::MinimalElf(".vorlane_version", rest) : rest;
    std::ofstream(InputPath(), std::ios::binary | std::ios::trunc).write(file.data(),
                                                                         static_cast<std::streamsize>(file.size()));
    std::string section;
    Win32::ReadElfSection(InputPath(), ".shstrtab", 1u << 20, section);
    const std::wstring path = Win32::WideFromUtf8(InputPath());
    DWORD handle = 0;
    const DWORD bytes = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (bytes == 0)
        return 0;
    std::vector<unsigned char> block(bytes);
    if (!GetFileVersionInfoW(path.c_str(), handle, bytes, block.data()))
        std::abort(); // the size was given for this file
    for (const wchar_t* entry : {L"\\", L"\\VarFileInfo\\Translation", L"\\StringFileInfo\\040904b0\\FileVersion",
                                 L"/stringfileinfo/040904B0/ProductName", L"\\StringFileInfo\\040904b0\\Missing",
                                 L"\\StringFileInfo\\zz\\FileVersion"}) {
        void* value = nullptr;
        UINT length = 0;
        if (VerQueryValueW(block.data(), entry, &value, &length) &&
            (static_cast<unsigned char*>(value) < block.data() ||
             static_cast<unsigned char*>(value) > block.data() + block.size()))
            std::abort();
    }
    return 0;
}
