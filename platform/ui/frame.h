#pragma once
// Where the parts of a window's frame lie (internal), in window coordinates.

#include "platform/ui/window_table.h"

namespace Ui::Detail {

struct FrameLayout {
    RECT window{};       // {0, 0, width, height}
    RECT client{};
    int border = 0;      // frame thickness (without the caption)
    bool sizing = false;
    RECT caption{};      // empty without a caption
    RECT icon{};
    RECT close{};
    RECT maximize{};
    RECT minimize{};
    RECT vScroll{};      // the bars, arrows included
    RECT hScroll{};
    RECT corner{};       // between the two bars
};

FrameLayout LayoutFrameLocked(const Window& window);
// The hit-test code of a point in window coordinates.
int HitTestFrameLocked(const Window& window, POINT pointInWindow);

// Parts of a scroll bar in window coordinates: the two arrows and the thumb.
struct ScrollBarLayout {
    RECT bar{};
    RECT lineUp{};
    RECT lineDown{};
    RECT thumb{};        // empty when the bar cannot scroll
    RECT pageUp{};
    RECT pageDown{};
};
ScrollBarLayout LayoutScrollBarLocked(const Window& window, int bar);

} // namespace Ui::Detail
