#pragma once
// Byte sources and sinks under FFmpeg's AVIO: a file the kit opens itself
// (regular files only), a memory block, and a pull callback (an
// asynchronous reader's SyncRead). Names never reach libavformat, so no
// protocol is ever opened.

#include "platform/av/ffmpeg.h"
#include "platform/win32/errors.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace Av {

class Io {
public:
    // Reads up to size bytes at position into buffer: the bytes read, 0 at
    // the end, or a negative AVERROR.
    using PullFunction = std::function<int(std::int64_t position, std::uint8_t* buffer, int size)>;

    // A regular file for reading. HRESULT_FROM_WIN32 of the open's error;
    // E_INVALIDARG for a FIFO, device, folder or anything not a regular file
    // (refused without reading or waiting for a writer).
    static HRESULT OpenFile(const std::filesystem::path& path, std::unique_ptr<Io>& io);
    // A new or emptied regular file for writing (seekable).
    static HRESULT CreateFile(const std::filesystem::path& path, std::unique_ptr<Io>& io);
    // size bytes at data, not copied: they must outlive the Io.
    static HRESULT OpenMemory(const std::uint8_t* data, std::size_t size, std::unique_ptr<Io>& io);
    // A source of size bytes (negative: unknown, then not seekable by end).
    static HRESULT OpenPull(PullFunction pull, std::int64_t size, std::unique_ptr<Io>& io);

    virtual ~Io();
    Io(const Io&) = delete;
    Io& operator=(const Io&) = delete;

    AVIOContext* Context() const { return m_context; }
    // Once *stop is set, every read and seek fails with AVERROR_EXIT.
    void SetStop(const std::atomic<bool>* stop) { m_stop = stop; }
    bool Stopped() const { return m_stop && m_stop->load(); }

    // The first write error, for muxers that learn of it late.
    int WriteError() const { return m_writeError; }

protected:
    Io() = default;
    // Creates the AVIO context over this object's operations.
    HRESULT Attach(bool writable, bool seekable);

    virtual int Read(std::uint8_t* buffer, int size);
    virtual int Write(const std::uint8_t* buffer, int size);
    virtual std::int64_t Seek(std::int64_t offset, int whence) = 0;
    virtual std::int64_t Size() = 0;

private:
    static HRESULT OpenRegular(const std::filesystem::path& path, bool writable, std::unique_ptr<Io>& io);
    static int ReadPacket(void* opaque, std::uint8_t* buffer, int size);
    static int WritePacket(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t SeekPacket(void* opaque, std::int64_t offset, int whence);

    AVIOContext* m_context = nullptr;
    const std::atomic<bool>* m_stop = nullptr;
    int m_writeError = 0;
};

} // namespace Av
