/*
 * Turns a handle's time and the owner's inner rectangle into one five-point polygon, and derives
 * both the region and the drawing from it. DrawOutline calls back into the subclass's GetRegion
 * for the fill, so a subclass must give both the same direction, or fill and outline part.
 */
#include "timeline/trim/timeline_draggable.h"

#include "timeline/trim/timeline_ctrl.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr Gdiplus::ARGB kCentreColor = 0xFF393939;
constexpr Gdiplus::ARGB kTipColor = 0xFF5B5B5B;
constexpr Gdiplus::ARGB kOutlineColor = 0xFF292929;

// Far-off times still give an x the drawing layers can take.
int PixelX(float x) { return std::isfinite(x) ? static_cast<int>(std::clamp(x, -100000.0f, 100000.0f)) : 0; }

} // namespace

// The duration is copied once; a later change to owner->duration leaves this time as it is.
CTimelineEndPtDraggable::CTimelineEndPtDraggable(CTimelineCtrl* owner)
    : CTimelineDraggable(owner, 1, owner ? owner->duration : 0)
{
}

std::array<POINT, 5> CTimelineDraggable::Outline(int direction) const
{
    // With x = 157, T = 14, B = 34 and direction -1 the points are (157,14), (157,34), (149,34),
    // (149,30), (152,30).
    const CRect inner = owner->InnerRect();
    const int x = PixelX(owner->TimeToX(time));
    const int T = inner.top, B = inner.bottom;
    return {POINT{x, T}, POINT{x, B}, POINT{x + 8 * direction, B}, POINT{x + 8 * direction, B - 4},
            POINT{x + 5 * direction, B - 4}};
}

HRGN CTimelineDraggable::OutlineRegion(int direction) const
{
    const auto points = Outline(direction);
    return CreatePolygonRgn(points.data(), static_cast<int>(points.size()), WINDING);
}

void CTimelineDraggable::DrawOutline(Gdiplus::Graphics& graphics, int direction)
{
    const auto outline = Outline(direction);
    Gdiplus::Point points[5];
    for (std::size_t i = 0; i < outline.size(); ++i)
        points[i] = Gdiplus::Point(outline[i].x, outline[i].y);

    Gdiplus::PathGradientBrush brush(points, 5);
    brush.SetWrapMode(Gdiplus::WrapModeClamp);
    brush.SetCenterColor(Gdiplus::Color(kCentreColor));
    const Gdiplus::Color surround[] = {Gdiplus::Color(kTipColor), Gdiplus::Color(kCentreColor),
                                       Gdiplus::Color(kCentreColor), Gdiplus::Color(kCentreColor),
                                       Gdiplus::Color(kCentreColor)};
    INT count = 5;
    brush.SetSurroundColors(surround, &count);
    // Gdiplus::Region takes its own copy, so the GDI region can go before the fill. Without a
    // region only the outline is drawn.
    if (HRGN gdiRegion = GetRegion()) {
        Gdiplus::Region region(gdiRegion);
        DeleteObject(gdiRegion);
        graphics.FillRegion(&brush, &region);
    }

    // Set after the fill, so it smooths only the outline.
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    Gdiplus::GraphicsPath path;
    path.AddPolygon(points, 5);
    Gdiplus::Pen pen{Gdiplus::Color(kOutlineColor)};
    graphics.DrawPath(&pen, &path);
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeDefault);
}
