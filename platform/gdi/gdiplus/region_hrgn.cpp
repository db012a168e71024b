// GDI+ regions copied from GDI region handles.

#include "platform/gdi/gdiplus/gdiplus_internal.h"

#include "platform/gdi/gdi_objects.h"

namespace Gdiplus {
namespace {

// The GDI region's rectangles as one path of rectangle figures; they never
// overlap, so every fill rule gives the same pixels.
Detail::RegionPtr NodeFromHrgn(HRGN handle, bool& valid)
{
    auto object = Gdi::LookupObjectAs<Gdi::RegionObject>(handle);
    valid = object != nullptr;
    if (!object || object->region.IsEmpty())
        return Detail::MakeNode(Detail::RegionNode::Empty);
    Detail::PathData path;
    path.fillMode = FillModeWinding;
    for (const RECT& r : object->region.Rects()) {
        const auto left = static_cast<REAL>(r.left), top = static_cast<REAL>(r.top);
        const auto right = static_cast<REAL>(r.right), bottom = static_cast<REAL>(r.bottom);
        path.points.insert(path.points.end(),
                           {PointF(left, top), PointF(right, top), PointF(right, bottom), PointF(left, bottom)});
        path.types.insert(path.types.end(), {PathPointTypeStart, PathPointTypeLine, PathPointTypeLine,
                                             PathPointTypeLine | PathPointTypeCloseSubpath});
    }
    return Detail::MakePathNode(path);
}

} // namespace

Region::Region(HRGN region)
{
    bool valid = false;
    root_ = NodeFromHrgn(region, valid);
    if (!Detail::Started())
        SetStatus(GdiplusNotInitialized);
    else if (!valid)
        SetStatus(InvalidParameter);
}

Region* Region::FromHRGN(HRGN region)
{
    if (!Detail::Started() || !Gdi::LookupObjectAs<Gdi::RegionObject>(region))
        return nullptr;
    return new Region(region);
}

} // namespace Gdiplus
