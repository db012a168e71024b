/*
 * Scales a width and height in place by one common factor so that they fit an area.
 */
#include "foundation/util/fit_size.h"

#include <algorithm>

namespace QVXUtl {

void FitSizeIntoArea(long areaWidth, long areaHeight, long& width, long& height, bool allowEnlarge)
{
    if (width <= 0 || height <= 0)
        return;
    double factor = std::min(static_cast<double>(areaWidth) / static_cast<double>(width),
                             static_cast<double>(areaHeight) / static_cast<double>(height));
    // An inverted area gives a negative factor; raised to 0, it makes the size 0 by 0.
    factor = std::max(factor, 0.0);
    if (!allowEnlarge && factor >= 1.0)
        factor = 1.0;
    width = static_cast<long>(static_cast<double>(width) * factor);
    height = static_cast<long>(static_cast<double>(height) * factor);
}

} // namespace QVXUtl
