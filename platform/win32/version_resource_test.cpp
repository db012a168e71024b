/*
 * Exercises the version functions end to end: on a built module, on small ELF files assembled in
 * memory and on damaged copies of both. LoadVersionInfo asks for the size and then fills a buffer
 * as a caller would, and QueryString reads one string value from the result. MakeElf wraps a blob
 * in an image whose fields a test can alter before WriteImage stores it under CurrentRoot. Several
 * tests set the last error to ERROR_SUCCESS first, so that a code found afterwards comes from the
 * call under test.
 */
#include "platform/win32/version_resource.h"

#include "platform/win32/errors.h"
#include "platform/win32/system_info.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <elf.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

namespace {

// The build supplies this path as a macro. The numbers and texts expected below must agree with
// the version information that module is built with.
const std::string kModulePath = VORLANE_SYSTEM_TEST_MODULE;

// Test paths are ASCII.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::optional<std::vector<BYTE>> LoadVersionInfo(const std::wstring& file)
{
    // Starts at a value other than 0, so the check below proves that the call wrote it, even when
    // it fails.
    DWORD handle = 77;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    EXPECT_EQ(handle, 0u);
    if (size == 0)
        return std::nullopt;
    // Exactly the reported size, so a fill that wrote more would run past the buffer.
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(file.c_str(), handle, size, block.data()))
        return std::nullopt;
    return block;
}

// The string value, or nullopt when VerQueryValue does not find it.
std::optional<std::wstring> QueryString(const std::vector<BYTE>& block, const std::wstring& subBlock)
{
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), subBlock.c_str(), &value, &length))
        return std::nullopt;
    const auto* text = static_cast<const wchar_t*>(value);
    // Compares characters, not bytes; with wchar_t of 4 bytes a length in bytes would show up at
    // once.
    EXPECT_EQ(length, std::wcslen(text) + 1) << "length counts the NUL";
    return std::wstring(text);
}

// Runs every query form on whatever block a file gives; used on damaged files.
void QueryEverything(const std::wstring& file)
{
    auto block = LoadVersionInfo(file);
    if (!block)
        return;
    LPVOID value = nullptr;
    UINT length = 0;
    for (const wchar_t* query : {L"\\", L"\\VarFileInfo\\Translation", L"\\StringFileInfo\\040904b0\\ProductVersion",
                                 L"\\StringFileInfo\\040904b0\\CompanyName"})
        VerQueryValueW(block->data(), query, &value, &length);
}

// A minimal ELF64 file: the header, the version section, the section name
// table and three section headers (null, version, names).
struct ElfImage {
    // Header, body and section table are kept apart, so a test can damage a single field by name
    // before Bytes joins them.
    Elf64_Ehdr header{};
    // The first entry stays all zero, as ELF reserves index 0 for the null section.
    Elf64_Shdr sections[3]{};
    std::string body;

    std::string Bytes() const
    {
        // The order must match the offsets that MakeElf writes: the header, then the body, then
        // the section table.
        std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
        bytes += body;
        bytes.append(reinterpret_cast<const char*>(sections), sizeof sections);
        return bytes;
    }
};

ElfImage MakeElf(const std::string& blob)
{
    ElfImage image;
    // The s suffix keeps the embedded NULs, where a plain literal would end at the first one.
    // Names are found by offset: ".vorlane_version" starts at 1 and is 16 characters long, its NUL
    // sits at 17, and ".shstrtab" starts at 18.
    const std::string names = "\0.vorlane_version\0.shstrtab\0"s;
    image.body = blob + names;
    // Pads the end of the body so that the section table starts at a multiple of 8, which its
    // 64-bit fields call for. The padding follows the names, so the offsets of both sections are
    // unaffected.
    while ((sizeof(Elf64_Ehdr) + image.body.size()) % 8)
        image.body += '\0';

    Elf64_Ehdr& h = image.header;
    std::memcpy(h.e_ident, ELFMAG, SELFMAG);
    h.e_ident[EI_CLASS] = ELFCLASS64;
    h.e_ident[EI_DATA] = ELFDATA2LSB;
    h.e_ident[EI_VERSION] = EV_CURRENT;
    h.e_type = ET_DYN;
    h.e_machine = EM_X86_64;
    h.e_version = EV_CURRENT;
    h.e_ehsize = sizeof(Elf64_Ehdr);
    h.e_shoff = sizeof(Elf64_Ehdr) + image.body.size();
    h.e_shentsize = sizeof(Elf64_Shdr);
    h.e_shnum = 3;
    // Index of the name table among the three sections; it must follow any change in their order.
    h.e_shstrndx = 2;

    Elf64_Shdr& version = image.sections[1];
    version.sh_name = 1;
    version.sh_type = SHT_PROGBITS;
    version.sh_flags = SHF_ALLOC;
    version.sh_offset = sizeof(Elf64_Ehdr);
    version.sh_size = blob.size();

    Elf64_Shdr& strings = image.sections[2];
    // Offset of ".shstrtab" in names; a change to the first name moves it.
    strings.sh_name = 18;
    strings.sh_type = SHT_STRTAB;
    strings.sh_offset = sizeof(Elf64_Ehdr) + blob.size();
    strings.sh_size = names.size();
    return image;
}

