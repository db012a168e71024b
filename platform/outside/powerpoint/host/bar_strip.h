#pragma once
// The command bars as the main window shows them: a strip of the visible
// bars' visible controls, each a clickable box.

#include "platform/gdi/gdi.h"

namespace PowerPointHost {

inline constexpr int kBarStripHeight = 28;

void PaintBarStrip(HDC dc, const RECT& strip);
// A click at point of the main window's client area; true when it hit a control.
bool ClickBarStrip(POINT point);

} // namespace PowerPointHost
