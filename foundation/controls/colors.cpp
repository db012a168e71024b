/*
 * Converts between Windows colours and opaque GDI+ colours, and computes shifted and grey variants
 * of them. A ColorRecord reads its system colour once when built and keeps the result, so a later
 * change is seen only after Refresh.
 */
#include "foundation/controls/colors.h"

#include "platform/ui/sys_colors.h"

#include <algorithm>
#include <limits>

namespace QVXCtrl::QVXGDIPlus {

namespace {

BYTE Clamped(int value) { return static_cast<BYTE>(std::clamp(value, 0, 255)); }

Gdiplus::ARGB Opaque(COLORREF colour)
{
    // COLORREF keeps red in the lowest byte and ARGB keeps blue there, so the value must be
    // converted, not copied.
    Gdiplus::Color c;
    c.SetFromCOLORREF(colour);
    return c.GetValue();
}

// Out of range (or NaN) gives the integer indefinite, INT_MIN, as the processor does.
int Truncated(float value)
{
    // The negated test also catches NaN, for which both comparisons are false. Casting such values
    // to int would be undefined.
    if (!(value > -2147483648.0f && value < 2147483648.0f))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

} // namespace

Gdiplus::Color OffsetColor(const Gdiplus::Color& colour, int /*alphaDelta*/, int redDelta, int greenDelta,
                           int blueDelta)
{
    return Gdiplus::Color(255, Clamped(colour.GetR() + redDelta), Clamped(colour.GetG() + greenDelta),
                          Clamped(colour.GetB() + blueDelta));
}

Gdiplus::Color ToGrayColor(const Gdiplus::Color& colour, Gdiplus::REAL redWeight, Gdiplus::REAL greenWeight,
                           Gdiplus::REAL blueWeight)
{
    const Gdiplus::REAL sum = redWeight * colour.GetR() + greenWeight * colour.GetG() + blueWeight * colour.GetB();
    // Masking makes the sum wrap instead of saturate: 300 gives 44, and INT_MIN gives 0.
    const BYTE grey = static_cast<BYTE>(Truncated(sum) & 0xFF);
    return Gdiplus::Color(255, grey, grey, grey);
}

ColorRecord::ColorRecord() : colour(Gdiplus::Color::Black), kind(0), systemColorIndex(0) {}

ColorRecord::ColorRecord(COLORREF fixed) : colour(Opaque(fixed)), kind(0), systemColorIndex(0) {}

ColorRecord::ColorRecord(SystemColor system)
    : colour(Opaque(::GetSysColor(system.index))), kind(1), systemColorIndex(system.index)
{
}

void ColorRecord::Refresh()
{
    if (kind == 1)
        colour = Opaque(::GetSysColor(systemColorIndex));
}

} // namespace QVXCtrl::QVXGDIPlus
