/*
 * Keeps a system menu for each window that has asked for one. GetSystemMenu creates it on first
 * request and hands out the same handle until a revert or the window's end drops it.
 * IsSystemCloseEnabled reads the state of the close item from that menu, so greying the item is
 * what blocks closing. One mutex guards the map in both.
 */
#include "platform/ui/menus.h"

#include "platform/ui/messages.h"
#include "platform/ui/window.h"

#include <map>
#include <mutex>

namespace {

std::mutex g_lock;
std::map<HWND, HMENU> g_menus;

HMENU MakeSystemMenu()
{
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, SC_RESTORE, L"&Restore");
    AppendMenuW(menu, MF_STRING, SC_MOVE, L"&Move");
    AppendMenuW(menu, MF_STRING, SC_SIZE, L"&Size");
    AppendMenuW(menu, MF_STRING, SC_MINIMIZE, L"Mi&nimize");
    AppendMenuW(menu, MF_STRING, SC_MAXIMIZE, L"Ma&ximize");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, SC_CLOSE, L"&Close\tAlt+F4");
    return menu;
}

// Drops the menus of windows that went away.
void Sweep()
{
    // Erasing gives the next iterator, so the loop advances by itself only when it keeps an entry.
    for (auto it = g_menus.begin(); it != g_menus.end();) {
        if (!IsWindow(it->first)) {
            DestroyMenu(it->second);
            it = g_menus.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

HMENU GetSystemMenu(HWND window, BOOL revert)
{
    if (!IsWindow(window))
        return nullptr;
    std::lock_guard<std::mutex> lock(g_lock);
    Sweep();
    auto it = g_menus.find(window);
    // Reverting just forgets the menu; the next plain request builds a fresh one. Handles obtained
    // earlier are dead after this.
    if (revert) {
        if (it != g_menus.end()) {
            DestroyMenu(it->second);
            g_menus.erase(it);
        }
        return nullptr;
    }
    if (it == g_menus.end())
        it = g_menus.emplace(window, MakeSystemMenu()).first;
    return it->second;
}

BOOL IsSystemCloseEnabled(HWND window)
{
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_menus.find(window);
    // A window that never asked for its menu cannot have greyed the item, so close counts as
    // enabled.
    if (it == g_menus.end() || !IsWindow(window))
        return TRUE;
    // 0xFFFFFFFF means the item was not found. It has all bits set, so it must be tested before
    // the mask.
    const UINT state = GetMenuState(it->second, SC_CLOSE, MF_BYCOMMAND);
    return state == 0xFFFFFFFFu || !(state & (MF_GRAYED | MF_DISABLED));
}
