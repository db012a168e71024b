// Window classes: one table per process; names compare without case.

#include "platform/ui/window.h"
#include "platform/ui/remote_windows.h"
#include "platform/ui/window_class.h"
#include "platform/ui/window_table.h"
#include "platform/win32/errors.h"

#include <cwctype>
#include <cstring>

namespace Ui::Detail {
namespace {

// Keeps the process's window classes in a single table and answers lookups by name or atom.
// Registration funnels into Register, which validates the caller's structure and copies it into a
// WindowClass held by shared_ptr; windows reach that same record through their windowClass
// pointer. The UI lock guards the table, and helpers with Locked in their name expect the caller
// to hold it. Class data read or changed through a window handle is therefore shared by every
// window of that class.
struct ClassTable {
    std::vector<std::shared_ptr<WindowClass>> classes;
    // Atoms count up from here: the first class registered gets 0xC000, the next 0xC001.
    ATOM nextAtom = 0xC000;
};

// The table is allocated on first use and never deleted, so it works during static initialization
// and is still there for code that runs at process exit.
ClassTable& TheClasses()
{
    static ClassTable* table = new ClassTable;
    return *table;
}

// Compares character by character without case, then requires both strings to end together. "Edit"
// matches "EDIT"; "Edit" against "Edi" stops at i = 3, where b has ended but a has not, so it
// fails.
bool SameName(const std::wstring& a, LPCWSTR b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return i == a.size() && b[i] == 0;
}

// Linear search; the caller must hold the UI lock. A value that IS_INTRESOURCE accepts is an atom
// in pointer form and is compared as a number, because dereferencing it as a string would crash.
// Null is turned away first, since it would also pass as an atom.
std::shared_ptr<WindowClass> FindClassLocked(LPCWSTR nameOrAtom)
{
    if (!nameOrAtom)
        return nullptr;
    for (const auto& c : TheClasses().classes) {
        if (IS_INTRESOURCE(nameOrAtom)) {
            if (c->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(nameOrAtom)))
                return c;
        } else if (SameName(c->name, nameOrAtom)) {
            return c;
        }
    }
    return nullptr;
}

ATOM Register(const WNDCLASSEXW* wc, bool system)
{
    // The order matters: null and atom-style names are ruled out before the first character is
    // read. Negative extra sizes must not get through, because the cast to size_t further down
    // would turn them into enormous allocations.
    if (!wc || !wc->lpfnWndProc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) ||
        !wc->lpszClassName[0] || wc->cbClsExtra < 0 || wc->cbWndExtra < 0 || wc->cbClsExtra > 40000 ||
        wc->cbWndExtra > 40000) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UiLock lock;
    ClassTable& table = TheClasses();
    // Lookup and insertion happen under one hold of the lock, so two threads cannot both register
    // the same name.
    if (FindClassLocked(wc->lpszClassName)) {
        lock.unlock();
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto c = std::make_shared<WindowClass>();
    c->atom = table.nextAtom++;
    c->name = wc->lpszClassName;
    c->style = wc->style;
    c->proc = wc->lpfnWndProc;
    c->classExtra = wc->cbClsExtra;
    c->windowExtra = wc->cbWndExtra;
    c->instance = wc->hInstance;
    c->icon = wc->hIcon;
    c->smallIcon = wc->hIconSm;
    c->cursor = wc->hCursor;
    c->background = wc->hbrBackground;
    // Only the pointer is stored, unlike the name, which is copied. The caller's menu name string
    // has to outlive the class.
    c->menuName = wc->lpszMenuName;
    c->system = system;
    // Class extra bytes start out as zero.
    c->extra.assign(static_cast<std::size_t>(wc->cbClsExtra), 0);
    table.classes.push_back(c);
    return c->atom;
}

} // namespace

// For callers that do not hold the UI lock. The returned shared_ptr keeps the record alive even if
// the class is unregistered afterwards.
std::shared_ptr<WindowClass> FindClass(LPCWSTR nameOrAtom)
{
    UiLock lock;
    return FindClassLocked(nameOrAtom);
}

} // namespace Ui::Detail

using namespace Ui::Detail;

ATOM RegisterClassEx(const WNDCLASSEXW* windowClass) { return Register(windowClass, false); }

// Widens the older structure to WNDCLASSEXW with a null small icon, so both forms pass the same
// checks in Register.
ATOM RegisterClass(const WNDCLASSW* wc)
{
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDCLASSEXW ex{sizeof(WNDCLASSEXW), wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra,
                   wc->hInstance, wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName,
                   wc->lpszClassName, nullptr};
    return Register(&ex, false);
}

// The instance is ignored; the name or atom alone picks the class.
BOOL UnregisterClass(LPCWSTR className, HINSTANCE)
{
    UiLock lock;
    auto c = FindClassLocked(className);
    DWORD error = 0;
    // System classes are reported as nonexistent, so callers cannot remove a class that other
    // modules rely on.
    if (!c || c->system)
        error = ERROR_CLASS_DOES_NOT_EXIST;
    else if (c->windows > 0)
        error = ERROR_CLASS_HAS_WINDOWS;
    if (error) {
        lock.unlock();
        SetLastError(error);
        return FALSE;
    }
    auto& classes = TheClasses().classes;
    classes.erase(std::remove(classes.begin(), classes.end(), c), classes.end());
    return TRUE;
}

