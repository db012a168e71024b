#include "platform/ui/desktop/animation.h"

#include "platform/win32/errors.h"

#include <atomic>

namespace {
std::atomic<bool> g_animation{true};
} // namespace

BOOL DrawAnimatedRects(HWND, int, const RECT*, const RECT*) { return TRUE; }

namespace Ui::Detail {

BOOL AnimationParametersInfo(UINT action, PVOID data, bool* handled)
{
    *handled = action == SPI_GETANIMATION || action == SPI_SETANIMATION;
    if (!*handled)
        return FALSE;
    auto* info = static_cast<ANIMATIONINFO*>(data);
    if (!info || info->cbSize != sizeof(ANIMATIONINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (action == SPI_GETANIMATION)
        info->iMinAnimate = g_animation.load() ? 1 : 0;
    else
        g_animation.store(info->iMinAnimate != 0);
    return TRUE;
}

} // namespace Ui::Detail
