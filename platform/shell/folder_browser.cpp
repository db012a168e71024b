/*
 * Plays a folder browser without a user: SHBrowseForFolderW takes the waiting script, feeds its
 * selections to the caller's callback and returns the accepted folder as an item list. The
 * callback talks back by sending messages to a hidden window, whose procedure changes the state of
 * the browser its thread is showing. A script must be set before the call and serves one browser;
 * what happened is added to a list of records.
 */
#include "platform/shell/folder_browser.h"

#include "platform/ui/message_queue.h"
#include "platform/ui/messages.h"
#include "platform/ui/styles.h"
#include "platform/ui/window.h"
#include "platform/win32/errors.h"
#include "platform/win32/folders.h"

#include <cstring>
#include <cwchar>
#include <mutex>

namespace {

constexpr const wchar_t* kClassName = L"VorlaneFolderBrowser";

// Guards the script, its flag and the records. It is not held while a callback runs, so a callback
// may set a script or open another browser.
std::mutex g_mutex;
Win32::FolderBrowserScript g_script;
bool g_scripted = false;
std::vector<Win32::FolderBrowserRecord> g_records;

// The browser's state, kept with its window.
struct BrowserState {
    std::wstring selection;
    bool hasSelection = false;
    bool okEnabled = true;
    Win32::FolderBrowserRecord record;
};

// Our item lists are the shell's: a path item has the layout of those
// SHGetSpecialFolderLocation makes ([cb][tag][path with NUL], then a 0
// terminator); the tag is read from one of them.
std::vector<BYTE> ItemTag()
{
    static std::vector<BYTE> tag;
    static std::once_flag once;
    std::call_once(once, [] {
        PIDLIST_ABSOLUTE list = nullptr;
        wchar_t path[MAX_PATH] = {};
        // The profile folder serves as a sample whose path is known, so the bytes between size and
        // path can be cut out. With cb 30 and a path of 20 bytes, the tag is the 8 bytes from 2 to
        // 10.
        if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, CSIDL_PROFILE, &list)) && list
            && SHGetPathFromIDListW(list, path)) {
            USHORT cb = 0;
            std::memcpy(&cb, list, sizeof cb);
            const std::size_t pathBytes = (std::wcslen(path) + 1) * sizeof(wchar_t);
            if (cb > sizeof cb + pathBytes) {
                const auto* bytes = reinterpret_cast<const BYTE*>(list);
                tag.assign(bytes + sizeof cb, bytes + cb - pathBytes);
            }
        }
        IMalloc* allocator = nullptr;
        if (list && SUCCEEDED(SHGetMalloc(&allocator)) && allocator)
            allocator->Free(list);
    });
    return tag;
}

// A path item, or (empty path) an item of a virtual folder without one.
PIDLIST_ABSOLUTE MakeItem(const std::wstring& path)
{
    // This is a copy, so changing it below leaves the cached tag intact. Without a tag no item can
    // be made and the browser returns null.
    std::vector<BYTE> tag = ItemTag();
    if (tag.empty())
        return nullptr;
    // Flipping all bits changes the byte whatever its value, so the tag no longer matches that of
    // a path item.
    if (path.empty())
        tag[0] ^= 0xFF; // no path item
    const std::size_t pathBytes = path.empty() ? sizeof(wchar_t) : (path.size() + 1) * sizeof(wchar_t);
    const std::size_t itemSize = sizeof(USHORT) + tag.size() + pathBytes;
    IMalloc* allocator = nullptr;
    // The item's size must fit its USHORT field, which limits an item to 65535 bytes.
    if (FAILED(SHGetMalloc(&allocator)) || !allocator || itemSize > 0xFFFF)
        return nullptr;
    // The extra USHORT is the list's terminator; it is zeroed below and not counted in cb.
    auto* block = static_cast<BYTE*>(allocator->Alloc(itemSize + sizeof(USHORT)));
    if (!block)
        return nullptr;
    std::memset(block, 0, itemSize + sizeof(USHORT));
    const USHORT cb = static_cast<USHORT>(itemSize);
    std::memcpy(block, &cb, sizeof cb);
    std::memcpy(block + sizeof cb, tag.data(), tag.size());
    if (!path.empty())
        std::memcpy(block + sizeof cb + tag.size(), path.c_str(), pathBytes);
    return reinterpret_cast<PIDLIST_ABSOLUTE>(block);
}