// The class name returned points into the class record's own string rather than a copy, so it is
// only good while that record exists. Success returns the atom, which serves as a nonzero BOOL.
BOOL GetClassInfoEx(HINSTANCE, LPCWSTR className, WNDCLASSEXW* wc)
{
    auto c = FindClass(className);
    if (!c || !wc) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *wc = WNDCLASSEXW{sizeof(WNDCLASSEXW), c->style, c->proc, c->classExtra, c->windowExtra, c->instance,
                      c->icon, c->cursor, c->background, c->menuName, c->name.c_str(), c->smallIcon};
    return c->atom;
}

// Goes through the extended query and drops the size and small icon, which WNDCLASSW has no room
// for.
BOOL GetClassInfo(HINSTANCE instance, LPCWSTR className, WNDCLASSW* wc)
{
    WNDCLASSEXW ex{};
    if (!wc || !GetClassInfoEx(instance, className, &ex))
        return FALSE;
    *wc = WNDCLASSW{ex.style, ex.lpfnWndProc, ex.cbClsExtra, ex.cbWndExtra, ex.hInstance,
                    ex.hIcon, ex.hCursor, ex.hbrBackground, ex.lpszMenuName, ex.lpszClassName};
    return TRUE;
}

int GetClassName(HWND window, LPWSTR className, int maxCount)
{
    WindowPtr w = Find(window);
    if (!w)
        return Remote::IsForeignHandle(window) ? Remote::GetClassName(window, className, maxCount) : 0;
    if (!className || maxCount <= 0)
        return 0;
    const std::wstring& name = w->windowClass->name;
    // One place is kept for the terminator. With the name "Button" and maxCount 4, n is min(6, 3)
    // = 3, so the buffer gets "But" plus a null and 3 is returned.
    const int n = std::min(static_cast<int>(name.size()), maxCount - 1);
    std::wmemcpy(className, name.c_str(), static_cast<std::size_t>(n));
    className[n] = L'\0';
    return n;
}

ULONG_PTR GetClassLongPtr(HWND window, int index)
{
    WindowPtr w = Find(window);
    if (!w)
        return 0;
    UiLock lock;
    WindowClass& c = *w->windowClass;
    switch (index) {
    case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(c.background);
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(c.cursor);
    case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(c.icon);
    case GCLP_HICONSM: return reinterpret_cast<ULONG_PTR>(c.smallIcon);
    case GCLP_HMODULE: return reinterpret_cast<ULONG_PTR>(c.instance);
    case GCLP_WNDPROC: return reinterpret_cast<ULONG_PTR>(c.proc);
    case GCLP_MENUNAME: return reinterpret_cast<ULONG_PTR>(c.menuName);
    case GCL_STYLE: return c.style;
    case GCL_CBWNDEXTRA: return static_cast<ULONG_PTR>(c.windowExtra);
    case GCL_CBCLSEXTRA: return static_cast<ULONG_PTR>(c.classExtra);
    case GCW_ATOM: return c.atom;
    default:
        // Other indexes are byte offsets into the class extra bytes, and the whole LONG_PTR must
        // fit. With 16 extra bytes and an 8-byte LONG_PTR, offset 8 is accepted and 9 is refused.
        // The copy uses memcpy because an offset need not be aligned.
        if (index >= 0 && static_cast<std::size_t>(index) + sizeof(LONG_PTR) <= c.extra.size()) {
            LONG_PTR value;
            std::memcpy(&value, &c.extra[static_cast<std::size_t>(index)], sizeof value);
            return static_cast<ULONG_PTR>(value);
        }
        lock.unlock();
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
}

// Returns the previous value. Indexes without a case here, such as the atom and the extra sizes,
// cannot be changed through this call.
ULONG_PTR SetClassLongPtr(HWND window, int index, LONG_PTR value)
{
    WindowPtr w = Find(window);
    if (!w)
        return 0;
    UiLock lock;
    WindowClass& c = *w->windowClass;
    ULONG_PTR previous = 0;
    // Generic because the handle and procedure fields have different pointer types. The style is
    // handled separately, since an integer cannot go through this reinterpret_cast.
    auto swap = [&](auto& field, auto v) {
        previous = reinterpret_cast<ULONG_PTR>(field);
        field = v;
    };
    switch (index) {
    case GCLP_HBRBACKGROUND: swap(c.background, reinterpret_cast<HBRUSH>(value)); break;
    case GCLP_HCURSOR: swap(c.cursor, reinterpret_cast<HCURSOR>(value)); break;
    case GCLP_HICON: swap(c.icon, reinterpret_cast<HICON>(value)); break;
    case GCLP_HICONSM: swap(c.smallIcon, reinterpret_cast<HICON>(value)); break;
    // Replaces the class's procedure only; the proc field that each window holds for itself is
    // left as it is.
    case GCLP_WNDPROC: swap(c.proc, reinterpret_cast<WNDPROC>(value)); break;
    case GCL_STYLE:
        previous = c.style;
        c.style = static_cast<UINT>(value);
        break;
    default:
        if (index >= 0 && static_cast<std::size_t>(index) + sizeof(LONG_PTR) <= c.extra.size()) {
            // The old bytes are saved before the new ones overwrite them, under the same bounds
            // rule as in GetClassLongPtr.
            std::memcpy(&previous, &c.extra[static_cast<std::size_t>(index)], sizeof previous);
            std::memcpy(&c.extra[static_cast<std::size_t>(index)], &value, sizeof value);
            break;
        }
        lock.unlock();
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return previous;
}

namespace Ui {
ATOM RegisterSystemClass(const WNDCLASSEXW& windowClass) { return Register(&windowClass, true); }
} // namespace Ui
