#include "platform/gdi/system_colors.h"

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_objects.h"

#include <array>
#include <atomic>

namespace Gdi {
namespace {

constexpr std::array<COLORREF, kSystemColorCount> kDefaults = {
    RGB(200, 200, 200),   // COLOR_SCROLLBAR
    RGB(0, 0, 0),         // COLOR_BACKGROUND
    RGB(153, 180, 209),   // COLOR_ACTIVECAPTION
    RGB(191, 205, 219),   // COLOR_INACTIVECAPTION
    RGB(240, 240, 240),   // COLOR_MENU
    RGB(255, 255, 255),   // COLOR_WINDOW
    RGB(100, 100, 100),   // COLOR_WINDOWFRAME
    RGB(0, 0, 0),         // COLOR_MENUTEXT
    RGB(0, 0, 0),         // COLOR_WINDOWTEXT
    RGB(0, 0, 0),         // COLOR_CAPTIONTEXT
    RGB(180, 180, 180),   // COLOR_ACTIVEBORDER
    RGB(244, 247, 252),   // COLOR_INACTIVEBORDER
    RGB(171, 171, 171),   // COLOR_APPWORKSPACE
    RGB(0, 120, 215),     // COLOR_HIGHLIGHT
    RGB(255, 255, 255),   // COLOR_HIGHLIGHTTEXT
    RGB(240, 240, 240),   // COLOR_BTNFACE
    RGB(160, 160, 160),   // COLOR_BTNSHADOW
    RGB(109, 109, 109),   // COLOR_GRAYTEXT
    RGB(0, 0, 0),         // COLOR_BTNTEXT
    RGB(0, 0, 0),         // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),   // COLOR_BTNHIGHLIGHT
    RGB(105, 105, 105),   // COLOR_3DDKSHADOW
    RGB(227, 227, 227),   // COLOR_3DLIGHT
    RGB(0, 0, 0),         // COLOR_INFOTEXT
    RGB(255, 255, 225),   // COLOR_INFOBK
    RGB(0, 0, 0),         // 25: unused
    RGB(0, 102, 204),     // COLOR_HOTLIGHT
    RGB(185, 209, 234),   // COLOR_GRADIENTACTIVECAPTION
    RGB(215, 228, 242),   // COLOR_GRADIENTINACTIVECAPTION
    RGB(0, 120, 215),     // COLOR_MENUHILIGHT
    RGB(240, 240, 240),   // COLOR_MENUBAR
};

std::array<std::atomic<COLORREF>, kSystemColorCount>& Colors()
{
    static auto* colors = [] {
        auto* c = new std::array<std::atomic<COLORREF>, kSystemColorCount>;
        for (int i = 0; i < kSystemColorCount; ++i)
            (*c)[i] = kDefaults[i];
        return c;
    }();
    return *colors;
}

} // namespace

COLORREF SystemColor(int index)
{
    if (index < 0 || index >= kSystemColorCount)
        return 0;
    return Colors()[index].load();
}

bool SetSystemColor(int index, COLORREF color)
{
    if (index < 0 || index >= kSystemColorCount)
        return false;
    Colors()[index] = color & 0xFFFFFF;
    return true;
}

void ResetSystemColors()
{
    for (int i = 0; i < kSystemColorCount; ++i)
        Colors()[i] = kDefaults[i];
}

HBRUSH SystemColorBrush(int index)
{
    if (index < 0 || index >= kSystemColorCount)
        return nullptr;
    static auto* handles = [] {
        auto* h = new std::array<HBRUSH, kSystemColorCount>;
        for (int i = 0; i < kSystemColorCount; ++i) {
            auto brush = std::make_shared<Brush>();
            brush->MarkStock();
            brush->sysColor = i;
            // A handle is a table index, not an object's address: converted
            // as a value, never as a pointer to a handle object.
            (*h)[i] = reinterpret_cast<HBRUSH>(InsertObject(brush));
        }
        return h;
    }();
    return (*handles)[index];
}

} // namespace Gdi
