/*
 * Does plain arithmetic on caller-owned rectangles whose right and bottom edges lie just outside
 * them, so a width is right minus left. A null pointer makes a function return FALSE and write
 * nothing, except that IsRectEmpty answers TRUE for it. IsRectEmpty sets the meaning of empty for
 * the set operations, and SubtractRect gets its overlap from IntersectRect. In the set operations
 * the target may be one of the sources.
 */
#include "platform/gdi/rect.h"

#include <algorithm>

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom)
{
    if (!rect)
        return FALSE;
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}

BOOL SetRectEmpty(LPRECT rect) { return SetRect(rect, 0, 0, 0, 0); }

BOOL CopyRect(LPRECT target, const RECT* source)
{
    if (!target || !source)
        return FALSE;
    *target = *source;
    return TRUE;
}

BOOL IsRectEmpty(const RECT* rect) { return !rect || rect->right <= rect->left || rect->bottom <= rect->top; }

BOOL EqualRect(const RECT* a, const RECT* b)
{
    if (!a || !b)
        return FALSE;
    return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

BOOL PtInRect(const RECT* rect, POINT point)
{
    return rect && point.x >= rect->left && point.x < rect->right && point.y >= rect->top &&
           point.y < rect->bottom;
}

BOOL OffsetRect(LPRECT rect, int dx, int dy)
{
    if (!rect)
        return FALSE;
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    return TRUE;
}

BOOL InflateRect(LPRECT rect, int dx, int dy)
{
    if (!rect)
        return FALSE;
    // Negative amounts shrink, and may cross the edges: 0..10 with dx = -6 becomes left 6, right
    // 4, which IsRectEmpty counts as empty.
    rect->left -= dx;
    rect->right += dx;
    rect->top -= dy;
    rect->bottom += dy;
    return TRUE;
}

BOOL IntersectRect(LPRECT target, const RECT* a, const RECT* b)
{
    if (!target || !a || !b)
        return FALSE;
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    // Inputs that lie apart give crossed edges, such as left 30 and right 10 for 0..10 and 30..40.
    if (IsRectEmpty(&r) || IsRectEmpty(a) || IsRectEmpty(b)) {
        *target = RECT{0, 0, 0, 0};
        return FALSE;
    }
    *target = r;
    return TRUE;
}

BOOL UnionRect(LPRECT target, const RECT* a, const RECT* b)
{
    if (!target || !a || !b)
        return FALSE;
    // An empty input must stay out of the min and max below, or its position would stretch the
    // result.
    if (IsRectEmpty(a)) {
        *target = IsRectEmpty(b) ? RECT{0, 0, 0, 0} : *b;
        return !IsRectEmpty(b);
    }
    if (IsRectEmpty(b)) {
        *target = *a;
        return TRUE;
    }
    *target = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                   std::max(a->bottom, b->bottom)};
    return TRUE;
}

// The rectangle left of a after taking b away, when that is a rectangle; else a.
BOOL SubtractRect(LPRECT target, const RECT* a, const RECT* b)
{
    if (!target || !a || !b)
        return FALSE;
    RECT r = *a;
    RECT overlap;
    if (IntersectRect(&overlap, a, b)) {
        const bool fullWidth = overlap.left == a->left && overlap.right == a->right;
        const bool fullHeight = overlap.top == a->top && overlap.bottom == a->bottom;
        if (fullWidth && fullHeight) {
            *target = RECT{0, 0, 0, 0};
            return FALSE;
        }
        // Only an overlap that spans a whole side leaves one rectangle. Taking 0..10 by 0..4 from
        // a 10 x 10 square at the origin moves r.top to 4; a bite from a corner matches no branch
        // and r stays equal to a.
        if (fullWidth && overlap.top == a->top)
            r.top = overlap.bottom;
        else if (fullWidth && overlap.bottom == a->bottom)
            r.bottom = overlap.top;
        else if (fullHeight && overlap.left == a->left)
            r.left = overlap.right;
        else if (fullHeight && overlap.right == a->right)
            r.right = overlap.left;
    }
    *target = r;
    return !IsRectEmpty(&r);
}
