/*
 * Turns opaque handle values into shared ownership of pens, brushes, fonts, bitmaps and other
 * drawing objects. The create functions build an object and pass it to InsertObject, which stores
 * it in one process-wide table under a mutex and returns a handle made of slot index and
 * generation. LookupObject accepts a handle only while both still match, and RemoveObject advances
 * the generation so that old copies of the handle stop resolving. Callers get shared pointers, so
 * an object outlives its handle while somebody still holds it. Stock brushes and pens are built
 * together on first use and sit in the same table, but DeleteObject leaves them alone.
 */
#include "platform/gdi/gdi_objects.h"

#include "platform/gdi/gdi.h"
#include "platform/gdi/system_colors.h"
#include "platform/win32/errors.h"

#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace Gdi {
namespace {

constexpr std::size_t kMaxSlots = 0xFFFF;
constexpr std::size_t kReuseDelay = 1024;   // freed slots wait before reuse

// Atomic because objects are created and destroyed without the table mutex held.
std::atomic<int> g_live{0};

// An empty object marks a free slot. The generation starts at 1 and never becomes 0, which keeps
// every issued handle at 0x40004 or above, clear of null and of the small system colour values.
struct Slot {
    WORD generation = 1;
    std::shared_ptr<Object> object;
};

struct Table {
    std::mutex mutex;
    std::vector<Slot> slots{1};   // slot 0 is never used
    std::deque<WORD> free;
};

Table& TheTable()
{
    static Table* table = new Table;   // lives as long as the process
    return *table;
}

// A handle is a table position, not an address: the generation's 14 bits and
// the index's 16 bits above two zero bits, within 32 bits. Being a multiple of
// four, a handle converted to a typed handle (static_cast from HGDIOBJ, as
// callers write it) is an aligned value to the compiler's checks.
constexpr WORD kMaxGeneration = 0x3FFF;

// Index 1 with generation 1 gives (1 << 18) | (1 << 2) = 0x40004.
HGDIOBJ MakeHandle(WORD index, WORD generation)
{
    return reinterpret_cast<HGDIOBJ>(
        static_cast<ULONG_PTR>((static_cast<DWORD>(generation) << 18) | (static_cast<DWORD>(index) << 2)));
}

// The index and generation of a handle; false for a value no handle has.
bool SplitHandle(HGDIOBJ handle, WORD& index, WORD& generation)
{
    const auto value = reinterpret_cast<ULONG_PTR>(handle);
    // Anything wider than 32 bits or not a multiple of four cannot have come from MakeHandle. Null
    // does pass this test and comes out as index 0, so callers must reject index 0 themselves.
    if (value > 0xFFFFFFFFu || (value & 3) != 0)
        return false;
    index = static_cast<WORD>((value >> 2) & 0xFFFF);
    generation = static_cast<WORD>(value >> 18);
    return true;
}

// Marking comes before init, so the object has already left the live count when its fields are
// filled in.
template <class T>
std::shared_ptr<T> MakeStock(const std::function<void(T&)>& init)
{
    auto object = std::make_shared<T>();
    object->MarkStock();
    init(*object);
    return object;
}

// Both arrays are indexed by the stock constants, 0 to DC_PEN (19). Entries for fonts, the palette
// and the unused number 9 stay null here.
struct Stock {
    std::array<HGDIOBJ, 20> handles{};
    std::array<std::shared_ptr<Object>, 20> objects{};
};

Stock& TheStock();

} // namespace

Object::Object(DWORD t, bool c) : type(t), counted(c)
{
    if (counted)
        ++g_live;
}

Object::~Object()
{
    // A stock object was already taken off the count by MarkStock; subtracting again would push
    // the total too low.
    if (counted && !stock)
        --g_live;
}

void Object::MarkStock()
{
    // The stock check makes a second call harmless: the count drops once only.
    if (!stock && counted)
        --g_live;
    stock = true;
}

// A system colour is looked up at each call instead of being stored. For a DC brush this gives
// only the stored colour, since the brush does not know which DC is using it.
COLORREF Brush::Color() const { return sysColor >= 0 ? SystemColor(sysColor) : color; }

