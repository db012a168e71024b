/*
 * Maps window handles to shared window records and keeps the lists and geometry helpers built on
 * them. Inserting a window picks a slot and encodes its index, generation and process tag into the
 * handle; lookups decode the index and then demand that the whole handle match. Removal marks the
 * record dead and advances the generation, so old handles stop resolving while holders of a
 * reference keep the memory. Functions ending in Locked expect the UI lock to be held; Find takes
 * it itself.
 */
#include "platform/ui/window_table.h"

#include "platform/ui/thread_queue.h"
#include "platform/ui/ui_process_table.h"
#include "platform/ui/window_handles.h"
#include "platform/win32/errors.h"
#include "platform/win32/thread.h"

#include <algorithm>
#include <deque>

namespace Ui::Detail {
namespace {

// Indexes run from 0 to kMaxIndex, and the unused slot 0 counts towards the size.
constexpr std::size_t kMaxSlots = kMaxIndex + 1;
constexpr std::size_t kReuseDelay = 256;   // freed slots wait before reuse

// The generation is part of the handle and changes at each removal, so two windows that use one
// slot in turn get different handles.
struct Slot {
    WORD generation = 1;
    WindowPtr window;
};

// Freed indexes queue first in, first out, so the slot that has been free longest is reused first.
struct Table {
    std::vector<Slot> slots{1};   // slot 0 is never used
    std::deque<WORD> free;
    std::vector<WindowPtr> topLevels;
    std::vector<WindowPtr> messageOnly;
};

Table& TheTable()
{
    static Table* table = new Table;   // lives as long as the process
    return *table;
}

} // namespace

Window* FindLocked(HWND handle) { return FindSharedLocked(handle).get(); }

// A handle resolves only to the window it was made for: the process tag is
// part of it, so a window made before this process changed slots keeps its
// handle and a handle of another process never matches.
WindowPtr FindSharedLocked(HWND handle)
{
    HandleParts parts;
    if (!DecodeHandle(handle, &parts))
        return nullptr;
    Table& table = TheTable();
    if (parts.index >= table.slots.size())
        return nullptr;
    const Slot& slot = table.slots[parts.index];
    // The index only finds the slot; comparing the full handle also checks generation and process
    // tag.
    if (!slot.window || slot.window->dead || slot.window->handle != handle)
        return nullptr;
    return slot.window;
}

HWND InsertLocked(const WindowPtr& window)
{
    Table& table = TheTable();
    WORD index;
    // A slot is reused once more than 256 wait, or earlier when the table cannot grow. In a fresh
    // table that creates and destroys one window at a time, slots 1 to 257 are used first and the
    // 258th window gets slot 1 with generation 2.
    if (table.free.size() > kReuseDelay || (table.slots.size() >= kMaxSlots && !table.free.empty())) {
        index = table.free.front();
        table.free.pop_front();
    } else if (table.slots.size() < kMaxSlots) {
        index = static_cast<WORD>(table.slots.size());
        table.slots.emplace_back();
    } else {
        return nullptr;
    }
    // Taken only after emplace_back, which can move the slots and would leave an earlier reference
    // dangling.
    Slot& slot = table.slots[index];
    slot.window = window;
    const ProcessTag tag = OwnProcessTag();
    window->handle = EncodeHandle(HandleParts{index, slot.generation, tag.slot, tag.epoch});
    return window->handle;
}

void RemoveLocked(Window& window)
{
    HandleParts parts;
    if (!DecodeHandle(window.handle, &parts))
        return;
    Table& table = TheTable();
    if (parts.index >= table.slots.size())
        return;
    Slot& slot = table.slots[parts.index];
    // A repeated removal stops here, so an index cannot enter the free queue twice.
    if (slot.window.get() != &window)
        return;
    // Set before the reset, which may drop the last reference; the window must not be touched
    // after that.
    window.dead = true;
    slot.window.reset();
    // Wraps to 1, so generation 0 is never issued.
    slot.generation = static_cast<WORD>(slot.generation >= kMaxGeneration ? 1 : slot.generation + 1);
    table.free.push_back(static_cast<WORD>(parts.index));
}

std::vector<WindowPtr>& TopLevelsLocked() { return TheTable().topLevels; }
std::vector<WindowPtr>& MessageOnlyLocked() { return TheTable().messageOnly; }

// Returns references of its own, in slot order, so the caller can go on while windows are removed
// from the table.
std::vector<WindowPtr> WindowsOfThreadLocked(DWORD threadId)
{
    std::vector<WindowPtr> result;
    for (const Slot& slot : TheTable().slots)
        if (slot.window && !slot.window->dead && slot.window->threadId == threadId)
            result.push_back(slot.window);
    return result;
}

std::vector<WindowPtr>& SiblingsLocked(Window& window)
{
    if (window.parent)
        return window.parent->children;
    return window.messageOnly ? TheTable().messageOnly : TheTable().topLevels;
}

// Takes the window out of its z-order list only; its handle and its parent pointer stay as they
// are.
void UnlinkLocked(Window& window)
{
    auto& siblings = SiblingsLocked(window);
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                  [&](const WindowPtr& w) { return w.get() == &window; }),
                   siblings.end());
}

// Climbs parents, not owners: an owned popup is its own top level. Null gives null.
Window* TopLevelLocked(Window* window)
{
    while (window && window->parent)
        window = window->parent;
    return window;
}

// Each rect is relative to the parent's client area, so every level adds its position and its
// client offset. A frameless child at (10, 10) in a window at (100, 100) with client offset (8,
// 31) gives (118, 141).
POINT ClientOriginLocked(const Window& window)
{
    POINT p{window.rect.left + window.client.left, window.rect.top + window.client.top};
    for (const Window* w = window.parent; w; w = w->parent) {
        p.x += w->rect.left + w->client.left;
        p.y += w->rect.top + w->client.top;
    }
    return p;
}

RECT ScreenRectLocked(const Window& window)
{
    RECT r = window.rect;
    // A top-level rect is in screen coordinates already.
    if (window.parent) {
        const POINT origin = ClientOriginLocked(*window.parent);
        r.left += origin.x;
        r.right += origin.x;
        r.top += origin.y;
        r.bottom += origin.y;
    }
    return r;
}

bool ReallyVisibleLocked(const Window& window)
{
    for (const Window* w = &window; w; w = w->parent)
        if (!w->IsVisible())
            return false;
    return true;
}

WindowPtr Find(HWND handle)
{
    UiLock lock;
    WindowPtr window = FindSharedLocked(handle);
    if (!window) {
        lock.unlock();
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    }
    return window;
}

bool IsOwnThread(const Window& window) { return window.threadId == GetCurrentThreadId(); }

} // namespace Ui::Detail