// The texts are split before the digits because an octal escape takes up to three of them: "\0"
// joined to "0407" would begin with the single character "\004". The last NUL is the empty key
// that ends the list.
const std::string kValidBlob = "VORLANE-VERSION-1\0"
                               ".FileVersion\0" "9.8.7.6\0"
                               ".Translation\0" "04070000\0"
                               "ProductName\0" "Hand made\0"
                               "\0"s;

std::wstring WriteImage(const std::string& name, const std::string& bytes)
{
    const fs::path path = CurrentRoot() / name;
    WriteFile(path, bytes);
    return Wide(path.string());
}

} // namespace

TEST(VersionInfo, ReadsTheFixedInformationOfABuiltModule)
{
    auto block = LoadVersionInfo(Wide(kModulePath));
    ASSERT_TRUE(block) << GetLastError();

    LPVOID value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block->data(), L"\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(fixed->dwStrucVersion, VS_FFI_STRUCVERSION);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00050006u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00070000u);
    EXPECT_EQ(fixed->dwFileType, VFT_DLL);

    ASSERT_TRUE(VerQueryValueW(block->data(), L"\\VarFileInfo\\Translation", &value, &length));
    // One pair of two WORDs, counted in bytes.
    ASSERT_EQ(length, 4u);
    const auto* translation = static_cast<const WORD*>(value);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 0x04b0);
}

TEST(VersionInfo, ReadsEveryStringValueOfABuiltModule)
{
    auto block = LoadVersionInfo(Wide(kModulePath));
    ASSERT_TRUE(block) << GetLastError();

    // The way callers form the key: the first translation, language high.
    LPVOID value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block->data(), L"\\VarFileInfo\\Translation", &value, &length));
    const auto* translation = static_cast<const WORD*>(value);
    wchar_t key[64];
    // The cast gives the type that %lx needs and makes room for the shift: 0x0409 and 0x04b0 print
    // as "040904b0". The zero padding matters, since the query accepts nothing but eight digits.
    std::swprintf(key, 64, L"\\StringFileInfo\\%08lx\\", (static_cast<unsigned long>(translation[0]) << 16) | translation[1]);
    EXPECT_EQ(std::wstring(key), L"\\StringFileInfo\\040904b0\\");

    // The module is expected to name its own file, so the value is taken from the path rather than
    // written out.
    const std::wstring original = Wide(fs::path(kModulePath).filename().string());
    struct Case {
        const wchar_t* name;
        std::wstring value;
    } cases[] = {
        {L"CompanyName", L"Vorlane Lernmedien GmbH"},
        {L"FileDescription", L"Test module with \"quotes\", a back\\slash, $<dollar> and Gr\u00fc\u00dfe"},
        {L"FileVersion", L"1.2.3.4"},
        {L"InternalName", L"platform_win32_test_module"},
        {L"LegalCopyright", L"\u00a9 2024 Vorlane; all rights reserved"},
        {L"OriginalFilename", original},
        {L"ProductName", L"Vorlane Test Suite"},
        {L"ProductVersion", L"5.6.7"},
        {L"productversion", L"5.6.7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::wcslen(c.name)));
        EXPECT_EQ(QueryString(*block, key + std::wstring(c.name)), c.value);
    }
    EXPECT_EQ(QueryString(*block, L"\\StringFileInfo\\040904B0\\ProductVersion"), L"5.6.7");
    EXPECT_EQ(QueryString(*block, L"/StringFileInfo/040904b0/ProductVersion"), L"5.6.7");
}

