#include "platform/ui/window_table.h"

#include "platform/ui/thread_queue.h"
#include "platform/win32/errors.h"
#include "platform/win32/thread.h"

#include <algorithm>
#include <deque>

namespace Ui::Detail {
namespace {

constexpr std::size_t kMaxSlots = 0xFFFF;
constexpr std::size_t kReuseDelay = 256;   // freed slots wait before reuse

struct Slot {
    WORD generation = 1;
    WindowPtr window;
};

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

bool Decode(HWND handle, WORD* index, WORD* generation)
{
    const auto value = reinterpret_cast<ULONG_PTR>(handle);
    if (value > 0xFFFFFFFFu)
        return false;
    *index = static_cast<WORD>(value & 0xFFFF);
    *generation = static_cast<WORD>(value >> 16);
    return *index != 0 && *generation != 0;
}

} // namespace

Window* FindLocked(HWND handle) { return FindSharedLocked(handle).get(); }

WindowPtr FindSharedLocked(HWND handle)
{
    WORD index, generation;
    if (!Decode(handle, &index, &generation))
        return nullptr;
    Table& table = TheTable();
    if (index >= table.slots.size())
        return nullptr;
    const Slot& slot = table.slots[index];
    if (slot.generation != generation || !slot.window || slot.window->dead)
        return nullptr;
    return slot.window;
}

HWND InsertLocked(const WindowPtr& window)
{
    Table& table = TheTable();
    WORD index;
    if (table.free.size() > kReuseDelay || (table.slots.size() >= kMaxSlots && !table.free.empty())) {
        index = table.free.front();
        table.free.pop_front();
    } else if (table.slots.size() < kMaxSlots) {
        index = static_cast<WORD>(table.slots.size());
        table.slots.emplace_back();
    } else {
        return nullptr;
    }
    Slot& slot = table.slots[index];
    slot.window = window;
    window->handle =
        reinterpret_cast<HWND>(static_cast<ULONG_PTR>((static_cast<DWORD>(slot.generation) << 16) | index));
    return window->handle;
}

void RemoveLocked(Window& window)
{
    WORD index, generation;
    if (!Decode(window.handle, &index, &generation))
        return;
    Table& table = TheTable();
    if (index >= table.slots.size())
        return;
    Slot& slot = table.slots[index];
    if (slot.generation != generation || slot.window.get() != &window)
        return;
    window.dead = true;
    slot.window.reset();
    slot.generation = static_cast<WORD>(slot.generation == 0xFFFF ? 1 : slot.generation + 1);
    table.free.push_back(index);
}

std::vector<WindowPtr>& TopLevelsLocked() { return TheTable().topLevels; }
std::vector<WindowPtr>& MessageOnlyLocked() { return TheTable().messageOnly; }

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

void UnlinkLocked(Window& window)
{
    auto& siblings = SiblingsLocked(window);
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                  [&](const WindowPtr& w) { return w.get() == &window; }),
                   siblings.end());
}

Window* TopLevelLocked(Window* window)
{
    while (window && window->parent)
        window = window->parent;
    return window;
}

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
