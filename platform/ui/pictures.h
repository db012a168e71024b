#pragma once
// Pictures from resources and files: LoadImage, LoadIcon, LoadBitmap,
// CopyImage. Every picture resource is PNG bytes: RT_BITMAP one PNG;
// RT_GROUP_ICON and RT_GROUP_CURSOR one or more PNGs back to back (one per
// size) or an .ico file. LR_LOADFROMFILE reads any image file, .ico included.

#include "platform/gdi/gdi.h"
#include "platform/ui/ui_types.h"

#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2

#define LR_DEFAULTCOLOR 0x00000000u
#define LR_MONOCHROME 0x00000001u
#define LR_COPYRETURNORG 0x00000004u
#define LR_COPYDELETEORG 0x00000008u
#define LR_LOADFROMFILE 0x00000010u
#define LR_LOADTRANSPARENT 0x00000020u
#define LR_DEFAULTSIZE 0x00000040u
#define LR_VGACOLOR 0x00000080u
#define LR_CREATEDIBSECTION 0x00002000u
#define LR_SHARED 0x00008000u

// Icons: the stored size nearest to width x height (0 x 0: the first stored
// size, or the system size with LR_DEFAULTSIZE), scaled when it differs.
// Instance null with an IDI_* name gives the standard icon. Bitmaps: 32 bpp
// with the picture's alpha (a DIB section with LR_CREATEDIBSECTION), scaled
// when a size is given. LR_SHARED: the same handle for the same request,
// never destroyed. Null with ERROR_RESOURCE_NAME_NOT_FOUND or
// ERROR_RESOURCE_TYPE_NOT_FOUND for a missing resource, ERROR_INVALID_DATA
// for bytes that are no picture.
HANDLE LoadImage(HINSTANCE instance, LPCWSTR name, UINT type, int width, int height, UINT flags);
inline HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int width, int height, UINT flags)
{
    return LoadImage(instance, name, type, width, height, flags);
}
// A shared icon of the system size (32 x 32).
HICON LoadIcon(HINSTANCE instance, LPCWSTR name);
inline HICON LoadIconW(HINSTANCE instance, LPCWSTR name) { return LoadIcon(instance, name); }
HBITMAP LoadBitmap(HINSTANCE instance, LPCWSTR name);
inline HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name) { return LoadBitmap(instance, name); }
// A new icon or bitmap, scaled to width x height (0: the same size).
HANDLE CopyImage(HANDLE image, UINT type, int width, int height, UINT flags);
