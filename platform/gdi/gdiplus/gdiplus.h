#pragma once
// The GDI+ drawing API (namespace Gdiplus) over Cairo and Pango. Start it
// with GdiplusStartup before making any object; objects used while it is not
// started fail with GdiplusNotInitialized.

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdiplus/gdiplus_brush.h"
#include "platform/gdi/gdiplus/gdiplus_graphics.h"
#include "platform/gdi/gdiplus/gdiplus_image.h"
#include "platform/gdi/gdiplus/gdiplus_path.h"
#include "platform/gdi/gdiplus/gdiplus_text.h"
#include "platform/gdi/gdiplus/gdiplus_types.h"
#include "platform/gdi/image_codecs.h"
