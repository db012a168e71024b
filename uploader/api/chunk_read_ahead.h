#pragma once
// The next chunk of an upload, read from the source on a thread of its own
// while the current chunk is on its way. Between Start and Wait the source
// belongs to that thread. One thread serves every chunk of the upload.

#include "uploader/api/chunk_memory.h"

#include "platform/win32/types.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class IByteStream;

class ChunkReadAhead {
public:
    ChunkReadAhead() = default;
    ~ChunkReadAhead();
    ChunkReadAhead(const ChunkReadAhead&) = delete;
    ChunkReadAhead& operator=(const ChunkReadAhead&) = delete;

    // Reads count bytes from the source's position, which is offset. Without
    // a thread nothing is read ahead.
    void Start(IByteStream* source, ULONGLONG offset, DWORD count);
    // Waits for a read under way. A read the thread has not begun is given
    // up, the source untouched: the caller reads that chunk itself rather
    // than wait for a thread that has not had its turn.
    void Wait();
    // After Wait: the read gave count bytes at offset (the source stands after them).
    bool Holds(ULONGLONG offset, DWORD count) const;
    // The bytes when Holds(offset, count), else null; what was read is given up either way.
    ChunkMemory Take(ULONGLONG offset, DWORD count);
    // A chunk's buffer of size bytes, done with: the next Start reads into it
    // when it is large enough, so that the same pages serve every chunk.
    void Recycle(ChunkMemory buffer, DWORD size);

private:
    enum class State { Idle, Queued, Reading };
    void Run();

    std::thread m_thread;
    std::mutex m_mutex; // guards the state, the source and m_read
    std::condition_variable m_changed;
    State m_state = State::Idle;
    bool m_quit = false;
    IByteStream* m_source = nullptr;
    ChunkMemory m_data;
    ChunkMemory m_spare; // only the caller's thread touches it
    DWORD m_spareSize = 0;
    ULONGLONG m_offset = 0;
    DWORD m_count = 0;
    bool m_read = false; // all count bytes arrived
};
