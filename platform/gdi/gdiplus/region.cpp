// Regions as trees of rectangles and paths combined by the combine modes;
// rendered as aliased alpha masks when a clip or a fill needs their pixels.

#include "platform/gdi/gdiplus/gdiplus_internal.h"

#include <cmath>
#include <limits>

namespace Gdiplus {
namespace Detail {
namespace {

// Keeps a region as a tree: the leaves are empty, infinite, a rectangle or a path, and inner nodes
// join two subtrees by a combine mode. The Region methods put a new root in place and leave
// existing nodes unchanged, so clones and combined regions can share subtrees. Point and bounds
// queries walk the tree, while emptiness of a combined tree is judged from pixels drawn by
// RenderMask and Paint. Combine folds trivial cases, which keeps trees small. root_ must not be
// null, as the tree walks dereference it at once.
constexpr REAL kHuge = 4194304.0f;   // bounds of an infinite region

cairo_fill_rule_t Rule(FillMode mode) { return mode == FillModeWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD; }

cairo_operator_t OperatorFor(CombineMode mode)
{
    // The right operand is Cairo's source and the left its destination. Exclude keeps the left
    // where the right is absent, hence DEST_OUT; Complement is the reverse, hence OUT.
    switch (mode) {
    case CombineModeIntersect: return CAIRO_OPERATOR_IN;
    case CombineModeUnion: return CAIRO_OPERATOR_OVER;
    case CombineModeXor: return CAIRO_OPERATOR_XOR;
    case CombineModeExclude: return CAIRO_OPERATOR_DEST_OUT;
    case CombineModeComplement: return CAIRO_OPERATOR_OUT;
    case CombineModeReplace: break;
    }
    return CAIRO_OPERATOR_SOURCE;
}

// Paints node opaque into cr's current target (cleared first).
void Paint(cairo_t* cr, const RegionNode& node)
{
    // Expects an opaque black source, the OVER operator and an empty target. Pixels already there
    // would count as part of the left operand.
    switch (node.kind) {
    case RegionNode::Empty:
        return;
    case RegionNode::Infinite:
        cairo_paint(cr);
        return;
    case RegionNode::RectKind:
        cairo_rectangle(cr, node.rect.X, node.rect.Y, node.rect.Width, node.rect.Height);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
        return;
    case RegionNode::PathKind:
        AppendPath(cr, node.path);
        cairo_set_fill_rule(cr, Rule(node.path.fillMode));
        cairo_fill(cr);
        return;
    case RegionNode::Combined:
        Paint(cr, *node.left);
        // The right side is drawn on a layer of its own. Drawn straight onto the left side's
        // pixels, the two would merge before the mode could be applied.
        cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        Paint(cr, *node.right);
        // Popping makes the layer the source and restores the state saved by the push, so the
        // operator has to be set after it.
        cairo_pop_group_to_source(cr);
        cairo_set_operator(cr, OperatorFor(node.mode));
        cairo_paint(cr);
        // An enclosing call goes on drawing with this context, so the state Paint expects is put
        // back. Otherwise the next shape would be filled with the layer just popped.
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        return;
    }
}

bool PathContains(const PathData& path, double x, double y)
{
    // cairo_in_fill needs a context but takes no account of the surface's size or clip, so one
    // pixel serves for any x and y.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(s);
    AppendPath(cr, path);
    cairo_set_fill_rule(cr, Rule(path.fillMode));
    const bool inside = cairo_in_fill(cr, x, y);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return inside;
}

RectF PathBounds(const PathData& path)
{
    if (path.points.empty())
        return RectF();
    REAL minX = path.points[0].X, maxX = minX, minY = path.points[0].Y, maxY = minY;
    // Bezier control points count too. A curve stays within the hull of its points, so the box
    // encloses the path but can be larger than it.
    for (const PointF& p : path.points) {
        minX = std::min(minX, p.X);
        maxX = std::max(maxX, p.X);
        minY = std::min(minY, p.Y);
        maxY = std::max(maxY, p.Y);
    }
    return RectF(minX, minY, maxX - minX, maxY - minY);
}

} // namespace

void AppendPath(cairo_t* cr, const PathData& path)
{
    const auto& pts = path.points;
    const auto& types = path.types;
    // Adds to whatever path cr already has. types must have an entry for each point.
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const BYTE kind = types[i] & PathPointTypePathTypeMask;
        if (kind == PathPointTypeStart) {
            cairo_move_to(cr, pts[i].X, pts[i].Y);
        } else if (kind == PathPointTypeBezier && i + 2 < pts.size()) {
            // A Bezier takes three entries, two control points and the end. i moves to the last,
            // so the close flag tested below is the end point's. With the start at 0, the curve
            // reads 1, 2 and 3 and leaves i at 3.
            cairo_curve_to(cr, pts[i].X, pts[i].Y, pts[i + 1].X, pts[i + 1].Y, pts[i + 2].X, pts[i + 2].Y);
            i += 2;
        } else {
            // A Bezier entry with fewer than three points left also ends up here and is drawn as a
            // line.
            cairo_line_to(cr, pts[i].X, pts[i].Y);
        }
        if (types[i] & PathPointTypeCloseSubpath)
            cairo_close_path(cr);
    }
}

RegionPtr MakeNode(RegionNode::Kind kind)
{
    auto node = std::make_shared<RegionNode>();
    node->kind = kind;
    return node;
}

RegionPtr MakeRectNode(const RectF& rect)
{
    // A rectangle without area becomes an Empty node, so Combine's shortcuts apply to it. Negative
    // sizes are not flipped.
    if (rect.Width <= 0 || rect.Height <= 0)
        return MakeNode(RegionNode::Empty);
    auto node = std::make_shared<RegionNode>();
    node->kind = RegionNode::RectKind;
    node->rect = rect;
    return node;
}

RegionPtr MakePathNode(const PathData& path)
{
    auto node = std::make_shared<RegionNode>();
    node->kind = RegionNode::PathKind;
    node->path = path;
    return node;
}

RegionPtr Combine(const RegionPtr& left, CombineMode mode, const RegionPtr& right)
{
    // Handing back an operand shares its node instead of copying it, which relies on nodes staying
    // unchanged once they are in a tree.
    if (mode == CombineModeReplace)
        return right;
    // The cases that stay simple.
    if (mode == CombineModeIntersect) {
        // A default Region is infinite, so its first intersection with a rectangle yields that
        // plain rectangle node and not a pair.
        if (left->kind == RegionNode::Infinite)
            return right;
        if (right->kind == RegionNode::Infinite)
            return left;
        if (left->kind == RegionNode::Empty || right->kind == RegionNode::Empty)
            return MakeNode(RegionNode::Empty);
    }
    if (mode == CombineModeUnion) {
        if (left->kind == RegionNode::Empty)
            return right;
        if (right->kind == RegionNode::Empty)
            return left;
        if (left->kind == RegionNode::Infinite || right->kind == RegionNode::Infinite)
            return MakeNode(RegionNode::Infinite);
    }
    // An empty right side takes nothing away, so the left comes back as it is. Past that test, an
    // empty left or an infinite right leaves nothing.
    if (mode == CombineModeExclude && right->kind == RegionNode::Empty)
        return left;
    if (mode == CombineModeExclude && (left->kind == RegionNode::Empty || right->kind == RegionNode::Infinite))
        return MakeNode(RegionNode::Empty);
    // Xor and Complement have no shortcuts and reach this point for all operands.
    auto node = std::make_shared<RegionNode>();
    node->kind = RegionNode::Combined;
    node->mode = mode;
    node->left = left;
    node->right = right;
    return node;
}

RegionPtr Transform(const RegionPtr& node, const cairo_matrix_t& m)
{
    switch (node->kind) {
    case RegionNode::Empty:
    case RegionNode::Infinite:
        return node;
    case RegionNode::RectKind: {
        // Scaling and moving keep a rectangle upright, so two opposite corners suffice. A negative
        // scale swaps them: x from 10 to 30 scaled by -1 gives -10 and -30, which min and fabs
        // turn into X -30 and width 20.
        if (m.xy == 0 && m.yx == 0) {
            double x0 = node->rect.X, y0 = node->rect.Y, x1 = node->rect.GetRight(), y1 = node->rect.GetBottom();
            cairo_matrix_transform_point(&m, &x0, &y0);
            cairo_matrix_transform_point(&m, &x1, &y1);
            return MakeRectNode(RectF(static_cast<REAL>(std::min(x0, x1)), static_cast<REAL>(std::min(y0, y1)),
                                      static_cast<REAL>(std::fabs(x1 - x0)), static_cast<REAL>(std::fabs(y1 - y0))));
        }
        // Under rotation or shear the rectangle becomes a four-point path and goes through the
        // PathKind case. The fill mode can stay at its default, since a parallelogram does not
        // cross itself and both rules fill it alike.
        PathData path;
        const RectF& r = node->rect;
        path.points = {PointF(r.X, r.Y), PointF(r.GetRight(), r.Y), PointF(r.GetRight(), r.GetBottom()),
                       PointF(r.X, r.GetBottom())};
        path.types = {PathPointTypeStart, PathPointTypeLine, PathPointTypeLine,
                      PathPointTypeLine | PathPointTypeCloseSubpath};
        return Transform(MakePathNode(path), m);
    }
    case RegionNode::PathKind: {
        PathData path = node->path;
        for (PointF& p : path.points) {
            double x = p.X, y = p.Y;
            cairo_matrix_transform_point(&m, &x, &y);
            p = PointF(static_cast<REAL>(x), static_cast<REAL>(y));
        }
        return MakePathNode(path);
    }
    case RegionNode::Combined: {
        // Copies the node for its kind and mode, then replaces both children. Changing the
        // original would move every region that shares it.
        auto copy = std::make_shared<RegionNode>(*node);
        copy->left = Transform(node->left, m);
        copy->right = Transform(node->right, m);
        return copy;
    }
    }
    return node;
}

bool Contains(const RegionPtr& node, double x, double y)
{
    switch (node->kind) {
    case RegionNode::Empty: return false;
    case RegionNode::Infinite: return true;
    case RegionNode::RectKind:
        // The left and top edges belong to the rectangle, the right and bottom ones do not, so of
        // two rectangles meeting at x = 10 just the right-hand one holds that point.
        return x >= node->rect.X && x < node->rect.GetRight() && y >= node->rect.Y && y < node->rect.GetBottom();
    case RegionNode::PathKind: return PathContains(node->path, x, y);
    case RegionNode::Combined: {
        const bool a = Contains(node->left, x, y), b = Contains(node->right, x, y);
        switch (node->mode) {
        case CombineModeIntersect: return a && b;
        case CombineModeUnion: return a || b;
        case CombineModeXor: return a != b;
        case CombineModeExclude: return a && !b;
        case CombineModeComplement: return b && !a;
        case CombineModeReplace: return b;
        }
    }
    }
    return false;
}

bool Bounds(const RegionPtr& node, RectF& out)
{
    switch (node->kind) {
    // Sets a zero rectangle as well as returning false; GetBounds ignores the result and hands
    // this rectangle on.
    case RegionNode::Empty:
        out = RectF();
        return false;
    case RegionNode::Infinite:
        // kHuge is a power of two, so the corner at -4194304 and the width of 8388608 are both
        // exact in a float.
        out = RectF(-kHuge, -kHuge, 2 * kHuge, 2 * kHuge);
        return true;
    case RegionNode::RectKind:
        out = node->rect;
        return true;
    case RegionNode::PathKind:
        out = PathBounds(node->path);
        return !out.IsEmptyArea();
    case RegionNode::Combined: {
        RectF a, b;
        // The result is an enclosing box worked out from the operands' boxes. What Exclude or Xor
        // cuts away is not taken off, so a box with area does not prove that the region has any.
        const bool hasA = Bounds(node->left, a), hasB = Bounds(node->right, b);
        switch (node->mode) {
        case CombineModeIntersect:
            // Without extent on both sides nothing can overlap; the break leads to the empty
            // result after the inner switch.
            if (!hasA || !hasB)
                break;
            return RectF::Intersect(out, a, b);
        case CombineModeUnion:
        case CombineModeXor:
            if (hasA && hasB)
                return RectF::Union(out, a, b);
            // At most one side has extent here, and its box is the answer.
            out = hasA ? a : b;
            return hasA || hasB;
        case CombineModeExclude:
            out = a;
            return hasA;
        case CombineModeComplement:
        case CombineModeReplace:
            out = b;
            return hasB;
        }
        out = RectF();
        return false;
    }
    }
    return false;
}

// Goes by the root's kind alone. Combine's folding of a union with an infinite side into one
// Infinite node is what lets it be recognised here.
bool IsInfinite(const RegionPtr& node) { return node->kind == RegionNode::Infinite; }

bool IsEmpty(const RegionPtr& node)
{
    RectF b;
    // No extent settles the matter for any kind, and a leaf with extent is not empty. A combined
    // node can have bounds and still cover nothing, such as a rectangle xored with itself, so it
    // needs the pixels.
    if (!Bounds(node, b))
        return true;
    if (node->kind != RegionNode::Combined)
        return false;
    // Look at the pixels of the bounds.
    const int w = static_cast<int>(std::min<REAL>(std::ceil(b.Width) + 1, 4096));
    const int h = static_cast<int>(std::min<REAL>(std::ceil(b.Height) + 1, 4096));
    cairo_matrix_t m;
    // Moves the bounds to the mask's origin by whole pixels, which keeps fractional positions and
    // so the choice of covered pixels. The extra column and row above allow for the fraction: a
    // box from 0.5 to 10.5 is 10 wide but reaches into 11 pixels.
    cairo_matrix_init_translate(&m, -std::floor(b.X), -std::floor(b.Y));
    cairo_surface_t* mask = RenderMask(Transform(node, m), w, h);
    cairo_surface_flush(mask);
    const unsigned char* data = cairo_image_surface_get_data(mask);
    const int stride = cairo_image_surface_get_stride(mask);
    bool empty = true;
    for (int y = 0; y < h && empty; ++y)
        for (int x = 0; x < w; ++x)
            if (data[y * stride + x]) {
                empty = false;
                // Leaves the inner loop; the outer one stops by its test of empty.
                break;
            }
    cairo_surface_destroy(mask);
    return empty;
}

// Flattens nested intersections into their leaves, appended to parts. Infinite adds nothing, so
// true with no leaf added means no limit. On false, parts may already hold some leaves that do not
// describe the region. The pointers are borrowed and last as long as the tree does.
bool IntersectionParts(const RegionPtr& node, std::vector<const RegionNode*>& parts)
{
    switch (node->kind) {
    case RegionNode::Infinite: return true;
    case RegionNode::Empty:
    case RegionNode::RectKind:
    case RegionNode::PathKind: parts.push_back(node.get()); return true;
    case RegionNode::Combined:
        return node->mode == CombineModeIntersect && IntersectionParts(node->left, parts) &&
               IntersectionParts(node->right, parts);
    }
    return false;
}

// Draws the tree with one unit to a pixel and the origin at the top left, so a caller interested
// in another area shifts the tree first, as IsEmpty does. The caller must destroy the surface.
cairo_surface_t* RenderMask(const RegionPtr& node, int width, int height)
{
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, std::max(width, 1), std::max(height, 1));
    cairo_t* cr = cairo_create(mask);
    // Makes each pixel wholly in or wholly out. The layers Paint pushes inherit the setting, so
    // both operands of a combine are drawn alike.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    Paint(cr, *node);
    cairo_destroy(cr);
    return mask;
}

} // namespace Detail

