#pragma once
// The DPI holder of the main frame (it picks the round buttons' images for
// its scale level, which stays 0) and the rescaling of a window's children
// and font from one rectangle to another.

#include "platform/ui/monitors.h"
#include "platform/ui/ui_types.h"
#include "platform/win32/types.h"

class CDpiScale {
public:
    CDpiScale();
    ~CDpiScale();
    CDpiScale(const CDpiScale&) = delete;
    CDpiScale& operator=(const CDpiScale&) = delete;

    // Frees "Shcore.dll" and forgets its function.
    void Release();
    // The effective DPI of the primary-or-containing monitor (or the screen
    // DC's when the function is missing or fails); nothing is kept.
    void GetDpiForRect(const RECT& rect, UINT* dpiX, UINT* dpiY) const;
    // The three image ids of the level's row; a level outside 0..3 leaves
    // them unchanged.
    void GetSmallRoundButtonImages(UINT* first, UINT* second, UINT* third) const;
    void GetLargeRoundButtonImages(UINT* first, UINT* second, UINT* third) const;

    int ScaleLevel() const { return m_scaleLevel; }
    int ScalePercent() const { return m_scalePercent; }
    bool HasDpiFunction() const { return m_getDpiForMonitor != nullptr; }

    using GetDpiForMonitorFunction = HRESULT (*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);

private:
    int m_scaleLevel = 0;
    GetDpiForMonitorFunction m_getDpiForMonitor = nullptr;
    HMODULE m_shcore = nullptr;
    int m_scalePercent = 100;
};

// Scales every descendant of window (and a copy of font, when given) from
// the old rectangle's size to the new one's; returns the new font, which the
// caller owns, or null. An old rectangle without width or height changes
// nothing and gives null.
HFONT ScaleChildWindows(HWND window, HFONT font, const RECT& oldRect, const RECT& newRect);
