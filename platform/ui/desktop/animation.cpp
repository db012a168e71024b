/*
 * Animates a caption by inverting outlines on the screen and inverting them back, and keeps the
 * setting that switches such animation on or off. The drawing does not read the setting, so a
 * caller that wants to honor it must ask first. An observer, shared under a mutex, is shown each
 * outline between its two strokes.
 */
#include "platform/ui/desktop/animation.h"

#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"
#include "platform/win32/errors.h"

#include <atomic>
#include <mutex>

namespace {
std::atomic<bool> g_animation{true};

std::mutex g_observerMutex;
std::function<void(const RECT&)> g_observer;

void Observe(const RECT& outline)
{
    // The observer is called on a copy with the mutex released, so it may itself replace the
    // observer without deadlock.
    std::function<void(const RECT&)> observer;
    {
        std::lock_guard<std::mutex> lock(g_observerMutex);
        observer = g_observer;
    }
    if (observer)
        observer(outline);
}
} // namespace

BOOL DrawAnimatedRects(HWND, int, const RECT* from, const RECT* to)
{
    if (!from || !to) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    GdiFlush();
    HDC screen = GetDC(nullptr);
    if (!screen)
        return FALSE;
    HPEN pen = CreatePen(PS_SOLID, 2, RGB(0, 0, 0));
    HGDIOBJ oldPen = SelectObject(screen, pen);
    // R2_NOT inverts what is on the screen and ignores the pen's color, so only the pen's width
    // matters.
    const int oldMode = SetROP2(screen, R2_NOT);
    // Five inverted outlines on the way, each drawn and drawn again to
    // erase it; the final rectangle is left to the window.
    constexpr int kSteps = 5;
    for (int i = 0; i < kSteps; ++i) {
        // Multiplying before dividing keeps the fraction until the end. From 1904 to 453 at i = 1,
        // -1451 / 5 is cut to -290, giving 1614.
        auto step = [i](LONG a, LONG b) { return static_cast<LONG>(a + (b - a) * i / kSteps); };
        const RECT r{step(from->left, to->left), step(from->top, to->top), step(from->right, to->right),
                     step(from->bottom, to->bottom)};
        const POINT outline[5] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom},
                                  {r.left, r.top}};
        Polyline(screen, outline, 5);
        // Flushing pushes batched drawing out, so the outline is really visible before it is
        // erased.
        GdiFlush();
        Observe(r);
        Polyline(screen, outline, 5);
        GdiFlush();
    }
    // The old pen goes back before DeleteObject, as a pen must not be deleted while selected.
    SetROP2(screen, oldMode);
    SelectObject(screen, oldPen);
    DeleteObject(pen);
    ReleaseDC(nullptr, screen);
    return TRUE;
}

namespace Ui::Detail {

BOOL AnimationParametersInfo(UINT action, PVOID data, bool* handled)
{
    *handled = action == SPI_GETANIMATION || action == SPI_SETANIMATION;
    if (!*handled)
        return FALSE;
    auto* info = static_cast<ANIMATIONINFO*>(data);
    // The caller must fill in cbSize, even when it only reads the setting.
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

namespace Ui::Test {

void SetAnimationObserver(std::function<void(const RECT&)> observer)
{
    std::lock_guard<std::mutex> lock(g_observerMutex);
    g_observer = std::move(observer);
}

} // namespace Ui::Test
