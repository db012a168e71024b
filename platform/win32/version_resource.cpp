/*
 * Reads the version information embedded in an ELF file and answers Windows-style version queries
 * from it. A file name goes through LoadBlock, which fetches the section, has ParseBlob turn it
 * into a VersionData and has LayOut flatten that into one contiguous block.
 * GetFileVersionInfoSizeW and GetFileVersionInfoW each run this whole path, and nothing is kept
 * between the two calls. VerQueryValueW works on the caller's copy alone and hands out pointers
 * into it, so the copy must outlive them. The bare system library name skips the file and is
 * answered from the reported Windows version.
 */
#include "platform/win32/version_resource.h"
#include "platform/win32/text.h"

#include "platform/win32/elf_section.h"
#include "platform/win32/errors.h"
#include "platform/win32/system_info.h"

#include <charconv>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The embedded blob, as cmake/VersionInfo.cmake writes it: NUL-terminated
// UTF-8 texts, "VORLANE-VERSION-1", then key and value pairs up to an empty
// key. Keys starting with "." are the fixed information (".FileVersion",
// ".ProductVersion": 1 to 4 numbers; ".FileType": VFT_*; ".Translation": 8 hex
// digits, language then code page); the others are string values.

namespace {

constexpr char kSectionName[] = ".vorlane_version";
constexpr std::string_view kBlobMagic = "VORLANE-VERSION-1";
constexpr DWORD kBlockMagic = 0x31495656;  // "VVI1"

constexpr std::uint64_t kMaxBlob = 1u << 20;

// The parsed form between blob and block. The language and code page defaults hold when a blob has
// no ".Translation" key, and for the system library. The strings keep their order and any
// duplicates; a later query finds the first match.
struct VersionData {
    VS_FIXEDFILEINFO fixed{};
    WORD language = 0x0409;
    WORD codePage = 0x04B0;
    std::vector<std::pair<std::wstring, std::wstring>> strings;
};

// "1.2.3.4" (1 to 4 numbers up to 65535) as the two version double words.
std::optional<std::pair<DWORD, DWORD>> ParseFourPartVersion(std::string_view text)
{
    // Parts that the text leaves out stay 0: "5.6.7" gives 0x00050006 and 0x00070000.
    DWORD parts[4] = {0, 0, 0, 0};
    const char* p = text.data();
    const char* end = p + text.size();
    for (int i = 0; i < 4; ++i) {
        // from_chars takes no sign or blank for an unsigned number and fails on an empty range,
        // which rejects "" and the gap in "1..2". The range check keeps a part such as 70000 from
        // spilling into the other half of its double word.
        auto [next, ec] = std::from_chars(p, end, parts[i]);
        if (ec != std::errc() || parts[i] > 0xFFFF)
            return std::nullopt;
        p = next;
        if (p == end)
            return std::make_pair((parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3]);
        // A dot after the fourth number is refused, so "1.2.3.4.5" fails here. A trailing dot as
        // in "1." passes, but the next round then finds no digits.
        if (*p != '.' || i == 3)
            return std::nullopt;
        ++p;
    }
    return std::nullopt;
}

// Succeeds only on reaching the empty key, so a blob that breaks off after a complete pair is
// malformed too. On failure data may be partly filled, and the caller drops it.
bool ParseBlob(const std::string& blob, VersionData& data)
{
    std::size_t pos = 0;
    // Cuts out the text up to the next NUL and moves past it; without a further NUL it fails. The
    // result is a view into blob, not a copy.
    auto next = [&](std::string_view& out) {
        const std::size_t nul = blob.find('\0', pos);
        if (nul == std::string::npos)
            return false;
        out = std::string_view(blob).substr(pos, nul - pos);
        pos = nul + 1;
        return true;
    };
    std::string_view magic;
    if (!next(magic) || magic != kBlobMagic)
        return false;

    VS_FIXEDFILEINFO& fixed = data.fixed;
    // These four values are the same for every blob. Fields that no key sets keep the 0 from their
    // initialisation.
    fixed.dwSignature = VS_FFI_SIGNATURE;
    fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
    fixed.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
    fixed.dwFileOS = VOS_NT_WINDOWS32;
    for (;;) {
        std::string_view key;
        std::string_view value;
        if (!next(key))
            return false;
        if (key.empty())
            return true;
        if (!next(value))
            return false;
        if (key == ".FileVersion" || key == ".ProductVersion") {
            auto version = ParseFourPartVersion(value);
            if (!version)
                return false;
            (key == ".FileVersion" ? fixed.dwFileVersionMS : fixed.dwProductVersionMS) = version->first;
            (key == ".FileVersion" ? fixed.dwFileVersionLS : fixed.dwProductVersionLS) = version->second;
        } else if (key == ".FileType") {
            // Read as decimal; the check on end refuses trailing characters that from_chars would
            // leave unread.
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), fixed.dwFileType);
            if (ec != std::errc() || end != value.data() + value.size())
                return false;
        } else if (key == ".Translation") {
            DWORD translation = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), translation, 16);
            // The length test matters because a shorter text is valid hex as well: "0409" would
            // otherwise land in the code page with language 0. "04070000" gives language 0x0407
            // and code page 0.
            if (value.size() != 8 || ec != std::errc() || end != value.data() + value.size())
                return false;
            data.language = static_cast<WORD>(translation >> 16);
            data.codePage = static_cast<WORD>(translation & 0xFFFF);
        } else if (key.front() != '.') {
            data.strings.emplace_back(Win32::WideFromUtf8(key), Win32::WideFromUtf8(value));
        }
    }
}

