// Window data: styles, procedure, ids, user data, extra bytes, text and properties.

#include "platform/ui/window.h"

#include "platform/ui/remote_windows.h"
#include "platform/ui/backend.h"
#include "platform/ui/send.h"
#include "platform/ui/thread_queue.h"
#include "platform/win32/errors.h"

#include <cstring>
#include <cwchar>

using namespace Ui::Detail;

namespace {

// Reads and writes the data attached to one window: its long values, extra bytes, text and
// properties. Handles are resolved with Find, and fields are then read or changed under the UI
// lock. Style changes differ: they run on the window's own thread and call its procedure before
// and after the store, with the lock released. Text goes through messages where the window's
// procedure should have a say, while reads from another thread use the stored copy.
bool ReadExtra(const Window& w, int index, void* value, std::size_t size)
{
    if (index < 0 || static_cast<std::size_t>(index) + size > w.extra.size())
        return false;
    std::memcpy(value, &w.extra[static_cast<std::size_t>(index)], size);
    return true;
}

// Same bounds rule as ReadExtra: the whole value must fit. With 8 extra bytes, a 4-byte value fits
// at offset 4 but not at 5. Nothing is written on failure. The caller holds the UI lock.
bool WriteExtra(Window& w, int index, const void* value, std::size_t size)
{
    if (index < 0 || static_cast<std::size_t>(index) + size > w.extra.size())
        return false;
    std::memcpy(&w.extra[static_cast<std::size_t>(index)], value, size);
    return true;
}

// size only matters for extra bytes, where it picks a LONG or LONG_PTR read. Named indexes yield
// the full value, which GetWindowLong then cuts down to a LONG.
LONG_PTR Get(HWND handle, int index, std::size_t size)
{
    WindowPtr w = Find(handle);
    if (!w)
        return 0;
    UiLock lock;
    switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
        // A child reports its parent's handle; a window without a parent reports its owner, which
        // may be null.
        return reinterpret_cast<LONG_PTR>(w->parent ? w->parent->handle : w->owner);
    case GWLP_ID: return w->id;
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle);
    case GWLP_USERDATA: return w->userData;
    default: {
        if (size == sizeof(LONG)) {
            LONG value = 0;
            if (ReadExtra(*w, index, &value, size))
                return value;
        } else {
            LONG_PTR value = 0;
            if (ReadExtra(*w, index, &value, size))
                return value;
        }
        lock.unlock();
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    }
}

// Must run on the window's thread, which Set arranges. The lock is taken in two short scopes so
// that it is not held during the procedure calls, whose handlers may well call back into functions
// that take it.
LONG_PTR ChangeStyle(const WindowPtr& w, int index, DWORD value)
{
    STYLESTRUCT change{};
    {
        UiLock lock;
        change.styleOld = index == GWL_STYLE ? w->style : w->exStyle;
    }
    change.styleNew = value;
    CallProcedure(w, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&change));
    {
        UiLock lock;
        // Stores styleNew from the structure, not the value argument: the WM_STYLECHANGING handler
        // got a pointer to it and may have altered it.
        if (index == GWL_STYLE)
            w->style = change.styleNew;
        else
            w->exStyle = change.styleNew;
    }
    CallProcedure(w, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&change));
    Ui::Detail::MirrorToBackend();
    return static_cast<LONG_PTR>(change.styleOld);
}

LONG_PTR Set(HWND handle, int index, LONG_PTR value, std::size_t size)
{
    WindowPtr w = Find(handle);
    if (!w)
        return 0;
    // Handled before the lock is taken, because ChangeStyle locks for itself and calls the window
    // procedure. The lambda holds its own copy of w for the time the call spends on the other
    // thread.
    if (index == GWL_STYLE || index == GWL_EXSTYLE) {
        const DWORD v = static_cast<DWORD>(value);
        return RunOnWindowThread(w, [w, index, v] { return ChangeStyle(w, index, v); });
    }
    UiLock lock;
    LONG_PTR previous = 0;
    switch (index) {
    case GWLP_WNDPROC:
        previous = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
        return previous;
    case GWLP_HINSTANCE:
        previous = reinterpret_cast<LONG_PTR>(w->instance);
        w->instance = reinterpret_cast<HINSTANCE>(value);
        return previous;
    case GWLP_HWNDPARENT:
        // A child keeps its parent here: the value is ignored and the current parent's handle is
        // returned. Only a window without a parent gets a new owner.
        if (w->parent)
            return reinterpret_cast<LONG_PTR>(w->parent->handle);
        previous = reinterpret_cast<LONG_PTR>(w->owner);
        w->owner = reinterpret_cast<HWND>(value);
        return previous;
    case GWLP_ID:
        previous = w->id;
        w->id = value;
        return previous;
    case GWLP_USERDATA:
        previous = w->userData;
        w->userData = value;
        return previous;
    default:
        if (size == sizeof(LONG)) {
            LONG old = 0;
            const LONG v = static_cast<LONG>(value);
            // The read both saves the old value and checks the bounds; if it fails, && skips the
            // write. Only four bytes change, so neighbouring extra data stays intact.
            if (ReadExtra(*w, index, &old, size) && WriteExtra(*w, index, &v, size))
                return old;
        } else if (ReadExtra(*w, index, &previous, size) && WriteExtra(*w, index, &value, size)) {
            return previous;
        }
        lock.unlock();
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
}

} // namespace