// --- Region ---

Region::Region() : root_(Detail::MakeNode(Detail::RegionNode::Infinite))
{
    // The tree is built even when the library has not been started, so the object has a root
    // either way.
    if (!Detail::Started())
        SetStatus(GdiplusNotInitialized);
}

Region::Region(const RectF& rect) : root_(Detail::MakeRectNode(rect))
{
    if (!Detail::Started())
        SetStatus(GdiplusNotInitialized);
}

Region::Region(const Rect& rect) : Region(ToRectF(rect)) {}

Region::Region(const GraphicsPath* path)
    : root_(path ? Detail::MakePathNode(Detail::Access::PathOf(*path)) : Detail::MakeNode(Detail::RegionNode::Empty))
{
    // A library that is not started is reported ahead of a null path. In both cases the region
    // still has a tree, an empty one for the null path.
    if (!Detail::Started())
        SetStatus(GdiplusNotInitialized);
    else if (!path)
        SetStatus(InvalidParameter);
}

Region::~Region() = default;

Region* Region::Clone() const
{
    // Shares the tree instead of copying it. Later changes to either region give that one a new
    // root and leave the other alone. The caller owns the result.
    auto* copy = new Region();
    copy->root_ = root_;
    return copy;
}

Status Region::MakeInfinite()
{
    GDIPLUS_CHECK_STARTED();
    root_ = Detail::MakeNode(Detail::RegionNode::Infinite);
    return Ok;
}

