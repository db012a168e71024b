// The transitions drawn through GDI+ on bitmaps over A, B and the output.
// Excluded rectangles keep what was drawn in them before; the sizes are A's.
#include "timeline/transitions/transition_effect.h"

#include "platform/gdi/gdiplus/gdiplus.h"

namespace {

using Gdiplus::Rect;
using Gdiplus::RectF;
using Gdiplus::REAL;

// The picture's size, or false when a bitmap is missing.
bool Sizes(Gdiplus::Bitmap* a, Gdiplus::Bitmap* b, Gdiplus::Bitmap* output, int& w, int& h)
{
    // On false w and h are left as they were, and the callers return FALSE before they touch the
    // output.
    if (a == nullptr || b == nullptr || output == nullptr)
        return false;
    w = static_cast<int>(a->GetWidth());
    h = static_cast<int>(a->GetHeight());
    return true;
}

// The identity with the alpha factor alpha.
Gdiplus::ImageAttributes AlphaAttributes(double alpha)
{
    Gdiplus::ColorMatrix matrix{};
    // Ones on the diagonal pass each channel through unchanged; entry [3][3] then scales alpha
    // alone, so 0.5 makes an opaque pixel half transparent.
    for (int i = 0; i < 5; ++i)
        matrix.m[i][i] = 1.0f;
    matrix.m[3][3] = static_cast<REAL>(alpha);
    Gdiplus::ImageAttributes attributes;
    attributes.SetColorMatrix(&matrix, Gdiplus::ColorMatrixFlagsDefault, Gdiplus::ColorAdjustTypeBitmap);
    return attributes;
}

// The whole picture through the attributes.
void DrawWhole(Gdiplus::Graphics& graphics, Gdiplus::Bitmap* image, int w, int h,
               const Gdiplus::ImageAttributes& attributes)
{
    // Source and target rectangles have the same size in pixels, so nothing is scaled.
    graphics.DrawImage(image, Rect(0, 0, w, h), 0, 0, w, h, Gdiplus::UnitPixel, &attributes);
}

} // namespace

BOOL CBarnDoorEffect::Draw(REFERENCE_TIME t, Gdiplus::Bitmap* a, Gdiplus::Bitmap* b, Gdiplus::Bitmap* output)
{
    int w = 0, h = 0;
    if (!Sizes(a, b, output, w, h))
        return FALSE;
    const double p = Progress(t);
    Gdiplus::Graphics graphics(output);
    // A goes down before the clip is narrowed, since exclusions affect only later drawing.
    graphics.DrawImage(a, 0, 0);
    // B shows in a centred strip that widens to both sides. With w = 640 and p = 0.25, side is 480
    // / 2 = 240 and B appears in columns 240 to 400; at p = 1 side is 0 and B covers everything.
    const int side = static_cast<int>((1 - p) * w) / 2;
    graphics.ExcludeClip(Rect(0, 0, side, h));
    graphics.ExcludeClip(Rect(w - side, 0, side, h));
    graphics.DrawImage(b, 0, 0);
    return TRUE;
}

BOOL CBlindsEffect::Draw(REFERENCE_TIME t, Gdiplus::Bitmap* a, Gdiplus::Bitmap* b, Gdiplus::Bitmap* output)
{
    int w = 0, h = 0;
    if (!Sizes(a, b, output, w, h))
        return FALSE;
    const double p = Progress(t);
    Gdiplus::Graphics graphics(output);
    graphics.DrawImage(a, 0, 0);
    // The band height stays fractional so that the tenth band ends at h even when h is not a
    // multiple of 10.
    const double band = h / 10.0;
    const int gap = static_cast<int>((1 - p) * band);
    // Each excluded strip ends at the lower edge of its band, so B opens from the top of every
    // band. With h = 480 and p = 0.25, band is 48 and gap 36: the first strip covers rows 12 to 48
    // and B shows in rows 0 to 12.
    for (int i = 1; i <= 10; ++i)
        graphics.ExcludeClip(Rect(0, static_cast<int>(i * band) - gap, w, gap));
    graphics.DrawImage(b, 0, 0);
    return TRUE;
}

BOOL CCheckerBoard::Draw(REFERENCE_TIME t, Gdiplus::Bitmap* a, Gdiplus::Bitmap* b, Gdiplus::Bitmap* output)
{
    int w = 0, h = 0;
    if (!Sizes(a, b, output, w, h))
        return FALSE;
    const REAL p = static_cast<REAL>(Progress(t));
    Gdiplus::Graphics graphics(output);
    graphics.DrawImage(a, 0, 0);
    const REAL column = static_cast<REAL>(w) / 6;
    const REAL row = static_cast<REAL>(h) / 10;
    const REAL opened = column * p;
    for (int j = 0; j < 10; ++j) {
        const bool even = j % 2 == 0;
        for (int i = 0; i <= 6; ++i) {
            // Even rows are shifted left by half a column and need a seventh rectangle to reach
            // the right edge; in odd rows it would start at or beyond w.
            if (!even && i == 6)
                continue;
            // The rectangles keep A and shrink from the left as B opens. With w = 600 and p =
            // 0.25, column is 100 and opened 25: odd rows keep A in 25 to 100, 125 to 200 and so
            // on, even rows in -25 to 50, 75 to 150 and so on.
            const REAL x = i * column + opened - (even ? column / 2 : 0);
            graphics.ExcludeClip(RectF(x, j * row, column - opened, row));
        }
    }
    graphics.DrawImage(b, 0, 0);
    return TRUE;
}