// The block: a header, then per string value its two lengths (characters
// without the NUL) and the NUL-terminated name and value. Every field sits at
// a multiple of 4 bytes.
struct BlockHeader {
    DWORD magic;
    // Size of the whole block in bytes, this header included; VerQueryValueW bounds its walk with
    // it.
    DWORD size;
    DWORD stringCount;
    WORD translation[2];  // language, code page
    VS_FIXEDFILEINFO fixed;
};
// The strings are read in place through wchar_t pointers, so they must start at a multiple of 4.
// That holds because the header and each entry are such multiples long.
static_assert(sizeof(BlockHeader) % 4 == 0 && sizeof(wchar_t) == 4);

std::vector<unsigned char> LayOut(const VersionData& data)
{
    // Leaves room for the header, which is filled in last because the total size is known only
    // after the strings.
    std::vector<unsigned char> block(sizeof(BlockHeader));
    auto append = [&](const void* bytes, std::size_t length) {
        const auto* p = static_cast<const unsigned char*>(bytes);
        block.insert(block.end(), p, p + length);
    };
    for (const auto& [name, value] : data.strings) {
        const DWORD lengths[2] = {static_cast<DWORD>(name.size()), static_cast<DWORD>(value.size())};
        append(lengths, sizeof lengths);
        append(name.c_str(), (name.size() + 1) * sizeof(wchar_t));
        append(value.c_str(), (value.size() + 1) * sizeof(wchar_t));
    }
    BlockHeader header{};
    header.magic = kBlockMagic;
    header.size = static_cast<DWORD>(block.size());
    header.stringCount = static_cast<DWORD>(data.strings.size());
    header.translation[0] = data.language;
    header.translation[1] = data.codePage;
    header.fixed = data.fixed;
    std::memcpy(block.data(), &header, sizeof header);
    return block;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b);

// "Kernel32.dll" (or "kernel32", any case) named without a folder: the
// system library, whose version is the Windows version this platform reports.
bool IsSystemKernelName(std::wstring_view name)
{
    return EqualsNoCase(name, L"kernel32.dll") || EqualsNoCase(name, L"kernel32");
}

// Builds the same VersionData that a parsed blob would give, so both sources share LayOut and the
// queries. Version 10.0.19045 becomes 0x000A0000 and 0x4A650000, since 19045 is 0x4A65 and the
// revision is 0.
VersionData SystemKernelVersion()
{
    OSVERSIONINFOW os{};
    // GetVersionExW expects the caller to fill in the structure size before the call.
    os.dwOSVersionInfoSize = sizeof os;
    GetVersionExW(&os);
    // The masks keep each number within its half of a double word; the text below uses the masked
    // numbers too, so both agree.
    const DWORD major = os.dwMajorVersion & 0xFFFF;
    const DWORD minor = os.dwMinorVersion & 0xFFFF;
    const DWORD build = os.dwBuildNumber & 0xFFFF;
    VersionData data;
    VS_FIXEDFILEINFO& fixed = data.fixed;
    fixed.dwSignature = VS_FFI_SIGNATURE;
    fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
    fixed.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
    fixed.dwFileOS = VOS_NT_WINDOWS32;
    fixed.dwFileType = VFT_DLL;
    fixed.dwFileVersionMS = fixed.dwProductVersionMS = (major << 16) | minor;
    fixed.dwFileVersionLS = fixed.dwProductVersionLS = build << 16;
    const std::wstring text = std::to_wstring(major) + L"." + std::to_wstring(minor) + L"." + std::to_wstring(build) + L".0";
    data.strings = {{L"FileVersion", text}, {L"OriginalFilename", L"kernel32.dll"}, {L"ProductVersion", text}};
    return data;
}

// The laid-out block of a file, or 0 with the error set.
std::optional<std::vector<unsigned char>> LoadBlock(LPCWSTR fileName)
{
    // Must come first: the name comparison below builds a string view, which a null pointer does
    // not allow.
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    // The whole name is compared, so a folder in front of it leads to the file branch below.
    if (IsSystemKernelName(fileName))
        return LayOut(SystemKernelVersion());
    std::wstring path(fileName);
    for (wchar_t& c : path)
        if (c == L'\\')
            c = L'/';
    std::string blob;
    // The reader's own error code is passed on, which lets a caller tell a missing file from one
    // without version information. A blob that was read but cannot be parsed gets a single code of
    // its own below.
    if (DWORD error = Win32::ReadElfSection(Win32::ToUtf8(path), kSectionName, kMaxBlob, blob); error != ERROR_SUCCESS) {
        SetLastError(error);
        return std::nullopt;
    }
    VersionData data;
    if (!ParseBlob(blob, data)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return std::nullopt;
    }
    return LayOut(data);
}