Status Region::MakeEmpty()
{
    GDIPLUS_CHECK_STARTED();
    root_ = Detail::MakeNode(Detail::RegionNode::Empty);
    return Ok;
}

Status Region::Combine(CombineMode mode, std::shared_ptr<const Detail::RegionNode> node)
{
    GDIPLUS_CHECK_STARTED();
    // NodeOf turns a null path or region into a null node, and it is refused here for all the
    // methods below.
    if (!node)
        return SetStatus(InvalidParameter);
    // Both operands may be the same node, as when a region is combined with itself; the new parent
    // then refers to it twice and no cycle arises.
    root_ = Detail::Combine(root_, mode, node);
    return Ok;
}

namespace {
std::shared_ptr<const Detail::RegionNode> NodeOf(const GraphicsPath* path)
{
    return path ? Detail::MakePathNode(Detail::Access::PathOf(*path)) : nullptr;
}
std::shared_ptr<const Detail::RegionNode> NodeOf(const Region* region)
{
    return region ? Detail::Access::RootOf(*region) : nullptr;
}
} // namespace

// The rectangle forms cannot pass a null node. One without area arrives as Empty: it empties the
// region on Intersect and leaves it alone on Union and Exclude.
Status Region::Intersect(const RectF& rect) { return Combine(CombineModeIntersect, Detail::MakeRectNode(rect)); }
Status Region::Intersect(const GraphicsPath* path) { return Combine(CombineModeIntersect, NodeOf(path)); }
Status Region::Intersect(const Region* region) { return Combine(CombineModeIntersect, NodeOf(region)); }
Status Region::Union(const RectF& rect) { return Combine(CombineModeUnion, Detail::MakeRectNode(rect)); }
Status Region::Union(const GraphicsPath* path) { return Combine(CombineModeUnion, NodeOf(path)); }
Status Region::Union(const Region* region) { return Combine(CombineModeUnion, NodeOf(region)); }
Status Region::Xor(const RectF& rect) { return Combine(CombineModeXor, Detail::MakeRectNode(rect)); }
Status Region::Xor(const GraphicsPath* path) { return Combine(CombineModeXor, NodeOf(path)); }
Status Region::Xor(const Region* region) { return Combine(CombineModeXor, NodeOf(region)); }
Status Region::Exclude(const RectF& rect) { return Combine(CombineModeExclude, Detail::MakeRectNode(rect)); }
Status Region::Exclude(const GraphicsPath* path) { return Combine(CombineModeExclude, NodeOf(path)); }
Status Region::Exclude(const Region* region) { return Combine(CombineModeExclude, NodeOf(region)); }
// The operands are reversed compared with Exclude. For a region from x 0 to 10 and an argument
// from 5 to 15, Exclude leaves 0 to 5 and Complement 10 to 15.
Status Region::Complement(const RectF& rect) { return Combine(CombineModeComplement, Detail::MakeRectNode(rect)); }
Status Region::Complement(const GraphicsPath* path) { return Combine(CombineModeComplement, NodeOf(path)); }
Status Region::Complement(const Region* region) { return Combine(CombineModeComplement, NodeOf(region)); }