BOOL CFadeEffect::Draw(REFERENCE_TIME t, Gdiplus::Bitmap* a, Gdiplus::Bitmap* b, Gdiplus::Bitmap* output)
{
    int w = 0, h = 0;
    if (!Sizes(a, b, output, w, h))
        return FALSE;
    Gdiplus::Graphics graphics(output);
    graphics.DrawImage(a, 0, 0);
    // B is blended over A with weight p, so A needs no fading of its own.
    DrawWhole(graphics, b, w, h, AlphaAttributes(Progress(t)));
    return TRUE;
}

BOOL CFadeThruBlack::Draw(REFERENCE_TIME t, Gdiplus::Bitmap* a, Gdiplus::Bitmap* b, Gdiplus::Bitmap* output)
{
    int w = 0, h = 0;
    if (!Sizes(a, b, output, w, h))
        return FALSE;
    const double p = Progress(t);
    Gdiplus::Graphics graphics(output);
    Gdiplus::SolidBrush black(Gdiplus::Color(0xFF, 0, 0, 0));
    graphics.FillRectangle(&black, Rect(0, 0, w, h));
    // A fades out to black in the first half, B in from black in the second.
    const double alpha = p < 0.5 ? 1 - 2 * p : (p - 0.5) * 2;
    // Over the black ground a lower alpha means a darker picture. At p = 0.25 A has alpha 0.5, at
    // p = 0.5 B has alpha 0 and the output is black, at p = 0.75 B has alpha 0.5.
    DrawWhole(graphics, p < 0.5 ? a : b, w, h, AlphaAttributes(alpha));
    return TRUE;
}

BOOL CInset::Draw(REFERENCE_TIME t, Gdiplus::Bitmap* a, Gdiplus::Bitmap* b, Gdiplus::Bitmap* output)
{
    int w = 0, h = 0;
    if (!Sizes(a, b, output, w, h))
        return FALSE;
    const double p = Progress(t);
    Gdiplus::Graphics graphics(output);
    graphics.DrawImage(a, 0, 0);
    const int x = static_cast<int>(w * p);
    const int y = static_cast<int>(h * p);
    // The two exclusions leave only the top left x by y corner for B. With 640 x 480 and p = 0.25
    // that is 160 x 120.
    graphics.ExcludeClip(Rect(x, 0, w - x, h));
    graphics.ExcludeClip(Rect(0, y, w, h - y));
    graphics.DrawImage(b, 0, 0);
    return TRUE;
}

BOOL CSlideLeft::Draw(REFERENCE_TIME t, Gdiplus::Bitmap* a, Gdiplus::Bitmap* b, Gdiplus::Bitmap* output)
{
    int w = 0, h = 0;
    if (!Sizes(a, b, output, w, h))
        return FALSE;
    Gdiplus::Graphics graphics(output);
    graphics.DrawImage(b, 0, 0);
    // B stays in place and A slides off over it. With w = 640 and p = 0.25, A starts at -160 and
    // uncovers B from column 480 on.
    graphics.DrawImage(a, -static_cast<int>(w * Progress(t)), 0);
    return TRUE;
}

BOOL CSlideRight::Draw(REFERENCE_TIME t, Gdiplus::Bitmap* a, Gdiplus::Bitmap* b, Gdiplus::Bitmap* output)
{
    int w = 0, h = 0;
    if (!Sizes(a, b, output, w, h))
        return FALSE;
    Gdiplus::Graphics graphics(output);
    graphics.DrawImage(b, 0, 0);
    graphics.DrawImage(a, static_cast<int>(w * Progress(t)), 0);
    return TRUE;
}

BOOL CStretchEffect::Draw(REFERENCE_TIME t, Gdiplus::Bitmap* a, Gdiplus::Bitmap* b, Gdiplus::Bitmap* output)
{
    int w = 0, h = 0;
    if (!Sizes(a, b, output, w, h))
        return FALSE;
    Gdiplus::Graphics graphics(output);
    graphics.DrawImage(a, 0, 0);
    int middle = static_cast<int>(w * Progress(t));
    // The width is kept at 1 or more, so the target rectangle is never empty.
    if (middle < 2)
        middle = 1;
    // All of B is squeezed into the centred strip at full height: with w = 640 and p = 0.25 it is
    // 160 wide and starts at column 240.
    graphics.DrawImage(b, Rect((w - middle) >> 1, 0, middle, h), 0, 0, w, h, Gdiplus::UnitPixel);
    return TRUE;
}

BOOL CSnapEffect::Draw(REFERENCE_TIME, Gdiplus::Bitmap*, Gdiplus::Bitmap*, Gdiplus::Bitmap*)
{
    // The output is left untouched, yet the call reports success.
    return TRUE;
}
