#pragma once
// A set of pixels as non-overlapping rectangles, for clipping and update regions.

#include "platform/gdi/gdi_types.h"

#include <vector>

namespace Gdi {

class Region {
public:
    Region() = default;
    explicit Region(const RECT& rect);

    bool IsEmpty() const { return m_rects.empty(); }
    const std::vector<RECT>& Rects() const { return m_rects; }
    RECT Bounds() const;   // empty rect for an empty region
    // NULLREGION, SIMPLEREGION or COMPLEXREGION.
    int Kind() const;

    void Clear() { m_rects.clear(); }
    void Add(const RECT& rect);
    void Add(const Region& other);
    void Subtract(const RECT& rect);
    void Subtract(const Region& other);
    void Intersect(const RECT& rect);
    void Intersect(const Region& other);
    void Xor(const Region& other);
    void Offset(int dx, int dy);

    bool Contains(int x, int y) const;
    bool Overlaps(const RECT& rect) const;
    bool operator==(const Region& other) const;

    // A region of rectangles that do not overlap, taken as they are
    // (defined beside the polygon scan conversion that builds them).
    static Region FromDisjoint(std::vector<RECT> rects);

private:
    std::vector<RECT> m_rects;
};

} // namespace Gdi
