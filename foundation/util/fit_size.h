#pragma once
// Scaling a size into a rectangle with its aspect ratio kept.

namespace QVXUtl {
void FitSizeIntoArea(long areaWidth, long areaHeight, long& width, long& height, bool allowEnlarge);
} // namespace QVXUtl

// factor = the smaller of rectangle width / width and rectangle height / height
// (at most 1 unless allowEnlarge); the new size is the old one times the
// factor, truncated. A size with a zero (or negative) side stays as it is.
// Rect has left, top, right and bottom; Size has cx and cy (RECT and SIZE).
template <class Rect, class Size>
void FitSizeIntoRect(const Rect& rect, Size& size, bool allowEnlarge)
{
    long width = static_cast<long>(size.cx);
    long height = static_cast<long>(size.cy);
    QVXUtl::FitSizeIntoArea(static_cast<long>(rect.right - rect.left), static_cast<long>(rect.bottom - rect.top),
                            width, height, allowEnlarge);
    size.cx = static_cast<decltype(size.cx)>(width);
    size.cy = static_cast<decltype(size.cy)>(height);
}