void FreeItem(PIDLIST_ABSOLUTE item)
{
    IMalloc* allocator = nullptr;
    if (item && SUCCEEDED(SHGetMalloc(&allocator)) && allocator)
        allocator->Free(item);
}

// SHBrowseForFolderW saves and restores this, so a callback can open a browser inside another.
thread_local BrowserState* g_current = nullptr; // the browser this thread shows

LRESULT BrowserProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (g_current) {
        // Only the string form is handled, which a non-zero wParam marks. The first selection sent
        // is recorded as the initial one; later ones just replace the selection.
        if (message == BFFM_SETSELECTIONW && wParam && lParam) {
            g_current->selection = reinterpret_cast<const wchar_t*>(lParam);
            g_current->hasSelection = true;
            if (g_current->record.initialSelection.empty())
                g_current->record.initialSelection = g_current->selection;
            return 0;
        }
        if (message == BFFM_ENABLEOK) {
            g_current->okEnabled = lParam != 0;
            return 0;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterBrowserClass()
{
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = BrowserProcedure;
        windowClass.lpszClassName = kClassName;
        return RegisterClassExW(&windowClass) != 0;
    }();
    return registered;
}

} // namespace

PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW info)
{
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Win32::FolderBrowserScript script;
    bool scripted = false;
    {
        // Taken and cleared under one lock, so two browsers opened at once cannot both play the
        // same script.
        std::lock_guard<std::mutex> guard(g_mutex);
        script = g_script;
        scripted = g_scripted;
        g_scripted = false;
        g_script = {};
    }
    BrowserState state;
    state.record.title = info->lpszTitle ? info->lpszTitle : L"";
    state.record.flags = info->ulFlags;
    if (!RegisterBrowserClass())
        return nullptr;
    HWND window = CreateWindowExW(0, kClassName, state.record.title.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  nullptr, nullptr);
    if (!window)
        return nullptr;
    BrowserState* previous = g_current;
    // Must be set before the callback is first called, or a selection sent during BFFM_INITIALIZED
    // would be lost.
    g_current = &state;

    if (info->lpfn)
        info->lpfn(window, BFFM_INITIALIZED, 0, info->lParam);
    for (const std::wstring& item : script.selections) {
        state.selection = item;
        state.hasSelection = true;
        // OK is enabled anew for each selection, so the callback has to disable it every time it
        // objects.
        state.okEnabled = true;
        PIDLIST_ABSOLUTE list = MakeItem(item);
        if (info->lpfn)
            info->lpfn(window, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(list), info->lParam);
        // The list lives only for the callback, which must copy whatever it wants to keep.
        FreeItem(list);
        state.record.okEnabled.push_back(state.okEnabled);
    }
    // Without a script the browser accepts what the callback selected, and is cancelled if it
    // selected nothing. Even a scripted accept fails while OK is disabled.
    const bool accept = scripted ? script.accept : state.hasSelection;
    PIDLIST_ABSOLUTE chosen = nullptr;
    if (accept && state.okEnabled && state.hasSelection) {
        // The caller owns this list and frees it with the shell's allocator.
        chosen = MakeItem(state.selection);
        if (chosen && info->pszDisplayName) {
            // The display name is the part after the last "/", so "/media/in" gives "in"; it is
            // cut to MAX_PATH - 1 characters.
            const std::size_t slash = state.selection.find_last_of(L'/');
            const std::wstring name = slash == std::wstring::npos ? state.selection : state.selection.substr(slash + 1);
            const std::size_t length = std::min<std::size_t>(name.size(), MAX_PATH - 1);
            std::wmemcpy(info->pszDisplayName, name.c_str(), length);
            info->pszDisplayName[length] = L'\0';
        }
    }
    state.record.chosen = chosen != nullptr;
    g_current = previous;
    DestroyWindow(window);
    std::lock_guard<std::mutex> guard(g_mutex);
    g_records.push_back(state.record);
    return chosen;
}

namespace Win32 {

void ScriptFolderBrowser(const FolderBrowserScript& script)
{
    std::lock_guard<std::mutex> guard(g_mutex);
    g_script = script;
    // The flag tells an empty script from none at all. A script still waiting is replaced.
    g_scripted = true;
}

std::vector<FolderBrowserRecord> RecordedFolderBrowsers()
{
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_records;
}

void ClearRecordedFolderBrowsers()
{
    std::lock_guard<std::mutex> guard(g_mutex);
    g_records.clear();
}

} // namespace Win32
