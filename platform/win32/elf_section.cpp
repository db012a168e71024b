/*
 * Finds a section by name in an ELF64 file and copies its bytes out, using positioned reads only.
 * ReadElfSection goes from the file header to the section table, from there to the name table, and
 * then scans the sections in order. Each offset and count taken from the file is checked before it
 * is used to read or allocate, because the file may be malformed.
 */
#include "platform/win32/elf_section.h"

#include "platform/win32/errors.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Limits that keep a malformed file from asking for absurd amounts of memory.
constexpr std::uint64_t kMaxSections = 1u << 20;
constexpr std::uint64_t kMaxNameTable = 16u << 20;

// A read-only file read by offset, every read checked against its size.
class ElfFile {
public:
    explicit ElfFile(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ElfFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ElfFile(const ElfFile&) = delete;
    ElfFile& operator=(const ElfFile&) = delete;

    // ERROR_SUCCESS, or why the file cannot be read.
    DWORD Open()
    {
        // The open was tried in the constructor and errno still holds its reason, so call Open
        // directly after construction.
        if (m_fd < 0)
            return errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : Win32::ErrorFromErrno(errno);
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
            return ERROR_BAD_FORMAT;
        // Until this is set the size is 0, and reads of any bytes are refused.
        m_size = static_cast<std::uint64_t>(st.st_size);
        return ERROR_SUCCESS;
    }

    bool Contains(std::uint64_t offset, std::uint64_t length) const
    {
        // Written as a subtraction because offset + length could wrap around. With a size of 100,
        // offset 90 and length 20 compare 20 with 10 and fail.
        return offset <= m_size && length <= m_size - offset;
    }

    bool Read(std::uint64_t offset, std::uint64_t length, void* out) const
    {
        if (!Contains(offset, length))
            return false;
        auto* p = static_cast<char*>(out);
        while (length > 0) {
            const ssize_t n = ::pread(m_fd, p, length, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means the file ended early, for instance because it shrank after Open. Treating
            // it as failure also keeps the loop from running forever.
            if (n <= 0)
                return false;
            p += n;
            offset += static_cast<std::uint64_t>(n);
            length -= static_cast<std::uint64_t>(n);
        }
        return true;
    }

    std::uint64_t Size() const { return m_size; }

private:
    int m_fd;
    std::uint64_t m_size = 0;
};

} // namespace

namespace Win32 {

DWORD ReadElfSection(const std::string& path, const char* name, std::uint64_t maxBytes, std::string& bytes)
{
    ElfFile file(path);
    if (DWORD error = file.Open(); error != ERROR_SUCCESS)
        return error;

    Elf64_Ehdr header{};
    if (!file.Read(0, sizeof header, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != (std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB))
        return ERROR_BAD_FORMAT;
    // Entries may be larger than Elf64_Shdr, as the file's own entry size is used as the stride,
    // but smaller ones would overlap.
    if (header.e_shoff == 0 || header.e_shentsize < sizeof(Elf64_Shdr))
        return ERROR_BAD_FORMAT;

    auto sectionHeader = [&](std::uint64_t index, Elf64_Shdr& out) {
        return file.Read(header.e_shoff + index * header.e_shentsize, sizeof out, &out);
    };
    // Counts past 0xff00 live in the first section header.
    std::uint64_t count = header.e_shnum;
    std::uint64_t namesIndex = header.e_shstrndx;
    if (count == 0 || namesIndex == SHN_XINDEX) {
        Elf64_Shdr first{};
        if (!sectionHeader(0, first))
            return ERROR_BAD_FORMAT;
        if (count == 0)
            count = first.sh_size;
        if (namesIndex == SHN_XINDEX)
            namesIndex = first.sh_link;
    }
    // The offset is compared with the size first so that the subtraction cannot wrap. For a
    // 1000-byte file with its table at 800 and 64-byte entries, 200 / 64 allows at most 3
    // sections.
    if (count == 0 || count > kMaxSections || header.e_shoff > file.Size() ||
        count > (file.Size() - header.e_shoff) / header.e_shentsize || namesIndex >= count)
        return ERROR_BAD_FORMAT;

    // The size is limited and checked against the file before a string of that length is
    // allocated.
    Elf64_Shdr namesHeader{};
    if (!sectionHeader(namesIndex, namesHeader) || namesHeader.sh_type == SHT_NOBITS ||
        namesHeader.sh_size > kMaxNameTable || !file.Contains(namesHeader.sh_offset, namesHeader.sh_size))
        return ERROR_BAD_FORMAT;
    std::string names(namesHeader.sh_size, '\0');
    if (!file.Read(namesHeader.sh_offset, names.size(), names.data()))
        return ERROR_BAD_FORMAT;

    // Including the NUL makes the match exact: ".data" does not match ".data1".
    const std::string_view wanted(name, std::strlen(name) + 1); // with its NUL
    for (std::uint64_t i = 0; i < count; ++i) {
        Elf64_Shdr section{};
        if (!sectionHeader(i, section))
            return ERROR_BAD_FORMAT;
        // The offset test comes first because compare throws when the position lies beyond the
        // string.
        if (section.sh_name >= names.size() || names.compare(section.sh_name, wanted.size(), wanted) != 0)
            continue;
        // The first section with the name decides. If its bytes cannot be used, later ones of the
        // same name are not tried.
        if (section.sh_type == SHT_NOBITS || section.sh_size > maxBytes ||
            !file.Contains(section.sh_offset, section.sh_size))
            return ERROR_RESOURCE_DATA_NOT_FOUND;
        bytes.assign(section.sh_size, '\0');
        if (!file.Read(section.sh_offset, bytes.size(), bytes.data()))
            return ERROR_RESOURCE_DATA_NOT_FOUND;
        return ERROR_SUCCESS;
    }
    return ERROR_RESOURCE_TYPE_NOT_FOUND;
}

} // namespace Win32
