/*
 * Hands out chunk buffers, from the heap below 2 MiB and from an aligned anonymous mapping above.
 * The deleter inside each pointer carries the mapped length, which decides between munmap and
 * delete[].
 */
#include "uploader/api/chunk_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace {

constexpr size_t kLargePage = size_t(2) << 20;

} // namespace

void ChunkMemoryRelease::operator()(BYTE* bytes) const
{
    if (!bytes)
        return;
    if (m_mapped)
        munmap(bytes, m_mapped);
    else
        delete[] bytes;
}

ChunkMemory AllocateChunkMemory(size_t size)
{
    // A size of 0 still gets one byte, so null means only that there is no memory.
    if (size < kLargePage)
        return ChunkMemory(new (std::nothrow) BYTE[size ? size : 1]);
    const size_t length = (size + kLargePage - 1) / kLargePage * kLargePage;
    // Mapped a large page longer, then cut to a run of whole large pages.
    void* mapped = mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return ChunkMemory(new (std::nothrow) BYTE[size]);
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    // For 5 MiB, length is 6 MiB and 8 are mapped. From a start at 3 MiB, aligned is 4 MiB: 1 MiB
    // is cut in front and 1 MiB behind.
    const uintptr_t aligned = (start + kLargePage - 1) & ~(uintptr_t(kLargePage) - 1);
    if (aligned > start)
        munmap(mapped, aligned - start);
    if (const size_t tail = start + length + kLargePage - (aligned + length))
        munmap(reinterpret_cast<void*>(aligned + length), tail);
    // Without large pages the mapping serves in small ones.
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return ChunkMemory(reinterpret_cast<BYTE*>(aligned), ChunkMemoryRelease(length));
}
