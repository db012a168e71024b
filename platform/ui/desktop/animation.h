#pragma once
// The minimize and restore animation setting, and the caption animation:
// inverted outlines on the screen from one rectangle toward another.

#include "platform/ui/ui_types.h"

#include <functional>

#define SPI_GETANIMATION 0x0048u
#define SPI_SETANIMATION 0x0049u

#define IDANI_OPEN 1
#define IDANI_CAPTION 3

struct ANIMATIONINFO {
    UINT cbSize;
    int iMinAnimate;
};
using LPANIMATIONINFO = ANIMATIONINFO*;

// Draws on the screen, one after another, five outlines 2 pixels wide with
// every pixel inverted, at the steps 0/5 to 4/5 of the way from from to to
// (edges cut toward zero), each erased by drawing it again; the screen is as
// it was afterwards. The window and the kind (IDANI_CAPTION, IDANI_OPEN)
// change nothing. FALSE (ERROR_INVALID_PARAMETER) without both rectangles.
BOOL DrawAnimatedRects(HWND window, int idAni, const RECT* from, const RECT* to);

namespace Ui::Test {
// While set (empty: none), called on the drawing thread with each outline of
// DrawAnimatedRects while it is on the screen, before it is erased.
void SetAnimationObserver(std::function<void(const RECT&)> observer);
} // namespace Ui::Test

namespace Ui::Detail {
// SPI_GETANIMATION and SPI_SETANIMATION (on by default) with an
// ANIMATIONINFO; handled is false for other actions.
BOOL AnimationParametersInfo(UINT action, PVOID data, bool* handled);
} // namespace Ui::Detail
