#pragma once
// The system colour table the drawing layer paints with (Windows 10 defaults).
// The window layer's GetSysColor / SetSysColors read and change it.

#include "platform/gdi/gdi_types.h"

namespace Gdi {

constexpr int kSystemColorCount = 31;

// 0 for an index outside the table.
COLORREF SystemColor(int index);
bool SetSystemColor(int index, COLORREF color);
void ResetSystemColors();
// The handle of the brush that follows a system colour; null outside the table.
HBRUSH SystemColorBrush(int index);

} // namespace Gdi
