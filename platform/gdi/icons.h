#pragma once
// Icons: a 32-bpp colour bitmap (straight BGRA) and a 1-bpp mask (1 where
// the icon is transparent) with a hot spot. Included by gdi.h; loading icons
// from resources and files is the window layer's (LoadImage, LoadIcon).

#include "platform/gdi/gdi_types.h"

#include <cstdint>

#define DI_MASK 0x0001u
#define DI_IMAGE 0x0002u
#define DI_NORMAL 0x0003u
#define DI_COMPAT 0x0004u
#define DI_DEFAULTSIZE 0x0008u
#define DI_NOMIRROR 0x0010u

// Copies the bitmaps: hbmColor may be null (then hbmMask is twice as high:
// AND mask over XOR image, as on Windows). Null for a missing mask.
HICON CreateIconIndirect(PICONINFO info);
// Fresh copies of the colour (32 bpp) and mask (1 bpp) bitmaps, which the
// caller deletes; the hot spot is the icon's (the centre for icons).
BOOL GetIconInfo(HICON icon, PICONINFO info);
HICON CopyIcon(HICON icon);
// TRUE for a shared icon (LoadIcon, LR_SHARED), which stays.
BOOL DestroyIcon(HICON icon);
inline BOOL DestroyCursor(HCURSOR cursor) { return DestroyIcon(cursor); }
// Draws the icon at (x, y), scaled to width x height (0: its own size, or
// with DI_DEFAULTSIZE the system size). Pixels with alpha are blended; an
// icon without alpha is drawn through its mask (AND, then XOR). background:
// drawn off-screen on that brush first (flicker-free), as on Windows.
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step, HBRUSH background,
                UINT flags);
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);

namespace Gdi {

// An icon from width x height straight 0xAARRGGBB pixels, top row first; the
// mask is 1 where alpha is 0; the hot spot is the centre. shared icons
// ignore DestroyIcon.
HICON CreateIconFromPixels(int width, int height, const std::uint32_t* argb, bool shared = false);
// The icon's size; false for an unknown handle.
bool GetIconSize(HICON icon, SIZE* size);
bool IsIcon(HICON icon);

// The standard icons (IDI_APPLICATION .. IDI_SHIELD, as their numbers), drawn
// at size x size; null for another id. Shared.
HICON StandardIcon(int id, int size);

} // namespace Gdi