// Folds only the letters A to Z; other characters, such as accented letters, must match exactly.
bool EqualsNoCase(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i];
        wchar_t y = b[i];
        if (x >= L'A' && x <= L'Z')
            x = static_cast<wchar_t>(x - L'A' + L'a');
        if (y >= L'A' && y <= L'Z')
            y = static_cast<wchar_t>(y - L'A' + L'a');
        if (x != y)
            return false;
    }
    return true;
}

// Eight hex digits, either case.
std::optional<DWORD> ParseTranslationKey(std::wstring_view text)
{
    // Exactly eight digits fill the 32 bits, so the shifts below lose nothing. A key with a digit
    // missing, such as "040904b", is refused rather than padded.
    if (text.size() != 8)
        return std::nullopt;
    DWORD value = 0;
    for (wchar_t c : text) {
        int digit = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10 : c >= L'A' && c <= L'F' ? c - L'A' + 10 : -1;
        if (digit < 0)
            return std::nullopt;
        value = (value << 4) | static_cast<DWORD>(digit);
    }
    return value;
}

// Empty parts are dropped, so "\" yields no parts at all, which VerQueryValueW takes as the root
// query, and leading or doubled separators do not matter. The parts are views into the caller's
// text.
std::vector<std::wstring_view> SplitSubBlock(std::wstring_view text)
{
    std::vector<std::wstring_view> parts;
    std::size_t start = 0;
    // Runs one step past the last character, so that the final part is closed without a separator
    // after it.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == L'\\' || text[i] == L'/') {
            if (i > start)
                parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

} // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle)
{
    if (handle)
        *handle = 0;
    auto block = LoadBlock(fileName);
    // 0 can stand for failure because a block holds at least its header.
    return block ? static_cast<DWORD>(block->size()) : 0;
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD /*handle*/, DWORD length, LPVOID data)
{
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto block = LoadBlock(fileName);
    if (!block)
        return FALSE;
    // The file was read afresh, so this also catches a block that has grown since the caller asked
    // for its size. Nothing is copied in that case.
    if (length < block->size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(data, block->data(), block->size());
    return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length)
{
    if (!block || !subBlock || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *buffer = nullptr;
    if (length)
        *length = 0;
    // Copied out so that the fields can be checked without assuming an alignment for block. The
    // caller's buffer must hold at least a full header, since it is read before the magic is
    // known.
    BlockHeader header{};
    std::memcpy(&header, block, sizeof header);
    if (header.magic != kBlockMagic || header.size < sizeof header) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto* bytes = static_cast<const unsigned char*>(block);
    // Both results are set together here; the pointer leads into the caller's block, and no memory
    // is allocated that would need freeing.
    auto answer = [&](const void* p, std::size_t size) {
        *buffer = const_cast<void*>(p);
        if (length)
            *length = static_cast<UINT>(size);
        return TRUE;
    };

    const std::vector<std::wstring_view> parts = SplitSubBlock(subBlock);
    if (parts.empty())
        return answer(bytes + offsetof(BlockHeader, fixed), sizeof(VS_FIXEDFILEINFO));
    if (parts.size() == 2 && EqualsNoCase(parts[0], L"VarFileInfo") && EqualsNoCase(parts[1], L"Translation"))
        return answer(bytes + offsetof(BlockHeader, translation), sizeof header.translation);
    if (parts.size() == 3 && EqualsNoCase(parts[0], L"StringFileInfo")) {
        const DWORD translation = (DWORD{header.translation[0]} << 16) | header.translation[1];
        // A malformed key gives an empty optional, which equals no number, so it ends in the same
        // error as an unknown translation.
        if (ParseTranslationKey(parts[1]) == translation) {
            std::size_t pos = sizeof header;
            // The two lengths take 8 bytes, so that much must remain before they are read.
            for (DWORD i = 0; i < header.stringCount && pos + 8 <= header.size; ++i) {
                DWORD lengths[2];
                std::memcpy(lengths, bytes + pos, sizeof lengths);
                // Summed in 64 bits, because two 32-bit lengths could wrap. For "ProductName" and
                // "Hand made" this is 8 + (11 + 9 + 2) * 4 = 96 bytes.
                const std::uint64_t entry = 8 + (std::uint64_t{lengths[0]} + lengths[1] + 2) * sizeof(wchar_t);
                // The subtraction cannot go below zero, as the loop condition has just shown that
                // pos lies within size. An entry that reaches past the end stops the search.
                if (entry > header.size - pos)
                    break;
                const auto* name = reinterpret_cast<const wchar_t*>(bytes + pos + 8);
                const wchar_t* value = name + lengths[0] + 1;
                if (EqualsNoCase(std::wstring_view(name, lengths[0]), parts[2]))
                    return answer(value, lengths[1] + 1);
                pos += static_cast<std::size_t>(entry);
            }
        }
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return FALSE;
}