LONG_PTR GetWindowLongPtr(HWND window, int index) { return Get(window, index, sizeof(LONG_PTR)); }
LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value) { return Set(window, index, value, sizeof(LONG_PTR)); }
LONG GetWindowLong(HWND window, int index) { return static_cast<LONG>(Get(window, index, sizeof(LONG))); }
LONG SetWindowLong(HWND window, int index, LONG value)
{
    return static_cast<LONG>(Set(window, index, value, sizeof(LONG)));
}

// Null text is sent as an empty string, so the procedure gets a valid pointer. The result is
// whatever the procedure returns for WM_SETTEXT.
BOOL SetWindowText(HWND window, LPCWSTR text)
{
    if (!Find(window))
        return FALSE;
    return static_cast<BOOL>(SendMessage(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : L"")));
}

int GetWindowText(HWND window, LPWSTR text, int maxCount)
{
    WindowPtr w = Find(window);
    if (!w)
        return Remote::IsForeignHandle(window) ? Remote::GetWindowText(window, text, maxCount) : 0;
    // Without room for even a terminator the buffer is left untouched.
    if (!text || maxCount <= 0)
        return 0;
    if (IsOwnThread(*w))
        return static_cast<int>(SendMessage(window, WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(text)));
    // Another thread's window: its text as stored, without a message.
    UiLock lock;
    // Truncates to leave space for the terminator: "Hello" with maxCount 3 gives n = 2, so "He" is
    // stored and 2 returned. Since no message is sent, the caller cannot get stuck waiting for a
    // busy thread.
    const int n = std::min(static_cast<int>(w->text.size()), maxCount - 1);
    std::wmemcpy(text, w->text.c_str(), static_cast<std::size_t>(n));
    text[n] = L'\0';
    return n;
}

// Follows the same split as GetWindowText, so the length and the text come from the same source
// for a given calling thread.
int GetWindowTextLength(HWND window)
{
    WindowPtr w = Find(window);
    if (!w)
        return Remote::IsForeignHandle(window) ? Remote::GetWindowTextLength(window) : 0;
    if (IsOwnThread(*w))
        return static_cast<int>(SendMessage(window, WM_GETTEXTLENGTH, 0, 0));
    UiLock lock;
    return static_cast<int>(w->text.size());
}

BOOL SetProp(HWND window, LPCWSTR name, HANDLE data)
{
    WindowPtr w = Find(window);
    if (!w || !name)
        return FALSE;
    UiLock lock;
    // Integer names become text keys, so the atom 5 is stored as "#5" and shares its entry with
    // the string "#5". GetProp and RemoveProp must build the key in exactly the same way to find
    // it.
    const std::wstring key = IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name)) : name;
    // Setting an existing name replaces its value; the old handle is neither returned nor
    // released.
    w->props[key] = data;
    return TRUE;
}

HANDLE GetProp(HWND window, LPCWSTR name)
{
    WindowPtr w = Find(window);
    if (!w || !name)
        return nullptr;
    UiLock lock;
    const std::wstring key = IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name)) : name;
    auto it = w->props.find(key);
    // Null can mean either that the property is absent or that null was stored.
    return it == w->props.end() ? nullptr : it->second;
}

HANDLE RemoveProp(HWND window, LPCWSTR name)
{
    WindowPtr w = Find(window);
    if (!w || !name)
        return nullptr;
    UiLock lock;
    const std::wstring key = IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name)) : name;
    auto it = w->props.find(key);
    if (it == w->props.end())
        return nullptr;
    // The handle is copied out first because erasing invalidates the iterator. Only the entry goes
    // away; the object behind the handle is left to the caller.
    HANDLE data = it->second;
    w->props.erase(it);
    return data;
}
