/*
 * Keeps the colour in one function-local static atomic, constructed at the first call and shared
 * by its callers.
 */
#include "filters/letterbox_color.h"

namespace Velmora {

std::atomic<COLORREF>& LetterboxColor()
{
    static std::atomic<COLORREF> color{0};
    return color;
}

} // namespace Velmora
