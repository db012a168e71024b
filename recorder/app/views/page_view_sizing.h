#pragma once
// What the recorder's pages share in their own windows: sizing the frame to
// the page's template and a COLORREF as an opaque GDI+ colour.

#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/mfc/frame_wnd.h"

// The page's parent frame lays out its bars and takes the size at which the
// page shows its whole template (widthDlu x heightDlu dialog units).
void FitParentFrameToPage(CFormView* page, int widthDlu, int heightDlu);

// 0x00BBGGRR as opaque 0xFFRRGGBB.
Gdiplus::Color OpaqueColor(COLORREF colour);
