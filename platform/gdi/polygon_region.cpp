// CreatePolygonRgn: scanline conversion into a band of rectangles per run of
// rows with the same spans.

#include "platform/gdi/polygon_region.h"

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/win32/errors.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr std::int64_t kCoordinateLimit = std::int64_t{1} << 27;

struct Edge {
    std::int64_t x0, y0, x1, y1;   // y0 < y1
    int direction;                 // +1 downwards, -1 upwards
};

struct Crossing {
    // The crossing's x as a fraction num / den (den > 0), compared exactly.
    std::int64_t num, den;
    int direction;
};

std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// The first pixel at or right of num / den.
std::int64_t CeilFraction(std::int64_t num, std::int64_t den) { return -FloorDiv(-num, den); }

bool Less(const Crossing& a, const Crossing& b)
{
    // Values up to 2^28 times heights up to 2^28: products stay below 2^63.
    return static_cast<__int128>(a.num) * b.den < static_cast<__int128>(b.num) * a.den;
}

using Spans = std::vector<std::pair<LONG, LONG>>;

// The spans of row y: the runs between crossings that are inside by the mode.
Spans RowSpans(const std::vector<Edge>& edges, std::int64_t y, int mode)
{
    std::vector<Crossing> crossings;
    for (const Edge& e : edges) {
        if (y < e.y0 || y >= e.y1)
            continue;
        const std::int64_t den = e.y1 - e.y0;
        crossings.push_back(Crossing{e.x0 * den + (y - e.y0) * (e.x1 - e.x0), den, e.direction});
    }
    std::sort(crossings.begin(), crossings.end(), Less);
    Spans spans;
    int winding = 0;
    for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
        winding += mode == WINDING ? crossings[i].direction : 1;
        const bool inside = mode == WINDING ? winding != 0 : (winding % 2) != 0;
        if (!inside)
            continue;
        const auto left = static_cast<LONG>(CeilFraction(crossings[i].num, crossings[i].den));
        const auto right = static_cast<LONG>(CeilFraction(crossings[i + 1].num, crossings[i + 1].den));
        if (right <= left)
            continue;
        if (!spans.empty() && spans.back().second >= left)
            spans.back().second = std::max(spans.back().second, right);
        else
            spans.emplace_back(left, right);
    }
    return spans;
}

} // namespace

namespace Gdi {

Region Region::FromDisjoint(std::vector<RECT> rects)
{
    Region region;
    std::erase_if(rects, [](const RECT& r) { return r.right <= r.left || r.bottom <= r.top; });
    region.m_rects = std::move(rects);
    return region;
}

} // namespace Gdi

HRGN CreatePolygonRgn(const POINT* points, int count, int mode)
{
    if (!points || count < 3 || (mode != ALTERNATE && mode != WINDING)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<Edge> edges;
    std::vector<std::int64_t> levels;   // the rows where the set of edges changes
    for (int i = 0; i < count; ++i) {
        const POINT a = points[i];
        const POINT b = points[(i + 1) % count];
        for (const POINT& p : {a, b})
            if (p.x <= -kCoordinateLimit || p.x >= kCoordinateLimit || p.y <= -kCoordinateLimit ||
                p.y >= kCoordinateLimit) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
        if (a.y == b.y)
            continue;   // horizontal edges cross no row
        if (a.y < b.y)
            edges.push_back(Edge{a.x, a.y, b.x, b.y, 1});
        else
            edges.push_back(Edge{b.x, b.y, a.x, a.y, -1});
        levels.push_back(std::min(a.y, b.y));
        levels.push_back(std::max(a.y, b.y));
    }
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());

    // Rows with the same spans one after another make one band. Between two
    // levels where every crossing edge is vertical the spans stay the same,
    // so such a stretch is computed once however tall it is.
    std::vector<RECT> rects;
    Spans bandSpans;
    std::int64_t bandTop = 0;
    auto closeBand = [&](std::int64_t bottom) {
        for (const auto& [left, right] : bandSpans)
            rects.push_back(RECT{left, static_cast<LONG>(bandTop), right, static_cast<LONG>(bottom)});
        bandSpans.clear();
    };
    auto addRows = [&](std::int64_t top, const Spans& spans) {
        if (spans != bandSpans) {
            closeBand(top);
            bandSpans = spans;
            bandTop = top;
        }
    };
    for (std::size_t level = 0; level + 1 < levels.size(); ++level) {
        const std::int64_t top = levels[level], bottom = levels[level + 1];
        bool allVertical = true;
        for (const Edge& e : edges)
            if (e.y0 <= top && e.y1 >= bottom && e.x0 != e.x1)
                allVertical = false;
        if (allVertical) {
            addRows(top, RowSpans(edges, top, mode));
            continue;
        }
        for (std::int64_t y = top; y < bottom; ++y)
            addRows(y, RowSpans(edges, y, mode));
    }
    if (!levels.empty())
        closeBand(levels.back());

    auto region = std::make_shared<Gdi::RegionObject>();
    region->region = Gdi::Region::FromDisjoint(std::move(rects));
    return static_cast<HRGN>(Gdi::InsertObject(region));
}
