// Cursors and icons as identities: a handle stands for the name it was loaded with.

#include "platform/ui/input.h"

#include "platform/ui/backend.h"
#include "platform/ui/window_table.h"
#include "platform/win32/errors.h"

#include <map>
#include <mutex>
#include <string>

namespace {

// A Shape's address is the handle handed out, so it must stay where it is once it is in the map.
// At most one of id and name is filled.
struct Shape {
    HINSTANCE instance;
    ULONG_PTR id;            // numeric name, or 0
    std::wstring name;       // string name
    bool icon;
};

struct Shapes {
    // Guards the map, the current cursor and the count together.
    std::mutex mutex;
    std::map<std::tuple<HINSTANCE, ULONG_PTR, std::wstring, bool>, Shape*> byName;
    HCURSOR current = nullptr;
    int showCount = 0;
};

Shapes& TheShapes()
{
    // Built on first use, so a static initializer in another file can already load a cursor.
    static auto* shapes = new Shapes;
    return *shapes;
}

HICON Load(HINSTANCE instance, LPCWSTR name, bool icon)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A numeric name is carried in the pointer value itself and must not be read as a string.
    const ULONG_PTR id = IS_INTRESOURCE(name) ? reinterpret_cast<ULONG_PTR>(name) : 0;
    const std::wstring text = id ? std::wstring() : std::wstring(name);
    Shapes& s = TheShapes();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The icon flag is part of the key, so one name loaded as cursor and as icon gives two
    // handles.
    auto key = std::make_tuple(instance, id, text, icon);
    auto it = s.byName.find(key);
    if (it == s.byName.end())
        it = s.byName.emplace(key, new Shape{instance, id, text, icon}).first;   // identities live forever
    return reinterpret_cast<HICON>(it->second);
}

} // namespace

HCURSOR LoadCursor(HINSTANCE instance, LPCWSTR name) { return Load(instance, name, false); }
// LoadIcon: pictures.cpp.

HCURSOR SetCursor(HCURSOR cursor)
{
    // The lock ends before the backend call because CursorIdentity takes the same non-recursive
    // mutex.
    HCURSOR previous;
    {
        Shapes& s = TheShapes();
        std::lock_guard<std::mutex> lock(s.mutex);
        previous = s.current;
        s.current = cursor;
    }
    if (cursor != previous)
        if (Ui::Backend* backend = Ui::CurrentBackend())
            backend->ShowCursorShape(Ui::CursorIdentity(cursor));
    return previous;
}

HCURSOR GetCursor()
{
    Shapes& s = TheShapes();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.current;
}

int ShowCursor(BOOL show)
{
    Shapes& s = TheShapes();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.showCount += show ? 1 : -1;
    return s.showCount;
}

namespace Ui {
// Compares addresses without dereferencing the handle, so an unknown one yields 0. A cursor with a
// string name is identified by its Shape's address.
ULONG_PTR CursorIdentity(HCURSOR cursor)
{
    if (!cursor)
        return 0;
    Shapes& s = TheShapes();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const auto& [key, shape] : s.byName)
        if (reinterpret_cast<HCURSOR>(shape) == cursor)
            return shape->id ? shape->id : reinterpret_cast<ULONG_PTR>(shape);
    return 0;
}
} // namespace Ui
