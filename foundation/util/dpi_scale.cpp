/*
 * Finds the DPI of the monitor a rectangle lies on, picks round button image ids by scale level,
 * and stretches a window's children together with a copy of its font. The class binds
 * GetDpiForMonitor at run time, and while that pointer is null the DPI comes from the screen DC.
 * ScaleChildWindows needs no CDpiScale: it packs the new font and both rectangles into a
 * ScaleContext, whose address travels through EnumChildWindows to the callback.
 */
#include "foundation/util/dpi_scale.h"

#include "platform/gdi/gdi.h"
#include "platform/ui/ui.h"
#include "platform/win32/module.h"

#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr DpiScaleLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("DpiScale");
    return logger;
}

constexpr UINT kSmallImages[4][3] = {{416, 420, 424}, {417, 421, 425}, {418, 422, 426}, {419, 423, 427}};
constexpr UINT kLargeImages[4][3] = {{428, 432, 436}, {429, 433, 437}, {430, 434, 438}, {431, 435, 439}};

// Any output pointer may be null and is then skipped. Level 2 of the small table gives 418, 422
// and 426.
void PickRow(const UINT (&table)[4][3], int level, UINT* first, UINT* second, UINT* third)
{
    if (level < 0 || level > 3)
        return;
    if (first)
        *first = table[level][0];
    if (second)
        *second = table[level][1];
    if (third)
        *third = table[level][2];
}

struct ScaleContext {
    HFONT font;
    RECT oldRect;
    RECT newRect;
};

BOOL ScaleChildWindowProc(HWND child, LPARAM data)
{
    // Points at a local of ScaleChildWindows, which is still alive because EnumChildWindows
    // returns only after the last callback.
    const auto* context = reinterpret_cast<const ScaleContext*>(data);
    RECT rect{};
    HWND parent = GetParent(child);
    // TRUE keeps the enumeration going, so a child that cannot be measured is skipped without
    // stopping the rest.
    if (!GetWindowRect(child, &rect))
        return TRUE;
    POINT topLeft{rect.left, rect.top};
    POINT bottomRight{rect.right, rect.bottom};
    // GetWindowRect gives screen coordinates while MoveWindow expects the parent's client
    // coordinates, so a nested child is scaled within its own parent.
    if (!parent || !ScreenToClient(parent, &topLeft) || !ScreenToClient(parent, &bottomRight))
        return TRUE;
    const int oldWidth = context->oldRect.right - context->oldRect.left;
    const int oldHeight = context->oldRect.bottom - context->oldRect.top;
    const int newWidth = context->newRect.right - context->newRect.left;
    const int newHeight = context->newRect.bottom - context->newRect.top;
    // Edges are scaled, not sizes, so neighbours that share an edge still meet after rounding.
    // From width 100 to 150, edges 11 and 30 become 17 and 45, a width of 28.
    const int left = MulDiv(topLeft.x, newWidth, oldWidth);
    const int top = MulDiv(topLeft.y, newHeight, oldHeight);
    const int right = MulDiv(bottomRight.x, newWidth, oldWidth);
    const int bottom = MulDiv(bottomRight.y, newHeight, oldHeight);
    MoveWindow(child, left, top, right - left, bottom - top, TRUE);
    if (context->font)
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(context->font), TRUE);
    return TRUE;
}

} // namespace

CDpiScale::CDpiScale()
{
    m_shcore = LoadLibraryW(L"Shcore.dll");
    if (m_shcore)
        m_getDpiForMonitor =
            reinterpret_cast<GetDpiForMonitorFunction>(GetProcAddress(m_shcore, "GetDpiForMonitor"));
}

CDpiScale::~CDpiScale() { Release(); }

void CDpiScale::Release()
{
    // The destructor comes here again after an explicit Release; the null handle prevents a second
    // FreeLibrary.
    if (!m_shcore)
        return;
    FreeLibrary(m_shcore);
    m_shcore = nullptr;
    // The pointer leads into the freed library, so it must go too; GetDpiForRect then uses the
    // screen DC.
    m_getDpiForMonitor = nullptr;
}

void CDpiScale::GetDpiForRect(const RECT& rect, UINT* dpiX, UINT* dpiY) const
{
    UINT x = 0, y = 0;
    bool known = false;
    if (m_getDpiForMonitor) {
        HMONITOR monitor = MonitorFromRect(&rect, MONITOR_DEFAULTTOPRIMARY);
        known = m_getDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y) == S_OK;
    }
    if (!known) {
        HDC screen = GetDC(nullptr);
        x = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
        y = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSY));
        ReleaseDC(nullptr, screen);
    }
    if (dpiX)
        *dpiX = x;
    if (dpiY)
        *dpiY = y;
}

void CDpiScale::GetSmallRoundButtonImages(UINT* first, UINT* second, UINT* third) const
{
    PickRow(kSmallImages, m_scaleLevel, first, second, third);
}

void CDpiScale::GetLargeRoundButtonImages(UINT* first, UINT* second, UINT* third) const
{
    PickRow(kLargeImages, m_scaleLevel, first, second, third);
}

HFONT ScaleChildWindows(HWND window, HFONT font, const RECT& oldRect, const RECT& newRect)
{
    // MulDiv by a zero size would send every child to -1.
    if (oldRect.right - oldRect.left == 0 || oldRect.bottom - oldRect.top == 0) {
        LOG4CXX_WARN(DpiScaleLog(), "ScaleChildWindows(): the old rectangle is empty; nothing is scaled");
        return nullptr;
    }
    HFONT newFont = nullptr;
    LOGFONTW logFont{};
    if (font && GetObjectW(font, sizeof logFont, &logFont)) {
        // MulDiv keeps the sign, so a character height of -12 becomes -18 when the rectangle grows
        // from 300 to 450.
        logFont.lfHeight = MulDiv(logFont.lfHeight, newRect.bottom - newRect.top, oldRect.bottom - oldRect.top);
        // Zero lets the font mapper choose a width that suits the new height.
        logFont.lfWidth = 0;
        newFont = CreateFontIndirectW(&logFont);
    }
    ScaleContext context{newFont, oldRect, newRect};
    EnumChildWindows(window, &ScaleChildWindowProc, reinterpret_cast<LPARAM>(&context));
    return newFont;
}
