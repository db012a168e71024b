#pragma once
// Bitmaps and their bits, DIB sections, blits, alpha blending, gradients and
// scrolling. Included by gdi.h.
//
// A bitmap keeps exactly the bytes written to it (gdi_objects.h describes the
// layout); GDI drawing writes opaque pixels. 32-bpp bits are straight BGRA:
// AlphaBlend with AC_SRC_ALPHA premultiplies the source while compositing.

#include "platform/gdi/gdi_types.h"

// --- DIBs ----------------------------------------------------------------
#define BI_RGB 0u
#define BI_BITFIELDS 3u
#define DIB_RGB_COLORS 0u
#define DIB_PAL_COLORS 1u
#define CBM_INIT 0x04u

// --- stretch modes -------------------------------------------------------
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4
#define STRETCH_ANDSCANS BLACKONWHITE
#define STRETCH_ORSCANS WHITEONBLACK
#define STRETCH_DELETESCANS COLORONCOLOR
#define STRETCH_HALFTONE HALFTONE

// --- more raster operations ----------------------------------------------
#define SRCERASE 0x00440328u
#define NOTSRCCOPY 0x00330008u
#define NOTSRCERASE 0x001100A6u
#define MERGECOPY 0x00C000CAu
#define MERGEPAINT 0x00BB0226u
#define PATPAINT 0x00FB0A09u
#define DSTCOPY 0x00AA0029u
#define NOMIRRORBITMAP 0x80000000u
#define CAPTUREBLT 0x40000000u

// --- alpha and gradients -------------------------------------------------
#define AC_SRC_OVER 0x00
#define AC_SRC_ALPHA 0x01
#define GRADIENT_FILL_RECT_H 0x00000000u
#define GRADIENT_FILL_RECT_V 0x00000001u
#define GRADIENT_FILL_TRIANGLE 0x00000002u

// --- scrolling -----------------------------------------------------------
#define SW_SCROLLCHILDREN 0x0001u
#define SW_INVALIDATE 0x0002u
#define SW_ERASE 0x0004u
#define SW_SMOOTHSCROLL 0x0010u

// 1, 24 or 32 bpp, 1 plane, at most 32767 pixels a side. With bits, rows are
// read as BITMAP rows: padded to 2 bytes for 1 bpp and 24 bpp, 4 bytes per
// pixel unpadded for 32 bpp. A 0 x 0 bitmap is a 1 x 1 monochrome one.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
HBITMAP CreateBitmapIndirect(const BITMAP* bitmap);
// 32 bpp, like the screen, zeroed; a monochrome DC's bitmap gives 1 bpp. A
// 0 x 0 request gives a 1 x 1 monochrome bitmap.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// A bitmap whose bits the caller reads and writes at *bits: top-down when
// biHeight < 0, bottom-up otherwise; BI_RGB with 1, 24 or 32 bpp (32 bpp also
// BI_BITFIELDS of 0xFF0000, 0xFF00, 0xFF). The bits start zeroed; section
// must be null. Call GdiFlush before reading bits after drawing, as on Windows.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
// CBM_INIT: the bits are set from bits/info as SetDIBits does.
HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage);

// The bitmap's bits in BITMAP row layout (see CreateBitmap), top row first.
// Copies at most the smaller of bytes and the bitmap's size and returns the
// number of bytes copied (0 on failure); a null buffer gives the size.
LONG GetBitmapBits(HBITMAP bitmap, LONG bytes, LPVOID bits);
LONG SetBitmapBits(HBITMAP bitmap, DWORD bytes, const void* bits);

// Rows start .. start + lines - 1 counted from the bottom of a bottom-up
// layout (biHeight > 0) or from the top of a top-down one, converted to or
// from info's format (1, 24 or 32 bpp). GetDIBits with null bits fills info's
// header (biSizeImage included) and returns the bitmap's height. Both return
// the lines copied, 0 on failure. The bitmap must not be selected into a DC
// for SetDIBits to make sense, as on Windows; it is allowed here.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage);
int SetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);
int StretchDIBits(HDC dc, int x, int y, int width, int height, int sourceX, int sourceY, int sourceWidth,
                  int sourceHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);

// SetPixel without the colour back.
BOOL SetPixelV(HDC dc, int x, int y, COLORREF color);

// Stretch mode for StretchBlt: COLORONCOLOR (and the AND/OR scan modes) pick
// the nearest source pixel; HALFTONE averages the source area.
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);
BOOL SetBrushOrgEx(HDC dc, int x, int y, LPPOINT previous);

// Per pixel: with AC_SRC_ALPHA the source's alpha (straight, premultiplied
// here) times SourceConstantAlpha / 255, else the constant alone. The target
// keeps its alpha channel combined as a premultiplied OVER. Source and target
// rectangles may differ in size (nearest pixel). FALSE for a rectangle outside
// the source or a negative size.
BOOL AlphaBlend(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                int sourceWidth, int sourceHeight, BLENDFUNCTION blend);
// Bits drawn in colour key's colour are left out.
BOOL TransparentBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                    int sourceWidth, int sourceHeight, UINT transparent);
// Rectangles (GRADIENT_FILL_RECT_H/V) and triangles, shaded per pixel from
// the vertex colours' high bytes.
BOOL GradientFill(HDC dc, TRIVERTEX* vertices, ULONG vertexCount, void* mesh, ULONG meshCount, ULONG mode);
// Drawing here is synchronous: always TRUE.
BOOL GdiFlush();

// Moves the pixels of scroll (the DC's whole surface when null) inside clip
// (everywhere when null) by dx, dy. update gets the device pixels uncovered
// (region, if given, is set to them; rect to their bounds).
BOOL ScrollDC(HDC dc, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update, LPRECT updateRect);

namespace Gdi {
// The pixel colour of a bitmap (0x00BBGGRR), CLR_INVALID outside it.
COLORREF BitmapPixel(HBITMAP bitmap, int x, int y);
} // namespace Gdi
