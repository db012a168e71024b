#pragma once
// Memory for an upload's chunk. A chunk of megabytes is mapped in 2 MiB
// pages where the system allows it: touched the first time it then costs a
// page fault per 2 MiB instead of one per 4 KiB, which on a virtual machine
// can take longer than sending the chunk.

#include "platform/win32/types.h"

#include <cstddef>
#include <memory>

class ChunkMemoryRelease {
public:
    ChunkMemoryRelease() = default;
    explicit ChunkMemoryRelease(size_t mapped) : m_mapped(mapped) {}
    void operator()(BYTE* bytes) const;

private:
    size_t m_mapped = 0; // the mapping's length; 0 for memory of the heap
};

using ChunkMemory = std::unique_ptr<BYTE[], ChunkMemoryRelease>;

// size bytes (at least one), not zero-filled; null when there is no memory.
ChunkMemory AllocateChunkMemory(size_t size);