HGDIOBJ InsertObject(std::shared_ptr<Object> object)
{
    if (!object)
        return nullptr;
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    WORD index;
    // A freed slot is taken only when more than 1024 are waiting, oldest first, or when the table
    // cannot grow. With 10 free slots and room left, a new slot is appended, so a slot's
    // generations are used up slowly.
    if (table.free.size() > kReuseDelay || (table.slots.size() >= kMaxSlots && !table.free.empty())) {
        index = table.free.front();
        table.free.pop_front();
    } else if (table.slots.size() < kMaxSlots) {
        index = static_cast<WORD>(table.slots.size());
        table.slots.emplace_back();
    } else {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Take the reference only now: emplace_back may move the slots. A reused slot already carries
    // the generation set when it was freed.
    Slot& slot = table.slots[index];
    slot.object = std::move(object);
    return MakeHandle(index, slot.generation);
}

std::shared_ptr<Object> LookupObject(HGDIOBJ handle)
{
    WORD index = 0;
    WORD generation = 0;
    if (!SplitHandle(handle, index, generation))
        return nullptr;
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (index == 0 || index >= table.slots.size())
        return nullptr;
    const Slot& slot = table.slots[index];
    if (slot.generation != generation || !slot.object)
        return nullptr;
    // The copy is made under the lock, so the caller's object stays alive even if another thread
    // removes the handle right afterwards.
    return slot.object;
}

bool RemoveObject(HGDIOBJ handle)
{
    WORD index = 0;
    WORD generation = 0;
    if (!SplitHandle(handle, index, generation))
        return false;
    // Declared before the lock guard, so it is destroyed after the mutex is released. An object's
    // destructor therefore never runs with the table locked.
    std::shared_ptr<Object> dropped;   // released outside the lock
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (index == 0 || index >= table.slots.size())
        return false;
    Slot& slot = table.slots[index];
    if (slot.generation != generation || !slot.object)
        return false;
    dropped = std::move(slot.object);
    // After 0x3FFF the generation returns to 1, skipping 0 and staying within its 14 bits.
    slot.generation = static_cast<WORD>(slot.generation == kMaxGeneration ? 1 : slot.generation + 1);
    table.free.push_back(index);
    return true;
}

namespace {

Stock& TheStock()
{
    // The initialiser runs once even if several threads arrive together. Handles are issued last,
    // when each object is complete.
    static Stock* stock = [] {
        auto* s = new Stock;
        auto brush = [&](int index, UINT style, COLORREF color) {
            auto b = MakeStock<Brush>([&](Brush& x) {
                x.style = style;
                x.color = color;
            });
            if (index == DC_BRUSH)
                b->dcBrush = true;
            s->objects[index] = b;
        };
        auto pen = [&](int index, int style, COLORREF color) {
            auto p = MakeStock<Pen>([&](Pen& x) {
                x.style = style;
                x.color = color;
            });
            if (index == DC_PEN)
                p->dcPen = true;
            s->objects[index] = p;
        };
        brush(WHITE_BRUSH, BS_SOLID, RGB(255, 255, 255));
        brush(LTGRAY_BRUSH, BS_SOLID, RGB(192, 192, 192));
        brush(GRAY_BRUSH, BS_SOLID, RGB(128, 128, 128));
        brush(DKGRAY_BRUSH, BS_SOLID, RGB(64, 64, 64));
        brush(BLACK_BRUSH, BS_SOLID, RGB(0, 0, 0));
        brush(NULL_BRUSH, BS_NULL, 0);
        brush(DC_BRUSH, BS_SOLID, RGB(255, 255, 255));
        pen(WHITE_PEN, PS_SOLID, RGB(255, 255, 255));
        pen(BLACK_PEN, PS_SOLID, RGB(0, 0, 0));
        pen(NULL_PEN, PS_NULL, 0);
        pen(DC_PEN, PS_SOLID, RGB(0, 0, 0));
        for (int index = 0; index < static_cast<int>(s->objects.size()); ++index)
            if (s->objects[index])
                s->handles[index] = InsertObject(s->objects[index]);
        return s;
    }();
    return *stock;
}

} // namespace

std::shared_ptr<Brush> StockBrush(int index)
{
    if (index < 0 || index >= 20)
        return nullptr;
    // The cast also yields null for an index that holds a pen or nothing.
    return std::dynamic_pointer_cast<Brush>(TheStock().objects[index]);
}

std::shared_ptr<Pen> StockPen(int index)
{
    if (index < 0 || index >= 20)
        return nullptr;
    return std::dynamic_pointer_cast<Pen>(TheStock().objects[index]);
}

std::shared_ptr<Brush> BrushFromHandle(HBRUSH brush)
{
    const auto value = reinterpret_cast<ULONG_PTR>(brush);
    // Values from 1 to kSystemColorCount are a colour index plus one, not table handles: 6 means
    // system colour 5. They must be caught before the ordinary lookup, which would reject them.
    if (value >= 1 && value <= static_cast<ULONG_PTR>(kSystemColorCount))
        return LookupObjectAs<Brush>(SystemColorBrush(static_cast<int>(value - 1)));
    return LookupObjectAs<Brush>(brush);
}

// Counts objects, not handles: one deleted while a DC still holds it is included until the last
// reference goes.
int LiveObjectCount() { return g_live.load(); }

} // namespace Gdi

