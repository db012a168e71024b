#pragma once
// Appends bytes to a file on disk; AppendData and the bench sink both write
// through it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace Vorlane::OvantaServer {

class FileAppender {
public:
    FileAppender() = default;
    ~FileAppender();
    FileAppender(const FileAppender&) = delete;
    FileAppender& operator=(const FileAppender&) = delete;

    // Opens for appending; truncate empties the file first.
    bool Open(const std::filesystem::path& path, bool truncate, std::string& error);
    bool Append(std::string_view bytes, std::string& error);
    void Close();
    uint64_t Written() const { return m_written; }

private:
    int m_fd = -1;
    uint64_t m_written = 0;
};

// Writes bytes into the existing file at path from offset on; on failure the
// file is cut back to offset.
bool WriteAt(const std::filesystem::path& path, uint64_t offset, std::string_view bytes, std::string& error);

// Size of a file on disk, 0 when it does not exist.
uint64_t FileSizeOnDisk(const std::filesystem::path& path);

// Writes a whole file through a temporary file and a rename.
bool ReplaceFile(const std::filesystem::path& path, std::string_view bytes, std::string& error);

} // namespace Vorlane::OvantaServer
