#pragma once
// Mapping modes: window and viewport origins and extents, and conversions
// between logical and device coordinates. Included by gdi.h.
//
// device = (logical - window origin) * viewport extent / window extent
//          + viewport origin, rounded to the nearest pixel.
// The fixed modes assume 96 pixels per inch with y growing upwards.

#include "platform/gdi/gdi_types.h"

#define MM_TEXT 1
#define MM_LOMETRIC 2
#define MM_HIMETRIC 3
#define MM_LOENGLISH 4
#define MM_HIENGLISH 5
#define MM_TWIPS 6
#define MM_ISOTROPIC 7
#define MM_ANISOTROPIC 8

// The previous mode, 0 for a bad DC or mode.
int SetMapMode(HDC dc, int mode);
int GetMapMode(HDC dc);
// Only MM_ISOTROPIC and MM_ANISOTROPIC take extents (others ignore them and
// succeed). MM_ISOTROPIC shrinks the viewport extent so both axes scale
// alike. A zero extent is refused.
BOOL SetWindowExtEx(HDC dc, int x, int y, LPSIZE previous);
BOOL GetWindowExtEx(HDC dc, LPSIZE extent);
BOOL SetViewportExtEx(HDC dc, int x, int y, LPSIZE previous);
BOOL GetViewportExtEx(HDC dc, LPSIZE extent);
BOOL GetWindowOrgEx(HDC dc, LPPOINT origin);
BOOL OffsetWindowOrgEx(HDC dc, int dx, int dy, LPPOINT previous);
BOOL LPtoDP(HDC dc, LPPOINT points, int count);
BOOL DPtoLP(HDC dc, LPPOINT points, int count);

namespace Gdi {
// Marks a DC as a printer's: the framework's IsPrinting reads it. Tests use
// this to stand in for a printer DC.
BOOL SetPrinting(HDC dc, BOOL printing);
BOOL IsPrintingDC(HDC dc);
} // namespace Gdi