Status Region::Translate(REAL dx, REAL dy)
{
    GDIPLUS_CHECK_STARTED();
    // Checked before the tree is rebuilt, as a NaN or infinity would end up in the coordinates of
    // its rectangles and paths.
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return SetStatus(InvalidParameter);
    cairo_matrix_t m;
    cairo_matrix_init_translate(&m, dx, dy);
    root_ = Detail::Transform(root_, m);
    return Ok;
}

Status Region::GetBounds(RectF* bounds, const Graphics*) const
{
    GDIPLUS_CHECK_STARTED();
    if (!bounds)
        return SetStatus(InvalidParameter);
    // An empty region is no error: it gives a zero rectangle and Ok. The Graphics argument plays
    // no part.
    Detail::Bounds(root_, *bounds);
    return Ok;
}

Status Region::GetBounds(Rect* bounds, const Graphics* graphics) const
{
    // Checked here because the call below passes its own local rectangle and would not notice a
    // null bounds.
    if (!bounds)
        return SetStatus(InvalidParameter);
    RectF f;
    const Status s = GetBounds(&f, graphics);
    if (s != Ok)
        return s;
    // Rounds outwards so that the whole-number box encloses the exact one. X 1.5 with width 3 ends
    // at 4.5, giving left 1 and a width of 5 - 1 = 4.
    const INT left = static_cast<INT>(std::floor(f.X)), top = static_cast<INT>(std::floor(f.Y));
    *bounds = Rect(left, top, static_cast<INT>(std::ceil(f.GetRight())) - left,
                   static_cast<INT>(std::ceil(f.GetBottom())) - top);
    return Ok;
}

BOOL Region::IsEmpty(const Graphics*) const
{
    // FALSE is also the answer when the library is not started; the status tells that apart from a
    // region that is not empty.
    if (!Detail::Started()) {
        SetStatus(GdiplusNotInitialized);
        return FALSE;
    }
    return Detail::IsEmpty(root_) ? TRUE : FALSE;
}

BOOL Region::IsInfinite(const Graphics*) const
{
    if (!Detail::Started()) {
        SetStatus(GdiplusNotInitialized);
        return FALSE;
    }
    return Detail::IsInfinite(root_) ? TRUE : FALSE;
}

BOOL Region::IsVisible(REAL x, REAL y, const Graphics*) const
{
    if (!Detail::Started()) {
        SetStatus(GdiplusNotInitialized);
        return FALSE;
    }
    // Tests the exact point against the tree, without rendering a mask, so rectangle edges follow
    // the rule in Contains.
    return Detail::Contains(root_, x, y) ? TRUE : FALSE;
}

} // namespace Gdiplus