TEST(VersionInfo, AnswersNothingForEntriesTheBlockLacks)
{
    auto block = LoadVersionInfo(Wide(kModulePath));
    ASSERT_TRUE(block);
    // The queries fail at different points: an unknown name, another translation, a key of seven
    // digits, a translation without a name, and unknown entries below and at the root.
    for (const wchar_t* query : {L"\\StringFileInfo\\040904b0\\Comments", L"\\StringFileInfo\\04070000\\ProductVersion",
                                 L"\\StringFileInfo\\040904b\\ProductVersion", L"\\StringFileInfo\\040904b0",
                                 L"\\VarFileInfo\\Nope", L"\\Nope"}) {
        SCOPED_TRACE(std::string(query, query + std::wcslen(query)));
        // Neither result starts out as null or 0, so the checks show that a failed query clears
        // both.
        LPVOID value = reinterpret_cast<LPVOID>(1);
        UINT length = 5;
        EXPECT_FALSE(VerQueryValueW(block->data(), query, &value, &length));
        EXPECT_EQ(value, nullptr);
        EXPECT_EQ(length, 0u);
    }
    // Large enough for the header to be copied out of it before the magic is found to be wrong.
    std::vector<BYTE> junk(256, 0x5A);
    LPVOID value = nullptr;
    UINT length = 0;
    EXPECT_FALSE(VerQueryValueW(junk.data(), L"\\", &value, &length));
}

TEST(VersionInfo, TakesWindowsPathsAndRefusesAShortBuffer)
{
    std::wstring path = Wide(kModulePath);
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    // Passes no handle, which the function must accept.
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    SetLastError(ERROR_SUCCESS);
    // One byte too few must already be refused.
    EXPECT_FALSE(GetFileVersionInfoW(path.c_str(), 0, size - 1, block.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
}

TEST(VersionInfo, SaysWhyAFileHasNone)
{
    WriteFile(CurrentRoot() / "text.txt", "plain text, no ELF header at all\n");
    // The running test program is a proper ELF file without a version section, which sets it apart
    // from the text file and the folder: these are not ELF files at all.
    struct Case {
        std::wstring file;
        DWORD error;
    } cases[] = {
        {Wide(fs::read_symlink("/proc/self/exe").string()), ERROR_RESOURCE_TYPE_NOT_FOUND},
        {Wide((CurrentRoot() / "missing.so").string()), ERROR_FILE_NOT_FOUND},
        {Wide((CurrentRoot() / "text.txt").string()), ERROR_BAD_FORMAT},
        {Wide(CurrentRoot().string()), ERROR_BAD_FORMAT},
        {L"", ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file.begin(), c.file.end()));
        SetLastError(ERROR_SUCCESS);
        DWORD handle = 0;
        EXPECT_EQ(GetFileVersionInfoSizeW(c.file.c_str(), &handle), 0u);
        EXPECT_EQ(GetLastError(), c.error);
        // The fill call is made although the size call failed; it loads the file itself and must
        // fail on its own.
        BYTE block[512];
        EXPECT_FALSE(GetFileVersionInfoW(c.file.c_str(), 0, sizeof block, block));
    }
}

TEST(VersionInfo, ReadsAHandMadeElfFile)
{
    ElfImage image = MakeElf(kValidBlob);
    auto block = LoadVersionInfo(WriteImage("made.so", image.Bytes()));
    ASSERT_TRUE(block) << GetLastError();
    EXPECT_EQ(QueryString(*block, L"\\StringFileInfo\\04070000\\ProductName"), L"Hand made");
    LPVOID value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block->data(), L"\\", &value, &length));
    EXPECT_EQ(static_cast<const VS_FIXEDFILEINFO*>(value)->dwFileVersionMS, 0x00090008u);
    EXPECT_EQ(static_cast<const VS_FIXEDFILEINFO*>(value)->dwFileVersionLS, 0x00070006u);

    // A section count past 0xff00 is kept in the first section header.
    image.header.e_shnum = 0;
    // A count of 3 would fit into e_shnum; it is the 0 there that tells a reader to look in this
    // field instead.
    image.sections[0].sh_size = 3;
    EXPECT_TRUE(LoadVersionInfo(WriteImage("extended.so", image.Bytes())));
}

