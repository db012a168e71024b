// Graphics: targets, modes, saved states, transforms and clipping, and the
// Cairo context of each drawing call.

#include "platform/gdi/gdiplus/graphics_impl.h"

#include <cmath>

namespace Gdiplus {
namespace Detail {

// The clip mask is a Cairo surface held by hand: DrawScope's destructor renders it and leaves it
// here for later drawings under the same clip, so it must be released with the object.
GraphicsImpl::~GraphicsImpl()
{
    if (mask)
        cairo_surface_destroy(mask);
}

// The world transform is applied first and the page transform second. With a world scale of 2 and
// a page offset of 10, x = 3 becomes 6 and then 16.
cairo_matrix_t GraphicsImpl::Device() const
{
    cairo_matrix_t m;
    cairo_matrix_multiply(&m, &settings.world, &page);
    return m;
}

// Looked up afresh for each drawing. A null result leaves the DrawScope without a context, which
// is why the drawing methods test scope.cr() before they use it.
cairo_surface_t* GraphicsImpl::Target()
{
    if (fromDc)
        return DcSurface(dc);
    return Access::DataOf(image)->SurfaceForDrawing();
}

// Runs at the end of ~DrawScope, once the context has been released, so the owner of the target
// hears only of finished drawings.
void GraphicsImpl::Changed()
{
    if (fromDc) {
        DcChanged(dc);
        return;
    }
    // An image over the caller's bits drawn through a surface of its own (rows
    // bottom-up, 24 bits): the bits receive each drawing at once.
    ImageData* data = Access::DataOf(image);
    // Pixels() is called here for its effect and its result is dropped. Images that own their
    // bits, or are locked, are left alone.
    if (data && data->owned.empty() && data->scan0 && !data->locked)
        data->Pixels();
}

// The order of the steps matters: clips are added while the context still has its identity matrix,
// because the DC rectangles and the region nodes are in device pixels. Only then come the
// smoothing, matrix and operator of the drawing itself.
DrawScope::DrawScope(GraphicsImpl& g, DrawKind kind) : g_(g)
{
    cairo_surface_t* target = g.Target();
    if (!target)
        return;
    cr_ = cairo_create(target);
    // Cairo clips with the antialiasing mode in force at the time, so it is off here to keep clip
    // edges hard. The mode for the drawing is set further down.
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    if (g.fromDc) {
        // The rectangles go into one path and are clipped once, which gives their union; clipping
        // one by one would leave only their overlap. An empty list clips everything away.
        for (const RECT& r : g.dc.clip)
            cairo_rectangle(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top);
        cairo_clip(cr_);
    }
    std::vector<const RegionNode*> parts;
    // When the clip can be written as an intersection of parts, each cairo_clip below narrows the
    // one before it. Any other clip needs the mask.
    if (IntersectionParts(g.settings.clip, parts)) {
        for (const RegionNode* part : parts) {
            if (part->kind == RegionNode::Empty) {
                // A rectangle without area leaves an empty clip, so nothing drawn later shows.
                cairo_rectangle(cr_, 0, 0, 0, 0);
            } else if (part->kind == RegionNode::RectKind) {
                cairo_rectangle(cr_, part->rect.X, part->rect.Y, part->rect.Width, part->rect.Height);
                cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
            } else {
                // The fill rule stays in the context from one part to the next, so rectangle and
                // path parts each set their own before clipping.
                AppendPath(cr_, part->path);
                cairo_set_fill_rule(cr_, part->path.fillMode == FillModeWinding ? CAIRO_FILL_RULE_WINDING
                                                                                : CAIRO_FILL_RULE_EVEN_ODD);
            }
            cairo_clip(cr_);
        }
        // Back to the winding rule, on which FillRectangles relies: under even-odd, the overlap of
        // two rectangles in one path would stay unpainted.
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    } else {
        // The drawing goes to a temporary group first; the destructor then lays it on the target
        // through a mask of the clip.
        masked_ = true;
        cairo_push_group(cr_);
    }
    const SmoothingMode s = g.settings.smoothing;
    const bool smooth = s == SmoothingModeAntiAlias || s == SmoothingModeAntiAlias8x8 || s == SmoothingModeHighQuality;
    cairo_set_antialias(cr_, smooth && kind != DrawKind::Aliased ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    cairo_matrix_t m = g.Device();
    const PixelOffsetMode p = g.settings.pixelOffset;
    // Only shapes are shifted, not text or images. A line one pixel wide at y = 3 would cover 2.5
    // to 3.5; with the shift it fills row 3 exactly. The shift is multiplied in last, so it stays
    // half a device pixel at any world scale.
    if (kind == DrawKind::Shape && p != PixelOffsetModeHalf && p != PixelOffsetModeHighQuality) {
        // Pixel centres at integers: Cairo's lie at .5.
        cairo_matrix_t half;
        cairo_matrix_init_translate(&half, 0.5, 0.5);
        cairo_matrix_multiply(&m, &m, &half);
    }
    cairo_set_matrix(cr_, &m);
    cairo_set_operator(cr_, g.settings.compositing == CompositingModeSourceCopy ? CAIRO_OPERATOR_SOURCE
                                                                              : CAIRO_OPERATOR_OVER);
}

// Finishes the drawing. Without a target there was no context, so there is nothing to composite or
// report.
DrawScope::~DrawScope()
{
    if (!cr_)
        return;
    if (masked_) {
        cairo_pop_group_to_source(cr_);
        // The mask has the size of the target and is in device pixels, so it is laid at 0, 0 under
        // the identity matrix.
        cairo_identity_matrix(cr_);
        // The mask outlives the drawing and is rendered again only when the clip is no longer the
        // one it was made for. The clip methods assign settings.clip anew, which is what this test
        // notices.
        if (!g_.mask || g_.maskOf != g_.settings.clip) {
            if (g_.mask)
                cairo_surface_destroy(g_.mask);
            g_.mask = RenderMask(g_.settings.clip, g_.width, g_.height);
            g_.maskOf = g_.settings.clip;
        }
        // Clear asks for replacement: with OVER, clearing to a transparent colour would leave the
        // old pixels. SOURCE through a mask replaces only what the mask covers.
        cairo_set_operator(cr_, replace_ ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
        cairo_mask_surface(cr_, g_.mask, 0, 0);
    }
    cairo_destroy(cr_);
    g_.Changed();
}

} // namespace Detail

using Detail::GraphicsImpl;

// impl_ is set last, so after any failure it stays null and the getters fall back to their fixed
// values.
Graphics::Graphics(HDC dc)
{
    if (!Detail::Started()) {
        SetStatus(GdiplusNotInitialized);
        return;
    }
    auto impl = std::make_unique<GraphicsImpl>();
    if (!Detail::GetDcTarget(dc, impl->dc)) {
        SetStatus(InvalidParameter);
        return;
    }
    impl->fromDc = true;
    impl->width = impl->dc.width;
    impl->height = impl->dc.height;
    // The page transform carries the DC offset: with an offset of (10, 20), world (0, 0) lies at
    // device (10, 20). It is kept apart from the world transform, so ResetTransform does not lose
    // it.
    cairo_matrix_init_translate(&impl->page, impl->dc.offset.x, impl->dc.offset.y);
    cairo_matrix_init_identity(&impl->settings.world);
    impl->settings.clip = Detail::MakeNode(Detail::RegionNode::Infinite);
    impl_ = std::move(impl);
}

// Keeps the pointer to the image, not a copy, and goes back to it for each drawing, so the image
// must outlive this object.
Graphics::Graphics(Image* image)
{
    if (!Detail::Started()) {
        SetStatus(GdiplusNotInitialized);
        return;
    }
    Detail::ImageData* data = Detail::Access::DataOf(image);
    if (!data || !data->scan0) {
        // An image that failed earlier passes on its own error; a null image or one without bits
        // gives InvalidParameter.
        SetStatus(data && data->failure != Ok ? data->failure : InvalidParameter);
        return;
    }
    if (data->locked) {
        SetStatus(WrongState);
        return;
    }
    // Drawing cannot keep to a palette.
    if (IsIndexedPixelFormat(data->format)) {
        SetStatus(InvalidParameter);
        return;
    }
    auto impl = std::make_unique<GraphicsImpl>();
    impl->image = image;
    impl->width = data->width;
    impl->height = data->height;
    cairo_matrix_init_identity(&impl->page);
    cairo_matrix_init_identity(&impl->settings.world);
    impl->settings.clip = Detail::MakeNode(Detail::RegionNode::Infinite);
    impl_ = std::move(impl);
}

Graphics::~Graphics() = default;

// The caller owns the new object. It is returned even when the constructor failed, so its status
// has to be checked.
Graphics* Graphics::FromHDC(HDC dc) { return new Graphics(dc); }
Graphics* Graphics::FromImage(Image* image) { return new Graphics(image); }


// Paints everything inside the clip; the world transform plays no part, since cairo_paint has no
// shape.
Status Graphics::Clear(const Color& color)
{
    GRAPHICS_READY();
    Detail::DrawScope scope(*impl_, Detail::DrawKind::Aliased);
    if (!scope.cr())
        return SetStatus(GenericError);
    // Two settings are needed: Replace() governs how a masked group is laid on the target, and the
    // SOURCE operator below governs the painting itself. With both, a transparent colour really
    // erases.
    scope.Replace();
    cairo_set_operator(scope.cr(), CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(scope.cr(), color.GetR() / 255.0, color.GetG() / 255.0, color.GetB() / 255.0,
                          color.GetA() / 255.0);
    cairo_paint(scope.cr());
    return Ok;
}

// Nothing is queued between calls, since each DrawScope completes its drawing when it ends.
void Graphics::Flush(int) {}

Status Graphics::SetSmoothingMode(SmoothingMode mode)
{
    GRAPHICS_READY();
    if (mode < SmoothingModeDefault || mode > SmoothingModeAntiAlias8x8)
        return SetStatus(InvalidParameter);
    // Modes are reduced before storing, so the getter can return another value than was set:
    // Default and HighSpeed read back as None, and HighQuality as AntiAlias.
    impl_->settings.smoothing = mode == SmoothingModeDefault || mode == SmoothingModeHighSpeed ? SmoothingModeNone : mode;
    if (mode == SmoothingModeHighQuality)
        impl_->settings.smoothing = SmoothingModeAntiAlias;
    return Ok;
}

SmoothingMode Graphics::GetSmoothingMode() const { return impl_ ? impl_->settings.smoothing : SmoothingModeInvalid; }

// The mode is stored unchanged. DrawScope tells only Half and HighQuality from the rest, so
// Default behaves like None there.
Status Graphics::SetPixelOffsetMode(PixelOffsetMode mode)
{
    GRAPHICS_READY();
    if (mode < PixelOffsetModeDefault || mode > PixelOffsetModeHalf)
        return SetStatus(InvalidParameter);
    impl_->settings.pixelOffset = mode;
    return Ok;
}

PixelOffsetMode Graphics::GetPixelOffsetMode() const
{
    return impl_ ? impl_->settings.pixelOffset : PixelOffsetModeInvalid;
}

Status Graphics::SetTextRenderingHint(TextRenderingHint hint)
{
    GRAPHICS_READY();
    if (hint < TextRenderingHintSystemDefault || hint > TextRenderingHintClearTypeGridFit)
        return SetStatus(InvalidParameter);
    impl_->settings.hint = hint;
    return Ok;
}

TextRenderingHint Graphics::GetTextRenderingHint() const
{
    return impl_ ? impl_->settings.hint : TextRenderingHintSystemDefault;
}

// SourceCopy also lets a translucent solid fill take the fast path of FillRectangles, as no
// blending is needed.
Status Graphics::SetCompositingMode(CompositingMode mode)
{
    GRAPHICS_READY();
    if (mode != CompositingModeSourceOver && mode != CompositingModeSourceCopy)
        return SetStatus(InvalidParameter);
    impl_->settings.compositing = mode;
    return Ok;
}

CompositingMode Graphics::GetCompositingMode() const
{
    return impl_ ? impl_->settings.compositing : CompositingModeSourceOver;
}

Status Graphics::SetCompositingQuality(CompositingQuality quality)
{
    GRAPHICS_READY();
    if (quality < CompositingQualityDefault || quality > CompositingQualityAssumeLinear)
        return SetStatus(InvalidParameter);
    impl_->settings.quality = quality;
    return Ok;
}

CompositingQuality Graphics::GetCompositingQuality() const
{
    return impl_ ? impl_->settings.quality : CompositingQualityInvalid;
}

Status Graphics::SetInterpolationMode(InterpolationMode mode)
{
    GRAPHICS_READY();
    if (mode < InterpolationModeDefault || mode > InterpolationModeHighQualityBicubic)
        return SetStatus(InvalidParameter);
    impl_->settings.interpolation = mode;
    return Ok;
}

InterpolationMode Graphics::GetInterpolationMode() const
{
    return impl_ ? impl_->settings.interpolation : InterpolationModeInvalid;
}

// Stores a copy of all settings: world transform, clip and modes. The page transform is not among
// them and is not touched by Restore.
GraphicsState Graphics::Save()
{
    if (!Detail::Started()) {
        SetStatus(GdiplusNotInitialized);
        return 0;
    }
    if (!impl_) {
        SetStatus(InvalidParameter);
        return 0;
    }
    const GraphicsState id = impl_->nextState++;
    impl_->saved.emplace_back(id, impl_->settings);
    return id;
}

Status Graphics::Restore(GraphicsState state)
{
    GRAPHICS_READY();
    auto& saved = impl_->saved;
    // Searches from the newest state down; the test before the decrement keeps the unsigned index
    // from wrapping. The state found and all later ones are dropped: with 5, 6 and 7 saved,
    // Restore(6) leaves only 5.
    for (std::size_t i = saved.size(); i-- > 0;) {
        if (saved[i].first == state) {
            impl_->settings = saved[i].second;
            saved.resize(i);
            return Ok;
        }
    }
    return SetStatus(InvalidParameter);
}

namespace {
// Prepend applies the new matrix to a point before the existing one. With a world offset of 10 and
// a scale of 2, x = 3 gives 3 * 2 + 10 = 16 prepended, but (3 + 10) * 2 = 26 appended. Cairo
// allows the result to be one of the operands.
Status Multiply(cairo_matrix_t& world, const cairo_matrix_t& by, MatrixOrder order)
{
    if (order == MatrixOrderPrepend)
        cairo_matrix_multiply(&world, &by, &world);
    else if (order == MatrixOrderAppend)
        cairo_matrix_multiply(&world, &world, &by);
    else
        return InvalidParameter;
    return Ok;
}
} // namespace

Status Graphics::TranslateTransform(REAL dx, REAL dy, MatrixOrder order)
{
    GRAPHICS_READY();
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return SetStatus(InvalidParameter);
    cairo_matrix_t t;
    cairo_matrix_init_translate(&t, dx, dy);
    return SetStatus(Multiply(impl_->settings.world, t, order));
}

Status Graphics::ScaleTransform(REAL sx, REAL sy, MatrixOrder order)
{
    GRAPHICS_READY();
    // A zero scale would leave a matrix without an inverse, which Cairo refuses in a context and
    // which GetClip and ToWorld need.
    if (!std::isfinite(sx) || !std::isfinite(sy) || sx == 0 || sy == 0)
        return SetStatus(InvalidParameter);
    cairo_matrix_t t;
    cairo_matrix_init_scale(&t, sx, sy);
    return SetStatus(Multiply(impl_->settings.world, t, order));
}

Status Graphics::ResetTransform()
{
    GRAPHICS_READY();
    cairo_matrix_init_identity(&impl_->settings.world);
    return Ok;
}

// --- clipping ---

Status Graphics::SetClip(const Graphics* graphics, CombineMode mode)
{
    GRAPHICS_READY();
    if (!graphics || !graphics->impl_ || mode < CombineModeReplace || mode > CombineModeComplement)
        return SetStatus(InvalidParameter);
    // The other object's clip is already in device pixels, so unlike in the overloads below no
    // transform is applied.
    impl_->settings.clip = Detail::Combine(impl_->settings.clip, mode, graphics->impl_->settings.clip);
    return Ok;
}

Status Graphics::SetClip(const RectF& rect, CombineMode mode)
{
    GRAPHICS_READY();
    if (!std::isfinite(rect.X) || !std::isfinite(rect.Y) || !std::isfinite(rect.Width) || !std::isfinite(rect.Height) ||
        mode < CombineModeReplace || mode > CombineModeComplement)
        return SetStatus(InvalidParameter);
    RectF r = rect;
    // Negative sizes are turned round: X = 10 with Width = -4 becomes X = 6 with Width = 4.
    if (r.Width < 0) {
        r.X += r.Width;
        r.Width = -r.Width;
    }
    if (r.Height < 0) {
        r.Y += r.Height;
        r.Height = -r.Height;
    }
    // The clip is stored in device pixels under the transform in force now. Later changes to the
    // world transform do not move it.
    const cairo_matrix_t m = impl_->Device();
    impl_->settings.clip = Detail::Combine(impl_->settings.clip, mode, Detail::Transform(Detail::MakeRectNode(r), m));
    return Ok;
}

Status Graphics::SetClip(const GraphicsPath* path, CombineMode mode)
{
    GRAPHICS_READY();
    if (!path || mode < CombineModeReplace || mode > CombineModeComplement)
        return SetStatus(InvalidParameter);
    const cairo_matrix_t m = impl_->Device();
    impl_->settings.clip = Detail::Combine(impl_->settings.clip, mode,
                                           Detail::Transform(Detail::MakePathNode(Detail::Access::PathOf(*path)), m));
    return Ok;
}

Status Graphics::SetClip(const Region* region, CombineMode mode)
{
    GRAPHICS_READY();
    if (!region || mode < CombineModeReplace || mode > CombineModeComplement)
        return SetStatus(InvalidParameter);
    const cairo_matrix_t m = impl_->Device();
    impl_->settings.clip =
        Detail::Combine(impl_->settings.clip, mode, Detail::Transform(Detail::Access::RootOf(*region), m));
    return Ok;
}

// Lifts only the clip region set here; the DC's own clip rectangles still apply in DrawScope.
Status Graphics::ResetClip()
{
    GRAPHICS_READY();
    impl_->settings.clip = Detail::MakeNode(Detail::RegionNode::Infinite);
    return Ok;
}

Status Graphics::TranslateClip(REAL dx, REAL dy)
{
    GRAPHICS_READY();
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return SetStatus(InvalidParameter);
    double x = dx, y = dy;
    const cairo_matrix_t m = impl_->Device();
    // A distance takes the scale but not the offset of the matrix: under a world scale of 2, dx =
    // 5 moves the clip by 10 device pixels.
    cairo_matrix_transform_distance(&m, &x, &y);
    cairo_matrix_t t;
    cairo_matrix_init_translate(&t, x, y);
    impl_->settings.clip = Detail::Transform(impl_->settings.clip, t);
    return Ok;
}

namespace {
// Device rectangle to world coordinates (transforms are translations and scales).
RectF ToWorld(const RectF& r, const cairo_matrix_t& device)
{
    cairo_matrix_t inverse = device;
    if (cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS)
        return RectF();
    double x0 = r.X, y0 = r.Y, x1 = r.GetRight(), y1 = r.GetBottom();
    cairo_matrix_transform_point(&inverse, &x0, &y0);
    cairo_matrix_transform_point(&inverse, &x1, &y1);
    // A negative scale swaps the corners, so the smaller one is taken: device 2 to 5 under a scale
    // of -1 gives X = -5 and Width = 3.
    return RectF(static_cast<REAL>(std::min(x0, x1)), static_cast<REAL>(std::min(y0, y1)),
                 static_cast<REAL>(std::fabs(x1 - x0)), static_cast<REAL>(std::fabs(y1 - y0)));
}

// Rounds outwards so that the whole area stays covered: 1.2 to 3.5 becomes left 1 and width 3.
Rect Outer(const RectF& f)
{
    const INT left = static_cast<INT>(std::floor(f.X)), top = static_cast<INT>(std::floor(f.Y));
    return Rect(left, top, static_cast<INT>(std::ceil(f.GetRight())) - left,
                static_cast<INT>(std::ceil(f.GetBottom())) - top);
}
} // namespace

// Undoes the transform that SetClip applied, so the region comes back in the world units of the
// present transform.
Status Graphics::GetClip(Region* region) const
{
    GRAPHICS_READY();
    if (!region)
        return SetStatus(InvalidParameter);
    cairo_matrix_t inverse = impl_->Device();
    if (cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS)
        return SetStatus(GenericError);
    Detail::Access::SetRoot(*region, Detail::Transform(impl_->settings.clip, inverse));
    return Ok;
}

Status Graphics::GetClipBounds(RectF* rect) const
{
    GRAPHICS_READY();
    if (!rect)
        return SetStatus(InvalidParameter);
    RectF device;
    // A clip without bounds to report gives an empty rectangle and still counts as success. An
    // infinite clip skips the conversion below, so its bounds do not depend on the transform.
    if (!Detail::Bounds(impl_->settings.clip, device)) {
        *rect = RectF();
        return Ok;
    }
    *rect = Detail::IsInfinite(impl_->settings.clip) ? device : ToWorld(device, impl_->Device());
    return Ok;
}

Status Graphics::GetClipBounds(Rect* rect) const
{
    if (!rect)
        return SetStatus(InvalidParameter);
    RectF f;
    const Status s = GetClipBounds(&f);
    if (s == Ok)
        *rect = Outer(f);
    return s;
}

// Intersects the target's area, the DC's clip and the clip region in device pixels, and converts
// only the final result to world units.
Status Graphics::GetVisibleClipBounds(RectF* rect) const
{
    GRAPHICS_READY();
    if (!rect)
        return SetStatus(InvalidParameter);
    RectF visible(0, 0, static_cast<REAL>(impl_->width), static_cast<REAL>(impl_->height));
    if (impl_->fromDc) {
        RectF dcBounds;
        bool any = false;
        for (const RECT& r : impl_->dc.clip) {
            const RectF f(static_cast<REAL>(r.left), static_cast<REAL>(r.top), static_cast<REAL>(r.right - r.left),
                          static_cast<REAL>(r.bottom - r.top));
            // The first rectangle is copied, not joined, so the empty starting value at 0, 0
            // cannot stretch the bounds. The result is a bounding box and can include gaps between
            // the rectangles.
            if (!any)
                dcBounds = f;
            else
                RectF::Union(dcBounds, dcBounds, f);
            any = true;
        }
        if (!any || !RectF::Intersect(visible, visible, dcBounds)) {
            *rect = RectF();
            return Ok;
        }
    }
    RectF device;
    if (!Detail::Bounds(impl_->settings.clip, device) || !RectF::Intersect(visible, visible, device)) {
        *rect = RectF();
        return Ok;
    }
    *rect = ToWorld(visible, impl_->Device());
    return Ok;
}

Status Graphics::GetVisibleClipBounds(Rect* rect) const
{
    if (!rect)
        return SetStatus(InvalidParameter);
    RectF f;
    const Status s = GetVisibleClipBounds(&f);
    if (s == Ok)
        *rect = Outer(f);
    return s;
}

// FALSE also stands for failure, so the status is needed to tell the two apart. Only the clip
// region is tested, not the DC's clip or the target's size.
BOOL Graphics::IsClipEmpty() const
{
    if (!Detail::Started() || !impl_) {
        SetStatus(!Detail::Started() ? GdiplusNotInitialized : InvalidParameter);
        return FALSE;
    }
    return Detail::IsEmpty(impl_->settings.clip) ? TRUE : FALSE;
}

} // namespace Gdiplus
