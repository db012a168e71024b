#pragma once
// The drawing layer's handle table and the objects behind the handles.
// A handle is a 16-bit slot and a 16-bit generation, never below 0x10001, so
// a stale handle is never mistaken for a newer object and the small values
// (HBRUSH)(COLOR_xxx + 1) stay free.

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_types.h"
#include "platform/gdi/region.h"

#include <atomic>
#include <cairo.h>
#include <memory>

namespace Gdi {

struct Object {
    explicit Object(DWORD type, bool counted = true);
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    const DWORD type;        // OBJ_PEN, OBJ_BRUSH, ...
    const bool counted;      // counts as live for leak tests
    bool stock = false;

    // Stock objects are never deleted and do not count as live.
    void MarkStock();
};

struct Brush : Object {
    Brush() : Object(OBJ_BRUSH) {}
    UINT style = BS_SOLID;
    COLORREF color = 0;
    int hatch = 0;
    int sysColor = -1;       // follows this system colour
    bool dcBrush = false;    // DC_BRUSH: the DC's brush colour

    COLORREF Color() const;
};

struct Pen : Object {
    Pen() : Object(OBJ_PEN) {}
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
    bool dcPen = false;
};

struct Bitmap : Object {
    // A 24-bit surface (RGB24; GDI has no alpha) of at least 1 x 1 pixels.
    Bitmap(int width, int height, bool counted = true);
    ~Bitmap() override;

    cairo_surface_t* surface = nullptr;
    int width;
    int height;
    int selectedIn = 0;      // memory DCs holding it
};

struct FontFace;   // fonts.h

struct Font : Object {
    Font() : Object(OBJ_FONT) {}
    LOGFONTW logFont{};
    std::shared_ptr<FontFace> face;
};

struct RegionObject : Object {
    RegionObject() : Object(OBJ_REGION) {}
    Region region;
};

// Adds an object to the table and returns its handle (null when full).
HGDIOBJ InsertObject(std::shared_ptr<Object> object);
std::shared_ptr<Object> LookupObject(HGDIOBJ handle);
template <class T>
std::shared_ptr<T> LookupObjectAs(HGDIOBJ handle)
{
    return std::dynamic_pointer_cast<T>(LookupObject(handle));
}
// Drops the handle; the object lives on while DCs still hold it.
bool RemoveObject(HGDIOBJ handle);

std::shared_ptr<Brush> StockBrush(int index);
std::shared_ptr<Pen> StockPen(int index);
std::shared_ptr<Font> StockFont(int index);
// The brush for a handle, including (HBRUSH)(COLOR_xxx + 1); null if none.
std::shared_ptr<Brush> BrushFromHandle(HBRUSH brush);

} // namespace Gdi
