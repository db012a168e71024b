#pragma once
// Internal: the state behind a Graphics and the Cairo context of one drawing call.

#include "platform/gdi/gdiplus/gdiplus_internal.h"

// In Graphics members: fails unless started and made on a usable target.
#define GRAPHICS_READY()                                                                                               \
    do {                                                                                                               \
        if (!Detail::Started())                                                                                        \
            return SetStatus(GdiplusNotInitialized);                                                                   \
        if (!impl_)                                                                                                    \
            return SetStatus(InvalidParameter);                                                                        \
    } while (0)

namespace Gdiplus::Detail {

struct GraphicsSettings {
    cairo_matrix_t world;   // world to page (pixels) coordinates
    RegionPtr clip;         // device pixels
    SmoothingMode smoothing = SmoothingModeNone;
    PixelOffsetMode pixelOffset = PixelOffsetModeDefault;
    TextRenderingHint hint = TextRenderingHintSystemDefault;
    CompositingMode compositing = CompositingModeSourceOver;
    CompositingQuality quality = CompositingQualityDefault;
    InterpolationMode interpolation = InterpolationModeBilinear;
};

struct GraphicsImpl {
    bool fromDc = false;
    DcTarget dc;
    Image* image = nullptr;
    int width = 0, height = 0;       // the target in device pixels
    cairo_matrix_t page;             // page to device: the DC's origin
    GraphicsSettings settings;
    std::vector<std::pair<GraphicsState, GraphicsSettings>> saved;
    GraphicsState nextState = 1;
    // The mask of a clip that is not an intersection of shapes.
    cairo_surface_t* mask = nullptr;
    RegionPtr maskOf;

    ~GraphicsImpl();
    // World to device.
    cairo_matrix_t Device() const;
    cairo_surface_t* Target();
    void Changed();
};

enum class DrawKind {
    Shape,    // smoothing and pixel offset apply
    Image,    // on the pixel grid, smoothing applies to the edges
    Text,     // on the pixel grid
    Aliased,  // on the pixel grid, never anti-aliased (regions, Clear)
};

// One drawing call: the context is clipped and set up in world coordinates.
class DrawScope {
public:
    DrawScope(GraphicsImpl& g, DrawKind kind);
    ~DrawScope();
    DrawScope(const DrawScope&) = delete;
    DrawScope& operator=(const DrawScope&) = delete;
    cairo_t* cr() const { return cr_; }
    // Composites with the source operator (Clear).
    void Replace() { replace_ = true; }

private:
    GraphicsImpl& g_;
    cairo_t* cr_ = nullptr;
    bool masked_ = false;
    bool replace_ = false;
};

} // namespace Gdiplus::Detail
