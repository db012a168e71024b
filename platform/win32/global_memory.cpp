/*
 * Hands out heap memory as fixed or movable blocks and records each one in a process-wide table
 * behind one mutex. Allocation enters a block under its handle and, if it has memory, under its
 * first byte; the other calls find it through one of those two maps. Locking pins a movable block
 * by count, and resizing consults that count before it moves memory. Both maps change under the
 * same lock, so they agree whenever another thread looks.
 */
#include "platform/win32/global_memory.h"

#include "platform/win32/errors.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

// Size never exceeds capacity: a shrink lowers only size, so the block can later grow back to
// capacity in place. Data is null only while a movable block is empty, and locks stays 0 for fixed
// blocks.
struct Block {
    bool moveable = false;
    SIZE_T size = 0;
    SIZE_T capacity = 0;
    unsigned locks = 0;
    void* data = nullptr;
};

// Every live block by handle, and the handle of every block by its first byte.
// A fixed block's handle is its data pointer; a movable block's is the address
// of its Block record, which is never a data pointer.
struct Table {
    std::mutex mutex;
    std::unordered_map<void*, std::unique_ptr<Block>> byHandle;
    // An empty movable block has no entry here, since it has no first byte to be found by.
    std::unordered_map<const void*, void*> byData;
};

Table& Blocks()
{
    static Table* table = new Table; // lives until exit, past static destructors
    return *table;
}

// The caller must hold the table's mutex, and keep it while using the result: another thread could
// otherwise free the block.
Block* Find(Table& table, HGLOBAL memory)
{
    auto it = table.byHandle.find(memory);
    return it == table.byHandle.end() ? nullptr : it->second.get();
}

} // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
    const bool moveable = (flags & GMEM_MOVEABLE) != 0;
    void* data = nullptr;
    // A fixed block of zero bytes still gets one real byte, because its address has to serve as a
    // unique handle. Its capacity is recorded as 0 all the same.
    if (bytes > 0 || !moveable) {
        data = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
        if (!data) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    auto block = std::make_unique<Block>();
    block->moveable = moveable;
    block->size = bytes;
    block->capacity = bytes;
    block->data = data;
    // Taken before the record is moved into the map; moving the unique_ptr leaves the Block at the
    // same address, so the handle stays valid.
    HGLOBAL handle = moveable ? static_cast<HGLOBAL>(block.get()) : data;

    Table& table = Blocks();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (data)
        table.byData[data] = handle;
    table.byHandle.emplace(handle, std::move(block));
    return handle;
}

HGLOBAL GlobalFree(HGLOBAL memory)
{
    if (!memory)
        return nullptr;
    Table& table = Blocks();
    std::unique_ptr<Block> block;
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        auto it = table.byHandle.find(memory);
        if (it == table.byHandle.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return memory;
        }
        // Taking ownership out of the map keeps the record alive past the erase, so its data
        // pointer can still be read below.
        block = std::move(it->second);
        table.byHandle.erase(it);
        if (block->data)
            table.byData.erase(block->data);
    }
    // Freed only after both entries are gone. If the address were released first, another thread
    // could be given it and register it, and the erase would then drop the new block's entry.
    std::free(block->data);
    return nullptr;
}

LPVOID GlobalLock(HGLOBAL memory)
{
    Table& table = Blocks();
    std::lock_guard<std::mutex> lock(table.mutex);
    Block* block = Find(table, memory);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // An empty movable block returns null without counting a lock or setting an error, so there is
    // nothing to unlock afterwards.
    if (!block->data)
        return nullptr;
    if (block->moveable)
        ++block->locks;
    return block->data;
}

BOOL GlobalUnlock(HGLOBAL memory)
{
    Table& table = Blocks();
    std::lock_guard<std::mutex> lock(table.mutex);
    Block* block = Find(table, memory);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!block->moveable)
        return TRUE; // fixed blocks are always "locked"
    if (block->locks == 0) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    if (--block->locks > 0)
        return TRUE;
    // Reaching zero returns FALSE just as a failure does; clearing the last error is what lets a
    // caller tell them apart.
    SetLastError(NO_ERROR);
    return FALSE;
}

SIZE_T GlobalSize(HGLOBAL memory)
{
    Table& table = Blocks();
    std::lock_guard<std::mutex> lock(table.mutex);
    Block* block = Find(table, memory);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return block->size;
}

// Tries to stay in place first, then moves the bytes with realloc if the block may move. The mutex
// is held throughout, so no other call sees a half-updated block.
HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags)
{
    Table& table = Blocks();
    std::lock_guard<std::mutex> lock(table.mutex);
    Block* block = Find(table, memory);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const SIZE_T oldSize = block->size;
    // Works from the old size, not the capacity: a block of 100 bytes cut to 10 and grown to 50
    // gets bytes 10 to 49 cleared, though they were in use before. It reads the block's current
    // data pointer, so after a move it must run once that pointer is updated.
    auto zeroGrowth = [&] {
        if ((flags & GMEM_ZEROINIT) && bytes > oldSize)
            std::memset(static_cast<char*>(block->data) + oldSize, 0, bytes - oldSize);
    };

    // The flag matters only for fixed blocks; a movable block may move exactly when its lock count
    // is 0.
    const bool mayMove = block->moveable ? block->locks == 0 : (flags & GMEM_MOVEABLE) != 0;
    if (bytes <= block->capacity && (block->data || bytes == 0)) {
        // A locked movable block resized to zero takes the other branch and keeps its memory, so
        // pointers already handed out stay valid.
        if (block->moveable && bytes == 0 && block->locks == 0 && block->data) {
            table.byData.erase(block->data);
            std::free(block->data);
            block->data = nullptr;
            block->capacity = 0;
        } else {
            zeroGrowth();
        }
        block->size = bytes;
        return memory;
    }
    if (!mayMove) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The size is above zero here, as every zero-byte request was answered above. For an empty
    // movable block the old pointer is null and realloc acts as malloc. On failure the old memory
    // and its entries are untouched.
    void* data = std::realloc(block->data, bytes);
    if (!data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (block->data)
        table.byData.erase(block->data);
    block->data = data;
    block->capacity = bytes;
    zeroGrowth();
    block->size = bytes;
    if (block->moveable) {
        table.byData[data] = memory;
        return memory;
    }
    // A fixed block's handle is its address: re-key it.
    auto node = table.byHandle.extract(memory);
    // Changing the key of the extracted node keeps the same Block record, so its size and flags
    // carry over. The old handle is unknown from here on.
    node.key() = data;
    table.byHandle.insert(std::move(node));
    table.byData[data] = data;
    return data;
}

HGLOBAL GlobalHandle(LPCVOID pointer)
{
    Table& table = Blocks();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.byData.find(pointer);
    if (it == table.byData.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}
