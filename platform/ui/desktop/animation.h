#pragma once
// The minimize and restore animation setting, and the caption animation,
// which draws nothing here.

#include "platform/ui/ui_types.h"

#define SPI_GETANIMATION 0x0048u
#define SPI_SETANIMATION 0x0049u

#define IDANI_OPEN 1
#define IDANI_CAPTION 3

struct ANIMATIONINFO {
    UINT cbSize;
    int iMinAnimate;
};
using LPANIMATIONINFO = ANIMATIONINFO*;

// TRUE for any window (or none) and rectangles; nothing is drawn.
BOOL DrawAnimatedRects(HWND window, int idAni, const RECT* from, const RECT* to);

namespace Ui::Detail {
// SPI_GETANIMATION and SPI_SETANIMATION (on by default) with an
// ANIMATIONINFO; handled is false for other actions.
BOOL AnimationParametersInfo(UINT action, PVOID data, bool* handled);
} // namespace Ui::Detail
