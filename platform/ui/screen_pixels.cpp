// The screen DC's pixels at the moment they are read: each monitor's
// picture from the provider (the desktop colour without one), black outside
// monitors, and our visible top-level windows over them while no display
// shows them (on a display they are on its screen already).

#include "platform/gdi/surface_dc.h"
#include "platform/ui/backend.h"
#include "platform/ui/monitors_internal.h"
#include "platform/ui/sys_colors.h"

#include <algorithm>
#include <vector>

namespace Ui::Detail {

void RefreshScreen(Gdi::Bitmap& surface, const RECT& deviceRect)
{
    const RECT screen = VirtualScreen();
    const RECT wanted{deviceRect.left + screen.left, deviceRect.top + screen.top, deviceRect.right + screen.left,
                      deviceRect.bottom + screen.top};
    const int width = wanted.right - wanted.left, height = wanted.bottom - wanted.top;
    if (width <= 0 || height <= 0)
        return;
    auto part = Gdi::CreateSurface(width, height);
    Gdi::FillSurface(*part, RECT{0, 0, width, height}, RGB(0, 0, 0));
    const COLORREF desktop = GetSysColor(COLOR_DESKTOP);
    // Kept between reads: a full-screen buffer is not mapped anew each time.
    static thread_local std::vector<std::uint32_t> pixels;
    for (const Ui::Test::MonitorLayout& m : MonitorsSnapshot()) {
        RECT shown;
        if (!IntersectRect(&shown, &m.rect, &wanted))
            continue;
        const int w = shown.right - shown.left, h = shown.bottom - shown.top;
        const RECT local{shown.left - wanted.left, shown.top - wanted.top, shown.right - wanted.left,
                         shown.bottom - wanted.top};
        pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
        if (!PaintProvidedMonitor(m.rect, shown, pixels.data(), w)) {
            Gdi::FillSurface(*part, local, desktop);
            continue;
        }
        Gdi::WriteSurfacePixels(*part, local, pixels.data(), w);
    }
    Ui::Backend* backend = Ui::CurrentBackend();
    if (!backend || !backend->ShowsWindows())
        ComposeTopLevels(*part, POINT{wanted.left, wanted.top});
    Gdi::CopySurface(*part, RECT{0, 0, width, height}, surface, deviceRect.left, deviceRect.top);
}

} // namespace Ui::Detail
