#pragma once
// The engine's files: checks of the temporary folder, files created only
// when new, WAV files written as they are made and read back tolerantly.
#include "platform/outside/qvxrec3/audio_format.h"
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Qvxrec3 {

// A real directory (no link) owned by the calling user.
bool IsOwnedDirectory(const std::filesystem::path& folder);
// A prefix holding no "/", "\" or "..".
bool IsSafePrefix(const std::wstring& prefix);
// Opens a new file (O_EXCL|O_NOFOLLOW, mode 0600); -1 and errno otherwise.
int CreateNewFile(const std::filesystem::path& path);
// Whether a failed write of need bytes at size came from a full disk, a
// quota or the process's file size limit.
bool IsDiskFull(int error);
bool WouldExceedSpace(const std::filesystem::path& file, std::uint64_t size, std::uint64_t need);
// fsyncs part and renames it to path; false (part removed) on failure.
bool CommitFile(const std::filesystem::path& part, const std::filesystem::path& path);
std::uint64_t FileSize(const std::filesystem::path& path);
inline DWORD Saturated(std::uint64_t size) { return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(size); }

// A WAV file whose header goes out at Create with placeholder sizes, and
// whose sizes are patched at Close.
class WaveWriter {
public:
    WaveWriter() = default;
    ~WaveWriter();
    WaveWriter(const WaveWriter&) = delete;
    WaveWriter& operator=(const WaveWriter&) = delete;
    // 0, or errno. exclusive: only a new file; otherwise one left there is
    // truncated. Either way the file is readable by this user alone.
    int Create(const std::filesystem::path& path, const AudioFormat& format, bool exclusive);
    // 0, or errno (the bytes may be partly written).
    int Write(const void* data, std::size_t size);
    int Close();
    bool IsOpen() const { return m_fd >= 0; }
    std::uint64_t Size() const { return m_size; }
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::uint64_t m_dataOffset = 0;
};

// What a WAV file holds: its format record and where its data lies. Sizes
// of 0 or past the end mean "to the end"; the data is cut to whole blocks.
struct WaveContents {
    std::vector<std::uint8_t> format;   // WAVEFORMATEX and its extra bytes
    std::uint64_t dataOffset = 0;
    std::uint64_t dataSize = 0;
    const WAVEFORMATEX& Wave() const { return *reinterpret_cast<const WAVEFORMATEX*>(format.data()); }
};
// false for no RIFF/WAVE, no usable fmt, or no data chunk.
bool ReadWave(const std::filesystem::path& path, WaveContents& contents);
bool ReadWave(const std::uint8_t* bytes, std::size_t size, WaveContents& contents);

} // namespace Qvxrec3
