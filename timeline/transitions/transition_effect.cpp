/*
 * Turns an effect name into a transition object and draws the kind that works on raw pixels.
 * CreateTransitionByName walks kRows in order; the matching row picks either a class of its own or
 * a CAdvancedTransition carrying the renderer's name, and the times are then stored on the object.
 * Progress turns those times and a moment into a 0..1 fraction, which CAdvancedTransition::DrawRaw
 * hands to RenderAdvancedTransition after laying B into the output. The times must be set before
 * drawing: left at their defaults of 0 and 0 they read as complete.
 */
#include "timeline/transitions/transition_effect.h"

#include "timeline/transitions/advanced_transition.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

// --- CTransitionEffect --------------------------------------------------------

CTransitionEffect::~CTransitionEffect() = default;

void CTransitionEffect::DrawRaw(REFERENCE_TIME, const BITMAPINFOHEADER*, const BYTE*, const BYTE*, BYTE*) {}

BOOL CTransitionEffect::Draw(REFERENCE_TIME, Gdiplus::Bitmap*, Gdiplus::Bitmap*, Gdiplus::Bitmap*)
{
    return FALSE;
}

double CTransitionEffect::Progress(REFERENCE_TIME t) const
{
    // Besides reversed times this catches equal ones, which would divide by zero below.
    if (end <= start)
        return 1.0;
    // In doubles throughout: no difference of the times can overflow.
    const double p = (static_cast<double>(t) - static_cast<double>(start)) /
                     (static_cast<double>(end) - static_cast<double>(start));
    // Negated so that NaN lands here too: 2^62 and 2^62 + 1 round to the same double, and t at the
    // start then gives 0/0.
    if (!(p > 0.0))
        return 0.0;
    return p > 1.0 ? 1.0 : p;
}

// --- CAdvancedTransition ------------------------------------------------------

void CAdvancedTransition::DrawRaw(REFERENCE_TIME t, const BITMAPINFOHEADER* header, const BYTE* a, const BYTE* b,
                                  BYTE* output)
{
    if (header == nullptr || a == nullptr || b == nullptr || output == nullptr)
        return;
    // A negative width must be turned away before the cast to size_t makes it huge; a negative
    // height is accepted and only loses its sign.
    if (header->biBitCount != 32 || header->biWidth <= 0 || header->biHeight == 0)
        return;
    // The picture's own size: biSizeImage may be 0 for uncompressed frames.
    const std::size_t width = static_cast<std::size_t>(header->biWidth);
    // Widened first, because the lowest 32-bit height has no positive counterpart in 32 bits.
    const std::size_t height = static_cast<std::size_t>(std::llabs(static_cast<long long>(header->biHeight)));
    // B has to be in place first, since the renderer is given only A and the output. Rows of
    // 4-byte pixels need no padding: 64 x 48 copies 12288 bytes.
    std::memcpy(output, b, 4 * width * height);
    RenderAdvancedTransition(a, output, *header, name.GetString(), Progress(t));
}

// --- creation by name ---------------------------------------------------------

namespace {

template <class T>
CTransitionEffect* Make()
{
    return new (std::nothrow) T;
}

// A row sets either make or advanced, not both; name also goes into the caller's list.
struct Row {
    const wchar_t* name;
    CTransitionEffect* (*make)(); // null: the advanced transition below
    const wchar_t* advanced;
};

// In the order they are compared; the first match decides.
constexpr Row kRows[] = {
    {L"BarnDoor", Make<CBarnDoorEffect>, nullptr},
    {L"BSBarnDoor", nullptr, L"Barn"},
    {L"Blinds", Make<CBlindsEffect>, nullptr},
    {L"BSBlinds", nullptr, L"Blinds"},
    {L"CheckerBoard", Make<CCheckerBoard>, nullptr},
    {L"BSCheckerBoard", nullptr, L"CheckerBoard"},
    {L"CubeRotate", nullptr, L"CubeRotate"},
    {L"FadeThruBlack", Make<CFadeThruBlack>, nullptr},
    {L"BSFadeThruBlack", nullptr, L"FadeThruBlack"},
    {L"Flip", nullptr, L"Flip"},
    {L"Glow", nullptr, L"Glow"},
    {L"GradientWipe", nullptr, L"GradientWipe"},
    {L"Iris", nullptr, L"Iris"},
    {L"PageTurn", nullptr, L"PageTurn"},
    {L"Inset", Make<CInset>, nullptr},
    {L"Peel", nullptr, L"SimpleFold"},
    {L"Pixelate", nullptr, L"Pixelate"},
    {L"RadialWipe", nullptr, L"RadialWipe"},
    {L"RandomBars", nullptr, L"RandomBars"},
    {L"RandomDissolve", nullptr, L"RandomDissolve"},
    {L"Roll", nullptr, L"PageRoll"},
    {L"SlideLeft", Make<CSlideLeft>, nullptr},
    {L"BSSlideLeft", nullptr, L"Slide"},
    {L"SlideRight", Make<CSlideRight>, nullptr},
    {L"BSSlideRight", nullptr, L"DxtJpeg Class"},
    {L"Spiral", nullptr, L"Spiral"},
    {L"Stretch", Make<CStretchEffect>, nullptr},
    {L"BSStretch", nullptr, L"Stretch"},
    {L"Strips", nullptr, L"Strips"},
    {L"Wheel", nullptr, L"Wheel"},
    {L"ZigZag", nullptr, L"ZigZag"},
    {L"BSFade", nullptr, L"Fade"},
    {L"Snap", Make<CSnapEffect>, nullptr},
};

wchar_t LowerAscii(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Stops at the first difference or at the end of the shorter name; the last comparison then
// rejects a mere prefix, as "BarnDoor" against "BarnDoors".
bool SameName(const wchar_t* a, const wchar_t* b)
{
    for (; *a != L'\0' && *b != L'\0'; ++a, ++b)
        if (LowerAscii(*a) != LowerAscii(*b))
            return false;
    return *a == *b;
}

// The "BS" names and "Snap" are not listed.
bool Listed(const wchar_t* name)
{
    return !(name[0] == L'B' && name[1] == L'S') && std::wcscmp(name, L"Snap") != 0;
}

} // namespace

CTransitionEffect* CreateTransitionByName(std::int32_t inFlag, CStringArray* tested, const wchar_t* name,
                                          std::int64_t start, std::int64_t end)
{
    if (name == nullptr)
        name = L"";
    CTransitionEffect* made = nullptr;
    bool matched = false;
    for (const Row& row : kRows) {
        // Added before the comparison, so the match itself is listed: "BSBlinds" leaves "BarnDoor"
        // and "Blinds".
        if (tested != nullptr && Listed(row.name))
            tested->Add(row.name);
        if (!SameName(name, row.name))
            continue;
        // Kept apart from made: a matched row whose allocation fails must return null, not fall
        // through to the cross-fade.
        matched = true;
        if (row.make != nullptr) {
            made = row.make();
        } else if (auto* advanced = new (std::nothrow) CAdvancedTransition) {
            advanced->name = row.advanced;
            made = advanced;
        }
        break;
    }
    if (!matched) {
        if (tested != nullptr)
            tested->Add(L"Fade");
        made = new (std::nothrow) CFadeEffect;
    }
    if (made != nullptr) {
        made->start = start;
        made->end = end;
        made->inFlag = inFlag;
    }
    return made;
}
