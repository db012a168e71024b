#pragma once
// Track facts of MP4, M4A and QuickTime files from their box structure, with
// no decoder: handler type, duration, timescale, picture size, display
// matrix, codec and sample count per track.

#include "platform/win32/collections.h"
#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

#include <cstddef>
#include <string>
#include <vector>

// Bytes the reader walks: a file or a block of memory.
class Mp4ByteSource {
public:
    virtual ~Mp4ByteSource() = default;
    virtual ULONGLONG Length() const = 0;
    // Up to count bytes from position; fewer only at the end. May throw a
    // CFileException*.
    virtual std::size_t ReadAt(ULONGLONG position, void* buffer, std::size_t count) = 0;
};

class Mp4MemorySource : public Mp4ByteSource {
public:
    Mp4MemorySource(const void* data, std::size_t size) : m_data(static_cast<const BYTE*>(data)), m_size(size) {}
    ULONGLONG Length() const override { return m_size; }
    std::size_t ReadAt(ULONGLONG position, void* buffer, std::size_t count) override;

private:
    const BYTE* m_data;
    std::size_t m_size;
};

class CMp4InfoReader {
public:
    struct MP4TRACK {
        double duration = 0;   // seconds
        DWORD timescale = 0;   // units per second
        std::string handlerType;
        int width = 0;
        int height = 0;
        DWORD codec = 0;       // the first sample entry's format, a FourCC
        DWORD sampleCount = 0;
        int matrix[9] = {};    // as stored: 16.16 and 2.30 fixed point
    };

    // Bounds on what a file can make the reader do.
    static constexpr std::size_t kMaxDepth = 16;
    static constexpr INT_PTR kMaxTracks = 1024;
    static constexpr ULONGLONG kMaxBoxes = 1000000;

    // FALSE only when the file cannot be opened for reading with writers
    // shut out.
    BOOL Open(CString path);
    // Walks any source; the tracks read before a read error are kept.
    void Read(Mp4ByteSource& source);

    BOOL HasVideo() const;
    BOOL HasAudio() const;
    DWORD GetVideoCodec() const;
    void GetVideoSize(int& width, int& height) const;
    double GetVideoDuration() const;
    double GetVideoFrameRate() const;
    // The last video track's matrix; matrix is untouched without one.
    void GetVideoMatrix(int matrix[9]) const;
    double GetAudioDuration() const;
    DWORD GetAudioTimescale() const;

    const CArray<MP4TRACK>& GetTracks() const { return m_tracks; }

private:
    struct BoxHeader {
        ULONGLONG size = 0;
        char type[5] = {};
    };
    enum class HeaderRead { ok, end, shortRead };

    BOOL WalkBoxes(ULONGLONG amount);
    HeaderRead ReadBoxHeader(BoxHeader& header, ULONGLONG& payload, ULONGLONG& consumed);
    // Handles the box at the top of the stack; TRUE when it is a container to
    // walk. payloadLeft shrinks by what was read.
    bool HandleBox(ULONGLONG& payloadLeft);
    bool IsContainer() const;

    std::size_t ReadBytes(void* buffer, std::size_t count);
    // Reads up to count bytes of the payload into m_scratch.
    std::size_t ReadPayload(std::size_t count, ULONGLONG& payloadLeft);
    void Skip(ULONGLONG count);
    MP4TRACK* LastTrack();

    void ParseTrackHeader(std::size_t size);
    void ParseMediaHeader(std::size_t size);

    const MP4TRACK* FirstTrack(const char* handler) const;

    CArray<MP4TRACK> m_tracks;
    std::vector<BoxHeader> m_stack;
    std::string m_path;

    Mp4ByteSource* m_source = nullptr;
    ULONGLONG m_length = 0;
    ULONGLONG m_position = 0;
    ULONGLONG m_boxes = 0;
    bool m_stopped = false;
    std::vector<BYTE> m_buffer;
    ULONGLONG m_bufferStart = 0;
    std::size_t m_bufferLength = 0;
    BYTE m_scratch[96] = {};
};