// Stock fonts are made in fonts.cpp and registered here on first use.
namespace Gdi {
HGDIOBJ StockFontHandle(int index);
}

HGDIOBJ GetStockObject(int index)
{
    if (index < 0 || index >= 20) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (index == OEM_FIXED_FONT || index == ANSI_FIXED_FONT || index == ANSI_VAR_FONT || index == SYSTEM_FONT ||
        index == DEVICE_DEFAULT_FONT || index == SYSTEM_FIXED_FONT || index == DEFAULT_GUI_FONT)
        return Gdi::StockFontHandle(index);
    // A valid index without an object, such as DEFAULT_PALETTE, returns null and leaves the last
    // error untouched.
    return Gdi::TheStock().handles[index];
}

BOOL DeleteObject(HGDIOBJ object)
{
    auto found = Gdi::LookupObject(object);
    // DCs are refused here; memory DCs go through DeleteDC.
    if (!found || found->type == OBJ_DC || found->type == OBJ_MEMDC) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (found->stock)
        return TRUE;
    // Drops only the table's reference; the memory is freed when the last holder lets go.
    Gdi::RemoveObject(object);
    return TRUE;
}

DWORD GetObjectType(HGDIOBJ object)
{
    auto found = Gdi::LookupObject(object);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return found->type;
}

int GetObject(HGDIOBJ object, int bytes, LPVOID buffer)
{
    auto found = Gdi::LookupObject(object);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // With no buffer it returns the size needed. Otherwise it copies at most the given number of
    // bytes, so a short buffer receives a truncated structure, and a zero or negative size gives
    // 0.
    auto copy = [&](const auto& value) -> int {
        const int size = static_cast<int>(sizeof(value));
        if (!buffer)
            return size;
        const int n = bytes < size ? bytes : size;
        if (n <= 0)
            return 0;
        std::memcpy(buffer, &value, static_cast<size_t>(n));
        return n;
    };
    if (auto brush = std::dynamic_pointer_cast<Gdi::Brush>(found))
        return copy(LOGBRUSH{brush->style, brush->Color(), static_cast<ULONG_PTR>(brush->hatch)});
    if (auto pen = std::dynamic_pointer_cast<Gdi::Pen>(found))
        return copy(LOGPEN{static_cast<UINT>(pen->style), POINT{pen->width, 0}, pen->color});
    if (auto font = std::dynamic_pointer_cast<Gdi::Font>(found))
        return copy(font->logFont);
    // Bitmaps bypass the helper because the structure written depends on the bitmap and the buffer
    // size.
    if (auto bitmap = std::dynamic_pointer_cast<Gdi::Bitmap>(found))
        return Gdi::DescribeBitmap(*bitmap, bytes, buffer);
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    auto brush = std::make_shared<Gdi::Brush>();
    // Keeps the three colour bytes and drops the top one: 0xFF102030 is stored as 0x102030.
    brush->color = color & 0xFFFFFF;
    return static_cast<HBRUSH>(Gdi::InsertObject(brush));
}

HBRUSH CreateHatchBrush(int style, COLORREF color)
{
    if (style < HS_HORIZONTAL || style > HS_DIAGCROSS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto brush = std::make_shared<Gdi::Brush>();
    brush->style = BS_HATCHED;
    brush->hatch = style;
    brush->color = color & 0xFFFFFF;
    return static_cast<HBRUSH>(Gdi::InsertObject(brush));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* logBrush)
{
    if (!logBrush) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Hatched brushes are passed on so that the hatch range is checked in one place.
    if (logBrush->lbStyle == BS_HATCHED)
        return CreateHatchBrush(static_cast<int>(logBrush->lbHatch), logBrush->lbColor);
    if (logBrush->lbStyle == BS_NULL) {
        auto brush = std::make_shared<Gdi::Brush>();
        brush->style = BS_NULL;
        return static_cast<HBRUSH>(Gdi::InsertObject(brush));
    }
    if (logBrush->lbStyle != BS_SOLID) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateSolidBrush(logBrush->lbColor);
}

HPEN CreatePen(int style, int width, COLORREF color)
{
    if (style < PS_SOLID || style > PS_INSIDEFRAME) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto pen = std::make_shared<Gdi::Pen>();
    pen->style = style;
    // Zero and negative widths become 1, so a stored pen is at least one pixel wide.
    pen->width = width < 1 ? 1 : width;
    pen->color = color & 0xFFFFFF;
    return static_cast<HPEN>(Gdi::InsertObject(pen));
}

HPEN CreatePenIndirect(const LOGPEN* logPen)
{
    if (!logPen) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The width travels in the x of a POINT; y is ignored.
    return CreatePen(static_cast<int>(logPen->lopnStyle), logPen->lopnWidth.x, logPen->lopnColor);
}

