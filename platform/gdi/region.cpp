/*
 * Keeps a set of pixels as a list of rectangles and does set algebra on it. Cut is the core step:
 * Add uses it to trim a new rectangle down to the parts not yet covered, and Subtract uses it to
 * trim the stored ones. Intersection with a region and Xor are composed from these simpler
 * operations. The list must stay free of overlaps and of empty rectangles, since emptiness and
 * kind are read straight from its length.
 */
#include "platform/gdi/region.h"

#include "platform/gdi/gdi.h"

#include <algorithm>

namespace Gdi {
namespace {

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Strict comparisons, because right and bottom are exclusive: 0..10 and 10..20 touch but share no
// pixel.
bool Overlap(const RECT& a, const RECT& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Appends the parts of a outside b (up to four rectangles).
void Cut(const RECT& a, const RECT& b, std::vector<RECT>& out)
{
    if (!Overlap(a, b)) {
        out.push_back(a);
        return;
    }
    // The strips above and below b take a's full width, and the side pieces only the rows between,
    // so no piece overlaps another. Cutting 3..6 by 3..6 out of a 10 x 10 square at the origin
    // gives rows 0..3, rows 6..10, then columns 0..3 and 6..10 of rows 3..6.
    if (a.top < b.top)
        out.push_back(RECT{a.left, a.top, a.right, b.top});
    if (b.bottom < a.bottom)
        out.push_back(RECT{a.left, b.bottom, a.right, a.bottom});
    const LONG top = std::max(a.top, b.top);
    const LONG bottom = std::min(a.bottom, b.bottom);
    if (a.left < b.left)
        out.push_back(RECT{a.left, top, b.left, bottom});
    if (b.right < a.right)
        out.push_back(RECT{b.right, top, a.right, bottom});
}

} // namespace

Region::Region(const RECT& rect)
{
    if (!Empty(rect))
        m_rects.push_back(rect);
}

RECT Region::Bounds() const
{
    if (m_rects.empty())
        return RECT{0, 0, 0, 0};
    // Starts from a real rectangle, as a zero one would drag the origin into the bounds.
    RECT b = m_rects.front();
    for (const RECT& r : m_rects) {
        b.left = std::min(b.left, r.left);
        b.top = std::min(b.top, r.top);
        b.right = std::max(b.right, r.right);
        b.bottom = std::max(b.bottom, r.bottom);
    }
    return b;
}

int Region::Kind() const
{
    if (m_rects.empty())
        return NULLREGION;
    // Counts stored rectangles, so the answer depends on how the area is split up; the merging in
    // Add keeps a plain rectangle at one.
    return m_rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

void Region::Add(const RECT& rect)
{
    if (Empty(rect))
        return;
    // Keep only the parts of rect that are new.
    std::vector<RECT> pieces{rect};
    // Each pass leaves the parts of rect outside the rectangles seen so far. Once nothing is left,
    // rect was already covered and the region stays as it is.
    for (const RECT& existing : m_rects) {
        std::vector<RECT> next;
        for (const RECT& piece : pieces)
            Cut(piece, existing, next);
        pieces.swap(next);
        if (pieces.empty())
            return;
    }
    m_rects.insert(m_rects.end(), pieces.begin(), pieces.end());
    // Merge neighbours that form one rectangle, which keeps simple cases simple.
    bool merged = true;
    // A merged rectangle may now fit one that was compared earlier, so the search starts over
    // after each merge. It ends because every merge removes an entry.
    while (merged && m_rects.size() > 1) {
        merged = false;
        for (size_t i = 0; i < m_rects.size() && !merged; ++i) {
            for (size_t j = i + 1; j < m_rects.size() && !merged; ++j) {
                RECT& a = m_rects[i];
                const RECT& b = m_rects[j];
                // Two rectangles join only with equal extents on one axis and touching edges on
                // the other; otherwise their bounding box would take in new pixels.
                if (a.top == b.top && a.bottom == b.bottom && (a.right == b.left || b.right == a.left)) {
                    a.left = std::min(a.left, b.left);
                    a.right = std::max(a.right, b.right);
                    merged = true;
                } else if (a.left == b.left && a.right == b.right && (a.bottom == b.top || b.bottom == a.top)) {
                    a.top = std::min(a.top, b.top);
                    a.bottom = std::max(a.bottom, b.bottom);
                    merged = true;
                }
                // j is greater than i, so the erase shifts only later entries and the widened
                // rectangle stays in place. Both loops then stop on the flag, before the stale
                // references are used again.
                if (merged)
                    m_rects.erase(m_rects.begin() + static_cast<long>(j));
            }
        }
    }
}

void Region::Add(const Region& other)
{
    for (const RECT& r : other.m_rects)
        Add(r);
}

void Region::Subtract(const RECT& rect)
{
    // Overlap can report a hit for an empty rectangle inside a stored one, and Cut would then
    // split that one and emit empty pieces.
    if (Empty(rect))
        return;
    std::vector<RECT> next;
    for (const RECT& r : m_rects)
        Cut(r, rect, next);
    m_rects.swap(next);
}

void Region::Subtract(const Region& other)
{
    for (const RECT& r : other.m_rects)
        Subtract(r);
}

void Region::Intersect(const RECT& rect)
{
    std::vector<RECT> next;
    for (const RECT& r : m_rects) {
        RECT i{std::max(r.left, rect.left), std::max(r.top, rect.top), std::min(r.right, rect.right),
               std::min(r.bottom, rect.bottom)};
        if (!Empty(i))
            next.push_back(i);
    }
    m_rects.swap(next);
}

void Region::Intersect(const Region& other)
{
    // Collects the overlap with each rectangle of other in a separate region, so *this stays whole
    // until the end. An empty other gives an empty result.
    Region result;
    for (const RECT& r : other.m_rects) {
        Region part = *this;
        part.Intersect(r);
        result.Add(part);
    }
    *this = std::move(result);
}

void Region::Xor(const Region& other)
{
    // The common part has to be taken before Add changes this region. For two 10 x 10 squares
    // shifted by 5 columns, the union of 150 pixels less the shared 50 leaves 100.
    Region both = *this;
    both.Intersect(other);
    Add(other);
    Subtract(both);
}

void Region::Offset(int dx, int dy)
{
    for (RECT& r : m_rects) {
        r.left += dx;
        r.right += dx;
        r.top += dy;
        r.bottom += dy;
    }
}

bool Region::Contains(int x, int y) const
{
    for (const RECT& r : m_rects)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
            return true;
    return false;
}

bool Region::Overlaps(const RECT& rect) const
{
    for (const RECT& r : m_rects)
        if (Overlap(r, rect))
            return true;
    return false;
}

bool Region::operator==(const Region& other) const
{
    // Compares the pixels covered, not the lists, so two regions split up differently can still be
    // equal: they are when no pixel belongs to just one of them.
    Region a = *this;
    a.Xor(other);
    return a.IsEmpty();
}

} // namespace Gdi
