#pragma once
// Writes AVI 1.0 files of one video and/or one audio stream:
//
//   RIFF 'AVI ' { LIST hdrl { avih, LIST strl { strh, strf } per stream },
//                 JUNK to a 4 KiB boundary, LIST movi { chunks }, idx1 }
//
// The headers go out in the first write, each chunk in one write, and the
// counts and sizes are patched at Close, so the file of a writer that was
// killed holds every whole chunk for the reader to find. The file is held
// exclusively while it is written. A chunk that would take the file and its
// index past 2^31 - 1 bytes is refused; the file still closes readable.

#include "platform/vfw/avi_format.h"
#include "platform/vfw/riff.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace Vfw {

inline constexpr std::uint64_t kAviMaxFileSize = 0x7FFFFFFFu;

class AviWriter {
public:
    // sizeLimit: the largest file written, index included.
    explicit AviWriter(std::uint64_t sizeLimit = kAviMaxFileSize) : m_sizeLimit(sizeLimit) {}
    ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    HRESULT Create(const std::filesystem::path& path);

    // Before the first chunk. handler: the codec's FOURCC, 0 for BI_RGB.
    HRESULT AddVideoStream(const BITMAPINFOHEADER& format, FOURCC handler, DWORD rate, DWORD scale);
    // format is followed by its cbSize extra bytes.
    HRESULT AddAudioStream(const WAVEFORMATEX& format);

    HRESULT WriteVideoFrame(const void* data, DWORD size, bool keyFrame);
    // Whole blocks of the audio format.
    HRESULT WriteAudio(const void* data, DWORD size);

    // Writes the index and patches the headers; also after a refused write.
    HRESULT Close();

    DWORD VideoFrames() const { return m_video ? m_video->count : 0; }
    DWORD AudioBlocks() const { return m_audio ? m_audio->count : 0; }

private:
    struct Stream {
        unsigned number = 0;
        FOURCC chunkId = 0;
        AVIStreamHeader header{};
        std::vector<std::uint8_t> format;
        DWORD count = 0;        // frames or blocks
        DWORD largest = 0;
        std::uint64_t headerOffset = 0; // of the strh data
    };

    HRESULT WriteHeaders();
    HRESULT WriteChunk(Stream& stream, const void* data, DWORD size, DWORD flags, DWORD units);
    HRESULT Patch();

    std::uint64_t m_sizeLimit;
    RiffFileWriter m_file;
    std::optional<Stream> m_video, m_audio;
    bool m_headersWritten = false;
    bool m_failed = false;
    std::uint64_t m_mainHeaderOffset = 0;
    std::uint64_t m_moviOffset = 0; // of the "LIST" header
    MainAVIHeader m_main{};
    std::vector<AVIINDEXENTRY> m_index;
};

} // namespace Vfw