TEST(VersionInfo, RejectsMalformedBlobs)
{
    // In order: no content, a wrong magic, a magic without its NUL, a key without a value, and a
    // list without the closing empty key. Then come versions with five parts, a part over 65535,
    // no digits and an empty part, followed by a translation that is too short, one that is not
    // hex, and a file type that is not a number.
    const std::string cases[] = {
        ""s,
        "WRONG-MAGIC\0\0"s,
        "VORLANE-VERSION-1"s,
        "VORLANE-VERSION-1\0ProductName\0"s,
        "VORLANE-VERSION-1\0ProductName\0X\0"s,
        "VORLANE-VERSION-1\0.FileVersion\0" "1.2.3.4.5\0\0"s,
        "VORLANE-VERSION-1\0.FileVersion\0" "70000\0\0"s,
        "VORLANE-VERSION-1\0.FileVersion\0\0\0"s,
        "VORLANE-VERSION-1\0.FileVersion\0" "1..2\0\0"s,
        "VORLANE-VERSION-1\0.Translation\0" "0409\0\0"s,
        "VORLANE-VERSION-1\0.Translation\0" "0409zzzz\0\0"s,
        "VORLANE-VERSION-1\0.FileType\0x\0\0"s,
    };
    int index = 0;
    for (const std::string& blob : cases) {
        SCOPED_TRACE(index);
        SetLastError(ERROR_SUCCESS);
        // The ELF structure around each blob is intact, so the error expected below can only
        // concern the content of the section. The index gives each blob a file of its own.
        const std::wstring file = WriteImage("blob" + std::to_string(index++) + ".so", MakeElf(blob).Bytes());
        EXPECT_EQ(GetFileVersionInfoSizeW(file.c_str(), nullptr), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
    }
}

TEST(VersionInfo, RejectsMalformedElfStructures)
{
    // Every case starts from an image of this size, so fileSize - 1 puts the 64-bit offset on the
    // last byte and the section runs past the end.
    const std::uint64_t fileSize = MakeElf(kValidBlob).Bytes().size();
    // The expected errors fall into three groups: broken headers or name table, a section that is
    // found but whose bytes cannot be read, and no section of the right name. The offsets near the
    // top of the 64-bit range make offset plus size wrap: ~0 - 4 plus 64 comes to 59, which looks
    // like an end inside the file. Name offset 2 points one character into the name and so reads
    // "vorlane_version" without its dot.
    struct Case {
        const char* what;
        std::function<void(ElfImage&)> damage;
        DWORD error;
    } cases[] = {
        {"32-bit class", [](ElfImage& e) { e.header.e_ident[EI_CLASS] = ELFCLASS32; }, ERROR_BAD_FORMAT},
        {"bad magic", [](ElfImage& e) { e.header.e_ident[1] = 'X'; }, ERROR_BAD_FORMAT},
        {"no section headers", [](ElfImage& e) { e.header.e_shoff = 0; }, ERROR_BAD_FORMAT},
        {"headers past the end", [](ElfImage& e) { e.header.e_shoff = std::uint64_t{1} << 62; }, ERROR_BAD_FORMAT},
        {"headers wrap around", [](ElfImage& e) { e.header.e_shoff = ~std::uint64_t{0} - 16; }, ERROR_BAD_FORMAT},
        {"too many sections", [](ElfImage& e) { e.header.e_shnum = 0xfeff; }, ERROR_BAD_FORMAT},
        {"huge extended count", [](ElfImage& e) { e.header.e_shnum = 0; e.sections[0].sh_size = ~std::uint64_t{0}; }, ERROR_BAD_FORMAT},
        {"short entries", [](ElfImage& e) { e.header.e_shentsize = 10; }, ERROR_BAD_FORMAT},
        {"name table index", [](ElfImage& e) { e.header.e_shstrndx = 7; }, ERROR_BAD_FORMAT},
        {"name table past the end", [](ElfImage& e) { e.sections[2].sh_offset = std::uint64_t{1} << 40; }, ERROR_BAD_FORMAT},
        {"name table size", [](ElfImage& e) { e.sections[2].sh_size = ~std::uint64_t{0}; }, ERROR_BAD_FORMAT},
        {"section past the end", [=](ElfImage& e) { e.sections[1].sh_offset = fileSize - 1; }, ERROR_RESOURCE_DATA_NOT_FOUND},
        {"section wraps around", [](ElfImage& e) { e.sections[1].sh_offset = ~std::uint64_t{0} - 4; e.sections[1].sh_size = 64; }, ERROR_RESOURCE_DATA_NOT_FOUND},
        {"section size", [](ElfImage& e) { e.sections[1].sh_size = std::uint64_t{1} << 40; }, ERROR_RESOURCE_DATA_NOT_FOUND},
        {"section without bytes", [](ElfImage& e) { e.sections[1].sh_type = SHT_NOBITS; }, ERROR_RESOURCE_DATA_NOT_FOUND},
        {"section name out of range", [](ElfImage& e) { e.sections[1].sh_name = 1u << 31; }, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"other section name", [](ElfImage& e) { e.sections[1].sh_name = 2; }, ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so that damage does not add up.
        ElfImage image = MakeElf(kValidBlob);
        c.damage(image);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetFileVersionInfoSizeW(WriteImage("damaged.so", image.Bytes()).c_str(), nullptr), 0u);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST(VersionInfo, SurvivesTruncatedAndCorruptedModules)
{
    const std::string original = ReadFile(kModulePath);
    // Ensures that the fixed sizes below, up to 200, really shorten the file.
    ASSERT_GT(original.size(), 1024u);

    // The section headers sit at the end: every cut loses them.
    for (std::size_t size : {std::size_t{0}, std::size_t{4}, std::size_t{63}, std::size_t{64}, std::size_t{200},
                             original.size() / 2, original.size() - 1}) {
        // 63 and 64 lie on either side of a complete ELF header, and the last size takes away a
        // single byte.
        SCOPED_TRACE(size);
        const std::wstring file = WriteImage("cut.so", original.substr(0, size));
        EXPECT_EQ(GetFileVersionInfoSizeW(file.c_str(), nullptr), 0u);
        EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    }

    // Random damage to the ELF header, the section headers and the version
    // section: any answer will do, as long as reading it stays in bounds.
    Elf64_Ehdr header{};
    std::memcpy(&header, original.data(), sizeof header);
    // Also keeps the divisor below from being 0 when a position after e_shoff is drawn.
    ASSERT_LT(header.e_shoff, original.size());
    // The fixed seed makes each run draw the same damage, so a failing round can be repeated.
    std::mt19937 random(20240601);
    for (int round = 0; round < 300; ++round) {
        // Each round starts from the intact module, so at most 8 bytes differ from it.
        std::string damaged = original;
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < flips; ++i) {
            // A third of the draws hits the ELF header and a third the part from the section
            // headers on. Spread evenly over the file, changes would seldom touch these small
            // areas. The last third may fall anywhere, the version section included.
            const std::size_t region = random() % 3;
            std::size_t at = region == 0 ? random() % sizeof header
                             : region == 1 ? header.e_shoff + random() % (original.size() - header.e_shoff)
                                           : random() % original.size();
            damaged[at] = static_cast<char>(random());
        }
        QueryEverything(WriteImage("damaged.so", damaged));
    }
}

TEST(VersionInfo, GivesTheReportedWindowsVersionAsTheSystemLibrarysVersion)
{
    // The builds in hex are 19045 = 0x4A65 and 7601 = 0x1DB1; they fill the upper half of ls, with
    // revision 0 below.
    const struct {
        DWORD major, minor, build;
        DWORD ms, ls;
        std::wstring text;
    } cases[] = {
        {10, 0, 19045, 0x000A0000u, 0x4A650000u, L"10.0.19045.0"},
        {6, 1, 7601, 0x00060001u, 0x1DB10000u, L"6.1.7601.0"},
    };
    for (const auto& c : cases) {
        // Must come before the load, because the version is written into the block at that moment
        // and queries read it from there.
        Win32::SetReportedWindowsVersion(c.major, c.minor, c.build);
        for (const std::wstring name : {L"Kernel32.dll", L"KERNEL32.DLL", L"kernel32"}) {
            auto block = LoadVersionInfo(name);
            ASSERT_TRUE(block) << GetLastError();
            LPVOID value = nullptr;
            UINT length = 0;
            ASSERT_TRUE(VerQueryValueW(block->data(), L"\\", &value, &length));
            ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
            const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
            EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
            EXPECT_EQ(fixed->dwProductVersionMS, c.ms);
            EXPECT_EQ(fixed->dwProductVersionLS, c.ls);
            EXPECT_EQ(fixed->dwFileVersionMS, c.ms);
            EXPECT_EQ(fixed->dwFileVersionLS, c.ls);
            EXPECT_EQ(fixed->dwFileType, VFT_DLL);
            // The translation is the default of VersionData, as the system library has no blob to
            // set another.
            EXPECT_EQ(QueryString(*block, L"\\StringFileInfo\\040904b0\\ProductVersion"), c.text);
        }
    }
    // Undoes the setting, so that it does not carry over into tests that run later.
    Win32::ResetReportedWindowsVersion();

    // Only the bare name stands for the system library.
    SetLastError(0);
    // With a folder in front the name is looked up as a file, and none of that name exists there.
    EXPECT_EQ(GetFileVersionInfoSizeW(Wide((CurrentRoot() / "Kernel32.dll").string()).c_str(), nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}
